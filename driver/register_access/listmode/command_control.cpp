/*
 * Drives one list engine through its register map. The constructor reads the capability register
 * once and keeps the decoded record, which getTraits later copies without touching the hardware.
 * List settings take two steps: setListSettings holds them in memory and writeListSettings sends
 * them. Commit, initiate and abort are ordered writes to one control register. Apart from the
 * constructor, each method given a fatal status returns before it touches a register or a member.
 */
#include "register_access/listmode/command_control.h"

#include "platform/status/status_codes.h"
#include "platform/time/pollers.h"

namespace listmodek {

namespace {

constexpr char kFile[] = "deps/listmodek/includes/listmodek/CommandControl";

using namespace nQX9713K000::nQXAPAL000;

} // namespace

CommandControl::CommandControl(qxwqtlistmoderegmap::tWQTListModeRegisters* map, tStatus& status)
    : traits_(), map_(map), setting0_(0), setting1_(0) {
  map_->listCapabilitiesRegType.refresh(status);
  // A value of 0x2801023F01 decodes, from the low byte up, to list mode supported, highest trigger
  // 15, highest event 3, format version 2, oldest accepted version 1 and tick factor 0x28, which
  // is 40.
  const uint64_t capabilities = map_->listCapabilitiesRegType.getRegister();
  traits_.leadingWord = kTraitsLeadingWord;
  traits_.listModeSupported = static_cast<uint32_t>(capabilities & 1);
  traits_.highestListTriggerIndex = static_cast<uint8_t>((capabilities >> 8) & 0xF);
  traits_.highestListEventIndex = static_cast<uint8_t>((capabilities >> 12) & 0xF);
  traits_.listFormatVersion = static_cast<uint8_t>(capabilities >> 16);
  traits_.oldestCompatibleListFormatVersion = static_cast<uint8_t>(capabilities >> 24);
  const uint8_t tickFactor = static_cast<uint8_t>(capabilities >> 32);
  traits_.tickFactor = tickFactor != 0 ? tickFactor : kDefaultTickFactor;
}

void CommandControl::getTraits(ListModeTraits& traits, tStatus& status) {
  if (status.isFatal()) return;
  traits = traits_;
}

void CommandControl::setListSettings(uint64_t setting0, uint64_t setting1, tStatus& status) {
  if (status.isFatal()) return;
  // Checked before either member changes, so a rejected pair leaves the earlier pair staged;
  // 0xFFFFFFFF still passes, 0x100000000 does not.
  if (setting0 > 0xFFFFFFFFull || setting1 > 0xFFFFFFFFull) {
    status.setCode(kStatusInvalidParameter, kComponentName, kFile, __LINE__);
    return;
  }
  setting0_ = setting0;
  setting1_ = setting1;
}

void CommandControl::writeListSettings(tStatus& status) {
  if (status.isFatal()) return;
  auto& settings = map_->listSettingsRegType;
  // The casts lose nothing, because setListSettings admits only 32-bit values and both members
  // start at 0. Without an earlier setListSettings this writes zeros.
  settings.setSetting0(static_cast<uint32_t>(setting0_), status);
  settings.setSetting1(static_cast<uint32_t>(setting1_), status);
  settings.flush(status, false);
}

void CommandControl::strobeCommit(tStatus& status) {
  if (status.isFatal()) return;
  auto& control = map_->listControlRegType;
  control.writeCommitStrobe(false, status, true);
  control.writeCommitStrobe(true, status, true);
  control.writeCommitStrobe(false, status, true);
}

void CommandControl::initiate(tStatus& status) {
  if (status.isFatal()) return;
  auto& control = map_->listControlRegType;
  // Both strobes are put low first, so that the writes of true below are rising edges. The
  // pre-initiate pulse comes before run enable, and the initiate pulse comes last, once run enable
  // is set.
  control.setInitiateStrobe(false, status);
  control.setPreInitiateStrobe(false, status);
  control.flush(status, true);
  control.writePreInitiateStrobe(true, status, false);
  control.writePreInitiateStrobe(false, status, false);
  control.writeRunEnable(true, status, false);
  control.writeInitiateStrobe(true, status, false);
  control.writeInitiateStrobe(false, status, false);
}

void CommandControl::abort(tStatus& status) {
  if (status.isFatal()) return;
  auto& control = map_->listControlRegType;
  control.writeAbortStrobe(false, status, false);
  control.writeAbortStrobe(true, status, false);
  control.writeAbortStrobe(false, status, false);
  if (status.isNotFatal()) pollListDone(*this, &CommandControl::readListIsDone, status);
  // A fresh status lets run enable be cleared even when the strobes or the wait failed; the merge
  // then reports both outcomes. A status that is fatal on entry skips all of this and leaves run
  // enable as it was.
  tStatus runStatus;
  control.writeRunEnable(false, runStatus, false);
  status.merge(runStatus);
}

uint32_t CommandControl::readStepInProgress(tStatus& status) {
  if (status.isFatal()) return 0;
  return map_->listProgressRegType.readStepInProgress(status);
}

uint32_t CommandControl::readIterationInProgress(tStatus& status) {
  if (status.isFatal()) return 0;
  return map_->listProgressRegType.readIterationInProgress(status);
}

bool CommandControl::readListIsDone(tStatus& status) {
  if (status.isFatal()) return false;
  return map_->listStatusRegType.readListIsDone(status);
}

bool CommandControl::readIsFifoUnderflow(tStatus& status) {
  if (status.isFatal()) return false;
  // Reflects the same register that readListIsDone reads, so call that first when a current value
  // matters.
  return map_->listStatusRegType.getFifoUnderflow();
}

void CommandControl::readDeviceStatus(uint32_t& failedChecks, uint64_t& detail0, uint64_t& detail1,
                                      tStatus& status) {
  if (status.isFatal()) return;
  failedChecks = map_->deviceStatusRegType.readFailedStatusChecks(status);
  detail0 = 0;
  detail1 = 0;
  // The detail register is read only when a check failed. Details of 0x0000000500000007 give
  // detail0 = 7 and detail1 = 5.
  if (failedChecks != 0) {
    const uint64_t details = map_->deviceStatusDetailRegType.readRegister(status);
    detail0 = details & 0xFFFFFFFFull;
    detail1 = details >> 32;
  }
}

} // namespace listmodek
