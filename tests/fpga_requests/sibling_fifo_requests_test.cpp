// Two threads of one client on FIFO 3: a request on the first thread is held at one of its places
// (just past its lookup, once it acted and before its answer, or as its take-back or its
// unreserve's drop is about to take the FIFO manager's mutex), a request on the second thread runs
// (and may be held at its own place meanwhile), then both go on; the first's answer is delivered or
// lost. Afterwards another client looks the FIFO up. The entry, its buffer and its run are what the
// requests that went through did, as a small model of the FIFO works them out in the same order; no
// request's take-back or drop takes what the other did, no free entry keeps a buffer or a run, and
// the other client never starts on a buffer it did not deploy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_core/fpga_claims.h"
#include "kalsim/kalsim.h"
#include "kalsim/user.h"

namespace siblingfifo {

namespace ops = nQX9713K000::nRequests;

constexpr uint64_t kOwner = 1;
constexpr uint32_t kFifo = 3; // the loopback's end: nothing arrives
constexpr int32_t kReservedByOther = -63082;

enum class Kind { Acquire, Release, Deploy, Start, Stop, Unreserve, Unlock, Close };
// Where a request is held. Late: once it acted, as its take-back or its unreserve's drop is about
// to take the FIFO manager's mutex (a request without either goes through unheld); Answer: once it
// acted, at the next lock it asks for (one that asks for none before it returns goes through);
// Lookup: past its lookup, as it asks for the FIFO's mutex.
enum class Place { None, Lookup, Answer, Late };
enum class Before { Free, Deployed, Started };

const char* nameOf(Kind kind) {
  static const char* const kNames[] = {"acquire", "release", "deploy", "start", "stop", "unreserve", "unlock", "close"};
  return kNames[static_cast<int>(kind)];
}
const char* nameOf(Place place) {
  static const char* const kNames[] = {"through", "past its lookup", "before its answer", "before its take-back"};
  return kNames[static_cast<int>(place)];
}
const char* nameOf(Before before) {
  static const char* const kNames[] = {"free", "deployed", "started"};
  return kNames[static_cast<int>(before)];
}

// Holds each of two marked threads at its place, by the platform's mutex and spin lock observers.
// A thread counts its steps by the FIFO manager's mutex: its first release of it ends its lookup
// (an unreserve's ends its act), and the next release of another mutex ends its act.
class PlaceHolds {
public:
  // Made before the board starts, gone after it stopped: the observers change only while no other
  // thread calls into the platform layer.
  PlaceHolds() {
    kalsim::mutexes::setObserver([this](const nQXKAL150_tMutex* mutex, kalsim::mutexes::Step step) {
      if (learning_.load() == nQXKAL100_getThreadHandle()) {
        if (step == kalsim::mutexes::Step::Acquiring && manager_.load() == nullptr) manager_ = mutex;
        return;
      }
      observe(mutex == manager_.load(), false, step);
    });
    kalsim::spinLocks::setObserver(
        [this](const nQXKAL100_tSpinLock*, kalsim::spinLocks::Step step) { observe(false, true, step); });
  }
  ~PlaceHolds() {
    for (int slot = 0; slot < 2; ++slot) letGo(slot);
    kalsim::mutexes::setObserver(nullptr);
    kalsim::spinLocks::setObserver(nullptr);
  }
  PlaceHolds(const PlaceHolds&) = delete;
  PlaceHolds& operator=(const PlaceHolds&) = delete;

  // The FIFO manager's mutex: the only kernel mutex a lookup past the table takes.
  bool learnManagerMutex(qxvyr::FpgaFifoManager& manager) {
    manager_ = nullptr;
    learning_ = nQXKAL100_getThreadHandle();
    nQXAPALS100::tStatus status;
    manager.lookup(manager.getEntryCount(), 0, nullptr, status);
    learning_ = nullptr;
    return manager_.load() != nullptr;
  }

