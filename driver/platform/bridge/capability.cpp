/*
 * Finds firmware records in the bridge's internal address space and has each one decode itself.
 * locateList stores the list start, then getCapability walks the headers from there and passes the
 * matching address to the record's readCapability. Reads go through locate, which turns an
 * internal address into a BAR 0 pointer and slides the window when needed. The window state is
 * shared by the whole walk, so reads belong between saveAndEnableWindow and restoreWindow.
 */
#include "platform/bridge/capability.h"

#include "platform/bridge/bridge_registers.h"
#include "platform/memory/memory.h"
#include "platform/runtime/text.h"
#include "platform/status/status_codes.h"
#include "qxkal/kal.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {

constexpr const char kVEXLFile[] = "deps/qxapal/includes/qxapal/protons/firmwareCapability/tVEXL";
constexpr const char kWalkFile[] = "deps/qxapal/includes/qxapal/protons/firmwareCapability/tQXCapabilityPCIAccessor";
constexpr const char kListFile[] = "deps/qxapal/includes/qxapal/protons/firmwareCapability/tQXCapabilityVEXLAccessor";
// Passed to setCode after the source string; as constants they stay the same when code here moves.
constexpr uint64_t kBadSpaceLine = 75;
constexpr uint64_t kOutsideBarLine = 41;
constexpr uint64_t kBadKindLine = 94;
constexpr uint64_t kNotFoundLine = 152;
constexpr uint64_t kEndlessListLine = 139;
constexpr uint64_t kRecordTooLargeLine = 188;
constexpr uint64_t kBadPointerLine = 51;
constexpr uint64_t kBadListStartLine = 60;

constexpr uint32_t kWindowEnable = 0x80;
constexpr uint32_t kWindowOffsetMask = 0xFFFFFF00u;

} // namespace

using namespace nVEXLRegisters;

// ---- tVEXL ----------------------------------------------------------------------------------------

volatile uint8_t* tVEXL::locate(uint32_t address, uint32_t width, tStatus& status) {
  if (status.isFatal()) return nullptr;
  uint64_t offset = address;
  if (mode_ == kWindowed) {
    const uint32_t base = address & windowMask_;
    // The high bits choose the window position, the low bits the place inside it. With n = 8,
    // address 0x12345678 gives base 0x12345600 and offset windowOffset_ + 0x78.
    offset = uint64_t(windowOffset_) + (address & ~windowMask_);
    // Moves the window when the base changes, which saves a register write for neighbouring reads.
    // This relies on lastBase_ matching the base register.
    if (bar_ != nullptr && base != lastBase_) {
      nQXKAL100_memoryWrite32(bar_ + kCapabilityWindowBase, base);
      lastBase_ = base;
    }
  }
  // offset is 64 bits wide, so an address near the top of the 32-bit range fails this test instead
  // of wrapping round to the start of the BAR.
  if (bar_ == nullptr || offset + width > barSize_) {
    // The bridge describes an address that BAR 0 does not hold.
    status.setCode(kStatusMalformed, kComponentName, kVEXLFile, kOutsideBarLine);
    return nullptr;
  }
  return bar_ + offset;
}

uint32_t tVEXL::read32(uint32_t address, tStatus& status) {
  volatile uint8_t* const at = locate(address, 4, status);
  return at != nullptr ? nQXKAL100_memoryRead32(at) : 0xFFFFFFFFu;
}

uint16_t tVEXL::read16(uint32_t address, tStatus& status) {
  volatile uint8_t* const at = locate(address, 2, status);
  return at != nullptr ? nQXKAL100_memoryRead16(at) : 0xFFFF;
}

uint8_t tVEXL::read8(uint32_t address, tStatus& status) {
  volatile uint8_t* const at = locate(address, 1, status);
  return at != nullptr ? nQXKAL100_memoryRead8(at) : 0xFF;
}

void tVEXL::saveAndEnableWindow() {
  if (bar_ == nullptr) return;
  savedControl_ = nQXKAL100_memoryRead32(bar_ + kCapabilityWindowControl);
  savedBase_ = nQXKAL100_memoryRead32(bar_ + kCapabilityWindowBase);
  // Must precede setWindowedMode, which writes lastBase_ to the base register and derives the mask
  // and offset from savedControl_.
  lastBase_ = savedBase_;
  setWindowedMode();
}

