/*
 * Supplies the fallback behaviour of the bus accessor. The single and block transfers here report
 * themselves as not supported, so an implementation overrides those it offers. The two by-elements
 * helpers split a block into single accesses through the virtual read and write methods, and so
 * depend on the matching width being overridden. They share one loop that checks the element size,
 * advances both positions and stops at the first error.
 */
#include "register_access/io_accessor.h"

#include "platform/runtime/text.h"
#include "platform/status/status_codes.h"

namespace qxvyr::kernel {

namespace {

using nQXAPALS100::tStatus;
namespace apal = nQX9713K000::nQXAPAL000;

constexpr const char kFile[] = "deps/qxvyr/includes/qxvyr/kernel/IIoAccessor";

// Takes the caller's line so that the status points at the refused operation and not at this
// helper.
void notProvided(tStatus& status, uint64_t line) {
  status.setCode(apal::kStatusNotSupported, apal::kComponentName, kFile, line);
}

bool validElementSize(uint32_t elementSize) {
  return elementSize == 1 || elementSize == 2 || elementSize == 4 || elementSize == 8;
}

// A block transfer one access per element: checks the element size, then calls f(address, byte
// offset in the buffer) for every whole element of byteCount while the status holds no error.
template <class F>
void forEachElement(uint32_t offset, uint32_t byteCount, uint32_t elementSize, uint32_t stride, tStatus& status,
                    F&& f) {
  if (status.isFatal()) return;
  // A size of 0 would never advance the loop, and the callers' switches treat anything but 1, 2
  // and 4 as 8.
  if (!validElementSize(elementSize)) {
    status.setCode(apal::kStatusMalformed, apal::kComponentName, kFile, __LINE__);
    return;
  }
  // Only whole elements move: 10 bytes in elements of 4 give accesses at buffer offsets 0 and 4,
  // and the last 2 bytes are left alone. A stride of 0 repeats the same hardware offset.
  uint32_t address = offset;
  // Counted down from byteCount, so that a count near 2^32 cannot wrap past its end.
  for (uint32_t done = 0; byteCount - done >= elementSize && status.isNotFatal(); done += elementSize) {
    f(address, done);
    address += stride;
  }
}

} // namespace

IIoAccessor::~IIoAccessor() {}

// All ones answer a call made with an error already set; 0 goes with the error raised here. The
// narrower reads follow the same pattern.
uint64_t IIoAccessor::read64(uint32_t, tStatus& status) {
  if (status.isFatal()) return ~uint64_t{0};
  notProvided(status, __LINE__);
  return 0;
}

uint32_t IIoAccessor::read32(uint32_t, tStatus& status) {
  if (status.isFatal()) return ~uint32_t{0};
  notProvided(status, __LINE__);
  return 0;
}

uint16_t IIoAccessor::read16(uint32_t, tStatus& status) {
  if (status.isFatal()) return 0xFFFF;
  notProvided(status, __LINE__);
  return 0;
}

uint8_t IIoAccessor::read8(uint32_t, tStatus& status) {
  if (status.isFatal()) return 0xFF;
  notProvided(status, __LINE__);
  return 0;
}

void IIoAccessor::write64(uint32_t, uint64_t, tStatus& status) {
  if (status.isNotFatal()) notProvided(status, __LINE__);
}

void IIoAccessor::write32(uint32_t, uint32_t, tStatus& status) {
  if (status.isNotFatal()) notProvided(status, __LINE__);
}

void IIoAccessor::write16(uint32_t, uint16_t, tStatus& status) {
  if (status.isNotFatal()) notProvided(status, __LINE__);
}

void IIoAccessor::write8(uint32_t, uint8_t, tStatus& status) {
  if (status.isNotFatal()) notProvided(status, __LINE__);
}

// Does not fall back to single accesses by itself; an implementation that wants them overrides
// this and calls writeBlockByElements.
void IIoAccessor::writeBlock(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t, tStatus& status) {
  if (status.isNotFatal()) notProvided(status, __LINE__);
}

void IIoAccessor::readBlock(uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t, tStatus& status) {
  if (status.isNotFatal()) notProvided(status, __LINE__);
}

uint64_t IIoAccessor::getSize() { return 0; }

uint64_t IIoAccessor::getPhysicalAddress() { return 0; }

bool IIoAccessor::supportsUserModeMemoryMapping() { return false; }

void IIoAccessor::readBlockByElements(uint32_t offset, uint8_t* buffer, uint32_t byteCount, uint32_t elementSize,
                                      uint32_t stride, tStatus& status) {
  forEachElement(offset, byteCount, elementSize, stride, status, [&](uint32_t address, uint32_t done) {
    // Wider values go through a local and memCpy because the buffer need not be aligned for them.
    // The value of a failing read is still stored before the loop stops.
    switch (elementSize) {
    case 1: buffer[done] = read8(address, status); break;
    case 2: { uint16_t v = read16(address, status); apal::memCpy(buffer + done, &v, 2); break; }
    case 4: { uint32_t v = read32(address, status); apal::memCpy(buffer + done, &v, 4); break; }
    default: { uint64_t v = read64(address, status); apal::memCpy(buffer + done, &v, 8); break; }
    }
  });
}

void IIoAccessor::writeBlockByElements(uint32_t offset, const uint8_t* data, uint32_t byteCount, uint32_t elementSize,
                                       uint32_t stride, tStatus& status) {
  forEachElement(offset, byteCount, elementSize, stride, status, [&](uint32_t address, uint32_t done) {
    // Elements written before a failure have already gone out and are not undone.
    switch (elementSize) {
    case 1: write8(address, data[done], status); break;
    case 2: { uint16_t v; apal::memCpy(&v, data + done, 2); write16(address, v, status); break; }
    case 4: { uint32_t v; apal::memCpy(&v, data + done, 4); write32(address, v, status); break; }
    default: { uint64_t v; apal::memCpy(&v, data + done, 8); write64(address, v, status); break; }
    }
  });
}

} // namespace qxvyr::kernel
