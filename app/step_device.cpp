// Offering the simulated board's PCI function to the driver through the bus services, and taking
// it away again before the driver unloads.
#include "board/board.h"
#include "kalsim/bus.h"
#include "kalsim/pci.h"
#include "kalsim/user.h"
#include "sim_steps.h"

namespace {

board::Board* boardOf(sim::Context& context) { return static_cast<board::Board*>(context.board); }

bool addDevice(sim::Context& context) {
  auto* simulated = new board::Board;
  context.board = simulated;
  sim::report("device", "%s", simulated->describe().c_str());
  kalsim::pci::Function* function = simulated->pci().attach();
  const nQXKAL200_tPCIFunction description = kalsim::pci::describe(function);
  sim::report("device", "PCI function %02X:%02X.%u: vendor 0x%04X device 0x%04X subsystem 0x%04X:0x%04X revision %u",
              description.bus, description.device, description.function, description.vendorId,
              description.deviceId, description.subsystemVendorId, description.subsystemId, description.revision);
  sim::report("device", "BAR 0 at 0x%llx, %llu KiB; legacy interrupt %u",
              static_cast<unsigned long long>(description.bars[0].address),
              static_cast<unsigned long long>(description.bars[0].size / 1024), description.interruptLine);

  const int32_t result = kalsim::bus::insertPciFunction(function);
  context.device = kalsim::bus::deviceOf(function);
  sim::report("device", "add-device callback returned %s; device object %s", sim::statusText(result).c_str(),
              context.device != nullptr ? "created" : "not created");
  sim::report("device", "interfaces registered: %zu, properties registered: %zu, DMA mask 0x%llx, MSI %s",
              kalsim::user::interfaces().size(), kalsim::user::properties().size(),
              static_cast<unsigned long long>(kalsim::pci::dmaMask(function)),
              kalsim::pci::msiGranted(function) ? "granted" : "not granted");
  // The driver answers for itself; the step fails only when the platform could not offer the function.
  return result != nQXKAL_kStatusNotPresent;
}

bool removeDevice(sim::Context& context) {
  board::Board* simulated = boardOf(context);
  if (simulated == nullptr) return true;
  if (context.device != nullptr) {
    kalsim::bus::removePciFunction(simulated->pci().handle());
    sim::report("device", "device removed");
  }
  context.device = nullptr;
  simulated->pci().detach();
  delete simulated;
  context.board = nullptr;
  const uint64_t nodes = kalsim::bus::liveNodes();
  sim::report("device", "board detached; bus-services nodes left: %llu", static_cast<unsigned long long>(nodes));
  return nodes == 0;
}

sim::StepRegistration add(20, "device", addDevice);
sim::StepRegistration remove(990, "device", removeDevice);

} // namespace