  void arm(int slot, Place place, bool actsUnderTheManager) {
    std::lock_guard<std::mutex> lock(lock_);
    Slot& s = slots_[slot];
    s.thread = nullptr;
    s.place = place;
    s.actsUnderTheManager = actsUnderTheManager;
    s.stage = 0;
    s.mutexes = s.spinLocks = 0;
    s.held = s.letGo = s.done = false;
  }
  // On the thread, before its request.
  void mark(int slot) { slots_[slot].thread = nQXKAL100_getThreadHandle(); }
  // On the thread, after its request: its handle may name the next thread once it ends.
  void finished(int slot) {
    std::lock_guard<std::mutex> lock(lock_);
    slots_[slot].thread = nullptr;
    slots_[slot].done = true;
    changed_.notify_all();
  }
  // Until the thread is held or finished, or (orBlocked) waits in the driver.
  void waitHeldOrDone(int slot, bool orBlocked = false) {
    std::unique_lock<std::mutex> lock(lock_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!slots_[slot].held && !slots_[slot].done) {
      nQXKAL100_tThread* const thread = slots_[slot].thread.load();
      if (orBlocked && thread != nullptr && kalsim::threads::isBlocked(thread)) return;
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "thread " << slot << " neither held nor done";
        return;
      }
      changed_.wait_for(lock, std::chrono::milliseconds(orBlocked ? 1 : 100));
    }
  }
  bool waitDone(int slot) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return slots_[slot].done; });
  }
  bool wasHeld(int slot) {
    std::lock_guard<std::mutex> lock(lock_);
    return slots_[slot].held;
  }
  void letGo(int slot) {
    std::lock_guard<std::mutex> lock(lock_);
    slots_[slot].letGo = true;
    changed_.notify_all();
  }

private:
  struct Slot {
    std::atomic<nQXKAL100_tThread*> thread{nullptr};
    Place place = Place::None;
    bool actsUnderTheManager = false;
    int stage = 0; // 0: before its lookup, 1: past it, 2: acted
    int mutexes = 0;
    int spinLocks = 0;
    bool held = false;
    bool letGo = false;
    bool done = false;
  };

  void observe(bool manager, bool spin, kalsim::mutexes::Step step) {
    nQXKAL100_tThread* const self = nQXKAL100_getThreadHandle();
    for (Slot& s : slots_) {
      if (s.thread.load() != self) continue;
      int& depth = spin ? s.spinLocks : s.mutexes;
      if (step == kalsim::mutexes::Step::Acquired) {
        ++depth;
      } else if (step == kalsim::mutexes::Step::Releasing) {
        --depth;
        if (manager && s.stage == 0) {
          s.stage = s.actsUnderTheManager ? 2 : 1;
        } else if (!manager && !spin && s.stage == 1 && s.mutexes == 0) {
          s.stage = 2;
        }
      } else if (s.mutexes == 0 && s.spinLocks == 0 && holdsHere(s, manager, spin)) {
        hold(s);
      }
    }
  }
  static bool holdsHere(const Slot& s, bool manager, bool spin) {
    switch (s.place) {
    case Place::None: return false;
    case Place::Lookup: return s.stage == 1 && !spin && !manager;
    case Place::Answer: return s.stage == 2;
    case Place::Late: return s.stage == 2 && manager;
    }
    return false;
  }
  void hold(Slot& s) {
    std::unique_lock<std::mutex> lock(lock_);
    if (s.held) return;
    s.held = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return s.letGo; });
  }

  std::atomic<const nQXKAL150_tMutex*> manager_{nullptr};
  std::atomic<nQXKAL100_tThread*> learning_{nullptr};
  Slot slots_[2];
  std::mutex lock_;
  std::condition_variable changed_;
};

// What the FIFO and its entry hold, as the requests' rules make them: the client's hold of the
// entry, the FIFO's state and which buffer is on it (0: none, else the deploying request's mark).
struct Fifo {
  bool held = false;
  uint32_t state = 0;
  int buffer = 0;
  uint64_t generation = 0;
  uint64_t reservations = 0;
  uint64_t uses = 0;
  uint64_t run = 0;
};

