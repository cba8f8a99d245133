/*
 * Lets threads sleep until chosen FPGA interrupt bits fire. A wait moves a node from the free list
 * to the waiting set, arms the union of all waited-for bits and blocks on the node's gate without
 * a lock. The interrupt routine or an abort takes the node out of the set and releases the gate;
 * the waiter then reads its result under the ISR lock and returns the node to the free list. Waits
 * need the register base set first and then the interrupts enabled. Nodes are interchangeable, so
 * clients are only counted in accounts, and a round number makes old accounts void.
 */
#include "fpga_interface/irq/irq_handler.h"

#include "fpga_interface/fpga_status_codes.h"
#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"

namespace qxvyr {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::kStatusNotInitialized;
using nQX9713K000::nQXAPAL000::kStatusTimeout;
using nQXAPALS100::tStatus;

constexpr const char kIrqFile[] = "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/irq/IrqHandler";
constexpr uint64_t kNotConfiguredLine = 66;
constexpr uint64_t kReserveLine = 118;
constexpr uint64_t kUnreserveLine = 141;
constexpr uint64_t kWaitLine = 172;
constexpr uint64_t kNoFreeNodeLine = 201;
constexpr uint64_t kAbortedLine = 196;
constexpr uint64_t kAcknowledgeLine = 268;

constexpr uint32_t kEnableOffset = 0;
constexpr uint32_t kArmOffset = 8;
constexpr uint32_t kStatusOffset = 12;
// The status register is the block's last 32-bit word: 12 + 4 = 16 bytes.
static_assert(kStatusOffset + 4 == IrqHandler::kBlockBytes);

} // namespace

// ---- lists ----------------------------------------------------------------------------------------

void IrqHandler::List::append(Node* node) {
  // Inserting before the head puts the node at the tail, so first() yields the oldest one.
  Link& link = node->link;
  link.next = &head;
  link.previous = head.previous;
  head.previous->next = &link;
  head.previous = &link;
}

void IrqHandler::List::remove(Node* node) {
  Link& link = node->link;
  link.previous->next = link.next;
  link.next->previous = link.previous;
  // Linked to itself, the node belongs to no list, and removing it a second time changes nothing.
  link.next = &link;
  link.previous = &link;
}

bool IrqHandler::List::contains(const Node* node) const {
  for (const Link* link = head.next; link != &head; link = link->next) {
    if (link == &node->link) return true;
  }
  return false;
}

uint32_t IrqHandler::List::count() const {
  uint32_t n = 0;
  for (const Link* link = head.next; link != &head; link = link->next) ++n;
  return n;
}

// ---- IrqHandler -----------------------------------------------------------------------------------

IrqHandler::IrqHandler(kernel::IIoAccessor& fpgaWindow, InterruptManagerBase& manager)
    : fpgaWindow_(fpgaWindow), manager_(manager) {}

// Whatever the disable reports, the manager keeps no pointer to a handler that is gone.
IrqHandler::~IrqHandler() {
  // Nodes set aside are on neither the free nor the waiting list, so releaseAllNodes misses them
  // and the loop at the end frees them.
  if (enabled_) {
    tStatus status;
    disableIrqs(status);
  }
  leaveManager();
  releaseAllNodes();
  while (Node* node = aside_.first()) {
    List::remove(node);
    destroyNode(node);
  }
}

// Takes the handler out of the manager's slot when it is there, each step on its own status.
void IrqHandler::leaveManager() {
  // The slot may hold another handler, which must stay registered.
  if (manager_.getIrqHandler() != this) return;
  tStatus unregistered;
  manager_.setIrqHandler(nullptr, unregistered);
  tStatus updated;
  manager_.updateInterruptEnables(updated);
}

bool IrqHandler::requireReady(tStatus& status, uint64_t line) const {
  if (isReady()) return true;
  status.setCode(kStatusNotInitialized, kComponentName, kIrqFile, line);
  return false;
}

void IrqHandler::destroyNode(Node* node) { delete node; }

void IrqHandler::writeArm(uint32_t mask) {
  // The local status keeps an earlier failure of the caller from stopping the write; the write's
  // own result is dropped.
  tStatus scratch;
  fpgaWindow_.write32(armOffset_, mask, scratch);
}

