/* The peer-to-peer stream kernel: it connects endpoints of different devices into streams and
 * drives them. The driver registers its device (with the callback through which the stream kernel
 * calls back into it) and its endpoints, reports endpoint events, and asks for streams to be
 * disabled or for an endpoint to leave every stream.
 *
 * Identifiers: a device identifier is a nonzero 16-bit number; an endpoint identifier carries its
 * device's identifier in bits 16-31. Every call returns 0 on success or a negative code. */
#ifndef QXKAL_STREAM_KERNEL_H
#define QXKAL_STREAM_KERNEL_H

#include "qxkal/kal_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the stream kernel calls for every call into a registered device or its endpoints: the
 * device's and the endpoint's identifier (0 for a call to the device itself) and the call record
 * with its size in bytes. The record starts with the interface kind (u32), the method index (u32)
 * and the result (i32, written by the driver); the arguments follow. Returns the result. */
typedef int32_t (*qxstreamk_tDispatchCallback)(const uint16_t* deviceId, const uint32_t* endpointId, void* record,
                                               uint32_t recordSize);

/* An endpoint event, passed by value: the event number and a flag. */
typedef struct qxstreamk_tEndpointEvent {
  uint32_t event;
  uint32_t flag;
} qxstreamk_tEndpointEvent;

/* Registers a device. deviceRecord starts with the 16-bit identifier, which the stream kernel
 * writes on success. */
int32_t qxstreamkRegisterDeviceInternal(qxstreamk_tDispatchCallback callback, void* deviceRecord);
int32_t qxstreamkUnregisterDeviceInternal(const uint16_t* deviceId);
/* Registers an endpoint of a registered device; interfaceKind is the endpoint's own kind (4 a
 * source, 8 a sink). endpointRecord starts with the 32-bit identifier, which the stream kernel
 * writes on success. */
int32_t qxstreamkRegisterEndpointInternal(const uint16_t* deviceId, uint32_t interfaceKind, void* endpointRecord);
/* Returns once no call into the endpoint is in progress any more; none starts after it began. */
int32_t qxstreamkUnregisterEndpointInternal(const uint32_t* endpointId);

/* Events of a sink or a source endpoint. Any level. */
int32_t qxstreamkNotifySinkEndpointEventOccurred(const uint32_t* endpointId, qxstreamk_tEndpointEvent event);
int32_t qxstreamkNotifySourceEndpointEventOccurred(const uint32_t* endpointId, qxstreamk_tEndpointEvent event);
/* Asks the stream kernel to disable the stream the endpoint takes part in. */
int32_t qxstreamkDisableStreamFromPeerDriver(const uint32_t* endpointId);
/* Takes the endpoint out of every active stream. */
int32_t qxstreamkRemoveEndpointFromAllActiveStreams(const uint32_t* endpointId);

#ifdef __cplusplus
}
#endif

#endif
