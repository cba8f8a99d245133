// The device's shadow view: whose values the register records and the placed settings hold (the
// hardware's, or one open compile's), moved between places without any listener being told.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_session_fixture.h"
#include "register_access/listmode/shadow_view.h"
#include "register_access/regmap.h"

namespace {

using lmtest::Journal;
using listmodek::Session;
using listmodek::ShadowView;
using nQXAPALS100::tStatus;

class ShadowViewTest : public lmtest::EngineSessionTest {
protected:
  void SetUp() override {
    lmtest::EngineSessionTest::SetUp();
    tStatus status;
    second = lmtest::makeDriver<listmodek::pcode::Assembler>(status, status);
    second->setTraits(lmtest::engineTraits());
  }
  // A session on the fixture's engine (or on a second engine's assembler) whose one state listener
  // records under its name ("a.initiate", "a.abort").
  lmtest::DriverPtr<Session> makeSession(const char* name, bool secondEngine = false) {
    tStatus status;
    auto session = lmtest::makeDriver<Session>(status, secondEngine ? 2 : 1, control.get(),
                                               secondEngine ? second.get() : assembler.get(), status,
                                               secondEngine ? &secondTurns : &turns);
    listeners.push_back(std::make_unique<lmtest::RecordingStateListener>(journal, name));
    session->addStateListener(listeners.back().get(), status);
    EXPECT_EQ(status.getCode(), 0);
    return session;
  }
  void start(Session& session) {
    tStatus status;
    session.startCommitSnooping(status);
    ASSERT_EQ(status.getCode(), 0);
    journal.clear();
  }
  // What a request stages and writes: a register's shadow (set, not flushed) and a placed setting.
  void stage(uint32_t value) {
    arm::core::setWhole(record, value, 0);
    *setting = value;
  }
  struct Seen {
    uint32_t shadow;
    bool dirty;
    uint32_t setting;
    bool operator==(const Seen&) const = default;
  };
  Seen seen() { return {record.shadow, record.dirty, *setting}; }

