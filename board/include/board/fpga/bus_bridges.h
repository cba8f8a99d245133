// The engines' bus elements: the FPGA's windows onto the register bus behind an endpoint. An
// instruction at offset x of the element is a 32-bit access to bus address endpoint base + x, the
// register the driver's snooped maps reach directly at that address:
// - the acquisition engine's baseband bus (1701) reaches the receive-baseband endpoint (the ADC
//   window and the ADC interface), its front-end bus (1705) the receive daughter-card endpoint (the
//   IQ input and external-calibration cards);
// - the generation engine's baseband bus (1702) reaches the transmit-baseband endpoint, its
//   front-end bus (1706) the transmit daughter-card endpoint (the IQ output and calibration cards).
// A write carries the low 32 bits of its data; a read returns the word in the low 32 bits, read as
// the endpoint's read-request interface reads it, so the cards answer. The bus moves whole words:
// an offset that is not a multiple of 4 fails with InstructionEngine::kUnmappedCode, as an offset
// no model answers does.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "board/fpga/base_block.h"
#include "board/fpga/instruction_engine.h"
#include "board/fpga/layout.h"

namespace board::fpga {

inline constexpr uint16_t kAcquisitionBasebandBusUID = 1701;
inline constexpr uint16_t kGenerationBasebandBusUID = 1702;
inline constexpr uint16_t kAcquisitionFrontEndBusUID = 1705;
inline constexpr uint16_t kGenerationFrontEndBusUID = 1706;

// The endpoint a bus element reaches, or Endpoint::Count for any other element.
Endpoint busEndpoint(uint16_t uid);

// One bus element's window, attached to its element's registers; detaches when destroyed.
class BusBridge : public RegisterDevice {
public:
  BusBridge(InstructionEngine& engine, BarBus& bus, uint8_t subsystem, uint64_t base, uint64_t count, Endpoint endpoint);
  ~BusBridge() override;
  BusBridge(const BusBridge&) = delete;
  BusBridge& operator=(const BusBridge&) = delete;

  Outcome read(uint64_t offset) override;
  Outcome write(uint64_t offset, uint64_t data) override;

  uint8_t subsystem() const { return subsystem_; }
  uint64_t base() const { return base_; }
  Endpoint endpoint() const { return endpoint_; }

private:
  InstructionEngine& engine_;
  BarBus& bus_;
  uint8_t subsystem_;
  uint64_t base_;
  Endpoint endpoint_;
};

// The bridges of a tree: one for every bus element of the four types above, over the element's
// registers. Callers hold the FPGA's lock while the driver runs.
class BusBridges {
public:
  BusBridges(InstructionEngine& engine, BarBus& bus);
  ~BusBridges();
  BusBridges(const BusBridges&) = delete;
  BusBridges& operator=(const BusBridges&) = delete;

  const std::vector<std::unique_ptr<BusBridge>>& bridges() const { return bridges_; }

private:
  void attach(InstructionEngine& engine, BarBus& bus, const Element& element);
  std::vector<std::unique_ptr<BusBridge>> bridges_;
};

} // namespace board::fpga
