// The converters and the JESD204 links on the simulated board: the clock, DAC, ADC and transceiver
// maps over the register window (a tap logs every access), the clock and DAC primitives, and the
// JESD bring-up with an ADC whose SYSREF capture is armed through its map.
#pragma once

#include <memory>

#include "bringup_rig.h"
#include "clock_rig.h"
#include "primitive_framework/adc_ad9695_primitive.h"
#include "primitive_framework/dac38j84_primitive.h"
#include "primitive_framework/jesd_initialization.h"
#include "regmaps/Ad9695Rev2RegMap.h"

namespace linksrig {

using clockrig::TapAccessor;
using nQXAPALS100::tStatus;

// Bases of the four maps on the register window. A map adds its base to a register's own offset,
// so these bases show up in the logged bus addresses.
constexpr uint32_t kDac = 0x14000;
constexpr uint32_t kTx = 0x16000;
constexpr uint32_t kAdc = 0x18000;
constexpr uint32_t kRx = 0x1A000;

class ConvertersOnBoard : public bringup::BringUpOnBoard {
protected:
  // The base fixture's SetUp has to run first, because the tap below takes the address of the
  // window that it provides.
  void SetUp() override {
    BringUpOnBoard::SetUp();
    // Every map built below gets this tap and not the window itself, so the traffic of all
    // primitives lands in one log in the order it was made.
    tap.emplace(&*window);
    clockMaps = std::make_unique<clockrig::ClockMaps<TapAccessor>>(&*tap);
    dacMap = std::make_unique<nDac38j84RegMap::tDac38j84RegMap>(&*tap, kDac, 0, 0xFFFFFFFF);
    tx = std::make_unique<nTxBasebandRegMap::tTxBasebandRegMap>(&*tap, kTx, 0, 0xFFFFFFFF);
    adcMap = std::make_unique<nAd9695Rev2RegMap::tAd9695Rev2RegMap>(&*tap, kAdc, 0, 0x2000);
    rx = std::make_unique<nRxBasebandRegMap::tRxBasebandRegMap>(&*tap, kRx, 0, 0xFFFFFFFF);
    // Has to come before the JESD object further down, whose constructor call dereferences adc.
    buildAdc();
    tStatus status;
    clock = std::make_unique<cbak::BasecardClockPrimitive>(clockrig::defaultConfiguration(), clockMaps->lmk,
                                                           clockMaps->cpld, clockMaps->core, clockMaps->jesd, 0x0006,
                                                           7, dependents, reservations.manager, status);
    // The record's types 3 and 4, and 16 and 17.
    dac = std::make_unique<cbak::Dac38j84Primitive>(cbak::boardDac38j84Configuration(), clockMaps->core, *dacMap,
                                                    *tx, 3, 4, reservations.manager, status);
    // Takes the ADC primitive itself besides the maps, which is why TearDown destroys jesd before
    // adc.
    jesd = std::make_unique<cbak::JesdInitialization>(cbak::boardJesdConfiguration(), clockMaps->jesd, *dacMap,
                                                      clockMaps->lmk, clockMaps->core, *adc, 16, 17);
    ASSERT_EQ(status.getCode(), 0);
  }
  void buildAdc() {
    // Drops the old primitive before building the next, so two never stand over the same map and
    // reservation manager.
    adc.reset();
    tStatus status;
    // The record's type 2 as the expected identity.
    adc = std::make_unique<cbak::AdcAD9695Rev2Primitive>(cbak::boardAdcConfiguration(), clockMaps->core, *adcMap, *rx,
                                                         listeners, 0x0002, nullptr, reservations.manager, status);
    ASSERT_EQ(status.getCode(), 0);
  }
  void TearDown() override {
    // Users go before what they use: the primitives, then the maps, then the tap the maps point
    // to, and last the base fixture with its window.
    jesd.reset();
    dac.reset();
    clock.reset();
    adc.reset();
    rx.reset();
    adcMap.reset();
    tx.reset();
    dacMap.reset();
    clockMaps.reset();
    tap.reset();
    BringUpOnBoard::TearDown();
  }
  // clock, dac, adc, jesd in the bring-up's order; the first failure's code.
  int64_t bringUp(bool withClock = true, bool withDac = true) {
    tStatus status;
    // One status runs through all the steps, so a step after a failure is called with that failure
    // in hand.
    if (withClock) clock->initialize(status);
    if (withDac) dac->initialize(status);
    // withDac governs the ADC as well; the link step below runs whatever was left out.
    if (withDac) adc->initialize(status);
    jesd->initialize(status);
    return status.getCode();
  }
  uint32_t word(uint32_t busAddress) {
    tStatus status;
    // Reads through the window and not the tap, so a check made by a test adds nothing to the log
    // it examines.
    return window->read32(busAddress, status);
  }
  bool txLinkUp() { return (word(0x12060) & (1u << 10)) != 0; }
  // Bits 2, 3 and 4 must be set and bit 21 clear: a word of 0x1C passes, while 0x20001C or 0x18
  // does not.
  bool rxLinkUp() { return (word(0x12040) & 0x20001Cu) == 0x1Cu; }

  // Optional because it can only be built once the base fixture's SetUp has made the window.
  std::optional<TapAccessor> tap;
  std::unique_ptr<clockrig::ClockMaps<TapAccessor>> clockMaps;
  std::unique_ptr<nDac38j84RegMap::tDac38j84RegMap> dacMap;
  std::unique_ptr<nTxBasebandRegMap::tTxBasebandRegMap> tx;
  std::unique_ptr<nAd9695Rev2RegMap::tAd9695Rev2RegMap> adcMap;
  std::unique_ptr<nRxBasebandRegMap::tRxBasebandRegMap> rx;
  cbak::AdcAD9695Rev2Primitive::tListeners listeners;
  std::unique_ptr<cbak::AdcAD9695Rev2Primitive> adc;
  clockrig::Reservations reservations;
  cbak::BasecardClockPrimitive::tDependents dependents;
  std::unique_ptr<cbak::BasecardClockPrimitive> clock;
  std::unique_ptr<cbak::Dac38j84Primitive> dac;
  std::unique_ptr<cbak::JesdInitialization> jesd;
};

} // namespace linksrig
