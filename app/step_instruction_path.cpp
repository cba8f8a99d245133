// The FPGA instruction path: the accessor hub on the device's BAR brings up the instruction FIFOs,
// reads the FPGA's subsystem directory and picks its instruction targets.
#include <string>
#include <vector>

#include "board/board.h"
#include "device_core/device.h"
#include "kalsim/pci.h"
#include "platform/containers/vector.h"
#include "platform/memory/memory.h"
#include "register_access/hub/io_accessors.h"
#include "instruction_step.h"
#include "sim_steps.h"

namespace step_instruction_path {
namespace {

// The parts of the driver whose codes the step prints: the instruction framework.
constexpr sim::Parts kAnswered = sim::Part::RegisterAccess;

using qxifw::tStatus;

board::Board* boardOf(sim::Context& context) { return static_cast<board::Board*>(context.board); }

// The board's own name of an element, for the reader.
std::string nameOf(const board::fpga::Element& element, uint16_t uid, uint8_t instance, uint8_t subsystem,
                   uint64_t base) {
  // All four keys have to agree before the element's own name is used. Otherwise the children are
  // searched depth first, and the first name found ends the search.
  if (element.uid == uid && element.instance == instance && element.subsystem == subsystem &&
      element.baseOffset == base)
    return element.name;
  for (const board::fpga::Element& child : element.children) {
    std::string name = nameOf(child, uid, instance, subsystem, base);
    // An empty string means no match in that branch, so the loop goes on to the next sibling.
    if (!name.empty()) return name;
  }
  return "";
}

// Prints a parent before its children. The tree argument stays the board's whole tree at every
// level, so nameOf searches from the top and finds a name by the element's keys, not by its place
// in the recursion; without a match the line ends with an empty name. The count is shared by the
// whole recursion and ends as the number of elements printed.
void printTree(const qxifw::ContextInterface* context, const board::fpga::Element& tree, unsigned depth,
               unsigned& count) {
  tStatus status;
  const qxifw::ContextInfo info = context->getInfo(status);
  uint8_t subsystem = 0;
  uint64_t base = 0;
  context->getSubsystemAndOffset(&subsystem, &base, status);
  ++count;
  // The empty string is padded to a width of 2 * depth, which makes the indent: depth 1 gives 2
  // spaces, depth 3 gives 6.
  sim::report("ifw", "%*s%u.%u  version %u (oldest %u)  subsystem %u  base 0x%llx  %s", 2 * depth, "",
              static_cast<unsigned>(info.UID), static_cast<unsigned>(info.instance), static_cast<unsigned>(info.version),
              static_cast<unsigned>(info.oldestCompatibleVersion), static_cast<unsigned>(subsystem),
              static_cast<unsigned long long>(base),
              nameOf(tree, info.UID, info.instance, subsystem, base).c_str());
  qxhtl::Vector<const qxifw::ContextInterface*> children;
  context->getChildren(children, status);
  for (const qxifw::ContextInterface* child : children) printTree(child, tree, depth + 1, count);
}

// Which path an instruction on the target takes, told by what the board saw.
const char* pathOf(board::fpga::BaseBlock& block, qxifw::InstructionTarget* target) {
  if (target == nullptr) return "none";
  uint64_t words[3];
  // The counters are sampled before the probe because the change across the read, not the total,
  // tells the path. If FIFO 1 goes from 40 to 42 words while FIFO 0 stands still, the answer is
  // "instruction FIFO 1".
  for (uint32_t k = 0; k < 3; ++k) words[k] = block.fifoStatistics(k).wordsExecuted;
  const uint64_t commands = block.registerPortCommands();
  tStatus status;
  uint64_t data = 0;
  // The read is issued for its effect on the counters. Its data and status are not looked at, so
  // the path is told even when the read itself fails, provided a counter moved.
  target->read(qxifw::ReadInstruction{0, 0}, data, status, 1000);
  static const char* const kFifos[3] = {"instruction FIFO 0", "instruction FIFO 1", "instruction FIFO 2"};
  for (uint32_t k = 0; k < 3; ++k)
    if (block.fifoStatistics(k).wordsExecuted != words[k]) return kFifos[k];
  // The register port is consulted after the FIFOs, so a change in a FIFO takes precedence.
  // "unknown" means that none of the four counters moved.
  return block.registerPortCommands() != commands ? "register port" : "unknown";
}

bool instructionPath(sim::Context& context) {
  board::Board* simulated = boardOf(context);
  if (simulated == nullptr || simulated->pci().handle() == nullptr) {
    sim::report("ifw", "no board attached");
    return false;
  }
  // The device's accessor hub: its FIFO side is what the instrument FPGA's programming builds.
  auto* device = static_cast<nQX9713K000::tDeviceRfVyr*>(context.device);
  // A missing device and a device without a hub both end as a null hub and share the refusal
  // below.
  nQX9713K000::IoAccessors* hub = device != nullptr ? device->getIoAccessors() : nullptr;
  if (hub == nullptr) {
    sim::report("ifw", "the device holds no accessor hub");
    return false;
  }
  tStatus status;
  bool ok = true;
  if (ok) {
    // Declared in this block so that it lives past the pathOf probes below, which use the targets.
    // It shares its status with the root lookup, so a fatal code from either one fails the step.
    sim::HubTargets targets(*hub, status);
    // The two accessors are compared by address: the same object means that register accesses
    // travel as instruction FIFO words.
    const bool fifoRegisters = hub->getRegisterAccessor() == hub->getIFifoRegisterAccessor();
    sim::report("ifw", "register accessor: %s",
                fifoRegisters ? "instruction FIFO 0 (register-access words)" : "register window (BAR 0x10000)");
    if (targets.declined())
      sim::report("ifw", "no instruction targets: the device's instrument FPGA stage built none, and the step "
                         "builds none beside the device's register accessor");
    else
      sim::report("ifw", "instruction targets built, status %s", sim::statusText(status.getCode(), kAnswered).c_str());
    const qxifw::ContextInterface* root = hub->getRootContext(status);
    if (root != nullptr) {
      unsigned count = 0;
      sim::report("ifw", "subsystem tree read from the FPGA:");
      printTree(root, simulated->fpga().engine().tree(), 1, count);
      sim::report("ifw", "%u elements", count);
    }
    // The target lookups have a status of their own. A failed lookup counts against the step
    // through a null main target, not through this code.
    tStatus lookup;
    qxifw::InstructionTarget* main = hub->getInstructionTarget(lookup);
    qxifw::InstructionTarget* secondary = hub->getSecondaryInstructionTarget(lookup);
    sim::report("ifw", "main instruction target: %s", pathOf(simulated->fpga().block(), main));
    sim::report("ifw", "secondary instruction target: %s",
                secondary == main ? "none (the main target serves)" : pathOf(simulated->fpga().block(), secondary));
    // The secondary target is not required, because the main one may serve for both.
    ok = status.isNotFatal() && root != nullptr && main != nullptr;
  }
  return ok;
}

sim::StepRegistration step(30, "ifw", instructionPath);

} // namespace
} // namespace step_instruction_path
