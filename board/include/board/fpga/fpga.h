// The instrument FPGA behind BAR 0 of the board's PCI function: the instruction engine with its
// subsystem tree and the base block's registers, attached to the function's BAR. A word the driver
// stores in a ring (a 64-bit store through the platform) is stored and run under the FPGA's lock at
// once; words a stalled FIFO left in its ring run whenever the driver calls into the platform.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "board/fpga/base_block.h"
#include "board/fpga/bus_bridges.h"
#include "board/fpga/dsp_blocks.h"
#include "board/fpga/engine_blocks.h"
#include "board/fpga/instruction_engine.h"
#include "board/fpga/list_engine.h"
#include "board/fpga/routing_matrix.h"
#include "board/pci_function.h"

namespace board::fpga {

class Fpga : private BarBus, private WideStoreHandler {
public:
  explicit Fpga(PciFunction& pci, Element tree = defaultTree(), RoutingMatrixConfig routing = {},
                const EngineBlocksConfig& engineBlocks = EngineBlocksConfig{},
                const ListEngineCapabilities& listEngines = ListEngineCapabilities{});
  ~Fpga() override;
  Fpga(const Fpga&) = delete;
  Fpga& operator=(const Fpga&) = delete;

  InstructionEngine& engine() { return engine_; }
  BaseBlock& block() { return block_; }
  // The PXI trigger routing matrix, when the tree has its element.
  RoutingMatrix* routingMatrix() { return routingMatrix_.get(); }
  // The models of the DSP blocks (the equalizers' loaded filters).
  DspBlocks& dspBlocks() { return dspBlocks_; }
  // The models of the engine blocks (the bits the driver waits on, the aux-bus control block).
  EngineBlocks& engineBlocks() { return engineBlocks_; }
  // The list engines of the tree's list-engine elements (what they report, their runs, strobes and
  // faults).
  ListEngines& listEngines() { return listEngines_; }
  // The engines' bus elements, each a window onto its endpoint's registers (a list's writes to
  // the converters and the IQ cards land there).
  BusBridges& busBridges() { return busBridges_; }
  // Runs what the driver left in the rings (the platform calls this on its own).
  void service();
  // Serialises the tests' own model accesses against the driver's.
  std::recursive_mutex& lock() { return lock_; }
  // Whether the access now running is the read an endpoint's read-request interface makes (models
  // behind an endpoint that answer reads only that way ask, holding lock()).
  bool servingReadRequest(Endpoint endpoint) const { return requester_ == endpoint; }

private:
  class Registers;

  uint8_t* barMemory() override { return pci_.bar0(); }
  uint64_t barSize() const override { return pci_.bar0Size(); }
  bool busRead32(uint64_t offset, uint32_t& value) override;
  bool busWrite32(uint64_t offset, uint32_t value) override;
  bool requestRead32(Endpoint endpoint, uint64_t offset, uint32_t& value) override;
  bool writeHost(uint64_t busAddress, const void* data, uint64_t size) override;
  bool store64(unsigned bar, uint64_t offset, uint64_t value) override;

  PciFunction& pci_;
  std::recursive_mutex lock_;
  InstructionEngine engine_;
  BaseBlock block_;
  std::unique_ptr<RoutingMatrix> routingMatrix_;
  DspBlocks dspBlocks_;
  EngineBlocks engineBlocks_;
  ListEngines listEngines_;
  BusBridges busBridges_;
  std::vector<std::unique_ptr<Registers>> registers_;
  uint64_t listener_ = 0;
  Endpoint requester_ = Endpoint::Count;  // the endpoint whose read request is running, under lock_
};

} // namespace board::fpga
