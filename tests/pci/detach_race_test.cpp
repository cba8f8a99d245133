// The board's function detached while a board thread raises its interrupt, as a test's teardown
// detaches it while the bridge's delivery thread may still be signalling: the detach must wait out a
// raise under way (the platform frees the function's record), and a raise after it reaches nothing.
// What judges it is the thread sanitizer (the threaded tree runs it).
#include <atomic>
#include <thread>

#include "pci_fixture.h"

namespace pcitest {
namespace {

class PciDetachTest : public PciTest {};

TEST_F(PciDetachTest, detachWhileAnotherThreadRaisesTheInterrupt) {
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    board::PciFunction raised;
    ASSERT_NE(raised.attach(), nullptr);
    // Relaxed on purpose: nothing but the function itself may order the raises against the detach.
    std::atomic<uint64_t> raises{0};
    std::atomic<bool> done{false};
    std::thread raiser([&] {
      while (!done.load(std::memory_order_relaxed)) {
        raised.raiseInterrupt();
        raises.fetch_add(1, std::memory_order_relaxed);
      }
    });
    while (raises.load(std::memory_order_relaxed) < 10) std::this_thread::yield();
    raised.detach();
    const uint64_t atDetach = raises.load(std::memory_order_relaxed);
    while (raises.load(std::memory_order_relaxed) < atDetach + 10) std::this_thread::yield();
    done.store(true, std::memory_order_relaxed);
    raiser.join();
  }
}

} // namespace
} // namespace pcitest
