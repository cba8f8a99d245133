// What a compile's program does, judged against the same compile's program in a run without the
// other clients' direct requests (the replay judge's program rule, replay.h).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qxdevfuzz {

// The region of a BoardState's places (bits 56-63) that names an engine register (replay_log.h).
constexpr uint64_t kEngineRegion = 1;
// The place a BoardState names an engine register by.
inline uint64_t enginePlace(uint8_t subsystem, uint64_t address) {
  return kEngineRegion << 56 | uint64_t{subsystem} << 48 | address;
}

// Empty where the program "with" the other clients' requests does what the program "bare" without
// them does, else the first thing it does otherwise. bareCard: the card's places and words in the run
// without them; reached: the places where the other clients' requests left the card otherwise.
std::string programEffectDiffers(const std::vector<uint64_t>& with, const std::vector<uint64_t>& bare,
                                 const std::vector<std::pair<uint64_t, uint64_t>>& bareCard,
                                 const std::set<uint64_t>& reached);

} // namespace qxdevfuzz
