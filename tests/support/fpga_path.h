// The driver's side of the bridge over a simulated board, built as the board object builds it: the
// PCI device with its MSI (a legacy interrupt when none is granted) and 64-bit DMA, BAR 0 mapped,
// accessors over the whole BAR and over the FPGA window (0x40000 bytes at 0x40000), the interrupt
// connector, provider and manager with the device's interrupt routine registered, and on request
// the DMA channel factory (the manager's DMA handler) and the board FIFO factory.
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
#include "fpga_interface/ioaccessor/io_accessor_mapped.h"
#include "kalsim/pci.h"
#include "platform/memory/memory.h"
#include "platform/pci/pci_device.h"

namespace qxtest {

class FpgaPath {
public:
  FpgaPath() = default;
  ~FpgaPath() { tearDown(); }
  FpgaPath(const FpgaPath&) = delete;
  FpgaPath& operator=(const FpgaPath&) = delete;

  // Builds everything down to the interrupt manager over an attached board; false (with the
  // status) when a part failed.
  bool build(board::Board& simulated, nQXAPALS100::tStatus& status) {
    using namespace nQX9713K000::nQXAPAL000;
    const nQXKAL200_tPCIFunction description = kalsim::pci::describe(simulated.pci().handle());
    uint32_t number = description.interruptLine;
    tPCIFunctionRecord record = buildPCIFunctionRecord(description, "qx9713k");
    if (nQXKAL230_pciRequestMSI(description.pciDevice, 1, "qx9713k", &number) == 0) setMSIInterrupt(record, number);
    // The driver's own allocation, freed by its own delete.
    device = new (status, true) tPCIDevice(record, status);
    if (device == nullptr) return false;
    device->configureDMA(tDMAConfiguration::kDMAType64Bit, status);
    bar0 = static_cast<volatile uint8_t*>(device->mapBAR(0, status, 0));
    if (status.isFatal()) return false;
    const uint64_t size = device->getRecord().memoryBars[0].size;
    const uint64_t physical = device->getRecord().memoryBars[0].address;
    barAccessor.emplace(size, physical, bar0, false);
    fpgaWindow.emplace(board::fpga::kUpperWindowSize, physical + board::fpga::kUpperWindow,
                       bar0 + board::fpga::kUpperWindow, false);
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

  // Everything, in reverse order of building.
  void tearDown() {
    fifos.reset();
    if (manager && channels) {
      nQXAPALS100::tStatus status;
      manager->setDmaHandler(nullptr, status);
    }
    channels.reset();
    manager.reset();
    provider.reset();
    connector.reset();
    fpgaWindow.reset();
    barAccessor.reset();
    if (bar0 != nullptr) device->unmapBAR(const_cast<uint8_t*>(bar0), 0);
    bar0 = nullptr;
    delete device;
    device = nullptr;
  }

  nQX9713K000::nQXAPAL000::tPCIDevice* device = nullptr;
  volatile uint8_t* bar0 = nullptr;
  std::optional<qxvyr::IoAccessorMappedPci> barAccessor;
  std::optional<qxvyr::IoAccessorMappedPci> fpgaWindow;
  std::optional<qxvyr::PciDeviceToInterruptConnectorPrimary> connector;
  std::optional<qxvyr::DeviceInterruptProviderPrimary> provider;
  std::optional<qxvyr::InterruptManagerVexl> manager;
  std::optional<qxvyr::VexlDmaChannelFactoryInterrupt> channels;
  std::optional<qxvyr::BoardFifoFactoryVexl> fifos;
};

} // namespace qxtest
