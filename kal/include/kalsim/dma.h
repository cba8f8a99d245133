// DMA memory as the simulated board sees it: every page of a page list has a distinct bus address,
// assigned in allocation order, which the board translates back to host memory.
#pragma once

#include <cstdint>

#include "qxkal/kal.h"

namespace kalsim::dma {

// Host memory behind size bytes at a bus address, or null when the range lies neither within one
// bus-contiguous run of a live page list nor within the BAR of an attached function (the memory
// behind it, without the function's model: how a peer's DMA reaches another device's window).
uint8_t* busToHost(uint64_t busAddress, uint64_t size);

// Copies between host memory and bus addresses, across runs; false when any byte is not backed.
bool readBus(uint64_t busAddress, void* destination, uint64_t size);
bool writeBus(uint64_t busAddress, const void* source, uint64_t size);
// A 32-bit write of a device to a bus address: in a BAR it reaches the function's model as a
// register write would; false when nothing is behind the address.
bool writeBusWord(uint64_t busAddress, uint32_t value);

// Pages of a list are laid out in bus space in runs of this many contiguous pages, with a one-page
// gap between runs (default 4), so that a mapping of several pages has several segments. An
// allocation with nQXKAL220_kPageListContiguous is one run, whatever its length.
void setContiguousRun(uint64_t pages);

// The byte fresh page lists are filled with (0 by default). A kernel hands out pages with whatever
// they held before; another byte shows what of it a driver lets out.
void setFreshPageFill(uint8_t value);

// Page lists alive now, and scatter-gather lists alive now.
uint64_t livePageLists();
uint64_t liveScatterGatherLists();
// Pages of a page list, and the bus address of one of its pages.
uint64_t pageCount(const nQXKAL220_tPageList* pageList);
uint64_t pageBusAddress(const nQXKAL220_tPageList* pageList, uint64_t page);
uint32_t flags(const nQXKAL220_tPageList* pageList);
int32_t numaNode(const nQXKAL220_tPageList* pageList);
// Times the list was handed to the device and taken back.
uint64_t preparedCount(const nQXKAL220_tSGL* sgl);
uint64_t completedCount(const nQXKAL220_tSGL* sgl);
uint64_t capacity(const nQXKAL220_tSGL* sgl);

void resetSettings();

} // namespace kalsim::dma
