// The basecard's cold and warm bring-up through the manager on the board, in virtual time: each
// step's time from the step observer, the totals against the mandated waits.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "bringup_rig.h"
#include "clock_rig.h"
#include "kalsim/kalsim.h"
#include "support/basecard_manager.h"

namespace {

using nQXAPALS100::tStatus;

constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000 * kUs;
// The same numbers that the links rig hands to its clock, ADC, DAC and JESD objects.
constexpr qxtest::BasecardValues kValues{0x0006, 7, 0x0002, 3, 4, 16, 17};

struct Step {
  bool cold;
  // Cold and warm sequences number their steps separately: the clock is step 8 in a cold bring-up
  // and step 5 in a warm one.
  uint32_t number;
  // The status as it stood when the step ended, so the steps after a failure carry the failure's
  // code too.
  int64_t code;
  uint64_t ns;
  size_t writes;  // bus writes logged when the step ended
};

class StepTimes : public cbak::iBringUpStepObserver {
public:
  // Called by the manager at the end of each step. The time is the distance to the previous call,
  // while the writes are a running total over the whole log, so two steps with equal totals have
  // no write between them.
  void stepDone(bool cold, uint32_t step, const tStatus& status) override {
    const uint64_t now = kalsim::clock::peekNs();
    size_t writes = 0;
    if (log != nullptr) {
      for (const qxtest::Access& access : *log) writes += access.isWrite() ? 1 : 0;
    }
    steps.push_back({cold, step, status.getCode(), now - last, writes});
    // Runs after the step is recorded, so whatever the hook changes first acts on the next step.
    // Time spent in the hook would count towards that step, since last is set to the moment before
    // it.
    if (onStep) onStep(step);
    last = now;
  }
  void start() {
    steps.clear();
    // Without this the first step's time would include everything since the previous run.
    last = kalsim::clock::peekNs();
  }
  uint64_t at(uint32_t number) const {
    for (const Step& step : steps) {
      if (step.number == number) return step.ns;
    }
    // A step that was not reported gives the largest value, which passes a lower bound but fails
    // every upper bound, so it cannot go unnoticed.
    return ~uint64_t{0};
  }
  std::vector<Step> steps;
  uint64_t last = 0;
  // May stay null; the steps then record zero writes.
  const std::vector<qxtest::Access>* log = nullptr;
  std::function<void(uint32_t)> onStep;
};

// Passes accesses on; once armed, the next write fails with the kernel layer's failure and is not
// made.
class FailingBus : public qxvyr::kernel::IIoAccessor {
public:
  explicit FailingBus(qxvyr::kernel::IIoAccessor* inner) : inner_(inner) {}
  uint32_t read32(uint32_t offset, tStatus& status) override { return inner_->read32(offset, status); }
  void write32(uint32_t offset, uint32_t value, tStatus& status) override {
    if (armed) {
      // Disarms itself, so exactly one write fails and later ones would get through. A sequence
      // that writes nothing more has therefore stopped because of the status, not because the bus
      // stayed broken.
      armed = false;
      status.setCode(-52008, "test", "failing_bus", __LINE__);
      return;
    }
    inner_->write32(offset, value, status);
  }
  bool armed = false;

private:
  qxvyr::kernel::IIoAccessor* inner_;
};

class BringUpThroughManager : public bringup::BringUpOnBoard {
protected:
  void SetUp() override {
    BringUpOnBoard::SetUp();
    tStatus status;
    // The chain runs from the maps through the failing bus to the tap and then the window. A write
    // the bus refuses never reaches the tap, so it is missing from the log and from the step
    // totals.
    tap.emplace(&*window);
    bus.emplace(&*tap);
    tapped.emplace(&*whole, &*bus, 0x7713, status);
    manager.emplace(&reservations.manager, tapped->getAd9695Rev2RegMap());
    // The values go in before createPrimitives, which builds the primitives from them.
    manager->configure(*tapped, kValues);
    manager->createPrimitives(status);
    ASSERT_EQ(status.getCode(), 0);
    manager->setStepObserver(&times);
    // The observer keeps a pointer into the tap, so the tap must outlive every bring-up that
    // reports to it.
    times.log = &tap->log;
  }
  void TearDown() override {
    // The reverse of SetUp: the manager uses the maps, the maps the bus, and the bus the tap.
    manager.reset();
    tapped.reset();
    bus.reset();
    tap.reset();
    BringUpOnBoard::TearDown();
  }
  // The cold bring-up's code and its virtual time.
  int64_t cold(uint64_t& ns) {
    times.start();
    const uint64_t before = kalsim::clock::peekNs();
    // A new status for each run, so a second bring-up in one test does not start from the failure
    // of the first.
    tStatus status;
    manager->initialize(status);
    ns = kalsim::clock::peekNs() - before;
    return status.getCode();
  }
  int64_t warm(uint64_t& ns) {
    times.start();
    const uint64_t before = kalsim::clock::peekNs();
    tStatus status;
    // Reports the warm sequence, whose steps run from 2 to 8 where the cold one runs to 12.
    manager->reinitialize(status);
    ns = kalsim::clock::peekNs() - before;
    return status.getCode();
  }
  // Takes the FPGA away for a virtual millisecond and returns once it is back. The time spent here
  // counts towards no step, because warm() restarts the step clock.
  void reload() {
    board->reload().setAbsentMs(1);
    board->reload().begin(0x20081713, 0x14070816, "test");
    while (board->reload().absent()) kalsim::clock::advanceNs(kMs);
  }

