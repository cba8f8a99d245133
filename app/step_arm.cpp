// The device's register maps by name: how many the registry holds, and with --arm-list each name
// in registry order (the names the register-map requests take).
#include <string>
#include <vector>

#include "device_core/device.h"
#include "sim_steps.h"

namespace step_arm {
namespace {

// The parts of the driver whose codes the step prints: register maps by name, the registry and the register access
// under them.
constexpr sim::Parts kAnswered = sim::Part::Arm | sim::Part::Registry | sim::Part::RegisterAccess;

constexpr const char kStep[] = "arm";

bool listNames = false;

void addOptions(sim::Options& options, sim::Context&) {
  options.flag("--arm-list", listNames, "List the names of the device's register maps by name, in registry order");
}

bool runArm(sim::Context& context) {
  auto* device = static_cast<nQX9713K000::tDeviceRfVyr*>(context.device);
  if (device == nullptr) {
    sim::report(kStep, "no device");
    return false;
  }
  armki::ARMDispatcher& registry = *device->getARMDispatcher();
  const unsigned long count = registry.getNumberOfRegistrations();
  if (listNames && count != 0) {
    std::vector<char> slots(count * qxregitools::kNameSlotSize, 0);
    nQXAPALS100::tStatus status;
    registry.getRegistrationNames(slots.data(), slots.size(), status);
    if (status.isFatal()) {
      sim::report(kStep, "names: status %s", sim::statusText(status.getCode(), kAnswered).c_str());
      return false;
    }
    for (unsigned long index = 0; index < count; ++index) {
      sim::report(kStep, "  %s", slots.data() + index * qxregitools::kNameSlotSize);
    }
  }
  sim::report(kStep, "register maps by name: %lu", count);
  return true;
}

sim::StepRegistration arm(65, kStep, runArm, addOptions);

} // namespace
} // namespace step_arm
