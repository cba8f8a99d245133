// The two exports of the board's reference clock, both in the clock logic of the control CPLD: to
// the reference output connector (Ref Out, id 2) and to the calibration synthesizer (Cal Synth,
// id 1). Each has a shared reservation whose deployed setting a commit message applies.
//
// No lock: callers are the bring-up and the device's serialised request path. The CPLD map is the
// manager's; the reservation manager outlives the primitive.
#pragma once

#include <stdint.h>

#include "primitive_framework/message_type.h"
#include "primitive_framework/primitive.h"
#include "register_access/places.h"
#include "regmaps/BbCtrlCpldRegMap.h"
#include "routing_reservation/reservation/reservation_interfaces.h"
#include "routing_reservation/reservation/shared_reservation_policy.h"

namespace cbak {

class ReferenceClockOutputEnablePrimitive : public iPrimitive {
public:
  static constexpr char kSourceFile[] = "source/shared/cbak/CBA2Clock/ReferenceClockOutputEnablePrimitive";
  static constexpr char kRefOutDescriptor[] = "Reference Clock Export To Ref Out";
  static constexpr char kCalSynthDescriptor[] = "Reference Clock Export To Cal Synth";
  static constexpr uint32_t kCalSynth = 1;
  static constexpr uint32_t kRefOut = 2;
  static constexpr int32_t kStatusPolicy = -1074097800;
  static constexpr int32_t kWarningPolicy = 1074097800;

  using tPolicy = rfkyoreserve_impl::SharedReservationMultipleSettingsDeployPolicy<bool>;

  ReferenceClockOutputEnablePrimitive(nBbCtrlCpldRegMap::tBbCtrlCpldRegMap& cpld,
                                      rfkyoreserve::iReservationPolicyRegistrar& reservations, tStatus& status);
  ~ReferenceClockOutputEnablePrimitive() override;

  // Type 1 applies the export named by the id; other types -52002.
  void ConfigV1_sendMessage(const unsigned int& message, const ConfigV1_MessageType& type, tStatus& status) override;
  using iPrimitive::ConfigV1_sendMessage;
  // Only the commit message is taken, for one of the two outputs.
  bool ConfigV1_refusesMessage(unsigned int message, const ConfigV1_MessageType& type, tStatus& status) override;
  // Id 1 deploys into the Cal Synth policy, 2 into the Ref Out one; others -52006.
  void BasecardConfigV1_setReferenceClockOutputEnable(const BasecardConfigV1_PrimitiveId& id,
                                                      ReservationClientID client, bool enable,
                                                      tStatus& status) override;

  // Both exports off: Ref Out, then Cal Synth, forced.
  virtual void initialize(tStatus& status);

  // Applies what export id's policy deployed; -52006 for an id other than 1 or 2.
  void apply(uint32_t id, bool force, tStatus& status);

  tPolicy& refOutPolicy() { return refOut_.policy; }
  tPolicy& calSynthPolicy() { return calSynth_.policy; }
  rfkyoreserve::ReservationPolicyID refOutPolicyId() const { return refOut_.id; }
  rfkyoreserve::ReservationPolicyID calSynthPolicyId() const { return calSynth_.id; }

private:
  // What the export's last commit wrote (applied: the next may skip an unchanged value).
  struct tWritten {
    bool applied;
    bool value;
  };
  // The record that knows nothing of the card: the next commit writes the enable.
  static tWritten forgotten(const tWritten& written) { return {false, written.value}; }
  struct tExport {
    arm::places::Applied<tWritten> written{forgotten};
    tPolicy policy;
    rfkyoreserve::ReservationPolicyID id;
  };

  nBbCtrlCpldRegMap::tBbCtrlCpldRegMap& cpld_;
  rfkyoreserve::iReservationPolicyRegistrar& reservations_;
  tExport refOut_;
  tExport calSynth_;
};

} // namespace cbak
