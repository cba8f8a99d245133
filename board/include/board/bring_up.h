// The basecard blocks the bring-up sequences wait on:
// - PowerControl: the control CPLD's power control (bus 0x10860-0x1087C). In each control register
//   (offsets 0x00, 0x04, 0x08, 0x0C, 0x18) a 4-bit field whose bit 3 (the strobe) is written commands
//   its rail: with bit 2 set the rail comes on, and status bit 4k+3 at that offset reads 1 once the
//   ramp delay has passed; with bit 2 clear it goes off. A field written without its strobe keeps its
//   rail. The start-up supplies read in bits 0-3 of 0x10870.
// - EndpointLinks: the auxiliary-bus links from an FPGA endpoint's bus expansion to the CPLDs behind
//   it. Writing bit 0 of a CPLD's slave setup (its base + 0x10) while the upstream bus expansion's
//   setup holds bits 0, 4 and 8 brings that link up: the bus expansion's status (+0x4) reads
//   (port << 4) | 1 once the link delay has passed, 0 before. Writing setup bit 0 as 0 drops the
//   link, as does an FPGA reload (dropLinks). The core-baseband bus expansion (0x10380) reaches the
//   control CPLD (0x10800) on port 1; the receive daughter-card one (0x1F000) the IQ input card
//   (0x1C000) on port 1 and the external-calibration card (0x1E000) on port 2; the transmit one
//   (0x23000) the IQ output card (0x20000) on port 1 and the IQ calibration card (0x22000) on port 2.
// Delays run on the platform clock; both blocks see every write first and pass the CPLD-side ones
// on to the blocks below them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "board/basecard_registers.h"
#include "board/pci_function.h"

namespace board {

struct PowerControlConfig {
  static constexpr uint32_t kNoRail = 0xFFFFFFFF;
  // Bits 0-3 of the start-up power status: all four supplies good.
  uint32_t startupSupplies = 0xF;
  // A rail that never reports good: its control offset (0x00-0x18) and status bit (4k+3).
  uint32_t railNeverGoodOffset = kNoRail;
  uint32_t railNeverGoodBit = 0;
  // From a rail's command to its good bit.
  uint64_t rampDelayNs = 0;
};

// The CPLDs an endpoint link reaches, in the order of the knobs.
enum class LinkedCpld { Control, IqInput, IqExternalCalibration, IqOutput, IqCalibration, Count };

struct EndpointLinksConfig {
  // From the slave-setup write to the link up.
  uint64_t linkDelayNs = 0;
  // A CPLD that does not answer.
  std::array<bool, static_cast<size_t>(LinkedCpld::Count)> absent{};
  // A CPLD that answers on another port (0: its own).
  std::array<uint32_t, static_cast<size_t>(LinkedCpld::Count)> port{};
};

struct BringUpConfig {
  PowerControlConfig power;
  EndpointLinksConfig links;
};

class PowerControl {
public:
  static constexpr uint32_t kBase = 0x10860;
  static constexpr uint32_t kStartupStatus = 0x10;
  struct Write {
    uint32_t busAddress;
    uint32_t value;
    bool operator==(const Write&) const = default;
  };

  // shared: the basecard registers this block lies over (used once the board runs).
  PowerControl(PciFunction& pci, const PowerControlConfig& config, const BasecardRegisters& shared);
  ~PowerControl();
  PowerControl(const PowerControl&) = delete;
  PowerControl& operator=(const PowerControl&) = delete;

  // Every write to the block, in order.
  std::vector<Write> writes() const;
  // The status word at a control offset now (what a read returns).
  uint32_t status(uint32_t offset) const;
  // When the last write arrived, on the platform clock.
  uint64_t lastWriteNs() const;

private:
  class Block;
  std::unique_ptr<Block> block_;
  PciFunction& pci_;
};

class EndpointLinks {
public:
  static uint32_t cpldBase(LinkedCpld cpld);
  static uint32_t busExpansion(LinkedCpld cpld);
  static uint32_t ownPort(LinkedCpld cpld);

  EndpointLinks(PciFunction& pci, const EndpointLinksConfig& config);
  ~EndpointLinks();
  EndpointLinks(const EndpointLinks&) = delete;
  EndpointLinks& operator=(const EndpointLinks&) = delete;

  // Every link goes down (an FPGA reload).
  void dropLinks();
  // The bus expansions' setup words back to 0, every link down (an FPGA reload).
  void resetBusExpansions();
  // What the bus expansion's status reads now, what its setup holds, and the reads of its status.
  uint32_t status(uint32_t busExpansion) const;
  uint32_t setup(uint32_t busExpansion) const;
  uint64_t statusReads(uint32_t busExpansion) const;

private:
  class Blocks;
  std::unique_ptr<Blocks> blocks_;
  PciFunction& pci_;
};

} // namespace board
