/*
 * Walks the subsystem tree once at construction, creating a command control through the factory's
 * function table for each served block it reaches, and later turns paths into those controls. The
 * walk's outcome stays in a status of its own, which find merges into the caller's before it looks
 * anything up. Controls are untyped here, so they are created and destroyed only through the
 * function table. Lookup and attachment both resolve a path to a context node first, and that
 * node's address is the map key.
 */
#include "dsp_kernels/shared/command_control_map.h"

#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"

namespace dspk::internal {

namespace {

using namespace nQX9713K000::nQXAPAL000;

constexpr char kFile[] = "deps/ResamplerKernelInterface/includes/DSPSharedKernel/CommandControlMap";

} // namespace

CommandControlMapCore::CommandControlMapCore(const FactoryOps& ops, qxifw::InstructionTarget& target,
                                             const qxifw::ContextInterface& root)
    : ops_(ops), root_(&root), map_(), constructionStatus_() {
  build(target);
}

CommandControlMapCore::~CommandControlMapCore() {
  Container* container = map_.first();
  while (container != nullptr) {
    // The successor is taken first because the map node lives inside the container, which is
    // unlinked and freed below.
    Container* const next = map_.next(container);
    map_.remove(container);
    ops_.destroy(container->commandControl);
    delete container;
    container = next;
  }
}

bool CommandControlMapCore::insert(const qxifw::ContextInterface* context, void* commandControl, tStatus& status) {
  // This form of new reports exhausted memory through the status and yields null, so ownership
  // passes to the map only on true.
  Container* container = new (status, kDefaultMemory) Container{qxitl_RBNode{}, context, commandControl};
  if (container == nullptr) return false;
  map_.insert(container);
  return true;
}

// Depth first with an explicit stack: the last child of a node is visited first, and the children
// of a block of the kernel's kind are not visited. The walk ends at the first error; what it
// inserted before stays.
void CommandControlMapCore::build(qxifw::InstructionTarget& target) {
  tStatus& status = constructionStatus_;
  qxhtl::Vector<const qxifw::ContextInterface*> stack;
  qxhtl::Vector<const qxifw::ContextInterface*> children;
  stack.push_back(root_, status);
  while (!stack.empty() && status.isNotFatal()) {
    const qxifw::ContextInterface* const context = stack.back();
    stack.erase(stack.end() - 1);
    if (ops_.serves(context->getInfo(status).UID)) {
      void* const commandControl = ops_.create(*context, target, status);
      // A null without a fatal status skips just this block; with one, the loop condition ends the
      // walk.
      if (commandControl == nullptr) continue; // the status says why
      if (status.isFatal() || !insert(context, commandControl, status)) {
        // The control is not in the map yet, so the destructor would not reach it.
        ops_.destroy(commandControl);
        break;
      }
      continue;
    }
    context->getChildren(children, status);
    stack.insert_(stack.end(), children.begin(), children.end(), status);
  }
}

void* CommandControlMapCore::find(const dspki::PathElement* path, uint64_t count, tStatus& status) const {
  status.merge(constructionStatus_);
  if (status.isFatal()) return nullptr;
  // An empty path is refused here, whereas attach takes it as the root.
  if (count == 0 || path == nullptr) {
    status.setCode(kStatusInvalidParameter, kComponentName, kFile, __LINE__);
    return nullptr;
  }
  const qxifw::ContextInterface* const node = qxifw::followPath(root_, path, count, status);
  if (node == nullptr) return nullptr;
  const Container* const container = map_.find(node);
  // The path can name a real node that has no entry, such as one between the root and a block.
  if (container == nullptr) {
    status.setCode(kStatusInvalidParameter, kComponentName, kFile, __LINE__);
    return nullptr;
  }
  return container->commandControl;
}

bool CommandControlMapCore::attach(const dspki::PathElement* path, uint64_t count, void* commandControl,
                                   tStatus& status) {
  if (status.isFatal()) return false;
  // A null path is valid only with count 0, which names the root.
  if (commandControl == nullptr || (path == nullptr && count != 0)) {
    status.setCode(kStatusInvalidParameter, kComponentName, kFile, __LINE__);
    return false;
  }
  const qxifw::ContextInterface* const node = qxifw::followPath(root_, path, count, status);
  if (node == nullptr) return false;
  // One node holds at most one control: a second attach fails before anything is inserted, and the
  // caller still owns what it passed.
  if (map_.find(node) != nullptr) {
    status.setCode(kStatusMalformed, kComponentName, kFile, __LINE__);
    return false;
  }
  return insert(node, commandControl, status);
}

} // namespace dspk::internal
