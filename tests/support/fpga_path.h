// The driver's side of the bridge over a simulated board, built as the board object builds it: the
// PCI device with its MSI (a legacy interrupt when none is granted) and 64-bit DMA, BAR 0 mapped,
// accessors over the whole BAR and over the FPGA window (0x40000 bytes at 0x40000), the interrupt
// connector, provider and manager with the device's interrupt routine registered, and on request
// the DMA channel factory (the manager's DMA handler) and the board FIFO factory, and the
// peer-to-peer members as the board object holds them: the peer device, the source factory, the
// soft sink factory (window at BAR 0x80000) and the endpoint manager (the manager's peer-to-peer
// handler).
//
// Shared by the tests, the benchmarks and the command-line program; it needs no test framework.
// Code that derives from the driver's classes builds without type information, as the driver does.
#pragma once

#include <optional>

#include "board/board.h"
#include "board/fpga/layout.h"
#include "fpga_interface/dma/board_fifo.h"
#include "fpga_interface/dma/vexl_dma_channel.h"
#include "fpga_interface/interrupt/interrupt_manager.h"
#include "fpga_interface/p2p/p2p_endpoint_factories.h"
#include "fpga_interface/p2p/p2p_endpoint_manager.h"
#include "fpga_interface/p2p/peer_device.h"
#include "kalsim/pci.h"
#include "register_access/accessors/io_accessor_mapped.h"
#include "support/device_windows.h"
#include "platform/memory/memory.h"
#include "platform/pci/pci_device.h"

namespace qxtest {

class FpgaPath : public DeviceWindows<nQX9713K000::nQXAPAL000::tPCIDevice> {
public:
  FpgaPath() = default;
  ~FpgaPath() { tearDown(); }
  FpgaPath(const FpgaPath&) = delete;
  FpgaPath& operator=(const FpgaPath&) = delete;

  // Builds everything down to the interrupt manager over an attached board; false (with the
  // status) when a part failed.
  bool build(board::Board& simulated, nQXAPALS100::tStatus& status) {
    if (!buildWindows(simulated, status)) return false;
    connector.emplace(*device, status);
    provider.emplace(*connector);
    manager.emplace(*provider, *device, false, *barAccessor, status);
    manager->registerIsr(status);
    return status.isNotFatal();
  }

  // The channel factory as the manager's DMA handler, and the board FIFO factory over it.
  bool buildDma(nQXAPALS100::tStatus& status) {
    channels.emplace(barAccessor->getMappedRegion(), *manager, status);
    manager->setDmaHandler(&*channels, status);
    manager->updateInterruptEnables(status);
    fifos.emplace(&device->getDMAConfiguration(), barAccessor->getMappedRegion(), fpgaWindow->getMappedRegion(),
                  *channels);
    return status.isNotFatal();
  }

  // After buildDma: the peer device, both endpoint factories and the endpoint manager, which
  // becomes the interrupt manager's peer-to-peer handler.
  bool buildP2P(nQXAPALS100::tStatus& status) {
    const auto& record = device->getRecord();
    const uint64_t physical = record.memoryBars[0].address;
    const auto& bridge = barAccessor->getMappedRegion();
    const auto& fpga = fpgaWindow->getMappedRegion();
    peer.emplace(record.bus, record.device, record.function, status);
    sources.emplace(*peer, *channels, bridge, fpga, physical + board::fpga::kUpperWindow,
                    &device->getDMAConfiguration(), *manager, status);
    sinks.emplace(*peer, bridge, fpga, physical + board::fpga::kUpperWindow, *manager,
                  physical + board::fpga::kSoftSinkWindow, static_cast<uint32_t>(board::fpga::kSoftSinkWindow),
                  status);
    endpoints.emplace(*sources, *sinks, qxvyr::p2pSlotCount(bridge), status);
    manager->setP2PHandler(&*endpoints, status);
    manager->updateInterruptEnables(status);
    return status.isNotFatal();
  }

  // Everything, in reverse order of building.
  void tearDown() {
    if (manager && endpoints) {
      nQXAPALS100::tStatus status;
      manager->setP2PHandler(nullptr, status);
    }
    endpoints.reset();
    sinks.reset();
    sources.reset();
    peer.reset();
    fifos.reset();
    if (manager && channels) {
      nQXAPALS100::tStatus status;
      manager->setDmaHandler(nullptr, status);
    }
    channels.reset();
    manager.reset();
    provider.reset();
    connector.reset();
    tearDownWindows();
  }

  std::optional<qxvyr::PciDeviceToInterruptConnectorPrimary> connector;
  std::optional<qxvyr::DeviceInterruptProviderPrimary> provider;
  std::optional<qxvyr::InterruptManagerVexl> manager;
  std::optional<qxvyr::VexlDmaChannelFactoryInterrupt> channels;
  std::optional<qxvyr::BoardFifoFactoryVexl> fifos;
  std::optional<qxvyr::PeerDevice> peer;
  std::optional<qxvyr::P2PSourceEndpointFactory> sources;
  std::optional<qxvyr::P2PSinkEndpointFactorySoftVexl> sinks;
  std::optional<qxvyr::P2PEndpointManager> endpoints;
};

} // namespace qxtest
