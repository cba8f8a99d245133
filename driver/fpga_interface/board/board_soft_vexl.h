// The board object's base: everything between the host and the FPGA that the device reaches
// through the board. It owns the bridge configuration, the interrupt plumbing (connector with its
// ISR lock, provider, manager), the DMA channels and board FIFOs, the peer-to-peer members, the
// PCI configuration-space saver and the flash download manager, built in that order and destroyed
// in reverse. The board object that programs the FPGA derives from it (RfVyrFpgaManager).
//
// The FPGA session, the FPGA object and the personality checks reach the members through the
// virtual operations.
#pragma once

#include <stdint.h>

#include "fpga_interface/board/bridge_configuration.h"
#include "fpga_interface/dma/board_fifo.h"
#include "fpga_interface/dma/vexl_dma_channel.h"
#include "fpga_interface/flash/flash_download_manager.h"
#include "fpga_interface/interrupt/device_interrupt_provider.h"
#include "fpga_interface/interrupt/interrupt_manager.h"
#include "fpga_interface/p2p/p2p_endpoint_factories.h"
#include "fpga_interface/p2p/p2p_endpoint_manager.h"
#include "fpga_interface/p2p/peer_device.h"
#include "platform/dma/page_list.h"
#include "platform/pci/pci_device.h"
#include "platform/status/status.h"
#include "register_access/accessors/io_accessor_mapped.h"

namespace wqtvyr {

// How the board lays out the bridge: the FPGA window (window 0) and the peer-to-peer sink window
// (window 1) with their address bits, the value for bridge register 0x184, and how long the bridge
// may take to become ready.
struct BoardWindows {
  uint32_t fpgaWindowSize = 0x40000;
  uint32_t fpgaWindowAddressBits = 18;
  uint32_t sinkWindowBase = 0x80000;
  uint32_t sinkWindowAddressBits = 18;
  uint32_t register184Value = 0x80000;
  uint32_t readyTimeoutMs = 30000;
};

class BoardSoftVexl {
public:
  // Builds the members in order from the device (a PCI device with its DMA configuration), the
  // mapped accessor of the whole BAR and that of the FPGA window. Failures go to the status.
  BoardSoftVexl(nQX9713K000::nQXAPAL000::tPCIDevice& device, qxvyr::IoAccessorMappedLittleEndian* barAccessor,
                qxvyr::IoAccessorMappedLittleEndian* fpgaWindowAccessor, const BoardWindows& windows,
                nQXAPALS100::tStatus& status);
  virtual ~BoardSoftVexl();
  BoardSoftVexl(const BoardSoftVexl&) = delete;
  BoardSoftVexl& operator=(const BoardSoftVexl&) = delete;

  // The accessor of the FPGA register window.
  virtual qxvyr::kernel::IIoAccessor* getFpgaWindowAccessor();
  virtual qxvyr::BoardFifoFactoryVexl* getBoardFifoFactory();
  virtual qxvyr::P2PEndpointManager* getP2PEndpointManager();
  // Whether the FPGA can be reset and reloaded (so that a running personality may be checked):
  // always.
  virtual bool supportsFpgaReset();
  // Whether the device was brought back whole after the image now running was loaded. A running
  // personality whose load left the device unrestored is not taken as it runs: it is loaded again.
  virtual bool isRunningImageRestored() { return true; }
  // What programFpga would refuse of the pages before it touches anything (checks that need no
  // hardware); nothing by default.
  virtual void checkBitstream(const nQX9713K000::nQXAPAL000::tPageList& bitstream, nQXAPALS100::tStatus& status) {}
  // Loads and starts a new FPGA image from pages and brings the device back.
  virtual void programFpga(const nQX9713K000::nQXAPAL000::tPageList& bitstream, nQXAPALS100::tStatus& status) = 0;
  virtual qxvyr::InterruptManagerVexl* getInterruptManager();
  virtual qxvyr::FlashDownloadManager* getFlashDownloadManager();

  // The members, for the board object and for diagnostics.
  qxvyr::IoAccessorMappedLittleEndian* getBarAccessor() const { return barAccessor_; }
  ConfigurationSoftVexl& getConfiguration() { return configuration_; }
  qxvyr::PciDeviceToInterruptConnectorPrimary& getInterruptConnector() { return connector_; }
  qxvyr::IsrLockPrimary& getIsrLock() { return isrLock_; }
  qxvyr::DeviceInterruptProviderPrimary& getInterruptProvider() { return provider_; }
  qxvyr::VexlDmaChannelFactoryInterrupt& getDmaChannelFactory() { return dmaChannels_; }
  qxvyr::PeerDevice& getPeerDevice() { return peerDevice_; }
  qxvyr::P2PSourceEndpointFactory& getSourceEndpointFactory() { return sourceEndpointFactory_; }
  qxvyr::P2PSinkEndpointFactorySoftVexl& getSinkEndpointFactory() { return sinkEndpointFactory_; }
  PCIeConfigSpaceSaver& getConfigSpaceSaver() { return configSpaceSaver_; }
  nQX9713K000::nQXAPAL000::tPCIDevice& getDevice() const { return device_; }

protected:
  nQX9713K000::nQXAPAL000::tPCIDevice& device_;

private:
  // 1, 2: not owned.
  qxvyr::IoAccessorMappedLittleEndian* barAccessor_;
  qxvyr::IoAccessorMappedLittleEndian* fpgaWindowAccessor_;
  ConfigurationSoftVexl configuration_;                      // 3
  qxvyr::PciDeviceToInterruptConnectorPrimary connector_;    // 4
  qxvyr::IsrLockPrimary& isrLock_;                           // 5: the connector's own
  qxvyr::DeviceInterruptProviderPrimary provider_;           // 6
  qxvyr::InterruptManagerVexl interruptManager_;             // 7
  qxvyr::VexlDmaChannelFactoryInterrupt dmaChannels_;        // 8
  qxvyr::BoardFifoFactoryVexl boardFifos_;                   // 9
  qxvyr::PeerDevice peerDevice_;                                // 10: registered with the stream kernel
  qxvyr::P2PSourceEndpointFactory sourceEndpointFactory_;        // 11
  qxvyr::P2PSinkEndpointFactorySoftVexl sinkEndpointFactory_;    // 12: the soft sink window
  qxvyr::P2PEndpointManager endpointManager_;                    // 13
  PCIeConfigSpaceSaver configSpaceSaver_;                    // 14
  qxvyr::FlashDownloadManagerNoFlash flashDownloadManager_;  // 15
};

} // namespace wqtvyr
