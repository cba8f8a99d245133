/*
 * Reads, programs and erases parallel NOR flash by writing command words at chip addresses through
 * an accessor and polling the chip's status register. One base class holds the command sequences;
 * the two controllers at the end supply it with a chip geometry and a set of traits that choose
 * codes, timeouts and optional steps. A write or an erase unlocks the blocks it touches, runs and
 * polls its commands, and on success locks the blocks again; a read first returns the partitions
 * it touches to Read Array. currentAddress_ decides where the status is polled and cachedStatus_
 * holds the last status word, so a step sets the address before it waits. Errors travel in the
 * tStatus handed from step to step, and the block and chunk loops stop once it is fatal.
 */
#include "fpga_interface/flash/flash_controller.h"

#include "fpga_interface/flash/flash_status.h"
#include "platform/log/qxsdbg.h"
#include "platform/memory/memory.h"
#include "platform/runtime/text.h"
#include "platform/status/status_codes.h"
#include "platform/time/pollers.h"

namespace cbak {

// The numbers of a row have to agree, because offsets are checked against the size and block
// indexes against the block count. Here 8 partitions of 0x800000 bytes make 0x4000000 bytes, and
// 256 blocks make blocks of 0x40000; the other two rows give the same block size, which lets one
// block shift serve all three.
const tMT28GU0Geometry kMT28GU0Geometry512Mbit = {0x4000000, 0x800000, 26, 8, 256};
const tMT28GU0Geometry kMT28GU0Geometry1Gbit = {0x8000000, 0x1000000, 27, 8, 512};
const tMT28GU0Geometry kMT28GU0Geometry2Gbit = {0x10000000, 0x1000000, 28, 16, 1024};

} // namespace cbak

namespace qxvyr {

FlashController::~FlashController() {}

} // namespace qxvyr

namespace qxvyr::internal {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;

// Commands.
constexpr uint16_t kReadArray = 0xFF;
constexpr uint16_t kReadStatus = 0x70;
constexpr uint16_t kClearStatus = 0x50;
constexpr uint16_t kReadIdentifier = 0x90;
constexpr uint16_t kBlockErase = 0x20;
constexpr uint16_t kBlankCheck = 0xBC;
constexpr uint16_t kBufferedProgram = 0xE9;
// Means two things by what precedes it: after an erase, blank check or buffered program setup it
// starts the operation, after kLockSetup it unlocks the block.
constexpr uint16_t kConfirm = 0xD0;
// First half of three commands; the second word picks lock (kLock), unlock (kConfirm) or a write
// of the configuration register (kProgramConfiguration).
constexpr uint16_t kLockSetup = 0x60;
constexpr uint16_t kLock = 0x01;
constexpr uint16_t kProgramConfiguration = 0x03;

// Identifier space.
constexpr uint32_t kConfigurationRegister = 10;
constexpr uint16_t kAsynchronousReadMode = 0x8000;
constexpr uint32_t kLockStatusOffset = 4;

// (timeout, poll interval) in microseconds.
constexpr uint32_t kReadyTimeoutUs = 4000000, kReadyPollUs = 250;
constexpr uint32_t kEraseTimeoutUs = 4000000, kErasePollUs = 50000;
// Has no timeout beside it because the two chip families differ there; theirs comes from the
// traits.
constexpr uint32_t kBlankCheckPollUs = 550;
constexpr uint32_t kProgramTimeoutUs = 2050, kProgramPollUs = 500;

// Lines of the codes set.
constexpr uint64_t kOddLine = 212;
constexpr uint64_t kWriteAlignmentLine = 268;
constexpr uint64_t kBusyLine = 151;
constexpr uint64_t kConstructionLine = 96;
constexpr uint64_t kPrepareLine = 229;
constexpr uint64_t kLockLine = 174;
constexpr uint64_t kUnlockLine = 186;
constexpr uint64_t kEraseLine = 331;
constexpr uint64_t kBlankCheckLine = 347;
constexpr uint64_t kProgramLine = 301;
constexpr uint64_t kVerifyLine = 318;
constexpr uint64_t kSynchronousLine = 127;
constexpr uint64_t kBlockRangeLine = 402;

// Narrowing the result loses nothing as long as one of the arguments fits 32 bits, since the
// smaller one then does too.
constexpr uint32_t minimum(uint64_t a, uint64_t b) { return static_cast<uint32_t>(a < b ? a : b); }

} // namespace

