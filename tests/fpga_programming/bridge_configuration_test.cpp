// The bridge configuration (its exact register writes, the ready wait) and the PCI
// configuration-space saver (copy, write-back, the wait for a device that reloads).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fpga_interface/board/bridge_configuration.h"
#include "kalsim/kalsim.h"
#include "programming_fixture.h"
#include "support/recording_accessor.h"

namespace qxtest {
namespace {

using tStatus = nQXAPALS100::tStatus;
using wqtvyr::ConfigurationSoftVexl;

// The board's values: window 0 at 0x40000 and window 1 at 0x80000, both 18 address bits, 0x80000 for
// register 0x184.
ConfigurationSoftVexl boardConfiguration(qxvyr::kernel::IIoAccessor* accessor, uint32_t readyTimeoutMs,
                                         tStatus& status) {
  return ConfigurationSoftVexl(accessor, 0x40000, 18, 0x80000, 18, 0x80000, false, readyTimeoutMs, status);
}

TEST(BridgeConfigurationTest, ConfigureWritesWindowsControlsAndEveryChannelBlockInOrder) {
  RecordingAccessor bus;
  bus.poke(0x00, 0xC0107AD0);
  bus.poke(0x0C, (2u << 20) | (8u << 16) | (12u << 12)); // 4 channels, blocks 0x100 apart
  bus.poke(0x1C, 0x2000);
  bus.poke(0xA4, 0x11);
  tStatus status;
  ConfigurationSoftVexl configuration = boardConfiguration(&bus, 30000, status);
  EXPECT_TRUE(bus.log().empty()); // nothing happens at construction without the configure flag
  configuration.configure(status);
  ASSERT_EQ(status.getCode(), 0);
  std::vector<Access> expected = {write32(0x100, 0x40092), write32(0x104, 0x80092), write32(0x184, 0x80001),
                                  write32(0x90, 10), write32(0xA4, 0x8000C011)};
  for (uint32_t block : {0x2000u, 0x2100u, 0x2200u, 0x2300u}) {
    for (const Access& access : {write32(block + 0x54, 1), write32(block + 0x58, 2), write32(block + 0x00, 0),
                                 write32(block + 0x08, 0)}) {
      expected.push_back(access);
    }
  }
  EXPECT_EQ(bus.writes(), expected);
  EXPECT_EQ(bus.log().front(), read32(0x00, 0xC0107AD0)); // the identity comes first
}

TEST(BridgeConfigurationTest, ChannelCountAndIdentityCases) {
  const struct {
    const char* name;
    uint32_t identity;
    uint32_t geometry;
    int64_t code;
    size_t channelBlocksReset;
  } cases[] = {
      {"one channel when bits 20-23 are 0", 0xC0107AD0, 0x00080000, 0, 1},
      {"eight channels", 0xC0107AD0, 0x00380000, 0, 8},
      {"a wrong identity stops before any write", 0xC0107AD1, 0x00380000, -63150, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingAccessor bus;
    bus.poke(0x00, c.identity);
    bus.poke(0x0C, c.geometry);
    bus.poke(0x1C, 0x2000);
    tStatus status;
    ConfigurationSoftVexl configuration = boardConfiguration(&bus, 30000, status);
    configuration.configure(status);
    EXPECT_EQ(status.getCode(), c.code);
    size_t commands = 0;
    for (const Access& access : bus.writes()) commands += access.address >= 0x2000 && access.address % 0x100 == 0x58;
    EXPECT_EQ(commands, c.channelBlocksReset);
    if (c.code != 0) {
      EXPECT_TRUE(bus.writes().empty());
    }
  }
}

// A bridge that reports its state from the virtual clock: not ready (state 3) until readyAtNs.
class StateAccessor : public RecordingAccessor {
public:
  uint32_t read32(uint32_t offset, tStatus& status) override {
    if (offset == 0x58) poke(0x58, kalsim::clock::peekNs() >= readyAtNs ? readyState : 3);
    return RecordingAccessor::read32(offset, status);
  }
  uint64_t readyAtNs = ~uint64_t(0);
  uint32_t readyState = 1;
};

class ReadyWaitTest : public VirtualTimeTest {};

TEST_F(ReadyWaitTest, ReadyStatesTimeoutsAndTheLastRead) {
  const uint64_t ms = 1000000;
  const struct {
    const char* name;
    uint32_t readyState;
    uint64_t readyAfterNs; // from the start of the wait; ~0 never
    uint32_t timeoutMs;
    int64_t code;
    bool oneRead;
  } cases[] = {
      {"state 1 at the first read: no wait", 1, 0, 50, 0, true},
      {"state 2 at the first read", 2, 0, 50, 0, true},
      {"ready after 20 ms of 50", 1, 20 * ms, 50, 0, false},
      {"never ready: -63150", 1, ~uint64_t(0), 50, -63150, false},
      {"state 0 is not ready either", 0, 0, 50, -63150, false},
      {"timeout 0 checks nothing", 1, ~uint64_t(0), 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateAccessor bus;
    bus.readyState = c.readyState;
    bus.readyAtNs = c.readyAfterNs == ~uint64_t(0) ? ~uint64_t(0) : kalsim::clock::peekNs() + c.readyAfterNs;
    tStatus status;
    ConfigurationSoftVexl configuration = boardConfiguration(&bus, c.timeoutMs, status);
    configuration.waitForReady(status);
    EXPECT_EQ(status.getCode(), c.code);
    if (c.timeoutMs == 0) {
      EXPECT_TRUE(bus.log().empty());
    }
    if (c.oneRead) {
      EXPECT_EQ(bus.log().size(), 1u);
    }
    if (c.code != 0) {
      EXPECT_GE(bus.log().size(), 2u);
    }
  }
}

TEST_F(ReadyWaitTest, TheReadAfterTheDeadlineDecides) {
  StateAccessor bus;
  // The deadline counts whole 4 ms timer ticks: start on a tick, whatever ran before.
  kalsim::clock::advanceNs(4000 * 1000ull - kalsim::clock::peekNs() % (4000 * 1000ull));
  const uint64_t start = kalsim::clock::peekNs();
  tStatus status;
  ConfigurationSoftVexl configuration = boardConfiguration(&bus, 50, status);
  // Ready exactly when the deadline has passed: only the last read sees it.
  bus.readyAtNs = start + 50 * 1000000ull + 4000 * 1000ull; // the deadline carries one 4 ms timer tick
  configuration.waitForReady(status);
  EXPECT_EQ(status.getCode(), 0);
}

// ---- the configuration-space saver ---------------------------------------------------------------

TEST_F(ProgrammingTest, SaveCopiesEveryWordAndAFailedReadZeroesTheRest) {
  build();
  wqtvyr::PCIeConfigSpaceSaver& saver = manager().getConfigSpaceSaver();
  tStatus status;
  saver.save(status);
  ASSERT_EQ(status.getCode(), 0);
  const uint32_t identity = saver.getSavedWords()[0];
  EXPECT_EQ(identity, (uint32_t(board->config().pci.deviceId) << 16) | board->config().pci.vendorId);
  EXPECT_EQ(saver.getSavedWords()[0x2C / 4] >> 16, board->config().pci.subsystemId);

  // The third read fails: words 0 and 1 stay, the rest are 0 without being read.
  kalsim::faults::clear(kalsim::FaultPoint::ConfigAccess);
  kalsim::faults::failNth(kalsim::FaultPoint::ConfigAccess, 3);
  tStatus failed;
  saver.save(failed);
  EXPECT_EQ(failed.getCode(), -52008);
  EXPECT_EQ(saver.getSavedWords()[0], identity);
  EXPECT_NE(saver.getSavedWords()[1], 0u);
  for (uint32_t index = 2; index < 1024; ++index) ASSERT_EQ(saver.getSavedWords()[index], 0u) << index;
  EXPECT_EQ(kalsim::faults::calls(kalsim::FaultPoint::ConfigAccess), 3u);
}

TEST_F(ProgrammingTest, RestoreWritesTheWordsBackAndChecksTheSubsystemId) {
  build();
  wqtvyr::PCIeConfigSpaceSaver& saver = manager().getConfigSpaceSaver();
  tStatus status;
  saver.save(status);
  uint32_t command = 0;
  board->pci().configRead(0x04, 2, command);
  // A reload takes the configuration space back to the factory's: the command register is clear.
  board->pci().resetConfigSpace();
  uint32_t cleared = 0;
  board->pci().configRead(0x04, 2, cleared);
  EXPECT_EQ(cleared & 0x2, 0u);
  saver.restore(status);
  EXPECT_EQ(status.getCode(), 0);
  uint32_t restored = 0;
  board->pci().configRead(0x04, 2, restored);
  EXPECT_EQ(restored, command);

  // A failed write stops the write-back with -52008; a failed identity read gives -52008 too.
  kalsim::faults::clear(kalsim::FaultPoint::ConfigAccess);
  kalsim::faults::failNth(kalsim::FaultPoint::ConfigAccess, 5);
  tStatus failedWrite;
  saver.restore(failedWrite);
  EXPECT_EQ(failedWrite.getCode(), -52008);
  EXPECT_EQ(kalsim::faults::calls(kalsim::FaultPoint::ConfigAccess), 5u);
  kalsim::faults::failNth(kalsim::FaultPoint::ConfigAccess, 1025);
  tStatus failedRead;
  saver.restore(failedRead);
  EXPECT_EQ(failedRead.getCode(), -52008);
}

TEST_F(ProgrammingTest, WaitForDevicePollsThroughAllOnesUntilItsDeadline) {
  const struct {
    const char* name;
    uint32_t absentMs;
    int64_t code;
  } cases[] = {
      {"back after 1500 ms", 1500, 0},
      {"back after 1990 ms", 1990, 0},
      {"not back within 2000 ms", 2100, -52018},
  };
  build();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board->reload().setAbsentMs(c.absentMs);
    board->reload().begin(0x20081713, 0x16042718, "test");
    const uint64_t start = kalsim::clock::peekNs();
    tStatus status;
    manager().getConfigSpaceSaver().waitForDevice(status);
    const uint64_t waitedMs = (kalsim::clock::peekNs() - start) / 1000000;
    EXPECT_EQ(status.getCode(), c.code);
    if (c.code == 0) {
      EXPECT_GE(waitedMs, c.absentMs);
      EXPECT_LE(waitedMs, c.absentMs + 21); // one poll interval late at most
    } else {
      EXPECT_GE(waitedMs, 2000u);
      EXPECT_LE(waitedMs, 2021u);
    }
    while (board->reload().absent()) kalsim::clock::advanceNs(100000000); // let it come back
  }
}

// A device that never answers: each look at it follows a busy pause of 20 ms (and a tick), and
// the pause before the last look never runs past the deadline, however far a read of the counter
// moves the clock: that look comes before the first read of the counter past the deadline.
TEST_F(ProgrammingTest, WaitForDevicePausesTwentyMillisecondsNeverPastItsDeadline) {
  build();
  for (const uint64_t stepNs : {uint64_t{1000}, uint64_t{1000000}, uint64_t{7000000}}) {
    SCOPED_TRACE(stepNs);
    kalsim::clock::setReadStepNs(stepNs);
    std::vector<uint64_t> looks; // the clock at each read of the subsystem ID
    board->pci().setPresence([&looks] {
      looks.push_back(kalsim::clock::peekNs());
      return false;
    });
    tStatus status;
    manager().getConfigSpaceSaver().waitForDevice(status);
    board->pci().setPresence(nullptr);
    EXPECT_EQ(status.getCode(), -52018);
    ASSERT_GE(looks.size(), 2u);
    // The deadline starts on the read of the counter just before the first look.
    const uint64_t deadline = looks.front() + 2000000001u;
    uint64_t shortestPause = UINT64_MAX; // between looks, the last one's (cut) left out
    for (size_t i = 1; i + 1 < looks.size(); ++i) shortestPause = std::min(shortestPause, looks[i] - looks[i - 1]);
    EXPECT_GT(shortestPause, 20000001u);
    EXPECT_LT(looks.back(), deadline + stepNs) << "last look " << looks.back() - deadline << " ns past the deadline";
  }
}

} // namespace
} // namespace qxtest
