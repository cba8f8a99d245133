// The threads of a lifecycle input: the hold a racing close or request stops at, the slots of the
// parked requests with their holds (platform activities, freed blocks, the FPGA lock's writer
// mutex), the watchdog that calls a blocking call of the harness that does not end a hang, and the
// count of the process's threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "kalsim/kalsim.h"
#include "../driver_options.h"
#include "report.h"

namespace qxdevfuzz {

inline const int hangLimit = static_cast<int>(qxfuzz::environmentNumber("QX_DEVICE_FUZZ_HANG_SECONDS", 30, 1, 1u << 30));

// The hang limit's clock, in milliseconds: real time less the time the run's threads waited for a
// processor (/proc/self/task/*/schedstat: their run-queue wait, over the last second, against the
// real time of that second). A blocked run waits for no processor and a spinning one on an idle
// machine waits for none: both advance it as real time does. A run the machine starves advances it
// only by the time it was not kept waiting, which is the time an idle machine would have taken, so
// that a busy machine never makes a correct driver late. The ticking thread's own wait is not the
// run's: a blocked run whose watchdog waits its turn still advances it nearly as real time. Without
// schedstat it is real time. The watchdog's thread ticks it.
class ProgressClock {
public:
  int64_t now() const { return progress_.load(std::memory_order_relaxed); }
  void tick();
  // Whether it takes the waits off real time (false: it is real time).
  bool discounts() const { return discounts_.load(std::memory_order_relaxed); }

private:
  std::atomic<int64_t> progress_{0};
  std::atomic<bool> discounts_{false};
  int64_t lastWall_ = -1;
  // The threads' run-queue wait in each of the last ticks, in ns, and the real time of each tick, in
  // ms (a thread's wait shows only once it runs again: a window of ticks evens that out).
  static constexpr size_t kWindow = 10;
  uint64_t waited_[kWindow] = {};
  int64_t elapsed_[kWindow] = {};
  size_t tick_ = 0;
  // Each thread's time run and waited at the last tick (no heap: the watchdog's thread ticks on while
  // the program's globals are destroyed at its exit).
  struct Seen {
    long thread;
    uint64_t waited;
  };
  static constexpr size_t kThreadsRead = 1024;
  Seen seen_[kThreadsRead];
  size_t threads_ = 0;
};
inline ProgressClock progressClock;

// The driver's own progress in a polling wait: the time its sleeps took on the platform clock, and a
// millisecond more for each, in ns (a shorter sleep, a 10 us poll's or a timed sleep's rest below a
// millisecond, which sleeps 0, counts as about one). Every thread's sleeps count. A loop that polls and
// sleeps for ever advances it however little the machine lets it run; a blocked wait does not. The
// fuzz runs in virtual time, where such a sleep takes no real time but a yield.
inline uint64_t driverSleptNs() {
  return kalsim::clock::sleptNs() + kalsim::clock::sleepCount() * uint64_t{1'000'000};
}
// The most a call of the harness may sleep through the driver in a correct run, in seconds: a
// restart's, an addition's or a removal's bring-up sleeps 9 to 22 s, and a caller's wait up to 10 s.
// A limit of the hang clock below it counts this one for the sleeps.
inline constexpr int kLongestDriverSleeps = 60;

// A limit of the hang clock: passed once the run made that many seconds of progress since, or the
// driver slept that many seconds since (at least kLongestDriverSleeps).
class HangDeadline {
public:
  explicit HangDeadline(int seconds)
      : at_(progressClock.now() + int64_t{seconds} * 1000), sleptFrom_(driverSleptNs()),
        sleepLimit_(sleepLimitNs(seconds)) {}
  bool passed() const { return progressClock.now() > at_ || sleptSince(sleptFrom_) > sleepLimit_; }

