// The converters and the JESD204 links on the simulated board: the clock, DAC, ADC and transceiver
// maps over the register window (a tap logs every access), the clock and DAC primitives, and the
// JESD bring-up with an ADC whose SYSREF capture is armed through its map.
#pragma once

#include <memory>

#include "bringup_rig.h"
#include "clock_rig.h"
#include "primitive_framework/dac38j84_primitive.h"
#include "primitive_framework/jesd_initialization.h"
#include "regmaps/Ad9695Rev2RegMap.h"

namespace linksrig {

using clockrig::TapAccessor;
using nQXAPALS100::tStatus;

constexpr uint32_t kDac = 0x14000;
constexpr uint32_t kTx = 0x16000;
constexpr uint32_t kAdc = 0x18000;

// The ADC's SYSREF capture as the converter's JESD interface programs it.
class AdcCaptureOnMap : public cbak::iAdcJesdInterface {
public:
  explicit AdcCaptureOnMap(nAd9695Rev2RegMap::tAd9695Rev2RegMap& adc) : adc_(adc) {}
  void armSysrefCapture(tStatus& status, bool force) override {
    if (status.isFatal()) return;
    adc_.sysRefControl.setRegister(0, status);
    adc_.sysRefControl.setRegister(0x4, status);
    adc_.sysRefControl.flush(status, force);
    adc_.sysRefNShotControl.setRegister(adc_.sysRefNShotControl.getRegister() & ~0xFu, status);
    adc_.sysRefNShotControl.flush(status, force);
    adc_.sysRefNShotControl.refresh(status);
  }
  void disarmSysrefCapture(tStatus& status, bool force) override {
    if (status.isFatal()) return;
    adc_.sysRefControl.setRegister(adc_.sysRefControl.getRegister() & ~0x6u, status);
    adc_.sysRefControl.flush(status, force);
    adc_.sysRefControl.refresh(status);
  }

private:
  nAd9695Rev2RegMap::tAd9695Rev2RegMap& adc_;
};

class ConvertersOnBoard : public bringup::BringUpOnBoard {
protected:
  void SetUp() override {
    BringUpOnBoard::SetUp();
    tap.emplace(&*window);
    clockMaps = std::make_unique<clockrig::ClockMaps<TapAccessor>>(&*tap);
    dacMap = std::make_unique<nDac38j84RegMap::tDac38j84RegMap>(&*tap, kDac, 0, 0xFFFFFFFF);
    tx = std::make_unique<nTxBasebandRegMap::tTxBasebandRegMap>(&*tap, kTx, 0, 0xFFFFFFFF);
    adcMap = std::make_unique<nAd9695Rev2RegMap::tAd9695Rev2RegMap>(&*tap, kAdc, 0, 0x2000);
    adc = std::make_unique<AdcCaptureOnMap>(*adcMap);
    tStatus status;
    clock = std::make_unique<cbak::BasecardClockPrimitive>(clockrig::defaultConfiguration(), clockMaps->lmk,
                                                           clockMaps->cpld, clockMaps->core, clockMaps->jesd, 0x0006,
                                                           7, dependents, reservations.manager, status);
    // The record's types 3 and 4, and 16 and 17.
    dac = std::make_unique<cbak::Dac38j84Primitive>(cbak::boardDac38j84Configuration(), clockMaps->core, *dacMap,
                                                    *tx, 3, 4, reservations.manager, status);
    jesd = std::make_unique<cbak::JesdInitialization>(cbak::boardJesdConfiguration(), clockMaps->jesd, *dacMap,
                                                      clockMaps->lmk, clockMaps->core, *adc, 16, 17);
    ASSERT_EQ(status.getCode(), 0);
  }
  void TearDown() override {
    jesd.reset();
    dac.reset();
    clock.reset();
    adc.reset();
    adcMap.reset();
    tx.reset();
    dacMap.reset();
    clockMaps.reset();
    tap.reset();
    BringUpOnBoard::TearDown();
  }
  // clock, dac, jesd in the bring-up's order; the first failure's code.
  int64_t bringUp(bool withClock = true, bool withDac = true) {
    tStatus status;
    if (withClock) clock->initialize(status);
    if (withDac) dac->initialize(status);
    jesd->initialize(status);
    return status.getCode();
  }
  uint32_t word(uint32_t busAddress) {
    tStatus status;
    return window->read32(busAddress, status);
  }
  bool txLinkUp() { return (word(0x12060) & (1u << 10)) != 0; }
  bool rxLinkUp() { return (word(0x12040) & 0x20001Cu) == 0x1Cu; }

  std::optional<TapAccessor> tap;
  std::unique_ptr<clockrig::ClockMaps<TapAccessor>> clockMaps;
  std::unique_ptr<nDac38j84RegMap::tDac38j84RegMap> dacMap;
  std::unique_ptr<nTxBasebandRegMap::tTxBasebandRegMap> tx;
  std::unique_ptr<nAd9695Rev2RegMap::tAd9695Rev2RegMap> adcMap;
  std::unique_ptr<AdcCaptureOnMap> adc;
  clockrig::Reservations reservations;
  cbak::BasecardClockPrimitive::tDependents dependents;
  std::unique_ptr<cbak::BasecardClockPrimitive> clock;
  std::unique_ptr<cbak::Dac38j84Primitive> dac;
  std::unique_ptr<cbak::JesdInitialization> jesd;
};

} // namespace linksrig