  // Addresses and values of the accesses logged since the last clear.
  std::vector<std::pair<uint32_t, uint64_t>> trace(bool writesOnly = false) const {
    std::vector<std::pair<uint32_t, uint64_t>> out;
    for (const qxtest::Access& access : tap->log) {
      // Reads are listed with a value of 0, so an expected list need not know what they returned.
      if (!writesOnly || access.isWrite()) out.push_back({access.address, access.isWrite() ? access.value : 0});
    }
    return out;
  }

  std::optional<clockrig::TapAccessor> tap;
  std::optional<FailingBus> bus;
  std::optional<nQX9713K000::RegisterMapCollection> tapped;
  clockrig::Reservations reservations;
  std::optional<qxtest::BasecardManager> manager;
  StepTimes times;
};

// At least the mandated waits; a step's bus accesses add up to 100 us of virtual time.
void expectNear(uint64_t ns, uint64_t goal, const char* what) {
  EXPECT_GE(ns, goal) << what;
  // The slack is two percent plus 100 us: a goal of 510 ms allows up to 520.3 ms, and a goal of
  // 200 us up to 304 us.
  EXPECT_LE(ns, goal + goal / 50 + 100 * kUs) << what;
}

TEST_F(BringUpThroughManager, ColdBringUpTakesTheMandatedWaitsStepByStep) {
  uint64_t ns = 0;
  ASSERT_EQ(cold(ns), 0);
  ASSERT_EQ(times.steps.size(), 11u); // steps 2 to 12
  for (size_t index = 0; index < times.steps.size(); ++index) {
    EXPECT_TRUE(times.steps[index].cold);
    // Steps must arrive in order without gaps, so the entry at index 0 is step 2. Other tests rely
    // on this when they index by the step number less 2.
    EXPECT_EQ(times.steps[index].number, index + 2);
    EXPECT_EQ(times.steps[index].code, 0);
  }
  expectNear(times.at(5), 510 * kMs, "power");
  expectNear(times.at(8), 200 * kUs, "clock");
  expectNear(times.at(10), 25 * kMs, "dac");
  expectNear(times.at(11), 5 * kMs, "adc");
  expectNear(times.at(12), 19 * kMs, "jesd");
  // The sum of the five waits above: 510 + 0.2 + 25 + 5 + 19 = 559.2 ms. The two percent above it,
  // about 11 ms, has to hold all bus accesses and the steps not timed by themselves.
  EXPECT_GE(ns, 559200 * kUs);
  EXPECT_LE(ns, 559200 * kUs * 102 / 100);
}

TEST_F(BringUpThroughManager, WarmBringUpAfterAReloadSkipsTheAdcThatKeptItsConfiguration) {
  uint64_t ns = 0;
  ASSERT_EQ(cold(ns), 0);
  reload();
  ASSERT_EQ(warm(ns), 0);
  ASSERT_EQ(times.steps.size(), 7u); // steps 2 to 8
  for (size_t index = 0; index < times.steps.size(); ++index) {
    EXPECT_FALSE(times.steps[index].cold);
    EXPECT_EQ(times.steps[index].number, index + 2);
    EXPECT_EQ(times.steps[index].code, 0);
  }
  expectNear(times.at(5), 200 * kUs, "clock");
  expectNear(times.at(6), 25 * kMs, "dac");
  // Well under the 5 ms of a full ADC bring-up, which shows that the ADC was left as it was.
  EXPECT_LT(times.at(7), 1 * kMs) << "adc";
  expectNear(times.at(8), 19 * kMs, "jesd");
  // 0.2 + 25 + 19 = 44.2 ms, with no ADC wait. The upper bound of 46.41 ms would be broken by a
  // full ADC bring-up, which brings the sum to 49.2 ms.
  EXPECT_GE(ns, 44200 * kUs);
  EXPECT_LE(ns, 44200 * kUs * 105 / 100);
}

} // namespace

