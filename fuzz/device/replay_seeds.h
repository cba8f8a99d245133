// The lifecycle seeds the replay judge (replay.h) is for: the orders in which one client's compile
// (the first client's, on an engine's list) and another client's direct requests met in one place
// of a component, each named, with what its name must form (formed.h); and unnamed inputs of two
// and three clients mixing compiles and direct requests of the same families, for the mutations to
// start from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qxdevfuzz {

struct NamedSeed {
  std::string name; // "" for an unnamed one
  uint64_t forms;   // Formed bits it must form
  std::vector<uint8_t> input;
};
std::vector<NamedSeed> replaySeeds();

} // namespace qxdevfuzz