  uint32_t generation = 3;
  ShadowView view{&generation};
  std::vector<std::unique_ptr<lmtest::RecordingStateListener>> listeners;
  lmtest::DriverPtr<listmodek::pcode::Assembler> second;
  listmodek::ListTurns secondTurns;
  arm::tRecord32 record{0x10, 0, false, true, nullptr};
  arm::places::Placed<uint32_t> setting;
};

// Each compile's place starts as the hardware's at its open and keeps its own values while other
// places work; the hardware's keeps what direct requests made it. No listener is told anything.
TEST_F(ShadowViewTest, EachPlaceKeepsItsOwnValuesAndNoListenerIsTold) {
  auto a = makeSession("a");
  auto c = makeSession("c", true);
  view.enter(nullptr);
  stage(5);
  record.dirty = false; // flushed to the hardware

  start(*a);
  view.opened(a.get());
  EXPECT_EQ(seen(), (Seen{5, false, 5})) << "a's place starts as the hardware's";
  stage(7);

  struct Step {
    Session* to;
    uint32_t stages; // 0: nothing
    Seen before;     // what the place entered holds
  };
  const Step steps[] = {
      {nullptr, 9, {5, false, 5}},   // another client, direct: the hardware's, not a's 7
      {a.get(), 0, {7, true, 7}},    // back into a's compile: a's own, not the direct 9
      {nullptr, 0, {9, true, 9}},
  };
  for (const Step& step : steps) {
    view.enter(step.to);
    EXPECT_EQ(view.current(), step.to);
    EXPECT_EQ(seen(), step.before);
    if (step.stages != 0) stage(step.stages);
  }

  start(*c);
  view.opened(c.get());
  EXPECT_EQ(seen(), (Seen{9, true, 9})) << "c's place starts as the hardware's at its open";
  stage(11);
  view.enter(a.get());
  EXPECT_EQ(seen(), (Seen{7, true, 7}));
  view.enter(c.get());
  EXPECT_EQ(seen(), (Seen{11, true, 11}));
  EXPECT_TRUE(journal.empty()) << "a change of place told the listeners";
}

// A compile's place goes at its end (the next request's entry), at its client's close (leave), at a
// teardown (drop) and when the generation moves on; the hardware's values are live again each time,
// and a compile with nothing in between notes nothing.
TEST_F(ShadowViewTest, APlaceGoesAtTheCompilesEndItsCloseAndAnotherGeneration) {
  auto a = makeSession("a");
  view.enter(nullptr);
  stage(5);

  enum class End { kStop, kLeave, kDrop, kGeneration };
  for (const End end : {End::kStop, End::kLeave, End::kDrop, End::kGeneration}) {
    SCOPED_TRACE(static_cast<int>(end));
    start(*a);
    view.opened(a.get());
    stage(7);
    view.enter(a.get());
    EXPECT_EQ(seen().setting, 7u);
    tStatus status;
    switch (end) {
    case End::kStop:
      a->stopCommitSnooping(status);
      view.enter(nullptr);
      break;
    case End::kLeave: view.leave(a.get()); break;
    case End::kDrop: view.drop(a.get()); break;
    case End::kGeneration:
      ++generation;
      EXPECT_EQ(view.current(), nullptr);
      view.enter(nullptr);
      break;
    }
    EXPECT_EQ(view.current(), nullptr);
    EXPECT_EQ(seen().shadow, 5u);
    EXPECT_EQ(seen().setting, 5u);
    EXPECT_EQ(arm::places::book(), nullptr) << "no compile open: the book is uninstalled";
    if (a->isCommitting()) a->stopCommitSnooping(status);
  }

  start(*a);
  view.opened(a.get());
  for (uint32_t v = 20; v < 30; ++v) {
    view.enter(a.get());
    stage(v);
  }
  EXPECT_EQ(view.book().noted(), 1u);
  EXPECT_TRUE(journal.empty());
}

// The view looks at its places' owners only once a compile has ended since it last looked: a compile
// that ends and opens again at the next request gets a fresh place from the hardware's, and a compile
// that ends on another device (another view) leaves this view's compile its place.
TEST_F(ShadowViewTest, AnEndedCompileIsSeenAtTheNextLookWhateverEndedSince) {
  auto a = makeSession("a");
  auto c = makeSession("c", true);
  uint32_t otherGeneration = 1;
  ShadowView other{&otherGeneration};
  for (const bool again : {true, false}) {
    SCOPED_TRACE(again ? "a stops and starts again" : "c ends on another device");
    view.enter(nullptr);
    stage(5);
    start(*a);
    view.opened(a.get());
    stage(7);
    tStatus status;
    if (again) {
      a->stopCommitSnooping(status);
      view.enter(nullptr); // the entry of a's next start
      start(*a);
      view.opened(a.get());
      EXPECT_EQ(seen().setting, 5u) << "a's new compile kept its ended compile's place";
    } else {
      other.enter(nullptr);
      start(*c);
      other.opened(c.get());
      c->stopCommitSnooping(status);
      other.enter(nullptr);
      view.enter(nullptr);
      EXPECT_EQ(seen().setting, 5u);
    }
    view.enter(a.get());
    EXPECT_EQ(seen().setting, again ? 5u : 7u) << "a's place is not a's open compile's";
    a->stopCommitSnooping(status);
    view.enter(nullptr);
    EXPECT_EQ(seen().setting, 5u);
    EXPECT_EQ(arm::places::book(), nullptr) << "no compile open: the book is uninstalled";
  }
}

// Another session's close (leave) or teardown (drop) while a compile's place is live gives back in
// the hardware's place: what the closing session's contexts write as they go is the hardware's, and
// the compile keeps its own.
TEST_F(ShadowViewTest, AnotherSessionsCloseWorksInTheHardwaresPlace) {
  auto a = makeSession("a");
  auto c = makeSession("c", true);
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "drop" : "leave");
    view.enter(nullptr);
    stage(5);
    record.dirty = false;
    start(*a);
    view.opened(a.get());
    stage(7); // a's request leaves a's place live
    if (drop) {
      view.drop(c.get());
    } else {
      view.leave(c.get());
    }
    EXPECT_EQ(view.current(), nullptr) << "c's close worked in a's place";
    stage(9); // what c's contexts write as they go
    view.enter(a.get());
    EXPECT_EQ(seen(), (Seen{7, true, 7})) << "c's close reached a's list";
    view.enter(nullptr);
    EXPECT_EQ(seen(), (Seen{9, true, 9})) << "c's close was lost to the hardware";
    tStatus status;
    a->stopCommitSnooping(status);
    view.enter(nullptr);
  }
}

