// Page lists over ordinary memory, each page with a distinct, deterministic bus address, and the
// scatter-gather lists that describe a range of one for a device.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#include "internal.h"
#include "kalsim/dma.h"
#include "kalsim/kalsim.h"

struct nQXKAL220_tPageList {
  uint64_t pages = 0;
  uint32_t flags = 0;
  int32_t node = -1;
  uint8_t* memory = nullptr;
  void* block = nullptr;     // the heap block the pages lie in (memory, or just below it)
  bool userMemory = false;   // locked pages of the process: not the list's to free
  std::vector<uint64_t> bus; // bus address of each page
  uint64_t kernelMappings = 0;
};

struct nQXKAL220_tSGL {
  kalsim::pci::Function* function = nullptr;
  uint64_t capacity = 0;
  struct Segment {
    uint64_t address;
    uint64_t size;
  };
  std::vector<Segment> segments;
  size_t cursor = 0;
  uint32_t direction = 0;
  uint64_t prepared = 0;
  uint64_t completed = 0;
};

namespace kalsim::dma {
namespace {

constexpr uint64_t kPageSize = 4096;
constexpr uint64_t kLowBase = 0x1000'0000ull;  // reachable with 32-bit addresses
constexpr uint64_t kLowLimit = 0x1'0000'0000ull;
constexpr uint64_t kHighBase = 0x20'0000'0000ull;
constexpr uint64_t kHighLimit = 0x8000'0000'0000ull;

struct Run {
  nQXKAL220_tPageList* list;
  uint64_t firstPage;
  uint64_t pages;
};

std::mutex gLock;
std::set<const nQXKAL220_tPageList*> gLists;
std::set<const nQXKAL220_tSGL*> gSgls;
std::map<uint64_t, Run> gRuns;           // by bus start
std::map<uint64_t, uint64_t> gReserved;  // bus ranges in use: start -> end (exclusive)
uint64_t gNextLow = kLowBase;
uint64_t gNextHigh = kHighBase;
uint64_t gRunPages = 4;
uint8_t gFreshPageFill = 0;

// The memory of destroyed large lists, kept for the next list of the same size: a fresh large
// allocation costs a page fault per page (a reprogramming's bitstream list is tens of megabytes,
// which dominates a reset or a start), one kept costs the fill only. Kept memory is poisoned for
// the address sanitizer, so a use after the destroy is still reported.
// The thread sanitizer checks every byte a memset writes, which for such a list costs far more than
// the page faults: there nothing is kept, and zeroed pages come from calloc, one page larger to
// place them on a page boundary (the thread sanitizer checks no bounds).
#if defined(__SANITIZE_THREAD__)
constexpr bool kZeroedByAllocator = true;
constexpr uint64_t kSpareMost = 0;
#else
constexpr bool kZeroedByAllocator = false;
constexpr uint64_t kSpareMost = 128 * 1024 * 1024;
#endif
constexpr uint64_t kSpareFrom = 1024 * 1024;
// bytes -> memory; never destroyed, so that the leak check at exit, which runs after the static
// destructors, still finds the kept memory reachable.
std::multimap<uint64_t, uint8_t*>& gSpare = *new std::multimap<uint64_t, uint8_t*>;
uint64_t gSpareBytes = 0;

// The list's pages, filled with the fresh-page byte.
bool takeMemory(nQXKAL220_tPageList* list, uint8_t fill) {
  const uint64_t bytes = list->pages * kPageSize;
  if (kZeroedByAllocator && fill == 0) {
    list->block = std::calloc(list->pages + 1, kPageSize);
    if (list->block == nullptr) return false;
    const uintptr_t start = reinterpret_cast<uintptr_t>(list->block);
    list->memory = static_cast<uint8_t*>(list->block) + (kPageSize - start % kPageSize) % kPageSize;
    return true;
  }
  if (bytes >= kSpareFrom) {
    std::lock_guard<std::mutex> guard(gLock);
    const auto spare = gSpare.find(bytes);
    if (spare != gSpare.end()) {
      list->block = spare->second;
      gSpare.erase(spare);
      gSpareBytes -= bytes;
      ASAN_UNPOISON_MEMORY_REGION(list->block, bytes);
    }
  }
  if (list->block == nullptr) list->block = std::aligned_alloc(kPageSize, bytes);
  if (list->block == nullptr) return false;
  list->memory = static_cast<uint8_t*>(list->block);
  std::memset(list->memory, fill, bytes);
  return true;
}

void giveMemory(nQXKAL220_tPageList* list) {
  const uint64_t bytes = list->pages * kPageSize;
  if (bytes >= kSpareFrom && list->block == list->memory) {
    std::lock_guard<std::mutex> guard(gLock);
    if (gSpareBytes + bytes <= kSpareMost) {
      ASAN_POISON_MEMORY_REGION(list->memory, bytes);
      gSpare.emplace(bytes, list->memory);
      gSpareBytes += bytes;
      return;
    }
  }
  std::free(list->block);
}

// Bus space for a list of pages laid out in runs with a one-page gap after each run, and one more
// page of gap at the end. The search starts where the previous one ended and wraps once.
bool reserveBus(bool low, uint64_t span, uint64_t& start) {
  uint64_t& next = low ? gNextLow : gNextHigh;
  const uint64_t base = low ? kLowBase : kHighBase;
  const uint64_t limit = low ? kLowLimit : kHighLimit;
  for (int pass = 0; pass < 2; ++pass) {
    uint64_t candidate = pass == 0 ? next : base;
    while (candidate >= base && candidate + span > candidate && candidate + span <= limit) {
      auto after = gReserved.upper_bound(candidate);
      if (after != gReserved.begin() && std::prev(after)->second > candidate) {
        candidate = std::prev(after)->second;
        continue;
      }
      if (after != gReserved.end() && after->first < candidate + span) {
        candidate = after->second;
        continue;
      }
      gReserved[candidate] = candidate + span;
      next = candidate + span;
      start = candidate;
      return true;
    }
  }
  return false;
}

// Gives the list's pages bus addresses; false (nothing reserved) when bus space has run out.
bool assignBus(nQXKAL220_tPageList* list) {
  std::lock_guard<std::mutex> guard(gLock);
  const uint64_t pageCount = list->pages;
  // A contiguous allocation is one run, whatever the run length tests set.
  const uint64_t runPages = (list->flags & nQXKAL220_kPageListContiguous) != 0 ? pageCount : gRunPages;
  const uint64_t runs = (pageCount + runPages - 1) / runPages;
  const uint64_t span = (pageCount + runs) * kPageSize;
  uint64_t start = 0;
  if (!reserveBus((list->flags & nQXKAL220_kPageListBelow4GB) != 0, span, start)) return false;
  uint64_t address = start;
  for (uint64_t page = 0; page < pageCount; ++page) {
    if (page != 0 && page % runPages == 0) address += kPageSize;
    if (page % runPages == 0) gRuns[address] = Run{list, page, std::min(runPages, pageCount - page)};
    list->bus.push_back(address);
    address += kPageSize;
  }
  gLists.insert(list);
  return true;
}

nQXKAL220_tPageList* createList(uint64_t pageCount, uint32_t flags, int32_t node) {
  if (faults::shouldFail(FaultPoint::PageList)) return nullptr;
  if (pageCount == 0 || pageCount > (uint64_t{1} << 30)) return nullptr;
  auto* list = new nQXKAL220_tPageList;
  list->pages = pageCount;
  list->flags = flags;
  list->node = node;
  uint8_t fill = 0;
  {
    std::lock_guard<std::mutex> guard(gLock);
    fill = gFreshPageFill;
  }
  if (!takeMemory(list, fill)) {
    delete list;
    return nullptr;
  }
  if (!assignBus(list)) {
    giveMemory(list);
    delete list;
    return nullptr;
  }
  return list;
}

// The process's own memory: the list points into it and never frees it.
nQXKAL220_tPageList* lockUserPages(uint64_t userAddress, uint64_t pageCount) {
  if (faults::shouldFail(FaultPoint::UserPages)) return nullptr;
  if (userAddress == 0 || userAddress % kPageSize != 0 || pageCount == 0 || pageCount > (uint64_t{1} << 30)) {
    return nullptr;
  }
  if (userAddress + pageCount * kPageSize < userAddress) return nullptr;
  auto* list = new nQXKAL220_tPageList;
  list->pages = pageCount;
  list->memory = reinterpret_cast<uint8_t*>(userAddress);
  list->userMemory = true;
  if (!assignBus(list)) {
    delete list;
    return nullptr;
  }
  return list;
}

const Run* runOf(uint64_t busAddress, uint64_t& offsetInRun) {
  auto found = gRuns.upper_bound(busAddress);
  if (found == gRuns.begin()) return nullptr;
  --found;
  const uint64_t offset = busAddress - found->first;
  if (offset >= found->second.pages * kPageSize) return nullptr;
  offsetInRun = offset;
  return &found->second;
}

bool copyBus(uint64_t busAddress, uint8_t* hostBytes, uint64_t size, bool toBus) {
  std::unique_lock<std::mutex> guard(gLock);
  while (size > 0) {
    uint64_t offset = 0;
    const Run* run = runOf(busAddress, offset);
    uint64_t chunk = size;
    uint8_t* host = nullptr;
    if (run != nullptr) {
      chunk = std::min(run->pages * kPageSize - offset, size);
      host = run->list->memory + run->firstPage * kPageSize + offset;
    } else {
      // Another device's BAR: the rest must lie in it.
      guard.unlock();
      host = pci::detail::barBusToHost(busAddress, size);
      guard.lock();
      if (host == nullptr) return false;
    }
    if (toBus) {
      std::memcpy(host, hostBytes, chunk);
    } else {
      std::memcpy(hostBytes, host, chunk);
    }
    busAddress += chunk;
    hostBytes += chunk;
    size -= chunk;
  }
  return true;
}

} // namespace

namespace detail {
bool isLive(const nQXKAL220_tPageList* pageList) {
  std::lock_guard<std::mutex> guard(gLock);
  return gLists.count(pageList) != 0;
}
} // namespace detail

uint8_t* busToHost(uint64_t busAddress, uint64_t size) {
  {
    std::lock_guard<std::mutex> guard(gLock);
    uint64_t offset = 0;
    if (const Run* run = runOf(busAddress, offset)) {
      if (size > run->pages * kPageSize - offset) return nullptr;
      return run->list->memory + run->firstPage * kPageSize + offset;
    }
  }
  return pci::detail::barBusToHost(busAddress, size);
}

bool writeBusWord(uint64_t busAddress, uint32_t value) {
  if (pci::detail::barBusWrite32(busAddress, value)) return true;
  return writeBus(busAddress, &value, sizeof value);
}

bool readBus(uint64_t busAddress, void* destination, uint64_t size) {
  return copyBus(busAddress, static_cast<uint8_t*>(destination), size, false);
}

bool writeBus(uint64_t busAddress, const void* source, uint64_t size) {
  return copyBus(busAddress, static_cast<uint8_t*>(const_cast<void*>(source)), size, true);
}

void setContiguousRun(uint64_t pages) {
  std::lock_guard<std::mutex> guard(gLock);
  gRunPages = pages == 0 ? 1 : pages;
}

void setFreshPageFill(uint8_t value) {
  std::lock_guard<std::mutex> guard(gLock);
  gFreshPageFill = value;
}

uint64_t livePageLists() {
  std::lock_guard<std::mutex> guard(gLock);
  return gLists.size();
}

uint64_t liveScatterGatherLists() {
  std::lock_guard<std::mutex> guard(gLock);
  return gSgls.size();
}

uint64_t pageCount(const nQXKAL220_tPageList* pageList) { return pageList->pages; }
uint64_t pageBusAddress(const nQXKAL220_tPageList* pageList, uint64_t page) {
  return page < pageList->bus.size() ? pageList->bus[page] : 0;
}
uint32_t flags(const nQXKAL220_tPageList* pageList) { return pageList->flags; }
int32_t numaNode(const nQXKAL220_tPageList* pageList) { return pageList->node; }
uint64_t preparedCount(const nQXKAL220_tSGL* sgl) { return sgl->prepared; }
uint64_t completedCount(const nQXKAL220_tSGL* sgl) { return sgl->completed; }
uint64_t capacity(const nQXKAL220_tSGL* sgl) { return sgl->capacity; }

void resetSettings() {
  std::lock_guard<std::mutex> guard(gLock);
  gRunPages = 4;
  gFreshPageFill = 0;
  if (gLists.empty()) {
    gNextLow = kLowBase;
    gNextHigh = kHighBase;
  }
}

} // namespace kalsim::dma

