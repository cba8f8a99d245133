// The board object on a simulated board, built as the device builds it: the stand-in device (a PCI
// device with its MSI, 64-bit DMA and shutdown thread), BAR 0 mapped, accessors over the whole BAR,
// the FPGA window (0x40000 bytes at 0x40000) and the register window (0x30000 bytes at 0x10000),
// the register maps the board object uses, and the board object itself.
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
#include "fpga_interface/ioaccessor/io_accessor_mapped.h"
#include "regmaps/CoreBasebandRegMap.h"
#include "regmaps/EndpointRequiredRegs.h"
#include "regmaps/ExtendedPrivateRegMap.h"
#include "regmaps/HealthMonitorControlRegMap.h"
#include "regmaps/PrivateRegMap.h"
#include "support/device_windows.h"
#include "support/standin_device.h"

namespace qxtest {

class FpgaBoardRig : public DeviceWindows<StandInDevice> {
public:
  // Register-map bases on the register bus.
  static constexpr uint32_t kPrivateEndpoint = 0x24000;
  static constexpr uint32_t kCoreBasebandEndpoint = 0x10000;
  static constexpr uint32_t kEndpointRequired = 0x3FF0;
  static constexpr uint32_t kHealthMonitorControl = 0x1100;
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
    privateRegisters.emplace(bus, kPrivateEndpoint, 0, kWholeWindow);
    privateRequired.emplace(bus, kPrivateEndpoint + kEndpointRequired, 0, kWholeWindow);
    healthControl.emplace(bus, kPrivateEndpoint + kHealthMonitorControl, 0, kWholeWindow);
    coreRegisters.emplace(bus, kCoreBasebandEndpoint, 0, kWholeWindow);
    coreRequired.emplace(bus, kCoreBasebandEndpoint + kEndpointRequired, 0, kWholeWindow);
    extendedPrivate.emplace(bus, 0, 0, kWholeWindow);
    const wqtvyr::PrivateEndpointMaps privateMaps{&*privateRegisters, &*privateRequired, &*healthControl};
    const wqtvyr::CoreBasebandEndpointMaps coreMaps{&*coreRegisters, &*coreRequired};
    auto* manager = new (status, true) StandInFpgaManager(device, &*barAccessor, &*fpgaWindow, &*registerWindow,
                                                          privateMaps, coreMaps, &extendedPrivate->interruptStatus,
                                                          status);
    device->setManager(manager);
    return manager != nullptr && status.isNotFatal();
  }

  // Everything, in reverse order of building: the shutdown thread stops before the board object goes.
  void tearDown() {
    if (device != nullptr) device->destroyManager();
    extendedPrivate.reset();
    coreRequired.reset();
    coreRegisters.reset();
    healthControl.reset();
    privateRequired.reset();
    privateRegisters.reset();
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
  std::optional<nPrivateRegMap::tPrivateRegMap> privateRegisters;
  std::optional<nEndpointRequiredRegs::tEndpointRequiredRegs> privateRequired;
  std::optional<nHealthMonitorControlRegMap::tHealthMonitorControlRegMap> healthControl;
  std::optional<nCoreBasebandRegMap::tCoreBasebandRegMap> coreRegisters;
  std::optional<nEndpointRequiredRegs::tEndpointRequiredRegs> coreRequired;
  std::optional<nExtendedPrivateRegMap::tExtendedPrivateRegMap> extendedPrivate;
};

} // namespace qxtest
