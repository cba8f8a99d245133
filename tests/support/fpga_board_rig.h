// The board object on a simulated board, built as the device builds it: the stand-in device (a PCI
// device with its MSI, 64-bit DMA and shutdown thread), BAR 0 mapped, accessors over the whole BAR,
// the FPGA window (0x40000 bytes at 0x40000) and the register window (0x30000 bytes at 0x10000),
// the private and core-baseband endpoints and the extended private map, and the board object.
//
// Shared by the tests, the benchmarks and the command-line program; it needs no test framework.
// Code that derives from the driver's classes builds without type information, as the driver does.
#pragma once

#include <memory>
#include <optional>

#include "board/board.h"
#include "board/fpga/layout.h"
#include "fpga_interface/flash/flash_micron_vexl.h"
#include "fpga_interface/flash/partitions/flash_partition_manager.h"
#include "register_access/accessors/io_accessor_mapped.h"
#include "regmaps/CoreBasebandEndpoint.h"
#include "regmaps/ExtendedPrivateRegMap.h"
#include "regmaps/PrivateEndpoint.h"
#include "support/device_windows.h"
#include "support/standin_device.h"

namespace qxtest {

class FpgaBoardRig : public DeviceWindows<StandInDevice> {
public:
  // Register-map bases on the register bus.
  static constexpr uint32_t kPrivateEndpoint = 0x24000;
  static constexpr uint32_t kCoreBasebandEndpoint = 0x10000;
  static constexpr uint32_t kWholeWindow = 0xFFFFFFFFu;

  FpgaBoardRig() = default;
  ~FpgaBoardRig() { tearDown(); }
  FpgaBoardRig(const FpgaBoardRig&) = delete;
  FpgaBoardRig& operator=(const FpgaBoardRig&) = delete;

  // Builds the device, the accessors and the maps over an attached board, then the board object;
  // false (with the status) when a part failed.
  bool build(board::Board& simulated, nQXAPALS100::tStatus& status) {
    if (!buildWindows(simulated, status)) return false;
    registerWindow.emplace(board::fpga::kRegisterWindowSize, barPhysical() + board::fpga::kRegisterWindow,
                           bar0 + board::fpga::kRegisterWindow, false);
    qxvyr::kernel::IIoAccessor* bus = &*registerWindow;
    privateEndpoint.emplace(bus, kPrivateEndpoint, 0, kWholeWindow);
    coreBasebandEndpoint.emplace(bus, kCoreBasebandEndpoint, 0, kWholeWindow);
    extendedPrivate.emplace(bus, 0, 0, kWholeWindow);
    privateRegisters = &privateEndpoint->privateRegisters;
    privateRequired = &privateEndpoint->endpointRequired;
    healthControl = &privateEndpoint->healthMonitorControl;
    coreRegisters = &coreBasebandEndpoint->coreBaseband;
    coreRequired = &coreBasebandEndpoint->endpointRequired;
    auto* manager = new (status, true)
        StandInFpgaManager(device, &*barAccessor, &*fpgaWindow, &*registerWindow, &*privateEndpoint,
                           &*coreBasebandEndpoint, &extendedPrivate->interruptStatus, status);
    device->setManager(manager);
    return manager != nullptr && status.isNotFatal();
  }

  // Everything, in reverse order of building: the shutdown thread stops before the board object goes.
  void tearDown() {
    if (device != nullptr) device->destroyManager();
    privateRegisters = nullptr;
    privateRequired = nullptr;
    healthControl = nullptr;
    coreRegisters = nullptr;
    coreRequired = nullptr;
    extendedPrivate.reset();
    coreBasebandEndpoint.reset();
    privateEndpoint.reset();
    registerWindow.reset();
    tearDownWindows();
  }

  StandInFpgaManager& manager() const { return *device->getManager(); }

  // The flash offset of partition 4, the FPGA image the device warm-boots from, as the device reads
  // it from the partition table (through the bridge's flash window, which a reload takes away).
  uint32_t bootImageOffset(nQXAPALS100::tStatus& status) {
    static constexpr uint32_t kCoreIds[] = {11, 12, 1, 2, 3, 7, 8, 9, 4, 10};
    auto* flash = new (status, true)
        cbak::tFlashMicronVexlRfVyr(barPhysical(), reinterpret_cast<uint64_t>(bar0), &*barAccessor, status);
    auto* partitions = new (status, true) wqtk::FlashPartitionManager(*flash, kCoreIds, 10, status);
    wqtk::PartitionInfo info{};
    if (partitions != nullptr) partitions->getPartitionInfo(info, 4, status);
    delete partitions;
    delete flash;
    return status.isNotFatal() ? info.offset : 0;
  }

  std::optional<qxvyr::IoAccessorMappedPci> registerWindow;
  std::optional<nPrivateEndpoint::tPrivateEndpoint> privateEndpoint;
  std::optional<nCoreBasebandEndpoint::tCoreBasebandEndpoint> coreBasebandEndpoint;
  std::optional<nExtendedPrivateRegMap::tExtendedPrivateRegMap> extendedPrivate;
  // The endpoints' members the tests and the program look at.
  nPrivateRegMap::tPrivateRegMap* privateRegisters = nullptr;
  nEndpointRequiredRegs::tEndpointRequiredRegs* privateRequired = nullptr;
  nHealthMonitorControlRegMap::tHealthMonitorControlRegMap* healthControl = nullptr;
  nCoreBasebandRegMap::tCoreBasebandRegMap* coreRegisters = nullptr;
  nEndpointRequiredRegs::tEndpointRequiredRegs* coreRequired = nullptr;
};

} // namespace qxtest
