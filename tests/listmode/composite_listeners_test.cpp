// Composite listeners: order, shared statuses, undo of partial starts, stops that reach everyone.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "recording_listeners.h"
#include "register_access/listmode/composite_listeners.h"
#include "support/platform_fixture.h"

namespace {

using lmtest::Journal;
using lmtest::RecordingSnoopingListener;
using lmtest::RecordingStateListener;
using listmodek::CompositeListSnoopingListener;
using listmodek::CompositeListStateListener;
using nQXAPALS100::tStatus;

class CompositeTest : public qxtest::PlatformTest {
protected:
  RecordingStateListener& state(const char* name) {
    states.push_back(std::make_unique<RecordingStateListener>(journal, name));
    return *states.back();
  }
  RecordingSnoopingListener& snooper(const char* name) {
    snoopers.push_back(std::make_unique<RecordingSnoopingListener>(journal, name));
    return *snoopers.back();
  }

  Journal journal;
  std::vector<std::unique_ptr<RecordingStateListener>> states;
  std::vector<std::unique_ptr<RecordingSnoopingListener>> snoopers;
};

TEST_F(CompositeTest, AnEmptyCompositeDoesNothing) {
  CompositeListStateListener stateComposite;
  CompositeListSnoopingListener snoopComposite;
  tStatus status;
  stateComposite.saveDeployedSettings(status);
  stateComposite.restoreDeployedSettings(status);
  stateComposite.onListInitiate(status);
  stateComposite.onListAbort(status);
  snoopComposite.onStartCommitSnooping(nullptr, status);
  snoopComposite.onStopCommitSnooping(status);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(CompositeTest, StartFailureUndoesTheEarlierChildrenInOrder) {
  struct Case {
    size_t failing; // index of the failing child
    Journal expected;
  };
  const Case cases[] = {
      {0, {"a.initiate"}},
      {2, {"a.initiate", "b.initiate", "c.initiate", "a.abort", "b.abort"}},
  };
  for (const Case& c : cases) {
    journal.clear();
    states.clear();
    CompositeListStateListener composite;
    tStatus status;
    for (const char* name : {"a", "b", "c", "d"}) composite.add(&state(name), status);
    states[c.failing]->initiateFailure = -52006;
    // An undo that fails does not hide the first error.
    states[0]->abortFailure = -52007;
    composite.onListInitiate(status);
    EXPECT_EQ(status.getCode(), -52006);
    EXPECT_EQ(journal, c.expected);
  }

  // The same for snooping: stop undoes a failed start.
  journal.clear();
  CompositeListSnoopingListener composite;
  tStatus status;
  for (const char* name : {"a", "b", "c"}) composite.add(&snooper(name), status);
  snoopers[1]->startFailure = -52010;
  composite.onStartCommitSnooping(reinterpret_cast<listmodek::iListInstructionInserter*>(0x1000), status);
  EXPECT_EQ(status.getCode(), -52010);
  EXPECT_EQ(journal, (Journal{"a.start", "b.start", "a.stop"}));
  EXPECT_EQ(snoopers[0]->lastInserter, reinterpret_cast<listmodek::iListInstructionInserter*>(0x1000));
}

TEST_F(CompositeTest, StopsReachEveryChildAndReportTheFirstError) {
  CompositeListStateListener composite;
  tStatus status;
  for (const char* name : {"a", "b", "c"}) composite.add(&state(name), status);
  states[0]->abortFailure = -52006;
  states[1]->abortFailure = -52007;
  composite.onListAbort(status);
  EXPECT_EQ(status.getCode(), -52006);
  EXPECT_EQ(journal, (Journal{"a.abort", "b.abort", "c.abort"})) << "every child gets a fresh status";

  // An error already in the status does not keep the stop from anyone, and stays.
  journal.clear();
  tStatus failed;
  lmtest::failWith(failed, -1);
  composite.onListAbort(failed);
  EXPECT_EQ(failed.getCode(), -1);
  EXPECT_EQ(journal.size(), 3u);

  CompositeListSnoopingListener snoopComposite;
  tStatus s;
  for (const char* name : {"x", "y"}) snoopComposite.add(&snooper(name), s);
  snoopers[0]->stopFailure = -52002;
  journal.clear();
  snoopComposite.onStopCommitSnooping(failed);
  EXPECT_EQ(journal, (Journal{"x.stop", "y.stop"}));
  tStatus clean;
  snoopComposite.onStopCommitSnooping(clean);
  EXPECT_EQ(clean.getCode(), -52002);
}

TEST_F(CompositeTest, SharedStatusEventsPassTheFailureOn) {
  CompositeListStateListener composite;
  tStatus status;
  for (const char* name : {"a", "b", "c"}) composite.add(&state(name), status);
  states[1]->saveFailure = -52005;
  composite.saveDeployedSettings(status);
  EXPECT_EQ(status.getCode(), -52005);
  EXPECT_EQ(journal, (Journal{"a.save", "b.save", "c.save!"})) << "c is called with the error and does nothing";

  // With an error already present nobody is called.
  journal.clear();
  composite.restoreDeployedSettings(status);
  EXPECT_TRUE(journal.empty());
}

TEST_F(CompositeTest, NestedCompositesUndoInsideOutAndRepeatedChildrenHearTwice) {
  // outer: a, inner{b, c, d}, e; d fails to start.
  CompositeListStateListener inner;
  CompositeListStateListener outer;
  tStatus status;
  outer.add(&state("a"), status);
  outer.add(&inner, status);
  for (const char* name : {"b", "c", "d"}) inner.add(&state(name), status);
  outer.add(&state("e"), status);
  states[3]->initiateFailure = -52018;
  outer.onListInitiate(status);
  EXPECT_EQ(status.getCode(), -52018);
  EXPECT_EQ(journal, (Journal{"a.initiate", "b.initiate", "c.initiate", "d.initiate", "b.abort", "c.abort",
                              "a.abort"}));

  // The same child twice gets every event twice; clear forgets the children.
  CompositeListStateListener twice;
  RecordingStateListener& x = state("x");
  tStatus adding;
  twice.add(&x, adding);
  twice.add(&x, adding);
  journal.clear();
  tStatus clean;
  twice.onListAbort(clean);
  EXPECT_EQ(journal, (Journal{"x.abort", "x.abort"}));
  twice.clear();
  EXPECT_EQ(twice.size(), 0u);
  journal.clear();
  twice.onListAbort(clean);
  EXPECT_TRUE(journal.empty());
}

// Children past those a composite keeps in itself: the same order, undo of a partial start and clear.
TEST_F(CompositeTest, ChildrenPastTheInlineOnesKeepTheirOrder) {
  constexpr size_t kCount = listmodek::ListenerList<listmodek::iListSnoopingListener>::kInline + 4;
  CompositeListSnoopingListener composite;
  tStatus status;
  Journal started;
  for (size_t k = 0; k < kCount; ++k) {
    const std::string name = "s" + std::to_string(k);
    composite.add(&snooper(name.c_str()), status);
    started.push_back(name + ".start");
  }
  ASSERT_EQ(status.getCode(), 0);
  ASSERT_EQ(composite.size(), kCount);
  for (size_t k = 0; k < kCount; ++k) EXPECT_EQ(composite.at(k), snoopers[k].get()) << k;

  // The second last fails to start: every one before it is undone, in order.
  snoopers[kCount - 2]->startFailure = -52010;
  composite.onStartCommitSnooping(nullptr, status);
  EXPECT_EQ(status.getCode(), -52010);
  Journal expected(started.begin(), started.end() - 1);
  for (size_t k = 0; k + 2 < kCount; ++k) expected.push_back("s" + std::to_string(k) + ".stop");
  EXPECT_EQ(journal, expected);

  // Cleared, it takes new children from its first on, past the inline ones too: none of the
  // children it had is heard again.
  composite.clear();
  EXPECT_EQ(composite.size(), 0u);
  tStatus adding;
  Journal stopped;
  for (size_t k = 0; k < kCount; ++k) {
    const std::string name = "t" + std::to_string(k);
    composite.add(&snooper(name.c_str()), adding);
    stopped.push_back(name + ".stop");
  }
  ASSERT_EQ(adding.getCode(), 0);
  ASSERT_EQ(composite.size(), kCount);
  for (size_t k = 0; k < kCount; ++k) EXPECT_EQ(composite.at(k), snoopers[kCount + k].get()) << k;
  journal.clear();
  tStatus clean;
  composite.onStopCommitSnooping(clean);
  EXPECT_EQ(journal, stopped);
}

} // namespace