// One request worked on the model in its steps.
struct Step {
  Kind kind;
  int mark; // the buffer a deploy puts on
  bool lost;
  uint64_t generation = 0;
  bool claimed = false;
  uint64_t reservation = 0;
  uint64_t uses = 0;
  bool started = false;
  uint64_t run = 0;
  bool ok = false;
  // A close of the session ended its waits before this acquire acted.
  bool endedWaits = false;
  // The other thread's acquire held its turn: this one answers without it.
  bool turnTaken = false;

  bool actsUnderTheManager() const { return kind == Kind::Unreserve; }
  // A release whose answer place cannot be written is refused before it looks anything up.
  bool refusedWhole() const { return kind == Kind::Release && lost; }
  void lookup(Fifo& f) {
    if (kind == Kind::Unreserve || kind == Kind::Close || refusedWhole()) return;
    if (!f.held) {
      f.held = true;
      claimed = true;
      reservation = ++f.reservations;
    }
    generation = f.generation;
    uses = f.uses;
  }
  void stopRunning(Fifo& f) {
    if (f.state == 2) ++f.run;
  }
  void giveBack(Fifo& f) {
    ++f.generation;
    stopRunning(f);
    f.state = 0;
    f.buffer = 0;
  }
  void act(Fifo& f) {
    if (kind == Kind::Close) {
      giveBack(f);
      f.held = false;
      ok = true;
      return;
    }
    if (kind == Kind::Unreserve) {
      ok = f.held;
      if (ok) giveBack(f);
      return;
    }
    if (refusedWhole() || generation != f.generation || endedWaits) return;
    switch (kind) {
    case Kind::Deploy:
      ok = f.state != 2;
      if (ok) f.state = 1, f.buffer = mark;
      break;
    case Kind::Start:
      ok = f.state == 1;
      if (ok) f.state = 2, started = true, run = f.run;
      break;
    case Kind::Stop:
      ok = true;
      if (f.state == 2) ++f.run, f.state = 1;
      break;
    case Kind::Unlock:
      ok = true;
      stopRunning(f);
      f.state = 0;
      f.buffer = 0;
      break;
    case Kind::Acquire:
    case Kind::Release: ok = f.state == 2; break;
    default: break;
    }
    if (ok) {
      if (uses == f.uses) uses = f.uses + 1;
      ++f.uses;
    }
  }
  // Whether a hold at the place comes: past the lookup always; once it acted when it takes a lock
  // before it returns (the last of the client's requests in flight lets its reference go under a
  // spin lock), or when it takes its take-back or drop. (Called once the model's request acted.)
  bool reaches(Place place, bool alone) const {
    if (place == Place::None || refusedWhole()) return false;
    if (place == Place::Lookup) return true;
    // An acquire that had its turn gives it back under a spin lock.
    return (place == Place::Answer && (alone || (kind == Kind::Acquire && !turnTaken))) || settles();
  }
  // Whether the request takes the manager's mutex once it acted (where Late holds it).
  bool settles() const {
    const bool answered = ok && !lost;
    switch (kind) {
    case Kind::Unreserve: return answered;
    case Kind::Close: return false;
    case Kind::Start: return (ok && lost && started) || (!answered && claimed);
    default: return !answered && claimed;
    }
  }
  void settle(Fifo& f) {
    const bool answered = ok && !lost;
    if (kind == Kind::Close) return;
    if (kind == Kind::Unreserve) {
      if (answered && f.held && f.state == 0) {
        ++f.generation;
        f.held = false;
      }
      return;
    }
    if (kind == Kind::Start && ok && lost && generation == f.generation && f.state == 2 && run == f.run &&
        uses == f.uses) {
      ++f.run;
      f.state = 1;
    }
    if (!answered && claimed && f.held && reservation == f.reservations && uses == f.uses) {
      giveBack(f);
      f.held = false;
    }
  }
};

struct Pair {
  Before before;
  Kind first;
  Place firstPlace;
  bool firstLost;
  Kind second;
  Place secondPlace;
  std::string name() const {
    std::ostringstream out;
    out << "FIFO " << nameOf(before) << "; " << nameOf(first) << (firstLost ? " (answer lost)" : "") << " held "
        << nameOf(firstPlace) << "; " << nameOf(second) << " held " << nameOf(secondPlace);
    return out.str();
  }
};

