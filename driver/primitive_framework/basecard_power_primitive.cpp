/*
 * Walks a fixed table of power-up steps, each naming an action, a register and a word whose
 * meaning depends on the action. Writes go to the control register at an offset and polls read the
 * status register at the same offset, so one register name serves both directions. The loop stops
 * at the first step that leaves status fatal. No state is kept between calls, so each call starts
 * again at the first step.
 */
#include "primitive_framework/basecard_power_primitive.h"

#include "platform/time/pollers.h"
#include "primitive_framework/code_on_timeout.h"
#include "primitive_framework/primitive_codes.h"

namespace cbak {

using namespace nQX9713K000::nQXAPAL000;
using tPower = nBbPowerControl::tBbPowerControl;

// Each written word is a whole command and does not repeat the bits of earlier ones: the receiver
// register gets 0xC00 and later 0xC0000000. The polls between the writes hold back the next group
// until the last one is good, so entries cannot be reordered freely.
const BasecardPowerPrimitive::tStep BasecardPowerPrimitive::kSequence[] = {
    {kCheckStartup, kStartupPower, 0xF},             // 1
    {kWrite, kMainPower1, 0xC0BF},                   // 2
    {kWrite, kTransmitterPower, 0xCC000},            // 3
    {kWrite, kTransmitterPower, 0xCCC},              // 4
    {kPoll, kTransmitterPower, 1u << 3},             // 5
    {kWrite, kReceiverPower, 0xC00},                 // 6
    {kPoll, kReceiverPower, 1u << 11},               // 7
    {kWrite, kMainPower1, 0xC000000},                // 8
    {kPoll, kMainPower1, 1u << 27},                  // 9
    {kWrite, kReceiverPower, 0xC0000000},            // 10
    {kPoll, kReceiverPower, 1u << 31},               // 11
    {kWrite, kReceiverPower, 0xC000000},             // 12
    {kPoll, kReceiverPower, 1u << 27},               // 13
    {kWrite, kReceiverPower, 0xC0C000},              // 14
    {kSleep, kReceiverPower, 250},                   // 15
    {kWrite, kReceiverPower, 0xCC},                  // 16
    {kPoll, kReceiverPower, (1u << 3) | (1u << 7)},  // 17
    {kSleep, kReceiverPower, 250},                   // 18
    {kWrite, kReceiverPower, 0xC0000},               // 19
    {kPoll, kReceiverPower, (1u << 3) | (1u << 7) | (1u << 19)},  // 20
    {kWrite, kMainPower2, 0xCC},                     // 21
    {kWrite, kMainPower2, 0xCF000},                  // 22
    {kStartFinal, kMainPower2, 10},                  // 23: the 10 ms run from before the poll
    {kPoll, kMainPower2, 1u << 19},                  // 23
    {kFinishFinal, kMainPower2, 0},                  // 24
};
// Counts entries, not step numbers. Step 23 takes two entries, so the length is 25.
const uint32_t BasecardPowerPrimitive::kSequenceLength = sizeof(kSequence) / sizeof(kSequence[0]);

namespace {

// The control side at an offset: every command starts from a cleared shadow and is written whole.
void writeControl(tPower& map, BasecardPowerPrimitive::tPowerRegister reg, uint32_t word, tStatus& status) {
  switch (reg) {
  case BasecardPowerPrimitive::kMainPower1: map.mainPowerControl1.writeRegister(word, status, true); break;
  case BasecardPowerPrimitive::kReceiverPower: map.receiverPowerControl.writeRegister(word, status, true); break;
  case BasecardPowerPrimitive::kTransmitterPower:
    map.transmitterPowerControl.writeRegister(word, status, true);
    break;
  case BasecardPowerPrimitive::kMainPower2: map.mainPowerControl2.writeRegister(word, status, true); break;
  // kStartupPower ends here: it is only read in this sequence and has no control case.
  default: break;
  }
}

uint32_t readStatus(tPower& map, BasecardPowerPrimitive::tPowerRegister reg, tStatus& status) {
  switch (reg) {
  case BasecardPowerPrimitive::kMainPower1: return map.mainPowerStatus1.readRegister(status);
  case BasecardPowerPrimitive::kReceiverPower: return map.receiverPowerStatus.readRegister(status);
  case BasecardPowerPrimitive::kTransmitterPower: return map.transmitterPowerStatus.readRegister(status);
  case BasecardPowerPrimitive::kStartupPower: return map.startupPowerStatus.readRegister(status);
  case BasecardPowerPrimitive::kMainPower2: return map.mainPowerStatus2.readRegister(status);
  }
  // All five registers have returned above. A value outside the enumeration reads as no supply
  // good.
  return 0;
}

// The poller's object: whether every bit of the mask reads set.
struct RailGood {
  tPower& map;
  BasecardPowerPrimitive::tPowerRegister reg;
  uint32_t mask;
  // All bits must be set in the same reading: with mask 0x88 a status of 0x08 is not good yet.
  bool good(tStatus& status) { return (readStatus(map, reg, status) & mask) == mask; }
};

} // namespace

void BasecardPowerPrimitive::initialize(tStatus& status) {
  if (status.isFatal()) return;
  tPower& map = cpld_->powerControl;
  CodeOnTimeout notGood(kStatusPowerNotGood, kSourceFile, __LINE__);
  // 1 ms busy steps between reads, at most 1000 ms per poll.
  const tSpinPrecisePoller poller(1000, 1000, kStatusPowerNotGood, &notGood);
  // A placeholder that kStartFinal replaces. It lives outside the loop because the wait starts in
  // one entry and ends two entries later.
  tSpinPreciseTimeout final(0, nQXAPAL200_kTimeUnitMilliseconds, false);
  for (const tStep& step : kSequence) {
    switch (step.action) {
    case kCheckStartup:
      // The status test keeps a failed read's own code from being replaced by the power code.
      if ((readStatus(map, step.reg, status) & step.word) != step.word && status.isNotFatal()) {
        status.setCode(kStatusPowerNotGood, kComponentName, kSourceFile, __LINE__);
      }
      break;
    case kWrite: writeControl(map, step.reg, step.word, status); break;
    case kPoll: {
      RailGood rail{map, step.reg, step.word};
      poller.poll(rail, &RailGood::good, 1u, 1u, 1000000, true, tSpinPrecisePoller::kConditionEqualsExpected, status);
      break;
    }
    // These sleep instead of spinning, since 250 ms is too long to hold the processor.
    case kSleep: tSleepPreciseTimeout(step.word, nQXAPAL200_kTimeUnitMilliseconds, true).waitForTimeout(); break;
    // The wait runs alongside the poll that follows. If the poll takes 4 ms, kFinishFinal waits
    // about 6 ms more, and after a poll of over 10 ms it has nothing left to wait for.
    case kStartFinal: final = tSpinPreciseTimeout(step.word, nQXAPAL200_kTimeUnitMilliseconds, true); break;
    case kFinishFinal: final.waitForTimeout(); break;
    }
    // The one check for every action. Leaving here skips the remaining rails.
    if (status.isFatal()) return;
  }
}

} // namespace cbak
