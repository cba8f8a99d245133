// A basecard gain array naming the input switches' gain, which is written to the card at once, and
// the DAC's, which is staged for its next apply. Refused at any record, whichever comes first, the
// card sees no write and the DAC's next apply writes nothing of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board/board.h"
#include "kalsim/user.h"
#include "session_families/device_rig.h"

namespace wholegains {

namespace ops = nQX9713K000::nRequests;
using ops::ComponentUID;

struct GainRecord {
  uint32_t gain;
  ComponentUID uid;
};

// The receive baseband's gain control, which the input switches' gain writes.
constexpr uint32_t kGainControl = 0x1A014;
constexpr ComponentUID kInGain{1, 57, 0}, kDac{1, 26, 0}, kNothing{0x7777, 0, 0};

class WholeGainRequests : public qxtest::SessionDeviceTest {
protected:
  void SetUp() override {
    SessionDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(file.open("qx9713k_qx9713k"), 0);
  }
  void TearDown() override {
    file.close();
    SessionDeviceTest::TearDown();
  }
  int32_t gains(const std::vector<GainRecord>& records) {
    return send<ops::BasecardConfigV1_setGains>(
        file, {qxtest::callerAddress(records.data()), static_cast<uint32_t>(records.size()), 0});
  }
  // The DAC's apply (1 raises the gain, 6 lowers it): the writes it makes.
  uint64_t dacApplyWrites() {
    board->writeCounts().reset();
    for (uint32_t type : {1u, 6u}) {
      uint32_t id = 8;
      EXPECT_EQ(send<ops::BasecardConfigV1_sendMessage>(file, {1, qxtest::callerAddress(&id), 1, type, 0}), 0);
    }
    return board->writeCounts().total();
  }

  kalsim::user::File file;
};

TEST_F(WholeGainRequests, AGainArrayRefusedAtAnyRecordWritesNothing) {
  ASSERT_EQ(gains({{0, kInGain}, {4, kDac}}), 0);
  dacApplyWrites();
  ASSERT_EQ(dacApplyWrites(), 0u);
  struct Case {
    const char* name;
    std::vector<GainRecord> records;
  };
  const Case cases[] = {
      {"an unknown component after the input switches'", {{1, kInGain}, {1, kNothing}}},
      {"a DAC gain out of range after the input switches'", {{1, kInGain}, {16, kDac}}},
      {"the input switches' after the DAC's, then an unknown one", {{9, kDac}, {1, kInGain}, {1, kNothing}}},
      {"an out-of-range DAC gain after a good one and the input switches'", {{9, kDac}, {1, kInGain}, {99, kDac}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board->writeCounts().reset();
    EXPECT_NE(gains(c.records), 0);
    EXPECT_EQ(board->writeCounts().at(kGainControl), 0u);
    EXPECT_EQ(board->writeCounts().total(), 0u);
    EXPECT_EQ(dacApplyWrites(), 0u) << "the DAC's apply wrote what the refused array staged";
  }
  // Served, the same records write the gain control once and stage the DAC's gain.
  board->writeCounts().reset();
  EXPECT_EQ(gains({{1, kInGain}, {9, kDac}}), 0);
  EXPECT_EQ(board->writeCounts().at(kGainControl), 1u);
  EXPECT_GT(dacApplyWrites(), 0u);
}

} // namespace wholegains
