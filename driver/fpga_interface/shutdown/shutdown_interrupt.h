// The FPGA shutdown event on its way from interrupt level to the device's recovery:
// - ShutdownInterruptThread: a thread routine behind an interrupt-safe gate (an auto-reset event);
//   the device owns one and runs it on its own kernel thread;
// - ShutdownInterruptHandler: what the board object installs as the interrupt manager's shutdown
//   handler; at interrupt level it only opens the gate. Through its controller part the board arms
//   the thread (gives it the board shutdown handler) and disarms it;
// - RfVyrShutdownInterruptHandler: what the armed thread runs: it reads the cause from the
//   interrupt-status register and calls the recovery callback with its code.
//
// The thread reads its handler under the gate's spin lock, and arming and disarming change it under
// the same lock, so a handler cleared by a disarm is never called afterwards. A call taken before
// the disarm may still be running: whoever frees the handler or anything it reads while the thread
// lives disarms with disarmAndWait, which waits that call out (never on the thread itself: its
// recovery disarms from inside the call), or stops and joins the thread.
#pragma once

#include <stdint.h>

#include "fpga_interface/interrupt/interrupt_handlers.h"
#include "fpga_interface/interrupt/interrupt_manager.h"
#include "platform/status/status.h"
#include "platform/sync/event.h"
#include "platform/sync/mutex.h"
#include "platform/sync/thread.h"
#include "regmaps/InterruptStatusRegMap.h"

namespace qxvyr {

template <class tHandler>
class ShutdownInterruptThread : public nQX9713K000::nQXAPAL000::iThreadRoutine {
public:
  using tHandlerType = tHandler;

  // Gate auto-reset and closed, enabled, not stopped, no handler; -52000 when the gate's spin lock
  // cannot be created.
  explicit ShutdownInterruptThread(nQXAPALS100::tStatus& status) : gate_(true, 0, status), returned_(true, 0, status) {}
  ~ShutdownInterruptThread() override {}
  ShutdownInterruptThread(const ShutdownInterruptThread&) = delete;
  ShutdownInterruptThread& operator=(const ShutdownInterruptThread&) = delete;

  // Waits at the gate and calls the handler (when one is set and the thread is enabled) each time
  // the gate opens, until a stop is requested.
  void run() override {
    __atomic_store_n(&self_, nQXKAL100_getThreadHandle(), __ATOMIC_SEQ_CST);
    for (;;) {
      gate_.waitForever();
      Snapshot snapshot{this, nullptr};
      gate_.runLocked(&Snapshot::take, &snapshot);
      __atomic_add_fetch(&wakeups_, 1, __ATOMIC_SEQ_CST);
      if (snapshot.handler != nullptr) {
        snapshot.handler->handleBoardSpecificInterrupt();
        gate_.runLocked(&Returned::apply, this);
        returned_.release();
      }
      if (__atomic_load_n(&stop_, __ATOMIC_SEQ_CST)) return;
    }
  }

  // Opens the gate; any level. Two signals before the thread wakes leave it open once.
  void signal() { gate_.release(); }
  // Asks the thread to end after its next wake-up, and wakes it.
  void requestStop() {
    __atomic_store_n(&stop_, true, __ATOMIC_SEQ_CST);
    gate_.release();
  }

  // Sets the handler and the enabled flag together under the gate's spin lock.
  void setHandler(tHandler* handler, bool enabled) {
    Change change{this, handler, enabled};
    gate_.runLocked(&Change::apply, &change);
  }

  // Disarms (no handler, not enabled); then, unless called on the thread itself, waits until a call
  // of the handler taken before has returned. Such a call may have armed the thread again (a
  // recovery ends with the interrupts set up): it is disarmed again, until no call is running.
  void disarmAndWait() {
    for (;;) {
      setHandler(nullptr, false);
      if (!isCalling() || runsOnCurrentThread()) return;
      while (isCalling()) returned_.waitForever();
    }
  }

  tHandler* getHandler() const { return __atomic_load_n(&handler_, __ATOMIC_SEQ_CST); }
  // Whether the thread is inside a call of its handler now.
  bool isCalling() const { return __atomic_load_n(&calling_, __ATOMIC_SEQ_CST); }
  bool runsOnCurrentThread() const { return __atomic_load_n(&self_, __ATOMIC_SEQ_CST) == nQXKAL100_getThreadHandle(); }
  bool isEnabled() const { return __atomic_load_n(&enabled_, __ATOMIC_SEQ_CST); }
  bool isStopRequested() const { return __atomic_load_n(&stop_, __ATOMIC_SEQ_CST); }
  // Times the thread woke up at the gate (for diagnostics and tests).
  uint64_t getWakeups() const { return __atomic_load_n(&wakeups_, __ATOMIC_SEQ_CST); }
  nQX9713K000::nQXAPAL000::tEvent& getGate() { return gate_; }

private:
  struct Snapshot {
    ShutdownInterruptThread* thread;
    tHandler* handler;
    static void take(void* context) {
      Snapshot& s = *static_cast<Snapshot*>(context);
      s.handler = s.thread->enabled_ ? s.thread->handler_ : nullptr;
      if (s.handler != nullptr) __atomic_store_n(&s.thread->calling_, true, __ATOMIC_SEQ_CST);
    }
  };
  struct Returned {
    static void apply(void* context) {
      __atomic_store_n(&static_cast<ShutdownInterruptThread*>(context)->calling_, false, __ATOMIC_SEQ_CST);
    }
  };
  struct Change {
    ShutdownInterruptThread* thread;
    tHandler* handler;
    bool enabled;
    static void apply(void* context) {
      Change& c = *static_cast<Change*>(context);
      __atomic_store_n(&c.thread->handler_, c.handler, __ATOMIC_SEQ_CST);
      __atomic_store_n(&c.thread->enabled_, c.enabled, __ATOMIC_SEQ_CST);
    }
  };

