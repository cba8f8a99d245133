// A simulated board with the driver's side of the FPGA interface built over it as the board object
// builds it: the PCI device with its MSI and 64-bit DMA, BAR 0 mapped, accessors over the whole BAR
// and over the FPGA window (0x40000 bytes at 0x40000), and the interrupt connector, provider and
// manager with the device's interrupt routine registered.
//
// Tests that derive from driver classes build without type information, as the driver does.
#pragma once

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "board/board.h"
#include "fpga_interface/interrupt/interrupt_manager.h"
#include "fpga_interface/ioaccessor/io_accessor_mapped.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "platform/memory/memory.h"
#include "platform/pci/pci_device.h"
#include "support/platform_fixture.h"

namespace qxtest {

class FpgaInterfaceTest : public PlatformTest {
protected:
  static constexpr uint64_t kFpgaWindow = 0x40000;
  static constexpr uint64_t kFpgaWindowSize = 0x40000;

  void TearDown() override {
    tearDownInterface();
    PlatformTest::TearDown();
  }

  // Everything down to the board, in reverse order of building.
  void tearDownInterface() {
    manager.reset();
    provider.reset();
    connector.reset();
    fpgaWindow.reset();
    barAccessor.reset();
    if (bar0 != nullptr) device->unmapBAR(const_cast<uint8_t*>(bar0), 0);
    bar0 = nullptr;
    delete device;
    device = nullptr;
    if (board != nullptr) board->pci().detach();
    board.reset();
  }

  void build(const board::BoardConfig& config = board::BoardConfig{}) {
    using namespace nQX9713K000::nQXAPAL000;
    board = std::make_unique<board::Board>(config);
    board->pci().attach();
    const nQXKAL200_tPCIFunction description = kalsim::pci::describe(board->pci().handle());
    uint32_t number = description.interruptLine;
    const bool msi = nQXKAL230_pciRequestMSI(description.pciDevice, 1, "qx9713k", &number) == 0;
    tPCIFunctionRecord record = buildPCIFunctionRecord(description, "qx9713k");
    if (msi) setMSIInterrupt(record, number);
    tStatus status;
    // The driver's own allocation: its classes are freed by its own delete.
    device = new (status, true) tPCIDevice(record, status);
    device->configureDMA(tDMAConfiguration::kDMAType64Bit, status);
    bar0 = static_cast<volatile uint8_t*>(device->mapBAR(0, status, 0));
    ASSERT_TRUE(status.isClean());
    const uint64_t size = device->getRecord().memoryBars[0].size;
    const uint64_t physical = device->getRecord().memoryBars[0].address;
    barAccessor.emplace(size, physical, bar0, false);
    fpgaWindow.emplace(kFpgaWindowSize, physical + kFpgaWindow, bar0 + kFpgaWindow, false);
    connector.emplace(*device, status);
    provider.emplace(*connector);
    manager.emplace(*provider, *device, false, *barAccessor, status);
    manager->registerIsr(status);
    ASSERT_TRUE(status.isClean());
  }

  const nQX9713K000::nQXAPAL000::tMappedRegion& bridgeRegion() const { return barAccessor->getMappedRegion(); }
  const nQX9713K000::nQXAPAL000::tMappedRegion& fpgaRegion() const { return fpgaWindow->getMappedRegion(); }
  nQX9713K000::nQXAPAL000::tDMAConfiguration* dmaConfiguration() { return &device->getDMAConfiguration(); }
  board::DmaEngine& engine() { return board->dmaEngine(); }
  board::Bridge& bridge() { return board->bridge(); }

  std::unique_ptr<board::Board> board;
  nQX9713K000::nQXAPAL000::tPCIDevice* device = nullptr;
  volatile uint8_t* bar0 = nullptr;
  std::optional<qxvyr::IoAccessorMappedPci> barAccessor;
  std::optional<qxvyr::IoAccessorMappedPci> fpgaWindow;
  std::optional<qxvyr::PciDeviceToInterruptConnectorPrimary> connector;
  std::optional<qxvyr::DeviceInterruptProviderPrimary> provider;
  std::optional<qxvyr::InterruptManagerVexl> manager;
};

} // namespace qxtest
