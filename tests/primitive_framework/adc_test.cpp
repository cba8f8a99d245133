// The AD9695 ADC primitive on a recording accessor: tables A to I of the cold bring-up as they go
// out, the identity and scratch-pad checks, the full-scale codes, the two settings' messages with
// their settling, the warm re-check, the IQ bits and the list-state behaviour.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "clock_rig.h"
#include "kalsim/kalsim.h"
#include "primitive_framework/adc_ad9695_primitive.h"
#include "regmaps/WQTTimerRegisters.h"
#include "support/instruction_map_rig.h"
#include "support/platform_fixture.h"
#include "support/recording_accessor.h"

namespace {

using nQXAPALS100::tStatus;
using qxtest::Access;
using Accesses = std::vector<Access>;
using Settled = std::vector<std::pair<int, uint32_t>>;

// Chip register n sits at kAdc + 4 * n on the bus, which is what aW and aR compute: register 0x58D
// is 0x18000 + 0x1634 = 0x19634. The expected accesses below can therefore be written with the
// chip's own register numbers.
constexpr uint32_t kAdc = 0x18000;
constexpr uint32_t kRx = 0x1A000;
constexpr uint64_t kAdcMs = 1000000;

Access aW(uint32_t chip, uint64_t v) { return qxtest::write32(kAdc + 4 * chip, v); }
Access aR(uint32_t chip, uint64_t v) { return qxtest::read32(kAdc + 4 * chip, v); }

// Overrides the settling call and does not pass it on to the base class, so no timer register is
// written. The index tells the two controls apart in the one shared log, and the order of entries
// is the order of the calls.
class SettleLog : public wqtifwprim::SettlingControl {
public:
  SettleLog(tSettlingTimer& timer, tPllCounter& pll, RegisterPoller::PollerStore& pollers, tStatus& status,
            Settled& log, int index)
      : SettlingControl(timer, pll, 0, 1, pollers, status), log_(log), index_(index) {}
  void setSettlingTime(uint32_t time, tStatus& status) override {
    // A call under a fatal status leaves no entry, so an entry also proves that the settling ran
    // with a status that was still usable.
    if (status.isNotFatal()) log_.push_back({index_, time});
  }

private:
  Settled& log_;
  int index_;
};

// A scratch pad that reads back inverted.
class BrokenScratch : public qxtest::RecordingAccessor {
public:
  bool broken = false;
  uint32_t read32(uint32_t offset, tStatus& status) override {
    const uint32_t v = RecordingAccessor::read32(offset, status);
    // The base class has already logged the true word when the fault is applied, so the log and
    // the caller disagree: a pad holding 0xAA is logged as 0xAA and returned as 0x55.
    return broken && offset == kAdc + 4 * 0x00A ? (~v & 0xFF) : v;
  }
};

class AdcSteps : public qxtest::VirtualTimeTest {
protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    // The two identity bytes, low then high, which together match the 0x0002 handed to the
    // constructor. They must be in place before initialize, which stops at the first byte that
    // differs.
    bus.poke(kAdc + 4 * 0x004, 0x02);
    bus.poke(kAdc + 4 * 0x005, 0x00);
    tStatus status;
    // The times differ per component and per control, so each entry in the settled log names its
    // origin: full scale gives {0, 5} and {1, 6}, the input buffers {0, 7} and {1, 8}.
    handler.setSettlingAfterIO({5, 6, {1, 72, 0}}, status);
    handler.setSettlingAfterIO({7, 8, {0x8000, 204, 0}}, status);
    adc = std::make_unique<cbak::AdcAD9695Rev2Primitive>(cbak::boardAdcConfiguration(), core, map, rx, listeners,
                                                         0x0002, &handler, reservations.manager, status);
    ASSERT_EQ(status.getCode(), 0);
  }
  // The primitive goes while the maps, the handler and the reservation manager it was built on
  // still exist, and before the base fixture ends.
  void TearDown() override {
    adc.reset();
    VirtualTimeTest::TearDown();
  }
  // Each message gets a status of its own, so the error of one cannot hold back the next or show
  // up in its code.
  int64_t send(unsigned int code, uint32_t type) {
    tStatus status;
    adc->ConfigV1_sendMessage(code, ConfigV1_MessageType{type}, status);
    return status.getCode();
  }

