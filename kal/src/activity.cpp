#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "kalsim/kalsim.h"

namespace kalsim::activity {
namespace {

// One registered listener. `calls` counts its calls in flight on every thread. `removed` is set
// once, under gMutex, by its removal; no call of it starts after that.
struct Entry {
  explicit Entry(Listener function) : listener(std::move(function)) {}
  const Listener listener;
  std::atomic<uint32_t> calls{0};
  std::atomic<bool> removed{false};
};

// A listener call in flight on this thread, on the caller's stack; innermost first. A plain pointer
// (nothing to destroy at the thread's exit).
struct Frame {
  const Entry* entry;
  const Frame* outer;
};
thread_local const Frame* tInnermost = nullptr;

// A removal waiting for the calls of `target` on other threads; `frames` are the remover's own calls
// in flight.
struct Waiter {
  const Entry* target;
  const Frame* frames;
};

std::mutex gMutex;
// Notified, under gMutex, when a call of a removed listener ends.
std::condition_variable gCallEnded;
std::map<uint64_t, std::shared_ptr<Entry>> gListeners;
// What notify calls: rebuilt on every change, shared so that a call needs no copy of the list.
std::shared_ptr<const std::vector<std::shared_ptr<Entry>>> gSnapshot;
std::vector<const Waiter*> gWaiters;
uint64_t gNextToken = 1;
std::atomic<size_t> gCount{0};

void rebuild() {
  auto snapshot = std::make_shared<std::vector<std::shared_ptr<Entry>>>();
  for (const auto& entry : gListeners) snapshot->push_back(entry.second);
  gSnapshot = std::move(snapshot);
  gCount = gListeners.size();
}

uint32_t callsOf(const Entry* entry, const Frame* frames) {
  uint32_t count = 0;
  for (const Frame* frame = frames; frame != nullptr; frame = frame->outer) count += frame->entry == entry ? 1 : 0;
  return count;
}

// Ends one counted call (or an attempt that found the listener removed) and wakes its remover.
void endCall(Entry& entry) {
  entry.calls.fetch_sub(1);
  if (entry.removed.load()) {
    std::lock_guard<std::mutex> lock(gMutex);
    gCallEnded.notify_all();
  }
}

// One call of a listener, unless it was removed; counted while it runs.
void call(Entry& entry) {
  entry.calls.fetch_add(1);
  // Read after the count went up: a removal that set the flag before sees the count (and waits), or
  // this call sees the flag and does not start.
  if (entry.removed.load()) {
    endCall(entry);
    return;
  }
  struct InFlight {
    Frame frame;
    Entry& entry;
    InFlight(Entry& e) : frame{&e, tInnermost}, entry(e) { tInnermost = &frame; }
    ~InFlight() {
      tInnermost = frame.outer;
      endCall(entry);
    }
  } inFlight(entry);
  entry.listener();
}

} // namespace

uint64_t addListener(Listener listener) {
  std::lock_guard<std::mutex> lock(gMutex);
  const uint64_t token = gNextToken++;
  gListeners.emplace(token, std::make_shared<Entry>(std::move(listener)));
  rebuild();
  return token;
}

void removeListener(uint64_t token) {
  std::unique_lock<std::mutex> lock(gMutex);
  const auto found = gListeners.find(token);
  if (found == gListeners.end()) return;
  const std::shared_ptr<Entry> entry = found->second;
  gListeners.erase(found);
  rebuild();
  entry->removed.store(true);
  // A removal made from inside a listener call that another removal waits for does not wait itself:
  // the two could be waiting for each other's calls.
  const Frame* frames = tInnermost;
  for (const Waiter* waiter : gWaiters) {
    if (callsOf(waiter->target, frames) != 0) return;
  }
  // Calls on this thread (the remover inside the listener's own call) end after this returns.
  const uint32_t own = callsOf(entry.get(), frames);
  if (entry->calls.load() == own) return;
  const Waiter waiter{entry.get(), frames};
  gWaiters.push_back(&waiter);
  gCallEnded.wait(lock, [&] { return entry->calls.load() == own; });
  gWaiters.erase(std::find(gWaiters.begin(), gWaiters.end(), &waiter));
}

void notify() {
  if (gCount.load(std::memory_order_relaxed) == 0) return;
  std::shared_ptr<const std::vector<std::shared_ptr<Entry>>> snapshot;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    snapshot = gSnapshot;
  }
  if (snapshot == nullptr) return;
  for (const std::shared_ptr<Entry>& entry : *snapshot) call(*entry);
}

} // namespace kalsim::activity
