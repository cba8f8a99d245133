/*
 * Counts writes to each 32-bit word of the register window and reports them against tables of
 * placed registers. written feeds the counters, byRegister joins them with the tables, and inMap
 * and byMap sum the result. The counters are relaxed atomics, so total and the words may disagree
 * briefly while writes arrive.
 */
#include "board/write_counts.h"

#include <algorithm>
#include <set>

namespace board {

namespace {
#include "basecard_write_registers.inc"
} // namespace

const std::vector<PlacedMap>& RegisterWriteCounts::placements() {
  static const std::vector<PlacedMap> all(std::begin(kWritePlacements), std::end(kWritePlacements));
  return all;
}

const std::vector<PlacedRegister>& RegisterWriteCounts::registers() {
  static const std::vector<PlacedRegister> all(std::begin(kWriteRegisters), std::end(kWriteRegisters));
  return all;
}

// kFirstPlacement matches whatever the base, so the first placement in table order wins.
const PlacedMap* RegisterWriteCounts::find(const std::string& map, uint32_t busBase) {
  for (const PlacedMap& placed : placements()) {
    if (map == placed.map && (busBase == kFirstPlacement || busBase == placed.busBase)) return &placed;
  }
  return nullptr;
}

void RegisterWriteCounts::written(unsigned bar, uint64_t offset, unsigned) {
  if (bar != 0 || offset < kRegisterWindow || offset - kRegisterWindow >= kWindowSize) return;
  // A byte write at window offset 0x106 counts in word 0x41, just as a 32-bit write at 0x104 does.
  counts_[(offset - kRegisterWindow) / 4].fetch_add(1, std::memory_order_relaxed);
  total_.fetch_add(1, std::memory_order_relaxed);
}

uint64_t RegisterWriteCounts::at(uint32_t busAddress) const {
  return busAddress < kWindowSize ? counts_[busAddress / 4].load(std::memory_order_relaxed) : 0;
}

uint64_t RegisterWriteCounts::total() const { return total_.load(std::memory_order_relaxed); }

void RegisterWriteCounts::reset() {
  for (uint32_t i = 0; i < kWindowSize / 4; ++i) counts_[i].store(0, std::memory_order_relaxed);
  total_.store(0, std::memory_order_relaxed);
}

// map must be an element of placements(), as find and byMap give it, because its position there is
// its index.
std::vector<RegisterWriteCounts::RegisterCount> RegisterWriteCounts::byRegister(const PlacedMap& map) const {
  const uint32_t index = static_cast<uint32_t>(&map - placements().data());
  std::vector<RegisterCount> result;
  std::set<uint32_t> seen;
  for (const PlacedRegister& reg : registers()) {
    // Entries sharing an address would report the same writes twice, so the first one stands for
    // them.
    if (reg.placement != index || !seen.insert(reg.busAddress).second) continue;
    const uint64_t writes = at(reg.busAddress);
    if (writes != 0) result.push_back({&reg, writes});
  }
  std::stable_sort(result.begin(), result.end(),
                   [](const RegisterCount& a, const RegisterCount& b) { return a.reg->busAddress < b.reg->busAddress; });
  return result;
}

uint64_t RegisterWriteCounts::inMap(const PlacedMap& map) const {
  uint64_t sum = 0;
  for (const RegisterCount& count : byRegister(map)) sum += count.writes;
  return sum;
}

// Writes to words with no register in the tables show in total() alone.
std::vector<RegisterWriteCounts::MapCount> RegisterWriteCounts::byMap() const {
  std::vector<MapCount> result;
  for (const PlacedMap& map : placements()) {
    const uint64_t writes = inMap(map);
    if (writes != 0) result.push_back({&map, writes});
  }
  return result;
}

} // namespace board
