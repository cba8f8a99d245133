// The abstract base of the board's primitive manager: it holds the basecard's endpoint map groups,
// the seven basecard values and the component configurations, creates and owns every basecard
// primitive and the two settling services, routes the basecard and component requests to the
// primitive owning the addressed component, and runs the cold and warm bring-up. The derived
// class creates the ADC primitive (and owns it), the settling services and its own primitives.
//
// No lock: requests reach it serialised by the device's entry guard; the bring-up runs from the
// device's start and reset sequences, where sleeping is allowed.
#pragma once

#include <stdint.h>

#include "platform/containers/vector.h"
#include "platform/memory/memory.h"
#include "primitive_framework/adc_ad9695_primitive.h"
#include "primitive_framework/adc_jesd_interface.h"
#include "primitive_framework/basecard_clock_configuration.h"
#include "primitive_framework/basecard_clock_primitive.h"
#include "primitive_framework/basecard_power_primitive.h"
#include "primitive_framework/dac38j84_configuration.h"
#include "primitive_framework/dac38j84_primitive.h"
#include "primitive_framework/jesd_initialization.h"
#include "primitive_framework/memory_managed_itl_map.h"
#include "primitive_framework/primitive.h"
#include "primitive_framework/reference_clock_output_primitive.h"
#include "primitive_framework/sensor_primitives.h"
#include "primitive_framework/setting_listener_map.h"
#include "primitive_framework/settling_timer_handler.h"
#include "register_access/listmode/session.h"
#include "regmaps/CoreBasebandEndpoint.h"
#include "regmaps/PrivateEndpoint.h"
#include "regmaps/RxBasebandEndpoint.h"
#include "regmaps/TxBasebandEndpoint.h"
#include "routing_reservation/reservation/reservation_interfaces.h"

namespace cbak {

// Where a component's entry lives: its listener kind, subsystem instance and id.
struct ComponentUIDMapElement {
  uint32_t kind;
  uint32_t instance;
  uint32_t id;
};

// Told after each bring-up step with the step's number (as the sequences count them) and status.
// A test hook; null in normal use.
class iBringUpStepObserver {
public:
  virtual void stepDone(bool cold, uint32_t step, const tStatus& status) = 0;

protected:
  ~iBringUpStepObserver() = default;
};

class CBA2PrimitiveManager {
public:
  using tListeners = qxhtl::Vector<iPrimitive::PrimitiveListenerData>;

