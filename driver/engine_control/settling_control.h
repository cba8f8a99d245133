// The control of one settling timer of an engine's timer block: settle times, the settled flag, the
// settled interrupt and, while a list of the timer block's subsystem is compiled, a wait for settling
// as a poll instruction of the list.
//
// The sub-maps belong to the timer block map and the poller store to the device; the control owns
// nothing. Callers hold the device's ioctl mutex (requests, or the settling service inside a
// primitive's configuration).
#pragma once

#include <stdint.h>

#include "platform/status/status.h"
#include "register_access/listmode/read_resources/register_poller.h"
#include "register_access/places.h"
#include "regmaps/WQTPLLCounterRegisters.h"
#include "regmaps/WQTSettlingTimerRegisters.h"

namespace wqtifwprim {

class SettlingControl {
public:
  using tStatus = nQXAPALS100::tStatus;
  using tSettlingTimer = nWQTSettlingTimerRegisters::tWQTSettlingTimerRegisters;
  using tPllCounter = nWQTPLLCounterRegisters::tWQTPLLCounterRegisters;
  static constexpr char kSourceFile[] = "source/shared/WQTIFWPrimitives/settling/SettlingControl";

  // Starts the timer (offset 4) and puts the configuration byte into Configure, with the PLL counter
  // and the interrupt off; Configure is written only when that changed it.
  SettlingControl(tSettlingTimer& timer, tPllCounter& pllCounter, uint8_t configuration, uint8_t subsystem,
                  RegisterPoller::PollerStore& pollers, tStatus& status);
  virtual ~SettlingControl() = default;
  SettlingControl(const SettlingControl&) = delete;
  SettlingControl& operator=(const SettlingControl&) = delete;

  virtual void enableSettlingIrq(uint8_t parameter, tStatus& status);
  virtual void disableSettlingIrq(tStatus& status);
  // Writes the raw time, every call.
  virtual void setSettlingTime(uint32_t time, tStatus& status);
  // True with an error already in the status (nothing read).
  virtual bool isSettled(tStatus& status);
  // Kept even with an error in the status, in the live place only: a compile's request sets it for
  // its own program, a direct request for the card.
  virtual void setIncludePllCounter(bool include, tStatus& status);
  // 0 is written as 1.
  virtual void setPllCounterTime(uint32_t value, tStatus& status);
  // Whether a list that reaches this subsystem is being compiled (only then can the kernel wait).
  virtual bool shouldWaitUntilSettledInKernel(tStatus& status);
  // False, with -52002, while a compile of another subsystem's list takes the instructions in: a
  // write of this control's would be refused there. Lets a caller refuse before its first write.
  virtual bool isReachable(tStatus& status);
  // Inside a compile: a poll instruction per settled flag; outside -52002. code is not used.
  virtual void waitUntilSettled(uint32_t timeoutUs, int32_t code, tStatus& status);
  // The next Configure change or write goes to the hardware even when the value is unchanged.
  virtual void markDirty(tStatus& status);

  uint8_t getSubsystem() const { return subsystem_; }
  // The live place's flag (a compile's own, else the card's); false while the card's is not known.
  bool getIncludePllCounter() const { return *includePllCounter_ == PllCounter::In; }

private:
  // Whether the PLL counter is in Configure, the three states of the flag below.
  enum class PllCounter : uint8_t { Out, In, Unknown };

  void waitFor(listmodek::iListInstructionInserter& inserter, bool (*read)(SettlingControl&, tStatus&),
               uint32_t timeoutUs, tStatus& status);
  // Whether the settled test takes the PLL counter in: a flag not known is read from Configure.
  bool includesPllCounter(tStatus& status);

  tSettlingTimer& timer_;
  tPllCounter& pllCounter_;
  uint8_t configuration_;
  uint8_t subsystem_;
  RegisterPoller::PollerStore& pollers_;
  // Whether the settled test and the settling wait take the PLL counter in, per place, with the
  // Configure record it is written into. Not known once a list of the subsystem may have written
  // Configure since, unless the place's own program set it.
  arm::places::Placed<PllCounter> includePllCounter_{PllCounter::Out};
};

} // namespace wqtifwprim