// A request in a compile keeps what the compile's place held at its start: refused, the records it
// changed (noted before it or first by it) and the placed settings it reached are put back, and the
// hardware's place keeps its own; accepted, they stay. A placed setting that goes in mid-request
// leaves the checkpoint with it.
TEST_F(ShadowViewTest, ARefusedRequestPutsItsCompilesPlaceBack) {
  arm::tRecord32 later{0x20, 1, false, true, nullptr}; // first changed by the requests below
  auto a = makeSession("a");
  view.enter(nullptr);
  stage(5);
  record.dirty = false;
  start(*a);
  view.opened(a.get());
  stage(7); // an earlier request of the compile
  for (const bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "refused" : "accepted");
    view.enter(a.get());
    view.beginRequest();
    stage(9);
    arm::core::setWhole(later, 4, 0);
    {
      arm::places::Placed<uint32_t> gone;
      *gone = 1;
    }
    view.endRequest(refused);
    EXPECT_EQ(seen(), refused ? (Seen{7, true, 7}) : (Seen{9, true, 9}));
    EXPECT_EQ(later.shadow, refused ? 1u : 4u);
    view.enter(nullptr);
    EXPECT_EQ(seen(), (Seen{5, false, 5})) << "the hardware's place";
    EXPECT_EQ(later.shadow, 1u);
  }
  tStatus status;
  a->stopCommitSnooping(status);
  view.enter(nullptr);
}

// A map that goes while a compile is open takes its records out of the book: a later change of place
// does not write into it.
TEST_F(ShadowViewTest, ARecordOfAMapThatGoesLeavesTheBook) {
  auto a = makeSession("a");
  start(*a);
  view.opened(a.get());
  auto other = std::make_unique<arm::tRecord32>(arm::tRecord32{0x20, 1, false, true, nullptr});
  int owner = 0;
  other->owner = reinterpret_cast<arm::tRegMap*>(&owner);
  arm::core::setWhole(*other, 2, 0);
  stage(3);
  EXPECT_EQ(view.book().noted(), 2u);
  arm::places::book()->forget(&owner);
  other.reset();
  view.enter(nullptr);
  EXPECT_EQ(view.book().noted(), 1u);
  EXPECT_EQ(seen().shadow, 0u);
}