  static uint64_t sleepLimitNs(int seconds) {
    return uint64_t(seconds > kLongestDriverSleeps ? seconds : kLongestDriverSleeps) * 1'000'000'000u;
  }
  static uint64_t sleptSince(uint64_t from) {
    const uint64_t now = driverSleptNs();
    return now > from ? now - from : 0;
  }

private:
  int64_t at_;
  uint64_t sleptFrom_;
  uint64_t sleepLimit_;
};

// Holds one thread at its nth hold point (a platform activity or a block it frees) until its rival
// is done or blocked in a wait, or 50 ms (real time) went by: a close or a request racing a
// transition, stopped at a point the input chooses. Unordered, the hold orders nothing between the
// two threads (its flags are relaxed), so the thread sanitizer sees the driver's own ordering only;
// ordered, what the held thread did before its point happens before what the rival does after it
// learnt of the hold, and the reverse (a user file closed while its request runs: the platform's
// stand-in for user mode keeps its own state of the file without a lock).
class Hold {
public:
  // mutexPoints: the points are the kernel mutexes the thread takes (once it holds each), not its
  // activities and freed blocks.
  void arm(uint32_t at, bool ordered, bool mutexPoints = false) {
    mutexPoints_.store(mutexPoints, kRelaxed);
    ordered_.store(ordered, kRelaxed);
    seen_.store(0, kRelaxed);
    at_ = at;
    held_.store(false, kRelaxed);
    rivalDone_.store(false, kRelaxed);
    rival_.store(nullptr, kRelaxed);
    target_.store(std::this_thread::get_id(), kRelaxed);
    self_.store(nQXKAL100_getThreadHandle(), kRelaxed);
    armed_.store(true, kRelaxed);
  }
  void disarm() {
    armed_.store(false, kRelaxed);
    self_.store(nullptr, kRelaxed);
    target_.store(std::thread::id(), kRelaxed);
  }
  // Waits (bounded on the hang clock) until the held thread is held, blocked in a wait before its
  // point (a wait without limit), or finished: whether it is held or blocked (the rival then meets it).
  bool waitUntilHeldOr(const std::atomic<bool>& finished) {
    blocked_ = false;
    const HangDeadline limit(20);
    while (!limit.passed()) {
      if (armed_.load(kRelaxed) && held_.load(std::memory_order_acquire)) return true;
      if (armed_.load(kRelaxed) && finished.load(std::memory_order_acquire)) return false;
      nQXKAL100_tThread* self = self_.load(kRelaxed);
      if (armed_.load(kRelaxed) && self != nullptr && !finished.load(kRelaxed) && kalsim::threads::isBlocked(self)) {
        blocked_ = true;
        return true;
      }
      std::this_thread::yield();
    }
    return false;
  }
  // The held thread was blocked in a wait (not at its point) when waitUntilHeldOr returned.
  bool wasBlocked() const { return blocked_; }
  void setRival(nQXKAL100_tThread* rival) { rival_.store(rival, kRelaxed); }
  void rivalDone() { rivalDone_.store(true, ordered_.load(kRelaxed) ? std::memory_order_release : kRelaxed); }
  void point(bool mutex = false) {
    if (!armed_.load(kRelaxed) || mutex != mutexPoints_.load(kRelaxed) ||
        std::this_thread::get_id() != target_.load(kRelaxed) || seen_.fetch_add(1, kRelaxed) + 1 != at_) {
      return;
    }
    held_.store(true, ordered_.load(kRelaxed) ? std::memory_order_release : kRelaxed);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (!rivalDone_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < limit) {
      nQXKAL100_tThread* rival = rival_.load(kRelaxed);
      if (rival != nullptr && (kalsim::threads::isBlocked(rival) || kalsim::threads::waitsForMutex(rival))) break;
      std::this_thread::yield();
    }
  }

private:
  static constexpr std::memory_order kRelaxed = std::memory_order_relaxed;
  std::atomic<bool> armed_{false};
  std::atomic<std::thread::id> target_{};
  std::atomic<uint32_t> seen_{0};
  uint32_t at_ = 0;
  std::atomic<bool> ordered_{false};
  std::atomic<bool> mutexPoints_{false};
  std::atomic<bool> held_{false};
  std::atomic<bool> rivalDone_{false};
  std::atomic<nQXKAL100_tThread*> rival_{nullptr};
  std::atomic<nQXKAL100_tThread*> self_{nullptr};
  bool blocked_ = false; // the harness's thread only
};
inline Hold hold;

// The threads of the parked requests, each in a slot: its hold (kPark's parameter) and whether it
// waits for the FPGA lock's writer side or holds it (the lock's writer mutex, which the harness
// learns by taking the writer side itself while nothing is in flight).
enum HoldKind : uint8_t {
  kHoldNone,
  kHoldPoint,
  kHoldBeforeWriter,
  kHoldLeavingWriter,
  kHoldInsideWriter,
  kHoldBeforeResetMutex, // a parked transition: just before it takes the device's reset mutex
  kHoldPastLookup,       // a FIFO request: past its lookup, as it takes the next kernel mutex (the FIFO's)
  kHoldPastAct,          // a FIFO request: once it acted, as it asks for the next lock (kernel mutex or spin lock)
  kHoldAtSettle          // a FIFO request: once it acted, as it asks for the FIFO manager's mutex again (a take-back)
};
// The holds of a FIFO request at its places: past its lookup, once it acted, at its take-back.
inline bool fifoPlaceHold(uint8_t kind) { return kind == kHoldPastLookup || kind == kHoldPastAct || kind == kHoldAtSettle; }
enum WriterState : uint8_t { kWriterNone, kWriterWaits, kWriterHolds };
struct Slot {
  std::atomic<nQXKAL100_tThread*> thread{nullptr};
  std::atomic<uint8_t> kind{kHoldNone};
  std::atomic<uint32_t> at{0};
  std::atomic<uint32_t> seen{0};
  std::atomic<bool> held{false};
  std::atomic<bool> letGo{false};
  std::atomic<uint8_t> writer{kWriterNone};
  std::atomic<bool> pastLookup{false}; // kHoldPastLookup: let go of the FIFO manager's mutex the at-th time
  // kHoldPastAct, kHoldAtSettle: 0 before its lookup, 1 past it, 2 once it acted (it let go of the
  // FIFO's mutex, or of the manager's for an unreserve, which acts under it); the kernel mutexes
  // and spin locks it holds; whether the place was reached (it is held once).
  std::atomic<uint8_t> stage{0};
  std::atomic<bool> actsUnderManager{false};
  std::atomic<int32_t> mutexDepth{0};
  std::atomic<int32_t> spinDepth{0};
  std::atomic<bool> reached{false};
  bool inUse = false; // the harness's thread only: a parked request has it until it is joined

