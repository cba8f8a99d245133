// Shared helpers of the list-mode tests.
#pragma once

#include <cstdint>
#include <vector>

#include "register_access/listmode/list_mode_traits.h"
#include "register_access/listmode/pcode/assembler.h"

namespace lmtest {

// An engine that runs format 1, accepts format 0, 16 triggers and 16 events, 40 ticks per unit.
inline listmodek::ListModeTraits engineTraits(uint8_t tickFactor = 40) {
  listmodek::ListModeTraits traits{};
  traits.leadingWord = 0xFFFFFFFF;
  traits.listModeSupported = 1;
  traits.listFormatVersion = 1;
  traits.oldestCompatibleListFormatVersion = 0;
  traits.highestListTriggerIndex = 15;
  traits.highestListEventIndex = 15;
  traits.tickFactor = tickFactor;
  return traits;
}

inline std::vector<uint64_t> programOf(const listmodek::pcode::Assembler& assembler) {
  uint64_t length = 0;
  const uint64_t* words = assembler.getProgram(length);
  return std::vector<uint64_t>(words, words + length);
}

} // namespace lmtest
