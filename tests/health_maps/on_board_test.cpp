// The health maps on the simulated board, through the mapped register window and the endpoints'
// read-request interfaces: the readings the board reports, the power monitor's status, pulses
// delivered once, and the IQ cards' TMP112 engines brought up and read as the sensor primitive does.
#include <gtest/gtest.h>

#include <optional>

#include "board/fpga/layout.h"
#include "register_access/accessors/io_accessor_mapped.h"
#include "register_access/read_request/io_accessor_read_request.h"
#include "regmaps/DCHealthMonitorControlRegMap.h"
#include "regmaps/HealthMonitorControlRegMap.h"
#include "regmaps/HealthRegMap.h"
#include "regmaps/IqTempMonitorRegMap.h"
#include "regmaps/PowerMonitorRegMap.h"
#include "regmaps/RegPortInterfaceRegMap.h"
#include "regmaps/S7XADCRegMap.h"
#include "regmaps/TempMonitorRegMap.h"
#include "support/board_fixture.h"
#include "support/regmap_checks.h"

namespace {

using nQXAPALS100::tStatus;
using tReadRequestAccessor =
    nQX9713K000::tIoAccessorMappedWithReadRequest<nRegPortInterfaceRegMap::tRegPortInterfaceRegMap>;
using board::fpga::Endpoint;

// Gives the tests two accessors over the simulated board's BAR. The window carries direct register
// access, and both together carry the read-request accessors.
class HealthOnBoard : public qxtest::BoardTest {
protected:
  void SetUp() override {
    // The BAR's address, size and mapping come from the base fixture, so its SetUp has to run
    // before the accessors are built.
    BoardTest::SetUp();
    // The window covers 0x30000 bytes starting 0x10000 into the BAR. Map bases and the addresses
    // given to health() are bus addresses in this window, such as 0x10400, and not BAR offsets.
    window.emplace(0x30000, physical + 0x10000, bar + 0x10000, false);
    whole.emplace(barSize, physical, bar, false);
  }
  void TearDown() override {
    // The accessors use the base fixture's mapping, so they go before the base class takes the
    // board down.
    whole.reset();
    window.reset();
    BoardTest::TearDown();
  }
  // The read-request accessor of an endpoint.
  std::unique_ptr<tReadRequestAccessor> readRequests(Endpoint endpoint) {
    // The accessor is built on pointers to both optionals, so it must not outlive them. The tests
    // keep it in a local, which is destroyed before TearDown resets them.
    return std::make_unique<tReadRequestAccessor>(
        &*whole, &*window, static_cast<uint32_t>(board::fpga::endpointBase(endpoint) + board::fpga::kReadRequestInterface));
  }
  board::HealthRegisters& health() { return board->healthRegisters(); }

