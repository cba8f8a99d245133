// The register steps every IQ daughter-card primitive is made of: bits into a map shadow (strobes,
// the register's pulse bits, wait beside it for the next write), one write when the register is
// dirty, the settling of the components whose flag is set, and value-to-code tables. Each primitive
// composes them in its own order; the checks of a step come before its first change.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "iq_primitives/iq_settings.h"
#include "platform/status/status_codes.h"
#include "primitive_framework/settling_timer_handler.h"
#include "register_access/regmap.h"

namespace wqtiqk {

using cbak::tStatus;
using ConfigV1ki::ComponentUID;

// A setting value and the code its register field takes.
struct ValueCode {
  uint32_t value;
  uint32_t code;
};

template <size_t N>
bool codeFor(const ValueCode (&table)[N], uint32_t value, uint32_t& code) {
  for (const ValueCode& entry : table) {
    if (entry.value == value) {
      code = entry.code;
      return true;
    }
  }
  return false;
}

// The word the next write would carry: the shadow with the strobes waiting.
template <class Reg>
uint32_t nextWord(const Reg& reg) {
  return static_cast<uint32_t>(arm::core::logicalValue(reg, Reg::kPulseMask));
}

template <class Reg>
bool bitSet(const Reg& reg, uint32_t bit) {
  return (reg.shadow & bit) != 0;
}

// bits under mask into the register; a change or a strobe marks it dirty.
template <class Reg>
void setBits(Reg& reg, uint32_t mask, uint32_t bits) {
  arm::core::setWhole(reg, (nextWord(reg) & ~mask) | (bits & mask), Reg::kPulseMask);
}

// A whole next word, built from nextWord: one store for several setBits over distinct bits (the
// same shadow, strobes and dirty flag as the chain).
template <class Reg>
void storeWord(Reg& reg, uint32_t word) {
  arm::core::setWhole(reg, word, Reg::kPulseMask);
}

// bits under mask into a word.
inline uint32_t withBits(uint32_t word, uint32_t mask, uint32_t bits) { return (word & ~mask) | (bits & mask); }

inline uint32_t withBit(uint32_t word, uint32_t bit, bool on) { return withBits(word, bit, on ? bit : 0); }

// Whether the register is dirty once word is stored (storeWord), without storing it.
template <class Reg>
[[gnu::always_inline]] inline bool dirtyWith(const Reg& reg, uint32_t word) {
  if (reg.dirty || !arm::places::trusted(&reg)) return true;
  if constexpr (arm::kHasPending<Reg>) return word != reg.shadow || (word & Reg::kPulseMask) != 0;
  return word != reg.shadow;
}

// A register as it stands.
template <class Reg>
[[gnu::always_inline]] inline RegisterView viewOf(const Reg& reg) {
  return {static_cast<uint32_t>(reg.shadow), nextWord(reg), reg.dirty || !arm::places::trusted(&reg)};
}

// dirtyWith on a view (Reg gives the strobes).
template <class Reg>
bool viewDirtyWith(const RegisterView& view, uint32_t word) {
  if (view.dirty) return true;
  if constexpr (arm::kHasPending<Reg>) return word != view.shadow || (word & Reg::kPulseMask) != 0;
  return word != view.shadow;
}

// The view a successful write of word leaves: the strobes gone, nothing waiting.
template <class Reg>
RegisterView writtenView(uint32_t word) {
  const uint32_t held = word & ~static_cast<uint32_t>(Reg::kPulseMask);
  return {held, held, false};
}

// The shadow a successful write of word leaves: the strobes gone.
template <class Reg>
uint32_t heldAfterWrite(const Reg&, uint32_t word) {
  return word & ~static_cast<uint32_t>(Reg::kPulseMask);
}

template <class Reg>
void setBit(Reg& reg, uint32_t bit, bool on) {
  setBits(reg, bit, on ? bit : 0);
}

// Strobes ride on the next write only.
template <class Reg>
void strobe(Reg& reg, uint32_t bits) {
  setBits(reg, bits, bits);
}

template <class Reg>
void markDirty(Reg& reg) {
  arm::core::markDirty(reg);
}

// One write when dirty (outside the window -52006); dirty flag and strobes go only on success.
// Whether the register was dirty.
template <class Reg>
[[gnu::always_inline]] inline bool writeIfDirty(Reg& reg, tStatus& status) {
  if (status.isFatal() || !reg.dirty) return false;
  reg.flush(status, false);
  return true;
}

// The write whether or not the register changed.
template <class Reg>
void writeAlways(Reg& reg, tStatus& status) {
  reg.flush(status, true);
}

// A component to settle when its flag is set.
struct FlaggedComponent {
  const ComponentUID& uid;
  bool flag;
};

// Whether a settle after IO can write anything (some component is taught one).
inline bool settlesAfterIO(const cbak::SettlingTimerHandler& handler) { return handler.getAfterIOCount() != 0; }

template <size_t N>
void settleFlagged(cbak::SettlingTimerHandler& handler, const FlaggedComponent (&components)[N], tStatus& status) {
  for (const FlaggedComponent& component : components) {
    if (component.flag) handler.settleAfterIO(component.uid, status);
  }
}

// A coded selection: the value's code under field, one write when that changed it, then uid settles.
// False, with nothing changed, when the value has no code.
template <class Reg, size_t N>
bool writeCoded(Reg& reg, uint32_t field, const ValueCode (&table)[N], uint32_t value,
                cbak::SettlingTimerHandler& handler, const ComponentUID& uid, tStatus& status) {
  uint32_t code = 0;
  if (!codeFor(table, value, code)) return false;
  setBits(reg, field, code);
  if (writeIfDirty(reg, status)) handler.settleAfterIO(uid, status);
  return true;
}

// Save and restore of the deployed settings: a member-wise copy.
template <class Settings>
void copySettings(Settings& to, const Settings& from, tStatus& status) {
  if (status.isNotFatal()) to = from;
}

inline void refuse(tStatus& status, int64_t code, const char* file, uint64_t line) {
  status.setCode(code, nQX9713K000::nQXAPAL000::kComponentName, file, line);
}

// Whether the map's accesses go into a list being compiled: a read of it there is refused unless a
// poll is armed, so a request that must read it refuses before its first write.
template <class Map>
bool readsIntoList(const Map& map) {
  const auto* accessor = map.getAccessor();
  return accessor != nullptr && accessor->takesAccessesIntoList();
}

} // namespace wqtiqk