// The first request's place is reached when the model says so: past a lookup always, once it acted
// always (the request asks for a lock before it returns), before its take-back only when it takes
// one. The model's order of steps follows.
Fifo expected(const Pair& p, Step& first, Step& second) {
  Fifo f;
  if (p.before != Before::Free) {
    f.held = true;
    f.state = p.before == Before::Started ? 2 : 1;
    f.buffer = 1;
  }
  // The first thread up to its place.
  first.lookup(f);
  const bool firstSplitAfterLookup = p.firstPlace == Place::Lookup && first.kind != Kind::Unreserve;
  if (!firstSplitAfterLookup) first.act(f);
  const bool firstHeldBeforeSettle = firstSplitAfterLookup || first.reaches(p.firstPlace, true);
  if (!firstHeldBeforeSettle) first.settle(f);
  // The second up to its place (a close waits for the first's request, whole).
  if (second.kind == Kind::Close) {
    // The close ends its FIFOs' waits before it waits for the first request.
    first.endedWaits = firstSplitAfterLookup && first.kind == Kind::Acquire;
    if (firstSplitAfterLookup) first.act(f);
    if (firstHeldBeforeSettle) first.settle(f);
    second.act(f);
    return f;
  }
  second.turnTaken = first.kind == Kind::Acquire && (p.firstPlace == Place::Lookup || p.firstPlace == Place::Answer);
  second.lookup(f);
  const bool secondSplitAfterLookup = p.secondPlace == Place::Lookup && second.kind != Kind::Unreserve;
  if (!secondSplitAfterLookup) second.act(f);
  const bool secondHeldBeforeSettle =
      secondSplitAfterLookup || second.reaches(p.secondPlace, !first.reaches(p.firstPlace, true));
  if (!secondHeldBeforeSettle) second.settle(f);
  // The first goes on, then the second.
  if (firstSplitAfterLookup) first.act(f);
  if (firstHeldBeforeSettle) first.settle(f);
  if (secondSplitAfterLookup) second.act(f);
  if (secondHeldBeforeSettle) second.settle(f);
  return f;
}

class SiblingFifoRequestsTest : public qxtest::FpgaClaimsTest {
protected:
  void SetUp() override {
    FpgaClaimsTest::SetUp();
    ASSERT_EQ(add(), 0);
    ASSERT_EQ(b.open(kFpgaInterface), 0);
    ASSERT_EQ(configure(b, qxtest::PersonalityDescription{}), 0);
  }
  void TearDown() override {
    if (a.isOpen()) a.close();
    b.close();
    FpgaClaimsTest::TearDown();
  }
  qxvyr::FpgaFifoManager& fifos() { return device->getFpga()->getFpga().getFifoManager(); }
  qxvyr::Session& sessionOf(kalsim::user::File& file) {
    return static_cast<wqtvyr::AtomicVyrSession*>(file.context())->getSession();
  }
  ops::qxvyr_deployFifoSettings::Request deployRequest(std::vector<uint8_t>& buffer) {
    ops::qxvyr_deployFifoSettings::Request settings{};
    settings.ownerTag = kOwner;
    settings.fifo = kFifo;
    settings.buffer = reinterpret_cast<uint64_t>(buffer.data());
    settings.bufferSize = buffer.size();
    const uint32_t counted = 2;
    std::memcpy(settings.channelSettings + 12, &counted, sizeof counted);
    return settings;
  }
  // The request's status, or for a lost answer the call's code (never 0).
  template <class Op>
  int32_t sendOrLose(kalsim::user::File& file, const typename Op::Request& request, bool lost) {
    typename Op::Response response{};
    const int32_t call = file.request(Op::kCode, &request, Op::kRequestSize, lost ? nullptr : &response,
                                      Op::kResponseSize);
    return lost || call != 0 ? call : response.status;
  }
  int32_t run(Kind kind, bool lost, std::vector<uint8_t>& buffer) {
    switch (kind) {
    // The count there now: an acquire that never lets the FIFO's mutex go to wait.
    case Kind::Acquire: return sendOrLose<ops::qxvyr_acquireFifoBytes>(a, {kOwner, kFifo, 0, 0, 0}, lost);
    case Kind::Release: return sendOrLose<ops::qxvyr_releaseFifoBytes>(a, {kOwner, kFifo, 16, 0}, lost);
    case Kind::Deploy: return sendOrLose<ops::qxvyr_deployFifoSettings>(a, deployRequest(buffer), lost);
    case Kind::Start: return sendOrLose<ops::qxvyr_startFifo>(a, {kOwner, kFifo, 0}, lost);
    case Kind::Stop: return sendOrLose<ops::qxvyr_stopFifo>(a, {kOwner, kFifo, 0}, lost);
    case Kind::Unreserve: return sendOrLose<ops::qxvyr_unreserveFifo>(a, {kOwner, kFifo, 0}, lost);
    case Kind::Unlock: return sendOrLose<ops::qxvyr_unlockFifoBuffer>(a, {kOwner, kFifo, 0}, lost);
    case Kind::Close: a.close(); return 0;
    }
    return 1;
  }

