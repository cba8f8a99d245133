// What the device's staged start reads and writes on the basecard beside the bring-up blocks:
// - the core-baseband endpoint's two memory-ready registers (bus 0x10040 and 0x10044): bit 31 set
//   once the memories are calibrated, bits 0-30 a count;
// - the private endpoint's shutdown register (0x24030): every write is recorded and stored;
// - the control CPLD's auxiliary scratch (0x1080C), which a fault makes read back 2, then 4, and its
//   clocking control's strap register (0x1085C), whose low 4 bits are the basecard revision
//   inverted.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "board/pci_function.h"

namespace board {

struct StartConfig {
  // The two memory-ready words; 0 for either: the core baseband never reports ready.
  uint32_t dram0Status = 0x80000000u | 12345678u;
  uint32_t dram1Status = 0x80000000u | 23456789u;
  bool basecardScratchFault = false;
  // The basecard strap revision (0-15); -1: the capability record's basecard revision.
  int basecardStrap = -1;
};

class StartRegisters {
public:
  static constexpr uint32_t kDramStatus = 0x10040;
  static constexpr uint32_t kShutdownRegister = 0x24030;
  static constexpr uint32_t kControlCpldScratch = 0x1080C;
  static constexpr uint32_t kBasecardStrap = 0x1085C;

  StartRegisters(PciFunction& pci, const StartConfig& config, uint32_t basecardRevision);
  ~StartRegisters();
  StartRegisters(const StartRegisters&) = delete;
  StartRegisters& operator=(const StartRegisters&) = delete;

  // Every word written to the private endpoint's shutdown register, in order.
  std::vector<uint32_t> shutdownRegisterWrites() const;
  // Reads of the memory-ready pair (one per register read).
  uint64_t dramStatusReads() const;
  void setDramStatus(uint32_t dram0, uint32_t dram1);

private:
  class Block;
  PciFunction& pci_;
  StartConfig config_;
  uint32_t strap_;
  mutable std::mutex lock_;
  std::vector<uint32_t> shutdownWrites_;
  uint64_t dramReads_ = 0;
  uint64_t scratchReads_ = 0;
  std::vector<std::unique_ptr<Block>> blocks_;
};

} // namespace board
