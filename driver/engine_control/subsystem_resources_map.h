// The resources of every node of one element type in the FPGA's subsystem tree, found once by a
// depth-first walk from a root and handed out afterwards by context or by path.
//
// Factory provides:
//   bool accepts(uint16_t elementType) const;
//   Resources* create(const qxifw::ContextInterface& context, tStatus& status);
// create allocates with the status it is given (the walk's own) and keeps any construction failure
// in the record it returns. The map owns the records and deletes them with the driver's delete.
//
// Built and used on the serialised request path; no lock of its own.
#pragma once

#include <stdint.h>

#include "platform/containers/map.h"
#include "platform/containers/vector.h"
#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "register_access/ifw/context.h"

namespace wqtifwprim {

using tStatus = nQXAPALS100::tStatus;

inline constexpr char kSubsystemResourcesMapFile[] = "source/shared/WQTIFWPrimitives/SubsystemResourcesMap";

template <class Resources, class Factory>
class SubsystemResourcesMap {
public:
  // Walks the tree below root (root included). An allocation failure ends the walk early and is
  // not reported; the nodes found so far stay.
  SubsystemResourcesMap(Factory& factory, const qxifw::ContextInterface* root) : root_(root) { build(factory); }
  ~SubsystemResourcesMap() {
    while (Node* node = nodes_.first()) {
      nodes_.remove(node);
      nQX9713K000::nQXAPAL000::deleteObject(node->resources);
      nQX9713K000::nQXAPAL000::deleteObject(node);
    }
  }
  SubsystemResourcesMap(const SubsystemResourcesMap&) = delete;
  SubsystemResourcesMap& operator=(const SubsystemResourcesMap&) = delete;

  // The record of a context; null when there is none, with -52006 when report is set.
  Resources* find(const qxifw::ContextInterface* context, bool report, tStatus& status) const {
    if (status.isFatal()) return nullptr;
    const Node* node = nodes_.find(context);
    if (node != nullptr) return node->resources;
    if (report) {
      status.setCode(nQX9713K000::nQXAPAL000::kStatusResourceNotFound, nQX9713K000::nQXAPAL000::kComponentName,
                     kSubsystemResourcesMapFile, __LINE__);
    }
    return nullptr;
  }

  // The record of the context a path from the root reaches. An empty path gives -52005; a path
  // that does not resolve gives its walk's code when report is set.
  Resources* find(const qxifw::PathElement* path, uint64_t count, bool report, tStatus& status) const {
    if (status.isFatal()) return nullptr;
    if (path == nullptr || count == 0) {
      status.setCode(nQX9713K000::nQXAPAL000::kStatusInvalidParameter, nQX9713K000::nQXAPAL000::kComponentName,
                     kSubsystemResourcesMapFile, __LINE__);
      return nullptr;
    }
    tStatus walk;
    const qxifw::ContextInterface* context = qxifw::followPath(root_, path, count, walk);
    if (walk.isFatal() || context == nullptr) {
      if (report) status.merge(walk);
      return nullptr;
    }
    return find(context, report, status);
  }

  // Every record with its context, in map order, until visit returns false.
  template <class Visit>
  void forEach(Visit&& visit) const {
    for (Node* node = nodes_.first(); node != nullptr; node = nodes_.next(node)) {
      if (!visit(*node->context, *node->resources)) return;
    }
  }

  const qxifw::ContextInterface* getRoot() const { return root_; }
  bool empty() const { return nodes_.empty(); }

private:
  struct Node {
    qxitl_RBNode link;
    const qxifw::ContextInterface* context;
    Resources* resources;
  };
  using Nodes = qxitl::Map<const qxifw::ContextInterface*, Node, &Node::context, &Node::link>;

  void build(Factory& factory) {
    if (root_ == nullptr) return;
    tStatus local;
    qxhtl::Vector<const qxifw::ContextInterface*> work;
    qxhtl::Vector<const qxifw::ContextInterface*> children;
    work.push_back(root_, local);
    while (!work.empty() && local.isNotFatal()) {
      const qxifw::ContextInterface* context = work.back();
      work.erase(work.end() - 1);
      const qxifw::ContextInfo info = context->getInfo(local);
      if (local.isFatal()) break;
      if (factory.accepts(info.UID)) {
        insert(context, factory.create(*context, local), local);
        continue;  // the walk does not descend into an accepted node
      }
      context->getChildren(children, local);
      for (const qxifw::ContextInterface* child : children) work.push_back(child, local);
    }
  }

  void insert(const qxifw::ContextInterface* context, Resources* resources, tStatus& status) {
    if (resources == nullptr) return;
    Node* node = nQX9713K000::nQXAPAL000::createObject<Node>(status);
    if (node == nullptr) {
      nQX9713K000::nQXAPAL000::deleteObject(resources);
      return;
    }
    node->link = qxitl_RBNode{};
    node->context = context;
    node->resources = resources;
    nodes_.insert(node);
  }

  const qxifw::ContextInterface* root_;
  Nodes nodes_;
};

} // namespace wqtifwprim
