// Pollers, status-register checks and their pools, and the read resources that hand them to
// list-mode sessions.
#include <gtest/gtest.h>

#include "fake_command_control.h"
#include "kalsim/kalsim.h"
#include "listmode_helpers.h"
#include "platform/status/status_codes.h"
#include "register_access/listmode/pcode/assembler.h"
#include "register_access/listmode/read_resources/list_mode_register_read_resources.h"
#include "register_access/listmode/session.h"
#include "support/platform_fixture.h"

namespace {

using nQXAPALS100::tStatus;
using StatusRegisterCheck::StatusRegisterCheckPool;
using StatusRegisterCheck::StatusRegisterCheckWithRedirection;
namespace codes = nQX9713K000::nQXAPAL000;

// Exercises the objects that let register polls and status checks go into a compiled list, from a
// single pool up to a session's commit, initiate and abort. A pool hands out 32 checks, two stores
// find pools and pollers by subsystem, and the read resources fill the stores and attach their
// contents to sessions. The tests watch whether a check or poller is direct or redirected, and
// whether a check counts its list as initiated. The inserter made here is a bare address with no
// object behind it, fit just for code that never calls through it.
listmodek::iListInstructionInserter* fakeInserter() {
  return reinterpret_cast<listmodek::iListInstructionInserter*>(0x4000);
}

using ReadResourcesTest = qxtest::PlatformTest;

TEST_F(ReadResourcesTest, APoolHandsOutItsChecksLastIndexFirst) {
  tStatus status;
  auto pool = lmtest::makeDriver<StatusRegisterCheckPool>(status, status);
  ASSERT_EQ(status.getCode(), 0);
  std::vector<StatusRegisterCheckWithRedirection*> taken;
  for (uint32_t i = 0; i < 32; ++i) {
    StatusRegisterCheckWithRedirection* check = pool->acquire(status);
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->getIndex(), 31 - i);
    taken.push_back(check);
  }
  // All 32 checks are out, so a further request yields null and an error. That error stays in the
  // status, which is why the steps below use a fresh one.
  EXPECT_EQ(pool->acquire(status), nullptr);
  EXPECT_EQ(status.getCode(), codes::kStatusResourceNotFound);

  tStatus fresh;
  // taken[5] is the check with index 31 - 5 = 26. It is the only free one after this release, so
  // the next acquire has to return it.
  pool->release(taken[5], fresh);
  EXPECT_EQ(pool->acquire(fresh), taken[5]);
  // Releasing null is reported as an invalid parameter, not silently ignored.
  pool->release(nullptr, fresh);
  EXPECT_EQ(fresh.getCode(), codes::kStatusInvalidParameter);
}

TEST_F(ReadResourcesTest, APoolCarriesTheCommitAndTheListStateToEveryCheck) {
  tStatus status;
  auto pool = lmtest::makeDriver<StatusRegisterCheckPool>(status, status);
  lmtest::Journal journal;
  lmtest::FakeCommandControl control(journal);
  pool->bindCommandControl(&control, status);
  pool->onStartCommitSnooping(fakeInserter(), status);
  pool->onListInitiate(status);
  for (uint32_t i = 0; i < 32; ++i) {
    EXPECT_FALSE(pool->getCheck(i)->isDirect());
    EXPECT_EQ(pool->getCheck(i)->getCommandControl(), &control);
    EXPECT_TRUE(pool->getCheck(i)->isListInitiated());
  }
  // Stop and abort reach every check even with an error already in the status.
  tStatus failed;
  // The -1 has to survive both calls: the cleanup neither stops at an earlier error nor replaces
  // it.
  lmtest::failWith(failed, -1);
  pool->onStopCommitSnooping(failed);
  pool->onListAbort(failed);
  EXPECT_EQ(failed.getCode(), -1);
  for (uint32_t i = 0; i < 32; ++i) {
    EXPECT_TRUE(pool->getCheck(i)->isDirect());
    EXPECT_FALSE(pool->getCheck(i)->isListInitiated());
  }
  pool->bindCommandControl(nullptr, status);
  EXPECT_EQ(pool->getCheck(0)->getCommandControl(), nullptr);
}

