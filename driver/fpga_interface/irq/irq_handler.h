// Waits on interrupt requests of the FPGA personality. Clients reserve wait nodes and wait on a bit
// mask; the handler arms the union of the waited-for bits in the personality's IRQ block and wakes
// every node whose bits fired when the board interrupt reports an FPGA interrupt request.
//
// IRQ register block, at its base in the FPGA window: +0 enable (1 on, 0 off), +8 arm mask,
// +12 pending bits (write ones to acknowledge).
//
// Locks: the free list, the waiting set, the combined mask and the arm register change only under
// the ISR lock (outside form) or inside the interrupt routine, so the arm register equals the
// combined mask whenever the lock is free. Waits block with no lock held. The base and the enable
// change under the ISR lock as well, so that the device's abort may run beside a writer.
//
// Two aborts: a session's (abortWaits, lifted by clearAbort after its configure, download, reset or
// abort) and the device's (abortDeviceWaits, lifted only by clearDeviceAbort once the device drained
// its requests). While the device's is set every wait ends at once with its code.
#pragma once

#include <stdint.h>

#include "fpga_interface/interrupt/interrupt_handlers.h"
#include "fpga_interface/interrupt/interrupt_manager.h"
#include "platform/status/status.h"
#include "platform/sync/event.h"
#include "register_access/io_accessor.h"

namespace qxvyr {

// The wait nodes one client reserved (itself or through a wait) and has not given back, kept by the
// handler under its ISR lock. releaseAllNodes frees every free node, so an account from before it
// holds none: its round is no longer the handler's.
struct IrqNodeAccount {
  uint32_t nodes = 0;
  uint32_t round = 0;
};

class IrqHandler : public IFpgaIpInterruptHandler {
public:
  static constexpr uint32_t kNotConfigured = 0xFFFFFFFFu;

  IrqHandler(kernel::IIoAccessor& fpgaWindow, InterruptManagerBase& manager);
  // Disables the interrupt when it is enabled, leaves the manager and frees the reserved nodes.
  ~IrqHandler() override;
  IrqHandler(const IrqHandler&) = delete;
  IrqHandler& operator=(const IrqHandler&) = delete;

  // The IRQ block's bytes from its base: enable, (unused), arm and status registers.
  static constexpr uint32_t kBlockBytes = 16;
  virtual void setIrqRegisterBase(uint32_t base);
  virtual void enableIrqs(nQXAPALS100::tStatus& status);
  virtual void disableIrqs(nQXAPALS100::tStatus& status);
  // A node reserved or unreserved, and one reserved by a wait, is counted in the caller's account
  // when it gives one (null: none).
  virtual void irqNodeReserve(IrqNodeAccount* account, nQXAPALS100::tStatus& status);
  virtual void irqNodeUnreserve(IrqNodeAccount* account, nQXAPALS100::tStatus& status);
  void irqNodeReserve(nQXAPALS100::tStatus& status) { irqNodeReserve(nullptr, status); }
  // An unreserve whose answer may not reach its caller: a free node goes aside rather than away
  // (true when one did). Its settle puts one back for the account, as it was before (when the round
  // has not moved since), or lets it go; no allocation either way.
  bool irqNodeSetAside(IrqNodeAccount* account, nQXAPALS100::tStatus& status);
  void settleNodeSetAside(IrqNodeAccount* account, const IrqNodeAccount& before, bool putBack);
  void irqNodeUnreserve(nQXAPALS100::tStatus& status) { irqNodeUnreserve(nullptr, status); }
  virtual void releaseAllNodes();
  // The bits of mask that fired, 0 with timedOut on a timeout. Timeout 0 only reads the pending
  // bits; all ones waits without limit; any other value is a limit in milliseconds. A wait without
  // a free node reserves one, which stays reserved.
  virtual uint32_t waitOnIrqs(uint32_t mask, uint32_t timeoutMs, bool& timedOut, IrqNodeAccount* account,
                              nQXAPALS100::tStatus& status);
  uint32_t waitOnIrqs(uint32_t mask, uint32_t timeoutMs, bool& timedOut, nQXAPALS100::tStatus& status) {
    return waitOnIrqs(mask, timeoutMs, timedOut, nullptr, status);
  }
  // A client that goes gives back the nodes its account holds, ready or not: the free ones at once,
  // and as many of those in a wait as their waits end (so a client's nodes do not outlive it).
  // Empties the account.
  void giveBackNodes(IrqNodeAccount& account);
  // The account as the handler counts it now (none from before the last releaseAllNodes), read
  // under the ISR lock.
  IrqNodeAccount accountOf(IrqNodeAccount& account);
  virtual void acknowledgeIrqs(uint32_t mask, nQXAPALS100::tStatus& status);
  virtual void abortWaits(int32_t code);
  // Lifts the session's abort; the device's stays.
  virtual void clearAbort();
  // The code is an error status, never 0.
  void abortDeviceWaits(int32_t code);
  // Lifts both aborts.
  void clearDeviceAbort();
  // At interrupt level, inside the interrupt routine.
  void handleFpgaIpInterrupt() override;

