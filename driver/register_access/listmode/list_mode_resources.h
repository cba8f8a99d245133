// The per-device factory of list mode: resolves a path in the FPGA's subsystem tree to a list
// engine, creates that engine's register map, command control and assembler on first use, and
// hands out sessions.
#pragma once

#include <stdint.h>

#include "platform/containers/map.h"
#include "platform/containers/vector.h"
#include "register_access/ifw/context.h"
#include "register_access/ifw/instruction_target_mxrm.h"
#include "register_access/listmode/command_control.h"
#include "register_access/listmode/pcode/assembler.h"
#include "register_access/listmode/read_resources/status_register_check.h"
#include "register_access/listmode/session.h"
#include "regmaps/WQTListModeRegisters.h"

namespace listmodek {

class ListModeResources {
public:
  // The element types under which the FPGA exposes a list engine.
  static constexpr uint16_t kListEngineUID = 2404;
  static constexpr uint16_t kLegacyListEngineUID = 110;

  // What one list engine needs; every member is owned. Its sessions share all of it.
  struct SubsystemResources {
    const qxifw::ContextInterface* key;
    qxitl_RBNode mapNode;
    qxifw::InstructionTargetMXRM* adapter;
    qxwqtlistmoderegmap::tWQTListModeRegisters* registerMap;
    CommandControl* commandControl;
    pcode::Assembler* assembler;
    ListTurns turns;
  };

  // checkPools: the device's status-check pools; each engine's pool stands under that engine's turns
  // from its first session on (none without the store).
  ListModeResources(qxifw::InstructionTarget& target, const qxifw::ContextInterface& rootContext,
                    StatusRegisterCheck::StatusRegisterCheckPoolStore* checkPools = nullptr);
  ~ListModeResources();
  ListModeResources(const ListModeResources&) = delete;
  ListModeResources& operator=(const ListModeResources&) = delete;

  // A new session, owned by the caller, on the list engine at the end of path; none on failure.
  Session* createSession(const qxhtl::Vector<qxifw::PathElement>& path, tStatus& status);
  Session* createSession(const qxifw::PathElement* path, uint64_t count, tStatus& status);

  // Before a request outside a compile: a list that started on an engine and that nobody has seen
  // end is looked at, and ended if the engine finished it (Session::noticeEnd; requestWrites: the
  // request may write registers). Nothing is read while no such list exists.
  void noticeEndedLists(bool requestWrites) {
    if (playing_ != 0) noticeEndedListsSlow(requestWrites);
  }

  // A list started on one of the engines and nobody has seen its end: it may still play. No session
  // is looked at, so this holds for resources no request follows any more.
  bool anyListPlays() const { return playing_ != 0; }

  // A list started on one of the engines since these resources were built.
  bool anyListStarted() const {
    for (SubsystemResources* r = map_.first(); r != nullptr; r = map_.next(r)) {
      if (r->turns.started != 0) return true;
    }
    return false;
  }

  // Whether a list may still play on the engine of the subsystem: one started there and nobody has
  // seen its end (ListTurns::listPlays). The playing session is not looked at: a stale one may be
  // gone.
  bool listPlays(uint8_t subsystem) const {
    if (playing_ == 0) return false;
    for (SubsystemResources* r = map_.first(); r != nullptr; r = map_.next(r)) {
      if (r->turns.listPlays() && r->assembler->reaches(subsystem)) return true;
    }
    return false;
  }

  // The resources of an engine's context, when a session has created them.
  SubsystemResources* findSubsystemResources(const qxifw::ContextInterface* context) const {
    return map_.find(context);
  }

private:
  using ResourceMap = qxitl::Map<const qxifw::ContextInterface*, SubsystemResources, &SubsystemResources::key,
                                 &SubsystemResources::mapNode>;

  SubsystemResources* createSubsystemResources(const qxifw::ContextInterface* context, tStatus& status);
  static void destroySubsystemResources(SubsystemResources* resources);
  void noticeEndedListsSlow(bool requestWrites);

  qxifw::InstructionTarget& target_;
  const qxifw::ContextInterface& rootContext_;
  StatusRegisterCheck::StatusRegisterCheckPoolStore* checkPools_;
  ResourceMap map_;
  uint32_t playing_ = 0; // engines whose turns name a playing session
};

} // namespace listmodek
