// The board's count of register writes: every memory write to BAR 0's register window, by bus
// address (per 32-bit word: a narrower access counts at its word), reported per placed map and per register with the names board/basecard_layout.txt and
// the register-map data files give them (write-side registers only). Tests and the command-line
// program read and reset the counts; writes from any thread are counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/pci_function.h"

namespace board {

// A map placed on the register bus.
struct PlacedMap {
  const char* map;    // the data file's stem, e.g. "IqOut0CpldRegMap"
  uint32_t busBase;
  const char* label;
};

// A write-side register of a placed map.
struct PlacedRegister {
  uint32_t placement;  // index into the placements
  const char* path;    // member path in the placed map, e.g. "signalPath.iqOutRoutingControl"
  const char* name;    // register class, e.g. "tIqOutRoutingControl"
  uint32_t busAddress;
};

class RegisterWriteCounts : public WriteObserver {
public:
  // BAR offset of bus address 0, and the size of the window counted.
  static constexpr uint64_t kRegisterWindow = 0x10000;
  static constexpr uint32_t kWindowSize = 0x30000;
  // Any placement of a map: the first one in layout order.
  static constexpr uint32_t kFirstPlacement = 0xFFFFFFFF;

  struct RegisterCount {
    const PlacedRegister* reg;
    uint64_t writes;
  };
  struct MapCount {
    const PlacedMap* map;
    uint64_t writes;
  };

  static const std::vector<PlacedMap>& placements();
  static const std::vector<PlacedRegister>& registers();
  // The placement of a map at a bus base (kFirstPlacement: its first); null when not placed there.
  static const PlacedMap* find(const std::string& map, uint32_t busBase = kFirstPlacement);

  RegisterWriteCounts() : counts_(new std::atomic<uint64_t>[kWindowSize / 4]) { reset(); }
  RegisterWriteCounts(const RegisterWriteCounts&) = delete;
  RegisterWriteCounts& operator=(const RegisterWriteCounts&) = delete;

  // Writes at a bus address since the last reset (8, 16 and 32-bit accesses count one each).
  uint64_t at(uint32_t busAddress) const;
  // All writes to the register window since the last reset.
  uint64_t total() const;
  void reset();
  // The writes to the registers of a placed map (each address once).
  uint64_t inMap(const PlacedMap& map) const;
  // The registers of a placed map that were written, in address order.
  std::vector<RegisterCount> byRegister(const PlacedMap& map) const;
  // The placed maps with writes, in layout order.
  std::vector<MapCount> byMap() const;

  void written(unsigned bar, uint64_t offset, unsigned width) override;

private:
  // Counted without a lock: any thread may write while another reads.
  std::unique_ptr<std::atomic<uint64_t>[]> counts_;
  std::atomic<uint64_t> total_{0};
};

} // namespace board
