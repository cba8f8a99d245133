/* Register access: 8-, 16- and 32-bit reads and writes of mapped device memory and of I/O ports, and
 * 64-bit stores to mapped device memory. */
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
void nQXKAL100_memoryWrite64(volatile void* address, uint64_t value);

/* I/O ports: 0, or a negative code when no function decodes the port or the access failed (a failed
 * read stores all ones). */
nQXKAL_tStatus nQXKAL100_portRead8(uint64_t port, uint8_t* value);
nQXKAL_tStatus nQXKAL100_portRead16(uint64_t port, uint16_t* value);
nQXKAL_tStatus nQXKAL100_portRead32(uint64_t port, uint32_t* value);
nQXKAL_tStatus nQXKAL100_portWrite8(uint64_t port, uint8_t value);
nQXKAL_tStatus nQXKAL100_portWrite16(uint64_t port, uint16_t value);
nQXKAL_tStatus nQXKAL100_portWrite32(uint64_t port, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
