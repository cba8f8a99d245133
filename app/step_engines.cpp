// The engine controls on the board's FPGA: while the device is started, the engine register
// resources (register maps, data-path and scale-by-two controls of every engine register block)
// and the trigger controls are built over the device's accessor hub, as the instruction-framework
// resources hold them. --engines lists the blocks with their data-path facts; --trigger programs one
// trigger and shows the instructions the FPGA received; with --engines the waveform-generation,
// multi-record acquisition, Zelk and converter controls are built on their elements too, and
// --coarse-adjust runs one coarse adjustment on the generation engine's Zelk generator.
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "device_core/device.h"
#include "engine_control/engine_register_resources.h"
#include "engine_control/ftdc/command_control.h"
#include "engine_control/mra/command_control.h"
#include "engine_control/trigger_controls.h"
#include "engine_control/wgen/command_control.h"
#include "engine_control/zelksync/zelk_sync.h"
#include "platform/containers/vector.h"
#include "platform/memory/memory.h"
#include "platform/time/timeout.h"
#include "register_access/hub/io_accessors.h"
#include "register_access/listmode/read_resources/list_mode_register_read_resources.h"
#include "routing_reservation/reservation/reservation_types.h"
#include "instruction_step.h"
#include "sim_steps.h"

namespace step_engines {
namespace {

// The parts of the driver whose codes the step prints: the engine controls and the instruction framework under them.
constexpr sim::Parts kAnswered = sim::Part::Engines | sim::Part::RegisterAccess;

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
// Written by checkTrigger once the whole text has passed and read by runEngines and
// programTrigger. The given flag is the mark of a request, since type 0 is a valid choice.
struct TriggerRequest {
  bool given = false;
  int32_t id = 0;
  uint32_t type = 0;
} trigger;

// Splits at the first colon and checks each half by itself, then the two together. "-1:2" gives ID
// -1 and type 2, which is accepted because an acquisition trigger other than -5 takes types up to
// 4. "8:1" is refused for its ID and "-5:1" for its type.
std::string checkTrigger(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return "\"" + text + "\" is not ID:TYPE (for example 1:2 or -1:2)";
  int64_t id = 0;
  uint64_t type = 0;
  // Parsed against the full 32-bit range first, so the cast below is exact and an ID that is a
  // number but not a trigger gets the message that names the valid ones.
  std::string why = sim::parseSigned(text.substr(0, colon), INT32_MIN, INT32_MAX, id);
  if (!why.empty()) return "the trigger ID of \"" + text + "\": " + why;
  why = sim::parseNumber(text.substr(colon + 1), 0xFFFFFFFF, type);
  if (!why.empty()) return "the trigger type of \"" + text + "\": " + why;
  const int32_t value = static_cast<int32_t>(id);
  if (value == 0 || value > 7 || value < -5) {
    return "the trigger ID of \"" + text + "\": the generation engine's triggers are 1 to 7, the acquisition "
           "engine's -1 to -5";
  }
  // Types 0 to 4 program the trigger itself; on the generation engine any type above 4 makes trigger
  // 1 the peer-to-peer fullness trigger, offered here as 5. Acquisition trigger -5 takes 0 or 2.
  const uint64_t highest = value > 0 ? 5 : value == -5 ? 2 : 4;
  // For trigger -5 the upper limit is 2 and type 1 is excluded separately, which leaves 0 and 2.
  // Type 5 passes for any of the generation triggers 1 to 7.
  if (type > highest || (value == -5 && type == 1)) {
    return "the trigger type of \"" + text + "\": trigger " + std::to_string(value) + " takes " +
           (value > 0 ? "0 to 4, or 5 (trigger 1 becomes the peer-to-peer fullness trigger)"
                      : value == -5 ? "0 or 2" : "0 to 4");
  }
  // Stored only here, after the last check, so a refused text leaves no half-filled request
  // behind.
  trigger.given = true;
  trigger.id = value;
  trigger.type = static_cast<uint32_t>(type);
  return "";
}

// --coarse-adjust COUNT:TIMEOUT_MS: one coarse adjustment of the generation engine's Zelk generator.
std::string coarseText;
// Here too a flag marks the request, because "0:0" passes the check and could not be told from the
// initial values.
struct CoarseRequest {
  bool given = false;
  uint32_t count = 0;
  int32_t timeoutMs = 0;
} coarse;

// Checks only the form and that both numbers fit their fields. "5:-1" gives count 5 and timeout
// -1. A timeout such as -2 also passes, because refusing it is left to the driver, and the step
// then shows the driver's status.
std::string checkCoarse(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return "\"" + text + "\" is not COUNT:TIMEOUT_MS (for example 5:0 or 5:-1)";
  uint64_t count = 0;
  int64_t timeout = 0;
  std::string why = sim::parseNumber(text.substr(0, colon), 0xFFFFFFFF, count);
  if (!why.empty()) return "the count of \"" + text + "\": " + why;
  why = sim::parseSigned(text.substr(colon + 1), INT32_MIN, INT32_MAX, timeout);
  if (!why.empty()) return "the timeout of \"" + text + "\": " + why;
  coarse.given = true;
  coarse.count = static_cast<uint32_t>(count);
  coarse.timeoutMs = static_cast<int32_t>(timeout);
  return "";
}

// The step is not declared idle without options: runEngines builds the controls and prints the
// number of register blocks in any case, and the options add to that.
void addOptions(sim::Options& options, sim::Context&) {
  options.flag("--engines", listBlocks,
               "List the engine register blocks of the FPGA's subsystem tree (path, subsystem, version, status) "
               "with the data-delay range and the routing and PFI0 delays of their data paths, the decoded traits of "
               "the waveform-generation and multi-record acquisition engines and, per engine, the Zelk blocks and "
               "the fine time-to-digital converter's traits");
  options.text("--trigger", "ID:TYPE", triggerText,
               "Program trigger ID (1 to 7 generation, -1 to -5 acquisition, written --trigger=-1:2) with trigger "
               "type TYPE (0 to 4; -5 takes 0 or 2; 5 on a generation trigger makes trigger 1 the peer-to-peer "
               "fullness trigger) and show the instructions the FPGA received",
               checkTrigger);
  options.text("--coarse-adjust", "COUNT:TIMEOUT_MS", coarseText,
               "Run a coarse adjustment of COUNT steps on the generation engine's Zelk generator, waiting up to "
               "TIMEOUT_MS for it (-1: the longest wait, " +
                   std::to_string(nQX9713K000::nQXAPAL000::kMaximumCallerWaitMs) +
                   " ms; the driver refuses one below -1, which fails the step), and show its status, the instructions the FPGA received and the time it took (virtual; wall under --real-time)",
               checkCoarse);
}

// ---- What the step builds ------------------------------------------------------------------------

// The path of context from root as "2400.0/2402.0", or "" when it is not below root.
bool pathTo(const qxifw::ContextInterface* from, const qxifw::ContextInterface* wanted, std::string& path) {
  // On entry path holds the steps from the root down to from, and it is changed only on success.
  // The prefix is extended on the way down: at 2400.0 the child 2402.0 is searched with
  // "2400.0/2402.0", and the first match hands its text back up unchanged. A caller starts with an
  // empty string and the root.
  if (from == wanted) return true;
  tStatus status;
  qxhtl::Vector<const qxifw::ContextInterface*> children;
  from->getChildren(children, status);
  for (const qxifw::ContextInterface* child : children) {
    const qxifw::ContextInfo info = child->getInfo(status);
    std::string step = std::to_string(info.UID) + "." + std::to_string(info.instance);
    // A copy per child, so a branch without the wanted context does not disturb the prefix for its
    // siblings.
    std::string below = path.empty() ? step : path + "/" + step;
    if (pathTo(child, wanted, below)) {
      path = below;
      return true;
    }
  }
  return false;
}

// Gives a context's path, subsystem and versions as one text for the listings. The result of
// pathTo is not tested, so a context that is not below root shows an empty path in front of its
// other facts.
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

// Prints the raw value with its format, not the scaled number: the figure before the point is the
// word length and the one after it the fraction bits. A raw 0x1234 with word length 16 and 4
// integer bits prints as "0x1234 (16.12)". The longest possible text needs 51 characters with its
// terminator, so the buffer of 64 holds it.
std::string fixedPoint(const qxfxptype::Number& number) {
  const qxfxptype::Configuration& format = number.getConfiguration();
  const int fraction = format.wordLength() - format.integerWordLength();
  char text[64];
  std::snprintf(text, sizeof text, "0x%llx (%s%u.%d)", static_cast<unsigned long long>(number.raw()),
                format.isSigned() ? "signed " : "", static_cast<unsigned>(format.wordLength()), fraction);
  return text;
}

// Each block gets its status line first and its delays only if it can be read. The callback
// returns true from the early exit as well, so a block that failed looks no different to forEach
// from one that was read.
void listGeneration(const qxifw::ContextInterface* root, const wqtifwprim::GenRegsResources& resources) {
  resources.getMap().forEach([&](const qxifw::ContextInterface& context, wqtifwprim::internal::GenRegsRecord& record) {
    sim::report(kStep, "generation registers %s  status %s", describe(root, context).c_str(),
                sim::statusText(record.status.getCode(), kAnswered).c_str());
    // A record may exist without a data path or with a failed construction; the reads below need
    // both to be in order.
    if (record.dataPath == nullptr || record.status.isFatal()) return true;
    // A new status for each block keeps a failed read in one from affecting the reads of the next.
    tStatus status;
    int16_t minimum = 0, maximum = 0;
    record.dataPath->readDataDelayRange(minimum, maximum, status);
    sim::report(kStep, "  data delay %d to %d fine steps; routing delay %s, PFI0 delay %s", minimum, maximum,
                fixedPoint(record.dataPath->getRoutingDelay(status)).c_str(),
                fixedPoint(record.dataPath->getPFI0FpgaDelay(status)).c_str());
    return true;
  });
}

// The counterpart of listGeneration for the acquisition side. It leaves out the data-delay range
// and reads only the routing and PFI0 delays.
void listAcquisition(const qxifw::ContextInterface* root, const wqtifwprim::AcqRegsResources& resources) {
  resources.getMap().forEach([&](const qxifw::ContextInterface& context, wqtifwprim::internal::AcqRegsRecord& record) {
    sim::report(kStep, "acquisition registers %s  status %s", describe(root, context).c_str(),
                sim::statusText(record.status.getCode(), kAnswered).c_str());
    if (record.dataPath == nullptr || record.status.isFatal()) return true;
    tStatus status;
    sim::report(kStep, "  no data delay; routing delay %s, PFI0 delay %s",
                fixedPoint(record.dataPath->getRoutingDelay(status)).c_str(),
                fixedPoint(record.dataPath->getPFI0FpgaDelay(status)).c_str());
    return true;
  });
}

// Shows the instructions the FPGA executed while it recorded, and forgets them.
void reportExecuted(board::fpga::InstructionEngine& engine) {
  // Prints the instructions in the order the engine holds them. The caller must have switched
  // recording on around the work of interest and off again after it; what was executed outside
  // that window does not belong in this list.
  for (const board::fpga::InstructionEngine::Executed& e : engine.executed()) {
    if (e.write) {
      sim::report(kStep, "  write subsystem %u register %llu = 0x%llx", e.subsystem,
                  static_cast<unsigned long long>(e.address), static_cast<unsigned long long>(e.data));
    } else {
      sim::report(kStep, "  read subsystem %u register %llu", e.subsystem, static_cast<unsigned long long>(e.address));
    }
  }
  // This has to come before the clearing. Emptying the list afterwards lets the next report start
  // from nothing.
  if (engine.executed().empty()) sim::report(kStep, "  no instruction");
  engine.clearExecuted();
}

// The decoded traits of the waveform-generation and multi-record acquisition engines.
void listEngineTraits(const qxifw::ContextInterface* root, qxifw::InstructionTarget& target) {
  // Both paths are relative to the root and two steps long, engine then element; the length passed
  // to followPath has to match the array.
  const qxifw::PathElement wgenPath[] = {{2400, 0}, {qxwgen::kElementUID, 0}};
  const qxifw::PathElement mraPath[] = {{2401, 0}, {qxmrecacq::kElementUID, 0}};
  tStatus status;
  const qxifw::ContextInterface* context = qxifw::followPath(root, wgenPath, 2, status);
  // A null context means that the path led nowhere. The status then says why and is printed in the
  // else branch; a missing element is reported but does not fail the step.
  if (context != nullptr) {
    qxwgen::CommandControl wgen(*context, target, status);
    sim::report(kStep, "waveform generation %s: status %s", describe(root, *context).c_str(),
                sim::statusText(status.getCode(), kAnswered).c_str());
    // The status is printed whatever it is, while the decoded values depend on the control's own
    // validity flag, so undecoded traits are not shown as if they had been read.
    if (wgen.traitsValid()) {
      const qxwgen::Traits& t = wgen.traits();
      sim::report(kStep, "  data word %u bits; offset 17 = %u, 0 = %u, 1 = %u, 3 = %llu, 4 = %u, 5 = %u, 27 = %u",
                  t.dataWordWidth, t.offset17, t.offset0, t.offset1, static_cast<unsigned long long>(t.offset3),
                  t.offset4, t.offset5, t.offset27);
      sim::report(kStep, "  offset 3 per data word %u, data word per offset 1 %u; version 3, 5, 6, 8 features %u %u %u %u",
                  t.offset3PerDataWord, t.widthPerOffset1, t.atLeastVersion3, t.atLeastVersion5, t.atLeastVersion6,
                  t.atLeastVersion8);
    }
  } else {
    sim::report(kStep, "waveform generation: status %s", sim::statusText(status.getCode(), kAnswered).c_str());
  }

  // Cleared so that a failure on the waveform-generation side is not carried into the lookup of
  // the acquisition element.
  status = tStatus();
  context = qxifw::followPath(root, mraPath, 2, status);
  if (context != nullptr) {
    qxmrecacq::CommandControl mra(*context, target, 0, status);
    sim::report(kStep, "multi-record acquisition %s: status %s", describe(root, *context).c_str(),
                sim::statusText(status.getCode(), kAnswered).c_str());
    if (mra.traitsValid()) {
      const qxmrecacq::Traits& t = mra.traits();
      sim::report(kStep, "  fetch sample %u bits (%u bytes); %u samples per word (23 = %u, 26 = %u); 24 = %u; 22 = %u",
                  t.fetchSampleWidthBits, t.fetchSampleWidthBytes, t.samplesPerWord, t.register23, t.register26,
                  t.register24, t.register22);
      sim::report(kStep, "  memory %llu; 28 = %u, 32 = %u, 33 = %u, 37 = %u, 39 = %u, 40 = %u; arbiter settable %u; flags %u %u %u %u",
                  static_cast<unsigned long long>(t.memorySize), t.register28, t.register32, t.register33,
                  t.register37, t.register39, t.register40, t.priorityArbiterSettable, t.flags[0], t.flags[1],
                  t.flags[2], t.flags[3]);
    }
  } else {
    sim::report(kStep, "multi-record acquisition: status %s", sim::statusText(status.getCode(), kAnswered).c_str());
  }
}

// Turns an element type into a name for the listing. An unknown type falls back to "element", so a
// child of a Zelk block that has no entry here is still listed with its path.
const char* blockName(uint16_t uid) {
  switch (uid) {
  case wqtifwprim::kZelkGeneratorUID: return "Zelk generator";
  case wqtifwprim::kSyncPulseGeneratorUID: return "sync pulse generator";
  case wqtifwprim::kTriggerSynchronizerUID: return "trigger synchroniser";
  case wqtifwprim::kFtdcUID: return "fine time-to-digital converter";
  case 2413: return "TDC pulse generator";
  default: return "element";
  }
}

// Opens a session on a path of one step, the engine itself, instance 0. The caller owns the
// result, has to test it for null and releases it with deleteObject; the reason for a failure is
// in status.
wqtifwprim::ZelkSyncControl* zelkSession(wqtifwprim::ZelkSyncResources& zelk, uint16_t engineUID, tStatus& status) {
  qxhtl::Vector<qxifw::PathElement> path;
  path.push_back({engineUID, 0}, status);
  return zelk.createSession(path, status);
}

// Per engine: its Zelk block's elements, a session on them and the converter's traits.
void listZelk(const qxifw::ContextInterface* root, wqtifwprim::ZelkSyncResources& zelk) {
  const struct {
    uint16_t uid;
    const char* name;
  } engines[] = {{wqtifwprim::kGenerationEngineUID, "generation"}, {wqtifwprim::kAcquisitionEngineUID, "acquisition"}};
  for (const auto& engine : engines) {
    // Declared inside the loop, so an engine without a Zelk block does not spoil the status of the
    // other one.
    tStatus status;
    const qxifw::PathElement blockPath[] = {{engine.uid, 0}, {wqtifwprim::kZelkBlockUID, 0}};
    const qxifw::ContextInterface* block = qxifw::followPath(root, blockPath, 2, status);
    if (block == nullptr) {
      sim::report(kStep, "%s engine: no Zelk block, status %s", engine.name,
                  sim::statusText(status.getCode(), kAnswered).c_str());
      continue;
    }
    sim::report(kStep, "%s engine Zelk block %s", engine.name, describe(root, *block).c_str());
    qxhtl::Vector<const qxifw::ContextInterface*> children;
    block->getChildren(children, status);
    for (const qxifw::ContextInterface* child : children) {
      sim::report(kStep, "  %s %s", blockName(child->getInfo(status).UID), describe(root, *child).c_str());
    }
    wqtifwprim::ZelkSyncControl* session = zelkSession(zelk, engine.uid, status);
    // The structure starts zeroed, and its size and version are filled in by the caller before the
    // query.
    qxftdc::FTDCTraits traits{};
    traits.size = sizeof traits;
    traits.version = qxftdc::kTraitsVersion;
    // Without a session the query is skipped, and the status printed next is the one createSession
    // left.
    if (session != nullptr) session->queryFTDCTraits(&traits, status);
    sim::report(kStep, "  session and converter traits: status %s",
                sim::statusText(status.getCode(), kAnswered).c_str());
    if (session != nullptr && status.isNotFatal()) {
      // Three of the values arrive as two 32-bit halves. Padding both to eight digits makes them
      // read as one 64-bit number: high 1 and low 2 print as 0x0000000100000002.
      sim::report(kStep, "  converter version %u (oldest %u); 9 = 0x%llx, 6 = 0x%08x%08x, 7 = 0x%08x%08x, 8 = 0x%08x%08x",
                  traits.elementVersion, traits.oldestCompatibleVersion,
                  static_cast<unsigned long long>(traits.register9), traits.register6High, traits.register6Low,
                  traits.register7High, traits.register7Low, traits.register8High, traits.register8Low);
    }
    deleteObject(session);
  }
}

// Runs the requested coarse adjustment on the generation engine's Zelk generator and shows what
// reached the FPGA and how long it took.
bool coarseAdjust(board::Board& simulated, wqtifwprim::ZelkSyncResources& zelk) {
  // The session is opened before recording starts, so the instructions listed are those of the
  // adjustment and not of the set-up.
  tStatus status;
  wqtifwprim::ZelkSyncControl* session = zelkSession(zelk, wqtifwprim::kGenerationEngineUID, status);
  board::fpga::InstructionEngine& engine = simulated.fpga().engine();
  // Drops what earlier parts of the step may have left in the list.
  engine.clearExecuted();
  engine.setRecording(true);
  // The clock is read directly around the call, so the time covers the adjustment and its wait but
  // neither opening nor deleting the session.
  const uint64_t start = kalsim::clock::peekNs();
  if (session != nullptr) session->applyCoarseAdjustment(coarse.count, coarse.timeoutMs, status);
  const uint64_t took = kalsim::clock::peekNs() - start;
  // Recording ends before the session is deleted, which keeps anything its destruction sends out
  // of the report.
  engine.setRecording(false);
  deleteObject(session);
  sim::report(kStep, "coarse adjustment %u:%d: status %s", coarse.count, coarse.timeoutMs,
              sim::statusText(status.getCode(), kAnswered).c_str());
  reportExecuted(engine);
  sim::report(kStep, "  %s", sim::platformTime(took).c_str());
  // A refused timeout therefore fails the step, but only after its status, instructions and time
  // have been shown.
  return status.isNotFatal();
}

// Programs the requested trigger on its engine's control and shows what reached the FPGA.
bool programTrigger(board::Board& simulated, wqtifwprim::TriggerResources& triggers) {
  // The sign of the ID chooses the engine: trigger 1 goes to 2402 below 2400, trigger -1 to 2403
  // below 2401. checkTrigger has excluded 0, so the two cases cover the requests that get here.
  const qxifw::PathElement generation[] = {{2400, 0}, {2402, 0}};
  const qxifw::PathElement acquisition[] = {{2401, 0}, {2403, 0}};
  tStatus status;
  trigki::TriggerControlInterface* control =
      triggers.createTriggerSession(trigger.id > 0 ? generation : acquisition, 2, status);
  board::fpga::InstructionEngine& engine = simulated.fpga().engine();
  engine.clearExecuted();
  engine.setRecording(true);
  // Only the trigger type comes from the option; the other fields of the configuration are sent as
  // zero.
  if (control != nullptr) control->programTrigger(trigger.id, trigki::TriggerConfiguration{trigger.type, 0, 0, 0, 0, 0}, status);
  engine.setRecording(false);
  sim::report(kStep, "trigger %d type %u: status %s", trigger.id, trigger.type,
              sim::statusText(status.getCode(), kAnswered).c_str());
  reportExecuted(engine);
  return status.isNotFatal();
}

// The Zelk resources on both engines' register maps, for the listing and the coarse adjustment.
bool runZelk(board::Board& simulated, qxifw::InstructionTarget& target, const qxifw::ContextInterface* root,
             wqtifwprim::GenRegsResources& generation, wqtifwprim::AcqRegsResources& acquisition) {
  // The Zelk resources need the register maps of both engines at once, so both are looked up
  // first. If either is missing the factory is not used, zelk stays null and the step fails with
  // the status collected so far.
  tStatus status;
  const qxifw::PathElement generationPath[] = {{2400, 0}, {2402, 0}};
  const qxifw::PathElement acquisitionPath[] = {{2401, 0}, {2403, 0}};
  nWQTGenerationRegisters::tWQTGenerationRegisters* generationRegisters = generation.getRegisters(generationPath, 2, status);
  nWQTAcquisitionRegisters::tWQTAcquisitionRegisters* acquisitionRegisters =
      acquisition.getRegisters(acquisitionPath, 2, status);
  wqtifwprim::ZelkSyncResources* zelk = nullptr;
  if (generationRegisters != nullptr && acquisitionRegisters != nullptr) {
    wqtifwprim::ZelkSyncResourcesFactory factory(*generationRegisters, *acquisitionRegisters);
    zelk = factory.create(target, *root, false, status);
  }
  // Reached with null either because a register map is missing or because the factory could not
  // create the resources.
  if (zelk == nullptr) {
    sim::report(kStep, "Zelk resources: status %s", sim::statusText(status.getCode(), kAnswered).c_str());
    return false;
  }
  // The listing has no say in the result: its statuses are printed, and only a coarse adjustment
  // can make the return value false from here on.
  if (listBlocks) {
    sim::report(kStep, "Zelk resources: status %s",
                sim::statusText(zelk->getConstructionStatus().getCode(), kAnswered).c_str());
    listZelk(root, *zelk);
  }
  // With no adjustment requested the left side is true and coarseAdjust is not called.
  const bool ok = !coarse.given || coarseAdjust(simulated, *zelk);
  // Comes after the listing and the adjustment, which have by then released the sessions they
  // opened on these resources.
  deleteObject(zelk);
  return ok;
}

// Builds the register resources of both engines, then the trigger controls on top of them, runs
// the parts the options ask for and takes everything down in reverse order. Once path is open
// there is no early return, so the clean-up at the end also runs when building or one of the parts
// failed.
bool runEngines(sim::Context& context) {
  sim::InstructionStep path;
  // Supplies the board, target, tree root and read resources used below. It is a local object, so
  // it lasts until the controls built on it have been deleted.
  if (!path.open(context, kStep)) return false;
  auto* simulated = path.simulated;
  qxifw::InstructionTarget* target = path.target;
  const qxifw::ContextInterface* root = path.root;
  ListModeRegisterReadResources* readResources = path.readResources;
  tStatus status;
  // The device's pollers and check pools, and an activity registry of the step's own.
  rfkyoreserve_impl::DeviceActivityAccessManager activities(
      rfkyoreserve::kReservationFailure, rfkyoreserve::kReservationFailure, rfkyoreserve::kReservationFailure,
      rfkyoreserve::kReservationFailure, rfkyoreserve::kReservationFailure);
  // Generation and acquisition resources are given the same poller store, check pools and activity
  // registry. The registry is a local of this function, so both objects must be deleted before it
  // ends, as happens below.
  auto* generation = createObject<wqtifwprim::GenRegsResources>(
      status, *target, &readResources->getPollerStore(), readResources->getStatusRegisterCheckPoolStore(), &activities, root);
  auto* acquisition = createObject<wqtifwprim::AcqRegsResources>(
      status, *target, &readResources->getPollerStore(), readResources->getStatusRegisterCheckPoolStore(), &activities, root);
  // The shared trigger registers, where the tree has them.
  tStatus sharedLookup;
  // Looked up with a status of its own: a tree without the shared registers is no error, and the
  // failed lookup must not reach the status that decides whether the build succeeded.
  const qxifw::PathElement sharedPath[] = {{2406, 0}, {2408, 0}};
  const qxifw::ContextInterface* sharedContext = qxifw::followPath(root, sharedPath, 2, sharedLookup);
  std::unique_ptr<qxifw::InstructionTargetMXRM> sharedAccessor;
  std::unique_ptr<nWQTSharedRegisters::tWQTSharedRegisters> shared;
  if (sharedContext != nullptr) {
    // The register map receives a plain pointer to this accessor, so the accessor is made first
    // and has to outlive the map.
    sharedAccessor = std::make_unique<qxifw::InstructionTargetMXRM>(*target, *sharedContext, true);
    shared = std::make_unique<nWQTSharedRegisters::tWQTSharedRegisters>(sharedAccessor.get(), 0, 0, 0xFFFFFFFF);
  }
  wqtifwprim::TriggerResourcesFactory triggerFactory;
  // The pointer to the shared registers is null when the tree has none.
  wqtifwprim::TriggerResources* triggers = triggerFactory.create(acquisition, generation, shared.get(), root, status);
  bool ok = status.isNotFatal() && triggers != nullptr;

  if (ok) {
    size_t generationBlocks = 0, acquisitionBlocks = 0;
    // The comma expression counts the block and then gives forEach the value true.
    generation->getMap().forEach([&](const auto&, auto&) { return ++generationBlocks, true; });
    acquisition->getMap().forEach([&](const auto&, auto&) { return ++acquisitionBlocks, true; });
    sim::report(kStep, "%zu generation and %zu acquisition register blocks; trigger controls status %s",
                generationBlocks, acquisitionBlocks,
                sim::statusText(triggers->getFactoryStatus().getCode(), kAnswered).c_str());
    if (listBlocks) {
      listGeneration(root, *generation);
      listAcquisition(root, *acquisition);
      listEngineTraits(root, *target);
    }
    // A failed trigger is remembered in ok but does not stop the Zelk part below.
    if (trigger.given) ok = programTrigger(*simulated, *triggers);
    // One call serves both --engines and --coarse-adjust. It stands before && ok so that it still
    // runs after a trigger that failed, while that failure is kept in the result.
    if (listBlocks || coarse.given) ok = runZelk(*simulated, *target, root, *generation, *acquisition) && ok;
  } else {
    sim::report(kStep, "building the controls: status %s", sim::statusText(status.getCode(), kAnswered).c_str());
  }

  // The trigger controls were created from the acquisition, generation and shared registers, so
  // they go first. The shared map follows ahead of the accessor it points to, and the two register
  // resources go last.
  deleteObject(triggers);
  shared.reset();
  sharedAccessor.reset();
  deleteObject(acquisition);
  deleteObject(generation);
  return ok;
}

sim::StepRegistration engines(760, kStep, runEngines, addOptions);

} // namespace
} // namespace step_engines