// lastBase_ is not updated here, so it may no longer match the register; the next
// saveAndEnableWindow reads it afresh.
void tVEXL::restoreWindow() {
  if (bar_ == nullptr) return;
  nQXKAL100_memoryWrite32(bar_ + kCapabilityWindowControl, savedControl_);
  nQXKAL100_memoryWrite32(bar_ + kCapabilityWindowBase, savedBase_);
}

void tVEXL::setDirectMode() {
  // The window registers and lastBase_ stay untouched, so setWindowedMode can resume where the
  // window stood.
  mode_ = kDirect;
  windowOffset_ = 0;
}

void tVEXL::setWindowedMode() {
  mode_ = kWindowed;
  const uint32_t n = savedControl_ & 0x1F;
  windowMask_ = ~uint32_t(0) << n;
  windowOffset_ = savedControl_ & kWindowOffsetMask;
  if (bar_ == nullptr) return;
  nQXKAL100_memoryWrite32(bar_ + kCapabilityWindowControl, savedControl_ | kWindowEnable);
  nQXKAL100_memoryWrite32(bar_ + kCapabilityWindowBase, lastBase_);
}

// ---- the walk -------------------------------------------------------------------------------------

template <typename tBus>
uint32_t tQXCapabilityPCIAccessor<tBus>::_findNextOffset(uint32_t address, uint32_t header, tStatus& status) {
  if (status.isFatal()) return 0;
  const uint32_t value = header & 0xFFFC;
  // Header 0x00040102 at 0x1000 has v = 0x100 and kind 2, so the next record is at 0x1100. A
  // result of 0 ends the list.
  switch (header & 3) {
  case 0:
    return value;
  case 1:
    // The word before the header supplies the upper half, as v alone reaches no further than
    // 0xFFFC.
    return (this->read32(address - 4, status) & 0xFFFF0000u) | value;
  case 2:
    return address + value;
  default:
    status.setCode(kStatusHardwareFault, kComponentName, kWalkFile, kBadKindLine);
    return 0;
  }
}

template <typename tBus>
void tQXCapabilityPCIAccessor<tBus>::getCapability(tCapability<tBus>& record, tStatus& status) {
  if (status.isFatal()) return;
  this->saveAndEnableWindow();
  const uint32_t identifier = record.getID();
  uint32_t candidate = listStart_;
  // Repeating the call with the same record object steps to the next record with that identifier,
  // because a successful readCapability stores its address.
  if (record.getAddress() != 0) {
    const uint32_t previous = record.getAddress();
    candidate = _findNextOffset(previous, this->read32(previous, status), status);
  }
  for (uint32_t visited = 0; status.isNotFatal(); ++visited) {
    // Tested before the length limit, so a list of exactly kMaximumRecords records without a match
    // is reported as not found, not as malformed.
    if (candidate == 0) {
      status.setCode(kStatusResourceNotFound, kComponentName, kWalkFile, kNotFoundLine);
      candidate = 0xFFFFFFFFu;
      break;
    }
    if (visited == kMaximumRecords) {
      // A list this long loops or never ends.
      status.setCode(kStatusMalformed, kComponentName, kWalkFile, kEndlessListLine);
      break;
    }
    const uint32_t header = this->read32(candidate, status);
    if (status.isFatal() || (header >> 16) == identifier) break;
    candidate = _findNextOffset(candidate, header, status);
  }
  // Also reached after a failed search: the record readers here return at once on a fatal status
  // and keep their old contents, and the window is still restored.
  record.readCapability(*this, candidate, status);
  this->restoreWindow();
}

// ---- tQXCapabilityVEXLAccessor --------------------------------------------------------------------

void tQXCapabilityVEXLAccessor::locateList(volatile uint8_t* bar, uint64_t barSize, tStatus& status,
                                           uint32_t pointerAddress, uint32_t listStart0, uint32_t listStart1) {
  attach(bar, barSize);
  if (status.isFatal() || bar == nullptr) return;
  saveAndEnableWindow();
  const uint32_t pointer = read32(pointerAddress, status);
  if (status.isNotFatal() && (pointer == 0 || (pointer & 3) != 0)) {
    status.setCode(kStatusNotSupported, kComponentName, kListFile, kBadPointerLine);
  }
  if (status.isNotFatal()) {
    // If this read fails, the all-ones result picks listStart1, but the next read then returns
    // without touching the bridge and start is not used.
    const uint32_t selector = read32(pointer, status);
    const uint32_t start = read32((selector & 1) != 0 ? listStart1 : listStart0, status);
    if (status.isNotFatal() && (start == 0 || (start & 3) != 0)) {
      status.setCode(kStatusNotSupported, kComponentName, kListFile, kBadListStartLine);
    } else if (status.isNotFatal()) {
      // Stored after every check has passed; while it is still 0, a search from the start reports
      // not found.
      listStart_ = start;
    }
  }
  restoreWindow();
}

