// List mode on the simulated FPGA: a session on the generation engine's list engine compiles a
// small scripted commit (writes to an engine register map reached through instructions and to a
// snooped bus block behind the engine's baseband element), the program words are printed, and the
// simulated list engine runs them; the FPGA's registers must then hold what the same writes done
// directly leave there.
#include <map>
#include <optional>

#include "board/fpga/instruction_engine.h"
#include "board/fpga/list_engine.h"
#include "register_access/ifw/instruction_target_mxrm.h"
#include "register_access/ifw/subsystem_map.h"
#include "register_access/io_accessor.h"
#include "register_access/listmode/list_mode_resources.h"
#include "register_access/listmode/pcode/assembler.h"
#include "register_access/listmode/read_resources/list_mode_register_read_resources.h"
#include "register_access/listmode/snooping/snooping_manager.h"
#include "regmaps/ListDemoBlockRegMap.h"
#include "regmaps/ListDemoEngineRegMap.h"
#include "sim_steps.h"
#include "support/engine_target.h"

namespace step_listmode {
namespace {

// The parts of the driver whose codes the step prints: list mode and the instruction framework under it.
constexpr sim::Parts kAnswered = sim::Part::ListMode | sim::Part::RegisterAccess;

using nQXAPALS100::tStatus;

constexpr uint8_t kGenerationSubsystem = 1;
constexpr uint8_t kAcquisitionSubsystem = 2;
constexpr uint32_t kBlockBusBase = 0x14000;

using EngineTarget = qxtest::CountingEngineTarget;

// The bus window of the block: a word store that counts the writes it sees.
class BusWindow : public qxvyr::kernel::IIoAccessor {
public:
  ~BusWindow() override {}
  uint32_t read32(uint32_t offset, tStatus& status) override {
    if (status.isFatal()) return 0xFFFFFFFF;
    return words[offset];
  }
  void write32(uint32_t offset, uint32_t value, tStatus& status) override {
    if (status.isFatal()) return;
    words[offset] = value;
    ++writes;
  }
  std::map<uint32_t, uint32_t> words;
  uint64_t writes = 0;
};

const char* opcodeName(uint16_t opcode, uint8_t flag) {
  switch (opcode) {
  case listmodek::pcode::kOpcodeBlock: return flag != 0 ? "filler" : "block";
  case listmodek::pcode::kOpcodeWait: return "wait";
  case listmodek::pcode::kOpcodeWrite: return "write";
  case listmodek::pcode::kOpcodePoll: return "poll";
  case listmodek::pcode::kOpcodeWaitForListTrigger: return "wait for list trigger";
  case listmodek::pcode::kOpcodeGenerateListEvent: return "generate list event";
  case listmodek::pcode::kOpcodeStatusCheck: return "status check";
  case listmodek::pcode::kOpcodeReadyForListTrigger: return "ready for list trigger";
  default: return "?";
  }
}

// The same script, compiled or done directly. Step 0 sets the engine up and the block's gain; step
// 1 waits for list trigger 0, retunes and applies, then signals list event 0.
void script(listmodek::Session* session, nListDemoEngineRegMap::tListDemoEngineRegMap& engine,
            nListDemoBlockRegMap::tListDemoBlockRegMap& block, tStatus& status) {
  if (session != nullptr) session->setListStepUnderCompile(0, status);
  engine.control.setMode(3, status).writeEnable(true, status, false);
  engine.frequency.writeFrequency(0x12345678ull, status, false);
  block.gain.writeGain(0x0400, status, false);
  block.routing.setSource(2, status).writeEnable(true, status, false);
  if (session != nullptr) {
    session->setListStepUnderCompile(1, status);
    session->waitForListTrigger(0, status);
  }
  engine.frequency.writeFrequency(0x23456789ull, status, false);
  block.gain.writeGain(0x0800, status, false);
  block.command.writeApply(true, status, false);
  if (session != nullptr) session->generateListEvent(0, status);
}

bool runListMode(sim::Context&) {
  board::fpga::InstructionEngine fpga;
  board::fpga::ListEngine listEngine(fpga, kGenerationSubsystem, 0x200);
  EngineTarget target(fpga);
  tStatus status;
  std::optional<qxifw::SubsystemMap> subsystems;
  subsystems.emplace(target, status);
  const qxifw::ContextInterface* root = subsystems->getContext(0, status);
  if (status.isFatal() || root == nullptr) {
    sim::report("listmode", "subsystem directory not read: %s", sim::statusText(status.getCode(), kAnswered).c_str());
    return false;
  }

  // Wired as the device wires it after an FPGA programming.
  SnoopingManager::SnoopingManager manager(target);
  listmodek::ListModeResources resources(manager.getInstructionTarget(), *root);
  ListModeRegisterReadResources readResources(status);
  readResources.setListModeSubsystems(kAcquisitionSubsystem, kGenerationSubsystem, status);
  const qxifw::PathElement registersPath[] = {{2400, 0}, {2402, 0}};
  const qxifw::PathElement basebandPath[] = {{2400, 0}, {1699, 0}, {1702, 0}};
  const qxifw::ContextInterface* registers = qxifw::followPath(root, registersPath, 2, status);
  const qxifw::ContextInterface* baseband = qxifw::followPath(root, basebandPath, 3, status);
  if (status.isFatal()) {
    sim::report("listmode", "FPGA elements not found: %s", sim::statusText(status.getCode(), kAnswered).c_str());
    return false;
  }
  qxifw::InstructionTargetMXRM engineAdapter(manager.getInstructionTarget(), *registers, true);
  nListDemoEngineRegMap::tListDemoEngineRegMap engineMap(&engineAdapter, 0, 0, 0xFFFFFFFF);
  BusWindow window;
  nListDemoBlockRegMap::tListDemoBlockRegMap block(&window, kBlockBusBase, 0, 0xFFFFFFFF);
  manager.addSnoopableRegMap(block, *baseband, kBlockBusBase, status);

  // The requests of a commit: a session on the generation engine's list engine, its listeners, the
  // commit with two list steps, the program.
  const qxifw::PathElement listPath[] = {{2400, 0}, {2404, 0}};
  listmodek::Session* session = resources.createSession(listPath, 2, status);
  if (session == nullptr) {
    sim::report("listmode", "no list-mode session: %s", sim::statusText(status.getCode(), kAnswered).c_str());
    return false;
  }
  listmodek::ListModeTraits traits{};
  session->getTraits(traits, status);
  sim::report("listmode", "list engine of subsystem %u: list mode %s, format %u (accepts from %u), triggers 0-%u, "
              "events 0-%u, %u ticks per unit",
              session->getSubsystem(), traits.listModeSupported != 0 ? "supported" : "NOT supported",
              traits.listFormatVersion, traits.oldestCompatibleListFormatVersion, traits.highestListTriggerIndex,
              traits.highestListEventIndex, traits.tickFactor);
  readResources.addListenersToSession(*session, status);
  manager.addListenersToSession(*session, status);
  session->startCommitSnooping(status);
  const uint64_t instructionsBefore = fpga.instructionCount();
  script(session, engineMap, block, status);
  const uint64_t instructionsDuring = fpga.instructionCount() - instructionsBefore;
  session->stopCommitSnooping(status);
  const uint32_t length = session->getBufferSizeInElements(status);
  const uint64_t* words = session->getBufferContents(status);
  if (status.isFatal()) {
    sim::report("listmode", "commit failed: %s", sim::statusText(status.getCode(), kAnswered).c_str());
    delete session;
    return false;
  }
  sim::report("listmode", "commit compiled %u words; the FPGA saw %llu instructions and the bus block %llu writes "
              "meanwhile", length, static_cast<unsigned long long>(instructionsDuring),
              static_cast<unsigned long long>(window.writes));
  for (uint32_t i = 0; i + 1 < length; i += 2) {
    const listmodek::pcode::ListInstruction instruction =
        listmodek::pcode::ListInstruction::fromWords(words[i], words[i + 1]);
    sim::report("listmode", "  %4u: 0x%016llx 0x%016llx  %-22s subsystem %u address 0x%x", i,
                static_cast<unsigned long long>(words[i]), static_cast<unsigned long long>(words[i + 1]),
                opcodeName(instruction.opcode, instruction.flag), instruction.subsystem, instruction.address);
  }

  // The simulated list engine runs the program; the same script done directly on a second FPGA
  // must leave the same registers.
  std::vector<uint64_t> program(words, words + length);
  const board::fpga::ListEngine::RunResult run = listEngine.run(program);
  board::fpga::InstructionEngine directFpga;
  EngineTarget directTarget(directFpga);
  qxifw::InstructionTargetMXRM directAdapter(directTarget, *registers, true);
  nListDemoEngineRegMap::tListDemoEngineRegMap directEngine(&directAdapter, 0, 0, 0xFFFFFFFF);
  BusWindow directWindow;
  nListDemoBlockRegMap::tListDemoBlockRegMap directBlock(&directWindow, kBlockBusBase, 0, 0xFFFFFFFF);
  tStatus directStatus;
  script(nullptr, directEngine, directBlock, directStatus);
  bool same = run.ok && directStatus.isNotFatal();
  for (uint64_t reg = 0; reg < 2; ++reg) same = same && fpga.peek(1, reg) == directFpga.peek(1, reg);
  // The block's words, where the bus element's registers hold them.
  uint64_t element = 0;
  baseband->getSubsystemAndOffset(nullptr, &element, directStatus);
  for (const auto& [address, value] : directWindow.words)
    same = same && fpga.peek(1, element + (address - kBlockBusBase)) == value;
  sim::report("listmode", "list engine ran %llu blocks, %llu writes, waited for triggers %zu times, generated %zu "
              "events: %s; registers %s the direct writes",
              static_cast<unsigned long long>(run.blocks), static_cast<unsigned long long>(run.writes),
              run.triggersWaited.size(), run.eventsGenerated.size(), run.ok ? "done" : run.error.c_str(),
              same ? "match" : "DO NOT match");
  delete session;
  return same && instructionsDuring == 0 && window.writes == 0;
}

sim::StepRegistration listMode(600, "listmode", runListMode, nullptr, {.needs = ""});

} // namespace
} // namespace step_listmode
