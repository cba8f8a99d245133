// List-mode sessions: the commit sequence, suspension, list steps, initiate and abort, destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine_session_fixture.h"
#include "kalsim/kalsim.h"
#include "platform/status/status_codes.h"

namespace {

using lmtest::Journal;
using listmodek::Session;
using nQXAPALS100::tStatus;
namespace codes = nQX9713K000::nQXAPAL000;

class SessionTest : public lmtest::EngineSessionTest {
protected:
  void SetUp() override {
    EngineSessionTest::SetUp();
    control->traits = lmtest::engineTraits();
  }

  lmtest::DriverPtr<Session> makeSession(int snoopers, int states) {
    tStatus status;
    auto session = lmtest::makeDriver<Session>(status, 9, control.get(), assembler.get(), status, &turns);
    EXPECT_EQ(status.getCode(), 0);
    const char* snoopNames[] = {"s0", "s1", "s2", "s3"};
    const char* stateNames[] = {"t0", "t1", "t2", "t3"};
    for (int i = 0; i < snoopers; ++i) {
      snooping.push_back(std::make_unique<lmtest::RecordingSnoopingListener>(journal, snoopNames[i]));
      session->addSnoopingListener(snooping.back().get(), status);
    }
    for (int i = 0; i < states; ++i) {
      stateListeners.push_back(std::make_unique<lmtest::RecordingStateListener>(journal, stateNames[i]));
      session->addStateListener(stateListeners.back().get(), status);
    }
    return session;
  }