// Construction already talks to the chip, so the caller has to look at the status before using the
// object.
MicronNorController::MicronNorController(kernel::IIoAccessor* accessor, const cbak::tMT28GU0Geometry& geometry,
                                         const MicronNorTraits& traits, tStatus& status)
    : currentAddress_(0), cachedStatus_(0), accessor_(accessor), geometry_(geometry), traits_(traits) {
  ensureAsyncReadMode(status);
  readStatusRegister(status, true);
  // Error bits stay set in the chip until Clear Status, so bits found here may come from an
  // earlier operation. They are cleared once, and what still shows afterwards counts as a fault.
  if ((cachedStatus_ & kErrorMask) != 0) {
    command(currentAddress_, kClearStatus, status);
    readStatusRegister(status, false);
    if ((cachedStatus_ & kErrorMask) != 0) {
      if (traits_.logConstructionFault && status.isNotFatal()) {
        nQX9713K000::nQXAPAL000::logError(traits_.file, static_cast<int32_t>(kConstructionLine),
                                          "Error %d (StatusCode::HardwareFault): Flash still shows errors after "
                                          "clearing them",
                                          static_cast<int>(traits_.faultCode));
      }
      setFault(status, kConstructionLine);
      return;
    }
  }
  // The status reads above left address 0 answering with its status register; this makes it answer
  // with array data again.
  command(currentAddress_, kReadArray, status);
}

// The code and file come from the traits, so the shared sequences report as the chip family in
// use, while the line tells which step failed.
void MicronNorController::setFault(tStatus& status, uint64_t line) {
  status.setCode(traits_.faultCode, kComponentName, traits_.file, line);
}

void MicronNorController::command(uint32_t address, uint16_t value, tStatus& status) {
  accessor_->write16(address, value, status);
}

// ---- status -------------------------------------------------------------------------------------

void MicronNorController::readStatusRegister(tStatus& status, bool issueCommand) {
  // With a fatal status nothing is read and cachedStatus_ keeps the word of the last read.
  // issueCommand is false where the chip already answers with its status, as it does after a
  // program, erase or blank check command.
  if (status.isFatal()) return;
  if (issueCommand) command(currentAddress_, kReadStatus, status);
  cachedStatus_ = accessor_->read16(currentAddress_, status);
}

// Spins one poll interval between status reads; after the timeout one last read decides.
void MicronNorController::waitForReady(uint32_t timeoutUs, uint32_t pollUs, tStatus& status, bool issueCommand) {
  using nQX9713K000::nQXAPAL000::tSpinPreciseTimeout;
  if (status.isFatal()) return;
  const tSpinPreciseTimeout limit(timeoutUs, nQXAPAL200_kTimeUnitMicroseconds, true);
  for (;;) {
    tSpinPreciseTimeout interval(pollUs, nQXAPAL200_kTimeUnitMicroseconds, true);
    // The interval is spun before the first read, so even an operation that ends at once costs one
    // poll interval.
    interval.waitForTimeout();
    readStatusRegister(status, issueCommand);
    if (status.isFatal()) return;
    // The limit is tested before the ready bit, so the read that passes it is judged below the
    // loop. With a timeout of 2050 and an interval of 500, reads come at about 500, 1000, 1500,
    // 2000 and 2500 microseconds; if the fifth still shows busy, a sixth follows at once and
    // decides.
    if (limit.hasExpired()) break;
    if ((cachedStatus_ & kReady) != 0) return;
  }
  if ((cachedStatus_ & kReady) != 0) return;
  readStatusRegister(status, issueCommand);
  if ((cachedStatus_ & kReady) == 0) setFault(status, kBusyLine);
}