  // Declaration order matters from here on: the maps take the address of the bus, the controls
  // take the timers and the log, and the primitive, declared last, takes nearly all of them.
  BrokenScratch bus;
  nCoreBasebandRegMap::tCoreBasebandRegMap core{&bus, clockrig::kCore, 0, 0xFFFFFFFF};
  nAd9695Rev2RegMap::tAd9695Rev2RegMap map{&bus, kAdc, 0, 0x2000};
  nRxBasebandRegMap::tRxBasebandRegMap rx{&bus, kRx, 0, 0xFFFFFFFF};
  // The settling controls record instead of writing.
  tStatus timerStatus;
  // The timers have a recorder of their own, so nothing they might do can appear in the bus log
  // that the tests compare.
  qxtest::RecordingCore timerCore;
  qxtest::InstructionRig instructions{timerCore};
  nWQTTimerRegisters::tWQTTimerRegisters timers{&instructions.accessor, 0, 0, 0xFFFFFFFF};
  RegisterPoller::PollerStore pollers;
  Settled settled;
  SettleLog control0{timers.settlingTimer1, timers.pllCounterA, pollers, timerStatus, settled, 0};
  SettleLog control1{timers.settlingTimer2, timers.pllCounterA, pollers, timerStatus, settled, 1};
  cbak::SettlingTimerHandler handler{&control0, &control1};
  clockrig::Reservations reservations;
  cbak::AdcAD9695Rev2Primitive::tListeners listeners;
  std::unique_ptr<cbak::AdcAD9695Rev2Primitive> adc;
};

const Accesses kTableA = {aW(0x000, 0x81), aR(0x000, 0x81)};
const Accesses kTableB = {aR(0x004, 0x02), aR(0x005, 0x00)};
// The two patterns are complements, so each bit of the pad has to echo both a 0 and a 1. The pad
// is left at 0.
const Accesses kTableC = {aR(0x00A, 0x00), aW(0x00A, 0xAA), aR(0x00A, 0xAA), aW(0x00A, 0x55), aR(0x00A, 0x55),
                          aW(0x00A, 0x00)};
// The 23 written to 0x58D is the value that reinitialize later looks for when it decides whether
// the chip kept its configuration.
const Accesses kTableD = {aW(0x03F, 0x80), aW(0x008, 0x03), aW(0x559, 0x11), aW(0x55A, 0x01), aW(0x58D, 23),
                          aW(0x573, 0x00), aW(0x550, 0x00), aW(0x571, 0x54), aW(0x570, 0x88), aW(0x58F, 0x8D),
                          aW(0x590, 0x2F), aW(0x56E, 0x00), aW(0x040, 0x80)};
// Code 14 is what fullScaleCode gives for 1600, and also the code the primitive reports before any
// setting is sent.
const Accesses kTableE = {aW(0x690, 14)};
// Register 0x008 chooses the channel that the following writes reach: 1, then 2, then 3 for both.
// Ending on 3 matters, because a later write would otherwise reach one channel only.
const Accesses kTableF = {aW(0x008, 0x01), aW(0x7CC, 12), aW(0x7CD, 12), aW(0x008, 0x02), aW(0x7CC, 12),
                          aW(0x7CD, 12), aW(0x008, 0x03)};
const Accesses kTableG = {aW(0x008, 0x03), aW(0x108, 0x00), aW(0x008, 0x01), aW(0x109, 0x00),
                          aW(0x008, 0x02), aW(0x109, 0x00), aW(0x008, 0x03)};
const Accesses kTableH = {aW(0x008, 0x03), aW(0x561, 0x01), aW(0x245, 0x00), aW(0x24C, 0x00), aW(0x24B, 0x00)};

