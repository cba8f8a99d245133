/* Types shared by the driver and the platform it imports: the kernel abstraction layer (nQXKAL*)
 * and the bus/device services (nBDS_*). Every handle is opaque to the driver. */
#ifndef QXKAL_KAL_TYPES_H
#define QXKAL_KAL_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kernel-layer result codes: 0 success, negative on failure. */
typedef int32_t nQXKAL_tStatus;

enum {
  nQXKAL_kStatusSuccess = 0,
  nQXKAL_kStatusGeneric = -51000,
  nQXKAL_kStatusUnknown = -51001,
  nQXKAL_kStatusInvalidParameter = -51009,
  nQXKAL_kStatusResourceNotAvailable = -51101,
  nQXKAL_kStatusNotInitialized = -51104,
  nQXKAL_kStatusAlreadyActive = -51106,
  nQXKAL_kStatusMalformed = -51150,
  nQXKAL_kStatusHardwareFault = -51152,
  nQXKAL_kStatusKernelFailure = -51202,
  nQXKAL_kStatusNotSupported = -51256,
  nQXKAL_kStatusNotPresent = -51300,
  nQXKAL_kStatusMemoryFull = -51352,
  nQXKAL_kStatusPageLockFailed = -51353,
  nQXKAL_kStatusTimeout = -51400,
  nQXKAL_kStatusDeviceState = -51401,
  nQXKAL_kStatusBusy = -51405,
  nQXKAL_kStatusBufferTooSmall = -51409,
  nQXKAL_kStatusTimedOutWait = -51550
};

#ifdef __cplusplus
}
#endif

#endif