  // Ready for a new thread, to be held at the at-th step of the kind (kHoldNone: never).
  void arm(uint8_t holdKind, uint32_t holdAt) {
    kind.store(holdKind, std::memory_order_relaxed);
    at.store(holdAt, std::memory_order_relaxed);
    seen.store(0, std::memory_order_relaxed);
    held.store(false, std::memory_order_relaxed);
    letGo.store(false, std::memory_order_relaxed);
    writer.store(kWriterNone, std::memory_order_relaxed);
    pastLookup.store(false, std::memory_order_relaxed);
    stage.store(0, std::memory_order_relaxed);
    actsUnderManager.store(false, std::memory_order_relaxed);
    mutexDepth.store(0, std::memory_order_relaxed);
    spinDepth.store(0, std::memory_order_relaxed);
    reached.store(false, std::memory_order_relaxed);
  }
};
inline constexpr size_t kSlots = 8;
inline Slot slots[kSlots];
inline std::atomic<const nQXKAL150_tMutex*> writerMutex{nullptr};
inline std::atomic<nQXKAL100_tThread*> learning{nullptr};
// The device's reset mutex, learnt as the writer mutex is (the harness takes it while nothing is in
// flight).
inline std::atomic<const nQXKAL150_tMutex*> resetMutex{nullptr};
inline std::atomic<nQXKAL100_tThread*> learningReset{nullptr};
// The FIFO manager's mutex of the FPGA object there when a request was parked past its lookup,
// learnt as the others are (the harness makes a lookup that takes it alone).
inline std::atomic<const nQXKAL150_tMutex*> fifoManagerMutex{nullptr};
inline std::atomic<nQXKAL100_tThread*> learningFifo{nullptr};

Slot* slotOf(nQXKAL100_tThread* thread);
// Keeps the slot's thread here until the harness lets it go (bounded: the harness's own watchdog
// calls a hang long before).
void holdHere(Slot& slot);
// A platform activity or a freed block on a parked request's thread.
void slotPoint();
// A kernel mutex step: the writer side learnt, followed and held at.
void mutexStep(const nQXKAL150_tMutex* mutex, kalsim::mutexes::Step step);
// A spin lock step: a FIFO request held once it acted (kHoldPastAct) may be held as it asks for one.
void spinStep(const nQXKAL100_tSpinLock* lock, kalsim::spinLocks::Step step);

// Aborts the run when a call of the harness that may block (a transition, a request, an open, a
// close, a join) has not ended within the hang limit of the hang clock: a hang is a finding. Guards
// nest (a step's, a request's inside it); one thread for the whole run watches them all and ticks
// the clock.
class Watchdog {
public:
  void push(const char* what, int seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back({what, progressClock.now() + static_cast<int64_t>(seconds) * 1000, driverSleptNs(),
                       HangDeadline::sleepLimitNs(seconds)});
  }
  void pop() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.pop_back();
  }
  void start() {
    if (started_) return;
    started_ = true;
    std::thread([this] {
      // Its first tick, on its own thread, only reads where the threads stand.
      progressClock.tick();
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        progressClock.tick();
        const char* late = nullptr;
        const char* slept = nullptr;
        uint64_t sleepLimit = 0;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          for (const Frame& frame : frames_) {
            if (progressClock.now() > frame.deadline) late = frame.what;
            if (HangDeadline::sleptSince(frame.sleptFrom) > frame.sleepLimit) {
              slept = frame.what;
              sleepLimit = frame.sleepLimit;
            }
          }
        }
        if (late != nullptr) {
          std::fprintf(stderr, "device fuzz: %s did not end within the hang limit (%d s of %s)\n", late, hangLimit,
                       progressClock.discounts() ? "the run's progress" : "real time");
          broken("a hang", late);
        }
        if (slept != nullptr) {
          std::fprintf(stderr, "device fuzz: %s did not end within %llu s of the driver's sleeps\n", slept,
                       static_cast<unsigned long long>(sleepLimit / 1'000'000'000u));
          broken("a hang", slept);
        }
      }
    }).detach();
  }

private:
  struct Frame {
    const char* what;
    int64_t deadline;
    uint64_t sleptFrom;  // driverSleptNs() at its start
    uint64_t sleepLimit; // ns
  };
  bool started_ = false;
  std::mutex mutex_;
  std::vector<Frame> frames_;
};
inline Watchdog watchdog;

// The watchdog over a scope of the harness's thread.
class Guard {
public:
  explicit Guard(const char* what, int seconds = hangLimit) { watchdog.push(what, seconds); }
  ~Guard() { watchdog.pop(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
};

// The threads of the process now.
size_t threadsNow();

} // namespace qxdevfuzz
