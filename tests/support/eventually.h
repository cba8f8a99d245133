// Waiting in real time, bounded, for what another thread does: a test that shows a race holds one
// thread at a point and waits here for the other to reach its own.
#pragma once

#include <chrono>
#include <thread>

namespace qxtest {

// Polls done() every millisecond until it holds or the limit has passed; its last answer.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

} // namespace qxtest
