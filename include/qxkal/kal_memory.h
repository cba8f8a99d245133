/* Kernel heap, memory copy and fill. */
#ifndef QXKAL_KAL_MEMORY_H
#define QXKAL_KAL_MEMORY_H

#include "qxkal/kal_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pair each block with nQXKAL100_free, which takes no size and so needs the exact pointer returned
   here. */
void* nQXKAL100_malloc(size_t size);
void nQXKAL100_free(void* block);
uint32_t nQXKAL100_getPageSize(void);
/* For ranges that may overlap use nQXKAL180_memMove instead; count is in bytes. */
void* nQXKAL180_memCpy(void* destination, const void* source, size_t count);
void* nQXKAL180_memMove(void* destination, const void* source, size_t count);
void* nQXKAL180_memSet(void* destination, int value, size_t count);

#ifdef __cplusplus
}
#endif

#endif
