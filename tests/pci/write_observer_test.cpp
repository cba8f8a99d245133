// The board function's write observer taken back while a board thread's write is in its call, as a
// test's counter of card writes stops while the device's threads write the card: the setting must
// wait out that call, since the observer is freed once it returns. The thread sanitizer also sees
// the call against the free (the threaded tree runs it).
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "pci_fixture.h"

namespace pcitest {
namespace {

class PciObserverTest : public PciTest {};

TEST_F(PciObserverTest, takingTheWriteObserverBackWaitsOutACallUnderWay) {
  board::PciFunction function;
  // Holds the write in its call until let go, then counts it.
  struct Holding : board::WriteObserver {
    void written(unsigned, uint64_t, unsigned) override {
      entered.store(true);
      while (!letGo.load()) std::this_thread::yield();
      ++calls;
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> letGo{false};
    int calls = 0;
  };
  auto observer = std::make_unique<Holding>();
  function.setWriteObserver(observer.get());
  std::thread writer([&] { function.memoryWrite(0, 0x100, 4, 1); });
  while (!observer->entered.load()) std::this_thread::yield();
  std::atomic<bool> takenBack{false};
  std::thread taker([&] {
    function.setWriteObserver(nullptr);
    takenBack.store(true);
  });
  // A bounded look for a setting that returned early: it never passes a call under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(takenBack.load()) << "the observer was taken back while its call was under way";
  observer->letGo.store(true);
  taker.join();
  // The setting returned: the call is over, and the observer may go.
  EXPECT_EQ(observer->calls, 1);
  observer.reset();
  writer.join();
  // A write after it reaches no observer.
  function.memoryWrite(0, 0x100, 4, 2);
}

} // namespace
} // namespace pcitest
