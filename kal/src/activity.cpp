#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "kalsim/kalsim.h"

namespace kalsim::activity {
namespace {

std::mutex gMutex;
std::map<uint64_t, Listener> gListeners;
// What notify calls: rebuilt on every change, shared so that a call needs no copy of the list.
std::shared_ptr<const std::vector<Listener>> gSnapshot;
uint64_t gNextToken = 1;
std::atomic<size_t> gCount{0};

void rebuild() {
  auto snapshot = std::make_shared<std::vector<Listener>>();
  for (const auto& entry : gListeners) snapshot->push_back(entry.second);
  gSnapshot = std::move(snapshot);
  gCount = gListeners.size();
}

} // namespace

uint64_t addListener(Listener listener) {
  std::lock_guard<std::mutex> lock(gMutex);
  const uint64_t token = gNextToken++;
  gListeners.emplace(token, std::move(listener));
  rebuild();
  return token;
}

void removeListener(uint64_t token) {
  std::lock_guard<std::mutex> lock(gMutex);
  gListeners.erase(token);
  rebuild();
}

void notify() {
  if (gCount.load(std::memory_order_relaxed) == 0) return;
  std::shared_ptr<const std::vector<Listener>> snapshot;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    snapshot = gSnapshot;
  }
  if (snapshot == nullptr) return;
  for (const Listener& listener : *snapshot) listener();
}

} // namespace kalsim::activity
