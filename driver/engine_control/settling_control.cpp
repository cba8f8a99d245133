/*
 * Programs one subsystem's settling timer and reports or waits for its settled state, joined with
 * the PLL counter's when that is included. Changes to the configure register are chained through
 * setters and sent by one flush. Whether the PLL counter is included is remembered as In, Out or
 * Unknown: setIncludePllCounter decides it, markDirty can forget it, and isSettled finds it out
 * again from the card. isSettled is a single check, while waitUntilSettled puts polls into an
 * instruction list and so needs an inserter.
 */
#include "engine_control/settling_control.h"

#include "platform/status/status_codes.h"

namespace wqtifwprim {

using namespace nQX9713K000::nQXAPAL000;

SettlingControl::SettlingControl(tSettlingTimer& timer, tPllCounter& pllCounter, uint8_t configuration,
                                 uint8_t subsystem, RegisterPoller::PollerStore& pollers, tStatus& status)
    : timer_(timer), pllCounter_(pllCounter), configuration_(configuration), subsystem_(subsystem),
      pollers_(pollers) {
  if (status.isFatal()) return;
  timer_.settlingStart.writeRegister(1, status, true);
  timer_.configureReg.setSetting(configuration_, status)
      .setPllSettled(false, status)
      .setInterruptNumber(0, status)
      .setInterruptEnable(false, status)
      .flush(status, false);
}

void SettlingControl::enableSettlingIrq(uint8_t parameter, tStatus& status) {
  if (status.isFatal()) return;
  // Number and enable go out in the same flush, so the interrupt is not enabled with an earlier
  // number.
  timer_.configureReg.setInterruptNumber(parameter, status).setInterruptEnable(true, status).flush(status, false);
}

void SettlingControl::disableSettlingIrq(tStatus& status) {
  if (status.isFatal()) return;
  timer_.configureReg.setInterruptNumber(0, status).setInterruptEnable(false, status).flush(status, false);
}

void SettlingControl::setSettlingTime(uint32_t time, tStatus& status) {
  if (status.isFatal()) return;
  timer_.settleTime.writeRegister(time, status, true);
}

bool SettlingControl::isSettled(tStatus& status) {
  // True on a fatal status ends a caller's polling loop; it does not show that anything settled.
  if (status.isFatal()) return true;
  bool settled = timer_.isSettledReg.readIsSettled(status);
  // The PLL read stands first in the && so that it is made even when the timer is not settled.
  // Swapping the operands would skip it in that case.
  if (includesPllCounter(status)) settled = pllCounter_.isSettledReg.readIsSettled(status) && settled;
  return settled;
}

bool SettlingControl::includesPllCounter(tStatus& status) {
  PllCounter& flag = *includePllCounter_;
  // A known flag is answered at once, without a read and whatever the status holds.
  if (flag != PllCounter::Unknown) return flag == PllCounter::In;
  // A list left Configure as its program wrote it: the card says. A read a compile takes in tells
  // nothing now, and the flag stays unknown.
  tStatus compiled;
  // The separate status keeps a failed poller lookup out of the caller's. Such a failure counts as
  // no list, and the card is read.
  if (status.isFatal() || shouldWaitUntilSettledInKernel(compiled)) return false;
  const bool in = timer_.configureReg.readPllSettled(status);
  // A failed read is not remembered, so the next call tries again.
  if (status.isNotFatal()) flag = in ? PllCounter::In : PllCounter::Out;
  return in;
}

void SettlingControl::setIncludePllCounter(bool include, tStatus& status) {
  *includePllCounter_ = include ? PllCounter::In : PllCounter::Out;
  // A compile's own from now on: a list's play does not make it unknown there.
  if (const arm::places::tBook* const book = arm::places::book()) includePllCounter_.markOwn(*book);
  if (status.isFatal()) return;
  timer_.configureReg.setPllSettled(include, status).flush(status, false);
}

void SettlingControl::setPllCounterTime(uint32_t value, tStatus& status) {
  if (status.isFatal()) return;
  // A count of 0 is raised to 1; other values are written as given.
  pllCounter_.pllCount.writeCount(value == 0 ? 1 : value, status, true);
}

bool SettlingControl::shouldWaitUntilSettledInKernel(tStatus& status) {
  if (status.isFatal()) return false;
  RegisterPoller::PollerWithRedirection* poller = pollers_.getPoller(subsystem_, status);
  if (status.isFatal() || poller == nullptr) return false;
  const listmodek::iListInstructionInserter* inserter = poller->getInserter();
  return inserter != nullptr && inserter->reaches(subsystem_);
}

bool SettlingControl::isReachable(tStatus& status) {
  if (status.isFatal()) return false;
  RegisterPoller::PollerWithRedirection* poller = pollers_.getPoller(subsystem_, status);
  if (status.isFatal()) return false;
  const listmodek::iListInstructionInserter* inserter = poller != nullptr ? poller->getInserter() : nullptr;
  // No inserter means no list stands in between, which counts as reachable. Only an inserter that
  // does not reach this subsystem is an error.
  if (inserter == nullptr || inserter->reaches(subsystem_)) return true;
  status.setCode(kStatusNotSupported, kComponentName, kSourceFile, __LINE__);
  return false;
}

void SettlingControl::waitFor(listmodek::iListInstructionInserter& inserter,
                              bool (*read)(SettlingControl&, tStatus&), uint32_t timeoutUs, tStatus& status) {
  // The armed read returns 0 to the reader; the list's poll waits for bit 0 to be 1.
  inserter.armPoll(timeoutUs, 1, 1, true, 0, status);
  // The read is made for its effect on the armed inserter and its result is dropped. Disarming
  // follows even when the read fails, so later reads are not taken for polls.
  read(*this, status);
  inserter.disarmPoll();
}

void SettlingControl::waitUntilSettled(uint32_t timeoutUs, int32_t, tStatus& status) {
  if (status.isFatal()) return;
  RegisterPoller::PollerWithRedirection* poller = pollers_.getPoller(subsystem_, status);
  if (status.isFatal() || poller == nullptr) return;
  listmodek::iListInstructionInserter* inserter = poller->getInserter();
  if (inserter == nullptr) {
    status.setCode(kStatusNotSupported, kComponentName, kSourceFile, __LINE__);
    return;
  }
  waitFor(*inserter, [](SettlingControl& c, tStatus& s) { return c.timer_.isSettledReg.readIsSettled(s); },
          timeoutUs, status);
  // The second poll gets the full timeout again, so 1000 us can become 2000 us in all.
  if (*includePllCounter_ == PllCounter::In && status.isNotFatal()) {
    waitFor(*inserter, [](SettlingControl& c, tStatus& s) { return c.pllCounter_.isSettledReg.readIsSettled(s); },
            timeoutUs, status);
  }
}

void SettlingControl::markDirty(tStatus& status) {
  if (status.isFatal()) return;
  arm::core::markDirty(timer_.configureReg);
  // A list of the subsystem may have written Configure: the place no longer knows the card's flag,
  // unless it is a compile whose own program set it.
  const arm::places::tBook* const book = arm::places::book();
  PllCounter& flag = *includePllCounter_;
  // The null test must come first because the later tests use the book. A flag set by
  // setIncludePllCounter during this compile is kept; otherwise Unknown makes the next isSettled
  // consult the card.
  if (book == nullptr || book->live() == arm::places::kHardware || !includePllCounter_.ownIn(*book, book->live()))
    flag = PllCounter::Unknown;
}

} // namespace wqtifwprim
