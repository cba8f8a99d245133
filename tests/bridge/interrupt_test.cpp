// The board's interrupt from the bridge to the handlers: the bridge controller's words, the
// demultiplexer over queued source words, the enable words for the handlers registered, the
// registrations, and the ISR lock.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "fpga_interface/interrupt/interrupt_manager.h"
#include "platform/bridge/vexl_interrupt_manager.h"

namespace {

using namespace bridgetest;
using qxvyr::InterruptManagerVexl;

// The disable word contains the mask bit 0x40000000. The enabling words expected below carry
// 0x80000000 in its place.
constexpr uint32_t kMask = 0x40000000u, kAcknowledge = 0x80000000u, kDisableAll = 0x54000500u;

// Handlers may run on the board's thread while the test thread looks at the list, so both sides
// take the mutex and events() hands out a copy.
class EventLog {
public:
  void add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// One class serves as both the IRQ and the peer-to-peer handler; the name tells them apart in the
// log. The pointer is kept without a copy, so the text must outlive the handler, as a string
// literal does.
class FpgaHandler : public qxvyr::IFpgaIpInterruptHandler {
public:
  FpgaHandler(EventLog& log, const char* name) : log_(log), name_(name) {}
  void handleFpgaIpInterrupt() override { log_.add(name_); }

private:
  EventLog& log_;
  const char* name_;
};

class ShutdownHandler : public qxvyr::IBoardSpecificInterruptHandler {
public:
  explicit ShutdownHandler(EventLog& log) : log_(log) {}
  void handleBoardSpecificInterrupt() override { log_.add("shutdown"); }

private:
  EventLog& log_;
};

// Logs the channel in decimal and the whole source word as eight hex digits, so a test sees which
// flag bits reached the handler: "dma 5 50008005".
class DmaHandler : public qxvyr::IBoardDmaInterruptHandler {
public:
  explicit DmaHandler(EventLog& log) : log_(log) {}
  void handleDmaInterrupt(uint32_t channel, uint32_t word) override {
    char text[48];
    std::snprintf(text, sizeof text, "dma %u %08X", channel, word);
    log_.add(text);
  }

private:
  EventLog& log_;
};

// The tests queue source words at the simulated bridge, let the manager's interrupt routine run,
// and compare the handlers' log with the control words the bridge recorded. The driver objects are
// optionals because they need the device that build() makes, and because a test can destroy the
// manager early to watch its last writes.
class InterruptTest : public BoardTest {
protected:
  // Builds the chain in the order of its references: the connector over the device, the provider
  // over the connector, then the manager over provider and accessor. No handler is registered yet.
  void start(bool msi = true) {
    build(board::BoardConfig{}, msi);
    tStatus status;
    connector.emplace(*device, status);
    provider.emplace(*connector);
    accessor.emplace(board::Bridge::kRegisterSpace, bar0Physical, bar0, false);
    manager.emplace(*provider, *device, false, *accessor, status);
    ASSERT_TRUE(status.isClean());
  }
  // The manager goes first: its destruction still writes to the bridge, so BAR 0 must stay mapped
  // and the objects it was built over must still exist. The base class then unmaps the BAR and
  // frees the device.
  void TearDown() override {
    manager.reset();
    provider.reset();
    connector.reset();
    accessor.reset();
    BoardTest::TearDown();
  }

  // Registers the manager and every handler and enables their sources, as the board does.
  void registerAll() {
    tStatus status;
    manager->registerIsr(status);
    manager->setIrqHandler(&irq, status);
    manager->setDmaHandler(&dma, status);
    manager->setP2PHandler(&p2p, status);
    manager->setShutdownHandler(&shutdown, status);
    // The enable word is worked out from the handlers in place, so this call comes after they are
    // set.
    manager->updateInterruptEnables(status);
    ASSERT_TRUE(status.isClean());
  }

  // Gives the control words recorded after the first "from" ones. The index is capped at the
  // list's size, so a list cleared in between gives an empty result and not a reversed range.
  std::vector<uint32_t> controlWritesSince(size_t from) {
    const std::vector<uint32_t> all = bridge().interruptControlWrites();
    return std::vector<uint32_t>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
  }