namespace {

// Bit 28 of the register port's address word marks a read request; the rest is the bus address.
std::vector<uint32_t> portReads(const std::vector<qxtest::Access>& log) {
  std::vector<uint32_t> out;
  for (const qxtest::Access& access : log) {
    // The mask keeps the low 12 bits, so the port matches in whichever endpoint it lies. A logged
    // value of 0x10024034 has bit 28 set and yields the address 0x24034.
    if (!access.isWrite() && (access.address & 0xFFF) == 0xFC8 && (access.value & 0x10000000u) != 0) {
      out.push_back(static_cast<uint32_t>(access.value & 0x0FFFFFFFu));
    }
  }
  return out;
}

TEST_F(BringUpThroughManager, InitializeRegistersReadsFourRegistersThenOrdersTheFourEndpoints) {
  // Drops the accesses made while the fixture was built, so only the call under test is examined.
  tap->log.clear();
  tStatus status;
  manager->initializeRegisters(status);
  ASSERT_EQ(status.getCode(), 0);
  // LED control (private), PLL serial (core), ADC serial (receive), DAC serial (transmit).
  EXPECT_EQ(portReads(tap->log), (std::vector<uint32_t>{0x24034, 0x10080, 0x1A000, 0x16000}));
  // Then bit 0 of the ordering control: private, core, receive, transmit; nothing after.
  const auto all = trace();
  // Fewer than four accesses would put the start of the range below before the beginning of the
  // log.
  ASSERT_GE(all.size(), 4u);
  const std::vector<std::pair<uint32_t, uint64_t>> last(all.end() - 4, all.end());
  // The same offset 0x3FD0 in each endpoint: 0x24000 + 0x3FD0 gives 0x27FD0, 0x10000 + 0x3FD0
  // gives 0x13FD0. The trace includes reads, so a read after the last write would fail the
  // comparison as well.
  const std::vector<std::pair<uint32_t, uint64_t>> expected{{0x27FD0, 1}, {0x13FD0, 1}, {0x1BFD0, 1}, {0x17FD0, 1}};
  EXPECT_EQ(last, expected);
}

TEST_F(BringUpThroughManager, ResetConvertersPulsesThreeResetsInSixWrites) {
  tap->log.clear();
  tStatus status;
  manager->resetConverters(status);
  ASSERT_EQ(status.getCode(), 0);
  // Each reset is set and cleared before the next one starts: bit 4 at 0x10810, bit 7 at 0x11000,
  // then bit 1 at 0x16020 in the transmit map.
  const std::vector<std::pair<uint32_t, uint64_t>> expected{{0x10810, 0x10}, {0x10810, 0}, {0x11000, 0x80},
                                                            {0x11000, 0},    {0x16020, 2},  {0x16020, 0}};
  EXPECT_EQ(trace(true), expected);
}

// The first write to the LMK sync control (bus 0x1206C) in a cold bring-up.
TEST_F(BringUpThroughManager, LmkSyncControlGetsBothFieldsAndNothingElseOnEveryColdBringUp) {
  cbak::BasecardClockConfiguration clock;
  cbak::initializeDefaultClockConfiguration(clock);
  // The two fields lie 16 bits apart in the register: 0x1F in the low one and 0x02 in the high one
  // make the word 0x0002001F expected below.
  clock.lmkSyncFieldLow = 0x1F;
  clock.lmkSyncFieldHigh = 0x02;
  manager->setComponentConfigurations(cbak::boardJesdConfiguration(), cbak::boardDac38j84Configuration(), clock);
  auto& sync = tapped->getCoreBasebandEndpoint()->jesdControl.lmkSyncControl;
  // The second round repeats the cold bring-up on the same manager, where state left by the first
  // could change the write.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    tStatus status;
    // Sets bits outside both fields, so any that were carried over would show in the first write.
    // The log is cleared afterwards to leave only the bring-up's own accesses.
    sync.setRegister(0xA0FFA3FF, status); // whatever it held before
    tap->log.clear();
    uint64_t ns = 0;
    ASSERT_EQ(cold(ns), 0);
    // Stays at the largest value if the register is never written, and the comparison then fails.
    uint64_t first = ~uint64_t{0};
    for (const auto& [address, value] : trace(true)) {
      if (address == 0x1206C) {
        first = value;
        break;
      }
    }
    EXPECT_EQ(first, 0x0002001Fu);
  }
}

