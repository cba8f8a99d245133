// The basecard clock and the reference outputs on the simulated board: the cold bring-up, reference
// switches by commit messages under the reservation (exactly the registers each writes), the
// status check over the FPGA clocking flags, the settle time, snooping, the warm path after an FPGA
// reload, and the board's knobs.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "bringup_rig.h"
#include "clock_rig.h"
#include "kalsim/kalsim.h"

namespace {

using namespace clockrig;
using qxtest::Access;
using qxtest::write32;
using Accesses = std::vector<Access>;

constexpr uint64_t kClockBoardMs = 1000000;

// The tap sits between the mapped window and the register maps, so its log holds what the
// primitives do, while a test that reads through the window directly leaves no entry. What the
// hardware made of the writes is asked of the board's clock model.
class ClockOnBoard : public bringup::BringUpOnBoard {
protected:
  void SetUp() override {
    BringUpOnBoard::SetUp();
    tap.emplace(&*window);
    rebuild();
  }
  // Takes things down in the reverse of their building: the primitives use the maps, the maps use
  // the tap, and the tap uses the window, which the base fixture releases last.
  void TearDown() override {
    outputs.reset();
    clock.reset();
    clockMaps.reset();
    tap.reset();
    BringUpOnBoard::TearDown();
  }
  // Fresh maps over the board (as the device builds them after an FPGA programming) and fresh
  // primitives on them.
  void rebuild(const cbak::BasecardClockConfiguration& configuration = defaultConfiguration()) {
    // The old primitives must go before their maps are replaced. Their policies are registered
    // under fixed descriptors for as long as they live, so this also frees the names for the new
    // ones.
    outputs.reset();
    clock.reset();
    // New maps start with new shadows, so nothing a previous primitive wrote is remembered on this
    // side. The board itself is not reset by this.
    clockMaps = std::make_unique<ClockMaps<TapAccessor>>(&*tap);
    tStatus status;
    // The dependents list is shared and not copied: tests push into it after this construction and
    // still see their dependents relocked.
    clock = std::make_unique<cbak::BasecardClockPrimitive>(configuration, clockMaps->lmk, clockMaps->cpld,
                                                           clockMaps->core, clockMaps->jesd, 0x0006, 7, dependents,
                                                           reservations.manager, status);
    outputs = std::make_unique<cbak::ReferenceClockOutputEnablePrimitive>(clockMaps->cpld, reservations.manager,
                                                                          status);
    ASSERT_EQ(status.getCode(), 0);
  }
  int64_t initialize() {
    tStatus status;
    clock->initialize(status);
    return status.getCode();
  }
  // Only hands over the settings for a client and touches no register. The hardware changes when
  // send(1) commits them.
  void deploy(const Settings& settings, uint32_t client = 7) { deployTo(*clock, settings, client); }
  int64_t send(uint32_t type, unsigned int id = 0) { return sendTo(*clock, type, id); }
  int checkStatus() {
    tStatus status;
    // The check works on the shadow alone, so the register has to be read first, or the flags
    // would describe an earlier state. Starting flags at -1 shows whether the check wrote them.
    clockMaps->core.clockingStatus.refresh(status);
    int flags = -1;
    clock->ConfigV1_checkStatus(3, flags, status);
    EXPECT_EQ(status.getCode(), 0);
    return flags;
  }
  board::BasecardClock& model() { return board->basecardClock(); }
  // Begins a reload and moves the simulated clock on in steps of 100 ms until the board is present
  // again. The existing maps keep their old shadows, so a test that goes on with the primitives
  // calls rebuild afterwards.
  void reload() {
    board->reload().begin(0x20081713, 0x14070816, "test");
    while (board->reload().absent()) kalsim::clock::advanceNs(100 * kClockBoardMs);
  }

