// The IQ card trees on the simulated board, each on the read-request accessor of its daughter-card
// endpoint as the device builds them: reads arrive as the endpoint's read requests, writes
// directly; the cards answer with their status words, readings, lock and multimeter results, follow
// the power levels written, and clear their pulse bits.
#include <gtest/gtest.h>

#include <optional>

#include "board/fpga/layout.h"
#include "register_access/accessors/io_accessor_mapped.h"
#include "register_access/read_request/io_accessor_read_request.h"
#include "regmaps/IqCal0CpldRegMap.h"
#include "regmaps/IqCalExt0CpldRegMap.h"
#include "regmaps/IqIn0CpldRegMap.h"
#include "regmaps/IqOut0CpldRegMap.h"
#include "regmaps/RegPortInterfaceRegMap.h"
#include "support/board_fixture.h"

namespace {

using board::IqCard;
using board::fpga::Endpoint;
using nQXAPALS100::tStatus;
using tReadRequestAccessor =
    nQX9713K000::tIoAccessorMappedWithReadRequest<nRegPortInterfaceRegMap::tRegPortInterfaceRegMap>;

class IqCardsOnBoard : public qxtest::BoardTest {
protected:
  void SetUp() override {
    BoardTest::SetUp();
    whole.emplace(barSize, physical, bar, false);
    window.emplace(0x30000, physical + 0x10000, bar + 0x10000, false);
    receive.emplace(&*whole, &*window, 0x1FFC0);
    transmit.emplace(&*whole, &*window, 0x23FC0);
    output.emplace(&*transmit, 0x20000, 0, 0xFFFFFFFF);
    input.emplace(&*receive, 0x1C000, 0, 0xFFFFFFFF);
    calibration.emplace(&*transmit, 0x22000, 0, 0xFFFFFFFF);
    external.emplace(&*receive, 0x1E000, 0, 0xFFFFFFFF);
  }
  void TearDown() override {
    external.reset();
    calibration.reset();
    input.reset();
    output.reset();
    transmit.reset();
    receive.reset();
    window.reset();
    whole.reset();
    BoardTest::TearDown();
  }
  // Both cards' status words read 3.
  board::BoardConfig boardConfig() override {
    board::BoardConfig config;
    config.iqCards.inputSignalPathStatus = 3;
    config.iqCards.outputSignalPathStatus = 3;
    return config;
  }
  uint64_t requests() { return block().readRequests(); }
  board::IqCards& cards() { return board->iqCards(); }

