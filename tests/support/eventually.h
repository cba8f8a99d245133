// Waiting in real time, bounded, for what another thread does: a test that shows a race holds one
// thread at a point and waits here for the other to reach its own.
#pragma once

#include <chrono>
#include <thread>

namespace qxtest {

// Polls done() every millisecond until it holds or the limit has passed. True from the answer that
// held, never from a look taken after it: what another thread does next cannot take it back.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

} // namespace qxtest