  // 0
  virtual void setBasecardConfiguration(uint16_t lmkProductId, uint8_t lmkRevision, uint16_t adcIdentity,
                                        uint8_t dacIdentityHigh, uint8_t dacIdentityLow, uint8_t sysrefCaptureHigh,
                                        uint8_t sysrefCaptureLow);
  // 1-4
  virtual void createPrimitives(tStatus& status);
  virtual void reinitialize(tStatus& status);
  virtual void initialize(tStatus& status);
  virtual void initializeReferenceClockOutputs(tStatus& status);
  // 5, 6
  virtual ~CBA2PrimitiveManager();
  // 7-18: requests
  virtual void sendMessages(uint32_t kind, uint32_t instance, const unsigned int* codes, const unsigned int* count,
                            const ConfigV1_MessageType& type, const ConfigV1ki::SessionInformation& session,
                            tStatus& status);
  virtual void BasecardConfigV1_setReferenceClockOutputEnable(const BasecardConfigV1_PrimitiveId& id,
                                                              ReservationClientID client, bool enable,
                                                              tStatus& status);
  virtual void BasecardConfigV1_setReferenceClockSource(const unsigned int& key, ReservationClientID client,
                                                        const BasecardConfigV1ki::ReferenceClockSourceSettings* settings,
                                                        tStatus& status);
  virtual void BasecardConfigV1_getTimeSettled(const unsigned int& key, unsigned int& time, tStatus& status);
  virtual void ConfigV1_setEnable(const ConfigV1ki::ComponentUID& uid, bool enable, tStatus& status);
  virtual void ConfigV1_setOutputEnable(uint32_t kind, uint32_t instance, uint32_t id, bool enable, tStatus& status);
  virtual void BasecardConfigV1_setAdcFullScale(const BasecardConfigV1ki::AdcSettings* settings, tStatus& status);
  virtual void BasecardConfigV1_setAdcInputBufferCurrents(
      const BasecardConfigV1ki::AdcInputBufferCurrentSettings* settings, tStatus& status);
  virtual void setSettlingAfterIO(const ConfigV1ki::SettlingSetting* settings, uint32_t count, tStatus& status);
  // The settling service that setSettlingAfterIO files uid's pair in, or null where it files none.
  SettlingTimerHandler* afterIOServiceOf(const ConfigV1ki::ComponentUID& uid);
  virtual void BasecardConfigV1_setGains(const ConfigV1ki::GainSetting* settings, uint32_t count,
                                         ReservationClientID client, tStatus& status);
  virtual void ConfigV1_checkStatus(uint32_t kind, uint32_t instance, const unsigned int* ids, uint32_t count,
                                    int* results, tStatus& status);
  virtual void ConfigV1_checkStatusWithContext(uint32_t kind, uint32_t instance, const unsigned int* ids,
                                               uint32_t count, int* results, ConfigV1ki::CheckStatusContext* contexts,
                                               tStatus& status);
  // 19-21
  virtual void addListSnoopingListeners(listmodek::Session& session, tStatus& status);
  virtual void addAcquisitionListStateListeners(listmodek::Session& session, tStatus& status) = 0;
  virtual void addGenerationListStateListeners(listmodek::Session& session, tStatus& status);
  // 22-25
  virtual void readTemperature(uint32_t type, uint32_t count, int32_t* sum, int32_t* scale, tStatus& status);
  virtual void readPowerConsumption(int32_t* power, tStatus& status);
  virtual void programIQRouting(uint32_t side, uint32_t first, uint32_t second, tStatus& status);
  virtual void programIQChannelConfiguration(uint32_t side, uint32_t first, uint32_t second, tStatus& status);
  // 26
  virtual iPrimitive* getPrimitive(uint32_t kind, uint32_t instance, uint32_t id, tStatus& status) = 0;
  // 27, 28
  virtual void initializeRegisters(tStatus& status);
  virtual void resetConverters(tStatus& status);
  // 29-32
  virtual void registerPrimitive(iPrimitive* primitive, const tListeners& records, tStatus& status);
  virtual void addSettingListener(int32_t key, iPrimitive* primitive, tStatus& status);
  virtual void addComponentUID(const ConfigV1ki::ComponentUID& uid, uint32_t kind, uint32_t instance, uint32_t id,
                               tStatus& status);
  virtual iPrimitive* getSettingListener(int32_t key, tStatus& status);
  // 33-35
  virtual iPrimitive* findPrimitiveByComponentUID(const ConfigV1ki::ComponentUID& uid, uint32_t& id, uint32_t& kind,
                                                  uint32_t& instance, tStatus& status);
  virtual iPrimitive* findPrimitiveAndInstance(const ConfigV1ki::ComponentUID& uid, uint32_t& kind,
                                               uint32_t& instance, tStatus& status);
  virtual iPrimitive* findPrimitive(const ConfigV1ki::ComponentUID& uid, uint32_t& id, tStatus& status);
  // 36
  virtual void createAdcPrimitive(tStatus& status) = 0;

  void setRegisterMaps(nPrivateEndpoint::tPrivateEndpoint* privateEndpoint,
                       nCoreBasebandEndpoint::tCoreBasebandEndpoint* coreBaseband,
                       nRxBasebandEndpoint::tRxBasebandEndpoint* rxBaseband,
                       nTxBasebandEndpoint::tTxBasebandEndpoint* txBaseband);
  void setComponentConfigurations(const JesdConfiguration& jesd, const Dac38j84Configuration& dac,
                                  const BasecardClockConfiguration& clock);
  void setStepObserver(iBringUpStepObserver* observer) { observer_ = observer; }

  CBA2PrimitiveManager(const CBA2PrimitiveManager&) = delete;
  CBA2PrimitiveManager& operator=(const CBA2PrimitiveManager&) = delete;

  // What the manager holds, for the derived class and for checks.
  BasecardPowerPrimitive* powerPrimitive() const { return power_; }
  BasecardClockPrimitive* clockPrimitive() const { return clock_; }
  ReferenceClockOutputEnablePrimitive* referenceOutputs() const { return referenceOutputs_; }
  Dac38j84Primitive* dacPrimitive() const { return dac_; }
  JesdInitialization* jesdPrimitive() const { return jesd_; }
  BasecardTemperatureSensorPrimitive* boardTemperatureSensor() const { return boardTemperature_; }
  S7XADCTemperatureSensorPrimitive* fpgaTemperatureSensor() const { return fpgaTemperature_; }
  PowerSensorPrimitive* powerSensor() const { return powerSensor_; }
  const SettingListenerMap& settingListeners() const { return settingListeners_; }
  size_t componentCount() const { return components_.size(); }
  SettlingTimerHandler* settlingService(uint32_t instance) const {
    return instance < 2 ? settlingServices_[instance] : nullptr;
  }

protected:
  explicit CBA2PrimitiveManager(rfkyoreserve::iReservationPolicyRegistrar* reservations);

