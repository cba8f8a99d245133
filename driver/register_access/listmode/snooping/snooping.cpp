/*
 * Turns register accesses into list instructions while a commit is being snooped. The accessor
 * subtracts its base from a bus address, has the context build an instruction and passes it to its
 * target; the redirecting target forwards it to the snooper while redirected there, and the
 * snooper hands it to the bound inserter. The inserter must therefore be bound before the first
 * access arrives. Errors travel in the status alone, and the snooper adds nothing to the list once
 * that is fatal.
 */
#include "platform/status/status_codes.h"
#include "register_access/listmode/snooping/instruction_target_snooper.h"
#include "register_access/listmode/snooping/instruction_target_with_redirection.h"
#include "register_access/listmode/snooping/io_accessor_with_contextualize.h"
#include "register_access/places.h"

namespace nQX9713K000 {

namespace {

// These paths only label errors; the __LINE__ reported beside them counts lines in this source,
// not in the named path.
constexpr char kRedirectionFile[] = "deps/qx9713k/includes/snooping/InstructionTargetWithRedirection";
constexpr char kSnooperFile[] = "deps/qx9713k/includes/snooping/InstructionTargetSnooper";
constexpr char kAccessorFile[] = "deps/qx9713k/includes/snooping/IoAccessorWithContextualize";

// An access the list takes in does not reach the hardware: the places' book counts it, so that a
// register record whose access was not taken in is known to hold the hardware's value (whatever
// map it belongs to and whatever accessor the map has).
void countCaptured() {
  // With no book there is nothing to count in, and the access goes on uncounted.
  if (arm::places::tBook* const book = arm::places::book()) book->captured();
}

using nQXAPAL000::kComponentName;

} // namespace

void InstructionTargetWithRedirection::reset(qxifw::tStatus& status) {
  if (status.isFatal()) return;
  // Checked here, so that a reset during a commit neither reaches the device nor is passed to the
  // snooper.
  if (isRedirected()) {
    status.setCode(nQXAPAL000::kStatusNotSupported, kComponentName, kRedirectionFile, __LINE__);
    return;
  }
  defaultTarget_->reset(status);
}

// Callers rely on true for two things: inserter_ may be dereferenced, and the cast to 32 bits
// loses nothing. Uncaught, 0x100000010 would be cut to 0x10 and name another register.
bool InstructionTargetSnooper::admit(uint64_t address, qxifw::tStatus& status) const {
  if (status.isFatal()) return false;
  if (inserter_ == nullptr) {
    status.setCode(nQXAPAL000::kStatusNotInitialized, kComponentName, kSnooperFile, __LINE__);
    return false;
  }
  return qxifw::instructionAddressFits(address, status);
}

void InstructionTargetSnooper::read(const qxifw::ReadInstruction& instruction, uint64_t& data, qxifw::tStatus& status,
                                    uint32_t) {
  if (!admit(instruction.address, status)) return;
  // Counted after admission, so a refused access is not taken for a captured one.
  countCaptured();
  data = inserter_->insertRead(instruction.subsystem, static_cast<uint32_t>(instruction.address), status);
}

void InstructionTargetSnooper::readMany(const qxifw::ReadInstruction* instructions, uint64_t count, uint64_t* data,
                                        qxifw::tStatus& status, uint32_t timeoutMs) {
  if (status.isFatal() || count == 0) return;
  if (instructions == nullptr || data == nullptr) {
    status.setCode(nQXAPAL000::kStatusInvalidParameter, kComponentName, kSnooperFile, __LINE__);
    return;
  }
  // Addresses are checked one by one here. If the third of four reads fails, the first two are
  // already in the list and data[3] stays unwritten.
  for (uint64_t i = 0; i < count && status.isNotFatal(); ++i) read(instructions[i], data[i], status, timeoutMs);
}

void InstructionTargetSnooper::write(const qxifw::WriteInstruction& instruction, bool, qxifw::tStatus& status,
                                     uint32_t) {
  if (!admit(instruction.address, status)) return;
  countCaptured();
  inserter_->insertWrite(instruction.subsystem, static_cast<uint32_t>(instruction.address), instruction.data, status);
}

// An empty array succeeds even with a null pointer or no inserter. The 0 given to admit only tests
// status and inserter; the real addresses are checked right after it, before the first insert.
void InstructionTargetSnooper::writeMany(const qxifw::WriteInstruction* instructions, uint64_t count, bool,
                                         qxifw::tStatus& status, uint32_t) {
  if (status.isFatal() || count == 0) return;
  if (instructions == nullptr) {
    status.setCode(nQXAPAL000::kStatusInvalidParameter, kComponentName, kSnooperFile, __LINE__);
    return;
  }
  // The whole array or nothing of it goes into the list.
  if (!admit(0, status) || !qxifw::instructionAddressesFit(instructions, count, status)) return;
  // A failing insert still ends the loop early, with the writes before it already handed over.
  for (uint64_t i = 0; i < count && status.isNotFatal(); ++i) write(instructions[i], false, status, kTimeoutMs);
}

void InstructionTargetSnooper::reset(qxifw::tStatus& status) {
  if (status.isFatal()) return;
  status.setCode(nQXAPAL000::kStatusNotSupported, kComponentName, kSnooperFile, __LINE__);
}

// Target and context are held by reference and not freed here; both must outlive the accessor.
IoAccessorWithContextualize::~IoAccessorWithContextualize() {}

// With base 0x1000, offset 0x1010 gives address 0x10. The subtraction is unsigned, so an offset
// below the base would wrap to a huge address.
uint64_t IoAccessorWithContextualize::read64(uint32_t offset, nQXAPALS100::tStatus& status) {
  const qxifw::ReadInstruction instruction = context_.contextualizeRead(static_cast<uint32_t>(offset - base_), status);
  // The snooper leaves data alone when it refuses a read, so the caller then gets 0.
  uint64_t data = 0;
  target_.read(instruction, data, status, kTimeoutMs);
  return data;
}

uint32_t IoAccessorWithContextualize::read32(uint32_t offset, nQXAPALS100::tStatus& status) {
  return static_cast<uint32_t>(read64(offset, status));
}

// The width is not passed on: the instruction is the one read64 makes, and only the low bits are
// kept, 0x5678 from 0x12345678.
uint16_t IoAccessorWithContextualize::read16(uint32_t offset, nQXAPALS100::tStatus& status) {
  return static_cast<uint16_t>(read64(offset, status));
}

uint8_t IoAccessorWithContextualize::read8(uint32_t offset, nQXAPALS100::tStatus& status) {
  return static_cast<uint8_t>(read64(offset, status));
}

void IoAccessorWithContextualize::write64(uint32_t offset, uint64_t value, nQXAPALS100::tStatus& status) {
  const qxifw::WriteInstruction instruction =
      context_.contextualizeWrite(static_cast<uint32_t>(offset - base_), value, status);
  target_.write(instruction, false, status, kTimeoutMs);
}

// Narrow writes are zero-extended and lose their width: a write8 of 0xAB goes out as the 64-bit
// value 0xAB at the same address.
void IoAccessorWithContextualize::write32(uint32_t offset, uint32_t value, nQXAPALS100::tStatus& status) {
  write64(offset, value, status);
}

void IoAccessorWithContextualize::write16(uint32_t offset, uint16_t value, nQXAPALS100::tStatus& status) {
  write64(offset, value, status);
}

void IoAccessorWithContextualize::write8(uint32_t offset, uint8_t value, nQXAPALS100::tStatus& status) {
  write64(offset, value, status);
}

void IoAccessorWithContextualize::writeBlock(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                             nQXAPALS100::tStatus& status) {
  if (status.isFatal()) return;
  status.setCode(nQXAPAL000::kStatusNotSupported, kComponentName, kAccessorFile, __LINE__);
}

// The buffer stays unwritten, so the status must be checked before it is used.
void IoAccessorWithContextualize::readBlock(uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t,
                                            nQXAPALS100::tStatus& status) {
  if (status.isFatal()) return;
  status.setCode(nQXAPAL000::kStatusNotSupported, kComponentName, kAccessorFile, __LINE__);
}

} // namespace nQX9713K000
