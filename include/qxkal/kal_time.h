/* Threads and time: named threads and join, the calling thread's handle and identifier, yield,
 * sleep, the timer's tick count and interval, the monotonic counter and the time of day. */
#ifndef QXKAL_KAL_TIME_H
#define QXKAL_KAL_TIME_H

#include "qxkal/kal_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Threads ------------------------------------------------------------------------------------ */
typedef struct nQXKAL100_tThread nQXKAL100_tThread;

/* The body of a thread. Its result goes to the joiner. */
typedef int32_t (*nQXKAL250_tThreadEntry)(void* context);

/* The creator fills entry and context; the layer fills the rest at creation. */
typedef struct nQXKAL250_tThreadRecord {
  nQXKAL250_tThreadEntry entry;
  void* context;
  nQXKAL100_tThread* handle; /* the new thread's handle */
  uintptr_t reserved[2];     /* the layer's own */
} nQXKAL250_tThreadRecord;

/* Starts a thread named name that calls record->entry (record->context). parameter holds creation
 * options; null for the defaults. 0 on success, with the handle stored in the record before the
 * thread runs; negative when no thread could be created. A record holds one thread at a time:
 * join it before creating the next one with the same record. */
int32_t nQXKAL250_createNamedThread(nQXKAL250_tThreadRecord* record, const char* name, void* parameter);
/* Returns once the record's thread has returned from its entry function, with the entry's result,
 * and frees what the layer kept for the thread. Negative when the record holds no thread to join. */
int32_t nQXKAL200_joinThread(nQXKAL250_tThreadRecord* record);
/* The calling thread's handle (never null) and its identifier (unique in the system, never 0). */
nQXKAL100_tThread* nQXKAL100_getThreadHandle(void);
uint64_t nQXKAL100_getThreadIdentifier(void);
/* Gives up the processor once. */
void nQXKAL200_yield(void);
/* Sleeps the calling thread for at least the given number of microseconds; 0 only yields.
 * Thread level only. */
void nQXKAL250_sleepTimeout(uint64_t microseconds);

/* ---- Time --------------------------------------------------------------------------------------- */
/* Ticks of the system timer since an arbitrary origin, and the microseconds per tick. */
uint64_t nQXKAL110_getTimerCount(void);
uint32_t nQXKAL100_getTimerInterval(void);
/* Nanoseconds since an arbitrary origin; never goes back. */
uint64_t nQXKAL1_getMonotonicCounter(void);
/* Microseconds since 1970-01-01 00:00 UTC. */
uint64_t nQXKAL100_getTimeOfDay(void);

#ifdef __cplusplus
}
#endif

#endif
