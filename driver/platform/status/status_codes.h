// Platform status codes. Components keep codes of their own outside this range.
#pragma once

#include <stdint.h>

namespace nQX9713K000::nQXAPAL000 {

enum tStatusCode : int64_t {
  kStatusSuccess = 0,
  kStatusMemoryFull = -52000,          // allocation failed, or a requested size overflows
  kStatusPageLockFailed = -52001,      // locking or describing memory for the device failed
  kStatusNotSupported = -52002,        // the operation is not provided by this object
  kStatusMalformed = -52003,           // data is malformed or inconsistent
  kStatusInvalidParameter = -52005,    // invalid argument, size or alignment
  kStatusResourceNotFound = -52006,    // register, field or capability not present
  kStatusTimeout = -52007,             // timed out
  kStatusKernelFailure = -52008,       // the kernel layer failed without a more specific code
  kStatusSessionClosing = -52009,      // asynchronous I/O refused: the session is closing
  kStatusNotInitialized = -52010,      // not initialised, or not found
  kStatusNullBuffer = -52012,          // a null buffer with a nonzero count
  kStatusKernelGeneric = -52013,       // the kernel layer's code -51000
  kStatusThreadRunning = -52016,       // a thread controller asked to start while its thread runs
  kStatusWrongState = -52017,          // the object is not in the needed state
  kStatusHardwareFault = -52018,       // hardware returned an out-of-range or inconsistent value
  kStatusBufferTooSmall = -52019,      // the caller's buffer is too small
  kStatusNotPresent = -52020,          // a requested resource is not present
  kStatusDeviceNotReady = -52022,      // the device or session does not accept operations now
  kStatusKernelBusy = -52023,          // the kernel layer's code -51405
  kStatusDeviceState = -52024,         // the hardware did not reach the expected state
  kStatusInterrupted = -52025,         // a wait was interrupted
  kStatusAlreadyActive = -52031,       // the object is already active
};

} // namespace nQX9713K000::nQXAPAL000