  std::vector<std::unique_ptr<lmtest::RecordingSnoopingListener>> snooping;
  std::vector<std::unique_ptr<lmtest::RecordingStateListener>> stateListeners;
};

TEST_F(SessionTest, ACommitSavesOpensStartsAndStopsInOrder) {
  auto session = makeSession(2, 1);
  tStatus status;
  session->startCommitSnooping(status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_TRUE(session->isCommitting());
  EXPECT_TRUE(assembler->isListOpen());
  EXPECT_EQ(snooping[0]->lastInserter, assembler.get());
  EXPECT_EQ(journal, (Journal{"t0.save", "s0.start", "s1.start"}));

  session->setListStepUnderCompile(0, status);
  session->waitForListTrigger(2, status);
  session->setListStepUnderCompile(1, status);
  session->generateListEvent(1, status);
  session->readyForListTrigger(0, status);
  journal.clear();
  session->stopCommitSnooping(status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(journal, (Journal{"s0.stop", "s1.stop"}));
  EXPECT_FALSE(session->isCommitting());
  EXPECT_FALSE(assembler->isListOpen());

  // Block 0 (the list's first block, reopened by step 0), block 0 again, block 1.
  EXPECT_EQ(session->getBufferSizeInElements(status), 14u);
  const uint64_t* words = session->getBufferContents(status);
  EXPECT_EQ(words, assembler->getProgramWords());
  EXPECT_EQ(words[0], 1u);                     // filler only
  EXPECT_EQ(words[4], 1u);                     // step 0: the trigger wait
  EXPECT_EQ(words[8], (1ull << 32) | 2u);      // step 1: event and ready
}

TEST_F(SessionTest, AFailedStartStopsTheStartedListenersAndEndsItsList) {
  auto session = makeSession(4, 0);
  snooping[2]->startFailure = -52010;
  tStatus status;
  session->startCommitSnooping(status);
  EXPECT_EQ(status.getCode(), -52010);
  EXPECT_EQ(journal, (Journal{"s0.start", "s1.start", "s2.start", "s0.stop", "s1.stop"}));
  EXPECT_FALSE(session->isCommitting());
  EXPECT_FALSE(assembler->isListOpen());

  // A failed save never opens a list.
  auto other = makeSession(0, 1);
  stateListeners[0]->saveFailure = -52005;
  tStatus second;
  other->startCommitSnooping(second);
  EXPECT_EQ(second.getCode(), -52005);
  EXPECT_FALSE(assembler->isListOpen());
  EXPECT_FALSE(other->isCommitting());
}

// A start that fails once its list is open, or finds no storage to keep the engine's program aside,
// leaves that program to the session that holds it, words and all; the retry replaces it.
TEST_F(SessionTest, AFailedStartLeavesTheProgramToItsHolder) {
  // An engine whose storage holds fewer words than the program: keeping it aside takes more.
  listmodek::pcode::Assembler::firstCapacityWords = 4;
  tStatus built;
  assembler = lmtest::makeDriver<listmodek::pcode::Assembler>(built, built);
  listmodek::pcode::Assembler::firstCapacityWords = listmodek::pcode::Assembler::kReservedWords;
  ASSERT_EQ(built.getCode(), 0);
  assembler->setTraits(lmtest::engineTraits());
  auto holder = makeSession(0, 0);
  tStatus status;
  holder->startCommitSnooping(status);
  holder->waitForListTrigger(1, status);
  holder->setListStepUnderCompile(1, status);
  holder->generateListEvent(2, status);
  holder->stopCommitSnooping(status);
  ASSERT_EQ(status.getCode(), 0);
  const std::vector<uint64_t> held = lmtest::programOf(*assembler);
  auto other = makeSession(1, 0);

  const auto expectHeld = [&] {
    EXPECT_FALSE(other->isCommitting());
    EXPECT_FALSE(assembler->isListOpen());
    EXPECT_EQ(lmtest::programOf(*assembler), held);
    tStatus fetched;
    EXPECT_EQ(holder->getBufferSizeInElements(fetched), held.size());
    EXPECT_EQ(holder->getBufferContents(fetched), assembler->getProgramWords());
    EXPECT_EQ(other->getBufferSizeInElements(fetched), 0u);
    EXPECT_EQ(fetched.getCode(), 0);
  };
  kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 1);
  tStatus noRoom;
  other->startCommitSnooping(noRoom);
  kalsim::faults::clearAll();
  EXPECT_EQ(noRoom.getCode(), codes::kStatusMemoryFull);
  expectHeld();

  snooping[0]->startFailure = -52010;
  tStatus refused;
  other->startCommitSnooping(refused);
  EXPECT_EQ(refused.getCode(), -52010);
  expectHeld();

  snooping[0]->startFailure = 0;
  tStatus retry;
  other->startCommitSnooping(retry);
  other->stopCommitSnooping(retry);
  ASSERT_EQ(retry.getCode(), 0);
  EXPECT_EQ(other->getBufferSizeInElements(retry), 4u);
  tStatus gone;
  EXPECT_EQ(holder->getBufferSizeInElements(gone), 0u);
  EXPECT_EQ(gone.getCode(), codes::kStatusWrongState);
}

TEST_F(SessionTest, AnotherSessionsFailedStartLeavesTheOpenListAlone) {
  auto first = makeSession(1, 0);
  auto second = makeSession(1, 0);
  tStatus status;
  first->startCommitSnooping(status);
  first->waitForListTrigger(1, status);
  ASSERT_EQ(status.getCode(), 0);

  tStatus refused;
  second->startCommitSnooping(refused);
  EXPECT_EQ(refused.getCode(), codes::kStatusAlreadyActive);
  EXPECT_FALSE(second->isCommitting());
  EXPECT_TRUE(assembler->isListOpen()) << "the first session's compile goes on";

  first->generateListEvent(2, status);
  first->stopCommitSnooping(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(first->getBufferSizeInElements(status), 6u);
  EXPECT_EQ(assembler->getProgramWords()[0], 2u);
}

// A start refused because another session's list is open leaves this session's listeners alone:
// they are shared components, and a save would overwrite what the open compile saved.
TEST_F(SessionTest, AStartRefusedForAnotherSessionsListTouchesNoListener) {
  auto first = makeSession(0, 0);
  auto second = makeSession(1, 1);
  tStatus status;
  first->startCommitSnooping(status);
  ASSERT_EQ(status.getCode(), 0);
  journal.clear();
  tStatus refused;
  second->startCommitSnooping(refused);
  EXPECT_EQ(refused.getCode(), codes::kStatusAlreadyActive);
  EXPECT_TRUE(journal.empty()) << journal.front();
  first->stopCommitSnooping(status);
}

// A session's list requests act on its own compile only: one that is not compiling is refused
// (-52017) every instruction and step, step 0 restoring nothing, and sees no other session's program;
// its own program stays its own until another session's compile replaces it.
TEST_F(SessionTest, ASessionWithoutACompileOfItsOwnAddsNothingAndSeesNoOtherProgram) {
  auto first = makeSession(0, 0);
  auto second = makeSession(0, 1);
  tStatus status;
  first->startCommitSnooping(status);
  first->waitForListTrigger(1, status);
  ASSERT_EQ(status.getCode(), 0);
  const std::vector<uint64_t> open = lmtest::programOf(*assembler);
  journal.clear();

  struct Request {
    const char* what;
    void (*send)(Session&, tStatus&);
  };
  const Request requests[] = {
      {"event", [](Session& s, tStatus& st) { s.generateListEvent(7, st); }},
      {"trigger wait", [](Session& s, tStatus& st) { s.waitForListTrigger(9, st); }},
      {"ready", [](Session& s, tStatus& st) { s.readyForListTrigger(3, st); }},
      {"step 5", [](Session& s, tStatus& st) { s.setListStepUnderCompile(5, st); }},
      {"step 0", [](Session& s, tStatus& st) { s.setListStepUnderCompile(0, st); }},
  };
  for (const Request& r : requests) {
    SCOPED_TRACE(r.what);
    for (Session* session : {second.get(), first.get()}) {
      if (session == first.get()) first->stopCommitSnooping(status); // and once more, after the stop
      tStatus refused;
      r.send(*session, refused);
      EXPECT_EQ(refused.getCode(), codes::kStatusWrongState);
    }
    tStatus again;
    first->startCommitSnooping(again);
    first->waitForListTrigger(1, again);
    ASSERT_EQ(again.getCode(), 0);
  }
  EXPECT_EQ(lmtest::programOf(*assembler), open);
  EXPECT_TRUE(journal.empty()) << "step 0 restored the listeners' settings outside a compile";

  tStatus fetched;
  EXPECT_EQ(second->getBufferSizeInElements(fetched), 0u);
  EXPECT_EQ(second->getBufferContents(fetched), nullptr);
  EXPECT_EQ(fetched.getCode(), 0);
  first->stopCommitSnooping(status);
  EXPECT_EQ(first->getBufferSizeInElements(status), open.size());
  EXPECT_EQ(first->getBufferContents(status), assembler->getProgramWords());
  EXPECT_EQ(second->getBufferSizeInElements(fetched), 0u);
  EXPECT_EQ(fetched.getCode(), 0);

  // The second session's compile replaces the first one's program.
  second->startCommitSnooping(status);
  second->stopCommitSnooping(status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(second->getBufferSizeInElements(status), 4u);
  tStatus gone;
  EXPECT_EQ(first->getBufferSizeInElements(gone), 0u);
  EXPECT_EQ(gone.getCode(), codes::kStatusWrongState);
  tStatus goneWords;
  EXPECT_EQ(first->getBufferContents(goneWords), nullptr);
  EXPECT_EQ(goneWords.getCode(), codes::kStatusWrongState);
}

TEST_F(SessionTest, SuspensionFailuresSurfaceAtTheStop) {
  auto session = makeSession(2, 0);
  tStatus status;
  // Outside a commit, resume and suspend do nothing.
  session->resumeCommitSnooping(status);
  session->suspendCommitSnooping();
  EXPECT_TRUE(journal.empty());

  session->startCommitSnooping(status);
  snooping[1]->stopFailure = -52002;
  session->suspendCommitSnooping();
  snooping[1]->stopFailure = 0;
  EXPECT_EQ(session->getSuspendedSnoopingStatus().getCode(), -52002);
  journal.clear();
  session->resumeCommitSnooping(status);
  EXPECT_EQ(journal, (Journal{"s0.start", "s1.start"}));
  session->stopCommitSnooping(status);
  EXPECT_EQ(status.getCode(), -52002);
  EXPECT_EQ(session->getSuspendedSnoopingStatus().getCode(), 0);

  // The next commit's stop is clean again.
  tStatus again;
  session->startCommitSnooping(again);
  session->stopCommitSnooping(again);
  EXPECT_EQ(again.getCode(), 0);
}

// A compile opened as the start request opens it, its listeners resumed and suspended around a
// request that snoops: the stop reaches the listeners again only where a suspension (or a resume)
// may have left one running.
TEST_F(SessionTest, TheStopStopsTheListenersOnlyWhereASuspensionMayHaveLeftOneRunning) {
  struct Case {
    const char* name;
    bool resumed;        // a request snooped since the open
    int64_t stopFailure; // of s1 at the suspension
    int64_t startFailure; // of s1 at the resume
    Journal atStop;
    int64_t stopCode;
  };
  const Case cases[] = {
      {"opened, nothing snooped", false, 0, 0, {}, 0},
      {"suspended cleanly", true, 0, 0, {}, 0},
      {"a listener failed to stop", true, -52002, 0, {"s0.stop", "s1.stop"}, -52002},
      {"a resume failed", true, 0, -52003, {"s0.stop", "s1.stop"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    snooping.clear();
    stateListeners.clear();
    auto session = makeSession(2, 0);
    tStatus status;
    session->openCompile(status);
    ASSERT_EQ(status.getCode(), 0);
    if (c.resumed) {
      snooping[1]->startFailure = c.startFailure;
      tStatus resumed;
      session->resumeCommitSnooping(resumed);
      EXPECT_EQ(resumed.getCode(), c.startFailure);
      snooping[1]->startFailure = 0;
      // The frame suspends only after a resume that held.
      snooping[1]->stopFailure = c.stopFailure;
      if (resumed.isNotFatal()) session->suspendCommitSnooping();
      snooping[1]->stopFailure = 0;
    }
    journal.clear();
    session->stopCommitSnooping(status);
    EXPECT_EQ(journal, c.atStop);
    EXPECT_EQ(status.getCode(), c.stopCode);
    EXPECT_FALSE(session->isCommitting());
    // The next compile's stop stops nothing again, whatever the compile before left: neither one in
    // which nothing snooped nor one whose suspension was clean.
    tStatus again;
    session->openCompile(again);
    journal.clear();
    session->stopCommitSnooping(again);
    EXPECT_TRUE(journal.empty());
    session->openCompile(again);
    session->resumeCommitSnooping(again);
    session->suspendCommitSnooping();
    journal.clear();
    session->stopCommitSnooping(again);
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(again.getCode(), 0);
  }
}

TEST_F(SessionTest, ListStepsRestoreDeployedSettingsOnlyForStepZero) {
  auto session = makeSession(0, 1);
  tStatus status;
  session->startCommitSnooping(status);
  journal.clear();
  session->setListStepUnderCompile(1, status);
  EXPECT_TRUE(journal.empty());
  session->setListStepUnderCompile(0, status);
  EXPECT_EQ(journal, (Journal{"t0.restore"}));
  const uint64_t length = assembler->getProgramLength();
  session->setListStepUnderCompile(0x100000000ull, status);
  EXPECT_EQ(status.getCode(), codes::kStatusInvalidParameter);
  EXPECT_EQ(assembler->getProgramLength(), length);
  tStatus stop;
  session->stopCommitSnooping(stop);
}

TEST_F(SessionTest, InitiateMarksTheSessionEvenWhenAListenerFails) {
  auto session = makeSession(0, 2);
  stateListeners[1]->initiateFailure = -52024;
  tStatus status;
  session->initiate(status);
  EXPECT_EQ(status.getCode(), -52024);
  EXPECT_TRUE(session->isInitiated());
  EXPECT_EQ(journal, (Journal{"t0.initiate", "t1.initiate", "t0.abort"})) << "the engine is not initiated";

  journal.clear();
  tStatus abortStatus;
  session->abort(abortStatus);
  EXPECT_EQ(abortStatus.getCode(), 0);
  EXPECT_FALSE(session->isInitiated());
  EXPECT_EQ(journal, (Journal{"cc.abort", "t0.abort", "t1.abort"}));

  // A failing engine abort still tells every listener, and the session stays initiated.
  stateListeners[1]->initiateFailure = 0;
  tStatus again;
  session->initiate(again);
  ASSERT_EQ(again.getCode(), 0);
  control->abortFailure = -52007;
  journal.clear();
  session->abort(again);
  EXPECT_EQ(again.getCode(), -52007);
  EXPECT_EQ(journal, (Journal{"cc.abort", "t0.abort", "t1.abort"}));
  EXPECT_TRUE(session->isInitiated());
  control->abortFailure = 0;
  journal.clear();
  session.reset();
  EXPECT_EQ(journal, (Journal{"cc.abort", "t0.abort", "t1.abort"})) << "the destructor aborts an initiated list";
}

// Once another session's initiate has reached the engine, a session's abort and its destructor leave
// the engine alone, and so does an initiate of its own that failed before the engine. Its listeners
// are told once that its list ended. A session whose list the engine runs still aborts it.
TEST_F(SessionTest, AnAbortLeavesTheListAnotherSessionInitiatedSince) {
  auto first = makeSession(0, 1);
  auto second = makeSession(0, 0);
  tStatus status;
  first->initiate(status);
  second->initiate(status);
  ASSERT_EQ(status.getCode(), 0);
  journal.clear();
  first->abort(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_FALSE(first->isInitiated());
  EXPECT_EQ(journal, (Journal{"t0.abort"}));
  journal.clear();
  first->abort(status);
  EXPECT_TRUE(journal.empty()) << journal.front();

  first->initiate(status);
  second->initiate(status);
  journal.clear();
  first.reset();
  EXPECT_EQ(journal, (Journal{"t0.abort"}));

  // An initiate that fails in a listener never reaches the engine: the other session's list goes on.
  first = makeSession(0, 1);
  stateListeners.back()->initiateFailure = -52024;
  tStatus failed;
  first->initiate(failed);
  EXPECT_EQ(failed.getCode(), -52024);
  EXPECT_TRUE(first->isInitiated());
  journal.clear();
  first->abort(status);
  first.reset();
  EXPECT_TRUE(journal.empty()) << journal.front();

  // The second session's list is the engine's: its destructor aborts it.
  journal.clear();
  second.reset();
  EXPECT_EQ(journal, (Journal{"cc.abort"}));
  EXPECT_EQ(turns.running, 0u);
}

// A session whose initiate started no list on the engine (one inside its compile, or one that failed
// in a listener) holds no claim to the engine once another session's list has started there, even
// after that list ended: its destructor strobes no abort. A failed initiate with no list started
// since still aborts the engine at the destructor.
TEST_F(SessionTest, AnInitiateThatStartedNoListLeavesTheEngineOnceAnotherListStarted) {
  const struct {
    const char* name;
    bool inCompile;   // the initiate goes into the session's own compile
    bool otherStarts; // then another session initiates and aborts its list
    bool aborts;      // whether the destructor aborts the engine
  } rows[] = {{"inside the compile, another list since", true, true, false},
              {"inside the compile alone", true, false, false},
              {"failed in a listener, another list since", false, true, false},
              {"failed in a listener alone", false, false, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto first = makeSession(1, 1);
    auto other = makeSession(0, 0);
    tStatus status;
    if (row.inCompile) {
      first->startCommitSnooping(status);
      first->initiate(status);
      ASSERT_EQ(status.getCode(), 0);
    } else {
      stateListeners.back()->initiateFailure = -52024;
      first->initiate(status);
      ASSERT_EQ(status.getCode(), -52024);
      status = tStatus();
    }
    ASSERT_TRUE(first->isInitiated());
    if (row.otherStarts) {
      other->initiate(status);
      other->abort(status);
      ASSERT_EQ(status.getCode(), 0);
    }
    journal.clear();
    first.reset();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "cc.abort"), row.aborts ? 1 : 0);
    other.reset();
    snooping.clear();
    stateListeners.clear();
  }
}

// Sessions A, B and C initiate in turn on one engine, B's and C's initiates failing at the engine,
// losing their answer (the request's take-back) or answered. Every list that may still run is its
// session's to end: the first of those sessions to abort or close strobes the abort, and after it no
// list runs or plays for any session. An answered initiate leaves the lists before it to nobody.
TEST_F(SessionTest, EveryListAnInitiateThatFailedAtTheEngineMayHaveLeftIsItsSessionsToEnd) {
  enum class Outcome { Answered, FailedAtTheEngine, AnswerLost, FailedThenRetried };
  const struct {
    const char* name;
    Outcome b, c;
    bool owners[3]; // A, B, C: whose abort or close strobes first
  } rows[] = {{"B and C fail at the engine", Outcome::FailedAtTheEngine, Outcome::FailedAtTheEngine, {true, true, true}},
              {"B's answer lost, C fails", Outcome::AnswerLost, Outcome::FailedAtTheEngine, {true, true, true}},
              {"B and C lose their answers", Outcome::AnswerLost, Outcome::AnswerLost, {true, true, true}},
              {"B answered, C fails", Outcome::Answered, Outcome::FailedAtTheEngine, {false, true, true}},
              {"B fails, C answered", Outcome::FailedAtTheEngine, Outcome::Answered, {false, false, true}},
              {"B fails and retries, C's answer lost", Outcome::FailedThenRetried, Outcome::AnswerLost, {false, true, true}},
              {"B and C answered", Outcome::Answered, Outcome::Answered, {false, false, true}}};
  for (const auto& row : rows) {
    for (int first = 0; first < 3; ++first) {
      for (const bool close : {false, true}) {
        SCOPED_TRACE(std::string(row.name) + ", " + "ABC"[first] + (close ? " closes" : " aborts") + " first");
        lmtest::DriverPtr<Session> sessions[3] = {makeSession(0, 1), makeSession(0, 1), makeSession(0, 1)};
        tStatus status;
        sessions[0]->initiate(status);
        ASSERT_EQ(status.getCode(), 0);
        const auto initiate = [&](Session& s, Outcome outcome) {
          tStatus own;
          control->initiateFailure = outcome == Outcome::Answered || outcome == Outcome::AnswerLost ? 0 : -52007;
          const Session::tCompileState saved = s.saveCompileState();
          s.initiate(own);
          // The request's take-back runs only for the lost answer: a session's own initiate that
          // failed at the engine keeps the lists before it their sessions' without it.
          if (outcome == Outcome::AnswerLost) s.restoreCompileState(saved);
          control->initiateFailure = 0;
          if (outcome == Outcome::FailedThenRetried) {
            tStatus retry;
            s.initiate(retry);
            EXPECT_EQ(retry.getCode(), 0);
          }
        };
        initiate(*sessions[1], row.b);
        initiate(*sessions[2], row.c);
        EXPECT_TRUE(turns.listPlays());

        journal.clear();
        if (close) {
          sessions[first].reset();
        } else {
          sessions[first]->abort(status);
          ASSERT_EQ(status.getCode(), 0);
        }
        EXPECT_EQ(std::count(journal.begin(), journal.end(), "cc.abort"), row.owners[first] ? 1 : 0);
        // The others in order: only the first owner strobes.
        for (int k = 0; k < 3; ++k) {
          if (sessions[k]) sessions[k]->abort(status);
        }
        ASSERT_EQ(status.getCode(), 0);
        EXPECT_EQ(std::count(journal.begin(), journal.end(), "cc.abort"), 1);
        EXPECT_EQ(turns.running, 0u);
        EXPECT_EQ(turns.playing, nullptr);
        EXPECT_FALSE(turns.listPlays());
        journal.clear();
        for (auto& s : sessions) s.reset();
        EXPECT_EQ(std::count(journal.begin(), journal.end(), "cc.abort"), 0) << "a close strobed a stopped engine";
        stateListeners.clear();
      }
    }
  }
}

// B initiates over A's running list, failing at the engine, losing its answer or answered, and B's
// close fails to abort the engine. A list that may still run is A's to end after B's initiate that
// failed or lost its answer: A's abort strobes, and then no list runs. After an answered one the
// engine's list was B's alone, and A's abort leaves the engine.
TEST_F(SessionTest, AFailedCloseOverAnInitiateThatFailedAtTheEngineLeavesTheListBeforeItsSessionsToEnd) {
  const struct {
    const char* name;
    int64_t initiateFailure;
    bool answerLost;
    bool aEnds;
  } rows[] = {{"failed at the engine", -52007, false, true},
              {"answer lost", 0, true, true},
              {"answered", 0, false, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto a = makeSession(0, 1);
    auto b = makeSession(0, 1);
    tStatus status;
    a->initiate(status);
    ASSERT_EQ(status.getCode(), 0);
    control->initiateFailure = row.initiateFailure;
    const Session::tCompileState saved = b->saveCompileState();
    tStatus own;
    b->initiate(own);
    EXPECT_EQ(own.getCode(), row.initiateFailure);
    if (row.initiateFailure != 0 || row.answerLost) b->restoreCompileState(saved);
    control->initiateFailure = 0;

    control->abortFailure = -52007;
    journal.clear();
    b.reset();
    control->abortFailure = 0;
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "cc.abort"), 1) << "B's close did not try the abort";

    journal.clear();
    a->abort(status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "cc.abort"), row.aEnds ? 1 : 0);
    if (row.aEnds) {
      EXPECT_EQ(turns.running, 0u);
    }
    EXPECT_FALSE(turns.listPlays());
    journal.clear();
    a.reset();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "cc.abort"), 0);
    EXPECT_EQ(turns.running, 0u);
    stateListeners.clear();
  }
}

// A commit cancelled by the destructor while another session's list runs marks the shadows with the
// abort first, so that the engine's status checks stay as under that running list.
TEST_F(SessionTest, ACommitCancelledWhileAnotherSessionsListRunsEndsWithTheInitiate) {
  auto running = makeSession(0, 0);
  auto committing = makeSession(1, 1);
  tStatus status;
  running->initiate(status);
  committing->startCommitSnooping(status);
  ASSERT_EQ(status.getCode(), 0);
  journal.clear();
  committing.reset();
  EXPECT_EQ(journal, (Journal{"t0.restore", "s0.stop", "t0.abort", "t0.initiate"}));
  EXPECT_TRUE(running->isInitiated());
}

TEST_F(SessionTest, DestroyingACommittingSessionCancelsTheCommit) {
  auto session = makeSession(1, 1);
  tStatus status;
  session->startCommitSnooping(status);
  journal.clear();
  session.reset();
  EXPECT_EQ(journal, (Journal{"t0.restore", "s0.stop", "t0.initiate", "t0.abort"}));
  EXPECT_FALSE(assembler->isListOpen());

  // An invalidated session touches neither the listeners nor the engine.
  auto invalid = makeSession(1, 1);
  invalid->startCommitSnooping(status);
  invalid->initiate(status);
  invalid->invalidate(-1074097799);
  journal.clear();
  invalid.reset();
  EXPECT_TRUE(journal.empty());
}

// A commit writes the list settings its own session deployed: another session's deploy in between
// is staged over again first. A session that deployed none commits what is staged.
TEST_F(SessionTest, ACommitWritesItsOwnSessionsListSettings) {
  auto first = makeSession(0, 0);
  auto second = makeSession(0, 0);
  auto third = makeSession(0, 0);
  tStatus status;
  first->deployListSettings(7, 9, status);
  second->deployListSettings(1, 2, status);
  journal.clear();
  first->commit(status);
  EXPECT_EQ(journal, (Journal{"setListSettings", "writeListSettings", "strobeCommit"}));
  EXPECT_EQ(control->setting0, 7u);
  EXPECT_EQ(control->setting1, 9u);
  journal.clear();
  first->commit(status);
  third->commit(status);
  EXPECT_EQ(journal, (Journal{"writeListSettings", "strobeCommit", "writeListSettings", "strobeCommit"}));
  second->commit(status);
  EXPECT_EQ(control->setting0, 1u);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(SessionTest, ListControlGoesToTheCommandControl) {
  auto session = makeSession(0, 0);
  tStatus status;
  listmodek::ListModeTraits traits{};
  session->getTraits(traits, status);
  session->getTraits(traits, status);
  EXPECT_EQ(traits.tickFactor, 40);
  session->deployListSettings(5, 6, status);
  session->commit(status);
  EXPECT_EQ(session->readStepInProgress(status), 7u);
  EXPECT_EQ(session->readIterationInProgress(status), 3u);
  session->readListIsDone(status);
  session->readIsFifoUnderflow(status);
  session->strobeCommit(status);
  control->failedChecks = 5;
  uint32_t mask = 0;
  uint64_t d0 = 0, d1 = 0;
  session->readDeviceStatus(mask, d0, d1, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(mask, 5u);
  EXPECT_EQ(d0, 0x11u);
  EXPECT_EQ(journal, (Journal{"getTraits", "setListSettings", "writeListSettings", "strobeCommit", "readStep",
                              "readIteration", "readDone", "readUnderflow", "strobeCommit", "readDeviceStatus"}));
  EXPECT_EQ(control->setting0, 5u);

  session->setReservationClientID({42});
  EXPECT_EQ(session->getReservationClientID().value, 42u);
  EXPECT_EQ(session->getSubsystem(), 9);
  EXPECT_EQ(session->getCommandControl(), control.get());

  // A failed status reaches nobody.
  tStatus failed;
  lmtest::failWith(failed, -1);
  journal.clear();
  session->commit(failed);
  session->initiate(failed);
  EXPECT_EQ(session->readStepInProgress(failed), 0u);
  EXPECT_EQ(session->getBufferContents(failed), nullptr);
  EXPECT_TRUE(journal.empty());
  EXPECT_FALSE(session->isInitiated());
}

} // namespace
