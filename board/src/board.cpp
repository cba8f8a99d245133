#include "board/board.h"

#include <cstdio>
#include <iterator>

namespace board {

namespace {

// Where the identity registers lie on the register bus, with what the configuration says they hold.
std::vector<IdentityRegisters::Placed> placeIdentities(const BoardConfig& config) {
  static const char* const kEndpointNames[] = {"private endpoint",          "core-baseband endpoint",
                                               "receive-baseband endpoint", "transmit-baseband endpoint",
                                               "receive daughter-card endpoint", "transmit daughter-card endpoint"};
  static_assert(std::size(kEndpointNames) == static_cast<size_t>(fpga::Endpoint::Count));
  std::vector<IdentityRegisters::Placed> placed;
  placed.push_back({"FPGA base block", 0, config.fpgaBaseIdentity});
  for (size_t e = 0; e < std::size(kEndpointNames); ++e) {
    const uint64_t base = fpga::endpointBase(static_cast<fpga::Endpoint>(e));
    placed.push_back({kEndpointNames[e], static_cast<uint32_t>(base + fpga::kEndpointIdentity),
                      config.endpointIdentities[e]});
  }
  placed.push_back({"control CPLD", static_cast<uint32_t>(fpga::kControlCpld), config.controlCpldIdentity});
  return placed;
}

} // namespace

Board::Board(const BoardConfig& config)
    : config_(config),
      pci_(config.pci),
      fpga_(pci_, config.fpgaTree, config.routingMatrix),
      flash_(config.flash),
      iqCards_(pci_, fpga_, config.iqCards),
      bridge_(config, flash_),
      basecard_(pci_),
      identities_(pci_, placeIdentities(config)),
      transceivers_(pci_, config.transceivers),
      health_(pci_, config.health),
      converters_(pci_, config.converters) {
  bridge_.attachBar(pci_.bar0(), pci_.bar0Size());
  bridge_.setInterruptSink([this] { return pci_.raiseInterrupt(); });
  pci_.addRegisterBlock(0, 0, Bridge::kRegisterSpace, &bridge_);
}

Board::~Board() {
  pci_.removeRegisterBlock(&bridge_);
  bridge_.setInterruptSink(nullptr);
}

std::string Board::describe() const {
  char text[160];
  std::snprintf(text, sizeof text, "PXIe-9713 simulated board, chassis %u slot %u, %u MiB NOR flash%s", config_.chassis,
                config_.slot, config_.flash.size >> 20, config_.flash.image.empty() ? " (erased)" : "");
  return text;
}

NorFlashConfig BoardConfig::defaultFlash() {
  NorFlashConfig flash;
  flash.image = QX_FACTORY_FLASH_IMAGE;
  return flash;
}

} // namespace board