// Joins the tables in argument order. It takes pointers so that the list does not copy each table
// first.
Accesses join(std::initializer_list<const Accesses*> parts) {
  Accesses out;
  for (const Accesses* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

TEST_F(AdcSteps, InitializeWritesTablesAToIInOrder) {
  tStatus status;
  const uint64_t before = kalsim::clock::peekNs();
  adc->initialize(status);
  EXPECT_EQ(status.getCode(), 0);
  Accesses expected = join({&kTableA, &kTableB, &kTableC, &kTableD, &kTableE, &kTableF, &kTableG, &kTableH});
  expected.push_back(aR(0x000, 0x81));
  EXPECT_EQ(bus.log(), expected);
  // The full-scale settling comes before that of the input buffers, in the order of tables E and
  // F.
  EXPECT_EQ(settled, (Settled{{0, 5}, {1, 6}, {0, 7}, {1, 8}}));
  EXPECT_GE(kalsim::clock::peekNs() - before, 5 * kAdcMs);
  // At least 5 ms passed on the virtual clock although nothing slept, so the wait after the reset
  // is a busy wait.
  EXPECT_EQ(kalsim::clock::sleepCount(), 0u);
}

TEST_F(AdcSteps, IdentityMismatchStopsAfterTheResetAndItsWait) {
  bus.poke(kAdc + 4 * 0x004, 0x03);
  tStatus status;
  const uint64_t before = kalsim::clock::peekNs();
  adc->initialize(status);
  EXPECT_EQ(status.getCode(), -52024);
  // The low byte already differs, so the high byte at 0x005 is not read and nothing after the
  // reset is written.
  EXPECT_EQ(bus.log(), (Accesses{aW(0x000, 0x81), aR(0x000, 0x81), aR(0x004, 0x03)}));
  EXPECT_GE(kalsim::clock::peekNs() - before, 5 * kAdcMs);
  // High byte.
  bus.poke(kAdc + 4 * 0x004, 0x02);
  bus.poke(kAdc + 4 * 0x005, 0x01);
  // Without this the log would still hold the first attempt. The same object is initialized a
  // second time and starts again from the reset.
  bus.clearLog();
  tStatus high;
  adc->initialize(high);
  EXPECT_EQ(high.getCode(), -52024);
  EXPECT_EQ(bus.log().back(), aR(0x005, 0x01));
}

TEST_F(AdcSteps, ScratchPadThatDoesNotEchoFails) {
  // The first read of the pad is inverted too, 0x00 coming back as 0xFF, yet the bring-up goes on
  // to write 0xAA: the starting value is not checked, only the echoes.
  bus.broken = true;
  tStatus status;
  adc->initialize(status);
  EXPECT_EQ(status.getCode(), -52024);
  // 0xAA came back as 0x55 (the log shows the word before the fault): no further write.
  EXPECT_EQ(bus.log().back(), aR(0x00A, 0xAA));
  EXPECT_TRUE(bus.writes().back() == aW(0x00A, 0xAA));
}

TEST_F(AdcSteps, FullScaleCodes) {
  // A value takes the code of the first step at or above it: 1001 is past the 1000 step and gets
  // the 11 of 1300. The codes are not monotonic, as 1700 gives 15 but 1800 gives 0 and 1801 gives
  // 1. Zero falls to the lowest step, code 8.
  const std::pair<uint32_t, uint32_t> cases[] = {{1000, 8}, {1001, 11}, {1300, 11}, {1301, 13}, {1500, 13},
                                                 {1600, 14}, {1700, 15}, {1800, 0},  {1801, 1},   {0, 8}};
  for (const auto& [value, code] : cases) EXPECT_EQ(cbak::AdcAD9695Rev2Primitive::fullScaleCode(value), code) << value;
}

TEST_F(AdcSteps, FullScaleMessageWritesOnceAndAgainAfterAnAbort) {
  tStatus status;
  const BasecardConfigV1ki::AdcSettings s{{1, 72, 0}, 1700};
  // The setter only stores the request. Type 2 leaves the bus alone as well, and the register is
  // written on type 1.
  adc->BasecardConfigV1_setAdcFullScale(&s, status);
  EXPECT_TRUE(bus.log().empty());
  EXPECT_EQ(send(7, 2), 0);
  EXPECT_TRUE(bus.log().empty());
  EXPECT_EQ(send(7, 1), 0);
  EXPECT_EQ(bus.log(), (Accesses{aW(0x690, 15)}));
  EXPECT_EQ(settled, (Settled{{0, 5}, {1, 6}}));
  bus.clearLog();
  settled.clear();
  // The code is already applied, so both the write and the settling are skipped.
  EXPECT_EQ(send(7, 1), 0);
  EXPECT_TRUE(bus.log().empty());
  EXPECT_TRUE(settled.empty());
  // An abort makes the primitive forget what it applied, so the same code goes out again with its
  // settling.
  adc->onListAbort(status);
  EXPECT_EQ(send(7, 1), 0);
  EXPECT_EQ(bus.log(), (Accesses{aW(0x690, 15)}));
  EXPECT_EQ(settled, (Settled{{0, 5}, {1, 6}}));
}

TEST_F(AdcSteps, AFailedWriteStillSettlesAndIsNotApplied) {
  tStatus status;
  const BasecardConfigV1ki::AdcSettings s{{1, 72, 0}, 1000};
  adc->BasecardConfigV1_setAdcFullScale(&s, status);
  bus.failAddress(kAdc + 4 * 0x690);
  EXPECT_EQ(send(7, 1), qxtest::RecordingCore::kDefaultFailure);
  EXPECT_EQ(settled, (Settled{{0, 5}, {1, 6}}));
  // The applied code stays at 14 after the failure. Had it moved to 8, the retry below would be
  // skipped as unchanged and the chip would keep its old full scale.
  EXPECT_EQ(adc->appliedFullScaleCode(), 14u);
  bus.clearFailures();
  EXPECT_EQ(send(7, 1), 0);
  EXPECT_EQ(adc->appliedFullScaleCode(), 8u);
}

TEST_F(AdcSteps, InputBufferMessageWritesChannelAThenBAndSelectsBoth) {
  tStatus status;
  // The word is taken apart from its low byte up: 0x01 and 0x02 go to channel A's 0x7CC and 0x7CD,
  // 0x03 and 0xFF to channel B's, the last cut to 0x3F.
  const BasecardConfigV1ki::AdcInputBufferCurrentSettings s{{0x8000, 204, 0}, 0xFF030201};  // 0xFF masked to 0x3F
  adc->BasecardConfigV1_setAdcInputBufferCurrents(&s, status);
  EXPECT_EQ(send(9, 1), 0);
  EXPECT_EQ(bus.log(), (Accesses{aW(0x008, 0x01), aW(0x7CC, 0x01), aW(0x7CD, 0x02), aW(0x008, 0x02), aW(0x7CC, 0x03),
                                 aW(0x7CD, 0x3F), aW(0x008, 0x03)}));
  EXPECT_EQ(settled, (Settled{{0, 7}, {1, 8}}));
}

TEST_F(AdcSteps, OtherMessagesAndChecks) {
  // No component has id 8. Type 1 refuses it, while type 3 is accepted without looking at the id
  // and does nothing.
  EXPECT_EQ(send(8, 1), -52006);
  EXPECT_EQ(send(8, 3), 0);
  tStatus status;
  // A marker value: a refused check must leave the caller's result as it was.
  int result = 77;
  adc->ConfigV1_checkStatus(3, result, status);
  EXPECT_EQ(status.getCode(), -52006);
  EXPECT_EQ(result, 77);
  tStatus ok;
  // Sets the shadow only. The check takes bit 29 from there, and the empty log at the end shows
  // that neither step touches the bus.
  core.clockingStatus.setRegister(1u << 29, ok);
  adc->ConfigV1_checkStatus(4, result, ok);
  EXPECT_EQ(result, 1);
  core.clockingStatus.setRegister(0, ok);
  adc->ConfigV1_checkStatus(4, result, ok);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(bus.log().empty());
  // The two component records.
  ASSERT_EQ(listeners.size(), 2u);
  EXPECT_EQ(listeners[0].uid, (ConfigV1ki::ComponentUID{1, 72, 0}));
  EXPECT_EQ(listeners[0].id, 7u);
  EXPECT_EQ(listeners[1].uid, (ConfigV1ki::ComponentUID{0x8000, 204, 0}));
  EXPECT_EQ(listeners[1].id, 9u);
}

TEST_F(AdcSteps, ReinitializeRunsTheBringUpOnlyWhenTheFramesWereLost) {
  bus.poke(kAdc + 4 * 0x58D, 23);
  tStatus status;
  adc->reinitialize(status);
  EXPECT_EQ(status.getCode(), 0);
  // With 23 in place the warm path makes two reads and no write. Register 0x000 reads 0 because no
  // reset was ever written to this recorder.
  EXPECT_EQ(bus.log(), (Accesses{aR(0x58D, 23), aR(0x000, 0)}));
  bus.poke(kAdc + 4 * 0x58D, 0x37);  // bits 4-0: 23, above them anything
  bus.clearLog();
  adc->reinitialize(status);
  EXPECT_EQ(bus.log().size(), 2u);
  bus.poke(kAdc + 4 * 0x58D, 22);
  bus.clearLog();
  adc->reinitialize(status);
  EXPECT_EQ(status.getCode(), 0);
  // The tables hold 37 writes in all, so more than 30 can only be the whole bring-up and not a
  // partial repair.
  EXPECT_GT(bus.writes().size(), 30u);
  EXPECT_EQ(bus.log().back(), aR(0x000, 0x81));
}

// The warm path's read of 0x58D: a failed read falls back on the shadow (0 here, so the chip is
// brought up); a map whose window ends between 0x55A and 0x58D fails the cold path at 0x58D, whose
// shadow then holds the frames, and the warm path reports the register as the cold one did, with
// nothing read.
TEST_F(AdcSteps, ReinitializeReportsTheFramesRegisterOutsideTheWindow) {
  // The first access of reinitialize is the read of 0x58D, so that is the one that fails. The
  // final status is still 0.
  bus.failNth(1);
  tStatus failedRead;
  adc->reinitialize(failedRead);
  EXPECT_EQ(failedRead.getCode(), 0);
  EXPECT_GT(bus.writes().size(), 30u);

  adc.reset();
  // The window ends at 0x1600. Register 0x55A at 0x1568 is inside it and 0x58D at 0x1634 is
  // outside, so table D breaks off between two neighbouring entries.
  nAd9695Rev2RegMap::tAd9695Rev2RegMap narrow{&bus, kAdc, 0, 4 * 0x580};
  cbak::AdcAD9695Rev2Primitive::tListeners records;
  tStatus made;
  cbak::AdcAD9695Rev2Primitive small(cbak::boardAdcConfiguration(), core, narrow, rx, records, 0x0002, &handler,
                                     reservations.manager, made);
  ASSERT_EQ(made.getCode(), 0);
  tStatus cold;
  small.initialize(cold);
  EXPECT_EQ(cold.getCode(), -52006);
  EXPECT_EQ(bus.writes().back(), aW(0x55A, 0x01));
  bus.clearLog();
  tStatus warm;
  small.reinitialize(warm);
  EXPECT_EQ(warm.getCode(), -52006);
  EXPECT_TRUE(bus.log().empty());
}

TEST_F(AdcSteps, SysrefCaptureArmsAndDisarms) {
  tStatus status;
  // Arming twice writes twice: unlike the settings messages, it does not skip a value that is
  // already there. Each arm also reads 0x121, and the disarm reads back 0x120 itself.
  adc->armSysrefCapture(status, false);
  adc->armSysrefCapture(status, false);
  adc->disarmSysrefCapture(status, true);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(bus.log(), (Accesses{aW(0x120, 0x4), aR(0x121, 0), aW(0x120, 0x4), aR(0x121, 0), aW(0x120, 0x0),
                                 aR(0x120, 0x0)}));
}

TEST_F(AdcSteps, IqRoutingAndChannelBits) {
  struct IqCase {
    bool routing;
    uint32_t a;
    uint32_t b;
    uint32_t before;
    uint32_t after;
  };
  // For routing inputs of 0 and 1, bit 8 follows a and bit 9 is set when a equals b: 1,1 gives
  // 0x300 and 0,1 gives 0x000. The channel configuration puts a in the bits from 0 and b in those
  // from 4, so 2,1 gives 0x012.
  const IqCase cases[] = {
      {true, 1, 1, 0x000, 0x300}, {true, 0, 0, 0x000, 0x200}, {true, 1, 0, 0x300, 0x100}, {true, 0, 1, 0x300, 0x000},
      {true, 2, 0, 0x100, 0x100}, {false, 2, 1, 0x011, 0x012}, {false, 0, 0, 0x033, 0x000}, {false, 3, 3, 0x033, 0x033},
  };
  for (const IqCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.routing << " " << c.a << "," << c.b);
    tStatus status;
    // Seeds the register with a forced write, so that the starting value is known whatever the
    // previous case left behind. The log is cleared afterwards, so only the write under test is
    // compared.
    rx.adcDataControl.writeRegister(c.before, status, true);
    bus.clearLog();
    if (c.routing) {
      adc->programIQRouting(c.a, c.b, status);
      adc->programIQRouting(c.a, c.b, status);  // the second writes nothing
    } else {
      adc->programIQChannelConfiguration(c.a, c.b, status);
    }
    EXPECT_EQ(status.getCode(), 0);
    if (c.after == c.before) {
      EXPECT_TRUE(bus.log().empty());
    } else {
      EXPECT_EQ(bus.log(), (Accesses{qxtest::write32(kRx + 0x30, c.after)}));
    }
  }
}

TEST_F(AdcSteps, SavedSettingsComeBackAndThePolicyIsTheConvertersOwn) {
  tStatus status;
  // Saves the requested code, 14 at this point. The restore brings that request back over the 8
  // that 1000 asked for, without any message being sent.
  adc->saveDeployedSettings(status);
  const BasecardConfigV1ki::AdcSettings s{{1, 72, 0}, 1000};
  adc->BasecardConfigV1_setAdcFullScale(&s, status);
  EXPECT_EQ(adc->requestedFullScaleCode(), 8u);
  adc->restoreDeployedSettings(status);
  EXPECT_EQ(adc->requestedFullScaleCode(), 14u);
  EXPECT_STREQ(adc->common().policy().getDescriptor(), "QX-KWAL Exclusive Resource");
  tStatus found;
  EXPECT_EQ(reservations.manager.findToken("QX-KWAL Exclusive Resource", found).value,
            adc->common().policyId().value);
}

} // namespace