uint32_t IrqHandler::maskOfWaiting() {
  // Recomputed from the nodes because waiters may share bits: with masks 0x3 and 0x6 the union is
  // 0x7, and when the second leaves it must become 0x3, not 0x1.
  uint32_t mask = 0;
  for (Link* link = waiting_.nodes.head.next; link != &waiting_.nodes.head; link = link->next) {
    mask |= reinterpret_cast<Node*>(link)->mask;
  }
  return mask;
}

void IrqHandler::setIrqRegisterBase(uint32_t base) {
  IsrLockOutside locked(manager_.getIsrLock());
  base_ = base;
  armOffset_ = base + kArmOffset;
  statusOffset_ = base + kStatusOffset;
}

// A failed enable is undone whole, each step on its own status: the enable goes back to 0 and the
// handler leaves the manager (a disable on the failed status would do nothing at all).
void IrqHandler::enableIrqs(tStatus& status) {
  if (base_ == kNotConfigured) status.setCode(kStatusNotInitialized, kComponentName, kIrqFile, kNotConfiguredLine);
  if (status.isFatal() || enabled_) return;
  // The handler is in the manager's slot before the block is switched on, so an interrupt finds it
  // there. Until setEnabled(true) the handler ignores interrupts, since isReady is still false.
  manager_.setIrqHandler(this, status);
  manager_.updateInterruptEnables(status);
  fpgaWindow_.write32(base_ + kEnableOffset, 1, status);
  if (status.isNotFatal()) {
    setEnabled(true);
    return;
  }
  tStatus off;
  fpgaWindow_.write32(base_ + kEnableOffset, 0, off);
  leaveManager();
}

void IrqHandler::disableIrqs(tStatus& status) {
  if (!enabled_ || status.isFatal()) return;
  fpgaWindow_.write32(base_ + kEnableOffset, 0, status);
  (void)fpgaWindow_.read32(base_ + kEnableOffset, status);
  manager_.setIrqHandler(nullptr, status);
  manager_.updateInterruptEnables(status);
  // Done whatever the status says, so a failed disable still leaves the handler not ready.
  setEnabled(false);
}

void IrqHandler::setEnabled(bool enabled) {
  IsrLockOutside locked(manager_.getIsrLock());
  enabled_ = enabled;
}

IrqNodeAccount& IrqHandler::current(IrqNodeAccount& account) const {
  // The nodes of an older round were already freed: with round_ at 5, an account of 3 nodes from
  // round 4 becomes 0 nodes in round 5.
  if (account.round != round_) account = IrqNodeAccount{0, round_};
  return account;
}

void IrqHandler::irqNodeReserve(IrqNodeAccount* account, tStatus& status) {
  if (status.isFatal()) return;
  // Allocated before the lock is taken, because the ISR lock may hold a spin lock. The delete
  // below also covers a null node.
  Node* node = new (status, true) Node(status);
  if (status.isFatal() || !requireReady(status, kReserveLine)) {
    delete node;
    return;
  }
  IsrLockOutside locked(manager_.getIsrLock());
  free_.append(node);
  if (account != nullptr) ++current(*account).nodes;
}

void IrqHandler::irqNodeUnreserve(IrqNodeAccount* account, tStatus& status) {
  if (!requireReady(status, kUnreserveLine)) return;
  Node* node = nullptr;
  {
    IsrLockOutside locked(manager_.getIsrLock());
    node = free_.first();
    if (node != nullptr) {
      List::remove(node);
      // current() runs first, so the decrement works on an account already brought to this round
      // and never goes below 0.
      if (account != nullptr && current(*account).nodes != 0) --account->nodes;
    }
  }
  // Freed outside the lock; with no free node this deletes null and the call reports no error.
  destroyNode(node);
}

bool IrqHandler::irqNodeSetAside(IrqNodeAccount* account, tStatus& status) {
  if (!requireReady(status, kUnreserveLine)) return false;
  IsrLockOutside locked(manager_.getIsrLock());
  Node* node = free_.first();
  if (node == nullptr) return false;
  List::remove(node);
  aside_.append(node);
  if (account != nullptr && current(*account).nodes != 0) --account->nodes;
  return true;
}

