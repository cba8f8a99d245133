// What every rig of the driver's side of a simulated board builds first, as the device core does:
// the PCI device (tPCIDevice or a device class derived from it) with its MSI (a legacy interrupt
// when none is granted) and 64-bit DMA, BAR 0 mapped, and the accessors of the whole BAR and of the
// FPGA window (0x40000 bytes at 0x40000). It needs no test framework.
#pragma once

#include <optional>

#include "board/board.h"
#include "board/fpga/layout.h"
#include "kalsim/pci.h"
#include "platform/memory/memory.h"
#include "platform/pci/pci_device.h"
#include "register_access/accessors/io_accessor_mapped.h"

namespace qxtest {

template <class Device>
class DeviceWindows {
public:
  DeviceWindows() = default;
  ~DeviceWindows() { tearDownWindows(); }
  DeviceWindows(const DeviceWindows&) = delete;
  DeviceWindows& operator=(const DeviceWindows&) = delete;

  // false (with the status) when a part failed.
  bool buildWindows(board::Board& simulated, nQXAPALS100::tStatus& status) {
    using namespace nQX9713K000::nQXAPAL000;
    const nQXKAL200_tPCIFunction description = kalsim::pci::describe(simulated.pci().handle());
    uint32_t number = description.interruptLine;
    tPCIFunctionRecord record = buildPCIFunctionRecord(description, "qx9713k");
    if (nQXKAL230_pciRequestMSI(description.pciDevice, 1, "qx9713k", &number) == 0) setMSIInterrupt(record, number);
    // The driver's own allocation, freed by its own delete.
    device = new (status, true) Device(record, status);
    if (device == nullptr) return false;
    device->configureDMA(tDMAConfiguration::kDMAType64Bit, status);
    bar0 = static_cast<volatile uint8_t*>(device->mapBAR(0, status, 0));
    if (status.isFatal()) return false;
    barAccessor.emplace(barSize(), barPhysical(), bar0, false);
    fpgaWindow.emplace(board::fpga::kUpperWindowSize, barPhysical() + board::fpga::kUpperWindow,
                       bar0 + board::fpga::kUpperWindow, false);
    return true;
  }

  void tearDownWindows() {
    fpgaWindow.reset();
    barAccessor.reset();
    if (bar0 != nullptr) device->unmapBAR(const_cast<uint8_t*>(bar0), 0);
    bar0 = nullptr;
    delete device;
    device = nullptr;
  }

  uint64_t barSize() const { return device->getRecord().memoryBars[0].size; }
  uint64_t barPhysical() const { return device->getRecord().memoryBars[0].address; }

  Device* device = nullptr;
  volatile uint8_t* bar0 = nullptr;
  std::optional<qxvyr::IoAccessorMappedPci> barAccessor;
  std::optional<qxvyr::IoAccessorMappedPci> fpgaWindow;
};

} // namespace qxtest