TEST_F(BringUpThroughManager, WarmBringUpWritesTheHealthQueryBitAndNoSlaveSetupReset) {
  uint64_t ns = 0;
  ASSERT_EQ(cold(ns), 0);
  reload();
  // The cold bring-up's writes are dropped here, so both checks judge the warm one alone.
  tap->log.clear();
  ASSERT_EQ(warm(ns), 0);
  bool healthQuery = false;
  for (const auto& [address, value] : trace(true)) {
    EXPECT_NE(address, 0x10810u) << "no slave-setup reset";
    // Private endpoint 0x24000, health-monitor control 0x1100: bit 20.
    if (address == 0x25100) healthQuery = (value & 0x100000) != 0;
  }
  EXPECT_TRUE(healthQuery);
}

} // namespace

namespace {

// One injected fault: the board's knob, the cold step that reports it and its code, and the least
// virtual time that step waits before giving up.
struct Fault {
  const char* name;
  // A plain function pointer is enough, because the lambdas in the table capture nothing.
  void (*apply)(board::BoardConfig&);
  uint32_t step;
  int64_t code;
  // Zero where no waiting time is demanded of the step.
  uint64_t atLeastMs;
};

// GoogleTest finds this through the argument's type and prints the fault's name for the parameter
// instead of its raw bytes.
void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

constexpr int64_t kPowerNotGood = -1074098142;
constexpr int64_t kTimeout = -52007;
constexpr int64_t kDeviceState = -52024;
constexpr int64_t kNoLock = -1074097950;
constexpr int64_t kLinkDown = -1074098153;

const Fault kFaults[] = {
    {"start-up supplies", [](board::BoardConfig& c) { c.bringUp.power.startupSupplies = 0x7; }, 5, kPowerNotGood, 0},
    {"first rail poll",
     [](board::BoardConfig& c) {
       // This row and the next single out one rail status bit each, the first and the last polled,
       // so a poll that ends too early or skips its end would be noticed. Both must wait a full
       // second before giving up.
       c.bringUp.power.railNeverGoodOffset = 0x0C;
       c.bringUp.power.railNeverGoodBit = 3;
     },
     5, kPowerNotGood, 1000},
    {"last rail poll",
     [](board::BoardConfig& c) {
       c.bringUp.power.railNeverGoodOffset = 0x18;
       c.bringUp.power.railNeverGoodBit = 19;
     },
     5, kPowerNotGood, 1000},
    {"monitors busy", [](board::BoardConfig& c) { c.health.powerMonitorStatus = 0; }, 4, kTimeout, 0},
    {"LMK identity",
     [](board::BoardConfig& c) { c.clock.lmkProductId = static_cast<uint16_t>(~c.capabilityRecord.capability6); }, 8,
     kDeviceState, 0},
    {"FPGA clocks never lock", [](board::BoardConfig& c) { c.clock.fpgaClocksNeverLock = true; }, 8, kNoLock, 0},
    {"DAC identity",
     [](board::BoardConfig& c) {
       // The wrong identity is derived from the board's own record. With 3 and 4 as the two
       // values, (3 << 3) | 4 is 0x1C, and flipping bit 0 gives 0x1D, which differs from the right
       // one whatever the record holds.
       c.converters.dacIdentity =
           ((c.capabilityRecord.capability3 & 0x3u) << 3 | (c.capabilityRecord.capability4 & 0x7u)) ^ 0x1u;
     },
     10, kDeviceState, 0},
    {"DAC PLL", [](board::BoardConfig& c) { c.converters.dacPllAlarmStuck = true; }, 10, kNoLock, 4000},
    {"DAC busy", [](board::BoardConfig& c) { c.converters.dacAlarm = true; }, 10, kTimeout, 500},
    {"ADC identity",
     [](board::BoardConfig& c) {
       // Flipping one bit of the record's value guarantees a mismatch: 2 becomes 3.
       c.converters.adcChipIdLow = static_cast<uint8_t>(c.capabilityRecord.capability2 ^ 0x1u);
     },
     11, kDeviceState, 0},
    {"ADC scratch", [](board::BoardConfig& c) { c.converters.adcScratchBroken = true; }, 11, kDeviceState, 0},
    {"TX lanes", [](board::BoardConfig& c) { c.transceivers.txResetPairs = 0; }, 12, kLinkDown, 304},
    {"RX lanes", [](board::BoardConfig& c) { c.transceivers.rxResetPairs = 0; }, 12, kLinkDown, 0},
    {"SYSREF ignored", [](board::BoardConfig& c) { c.transceivers.linksIgnoreSysref = true; }, 12, kLinkDown, 10},
    {"lane error", [](board::BoardConfig& c) { c.converters.dacLaneErrors[5] = 1u << 10; }, 12, kLinkDown, 0},
    {"RX not ready", [](board::BoardConfig& c) { c.transceivers.receiverErrorStuck = true; }, 12, kLinkDown, 0},
};

class ColdFault : public BringUpThroughManager, public ::testing::WithParamInterface<Fault> {
protected:
  // The fault goes into the board's configuration, so it is present from the start and not
  // switched on during the sequence.
  void configure(board::BoardConfig& config) override { GetParam().apply(config); }
};

// The fault's code at its step, the steps before it clean, none after it, and nothing written
// after the failing step.
TEST_P(ColdFault, StopsAtItsStepWithItsCode) {
  const Fault& fault = GetParam();
  uint64_t ns = 0;
  EXPECT_EQ(cold(ns), fault.code);
  ASSERT_FALSE(times.steps.empty());
  for (const Step& step : times.steps) {
    // The observer is also called for the steps after the failure. They do no work but report the
    // code that the status still carries.
    EXPECT_EQ(step.code, step.number < fault.step ? 0 : fault.code) << "step " << step.number;
  }
  // Falls back to the last step if the failing one was not reported, so the number check below
  // fails instead of the lookup. The reference stays valid because no further bring-up changes the
  // vector.
  const Step& failed = [&]() -> const Step& {
    for (const Step& step : times.steps) {
      if (step.number == fault.step) return step;
    }
    return times.steps.back();
  }();
  EXPECT_EQ(failed.number, fault.step);
  EXPECT_GE(failed.ns, fault.atLeastMs * kMs);
  // Both totals count from the start of the log, so equality means that no step after the failing
  // one wrote anything.
  EXPECT_EQ(times.steps.back().writes, failed.writes);
  EXPECT_EQ(times.steps.back().number, 12u);
}

INSTANTIATE_TEST_SUITE_P(EachFault, ColdFault, ::testing::ValuesIn(kFaults));

} // namespace

