// Loading and unloading the driver through the module shell.
#include "sim_steps.h"

namespace step_load {
namespace {

// The parts of the driver whose codes the step prints: the platform's entry.
constexpr sim::Parts kAnswered = sim::Part::Platform;

// Loads through the shell, then checks the result by looking up what the load left registered;
// true needs a non-negative code and both records.
bool loadDriver(sim::Context& context) {
  const int32_t code = context.shell.load();
  sim::report("load", "nQXAPAL200_driverEntry returned %s", sim::statusText(code, kAnswered).c_str());
  // Only a negative code ends the step here; zero or a positive code goes on to the registration
  // checks.
  if (code < 0) return false;
  const nQXKAL200_tDriverRecord* record = kalsim::registeredDriver();
  const nBDS_tDriverRecord* bus = kalsim::registeredBusDriver();
  if (record == nullptr || bus == nullptr) {
    sim::report("load", "the driver did not register with both the kernel layer and the bus services");
    return false;
  }
  sim::report("load", "driver record: name \"%s\"", record->name);
  // Each entry point is reduced to whether its pointer is set. A null one prints as MISSING but
  // does not fail the step.
  const struct {
    const char* name;
    bool present;
  } fields[] = {
      {"open", record->open != nullptr},           {"close", record->close != nullptr},
      {"read", record->read != nullptr},           {"write", record->write != nullptr},
      {"ioctl", record->ioctl != nullptr},         {"unload", record->unload != nullptr},
      {"add device", record->addDevice != nullptr}, {"stop device", record->stopDevice != nullptr},
      {"map", record->mapMemory != nullptr},       {"unmap", record->unmapMemory != nullptr},
      {"final release", record->finalRelease != nullptr},
  };
  for (const auto& field : fields) sim::report("load", "  %-14s %s", field.name, field.present ? "set" : "MISSING");
  sim::report("load", "bus services record: name \"%s\", identity \"%s\"", bus->name,
              bus->identity != nullptr ? bus->identity->identity : "(none)");
  return true;
}

// Both checks read state after the unload, so a registration or heap block that outlives it fails
// the step.
bool unloadDriver(sim::Context& context) {
  context.shell.unload();
  const bool clean = kalsim::registeredDriver() == nullptr && kalsim::registeredBusDriver() == nullptr;
  sim::report("unload", "driver unloaded; registrations %s", clean ? "removed" : "STILL PRESENT");
  // One outstanding block is enough to return false, even when both registrations are gone.
  const uint64_t blocks = kalsim::heap::outstandingBlocks();
  sim::report("unload", "kernel heap blocks still held: %llu", static_cast<unsigned long long>(blocks));
  return clean && blocks == 0;
}

// Load and unload name each other in needs; their numbers, 10 and 1000, lie either side of the
// other steps' 550, 600 and 620.
sim::StepRegistration load(10, "load", loadDriver, nullptr, {.needs = "unload"});
sim::StepRegistration unload(1000, "unload", unloadDriver, nullptr, {.needs = "load"});

} // namespace
} // namespace step_load
