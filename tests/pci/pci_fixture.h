// The board's PCI function attached to the platform, and a PCI device built over it as the
// add-device callback builds one.
#pragma once

#include <memory>

#include "board/pci_function.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "platform/memory/memory.h"
#include "platform/pci/pci_device.h"
#include "platform/status/status_codes.h"
#include "support/platform_fixture.h"

namespace pcitest {

using namespace nQX9713K000::nQXAPAL000;

// The function record from the kernel layer's description, as the add-device callback fills it.
inline tPCIFunctionRecord recordOf(const nQXKAL200_tPCIFunction& function, uint32_t interruptNumber, bool msi) {
  tPCIFunctionRecord record{};
  record.version = tPCIFunctionRecord::kVersion;
  record.owner.kernelDevice = function.kernelDevice;
  record.owner.pciDevice = function.pciDevice;
  record.owner.driverName = "qx9713k";
  for (const nQXKAL200_tBAR& bar : function.bars) {
    if (bar.flags & 1) record.memoryBars[record.memoryBarCount++] = {bar.address, bar.size};
    if (bar.flags & 2) record.ioBars[record.ioBarCount++] = {bar.address, bar.size};
  }
  record.vendorId = function.vendorId;
  record.deviceId = function.deviceId;
  record.subsystemVendorId = function.subsystemVendorId;
  record.subsystemId = function.subsystemId;
  record.revision = function.revision;
  record.bus = function.bus;
  record.device = function.device;
  record.function = function.function;
  record.interruptNumber = interruptNumber;
  record.interruptKind = msi ? 0 : 6;
  record.msi = msi ? 1 : 0;
  record.numaNode = -1;
  return record;
}

class PciTest : public qxtest::PlatformTest {
protected:
  void TearDown() override {
    device.reset();
    if (function) function->detach();
    qxtest::PlatformTest::TearDown();
  }

  // Attaches a board function with the configuration and builds the device over it.
  void build(const board::PciConfig& config = board::PciConfig{}, bool requestMsi = true) {
    function = std::make_unique<board::PciFunction>(config);
    function->attach();
    const nQXKAL200_tPCIFunction description = kalsim::pci::describe(function->handle());
    uint32_t number = description.interruptLine;
    bool msi = false;
    if (requestMsi) msi = nQXKAL230_pciRequestMSI(description.pciDevice, 1, "qx9713k", &number) == 0;
    if (!msi) number = description.interruptLine;
    // The driver's own allocation: its classes are freed by its own delete.
    device.reset(new (constructed, true) tPCIDevice(recordOf(description, number, msi), constructed));
  }

  std::unique_ptr<board::PciFunction> function;
  std::unique_ptr<tPCIDevice> device;
  tStatus constructed;
};

} // namespace pcitest
