/*
 * Gives a process host memory that an FPGA block can reach and keeps the block's address registers
 * in step with it. A mapping request goes by its selector to the register page, the auxiliary
 * buffer or the region buffer; the first mapping of a buffer allocates it, programs its bus
 * address and only then enables it. Client calls add regions that point inside those buffers, and
 * the region table remembers them for reprogramming after a download. Releasing runs the other
 * way: disable, forget the regions, free. The mapping count and the auxiliary flag decide what
 * gets enabled, disabled or restored.
 */
#include "fpga_interface/hmb/hmb_manager.h"

#include "fpga_interface/fpga_status_codes.h"
#include "platform/device/user_buffer.h"
#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "qxkal/kal.h"

namespace qxvyr {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;
using nQX9713K000::nQXAPAL000::kStatusMalformed;
using nQX9713K000::nQXAPAL000::kStatusMemoryFull;
using nQX9713K000::nQXAPAL000::tAutoLock;
using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tMutex;
using nQX9713K000::nQXAPAL000::tPageList;
using nQX9713K000::nQXAPAL000::tUserMemoryMap;
using nQXAPALS100::tStatus;

constexpr const char kFile[] = "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/hmb/HMBManager";
// Page lists of host buffers: zeroed, below 4 GiB, one bus-contiguous run (the block is given only
// the first page's address).
constexpr uint32_t kBufferAllocationFlags = 7;
constexpr uint32_t kUncached = 1;
// The manager passes this for the addresses it programs itself, so an attribute the client wrote
// stays in place. It also means that programRegion cannot write the value 0xFF to an attribute
// register.
constexpr uint8_t kLeaveAttribute = 0xFF;
constexpr uint16_t kSelectorMask = 0xFFF;

void fail(tStatus& status, int64_t code, uint64_t line) { status.setCode(code, kComponentName, kFile, line); }

// The first manager gets 1 and each later one the next number. Relaxed order is enough, since only
// uniqueness matters and no other data is published through the counter.
uint64_t nextIdentity() {
  static uint64_t last = 0;
  return __atomic_add_fetch(&last, 1, __ATOMIC_RELAXED);
}

} // namespace

// On any failure signature_ or regions_ may be left unset: programRegion and the enable methods
// then report an error, and getRegion returns null.
HMBManager::HMBManager(kernel::IIoAccessor* accessor, uint32_t base, tStatus& status)
    : accessor_(accessor), base_(base), identity_(nextIdentity()), mutex_(status),
      map_(accessor, base, 0, arm::kFullWindowSize) {
  if (status.isFatal()) return;
  const uint32_t signature = map_.signature.readRegister(status);
  if (status.isNotFatal() && signature == kSingleBufferSignature) {
    signature_ = signature;
    regionCount_ = 1;
    largestRegionBuffer_ = kSingleBufferSize;
  } else if (status.isNotFatal() && signature == kRegionSignature) {
    const uint32_t regionsLog2 = map_.capabilities.readRegionCountLog2(status);
    const uint32_t regionLog2 = map_.capabilities.readRegionSizeLog2(status);
    const uint32_t auxLog2 = map_.capabilities.readAuxSizeLog2(status);
    if (status.isNotFatal()) {
      signature_ = signature;
      // The capabilities hold powers of two: a region count field of 5 gives 32 regions, and a
      // size field of 22 gives 0x400000 bytes.
      regionCount_ = 1u << regionsLog2;
      largestRegionBuffer_ = 1u << regionLog2;
      largestAuxBuffer_ = 1u << auxLog2;
    }
  } else {
    fail(status, kStatusInvalidParameter, __LINE__);
  }
  if (status.isFatal()) return;
  // The block has registers for 32 regions whatever its capabilities claim: the table holds no
  // more, and higher indices are refused.
  const uint32_t entries = regionCount_ < kMostRegions ? regionCount_ : kMostRegions;
  regions_ = new (status, true) HMBRegionRecord[entries];
  if (regions_ == nullptr) return;
  // A cleared entry has index 0, which differs from its position for every entry from 1 up. That
  // is how the loops below tell regions the client has set from unset ones; entry 0 cannot be told
  // apart this way, so they start at 1.
  for (uint32_t i = 0; i < entries; ++i) regions_[i] = HMBRegionRecord{};
}

