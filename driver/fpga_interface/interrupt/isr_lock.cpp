/*
 * Keeps code outside the interrupt routine apart from the routine through two locks: a mutex that
 * serializes the outside callers, and the spin lock of the connected interrupt, which both sides
 * take. The spin lock lives in a record that is stored and taken away under the mutex, so it does
 * not change under an outside holder. With no record stored, the outside form takes the mutex
 * alone and the inside form does nothing.
 */
#include "fpga_interface/interrupt/isr_lock.h"

#include "platform/status/status_codes.h"

namespace qxvyr {
namespace {

constexpr const char kLockFile[] = "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/interrupt/IsrLockPrimary";
constexpr uint64_t kMutexLine = 31;

} // namespace

IsrLockPrimary::IsrLockPrimary(nQXAPALS100::tStatus& status) {
  if (status.isFatal()) return;
  mutex_ = nQXKAL150_createMutex();
  if (mutex_ == nullptr) {
    status.setCode(nQX9713K000::nQXAPAL000::kStatusMemoryFull, nQX9713K000::nQXAPAL000::kComponentName, kLockFile,
                   kMutexLine);
  }
}

IsrLockPrimary::~IsrLockPrimary() { nQXKAL150_destroyMutex(mutex_); }

void IsrLockPrimary::acquireInsideIsr() {
  if (record_ != nullptr) record_->state = nQXKAL110_acquireSpinLockInterrupt(record_->lock);
}

void IsrLockPrimary::releaseInsideIsr() {
  if (record_ != nullptr) nQXKAL110_releaseSpinLockInterrupt(record_->lock, record_->state);
}

void IsrLockPrimary::acquireOutsideIsr() {
  if (mutex_ != nullptr) nQXKAL150_acquireMutex(mutex_);
  nQX9713K000::nQXAPAL000::tInterruptLock* const record = record_;
  if (record != nullptr) record->state = nQXKAL110_acquireSpinLockInterrupt(record->lock);
  // Remembered so that the release unlocks the very record locked here; null means no spin lock
  // was taken.
  heldRecord_ = record;
}

// The spin lock goes before the mutex, so that whoever takes the mutex next (a disconnect among
// them) never finds the spin lock still held.
void IsrLockPrimary::releaseOutsideIsr() {
  nQX9713K000::nQXAPAL000::tInterruptLock* const record = heldRecord_;
  heldRecord_ = nullptr;
  if (record != nullptr) nQXKAL110_releaseSpinLockInterrupt(record->lock, record->state);
  if (mutex_ != nullptr) nQXKAL150_releaseMutex(mutex_);
}

void IsrLockPrimary::setInterruptRecord(nQX9713K000::nQXAPAL000::tInterruptLock* record) {
  if (mutex_ != nullptr) nQXKAL150_acquireMutex(mutex_);
  record_ = record;
  if (mutex_ != nullptr) nQXKAL150_releaseMutex(mutex_);
}

nQX9713K000::nQXAPAL000::tInterruptLock* IsrLockPrimary::takeInterruptRecord() {
  // Waiting for the mutex lets an outside holder finish with the record first; later holders find
  // null and leave its spin lock alone.
  if (mutex_ != nullptr) nQXKAL150_acquireMutex(mutex_);
  nQX9713K000::nQXAPAL000::tInterruptLock* const record = record_;
  record_ = nullptr;
  if (mutex_ != nullptr) nQXKAL150_releaseMutex(mutex_);
  return record;
}

} // namespace qxvyr
