/*
 * Carries 32-bit register accesses of one window as words on an instruction FIFO. barOffset checks
 * and forms the address, an encoder packs it and push stores the word. A read then waits for the
 * result with the same sequence number, while a write returns once its word is in the ring.
 */
#include "register_access/ififo/io_accessor_ififo.h"

#include "platform/status/status_codes.h"
#include "register_access/ififo/instruction_words.h"
#include "register_access/ifw/instruction_target.h"

namespace nQX9713K000 {
namespace {

constexpr const char kFile[] = "deps/StatusRegisterCheck/includes/ififo/tIoAccessorIFifo";

} // namespace

using nQXAPALS100::tStatus;

tIoAccessorIFifo::tIoAccessorIFifo(qxififo::InstructionFifo* fifo, uint32_t base)
    : tIoAccessor32Only(kFile), fifo_(fifo), base_(base) {}

// The register's BAR offset. A misaligned offset, or one whose BAR offset needs more than 32 bits,
// is refused instead of losing bits.
bool tIoAccessorIFifo::barOffset(uint32_t offset, uint64_t& address, tStatus& status) const {
  // Added in 64 bits so that overflow is visible: base 0xFFFFFFF0 plus offset 0x20 gives
  // 0x100000010, which is refused.
  address = static_cast<uint64_t>(offset) + base_;
  if ((offset & 3u) == 0 && address <= 0xFFFFFFFFull) return true;
  status.setCode(nQXAPAL000::kStatusInvalidParameter, nQXAPAL000::kComponentName, kFile, __LINE__);
  return false;
}

uint32_t tIoAccessorIFifo::read32(uint32_t offset, tStatus& status) {
  if (status.isFatal()) return 0xFFFFFFFF;
  uint64_t address = 0;
  if (!barOffset(offset, address, status)) return 0;
  const uint8_t sequence = fifo_->push(qxififo::encodeRegisterRead(address), kPushTimeoutMs, status, true);
  uint8_t statusByte = 0;
  // If the push failed, the status is already fatal and this returns at once without waiting for
  // sequence 0.
  const uint64_t data = fifo_->waitForResult(sequence, statusByte, kResultTimeoutMs, status);
  if (status.isFatal()) return 0;
  if (statusByte != 0) {
    // With a nonzero status byte the data describes the failure and is not a register value.
    qxifw::setInstructionFailure(data, status);
    return 0;
  }
  return static_cast<uint32_t>(data);
}

void tIoAccessorIFifo::write32(uint32_t offset, uint32_t value, tStatus& status) {
  if (status.isFatal()) return;
  uint64_t address = 0;
  if (!barOffset(offset, address, status)) return;
  fifo_->push(qxififo::encodeRegisterWrite(address, value), kPushTimeoutMs, status, false);
}

} // namespace nQX9713K000
