// Waits on the personality's interrupt requests: the armed union of the waiting masks, wake-ups of
// exactly the nodes whose bits fired, checks without waiting, implicit node reservation, timeouts,
// aborts, and the refusals before the handler is configured and enabled.
#include <atomic>
#include <optional>

#include "fpga_interface/irq/irq_handler.h"
#include "platform/status/status_codes.h"
#include "support/fpga_interface_fixture.h"
#include "sync/helpers.h"

namespace {

using nQX9713K000::nQXAPAL000::tStatus;
using qxvyr::IrqHandler;
using synctest::DriverThread;

constexpr uint32_t kForever = 0xFFFFFFFFu;
constexpr uint32_t kIrqBase = 0x2000; // where the simulated personality puts its IRQ block
constexpr int64_t kNotReady = nQX9713K000::nQXAPAL000::kStatusNotInitialized;

// One client waiting on a mask in a driver thread.
class Waiter {
public:
  Waiter(IrqHandler& irq, uint32_t mask, uint32_t timeoutMs = kForever)
      : thread_([this, &irq, mask, timeoutMs] { fired = irq.waitOnIrqs(mask, timeoutMs, timedOut, status); }) {
    EXPECT_TRUE(kalsim::threads::waitUntilBlocked(thread_.handle()));
  }
  void join() { thread_.join(); }
  bool blocked() const { return kalsim::threads::isBlocked(thread_.handle()); }

  uint32_t fired = 0;
  bool timedOut = false;
  tStatus status;

private:
  DriverThread thread_;
};

class IrqHandlerTest : public qxtest::FpgaInterfaceTest {
protected:
  void SetUp() override {
    FpgaInterfaceTest::SetUp();
    build();
    irq.emplace(*fpgaWindow, *manager);
  }
  void TearDown() override {
    irq.reset();
    FpgaInterfaceTest::TearDown();
  }
  void enable(uint32_t nodes) {
    tStatus status;
    irq->setIrqRegisterBase(kIrqBase);
    irq->enableIrqs(status);
    for (uint32_t i = 0; i < nodes; ++i) irq->irqNodeReserve(status);
    ASSERT_TRUE(status.isClean());
  }
  board::fpga::PersonalityBlocks& personality() { return board->personality(); }