// Moves the polling to the operation's address and clears old error bits first, so that an error
// seen afterwards is not a leftover of an earlier operation. A chip still busy gets up to four
// seconds to finish. The chip is left answering with its status, so a reader has to send Read
// Array after this.
void MicronNorController::prepareOperation(uint32_t address, tStatus& status) {
  currentAddress_ = address;
  command(address, kClearStatus, status);
  readStatusRegister(status, true);
  if (status.isNotFatal() && (cachedStatus_ & kReady) == 0) {
    waitForReady(kReadyTimeoutUs, kReadyPollUs, status, false);
  }
  if ((cachedStatus_ & kErrorMask) != 0) setFault(status, kPrepareLine);
}

// ---- read mode ----------------------------------------------------------------------------------

bool MicronNorController::readConfigurationBit(tStatus& status) {
  const uint32_t at = traits_.identifierAtCurrentAddress ? currentAddress_ : 0;
  command(at, kReadIdentifier, status);
  const uint16_t word = accessor_->read16(kConfigurationRegister, status);
  // The identifier command replaced array data at address 0, so this restores it. Without the
  // trait the chip stays in identifier mode until a later command changes it.
  if (traits_.recheckConfiguration) command(0, kReadArray, status);
  return (word & kAsynchronousReadMode) != 0;
}

// Writes the register only when its asynchronous bit is clear. With the recheck trait the bit is
// read back, and a chip that did not take the setting is reported as a fault.
void MicronNorController::ensureAsyncReadMode(tStatus& status) {
  if (readConfigurationBit(status)) return;
  // The register takes the value that the address carries (address / 2).
  command(traits_.configurationAddress, kLockSetup, status);
  command(traits_.configurationAddress, kProgramConfiguration, status);
  if (traits_.recheckConfiguration && !readConfigurationBit(status) && status.isNotFatal()) {
    setFault(status, kSynchronousLine);
  }
}

// ---- blocks -------------------------------------------------------------------------------------

uint16_t MicronNorController::getBlockLockStatus(uint32_t blockOffset, tStatus& status) {
  // Leaves the block answering with identifier data, so array data can be read there only after a
  // new Read Array. The mask keeps the locked bit and the lock-down bit.
  command(blockOffset, kReadIdentifier, status);
  return accessor_->read16(blockOffset + kLockStatusOffset, status) & 3;
}

void MicronNorController::lockBlock(uint32_t blockOffset, tStatus& status) {
  if (status.isFatal()) return;
  command(blockOffset, kLockSetup, status);
  command(blockOffset, kLock, status);
  // The lock is confirmed by reading it back: either lock bit will do here, whereas unlockBlock
  // needs both clear, so a locked-down block fails to unlock.
  if (status.isNotFatal() && getBlockLockStatus(blockOffset, status) == 0) setFault(status, kLockLine);
}

void MicronNorController::unlockBlock(uint32_t blockOffset, tStatus& status) {
  if (status.isFatal()) return;
  command(blockOffset, kLockSetup, status);
  command(blockOffset, kConfirm, status);
  if (getBlockLockStatus(blockOffset, status) != 0) setFault(status, kUnlockLine);
}

void MicronNorController::lockBlocks(uint32_t first, uint32_t last, tStatus& status) {
  // The bounds are inclusive, and the 64-bit index cannot wrap past last. The first block that
  // fails ends the loop and leaves the later ones as they were.
  for (uint64_t index = first; index <= last && status.isNotFatal(); ++index) {
    lockBlock(static_cast<uint32_t>(index << kBlockShift), status);
  }
}

void MicronNorController::unlockBlocks(uint32_t first, uint32_t last, tStatus& status) {
  for (uint64_t index = first; index <= last && status.isNotFatal(); ++index) {
    unlockBlock(static_cast<uint32_t>(index << kBlockShift), status);
  }
}

// Shared body of erase and blank check: both are a setup word and a confirm at the block, after
// which the chip answers with its status and needs no Read Status command. The caller's line tells
// the two apart in the reported fault.
void MicronNorController::runBlockCommand(uint32_t blockOffset, uint16_t setup, uint32_t timeoutUs, uint32_t pollUs,
                                          uint64_t line, tStatus& status) {
  currentAddress_ = blockOffset;
  command(blockOffset, setup, status);
  command(blockOffset, kConfirm, status);
  waitForReady(timeoutUs, pollUs, status, false);
  if ((cachedStatus_ & kErrorMask) != 0) setFault(status, line);
}

