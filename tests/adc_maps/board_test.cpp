// The ADC maps on the simulated board: the AD9695 behind the ADC window, the window moved and put
// back around the windowed map's accesses, pulse bits that reach the chip once, and the maps on the
// receive endpoint's read-request accessor.
#include <gtest/gtest.h>

#include "adc_maps/adc_window.h"
#include "register_access/read_request/io_accessor_read_request.h"
#include "regmaps/Ad9695Rev2RegMap.h"
#include "regmaps/Ad9695WindowedRegMap.h"
#include "regmaps/RegPortInterfaceRegMap.h"
#include "regmaps/RxBasebandEndpoint.h"
#include "support/register_window.h"

namespace {

using nAd9695Rev2RegMap::tAd9695Rev2RegMap;
using nAd9695WindowedRegMap::tAd9695WindowedRegMap;
using nQXAPALS100::tStatus;
using nRxBasebandEndpoint::tRxBasebandEndpoint;
using tReadRequestAccessor =
    nQX9713K000::tIoAccessorMappedWithReadRequest<nRegPortInterfaceRegMap::tRegPortInterfaceRegMap>;

constexpr uint32_t kEndpoint = 0x18000;

class AdcOnBoard : public qxtest::RegisterWindowTest {
protected:
  uint64_t pulses(uint32_t chipAddress, uint8_t bit) { return converters().adcPulses(chipAddress, bit); }
};

TEST_F(AdcOnBoard, EachPulseArrivesOnceAlsoAfterAFailedFlush) {
  tAd9695Rev2RegMap adc(&bus, kEndpoint, 0, 0xFFFFFFFF);
  tStatus status;
  adc.set(0x0, 1, status, 0);         // chip register 0x000, bit 0
  adc.set(0x38000000, 1, status, 0);  // and bit 7
  adc.set(0x20000004, 1, status, 0);  // 0x001, bit 1
  adc.set(0x3C, 1, status, 0);        // 0x00F, bit 0
  adc.set(0x080009D0, 1, status, 0);  // 0x274, bit 4
  adc.flushRegMap(false, status);
  adc.flushRegMap(true, status);
  ASSERT_EQ(status.getCode(), 0);
  const struct {
    uint32_t chipAddress;
    uint8_t bit;
  } sent[] = {{0x000, 0x01}, {0x000, 0x80}, {0x001, 0x02}, {0x00F, 0x01}, {0x274, 0x10}};
  for (const auto& s : sent) EXPECT_EQ(pulses(s.chipAddress, s.bit), 1u) << std::hex << s.chipAddress;
  EXPECT_EQ(converters().adcRegister(0x000), 0u);

  // A failed flush keeps the pulse waiting; the next flush sends it, once.
  adc.set(0x3C, 1, status, 0);
  bus.failWrites(kEndpoint + 0x3C);
  tStatus failed;
  adc.flush(0x3C, false, failed, 0);
  EXPECT_EQ(failed.getCode(), qxtest::FaultyBus::kFailure);
  EXPECT_EQ(pulses(0x00F, 0x01), 1u);
  adc.transferReg.flush(status, false);
  adc.transferReg.flush(status, false);
  EXPECT_EQ(pulses(0x00F, 0x01), 2u);

  // A whole-register set that stores a value replaces the pending pulses with its own.
  adc.set(0x0, 1, status, 0);
  adc.set(0x80000000, 0x24, status, 0);
  adc.interfaceConfigA.flush(status, false);
  EXPECT_EQ(pulses(0x000, 0x01), 1u);
  EXPECT_EQ(converters().adcRegister(0x000), 0x24u);

  // The pulse bits of the ADC window control too.
  tRxBasebandEndpoint endpoint(&bus, kEndpoint, 0, 0xFFFFFFFF);
  endpoint.rxBaseband.set(0x0E000008, 1, status, 0);
  endpoint.rxBaseband.set(0x2E000008, 1, status, 0);
  endpoint.flushRegMap(false, status);
  endpoint.flushRegMap(true, status);
  EXPECT_EQ(converters().windowControlPulses(0x10000000), 1u);
  EXPECT_EQ(converters().windowControlPulses(0x20000000), 1u);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(AdcOnBoard, TheChipAnswersThroughTheMainWindow) {
  tAd9695Rev2RegMap adc(&bus, kEndpoint, 0, 0xFFFFFFFF);
  tStatus status;
  // The capability record's type 2, low byte then high byte.
  EXPECT_EQ(adc.chipIdLowReg.readRegister(status), 0x02u);
  EXPECT_EQ(adc.chipIdHighReg.readRegister(status), 0x00u);
  EXPECT_EQ(adc.chipGradeReg.readRegister(status), 0x42u);
  window->write32(kEndpoint + 0x10, 0x55, status);  // read-only: dropped
  EXPECT_EQ(adc.chipIdLowReg.readRegister(status), 0x02u);
  adc.scratchPadReg.writeRegister(0xAA, status, false);
  EXPECT_EQ(adc.scratchPadReg.readRegister(status), 0xAAu);
  adc.scratchPadReg.writeRegister(0x155, status, false);  // the chip keeps 8 bits
  EXPECT_EQ(adc.scratchPadReg.readRegister(status), 0x55u);
  EXPECT_EQ(status.getCode(), 0);
}

// The board's identities come from its configuration.
class AdcOfAnotherGrade : public AdcOnBoard {
protected:
  board::BoardConfig boardConfig() override {
    board::BoardConfig config;
    config.converters.adcChipIdLow = 0x12;
    config.converters.adcChipGrade = 0xA0;
    return config;
  }
};

TEST_F(AdcOfAnotherGrade, ReportsWhatTheConfigurationSays) {
  tAd9695Rev2RegMap adc(&bus, kEndpoint, 0, 0xFFFFFFFF);
  tStatus status;
  EXPECT_EQ(adc.chipIdLowReg.readRegister(status), 0x12u);
  unsigned long grade = 0;
  adc.read(0x48000018, grade, status, 0);
  EXPECT_EQ(grade, 0xAu);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(AdcOnBoard, ACoefficientBankLandsInTheUpperRegistersAndTheWindowComesBack) {
  tRxBasebandEndpoint endpoint(&bus, kEndpoint, 0, 0xFFFFFFFF);
  tAd9695WindowedRegMap windowed(&bus, kEndpoint - 0x2000, 0, 0xFFFFFFFF);
  tStatus status;
  {
    nAdcWindow::tAdcWindowScope scope(endpoint.rxBaseband, status);
    EXPECT_EQ(converters().adcWindow(), 0x2000u);
    for (uint32_t i = 0; i < 48; ++i) windowed.coefficientBank0[i].writeRegister(0x80 + i, status, false);
    windowed.progFilterControl.writeRegister(0x5, status, false);
  }
  EXPECT_EQ(status.getCode(), 0);
  for (uint32_t i = 0; i < 48; ++i) EXPECT_EQ(converters().adcRegister(0xE00 + i), 0x80 + i) << i;
  EXPECT_EQ(converters().adcRegister(0xDF8), 0x5u);
  EXPECT_EQ(converters().adcRegister(0x380), 0u) << "nothing landed in the main register space";
  EXPECT_EQ(converters().adcWindow(), 0u);
  EXPECT_EQ(endpoint.rxBaseband.adcWindowControl.readWindow(status), 0u);

  // A write in between fails: the ones after it do not happen, and W still goes back to 0.
  bus.failWrites(kEndpoint - 0x2000 + 0x3C10);  // chip register 0xF04
  {
    nAdcWindow::tAdcWindowScope scope(endpoint.rxBaseband, status);
    for (uint32_t i = 0; i < 48; ++i) windowed.coefficientBank1[i].writeRegister(0x40 + i, status, false);
  }
  EXPECT_EQ(status.getCode(), qxtest::FaultyBus::kFailure);
  EXPECT_EQ(converters().adcRegister(0xF03), 0x43u);
  EXPECT_EQ(converters().adcRegister(0xF04), 0u);
  EXPECT_EQ(converters().adcRegister(0xF05), 0u);
  EXPECT_EQ(converters().adcWindow(), 0u);

  // Even when moving the window fails, the close puts W back.
  tStatus moved;
  bus.failWrites(0x1A008);
  endpoint.rxBaseband.adcWindowControl.setWindow(0x2000, moved);
  endpoint.rxBaseband.adcWindowControl.flush(moved, false);
  EXPECT_EQ(moved.getCode(), qxtest::FaultyBus::kFailure);
  tStatus again;
  {
    nAdcWindow::tAdcWindowScope scope(endpoint.rxBaseband, again);
    window->write32(kEndpoint - 0x2000 + 0x3CC0, 0x77, again);
  }
  EXPECT_EQ(again.getCode(), 0);
  EXPECT_EQ(converters().adcRegister(0xF30), 0x77u);
  EXPECT_EQ(converters().adcWindow(), 0u);
}

// A single register outside both maps, through the window's first word.
TEST_F(AdcOnBoard, AWindowOfFourTimesAChipAddressShowsThatRegister) {
  EXPECT_EQ(nAdcWindow::windowOfChipRegister(0x1228), 0x48A0u);
  tRxBasebandEndpoint endpoint(&bus, kEndpoint, 0, 0xFFFFFFFF);
  tStatus status;
  {
    nAdcWindow::tAdcWindowScope scope(endpoint.rxBaseband, status, nAdcWindow::windowOfChipRegister(0x1228));
    EXPECT_EQ(converters().adcWindow(), 0x48A0u);
    window->write32(kEndpoint, 0x3C, status);
    EXPECT_EQ(window->read32(kEndpoint + 4, status), 0u);  // 0x1229 holds nothing yet
  }
  EXPECT_EQ(converters().adcRegister(0x1228), 0x3Cu);
  EXPECT_EQ(converters().adcWindow(), 0u);
  EXPECT_EQ(status.getCode(), 0);
}

// The collection's arrangement: the AD9695 maps and a second endpoint on the receive endpoint's
// read-request accessor.
class AdcThroughReadRequests : public AdcOnBoard {
protected:
  void SetUp() override {
    AdcOnBoard::SetUp();
    readRequests.emplace(&*whole, &*window, kEndpoint + 0x3FC0);
  }
  void TearDown() override {
    readRequests.reset();
    AdcOnBoard::TearDown();
  }
  std::optional<tReadRequestAccessor> readRequests;
};

TEST_F(AdcThroughReadRequests, ARefreshOfTheMainMapIsOneReadRequestPerRegister) {
  tAd9695Rev2RegMap adc(&*readRequests, kEndpoint, 0, 0xFFFFFFFF);
  converters().setAdcRegister(0x7CD, 0x2A);
  const uint64_t before = block().readRequests();
  tStatus status;
  adc.refreshRegMap(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(block().readRequests() - before, 251u);
  EXPECT_EQ(adc.chipIdLowReg.getRegister(), 0x02u);
  EXPECT_EQ(adc.inputNBufferCurrentControl.getRegister(), 0x2Au);
}

TEST_F(AdcThroughReadRequests, AnEndpointOnItsOwnPortSurvivesFlushingAndRefreshingThatPort) {
  tRxBasebandEndpoint endpoint(&*readRequests, kEndpoint, 0, 0xFFFFFFFF);
  tAd9695Rev2RegMap adc(&*readRequests, kEndpoint, 0, 0xFFFFFFFF);
  tStatus status;
  endpoint.markDirtyRegMap();
  endpoint.flushRegMap(true, status);
  EXPECT_EQ(status.getCode(), 0);
  const uint64_t before = block().readRequests();
  endpoint.refreshRegMap(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(block().readRequests() - before, 14u);
  EXPECT_EQ(endpoint.endpointRequired.register00.getRegister(), 0x97130003u);
  // The port still serves the maps on it.
  EXPECT_EQ(adc.chipIdLowReg.readRegister(status), 0x02u);
  endpoint.rxBaseband.adcDataControl.writeRegister(0x301, status, false);
  EXPECT_EQ(endpoint.rxBaseband.adcDataControl.readRegister(status), 0x301u);
  EXPECT_EQ(status.getCode(), 0);
}

} // namespace
