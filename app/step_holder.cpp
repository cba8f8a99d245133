// The instruction-framework resources on the board's FPGA: while the device is started, the holder
// of every engine control is built over the device's instruction target, the root of the FPGA's
// subsystem tree, the list-mode read resources' stores and the reservation resources' activity
// registry. --ifw lists every member's construction status and the engines' subsystem numbers;
// --list-initiate SUBSYSTEM runs that subsystem's list initiate and shows which controls rewrite
// their registers at their next configuration.
#include <string>

#include "board/board.h"
#include "device_core/device.h"
#include "engine_control/instruction_framework_resources.h"
#include "platform/memory/memory.h"
#include "register_access/hub/io_accessors.h"
#include "register_access/listmode/read_resources/list_mode_register_read_resources.h"
#include "instruction_step.h"
#include "sim_steps.h"

namespace step_holder {
namespace {

// The parts of the driver whose codes the step prints: the engine controls, the DSP blocks and the instruction
// framework.
constexpr sim::Parts kAnswered = sim::Part::Engines | sim::Part::Dsp | sim::Part::RegisterAccess;

using nQXAPALS100::tStatus;
using nQX9713K000::nQXAPAL000::createObject;
using nQX9713K000::nQXAPAL000::deleteObject;
constexpr char kStep[] = "holder";

// ---- Options -------------------------------------------------------------------------------------

bool listMembers = false;
std::string listInitiateText;
struct {
  bool given = false;
  uint8_t subsystem = 0;
} listInitiate;

std::string checkSubsystem(const std::string& text) {
  uint64_t value = 0;
  const std::string why = sim::parseNumber(text, 255, value);
  if (!why.empty()) return "the subsystem \"" + text + "\": " + why;
  listInitiate.given = true;
  listInitiate.subsystem = static_cast<uint8_t>(value);
  return "";
}

void addOptions(sim::Options& options, sim::Context&) {
  options.flag("--ifw", listMembers,
               "List the instruction-framework resources' members with their construction statuses and the "
               "engines' subsystem numbers");
  options.text("--list-initiate", "SUBSYSTEM", listInitiateText,
               "Run the list initiate of SUBSYSTEM (0 to 255) on the instruction-framework resources and show the "
               "controls it marked dirty with the instructions of their next configuration",
               checkSubsystem);
}

// ---- The run -------------------------------------------------------------------------------------

// Instructions the FPGA received while configure ran.
template <class Configure>
size_t instructionsOf(board::fpga::InstructionEngine& engine, Configure configure) {
  engine.clearExecuted();
  engine.setRecording(true);
  configure();
  engine.setRecording(false);
  const size_t count = engine.executed().size();
  engine.clearExecuted();
  return count;
}

// The settling controls are the controls a list initiate marks whose next configuration shows it
// directly: an unchanged Configure value is written again once marked.
void showListInitiate(board::Board& simulated, cbak::InstructionFrameworkResources& holder) {
  tStatus status;
  holder.onListInitiate(listInitiate.subsystem, status);
  sim::report(kStep, "list initiate on subsystem %u: status %s", listInitiate.subsystem,
              sim::statusText(status.getCode(), kAnswered).c_str());
  struct Control {
    const char* name;
    wqtifwprim::SettlingControl* (cbak::InstructionFrameworkResources::*get)(tStatus&);
  };
  const Control controls[] = {
      {"acquisition settling control 0", &cbak::InstructionFrameworkResources::getAcqSettlingControl0},
      {"acquisition settling control 1", &cbak::InstructionFrameworkResources::getAcqSettlingControl1},
      {"generation settling control 0", &cbak::InstructionFrameworkResources::getGenSettlingControl0},
      {"generation settling control 1", &cbak::InstructionFrameworkResources::getGenSettlingControl1},
      {"engine 2603 settling control 0", &cbak::InstructionFrameworkResources::getEngine2603SettlingControl0},
      {"engine 2603 settling control 1", &cbak::InstructionFrameworkResources::getEngine2603SettlingControl1},
  };
  size_t marked = 0;
  for (const Control& c : controls) {
    tStatus got;
    wqtifwprim::SettlingControl* control = (holder.*c.get)(got);
    if (control == nullptr) continue;
    tStatus configured;
    const size_t count = instructionsOf(simulated.fpga().engine(), [&] { control->disableSettlingIrq(configured); });
    if (count == 0) continue;
    ++marked;
    sim::report(kStep, "  %s (subsystem %u): marked dirty, next configuration %zu instruction%s, status %s", c.name,
                control->getSubsystem(), count, count == 1 ? "" : "s",
                sim::statusText(configured.getCode(), kAnswered).c_str());
  }
  if (marked == 0) sim::report(kStep, "  no settling control of subsystem %u", listInitiate.subsystem);
}

bool runIfw(sim::Context& context) {
  sim::InstructionStep path;
  if (!path.open(context, kStep)) return false;
  auto* simulated = path.simulated;
  auto* device = path.device;
  qxifw::InstructionTarget* target = path.target;
  const qxifw::ContextInterface* root = path.root;
  ListModeRegisterReadResources* readResources = path.readResources;
  tStatus status;
  // The device's own holder while its instrument FPGA is loaded (a second one would find the
  // engines' activities registered already); otherwise one of the step's own.
  cbak::InstructionFrameworkResources* own = nullptr;
  cbak::InstructionFrameworkResources* holder = device->getInstructionFrameworkResources();
  if (holder == nullptr) {
    holder = own = createObject<cbak::InstructionFrameworkResources>(
        status, target, root, &readResources->getPollerStore(), readResources->getStatusRegisterCheckPoolStore(),
        &device->getReservationResources().getActivityManager(), false);
  }
  sim::report(kStep, "holder: %s", own == nullptr ? "the device's" : "built by the step");
  bool ok = holder != nullptr;
  if (ok) {
    uint32_t failed = 0;
    for (uint32_t i = 0; i < cbak::InstructionFrameworkResources::kMemberCount; ++i) {
      const auto member = holder->getMemberStatus(i);
      if (member.status->isFatal()) ++failed;
      if (listMembers || member.status->isFatal())
        sim::report(kStep, "  %-30s status %s", member.name,
                    sim::statusText(member.status->getCode(), kAnswered).c_str());
    }
    sim::report(kStep, "subsystems: generation %u, acquisition %u, engine 2603 %u, network-analyzer acquisition %u",
                holder->getGenerationSubsystem(), holder->getAcquisitionSubsystem(), holder->getEngine2603Subsystem(),
                holder->getVnaAcquisitionSubsystem());
    sim::report(kStep, "holder: %u members, %u failed", cbak::InstructionFrameworkResources::kMemberCount, failed);
    ok = failed == 0;
    if (listInitiate.given) showListInitiate(*simulated, *holder);
  } else {
    sim::report(kStep, "building the holder: status %s", sim::statusText(status.getCode(), kAnswered).c_str());
  }
  deleteObject(own);
  return ok;
}

sim::StepRegistration holderStep(770, kStep, runIfw, addOptions);

} // namespace
} // namespace step_holder