namespace {

class AdcForgetsOnReload : public BringUpThroughManager {
protected:
  // The opposite of the default board, whose ADC keeps its registers over a reload and is skipped
  // in the warm sequence.
  void configure(board::BoardConfig& config) override { config.converters.adcLosesRegistersOnReload = true; }
};

TEST_F(AdcForgetsOnReload, WarmBringUpGivesTheAdcItsFullBringUp) {
  uint64_t ns = 0;
  ASSERT_EQ(cold(ns), 0);
  reload();
  ASSERT_EQ(warm(ns), 0);
  expectNear(times.at(7), 5 * kMs, "adc");
  // The 44.2 ms of a warm bring-up plus the ADC's 5 ms.
  EXPECT_GE(ns, 49200 * kUs);
}

TEST_F(BringUpThroughManager, WarmBringUpWithReferenceSelectionSevenFailsAtTheClockStep) {
  uint64_t ns = 0;
  ASSERT_EQ(cold(ns), 0);
  reload();
  tStatus status;
  // Set after the cold bring-up has passed, so only the warm sequence meets the selection, and its
  // clock step has to refuse it.
  tapped->getCoreBasebandEndpoint()->controlCpld.clockingControl.referenceClockSelect.writeRegister(7, status, true);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(warm(ns), -1074098126);
  for (const Step& step : times.steps) {
    EXPECT_EQ(step.code, step.number < 5 ? 0 : -1074098126) << "step " << step.number;
  }
  ASSERT_EQ(times.steps.size(), 7u);
  // Index 3 is step 5, the warm clock step.
  EXPECT_EQ(times.steps.back().writes, times.steps[3].writes); // nothing after the clock step
}

} // namespace

