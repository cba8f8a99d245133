// The engine controls on the board's FPGA: while the device is started, the engine register
// resources (register maps, data-path and scale-by-two controls of every engine register block)
// and the trigger controls are built over the device's accessor hub, as the instruction-framework
// resources hold them. --engines lists the blocks with their data-path facts; --trigger programs one
// trigger and shows the instructions the FPGA received.
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "device_core/device.h"
#include "engine_control/engine_register_resources.h"
#include "engine_control/trigger_controls.h"
#include "platform/containers/vector.h"
#include "platform/memory/memory.h"
#include "register_access/hub/io_accessors.h"
#include "register_access/listmode/read_resources/list_mode_register_read_resources.h"
#include "routing_reservation/reservation/reservation_types.h"
#include "sim_steps.h"

namespace {

using nQXAPALS100::tStatus;
using nQX9713K000::nQXAPAL000::createObject;
using nQX9713K000::nQXAPAL000::deleteObject;
constexpr char kStep[] = "engines";

// ---- Options -------------------------------------------------------------------------------------
// Each control of the step adds its option here, with its check, and its part of the run below.

// --engines: list the register blocks found.
bool listBlocks = false;

// --trigger ID:TYPE: one trigger to program.
std::string triggerText;
struct TriggerRequest {
  bool given = false;
  int32_t id = 0;
  uint32_t type = 0;
} trigger;

std::string checkTrigger(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return "\"" + text + "\" is not ID:TYPE (for example 1:2 or -1:2)";
  const std::string id = text.substr(0, colon);
  const bool negative = !id.empty() && id[0] == '-';
  uint64_t magnitude = 0, type = 0;
  std::string why = sim::parseNumber(negative ? id.substr(1) : id, 0x7FFFFFFF, magnitude);
  if (!why.empty()) return "the trigger ID of \"" + text + "\": " + why;
  why = sim::parseNumber(text.substr(colon + 1), 0xFFFFFFFF, type);
  if (!why.empty()) return "the trigger type of \"" + text + "\": " + why;
  trigger.given = true;
  trigger.id = negative ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
  trigger.type = static_cast<uint32_t>(type);
  return "";
}

void addOptions(sim::Options& options, sim::Context&) {
  options.flag("--engines", listBlocks,
               "List the engine register blocks of the FPGA's subsystem tree (path, subsystem, version, status) "
               "with the data-delay range and the routing and PFI0 delays of their data paths");
  options.text("--trigger", "ID:TYPE", triggerText,
               "Program trigger ID (1 to 7 generation, -1 to -5 acquisition, written --trigger=-1:2) with trigger "
               "type TYPE and show the instructions the FPGA received",
               checkTrigger);
}

// ---- What the step builds ------------------------------------------------------------------------

// The path of context from root as "2400.0/2402.0", or "" when it is not below root.
bool pathTo(const qxifw::ContextInterface* from, const qxifw::ContextInterface* wanted, std::string& path) {
  if (from == wanted) return true;
  tStatus status;
  qxhtl::Vector<const qxifw::ContextInterface*> children;
  from->getChildren(children, status);
  for (const qxifw::ContextInterface* child : children) {
    const qxifw::ContextInfo info = child->getInfo(status);
    std::string step = std::to_string(info.UID) + "." + std::to_string(info.instance);
    std::string below = path.empty() ? step : path + "/" + step;
    if (pathTo(child, wanted, below)) {
      path = below;
      return true;
    }
  }
  return false;
}

std::string describe(const qxifw::ContextInterface* root, const qxifw::ContextInterface& context) {
  std::string path;
  pathTo(root, &context, path);
  tStatus status;
  const qxifw::ContextInfo info = context.getInfo(status);
  uint8_t subsystem = 0;
  context.getSubsystemAndOffset(&subsystem, nullptr, status);
  return path + "  subsystem " + std::to_string(subsystem) + "  version " + std::to_string(info.version) +
         " (oldest " + std::to_string(info.oldestCompatibleVersion) + ")";
}

std::string fixedPoint(const qxfxptype::Number& number) {
  const qxfxptype::Configuration& format = number.getConfiguration();
  const int fraction = format.wordLength() - format.integerWordLength();
  char text[64];
  std::snprintf(text, sizeof text, "0x%llx (%s%u.%d)", static_cast<unsigned long long>(number.raw()),
                format.isSigned() ? "signed " : "", static_cast<unsigned>(format.wordLength()), fraction);
  return text;
}

void listGeneration(const qxifw::ContextInterface* root, const wqtifwprim::GenRegsResources& resources) {
  resources.getMap().forEach([&](const qxifw::ContextInterface& context, wqtifwprim::internal::GenRegsRecord& record) {
    sim::report(kStep, "generation registers %s  status %s", describe(root, context).c_str(),
                sim::statusText(record.status.getCode()).c_str());
    if (record.dataPath == nullptr || record.status.isFatal()) return true;
    tStatus status;
    int16_t minimum = 0, maximum = 0;
    record.dataPath->readDataDelayRange(minimum, maximum, status);
    sim::report(kStep, "  data delay %d to %d fine steps; routing delay %s, PFI0 delay %s", minimum, maximum,
                fixedPoint(record.dataPath->getRoutingDelay(status)).c_str(),
                fixedPoint(record.dataPath->getPFI0FpgaDelay(status)).c_str());
    return true;
  });
}

void listAcquisition(const qxifw::ContextInterface* root, const wqtifwprim::AcqRegsResources& resources) {
  resources.getMap().forEach([&](const qxifw::ContextInterface& context, wqtifwprim::internal::AcqRegsRecord& record) {
    sim::report(kStep, "acquisition registers %s  status %s", describe(root, context).c_str(),
                sim::statusText(record.status.getCode()).c_str());
    if (record.dataPath == nullptr || record.status.isFatal()) return true;
    tStatus status;
    sim::report(kStep, "  no data delay; routing delay %s, PFI0 delay %s",
                fixedPoint(record.dataPath->getRoutingDelay(status)).c_str(),
                fixedPoint(record.dataPath->getPFI0FpgaDelay(status)).c_str());
    return true;
  });
}

// Programs the requested trigger on its engine's control and shows what reached the FPGA.
bool programTrigger(board::Board& simulated, wqtifwprim::TriggerResources& triggers) {
  const qxifw::PathElement generation[] = {{2400, 0}, {2402, 0}};
  const qxifw::PathElement acquisition[] = {{2401, 0}, {2403, 0}};
  tStatus status;
  trigki::TriggerControlInterface* control =
      triggers.createTriggerSession(trigger.id > 0 ? generation : acquisition, 2, status);
  board::fpga::InstructionEngine& engine = simulated.fpga().engine();
  engine.clearExecuted();
  engine.setRecording(true);
  if (control != nullptr) control->programTrigger(trigger.id, trigki::TriggerConfiguration{trigger.type, 0, 0, 0, 0, 0}, status);
  engine.setRecording(false);
  sim::report(kStep, "trigger %d type %u: status %s", trigger.id, trigger.type, sim::statusText(status.getCode()).c_str());
  for (const board::fpga::InstructionEngine::Executed& e : engine.executed()) {
    if (e.write) {
      sim::report(kStep, "  write subsystem %u register %llu = 0x%llx", e.subsystem,
                  static_cast<unsigned long long>(e.address), static_cast<unsigned long long>(e.data));
    } else {
      sim::report(kStep, "  read subsystem %u register %llu", e.subsystem, static_cast<unsigned long long>(e.address));
    }
  }
  if (engine.executed().empty()) sim::report(kStep, "  no instruction");
  engine.clearExecuted();
  return status.isNotFatal();
}

bool runEngines(sim::Context& context) {
  auto* simulated = static_cast<board::Board*>(context.board);
  auto* device = static_cast<nQX9713K000::tDeviceRfVyr*>(context.device);
  nQX9713K000::IoAccessors* hub = device != nullptr ? device->getIoAccessors() : nullptr;
  if (simulated == nullptr || hub == nullptr) {
    sim::report(kStep, "no started device with an accessor hub");
    return false;
  }
  tStatus status;
  hub->createIFifoRegisterAccessor(status);
  hub->createInstructionTargets(status);
  qxifw::InstructionTarget* target = hub->getInstructionTarget(status);
  const qxifw::ContextInterface* root = hub->getRootContext(status);
  if (status.isFatal() || target == nullptr || root == nullptr) {
    sim::report(kStep, "instruction targets: status %s", sim::statusText(status.getCode()).c_str());
    hub->destroyInstructionTargets();
    return false;
  }

  // The device's pollers and check pools, and an activity registry of the step's own.
  ListModeRegisterReadResources* readResources = device->getListModeReadResources();
  ListModeRegisterReadResources* ownReadResources = nullptr;
  if (readResources == nullptr) readResources = ownReadResources = createObject<ListModeRegisterReadResources>(status, status);
  rfkyoreserve_impl::DeviceActivityAccessManager activities(
      rfkyoreserve::kReservationFailure, rfkyoreserve::kReservationFailure, rfkyoreserve::kReservationFailure,
      rfkyoreserve::kReservationFailure, rfkyoreserve::kReservationFailure);
  auto* generation = createObject<wqtifwprim::GenRegsResources>(
      status, *target, &readResources->getPollerStore(), readResources->getStatusRegisterCheckPoolStore(), &activities, root);
  auto* acquisition = createObject<wqtifwprim::AcqRegsResources>(
      status, *target, &readResources->getPollerStore(), readResources->getStatusRegisterCheckPoolStore(), &activities, root);
  // The shared trigger registers, where the tree has them.
  tStatus sharedLookup;
  const qxifw::PathElement sharedPath[] = {{2406, 0}, {2408, 0}};
  const qxifw::ContextInterface* sharedContext = qxifw::followPath(root, sharedPath, 2, sharedLookup);
  std::unique_ptr<qxifw::InstructionTargetMXRM> sharedAccessor;
  std::unique_ptr<nWQTSharedRegisters::tWQTSharedRegisters> shared;
  if (sharedContext != nullptr) {
    sharedAccessor = std::make_unique<qxifw::InstructionTargetMXRM>(*target, *sharedContext, true);
    shared = std::make_unique<nWQTSharedRegisters::tWQTSharedRegisters>(sharedAccessor.get(), 0, 0, 0xFFFFFFFF);
  }
  wqtifwprim::TriggerResourcesFactory triggerFactory;
  wqtifwprim::TriggerResources* triggers = triggerFactory.create(acquisition, generation, shared.get(), root, status);
  bool ok = status.isNotFatal() && triggers != nullptr;

  if (ok) {
    size_t generationBlocks = 0, acquisitionBlocks = 0;
    generation->getMap().forEach([&](const auto&, auto&) { return ++generationBlocks, true; });
    acquisition->getMap().forEach([&](const auto&, auto&) { return ++acquisitionBlocks, true; });
    sim::report(kStep, "%zu generation and %zu acquisition register blocks; trigger controls status %s",
                generationBlocks, acquisitionBlocks, sim::statusText(triggers->getFactoryStatus().getCode()).c_str());
    if (listBlocks) {
      listGeneration(root, *generation);
      listAcquisition(root, *acquisition);
    }
    if (trigger.given) ok = programTrigger(*simulated, *triggers);
  } else {
    sim::report(kStep, "building the controls: status %s", sim::statusText(status.getCode()).c_str());
  }

  deleteObject(triggers);
  shared.reset();
  sharedAccessor.reset();
  deleteObject(acquisition);
  deleteObject(generation);
  deleteObject(ownReadResources);
  hub->destroyInstructionTargets();
  return ok;
}

sim::StepRegistration engines(760, kStep, runEngines, addOptions);

} // namespace
