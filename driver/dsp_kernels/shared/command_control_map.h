// The per-kernel map of command controls: built once by walking the FPGA's subsystem tree, it
// holds one command control for every block of the kernel's element UIDs, keyed by the block's
// context, and resolves a user's path (element type and instance per step from the root) to the
// block's command control. The map owns every command control in it; it does not own the
// contexts (they belong to the subsystem map) nor keep the instruction target.
//
// The walk, lookups and teardown run once in CommandControlMapCore over untyped command controls;
// CommandControlMap<Iface, Factory> is the typed face each kernel instantiates. No lock: the map
// is built and attached to while the device rebuilds its FPGA-dependent objects, and looked up
// under the request layer's entry guard.
#pragma once

#include <stdint.h>

#include "platform/containers/map.h"
#include "platform/containers/vector.h"
#include "platform/status/status.h"
#include "register_access/ifw/context.h"

namespace dspki {

// One step of a block path: element type (UID) and instance among the current node's children.
// In request buffers a step takes 4 bytes: type, index and an ignored byte.
using PathElement = qxifw::PathElement;
static_assert(sizeof(PathElement) == 4);

} // namespace dspki

namespace dspk {

using tStatus = nQXAPALS100::tStatus;

namespace internal {

// What the walk needs of a kernel's factory, with the command controls untyped.
struct FactoryOps {
  bool (*serves)(uint16_t UID);
  // A new command control, or null; nothing when the status already holds an error, and never a
  // half-built one.
  void* (*create)(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, tStatus& status);
  void (*destroy)(void* commandControl);
};

class CommandControlMapCore {
public:
  struct Container {
    qxitl_RBNode mapNode;
    const qxifw::ContextInterface* key;
    void* commandControl; // never null; owned
  };

  CommandControlMapCore(const FactoryOps& ops, qxifw::InstructionTarget& target, const qxifw::ContextInterface& root);
  ~CommandControlMapCore();
  CommandControlMapCore(const CommandControlMapCore&) = delete;
  CommandControlMapCore& operator=(const CommandControlMapCore&) = delete;

  void* find(const dspki::PathElement* path, uint64_t count, tStatus& status) const;
  // True when the map took the command control.
  bool attach(const dspki::PathElement* path, uint64_t count, void* commandControl, tStatus& status);

  const tStatus& getConstructionStatus() const { return constructionStatus_; }
  const Container* first() const { return map_.first(); }
  const Container* next(const Container* container) const { return map_.next(const_cast<Container*>(container)); }

private:
  using Map = qxitl::Map<const qxifw::ContextInterface*, Container, &Container::key, &Container::mapNode>;

  void build(qxifw::InstructionTarget& target);
  // Inserts {context, command control}; false (the caller keeps the command control) when no
  // container is available.
  bool insert(const qxifw::ContextInterface* context, void* commandControl, tStatus& status);

  const FactoryOps& ops_;
  const qxifw::ContextInterface* root_;
  Map map_;
  tStatus constructionStatus_;
};

} // namespace internal

// A Factory offers:
//   static bool serves(uint16_t UID);
//   static Iface* create(const qxifw::ContextInterface&, qxifw::InstructionTarget&, tStatus&);
template <class Iface, class Factory>
class CommandControlMap {
public:
  CommandControlMap(qxifw::InstructionTarget& target, const qxifw::ContextInterface& root)
      : core_(kOps, target, root) {}
  CommandControlMap(const CommandControlMap&) = delete;
  CommandControlMap& operator=(const CommandControlMap&) = delete;

  // The command control at the end of the path, or null with the status set. The construction
  // status is merged first, so a map whose walk failed reports that error at every lookup.
  Iface* find(const qxhtl::Vector<dspki::PathElement>& path, tStatus& status) const {
    return find(path.data(), path.size(), status);
  }
  Iface* find(const dspki::PathElement* path, uint64_t count, tStatus& status) const {
    return static_cast<Iface*>(core_.find(path, count, status));
  }

  // Registers a command control for something that is not a block of the kernel's kind, at the
  // node the path names (the root for an empty path). On success the map owns it; otherwise the
  // caller keeps it.
  void attachNonIfwElement(const qxhtl::Vector<dspki::PathElement>& path, Iface* commandControl, tStatus& status) {
    attachNonIfwElement(path.data(), path.size(), commandControl, status);
  }
  void attachNonIfwElement(const dspki::PathElement* path, uint64_t count, Iface* commandControl, tStatus& status) {
    core_.attach(path, count, static_cast<void*>(commandControl), status);
  }

  const tStatus& getConstructionStatus() const { return core_.getConstructionStatus(); }

  // Calls f(context, command control) for every entry, in key order.
  template <class F>
  void forEach(F&& f) const {
    for (const Container* c = core_.first(); c != nullptr; c = core_.next(c))
      f(c->key, static_cast<Iface*>(c->commandControl));
  }

  // Calls markDirty on the command control of every block whose context places offset 0 in the
  // subsystem. Every entry is visited, each with a status of its own merged into the caller's: one
  // that fails leaves the others forgetting, and a block whose subsystem cannot be read forgets too,
  // so no record stays stale. A map whose construction failed reports that and reaches no block.
  void markDirty(uint8_t subsystem, tStatus& status) const {
    status.merge(getConstructionStatus());
    if (status.isFatal()) return;
    forEach([&](const qxifw::ContextInterface* context, Iface* commandControl) {
      tStatus local;
      const uint8_t at = context->contextualizeRead(0, local).subsystem;
      if (at != subsystem && local.isNotFatal()) return;
      tStatus own;
      commandControl->markDirty(own);
      local.merge(own);
      status.merge(local);
    });
  }

private:
  using Container = internal::CommandControlMapCore::Container;

  static void* create(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, tStatus& status) {
    return static_cast<void*>(Factory::create(context, target, status));
  }
  static void destroy(void* commandControl) { delete static_cast<Iface*>(commandControl); }
  static constexpr internal::FactoryOps kOps{&Factory::serves, &create, &destroy};

  internal::CommandControlMapCore core_;
};

} // namespace dspk