  void check(const Pair& p);

  PlaceHolds holds;
  kalsim::user::File a;
  kalsim::user::File b;
  // Told apart by their sizes: the buffer before, the first request's, the second's, the other
  // client's.
  std::vector<uint8_t> beforeBuffer = std::vector<uint8_t>(8192);
  std::vector<uint8_t> firstBuffer = std::vector<uint8_t>(12288);
  std::vector<uint8_t> secondBuffer = std::vector<uint8_t>(16384);
  std::vector<uint8_t> otherBuffer = std::vector<uint8_t>(4096);
};

void SiblingFifoRequestsTest::check(const Pair& p) {
  SCOPED_TRACE(p.name());
  if (!a.isOpen()) ASSERT_EQ(a.open(kFpgaInterface), 0);
  ASSERT_EQ(configure(a, qxtest::PersonalityDescription{}), 0);
  if (p.before != Before::Free) ASSERT_EQ(send<ops::qxvyr_deployFifoSettings>(a, deployRequest(beforeBuffer)), 0);
  if (p.before == Before::Started) ASSERT_EQ(send<ops::qxvyr_startFifo>(a, {kOwner, kFifo, 0}), 0);

  Step first{p.first, 2, p.firstLost};
  Step second{p.second, 3, false};
  const Fifo model = expected(p, first, second);

  int32_t firstAnswer = 0, secondAnswer = 0;
  bool firstHeld = false, secondHeld = false;
  {
    ASSERT_TRUE(holds.learnManagerMutex(fifos()));
    holds.arm(0, p.firstPlace, first.actsUnderTheManager());
    holds.arm(1, p.secondPlace, second.actsUnderTheManager());
    std::thread firstThread([&] {
      holds.mark(0);
      firstAnswer = run(p.first, p.firstLost, firstBuffer);
      holds.finished(0);
    });
    holds.waitHeldOrDone(0);
    std::thread secondThread([&] {
      holds.mark(1);
      secondAnswer = run(p.second, false, secondBuffer);
      holds.finished(1);
    });
    // A close waits for the first request.
    holds.waitHeldOrDone(1, p.second == Kind::Close);
    holds.letGo(0);
    EXPECT_TRUE(holds.waitDone(0));
    holds.letGo(1);
    EXPECT_TRUE(holds.waitDone(1));
    firstThread.join();
    secondThread.join();
    firstHeld = holds.wasHeld(0);
    secondHeld = holds.wasHeld(1);
    holds.arm(0, Place::None, false);
    holds.arm(1, Place::None, false);
  }

  // The holds came where the model has them.
  EXPECT_EQ(firstHeld, first.reaches(p.firstPlace, true)) << "the first request's hold";
  if (p.second != Kind::Close) {
    EXPECT_EQ(secondHeld, second.reaches(p.secondPlace, !first.reaches(p.firstPlace, true)))
        << "the second request's hold";
  }

  // The answers.
  if (p.firstLost) {
    EXPECT_NE(firstAnswer, 0);
  } else {
    EXPECT_EQ(firstAnswer == 0, first.ok) << "first answered " << firstAnswer;
  }
  EXPECT_EQ(secondAnswer == 0, second.ok) << "second answered " << secondAnswer;

  // The entry, its buffer and its run.
  const qxvyr::FpgaFifoManager::FifoWithSessionInfo* entry = fifos().getEntry(kFifo);
  const bool held = entry->session != nullptr;
  EXPECT_EQ(held, model.held);
  if (held) EXPECT_EQ(entry->session, &sessionOf(a));
  const qxvyr::FpgaFifo& fifo = *entry->fifo;
  EXPECT_EQ(fifo.getState(), model.state);
  const uint64_t sizes[] = {0, beforeBuffer.size(), firstBuffer.size(), secondBuffer.size()};
  EXPECT_EQ(fifo.getLockedBuffer().getHandle() != nullptr, model.buffer != 0);
  if (model.buffer != 0) EXPECT_EQ(fifo.getBoardFifo()->getBufferSize(), sizes[model.buffer]);
  if (!held) {
    EXPECT_EQ(fifo.getState(), 0u) << "a free entry keeps a buffer or a run";
    EXPECT_EQ(fifo.getLockedBuffer().getHandle(), nullptr) << "a free entry keeps a buffer";
  }

  // The other client: no start on a buffer it did not deploy; its own deploy where the entry is free.
  EXPECT_NE(send<ops::qxvyr_startFifo>(b, {kOwner, kFifo, 0}), 0) << "a start without a deploy of its own";
  const int32_t otherDeploy = send<ops::qxvyr_deployFifoSettings>(b, deployRequest(otherBuffer));
  EXPECT_EQ(otherDeploy, held ? kReservedByOther : 0);
  if (otherDeploy == 0) {
    EXPECT_EQ(send<ops::qxvyr_startFifo>(b, {kOwner, kFifo, 0}), 0);
    EXPECT_EQ(fifo.getBoardFifo()->getBufferSize(), otherBuffer.size());
    if (a.isOpen()) EXPECT_EQ(send<ops::qxvyr_stopFifo>(a, {kOwner, kFifo, 0}), kReservedByOther);
    ASSERT_EQ(send<ops::qxvyr_unreserveFifo>(b, {kOwner, kFifo, 0}), 0);
  }
  if (a.isOpen()) a.close();
  EXPECT_EQ(fifos().getEntry(kFifo)->session, nullptr);
}