void IrqHandler::settleNodeSetAside(IrqNodeAccount* account, const IrqNodeAccount& before, bool putBack) {
  Node* node = nullptr;
  {
    IsrLockOutside locked(manager_.getIsrLock());
    node = aside_.first();
    if (node == nullptr) return;
    List::remove(node);
    // Had releaseAllNodes run since, the account would hold nothing and the node is destroyed
    // instead. For example, before = 2 nodes in round 7 fell to 1 and returns to 2 only while the
    // round is still 7. If before held 0 nodes, nothing was deducted, so nothing is added.
    if (putBack && account != nullptr && current(*account).round == before.round) {
      free_.append(node);
      if (before.nodes != 0) ++account->nodes;
      node = nullptr;
    }
  }
  if (node != nullptr) destroyNode(node);
}

void IrqHandler::releaseAllNodes() {
  List taken;
  {
    IsrLockOutside locked(manager_.getIsrLock());
    // One increment voids every account without having to find them.
    ++round_;
    while (Node* node = free_.first()) {
      // Nodes move one by one because their links point at the head of the list they are in; they
      // are destroyed after the lock is released.
      List::remove(node);
      taken.append(node);
    }
  }
  while (Node* node = taken.first()) {
    List::remove(node);
    destroyNode(node);
  }
}

void IrqHandler::giveBackNodes(IrqNodeAccount& account) {
  List taken;
  {
    IsrLockOutside locked(manager_.getIsrLock());
    // With 5 nodes on the account, 3 free and 2 in waits, 3 are freed now and owed_ grows by 2.
    // The cap at inWaits_ keeps the debt to what ending waits can pay.
    uint32_t nodes = current(account).nodes;
    account.nodes = 0;
    for (; nodes != 0; --nodes) {
      Node* node = free_.first();
      if (node == nullptr) break;
      List::remove(node);
      taken.append(node);
    }
    // The rest are in waits (or were given back by another client already).
    owed_ = owed_ + nodes < inWaits_ ? owed_ + nodes : inWaits_;
  }
  while (Node* node = taken.first()) {
    List::remove(node);
    destroyNode(node);
  }
}

IrqNodeAccount IrqHandler::accountOf(IrqNodeAccount& account) {
  IsrLockOutside locked(manager_.getIsrLock());
  return current(account);
}

uint32_t IrqHandler::freeNodeCount() {
  IsrLockOutside locked(manager_.getIsrLock());
  return free_.count();
}

uint32_t IrqHandler::waitingNodeCount() {
  IsrLockOutside locked(manager_.getIsrLock());
  return waiting_.nodes.count();
}

uint32_t IrqHandler::waitOnIrqs(uint32_t mask, uint32_t timeoutMs, bool& timedOut, IrqNodeAccount* account,
                                tStatus& status) {
  timedOut = false;
  requireReady(status, kWaitLine);
  if (status.isFatal()) return 0xFFFFFFFFu;
  // A separate status keeps the shortage of nodes from the caller while one is reserved and the
  // wait is tried once more. If the reserve fails, the second try returns 0 at once and that
  // failure is merged.
  tStatus scratch;
  uint32_t fired = waitOnce(mask, timeoutMs, timedOut, scratch);
  if (scratch.getCode() == kStatusNoFreeIrqNode) {
    scratch = tStatus();
    irqNodeReserve(account, scratch);
    fired = waitOnce(mask, timeoutMs, timedOut, scratch);
  }
  status.merge(scratch);
  return fired;
}

