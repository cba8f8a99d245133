// The board's primitive manager: the one object through which every basecard and IQ configuration
// request reaches a primitive. On top of the basecard manager it creates the ADC primitive, builds
// and owns the IQ daughter-card primitives over the cards' CPLD maps, files them under their
// component identifiers and their (instance << 24) | id keys, rebinds the settling controls, the
// scale-by-two control and the ADC's DSP primitives after each FPGA load, and serves the IQ
// configuration requests.
//
// The device owns one manager. The short constructor builds an empty one; the basecard stage and
// every FPGA load build a full one and delete the old one.
//
// No lock: requests reach it under the device's ioctl mutex; construction, resource binding and
// the bring-ups run on the device's start, reset and FPGA-load paths.
#pragma once

#include <stdint.h>

#include "iq_primitives/cal_synth_primitive.h"
#include "iq_primitives/dac_gain_primitive.h"
#include "iq_primitives/iq_common_mode_primitives.h"
#include "iq_primitives/iq_cross_switch_signaling.h"
#include "iq_primitives/iq_dmm_primitives.h"
#include "iq_primitives/iq_in_switches_primitive.h"
#include "iq_primitives/iq_out_switch_primitive.h"
#include "iq_primitives/iq_power_primitives.h"
#include "iq_primitives/iq_settings.h"
#include "iq_primitives/iq_temperature_primitives.h"
#include "platform/numeric/fixed_point.h"
#include "primitive_framework/cba2_primitive_manager.h"
#include "regmaps/Ad9695Rev2RegMap.h"
#include "regmaps/Ad9695WindowedRegMap.h"
#include "regmaps/IqCal0CpldRegMap.h"
#include "regmaps/IqCalExt0CpldRegMap.h"
#include "regmaps/IqIn0CpldRegMap.h"
#include "regmaps/IqOut0CpldRegMap.h"
#include "regmaps/IqTempMonitorRegMap.h"

namespace cbak {
class InstructionFrameworkResources;
}
namespace wqtifwprim {
class DSPScaleDataByTwoControl;
class SettlingControl;
}

namespace nQX9713K000 {

class RegisterMapCollection;
class DeviceSpecificCapabilities;

class PrimitiveManager : public cbak::CBA2PrimitiveManager, private wqtiqk::iListPlayWatch {
public:
  using tStatus = nQXAPALS100::tStatus;
  using ComponentUID = ConfigV1ki::ComponentUID;
  static constexpr char kSourceFile[] = "source/qx9713k/config/PrimitiveManager";
  // Listener kinds of the IQ primitives' records.
  static constexpr uint32_t kKindBasecardSetting = 1;
  static constexpr uint32_t kKindIqMessage = 2;
  static constexpr uint32_t kKindIqSetting = 4;
  // A settling wait of this many milliseconds or more does not fit the microsecond count.
  static constexpr uint32_t kWaitLimitMs = 4294968;

  // The device's manager before the basecard stage: nothing built.
  explicit PrimitiveManager(rfkyoreserve::iReservationPolicyRegistrar* reservationManager);
  // Builds every primitive over the collection's maps; ifwResources may be null (basecard stage).
  PrimitiveManager(cbak::InstructionFrameworkResources* ifwResources, const DeviceSpecificCapabilities* capabilities,
                   RegisterMapCollection& registerMapCollection,
                   rfkyoreserve::iReservationPolicyRegistrar* reservationManager, tStatus& status);
  ~PrimitiveManager() override;

  // ---- Building -------------------------------------------------------------------------------------
  void setDeviceCapabilities(const DeviceSpecificCapabilities* capabilities);
  void buildPrimitives(nIqOut0CpldRegMap::tIqOut0CpldRegMap* iqOut0Cpld, nIqIn0CpldRegMap::tIqIn0CpldRegMap* iqIn0Cpld,
                       nIqCal0CpldRegMap::tIqCal0CpldRegMap* iqCal0Cpld,
                       nIqCalExt0CpldRegMap::tIqCalExt0CpldRegMap* iqCalExt0Cpld, tStatus& status);
  // Kinds 2 and 4 into the manager's own map and the component map, kind 1 through the base;
  // another kind: -1074097800, the other records still registered.
  void registerPrimitive(cbak::iPrimitive* primitive, const tListeners& records, tStatus& status) override;
  cbak::iPrimitive* getPrimitive(uint32_t kind, uint32_t instance, uint32_t id, tStatus& status) override;
  void createAdcPrimitive(tStatus& status) override;
  // After each FPGA load, and with null when the engine resources go. Reports nothing.
  void setInstructionFrameworkResources(cbak::InstructionFrameworkResources* ifwResources);

