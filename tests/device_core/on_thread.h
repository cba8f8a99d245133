// A request on a thread of its own: its answer, whether it has answered, and where its thread
// stands in the platform layer. Real-time waits, bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "kalsim/kalsim.h"
#include "support/eventually.h"

namespace qxtest {

// The waits the tests mean, by the function that makes them (OnThread::blockedOrAnswered).
// An FPGA session's interrupt wait.
inline constexpr const char* kIrqWait = "qxvyr::IrqHandler::waitOnIrqs";
// An FPGA session's FIFO acquire, waiting for the FIFO's turn or for its data.
inline constexpr const char* kFifoWait = "qxvyr::FpgaFifo::acquire";
// The same past the turn: waiting for the data.
inline constexpr const char* kFifoDataWait = "qxvyr::BoardFifoVexl::acquire";
// The FPGA lock's writer, waiting for the readers inside to leave.
inline constexpr const char* kWriterWait = "qxvyr::ReaderWriterLockBase::waitForReaders";
// A reader of the FPGA lock backing off for a writer.
inline constexpr const char* kBackOffWait = "qxvyr::ReaderWriterLockBase::backOffForWriter";
// A transition's drain of the requests in flight.
inline constexpr const char* kDrainWait = "nQX9713K000::nQXAPAL000::tDeviceCore::waitForOutstandingOperations";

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
  // Blocked in the wait the function named makes (kalsim::threads::isBlockedIn: qualified, without
  // its parameters), or answered. Any other wait the thread passes through on its way does not count.
  bool blockedOrAnswered(const char* wait, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    nQXKAL100_tThread* const thread = handle();
    return thread != nullptr &&
           qxtest::eventually([&] { return done_.load() || kalsim::threads::isBlockedIn(thread, wait); }, bound);
  }
  // Not answered, and blocked in that wait now.
  bool stillWaiting(const char* wait) {
    return !done_.load() && kalsim::threads::isBlockedIn(handle_.load(), wait);
  }
  bool waitsForMutex() {
    nQXKAL100_tThread* const thread = handle();
    return thread != nullptr && qxtest::eventually([&] { return kalsim::threads::waitsForMutex(thread); });
  }
  // The thread's handle, once it runs (null when it never did within the bound).
  nQXKAL100_tThread* handle() {
    nQXKAL100_tThread* seen = nullptr;
    qxtest::eventually([&] { return (seen = handle_.load()) != nullptr; });
    return seen;
  }
  // The functions of the wait it is blocked in now, for a message.
  std::string where() {
    std::string text;
    for (const std::string& name : kalsim::threads::blockedIn(handle_.load())) text.append("\n  ").append(name);
    return text.empty() ? " nowhere" : text;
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