void MicronNorController::eraseBlock(uint32_t blockOffset, tStatus& status) {
  runBlockCommand(blockOffset, kBlockErase, kEraseTimeoutUs, kErasePollUs, kEraseLine, status);
}

// An erase-error bit means the block is not blank.
void MicronNorController::blankCheckBlock(uint32_t blockOffset, tStatus& status) {
  runBlockCommand(blockOffset, kBlankCheck, traits_.blankCheckTimeoutUs, kBlankCheckPollUs, kBlankCheckLine, status);
}

bool MicronNorController::blockRange(uint32_t offset, uint32_t count, uint32_t& first, uint32_t& last,
                                     tStatus& status) {
  // count must not be 0; the callers return before that. The sum is taken in 64 bits so that a
  // range past 4 GiB is refused instead of wrapping to low blocks: 0xFFFFFFFE with 4 bytes ends at
  // 0x100000001. Taking the last byte, not the one after it, keeps a range that ends on a block
  // boundary out of the next block.
  const uint64_t end = uint64_t(offset) + count - 1;
  if (end > 0xFFFFFFFFu) {
    status.setCode(kStatusInvalidParameter, kComponentName, traits_.file, kBlockRangeLine);
    return false;
  }
  first = getBlockIndex(offset, status);
  last = getBlockIndex(static_cast<uint32_t>(end), status);
  return status.isNotFatal();
}

// ---- operations ---------------------------------------------------------------------------------

void MicronNorController::transfer(uint32_t offset, uint32_t count, uint8_t* destination, tStatus& status) {
  if (!traits_.wideReads) {
    accessor_->readBlock(offset, destination, count, 2, 2, status);
    return;
  }
  // 16-bit words up to an 8-byte boundary, 64-bit words while 8 bytes remain, 16-bit words after.
  uint32_t done = 0;
  // For offset 6 and 20 bytes, the head is 2 bytes up to address 8, the wide part 16 bytes and the
  // tail the last 2. A range shorter than the distance to the boundary is read by the head alone.
  if (offset % 8 != 0) {
    const uint32_t head = minimum(8 - offset % 8, count);
    accessor_->readBlock(offset, destination, head, 2, 2, status);
    done = head;
  }
  const uint32_t wide = (count - done) & ~7u;
  if (wide != 0 && status.isNotFatal()) {
    accessor_->readBlock(offset + done, destination + done, wide, 8, 8, status);
    done += wide;
  }
  const uint32_t tail = (count - done) & ~1u;
  if (tail != 0 && status.isNotFatal()) accessor_->readBlock(offset + done, destination + done, tail, 2, 2, status);
}

void MicronNorController::read(uint32_t offset, uint32_t count, uint8_t* destination, tStatus& status) {
  if (status.isFatal()) return;
  // Tested before the empty count, so an odd offset is refused even when nothing is to be read.
  if (((offset | count) & 1) != 0) {
    status.setCode(kStatusInvalidParameter, kComponentName, traits_.file, kOddLine);
    return;
  }
  if (count == 0) return;
  currentAddress_ = offset;
  if (traits_.checkReadModeEachOperation) ensureAsyncReadMode(status);
  prepareOperation(offset, status);
  if (status.isFatal()) return;
  // Read Array in every program/erase partition the range touches.
  const uint64_t lastPartition = (uint64_t(offset) + count - 1) / geometry_.partitionSize;
  for (uint64_t partition = offset / geometry_.partitionSize; partition <= lastPartition && status.isNotFatal();
       ++partition) {
    command(static_cast<uint32_t>(partition * geometry_.partitionSize), kReadArray, status);
  }
  if (status.isNotFatal()) transfer(offset, count, destination, status);
}

