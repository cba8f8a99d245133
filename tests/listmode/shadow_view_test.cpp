// The device's shadow view: which compile's list the list-aware components' shadows follow, and the
// marks (each session's state listeners told initiate and abort) when requests change places.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_session_fixture.h"
#include "register_access/listmode/shadow_view.h"

namespace {

using lmtest::Journal;
using listmodek::Session;
using listmodek::ShadowView;
using nQXAPALS100::tStatus;

class ShadowViewTest : public lmtest::EngineSessionTest {
protected:
  // A session whose one state listener records under its name ("a.initiate", "a.abort").
  lmtest::DriverPtr<Session> makeSession(const char* name) {
    tStatus status;
    auto session = lmtest::makeDriver<Session>(status, 1, control.get(), assembler.get(), status, &turns);
    listeners.push_back(std::make_unique<lmtest::RecordingStateListener>(journal, name));
    session->addStateListener(listeners.back().get(), status);
    EXPECT_EQ(status.getCode(), 0);
    return session;
  }
  Journal take() { return std::exchange(journal, Journal{}); }

  uint32_t generation = 3;
  ShadowView view{&generation};
  std::vector<std::unique_ptr<lmtest::RecordingStateListener>> listeners;
};

// Requests that stay in one place mark nothing; a change of place marks the place left and the place
// entered, once each.
TEST_F(ShadowViewTest, OnlyAChangeOfPlaceMarksAndItMarksBothPlaces) {
  auto a = makeSession("a");
  auto c = makeSession("c");
  view.enter(nullptr);
  view.opened(a.get()); // a's start: the shadows hold the deployed values its list starts from
  view.enter(a.get());
  view.enter(a.get());
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(view.current(), a.get());

  struct Step {
    Session* to;
    Journal marks;
  };
  const Step steps[] = {
      {nullptr, {"a.initiate", "a.abort"}},                                   // another client, direct
      {a.get(), {"a.initiate", "a.abort"}},                                   // back into a's compile
      {c.get(), {"a.initiate", "a.abort", "c.initiate", "c.abort"}},          // another engine's compile
      {c.get(), {}},
      {nullptr, {"c.initiate", "c.abort"}},
      {nullptr, {}},
  };
  for (const Step& step : steps) {
    view.enter(step.to);
    EXPECT_EQ(take(), step.marks);
    EXPECT_EQ(view.current(), step.to);
  }
}

// A compile opened while another's list is followed marks that one; a session that goes leaves its
// list's values marked unless it is still compiling (its own cancellation marks them then) or its
// contexts are torn down; once the generation has moved the session is never touched again.
TEST_F(ShadowViewTest, OpeningLeavingDroppingAndAnotherGeneration) {
  auto a = makeSession("a");
  auto c = makeSession("c");
  view.opened(a.get());
  view.opened(c.get());
  EXPECT_EQ(take(), (Journal{"a.initiate", "a.abort"}));

  view.leave(a.get()); // not followed: nothing
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(view.current(), c.get());
  view.leave(c.get());
  EXPECT_EQ(take(), (Journal{"c.initiate", "c.abort"}));
  EXPECT_EQ(view.current(), nullptr);

  tStatus status;
  c->startCommitSnooping(status);
  ASSERT_EQ(status.getCode(), 0);
  view.opened(c.get());
  take();
  view.leave(c.get());
  EXPECT_TRUE(take().empty()) << "a compiling session marks as its commit is cancelled";
  EXPECT_EQ(view.current(), nullptr);
  c->stopCommitSnooping(status);

  view.opened(a.get());
  view.drop(a.get());
  view.enter(nullptr);
  EXPECT_TRUE(take().empty());

  view.opened(a.get());
  ++generation;
  EXPECT_EQ(view.current(), nullptr);
  view.enter(c.get());
  EXPECT_EQ(take(), (Journal{"c.initiate", "c.abort"})) << "a's listeners belong to the older generation";
  view.leave(a.get());
  EXPECT_TRUE(take().empty());
}

// While a list of the engine runs, a session's marks end with the initiate, so that the engine's
// status checks stay as under that list; otherwise with the abort.
TEST_F(ShadowViewTest, MarksEndAsTheEnginesListStands) {
  auto a = makeSession("a");
  auto runner = makeSession("r");
  view.opened(a.get());
  view.enter(nullptr);
  EXPECT_EQ(take(), (Journal{"a.initiate", "a.abort"}));
  tStatus status;
  runner->initiate(status);
  ASSERT_EQ(status.getCode(), 0);
  take();
  view.enter(a.get());
  EXPECT_EQ(take(), (Journal{"a.abort", "a.initiate"}));
}

} // namespace
