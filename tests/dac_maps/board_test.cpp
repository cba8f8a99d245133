// The DAC maps on the simulated board: the DAC38J84's identification and lane-error registers, the
// DAC alarm, and a transmit endpoint on its own read-request accessor.
#include <gtest/gtest.h>

#include "register_access/read_request/io_accessor_read_request.h"
#include "regmaps/RegPortInterfaceRegMap.h"
#include "regmaps/TxBasebandEndpoint.h"
#include "support/register_window.h"

namespace {

using nQXAPALS100::tStatus;
using nTxBasebandEndpoint::tTxBasebandEndpoint;
using tReadRequestAccessor =
    nQX9713K000::tIoAccessorMappedWithReadRequest<nRegPortInterfaceRegMap::tRegPortInterfaceRegMap>;

constexpr uint32_t kEndpoint = 0x14000;

// The tests work from both ends: the maps reach the registers through bus, while converters()
// changes what the simulated board reports.
class DacOnBoard : public qxtest::RegisterWindowTest {};

TEST_F(DacOnBoard, IdentificationIsReadOnly) {
  tTxBasebandEndpoint endpoint(&bus, kEndpoint, 0, 0xFFFFFFFF);
  tStatus status;
  // The capability record's types 3 (bits 3-4) and 4 (bits 0-2).
  EXPECT_EQ(endpoint.dac38j84.config127.readRegister(status), 0x1Cu);
  // The write goes through the window at register 127 times 4, 0x1FC, going round the map, so it
  // is the board itself that has to ignore it.
  window->write32(kEndpoint + 0x1FC, 0xFFFF, status);
  EXPECT_EQ(endpoint.dac38j84.config127.readRegister(status), 0x1Cu);
  unsigned long field = 0;
  endpoint.dac38j84.read(0x700001FC, field, status, 0);  // bits 3-4
  EXPECT_EQ(field, 3u);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(DacOnBoard, LaneErrorsEchoWhatWasWrittenAndWhatTheBoardRaises) {
  tTxBasebandEndpoint endpoint(&bus, kEndpoint, 0, 0xFFFFFFFF);
  tStatus status;
  // All eight lanes are set to 0 first, so that any bit seen later was put there by this test.
  for (auto& lane : endpoint.dac38j84.laneError) lane.writeRegister(0, status, true);
  endpoint.dac38j84.laneError[2].writeDisparityError(true, status, false);
  EXPECT_EQ(endpoint.dac38j84.laneError[2].readRegister(status), 0x100u);
  // Lane 2 holds a bit written by the host and lane 5 one raised by the board. The loop reads
  // every lane to show that neither source spills into a neighbour.
  converters().setDacLaneErrors(5, 0x2000);
  for (uint32_t lane = 0; lane < 8; ++lane) {
    const uint32_t expected = lane == 2 ? 0x100 : lane == 5 ? 0x2000 : 0;
    EXPECT_EQ(endpoint.dac38j84.laneError[lane].readRegister(status), expected) << lane;
  }
  converters().setDacLaneErrors(5, 0);
  EXPECT_FALSE(endpoint.dac38j84.laneError[5].readLinkConfigError(status));
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(DacOnBoard, TheAlarmFollowsTheBoard) {
  tTxBasebandEndpoint endpoint(&bus, kEndpoint, 0, 0xFFFFFFFF);
  auto& control = endpoint.txBaseband.dacControl;
  tStatus status;
  control.writeRegister(0x10003, status, false);  // the alarm bit is not the host's to set
  EXPECT_FALSE(control.readDacAlarm(status));
  // getRegister returns the map's own copy, which readDacAlarm has just refreshed: bits 0 and 1
  // were kept and the written bit 16 was not.
  EXPECT_EQ(control.getRegister(), 0x3u);
  converters().setDacAlarm(true);
  EXPECT_TRUE(control.readDacAlarm(status));
  // The alarm adds 0x10000 to the 0x3 written earlier, so raising it leaves the host's bits alone.
  EXPECT_EQ(control.getRegister(), 0x10003u);
  endpoint.txBaseband.dacDataControl.writeRegister(0x331, status, false);
  EXPECT_EQ(endpoint.txBaseband.dacDataControl.readRegister(status), 0x331u);
  EXPECT_EQ(status.getCode(), 0);
}

class DacWithAlarm : public DacOnBoard {
protected:
  // These values differ from what the other tests see, such as 0x8405 in place of 0x1C for the
  // identity. Since the test using them writes nothing, its readings can only come from this
  // configuration.
  board::BoardConfig boardConfig() override {
    board::BoardConfig config;
    config.converters.dacAlarm = true;
    config.converters.dacIdentity = 0x8405;
    config.converters.dacLaneErrors[7] = 0x1;
    return config;
  }
};

TEST_F(DacWithAlarm, ReportsWhatTheConfigurationSays) {
  tTxBasebandEndpoint endpoint(&bus, kEndpoint, 0, 0xFFFFFFFF);
  tStatus status;
  EXPECT_TRUE(endpoint.txBaseband.dacControl.readDacAlarm(status));
  EXPECT_EQ(endpoint.dac38j84.config127.readRegister(status), 0x8405u);
  EXPECT_EQ(endpoint.dac38j84.laneError[7].readRegister(status), 0x1u);
}

// The collection's second transmit endpoint: on the endpoint's read-request accessor, whose reads
// travel through the very port registers the endpoint flushes and refreshes.
TEST_F(DacOnBoard, AnEndpointOnItsOwnPortSurvivesFlushingAndRefreshingThatPort) {
  // The port sits at offset 0x3FC0 of the endpoint, inside the range that the endpoint's own port
  // map covers. Walking the endpoint therefore touches the registers that are carrying its reads.
  tReadRequestAccessor readRequests(&*whole, &*window, kEndpoint + 0x3FC0);
  tTxBasebandEndpoint endpoint(&readRequests, kEndpoint, 0, 0xFFFFFFFF);
  tStatus status;
  // setRegister changes only the map's copy; the flush below carries it to the board.
  endpoint.dac38j84.config3.setRegister(0xA000, status);
  endpoint.markDirtyRegMap();
  endpoint.flushRegMap(true, status);
  EXPECT_EQ(status.getCode(), 0);
  // The count is taken as a difference because requests may already have been made. Refreshing
  // reads 107 DAC registers, 3 of the baseband interface, 4 of the endpoint's required registers
  // and 5 of the port, one request each: 119.
  const uint64_t before = block().readRequests();
  endpoint.refreshRegMap(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(block().readRequests() - before, 119u);
  EXPECT_EQ(endpoint.dac38j84.config127.getRegister(), 0x1Cu);
  // Getting 0xA000 back shows that the flush reached the chip and that the refresh read the right
  // register afterwards.
  EXPECT_EQ(endpoint.dac38j84.config3.getRegister(), 0xA000u);
  EXPECT_EQ(endpoint.endpointRequired.register00.getRegister(), 0x97130004u);
}

} // namespace
