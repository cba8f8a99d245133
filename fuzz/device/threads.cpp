// The hold points of the parked requests' threads and the count of the process's threads
// (threads.h).
#include "threads.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>


namespace qxdevfuzz {

Slot* slotOf(nQXKAL100_tThread* thread) {
  for (Slot& slot : slots) {
    if (slot.thread.load(std::memory_order_acquire) == thread) return &slot;
  }
  return nullptr;
}

// Keeps the slot's thread here until the harness lets it go (bounded: the harness's own watchdog
// calls a hang long before).
void holdHere(Slot& slot) {
  slot.held.store(true, std::memory_order_release);
  const HangDeadline limit(4 * hangLimit);
  while (!slot.letGo.load(std::memory_order_acquire) && !limit.passed()) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  slot.held.store(false, std::memory_order_release);
}

// A platform activity or a freed block on a parked request's thread.
void slotPoint() {
  nQXKAL100_tThread* self = nQXKAL100_getThreadHandle();
  Slot* slot = slotOf(self);
  if (slot == nullptr || slot->kind.load(std::memory_order_relaxed) != kHoldPoint) return;
  if (slot->seen.fetch_add(1, std::memory_order_relaxed) + 1 == slot->at.load(std::memory_order_relaxed)) holdHere(*slot);
}

namespace {

// A FIFO request's steps towards its places once past its lookup (kHoldPastAct, kHoldAtSettle): its
// first release of the FIFO manager's mutex ends its lookup (an unreserve's ends its act), the next
// release of another kernel mutex with none held ends its act. Held once, with no lock held, as it
// asks for the next lock (kHoldPastAct) or the manager's mutex (kHoldAtSettle) once it acted.
void placeStep(Slot& slot, bool manager, bool spin, kalsim::mutexes::Step step) {
  const uint8_t kind = slot.kind.load(std::memory_order_relaxed);
  if (kind != kHoldPastAct && kind != kHoldAtSettle) return;
  std::atomic<int32_t>& depth = spin ? slot.spinDepth : slot.mutexDepth;
  const uint8_t stage = slot.stage.load(std::memory_order_relaxed);
  if (step == kalsim::mutexes::Step::Acquired) {
    depth.fetch_add(1, std::memory_order_relaxed);
  } else if (step == kalsim::mutexes::Step::Releasing) {
    depth.fetch_sub(1, std::memory_order_relaxed);
    if (manager && stage == 0) {
      slot.stage.store(slot.actsUnderManager.load(std::memory_order_relaxed) ? 2 : 1, std::memory_order_relaxed);
    } else if (!manager && !spin && stage == 1 && slot.mutexDepth.load(std::memory_order_relaxed) == 0) {
      slot.stage.store(2, std::memory_order_relaxed);
    }
  } else if (stage == 2 && slot.mutexDepth.load(std::memory_order_relaxed) == 0 &&
             slot.spinDepth.load(std::memory_order_relaxed) == 0 && (kind == kHoldPastAct || manager) &&
             !slot.reached.exchange(true, std::memory_order_relaxed)) {
    holdHere(slot);
  }
}

} // namespace

void spinStep(const nQXKAL100_tSpinLock*, kalsim::spinLocks::Step step) {
  if (Slot* slot = slotOf(nQXKAL100_getThreadHandle()); slot != nullptr) placeStep(*slot, false, true, step);
}

// A kernel mutex step: the writer side learnt, followed and held at.
void mutexStep(const nQXKAL150_tMutex* mutex, kalsim::mutexes::Step step) {
  if (step == kalsim::mutexes::Step::Acquired) hold.point(true);
  nQXKAL100_tThread* self = nQXKAL100_getThreadHandle();
  if (step == kalsim::mutexes::Step::Acquiring && learningReset.load(std::memory_order_relaxed) == self) {
    const nQXKAL150_tMutex* none = nullptr;
    resetMutex.compare_exchange_strong(none, mutex);
    return;
  }
  if (step == kalsim::mutexes::Step::Acquiring && mutex == resetMutex.load(std::memory_order_relaxed)) {
    Slot* slot = slotOf(self);
    if (slot != nullptr && slot->kind.load(std::memory_order_relaxed) == kHoldBeforeResetMutex &&
        slot->seen.fetch_add(1, std::memory_order_relaxed) + 1 == slot->at.load(std::memory_order_relaxed)) {
      holdHere(*slot);
    }
    return;
  }
  if (step == kalsim::mutexes::Step::Acquiring && learningFifo.load(std::memory_order_relaxed) == self) {
    fifoManagerMutex.store(mutex, std::memory_order_relaxed);
    learningFifo.store(nullptr, std::memory_order_relaxed);
    return;
  }
  if (Slot* slot = slotOf(self); slot != nullptr) placeStep(*slot, mutex == fifoManagerMutex.load(std::memory_order_relaxed), false, step);
  if (Slot* slot = slotOf(self); slot != nullptr && slot->kind.load(std::memory_order_relaxed) == kHoldPastLookup) {
    // Past the lookup that let go of the FIFO manager's mutex the at-th time: held as it takes the
    // next kernel mutex.
    if (step == kalsim::mutexes::Step::Releasing && mutex == fifoManagerMutex.load(std::memory_order_relaxed) &&
        slot->seen.fetch_add(1, std::memory_order_relaxed) + 1 == slot->at.load(std::memory_order_relaxed)) {
      slot->pastLookup.store(true, std::memory_order_relaxed);
    } else if (step == kalsim::mutexes::Step::Acquiring && slot->pastLookup.exchange(false, std::memory_order_relaxed)) {
      holdHere(*slot);
    }
  }
  if (step == kalsim::mutexes::Step::Acquiring && learning.load(std::memory_order_relaxed) == self) {
    const nQXKAL150_tMutex* none = nullptr;
    writerMutex.compare_exchange_strong(none, mutex);
    return;
  }
  if (mutex != writerMutex.load(std::memory_order_relaxed)) return;
  Slot* slot = slotOf(self);
  if (slot == nullptr) return;
  const uint8_t kind = slot->kind.load(std::memory_order_relaxed);
  const uint32_t at = slot->at.load(std::memory_order_relaxed);
  switch (step) {
    case kalsim::mutexes::Step::Acquiring:
      if (kind == kHoldBeforeWriter && slot->seen.fetch_add(1, std::memory_order_relaxed) + 1 == at) holdHere(*slot);
      slot->writer.store(kWriterWaits, std::memory_order_release);
      break;
    case kalsim::mutexes::Step::Acquired:
      slot->writer.store(kWriterHolds, std::memory_order_release);
      if (kind == kHoldInsideWriter && slot->seen.fetch_add(1, std::memory_order_relaxed) + 1 == at) holdHere(*slot);
      break;
    case kalsim::mutexes::Step::Releasing:
      if (kind == kHoldLeavingWriter && slot->seen.fetch_add(1, std::memory_order_relaxed) + 1 == at) holdHere(*slot);
      slot->writer.store(kWriterNone, std::memory_order_release);
      break;
  }
}

void ProgressClock::tick() {
  const int64_t wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
  const long self = static_cast<long>(syscall(SYS_gettid));
  // Each thread's run-queue wait now (schedstat's second number), but the ticking thread's.
  Seen now[kThreadsRead];
  size_t threads = 0;
  bool read = false;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.' || threads == kThreadsRead) continue;
      char path[300];
      std::snprintf(path, sizeof path, "/proc/self/task/%s/schedstat", entry->d_name);
      FILE* file = std::fopen(path, "r");
      if (file == nullptr) continue;
      unsigned long long ran = 0, waited = 0;
      if (std::fscanf(file, "%llu %llu", &ran, &waited) == 2) {
        read = true;
        if (std::atol(entry->d_name) != self) now[threads++] = {std::atol(entry->d_name), waited};
      }
      std::fclose(file);
    }
    closedir(tasks);
  }
  // What the threads seen at the last tick waited since (one that ended meanwhile is lost).
  uint64_t waited = 0;
  for (size_t index = 0; index < threads; ++index) {
    for (size_t known = 0; known < threads_; ++known) {
      const Seen& was = seen_[known];
      if (was.thread != now[index].thread || was.waited > now[index].waited) continue;
      waited += now[index].waited - was.waited;
    }
  }
  std::copy(now, now + threads, seen_);
  threads_ = threads;
  discounts_.store(read, std::memory_order_relaxed);
  if (lastWall_ >= 0) {
    const int64_t elapsed = wall - lastWall_;
    waited_[tick_ % kWindow] = waited;
    elapsed_[tick_ % kWindow] = elapsed;
    ++tick_;
    uint64_t waitedWindow = 0;
    int64_t wallWindow = 0;
    for (size_t index = 0; index < kWindow; ++index) waitedWindow += waited_[index], wallWindow += elapsed_[index];
    // Real time at the share of the window the threads were not kept waiting; none of it where
    // their waits added up to the whole window (several threads kept waiting at once).
    const double kept = wallWindow > 0 ? static_cast<double>(waitedWindow) / 1e6 / static_cast<double>(wallWindow) : 0.0;
    const int64_t counted = kept >= 1.0 ? 0 : static_cast<int64_t>(static_cast<double>(elapsed) * (1.0 - kept));
    progress_.store(progress_.load(std::memory_order_relaxed) + counted, std::memory_order_relaxed);
  }
  lastWall_ = wall;
}

size_t threadsNow() {
  size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

} // namespace qxdevfuzz