// ---- records --------------------------------------------------------------------------------------

template <typename tBus>
void tSerialNumber<tBus>::readCapability(tQXCapabilityPCIAccessor<tBus>& accessor, uint32_t address, tStatus& status) {
  if (status.isFatal()) return;
  const uint64_t low = accessor.read32(address + 4, status);
  const uint64_t high = accessor.read32(address + 8, status);
  // Checked after both halves, so a failed read cannot leave a half-updated number or address.
  if (status.isFatal()) return;
  this->address_ = address;
  serialNumber_ = (high << 32) | low;
}

template <typename tBus>
void tGeographicAddress<tBus>::readCapability(tQXCapabilityPCIAccessor<tBus>& accessor, uint32_t address,
                                              tStatus& status) {
  if (status.isFatal()) return;
  const uint32_t location = accessor.read32(address + 4, status);
  const uint32_t descriptor = accessor.read32(address + 8, status);
  if (status.isFatal()) return;
  switch (descriptor & 0xF) {
  // No register to read: the record counts as found and the geographic address keeps its initial
  // value.
  case 0:
    this->address_ = address;
    return;
  case tBus::kDirect:
    accessor.setDirectMode();
    break;
  case tBus::kWindowed:
    accessor.setWindowedMode();
    break;
  default:
    status.setCode(kStatusInvalidParameter, kComponentName, kVEXLFile, kBadSpaceLine);
    return;
  }
  const uint32_t width = (descriptor >> 8) & 7;
  const uint32_t shift = (descriptor >> 16) & 0x1F;
  uint32_t value;
  // Descriptor 0x00030104 means windowed, 8 bits wide, shift 3; a register value of 0xA8 then
  // gives 0xA8 >> 3 = 21.
  if (width == 1) {
    value = accessor.read8(location, status);
  } else if (width == 2) {
    value = accessor.read16(location, status);
  } else {
    value = accessor.read32(location, status);
  }
  // Comes before the status check, so a failed direct read also returns the accessor to windowed
  // mode.
  accessor.setWindowedMode();
  if (status.isFatal()) return;
  this->address_ = address;
  geographicAddress_ = (value >> shift) & 0x1F;
}

template <typename tBus> tDeviceSpecific<tBus>::~tDeviceSpecific() { delete[] data_; }

template <typename tBus>
void tDeviceSpecific<tBus>::readCapability(tQXCapabilityPCIAccessor<tBus>& accessor, uint32_t address,
                                           tStatus& status) {
  if (status.isFatal()) return;
  const uint32_t length = accessor.read32(address + 4, status);
  if (status.isFatal()) return;
  if (length > kMaximumLength) {
    status.setCode(kStatusMalformed, kComponentName, kVEXLFile, kRecordTooLargeLine);
    return;
  }
  uint8_t* data = nullptr;
  if (length != 0) {
    data = new (status, kDefaultMemory) uint8_t[length];
    if (data == nullptr) return;
  }
  uint32_t at = 0;
  // at stays at or below length, so the unsigned difference cannot wrap. Narrower reads finish the
  // tail without going past the record: 7 bytes are read as a word at 0, a half word at 4 and a
  // byte at 6.
  for (; length - at >= 4; at += 4) {
    const uint32_t word = accessor.read32(address + 8 + at, status);
    memCpy(data + at, &word, 4);
  }
  if (length - at >= 2) {
    const uint16_t half = accessor.read16(address + 8 + at, status);
    memCpy(data + at, &half, 2);
    at += 2;
  }
  if (length - at == 1) data[at] = accessor.read8(address + 8 + at, status);
  // A single check covers all the reads above, since after a failure the remaining ones just
  // return all ones.
  if (status.isFatal()) {
    delete[] data;
    return;
  }
  // The old buffer is released once the new one is complete, so a failed read keeps the earlier
  // data and length. An empty record leaves a null pointer and length 0.
  delete[] data_;
  data_ = data;
  length_ = length;
  this->address_ = address;
}

// The template members are defined in this source, so another bus type needs its own
// instantiations here.
template class tQXCapabilityPCIAccessor<tVEXL>;
template class tSerialNumber<tVEXL>;
template class tGeographicAddress<tVEXL>;
template class tDeviceSpecific<tVEXL>;

} // namespace nQX9713K000::nQXAPAL000
