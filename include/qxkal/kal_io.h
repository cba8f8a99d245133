/* Register access: 8-, 16- and 32-bit reads and writes of mapped device memory. */
#ifndef QXKAL_KAL_IO_H
#define QXKAL_KAL_IO_H

#include "qxkal/kal_types.h"

#ifdef __cplusplus
extern "C" {
#endif

uint8_t nQXKAL100_memoryRead8(const volatile void* address);
uint16_t nQXKAL100_memoryRead16(const volatile void* address);
uint32_t nQXKAL100_memoryRead32(const volatile void* address);
void nQXKAL100_memoryWrite8(volatile void* address, uint8_t value);
void nQXKAL100_memoryWrite16(volatile void* address, uint16_t value);
void nQXKAL100_memoryWrite32(volatile void* address, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
