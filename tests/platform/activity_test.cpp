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
#include <optional>
#include <thread>
#include <vector>

#include "support/activity_listener.h"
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

enum : int { kEntered, kLetGo, kRemoved, kEnteredOther, kRemovedOther, kRemoving, kGoOn };

// Announces activity on this thread until that no longer reaches the listener whose calls on this
// thread `probes` counts: its removal has begun then (taken off the list, and waiting if it waits).
bool untilRemovalBegun(std::atomic<int>& probes) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < limit) {
    const int before = probes;
    kalsim::activity::notify();
    if (probes == before) return true;
    std::this_thread::yield();
  }
  return false;
}

// A listener held inside its call on one thread while another thread removes it: the removal is
// still waiting while the call is held, and returns once the call ended. Then the listener is called
// no more.
TEST_F(ActivityListenerTest, ARemovalWaitsForACallInFlightOnAnotherThread) {
  Signals signals;
  std::atomic<int> calls{0};
  std::atomic<bool> callEnded{false};
  qxtest::ActivityListener listener([&] {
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
    kalsim::activity::removeListener(listener.token());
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
  std::optional<qxtest::ActivityListener> listener;
  listener.emplace([&] {
    ++calls;
    kalsim::activity::removeListener(listener->token());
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
  std::optional<qxtest::ActivityListener> listener;
  listener.emplace([&] {
    std::thread::id none{};
    if (first.compare_exchange_strong(none, std::this_thread::get_id())) {
      signals.set(kEntered);
      signals.waitFor(kLetGo);
      firstEnded = true;
      return;
    }
    if (first.load() == std::this_thread::get_id()) return;
    kalsim::activity::removeListener(listener->token());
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

// Listeners in flight on as many threads, each removing the next one of a ring from inside its call
// (two removing each other; three, where the cycle runs through two waiting removals): no removal
// waits for ever. (The last one to begin returns at once; the others wait until the call they wait
// for has ended.)
TEST_F(ActivityListenerTest, ListenersRemovingEachOtherInARingDoNotDeadlock) {
  constexpr int kMost = 3;
  for (const int size : {2, kMost}) {
    SCOPED_TRACE(size);
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    std::atomic<std::thread::id> threads[kMost] = {};
    uint64_t tokens[kMost] = {};
    std::atomic<bool> done[kMost] = {};
    std::atomic<int> callsAfter{0};
    std::optional<qxtest::ActivityListener> listeners[kMost];
    for (int own = 0; own < size; ++own) {
      tokens[own] = listeners[own].emplace([&, own, size] {
        if (threads[own].load() != std::this_thread::get_id()) return;
        if (done[own]) {
          ++callsAfter;
          return;
        }
        {
          std::unique_lock<std::mutex> guard(mutex);
          ++entered;
          changed.notify_all();
          changed.wait_for(guard, 10s, [&] { return entered == size; });
        }
        kalsim::activity::removeListener(tokens[(own + 1) % size]);
        done[own] = true;
      }).token();
    }
    std::atomic<bool> finished[kMost] = {};
    std::thread callers[kMost];
    for (int own = 0; own < size; ++own) {
      callers[own] = std::thread([&, own] {
        threads[own] = std::this_thread::get_id();
        kalsim::activity::notify();
        finished[own] = true;
      });
    }
    for (int own = 0; own < size; ++own) joinWithin(callers[own], finished[own], "a removal of the ring");
    for (int own = 0; own < size; ++own) EXPECT_TRUE(done[own]) << own;
    EXPECT_EQ(callsAfter, 0);
  }
}

// A second removal of a listener, begun while the first one waits for its call held on another
// thread: it waits too, and both return once the call ended.
TEST_F(ActivityListenerTest, ASecondRemovalWaitsForTheCallTheFirstOneWaitsFor) {
  Signals signals;
  const std::thread::id prober = std::this_thread::get_id();
  std::atomic<int> probes{0};
  std::atomic<bool> entered{false};
  std::atomic<bool> callEnded{false};
  qxtest::ActivityListener listener([&] {
    if (std::this_thread::get_id() == prober) {
      ++probes;
      return;
    }
    if (entered.exchange(true)) return;
    signals.set(kEntered);
    signals.waitFor(kLetGo);
    callEnded = true;
  });
  std::thread caller([] { kalsim::activity::notify(); });
  ASSERT_TRUE(signals.waitFor(kEntered));

  std::atomic<bool> removed[2] = {};
  bool endedFirst[2] = {};
  const auto remove = [&](int which) {
    kalsim::activity::removeListener(listener.token());
    endedFirst[which] = callEnded;
    removed[which] = true;
    signals.set(which == 0 ? kRemoved : kRemovedOther);
  };
  std::thread first([&] { remove(0); });
  ASSERT_TRUE(untilRemovalBegun(probes));
  std::thread second([&] {
    signals.set(kRemoving);
    remove(1);
  });
  ASSERT_TRUE(signals.waitFor(kRemoving));
  EXPECT_FALSE(signals.waitFor(kRemovedOther, 100ms)) << "the second removal returned while the call was in flight";
  EXPECT_FALSE(signals.isSet(kRemoved));
  signals.set(kLetGo);
  joinWithin(first, removed[0], "the first removal");
  joinWithin(second, removed[1], "the second removal");
  caller.join();
  EXPECT_TRUE(endedFirst[0]) << "the first removal returned before the call ended";
  EXPECT_TRUE(endedFirst[1]) << "the second removal returned before the call ended";
}

// A listener held in its call on one thread while a third thread's removal waits for that call; from
// inside it, it removes another listener, held on a thread that waits for nothing. No removal waits
// for this one, so it waits for that call to end.
TEST_F(ActivityListenerTest, ARemovalInsideACallAnotherRemovalWaitsForWaitsWhereNoCycleIs) {
  Signals signals;
  const std::thread::id prober = std::this_thread::get_id();
  std::atomic<int> probes{0};
  std::atomic<std::thread::id> outerThread{};
  std::atomic<std::thread::id> innerThread{};
  std::atomic<bool> innerEnded{false};
  std::atomic<bool> innerRemoved{false};
  bool endedFirst = false;
  std::optional<qxtest::ActivityListener> inner;
  qxtest::ActivityListener outer([&] {
    if (std::this_thread::get_id() == prober) {
      ++probes;
      return;
    }
    if (std::this_thread::get_id() != outerThread.load()) return;
    signals.set(kEntered);
    signals.waitFor(kGoOn);
    kalsim::activity::removeListener(inner->token());
    endedFirst = innerEnded;
    innerRemoved = true;
    signals.set(kRemoved);
  });
  inner.emplace([&] {
    if (std::this_thread::get_id() != innerThread.load()) return;
    signals.set(kEnteredOther);
    signals.waitFor(kLetGo);
    innerEnded = true;
  });
  std::thread innerCaller([&] {
    innerThread = std::this_thread::get_id();
    kalsim::activity::notify();
  });
  ASSERT_TRUE(signals.waitFor(kEnteredOther));
  std::thread outerCaller([&] {
    outerThread = std::this_thread::get_id();
    kalsim::activity::notify();
  });
  ASSERT_TRUE(signals.waitFor(kEntered));
  std::atomic<bool> outerRemoved{false};
  std::thread outerRemover([&] {
    kalsim::activity::removeListener(outer.token());
    outerRemoved = true;
  });
  ASSERT_TRUE(untilRemovalBegun(probes));

  signals.set(kGoOn);
  EXPECT_FALSE(signals.waitFor(kRemoved, 100ms)) << "the removal returned while the other listener's call was in flight";
  signals.set(kLetGo);
  joinWithin(outerRemover, outerRemoved, "the removal of the outer listener");
  EXPECT_TRUE(innerRemoved);
  outerCaller.join();
  innerCaller.join();
  EXPECT_TRUE(endedFirst) << "the removal returned before the other listener's call ended";
}

// A listener whose captured object announces activity as it goes (as a yield would), with another
// listener registered: its removal returns, and the announcement reached the other listener.
struct AnnouncesAsItGoes {
  ~AnnouncesAsItGoes() { kalsim::activity::notify(); }
};

TEST_F(ActivityListenerTest, AListenerWhoseCapturesAnnounceActivityAsTheyGoIsRemoved) {
  std::atomic<int> otherCalls{0};
  qxtest::ActivityListener other([&] { ++otherCalls; });
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    auto object = std::make_shared<AnnouncesAsItGoes>();
    qxtest::ActivityListener listener([object] {});
    object.reset();
    listener.remove();
    removed = true;
  });
  joinWithin(remover, removed, "the removal of a listener whose captures announce activity as they go");
  EXPECT_EQ(otherCalls, 1);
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
    qxtest::ActivityListener listener([object, &late] {
      if (object->gone) ++late;
      ++object->calls;
      std::this_thread::yield();
      if (object->gone) ++late;
    });
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (object->calls < 3 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    listener.remove();
    object->gone = true;
  }
  stop = true;
  for (std::thread& notifier : notifiers) notifier.join();
  EXPECT_EQ(late, 0u);
  for (const auto& object : objects) EXPECT_GE(object->calls, 3u);
}

} // namespace
