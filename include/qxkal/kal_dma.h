/* DMA memory: page lists (allocated memory) and scatter-gather lists that map them for a device. */
#ifndef QXKAL_KAL_DMA_H
#define QXKAL_KAL_DMA_H

#include "qxkal/kal_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nQXKAL220_tPageList nQXKAL220_tPageList;
typedef struct nQXKAL220_tSGL nQXKAL220_tSGL;

/* Allocation flags: memory a device reaches with 32-bit bus addresses; memory a device reaches as
 * one bus-contiguous range from the first page's address. Other bits are kept, not interpreted. */
enum { nQXKAL220_kPageListBelow4GB = 2, nQXKAL220_kPageListContiguous = 4 };

/* Allocates pageCount zeroed pages. Null when they cannot be allocated (or pageCount is 0). */
nQXKAL220_tPageList* nQXKAL220_tPageList_createFromAllocation(uint64_t pageCount, uint32_t flags);
/* The same, on a NUMA node (-1: any). */
nQXKAL220_tPageList* nQXKAL1_tPageList_createFromAllocationNUMA(uint64_t pageCount, uint32_t flags, int32_t node);
/* Locks pageCount pages of the calling process's memory from userAddress (page aligned) and
 * describes them as a page list; the memory stays the process's and is only unlocked when the list
 * is destroyed. writable: nonzero when the device will write the memory. Null when the pages cannot
 * be locked (or pageCount is 0). */
nQXKAL220_tPageList* nQXKAL220_tPageList_createFromUser(uint64_t userAddress, uint64_t pageCount, uint32_t writable);
void nQXKAL220_tPageList_destroy(nQXKAL220_tPageList* pageList);
/* Maps the whole list into kernel space as one contiguous range; null when refused. */
void* nQXKAL220_tPageList_mapToKernel(nQXKAL220_tPageList* pageList);
void nQXKAL220_tPageList_unmapFromKernel(nQXKAL220_tPageList* pageList, void* address);
/* The bus (physical) address of the byte at offset in the list; 0 when offset lies outside it. */
uint64_t nQXKAL220_tPageList_getPhysicalAddress(const nQXKAL220_tPageList* pageList, uint64_t offset);

/* A scatter-gather list able to describe pageCount pages, for the PCI device (may be null). */
nQXKAL220_tSGL* nQXKAL220_tSGL_createForPCI(void* pciDevice, uint64_t pageCount);
void nQXKAL220_tSGL_destroy(nQXKAL220_tSGL* sgl);
/* Maps size bytes of the page list from offset for device access. direction: nonzero when the
 * device writes the memory. Refused when the range leaves the list, needs more pages than the
 * list can describe, or lies beyond the device's DMA mask. */
nQXKAL_tStatus nQXKAL220_tSGL_map(nQXKAL220_tSGL* sgl, const nQXKAL220_tPageList* pageList, uint64_t offset,
                                  uint64_t size, uint32_t direction);
void nQXKAL220_tSGL_unmap(nQXKAL220_tSGL* sgl);
/* Segments of the mapped range: bus-contiguous pieces, in order. */
uint64_t nQXKAL220_tSGL_numSegments(const nQXKAL220_tSGL* sgl);
/* Rewinds the iteration to the first segment. */
void nQXKAL220_tSGL_iterate(nQXKAL220_tSGL* sgl);
uint64_t nQXKAL220_tSGL_getSegmentAddress(const nQXKAL220_tSGL* sgl);
uint64_t nQXKAL220_tSGL_getSegmentSize(const nQXKAL220_tSGL* sgl);
void nQXKAL220_tSGL_nextSegment(nQXKAL220_tSGL* sgl);
/* Hands the mapped memory to the device, and takes it back. */
void nQXKAL220_tSGL_prepareForDMA(nQXKAL220_tSGL* sgl);
void nQXKAL220_tSGL_completeDMA(nQXKAL220_tSGL* sgl, uint64_t count, uint64_t argument);

#ifdef __cplusplus
}
#endif

#endif
