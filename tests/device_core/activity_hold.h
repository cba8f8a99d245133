// Holds one thread at the first platform activity (a yield, a sleep, a register access) it reaches
// while a condition holds, until the test lets it go. Real-time waits, bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "kalsim/kalsim.h"
#include "support/activity_listener.h"

namespace qxtest {

class HoldAtActivity {
public:
  // The condition is asked on the watched thread, at each of its activities until it holds once.
  explicit HoldAtActivity(std::function<bool()> condition) : condition_(std::move(condition)) {}
  // The listener (the last member) goes first, once the held thread was let go.
  ~HoldAtActivity() { letGo(); }
  HoldAtActivity(const HoldAtActivity&) = delete;
  HoldAtActivity& operator=(const HoldAtActivity&) = delete;

  void watch(nQXKAL100_tThread* thread) { thread_ = thread; }
  bool waitUntilHeld() {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return state_ == State::Held; });
  }
  // Whether it holds the thread now.
  bool held() {
    std::lock_guard<std::mutex> guard(mutex_);
    return state_ == State::Held;
  }
  void letGo() {
    std::lock_guard<std::mutex> guard(mutex_);
    state_ = State::LetGo;
    changed_.notify_all();
  }

private:
  enum class State { Armed, Held, LetGo };

  void onActivity() {
    if (nQXKAL100_getThreadHandle() != thread_.load()) return;
    std::unique_lock<std::mutex> guard(mutex_);
    if (state_ != State::Armed || !condition_()) return;
    state_ = State::Held;
    changed_.notify_all();
    changed_.wait(guard, [&] { return state_ == State::LetGo; });
  }

  std::function<bool()> condition_;
  std::atomic<nQXKAL100_tThread*> thread_{nullptr};
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Armed;
  ActivityListener listener_{[this] { onActivity(); }};
};

} // namespace qxtest
