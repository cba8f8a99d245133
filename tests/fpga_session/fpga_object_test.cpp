// The FPGA object on the simulated board: chunked block writes with their flush reads, attributes,
// the waits for the personality to leave reset, the window it does not hand to processes, and the
// personality resources it creates.
#include <cstring>
#include <functional>

#include "kalsim/kalsim.h"
#include "kalsim/user.h"
#include "session_fixture.h"

namespace sessiontest {
namespace {

using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tUserMemoryMap;

constexpr int64_t kResetTimeout = -61207;

class FpgaObjectTest : public SessionTest {
protected:
  void name(uint32_t control, uint32_t reset, uint32_t hmb = kNone) {
    qxvyr::CommonRegisterSet registers;
    registers.set(qxvyr::CommonRegisterSet::kControlRegister, control);
    registers.set(qxvyr::CommonRegisterSet::kResetRegister, reset);
    registers.set(qxvyr::CommonRegisterSet::kSignatureRegister, kSignatureRegister);
    registers.set(qxvyr::CommonRegisterSet::kHostMemoryBufferBlock, hmb);
    tStatus status;
    fpga().setCommonRegisterSet(registers, status);
  }
  // A word of the FPGA window as the board holds it.
  uint32_t windowWord(uint32_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, simulated->pci().bar0() + board::fpga::kUpperWindow + offset, 4);
    return value;
  }
  board::fpga::PersonalityControl& control() { return simulated->personalityControl(); }
};

TEST_F(FpgaObjectTest, BlockWritesGoOutInChunksOfTenElementsWithAFlushReadBetween) {
  build();
  uint32_t words[25];
  for (uint32_t i = 0; i < 25; ++i) words[i] = 0xB10C0000 + i;
  const auto* bytes = reinterpret_cast<const uint8_t*>(words);
  const struct {
    const char* name;
    bool resetRegisterNamed;
    uint32_t stride;
    uint64_t flushReads;
  } cases[] = {
      {"stride 4: 100 bytes as 40, 40 and 20", true, 4, 2},
      {"stride 0: one register written 25 times", true, 0, 2},
      {"no reset register: no flush reads", false, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    name(kControlRegister, c.resetRegisterNamed ? kResetRegister : kNone);
    std::memset(simulated->pci().bar0() + board::fpga::kUpperWindow + kScratch, 0, 256);
    control().clearCounts();
    tStatus status;
    fpga().writeBlock(kScratch, bytes, 100, 4, 4 * (c.stride / 4), status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(control().scratchWrites(), 25u);
    EXPECT_EQ(control().resetReads(), c.flushReads);
    if (c.stride == 4) {
      // Each chunk continues where the previous one ended.
      for (uint32_t i = 0; i < 25; ++i) EXPECT_EQ(windowWord(kScratch + 4 * i), words[i]) << i;
    } else {
      EXPECT_EQ(windowWord(kScratch), words[24]);
      EXPECT_EQ(windowWord(kScratch + 4), 0u);
    }
  }
  // Width 0 writes nothing; nor does a byte count of 0.
  control().clearCounts();
  tStatus zeroWidth, zeroBytes;
  fpga().writeBlock(kScratch, bytes, 100, 0, 4, zeroWidth);
  EXPECT_EQ(zeroWidth.getCode(), -52005);
  fpga().writeBlock(kScratch, bytes, 0, 4, 4, zeroBytes);
  EXPECT_EQ(zeroBytes.getCode(), 0);
  EXPECT_EQ(control().scratchWrites(), 0u);
  EXPECT_EQ(control().resetReads(), 0u);
}

TEST_F(FpgaObjectTest, Attributes) {
  build();
  const struct {
    uint32_t id;
    bool write;
    uint32_t value;
    int64_t code;
    uint32_t read;
  } cases[] = {
      {48, false, 0, 0, 1},                 // the board can reset the FPGA
      {48, true, 0, -63196, 0},             // read only
      {84, true, 5, 0, 0},                  // the refusal code ...
      {84, false, 0, 0, 5},                 // ... reads back
      {7, false, 0, -63196, 0xFFFFFFFF},
      {7, true, 1, -63196, 0},
  };
  for (const auto& c : cases) {
    tStatus status;
    if (c.write) {
      fpga().setAttribute(c.id, c.value, status);
    } else {
      EXPECT_EQ(fpga().getAttribute(c.id, status), c.read) << c.id;
    }
    EXPECT_EQ(status.getCode(), c.code) << c.id << (c.write ? " written" : " read");
  }
  EXPECT_EQ(resources->getRefusalCode()->code(), 5);
}

// A set whose answer was lost goes back to what it found, unless another client set the value since,
// also to the same value: that client's set was answered and must stay. Attribute 1 and the refusal
// code (attribute 84 and an open's code) alike.
TEST_F(FpgaObjectTest, ATakenBackSetLeavesAnotherClientsLaterSetOfTheSameValue) {
  build();
  qxvyr::AtomicVyrInterface<wqtvyr::AtomicVyrSession> front(nullptr);
  qxvyr::Session& session = open().getSession();
  struct Shared {
    const char* name;
    std::function<uint32_t()> read;
    std::function<void(uint32_t, qxvyr::StampedSet*)> set;
    std::function<void(const qxvyr::StampedSet&)> takeBack;
  } shared[] = {
      {"attribute 1", [&] { return front.getAttribute1(); },
       [&](uint32_t value, qxvyr::StampedSet* set) { front.setAttribute1(value, set); },
       [&](const qxvyr::StampedSet& set) { front.restoreAttribute1(set); }},
      {"refusal code", [&] { return resources->getRefusalCode()->value(); },
       [&](uint32_t value, qxvyr::StampedSet* set) {
         tStatus status;
         fpga().setAttribute(84, value, status, set);
         EXPECT_EQ(status.getCode(), 0);
       },
       [&](const qxvyr::StampedSet& set) { session.restoreRefusalCode(set); }},
  };
  for (const Shared& value : shared) {
    SCOPED_TRACE(value.name);
    const uint32_t first = value.read();
    // Alone, the take-back puts back what the set found.
    qxvyr::StampedSet lost;
    value.set(7, &lost);
    value.takeBack(lost);
    EXPECT_EQ(value.read(), first);
    // Another set of the same value between the lost set and its take-back stays.
    value.set(7, &lost);
    value.set(7, nullptr);
    value.takeBack(lost);
    EXPECT_EQ(value.read(), 7u);
    // And one of another value.
    value.set(9, &lost);
    value.set(11, nullptr);
    value.takeBack(lost);
    EXPECT_EQ(value.read(), 11u);
  }
}

// The personality's reset bit reads 1 for 5 ms after a reset pulse: three polls find it set, the
// fourth, after three 2 ms sleeps, finds it clear.
TEST_F(FpgaObjectTest, AResetWaitsForTheResetBitInTwoMillisecondSleeps) {
  build();
  name(kControlRegister, kResetRegister);
  control().clearCounts();
  const uint64_t start = kalsim::clock::peekNs();
  tStatus status;
  fpga().resetFpga(status);
  const uint64_t elapsed = kalsim::clock::peekNs() - start;
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(control().resetWrites(), std::vector<uint32_t>{1});
  EXPECT_EQ(control().abortPulses(), 1u);
  EXPECT_EQ(control().resetReads(), 4u);
  EXPECT_GE(elapsed, 6000000u);
  EXPECT_LT(elapsed, 7000000u);

  // Held longer than 24 ms: -61207, without a message.
  control().setResetHoldMs(100);
  kalsim::log::clear();
  tStatus late;
  fpga().resetFpga(late);
  EXPECT_EQ(late.getCode(), kResetTimeout);
  EXPECT_EQ(kalsim::log::text().find("timed out"), std::string::npos);
}

TEST_F(FpgaObjectTest, ADownloadWaitsUpTo2500MsForThePersonalityToLeaveReset) {
  const struct {
    uint32_t resetAfterReloadMs;
    int64_t code;
  } cases[] = {{5, 0}, {2000, 0}, {3000, kResetTimeout}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resetAfterReloadMs);
    board::BoardConfig config;
    config.personalityControl.reloadResetMs = c.resetAfterReloadMs;
    build(config);
    wqtvyr::AtomicVyrSession& session = open();
    Personality p;
    p.resetAfterReloadMs = c.resetAfterReloadMs;
    kalsim::log::clear();
    const Response response = configure(session, p);
    EXPECT_EQ(response.status, c.code);
    EXPECT_EQ(response.downloaded, c.code == 0 ? 1 : 0);
    const bool logged = kalsim::log::text().find("Error -61207 (StatusCode::ResetTimeout): timed out waiting for "
                                                 "FPGA to come out of reset after download") != std::string::npos;
    EXPECT_EQ(logged, c.code != 0);
    sessions.clear();
    resources.reset();
    tearDown();
    simulated->pci().detach();
    simulated.reset();
  }
}

TEST_F(FpgaObjectTest, TheWindowIsNotHandedToProcesses) {
  build();
  tStatus size;
  EXPECT_EQ(fpga().getMemoryMappedIoWindowSize(size), 0u);
  EXPECT_EQ(size.getCode(), 0);
  kalsim::user::MapRequest request(0x40000, tUserMemoryMap::kAccessReadWrite);
  tUserMemoryMap map(nullptr, request.handle(), 0);
  tStatus mapped;
  fpga().mapToUser(tEventDescriptor(), map, mapped);
  EXPECT_EQ(mapped.getCode(), -52003);
}

TEST_F(FpgaObjectTest, PersonalityResourcesWithAndWithoutAHostMemoryBufferBlock) {
  build();
  qxvyr::FifoInfoList fifos;
  tStatus described;
  qxvyr::FifoInfo info;
  info.descriptor().resourceKind = 1;
  info.descriptor().dmaFlag = 1;
  info.descriptor().registerOffset = 0x1000;
  fifos.push_back(info, described);
  const struct {
    uint32_t hmb;
    bool manager;
  } cases[] = {{kNone, false}, {kHmbBlock, true}};
  for (const auto& c : cases) {
    name(kControlRegister, kResetRegister, c.hmb);
    tStatus status;
    fpga().createPersonalityResources(fifos, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(fpga().getFifoManager().getEntryCount(), 1u);
    EXPECT_EQ(fpga().getHMBManager() != nullptr, c.manager);
    fpga().releasePersonalityResources(status);
    EXPECT_EQ(fpga().getFifoManager().getEntryCount(), 0u);
    EXPECT_EQ(fpga().getHMBManager(), nullptr);
  }
}

} // namespace
} // namespace sessiontest
