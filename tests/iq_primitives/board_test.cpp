// The primitives over the device's register-map collection on the simulated board: the board counts
// their writes per bus address, placed map and register, a repeated message writes nothing, and
// the read-backs (Vcom registers, DAC register 3) come from the board's cards and converters.
#include "iq_rig.h"
#include "primitive_framework/bringup_rig.h"

namespace iqtest {
namespace {

using board::RegisterWriteCounts;

class OnBoard : public bringup::BringUpOnBoard {
protected:
  void SetUp() override {
    BringUpOnBoard::SetUp();
    settling.emplace();
    settling->teachFixed(uid::kOutA);
  }
  void TearDown() override {
    settling.reset();
    BringUpOnBoard::TearDown();
  }
  // (register path, writes) of a placed map.
  std::vector<std::pair<std::string, uint64_t>> counts(const char* map, uint32_t base = 0xFFFFFFFF) {
    const board::PlacedMap* placed = RegisterWriteCounts::find(map, base);
    EXPECT_NE(placed, nullptr) << map;
    std::vector<std::pair<std::string, uint64_t>> result;
    if (placed == nullptr) return result;
    for (const auto& count : board->writeCounts().byRegister(*placed)) result.emplace_back(count.reg->path, count.writes);
    return result;
  }

  std::optional<qxtest::SettlingRecorder> settling;
  qxhtl::Vector<cbak::iPrimitive::PrimitiveListenerData> listeners;
};

using Counts = std::vector<std::pair<std::string, uint64_t>>;

TEST_F(OnBoard, WritesAreCountedPerAddressMapAndRegister) {
  tStatus status;
  wqtiqk::IqOutSwitchPrimitive outSwitch(&maps->getIqOut0CpldRegMap()->signalPath, uid::kOutA, uid::kOutB,
                                         uid::kOutC, uid::kOutD, uid::kOutE, listeners, &settling->handler(), status);
  wqtiqk::IqOutCommonModePrimitive common(&maps->getIqOut0CpldRegMap()->vcomControl,
                                          &maps->getIqOut0CpldRegMap()->bandGap, uid::kOutU0, uid::kOutU1,
                                          uid::kOutU2, listeners, &settling->handler(), status);
  board->writeCounts().reset();
  const unsigned int id = 256;
  outSwitch.sendMessages(1, &id, 1, message(8), status);
  common.ConfigV1_sendMessage(261, message(8), status);
  ASSERT_EQ(status.getCode(), 0);

  EXPECT_EQ(board->writeCounts().at(bus::kOutRouting), 1u);
  EXPECT_EQ(board->writeCounts().at(bus::kOutAmplifier), 1u);
  EXPECT_EQ(counts("IqOut0CpldRegMap"),
            (Counts{{"vcomControl.vcom.iqVcomControl", 1},
                    {"vcomControl.vcom.iqPrimaryVcomIControl", 1},
                    {"vcomControl.vcom.iqPrimaryVcomQControl", 1},
                    {"vcomControl.vcom.iqSecondaryVcomIControl", 1},
                    {"vcomControl.vcom.iqSecondaryVcomQControl", 1},
                    {"signalPath.iqOutRoutingControl", 1},
                    {"signalPath.iqOutAmplifierRoutingControl", 1},
                    {"bandGap.ad5683.dacCommandRegister", 1},
                    {"bandGap.ad5683.dacControlRegister", 1}}));
  EXPECT_EQ(board->writeCounts().inMap(*RegisterWriteCounts::find("IqOut0CpldRegMap")), 9u);
  // Each of the four Vcom read-backs is a read request: one write to the endpoint's register port.
  EXPECT_EQ(board->writeCounts().total(), 13u);
  EXPECT_EQ(counts("TxDcEndpoint"), (Counts{{"regPortInterface.readDataControlReg", 4}}));
  bool listed = false;
  for (const auto& map : board->writeCounts().byMap()) {
    if (std::string(map.map->map) == "IqOut0CpldRegMap") listed = map.writes == 9;
  }
  EXPECT_TRUE(listed);

  // The Vcom registers kept what was written: a repeat reads them back, matches and writes nothing.
  board->writeCounts().reset();
  common.onListAbort(status);
  common.ConfigV1_sendMessage(261, message(1), status);
  outSwitch.sendMessages(1, &id, 1, message(1), status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(counts("IqOut0CpldRegMap"),
            (Counts{{"bandGap.ad5683.dacCommandRegister", 1}, {"bandGap.ad5683.dacControlRegister", 1}}));
  board->writeCounts().reset();
  common.ConfigV1_sendMessage(261, message(1), status);
  EXPECT_EQ(board->writeCounts().total(), 0u);
}

// A list's end makes the gain's record unknown without reading the converter: the next message
// writes register 3 again, though its shadow already holds the gain.
TEST_F(OnBoard, DacGainForgetsRegisterThreeWithoutReadingTheConverter) {
  tStatus status;
  nQX9713K000::BasecardDacGainPrimitive gain(&maps->getTxBasebandEndpoint()->dac38j84, listeners,
                                             &settling->handler(), uid::kDacGain, status);
  const ConfigV1ki::GainSetting nine{9, uid::kDacGain};
  gain.ConfigV1_setGains(8, &nine, 1, status);
  gain.ConfigV1_sendMessage(1, 8, message(1), status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(counts("Dac38j84RegMap"), (Counts{{"config3", 1}}));
  board->writeCounts().reset();
  gain.onListAbort(status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(maps->getTxBasebandEndpoint()->dac38j84.config3.shadow & 0xF000, 0x9000u);
  EXPECT_TRUE(maps->getTxBasebandEndpoint()->dac38j84.config3.dirty);
  gain.ConfigV1_sendMessage(1, 8, message(1), status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(counts("Dac38j84RegMap"), (Counts{{"config3", 1}}));
}

TEST_F(OnBoard, PlacementsAreFoundByMapAndBase) {
  EXPECT_NE(RegisterWriteCounts::find("EndpointRequiredRegs", 0x17FF0), nullptr);
  EXPECT_EQ(RegisterWriteCounts::find("EndpointRequiredRegs", 0x17FF4), nullptr);
  EXPECT_EQ(RegisterWriteCounts::find("NoSuchMap"), nullptr);
  EXPECT_EQ(RegisterWriteCounts::find("RxBasebandRegMap")->busBase, 0x1A000u);
}

} // namespace
} // namespace iqtest
