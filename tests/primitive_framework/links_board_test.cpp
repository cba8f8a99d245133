// The converters and the JESD204 links on the simulated board: the board's identities and alarm
// knobs as the DAC sees them, the SYSREF model fed register by register (each precondition missing
// in turn keeps the links down), and the bring-up in its order with the knobs that stop it.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "kalsim/kalsim.h"
#include "links_rig.h"

namespace {

using namespace linksrig;

// Runs the converter and link code against a board model that reacts to register writes, so a
// result depends on the state that earlier writes built up. SysrefModel::event() writes the
// registers directly to test the model itself, while the other tests go through the clock, DAC,
// ADC and JESD objects in that role. The knob fixtures change the board's configuration through
// configure() before the objects run, and their tests check which error comes back, when, and what
// state the links are left in.
constexpr int64_t kLinksBoardLinkDown = -1074098153;
constexpr uint64_t kLinksBoardMs = 1000000;

// ---- the SYSREF model through the maps ----

struct Preconditions {
  // The defaults describe a valid event; a test case changes one of them and leaves the rest.
  bool txReset = true;
  bool rxReset = true;
  uint32_t adcSysref = 0x4;   // 0x120: bits 2-1 = 2
  uint32_t dac92 = 0x1;
  uint32_t dac74 = 0x1;
  uint32_t lmk139 = 0x2;
  // Top 2, high 16 and low 17 pack to 0x02101100. The cases below change one field at a time, so
  // the three are checked separately.
  uint32_t capture = (2u << 24) | (16u << 16) | (17u << 8);
  bool disarmBeforePulse = false;
};

class SysrefModel : public ConvertersOnBoard {
protected:
  // Sets the board up as the preconditions say, then pulses SYSREF and releases the receiver.
  void event(const Preconditions& p) {
    // One status runs through all the writes and is checked once at the end. The order matters:
    // resets and preconditions first, then the pulse, and the receiver is released last.
    tStatus status;
    auto& j = clockMaps->jesd;
    if (p.txReset) {
      // The pair 0x10, 0x20 makes one reset attempt. By default a single pair is enough for the
      // model to report the lanes done.
      j.mgtTxResetControl.writeRegister(0x10, status, true);
      j.mgtTxResetControl.writeRegister(0x20, status, true);
    }
    if (p.rxReset) {
      j.mgtRxResetControl.writeRegister(0x10, status, true);
      j.mgtRxResetControl.writeRegister(0x20, status, true);
    }
    adcMap->sysRefControl.writeRegister(p.adcSysref, status, true);
    dacMap->config92.writeRegister(p.dac92, status, true);
    dacMap->config74.writeRegister(p.dac74, status, true);
    clockMaps->lmk.sysrefMuxControl.writeRegister(p.lmk139, status, true);
    j.sysRefCaptureControl.writeRegister(p.capture, status, true);
    // 0x2 holds the receiver while SYSREF is pulsed; the 0x0 at the end releases it, and the
    // receive link is not ready before that.
    j.mgtReceiverControl.writeRegister(0x2, status, true);
    // Bit 12 is needed for the transmit link. With it clear at the pulse, only the receive link
    // comes up.
    j.mgtTransmitterControl.writeRegister(0x1000, status, true);
    if (p.disarmBeforePulse) adcMap->sysRefControl.writeRegister(0, status, true);
    // Bit 30 requests the pulse, making the word 0xC0020007. The model judges the preconditions as
    // they stand at this write, so a disarm just before it spoils the event.
    j.lmkSyncControl.writeRegister(0x80020007 | (1u << 30), status, true);
    j.mgtReceiverControl.writeRegister(0x0, status, true);
    ASSERT_EQ(status.getCode(), 0);
  }
};

TEST_F(SysrefModel, EachMissingPreconditionKeepsTheLinksDown) {
  struct Case {
    const char* name;
    std::function<void(Preconditions&)> change;
    bool up;
  };
  // The ADC value is judged by bits 2-1 alone: 0xC has 2 there and passes despite bit 3, while 0x2
  // has 1 there and fails. DAC register 74 set to 0x1E has several bits set but not bit 0, and
  // fails too.
  const Case cases[] = {
      {"all present", [](Preconditions&) {}, true},
      {"ADC not armed", [](Preconditions& p) { p.adcSysref = 0x2; }, false},
      {"ADC armed with bit 3 does not matter", [](Preconditions& p) { p.adcSysref = 0xC; }, true},
      {"DAC register 92 bits 0-2 not 1", [](Preconditions& p) { p.dac92 = 0x3; }, false},
      {"DAC register 74 bit 0 clear", [](Preconditions& p) { p.dac74 = 0x1E; }, false},
      {"LMK 0x139 not on pulses", [](Preconditions& p) { p.lmk139 = 0x3; }, false},
      {"capture top", [](Preconditions& p) { p.capture = (0xFu << 24) | (16u << 16) | (17u << 8); }, false},
      {"capture high", [](Preconditions& p) { p.capture = (2u << 24) | (17u << 16) | (17u << 8); }, false},
      {"capture low", [](Preconditions& p) { p.capture = (2u << 24) | (16u << 16) | (16u << 8); }, false},
      {"transmit reset not done", [](Preconditions& p) { p.txReset = false; }, false},
      {"receive reset not done", [](Preconditions& p) { p.rxReset = false; }, false},
      {"pulse after the ADC's disarm", [](Preconditions& p) { p.disarmBeforePulse = true; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An FPGA reload between cases: the resets and links start over.
    tStatus status;
    // Without this, the two cases that skip a reset would find the lanes still done from the case
    // before. The converter and LMK registers need no such step because event() writes them again.
    board->transceivers().reset();
    Preconditions p;
    c.change(p);
    event(p);
    EXPECT_EQ(txLinkUp(), c.up);
    EXPECT_EQ(rxLinkUp(), c.up);
  }
}

// Walks one board through a series of states without reloading it, so each step starts from what
// the previous one left.
TEST_F(SysrefModel, TheLatestEventDecidesAndANewResetOrReloadTakesTheLinksDown) {
  event(Preconditions{});
  ASSERT_TRUE(txLinkUp());
  // The receiver held: not ready; released: ready again.
  tStatus status;
  clockMaps->jesd.mgtReceiverControl.writeRegister(0x2, status, true);
  EXPECT_FALSE(rxLinkUp());
  clockMaps->jesd.mgtReceiverControl.writeRegister(0x0, status, true);
  EXPECT_TRUE(rxLinkUp());
  // An invalid event after a valid one.
  clockMaps->lmk.sysrefMuxControl.writeRegister(0, status, true);
  clockMaps->jesd.lmkSyncControl.writeRegister(0xC0020007, status, true);
  EXPECT_FALSE(txLinkUp());
  EXPECT_FALSE(rxLinkUp());
  // Up again, then a new transmit reset.
  event(Preconditions{});
  ASSERT_TRUE(rxLinkUp());
  // Starting a transmit reset is enough to drop the receive link as well, without a new pulse.
  clockMaps->jesd.mgtTxResetControl.writeRegister(0x10, status, true);
  EXPECT_FALSE(txLinkUp());
  EXPECT_FALSE(rxLinkUp());
  // Transmitter bit 12 clear at the event: only the receive link.
  Preconditions p;
  // A full valid event comes first because the transmit reset begun above has to be completed
  // before the pulse with bit 12 clear can show its own effect.
  event(p);
  clockMaps->jesd.mgtTransmitterControl.writeRegister(0x0, status, true);
  clockMaps->jesd.lmkSyncControl.writeRegister(0xC0020007, status, true);
  EXPECT_FALSE(txLinkUp());
  EXPECT_TRUE(rxLinkUp());
  // Three calls of event() and two direct pulses. Invalid pulses are counted here too, unlike in
  // validSysrefEvents().
  EXPECT_EQ(board->transceivers().sysrefEvents(), 5u);
}

// ---- the bring-up in order ----

TEST_F(ConvertersOnBoard, ClockDacAndJesdInOrderBringBothLinksUp) {
  EXPECT_EQ(bringUp(), 0);
  EXPECT_TRUE(txLinkUp());
  EXPECT_TRUE(rxLinkUp());
  EXPECT_EQ(board->transceivers().validSysrefEvents(), 1u);
  // The lanes' reset-done bits.
  EXPECT_EQ(word(0x12020) & 0xFF0000u, 0x0F0000u);
  EXPECT_EQ(word(0x12024) & 0xFF0000u, 0x0F0000u);
  // Again, warm: the same.
  tStatus status;
  // The clock is not initialized again: the warm DAC path and a second JESD run are enough to
  // bring the receive link back on a board that is already up.
  dac->reinitialize(status);
  jesd->initialize(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_TRUE(rxLinkUp());
}

TEST_F(ConvertersOnBoard, JesdAloneFailsAtItsClockingCheck) {
  const uint64_t before = kalsim::clock::peekNs();
  EXPECT_EQ(bringUp(false, false), kLinksBoardLinkDown);
  // The limit separates a stop at the clocking check from a failure in the lane reset loops, which
  // would take at least 300 ms more.
  EXPECT_LT(kalsim::clock::peekNs() - before, 7 * kLinksBoardMs);
  EXPECT_FALSE(txLinkUp());
}

TEST_F(ConvertersOnBoard, TheDacReadsTheRecordsIdentityAndItsAlarms) {
  // Register 127 from the capability record's types 3 and 4.
  EXPECT_EQ(word(kDac + 4 * 127), (3u << 3) | 4u);
  tStatus status;
  clock->initialize(status);
  dac->initialize(status);
  EXPECT_EQ(status.getCode(), 0);
  // Alarm status with the clocking ready (bit 28 is fixed up by default).
  clockMaps->core.clockingStatus.refresh(status);
  int result = -1;
  dac->ConfigV1_checkStatus(5, result, status);
  EXPECT_EQ(result, 2);
  board->converters().setDacLaneErrors(5, 1u << 10);
  dac->ConfigV1_checkStatus(5, result, status);
  EXPECT_EQ(result, 1);
  // Lane 5 is cleared before lane 1 is set, so that the result 2 below can come only from the
  // disabled lane being ignored.
  board->converters().setDacLaneErrors(5, 0);
  board->converters().setDacLaneErrors(1, 1u << 10);  // a disabled lane
  dac->ConfigV1_checkStatus(5, result, status);
  EXPECT_EQ(result, 2);
  EXPECT_EQ(status.getCode(), 0);
}

// configure() copies these members into the board's configuration during SetUp(). A derived
// fixture therefore assigns its value first and calls DacKnobs::SetUp() afterwards; a later change
// would not reach the board.
class DacKnobs : public ConvertersOnBoard {
protected:
  void configure(board::BoardConfig& config) override {
    config.converters.dacIdentity = identity;
    config.converters.dacPllAlarmStuck = pllStuck;
    config.converters.dacAlarm = busy;
  }
  uint32_t identity = (3u << 3) | 4u;
  bool pllStuck = false;
  bool busy = false;
};

class DacAlarmBitsKnob : public ConvertersOnBoard {
protected:
  void configure(board::BoardConfig& config) override { config.converters.dacAlarmBits = 1u << 12; }
};
// The alarm bit does not make initialize() fail. It shows up in the status check as 1, and it
// stops the rearm before its first write.
TEST_F(DacAlarmBitsKnob, AnAlarmIsReportedAndTheRearmWritesNothing) {
  tStatus status;
  clock->initialize(status);
  dac->initialize(status);
  ASSERT_EQ(status.getCode(), 0);
  clockMaps->core.clockingStatus.refresh(status);
  int result = -1;
  dac->ConfigV1_checkStatus(5, result, status);
  EXPECT_EQ(result, 1);
  // Drops the initialization traffic so that the empty write list speaks for the rearm alone.
  tap->log.clear();
  dac->ConfigV1_sendMessage(5, ConfigV1_MessageType{7}, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_TRUE(tap->writes().empty());
}

class DacIdentityKnob : public DacKnobs {
protected:
  void SetUp() override {
    // The upper part still matches at 3 and only the lower part is off, 5 instead of 4.
    identity = (3u << 3) | 5u;
    DacKnobs::SetUp();
  }
};
TEST_F(DacIdentityKnob, Reports52024) {
  tStatus status;
  dac->initialize(status);
  EXPECT_EQ(status.getCode(), -52024);
}

class DacPllKnob : public DacKnobs {
protected:
  void SetUp() override {
    pllStuck = true;
    DacKnobs::SetUp();
  }
};
TEST_F(DacPllKnob, RelockGivesUpAfterFourSeconds) {
  kalsim::clock::setReadStepNs(2000);
  const uint64_t before = kalsim::clock::peekNs();
  tStatus status;
  dac->relockPll(status);
  EXPECT_EQ(status.getCode(), -1074097950);
  EXPECT_GE(kalsim::clock::peekNs() - before, 4000 * kLinksBoardMs);
}

class DacBusyKnob : public DacKnobs {
protected:
  void SetUp() override {
    busy = true;
    DacKnobs::SetUp();
  }
};
// The code is the one clearAlarms() gives on its timeout, so initialize() got past the identity
// check and failed while clearing the alarms.
TEST_F(DacBusyKnob, AlarmClearTimesOut) {
  tStatus status;
  dac->initialize(status);
  EXPECT_EQ(status.getCode(), -52007);
}

class AdcKnobs : public ConvertersOnBoard {
protected:
  void configure(board::BoardConfig& config) override {
    config.converters.adcChipIdLow = identityLow;
    config.converters.adcScratchBroken = scratchBroken;
    // Set for this fixture and those derived from it, so a reload wipes the ADC's registers and
    // the warm path has something to detect.
    config.converters.adcLosesRegistersOnReload = true;
  }
  uint8_t identityLow = 0x02;
  bool scratchBroken = false;
};

TEST_F(AdcKnobs, TheChipKeepsOrLosesItsFramesAcrossAReload) {
  tStatus status;
  adc->initialize(status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(board->converters().adcRegister(0x58D), 23u);
  board->converters().resetInterfaces();  // as an FPGA reload does
  EXPECT_EQ(board->converters().adcRegister(0x58D), 0u);
  // The warm re-check sees it and brings the chip up again.
  buildAdc();
  // The warm path does not trust that an earlier run left the chip configured: register 0x58D, now
  // 0, is back at 23 afterwards.
  adc->reinitialize(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(board->converters().adcRegister(0x58D), 23u);
}

class AdcIdentityKnob : public AdcKnobs {
  void SetUp() override {
    identityLow = 0x03;
    AdcKnobs::SetUp();
  }
};
TEST_F(AdcIdentityKnob, Reports52024) {
  tStatus status;
  adc->initialize(status);
  EXPECT_EQ(status.getCode(), -52024);
}

// A failing scratch register is reported with the same -52024 as a wrong chip id, so the code
// alone does not tell the two apart.
class AdcScratchKnob : public AdcKnobs {
  void SetUp() override {
    scratchBroken = true;
    AdcKnobs::SetUp();
  }
};
TEST_F(AdcScratchKnob, Reports52024) {
  tStatus status;
  adc->initialize(status);
  EXPECT_EQ(status.getCode(), -52024);
}

class LinkKnobs : public ConvertersOnBoard {
protected:
  void configure(board::BoardConfig& config) override { knobs(config.transceivers); }
  // Does nothing by default. Derived fixtures override this instead of SetUp(), since their
  // settings are fixed and need no member assigned beforehand.
  virtual void knobs(board::TransceiverConfig&) {}
};

class TxLanesNever : public LinkKnobs {
  // 0 means that no number of reset attempts brings the lanes up.
  void knobs(board::TransceiverConfig& t) override { t.txResetPairs = 0; }
};
TEST_F(TxLanesNever, FailsAfterThreeHundredMs) {
  tStatus status;
  clock->initialize(status);
  dac->initialize(status);
  // Taken after the clock and the DAC are done, so that the JESD run alone is measured: about 6 ms
  // of steps before the loop, then its 300 ms limit.
  const uint64_t before = kalsim::clock::peekNs();
  jesd->initialize(status);
  EXPECT_EQ(status.getCode(), kLinksBoardLinkDown);
  EXPECT_GE(kalsim::clock::peekNs() - before, 306 * kLinksBoardMs);
  // The transmit lanes out of electrical idle.
  EXPECT_EQ(word(0x12064) & (1u << 24), 0u);
}

class RxLanesAfterThree : public LinkKnobs {
  // The first two attempts leave the lanes not done and the third succeeds, so a bring-up that
  // tried once would fail here.
  void knobs(board::TransceiverConfig& t) override { t.rxResetPairs = 3; }
};
TEST_F(RxLanesAfterThree, TheLoopTriesAgain) {
  EXPECT_EQ(bringUp(), 0);
  EXPECT_TRUE(rxLinkUp());
}

class SysrefIgnored : public LinkKnobs {
  void knobs(board::TransceiverConfig& t) override { t.linksIgnoreSysref = true; }
};
TEST_F(SysrefIgnored, TransmitLinkFails) {
  EXPECT_EQ(bringUp(), kLinksBoardLinkDown);
  // The event itself was valid, which places the failure in the link check and not in the SYSREF
  // preparation.
  EXPECT_EQ(board->transceivers().validSysrefEvents(), 1u);
}

class ReceiverErrorStuck : public LinkKnobs {
  void knobs(board::TransceiverConfig& t) override { t.receiverErrorStuck = true; }
};
TEST_F(ReceiverErrorStuck, ReceiveLinkFails) {
  EXPECT_EQ(bringUp(), kLinksBoardLinkDown);
  // Both link failures return the same code; the transmit link being up shows that the receive
  // side caused this one.
  EXPECT_TRUE(txLinkUp());
}

} // namespace