  std::optional<IrqHandler> irq;
};

TEST_F(IrqHandlerTest, EnablingRegistersTheHandlerAndSetsTheEnableRegister) {
  enable(0);
  EXPECT_TRUE(personality().enabled());
  EXPECT_EQ(manager->getIrqHandler(), &*irq);
  EXPECT_NE(bridge().sourceEnables() & (1u << 9), 0u); // the FPGA request source
  tStatus status;
  irq->disableIrqs(status);
  EXPECT_TRUE(status.isClean());
  EXPECT_FALSE(personality().enabled());
  EXPECT_EQ(manager->getIrqHandler(), nullptr);
  EXPECT_EQ(bridge().sourceEnables() & (1u << 9), 0u);
}

// Waiters on 0x1 and 0x6 arm 0x7; pending 0x4 wakes the second with 0x4 and leaves 0x1 armed.
TEST_F(IrqHandlerTest, OnlyTheNodesWhoseBitsFiredWake) {
  enable(2);
  Waiter first(*irq, 0x1);
  Waiter second(*irq, 0x6);
  EXPECT_EQ(personality().armed(), 0x7u);

  personality().raiseIrqs(0x4);
  second.join();
  EXPECT_EQ(second.fired, 0x4u);
  EXPECT_FALSE(second.timedOut);
  EXPECT_TRUE(second.status.isClean());
  EXPECT_TRUE(first.blocked());
  EXPECT_EQ(personality().armed(), 0x1u);
  EXPECT_EQ(personality().pending(), 0x4u); // the handler leaves the bits to the client

  tStatus status;
  irq->acknowledgeIrqs(0x4, status);
  EXPECT_EQ(personality().pending(), 0u);
  personality().raiseIrqs(0x1);
  first.join();
  EXPECT_EQ(first.fired, 0x1u);
  EXPECT_EQ(personality().armed(), 0u);
  EXPECT_EQ(irq->freeNodeCount(), 2u);
}

TEST_F(IrqHandlerTest, ACheckWithoutWaitingReadsThePendingBitsOnly) {
  enable(0);
  personality().raiseIrqs(0x3);
  const struct {
    uint32_t mask;
    uint32_t fired;
    bool timedOut;
  } cases[] = {{0x2, 0x2, false}, {0x4, 0, true}, {0x7, 0x3, false}};
  for (const auto& c : cases) {
    bool timedOut = !c.timedOut;
    tStatus status;
    EXPECT_EQ(irq->waitOnIrqs(c.mask, 0, timedOut, status), c.fired) << c.mask;
    EXPECT_EQ(timedOut, c.timedOut) << c.mask;
    EXPECT_TRUE(status.isClean());
  }
  EXPECT_TRUE(personality().armWrites().empty());
  EXPECT_EQ(irq->freeNodeCount(), 0u);
}

TEST_F(IrqHandlerTest, AWaitWithoutAFreeNodeReservesOneThatStaysReserved) {
  enable(0);
  Waiter waiter(*irq, 0x8);
  personality().raiseIrqs(0x8);
  waiter.join();
  EXPECT_EQ(waiter.fired, 0x8u);
  EXPECT_EQ(irq->freeNodeCount(), 1u);
  tStatus status;
  irq->irqNodeUnreserve(status);
  EXPECT_EQ(irq->freeNodeCount(), 0u);
}

TEST_F(IrqHandlerTest, ATimedOutWaitReturnsNothingAndLeavesTheArm) {
  kalsim::clock::setMode(kalsim::TimeMode::Virtual);
  enable(2);
  Waiter staying(*irq, 0x1);
  bool timedOut = false;
  tStatus status;
  EXPECT_EQ(irq->waitOnIrqs(0x2, 10, timedOut, status), 0u);
  EXPECT_TRUE(timedOut);
  EXPECT_TRUE(status.isClean());
  EXPECT_EQ(personality().armed(), 0x1u);
  EXPECT_EQ(irq->waitingNodeCount(), 1u);
  personality().raiseIrqs(0x1);
  staying.join();
  EXPECT_EQ(staying.fired, 0x1u);
}

TEST_F(IrqHandlerTest, AnAbortWakesEveryWaiterAndRefusesNewWaitsUntilCleared) {
  enable(2);
  Waiter first(*irq, 0x1);
  Waiter second(*irq, 0x30);
  irq->abortWaits(-50405);
  first.join();
  second.join();
  for (const Waiter* waiter : {&first, &second}) {
    EXPECT_EQ(waiter->status.getCode(), -50405);
    EXPECT_EQ(waiter->fired, 0u);
  }
  EXPECT_EQ(personality().armed(), 0u);
  bool timedOut = false;
  tStatus again;
  EXPECT_EQ(irq->waitOnIrqs(0x1, kForever, timedOut, again), 0u);
  EXPECT_EQ(again.getCode(), -50405);

  irq->clearAbort();
  tStatus cleared;
  irq->waitOnIrqs(0x1, 0, timedOut, cleared);
  EXPECT_TRUE(cleared.isClean());
}

// Before the base is set and the handler enabled, every node and wait operation is refused.
TEST_F(IrqHandlerTest, EverythingBeforeConfigurationAndEnableIsNotReady) {
  for (const bool baseSet : {false, true}) {
    SCOPED_TRACE(baseSet ? "base set, not enabled" : "nothing set");
    if (baseSet) irq->setIrqRegisterBase(kIrqBase);
    bool timedOut = false;
    const auto refused = [&](auto operation) {
      tStatus status;
      operation(status);
      EXPECT_EQ(status.getCode(), kNotReady);
    };
    refused([&](tStatus& s) { irq->irqNodeReserve(s); });
    refused([&](tStatus& s) { irq->irqNodeUnreserve(s); });
    refused([&](tStatus& s) { EXPECT_EQ(irq->waitOnIrqs(0x1, 0, timedOut, s), 0xFFFFFFFFu); });
    refused([&](tStatus& s) { irq->waitOnIrqs(0x1, 5, timedOut, s); });
    refused([&](tStatus& s) { irq->acknowledgeIrqs(0x1, s); });
    if (!baseSet) refused([&](tStatus& s) { irq->enableIrqs(s); });
  }
  EXPECT_EQ(irq->freeNodeCount(), 0u);
  EXPECT_FALSE(personality().enabled());
}

// An enable whose register write fails leaves nothing behind: the manager forgets the handler and
// the FPGA request source is off again.
TEST_F(IrqHandlerTest, AFailedEnableLeavesTheManager) {
  irq->setIrqRegisterBase(0x40000 - 2); // the enable register does not fit the window
  tStatus status;
  irq->enableIrqs(status);
  EXPECT_EQ(status.getCode(), nQX9713K000::nQXAPAL000::kStatusInvalidParameter);
  EXPECT_FALSE(irq->isEnabled());
  EXPECT_EQ(manager->getIrqHandler(), nullptr);
  EXPECT_EQ(bridge().sourceEnables() & (1u << 9), 0u);

  // Another handler's slot is not taken from it.
  qxvyr::IrqHandler other(*fpgaWindow, *manager);
  other.setIrqRegisterBase(kIrqBase);
  tStatus enabled;
  other.enableIrqs(enabled);
  ASSERT_TRUE(enabled.isClean());
  irq->setIrqRegisterBase(kIrqBase);
  tStatus taken;
  irq->enableIrqs(taken);
  EXPECT_EQ(taken.getCode(), nQX9713K000::nQXAPAL000::kStatusInvalidParameter);
  EXPECT_EQ(manager->getIrqHandler(), &other);
}

} // namespace
