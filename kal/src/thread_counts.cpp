#include "thread_counts.h"

#include <pthread.h>

#include <cstdlib>
#include <mutex>

namespace kalsim::detail {
namespace {

std::mutex gCountsLock;
ThreadCounts* gBlocks = nullptr;

// A thread that ends gives its block back, through a thread-specific key (whose value lives in the
// thread's own descriptor: nothing is allocated for it).
void giveBack(void* block) {
  std::lock_guard<std::mutex> guard(gCountsLock);
  static_cast<ThreadCounts*>(block)->taken = false;
  tCountsBlock = nullptr;
}

pthread_key_t blockKey() {
  static const pthread_key_t key = [] {
    pthread_key_t created{};
    if (pthread_key_create(&created, giveBack) != 0) std::abort();
    return created;
  }();
  return key;
}

template <class Read>
uint64_t sum(Read read) {
  std::lock_guard<std::mutex> guard(gCountsLock);
  uint64_t total = 0;
  for (ThreadCounts* block = gBlocks; block != nullptr; block = block->next) total += read(*block);
  return total;
}

} // namespace

// A plain pointer: a thread-local with a destructor would have the C library allocate an exit record
// on every thread that touches it.
constinit thread_local ThreadCounts* tCountsBlock = nullptr;

ThreadCounts& takeThreadCounts() {
  const pthread_key_t key = blockKey();
  ThreadCounts* block = nullptr;
  {
    std::lock_guard<std::mutex> guard(gCountsLock);
    for (ThreadCounts* free = gBlocks; free != nullptr && block == nullptr; free = free->next) {
      if (!free->taken) block = free;
    }
    if (block == nullptr) {
      block = new ThreadCounts;
      block->next = gBlocks;
      gBlocks = block;
    }
    block->taken = true;
  }
  pthread_setspecific(key, block);
  tCountsBlock = block;
  return *block;
}

uint64_t sumOver(std::atomic<uint64_t> ThreadCounts::*count) {
  return sum([count](const ThreadCounts& block) { return (block.*count).load(std::memory_order_acquire); });
}

uint64_t sumOver(size_t point) {
  return sum([point](const ThreadCounts& block) { return block.calls[point].load(std::memory_order_acquire); });
}

} // namespace kalsim::detail