// Every request of the client's first thread, at each place, its answer delivered or lost, against
// every request of its second thread, held past its lookup, once it acted or not at all, from each
// state of the FIFO. The shards split the states and the first requests.
class SiblingFifoShard : public SiblingFifoRequestsTest, public testing::WithParamInterface<int> {};

TEST_P(SiblingFifoShard, EachRequestTakesBackOnlyWhatItDid) {
  const Kind firsts[] = {Kind::Acquire, Kind::Release, Kind::Deploy, Kind::Start, Kind::Stop, Kind::Unreserve, Kind::Unlock};
  const Kind seconds[] = {Kind::Acquire, Kind::Release, Kind::Deploy, Kind::Start,
                          Kind::Stop,    Kind::Unreserve, Kind::Unlock, Kind::Close};
  const Place firstPlaces[] = {Place::Lookup, Place::Answer, Place::Late};
  const Place secondPlaces[] = {Place::None, Place::Lookup, Place::Answer, Place::Late};
  const Before befores[] = {Before::Free, Before::Deployed, Before::Started};
  const Before before = befores[GetParam() % 3];
  const Kind kind = firsts[GetParam() / 3];
  for (const Place firstPlace : firstPlaces) {
    if (kind == Kind::Unreserve && firstPlace == Place::Lookup) continue; // its lookup is its act
    for (const bool lost : {false, true}) {
      for (const Kind second : seconds) {
        for (const Place secondPlace : secondPlaces) {
          if (second == Kind::Close && secondPlace != Place::None) continue;
          if (second == Kind::Unreserve && secondPlace == Place::Lookup) continue;
          check({before, kind, firstPlace, lost, second, secondPlace});
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(States, SiblingFifoShard, testing::Range(0, 21));

} // namespace siblingfifo
