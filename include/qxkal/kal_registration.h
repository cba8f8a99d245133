/* Registration of device interfaces (the files user mode opens), properties and add events. */
#ifndef QXKAL_KAL_REGISTRATION_H
#define QXKAL_KAL_REGISTRATION_H

#include "qxkal/kal_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers a device interface that user mode can open by name. context becomes the context
 * pointer of every file opened on it. Null when refused. */
void* nQXKAL240_registerDeviceInterface(void* kernelDriver, void* kernelDevice, const char* name, uint32_t index,
                                        void* context);
/* Unregisters it; null is ignored. Files already open stay open. */
void nQXKAL200_unregisterDeviceInterface(void* interfaceHandle);
/* Tells user space that the interface is there. */
nQXKAL_tStatus nQXKAL240_sendUserSpaceAddEvent(void* interfaceHandle);

/* Property kinds. */
enum { nQXKAL200_kPropertyDevice = 0, nQXKAL200_kPropertyBus = 1, nQXKAL200_kPropertyInterface = 2 };

/* Publishes size bytes at value under name for the owner (a kernel device handle for device and
 * bus properties, an interface handle for interface properties). The bytes are copied. Null when
 * refused. */
void* nQXKAL200_registerProperty(uint32_t kind, void* owner, const char* name, const void* value, int32_t size);
/* Withdraws a property; null is ignored. */
void nQXKAL200_unregisterProperty(void* propertyHandle);

#ifdef __cplusplus
}
#endif

#endif