  tHandler* handler_ = nullptr;
  nQX9713K000::nQXAPAL000::tEvent gate_;
  // Opened each time a call of the handler returns (for disarmAndWait).
  nQX9713K000::nQXAPAL000::tEvent returned_;
  // Set under the gate's spin lock when the thread takes a handler, cleared when the call returned.
  bool calling_ = false;
  nQXKAL100_tThread* self_ = nullptr;
  bool stop_ = false;
  bool enabled_ = true;
  uint64_t wakeups_ = 0;
};

// Arms and disarms one shutdown thread with one board shutdown handler.
template <class tThread>
class ShutdownInterruptThreadController {
public:
  ShutdownInterruptThreadController(tThread* thread, typename tThread::tHandlerType* handler)
      : thread_(thread), boardHandler_(handler) {}

  // The thread enabled and given the board shutdown handler.
  void arm() { thread_->setHandler(boardHandler_, true); }
  // The thread disabled and without a handler; it still wakes on the gate but calls nothing. A call
  // it took before may still be running.
  void disarm() { thread_->setHandler(nullptr, false); }
  // The same, and a call taken before has returned (except on the thread itself): what the owner
  // does before it frees anything the board shutdown handler reads.
  void disarmAndWait() { thread_->disarmAndWait(); }

  tThread* getThread() const { return thread_; }

protected:
  tThread* thread_;
  typename tThread::tHandlerType* boardHandler_;
};

// The interrupt manager's shutdown handler: both of its interrupt operations open the thread's gate.
template <class tController, class tHandler>
class ShutdownInterruptHandler : public tHandler, public IFpgaIpInterruptHandler, public tController {
public:
  template <class tThread>
  ShutdownInterruptHandler(tThread* thread, typename tThread::tHandlerType* boardHandler)
      : tController(thread, boardHandler) {}
  ~ShutdownInterruptHandler() override {}

  void handleBoardSpecificInterrupt() override { this->thread_->signal(); }
  void handleFpgaIpInterrupt() override { this->thread_->signal(); }
};

// What the shutdown thread runs for the board: the cause from the interrupt-status register, the
// recovery callback with its code, the causes cleared.
class RfVyrShutdownInterruptHandler : public IBoardSpecificInterruptHandler {
public:
  using tCallback = void (*)(void* userData, int32_t code, nQXAPALS100::tStatus& status);

  static constexpr uint32_t kCause4 = 0x10;
  static constexpr uint32_t kCause0 = 0x01;

  RfVyrShutdownInterruptHandler(InterruptManagerVexl* interruptManager,
                                nInterruptStatusRegMap::tInterruptStatusRegMap* interruptStatus, tCallback callback,
                                void* userData)
      : interruptManager_(interruptManager), interruptStatus_(interruptStatus), callback_(callback),
        userData_(userData) {}
  ~RfVyrShutdownInterruptHandler() override {}

  // Masks the shutdown source, reads the cause (bit 4 before bit 0), writes back the bits it read
  // when the read did not fail, then calls back with -63171 or -63170. Every error stays in a
  // scratch status. Without a cause the source stays masked until the interrupts are set up again,
  // unless they were set up again after the event this call is for: then the source goes back on.
  void handleBoardSpecificInterrupt() override;

  // Whether the interrupt-status register holds a shutdown cause now (bit 4 or 0; false when the read
  // fails). Read under the register lock, as the handler reads it; the shadow is left as the read
  // found it.
  bool causeLatched();

  // The lock under which the register maps' accessors are rebound and their shadows reset after a
  // reload: the handler reads and clears the cause under it too (none: no one rebinds).
  void setRegisterLock(nQX9713K000::nQXAPAL000::tMutex* lock) { registerLock_ = lock; }

private:
  InterruptManagerVexl* interruptManager_;
  nInterruptStatusRegMap::tInterruptStatusRegMap* interruptStatus_;
  nQX9713K000::nQXAPAL000::tMutex* registerLock_ = nullptr;
  tCallback callback_;
  void* userData_;
};

using BoardShutdownInterruptThread = ShutdownInterruptThread<IBoardSpecificInterruptHandler>;
using BoardShutdownInterruptHandler =
    ShutdownInterruptHandler<ShutdownInterruptThreadController<BoardShutdownInterruptThread>,
                             IBoardSpecificInterruptHandler>;

} // namespace qxvyr
