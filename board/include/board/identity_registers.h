// The identity registers the board reports: a block's signature at its base, its version at +4
// and its oldest compatible version at +8. The FPGA's base block (bus address 0), the identity block
// of every endpoint (its base + 0x3FF0) and the control CPLD's auxiliary-bus side carry them. They
// are read-only: a write leaves them as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/pci_function.h"

namespace board {

struct Identity {
  uint32_t signature;
  uint32_t version;
  uint32_t oldestCompatibleVersion;
};

class IdentityRegisters {
public:
  // BAR offset of bus address 0.
  static constexpr uint64_t kRegisterWindow = 0x10000;

  struct Placed {
    std::string block;   // whose identity: "core-baseband endpoint"
    uint32_t busAddress; // of the signature
    Identity words;
    bool fpga = true; // false for a block outside the FPGA (the control CPLD)
  };

  IdentityRegisters(PciFunction& pci, std::vector<Placed> placed);
  ~IdentityRegisters();
  IdentityRegisters(const IdentityRegisters&) = delete;
  IdentityRegisters& operator=(const IdentityRegisters&) = delete;

  const std::vector<Placed>& placed() const { return placed_; }
  // What a reloaded FPGA reports: the version pair of every block of the FPGA.
  void setFpgaVersions(uint32_t version, uint32_t oldestCompatibleVersion);
  // What the board reports at a bus address, "version of the core-baseband endpoint"; empty where
  // the board sets no identity register.
  std::string describe(uint32_t busAddress) const;

private:
  class Block;
  PciFunction& pci_;
  std::vector<Placed> placed_;
  std::vector<std::unique_ptr<Block>> blocks_;
};

} // namespace board
