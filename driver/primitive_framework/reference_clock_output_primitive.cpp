/*
 * Switches two reference-clock exports on and off in two stages. A client's enable first goes into
 * the export's reservation policy; a later commit message passes the refusal check and reaches
 * apply(). That reads the policy's coerced setting, writes the export's register bits unless the
 * last recorded write had the same value, then records the value and marks the settings committed.
 * Bring-up takes the same path through initialize(), with the write forced.
 */
#include "primitive_framework/reference_clock_output_primitive.h"

namespace cbak {

using namespace nQX9713K000::nQXAPAL000;

namespace {

// An export's two bits: on sets the first and clears the second, off the other way round.
constexpr uint32_t kRefOutBits = 0x3;     // reference output control, bits 1:0
constexpr uint32_t kCalSynthBits = 0x300; // reference clock select, bits 9:8

template <class Register>
void setExport(Register& reg, uint32_t bits, bool on, tStatus& status) {
  // bits must be one run of adjacent bits; masking with its own left shift leaves the lowest. For
  // 0x3, 0x3 & ~0x6 is 0x1, so on gives 0x1 and off 0x2; for 0x300 they are 0x100 and 0x200.
  const uint32_t low = bits & ~(bits << 1);  // the lower of the two bits
  const uint32_t value = on ? low : bits & ~low;
  // Bits outside the mask are kept: with mask 0x3, 0xF2 switched on becomes 0xF1.
  reg.setRegister(static_cast<typename Register::tWord>((reg.getRegister() & ~bits) | value), status);
}

} // namespace

ReferenceClockOutputEnablePrimitive::ReferenceClockOutputEnablePrimitive(
    nBbCtrlCpldRegMap::tBbCtrlCpldRegMap& cpld, rfkyoreserve::iReservationPolicyRegistrar& reservations,
    tStatus& status)
    : iPrimitive(cbak::providedMessages<kSendMessage, kSetReferenceClockOutputEnable>()), cpld_(cpld),
      reservations_(reservations),
      refOut_{{},
              tPolicy(kRefOutDescriptor, kStatusPolicy, kStatusPolicy, kStatusPolicy, kStatusPolicy, kStatusPolicy,
                      status),
              {}},
      // A deferral while not reserved is only a warning on the calibration synthesizer's export.
      calSynth_{{},
                tPolicy(kCalSynthDescriptor, kStatusPolicy, kWarningPolicy, kStatusPolicy, kStatusPolicy,
                        kStatusPolicy, status),
                {}} {
  // The registrar receives pointers into this object, so the policies must stay in place until the
  // destructor unregisters them.
  refOut_.id = reservations_.registerPolicy(&refOut_.policy, status);
  calSynth_.id = reservations_.registerPolicy(&calSynth_.policy, status);
}

ReferenceClockOutputEnablePrimitive::~ReferenceClockOutputEnablePrimitive() {
  // Each call has its own status, so a failure of the first cannot hold up the second. Members are
  // destroyed after this body, so both policies still exist while they are unregistered.
  tStatus refOut;
  reservations_.unregisterPolicy(refOut_.id, refOut);
  tStatus calSynth;
  reservations_.unregisterPolicy(calSynth_.id, calSynth);
}

void ReferenceClockOutputEnablePrimitive::ConfigV1_sendMessage(const unsigned int& message,
                                                               const ConfigV1_MessageType& type, tStatus& status) {
  // Covers a status already fatal as well. message is the export's id here; the kind of message is
  // in type.
  if (ConfigV1_refusesMessage(message, type, status)) return;
  apply(message, false, status);
}

bool ReferenceClockOutputEnablePrimitive::ConfigV1_refusesMessage(unsigned int message,
                                                                  const ConfigV1_MessageType& type, tStatus& status) {
  if (status.isFatal()) return true;
  // Tested before the id, so a wrong type with an unknown id reports not supported, not resource
  // not found.
  if (type.value != kMessageCommit) {
    status.setCode(kStatusNotSupported, kComponentName, kSourceFile, __LINE__);
    return true;
  }
  if (message != kCalSynth && message != kRefOut) {
    status.setCode(kStatusResourceNotFound, kComponentName, kSourceFile, __LINE__);
    return true;
  }
  return false;
}

void ReferenceClockOutputEnablePrimitive::BasecardConfigV1_setReferenceClockOutputEnable(
    const BasecardConfigV1_PrimitiveId& id, ReservationClientID client, bool enable, tStatus& status) {
  if (status.isFatal()) return;
  if (id == kCalSynth) {
    // Changes only the policy; the register follows when the same id is committed.
    calSynth_.policy.deploySettings(client, enable, status);
  } else if (id == kRefOut) {
    refOut_.policy.deploySettings(client, enable, status);
  } else {
    status.setCode(kStatusResourceNotFound, kComponentName, kSourceFile, __LINE__);
  }
}

void ReferenceClockOutputEnablePrimitive::initialize(tStatus& status) {
  if (status.isFatal()) return;
  // Both policies are set to off first because apply() takes its value from them. If the Ref Out
  // write fails, the Cal Synth apply returns at once on the fatal status.
  refOut_.policy.setCoercedSettings(false);
  calSynth_.policy.setCoercedSettings(false);
  apply(kRefOut, true, status);
  apply(kCalSynth, true, status);
}

void ReferenceClockOutputEnablePrimitive::apply(uint32_t id, bool force, tStatus& status) {
  if (status.isFatal()) return;
  if (id != kCalSynth && id != kRefOut) {
    status.setCode(kStatusResourceNotFound, kComponentName, kSourceFile, __LINE__);
    return;
  }
  tExport& target = id == kRefOut ? refOut_ : calSynth_;
  // Set before the write, so the early return after a failure leaves the settings uncommitted.
  target.policy.setSettingsUncommitted(true);
  // Without an applied record the stored value says nothing about the card, so an equal value must
  // not skip the write.
  if (!target.written->applied) force = true;
  const bool deployed = target.policy.getCoercedSettings();
  const arm::places::tApplying applying;
  // With true recorded, an unforced commit of true skips the register and one of false writes it;
  // both go on to the commit steps below.
  if (force || deployed != target.written->value) {
    if (id == kRefOut) {
      auto& reg = cpld_.clockingControl.referenceClockOutControl;
      setExport(reg, kRefOutBits, deployed, status);
      reg.flush(status, force);
    } else {
      // The selection is kept and the strobe is not raised.
      auto& reg = cpld_.clockingControl.referenceClockSelect;
      setExport(reg, kCalSynthBits, deployed, status);
      reg.flush(status, force);
    }
  }
  if (status.isFatal()) return;
  target.written.record(tWritten{true, deployed}, applying);
  target.policy.markSettingsCommitted(status);
}

} // namespace cbak