  bool isEnabled() const { return enabled_; }
  uint32_t getBase() const { return base_; }
  uint32_t getCombinedMask() const { return waiting_.combinedMask; }
  // Nodes in each list (under the ISR lock).
  uint32_t freeNodeCount();
  uint32_t waitingNodeCount();

private:
  struct Link {
    Link* next;
    Link* previous;
  };
  // A wait node: its links come first, so a link is its node.
  struct Node {
    Link link;
    uint32_t mask;
    uint32_t fired;
    nQX9713K000::nQXAPAL000::tEvent gate;
    explicit Node(nQXAPALS100::tStatus& status) : link{&link, &link}, mask(0), fired(0), gate(true, 0, status) {}
  };
  // A circular list around a head link.
  struct List {
    Link head{&head, &head};
    bool empty() const { return head.next == &head; }
    Node* first() { return empty() ? nullptr : reinterpret_cast<Node*>(head.next); }
    void append(Node* node);
    static void remove(Node* node);
    bool contains(const Node* node) const;
    uint32_t count() const;
  };
  struct WaitingSet {
    uint32_t combinedMask = 0;
    List nodes;
  };

  bool isReady() const { return enabled_ && base_ != kNotConfigured; }
  // Under the ISR lock: sets the abort's code when an abort is set, the device's first; true then.
  bool reportAbort(nQXAPALS100::tStatus& status) const;
  // Under the ISR lock: every waiting node woken with its own bits, the arm register cleared.
  void wakeAllWaiting();
  void setEnabled(bool enabled);
  // Sets -52010 when not ready; true when ready.
  bool requireReady(nQXAPALS100::tStatus& status, uint64_t line) const;
  uint32_t waitOnce(uint32_t mask, uint32_t timeoutMs, bool& timedOut, nQXAPALS100::tStatus& status);
  // Under the ISR lock: the account as of this round.
  IrqNodeAccount& current(IrqNodeAccount& account) const;
  // Under the ISR lock or in the interrupt routine.
  void writeArm(uint32_t mask);
  uint32_t maskOfWaiting();
  static void destroyNode(Node* node);
  void leaveManager();

  List free_;
  // Nodes an unreserve took until its answer went out.
  List aside_;
  WaitingSet waiting_;
  kernel::IIoAccessor& fpgaWindow_;
  InterruptManagerBase& manager_;
  uint32_t statusOffset_ = kNotConfigured;
  uint32_t armOffset_ = kNotConfigured;
  uint32_t base_ = kNotConfigured;
  bool enabled_ = false;
  bool aborted_ = false;
  int32_t abortCode_ = 0;
  // The device's abort code (a status, never 0); 0 while none is set.
  int32_t deviceAbortCode_ = 0;
  // Raised by every releaseAllNodes (under the ISR lock).
  uint32_t round_ = 0;
  // Nodes taken out of the free list by waits that have not returned them yet.
  uint32_t inWaits_ = 0;
  // Nodes given back while in a wait: freed as their waits end, never more than inWaits_.
  uint32_t owed_ = 0;
};

} // namespace qxvyr
