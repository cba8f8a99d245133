// The 64-bit words that the instruction FIFOs carry.
//
// Instruction-framework word (FIFOs 1 and 2): bits 0-7 subsystem, 8-39 data, 40-55 address,
// 56-59 opcode. A read or write whose address or data does not fit is preceded by a prefix word
// with the upper address bits 16-31 (and, for a write, data bits 32-63).
//
// Register-access word (FIFO 0): bits 0-30 the register's BAR byte offset / 4, bit 31 set for a
// read, bits 32-63 the data of a write.
#pragma once

#include <stdint.h>

namespace qxififo {

enum tOpcode : uint64_t {
  kOpcodeWrite = 0,
  kOpcodeAcknowledgedWrite = 1,
  kOpcodeRead = 3,
  kOpcodeWritePrefix = 4,
  kOpcodeReadPrefix = 7,
  kOpcodeReset = 8,
};

inline constexpr uint64_t kResetWord = kOpcodeReset << 56;
// Instruction addresses travel in 32 bits: 16 in the word, 16 in a prefix.
inline constexpr uint64_t kAddressFieldMask = 0x00FFFF0000000000ull;

constexpr uint64_t opcodeOf(uint64_t word) { return (word >> 56) & 0xF; }

// Encodes a read into words[0..1]; returns the number of words (1 or 2). The read word is last.
constexpr uint32_t encodeRead(uint8_t subsystem, uint64_t address, uint64_t* words) {
  uint32_t count = 0;
  if (address > 0xFFFF) words[count++] = ((address << 24) & kAddressFieldMask) | (kOpcodeReadPrefix << 56) | subsystem;
  words[count++] = ((address << 40) & kAddressFieldMask) | (kOpcodeRead << 56) | subsystem;
  return count;
}

// Encodes a write into words[0..1]; returns the number of words. The write word is last.
constexpr uint32_t encodeWrite(uint8_t subsystem, uint64_t address, uint64_t data, bool acknowledge, uint64_t* words) {
  uint32_t count = 0;
  if (address > 0xFFFF || data > 0xFFFFFFFFull)
    words[count++] = subsystem | ((data >> 32) << 8) | ((address << 24) & kAddressFieldMask) | (kOpcodeWritePrefix << 56);
  words[count++] = subsystem | ((data & 0xFFFFFFFFull) << 8) | ((address << 40) & kAddressFieldMask) |
                   ((acknowledge ? kOpcodeAcknowledgedWrite : kOpcodeWrite) << 56);
  return count;
}

// Register-access words for a BAR byte offset (a multiple of 4 below 2^33).
inline constexpr uint64_t kRegisterReadBit = 0x80000000ull;
constexpr uint64_t encodeRegisterWrite(uint64_t barOffset, uint32_t value) {
  return (static_cast<uint64_t>(value) << 32) | ((barOffset >> 2) & 0x7FFFFFFFull);
}
constexpr uint64_t encodeRegisterRead(uint64_t barOffset) { return ((barOffset >> 2) & 0x7FFFFFFFull) | kRegisterReadBit; }

} // namespace qxififo
