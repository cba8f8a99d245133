// The registry of parent policies and the child policies reserved with them, by parent ID. Each
// entry keeps its own copy of the child list. No lock: callers are serialised by the device.
#pragma once

#include "platform/containers/map.h"
#include "routing_reservation/reservation/reservation_interfaces.h"

namespace rfkyoreserve_impl {

class ReservationPolicyMetaresourceManager : public rfkyoreserve::iReservationPolicyMetaresourceRegistrar,
                                             public rfkyoreserve::iReservationPolicyMetaresourceLookup {
public:
  struct ReservationPolicyMetaresourceMapNode {
    ReservationPolicyID parentID;
    PolicyList childIDs;
    qxitl_RBNode mapNode;
  };
  using Registry = qxitl::Map<ReservationPolicyID, ReservationPolicyMetaresourceMapNode,
                              &ReservationPolicyMetaresourceMapNode::parentID,
                              &ReservationPolicyMetaresourceMapNode::mapNode>;

  // The codes of a parent already registered, a parent not found, a caller's maximum below the
  // child count, and parent ID 0.
  ReservationPolicyMetaresourceManager(int32_t alreadyRegisteredCode, int32_t notFoundCode, int32_t tooSmallCode,
                                       int32_t nullParentCode)
      : alreadyRegisteredCode_(alreadyRegisteredCode), notFoundCode_(notFoundCode), tooSmallCode_(tooSmallCode),
        nullParentCode_(nullParentCode) {}
  ~ReservationPolicyMetaresourceManager() override;

  void registerReservableChildIDs(ReservationPolicyID parent, const PolicyList& children, tStatus& status) override;
  void unregisterReservableChildIDs(ReservationPolicyID parent, tStatus& status) override;
  const PolicyList* getReservableChildIDs(ReservationPolicyID parent, tStatus& status) override;
  void findReservableChildIDs(ReservationPolicyID parent, uint64_t maxCount, PolicyList& children,
                              tStatus& status) override;

private:
  // The parent's entry, or null with the not-found code.
  ReservationPolicyMetaresourceMapNode* find(ReservationPolicyID parent, tStatus& status, uint64_t line);

  Registry registry_;
  int32_t alreadyRegisteredCode_;
  int32_t notFoundCode_;
  int32_t tooSmallCode_;
  int32_t nullParentCode_;
};

} // namespace rfkyoreserve_impl