HMBManager::~HMBManager() {
  // Disabling comes before freeing, or the block could go on using pages that the system has
  // handed to someone else.
  tStatus scratch;
  // A manager whose mutex could not be made never enabled a buffer: it is only destroyed.
  if (mutex_.isCreated()) disableAll(scratch);
  freeBuffer(regionBuffer_);
  freeBuffer(auxBuffer_);
  delete[] regions_;
}

const HMBRegionRecord* HMBManager::getRegion(uint32_t index) const {
  if (regions_ == nullptr || index >= regionCount_ || index >= kMostRegions) return nullptr;
  return &regions_[index];
}

// ---- Mapping -------------------------------------------------------------------------------------

void HMBManager::map(const tEventDescriptor& context, tUserMemoryMap& map, tStatus& status) {
  if (status.isFatal()) return;
  tAutoLock<tMutex> lock(mutex_);
  // Only the low 12 bits choose the target: 0x12FFE selects the register page, because 0x12FFE &
  // 0xFFF is 0xFFE.
  const uint16_t selector = map.getValue() & kSelectorMask;
  if (selector == kSelectorRegisterPage) {
    mapRegisterPage(map, status);
  } else if (selector == kSelectorAuxBuffer) {
    mapAuxBuffer(map, status);
  } else {
    mapRegionBuffer(map, status);
  }
  // Marked only on success, since unmap takes this mark as proof that the mapping holds a share of
  // a buffer.
  if (status.isNotFatal()) map.setSource(identity_);
}

// Only a mapping this manager made gives its buffers back: one of a manager replaced since counts
// for none of them.
void HMBManager::unmap(const tEventDescriptor& context, tUserMemoryMap& map) {
  tAutoLock<tMutex> lock(mutex_);
  const uint16_t selector = map.getValue() & kSelectorMask;
  // The register page has no allocation and no count behind it, so its unmap has nothing to undo.
  if (selector == kSelectorRegisterPage || map.getSource() != identity_) return;
  if (selector == kSelectorAuxBuffer) {
    releaseAuxBuffer();
  } else {
    releaseRegionBuffer();
  }
}

void HMBManager::mapRegisterPage(tUserMemoryMap& map, tStatus& status) {
  if (map.getSize() != kRegisterPageSize) {
    fail(status, kStatusMalformed, __LINE__);
    return;
  }
  const uint32_t offset = map_.registerPageOffset.readOffset(status);
  if (status.isFatal()) return;
  // The page the block names must lie in the window the accessor reaches.
  if (uint64_t(offset) + kRegisterPageSize > accessor_->getSize()) {
    fail(status, kStatusInvalidParameter, __LINE__);
    return;
  }
  map.mapPhysicalAddress(accessor_->getPhysicalAddress() + offset, kRegisterPageSize, kUncached, status);
}

// Returns the bus address of the first page, or 0 on failure. Callers need not test for 0, because
// the fatal status makes programRegion and the enable methods return at once.
uint64_t HMBManager::allocateAndMap(tPageList& buffer, tUserMemoryMap& map, uint64_t size, tStatus& status) {
  const uint64_t pageSize = nQXKAL100_getPageSize();
  // Rounds up to whole pages: with 4096-byte pages, 10000 bytes give 2 full pages and a remainder
  // of 1808, so 3 pages or 12288 bytes are allocated and mapped.
  const uint64_t pages = size / pageSize + (size % pageSize != 0 ? 1 : 0);
  nQXKAL220_tPageList* handle = nQXKAL220_tPageList_createFromAllocation(pages, kBufferAllocationFlags);
  if (handle == nullptr) {
    fail(status, kStatusMemoryFull, __LINE__);
    return 0;
  }
  // The list takes the handle before the mapping is tried, so that after a failed mapping the
  // caller's freeBuffer still finds the pages.
  buffer.set(handle, pages * pageSize, 0);
  map.mapPageList(buffer, 0, buffer.getSize(), status);
  if (status.isFatal()) return 0;
  return nQXKAL220_tPageList_getPhysicalAddress(handle, 0);
}

