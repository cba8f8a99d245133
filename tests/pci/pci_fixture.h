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
    tPCIFunctionRecord record = buildPCIFunctionRecord(description, "qx9713k");
    if (msi) setMSIInterrupt(record, number);
    // The driver's own allocation: its classes are freed by its own delete.
    device.reset(new (constructed, true) tPCIDevice(record, constructed));
  }

  std::unique_ptr<board::PciFunction> function;
  std::unique_ptr<tPCIDevice> device;
  nQXAPALS100::tExtendedStatus constructed;  // with the place of its code
};

} // namespace pcitest
