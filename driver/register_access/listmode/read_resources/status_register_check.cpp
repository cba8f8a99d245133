/*
 * Hands out status register checks from a fixed set per pool and keeps them in step with the list
 * session. The pool's listener and bind methods change single pointers that its checks share, so a
 * commit start or stop reaches them all at once, including those already handed out.
 * AutoReservationStatusRegisterCheck takes a check from the store's pool at first use and gives it
 * back when destroyed.
 */
#include "register_access/listmode/read_resources/status_register_check.h"

#include <new>

#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "register_access/listmode/session.h"

namespace StatusRegisterCheck {

namespace {

constexpr char kPoolFile[] = "deps/listmodek/includes/StatusRegisterCheck/StatusRegisterCheckPool";
constexpr char kStoreFile[] = "deps/listmodek/includes/StatusRegisterCheck/StatusRegisterCheckPoolStore";

using namespace nQX9713K000::nQXAPAL000;

} // namespace

StatusRegisterCheckPool::StatusRegisterCheckPool(tStatus& status) : free_(), checks_() {
  // Room for every check is taken now, so returning each acquired check once needs no further
  // growth.
  free_.reserve(kCheckCount, status);
  for (uint32_t index = 0; index < kCheckCount; ++index) {
    // A status per check lets the loop go on after one allocation fails; the entry in checks_ then
    // stays null and the pool has one check fewer.
    tStatus local;
    StatusRegisterCheckWithRedirection* check = new (local, kDefaultMemory) StatusRegisterCheckWithRedirection(index);
    if (check != nullptr) {
      // The checks receive the addresses of this pool's members, not their present values, so the
      // pool must stay where it is while they exist.
      check->shareInserter(&inserter_);
      check->shareCommandControl(&commandControl_);
      check->shareTurns(&turns_);
      checks_[index] = check;
      free_.push_back(check, local);
    }
    status.merge(local);
  }
}

StatusRegisterCheckPool::~StatusRegisterCheckPool() {
  // free_ only borrows its pointers; checks_ owns the objects, so checks that were never returned
  // are deleted here too.
  free_.erase(free_.begin(), free_.end());
  for (StatusRegisterCheckWithRedirection*& check : checks_) {
    delete check;
    check = nullptr;
  }
}

StatusRegisterCheckWithRedirection* StatusRegisterCheckPool::acquire(tStatus& status) {
  if (status.isFatal()) return nullptr;
  if (free_.empty()) {
    status.setCode(kStatusResourceNotFound, kComponentName, kPoolFile, __LINE__);
    return nullptr;
  }
  // Taken from the end, so the check released last is the first to be reused.
  StatusRegisterCheckWithRedirection* check = free_[free_.size() - 1];
  free_.erase(free_.end() - 1, free_.end());
  return check;
}

void StatusRegisterCheckPool::release(StatusRegisterCheckWithRedirection* check, tStatus& status) {
  if (status.isFatal()) return;
  if (check == nullptr) {
    status.setCode(kStatusInvalidParameter, kComponentName, kPoolFile, __LINE__);
    return;
  }
  free_.push_back(check, status);
}

void StatusRegisterCheckPool::bindCommandControl(listmodek::CommandControlInterface* commandControl,
                                                 tStatus& status) {
  if (status.isNotFatal()) commandControl_ = commandControl;
}

void StatusRegisterCheckPool::bindTurns(const listmodek::ListTurns* turns, tStatus& status) {
  if (status.isNotFatal()) turns_ = turns;
}

// The outer pointer leads to the pool's turns_ member. While turns are bound they decide; the flag
// set by onListInitiate and onListAbort counts only without them.
bool StatusRegisterCheckWithRedirection::isListInitiated() const {
  return *turns_ != nullptr ? (*turns_)->listPlays() : listInitiated_;
}

void StatusRegisterCheckPool::onStartCommitSnooping(listmodek::iListInstructionInserter* inserter, tStatus& status) {
  if (status.isNotFatal()) inserter_ = inserter;
}

// Clears the pointer whatever the status, so that a failed commit does not leave the checks
// holding the inserter.
void StatusRegisterCheckPool::onStopCommitSnooping(tStatus&) { inserter_ = nullptr; }

void StatusRegisterCheckPool::saveDeployedSettings(tStatus&) {}

void StatusRegisterCheckPool::restoreDeployedSettings(tStatus&) {}

void StatusRegisterCheckPool::onListInitiate(tStatus& status) {
  if (status.isFatal()) return;
  for (StatusRegisterCheckWithRedirection* check : checks_) {
    if (check != nullptr) check->setListInitiated(true, status);
  }
}

// Runs even when status is already fatal, and gives each check a fresh status, so that an earlier
// error cannot keep a mark set.
void StatusRegisterCheckPool::onListAbort(tStatus& status) {
  for (StatusRegisterCheckWithRedirection* check : checks_) {
    if (check == nullptr) continue;
    tStatus local;
    check->setListInitiated(false, local);
    status.merge(local);
  }
}

StatusRegisterCheckPool* StatusRegisterCheckPoolStore::getPool(uint8_t subsystem, tStatus& status) {
  if (status.isFatal()) return nullptr;
  if (pools_[subsystem] == nullptr) {
    status.setCode(kStatusResourceNotFound, kComponentName, kStoreFile, __LINE__);
    return nullptr;
  }
  return pools_[subsystem];
}

AutoReservationStatusRegisterCheck::~AutoReservationStatusRegisterCheck() {
  if (check_ == nullptr) return;
  // A status of its own lets the check go back even if the caller's work has failed.
  tStatus status;
  StatusRegisterCheckPool* pool = store_.getPool(subsystem_, status);
  if (pool != nullptr) pool->release(check_, status);
  check_ = nullptr;
}

StatusRegisterCheckWithRedirection* AutoReservationStatusRegisterCheck::getCheck(tStatus& status) {
  if (status.isFatal()) return nullptr;
  // Later calls return the same check. After a failed attempt check_ is still null, so the next
  // call tries again.
  if (check_ == nullptr) {
    StatusRegisterCheckPool* pool = store_.getPool(subsystem_, status);
    if (pool != nullptr) check_ = pool->acquire(status);
  }
  return check_;
}

} // namespace StatusRegisterCheck