// A compile's access that reaches the card (a map its list does not take in) is the hardware's: the
// hardware's place then holds what the card holds, so a direct client's next write of its own earlier
// value is not skipped as unchanged. An access the list takes in changes the compile's place only.
// A component's record of what it applied (an Applied<T>) follows the same rule.
TEST_F(ShadowViewTest, ACompilesAccessThatReachesTheCardIsTheHardwares) {
  // A card register behind an accessor that either reaches it or is taken into the list (and
  // counted as the list's snooper counts it).
  struct Card {
    uint32_t word = 0;
    bool listTakesIn = false;
    void taken() const {
      if (arm::places::tBook* const book = arm::places::book()) book->captured();
    }
  };
  struct Access {
    Card* card;
    uint32_t read32(uint32_t, tStatus&) const {
      if (card->listTakesIn) {
        card->taken();
        return 0;
      }
      return card->word;
    }
    void write32(uint32_t, uint32_t value, tStatus&) const {
      if (card->listTakesIn) {
        card->taken();
      } else {
        card->word = value;
      }
    }
  };
  struct Case {
    const char* name;
    bool listTakesIn;
    bool refresh;     // the compile reads the card (which another writer set to 4) instead of writing 2
    Seen hardware;    // the hardware's place after the compile's access
    uint32_t card;    // the card after the direct client's write of 1
    uint32_t applied; // the hardware's record of what was applied (the compile records 2 or 4)
  };
  const Case table[] = {
      {"write reaching the card", false, false, {2, false, 0}, 1, 2},
      {"read from the card", false, true, {4, false, 0}, 1, 4},
      {"write taken into the list", true, false, {1, false, 0}, 1, 1},
      {"read taken into the list", true, true, {1, false, 0}, 4, 1},
  };
  auto a = makeSession("a");
  for (const Case& k : table) {
    SCOPED_TRACE(k.name);
    Card card;
    const Access access{&card};
    tStatus status;
    view.enter(nullptr);
    record = arm::tRecord32{0x10, 0, false, true, nullptr};
    arm::core::setWhole(record, 1, 0);
    arm::core::flushRecord(record, access, 0, status, false, __FILE__);
    ASSERT_EQ(card.word, 1u);
    arm::places::Applied<uint32_t> applied;
    applied.record(1, arm::places::tApplying{});
    start(*a);
    view.opened(a.get());
    card.listTakesIn = k.listTakesIn;
    arm::places::tApplying applying;
    if (k.refresh) {
      card.word = 4;
      arm::core::refreshRecord(record, access, status, __FILE__);
    } else {
      arm::core::setWhole(record, 2, 0);
      arm::core::flushRecord(record, access, 0, status, false, __FILE__);
    }
    ASSERT_EQ(status.getCode(), 0);
    applied.record(k.refresh ? 4 : 2, applying);
    // An apply that wrote nothing (its value unchanged in the compile's place) is the compile's.
    applied.record(3, arm::places::tApplying{});
    card.listTakesIn = false;
    view.enter(nullptr);
    EXPECT_EQ(seen(), k.hardware) << "the hardware's place does not hold what the card holds";
    EXPECT_EQ(*applied, k.applied) << "the hardware's applied record does not say what the card holds";
    arm::core::setWhole(record, 1, 0);
    arm::core::flushRecord(record, access, 0, status, false, __FILE__);
    EXPECT_EQ(card.word, k.card) << "the direct write was skipped as unchanged";
    a->stopCommitSnooping(status);
    view.enter(nullptr);
  }
}

class ShadowViewOnThreads : public ShadowViewTest {};

// The places serve the threads that own the device's ioctl mutex: another thread (another device's
// request, work outside a request) sees the hardware's placed values and notes no record while a
// request thread works in a compile's place.
TEST_F(ShadowViewOnThreads, AThreadWithoutTheIoctlMutexWorksOnWhatIsLive) {
  tStatus status;
  nQX9713K000::nQXAPAL000::tMutex mutex(status);
  ASSERT_EQ(status.getCode(), 0);
  uint32_t deviceGeneration = 1;
  ShadowView guarded(&deviceGeneration, &mutex);
  auto a = makeSession("a");
  start(*a);
  *setting = 5;
  mutex.acquire();
  guarded.opened(a.get());
  stage(7);
  EXPECT_EQ(guarded.book().noted(), 1u);

  uint32_t seen = 0;
  arm::tRecord32 elsewhere{0x30, 0, false, true, nullptr};
  std::thread other([&] {
    seen = *setting;
    arm::core::setWhole(elsewhere, 3, 0);
  });
  other.join();
  EXPECT_EQ(seen, 5u) << "another thread saw the compile's staged value";
  EXPECT_EQ(guarded.book().noted(), 1u) << "another thread's record was noted";
  EXPECT_EQ(*setting, 7u);
  guarded.leave(a.get());
  EXPECT_EQ(*setting, 5u);
  mutex.release();
}

