// A request on a thread of its own: its answer, whether it has answered, and where its thread
// stands in the platform layer. Real-time waits, bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "kalsim/kalsim.h"
#include "support/eventually.h"

namespace qxtest {

class OnThread {
public:
  static constexpr auto kBound = std::chrono::seconds(5);

  explicit OnThread(std::function<int32_t()> run)
      : thread_([this, run = std::move(run)] {
          handle_ = nQXKAL100_getThreadHandle();
          answer_ = run();
          done_ = true;
        }) {}
  ~OnThread() {
    if (thread_.joinable()) thread_.join();
  }
  OnThread(const OnThread&) = delete;
  OnThread& operator=(const OnThread&) = delete;

  bool answered(std::chrono::milliseconds bound = std::chrono::milliseconds(kBound)) {
    return qxtest::eventually([&] { return done_.load(); }, bound);
  }
  bool hasAnswered() const { return done_; }
  // Blocked in a platform wait (or already answered).
  bool blockedOrAnswered() {
    if (!qxtest::eventually([&] { return handle_.load() != nullptr; })) return false;
    return qxtest::eventually([&] { return done_.load() || kalsim::threads::isBlocked(handle_.load()); });
  }
  bool stillWaiting() { return !done_ && kalsim::threads::isBlocked(handle_.load()); }
  bool waitsForMutex() {
    return qxtest::eventually([&] { return handle_.load() != nullptr && kalsim::threads::waitsForMutex(handle_.load()); });
  }
  // The thread's handle, once it runs.
  nQXKAL100_tThread* handle() {
    qxtest::eventually([&] { return handle_.load() != nullptr; });
    return handle_.load();
  }
  int32_t join() {
    thread_.join();
    return answer_;
  }

private:
  std::atomic<nQXKAL100_tThread*> handle_{nullptr};
  std::atomic<int32_t> answer_{1};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

} // namespace qxtest
