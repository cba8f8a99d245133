// The FPGA's PXI trigger routing matrix (element 103 under the shared block 2406): identity,
// line-count and version registers, and the routing registers 0 to 2050, which keep what is written
// until the FPGA reloads.
// In 512 to 1023 bit 31 enables a route; the block needs the enable bit and the selector changed in
// separate writes, and counts every write that changes both at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "board/fpga/instruction_engine.h"

namespace board::fpga {

struct RoutingMatrixConfig {
  // Registers 5, 6, 7 and 12 (the driver accepts at most 46, 32, 32 and 32).
  uint16_t lineCounts[4] = {40, 8, 8, 16};
  uint16_t version = 1;                 // register 9
  uint16_t oldestCompatibleVersion = 1; // register 10
  uint16_t majorVersion = 1;            // register 11
};

class RoutingMatrix : public RegisterDevice {
public:
  static constexpr uint64_t kLastRegister = 2050;
  static constexpr uint16_t kUID = 103;
  static constexpr uint16_t kParentUID = 2406;

  // Attaches itself to registers base .. base + 2050 of the subsystem; detaches when destroyed.
  RoutingMatrix(InstructionEngine& engine, uint8_t subsystem, uint64_t base, RoutingMatrixConfig config = {});
  // Attaches at the element's place in the engine's tree; null when the tree has no such element.
  static std::unique_ptr<RoutingMatrix> attachTo(InstructionEngine& engine, RoutingMatrixConfig config = {});
  ~RoutingMatrix() override;
  RoutingMatrix(const RoutingMatrix&) = delete;
  RoutingMatrix& operator=(const RoutingMatrix&) = delete;

  Outcome read(uint64_t offset) override;
  Outcome write(uint64_t offset, uint64_t data) override;

  // The FPGA reloaded: every routing register starts over at 0 (the write log and the count of
  // broken sequences stay, for the tests).
  void reload() { registers_.clear(); }
  RoutingMatrixConfig& config() { return config_; }
  // The value a routing register holds.
  uint32_t value(uint64_t reg) const;
  struct Write {
    uint32_t reg;
    uint32_t value;
  };
  // Every register write, in order.
  const std::vector<Write>& writes() const { return writes_; }
  void clearWrites() { writes_.clear(); }
  // Writes in 512 to 1023 that changed bit 31 and bits 0 to 30 at once.
  uint64_t brokenEnableSequences() const { return brokenSequences_; }

private:
  InstructionEngine& engine_;
  uint8_t subsystem_;
  uint64_t base_;
  RoutingMatrixConfig config_;
  std::map<uint64_t, uint32_t> registers_;
  std::vector<Write> writes_;
  uint64_t brokenSequences_ = 0;
};

} // namespace board::fpga
