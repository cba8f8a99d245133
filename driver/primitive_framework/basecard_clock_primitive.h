// The basecard clock: the LMK04828 behind the core-baseband endpoint, the clock logic and the
// auxiliary DAC of the control CPLD and the FPGA's clocking block. It comes up cold from the clock
// plan (initialize) and warm from what the hardware holds (reinitialize), applies the reference
// settings a shared reservation deployed when a commit message arrives, re-locks the primitives
// that depend on its clock and answers the lock status and the settle time.
//
// The programming steps are public, each taking the status last and doing nothing once it holds an
// error. A forced step writes every register it touches once, in order; an unforced one only the
// registers whose value changed (the selection strobe is written every time).
//
// No lock: callers are the bring-up sequences and the device's serialised request path. The maps
// and the dependents list are the manager's; the reservation manager outlives the primitive.
#pragma once

#include <stdint.h>

#include "platform/containers/vector.h"
#include "primitive_framework/basecard_clock_configuration.h"
#include "primitive_framework/message_type.h"
#include "primitive_framework/primitive.h"
#include "register_access/listmode/list_listeners.h"
#include "register_access/places.h"
#include "regmaps/BbCtrlCpldRegMap.h"
#include "regmaps/CoreBasebandRegMap.h"
#include "regmaps/JesdMgtControlRegMap.h"
#include "regmaps/Lmk04828RegMap.h"
#include "routing_reservation/reservation/reservation_interfaces.h"
#include "routing_reservation/reservation/shared_reservation_policy.h"

namespace cbak {

using tReferenceSettings = BasecardConfigV1ki::ReferenceClockSourceSettings;

class BasecardClockPrimitive : public iPrimitive, public listmodek::iListSnoopingListener {
public:
  static constexpr char kSourceFile[] = "source/shared/cbak/CBA2Clock/BasecardClockPrimitive";
  static constexpr char kPolicyDescriptor[] = "Reference Clock Source";

  static constexpr int32_t kStatusIdentityMismatch = -52024;
  static constexpr int32_t kStatusBadSource = -1074098126;
  static constexpr int32_t kStatusBadRefInFrequency = -1074097882;
  static constexpr int32_t kStatusOscInTooHigh = -1074097810;
  static constexpr int32_t kStatusFpgaClocksUnlocked = -1074097950;
  static constexpr int32_t kStatusPolicy = -1074097800;
  static constexpr int32_t kStatusPolicyConflict = -1074100463;

  static constexpr tReferenceSettings kPowerOnSettings{tReferenceSettings::kOnboard, 2048, 0};
  // The id its lock status check serves.
  static constexpr unsigned int kStatusCheckId = 3;

  using tDependents = qxhtl::Vector<iPrimitive*>;

  BasecardClockPrimitive(const BasecardClockConfiguration& configuration, nLmk04828RegMap::tLmk04828RegMap& lmk,
                         nBbCtrlCpldRegMap::tBbCtrlCpldRegMap& cpld, nCoreBasebandRegMap::tCoreBasebandRegMap& core,
                         nJesdMgtControlRegMap::tJesdMgtControlRegMap& jesd, uint16_t expectedProductId,
                         uint8_t expectedRevision, const tDependents& dependents,
                         rfkyoreserve::iReservationPolicyRegistrar& reservations, tStatus& status);
  ~BasecardClockPrimitive() override;

  // ---- messages ----
  // Id 0 only: type 1 commits the deployed settings, 2 does nothing, 7 clears lock-lost (not while
  // snooping); others -52002.
  void ConfigV1_sendMessage(const unsigned int& message, const ConfigV1_MessageType& type, tStatus& status) override;
  using iPrimitive::ConfigV1_sendMessage;
  // Message 0 takes commit, nothing and clear-lock-lost.
  bool ConfigV1_refusesMessage(unsigned int message, const ConfigV1_MessageType& type, tStatus& status) override;
  // Id 3: flags from the clocking-status shadow (1 bit 16 clear, 2 bit 17 clear, 4 bit 18 clear,
  // 8 bit 8 set or bit 19 clear); others -52006.
  void ConfigV1_checkStatus(unsigned int id, int& flags, tStatus& status) override;
  void BasecardConfigV1_setReferenceClockSource(const unsigned int& instance, ReservationClientID client,
                                                const tReferenceSettings* settings, tStatus& status) override;
  void BasecardConfigV1_getTimeSettled(const unsigned int& instance, unsigned int& time, tStatus& status) override;