  // ---- Bring-up ----------------------------------------------------------------------------------------
  void initialize(tStatus& status) override;
  void reinitialize(tStatus& status) override;
  void programDefaultIqRouting(tStatus& status);
  void resetCalibrationPrimitives(tStatus& status);
  void reinitializeIqPrimitives(tStatus& status);
  void initializeIqPrimitives(tStatus& status);

  // ---- List mode ---------------------------------------------------------------------------------------
  void addAcquisitionListStateListeners(listmodek::Session& session, tStatus& status) override;
  virtual void addListStateListeners(listmodek::Session& session, tStatus& status);
  // A reload ended lists that may have played: every list-aware primitive forgets what it wrote, as
  // at a list's end, so that its next direct request writes in full. Touches no hardware.
  void forgetListWrites();
  // Whether a list that may still play reaches the meter's card (the calibration card's lie in the
  // generation list's maps, the external calibration card's in the acquisition list's).
  bool listMayPlay(uint32_t meterId) const override;

  // ---- IQ configuration requests --------------------------------------------------------------------
  void IQConfigV1_sendMessage(uint32_t kind, uint32_t instance, const unsigned int* ids, const unsigned int* count,
                              const ConfigV1_MessageType* type, tStatus& status);
  virtual void setSwitches(const ConfigV1ki::SwitchSetting* settings, uint32_t count, tStatus& status);
  virtual void setCommonMode(const wqtiqk::CommonModeSetting* settings, uint32_t count, tStatus& status);
  virtual void setCommonModeIQ(const wqtiqk::CommonModeIQSetting* settings, uint32_t count, tStatus& status);
  virtual void setSignalingMode(const wqtiqk::SignalingModeSetting* setting, tStatus& status);
  virtual void setNumSamples(const wqtiqk::SampleCountSetting* settings, uint32_t count, tStatus& status);
  virtual void getADCSamples(const ComponentUID* uid, qxfxptype::Number* samples, uint32_t count,
                             uint32_t* returned, tStatus& status);
  void IQConfigV1_getADCNumMeasurements(const ComponentUID* uid, uint32_t* measurements, tStatus& status);
  // The basecard family's fixed pairs: the base files them, but not for a component settled by delta
  // tables (-52005), as the IQ family's.
  void setSettlingAfterIO(const ConfigV1ki::SettlingSetting* settings, uint32_t count, tStatus& status) override;
  // What the basecard configuration sets stage for the next message: the ADC's full scale and
  // input-buffer currents, the DAC's gain, and one client's deploys of the reference clock source and
  // of the two exports. A set saves it before it stages and puts it back when its answer is lost or
  // it is refused, so that no later message or reserve, by any client, takes up what its caller
  // never learned was staged.
  struct StagedBasecard {
    cbak::AdcAD9695Rev2Primitive::Staged adc;
    uint32_t dacGain;
    rfkyoreserve_impl::SharedReservationPolicy<cbak::tReferenceSettings>::DeployBefore source;
    rfkyoreserve_impl::SharedReservationPolicy<bool>::DeployBefore calSynthExport;
    rfkyoreserve_impl::SharedReservationPolicy<bool>::DeployBefore refOutExport;
  };
  void saveStagedBasecard(StagedBasecard& into, rfkyoreserve::ReservationClientID client) const;
  void restageBasecard(const StagedBasecard& from);
  void IQConfigV1_setSettlingAfterIO(uint32_t instance, const ConfigV1ki::SettlingSetting* settings, uint32_t count,
                                     tStatus& status);
  void IQConfigV1_setSettlingAfterLock(uint32_t instance, const ConfigV1ki::SettlingSetting* settings,
                                       uint32_t count, tStatus& status);
  void IQConfigV1_setSettlingAfterIODelta(uint32_t instance, const ComponentUID* uid, const uint32_t* times,
                                          const uint32_t* deltas, uint32_t count, uint8_t timer, uint8_t decreasing,
                                          uint8_t interpolate, tStatus& status);
  wqtifwprim::SettlingControl* getSettlingControl(uint32_t instance, uint8_t timer, tStatus& status);
  void IQConfigV1_configureSettlingIrq(uint32_t instance, uint8_t timer, uint32_t enable, uint32_t value,
                                       tStatus& status);
  void IQConfigV1_isSettled(uint32_t instance, uint8_t timer, uint8_t* settled, tStatus& status);
  bool IQConfigV1_shouldWaitUntilSettledInKernel(uint32_t instance, uint8_t timer, tStatus& status);
  void IQConfigV1_waitUntilSettled(uint32_t instance, uint8_t timer, uint32_t timeoutMs, int32_t waitOption,
                                   tStatus& status);
  void programScaleDataByTwo(uint32_t instance, bool scale, tStatus& status);
  void IQConfigV1_setSynthConfiguration(const wqtiqk::CalSynthHeader* header, const wqtiqk::CalSynthEntry* entries,
                                        const uint32_t* count, tStatus& status);
  // What the IQ configuration setters stage in the IQ primitives for the next message: a set request
  // saves it before it runs and puts it back when it is refused or its answer is lost, so that no
  // later message, by any client, writes what its caller never learned was staged.
  struct StagedIq {
    wqtiqk::IqInSwitchesPrimitive::Settings inSwitches;
    wqtiqk::IqOutSwitchPrimitive::Settings outSwitch;
    ConfigV1ki::SwitchSetting crossSwitch;
    wqtiqk::SignalingModeSetting signaling;
    wqtiqk::IqCommonModePrimitive::Settings inCommonMode;
    wqtiqk::IqCommonModePrimitive::Settings outCommonMode;
    wqtiqk::IqDMMPrimitiveBase::Staged multimeters[3];
    wqtiqk::CalSynthMax2871Primitive::Staged calSynth;
  };
  void saveStagedIq(StagedIq& into) const;
  void restageIq(const StagedIq& from);
  // Types 8 (IQ input card) and 9 (IQ output card); the others go to the base.
  void readTemperature(uint32_t type, uint32_t count, int32_t* sum, int32_t* scale, tStatus& status) override;