  std::optional<TapAccessor> tap;
  std::unique_ptr<ClockMaps<TapAccessor>> clockMaps;
  // Declared ahead of the primitives, so it would outlive them even without TearDown: their
  // policies are registered with its manager.
  Reservations reservations;
  cbak::BasecardClockPrimitive::tDependents dependents;
  std::unique_ptr<cbak::BasecardClockPrimitive> clock;
  std::unique_ptr<cbak::ReferenceClockOutputEnablePrimitive> outputs;
};

TEST_F(ClockOnBoard, ColdBringUpLocksTheFpgaClocksAndTheStatusCheckFollowsTheFlags) {
  EXPECT_EQ(initialize(), 0);
  EXPECT_TRUE(model().fpgaLocked());
  EXPECT_EQ(model().locks(), 1u);
  // The whole bring-up raises the reference select strobe once and locks the FPGA clocks once.
  EXPECT_EQ(model().selectStrobes(), 1u);
  EXPECT_TRUE(clock->applied());
  EXPECT_EQ(clock->appliedSettings().calDac, 2048);
  EXPECT_FALSE(clock->referencePolicy().areSettingsUncommitted());
  EXPECT_EQ(clockMaps->core.lmkAutoWriteDefaults.getRegister() >> 31, 1u);
  // Locked and armed; not ready until the JESD bring-up pulses bit 11.
  EXPECT_EQ(checkStatus(), 8);
  tStatus status;
  // Bit 11 is added to the shadow's value so that the other control bits go out unchanged, and the
  // write is forced.
  clockMaps->core.clockingStatus.writeRegister(clockMaps->core.clockingStatus.getRegister() | 0x800, status, true);
  EXPECT_EQ(model().readyPulses(), 1u);
  EXPECT_EQ(checkStatus(), 0);
  // A lock loss shows until the clear-lock-lost message re-arms the flags.
  model().loseFpgaLock();
  // The flags add up: 2 for the lost lock and 8 for not ready, so 10 in all. Both stay until
  // message 7.
  EXPECT_EQ(checkStatus(), 2 | 8);
  EXPECT_EQ(send(7), 0);
  EXPECT_EQ(checkStatus(), 0);
  // Bits 28 and 29 read 1.
  EXPECT_EQ(clockMaps->core.clockingStatus.getRegister() & 0x30000000u, 0x30000000u);
}

// Each case starts from the default reference on new primitives, commits one change and compares
// the writes exactly, in order. A refused case must leave no write, no relock, and the applied
// settings as they were.
TEST_F(ClockOnBoard, ReferenceSwitchesWriteExactlyWhatChanged) {
  struct Case {
    const char* name;
    Settings settings;
    int64_t code;
    Accesses writes;
    int relocks;
  };
  // The DAC word is 0x00110000 with the code shifted up by 4: 3000 is 0xBB8 and gives 0x0011BB80.
  // Registers whose value would not change are not written: RefIn at 10 MHz leaves LMK register
  // 0x154 alone, while 100 MHz sets it to 0x0A, and neither writes the DAC because the code stays
  // 2048.
  const Case cases[] = {
      {"unchanged", {0, 2048, 0}, 0, {}, 0},
      {"RefIn 100 MHz", {1, 2048, 100000000}, 0,
       {write32(kClocking + 0x4, 0x11), write32(kClocking + 0x10, 0x221), lmkW(0x154, 0x0A)}, 1},
      {"Onboard 3000", {0, 3000, 0}, 0, {write32(kClocking + 0x4, 0x14), write32(kAuxDac + 0x4, 0x0011BB80)}, 1},
      {"RefIn 10 MHz", {1, 2048, 10000000}, 0, {write32(kClocking + 0x4, 0x11), write32(kClocking + 0x10, 0x221)}, 1},
      // Refused before the first write (the applied settings stay).
      {"RefIn 20 MHz", {1, 2048, 20000000}, -1074097882, {}, 0},
      {"source 3", {3, 2048, 10000000}, -1074098126, {}, 0},
      {"source 4", {4, 2048, 0}, -1074098126, {}, 0},
      // The DAC code has 12 bits: the ends are written, a code beyond them is refused.
      {"Onboard 4095", {0, 4095, 0}, 0, {write32(kClocking + 0x4, 0x14), write32(kAuxDac + 0x4, 0x0011FFF0)}, 1},
      {"Onboard 0", {0, 0, 0}, 0, {write32(kClocking + 0x4, 0x14), write32(kAuxDac + 0x4, 0x00110000)}, 1},
      {"calDac -1", {0, -1, 0}, -52005, {}, 0},
      {"calDac 4096", {0, 4096, 0}, -52005, {}, 0},
      {"calDac 6144", {0, 6144, 0}, -52005, {}, 0},
      {"RefIn with calDac 6144", {1, 6144, 100000000}, -52005, {}, 0},
  };
  // Lives outside the loop and is pushed once; every rebuild hands the same list to the new clock
  // primitive.
  FakeDependent dac;
  tStatus pushed;
  dependents.push_back(&dac, pushed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rebuild();
    ASSERT_EQ(initialize(), 0);
    // The counter is shared by all the cases, so it starts again at 0 for each commit.
    dac.relocks = 0;
    deploy(c.settings);
    tap->log.clear();
    EXPECT_EQ(send(1), c.code);
    EXPECT_EQ(tap->writes(), c.writes);
    EXPECT_EQ(dac.relocks, c.relocks);
    // Only a successful commit completes the policy's state; after a refusal the client's settings
    // remain uncommitted.
    EXPECT_EQ(clock->referencePolicy().areSettingsUncommitted(), c.code != 0);
    if (c.code == 0) {
      EXPECT_TRUE(clock->appliedSettings() == c.settings);
      EXPECT_TRUE(clock->referencePolicy().getCommittedSettings() == c.settings);
    } else {
      EXPECT_TRUE(clock->appliedSettings() == (Settings{0, 2048, 0}));
    }
  }
}

// Covers what the primitive does with messages and ids that are not its own, and with reads while
// a list commit is being snooped.
TEST_F(ClockOnBoard, MessagesChecksSettleTimeAndSnooping) {
  ASSERT_EQ(initialize(), 0);
  tap->log.clear();
  // Only id 0 is the clock's; type 2 does nothing; others are not provided.
  deploy({1, 2048, 100000000});
  // An id other than 0 is passed over with success, not refused, whereas an unknown type such as 5
  // is an error.
  EXPECT_EQ(send(1, 1), 0);
  EXPECT_EQ(send(2), 0);
  EXPECT_TRUE(tap->log.empty());
  EXPECT_EQ(send(5), -52002);
  int flags = 0;
  tStatus wrongId;
  // The status check accepts id 3, as in the checkStatus helper, and refuses 2.
  clock->ConfigV1_checkStatus(2, flags, wrongId);
  EXPECT_EQ(wrongId.getCode(), -52006);
  // The settle time: the lock detector's count times 1000.
  model().setSettledTime(0x1234);
  unsigned int time = 0;
  const unsigned int instance = 0;
  tStatus status;
  clock->BasecardConfigV1_getTimeSettled(instance, time, status);
  // 0x1234 is 4660, and 4660 * 1000 = 4660000.
  EXPECT_EQ(time, 4660000u);
  // While a list commit snoops: no read, and type 7 is ignored.
  clock->onStartCommitSnooping(nullptr, status);
  tap->log.clear();
  clock->BasecardConfigV1_getTimeSettled(instance, time, status);
  // All ones stands in for the time while snooping, since the detector may not be read then.
  EXPECT_EQ(time, 0xFFFFFFFFu);
  EXPECT_EQ(send(7), 0);
  EXPECT_TRUE(tap->log.empty());
  clock->onStopCommitSnooping(status);
  EXPECT_EQ(send(7), 0);
  // The same message that was ignored a moment ago now writes, which shows that stopping the snoop
  // restores normal handling.
  EXPECT_EQ(tap->writes().size(), 5u);
  // Null settings and the null client.
  tStatus null;
  // The client is valid here and the settings are null; in the next call it is the other way
  // round. Separate statuses keep the two error codes apart.
  clock->BasecardConfigV1_setReferenceClockSource(instance, {7}, nullptr, null);
  EXPECT_EQ(null.getCode(), -1074098093);
  const Settings any{0, 1, 0};
  tStatus nobody;
  clock->BasecardConfigV1_setReferenceClockSource(instance, {0}, &any, nobody);
  EXPECT_EQ(nobody.getCode(), -1074097800);
}

TEST_F(ClockOnBoard, EveryDependentIsRelockedAndOneWithoutRelockAddsNotProvided) {
  FakeDependent first, without(false), last;
  tStatus pushed;
  // The one without a relock stands in the middle, so that the relock of the last proves the walk
  // goes on past an error.
  for (FakeDependent* d : {&first, &without, &last}) dependents.push_back(d, pushed);
  ASSERT_EQ(initialize(), 0);
  deploy({2, 0, 100000000});
  // The missing relock's code becomes the result of the commit, even though the switch itself was
  // made.
  EXPECT_EQ(send(1), -52002);
  EXPECT_EQ(first.relocks, 1);
  EXPECT_EQ(last.relocks, 1);
  // The hardware switched: the commit stays in progress.
  EXPECT_TRUE(clock->referencePolicy().areSettingsUncommitted());
}

TEST_F(ClockOnBoard, RestoringTheDefaultReferenceSkipsTheDependents) {
  FakeDependent dac;
  tStatus pushed;
  dependents.push_back(&dac, pushed);
  ASSERT_EQ(initialize(), 0);
  deploy({2, 0, 100000000});
  ASSERT_EQ(send(1), 0);
  tStatus status;
  clock->restoreDefaultReference(status);
  EXPECT_EQ(status.getCode(), 0);
  // Still the one relock of the commit above: the restore returned the hardware to the default
  // without calling the dependent.
  EXPECT_EQ(dac.relocks, 1);
  EXPECT_TRUE(clock->appliedSettings() == (Settings{0, 2048, 0}));
}

// Commits a reference that differs from the default in every field, reloads the FPGA, and expects
// a newly built primitive to find that reference again.
TEST_F(ClockOnBoard, WarmPathAfterAReloadRebuildsTheReferenceAndRelocks) {
  ASSERT_EQ(initialize(), 0);
  deploy({1, 3000, 100000000});
  ASSERT_EQ(send(1), 0);
  reload();
  EXPECT_FALSE(model().fpgaLocked());
  // The CPLD and the LMK04828 kept theirs.
  rebuild();
  tStatus status;
  clock->reinitialize(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_TRUE(model().fpgaLocked());
  // The new primitive was built with the default configuration and no settings were deployed to
  // it, so these values can only come from the registers that survived the reload. They become the
  // policy's coerced settings too.
  EXPECT_TRUE(clock->appliedSettings() == (Settings{1, 3000, 100000000}));
  EXPECT_TRUE(clock->referencePolicy().getCoercedSettings() == (Settings{1, 3000, 100000000}));
  // The unforced SYNC disable mask went out.
  bool sawMask = false;
  // One matching write anywhere in the log is enough; its position is not checked.
  for (const Access& a : tap->writes()) sawMask |= a == lmkW(0x144, 0xDE);
  EXPECT_TRUE(sawMask);
}

TEST_F(ClockOnBoard, OrderAndKnobs) {
  // The FPGA clocks lock only once the SYNC disables are all set.
  tStatus early;
  // Called before any bring-up, so the disables are not yet set and the lock is refused without
  // the model counting one.
  clock->lockFpgaClocking(true, early);
  EXPECT_EQ(early.getCode(), -1074097950);
  EXPECT_EQ(model().locks(), 0u);
  struct Knob {
    const char* name;
    void (*set)(board::BasecardClock&);
    int64_t code;
  };
  const Knob knobs[] = {
      {"never lock", [](board::BasecardClock& m) { m.setFpgaClocksNeverLock(true); }, -1074097950},
      {"lock lost", [](board::BasecardClock& m) { m.setFpgaLockLost(true); }, -1074097950},
  };
  for (const Knob& k : knobs) {
    SCOPED_TRACE(k.name);
    rebuild();
    // The knob has to be set between the rebuild and the bring-up. It belongs to the board's
    // model, which a rebuild does not replace.
    k.set(model());
    EXPECT_EQ(initialize(), k.code);
    // Clears both knobs, whichever was set, so that the next round fails for its own reason only.
    model().setFpgaClocksNeverLock(false);
    model().setFpgaLockLost(false);
  }
}

// The part reports revision 8 while the primitive is built for 7. The configuration is changed
// here because it is taken when the board is made, before any test body runs.
class ClockOnBoardWithOtherLmk : public ClockOnBoard {
  void configure(board::BoardConfig& c) override { c.clock.lmkRevision = 8; }
};

TEST_F(ClockOnBoardWithOtherLmk, IdentityMismatchStopsTheColdBringUp) {
  EXPECT_EQ(initialize(), -52024);
  // No lock was even tried: the identity is checked before the FPGA clocking is touched.
  EXPECT_EQ(model().locks(), 0u);
}

// Delays the lock by 300000 ns, 0.3 ms, which is longer than the bring-up waits.
class ClockOnBoardSlowLock : public ClockOnBoard {
  void configure(board::BoardConfig& c) override { c.clock.fpgaLockDelayNs = 300000; }
};

TEST_F(ClockOnBoardSlowLock, ALockSlowerThanTheWaitIsReportedUnlocked) {
  EXPECT_EQ(initialize(), -1074097950);
  // One more millisecond and the clocks are locked: the error tells that the wait ran out, not
  // that the lock can never come.
  kalsim::clock::advanceNs(kClockBoardMs);
  EXPECT_TRUE(model().fpgaLocked());
}

TEST_F(ClockOnBoard, AReloadResetsTheFpgaSideOnly) {
  ASSERT_EQ(initialize(), 0);
  tStatus status;
  // These writes go through the window itself, past the tap and the shadows. They put nonzero
  // values in several FPGA blocks, so that reading 0 after the reload means something.
  window->write32(0x10030, 0x12345678, status);           // core-baseband clock configuration
  window->write32(0x1206C, 0x00070007, status);           // JESD LMK sync control
  window->write32(0x16030, 0x33, status);                 // transmit interface
  window->write32(0x1A010, 0x44, status);                 // receive interface
  reload();
  EXPECT_EQ(window->read32(0x10030, status), 0u);
  EXPECT_EQ(window->read32(0x1206C, status), 0u);
  EXPECT_EQ(window->read32(0x16030, status), 0u);
  EXPECT_EQ(window->read32(0x1A010, status), 0u);
  EXPECT_EQ(window->read32(0x10028, status), 0u);
  EXPECT_EQ(board->endpointLinks().setup(0x10380), 0u);
  // The CPLD and the LMK04828 keep theirs.
  EXPECT_EQ(window->read32(kClocking + 0x4, status), 0x4u);
  EXPECT_EQ(window->read32(kLmk + 4 * 0x144, status), 0xFFu);
  EXPECT_EQ(window->read32(kAuxDac + 0x4, status), 0x00118000u);
  EXPECT_EQ(window->read32(kLmk + 4 * 0x006, status), 7u);
  // One status runs through all the accesses, so a failure in any of them would show here.
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(ClockOnBoard, PoliciesAreRegisteredForTheirLifeAndReportCommittedSettings) {
  const char* const descriptors[] = {"Reference Clock Source", "Reference Clock Export To Ref Out",
                                     "Reference Clock Export To Cal Synth"};
  // The ids are taken while the primitives live. Each must equal the token that the manager finds
  // under the descriptor of the same position.
  const rfkyoreserve::ReservationPolicyID ids[] = {clock->policyId(), outputs->refOutPolicyId(),
                                                   outputs->calSynthPolicyId()};
  for (size_t i = 0; i < 3; ++i) {
    tStatus status;
    EXPECT_EQ(reservations.manager.findToken(descriptors[i], status).value, ids[i].value) << descriptors[i];
    EXPECT_EQ(status.getCode(), 0);
  }
  // Once committed, a client asking for the same settings finds the hardware ready.
  ASSERT_EQ(initialize(), 0);
  deploy({0, 2048, 0}, 11);
  tStatus status;
  reservation_ReservationDirtiness dirtiness = 0;
  rfkyoreserve::ReservationClientID holder{};
  clock->referencePolicy().reserve({11}, dirtiness, holder, status);
  // Client 11 asks for exactly what the bring-up committed, so the reservation reports 1, nothing
  // left to change.
  EXPECT_EQ(dirtiness, 1);
  // Another client with other settings conflicts.
  const Settings other{0, 100, 0};
  const unsigned int instance = 0;
  clock->BasecardConfigV1_setReferenceClockSource(instance, {12}, &other, status);
  clock->referencePolicy().reserve({12}, dirtiness, holder, status);
  // Client 11 still holds the reservation, and a calibration code of 100 differs from its 2048.
  // The refusal also names the holder.
  EXPECT_EQ(status.getCode(), -1074100463);
  EXPECT_EQ(holder.value, 11u);
  // Gone with their primitives.
  outputs.reset();
  clock.reset();
  for (const char* descriptor : descriptors) {
    tStatus gone;
    reservations.manager.findToken(descriptor, gone);
    // With the primitives destroyed, the lookup of each descriptor fails, so a later primitive can
    // register the same name.
    EXPECT_TRUE(gone.isFatal()) << descriptor;
  }
}

// Runs the bring-up with and without the setting and measures simulated time. Four waits of 200 ms
// make 800 ms, with 10 ms allowed for the rest; without them the whole bring-up stays under 1 ms.
TEST_F(ClockOnBoard, ExtendedSettlingAddsFourBusyWaitsOfTwoHundredMilliseconds) {
  for (const uint8_t extended : {0, 1}) {
    SCOPED_TRACE(extended);
    cbak::BasecardClockConfiguration configuration = defaultConfiguration();
    configuration.extendedSettling = extended;
    rebuild(configuration);
    const uint64_t slept = kalsim::clock::sleptNs();
    const uint64_t start = kalsim::clock::peekNs();
    EXPECT_EQ(initialize(), 0);
    const uint64_t elapsed = kalsim::clock::peekNs() - start;
    if (extended != 0) {
      EXPECT_GE(elapsed, 800 * kClockBoardMs);
      EXPECT_LT(elapsed, 810 * kClockBoardMs);
    } else {
      EXPECT_LT(elapsed, kClockBoardMs);
    }
    // The slept time has not moved, so the waits pass the time without giving up the thread.
    EXPECT_EQ(kalsim::clock::sleptNs(), slept);
  }
}

TEST_F(ClockOnBoard, StatusCheckFlagsFromTheClockingStatusShadow) {
  struct Case {
    uint32_t shadow;
    int flags;
  };
  // Bits 16 to 19 are good when set, and each one that is clear raises the flag four places down
  // the list: bit 16 gives 1, 17 gives 2, 18 gives 4, 19 gives 8. Bit 8 set raises 8 as well, so
  // 0x000F0100 gives 8, and with all four clear the result is 15 either way. The remaining bits,
  // as in 0x300F0006, do not count.
  const Case cases[] = {{0x000F0000, 0},     {0x000E0000, 1},     {0x000D0000, 2},  {0x000B0000, 4},
                        {0x00070000, 8},     {0x000F0100, 8},     {0x00000000, 15}, {0x00000100, 15},
                        {0x300F0006, 0}};
  for (const Case& c : cases) {
    tStatus status;
    clockMaps->core.clockingStatus.setRegister(c.shadow, status);
    int flags = -1;
    clock->ConfigV1_checkStatus(3, flags, status);
    EXPECT_EQ(flags, c.flags) << std::hex << c.shadow;
  }
  // No register is read.
  EXPECT_TRUE(tap->log.empty());
}

// ---- reference outputs ----------------------------------------------------------------------

TEST_F(ClockOnBoard, ReferenceOutputsComeUpOffAndFollowTheirPolicies) {
  tStatus status;
  tap->log.clear();
  outputs->initialize(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(tap->writes(), (Accesses{write32(kClocking + 0x8, 0x2), write32(kClocking + 0x4, 0x200)}));
  // Switching the outputs off writes the register that also holds the source selection, but
  // without the strobe.
  EXPECT_EQ(model().selectStrobes(), 0u);

  // With RefIn selected, Cal Synth on keeps the selection and raises no strobe.
  ASSERT_EQ(initialize(), 0);
  deploy({1, 2048, 100000000});
  ASSERT_EQ(send(1), 0);
  // Taken after the switch to RefIn, which raised strobes of its own, so that only the output's
  // effect is compared.
  const uint64_t strobes = model().selectStrobes();
  outputs->BasecardConfigV1_setReferenceClockOutputEnable(1, {9}, true, status);
  reservation_ReservationDirtiness dirtiness = 0;
  rfkyoreserve::ReservationClientID holder{};
  outputs->calSynthPolicy().reserve({9}, dirtiness, holder, status);
  tap->log.clear();
  outputs->ConfigV1_sendMessage(1, messageType(1), status);
  EXPECT_EQ(status.getCode(), 0);
  // 0x101 adds the output's bit 8 to source 1. Bit 4, present in the 0x11 of a source switch, is
  // left out, so the selection is not taken over anew.
  EXPECT_EQ(tap->writes(), (Accesses{write32(kClocking + 0x4, 0x101)}));
  EXPECT_EQ(model().selectStrobes(), strobes);
  EXPECT_EQ(window->read32(kClocking + 0x4, status) & 0xFu, 1u);
  EXPECT_FALSE(outputs->calSynthPolicy().areSettingsUncommitted());
  // Unchanged: nothing written.
  tap->log.clear();
  // Id 1 is Cal Synth and id 2 is Ref Out. The first is already on and the second still off as
  // initialized, so neither message has anything to write.
  outputs->ConfigV1_sendMessage(1, messageType(1), status);
  outputs->ConfigV1_sendMessage(2, messageType(1), status);
  EXPECT_TRUE(tap->log.empty());
  // Ref Out on.
  outputs->BasecardConfigV1_setReferenceClockOutputEnable(2, {9}, true, status);
  outputs->refOutPolicy().reserve({9}, dirtiness, holder, status);
  outputs->ConfigV1_sendMessage(2, messageType(1), status);
  EXPECT_EQ(tap->writes(), (Accesses{write32(kClocking + 0x8, 0x1)}));
  EXPECT_EQ(status.getCode(), 0);

  struct Refusal {
    const char* name;
    unsigned int id;
    uint32_t type;
    int64_t code;
  };
  // An unknown id and an unprovided type have codes of their own. Type 7 is refused here, though
  // the clock primitive handles it.
  for (const Refusal& r : {Refusal{"id 3", 3, 1, -52006}, Refusal{"id 0", 0, 1, -52006},
                           Refusal{"type 2", 1, 2, -52002}, Refusal{"type 7", 2, 7, -52002}}) {
    tStatus refused;
    outputs->ConfigV1_sendMessage(r.id, messageType(r.type), refused);
    EXPECT_EQ(refused.getCode(), r.code) << r.name;
  }
  tStatus badId;
  outputs->BasecardConfigV1_setReferenceClockOutputEnable(3, {9}, true, badId);
  EXPECT_EQ(badId.getCode(), -52006);
}

} // namespace

#include "primitive_framework/basecard_clock_bringup.h"

namespace {

using ClockStep = bringup::BringUpOnBoard;

// What a bring-up step runs on the device's register-map collection.
TEST_F(ClockStep, ColdBringUpOnTheCollectionAndWhatItReadsBack) {
  // Declared before the step so that the manager outlives the policies the step registers with it.
  clockrig::Reservations reservations;
  nQXAPALS100::tStatus status;
  cbak::BasecardClockOnEndpoint step(*maps->getCoreBasebandEndpoint(), 0x0006, 7, reservations.manager, status);
  step.initializeClock(status);
  step.initializeReferenceOutputs(status);
  EXPECT_EQ(status.getCode(), 0);
  const cbak::tClockReadBack back = step.readBack(status);
  EXPECT_EQ(back.productId, 0x0006);
  EXPECT_EQ(back.revision, 7);
  // Bits 16 to 18 are set and bit 19 is clear, which the status check would report as 8: locked,
  // but not ready until the JESD bring-up. Bits 28 and 29 read 1.
  EXPECT_EQ(back.clockingStatus, 0x30070006u);
  EXPECT_TRUE(board->basecardClock().fpgaLocked());
}

} // namespace