  // ---- the primitive's own ----
  virtual void initialize(tStatus& status);
  virtual void reinitialize(tStatus& status);
  virtual void restoreDefaultReference(tStatus& status);
  virtual void relockDependents(tStatus& status);
  void onStartCommitSnooping(listmodek::iListInstructionInserter* inserter, tStatus& status) override;
  void onStopCommitSnooping(tStatus& status) override;

  // The commit of the deployed settings. A source or RefIn frequency it cannot program is refused
  // before the first write.
  void applyReferenceSettings(bool skipRelock, bool force, tStatus& status);

  // ---- programming steps ----
  void configureAuxDac(bool force, tStatus& status);
  void writeAuxDacOutput(bool useOutput1, uint32_t code, bool force, tStatus& status);
  void programLmkBase(bool force, tStatus& status);
  void verifyLmkIdentity(tStatus& status);
  void programPll1(bool force, tStatus& status);
  void programPll2(bool force, tStatus& status);
  static uint32_t oscInFrequencyCode(uint32_t frequencyHz, tStatus& status);
  void programOutputs(bool force, tStatus& status);
  void programLockDetector(bool force, tStatus& status);
  void selectReference(const tReferenceSettings& settings, bool force, tStatus& status);
  void setOscillatorPower(const tReferenceSettings& settings, bool force, tStatus& status);
  void programReferenceDivider(const tReferenceSettings& settings, bool force, tStatus& status);
  void syncDividers(tStatus& status);
  void syncOutputs(bool force, tStatus& status);
  void lockFpgaClocking(bool force, tStatus& status);
  void clearLockLost(tStatus& status);

  // ---- state ----
  bool snooping() const { return snooping_; }
  bool applied() const { return applied_->applied; }
  const tReferenceSettings& appliedSettings() const { return applied_->settings; }
  const BasecardClockConfiguration& configuration() const { return configuration_; }
  rfkyoreserve_impl::SharedReservationSingleSettingsDeployPolicy<tReferenceSettings>& referencePolicy() {
    return policy_;
  }
  rfkyoreserve::ReservationPolicyID policyId() const { return policyId_; }

private:
  // One LMK04828 chip register: the bits of mask take value, the rest keep the shadow's; written
  // when forced or changed.
  void writeLmk(uint32_t chipAddress, uint32_t mask, uint32_t value, bool force, tStatus& status);
  uint32_t readLmk(uint32_t chipAddress, tStatus& status);
  // Whether a commit's reads (its own maps', the dependents' relocks) go into a list being compiled.
  bool commitReadsIntoList() const;
  void waitExtendedSettling() const;

  nLmk04828RegMap::tLmk04828RegMap& lmk_;
  nBbCtrlCpldRegMap::tBbCtrlCpldRegMap& cpld_;
  nCoreBasebandRegMap::tCoreBasebandRegMap& core_;
  nJesdMgtControlRegMap::tJesdMgtControlRegMap& jesd_;
  uint16_t expectedProductId_;
  uint8_t expectedRevision_;
  bool snooping_;
  const tDependents& dependents_;
  // Chip address of register j of output pair k.
  uint16_t outputPairRegisters_[BasecardClockConfiguration::kOutputPairs][8];
  BasecardClockConfiguration configuration_;
  // What the last commit wrote (applied: the next may skip what did not change).
  struct AppliedSettings {
    bool applied;
    tReferenceSettings settings;
  };
  static AppliedSettings forgotten(const AppliedSettings& applied) { return {false, applied.settings}; }
  arm::places::Applied<AppliedSettings> applied_;
  rfkyoreserve::iReservationPolicyRegistrar& reservations_;
  rfkyoreserve_impl::SharedReservationSingleSettingsDeployPolicy<tReferenceSettings> policy_;
  rfkyoreserve::ReservationPolicyID policyId_;
};

} // namespace cbak
