/* Notification: kernel socket buffers sent to a user-mode listener's port. */
#ifndef QXKAL_KAL_NOTIFY_H
#define QXKAL_KAL_NOTIFY_H

#include "qxkal/kal_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nQXKAL250_tSocketBuffer nQXKAL250_tSocketBuffer;

/* A buffer able to carry size bytes; null when it cannot be made. */
nQXKAL250_tSocketBuffer* nQXKAL250_createKernelSocketBuffer(uint32_t size);
/* Frees a buffer that was not sent; null is ignored. */
void nQXKAL250_releaseKernelSocketBuffer(nQXKAL250_tSocketBuffer* buffer);
/* Sends size bytes of message in buffer, as a message of the given kind, to the listener at port.
 * On success the buffer belongs to the kernel layer; on failure it stays the caller's. */
nQXKAL_tStatus nQXKAL250_kernelSocketSend(nQXKAL250_tSocketBuffer* buffer, uint32_t port, uint32_t kind,
                                          const void* message, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
