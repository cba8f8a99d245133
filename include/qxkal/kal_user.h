/* User access: copies between kernel memory and a caller's ioctl buffers, and user memory maps. */
#ifndef QXKAL_KAL_USER_H
#define QXKAL_KAL_USER_H

#include "qxkal/kal_types.h"
#include "qxkal/kal_dma.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Copies size bytes from the caller's user-space address into kernel memory. 0, or a negative
 * kernel-layer code when the caller's memory cannot be read (nothing is then guaranteed about the
 * destination). */
nQXKAL_tStatus nQXKAL100_replicateInboundIOControlBuffer(void* destination, uint64_t userAddress, uint32_t size);
/* Copies size bytes of kernel memory to the caller's user-space address. 0 or a negative code. */
nQXKAL_tStatus nQXKAL100_replicateOutboundIOControlBuffer(uint64_t userAddress, const void* source, uint32_t size);

/* One memory-map request of a user process. The kernel layer owns it for the life of the mapping. */
typedef struct nQXKAL220_tUserMemMap nQXKAL220_tUserMemMap;

enum { nQXKAL220_kUserMemMapWritable = 2 }; /* bit of the access mode: the process may write */

uint64_t nQXKAL220_tUserMemMap_getSize(const nQXKAL220_tUserMemMap* map);
uint32_t nQXKAL220_tUserMemMap_getAccessMode(const nQXKAL220_tUserMemMap* map);
uint64_t nQXKAL220_tUserMemMap_getVirtualAddress(const nQXKAL220_tUserMemMap* map);
/* Maps pageCount pages of the page list, starting at page firstPage, at the start of the mapping. */
nQXKAL_tStatus nQXKAL220_tUserMemMap_mapPageList(nQXKAL220_tUserMemMap* map, const nQXKAL220_tPageList* pageList,
                                                 uint64_t firstPage, uint64_t pageCount);
/* Maps pageCount pages of physical address space (page aligned) at the start of the mapping. */
nQXKAL_tStatus nQXKAL230_tUserMemMap_mapPhysicalAddress(nQXKAL220_tUserMemMap* map, uint64_t physicalAddress,
                                                        uint64_t pageCount, uint32_t uncached);

#ifdef __cplusplus
}
#endif

#endif