  // Hands a settling service (0 or 1) to this manager, which deletes the one it replaces.
  void setSettlingService(uint32_t instance, SettlingTimerHandler* service);
  // Deletes every basecard primitive and forgets every setting key and component; the settling
  // services stay. The derived class deletes the ADC and clears its interfaces first.
  void releaseBasecardPrimitives();
  // Removes every setting key naming primitive (before it is deleted).
  void forgetSettingListener(iPrimitive* primitive);
  // Deletes an owned object through its deleting destructor and clears the pointer.
  template <typename T>
  static void release(T*& object) {
    nQX9713K000::nQXAPAL000::deleteObject(object);
    object = nullptr;
  }
  // Forgets an owned primitive's keys, deletes it and clears the pointer.
  template <typename T>
  void retire(T*& primitive) {
    forgetSettingListener(primitive);
    release(primitive);
  }
  // The ADC primitive's three interfaces (all null when it could not be created).
  void setAdcInterfaces(iAdcBringUp* bringUp, iAdcIqRouting* iqRouting, iAdcJesdInterface* jesd) {
    adcBringUp_ = bringUp;
    adcIqRouting_ = iqRouting;
    adcJesd_ = jesd;
  }

  nPrivateEndpoint::tPrivateEndpoint* privateEndpoint_ = nullptr;
  nCoreBasebandEndpoint::tCoreBasebandEndpoint* coreBaseband_ = nullptr;
  nRxBasebandEndpoint::tRxBasebandEndpoint* rxBaseband_ = nullptr;
  nTxBasebandEndpoint::tTxBasebandEndpoint* txBaseband_ = nullptr;
  SettlingTimerHandler* settlingServices_[2] = {nullptr, nullptr};
  MemoryManagedITLMap<ConfigV1ki::ComponentUID, ComponentUIDMapElement> components_;
  iAdcBringUp* adcBringUp_ = nullptr;
  iAdcIqRouting* adcIqRouting_ = nullptr;
  iAdcJesdInterface* adcJesd_ = nullptr;
  bool configured_ = false;
  uint16_t lmkProductId_ = 0;
  uint8_t lmkRevision_ = 0;
  uint16_t adcIdentity_ = 0;
  uint8_t dacIdentityHigh_ = 0;
  uint8_t dacIdentityLow_ = 0;
  uint8_t sysrefCaptureHigh_ = 0;
  uint8_t sysrefCaptureLow_ = 0;
  BasecardPowerPrimitive* power_ = nullptr;
  BasecardClockPrimitive* clock_ = nullptr;
  qxhtl::Vector<iPrimitive*> pllFollowers_;
  ReferenceClockOutputEnablePrimitive* referenceOutputs_ = nullptr;
  Dac38j84Primitive* dac_ = nullptr;
  JesdInitialization* jesd_ = nullptr;
  BasecardTemperatureSensorPrimitive* boardTemperature_ = nullptr;
  S7XADCTemperatureSensorPrimitive* fpgaTemperature_ = nullptr;
  PowerSensorPrimitive* powerSensor_ = nullptr;
  SettingListenerMap settingListeners_;
  JesdConfiguration jesdConfiguration_{};
  Dac38j84Configuration dacConfiguration_{};
  BasecardClockConfiguration clockConfiguration_{};
  rfkyoreserve::iReservationPolicyRegistrar* reservations_;

private:
  // Reports the step to the observer, if any.
  void stepDone(bool cold, uint32_t step, const tStatus& status) const {
    if (observer_ != nullptr) observer_->stepDone(cold, step, status);
  }
  // -1074098093 when createPrimitives has not made the sensors and bring-up primitives.
  bool primitivesMissing(tStatus& status, uint64_t line) const;
  void createBasecardPrimitives(tStatus& status);

  iBringUpStepObserver* observer_ = nullptr;
};

} // namespace cbak
