// The ISR lock: excludes the device's interrupt routine from code outside it.
#pragma once

#include "platform/status/status.h"
#include "qxkal/kal.h"

#include "platform/pci/pci_device.h"

namespace qxvyr {

class IIsrLock {
public:
  virtual ~IIsrLock() = default;
  // Inside the interrupt routine: the spin lock alone.
  virtual void acquireInsideIsr() = 0;
  virtual void releaseInsideIsr() = 0;
  // Outside it: the mutex, then the spin lock when an interrupt is connected.
  virtual void acquireOutsideIsr() = 0;
  virtual void releaseOutsideIsr() = 0;
};

// Holds an ISR lock in its outside form for a scope.
class IsrLockOutside {
public:
  explicit IsrLockOutside(IIsrLock& lock) : lock_(lock) { lock_.acquireOutsideIsr(); }
  ~IsrLockOutside() { lock_.releaseOutsideIsr(); }
  IsrLockOutside(const IsrLockOutside&) = delete;
  IsrLockOutside& operator=(const IsrLockOutside&) = delete;

private:
  IIsrLock& lock_;
};

class IsrLockPrimary : public IIsrLock {
public:
  // Creates the mutex (-52000 when it cannot).
  explicit IsrLockPrimary(nQXAPALS100::tStatus& status);
  ~IsrLockPrimary() override;
  IsrLockPrimary(const IsrLockPrimary&) = delete;
  IsrLockPrimary& operator=(const IsrLockPrimary&) = delete;

  void acquireInsideIsr() override;
  void releaseInsideIsr() override;
  void acquireOutsideIsr() override;
  void releaseOutsideIsr() override;

  // The connected interrupt's record, stored and cleared under the mutex.
  void setInterruptRecord(nQX9713K000::nQXAPAL000::tInterruptLock* record);
  nQX9713K000::nQXAPAL000::tInterruptLock* getInterruptRecord() const { return record_; }
  // Takes the record under the mutex and clears it.
  nQX9713K000::nQXAPAL000::tInterruptLock* takeInterruptRecord();

private:
  nQX9713K000::nQXAPAL000::tInterruptLock* record_ = nullptr;
  nQXKAL150_tMutex* mutex_ = nullptr;
  // The record held by the current outside holder (under the mutex).
  nQX9713K000::nQXAPAL000::tInterruptLock* heldRecord_ = nullptr;
};

} // namespace qxvyr