uint32_t IrqHandler::waitOnce(uint32_t mask, uint32_t timeoutMs, bool& timedOut, tStatus& status) {
  // A poll needs no node: mask 0x6 with pending 0x3 gives 0x2, and no common bit counts as a
  // timeout.
  if (timeoutMs == 0) {
    const uint32_t pending = fpgaWindow_.read32(statusOffset_, status);
    const uint32_t fired = status.isFatal() ? 0 : mask & pending;
    timedOut = fired == 0;
    return fired;
  }
  if (status.isFatal()) return 0;

  Node* node = nullptr;
  {
    IsrLockOutside locked(manager_.getIsrLock());
    // Checked in the same locked section that queues the node: an abort either comes first and is
    // seen here, or comes later and finds the node in the waiting set.
    if (reportAbort(status)) return 0;
    node = free_.first();
    if (node == nullptr) {
      status.setCode(kStatusNoFreeIrqNode, kComponentName, kIrqFile, kNoFreeNodeLine);
      return 0;
    }
    List::remove(node);
    ++inWaits_;
    node->mask = mask;
    node->fired = 0;
    waiting_.nodes.append(node);
    waiting_.combinedMask |= mask;
    writeArm(waiting_.combinedMask);
  }

  tStatus waited;
  node->gate.wait(timeoutMs, false, waited);
  if (waited.getCode() == kStatusTimeout) {
    waited = tStatus();
    timedOut = true;
  }
  status.merge(waited);

  uint32_t fired = 0;
  bool owed = false;
  {
    IsrLockOutside locked(manager_.getIsrLock());
    if (status.isFatal() || timedOut) {
      // The routine or an abort may have removed the node between the timeout and this lock; only
      // a node still queued affects the arm mask.
      if (waiting_.nodes.contains(node)) {
        List::remove(node);
        waiting_.combinedMask = maskOfWaiting();
        writeArm(waiting_.combinedMask);
      }
      // A wake-up that raced with the timeout is dropped with the node's signal.
      node->gate.close();
    } else {
      fired = node->fired;
      timedOut = false;
    }
    --inWaits_;
    // Any ending wait pays the debt of a client that gave back its nodes, whichever client the
    // node came from.
    owed = owed_ != 0;
    if (owed) {
      --owed_;
    } else {
      free_.append(node);
    }
    // An abort wakes nodes with their full mask as fired; while it is set, its code replaces those
    // bits.
    if (reportAbort(status)) fired = 0;
  }
  if (owed) destroyNode(node);
  return fired;
}

void IrqHandler::handleFpgaIpInterrupt() {
  if (!isReady()) return;
  writeArm(0);
  tStatus read;
  const uint32_t pending = fpgaWindow_.read32(statusOffset_, read);
  if (read.isFatal()) return;
  uint32_t stillArmed = 0;
  Link* link = waiting_.nodes.head.next;
  while (link != &waiting_.nodes.head) {
    Node* node = reinterpret_cast<Node*>(link);
    // Step on before a possible remove, which links the node to itself and would trap the loop
    // there.
    link = link->next;
    const uint32_t fired = node->mask & pending;
    if (fired != 0) {
      // Waiters on 0x1 and 0x6 with 0x4 pending: the second wakes with 0x4, the first stays and
      // 0x1 is armed again. The pending bits are left for acknowledgeIrqs to clear.
      node->fired = fired;
      List::remove(node);
      node->gate.release();
    } else {
      stillArmed |= node->mask;
    }
  }
  waiting_.combinedMask = stillArmed;
  writeArm(stillArmed);
}

void IrqHandler::acknowledgeIrqs(uint32_t mask, tStatus& status) {
  if (status.isFatal() || !requireReady(status, kAcknowledgeLine)) return;
  // Writing ones clears just those bits, so no read or lock is needed to spare the others.
  fpgaWindow_.write32(statusOffset_, mask, status);
}

bool IrqHandler::reportAbort(tStatus& status) const {
  if (deviceAbortCode_ == 0 && !aborted_) return false;
  status.setCode(deviceAbortCode_ != 0 ? deviceAbortCode_ : abortCode_, kComponentName, kIrqFile, kAbortedLine);
  return true;
}

void IrqHandler::wakeAllWaiting() {
  if (!isReady()) return;
  while (Node* node = waiting_.nodes.first()) {
    node->fired = node->mask;
    List::remove(node);
    node->gate.release();
  }
  waiting_.combinedMask = 0;
  writeArm(0);
}

void IrqHandler::abortWaits(int32_t code) {
  IsrLockOutside locked(manager_.getIsrLock());
  // Set in the same locked section as the wake-up, so woken waiters and new waits both find the
  // abort once they get the lock.
  aborted_ = true;
  abortCode_ = code;
  wakeAllWaiting();
}

void IrqHandler::clearAbort() {
  IsrLockOutside locked(manager_.getIsrLock());
  // Waits are still refused afterwards while deviceAbortCode_ is nonzero, as reportAbort tests it
  // separately.
  aborted_ = false;
  abortCode_ = 0;
}

void IrqHandler::abortDeviceWaits(int32_t code) {
  IsrLockOutside locked(manager_.getIsrLock());
  // The code doubles as the flag, so it must not be 0: reportAbort would see no abort, and woken
  // waiters would return their full masks as fired.
  deviceAbortCode_ = code;
  wakeAllWaiting();
}

void IrqHandler::clearDeviceAbort() {
  IsrLockOutside locked(manager_.getIsrLock());
  deviceAbortCode_ = 0;
  aborted_ = false;
  abortCode_ = 0;
}

} // namespace qxvyr