TEST_F(ReadResourcesTest, APoolBuiltWithoutMemoryHoldsFewerChecks) {
  // The pool itself, the free list's storage, then the 32 checks: check 0 is missing.
  kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 3);
  tStatus status;
  auto pool = lmtest::makeDriver<StatusRegisterCheckPool>(status, status);
  // The pool is returned although its construction reported an error, so a caller learns of the
  // shortage from the status and not from the pointer.
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(status.getCode(), codes::kStatusMemoryFull);
  EXPECT_EQ(pool->getFreeCount(), 31u);
  // The missing check leaves a null at its own index and the others are not moved up, so an index
  // still names the same check. Code that walks the pool has to expect such a gap.
  EXPECT_EQ(pool->getCheck(0), nullptr);
  EXPECT_NE(pool->getCheck(1), nullptr);
  tStatus fresh;
  // Both events have to pass over the null entry and still succeed for the checks that exist.
  pool->onStartCommitSnooping(fakeInserter(), fresh);
  pool->onListInitiate(fresh);
  EXPECT_EQ(fresh.getCode(), 0);
}

TEST_F(ReadResourcesTest, SubsystemsGetThePollerAndAPoolUntilCleared) {
  tStatus status;
  auto resources = lmtest::makeDriver<ListModeRegisterReadResources>(status, status);
  ASSERT_EQ(status.getCode(), 0);
  RegisterPoller::PollerStore& pollers = resources->getPollerStore();
  StatusRegisterCheck::StatusRegisterCheckPoolStore& pools = resources->getStatusRegisterCheckPoolStore();

  // The second argument of 0 registers no second engine: subsystem 0 keeps the default poller and
  // has no pool, as the checks below show.
  resources->setListModeSubsystems(7, 0, status);
  RegisterPoller::PollerWithRedirection* poller = pollers.getPoller(7, status);
  EXPECT_NE(poller, pollers.getDefaultPoller());
  EXPECT_EQ(pollers.getPoller(0, status), pollers.getDefaultPoller());
  EXPECT_EQ(pollers.getPoller(8, status), pollers.getDefaultPoller());
  EXPECT_NE(pools.getPool(7, status), nullptr);
  // The lookup is expected to fail, so it gets its own status and the shared one stays usable.
  tStatus missing;
  EXPECT_EQ(pools.getPool(0, missing), nullptr);
  EXPECT_EQ(missing.getCode(), codes::kStatusResourceNotFound);

  // A second call adds subsystem 8 while 7 keeps the poller it had, so the pointer taken above is
  // still the right one to compare with.
  resources->setListModeSubsystems(7, 8, status);
  EXPECT_EQ(pollers.getPoller(8, status), poller) << "both engines share the one redirected poller";
  // Unlike the poller, the pool is separate for each subsystem, so that one session's commit and
  // command control do not touch the other engine's checks.
  EXPECT_NE(pools.getPool(8, status), pools.getPool(7, status));

  resources->clearListModeSubsystems(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(pollers.getPoller(7, status), pollers.getDefaultPoller());
  for (uint8_t subsystem : {7, 8}) {
    tStatus gone;
    EXPECT_EQ(pools.getPool(subsystem, gone), nullptr);
    EXPECT_EQ(gone.getCode(), codes::kStatusResourceNotFound);
  }
  EXPECT_EQ(resources->getListModeSubsystem(0), 0);
}

TEST_F(ReadResourcesTest, SessionsOfAListModeSubsystemGetTheListenersInOrder) {
  tStatus status;
  auto resources = lmtest::makeDriver<ListModeRegisterReadResources>(status, status);
  auto assembler = lmtest::makeDriver<listmodek::pcode::Assembler>(status, status);
  assembler->setTraits(lmtest::engineTraits());
  lmtest::Journal journal;
  lmtest::FakeCommandControl control(journal);
  resources->setListModeSubsystems(5, 6, status);

  // Subsystem 4 is neither of the two registered above. The refusal comes before anything is
  // attached, so the session is not left with some of its listeners.
  auto stranger = lmtest::makeDriver<listmodek::Session>(status, 4, &control, assembler.get(), status);
  tStatus refused;
  resources->addListenersToSession(*stranger, refused);
  EXPECT_EQ(refused.getCode(), codes::kStatusNotInitialized);
  EXPECT_EQ(stranger->getSnoopingListenerCount(), 0u);
  EXPECT_EQ(stranger->getStateListenerCount(), 0u);

  auto session = lmtest::makeDriver<listmodek::Session>(status, 6, &control, assembler.get(), status);
  resources->addListenersToSession(*session, status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(session->getSnoopingListenerCount(), 3u); // poller, pool, wait
  // The pool is in both lists: as a snooping listener it hears of start and stop, as a state
  // listener of initiate and abort.
  EXPECT_EQ(session->getStateListenerCount(), 1u);    // pool
  StatusRegisterCheckPool* pool = resources->getStatusRegisterCheckPoolStore().getPool(6, status);
  StatusRegisterCheckPool* otherPool = resources->getStatusRegisterCheckPoolStore().getPool(5, status);
  // Attaching the listeners also binds the session's command control to the pool of subsystem 6,
  // and the pool of subsystem 5 stays unbound.
  EXPECT_EQ(pool->getCheck(3)->getCommandControl(), &control);
  EXPECT_EQ(otherPool->getCheck(3)->getCommandControl(), nullptr);

  // A commit gives the poller and this subsystem's checks the assembler; the default poller never.
  RegisterPoller::PollerStore& pollers = resources->getPollerStore();
  session->startCommitSnooping(status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(pollers.getPoller(6, status)->getInserter(), assembler.get());
  EXPECT_EQ(pollers.getDefaultPoller()->getInserter(), nullptr);
  EXPECT_EQ(pool->getCheck(0)->getInserter(), assembler.get());
  EXPECT_TRUE(otherPool->getCheck(0)->isDirect());
  // Suspending turns the poller and the checks direct without ending the commit, and resuming
  // redirects them again; the stop then ends it for good.
  session->suspendCommitSnooping();
  EXPECT_TRUE(pollers.getPoller(6, status)->isDirect());
  EXPECT_TRUE(pool->getCheck(0)->isDirect());
  session->resumeCommitSnooping(status);
  EXPECT_FALSE(pool->getCheck(31)->isDirect());
  session->stopCommitSnooping(status);
  EXPECT_TRUE(pool->getCheck(31)->isDirect());

  session->initiate(status);
  EXPECT_TRUE(pool->getCheck(9)->isListInitiated());
  session->abort(status);
  EXPECT_FALSE(pool->getCheck(9)->isListInitiated());
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(ReadResourcesTest, AnAutoReservationHoldsOneCheckForItsLifetime) {
  tStatus status;
  auto resources = lmtest::makeDriver<ListModeRegisterReadResources>(status, status);
  resources->setListModeSubsystems(5, 6, status);
  StatusRegisterCheck::StatusRegisterCheckPoolStore& store = resources->getStatusRegisterCheckPoolStore();
  StatusRegisterCheckPool* pool = store.getPool(5, status);
  {
    // Construction reserves nothing. The first getCheck takes a check and later calls return that
    // same one, so the free count goes from 32 to 31, stays there, and is 32 again once the scope
    // has closed.
    StatusRegisterCheck::AutoReservationStatusRegisterCheck holder(5, store);
    EXPECT_FALSE(holder.isReserved());
    EXPECT_EQ(pool->getFreeCount(), 32u);
    StatusRegisterCheckWithRedirection* check = holder.getCheck(status);
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->getIndex(), 31u);
    EXPECT_EQ(holder.getCheck(status), check);
    EXPECT_EQ(pool->getFreeCount(), 31u);
  }
  EXPECT_EQ(pool->getFreeCount(), 32u);

  // Without a pool for the subsystem nothing is reserved, and the destructor has nothing to give back.
  StatusRegisterCheck::AutoReservationStatusRegisterCheck stray(9, store);
  tStatus missing;
  EXPECT_EQ(stray.getCheck(missing), nullptr);
  EXPECT_EQ(missing.getCode(), codes::kStatusResourceNotFound);

  // A holder that outlives its subsystem's pool registration drops the release quietly.
  {
    StatusRegisterCheck::AutoReservationStatusRegisterCheck late(6, store);
    ASSERT_NE(late.getCheck(status), nullptr);
    // Clearing inside the scope puts the loss of the pool before the holder's destructor. After
    // the closing brace, this would test just the ordinary release.
    resources->clearListModeSubsystems(status);
  }
  EXPECT_EQ(status.getCode(), 0);
}

} // namespace
