#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "kalsim/kalsim.h"

namespace kalsim::activity {
namespace {

std::mutex gMutex;
std::map<uint64_t, Listener> gListeners;
uint64_t gNextToken = 1;
std::atomic<size_t> gCount{0};

} // namespace

uint64_t addListener(Listener listener) {
  std::lock_guard<std::mutex> lock(gMutex);
  const uint64_t token = gNextToken++;
  gListeners.emplace(token, std::move(listener));
  gCount = gListeners.size();
  return token;
}

void removeListener(uint64_t token) {
  std::lock_guard<std::mutex> lock(gMutex);
  gListeners.erase(token);
  gCount = gListeners.size();
}

void notify() {
  if (gCount.load(std::memory_order_relaxed) == 0) return;
  std::vector<Listener> listeners;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gListeners.empty()) return;
    for (const auto& entry : gListeners) listeners.push_back(entry.second);
  }
  for (const Listener& listener : listeners) listener();
}

} // namespace kalsim::activity