  std::optional<qxvyr::IoAccessorMappedPci> whole;
  std::optional<qxvyr::IoAccessorMappedPci> window;
  std::optional<tReadRequestAccessor> receive;
  std::optional<tReadRequestAccessor> transmit;
  std::optional<nIqOut0CpldRegMap::tIqOut0CpldRegMap> output;
  std::optional<nIqIn0CpldRegMap::tIqIn0CpldRegMap> input;
  std::optional<nIqCal0CpldRegMap::tIqCal0CpldRegMap> calibration;
  std::optional<nIqCalExt0CpldRegMap::tIqCalExt0CpldRegMap> external;
};

TEST_F(IqCardsOnBoard, TheOutputTreeRefreshesThroughTwentySixReadRequests) {
  tStatus status;
  // What the driver wrote reaches the card directly, with no read request.
  output->vcomControl.vcom.iqPrimaryVcomIControl.setLowCode(0x1234, status).setHighCode(0xABCD, status);
  output->vcomControl.vcom.iqPrimaryVcomIControl.flush(status, false);
  output->userFlash.ufmDataType.writeRegister(0x5A5A0F0F, status, false);
  output->bandGap.ad5683.dacCommandRegister.setData(0x8001, status).setCommand(3, status);
  output->bandGap.ad5683.dacCommandRegister.flush(status, false);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(requests(), 0u);

  cards().setSignalPathStatus(IqCard::Output, 3);
  output->refreshRegMap(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(requests(), 26u);
  EXPECT_EQ(output->signalPath.iqOutStatusRegister.getStatus(), 3u);
  EXPECT_EQ(output->temperature.temperatureReading.getTemperature(), 1032u);  // 32.25 degrees
  EXPECT_EQ(output->vcomControl.vcom.iqPrimaryVcomIControl.getRegister(), 0xABCD1234u);
  EXPECT_EQ(output->userFlash.ufmDataType.getRegister(), 0x5A5A0F0Fu);
  EXPECT_EQ(output->bandGap.ad5683.dacReadbackRegister.getData(), 0x8001u);  // the data last written
  EXPECT_EQ(output->bandGap.ad5683.dacCommandRegister.getRegister(), 0x380010u);  // the write side as written

  // The input card's status comes through the receive endpoint; a knob changes it.
  cards().setSignalPathStatus(IqCard::Input, 1);
  EXPECT_EQ(input->signalPath.iqInStatusRegister.readStatus(status), 1u);
  EXPECT_EQ(input->temperature.temperatureReading.readTemperature(status), 976u);  // 30.5 degrees
  EXPECT_EQ(requests(), 28u);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(IqCardsOnBoard, ACardAnswersReadsOnlyThroughItsOwnEndpoint) {
  cards().setSignalPathStatus(IqCard::Input, 3);
  cards().setSignalPathStatus(IqCard::Output, 3);
  tStatus status;
  EXPECT_EQ(window->read32(0x2030C, status), 0xFFFFFFFFu);  // a direct read
  EXPECT_EQ(receive->read32(0x2030C, status), 0xFFFFFFFFu);  // the other endpoint's request
  EXPECT_EQ(transmit->read32(0x2030C, status), 0x3u);
  EXPECT_EQ(transmit->read32(0x1C30C, status), 0xFFFFFFFFu);
  EXPECT_EQ(receive->read32(0x1C30C, status), 0x3u);
  EXPECT_EQ(status.getCode(), 0);
  // The endpoints' own registers beside the card windows still read directly.
  EXPECT_EQ(window->read32(0x23FF0, status), 0x97130006u);
}

TEST_F(IqCardsOnBoard, PowerStatusFollowsTheLevelsThePulsesLatch) {
  tStatus status;
  auto& power = output->power;
  power.clockingPowerControl.setBit2(true, status).setBit3(true, status);
  power.clockingPowerControl.flush(status, false);
  EXPECT_TRUE(power.powerStatus0C.readBit16(status));
  EXPECT_TRUE(power.powerStatus0C.getBit2());

  // A level without its pulse is not taken; with the pulse it is, and shows at bits 2 and 3.
  power.mainPowerControl.writeBit2(true, status, false);
  EXPECT_EQ(power.mainPowerStatus.readRegister(status), 0u);
  power.mainPowerControl.writeBit3(true, status, false);
  EXPECT_EQ(power.mainPowerStatus.readRegister(status), 0xCu);
  power.mainPowerControl.setBit22(true, status).setBit23(true, status);
  power.mainPowerControl.flush(status, false);
  EXPECT_EQ(power.mainPowerStatus.readRegister(status), 0xC0000Cu);
  EXPECT_EQ(power.mainPowerControl.getRegister(), 0x400004u);  // the pulses left the shadow

  // DC-DC switching: the 2-bit field and level of a group latch with their pulse; the last group
  // has no pulse and follows each write.
  power.dcDcSwitchingPowerControl.setBits1to0(2, status).setBit2(true, status).setBit3(true, status);
  power.dcDcSwitchingPowerControl.setBits13to12(1, status).setBit15(true, status);
  power.dcDcSwitchingPowerControl.flush(status, false);
  EXPECT_EQ(power.dcDcSwitchingPowerStatus.readRegister(status), 0x9006u);
  EXPECT_EQ(status.getCode(), 0);

  // The input card's rails behind the receive endpoint.
  input->power.dcDcSwitchingPowerControl.setBits5to4(3, status).setBit6(true, status).setBit7(true, status);
  input->power.dcDcSwitchingPowerControl.flush(status, false);
  EXPECT_EQ(input->power.dcDcSwitchingPowerStatus.readRegister(status), 0x70u);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(IqCardsOnBoard, CalibrationPowerSynthesizerLockAndPulses) {
  tStatus status;
  auto& card = *calibration;
  EXPECT_FALSE(card.power.powerStatus.readBit3(status));
  card.power.powerControl.setBit2(true, status).setBit3(true, status);
  card.power.powerControl.flush(status, false);
  EXPECT_TRUE(card.power.powerStatus.readBit3(status));
  EXPECT_TRUE(card.power.powerStatus.getBit2());

  EXPECT_TRUE(card.signalPath.calSynthRefClockControl.readBit12(status));
  cards().setSynthesizerLocked(false);
  EXPECT_FALSE(card.signalPath.calSynthRefClockControl.readBit12(status));

  // A pulse bit of a read-write register reads back 0 and is counted; the level stays.
  card.signalPath.calSignalSourceSelectRouting.setSource(2, status).setBit2(true, status);
  card.signalPath.calSignalSourceSelectRouting.flush(status, false);
  EXPECT_EQ(card.signalPath.calSignalSourceSelectRouting.readRegister(status), 0x2u);
  EXPECT_EQ(cards().pulses(0x220C4, 2), 1u);
  output->signalPath.iqOutAmplifierRoutingControl.setBits3to0(6, status).setBit4(true, status);
  output->signalPath.iqOutAmplifierRoutingControl.flush(status, false);
  EXPECT_EQ(output->signalPath.iqOutAmplifierRoutingControl.readRegister(status), 0x6u);
  EXPECT_EQ(cards().pulses(0x20304, 4), 1u);
  EXPECT_EQ(status.getCode(), 0);
}

// Joins a result's high and low words into the signed value they carry (the sign at bit 58 or 45).
int64_t joined(uint32_t high, uint32_t low, unsigned bits) {
  const uint64_t raw = (static_cast<uint64_t>(high) << 32) | low;
  const unsigned unused = 64 - bits;
  return static_cast<int64_t>(raw << unused) >> unused;
}

TEST_F(IqCardsOnBoard, AMultimeterAcquisitionThroughTheMap) {
  tStatus status;
  cards().setDmmResults(IqCard::Calibration, {-1000000000000LL, 7, -2, 0x1FFFFFFFFFFFLL});
  auto& dmm = calibration->dmm.dmm;
  auto& control = dmm.acquisitionControlReg;
  control.setMeasurementCount(8191, status).setBit17(true, status);
  control.flush(status, false);
  control.writeClear(true, status, false);
  EXPECT_FALSE(dmm.acquisitionStatusReg.readBit0(status));
  control.writeStart(true, status, false);
  EXPECT_EQ(cards().acquisitions(0x22200), 1u);
  EXPECT_TRUE(dmm.acquisitionStatusReg.readBit0(status));
  EXPECT_FALSE(dmm.acquisitionStatusReg.getBit1());
  dmm.refreshRegMap(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(joined(dmm.result0HighReg.getValue(), dmm.result0LowReg.getValue(), 59), -1000000000000LL);
  EXPECT_EQ(joined(dmm.result1HighReg.getValue(), dmm.result1LowReg.getValue(), 59), 7);
  EXPECT_EQ(joined(dmm.result2HighReg.getValue(), dmm.result2LowReg.getValue(), 46), -2);
  EXPECT_EQ(joined(dmm.result3HighReg.getValue(), dmm.result3LowReg.getValue(), 46), 0x1FFFFFFFFFFFLL);
  EXPECT_EQ(control.getRegister(), 8191u);  // the count stays, the pulses left
  EXPECT_EQ(cards().pulses(0x22200, 17), 1u);

  // A clear pulse takes the done bit back; the external card's multimeter holds its own results,
  // negative by default.
  control.writeClear(true, status, false);
  EXPECT_FALSE(dmm.acquisitionStatusReg.readBit0(status));
  auto& other = external->dmm.dmm;
  other.acquisitionControlReg.writeStart(true, status, false);
  other.refreshRegMap(status);
  EXPECT_TRUE(other.acquisitionStatusReg.getBit0());
  EXPECT_LT(joined(other.result0HighReg.getValue(), other.result0LowReg.getValue(), 59), 0);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(IqCardsOnBoard, ABoardCalibrationAcquisition) {
  tStatus status;
  auto& boardCal = calibration->boardCal;
  EXPECT_EQ(boardCal.acquisitionResult.readResult(status), 0u);  // nothing measured yet
  cards().setBoardCalibrationResult(0x123456);
  boardCal.acquisitionControl.setMeasurementCount(127, status).setBit15(true, status);
  boardCal.acquisitionControl.setSelection(0x1E, status).setBit24(true, status);
  boardCal.acquisitionControl.flush(status, false);
  boardCal.acquisitionControl.writeStart(true, status, false);
  boardCal.refreshRegMap(status);
  EXPECT_TRUE(boardCal.acquisitionStatus.getBit0());
  EXPECT_FALSE(boardCal.acquisitionStatus.getBit1());
  EXPECT_EQ(boardCal.acquisitionResult.getResult(), 0x123456u);
  EXPECT_EQ(boardCal.acquisitionControl.getRegister(), 0x1E007Fu);
  EXPECT_EQ(status.getCode(), 0);
}

// A converter takes its count and its input selection only from a word written with their take
// pulses, and holds them through writes without.
TEST_F(IqCardsOnBoard, AConverterTakesItsCountAndSelectionWithTheirPulses) {
  const struct {
    const char* name;
    uint32_t control;
    uint32_t word;
    uint32_t count;
    uint32_t selection;
  } writes[] = {
      {"board calibration: fields without pulses", 0x22280, 0x00E8007F, 0, 0},
      {"board calibration: the count's pulse", 0x22280, 0x00E8807F, 0x7F, 0},
      {"board calibration: the selection's pulse", 0x22280, 0x01F000FF, 0x7F, 0xF00000},
      {"board calibration: both", 0x22280, 0x0120807F | (1u << 28), 0x7F, 0x200000},
      {"multimeter: fields without pulses", 0x22200, 0x00801FFF, 0, 0},
      {"multimeter: the count's pulse", 0x22200, 0x00821FFF, 0x1FFF, 0},
      {"multimeter: the selection's pulse", 0x22200, 0x0181FFFF, 0x1FFF, 0x800000},
      {"multimeter: the count's pulse and a clear selection", 0x22200, 0x0003FFFF, 0x1FFFF, 0x800000},
      {"external multimeter: its own", 0x1E200, 0x01823FFF, 0x3FFF, 0x800000},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.name);
    tStatus status;
    window->write32(w.control, w.word, status);
    ASSERT_EQ(status.getCode(), 0);
    const board::IqCards::ConverterSetting taken = cards().converterSetting(w.control);
    EXPECT_EQ(taken.count, w.count);
    EXPECT_EQ(taken.selection, w.selection);
  }
}

} // namespace