  std::optional<qxvyr::IoAccessorMappedPci> window;
  std::optional<qxvyr::IoAccessorMappedPci> whole;
};

TEST_F(HealthOnBoard, TheXadcReadsAlikeThroughReadRequestsAndTheWindow) {
  auto requests = readRequests(Endpoint::CoreBaseband);
  nS7XADCRegMap::tS7XADCRegMap direct(&*window, 0x10400, 0, 0xFFFFFFFF);
  nS7XADCRegMap::tS7XADCRegMap requested(requests.get(), 0x10400, 0, 0xFFFFFFFF);
  tStatus status;
  direct.tempUpperAlarmReg.writeRegister(0xB5A0, status, false);  // storage, seen by both
  // The counter is taken before both walks, so the 74 expected below is one request per record
  // from the requested map and none from the walk through the window.
  const uint64_t before = block().readRequests();
  direct.refreshRegMap(status);
  requested.refreshRegMap(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(block().readRequests() - before, 74u);
  const arm::tMapInfo& info = nS7XADCRegMap::tS7XADCRegMap::kRegMapInfo;
  for (uint32_t i = 0; i < info.recordCount; ++i) {
    // Comparing the shadows record by record shows that both paths delivered the same word for
    // each register, with the index printed on a mismatch.
    EXPECT_EQ(qxtest::recordState(info, &requested, i).shadow, qxtest::recordState(info, &direct, i).shadow) << i;
  }
  EXPECT_EQ(direct.temperatureReg.getRegister(), 0x9770u);  // the board's default code, in bits 4-15
  EXPECT_EQ(requested.tempUpperAlarmReg.getRegister(), 0xB5A0u);
  // The reading is read-only and a test can change it.
  window->write32(0x10400, 0xFFFF, status);
  EXPECT_EQ(direct.temperatureReg.readRegister(status), 0x9770u);
  ASSERT_TRUE(health().setReading(0x10400, 0xA5A0));
  unsigned long code = 0;
  requested.read(0x48000000, code, status, 0);
  EXPECT_EQ(code, 0xA5Au);
}

TEST_F(HealthOnBoard, ReadingsAndThePowerMonitorStatus) {
  nHealthRegMap::tHealthRegMap readings(&*window, 0x102C0, 0, 0xFFFFFFFF);
  tStatus status;
  readings.refreshRegMap(status);
  EXPECT_EQ(status.getCode(), 0);
  // Readings carry 8 fraction bits, so 35 degrees is 35 * 256 = 0x2300.
  EXPECT_EQ(readings.healthReg00.getRegister(), 35u * 256);
  EXPECT_EQ(readings.healthReg2C.getRegister(), 41u * 256);
  EXPECT_EQ(readings.healthReg20.getRegister(), 0x0ABCDu);
  // The board holds the negative reading in 32 bits, but the field is 16 bits wide and comes back
  // unsigned, hence 0xFF00 and not a negative number.
  ASSERT_TRUE(health().setReading(0x102C4, 0xFFFFFF00));  // -1 degree
  unsigned long value = 0;
  readings.read(0x40000004, value, status, 0);
  EXPECT_EQ(value, 0xFF00u);

  nPowerMonitorRegMap::tPowerMonitorRegMap power(&*window, 0x25000, 0, 0xFFFFFFFF);
  // The control and status registers share offset 0x04, one on the write side and one on the read
  // side. What was written can therefore be checked only through the board's own record of it.
  power.transactionControl.writeRegister(0x12, status, false);
  EXPECT_EQ(power.transactionStatus.readRegister(status), 1u);  // the read side, not what was written
  uint32_t written = 0;
  EXPECT_TRUE(health().written(0x25004, written));
  EXPECT_EQ(written, 0x12u);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(HealthOnBoard, EveryPulseArrivesOnceAndReadsBackZero) {
  tStatus status;
  // Two maps share the base 0x25000 without overlapping: the power monitor's registers end at 0x54
  // and the temperature monitor's start at 0x90.
  nTempMonitorRegMap::tTempMonitorRegMap temperature(&*window, 0x25000, 0, 0xFFFFFFFF);
  nPowerMonitorRegMap::tPowerMonitorRegMap power(&*window, 0x25000, 0, 0xFFFFFFFF);
  nHealthMonitorControlRegMap::tHealthMonitorControlRegMap control(&*window, 0x25100, 0, 0xFFFFFFFF);
  nDCHealthMonitorControlRegMap::tDCHealthMonitorControlRegMap receiveCard(&*window, 0x1F100, 0, 0xFFFFFFFF);
  nDCHealthMonitorControlRegMap::tDCHealthMonitorControlRegMap transmitCard(&*window, 0x23100, 0, 0xFFFFFFFF);
  temperature.configuration_B4.writeOneShot(true, status, false);
  // 0x8557 is the pulse on bit 15 together with the levels 0x557, which must survive the pulse.
  power.write(0x80000040, 0x8557, false, status, 0);
  control.write(0x02000000, 1, false, status, 0);
  control.write(0x80000008, 0x30000001, false, status, 0);
  receiveCard.write(0x3E000000, 1, false, status, 0);
  transmitCard.write(0x80000000, 0x80010000, false, status, 0);
  // Walks after the pulses send none again.
  for (arm::tRegMap* map : std::initializer_list<arm::tRegMap*>{&temperature, &power, &control, &receiveCard, &transmitCard}) {
    // A forced flush also writes registers that are not dirty, so a pulse left in a shadow or a
    // pending word would go out again and raise its count to 2.
    map->flushRegMap(true, status);
    map->refreshRegMap(status);
  }
  EXPECT_EQ(status.getCode(), 0);
  struct Pulse {
    uint32_t busAddress;
    unsigned bit;
  };
  const Pulse pulses[] = {{0x250B4, 15}, {0x25040, 15}, {0x25100, 16}, {0x25108, 28},
                          {0x25108, 29}, {0x1F100, 31}, {0x23100, 16}, {0x23100, 31}};
  for (const Pulse& p : pulses) {
    EXPECT_EQ(health().pulses(p.busAddress, p.bit), 1u) << std::hex << p.busAddress << " bit " << std::dec << p.bit;
  }
  // Neighbouring pulses that were not requested must stay at zero: another sensor's one-shot, and
  // bit 16 on the receive card, where only bit 31 was set.
  EXPECT_EQ(health().pulses(0x250A4, 15), 0u);
  EXPECT_EQ(health().pulses(0x1F100, 16), 0u);
  EXPECT_EQ(power.configuration_40.getRegister(), 0x557u);  // read back without the reset bit
  EXPECT_EQ(control.shutdownStatus.getRegister(), 0x1u);
}

// The TMP112 bring-up and a reading, as the sensor primitive does them, through the daughter-card
// endpoints' read requests.
TEST_F(HealthOnBoard, IqCardSensorsComeUpAndReadThroughReadRequests) {
  struct Card {
    Endpoint endpoint;
    uint32_t cpld;
    // The expected reading is in sixteenths of a degree, the TMP112's step in its 12-bit format,
    // so -5 degrees is -80.
    int16_t sixteenths;
  };
  const Card cards[] = {{Endpoint::RxDaughterCard, 0x1C000, 30 * 16}, {Endpoint::TxDaughterCard, 0x20000, -5 * 16}};
  // Only the transmit card is given a temperature. The receive card is expected to show the
  // board's own 30 degrees.
  health().setIqCardTemperature(1, -5 * 16);
  for (const Card& card : cards) {
    SCOPED_TRACE(testing::Message() << std::hex << card.cpld);
    auto requests = readRequests(card.endpoint);
    nIqTempMonitorRegMap::tIqTempMonitorRegMap sensor(requests.get(), card.cpld, 0, 0xFFFFFFFF);
    tStatus status;
    const uint64_t before = block().readRequests();
    EXPECT_FALSE(sensor.transactionStatus.readReady(status));
    // setAddress changes just the shadow, and the flush sends it. The engine reports ready only
    // after that write, as the checks on either side show.
    sensor.tempMonitorSetup.setAddress(0x48, status);
    sensor.tempMonitorSetup.flush(status, false);
    EXPECT_TRUE(sensor.transactionStatus.readReady(status));
    EXPECT_FALSE(sensor.secondStatus.readBit0(status));
    sensor.temperature_E0.refresh(status);
    EXPECT_TRUE(sensor.temperature_E0.getDataValid());
    // The 12-bit value sits in bits 4 to 15. Casting to a signed 16-bit type before the shift
    // keeps the sign: 0xFB00 is -1280, and shifted by 4 it gives -80.
    const int16_t reading = static_cast<int16_t>(static_cast<uint16_t>(sensor.temperature_E0.getValue() & 0xFFF0)) >> 4;
    EXPECT_EQ(reading, card.sixteenths);
    // The four requests are the two ready checks, the second status and the temperature refresh.
    // The setters, the flush and the getters add none.
    EXPECT_EQ(block().readRequests() - before, 4u);
    // The one-shot goes out once and reads back 0.
    sensor.configuration.writeOneShot(true, status, false);
    EXPECT_EQ(health().pulses(card.cpld + 0xE4, 15), 1u);
    EXPECT_EQ(sensor.configuration.readRegister(status), 0u);
    EXPECT_EQ(status.getCode(), 0);
  }
}

} // namespace
