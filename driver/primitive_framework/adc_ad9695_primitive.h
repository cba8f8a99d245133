// The basecard's AD9695 ADC (revision-2 silicon): its cold bring-up (soft reset, identity and SPI
// checks, JESD204 framing, full scale, input-buffer currents, clock divider and phases, output mode),
// the warm re-check, the two settings with their settling, the status check, the receive-baseband
// IQ bits, the SYSREF capture for the link bring-up, and list mode. The register sequences live in
// Adc9695Rev2Common, which also owns the converter's exclusive reservation policy.
//
// Every step takes the status and does nothing once it holds an error (the tails the comments
// name excepted). No lock: callers are the bring-up and the device's serialised request path. The
// maps and the settling service are the manager's; the reservation manager outlives the primitive.
#pragma once

#include <stdint.h>

#include "primitive_framework/adc_jesd_interface.h"
#include "primitive_framework/message_type.h"
#include "primitive_framework/primitive.h"
#include "primitive_framework/settling_timer_handler.h"
#include "register_access/listmode/list_listeners.h"
#include "regmaps/Ad9695Rev2RegMap.h"
#include "regmaps/CoreBasebandRegMap.h"
#include "regmaps/RxBasebandRegMap.h"
#include "routing_reservation/reservation/exclusive_reservation_policy.h"
#include "routing_reservation/reservation/reservation_interfaces.h"

namespace cbak {

struct AdcConfiguration {
  uint32_t channelSelection;  // tDeviceIndex bits 1-0 for both channels; 0-3, others leave it
  uint32_t clockDivider;
  uint8_t clockDividerPhaseA;
  uint8_t clockDividerPhaseB;
  uint8_t reserved0[3];
  uint32_t outputFormat;
  uint8_t outputModeBit2;
  uint8_t fastDetectDwellTimeLsb;
  uint8_t fastDetectDwellTimeMsb;
  uint8_t fastDetectControl;
  uint8_t reserved1;
  uint8_t jesdFramesPerMultiframe;
  uint8_t jesdLaneRate;
  uint8_t jesdQuickConfig0;
  uint8_t jesdQuickConfig1;
  uint8_t jesdQuickConfig2;
  uint8_t reserved2[8];
};

inline AdcConfiguration boardAdcConfiguration() {
  AdcConfiguration c{};
  c.channelSelection = 3;
  c.outputFormat = 1;
  c.jesdFramesPerMultiframe = 23;
  c.jesdQuickConfig1 = 1;
  c.jesdQuickConfig2 = 2;
  for (unsigned i = 1; i < 8; i += 2) c.reserved2[i] = 1;
  return c;
}

// The ADC primitive's bring-up and IQ-routing interfaces (the JESD one is iAdcJesdInterface).
class iAdcBringUp {
public:
  virtual ~iAdcBringUp() = default;
  virtual void initialize(tStatus& status) = 0;
  virtual void reinitialize(tStatus& status) = 0;
};

class iAdcIqRouting {
public:
  virtual ~iAdcIqRouting() = default;
  virtual void programIQRouting(uint32_t a, uint32_t b, tStatus& status) = 0;
  virtual void programIQChannelConfiguration(uint32_t kind1, uint32_t kind2, tStatus& status) = 0;
};

class Adc9695Rev2Common {
public:
  static constexpr char kSourceFile[] = "objects/codegen/CBA2Adc/Adc9695Rev2Common";
  static constexpr char kPolicyDescriptor[] = "QX-KWAL Exclusive Resource";
  static constexpr int32_t kStatusIdentityMismatch = -52024;

  Adc9695Rev2Common(nAd9695Rev2RegMap::tAd9695Rev2RegMap& adc, const AdcConfiguration& configuration,
                    rfkyoreserve::iReservationPolicyRegistrar& reservations, tStatus& status);
  virtual ~Adc9695Rev2Common();

  void softReset(tStatus& status);                                    // A
  void checkChipIdentity(uint16_t expected, tStatus& status);         // B
  void checkScratchPad(tStatus& status);                              // C
  void programJesd(bool force, tStatus& status);                      // D
  void programClockDivider(bool force, tStatus& status);              // G
  void programOutputMode(bool force, tStatus& status);                // H
  void selectChannels(bool force, tStatus& status);                   // I
  void selectChannel(uint32_t bits, bool force, tStatus& status);
  void armSysrefCapture(bool force, tStatus& status);
  void disarmSysrefCapture(bool force, tStatus& status);

