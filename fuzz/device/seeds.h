// The device fuzz's seed corpus: every family of the three interfaces, the request sequences, and
// the lifecycle seeds with the names of those that must form an order (seedNames, seedForms).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qxdevfuzz::seeds {

std::vector<std::vector<uint8_t>> seedCorpus();
// By the seed's index in the corpus: its name ("" for the others), and what it must form
// (qxdevfuzz::Formed bits).
extern std::vector<std::string> seedNames;
extern std::vector<uint64_t> seedForms;

} // namespace qxdevfuzz::seeds