// Two devices with a compile open each at once, their requests interleaved on the threads that own
// their ioctl mutexes: each device's book serves its own threads, so each device's compile and direct
// requests keep their own values whichever device opened its compile last.
TEST_F(ShadowViewOnThreads, TwoDevicesCompilingAtOnceKeepTheirOwnPlaces) {
  struct Device {
    explicit Device(tStatus& status) : mutex(status) {}
    nQX9713K000::nQXAPAL000::tMutex mutex;
    uint32_t generation = 1;
    std::unique_ptr<ShadowView> view;
    lmtest::DriverPtr<Session> compile;
    arm::tRecord32 record{0x10, 0, false, true, nullptr};
    arm::tRecord32 late{0x14, 0, false, true, nullptr}; // first changed once both books are installed
    arm::places::Placed<uint32_t> setting;
  };
  tStatus status;
  Device devices[2] = {Device(status), Device(status)};
  ASSERT_EQ(status.getCode(), 0);
  for (int d = 0; d < 2; ++d) {
    Device& device = devices[d];
    device.view = std::make_unique<ShadowView>(&device.generation, &device.mutex);
    device.compile = makeSession(d == 0 ? "a" : "b", d == 1);
    start(*device.compile);
    arm::core::setWhole(device.record, 5 + 100 * d, 0);
    *device.setting = 5 + 100 * d;
  }

  enum Kind { kOpen, kCompile, kDirect, kLeave };
  struct Step {
    int device;
    Kind kind;
    uint32_t stages; // into the record and the setting, and a direct request into the late record too
    uint32_t before; // what the record and the setting hold on entry
    uint32_t late;   // what the late record holds on entry
  };
  const Step steps[] = {
      {0, kOpen, 7, 5, 0},      {1, kOpen, 107, 105, 0},  // b's book installed after a's
      {0, kDirect, 9, 5, 0},    {1, kDirect, 109, 105, 0}, // the hardware's
      {0, kCompile, 0, 7, 0},   {1, kCompile, 0, 107, 0},  // each compile's own
      {0, kDirect, 0, 9, 9},    {1, kDirect, 0, 109, 109},
      {0, kLeave, 0, 9, 9},     {1, kLeave, 0, 109, 109},
  };
  std::mutex turnMutex;
  std::condition_variable turned;
  size_t turn = 0;
  const auto run = [&](int d) {
    Device& device = devices[d];
    device.mutex.acquire();
    for (size_t index = 0; index < std::size(steps); ++index) {
      const Step& step = steps[index];
      if (step.device != d) continue;
      {
        // Ended by the other device's thread passing the turn on after its step.
        std::unique_lock<std::mutex> lock(turnMutex);
        turned.wait(lock, [&] { return turn == index; });
      }
      SCOPED_TRACE(index);
      switch (step.kind) {
      case kOpen: device.view->opened(device.compile.get()); break;
      case kCompile: device.view->enter(device.compile.get()); break;
      case kDirect: device.view->enter(nullptr); break;
      case kLeave: device.view->leave(device.compile.get()); break;
      }
      EXPECT_EQ(device.record.shadow, step.before);
      EXPECT_EQ(*device.setting, step.before);
      EXPECT_EQ(device.late.shadow, step.late);
      if (step.stages != 0) {
        arm::core::setWhole(device.record, step.stages, 0);
        *device.setting = step.stages;
        if (step.kind == kDirect) arm::core::setWhole(device.late, step.stages, 0);
      }
      {
        std::lock_guard<std::mutex> lock(turnMutex);
        ++turn;
      }
      turned.notify_all();
    }
    device.mutex.release();
  };
  std::thread first(run, 0);
  std::thread second(run, 1);
  first.join();
  second.join();
  EXPECT_EQ(arm::places::book(), nullptr) << "no compile open: the books are uninstalled";
}

} // namespace
