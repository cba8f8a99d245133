// The base of the object a device creates for each open of one of its interfaces.
#pragma once

#include <stdint.h>

#include "platform/device/async_io.h"
#include "platform/status/status.h"
#include "platform/sync/event.h"

namespace nQX9713K000::nQXAPAL000 {

class tDeviceInterface;

class tSession {
public:
  // -52000 when the drained event's lock cannot be created.
  tSession(tDeviceInterface* interface, tStatus& status);
  virtual ~tSession();
  tSession(const tSession&) = delete;
  tSession& operator=(const tSession&) = delete;

  tDeviceInterface* getInterface() const { return interface_; }
  // Operations of this session now inside the device.
  uint32_t getOperationCount() const { return __atomic_load_n(&operationCount_, __ATOMIC_SEQ_CST); }
  // Set when the session is about to close.
  bool isClosing() const { return __atomic_load_n(&closing_, __ATOMIC_SEQ_CST); }

private:
  friend class tDeviceCore;
  tAsyncIOLink asyncIO_;
  tDeviceInterface* interface_;
  uint32_t operationCount_;
  tEvent drained_; // auto-reset, released when the operation count drops to 0 (under its lock)
  bool closing_;
};

} // namespace nQX9713K000::nQXAPAL000
