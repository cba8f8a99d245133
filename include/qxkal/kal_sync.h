/* Synchronisation: mutexes, interrupt-level and DPC-level spin locks, single-use events. */
#ifndef QXKAL_KAL_SYNC_H
#define QXKAL_KAL_SYNC_H

#include "qxkal/kal_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Mutexes ------------------------------------------------------------------------------------
 * A sleeping lock for thread level. Not recursive: the owner that acquires it again deadlocks. */
typedef struct nQXKAL150_tMutex nQXKAL150_tMutex;

/* Null when no mutex can be created. */
nQXKAL150_tMutex* nQXKAL150_createMutex(void);
/* Accepts null. The mutex must be free. */
void nQXKAL150_destroyMutex(nQXKAL150_tMutex* mutex);
/* Blocks until the mutex is free and takes it. Thread level only. */
void nQXKAL150_acquireMutex(nQXKAL150_tMutex* mutex);
void nQXKAL150_releaseMutex(nQXKAL150_tMutex* mutex);

/* ---- Spin locks ---------------------------------------------------------------------------------
 * One lock object serves both levels. The acquire raises the processor to the lock's level and
 * returns the state it replaced; the release takes that state back and restores it. Nothing that
 * blocks may be called while a spin lock is held. */
typedef struct nQXKAL100_tSpinLock nQXKAL100_tSpinLock;
typedef uintptr_t nQXKAL110_tInterruptState;

/* Null when no lock can be created. */
nQXKAL100_tSpinLock* nQXKAL100_createSpinLock(void);
/* Accepts null. The lock must be free. */
void nQXKAL100_destroySpinLock(nQXKAL100_tSpinLock* lock);
/* Interrupt level: usable from an interrupt routine and everything below it. */
nQXKAL110_tInterruptState nQXKAL110_acquireSpinLockInterrupt(nQXKAL100_tSpinLock* lock);
void nQXKAL110_releaseSpinLockInterrupt(nQXKAL100_tSpinLock* lock, nQXKAL110_tInterruptState state);
/* Deferred-procedure level: usable from DPCs and threads, not from an interrupt routine. */
nQXKAL110_tInterruptState nQXKAL100_acquireSpinLockDPC(nQXKAL100_tSpinLock* lock);
void nQXKAL100_releaseSpinLockDPC(nQXKAL100_tSpinLock* lock, nQXKAL110_tInterruptState state);

/* ---- Single-use events --------------------------------------------------------------------------
 * An event that one thread waits on once and anybody releases once, at any level. It lives in the
 * caller's storage (typically the waiting thread's stack) and needs no destroy: once the wait has
 * returned and no releaser touches it any more, the storage may go. */
typedef struct nQXKAL100_tSingleUseEvent {
  uintptr_t reserved[2]; /* the layer's own */
} nQXKAL100_tSingleUseEvent;

/* Called when a timed wait's limit passes. */
typedef void (*nQXKAL100_tTimeoutFunction)(void* context);
typedef struct nQXKAL100_tTimeoutCallback {
  nQXKAL100_tTimeoutFunction function;
  void* context;
} nQXKAL100_tTimeoutCallback;

void nQXKAL100_initializeSingleUseEvent(nQXKAL100_tSingleUseEvent* event);
/* Ends the wait on the event, or lets a later wait return at once. Any level. */
void nQXKAL100_releaseSingleUseEvent(nQXKAL100_tSingleUseEvent* event);

/* The waits return 0 once the event is released. The interruptible forms return a negative code
 * instead when the waiting thread is interrupted before that (a release already made wins).
 *
 * The timed forms take a limit in milliseconds. When it passes before the release, the layer calls
 * the callback's function with its context once (on the waiting thread) and goes on waiting: the
 * wait still ends only with the release (or the interruption), so the callback normally releases
 * the event. No callback is called after the wait has returned. */
int32_t nQXKAL100_waitForSingleUseEvent(nQXKAL100_tSingleUseEvent* event);
int32_t nQXKAL100_waitForSingleUseEventInterruptible(nQXKAL100_tSingleUseEvent* event);
int32_t nQXKAL100_waitForSingleUseEventTimeout(nQXKAL100_tSingleUseEvent* event, uint32_t timeoutMs,
                                               const nQXKAL100_tTimeoutCallback* callback);
int32_t nQXKAL100_waitForSingleUseEventTimeoutInterruptible(nQXKAL100_tSingleUseEvent* event, uint32_t timeoutMs,
                                                            const nQXKAL100_tTimeoutCallback* callback);

#ifdef __cplusplus
}
#endif

#endif
