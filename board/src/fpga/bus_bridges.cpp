#include "board/fpga/bus_bridges.h"

namespace board::fpga {

Endpoint busEndpoint(uint16_t uid) {
  switch (uid) {
  case kAcquisitionBasebandBusUID: return Endpoint::RxBaseband;
  case kGenerationBasebandBusUID: return Endpoint::TxBaseband;
  case kAcquisitionFrontEndBusUID: return Endpoint::RxDaughterCard;
  case kGenerationFrontEndBusUID: return Endpoint::TxDaughterCard;
  default: return Endpoint::Count;
  }
}

BusBridge::BusBridge(InstructionEngine& engine, BarBus& bus, uint8_t subsystem, uint64_t base, uint64_t count,
                     Endpoint endpoint)
    : engine_(engine), bus_(bus), subsystem_(subsystem), base_(base), endpoint_(endpoint) {
  engine_.attachDevice(subsystem_, base_, count, this);
}

BusBridge::~BusBridge() { engine_.attachDevice(subsystem_, base_, 0, nullptr); }

Outcome BusBridge::read(uint64_t offset) {
  uint32_t value = 0;
  if (offset % 4 != 0 || !bus_.requestRead32(endpoint_, kRegisterWindow + endpointBase(endpoint_) + offset, value))
    return Outcome{true, InstructionEngine::kUnmappedCode};
  return Outcome{false, value};
}

Outcome BusBridge::write(uint64_t offset, uint64_t data) {
  if (offset % 4 != 0 ||
      !bus_.busWrite32(kRegisterWindow + endpointBase(endpoint_) + offset, static_cast<uint32_t>(data)))
    return Outcome{true, InstructionEngine::kUnmappedCode};
  return Outcome{};
}

BusBridges::BusBridges(InstructionEngine& engine, BarBus& bus) { attach(engine, bus, engine.tree()); }

BusBridges::~BusBridges() = default;

void BusBridges::attach(InstructionEngine& engine, BarBus& bus, const Element& element) {
  const Endpoint endpoint = busEndpoint(element.uid);
  if (endpoint != Endpoint::Count && element.registerCount != 0) {
    // The window ends with its endpoint.
    const uint64_t count = element.registerCount < kEndpointSize ? element.registerCount : kEndpointSize;
    bridges_.push_back(
        std::make_unique<BusBridge>(engine, bus, element.subsystem, element.baseOffset, count, endpoint));
  }
  for (const Element& child : element.children) attach(engine, bus, child);
}

} // namespace board::fpga