  rfkyoreserve_impl::ExclusiveReservationPolicy& policy() { return policy_; }
  rfkyoreserve::ReservationPolicyID policyId() const { return policyId_; }

private:
  nAd9695Rev2RegMap::tAd9695Rev2RegMap& adc_;
  const AdcConfiguration& configuration_;
  rfkyoreserve::iReservationPolicyRegistrar& reservations_;
  rfkyoreserve_impl::ExclusiveReservationPolicy policy_;
  rfkyoreserve::ReservationPolicyID policyId_;
};

class AdcAD9695Rev2Primitive : public iPrimitive,
                               public iAdcBringUp,
                               public iAdcIqRouting,
                               public iAdcJesdInterface,
                               public listmodek::iListStateListener {
public:
  static constexpr char kSourceFile[] = "source/shared/cbak/CBA2Adc/AdcAD9695Rev2Primitive";
  static constexpr ConfigV1ki::ComponentUID kFullScaleUid{1, 72, 0};
  static constexpr ConfigV1ki::ComponentUID kInputBufferUid{0x8000, 204, 0};
  static constexpr uint32_t kDefaultFullScaleCode = 14;
  static constexpr uint8_t kDefaultInputBufferCode = 12;
  static constexpr uint32_t kMessageApply = 1;
  static constexpr unsigned int kCheckClocking = 4;
  using tListeners = qxhtl::Vector<PrimitiveListenerData>;

  AdcAD9695Rev2Primitive(const AdcConfiguration& configuration, nCoreBasebandRegMap::tCoreBasebandRegMap& core,
                         nAd9695Rev2RegMap::tAd9695Rev2RegMap& adc, nRxBasebandRegMap::tRxBasebandRegMap& rx,
                         tListeners& listeners, uint16_t expectedIdentity, SettlingTimerHandler* settling,
                         rfkyoreserve::iReservationPolicyRegistrar& reservations, tStatus& status);
  ~AdcAD9695Rev2Primitive() override = default;

  // Type 1: code 7 the full scale, 9 the input-buffer currents, others -52006; other types nothing.
  void ConfigV1_sendMessage(const unsigned int& message, const ConfigV1_MessageType& type, tStatus& status) override;
  using iPrimitive::ConfigV1_sendMessage;
  bool ConfigV1_refusesMessage(unsigned int message, const ConfigV1_MessageType& type, tStatus& status) override;
  // Type 4: 1 when the clocking-status shadow's bit 29 is set, else 0; others -52006.
  void ConfigV1_checkStatus(unsigned int id, int& result, tStatus& status) override;
  void BasecardConfigV1_setAdcFullScale(const BasecardConfigV1ki::AdcSettings* settings, tStatus& status) override;
  void BasecardConfigV1_setAdcInputBufferCurrents(const BasecardConfigV1ki::AdcInputBufferCurrentSettings* settings,
                                                  tStatus& status) override;

  void initialize(tStatus& status) override;
  void reinitialize(tStatus& status) override;
  void programIQRouting(uint32_t a, uint32_t b, tStatus& status) override;
  void programIQChannelConfiguration(uint32_t kind1, uint32_t kind2, tStatus& status) override;
  void armSysrefCapture(tStatus& status, bool force) override;
  void disarmSysrefCapture(tStatus& status, bool force) override;
  void saveDeployedSettings(tStatus& status) override;
  void restoreDeployedSettings(tStatus& status) override;
  void onListInitiate(tStatus& status) override;
  void onListAbort(tStatus& status) override;

  // The full-scale code of a value (thresholds inclusive).
  static uint32_t fullScaleCode(uint32_t value);
  // Whether an apply would write (something changed, or forced), and whether what it settles is
  // out of reach: checked before its first write.
  bool fullScaleWrites(bool force) const;
  bool inputBufferWrites(bool force) const;
  bool settleRefused(const ComponentUID& uid, tStatus& status) const;
  void applyFullScale(bool force, tStatus& status);           // E
  void applyInputBufferCurrents(bool force, tStatus& status); // F

  Adc9695Rev2Common& common() { return common_; }
  uint32_t appliedFullScaleCode() const { return applied_->values.fullScale; }
  uint32_t requestedFullScaleCode() const { return state_->requestedFullScale; }
  // What the two setters stage for the next apply, for a request that puts it back.
  struct Staged {
    uint32_t fullScale;
    uint8_t inputBuffer[4];
  };
  Staged staged() const {
    Staged staged{state_->requestedFullScale, {}};
    for (uint32_t i = 0; i < 4; ++i) staged.inputBuffer[i] = state_->requestedInputBuffer[i];
    return staged;
  }
  void restage(const Staged& staged) {
    state_->requestedFullScale = staged.fullScale;
    for (uint32_t i = 0; i < 4; ++i) state_->requestedInputBuffer[i] = staged.inputBuffer[i];
  }

private:
  struct Values {
    uint32_t fullScale;
    uint8_t inputBuffer[4];
  };
  // What the last applies wrote, and whether the next is free to skip what did not change.
  struct AppliedValues {
    Values values;
    bool fullScaleApplied;
    bool inputBufferApplied;
  };
  static AppliedValues defaultApplied();
  static AppliedValues forgotten(const AppliedValues& applied);
  void markDirty();
  void settle(const ConfigV1ki::ComponentUID& uid, tStatus& status);

  nCoreBasebandRegMap::tCoreBasebandRegMap& core_;
  nAd9695Rev2RegMap::tAd9695Rev2RegMap& adc_;
  nRxBasebandRegMap::tRxBasebandRegMap& rx_;
  SettlingTimerHandler* settling_;
  AdcConfiguration configuration_;
  Adc9695Rev2Common common_;
  // Per place: what requests asked for and what a compile's open saved; what the applies wrote.
  struct State {
    uint32_t requestedFullScale = 0;
    uint8_t requestedInputBuffer[4] = {};
    Values savedApplied = {};
    Values savedRequested = {};
  };
  arm::places::Placed<State> state_;
  arm::places::Applied<AppliedValues> applied_{forgotten};
  uint16_t expectedIdentity_;
};

} // namespace cbak