  // ---- What the manager holds, for the device and for checks ----------------------------------------
  const DeviceSpecificCapabilities* getCapabilities() const { return capabilities_; }
  cbak::InstructionFrameworkResources* getInstructionFrameworkResources() const { return ifwResources_; }
  wqtifwprim::DSPScaleDataByTwoControl* getScaleByTwoControl() const { return scaleByTwoControl_; }
  cbak::AdcAD9695Rev2Primitive* getAdcPrimitive() const { return adcPrimitive_; }
  wqtiqk::IqOutPowerPrimitive* getIqOutPower() const { return iqOutPower_; }
  wqtiqk::IqOutSwitchPrimitive* getIqOutSwitch() const { return iqOutSwitch_; }
  wqtiqk::IqOutCommonModePrimitive* getIqOutCommonMode() const { return iqOutCommonMode_; }
  BasecardDacGainPrimitive* getDacGain() const { return dacGain_; }
  wqtiqk::IqInPowerPrimitive* getIqInPower() const { return iqInPower_; }
  wqtiqk::IqInCommonModePrimitive* getIqInCommonMode() const { return iqInCommonMode_; }
  wqtiqk::IqInSwitchesPrimitive* getIqInSwitches() const { return iqInSwitches_; }
  wqtiqk::IqInSignalingPrimitive* getIqInSignaling() const { return iqInSignaling_; }
  nIqTempMonitorRegMap::tIqTempMonitorRegMap* getIqInTempMonitorMap() const { return iqInTempMonitorMap_; }
  nIqTempMonitorRegMap::tIqTempMonitorRegMap* getIqOutTempMonitorMap() const { return iqOutTempMonitorMap_; }
  wqtiqk::TMP112SensorPrimitive* getIqInTmp112() const { return iqInTmp112_; }
  wqtiqk::TMP112SensorPrimitive* getIqOutTmp112() const { return iqOutTmp112_; }
  wqtiqk::LM95071TemperatureSensorPrimitive* getIqInLm95071() const { return iqInLm95071_; }
  wqtiqk::LM95071TemperatureSensorPrimitive* getIqOutLm95071() const { return iqOutLm95071_; }
  wqtiqk::CalSynthMax2871Primitive* getCalSynth() const { return calSynth_; }
  wqtiqk::IqCrossSwitchPrimitive* getCrossSwitch() const { return crossSwitch_; }
  wqtiqk::IqSingleEndedDMMPrimitive* getSingleEndedDmm() const { return singleEndedDmm_; }
  wqtiqk::IqDifferentialDMMPrimitive* getDifferentialDmm0() const { return differentialDmm0_; }
  wqtiqk::IqDifferentialDMMPrimitive* getDifferentialDmm1() const { return differentialDmm1_; }
  const cbak::SettingListenerMap& getIqListeners() const { return iqListeners_; }

private:
  // The temperature-sensor variant of the capability record (none without a record).
  uint32_t sensorVariant() const;
  // The owner of uid: its primitive, id and instance; -52006 for an unknown component, and
  // -1074098093 when its primitive is gone.
  cbak::iPrimitive* ownerOf(const ComponentUID& uid, uint32_t& id, uint32_t& instance, tStatus& status);
  // The primitive an IQ message for id goes to, or null with the refusal in status.
  cbak::iPrimitive* messageTarget(uint32_t kind, uint32_t instance, unsigned int id, tStatus& status);
  // The settling handler of a subsystem instance; -1074097800 for another instance.
  cbak::SettlingTimerHandler* handlerOf(uint32_t instance, tStatus& status, uint64_t line);
  // Whether a settling entry filed for uid can ever be read: uid names a component of the board or
  // a multimeter's power settle. Else -52006, so that no client fills the handlers' tables with
  // entries nothing uses.
  bool settlesSomething(const ComponentUID& uid, tStatus& status, uint64_t line);
  // Whether a delta table filed for uid can ever be read: uid names a common-mode component, the
  // only ones settled by delta tables. Else -52006 for a UID that names nothing, -52005 for a
  // component settled by fixed pairs, whose pairs the table would then refuse.
  bool settlesByDelta(const ComponentUID& uid, tStatus& status, uint64_t line);
  // Whether a fixed pair filed for uid can ever be read: not for a common-mode component, which
  // settles by delta tables only and would then refuse every apply (-52005).
  bool takesFixedPair(const ComponentUID& uid, tStatus& status, uint64_t line);
  // Calls through the multimeter a component UID names (its id returned in id); false when the
  // UID names no component (the owner lookup's code) or one that is not a multimeter
  // (-1074097800).
  template <class Call>
  bool throughMultimeter(const ComponentUID& uid, uint32_t& id, tStatus& status, uint64_t line, Call call);
  // Forgets every key naming primitive, here and in the base, before it is deleted.
  void forget(cbak::iPrimitive* primitive);
  template <typename T>
  void discard(T* primitive);
  // The listener vector, emptied for the next primitive's records.
  tListeners& freshListeners();
  // Every object this class owns, in the destructor's order, with the keys naming them.
  void releaseOwnPrimitives();
  // Steps 4 to 11 of buildPrimitives: everything built over the new settling handlers (the maps
  // checked).
  void buildOverNewHandlers(nIqOut0CpldRegMap::tIqOut0CpldRegMap* iqOut0Cpld,
                            nIqIn0CpldRegMap::tIqIn0CpldRegMap* iqIn0Cpld,
                            nIqCal0CpldRegMap::tIqCal0CpldRegMap* iqCal0Cpld,
                            nIqCalExt0CpldRegMap::tIqCalExt0CpldRegMap* iqCalExt0Cpld, tStatus& status);
  // Each step of buildPrimitives after the basecard primitives.
  void buildTemperatureSensors(nIqOut0CpldRegMap::tIqOut0CpldRegMap& out, nIqIn0CpldRegMap::tIqIn0CpldRegMap& in,
                               tStatus& status);
  void buildInputGroup(nIqIn0CpldRegMap::tIqIn0CpldRegMap& in, nIqCal0CpldRegMap::tIqCal0CpldRegMap& cal,
                       tStatus& status);
  void buildOutputGroup(nIqOut0CpldRegMap::tIqOut0CpldRegMap& out, tStatus& status);
  void buildMultimeters(nIqOut0CpldRegMap::tIqOut0CpldRegMap& out, nIqCal0CpldRegMap::tIqCal0CpldRegMap& cal,
                        nIqCalExt0CpldRegMap::tIqCalExt0CpldRegMap& calExt, tStatus& status);
  void attachAdcDspPrimitives();
  // -1074098093 unless every primitive of the IQ bring-up is there.
  bool iqPrimitivesMissing(tStatus& status, uint64_t line) const;
  void reinitializeIq(tStatus& status);