void HMBManager::mapRegionBuffer(tUserMemoryMap& map, tStatus& status) {
  // One more mapping would wrap the count to 0, and the next request would then allocate a new
  // buffer over one still in use.
  if (regionMappings_ == 0xFFFFFFFFu) {
    fail(status, kStatusMappingCountFull, __LINE__);
    return;
  }
  if (regionMappings_ != 0) {
    // Every further mapping shows the same pages. Only a mapping made counts: a failed one is never
    // unmapped, and would keep the buffer for ever.
    map.mapPageList(regionBuffer_, 0, regionBuffer_.getSize(), status);
    if (status.isNotFatal()) ++regionMappings_;
    return;
  }
  if (map.getSize() > largestRegionBuffer_) {
    fail(status, kStatusMalformed, __LINE__);
    return;
  }
  // The count and the addresses are written before the enable, so the block does not start on
  // addresses of an earlier buffer.
  const uint64_t address = allocateAndMap(regionBuffer_, map, map.getSize(), status);
  writeRegionCount(status);
  programRegion(0, address, kLeaveAttribute, false, status);
  // Regions below the highest that no client has set point at the buffer too, not at an address
  // the block may have kept from an earlier buffer.
  for (uint32_t i = 1; i <= highestRegion_ && status.isNotFatal(); ++i) {
    // Entries the client set can outlive the region buffer when they point into the auxiliary one.
    // If highestRegion_ is 3 and only region 2 is such an entry, regions 1 and 3 get the new
    // address and region 2 is left alone.
    if (regions_[i].index != i) programRegion(i, address, kLeaveAttribute, false, status);
  }
  enableRegionBuffer(true, status);
  if (status.isFatal()) {
    freeBuffer(regionBuffer_);
    return;
  }
  // Set only after everything worked: a failed first mapping leaves the count at 0, and the next
  // request starts afresh.
  regionMappings_ = 1;
}

void HMBManager::mapAuxBuffer(tUserMemoryMap& map, tStatus& status) {
  // On a single-buffer block largestAuxBuffer_ stays 0, so any request with a size ends here.
  if (map.getSize() > largestAuxBuffer_) {
    fail(status, kStatusMalformed, __LINE__);
    return;
  }
  // Unlike the region buffer, this one has a flag instead of a count and takes a single mapping at
  // a time.
  if (auxMapped_) {
    fail(status, kStatusAlreadyMapped, __LINE__);
    return;
  }
  const uint64_t address = allocateAndMap(auxBuffer_, map, map.getSize(), status);
  programRegion(0, address, kLeaveAttribute, true, status);
  enableAuxBuffer(true, status);
  if (status.isFatal()) {
    freeBuffer(auxBuffer_);
    return;
  }
  auxMapped_ = true;
}

void HMBManager::releaseRegionBuffer() {
  if (regionMappings_ == 0) return;
  // Three mappings need three unmaps; only the last one goes on to free the pages. The count is
  // then already 0, so forgetRegionsIn clears table entries without programming registers.
  if (--regionMappings_ != 0) return;
  tStatus scratch;
  enableRegionBuffer(false, scratch);
  forgetRegionsIn(regionBuffer_);
  freeBuffer(regionBuffer_);
}

void HMBManager::releaseAuxBuffer() {
  auxMapped_ = false;
  tStatus scratch;
  enableAuxBuffer(false, scratch);
  // Must come before freeBuffer, because the address comparison needs the buffer's handle. The
  // region set may still be running with regions that lead into this buffer.
  forgetRegionsIn(auxBuffer_);
  freeBuffer(auxBuffer_);
}

// Passes over an empty list, so the destructor can call it for buffers that were never mapped or
// were released earlier.
void HMBManager::freeBuffer(tPageList& buffer) {
  if (buffer.getHandle() != nullptr) nQXKAL220_tPageList_destroy(buffer.getHandle());
  buffer.clear();
}

