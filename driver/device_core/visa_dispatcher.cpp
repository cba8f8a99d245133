/*
 * Keeps a table of the board's address spaces and moves blocks of items between one space and a
 * user buffer. The first initialize fills the table from the PCI record and maps the memory
 * spaces; later ones add to the use count, and the last finalize unmaps. A transfer is admitted
 * once as a whole, then runs piece by piece through a kernel buffer, with nextPiece testing again
 * before each further piece that the space can be reached. Transfers and getSpaceInfo read the
 * count and the table without the mutex, so both the count and accessAddress tell them whether a
 * space is usable.
 */
#include "device_core/visa_dispatcher.h"

#include "platform/device/user_buffer.h"
#include "platform/memory/memory.h"
#include "platform/runtime/text.h"
#include "platform/status/status_codes.h"
#include "qxkal/kal.h"
#include "request_interface/request_frame.h"

namespace nQX9713K000 {
namespace {

using tStatus = nQXAPALS100::tStatus;

constexpr const char kFile[] =
    "deps/qxvisa_pxi_plugin_apal_codegen_kernel_interface/includes/qxvisa_pxi_plugin_apal_codegen_kernel_interface/"
    "VisaDispatcher";
// In a PCI base address register bit 0 marks an I/O range. In a memory range bits 1 and 2 give the
// address width: 0 for 32 bits, binary 10 (0x4) for 64 bits.
constexpr uint32_t kIoBit = 0x1;
constexpr uint32_t kMemoryTypeBits = 0x6;
constexpr uint32_t kMemory32 = 0x0;
constexpr uint32_t kMemory64 = 0x4;
constexpr uint32_t kConfigurationSize = 256;
constexpr uint32_t kExtendedConfigurationSize = 4096;

void setCode(tStatus& status, int64_t code, int32_t line) {
  status.setCode(code, nQXAPAL000::kComponentName, kFile, line);
}

// A block moves through one kernel buffer, a piece of at most kPieceItems items at a time; a block
// that fits is one piece. An error ends the block at its piece: the pieces before it have moved.
uint64_t pieceItems(uint64_t count) {
  // The largest piece is 65536 items of 8 bytes, 524288 bytes; raising kPieceItems past the cap
  // stops the build here.
  static_assert(VisaDispatcher::kPieceItems * 8 <= kRequestCopyCap, "a piece fits the copy cap");
  return count < VisaDispatcher::kPieceItems ? count : VisaDispatcher::kPieceItems;
}

} // namespace

// The zeroed table gives every space type 0 and no mapping until the first initialize. The device
// pointer is kept and read later, by buildTable and by configuration reads, so the device must
// outlive the dispatcher.
VisaDispatcher::VisaDispatcher(nQXAPAL000::tPCIDevice* device, tStatus& status)
    : device_(device), spaces_{}, openCount_(0), mutex_(status) {}

// Goes by the mapping itself and not by type or count, so uses that were not given back do not
// leave a mapping behind. It takes no lock: no other call may be running.
VisaDispatcher::~VisaDispatcher() {
  for (uint32_t index = kSpaceCount; index-- > 0;) {
    tSpace& space = spaces_[index];
    if (space.mapping == 0) continue;
    nQXKAL230_unmapPhysicalFromKernel(reinterpret_cast<void*>(space.mapping), 0);
    space.mapping = 0;
    space.mappingArgument = 0;
    space.accessAddress = 0;
  }
}

// ---- Table and mappings -----------------------------------------------------------------------------

void VisaDispatcher::buildTable() {
  const nQXAPAL000::tPCIFunctionRecord& record = device_->getRecord();
  for (uint32_t index = 0; index < kBarCount; ++index) {
    const uint32_t value = record.rawBars[index].word;
    const uint32_t mask = record.rawBars[index].sizeMask;
    tSpace& space = spaces_[index];
    // An unimplemented BAR reads as 0. Its entry is left alone, which is type 0 on a table not
    // filled before.
    if (value == 0) continue;
    if ((value & kIoBit) != 0) {
      space.type = kSpaceIo;
      space.base = value & ~0x3u;
      // The size is the two's complement of the mask without its flag bits. The upper 16 bits are
      // forced to ones for devices that decode 16 address bits: masks 0xFFFFFF01 and 0x0000FF01
      // both give 0x100, 256 ports.
      space.size = static_cast<uint32_t>(~((mask & ~0x3u) | 0xFFFF0000u) + 1u);
      continue;
    }
    switch (value & kMemoryTypeBits) {
    case kMemory32:
      space.type = kSpaceMemory;
      space.base = value & ~0xFu;
      // Mask 0xFFFF0000 gives 0x10000, 64 KiB. A mask of 0 wraps to size 0, which mapSpaces then
      // refuses.
      space.size = static_cast<uint32_t>(~(mask & ~0xFu) + 1u);
      break;
    case kMemory64:
      // A 64-bit BAR takes two slots, the next one holding the upper half. Words 0xE000000C and
      // 0x1 give base 0x1E0000000; masks 0xFF00000C and 0xFFFFFFFF give size 0x1000000, 16 MiB. In
      // the last slot there is no room for an upper half, so that entry is marked as no space.
      if (index + 1 < kBarCount) {
        const nQXAPAL000::tRawBAR& upper = record.rawBars[index + 1];
        space.type = kSpaceMemory;
        space.base = (static_cast<uint64_t>(upper.word) << 32) | (value & ~0xFu);
        space.size = ~((static_cast<uint64_t>(upper.sizeMask) << 32) | (mask & ~0xFu)) + 1u;
        ++index; // the upper half's entry stays as it is
      } else {
        space.type = kSpaceNone;
      }
      break;
    default:
      space.type = kSpaceMemory; // base and size as they were
      break;
    }
  }
  tSpace& configuration = spaces_[kConfigurationSpace];
  configuration.type = kSpaceConfiguration;
  configuration.base = 0;
  configuration.size = record.extendedConfigSpace != 0 ? kExtendedConfigurationSize : kConfigurationSize;
}

// All or nothing: when one space fails, those mapped earlier in the loop are unmapped again, so
// initialize can return without counting a use.
bool VisaDispatcher::mapSpaces(tStatus& status) {
  for (uint32_t index = 0; index < kSpaceCount; ++index) {
    tSpace& space = spaces_[index];
    if (space.type != kSpaceMemory) continue;
    // Size 0 counts as a failed mapping without asking the kernel.
    void* mapped = space.size != 0 ? nQXKAL230_mapPhysicalToKernel(space.base, space.size, 0) : nullptr;
    if (mapped == nullptr) {
      setCode(status, nQXAPAL000::kStatusMemoryFull, __LINE__);
      unmapSpaces();
      return false;
    }
    space.mapping = reinterpret_cast<uint64_t>(mapped);
    space.accessAddress = space.mapping;
    space.mappingArgument = 0;
  }
  return true;
}

// Type, base and size stay in the table; the cleared accessAddress is what tells admit and
// nextPiece that a memory space is gone. Entries without a mapping are skipped, so this also
// serves as the undo of a half-finished mapSpaces.
void VisaDispatcher::unmapSpaces() {
  for (uint32_t index = 0; index < kBarCount; ++index) {
    tSpace& space = spaces_[index];
    if (space.type != kSpaceMemory || space.mapping == 0) continue;
    nQXKAL230_unmapPhysicalFromKernel(reinterpret_cast<void*>(space.mapping), 0);
    space.mapping = 0;
    space.mappingArgument = 0;
    space.accessAddress = 0;
  }
}

// ---- Uses -------------------------------------------------------------------------------------------

void VisaDispatcher::initialize(uint32_t& held, tStatus& status) {
  if (status.isFatal()) return;
  nQXAPAL000::tAutoLock<nQXAPAL000::tMutex> lock(mutex_);
  // The count is tested and raised under one hold of the mutex, so two first callers cannot both
  // build and map.
  if (getOpenCount() == 0) {
    buildTable();
    if (!mapSpaces(status)) return;
  }
  // Raised after the mapping is complete, because readers without the mutex take a nonzero count
  // as leave to use the spaces.
  __atomic_add_fetch(&openCount_, 1, __ATOMIC_SEQ_CST);
  ++held;
}

// held comes by value, as nothing is given back. The answer holds for the moment of the call,
// since the mutex is let go on return; finalize therefore makes the same test itself.
void VisaDispatcher::checkFinalize(uint32_t held, tStatus& status) {
  if (status.isFatal()) return;
  nQXAPAL000::tAutoLock<nQXAPAL000::tMutex> lock(mutex_);
  if (held == 0 || getOpenCount() == 0) setCode(status, kVisaNotInitialized, __LINE__);
}

void VisaDispatcher::finalize(uint32_t& held, tStatus& status) {
  if (status.isFatal()) return;
  nQXAPAL000::tAutoLock<nQXAPAL000::tMutex> lock(mutex_);
  if (held == 0 || getOpenCount() == 0) {
    setCode(status, kVisaNotInitialized, __LINE__);
    return;
  }
  // The last use unmaps before the count drops. With a count of 2 the first finalize leaves the
  // spaces mapped at 1, and the second unmaps them and brings it to 0. During the unmapping a
  // reader without the mutex can still see 1, which is why accessAddress is tested as well.
  if (getOpenCount() == 1) unmapSpaces();
  __atomic_sub_fetch(&openCount_, 1, __ATOMIC_SEQ_CST);
  --held;
}

void VisaDispatcher::release(uint32_t& held) {
  while (held != 0) {
    // A fresh status each round, because finalize does nothing on a fatal one. If finalize
    // refuses, held is forced to 0, or the loop would not end.
    tStatus status;
    finalize(held, status);
    if (status.isFatal()) {
      held = 0;
      break;
    }
  }
}

// ---- Queries and transfers --------------------------------------------------------------------------

void VisaDispatcher::getSpaceInfo(uint8_t space, uint16_t& type, uint64_t& base, uint64_t& size, tStatus& status) {
  // On any failure the three outputs keep the caller's values, so the status must be looked at
  // before them.
  if (getOpenCount() == 0) setCode(status, kVisaNotInitialized, __LINE__);
  if (status.isFatal()) return;
  if (space >= kSpaceCount) {
    setCode(status, kVisaInvalidSpace, __LINE__);
    return;
  }
  const tSpace& entry = spaces_[space];
  type = static_cast<uint16_t>(entry.type);
  base = entry.base;
  size = entry.size;
}

// The order of the tests matters: the index is checked before the entry is read, the width before
// it divides, and the offset against the size before the subtraction. Nothing has been moved when
// a test fails.
const VisaDispatcher::tSpace* VisaDispatcher::admit(uint8_t index, uint64_t offset, uint32_t width, uint8_t increment,
                                                    uint64_t count, uint32_t mode, bool write, tStatus& status) {
  if (getOpenCount() == 0) setCode(status, kVisaNotInitialized, __LINE__);
  if (status.isFatal()) return nullptr;
  // The mode is checked here and has no effect on the transfer itself.
  if (mode != kModeDefault && mode != kModeAllOnes) {
    setCode(status, kVisaInvalidMode, __LINE__);
    return nullptr;
  }
  if (index >= kSpaceCount) {
    setCode(status, kVisaInvalidSpace, __LINE__);
    return nullptr;
  }
  const tSpace& space = spaces_[index];
  // Writes would reach the BARs, the command register and the interrupt set-up the platform
  // configured under the running driver.
  if (write && space.type == kSpaceConfiguration) {
    setCode(status, nQXAPAL000::kStatusNotSupported, __LINE__);
    return nullptr;
  }
  if (space.type == kSpaceNone || space.type > kSpaceConfiguration) {
    setCode(status, kVisaInvalidSpace, __LINE__);
    return nullptr;
  }
  // 8-byte items are for memory spaces alone: the port and configuration branches of readItem and
  // writeItem handle 1, 2 and 4. Width 0 is refused here too, which keeps the modulo below from
  // dividing by zero.
  const bool widthServed = width == 1 || width == 2 || width == 4 || (width == 8 && space.type == kSpaceMemory);
  if (!widthServed) {
    setCode(status, kVisaInvalidWidth, __LINE__);
    return nullptr;
  }
  if (offset % width != 0) {
    setCode(status, kVisaUnaligned, __LINE__);
    return nullptr;
  }
  if (offset >= space.size) {
    setCode(status, kVisaInvalidLength, __LINE__);
    return nullptr;
  }
  // Dividing the room left avoids the overflow that offset + count * width could have. With size
  // 4096, offset 4088 and width 4, two items fit: a count of 3 is refused when the address
  // increments, but passes when every item goes to the same offset, where room for one is enough.
  const uint64_t fitting = (space.size - offset) / width;
  if (fitting < (increment != 0 ? count : 1)) {
    setCode(status, kVisaInvalidLength, __LINE__);
    return nullptr;
  }
  // The caller's buffer holds count items: its byte size must fit in 64 bits.
  uint64_t bytes = 0;
  // Matters mainly without increment, where the space's size sets no limit on count.
  if (__builtin_mul_overflow(count, static_cast<uint64_t>(width), &bytes)) {
    setCode(status, kVisaInvalidLength, __LINE__);
    return nullptr;
  }
  if (space.type == kSpaceMemory && space.accessAddress == 0) {
    setCode(status, kVisaInvalidSpace, __LINE__);
    return nullptr;
  }
  return &space;
}

// Relies on admit for range, alignment and width, and makes one access of the full item width.
// Memory reads have no failure to report; port and configuration reads return a kernel status.
bool VisaDispatcher::readItem(const tSpace& space, uint64_t address, uint32_t width, uint8_t* item, tStatus& status) {
  if (space.type == kSpaceMemory) {
    const volatile uint8_t* at = reinterpret_cast<const volatile uint8_t*>(space.accessAddress + address);
    switch (width) {
    case 1: {
      const uint8_t value = nQXKAL100_memoryRead8(at);
      nQXAPAL000::memCpy(item, &value, 1);
      break;
    }
    case 2: {
      const uint16_t value = nQXKAL100_memoryRead16(at);
      nQXAPAL000::memCpy(item, &value, 2);
      break;
    }
    case 4: {
      const uint32_t value = nQXKAL100_memoryRead32(at);
      nQXAPAL000::memCpy(item, &value, 4);
      break;
    }
    default: {
      // Width 8, the one admitted width without a case above.
      const uint64_t value = *reinterpret_cast<const volatile uint64_t*>(at);
      nQXAPAL000::memCpy(item, &value, 8);
      break;
    }
    }
    return true;
  }
  nQXKAL_tStatus result = 0;
  if (space.type == kSpaceIo) {
    const uint64_t port = space.base + address;
    if (width == 1) result = nQXKAL100_portRead8(port, item);
    if (width == 2) {
      uint16_t value = 0;
      result = nQXKAL100_portRead16(port, &value);
      nQXAPAL000::memCpy(item, &value, 2);
    }
    if (width == 4) {
      uint32_t value = 0;
      result = nQXKAL100_portRead32(port, &value);
      nQXAPAL000::memCpy(item, &value, 4);
    }
  } else {
    void* pci = device_->getRecord().owner.pciDevice;
    // Loses nothing: an admitted configuration offset is below 4096.
    const uint32_t offset = static_cast<uint32_t>(address);
    if (width == 1) result = nQXKAL100_pciConfigRead8(pci, offset, item);
    if (width == 2) {
      uint16_t value = 0;
      result = nQXKAL100_pciConfigRead16(pci, offset, &value);
      nQXAPAL000::memCpy(item, &value, 2);
    }
    if (width == 4) {
      uint32_t value = 0;
      result = nQXKAL100_pciConfigRead32(pci, offset, &value);
      nQXAPAL000::memCpy(item, &value, 4);
    }
  }
  if (result == 0) return true;
  // A failed item is zeroed, so no leftover value can pass for data.
  nQXAPAL000::memSet(item, 0, width);
  setCode(status, nQXAPAL000::kStatusKernelFailure, __LINE__);
  return false;
}

bool VisaDispatcher::writeItem(const tSpace& space, uint64_t address, uint32_t width, const uint8_t* item,
                               tStatus& status) {
  uint8_t v8 = 0;
  uint16_t v16 = 0;
  uint32_t v32 = 0;
  // Just width bytes of the item are read, so the last item of a piece is not read past its end.
  nQXAPAL000::memCpy(&v8, item, 1);
  if (width >= 2) nQXAPAL000::memCpy(&v16, item, 2);
  if (width >= 4) nQXAPAL000::memCpy(&v32, item, 4);
  if (space.type == kSpaceMemory) {
    volatile uint8_t* at = reinterpret_cast<volatile uint8_t*>(space.accessAddress + address);
    switch (width) {
    case 1:
      nQXKAL100_memoryWrite8(at, v8);
      break;
    case 2:
      nQXKAL100_memoryWrite16(at, v16);
      break;
    case 4:
      nQXKAL100_memoryWrite32(at, v32);
      break;
    default: {
      uint64_t value = 0;
      nQXAPAL000::memCpy(&value, item, 8);
      *reinterpret_cast<volatile uint64_t*>(at) = value;
      break;
    }
    }
    return true;
  }
  // Only I/O spaces get here: the configuration space is refused before.
  const uint64_t port = space.base + address;
  nQXKAL_tStatus result = 0;
  if (width == 1) result = nQXKAL100_portWrite8(port, v8);
  if (width == 2) result = nQXKAL100_portWrite16(port, v16);
  if (width == 4) result = nQXKAL100_portWrite32(port, v32);
  if (result == 0) return true;
  setCode(status, nQXAPAL000::kStatusKernelFailure, __LINE__);
  return false;
}

bool VisaDispatcher::nextPiece(const tSpace& space, const tBetweenPieces* between, tStatus& status) {
  // The caller's step runs first because it may let other clients in; testing the space before it
  // would prove nothing. When the step returns false the block ends with no further code set here.
  if (between != nullptr && !between->pass(between->context, status)) return false;
  // Another client's last finalize may have come in between: its spaces are no longer mapped.
  if (getOpenCount() == 0 || (space.type == kSpaceMemory && space.accessAddress == 0)) {
    setCode(status, kVisaNotInitialized, __LINE__);
    return false;
  }
  return true;
}

void VisaDispatcher::readBlock(const nQXAPAL000::tEventDescriptor& descriptor, uint8_t index, uint64_t offset,
                               uint32_t width, uint8_t increment, uint64_t buffer, uint64_t count, uint32_t mode,
                               tStatus& status, const tBetweenPieces* between) {
  const tSpace* space = admit(index, offset, width, increment, count, mode, false, status);
  // A count of 0 still goes through every check, then succeeds without moving anything.
  if (space == nullptr || count == 0) return;
  const uint64_t piece = pieceItems(count);
  auto* kernel = static_cast<uint8_t*>(nQXAPAL000::allocateWithStatus(piece * width, status));
  if (kernel == nullptr) return;
  const nQXAPAL000::tUserBuffer user(descriptor, buffer, count * width);
  // For 150000 items the pieces start at 0, 65536 and 131072, and the last one moves 18928.
  for (uint64_t first = 0; first < count && status.isNotFatal(); first += piece) {
    // The first piece needs no new test, as admit has just made it.
    if (first != 0 && !nextPiece(*space, between, status)) break;
    const uint64_t items = count - first < piece ? count - first : piece;
    nQXAPAL000::memSet(kernel, 0, items * width);
    for (uint64_t item = 0; item < items; ++item) {
      // With offset 16 and width 4, item 2 of the second piece is at 16 + 65538 * 4 = 262168.
      // Without increment each item reads the same offset again, as a data port needs.
      const uint64_t address = increment != 0 ? offset + (first + item) * width : offset;
      if (!readItem(*space, address, width, kernel + item * width, status)) break;
    }
    // A piece goes to the user only when all its items were read; after a failed item the fatal
    // status skips this copy and ends the outer loop.
    if (status.isNotFatal()) user.write(first * width, kernel, items * width, status);
  }
  nQXAPAL000::freeBlock(kernel);
}

void VisaDispatcher::writeBlock(const nQXAPAL000::tEventDescriptor& descriptor, uint8_t index, uint64_t offset,
                                uint32_t width, uint8_t increment, uint64_t buffer, uint64_t count, uint32_t mode,
                                tStatus& status, const tBetweenPieces* between) {
  const tSpace* space = admit(index, offset, width, increment, count, mode, true, status);
  if (space == nullptr || count == 0) return;
  const uint64_t piece = pieceItems(count);
  auto* kernel = static_cast<uint8_t*>(nQXAPAL000::allocateWithStatus(piece * width, status));
  if (kernel == nullptr) return;
  const nQXAPAL000::tUserBuffer user(descriptor, buffer, count * width);
  for (uint64_t first = 0; first < count && status.isNotFatal(); first += piece) {
    if (first != 0 && !nextPiece(*space, between, status)) break;
    const uint64_t items = count - first < piece ? count - first : piece;
    // The whole piece is fetched before its first write, so a failed copy from the user sends none
    // of that piece to the device.
    user.read(first * width, kernel, items * width, status);
    for (uint64_t item = 0; item < items && status.isNotFatal(); ++item) {
      const uint64_t address = increment != 0 ? offset + (first + item) * width : offset;
      // Items written before a failed one stay written: if item 5 of a piece fails, items 0 to 4
      // have already reached the space.
      if (!writeItem(*space, address, width, kernel + item * width, status)) break;
    }
  }
  // Errors inside the loop use break and not return, so that each path after the allocation frees
  // the buffer.
  nQXAPAL000::freeBlock(kernel);
}

} // namespace nQX9713K000
