// Activity listeners against their removal: a removal returns only once no call of the listener is
// in flight on another thread, so what the listener captures may go right after it; a listener may
// remove itself, or another one in flight, from inside its call.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/platform_fixture.h"

namespace {

using namespace std::chrono_literals;

class ActivityListenerTest : public qxtest::PlatformTest {};

// Flags one thread sets and another waits for (real time, bounded).
class Signals {
public:
  void set(int which) {
    std::lock_guard<std::mutex> guard(mutex_);
    flags_[which] = true;
    changed_.notify_all();
  }
  bool isSet(int which) {
    std::lock_guard<std::mutex> guard(mutex_);
    return flags_[which];
  }
  bool waitFor(int which, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, limit, [&] { return flags_[which]; });
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool flags_[8] = {};
};

// A thread that must end within the limit: the process stops with a message when it does not (two
// removals waiting for each other would never end).
void joinWithin(std::thread& thread, std::atomic<bool>& finished, const char* what) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!finished && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
  if (!finished) {
    std::fprintf(stderr, "%s did not return within 10 s\n", what);
    std::abort();
  }
  thread.join();
}

enum : int { kEntered, kLetGo, kRemoved, kEnteredOther };

// A listener held inside its call on one thread while another thread removes it: the removal is
// still waiting while the call is held, and returns once the call ended. Then the listener is called
// no more.
TEST_F(ActivityListenerTest, ARemovalWaitsForACallInFlightOnAnotherThread) {
  Signals signals;
  std::atomic<int> calls{0};
  std::atomic<bool> callEnded{false};
  const uint64_t token = kalsim::activity::addListener([&] {
    if (calls++ != 0) return;
    signals.set(kEntered);
    signals.waitFor(kLetGo);
    callEnded = true;
  });
  std::thread caller([] { kalsim::activity::notify(); });
  ASSERT_TRUE(signals.waitFor(kEntered));

  std::atomic<bool> removed{false};
  bool endedFirst = false;
  std::thread remover([&] {
    kalsim::activity::removeListener(token);
    endedFirst = callEnded;
    removed = true;
    signals.set(kRemoved);
  });
  EXPECT_FALSE(signals.waitFor(kRemoved, 100ms)) << "the removal returned while the call was in flight";
  signals.set(kLetGo);
  joinWithin(remover, removed, "the removal");
  caller.join();
  EXPECT_TRUE(endedFirst) << "the removal returned before the call ended";
  kalsim::activity::notify();
  EXPECT_EQ(calls, 1);
}

// A listener that removes itself from inside its call: the removal returns (its own call is not
// waited for), and the listener is not called again, on this thread or another.
TEST_F(ActivityListenerTest, AListenerRemovesItselfFromInsideItsCall) {
  std::atomic<int> calls{0};
  std::atomic<bool> removed{false};
  uint64_t token = 0;
  token = kalsim::activity::addListener([&] {
    ++calls;
    kalsim::activity::removeListener(token);
    removed = true;
  });
  std::thread caller([] { kalsim::activity::notify(); });
  joinWithin(caller, removed, "the listener's removal of itself");
  kalsim::activity::notify();
  std::thread([] { kalsim::activity::notify(); }).join();
  EXPECT_EQ(calls, 1);
}

// The same listener in flight on two threads; the second call removes it: that removal waits for the
// first thread's call, not for its own.
TEST_F(ActivityListenerTest, ARemovalFromInsideTheListenerWaitsForItsCallOnAnotherThread) {
  Signals signals;
  std::atomic<std::thread::id> first{};
  std::atomic<bool> firstEnded{false};
  std::atomic<bool> removed{false};
  bool endedFirst = false;
  uint64_t token = 0;
  token = kalsim::activity::addListener([&] {
    std::thread::id none{};
    if (first.compare_exchange_strong(none, std::this_thread::get_id())) {
      signals.set(kEntered);
      signals.waitFor(kLetGo);
      firstEnded = true;
      return;
    }
    if (first.load() == std::this_thread::get_id()) return;
    kalsim::activity::removeListener(token);
    endedFirst = firstEnded;
    removed = true;
    signals.set(kRemoved);
  });
  std::thread holder([] { kalsim::activity::notify(); });
  ASSERT_TRUE(signals.waitFor(kEntered));
  std::thread remover([] { kalsim::activity::notify(); });
  EXPECT_FALSE(signals.waitFor(kRemoved, 100ms)) << "the removal returned while the other call was in flight";
  signals.set(kLetGo);
  joinWithin(remover, removed, "the removal");
  holder.join();
  EXPECT_TRUE(endedFirst) << "the removal returned before the other thread's call ended";
}

// Two listeners in flight on two threads, each removing the other from inside its call: neither
// removal waits for the other for ever. (The later one returns at once; the earlier one waits until
// the later one's call has ended.)
TEST_F(ActivityListenerTest, TwoListenersRemovingEachOtherDoNotDeadlock) {
  Signals signals;
  std::atomic<std::thread::id> threads[2] = {};
  uint64_t tokens[2] = {};
  std::atomic<bool> done[2] = {false, false};
  std::atomic<int> callsAfter{0};
  for (int own = 0; own < 2; ++own) {
    tokens[own] = kalsim::activity::addListener([&, own] {
      if (threads[own].load() != std::this_thread::get_id()) return;
      if (done[own]) {
        ++callsAfter;
        return;
      }
      signals.set(own == 0 ? kEntered : kEnteredOther);
      signals.waitFor(own == 0 ? kEnteredOther : kEntered);
      kalsim::activity::removeListener(tokens[1 - own]);
      done[own] = true;
    });
  }
  std::atomic<bool> finished[2] = {false, false};
  std::thread callers[2];
  for (int own = 0; own < 2; ++own) {
    callers[own] = std::thread([&, own] {
      threads[own] = std::this_thread::get_id();
      kalsim::activity::notify();
      finished[own] = true;
    });
  }
  joinWithin(callers[0], finished[0], "the first removal");
  joinWithin(callers[1], finished[1], "the second removal");
  EXPECT_TRUE(done[0] && done[1]);
  EXPECT_EQ(callsAfter, 0);
}

// Rounds of a listener over an object of the test while three threads announce activity without
// pause: once the removal returns, the object is marked gone (what its destructor would do), and no
// call of the listener may see that mark. The objects are kept to the end, so a late call is counted
// in every build instead of reading freed memory.
TEST_F(ActivityListenerTest, NoCallReachesWhatAListenerCapturedOnceItsRemovalReturned) {
  struct Captured {
    std::atomic<uint64_t> calls{0};
    std::atomic<bool> gone{false};
  };
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> late{0};
  std::vector<std::thread> notifiers;
  for (int n = 0; n < 3; ++n) {
    notifiers.emplace_back([&] {
      while (!stop) kalsim::activity::notify();
    });
  }
  constexpr int kRounds = 200;
  std::vector<std::unique_ptr<Captured>> objects;
  for (int round = 0; round < kRounds; ++round) {
    objects.push_back(std::make_unique<Captured>());
    Captured* object = objects.back().get();
    const uint64_t token = kalsim::activity::addListener([object, &late] {
      if (object->gone) ++late;
      ++object->calls;
      std::this_thread::yield();
      if (object->gone) ++late;
    });
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (object->calls < 3 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    kalsim::activity::removeListener(token);
    object->gone = true;
  }
  stop = true;
  for (std::thread& notifier : notifiers) notifier.join();
  EXPECT_EQ(late, 0u);
  for (const auto& object : objects) EXPECT_GE(object->calls, 3u);
}

} // namespace
