// The composite idle tracker of the platform layer: identifiers, their holders and idle flags, and
// how a call treats the caller's status record.
#include <gtest/gtest.h>

#include <cstring>

#include "kalsim/idle_tracker.h"
#include "kalsim/kalsim.h"
#include "platform/status/status.h"
#include "qxkal/idle_tracker.h"
#include "support/platform_fixture.h"

namespace {

using nQXAPALS100::tStatus;
namespace tracker = kalsim::idleTracker;

// Drives the idle tracker through its C-style calls and reads the outcome back through the kalsim
// inspection functions. An identifier starts with one reference and flagged idle, reference calls
// move its count, and the release that brings the count to zero removes it. The incoming status
// steers each call: an error already in it makes the call a no-op, while a warning lets it run.
// Identifiers come from state shared by the whole process, so the exact list comparisons rely on a
// tracker that starts empty.
class IdleTrackerTest : public qxtest::PlatformTest {};

TEST_F(IdleTrackerTest, CreateHandsOutFreshNonzeroIdentifiersHoldingOneReferenceAndIdle) {
  tStatus status;
  const uint32_t first = rfCompositeIdleTracker_createIdleID(&status);
  const uint32_t second = rfCompositeIdleTracker_createIdleID(&status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_NE(first, second);
  // The whole list is compared, so an identifier left over from earlier work would fail here just
  // as a wrong order would.
  EXPECT_EQ(tracker::liveIds(), (std::vector<uint32_t>{first, second}));
  EXPECT_EQ(tracker::references(first), 1u);
  EXPECT_EQ(tracker::idleFlag(first), true);
}

TEST_F(IdleTrackerTest, TheLastReleaseForgetsTheIdentifier) {
  tStatus status;
  const uint32_t id = rfCompositeIdleTracker_createIdleID(&status);
  rfCompositeIdleTracker_increaseReferenceCount(id, &status);
  EXPECT_EQ(tracker::references(id), 2u);
  rfCompositeIdleTracker_releaseIdleID(id, &status);
  EXPECT_EQ(tracker::references(id), 1u);
  rfCompositeIdleTracker_releaseIdleID(id, &status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_TRUE(tracker::liveIds().empty());
  // The flag is optional: no value means the identifier is unknown, which is different from false,
  // a live identifier that is busy.
  EXPECT_FALSE(tracker::idleFlag(id).has_value());
  // A new identifier is never one that is still live.
  const uint32_t other = rfCompositeIdleTracker_createIdleID(&status);
  // The first of the two is still live at this point, which is the case the rule covers. Neither
  // is compared with the released identifier.
  const uint32_t another = rfCompositeIdleTracker_createIdleID(&status);
  EXPECT_NE(other, another);
}

TEST_F(IdleTrackerTest, SetStatusRecordsTheIdleFlagAndAllIdleCombinesThem) {
  tStatus status;
  const uint32_t a = rfCompositeIdleTracker_createIdleID(&status);
  const uint32_t b = rfCompositeIdleTracker_createIdleID(&status);
  EXPECT_TRUE(tracker::allIdle());
  // 0 marks an identifier busy and 1 idle. One busy identifier is enough to make allIdle false,
  // even though a stays idle.
  rfCompositeIdleTracker_setStatus(b, 0, &status);
  EXPECT_EQ(tracker::idleFlag(a), true);
  EXPECT_EQ(tracker::idleFlag(b), false);
  EXPECT_FALSE(tracker::allIdle());
  rfCompositeIdleTracker_setStatus(b, 1, &status);
  EXPECT_TRUE(tracker::allIdle());
  EXPECT_EQ(status.getCode(), 0);
}

// Each call on an identifier that is not live: the unknown-identifier code, and nothing changes.
TEST_F(IdleTrackerTest, AnUnknownIdentifierIsAnErrorForEveryCall) {
  struct Case {
    const char* name;
    void (*call)(uint32_t id, nQXAPALS100_tStatus* status);
  };
  const Case cases[] = {
      {"increase", [](uint32_t id, nQXAPALS100_tStatus* s) { rfCompositeIdleTracker_increaseReferenceCount(id, s); }},
      {"release", [](uint32_t id, nQXAPALS100_tStatus* s) { rfCompositeIdleTracker_releaseIdleID(id, s); }},
      {"setStatus", [](uint32_t id, nQXAPALS100_tStatus* s) { rfCompositeIdleTracker_setStatus(id, 0, s); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a reset in each round, the identifier created by the previous case would still be
    // live and the exact liveIds comparison below would fail.
    tracker::reset();
    tStatus status;
    const uint32_t live = rfCompositeIdleTracker_createIdleID(&status);
    for (uint32_t unknown : {0u, live + 1}) {
      // Each call gets a fresh record. An error kept from the call with 0 would turn the call with
      // live + 1 into a no-op and still show the expected code.
      tStatus callStatus;
      c.call(unknown, &callStatus);
      EXPECT_EQ(callStatus.getCode(), tracker::kCodeUnknownId);
    }
    EXPECT_EQ(tracker::liveIds(), std::vector<uint32_t>{live});
    EXPECT_EQ(tracker::references(live), 1u);
    EXPECT_EQ(tracker::idleFlag(live), true);
  }
}

TEST_F(IdleTrackerTest, AnErrorAlreadyInTheStatusMakesEveryCallDoNothing) {
  tStatus status;
  const uint32_t id = rfCompositeIdleTracker_createIdleID(&status);
  tStatus failed;
  failed.setCode(-1074097800, "test", "test", 1);
  EXPECT_EQ(rfCompositeIdleTracker_createIdleID(&failed), 0u);
  rfCompositeIdleTracker_increaseReferenceCount(id, &failed);
  rfCompositeIdleTracker_setStatus(id, 0, &failed);
  rfCompositeIdleTracker_releaseIdleID(id, &failed);
  // This identifier is not live, yet the code stays -1074097800: the incoming error takes
  // precedence over the unknown-identifier error.
  rfCompositeIdleTracker_releaseIdleID(id + 7, &failed);
  EXPECT_EQ(failed.getCode(), -1074097800);
  EXPECT_EQ(tracker::liveIds(), std::vector<uint32_t>{id});
  EXPECT_EQ(tracker::references(id), 1u);
  EXPECT_EQ(tracker::idleFlag(id), true);
}

TEST_F(IdleTrackerTest, AWarningDoesNotStopACallAndAnErrorReplacesIt) {
  tStatus status;
  status.setCode(5, "test", "test", 1);
  const uint32_t id = rfCompositeIdleTracker_createIdleID(&status);
  EXPECT_NE(id, 0u);
  // Success leaves the caller's warning in place and does not overwrite it with 0.
  EXPECT_EQ(status.getCode(), 5);
  rfCompositeIdleTracker_releaseIdleID(id + 1, &status);
  EXPECT_EQ(status.getCode(), tracker::kCodeUnknownId);
}

TEST_F(IdleTrackerTest, ACreateMadeToFailReturnsZeroAndKeepsNothing) {
  // The fault has to be armed before the call; 1 selects the next creation.
  kalsim::faults::failNth(kalsim::FaultPoint::IdleIdCreation, 1);
  tStatus status;
  EXPECT_EQ(rfCompositeIdleTracker_createIdleID(&status), 0u);
  EXPECT_EQ(status.getCode(), tracker::kCodeCreateFailed);
  EXPECT_TRUE(tracker::liveIds().empty());
}

// An extended record learns where the tracker's code came from, as one set by the driver would.
TEST_F(IdleTrackerTest, AnExtendedStatusCarriesTheTrackersOrigin) {
  nQXAPALS100::tExtendedStatus status;
  rfCompositeIdleTracker_setStatus(42, 1, &status);
  EXPECT_EQ(status.getCode(), tracker::kCodeUnknownId);
  EXPECT_STREQ(status.getComponent(), "idletrack");
  EXPECT_STREQ(status.getFile(), "kal/src/idle_tracker");
  // Only a nonzero line is required, so moving code inside the tracker does not break this test.
  EXPECT_GT(status.getLine(), 0u);
}

TEST_F(IdleTrackerTest, ResetForgetsEveryIdentifier) {
  tStatus status;
  rfCompositeIdleTracker_createIdleID(&status);
  kalsim::reset();
  EXPECT_TRUE(tracker::liveIds().empty());
  // Numbering starts again at 1, so an identifier kept from before a reset can name a different
  // one afterwards.
  EXPECT_EQ(rfCompositeIdleTracker_createIdleID(&status), 1u);
}

} // namespace
