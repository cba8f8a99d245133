// The device's stages take the caller's status as it comes, short or extended (216 bytes, with the
// origin of its code). The IQ daughter-card links and the built-in image start from the caller's
// code on short records of their own: the caller's record, extended or not, gets their codes back,
// and nothing reads or writes past the short ones.
#include <gtest/gtest.h>

#include <cstdint>

#include "board/board.h"
#include "session_families/device_rig.h"
#include "support/device_on_bus.h"

namespace stagerecords {
namespace {

using nQXAPALS100::tExtendedStatus;
using nQXAPALS100::tStatus;

constexpr int64_t kCallersWarning = 34816;
constexpr int64_t kCallersError = -52002;

class StageRecords : public qxtest::DeviceOnBusTest {};

// The IQ input card does not answer: its link fails while the others come up.
TEST_F(StageRecords, AnIqLinkThatFailsSetsItsErrorInAShortOrExtendedStatus) {
  board::BoardConfig config;
  config.bringUp.links.absent[static_cast<size_t>(board::LinkedCpld::IqInput)] = true;
  ASSERT_EQ(add(config), 0);
  for (const int64_t in : {int64_t{0}, kCallersWarning}) {
    SCOPED_TRACE(in);
    tStatus plain;
    tExtendedStatus extended;
    for (tStatus* status : {&plain, static_cast<tStatus*>(&extended)}) {
      if (in != 0) status->setCode(in, "test", "stage_records_test", 1);
      device->initializeIqDaughterCardLinks(*status);
    }
    EXPECT_LT(plain.getCode(), 0);
    EXPECT_EQ(extended.getCode(), plain.getCode());
    // The error replaced the warning, and the warning's origin went with it.
    EXPECT_NE(extended.getLine(), 1u);
  }
}

TEST_F(StageRecords, ABasecardErrorInAnExtendedStatusReachesTheInstrumentFpgaWithoutADownload) {
  ASSERT_EQ(add(), 0);
  tExtendedStatus basecard;
  basecard.setCode(kCallersError, "test", "stage_records_test", 1);
  device->downloadBuiltInImage(basecard);
  EXPECT_EQ(basecard.getCode(), kCallersError);
  EXPECT_EQ(device->getInstrumentFpgaStatus().getCode(), kCallersError);
}

} // namespace
} // namespace stagerecords
