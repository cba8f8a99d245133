// Power sequencing of the basecard: checks the control CPLD's start-up supplies, then commands the
// rails group by group and waits after each group until the CPLD reports it good. Run by the cold
// bring-up only; it busy-waits in 1 ms steps and sleeps twice for 250 ms, so it runs where sleeping
// is allowed. The CPLD map group is the core-baseband endpoint's; the primitive does not own it.
#pragma once

#include <stdint.h>

#include "primitive_framework/primitive.h"
#include "regmaps/BbCtrlCpldRegMap.h"

namespace cbak {

class BasecardPowerPrimitive : public iPrimitive {
public:
  static constexpr char kSourceFile[] = "source/shared/cbak/BasecardPower/BasecardPowerPrimitive";

  // The registers of the sequence, by their offset in the power-control map.
  enum tPowerRegister : uint8_t {
    kMainPower1 = 0x04,
    kReceiverPower = 0x08,
    kTransmitterPower = 0x0C,
    kStartupPower = 0x10,
    kMainPower2 = 0x18,
  };
  enum tAction : uint8_t {
    kCheckStartup,  // read once: every bit of the word set, else fail at once
    kWrite,         // write the word to the control side (forced)
    kPoll,          // poll the status side until every bit of the word is set, 1 ms steps, 1000 ms
    kSleep,         // sleep the word's milliseconds
    kStartFinal,    // start the final wait of the word's milliseconds
    kFinishFinal,   // wait until the final wait has passed
  };
  struct tStep {
    tAction action;
    tPowerRegister reg;
    uint32_t word;
  };
  // The power-up sequence, in order.
  static const tStep kSequence[];
  static const uint32_t kSequenceLength;

  explicit BasecardPowerPrimitive(nBbCtrlCpldRegMap::tBbCtrlCpldRegMap* cpld) : iPrimitive(0), cpld_(cpld) {}
  ~BasecardPowerPrimitive() override = default;

  // The power-up sequence; -1074098142 when the supplies or a rail are not good (rails commanded
  // until then stay on).
  virtual void initialize(tStatus& status);

private:
  nBbCtrlCpldRegMap::tBbCtrlCpldRegMap* cpld_;
};

} // namespace cbak
