/*
 * Supplies the bodies that run when a primitive does not replace a message operation. Narrow forms
 * end in notProvided(), which puts the not-supported code into status; wider forms drop the extra
 * argument and call the narrower overload, which is virtual and so reaches a derived class's body.
 * Four of the wider forms first ask provides(), which reads the word given at construction and not
 * the vtable, so a class must both override an operation and list its bit. A status that is fatal
 * on entry passes through unchanged, which keeps the first error of a chain of calls.
 */
#include "primitive_framework/primitive.h"

#include "platform/status/status_codes.h"

namespace cbak {

namespace {

constexpr char kSourceFile[] = "source/shared/iPrimitive/iPrimitive";

// Callers pass their own __LINE__, since the macro would name this function's line if expanded
// here. All bodies share one source path, so the line is what tells which operation was refused.
void notProvided(tStatus& status, uint64_t line) {
  status.setCode(nQX9713K000::nQXAPAL000::kStatusNotSupported, nQX9713K000::nQXAPAL000::kComponentName, kSourceFile,
                 line);
}

} // namespace

void iPrimitive::ConfigV1_sendMessage(const unsigned int&, const ConfigV1_MessageType&, tStatus& status) {
  if (status.isFatal()) return;
  notProvided(status, __LINE__);
}

void iPrimitive::ConfigV1_sendMessage(unsigned int, const unsigned int& message, const ConfigV1_MessageType& type,
                                      tStatus& status) {
  if (status.isFatal()) return;
  // A class that overrides the narrow form but leaves kSendMessage out of its word is refused here
  // too, although its body exists. The instance is not passed on, so a primitive that must tell
  // instances apart has to replace this form.
  if (!provides(kSendMessage)) {
    notProvided(status, __LINE__);
    return;
  }
  ConfigV1_sendMessage(message, type, status);
}

void iPrimitive::ConfigV1_sendMessage(unsigned int instance, const unsigned int& message,
                                      const ConfigV1_MessageType& type, const ConfigV1ki::SessionInformation&,
                                      tStatus& status) {
  if (status.isFatal()) return;
  // No provides() test: the instance form may itself be replaced or may go on to the narrow one,
  // and it decides either way. The session is dropped.
  ConfigV1_sendMessage(instance, message, type, status);
}

// True only for a status already fatal on entry, and no code is set. False is therefore no promise
// that the message is provided; sending it may still end in not supported.
bool iPrimitive::ConfigV1_refusesMessage(unsigned int, const ConfigV1_MessageType&, tStatus& status) {
  return status.isFatal();
}

bool iPrimitive::ConfigV1_refusesGain(unsigned int, const ConfigV1ki::GainSetting&, tStatus& status) {
  return status.isFatal();
}

void iPrimitive::ConfigV1_checkStatus(unsigned int, int&, tStatus& status) {
  if (status.isFatal()) return;
  notProvided(status, __LINE__);
}

void iPrimitive::ConfigV1_checkStatusWithContext(unsigned int id, int& result, ConfigV1ki::CheckStatusContext& context,
                                                 tStatus& status) {
  if (status.isFatal()) return;
  // Cleared before the provides() test, so the context is zero even when the check is not
  // supported. The narrow form takes no context, so the zeros also stand after a successful check.
  context.flag = 0;
  context.value0 = 0;
  context.value1 = 0;
  if (!provides(kCheckStatus)) {
    notProvided(status, __LINE__);
    return;
  }
  ConfigV1_checkStatus(id, result, status);
}

void iPrimitive::ConfigV1_setEnable(unsigned int, bool, tStatus& status) {
  if (status.isFatal()) return;
  notProvided(status, __LINE__);
}

void iPrimitive::ConfigV1_setOutputEnable(unsigned int, bool, tStatus& status) {
  if (status.isFatal()) return;
  notProvided(status, __LINE__);
}

void iPrimitive::ConfigV1_setSwitches(unsigned int, const ConfigV1ki::SwitchSetting*, unsigned int, tStatus& status) {
  if (status.isFatal()) return;
  notProvided(status, __LINE__);
}

void iPrimitive::ConfigV1_setReservableSwitches(unsigned int id, const ConfigV1ki::SwitchSetting* settings,
                                                unsigned int count, ReservationClientID, tStatus& status) {
  if (status.isFatal()) return;
  if (!provides(kSetSwitches)) {
    notProvided(status, __LINE__);
    return;
  }
  // The client is dropped, so this body does no arbitration; a primitive that must tell clients
  // apart replaces the reservable form.
  ConfigV1_setSwitches(id, settings, count, status);
}

void iPrimitive::ConfigV1_setGains(unsigned int id, const ConfigV1ki::GainSetting* settings, unsigned int count,
                                   ReservationClientID, tStatus& status) {
  if (status.isFatal()) return;
  // Four arguments pick the overload without a client. If that one is not replaced, its default
  // reports not supported itself, so no provides() test is needed here.
  ConfigV1_setGains(id, settings, count, status);
}

void iPrimitive::ConfigV1_setGains(unsigned int, const ConfigV1ki::GainSetting*, unsigned int, tStatus& status) {
  if (status.isFatal()) return;
  notProvided(status, __LINE__);
}

void iPrimitive::ConfigV1_setFilters(unsigned int, const ConfigV1ki::FilterSetting*, unsigned int, tStatus& status) {
  if (status.isFatal()) return;
  notProvided(status, __LINE__);
}

void iPrimitive::ConfigV1_setReservableFilters(unsigned int id, const ConfigV1ki::FilterSetting* settings,
                                               unsigned int count, ReservationClientID, tStatus& status) {
  if (status.isFatal()) return;
  // The bit tested belongs to the narrow form called below. The reservable form's own bit only
  // says that this body has been replaced.
  if (!provides(kSetFilters)) {
    notProvided(status, __LINE__);
    return;
  }
  ConfigV1_setFilters(id, settings, count, status);
}

void iPrimitive::ConfigV1_setCommonModeDACs(unsigned int, const ConfigV1ki::CommonModeDACSetting&, tStatus& status) {
  if (status.isFatal()) return;
  notProvided(status, __LINE__);
}

void iPrimitive::ConfigV1_setCommonModeAuxSetting(unsigned int, const ConfigV1ki::ComponentUID&,
                                                  const ConfigV1ki::CommonModeAuxSetting*, unsigned int,
                                                  tStatus& status) {
  if (status.isFatal()) return;
  notProvided(status, __LINE__);
}

void iPrimitive::relockPll(tStatus& status) {
  if (status.isFatal()) return;
  notProvided(status, __LINE__);
}

// Matches the default relockPll, which reads nothing. A primitive whose relock reads has to
// replace this as well, or a caller compiling a list is not told.
bool iPrimitive::relockReadsIntoList() const { return false; }

void iPrimitive::BasecardConfigV1_setAdcFullScale(const BasecardConfigV1ki::AdcSettings*, tStatus& status) {
  if (status.isFatal()) return;
  notProvided(status, __LINE__);
}

void iPrimitive::BasecardConfigV1_setAdcInputBufferCurrents(const BasecardConfigV1ki::AdcInputBufferCurrentSettings*,
                                                            tStatus& status) {
  if (status.isFatal()) return;
  notProvided(status, __LINE__);
}

void iPrimitive::BasecardConfigV1_setReferenceClockOutputEnable(const BasecardConfigV1_PrimitiveId&,
                                                                ReservationClientID, bool, tStatus& status) {
  if (status.isFatal()) return;
  notProvided(status, __LINE__);
}

void iPrimitive::BasecardConfigV1_setReferenceClockSource(const unsigned int&, ReservationClientID,
                                                          const BasecardConfigV1ki::ReferenceClockSourceSettings*,
                                                          tStatus& status) {
  if (status.isFatal()) return;
  notProvided(status, __LINE__);
}

// time is left unwritten, so the caller may use it only while status is not fatal.
void iPrimitive::BasecardConfigV1_getTimeSettled(const unsigned int&, unsigned int&, tStatus& status) {
  if (status.isFatal()) return;
  notProvided(status, __LINE__);
}

void iPrimitive::setSettlingAfterIO(unsigned int, const ConfigV1ki::SettlingSetting&, tStatus& status) {
  if (status.isFatal()) return;
  notProvided(status, __LINE__);
}

} // namespace cbak
