// The driver's recursive mutex and event against the bare pthread primitives:
//  - acquire/release of an uncontended mutex (tMutex through tAutoLock vs pthread_mutex_t);
//  - wake-up latency, as a round trip between two threads that wake each other (two auto-reset
//    tEvents vs a pthread condition variable with a flag per direction). One iteration is one
//    round trip: two wake-ups.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <thread>

#include "kalsim/kalsim.h"
#include "platform/sync/event.h"
#include "platform/sync/mutex.h"
#include "ratios.h"

namespace {

using nQX9713K000::nQXAPAL000::tAutoLock;
using nQX9713K000::nQXAPAL000::tEvent;
using nQX9713K000::nQXAPAL000::tMutex;
using nQX9713K000::nQXAPAL000::tStatus;

// Runs each lock or wake-up operation in a timed loop beside its pthread counterpart, and main
// pairs the results as ratios. The mutex loops use a single thread, so no lock is ever waited for.
// The wake-up loops start a partner thread that answers each ping with a pong, then end it by
// setting a flag and sending one last ping before the join.
void BM_tMutexAcquireRelease(benchmark::State& state) {
  kalsim::reset();
  tStatus status;
  tMutex mutex(status);
  for (auto _ : state) {
    tAutoLock<tMutex> lock(mutex);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_tMutexAcquireRelease);

void BM_tMutexNestedAcquireRelease(benchmark::State& state) {
  kalsim::reset();
  tStatus status;
  tMutex mutex(status);
  // Held for the whole loop, so each inner lock finds this thread already the owner. Declared
  // after the mutex, it is released before the mutex is destroyed.
  tAutoLock<tMutex> outer(mutex);
  for (auto _ : state) {
    tAutoLock<tMutex> lock(mutex); // the owner only counts depth
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_tMutexNestedAcquireRelease);

void BM_PthreadMutexLockUnlock(benchmark::State& state) {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  for (auto _ : state) {
    pthread_mutex_lock(&mutex);
    benchmark::ClobberMemory();
    pthread_mutex_unlock(&mutex);
  }
  pthread_mutex_destroy(&mutex);
}
BENCHMARK(BM_PthreadMutexLockUnlock);

void BM_tEventWakeUpRoundTrip(benchmark::State& state) {
  kalsim::reset();
  tStatus status;
  tEvent ping(true, 0, status);
  tEvent pong(true, 0, status);
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    for (;;) {
      ping.waitForever();
      if (stop.load(std::memory_order_relaxed)) return;
      pong.release();
    }
  });
  for (auto _ : state) {
    ping.release();
    pong.waitForever();
  }
  // The flag must be set before the last ping: a partner woken while it is still false would
  // answer, wait again and leave join blocked.
  stop = true;
  ping.release();
  partner.join();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
}
// The main thread sleeps during part of each round trip, so elapsed time is used instead of its
// CPU time. This also adds the /real_time suffix to the name used in main.
BENCHMARK(BM_tEventWakeUpRoundTrip)->UseRealTime();

// Works like an auto-reset event. The flag remembers a release that comes before the wait, and
// wait clears it under the mutex, so two releases before one wait count as one.
struct CondvarSignal {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
  bool signalled = false;
  void release() {
    pthread_mutex_lock(&mutex);
    signalled = true;
    pthread_cond_signal(&condition);
    pthread_mutex_unlock(&mutex);
  }
  void wait() {
    pthread_mutex_lock(&mutex);
    while (!signalled) pthread_cond_wait(&condition, &mutex);
    signalled = false;
    pthread_mutex_unlock(&mutex);
  }
};

void BM_PthreadCondvarWakeUpRoundTrip(benchmark::State& state) {
  CondvarSignal ping;
  CondvarSignal pong;
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    for (;;) {
      ping.wait();
      // Relaxed order is enough: stop is set before release locks the mutex that wait then locks,
      // and that orders the two threads.
      if (stop.load(std::memory_order_relaxed)) return;
      pong.release();
    }
  });
  for (auto _ : state) {
    ping.release();
    pong.wait();
  }
  stop = true;
  ping.release();
  partner.join();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
}
BENCHMARK(BM_PthreadCondvarWakeUpRoundTrip)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(argc, argv, {
      qxbench::pair("tMutex acquire and release / pthread mutex", "BM_tMutexAcquireRelease",
                    "BM_PthreadMutexLockUnlock"),
      qxbench::pair("tMutex nested acquire and release / pthread mutex", "BM_tMutexNestedAcquireRelease",
                    "BM_PthreadMutexLockUnlock"),
      qxbench::pair("wake-up round trip: tEvent / pthread condition variable", "BM_tEventWakeUpRoundTrip/real_time",
                    "BM_PthreadCondvarWakeUpRoundTrip/real_time"),
  });
}
