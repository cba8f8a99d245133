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
  Entry(uint64_t number, Listener function) : token(number), listener(std::move(function)) {}
  const uint64_t token;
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
// Removed listeners with calls still in flight, until the last one ends: a later removal of the same
// token waits for them too.
std::map<uint64_t, std::shared_ptr<Entry>> gRemoved;
// What notify calls: rebuilt on every change, shared so that a call needs no copy of the list.
using Snapshot = std::shared_ptr<const std::vector<std::shared_ptr<Entry>>>;
Snapshot gSnapshot;
std::vector<const Waiter*> gWaiters;
uint64_t gNextToken = 1;
std::atomic<size_t> gCount{0};

// Returns the snapshot it replaced, for the caller to drop once gMutex is let go.
Snapshot rebuild() {
  auto snapshot = std::make_shared<std::vector<std::shared_ptr<Entry>>>();
  for (const auto& entry : gListeners) snapshot->push_back(entry.second);
  Snapshot previous = std::move(gSnapshot);
  gSnapshot = std::move(snapshot);
  gCount = gListeners.size();
  return previous;
}

uint32_t callsOf(const Entry* entry, const Frame* frames) {
  uint32_t count = 0;
  for (const Frame* frame = frames; frame != nullptr; frame = frame->outer) count += frame->entry == entry ? 1 : 0;
  return count;
}

// Whether a removal of `target`, made by a thread whose calls in flight are `frames`, would close a
// cycle of removals waiting for each other's calls. It would wait for the threads with a call of
// `target` in flight; of those only a waiting removal waits in turn (for the calls of its own target
// on other threads), and a waiting thread's frames stay as they are until it is woken.
bool closesCycle(const Entry* target, const Frame* frames) {
  std::vector<const Waiter*> reached;
  std::vector<const Entry*> waitedFor{target};
  while (!waitedFor.empty()) {
    const Entry* entry = waitedFor.back();
    waitedFor.pop_back();
    for (const Waiter* waiter : gWaiters) {
      if (callsOf(entry, waiter->frames) == 0) continue;
      if (std::find(reached.begin(), reached.end(), waiter) != reached.end()) continue;
      if (callsOf(waiter->target, frames) != 0) return true;
      reached.push_back(waiter);
      waitedFor.push_back(waiter->target);
    }
  }
  return false;
}

// Ends one counted call (or an attempt that found the listener removed) and wakes its removers. The
// last call of a removed listener lets go of its removed entry, outside gMutex.
void endCall(Entry& entry) {
  entry.calls.fetch_sub(1);
  if (!entry.removed.load()) return;
  std::shared_ptr<Entry> last;
  std::lock_guard<std::mutex> lock(gMutex);
  if (entry.calls.load() == 0) {
    const auto found = gRemoved.find(entry.token);
    if (found != gRemoved.end()) {
      last = std::move(found->second);
      gRemoved.erase(found);
    }
  }
  gCallEnded.notify_all();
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
  Snapshot previous;
  std::lock_guard<std::mutex> lock(gMutex);
  const uint64_t token = gNextToken++;
  gListeners.emplace(token, std::make_shared<Entry>(token, std::move(listener)));
  previous = rebuild();
  return token;
}

void removeListener(uint64_t token) {
  // The entry and the snapshot that held it are dropped once gMutex is let go: what the listener
  // captures may announce activity as it goes.
  std::shared_ptr<Entry> entry;
  Snapshot previous;
  std::unique_lock<std::mutex> lock(gMutex);
  if (const auto found = gListeners.find(token); found != gListeners.end()) {
    entry = std::move(found->second);
    gListeners.erase(found);
    previous = rebuild();
    entry->removed.store(true);
    // Read after the flag went up (see call): a call that started before is counted here.
    if (entry->calls.load() != 0) gRemoved.emplace(token, entry);
  } else if (const auto removed = gRemoved.find(token); removed != gRemoved.end()) {
    // Removed already, with calls in flight: this removal waits for them as the first one does.
    entry = removed->second;
  } else {
    return;
  }
  // Calls on this thread (the remover inside the listener's own call) end after this returns.
  const Frame* frames = tInnermost;
  const uint32_t own = callsOf(entry.get(), frames);
  if (entry->calls.load() == own) return;
  // A removal that would wait for a removal waiting (through others, maybe) for this thread's calls
  // returns without waiting.
  if (closesCycle(entry.get(), frames)) return;
  const Waiter waiter{entry.get(), frames};
  gWaiters.push_back(&waiter);
  gCallEnded.wait(lock, [&] { return entry->calls.load() == own; });
  gWaiters.erase(std::find(gWaiters.begin(), gWaiters.end(), &waiter));
}

void notify() {
  if (gCount.load(std::memory_order_relaxed) == 0) return;
  Snapshot snapshot;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    snapshot = gSnapshot;
  }
  if (snapshot == nullptr) return;
  for (const std::shared_ptr<Entry>& entry : *snapshot) call(*entry);
}

} // namespace kalsim::activity