bool HMBManager::contains(const tPageList& buffer, uint64_t address) {
  if (buffer.getHandle() == nullptr) return false;
  const uint64_t start = nQXKAL220_tPageList_getPhysicalAddress(buffer.getHandle(), 0);
  // One start address is enough because the buffer is one contiguous run. The first test keeps the
  // subtraction from wrapping, and the end is exclusive: for a start of 0x10000000 and a size of
  // 0x3000, 0x10002FFF is inside and 0x10003000 is not.
  return address >= start && address - start < buffer.getSize();
}

void HMBManager::forgetRegionsIn(const tPageList& buffer) {
  if (regions_ == nullptr || buffer.getHandle() == nullptr) return;
  tStatus scratch;
  const bool running = regionMappings_ != 0;
  const uint64_t fallback = running ? nQXKAL220_tPageList_getPhysicalAddress(regionBuffer_.getHandle(), 0) : 0;
  // highestRegion_ is not lowered here, so the region count stays as it was and forgotten regions
  // below it still need a valid address.
  for (uint32_t i = 1; i <= highestRegion_; ++i) {
    if (regions_[i].index != i || !contains(buffer, regions_[i].address)) continue;
    regions_[i] = HMBRegionRecord{};
    // The region set keeps running: the region must not lead into the freed buffer. Otherwise the
    // next first mapping points every region the client has not set at the new buffer.
    if (running) programRegion(i, fallback, kLeaveAttribute, false, scratch);
  }
}

// ---- Client function -------------------------------------------------------------------------------

void HMBManager::clientFunctionCall(const tEventDescriptor& context, int32_t function, uint64_t inputAddress,
                                    uint64_t inputSize, uint64_t unused0, uint64_t unused1, tStatus& status) {
  if (status.isFatal()) return;
  if (function != kFunctionSetRegion) {
    status.setCode(kStatusUnsupported, kComponentName, kFile, __LINE__);
    return;
  }
  if (inputSize != sizeof(HMBRegionRecord)) {
    fail(status, kStatusInvalidParameter, __LINE__);
    return;
  }
  HMBRegionRecord record{};
  nQX9713K000::nQXAPAL000::tUserBuffer input(context, inputAddress, inputSize);
  // The record is copied once, and both the checks and the programming use the copy, so a client
  // changing its memory meanwhile has no effect on them.
  input.read(0, &record, sizeof(record), status);
  if (status.isFatal()) return;
  if (record.index >= regionCount_ || record.index >= kMostRegions) {
    fail(status, kStatusInvalidParameter, __LINE__);
    return;
  }
  // Held from the address check to the register writes: an unmap in between could free the buffer
  // that the address was checked against.
  tAutoLock<tMutex> lock(mutex_);
  // The block reaches host memory at this address: only this manager's own buffers qualify.
  if (!contains(regionBuffer_, record.address) && !contains(auxBuffer_, record.address)) {
    fail(status, kStatusInvalidParameter, __LINE__);
    return;
  }
  regions_[record.index] = record;
  programRegion(record.index, record.address, record.attribute, false, status);
  // The highest index only grows. The count is written after the address, so a region is not
  // announced before it has one.
  if (record.index > highestRegion_) highestRegion_ = record.index;
  writeRegionCount(status);
}

// ---- Enabling --------------------------------------------------------------------------------------

void HMBManager::disableAll(tStatus& status) {
  if (status.isFatal()) return;
  tAutoLock<tMutex> lock(mutex_);
  // The mapping count and flag are left as they are, so that enableAll or restore knows what to
  // switch on again.
  if (regionMappings_ != 0) enableRegionBuffer(false, status);
  if (auxMapped_) enableAuxBuffer(false, status);
}

// Only switches on and writes no addresses, so it relies on the block having kept its registers;
// restore covers the case where it may not have.
void HMBManager::enableAll(tStatus& status) {
  if (status.isFatal()) return;
  tAutoLock<tMutex> lock(mutex_);
  if (regionMappings_ != 0) enableRegionBuffer(true, status);
  if (auxMapped_) enableAuxBuffer(true, status);
}