  EventLog log;
  FpgaHandler irq{log, "irq"};
  FpgaHandler p2p{log, "p2p"};
  ShutdownHandler shutdown{log};
  DmaHandler dma{log};
  std::optional<qxvyr::PciDeviceToInterruptConnectorPrimary> connector;
  std::optional<qxvyr::DeviceInterruptProviderPrimary> provider;
  std::optional<qxvyr::IoAccessorMappedPci> accessor;
  std::optional<InterruptManagerVexl> manager;
};

using Events = std::vector<std::string>;

TEST_F(InterruptTest, TheControllerWritesItsControlWords) {
  build();
  const tMappedRegion window{bar0, board::Bridge::kRegisterSpace};
  {
    // The inner scope ends the controller's life before the check below, which expects the
    // destructor to write the mask word.
    tVEXLInterruptManager controller(window, false);
    EXPECT_EQ(bridge().interruptControlWrites(), (std::vector<uint32_t>{kDisableAll}));
    const struct {
      uint32_t mask, word;
    } cases[] = {{0, 0x54000500}, {0x200, 0x94000600}, {0x800, 0x94000900}, {0xA00, 0x94000A00},
                 {0x1000000, 0xA4000500}, {0x2000000, 0x98000500}, {0x10000000, 0x94000500},
                 {0x3000A00, 0xA8000A00}};
    // The mask bits add up independently. From the base 0x94000500, 0x200 adds 0x100, 0x800 adds
    // 0x400, 0x1000000 adds 0x10000000 and 0x2000000 adds 0x4000000, so 0x3000A00 gives
    // 0xA8000A00. Only the empty mask gives the disable word.
    for (const auto& c : cases) {
      controller.enableInterrupts(c.mask);
      EXPECT_EQ(bridge().interruptControlWrites().back(), c.word) << std::hex << c.mask;
    }
    bridge().clearInterruptControlWrites();
    EXPECT_EQ(controller.dequeueInterrupt(), 0u); // empty queue
    controller.acknowledgeInterrupts();
    controller.deactivate();
    controller.reactivate();
    // Reading the empty queue writes no control word. Reactivation leaves the sources disabled, so
    // enableInterrupts() is needed again afterwards.
    EXPECT_EQ(bridge().interruptControlWrites(), (std::vector<uint32_t>{kAcknowledge, kMask, kDisableAll}));

    // A line interrupt is the bridge's only while its status says so, and not when it reads all ones.
    EXPECT_FALSE(controller.recognizeInterrupt()); // nothing pending
    bridge().setGone(true);
    EXPECT_FALSE(controller.recognizeInterrupt());
    bridge().setGone(false);
    bridge().clearInterruptControlWrites();
  }
  EXPECT_EQ(bridge().interruptControlWrites(), (std::vector<uint32_t>{kMask}));

  tVEXLInterruptManager msi(window, true);
  bridge().clearInterruptControlWrites();
  bridge().setGone(true);
  // With MSI the interrupt is recognized without a good status, so the answer is true even while
  // the bridge is gone.
  EXPECT_TRUE(msi.recognizeInterrupt());
  msi.acknowledgeInterrupts();
  EXPECT_TRUE(bridge().interruptControlWrites().empty());
  bridge().setGone(false);
}

// The enable word for every combination of IRQ, peer-to-peer, DMA and shutdown handlers.
TEST_F(InterruptTest, EnableWordsFollowTheRegisteredHandlers) {
  start();
  tStatus status;
  manager->registerIsr(status);
  // IRQ and peer-to-peer share one source, so either or both give the same word. A DMA handler
  // alone turns 0x54000500 into 0x94000500 and changes nothing once another source is enabled;
  // shutdown adds 0x400.
  const struct {
    bool irq, p2p, dma, shutdown;
    uint32_t word;
  } cases[] = {
      {0, 0, 0, 0, 0x54000500}, {1, 0, 0, 0, 0x94000600}, {0, 1, 0, 0, 0x94000600}, {1, 1, 0, 0, 0x94000600},
      {0, 0, 1, 0, 0x94000500}, {1, 0, 1, 0, 0x94000600}, {0, 1, 1, 0, 0x94000600}, {1, 1, 1, 0, 0x94000600},
      {0, 0, 0, 1, 0x94000900}, {1, 0, 0, 1, 0x94000A00}, {0, 1, 0, 1, 0x94000A00}, {1, 1, 0, 1, 0x94000A00},
      {0, 0, 1, 1, 0x94000900}, {1, 0, 1, 1, 0x94000A00}, {0, 1, 1, 1, 0x94000A00}, {1, 1, 1, 1, 0x94000A00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.irq << c.p2p << c.dma << c.shutdown);
    manager->setIrqHandler(c.irq ? &irq : nullptr, status);
    manager->setP2PHandler(c.p2p ? &p2p : nullptr, status);
    manager->setDmaHandler(c.dma ? &dma : nullptr, status);
    manager->setShutdownHandler(c.shutdown ? &shutdown : nullptr, status);
    manager->updateInterruptEnables(status);
    ASSERT_TRUE(status.isClean());
    EXPECT_EQ(bridge().interruptControlWrites().back(), c.word);
    // A slot refuses a second handler, so the slots are emptied before the next row fills them.
    manager->setIrqHandler(nullptr, status);
    manager->setP2PHandler(nullptr, status);
    manager->setDmaHandler(nullptr, status);
    manager->setShutdownHandler(nullptr, status);
  }
  manager->setIrqHandler(&irq, status);
  manager->setShutdownHandler(&shutdown, status);
  // The shutdown handler stays registered, yet its source leaves the word: 0x94000A00 less 0x400
  // is 0x94000600.
  manager->maskShutdownInterrupt(status);
  EXPECT_EQ(bridge().interruptControlWrites().back(), 0x94000600u);
  manager->disableInterrupts(status);
  EXPECT_EQ(bridge().interruptControlWrites().back(), kDisableAll);
  EXPECT_TRUE(status.isClean());

  // The bridge passes on only the sources enabled.
  manager->maskShutdownInterrupt(status);
  bridge().raiseShutdown();
  EXPECT_EQ(bridge().wordsDropped(), 1u);
  bridge().raiseFpgaInterrupt();
  ASSERT_TRUE(bridge().waitUntilQuiet());
  EXPECT_EQ(log.events(), (Events{"irq"}));
}

// A stimulus from outside the driver runs the interrupt routine on its own thread when nothing is
// outstanding; while an interrupt is held back its word waits for the board thread.
TEST_F(InterruptTest, AnOutsideRequestIsHandledOnTheCallingThread) {
  start();
  registerAll();
  bridge().raiseFpgaInterruptHere();
  // One FPGA interrupt reaches both handlers, IRQ before peer-to-peer.
  EXPECT_EQ(log.events(), (Events{"irq", "p2p"})); // handled before the call returned
  EXPECT_EQ(bridge().interruptsClaimed(), 1u);

  bridge().holdInterrupts(true);
  bridge().raiseFpgaInterruptHere();
  EXPECT_EQ(bridge().queuedWords(), 1u);
  bridge().holdInterrupts(false);
  ASSERT_TRUE(bridge().waitUntilQuiet());
  EXPECT_EQ(log.events(), (Events{"irq", "p2p", "irq", "p2p"}));
  EXPECT_EQ(bridge().interruptsSignalled(), 2u);
}

TEST_F(InterruptTest, TheDemultiplexerCallsTheHandlersForEachWordThenAcknowledgesOnce) {
  start();
  registerAll();
  // Taken after registerAll(), so the comparison at the end leaves out the words written during
  // setup.
  const size_t writes = bridge().interruptControlWrites().size();
  // Holding the interrupt lets the four words gather in the queue, so that a single pass finds
  // them together.
  bridge().holdInterrupts(true);
  bridge().queueSourceWord(0x00000A00);         // IRQ and shutdown in one word
  // The handler gets the word as the bridge delivers it: 0x10000000 for DMA, 0x40000000 for
  // "more", the event 0x8000 and channel 5 make 0x50008005.
  bridge().raiseDmaEvent(5, 0x8000);            // channel 5, its event bits in the word
  bridge().queueSourceWord(0x10000000 | 0x3FFF); // the highest channel number
  bridge().raiseShutdown();
  bridge().holdInterrupts(false);
  ASSERT_TRUE(bridge().waitUntilQuiet());
  // Every word but the last carries "more".
  EXPECT_EQ(log.events(), (Events{"irq", "p2p", "shutdown", "dma 5 50008005", "dma 16383 50003FFF", "shutdown"}));
  EXPECT_EQ(bridge().interruptsSignalled(), 1u);
  EXPECT_EQ(bridge().interruptsClaimed(), 1u);
  // Four reads for four words: the last has no "more" bit, so the pass ends without another look
  // at the queue.
  EXPECT_EQ(bridge().queueReads(), 4u);
  EXPECT_EQ(controlWritesSince(writes), (std::vector<uint32_t>{kMask, kAcknowledge}));
}

TEST_F(InterruptTest, AWordWithoutMoreEndsThePass) {
  start();
  registerAll();
  const size_t writes = bridge().interruptControlWrites().size();
  // The bridge no longer adds the "more" bit by itself, so the first word lacks it although a
  // second one is waiting.
  bridge().setAutomaticMore(false);
  bridge().holdInterrupts(true);
  bridge().raiseFpgaInterrupt();
  bridge().queueSourceWord(0x10000000 | 0x40000000 | 2); // says "more" though it is the last
  bridge().holdInterrupts(false);
  ASSERT_TRUE(bridge().waitUntilQuiet());
  // The first word ends the first pass; the acknowledge makes the bridge signal for the second.
  EXPECT_EQ(log.events(), (Events{"irq", "p2p", "dma 2 50000002"}));
  EXPECT_EQ(bridge().interruptsSignalled(), 2u);
  EXPECT_EQ(bridge().queueReads(), 3u); // the second pass read the empty queue after "more"
  EXPECT_EQ(controlWritesSince(writes), (std::vector<uint32_t>{kMask, kAcknowledge, kMask, kAcknowledge}));
}

TEST_F(InterruptTest, AnAllOnesWordEndsThePassWithoutCallingAHandler) {
  start();
  registerAll();
  size_t writes = bridge().interruptControlWrites().size();
  // All ones would also match the IRQ, shutdown, DMA and "more" bits, so the value has to be
  // caught before the word is taken apart.
  bridge().queueSourceWord(0xFFFFFFFFu);
  ASSERT_TRUE(bridge().waitUntilQuiet());
  EXPECT_TRUE(log.events().empty());
  EXPECT_EQ(controlWritesSince(writes), (std::vector<uint32_t>{kMask, kAcknowledge}));

  writes = bridge().interruptControlWrites().size();
  bridge().holdInterrupts(true);
  bridge().raiseFpgaInterrupt();
  bridge().queueSourceWord(0xFFFFFFFFu);
  bridge().raiseShutdown();
  bridge().holdInterrupts(false);
  ASSERT_TRUE(bridge().waitUntilQuiet());
  EXPECT_EQ(log.events(), (Events{"irq", "p2p", "shutdown"}));
  // The count covers the whole test: one signal for the lone word above, then two here. The
  // all-ones word ends the first pass after the IRQ, and the acknowledge brings a second pass for
  // the shutdown word.
  EXPECT_EQ(bridge().interruptsSignalled(), 3u);
  EXPECT_EQ(controlWritesSince(writes), (std::vector<uint32_t>{kMask, kAcknowledge, kMask, kAcknowledge}));
}

// A bridge that keeps saying "more" does not hold the processor for ever: the pass ends after a
// bounded number of words and the acknowledge brings the rest in the next one.
TEST_F(InterruptTest, APassTakesABoundedNumberOfWords) {
  start();
  registerAll();
  // A hundred words beyond the limit force a second pass. The log must then hold one entry per
  // word, which shows that none is lost where the first pass breaks off.
  const uint32_t words = InterruptManagerVexl::kMaximumWordsPerPass + 100;
  bridge().holdInterrupts(true);
  for (uint32_t i = 0; i < words; ++i) bridge().raiseDmaEvent(1, 0);
  bridge().holdInterrupts(false);
  ASSERT_TRUE(bridge().waitUntilQuiet());
  EXPECT_EQ(log.events().size(), words);
  EXPECT_EQ(bridge().interruptsSignalled(), 2u);
}

TEST_F(InterruptTest, ALineInterruptIsClaimedThroughTheStatusRegister) {
  // Built without MSI, so the routine has to recognize the interrupt from the bridge's status
  // before it handles it. The control words of the pass are the same as with MSI.
  start(false);
  EXPECT_FALSE(manager->getController()->isMsi());
  registerAll();
  const size_t writes = bridge().interruptControlWrites().size();
  bridge().raiseFpgaInterrupt();
  ASSERT_TRUE(bridge().waitUntilQuiet());
  EXPECT_EQ(log.events(), (Events{"irq", "p2p"}));
  EXPECT_EQ(bridge().interruptsClaimed(), 1u);
  EXPECT_EQ(controlWritesSince(writes), (std::vector<uint32_t>{kMask, kAcknowledge}));
}

TEST_F(InterruptTest, ASecondRegistrationIsRefusedAndLogged) {
  start();
  registerAll();
  // Drops what setup may have logged, so that the refusal's single line can be counted.
  kalsim::log::clear();
  tStatus status;
  manager->registerIsr(status);
  EXPECT_EQ(status.getCode(), -61499);
  const std::string text = kalsim::log::text();
  EXPECT_NE(text.find("Error -61499 (StatusCode::InternalError): ISR and handler already registered"), std::string::npos)
      << text;
  EXPECT_EQ(kalsim::log::lines().size(), 1u);

  // Refused without a line when the status already failed.
  kalsim::log::clear();
  manager->registerIsr(status);
  EXPECT_TRUE(kalsim::log::lines().empty());

  // The first registration still takes the interrupt.
  bridge().raiseShutdown();
  ASSERT_TRUE(bridge().waitUntilQuiet());
  EXPECT_EQ(log.events(), (Events{"shutdown"}));
}

TEST_F(InterruptTest, AHandlerSlotTakesOneHandler) {
  start();
  tStatus status;
  DmaHandler other(log);
  manager->setDmaHandler(&dma, status);
  manager->setDmaHandler(&other, status);
  EXPECT_EQ(status.getCode(), kStatusInvalidParameter);
  EXPECT_EQ(manager->getDmaHandler(), &dma);
  // A fresh status keeps the result of emptying the slot apart from the refusal's code, which the
  // first status still holds.
  tStatus fresh;
  manager->setDmaHandler(nullptr, fresh);
  EXPECT_TRUE(fresh.isClean());
  EXPECT_EQ(manager->getDmaHandler(), nullptr);
}

TEST_F(InterruptTest, TheIsrLockHoldsTheInterruptRoutineOff) {
  start();
  registerAll();
  qxvyr::IIsrLock& lock = manager->getIsrLock();
  lock.acquireOutsideIsr();
  // Raised for the board's thread on purpose: raiseFpgaInterruptHere() would run the routine on
  // this thread, which holds the lock.
  bridge().raiseFpgaInterrupt();
  // Gives the board's thread time to reach the handlers if the lock did not hold it off.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(log.events().empty());
  lock.releaseOutsideIsr();
  ASSERT_TRUE(bridge().waitUntilQuiet());
  EXPECT_EQ(log.events(), (Events{"irq", "p2p"}));
}

TEST_F(InterruptTest, TeardownReleasesTheInterrupt) {
  start();
  registerAll();
  const uint32_t number = device->getRecord().interruptNumber;
  EXPECT_TRUE(kalsim::pci::interruptReserved(number));
  tStatus status;
  // With the four slots empty the update writes the disable word, so the sources are off at the
  // bridge before the interrupt registration is given up.
  manager->setShutdownHandler(nullptr, status);
  manager->setP2PHandler(nullptr, status);
  manager->setDmaHandler(nullptr, status);
  manager->setIrqHandler(nullptr, status);
  manager->updateInterruptEnables(status);
  EXPECT_EQ(bridge().interruptControlWrites().back(), kDisableAll);
  manager->unregisterIsr();
  EXPECT_FALSE(kalsim::pci::interruptReserved(number));
  manager->unregisterIsr(); // harmless twice
  bridge().clearInterruptControlWrites();
  manager.reset();
  // Destroying the manager may write the mask word more than once, but nothing else, and at least
  // one write must appear.
  for (uint32_t word : bridge().interruptControlWrites()) EXPECT_EQ(word, kMask);
  EXPECT_FALSE(bridge().interruptControlWrites().empty());
  EXPECT_TRUE(status.isClean());
}

TEST_F(InterruptTest, WithoutAControllerTheManagerClaimsNothing) {
  build();
  tStatus status;
  connector.emplace(*device, status);
  provider.emplace(*connector);
  accessor.emplace(board::Bridge::kRegisterSpace, bar0Physical, bar0, false);
  // Armed after the other objects are built, so that the failing allocation is one made while the
  // manager is constructed. The manager itself lives inside the optional; what it lacks afterwards
  // is its controller.
  kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 1);
  manager.emplace(*provider, *device, false, *accessor, status);
  EXPECT_EQ(status.getCode(), kStatusMemoryFull);
  EXPECT_EQ(manager->getController(), nullptr);
  EXPECT_FALSE(manager->recognizeInterrupt());
  bridge().clearInterruptControlWrites();
  tStatus fresh;
  // Without a controller these calls must return without writing a control word or reading the
  // queue.
  manager->setInterruptEnables(true, true, true, false, fresh);
  manager->handleInterrupt();
  manager->deactivate();
  EXPECT_TRUE(bridge().interruptControlWrites().empty());
  EXPECT_EQ(bridge().queueReads(), 0u);

  tStatus statusPage;
  std::optional<InterruptManagerVexl> withStatusPage;
  // The third argument asks for a status page, which this manager refuses with its own code, again
  // leaving no controller.
  withStatusPage.emplace(*provider, *device, true, *accessor, statusPage);
  EXPECT_EQ(statusPage.getCode(), -63193);
  EXPECT_EQ(withStatusPage->getController(), nullptr);
}

} // namespace
