// Counts every thread adds to often (the calls through each fault point, the driver's heap blocks):
// each thread adds to a block of its own, with a plain load and store, and a total is the sum over
// every block. A block outlives its thread: a thread that ends gives it back and the next new thread
// goes on adding to it, so that no count is ever lost.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kalsim/kalsim.h"

namespace kalsim::detail {

struct ThreadCounts {
  std::atomic<uint64_t> calls[static_cast<size_t>(FaultPoint::Count)] = {};
  std::atomic<uint64_t> allocations{0}; // driver blocks taken
  std::atomic<uint64_t> frees{0};       // driver blocks given back
  ThreadCounts* next = nullptr;         // every block ever made, under the registry's lock
  bool taken = false;                   // a live thread adds to it (under the registry's lock)
};

// The calling thread's block once it has one; threadCounts() gives it, taking one first.
extern constinit thread_local ThreadCounts* tCountsBlock;
ThreadCounts& takeThreadCounts();
inline ThreadCounts& threadCounts() {
  if (ThreadCounts* const block = tCountsBlock) [[likely]] return *block;
  return takeThreadCounts();
}

// Only the block's own thread adds to a count: no locked instruction. Released, so that a reader
// that sees the new count sees what came before it on this thread.
inline void bump(std::atomic<uint64_t>& count) {
  count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// The sum of one count over every block.
uint64_t sumOver(std::atomic<uint64_t> ThreadCounts::*count);
uint64_t sumOver(size_t point);

} // namespace kalsim::detail