void HMBManager::restore(tStatus& status) {
  if (status.isFatal()) return;
  tAutoLock<tMutex> lock(mutex_);
  if (regionMappings_ != 0) {
    const uint32_t count = map_.regionCount.readCount(status);
    // The count serves as the sign that the registers survived: with highestRegion_ at 2 the block
    // must still report 3. A failed read or another count leads to full reprogramming, with the
    // enable last.
    if (status.isNotFatal() && count == uint32_t(highestRegion_) + 1) {
      enableRegionBuffer(true, status);
    } else {
      writeRegionCount(status);
      for (uint32_t i = 1; i <= highestRegion_; ++i) {
        if (regions_[i].index == i) programRegion(i, regions_[i].address, regions_[i].attribute, false, status);
      }
      programRegion(0, nQXKAL220_tPageList_getPhysicalAddress(regionBuffer_.getHandle(), 0), kLeaveAttribute, false,
                    status);
      enableRegionBuffer(true, status);
    }
  }
  if (auxMapped_) {
    // The region count says nothing about the auxiliary registers, so this address is written
    // every time.
    programRegion(0, nQXKAL220_tPageList_getPhysicalAddress(auxBuffer_.getHandle(), 0), kLeaveAttribute, true, status);
    enableAuxBuffer(true, status);
  }
}

// ---- Registers -------------------------------------------------------------------------------------

void HMBManager::writeRegionCount(tStatus& status) {
  // Highest index plus one, so region 0 alone gives 1.
  map_.regionCount.writeCount(static_cast<uint16_t>(highestRegion_ + 1), status, true);
}

// The signature decides which registers exist. The address is split in halves: 0x123456000 gives
// low 0x23456000 and high 0x1. A single-buffer block takes only region 0 and ignores the
// attribute.
void HMBManager::programRegion(uint32_t index, uint64_t address, uint8_t attribute, bool aux, tStatus& status) {
  if (status.isFatal()) return;
  const uint32_t low = static_cast<uint32_t>(address);
  const uint32_t high = static_cast<uint32_t>(address >> 32);
  if (signature_ == kSingleBufferSignature) {
    if (index != 0 || aux) {
      fail(status, kStatusInvalidParameter, __LINE__);
      return;
    }
    map_.singleBufferAddressLo.writeAddress(low, status, true);
    map_.singleBufferAddressHi.writeAddress(high, status, true);
  } else if (signature_ == kRegionSignature && !aux) {
    if (index >= kMostRegions) {
      fail(status, kStatusInvalidParameter, __LINE__);
      return;
    }
    map_.regionAddressLo[index].writeRegister(low, status, true);
    map_.regionAddressHi[index].writeRegister(high, status, true);
    if (attribute != kLeaveAttribute) map_.regionAttribute[index].writeAttribute(attribute, status, true);
  } else if (signature_ == kRegionSignature) {
    if (index != 0) {
      fail(status, kStatusInvalidParameter, __LINE__);
      return;
    }
    map_.auxAddressLo.writeAddress(low, status, true);
    map_.auxAddressHi.writeAddress(high, status, true);
    if (attribute != kLeaveAttribute) map_.auxAttribute.writeAttribute(attribute, status, true);
  } else {
    fail(status, kStatusInvalidParameter, __LINE__);
  }
}

void HMBManager::enableRegionBuffer(bool on, tStatus& status) {
  if (status.isFatal()) return;
  if (signature_ == kSingleBufferSignature) {
    map_.singleBufferEnable.writeEnable(on, status, true);
  } else if (signature_ == kRegionSignature) {
    // On and off are separate fields, each triggered by writing true, so switching the region set
    // needs no write to the auxiliary fields.
    if (on) {
      map_.regionControl.writeEnableRegions(true, status, true);
    } else {
      map_.regionControl.writeDisableRegions(true, status, true);
    }
  } else {
    fail(status, kStatusInvalidParameter, __LINE__);
  }
}

void HMBManager::enableAuxBuffer(bool on, tStatus& status) {
  if (status.isFatal()) return;
  if (signature_ == kSingleBufferSignature) {
    fail(status, kStatusMalformed, __LINE__);
  } else if (signature_ == kRegionSignature) {
    if (on) {
      map_.regionControl.writeEnableAux(true, status, true);
    } else {
      map_.regionControl.writeDisableAux(true, status, true);
    }
  } else {
    fail(status, kStatusInvalidParameter, __LINE__);
  }
}

} // namespace qxvyr
