// What the generated operation traits are made of: the readiness levels, the ways a handler takes
// readiness and serialisation, where the status field sits, and the code tables of the interfaces.
#pragma once

#include <stdint.h>

namespace nQX9713K000 {

// The readiness an operation needs; the device's checkDriverStatus merges what each level depends on.
enum DriverStatusLevel : uint32_t {
  kDriverStatusNone = 0,              // none
  kDriverStatusHardware = 1,          // board hardware reached
  kDriverStatusBasecard = 2,          // basecard initialised
  kDriverStatusIqDaughterCards = 3,   // IQ daughter cards initialised
  kDriverStatusInstrumentFpga = 4,    // instrument FPGA engines available
};

// How a handler takes readiness and serialisation around its operation.
enum class tLevelKind : uint8_t {
  kGuarded,            // the entry guard at kLevel, entering the session's list-mode context
  kGuardedNoList,      // the entry guard at kLevel, leaving the list-mode context alone
  kGuardedByField,     // the entry guard at the level a request field chooses (levelOf)
  kOperationReference, // a device operation reference only
  kFpgaSession,        // the FPGA-session frame: the body takes the reference itself and runs even
                       // when it was refused, so that an invalid session reports its own code
  kMutex,              // a device operation reference, then the ioctl mutex; no readiness check
  kNone,               // nothing
};

// Where the caller's status sits in the request.
enum class tStatusPlace : uint8_t {
  kLast,  // after the inputs (nearly every operation)
  kFirst, // at offset 0, a one-byte flag at offset 4
  kNone,  // no status in the request, and an empty response
};

// The codes of one interface, sorted, and an index from type byte and number into them.
struct tCodeTable {
  const uint32_t* codes;     // ascending; a handler's index is its code's position
  const uint16_t* typeFirst; // per type byte: its first slot
  const uint16_t* typeSpan;  // per type byte: the numbers it spans (highest number + 1)
  const uint16_t* slots;     // per slot: position in codes + 1, 0 for a number no operation has
  uint32_t count;
};

// What the traits of one operation say, for walks over a whole interface (tests, tools).
struct tOperationInfo {
  uint32_t code;
  uint16_t requestSize;
  uint16_t responseSize;
  tLevelKind levelKind;
  uint8_t level; // the default level when a field chooses it
  tStatusPlace statusPlace;
  int16_t requestStatusOffset;  // -1 without a status
  int16_t responseStatusOffset; // -1 without a status
  const char* name;
};

// The operations of one family, as types (the generated tFamily_<prefix> lists).
template <class... Ops>
struct tOperationList {};

// The handler index of a code, or -1 when the interface has no operation with exactly that code.
inline int32_t findOperation(const tCodeTable& table, uint32_t code) {
  const uint32_t type = (code >> 8) & 0xFFu;
  const uint32_t number = code & 0xFFu;
  if (number >= table.typeSpan[type]) return -1;
  const uint32_t position = table.slots[table.typeFirst[type] + number];
  if (position == 0 || table.codes[position - 1] != code) return -1;
  return static_cast<int32_t>(position - 1);
}

} // namespace nQX9713K000