void MicronNorController::programChunks(uint32_t offset, uint32_t count, const uint8_t* source, tStatus& status) {
  // Chunks never cross a boundary of the 1024-byte program buffer.
  uint32_t done = 0;
  // The first chunk only reaches the next boundary; later ones start on it. With 1024-byte chunks,
  // 2000 bytes at offset 1008 go out as 16, 1024 and 960.
  uint32_t chunk = minimum(count, kProgramChunk - offset % kProgramChunk);
  while (done < count && status.isNotFatal()) {
    const uint32_t at = offset + done;
    currentAddress_ = at;
    command(at, kBufferedProgram, status);
    // The chip expects the number of 16-bit words less one: 511 for a full 1024-byte chunk, 7 for
    // 16 bytes.
    command(at, static_cast<uint16_t>(chunk / 2 - 1), status);
    accessor_->writeBlock(at, source + done, chunk, 2, 2, status);
    command(at, kConfirm, status);
    waitForReady(kProgramTimeoutUs, kProgramPollUs, status, false);
    // A fault ends the loop here, so the chunks after a failed one are not sent.
    if ((cachedStatus_ & kErrorMask) != 0) setFault(status, kProgramLine);
    done += chunk;
    chunk = minimum(count - done, kProgramChunk);
  }
}

void MicronNorController::verify(uint32_t offset, uint32_t count, const uint8_t* source, tStatus& status) {
  // read refuses odd counts, so kVerifyChunk has to stay even.
  const uint32_t size = minimum(count, kVerifyChunk);
  uint8_t* const buffer = new (status, nQX9713K000::nQXAPAL000::kDefaultMemory) uint8_t[size];
  if (buffer == nullptr) return;
  for (uint32_t done = 0; done < count && status.isNotFatal(); done += size) {
    const uint32_t piece = minimum(count - done, size);
    // Goes through the full read because locking left the blocks in identifier mode; its Read
    // Array brings the data back. The qualified name selects this class's read even where a
    // derived class overrides it.
    MicronNorController::read(offset + done, piece, buffer, status);
    if (status.isNotFatal() && nQX9713K000::nQXAPAL000::memCmp(buffer, source + done, piece) != 0) {
      setFault(status, kVerifyLine);
    }
  }
  delete[] buffer;
}

bool MicronNorController::checkWrite(uint32_t offset, uint32_t count, tStatus& status) {
  if (status.isFatal()) return false;
  // The alignment trait binds the offset alone; the count just has to be even. An odd value is
  // reported with its own line, ahead of the alignment.
  if (((offset | count) & 1) != 0 || offset % traits_.writeAlignment != 0) {
    status.setCode(kStatusInvalidParameter, kComponentName, traits_.file,
                   ((offset | count) & 1) != 0 ? kOddLine : kWriteAlignmentLine);
    return false;
  }
  uint32_t first = 0, last = 0;
  return count == 0 || blockRange(offset, count, first, last, status);
}

// Does not erase: programming can only turn ones into zeros, so the caller has to erase the range
// beforehand.
void MicronNorController::write(uint32_t offset, uint32_t count, const uint8_t* source, tStatus& status) {
  if (!checkWrite(offset, count, status) || count == 0) return;
  if (traits_.checkReadModeEachOperation) ensureAsyncReadMode(status);
  uint32_t first = 0, last = 0;
  // checkWrite drops the block numbers it worked out, so they are computed again for the unlock
  // and the lock.
  if (!blockRange(offset, count, first, last, status)) return;
  unlockBlocks(first, last, status);
  // Has to follow the unlock, which leaves identifier mode behind; programming then starts with
  // cleared error bits and a ready chip.
  prepareOperation(offset, status);
  if (status.isFatal()) return;
  programChunks(offset, count, source, status);
  lockBlocks(first, last, status);
  // Runs after the lock, so a mismatch is reported with the blocks already locked.
  if (traits_.verifyWrites && status.isNotFatal()) verify(offset, count, source, status);
}

// Works on whole blocks: a range that touches part of a block erases that entire block. With
// blocks of 0x40000 bytes, 4 bytes at 0x3FFFE erase blocks 0 and 1.
void MicronNorController::erase(uint32_t offset, uint32_t count, tStatus& status) {
  if (status.isFatal() || count == 0) return;
  if (traits_.checkReadModeEachOperation) ensureAsyncReadMode(status);
  uint32_t first = 0, last = 0;
  if (!blockRange(offset, count, first, last, status)) return;
  unlockBlocks(first, last, status);
  for (uint64_t index = first; index <= last && status.isNotFatal(); ++index) {
    const uint32_t blockOffset = static_cast<uint32_t>(index << kBlockShift);
    eraseBlock(blockOffset, status);
    // runBlockCommand sends its commands without testing the status first, so a failed erase has
    // to leave the loop before the blank check.
    if (status.isFatal()) break;
    blankCheckBlock(blockOffset, status);
  }
  lockBlocks(first, last, status);
}