  const DeviceSpecificCapabilities* capabilities_ = nullptr;
  nAd9695Rev2RegMap::tAd9695Rev2RegMap* ad9695Rev2Map_ = nullptr;
  nAd9695WindowedRegMap::tAd9695WindowedRegMap* ad9695WindowedMap_ = nullptr;
  uint32_t adcWindowSize_ = 0;
  cbak::InstructionFrameworkResources* ifwResources_ = nullptr;
  wqtifwprim::DSPScaleDataByTwoControl* scaleByTwoControl_ = nullptr;
  rfkyoreserve::iReservationPolicyRegistrar* reservationManager_ = nullptr;
  cbak::AdcAD9695Rev2Primitive* adcPrimitive_ = nullptr;
  nIqIn0CpldRegMap::tIqIn0CpldRegMap* iqIn0Cpld_ = nullptr;
  nIqOut0CpldRegMap::tIqOut0CpldRegMap* iqOut0Cpld_ = nullptr;
  wqtiqk::IqOutPowerPrimitive* iqOutPower_ = nullptr;
  wqtiqk::IqOutSwitchPrimitive* iqOutSwitch_ = nullptr;
  wqtiqk::IqOutCommonModePrimitive* iqOutCommonMode_ = nullptr;
  BasecardDacGainPrimitive* dacGain_ = nullptr;
  wqtiqk::IqInPowerPrimitive* iqInPower_ = nullptr;
  wqtiqk::IqInCommonModePrimitive* iqInCommonMode_ = nullptr;
  wqtiqk::IqInSwitchesPrimitive* iqInSwitches_ = nullptr;
  wqtiqk::IqInSignalingPrimitive* iqInSignaling_ = nullptr;
  nIqTempMonitorRegMap::tIqTempMonitorRegMap* iqInTempMonitorMap_ = nullptr;
  nIqTempMonitorRegMap::tIqTempMonitorRegMap* iqOutTempMonitorMap_ = nullptr;
  wqtiqk::TMP112SensorPrimitive* iqInTmp112_ = nullptr;
  wqtiqk::TMP112SensorPrimitive* iqOutTmp112_ = nullptr;
  wqtiqk::LM95071TemperatureSensorPrimitive* iqInLm95071_ = nullptr;
  wqtiqk::LM95071TemperatureSensorPrimitive* iqOutLm95071_ = nullptr;
  wqtiqk::CalSynthMax2871Primitive* calSynth_ = nullptr;
  wqtiqk::IqCrossSwitchPrimitive* crossSwitch_ = nullptr;
  wqtiqk::IqSingleEndedDMMPrimitive* singleEndedDmm_ = nullptr;
  wqtiqk::IqDifferentialDMMPrimitive* differentialDmm0_ = nullptr;  // id 267, instance 0
  wqtiqk::IqDifferentialDMMPrimitive* differentialDmm1_ = nullptr;  // id 268, instance 1
  cbak::SettingListenerMap iqListeners_;
  tListeners listeners_;
};

} // namespace nQX9713K000
