// Helpers every DSP command control shares: setting a code with the control's origin, checking a
// fixed-point number against the format a block expects, and one-register reads and writes of a
// block through its context.
#pragma once

#include <stdint.h>

#include "platform/numeric/fixed_point.h"
#include "platform/status/status.h"
#include "platform/status/status_codes.h"
#include "register_access/ifw/context.h"

namespace qxdspcontrol {

using tStatus = nQXAPALS100::tStatus;

// Every block register is reached with this timeout.
inline constexpr uint32_t kBlockTimeoutMs = 1000;

inline void setCode(tStatus& status, int64_t code, const char* file, uint64_t line) {
  status.setCode(code, nQX9713K000::nQXAPAL000::kComponentName, file, line);
}

// True when the raw value is a value of its own format: the bits above the word length are zero
// or, in a signed format, copies of the word's sign bit.
constexpr bool rawFitsFormat(const qxfxptype::Number& number) {
  const uint32_t wordLength = number.getConfiguration().wordLength();
  if (wordLength >= 64) return true;
  const uint64_t raw = static_cast<uint64_t>(number.raw());
  if ((raw >> wordLength) == 0) return true;
  if (!number.getConfiguration().isSigned() || wordLength == 0) return false;
  return (number.raw() >> (wordLength - 1)) == -1;
}

// True when the number is in the expected format and its raw value fits that format; otherwise
// sets -52005 and gives false.
bool acceptNumber(const qxfxptype::Number& number, const qxfxptype::Configuration& expected, tStatus& status,
                  const char* file, uint64_t line);

// The raw value sign-extended from its word length (signed formats) or cut to it (unsigned).
constexpr int64_t signExtendedRaw(const qxfxptype::Number& number) {
  const uint32_t wordLength = number.getConfiguration().wordLength();
  if (wordLength == 0 || wordLength >= 64) return number.raw();
  const uint64_t raw = static_cast<uint64_t>(number.raw()) & ((uint64_t{1} << wordLength) - 1);
  if (number.getConfiguration().isSigned() && ((raw >> (wordLength - 1)) & 1) != 0)
    return static_cast<int64_t>(raw | ~((uint64_t{1} << wordLength) - 1));
  return static_cast<int64_t>(raw);
}

// The raw value cut to the format's word length.
constexpr uint64_t maskedRaw(const qxfxptype::Number& number) {
  const uint32_t wordLength = number.getConfiguration().wordLength();
  const uint64_t raw = static_cast<uint64_t>(number.raw());
  return wordLength >= 64 ? raw : raw & ((uint64_t{1} << wordLength) - 1);
}

// The element UID of a block's context.
inline uint16_t elementUID(const qxifw::ContextInterface& context, tStatus& status) {
  return context.getInfo(status).UID;
}

// Checks the element's UID; -1074100479 when it is another.
void checkElement(const qxifw::ContextInterface& context, uint16_t UID, tStatus& status, const char* file,
                  uint64_t line);

// One register of the block, read or written as one instruction.
uint64_t readBlockRegister(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, uint64_t offset,
                           tStatus& status);
void writeBlockRegister(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, uint64_t offset,
                        uint64_t value, bool acknowledge, tStatus& status);

} // namespace qxdspcontrol