namespace {

// A write that fails in a step ends the sequence there with its code; nothing is written after.
TEST_F(BringUpThroughManager, AFailingBusWriteStopsTheColdSequenceAtItsStep) {
  // The first report comes from step 2 and arms the bus for the step after it, so 3 is the lowest
  // step that can be made to fail this way.
  for (uint32_t failing : {3u, 5u, 7u, 8u, 10u, 12u}) {
    SCOPED_TRACE(failing);
    times.onStep = [this, failing](uint32_t step) {
      // Armed at the end of the step before, so the first write of the chosen step is the one that
      // fails.
      if (step == failing - 1) bus->armed = true;
    };
    tap->log.clear();
    uint64_t ns = 0;
    // Every round starts on the board that the previous round left half brought up, and must still
    // fail only at its own step.
    EXPECT_EQ(cold(ns), -52008);
    // Had the step made no write, the bus would still be armed and would break the next round too
    // early.
    bus->armed = false;
    ASSERT_EQ(times.steps.size(), 11u);
    // The vector starts at step 2, so a step lies at its number less 2 and the one before it at
    // its number less 3.
    const Step& failed = times.steps[failing - 2];
    EXPECT_EQ(failed.number, failing);
    EXPECT_EQ(failed.code, -52008);
    EXPECT_EQ(times.steps[failing - 3].code, 0);
    EXPECT_EQ(times.steps.back().writes, failed.writes);
  }
}

} // namespace
