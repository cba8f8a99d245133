// The register steps the engine controls are made of, on any register class of the engine maps:
// conditional updates (written when the shadow changed or the register is dirty), forced writes,
// pulses and strobes. A register outside the map's window reports -52006 from the map.
#pragma once

#include <stdint.h>

#include "platform/status/status.h"

namespace wqtifwprim::steps {

using tStatus = nQXAPALS100::tStatus;

// The bits under mask become value (given in place) in the shadow.
template <class Reg>
void set(Reg& reg, uint64_t mask, uint64_t value, tStatus& status) {
  using tWord = typename Reg::tWord;
  reg.setRegister(static_cast<tWord>((static_cast<uint64_t>(reg.getRegister()) & ~mask) | (value & mask)), status);
}

// Written when the shadow changed or the register is dirty.
template <class Reg>
void update(Reg& reg, uint64_t mask, uint64_t value, tStatus& status) {
  set(reg, mask, value, status);
  reg.flush(status, false);
}

template <class Reg>
void force(Reg& reg, uint64_t mask, uint64_t value, tStatus& status) {
  set(reg, mask, value, status);
  reg.flush(status, true);
}

// Three forced writes of the bit: 0, 1, 0.
template <class Reg>
void forcedPulse(Reg& reg, uint64_t bit, tStatus& status) {
  force(reg, bit, 0, status);
  force(reg, bit, bit, status);
  force(reg, bit, 0, status);
}

// The bit as 0, 1, 0, each an update: on a clean register with the bit clear it costs two writes.
template <class Reg>
void strobe(Reg& reg, uint64_t bit, tStatus& status) {
  update(reg, bit, 0, status);
  update(reg, bit, bit, status);
  update(reg, bit, 0, status);
}

template <class Reg>
void markDirty(Reg& reg) {
  arm::core::markDirty(reg);
}

// The register as read now; after a failed read (or with an error on entry), its shadow.
template <class Reg>
uint64_t read(Reg& reg, tStatus& status) {
  reg.refresh(status);
  return static_cast<uint64_t>(reg.getRegister());
}

} // namespace wqtifwprim::steps