// ---- geometry -----------------------------------------------------------------------------------

uint32_t MicronNorController::getBlockSize(uint32_t index, tStatus& status) {
  if (index < geometry_.blockCount) return kBlockSize;
  status.setCode(kStatusInvalidParameter, kComponentName, traits_.file, kBlockRangeLine);
  return 0xFFFFFFFFu;
}

uint32_t MicronNorController::getBlockOffset(uint32_t index, tStatus& status) {
  if (index < geometry_.blockCount) return index << kBlockShift;
  status.setCode(kStatusInvalidParameter, kComponentName, traits_.file, kBlockRangeLine);
  return 0xFFFFFFFFu;
}

// Bounded by the chip size, which is how blockRange refuses a range running past the end of the
// chip. The returned 0xFFFFFFFF is no valid index; callers go by the status.
uint32_t MicronNorController::getBlockIndex(uint32_t offset, tStatus& status) {
  if (offset < geometry_.size) return offset >> kBlockShift;
  status.setCode(kStatusInvalidParameter, kComponentName, traits_.file, kBlockRangeLine);
  return 0xFFFFFFFFu;
}

uint32_t MicronNorController::getSize() { return geometry_.size; }

uint32_t MicronNorController::getAlignment() { return 2; }

} // namespace qxvyr::internal

namespace qxvyr {
namespace {

// The configuration address carries 0x17F9E / 2 = 0xBFCF, which has the asynchronous bit 0x8000
// set. Writes may start at any even offset here, so a first chunk can be short, and they are read
// back and compared.
constexpr internal::MicronNorTraits kG18Traits = {
    flash::kStatusFlashHardwareFault, flash::kG18File,
    /* identifierAtCurrentAddress */ true, /* configurationAddress */ 0x17F9E, /* recheckConfiguration */ false,
    /* writeAlignment */ 2, /* wideReads */ false, /* blankCheckTimeoutUs */ 3200, /* verifyWrites */ true,
    /* checkReadModeEachOperation */ true, /* logConstructionFault */ true};

} // namespace

FlashController_PC28F512G18xx::FlashController_PC28F512G18xx(kernel::IIoAccessor* accessor, tStatus& status)
    : MicronNorController(accessor, cbak::kMT28GU0Geometry512Mbit, kG18Traits, status) {}

FlashController_PC28F512G18xx::~FlashController_PC28F512G18xx() {}

} // namespace qxvyr

namespace cbak {
namespace {

// 0x17A0E / 2 = 0xBD07, again with bit 0x8000 set. Writes start on a 1024-byte boundary and are
// not read back, and the read mode is checked at construction and in reinitialize instead of
// before each operation.
constexpr qxvyr::internal::MicronNorTraits kMT28GUTraits = {
    nQX9713K000::nQXAPAL000::kStatusHardwareFault, qxvyr::flash::kMT28GUFile,
    /* identifierAtCurrentAddress */ false, /* configurationAddress */ 0x17A0E, /* recheckConfiguration */ true,
    /* writeAlignment */ 1024, /* wideReads */ true, /* blankCheckTimeoutUs */ 4000000, /* verifyWrites */ false,
    /* checkReadModeEachOperation */ false, /* logConstructionFault */ false};

} // namespace

tFlashController_MT28GU0Family::tFlashController_MT28GU0Family(qxvyr::kernel::IIoAccessor* accessor,
                                                               const tMT28GU0Geometry& geometry,
                                                               nQXAPALS100::tStatus& status)
    : MicronNorController(accessor, geometry, kMT28GUTraits, status) {}

tFlashController_MT28GU0Family::~tFlashController_MT28GU0Family() {}

// Restores the read mode and refreshes cachedStatus_, without clearing or judging error bits. The
// chip is left answering with its status at currentAddress_; the next read sends its own Read
// Array.
void tFlashController_MT28GU0Family::reinitialize(nQXAPALS100::tStatus& status) {
  ensureAsyncReadMode(status);
  readStatusRegister(status, true);
}

} // namespace cbak
