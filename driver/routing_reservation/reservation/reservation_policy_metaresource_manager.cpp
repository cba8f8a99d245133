/*
 * Keeps one heap node per parent policy, holding its own copy of the child list, in an intrusive
 * map ordered by parent ID. Registration builds a node completely before linking it, and the other
 * calls reach theirs through one shared lookup that sets the not-found code. The registry owns its
 * nodes: unregistering a parent or destroying the manager unlinks and deletes them.
 */
#include "routing_reservation/reservation/reservation_policy_metaresource_manager.h"

#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"

namespace rfkyoreserve_impl {
namespace {

constexpr char kFile[] =
    "deps/rfkyoreserve_token_manager/includes/rfkyoreserve_impl/managers/ReservationPolicyMetaresourceManager";

void fail(tStatus& status, int32_t code, uint64_t line) {
  status.setCode(code, nQX9713K000::nQXAPAL000::kComponentName, kFile, line);
}

} // namespace

ReservationPolicyMetaresourceManager::~ReservationPolicyMetaresourceManager() {
  // Each node is unlinked before it is deleted, because the map's links live inside the node.
  while (ReservationPolicyMetaresourceMapNode* node = registry_.first()) {
    registry_.remove(node);
    delete node;
  }
}

// The caller passes its own line so that the error points to the operation that failed. Null also
// comes back for a status already fatal, which is left as it was.
ReservationPolicyMetaresourceManager::ReservationPolicyMetaresourceMapNode* ReservationPolicyMetaresourceManager::find(
    ReservationPolicyID parent, tStatus& status, uint64_t line) {
  if (status.isFatal()) return nullptr;
  ReservationPolicyMetaresourceMapNode* const node = registry_.find(parent);
  if (node == nullptr) fail(status, notFoundCode_, line);
  return node;
}

void ReservationPolicyMetaresourceManager::registerReservableChildIDs(ReservationPolicyID parent,
                                                                      const PolicyList& children, tStatus& status) {
  if (status.isFatal()) return;
  if (!parent.isValid()) {
    fail(status, nullParentCode_, __LINE__);
    return;
  }
  auto* const node = new (status, nQX9713K000::nQXAPAL000::kDefaultMemory) ReservationPolicyMetaresourceMapNode{parent, {}, {}};
  if (node == nullptr) return;
  rfkyoreserve::copyPolicyList(children, node->childIDs, status);
  // Checked only after a successful copy, so a failed copy keeps its own code. Either failure
  // deletes the still unlinked node and leaves the registry unchanged.
  if (status.isNotFatal() && registry_.find(parent) != nullptr) fail(status, alreadyRegisteredCode_, __LINE__);
  if (status.isFatal()) {
    delete node;
    return;
  }
  registry_.insert(node);
}

void ReservationPolicyMetaresourceManager::unregisterReservableChildIDs(ReservationPolicyID parent, tStatus& status) {
  ReservationPolicyMetaresourceMapNode* const node = find(parent, status, __LINE__);
  if (node == nullptr) return;
  registry_.remove(node);
  delete node;
}

// The pointer refers to the list inside the node, so it dangles once the parent is unregistered.
const PolicyList* ReservationPolicyMetaresourceManager::getReservableChildIDs(ReservationPolicyID parent,
                                                                              tStatus& status) {
  ReservationPolicyMetaresourceMapNode* const node = find(parent, status, __LINE__);
  return node != nullptr ? &node->childIDs : nullptr;
}

void ReservationPolicyMetaresourceManager::findReservableChildIDs(ReservationPolicyID parent, uint64_t maxCount,
                                                                  PolicyList& children, tStatus& status) {
  ReservationPolicyMetaresourceMapNode* const node = find(parent, status, __LINE__);
  if (node == nullptr) return;
  // A count equal to the maximum passes: 4 children with maxCount 4 are copied, with 3 they are
  // refused and the caller's list stays untouched.
  if (node->childIDs.size() > maxCount) {
    fail(status, tooSmallCode_, __LINE__);
    return;
  }
  rfkyoreserve::copyPolicyList(node->childIDs, children, status);
}

} // namespace rfkyoreserve_impl
