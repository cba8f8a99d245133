// The accessory FPGA's resources on the simulated FPGA: the bring-up as a trace of instructions, the
// element versions, the identities accepted, the bus and its waits, allocation failures.
#include <gtest/gtest.h>

#include <optional>

#include "engine_control/tarsk/tarsk_resources.h"
#include "engine_rig.h"
#include "kalsim/kalsim.h"

namespace {

using namespace ectest;

constexpr uint64_t kAux = 0x2000;  // the aux-bus control element in subsystem 0
// Bit 63, 0x5E from bit 32 upwards and bit 0, together 0x8000005E00000001. The bring-up writes it
// first as it is and then again with bit 1 added.
constexpr uint64_t kPowerUp = (uint64_t{1} << 63) | (uint64_t{0x5E} << 32) | 1;
const Path kAccessory = {{2409, 0}};
const Path kAuxControl = {{2409, 0}, {2701, 0}};

// Keeps the simulated board apart from the resources under test. The resources are an optional
// filled by build(), so a test can read the clock or arm a fault after the board exists and before
// the bring-up runs.
struct Tarsk {
  explicit Tarsk(const board::fpga::EngineBlocksConfig& config = {}, Element tree = board::fpga::defaultTree())
      : rig(std::move(tree), config) {
    // Recording has to be on before build(), whose instructions are what most tests look at.
    rig.engine.setRecording(true);
  }
  void build() { resources.emplace(rig.target, *rig.root, status); }
  // Reads and writes on the aux-control element, in order: reads as (index, ~0).
  Writes trace() {
    // Addresses are made relative to the aux-control element, so an entry starts with the register
    // index. Clearing the target at the end makes each trace cover what happened since the
    // previous one.
    Writes out;
    for (const auto& call : rig.target.calls) out.emplace_back(call.address - kAux, call.write ? call.data : ~uint64_t{0});
    rig.target.clear();
    return out;
  }
  Rig rig;
  tStatus status;
  std::optional<TarskResources> resources;
};

// The marker that trace() puts in the data place of a read, so that reads and writes can be
// compared in one ordered list.
constexpr uint64_t kRead = ~uint64_t{0};

class TarskTest : public qxtest::PlatformTest {};

TEST_F(TarskTest, BringUp) {
  Tarsk t;
  t.build();
  ASSERT_EQ(t.status.getCode(), 0);
  EXPECT_NE(t.resources->getAccessoryRegMap(), nullptr);
  EXPECT_EQ(t.resources->getBusAccessor()->getWindowBase(), 0x100);
  EXPECT_EQ(t.trace(), (Writes{
                           {5, 0}, {5, 1}, {5, 0},                   // reset pulse
                           {0, kRead},                               // the bus is there, its window at 0x100
                           {3, kPowerUp}, {6, kRead},                // power-up, voltage ready
                           {3, kPowerUp | 2},                        //
                           {2, 0}, {2, 2}, {2, 0},                   // link start pulse
                           {2, 1}, {1, 1},                           // bus held open, link hold
                           {0x104, 1}, {2, 0},                       // the unwindowed write (its access closes the bus)
                           {4, kRead},                               // linked
                           {1, 0},                                   // link hold released
                           {2, 1}, {0xD00, kRead}, {2, 0},           // the identity at window address 0
                       }));
  EXPECT_TRUE(std::all_of(t.rig.target.calls.begin(), t.rig.target.calls.end(), [](const auto& c) { return !c.write || c.acknowledge; }));
  // The map's accesses go through the window.
  t.rig.poke(kAuxControl, 0xD00 + 0x100 / 4, 0x12345678);
  tStatus status;
  uint64_t value = 0;
  t.resources->getAccessoryRegMap()->read(0x80000100, value, status, 0);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(value, 0x12345678u);
  // One read through the map opens the bus, reads inside the window and closes the bus again.
  EXPECT_EQ(t.trace(), (Writes{{2, 1}, {0xD40, kRead}, {2, 0}}));
  // An unaligned address: refused before any instruction, the bus access bit untouched.
  tStatus unaligned;
  // Address 2 is not a multiple of four. The call returns 0, so a caller has to look at the status
  // to tell a refusal from a register that reads 0.
  EXPECT_EQ(t.resources->getBusAccessor()->read32(2, unaligned), 0u);
  EXPECT_EQ(unaligned.getCode(), kInvalid);
  EXPECT_TRUE(t.trace().empty());
}

TEST_F(TarskTest, Identities) {
  struct Case {
    uint32_t identity;
    int64_t code;
  };
  // The accepted identities run from 0xFEEF11F8 to 0xFEEF11FA. The values directly below and above
  // are tried too, so a bound that is off by one would show.
  for (const Case c : {Case{0xFEEF11F8, 0}, Case{0xFEEF11F9, 0}, Case{0xFEEF11FA, 0}, Case{0xFEEF11F7, kMalformed},
                       Case{0xFEEF11FB, kMalformed}, Case{0, kMalformed}}) {
    SCOPED_TRACE(c.identity);
    board::fpga::EngineBlocksConfig config;
    config.accessoryIdentity = c.identity;
    Tarsk t(config);
    t.build();
    EXPECT_EQ(t.status.getCode(), c.code);
    // The register map exists exactly when the identity was accepted.
    EXPECT_EQ(t.resources->getAccessoryRegMap() != nullptr, c.code == 0);
  }
}

TEST_F(TarskTest, ElementVersions) {
  struct Case {
    const char* name;
    Path element;
    uint16_t version, oldest;
    int64_t code;
  };
  // Each refusal has its own code: version 0, an element whose oldest compatible version is beyond
  // this driver, and an oldest version above the version itself, such as 1 back to 2, which counts
  // as malformed.
  const Case cases[] = {
      {"1 back to 1", kAuxControl, 1, 1, 0},
      {"version 0", kAuxControl, 0, 0, -1074101882},
      {"2 back to 2", kAuxControl, 2, 2, -1074101881},
      {"1 back to 2", kAuxControl, 1, 2, kMalformed},
      {"the accessory element at version 0", kAccessory, 0, 0, -1074101882},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tarsk t({}, versioned(c.element, c.version, c.oldest));
    t.build();
    EXPECT_EQ(t.status.getCode(), c.code);
    if (c.code != 0) {
      // The versions are checked before the hardware is touched, so a refused element does not
      // even get its reset pulse.
      EXPECT_TRUE(t.rig.target.calls.empty());
      EXPECT_EQ(t.resources->getAuxControl(), nullptr);
    }
  }
  // No accessory at all: the lookup's code.
  Element root = board::fpga::defaultTree();
  // The accessory is removed together with its children, so the walk fails at its first step.
  std::erase_if(root.children, [](const Element& e) { return e.uid == 2409; });
  Tarsk none({}, root);
  none.build();
  EXPECT_EQ(none.status.getCode(), -1074101883);
}

TEST_F(TarskTest, BusAbsent) {
  board::fpga::EngineBlocksConfig config;
  config.auxBusPresent = false;
  Tarsk t(config);
  t.build();
  EXPECT_EQ(t.status.getCode(), kNotPresent);
  EXPECT_EQ(t.resources->getBusAccessor(), nullptr);
  // The reset pulse comes before the presence read, so it goes out even when the bus is absent.
  // The power-up writes must not follow.
  EXPECT_EQ(t.trace(), (Writes{{5, 0}, {5, 1}, {5, 0}, {0, kRead}}));
}

TEST_F(TarskTest, VoltageAndLinkWaits) {
  // The waits run on simulated time, so the 100 ms timeout does not slow the test and the elapsed
  // time can be checked closely.
  const kalsim::ScopedTimeMode virtualTime(kalsim::TimeMode::Virtual);
  struct Case {
    const char* name;
    // In an AwaitedBit the number counts the reads that still find the bit clear, and true means
    // that it does not become set at all.
    board::fpga::AwaitedBit voltage, linked;
    int64_t code;
    uint64_t minimumMs;  // virtual time of the bring-up
  };
  const Case cases[] = {
      {"both after a few reads", {3, false}, {2, false}, 0, 0},
      {"no voltage", {0, true}, {0, false}, kTimeout, 100},
      {"no link", {0, false}, {0, true}, kTimeout, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board::fpga::EngineBlocksConfig config;
    config.auxVoltageReady = c.voltage;
    config.auxLinked = c.linked;
    Tarsk t(config);
    const uint64_t before = kalsim::clock::peekNs();
    t.build();
    const uint64_t tookUs = (kalsim::clock::peekNs() - before) / 1000;
    EXPECT_EQ(t.status.getCode(), c.code);
    EXPECT_GE(tookUs, c.minimumMs * 1000);
    // The upper bound allows 2 ms beyond the expected wait. For the missing voltage that is
    // 100,000 to 101,999 microseconds; for the case that succeeds it is anything under 2,000.
    EXPECT_LT(tookUs, c.minimumMs * 1000 + 2000);
    EXPECT_EQ(t.resources->getAccessoryRegMap() != nullptr, c.code == 0);
    if (c.code != 0) {
      // Nothing after the failed wait: no identity read.
      for (const auto& call : t.rig.target.calls) EXPECT_NE(call.address, kAux + 0xD00);
    }
  }
}

TEST_F(TarskTest, AllocationFailures) {
  const uint64_t before = kalsim::heap::outstandingBlocks();
  bool passed = false;
  // Fails the first allocation, then the second, and so on, until a run finishes before reaching
  // the chosen one. With three allocations in the bring-up, nth 1 to 3 would fail and nth 4 would
  // pass.
  for (uint64_t nth = 1; nth < 20 && !passed; ++nth) {
    SCOPED_TRACE(nth);
    Tarsk t;
    // Taken after the rig is built, so the rig's own allocations do not count towards nth.
    const uint64_t calls = kalsim::faults::calls(kalsim::FaultPoint::Allocation);
    kalsim::faults::failNth(kalsim::FaultPoint::Allocation, nth);
    t.build();
    // The fault has struck if at least nth allocations were attempted since the count was taken.
    const bool failed = kalsim::faults::calls(kalsim::FaultPoint::Allocation) - calls >= nth;
    // A fault that has not struck would otherwise stay armed and hit a later allocation.
    kalsim::faults::clearAll();
    EXPECT_EQ(t.status.getCode(), failed ? kMemoryFull : 0);
    passed = !failed;
  }
  // Shows that the loop ended because a bring-up went through and not because nth ran into its
  // limit.
  EXPECT_TRUE(passed);
  // The objects of each round are gone by now, so a block left behind by a half-finished bring-up
  // would show here.
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), before);
}

} // namespace
