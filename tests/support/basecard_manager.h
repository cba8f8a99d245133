// The basecard-only primitive manager: what the board's manager gives the basecard manager, without
// the IQ daughter cards. Kind-1 primitives through the setting keys, other kinds -52006; the ADC
// with the board's configuration; the board's DAC and JESD configurations and the default clock
// configuration; two settling services without controls. For tests, benchmarks and the program.
#pragma once

#include <stdint.h>

#include "board_description/register_map_collection.h"
#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "primitive_framework/cba2_primitive_manager.h"
#include "primitive_framework/primitive_codes.h"

namespace qxtest {

// The seven basecard values in argument order (LMK product and revision, ADC identity, DAC
// identity bits 3-4 and 0-2, SYSREF capture high and low).
struct BasecardValues {
  uint16_t lmkProductId;
  uint8_t lmkRevision;
  uint16_t adcIdentity;
  uint8_t dacIdentityHigh;
  uint8_t dacIdentityLow;
  uint8_t sysrefCaptureHigh;
  uint8_t sysrefCaptureLow;
};

class BasecardManager : public cbak::CBA2PrimitiveManager {
public:
  BasecardManager(rfkyoreserve::iReservationPolicyRegistrar* reservations,
                  nAd9695Rev2RegMap::tAd9695Rev2RegMap* adcMap)
      : CBA2PrimitiveManager(reservations), adcMap_(adcMap) {}
  ~BasecardManager() override { nQX9713K000::nQXAPAL000::deleteObject(adc_); }

  // Everything the board's manager does before createPrimitives; the settling services only when
  // asked (a test leaves them out).
  void configure(nQX9713K000::RegisterMapCollection& maps, const BasecardValues& values, bool withSettling = true) {
    setRegisterMaps(maps.getPrivateEndpoint(), maps.getCoreBasebandEndpoint(), maps.getRxBasebandEndpoint(),
                    maps.getTxBasebandEndpoint());
    setBasecardConfiguration(values.lmkProductId, values.lmkRevision, values.adcIdentity, values.dacIdentityHigh,
                             values.dacIdentityLow, values.sysrefCaptureHigh, values.sysrefCaptureLow);
    cbak::BasecardClockConfiguration clock;
    cbak::initializeDefaultClockConfiguration(clock);
    setComponentConfigurations(cbak::boardJesdConfiguration(), cbak::boardDac38j84Configuration(), clock);
    if (withSettling) createSettlingServices();
  }

  void createSettlingServices() {
    nQXAPALS100::tStatus status;
    for (uint32_t instance = 0; instance < 2; ++instance) {
      setSettlingService(instance,
                         nQX9713K000::nQXAPAL000::createObject<cbak::SettlingTimerHandler>(status, nullptr, nullptr));
    }
  }

  cbak::iPrimitive* getPrimitive(uint32_t kind, uint32_t, uint32_t id, nQXAPALS100::tStatus& status) override {
    if (status.isFatal()) return nullptr;
    if (kind == 1) return getSettingListener(static_cast<int32_t>(id), status);
    status.setCode(nQX9713K000::nQXAPAL000::kStatusResourceNotFound, nQX9713K000::nQXAPAL000::kComponentName,
                   "basecard_manager", __LINE__);
    return nullptr;
  }

  void createAdcPrimitive(nQXAPALS100::tStatus& status) override {
    if (status.isFatal()) return;
    namespace apal = nQX9713K000::nQXAPAL000;
    // The ADC's reservation policy cannot be registered twice: the old one goes first.
    retire(adc_);
    setAdcInterfaces(nullptr, nullptr, nullptr);
    listeners_.erase(listeners_.begin(), listeners_.end());
    auto* adc = apal::createObject<cbak::AdcAD9695Rev2Primitive>(
        status, cbak::boardAdcConfiguration(), coreBaseband_->coreBaseband, *adcMap_, rxBaseband_->rxBaseband,
        listeners_, adcIdentity_, settlingServices_[0], *reservations_, status);
    if (status.isFatal()) {
      apal::deleteObject(adc);
      return;
    }
    adc_ = adc;
    registerPrimitive(adc_, listeners_, status);
    addSettingListener(cbak::kSettingKeyAdc, adc_, status);
    setAdcInterfaces(adc_, adc_, adc_);
  }

  void addAcquisitionListStateListeners(listmodek::Session& session, nQXAPALS100::tStatus& status) override {
    if (status.isFatal()) return;
    if (adc_ == nullptr) {
      status.setCode(cbak::kStatusOutOfRange, nQX9713K000::nQXAPAL000::kComponentName, "basecard_manager", __LINE__);
      return;
    }
    session.addStateListener(adc_, status);
  }

  cbak::AdcAD9695Rev2Primitive* adcPrimitive() const { return adc_; }
  using CBA2PrimitiveManager::setSettlingService;

private:
  nAd9695Rev2RegMap::tAd9695Rev2RegMap* adcMap_;
  cbak::AdcAD9695Rev2Primitive::tListeners listeners_;
  cbak::AdcAD9695Rev2Primitive* adc_ = nullptr;
};

} // namespace qxtest
