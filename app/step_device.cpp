// Offering the simulated board's PCI function to the driver through the bus services, and taking
// it away again before the driver unloads.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "board/board.h"
#include "device_core/device.h"
#include "engine_control/instruction_framework_resources.h"
#include "kalsim/kalsim.h"
#include "kalsim/bus.h"
#include "kalsim/pci.h"
#include "kalsim/user.h"
#include "sim_steps.h"

namespace sim {

// Holds the one board description the program shares. The function-local static is built on the
// first call and handed out by reference, so an option handler such as the one for --iq-variant
// changes the same object that addDevice later gives to the Board constructor. Settings therefore
// have to be in it before the device step runs.
board::BoardConfig& deviceBoardConfig() {
  static board::BoardConfig config;
  return config;
}

} // namespace sim

namespace step_device {
namespace {

// The context keeps the board as an untyped pointer, so this cast is right only while addDevice is
// what stores it. The result is null before addDevice has run and again after removeDevice.
board::Board* boardOf(sim::Context& context) { return static_cast<board::Board*>(context.board); }

// --inject-shutdown: the board's cause bits, 4 or 0 (-1: none).
std::string injectShutdownText;
// Cause 0 is a real request, which is why "none" is -1 and addDevice tests for >= 0 rather than
// for non-zero.
int shutdownCause = -1;

// Compares the text itself, so "04" or "0x4" is refused. A non-empty return is the complaint;
// shutdownCause changes only when the text is accepted.
std::string checkShutdownCause(const std::string& text) {
  if (text != "4" && text != "0") return "the shutdown cause \"" + text + "\": 4 or 0";
  shutdownCause = text == "4" ? 4 : 0;
  return "";
}

void addOptions(sim::Options& options, sim::Context&) {
  options.text("--inject-shutdown", "CAUSE", injectShutdownText,
               "After the start, shut the FPGA down with cause bit CAUSE (4 or 0) and show the recovery (the FPGA "
               "reloaded from flash, the shutdown's code answered until a reset), then reset the device for the "
               "later steps",
               checkShutdownCause);
}

// The stage statuses in one line, the start's times, the counters, the image and the topography.
void reportStart(const nQX9713K000::tDeviceRfVyr& device, board::Board& simulated, uint64_t virtualNs,
                 double wallMs) {
  // A stage keeps the code of whatever part of its bring-up failed: every part may have answered.
  const auto text = [](const nQXAPALS100::tStatus& status) { return sim::statusText(status.getCode()); };
  sim::report("device", "stage statuses: hardware %s, basecard %s, IQ daughter cards %s, instrument FPGA %s, overall %s",
              text(device.getHardwareStatus()).c_str(), text(device.getBasecardStatus()).c_str(),
              text(device.getIqDaughterCardStatus()).c_str(), text(device.getInstrumentFpgaStatus()).c_str(),
              text(device.getOverallStatus()).c_str());
  // Under --real-time the platform clock is the machine's: one time, the wall's.
  if (kalsim::clock::mode() == kalsim::TimeMode::Virtual) {
    sim::report("device", "start: %s, %.1f ms wall", sim::platformTime(virtualNs).c_str(), wallMs);
  } else {
    sim::report("device", "start: %.1f ms wall", wallMs);
  }
  const board::CpldLoad load = simulated.cpld().lastLoad();
  sim::report("device", "built-in image: %llu words streamed, FPGA reloads %u",
              static_cast<unsigned long long>(load.receivedWords), simulated.reload().reloads());
  // The const_cast is there because the manager is fetched through a non-const reference; the
  // lines below only read from it.
  auto* manager = const_cast<nQX9713K000::tDeviceRfVyr&>(device).getRoutingResourcesManager();
  const auto* resources = manager->getRoutingResources();
  // Without a topography the line prints 0 terminals and 0 edges instead of following a null
  // pointer.
  sim::report("device", "routing topography: %u terminals, %u edges",
              resources != nullptr ? resources->getTopInfo().terminalCount : 0,
              resources != nullptr ? resources->getTopInfo().edgeCount : 0);
}

// Raises the FPGA shutdown and waits (real time, bounded) until the recovery reopened the gate; shows
// what the recovery left (the FPGA reloaded from flash, the shutdown's code answered by the requests
// of levels 2 to 4), then resets the device as a user would, so the later steps find it whole.
bool injectShutdown(nQX9713K000::tDeviceRfVyr& device, board::Board& simulated) {
  // Taken before the shutdown is raised, because the wait below measures the recovery against it.
  const uint32_t starts = device.getStartCount();
  // What the start left (a board fault may have failed a stage): the reset is to bring that back.
  const int32_t started = device.getOverallStatus().getCode();
  const unsigned reloads = simulated.reload().reloads();
  // Turns the bit number into a mask: cause 4 becomes 1 << 4 = 0x10, cause 0 becomes 1 << 0 =
  // 0x01.
  simulated.reload().injectShutdown(shutdownCause == 4 ? 0x10 : 0x01);
  bool recovered = false;
  // Up to 20000 sleeps of at least 1 ms each give the 20 s limit, counted on the machine's clock
  // and not the virtual one.
  for (int i = 0; i < 20000 && !recovered; ++i) {
    // Both conditions must hold in the same poll. The count has to be exactly two above the
    // baseline, so a start count of 1 must become 3; any other number of starts keeps the loop
    // going until the limit.
    recovered = device.getStartCount() == starts + 2 && device.getIOGate() == 2;
    if (!recovered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Printed before the outcome is tested, so the error code is shown for a failed recovery too.
  sim::report("device", "shutdown with cause bit %d: deviceErrorCode %d, instrument FPGA %s", shutdownCause,
              device.getDeviceErrorCode(), sim::statusText(device.getInstrumentFpgaStatus().getCode()).c_str());
  if (!recovered) {
    sim::report("device", "no recovery within 20 s: start count %u, I/O gate %s", device.getStartCount(),
                sim::gateText(device.getIOGate()).c_str());
    return false;
  }
  sim::report("device", "recovered: the FPGA reloaded from flash (reloads %u -> %u), start count %u, I/O gate %s",
              reloads, simulated.reload().reloads(), device.getStartCount(),
              sim::gateText(device.getIOGate()).c_str());
  nQXAPALS100::tStatus status;
  // This result is only shown; it does not decide what the function returns.
  device.selfTest(status);
  sim::report("device", "rfplat_selfTest: status %s (the shutdown's code until a reset)",
              sim::statusText(status.getCode(), sim::Part::Device).c_str());
  nQXAPALS100::tStatus reset;
  device.resetDevice(reset);
  // The earlier self-test left its code in this object, so it is replaced to let the second
  // self-test report its own result alone.
  status = nQXAPALS100::tStatus();
  device.selfTest(status);
  sim::report("device", "reset after the recovery: status %s; deviceErrorCode %d, overall %s, rfplat_selfTest %s",
              sim::statusText(reset.getCode()).c_str(), device.getDeviceErrorCode(),
              sim::statusText(device.getOverallStatus().getCode()).c_str(),
              sim::statusText(status.getCode(), sim::Part::Device).c_str());
  // The verdict compares with the code from the start, not with success. If the start left -52006,
  // a reset that ends in -52006 passes, and one that ends in any other code fails.
  const int32_t now = device.getOverallStatus().getCode();
  if (now == started) return true;
  sim::report("device", "the reset left overall %s where the start left %s", sim::statusText(now).c_str(),
              sim::statusText(started).c_str());
  return false;
}

// The readiness statuses, the counters, the interfaces and the device properties.
void reportDevice(const nQX9713K000::tDeviceRfVyr& device) {
  struct Stage {
    const char* name;
    const nQXAPALS100::tStatus& status;
  };
  const Stage stages[] = {{"hardware", device.getHardwareStatus()},
                          {"basecard", device.getBasecardStatus()},
                          {"IQ daughter cards", device.getIqDaughterCardStatus()},
                          {"instrument FPGA", device.getInstrumentFpgaStatus()},
                          {"fatal", device.getFatalStatus()},
                          {"overall", device.getOverallStatus()}};
  // The longest stage name has 17 characters, so a width of 18 keeps the status column aligned; a
  // longer name needs a wider field.
  for (const Stage& stage : stages) {
    sim::report("device", "%-18s status %s", stage.name, sim::statusText(stage.status.getCode()).c_str());
  }
  sim::report("device", "start count %u, generation %u, device error code %d, I/O gate %s", device.getStartCount(),
              device.getGeneration(), device.getDeviceErrorCode(), sim::gateText(device.getIOGate()).c_str());
  for (const kalsim::user::InterfaceInfo& interface : kalsim::user::interfaces()) {
    sim::report("device", "interface %u: %s%s", interface.index, interface.name.c_str(),
                interface.addEventSent ? " (add event sent)" : "");
  }
  for (const kalsim::user::PropertyInfo& property : kalsim::user::properties()) {
    if (property.kind != 0) continue;
    // The size alone cannot tell a number from a text: three characters and their terminating zero
    // also take four bytes. Names known to hold text are therefore excluded here, as are those
    // that begin with "vyr". A new text property that can be four bytes long needs its name added,
    // or it prints as a number.
    if (property.value.size() == 4 && property.name != "serialNumber" && property.name != "manufacturerName" &&
        property.name != "modelName" && property.name.rfind("vyr", 0) != 0) {
      uint32_t value = 0;
      // Copied rather than cast, since the byte buffer promises no alignment for a uint32_t.
      std::memcpy(&value, property.value.data(), 4);
      sim::report("device", "property %s %u", property.name.c_str(), value);
    } else {
      // Printing with %s relies on the value carrying its own terminating zero.
      sim::report("device", "property %s \"%s\"", property.name.c_str(),
                  reinterpret_cast<const char*>(property.value.data()));
    }
  }
}

bool addDevice(sim::Context& context) {
  auto* simulated = new board::Board(sim::deviceBoardConfig());
  // Stored before the driver sees the function, so removeDevice can still find and delete the
  // board when the start fails.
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

  // Both clocks are read right around the insertion, so the times cover the add-device call and
  // none of the reporting.
  const uint64_t virtualStart = kalsim::clock::peekNs();
  const auto wallStart = std::chrono::steady_clock::now();
  const int32_t result = kalsim::bus::insertPciFunction(function);
  const double wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count();
  const uint64_t virtualNs = kalsim::clock::peekNs() - virtualStart;
  context.device = kalsim::bus::deviceOf(function);
  sim::report("device", "add-device callback returned %s; device object %s",
              sim::statusText(result, sim::Part::Platform).c_str(),
              context.device != nullptr ? "created" : "not created");
  sim::report("device", "interfaces registered: %zu, properties registered: %zu, DMA mask 0x%llx, MSI %s",
              kalsim::user::interfaces().size(), kalsim::user::properties().size(),
              static_cast<unsigned long long>(kalsim::pci::dmaMask(function)),
              kalsim::pci::msiGranted(function) ? "granted" : "not granted");
  // Tests the device object and not the result, so a start that returned an error but left a
  // device is still reported in full.
  if (context.device != nullptr) {
    auto& device = *static_cast<nQX9713K000::tDeviceRfVyr*>(context.device);
    reportStart(device, *simulated, virtualNs, wallMs);
    reportDevice(device);
    if (shutdownCause >= 0 && !injectShutdown(device, *simulated)) return false;
  }
  return result == 0 && context.device != nullptr;
}

// Undoes addDevice in reverse: the driver gives up the device while the board still exists to
// answer it, then the function is detached and the board deleted. With no board there is nothing
// to undo, and that counts as success.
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
  // Counted once device and board are gone, so a node still alive was left behind and fails the
  // step.
  const uint64_t nodes = kalsim::bus::liveNodes();
  sim::report("device", "board detached; bus-services nodes left: %llu", static_cast<unsigned long long>(nodes));
  return nodes == 0;
}

// The pair is registered under 20 and 990, around the dma step's 500, which needs the board and
// device pointers that addDevice sets and removeDevice clears.
sim::StepRegistration add(20, "device", addDevice, addOptions, {.needs = "load"});
sim::StepRegistration remove(990, "device", removeDevice);

} // namespace
} // namespace step_device