using kalsim::FaultPoint;

extern "C" {

nQXKAL220_tPageList* nQXKAL220_tPageList_createFromAllocation(uint64_t pageCount, uint32_t flags) {
  return kalsim::dma::createList(pageCount, flags, -1);
}

nQXKAL220_tPageList* nQXKAL220_tPageList_createFromUser(uint64_t userAddress, uint64_t pageCount, uint32_t writable) {
  (void)writable;
  return kalsim::dma::lockUserPages(userAddress, pageCount);
}

nQXKAL220_tPageList* nQXKAL1_tPageList_createFromAllocationNUMA(uint64_t pageCount, uint32_t flags, int32_t node) {
  return kalsim::dma::createList(pageCount, flags, node);
}

void nQXKAL220_tPageList_destroy(nQXKAL220_tPageList* pageList) {
  if (pageList == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(kalsim::dma::gLock);
    if (kalsim::dma::gLists.erase(pageList) == 0) return;
    for (auto run = kalsim::dma::gRuns.begin(); run != kalsim::dma::gRuns.end();) {
      run = run->second.list == pageList ? kalsim::dma::gRuns.erase(run) : std::next(run);
    }
    if (!pageList->bus.empty()) kalsim::dma::gReserved.erase(pageList->bus.front());
  }
  if (!pageList->userMemory) kalsim::dma::giveMemory(pageList);
  delete pageList;
}

void* nQXKAL220_tPageList_mapToKernel(nQXKAL220_tPageList* pageList) {
  if (!kalsim::dma::detail::isLive(pageList)) return nullptr;
  ++pageList->kernelMappings;
  return pageList->memory;
}

void nQXKAL220_tPageList_unmapFromKernel(nQXKAL220_tPageList* pageList, void* address) {
  if (address == nullptr || !kalsim::dma::detail::isLive(pageList)) return;
  if (pageList->kernelMappings > 0) --pageList->kernelMappings;
}

uint64_t nQXKAL220_tPageList_getPhysicalAddress(const nQXKAL220_tPageList* pageList, uint64_t offset) {
  if (pageList == nullptr || !kalsim::dma::detail::isLive(pageList)) return 0;
  const uint64_t page = offset / kalsim::dma::kPageSize;
  if (page >= pageList->bus.size()) return 0;
  return pageList->bus[page] + offset % kalsim::dma::kPageSize;
}

nQXKAL220_tSGL* nQXKAL220_tSGL_createForPCI(void* pciDevice, uint64_t pageCount) {
  if (kalsim::faults::shouldFail(FaultPoint::ScatterGatherList)) return nullptr;
  auto* sgl = new nQXKAL220_tSGL;
  sgl->function = pciDevice != nullptr ? kalsim::pci::detail::fromPciHandle(pciDevice) : nullptr;
  sgl->capacity = pageCount;
  std::lock_guard<std::mutex> guard(kalsim::dma::gLock);
  kalsim::dma::gSgls.insert(sgl);
  return sgl;
}

void nQXKAL220_tSGL_destroy(nQXKAL220_tSGL* sgl) {
  if (sgl == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(kalsim::dma::gLock);
    if (kalsim::dma::gSgls.erase(sgl) == 0) return;
  }
  delete sgl;
}

nQXKAL_tStatus nQXKAL220_tSGL_map(nQXKAL220_tSGL* sgl, const nQXKAL220_tPageList* pageList, uint64_t offset,
                                  uint64_t size, uint32_t direction) {
  constexpr uint64_t kPage = kalsim::dma::kPageSize;
  if (sgl == nullptr || !kalsim::dma::detail::isLive(pageList) || size == 0) return nQXKAL_kStatusInvalidParameter;
  int32_t code = 0;
  if (kalsim::faults::shouldFail(FaultPoint::DmaMapping, &code)) return code;
  const uint64_t total = pageList->pages * kPage;
  if (offset >= total || size > total - offset) return nQXKAL_kStatusInvalidParameter;
  const uint64_t firstPage = offset / kPage;
  const uint64_t lastPage = (offset + size - 1) / kPage;
  if (lastPage - firstPage + 1 > sgl->capacity) return nQXKAL_kStatusBufferTooSmall;
  const uint64_t mask = sgl->function != nullptr ? kalsim::pci::detail::effectiveDmaMask(sgl->function) : ~0ull;
  std::vector<nQXKAL220_tSGL::Segment> segments;
  for (uint64_t page = firstPage; page <= lastPage; ++page) {
    const uint64_t begin = page == firstPage ? offset % kPage : 0;
    const uint64_t end = page == lastPage ? (offset + size - 1) % kPage + 1 : kPage;
    const uint64_t address = pageList->bus[page] + begin;
    if (address + (end - begin) - 1 > mask) return nQXKAL_kStatusNotSupported;
    if (!segments.empty() && segments.back().address + segments.back().size == address) {
      segments.back().size += end - begin;
    } else {
      segments.push_back({address, end - begin});
    }
  }
  sgl->segments = std::move(segments);
  sgl->cursor = 0;
  sgl->direction = direction;
  return 0;
}

void nQXKAL220_tSGL_unmap(nQXKAL220_tSGL* sgl) {
  if (sgl == nullptr) return;
  sgl->segments.clear();
  sgl->cursor = 0;
}

uint64_t nQXKAL220_tSGL_numSegments(const nQXKAL220_tSGL* sgl) { return sgl != nullptr ? sgl->segments.size() : 0; }

void nQXKAL220_tSGL_iterate(nQXKAL220_tSGL* sgl) {
  if (sgl != nullptr) sgl->cursor = 0;
}

uint64_t nQXKAL220_tSGL_getSegmentAddress(const nQXKAL220_tSGL* sgl) {
  return sgl != nullptr && sgl->cursor < sgl->segments.size() ? sgl->segments[sgl->cursor].address : 0;
}

uint64_t nQXKAL220_tSGL_getSegmentSize(const nQXKAL220_tSGL* sgl) {
  return sgl != nullptr && sgl->cursor < sgl->segments.size() ? sgl->segments[sgl->cursor].size : 0;
}

void nQXKAL220_tSGL_nextSegment(nQXKAL220_tSGL* sgl) {
  if (sgl != nullptr && sgl->cursor < sgl->segments.size()) ++sgl->cursor;
}

void nQXKAL220_tSGL_prepareForDMA(nQXKAL220_tSGL* sgl) {
  if (sgl != nullptr) ++sgl->prepared;
}

void nQXKAL220_tSGL_completeDMA(nQXKAL220_tSGL* sgl, uint64_t count, uint64_t argument) {
  (void)count;
  (void)argument;
  if (sgl != nullptr) ++sgl->completed;
}

} // extern "C"
