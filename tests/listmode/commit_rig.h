// The list-mode side of a device on the simulated FPGA, wired as the device core wires it: the
// snooping manager on the FPGA's instruction target, list-mode resources on the manager's target,
// the read resources with the two engines' subsystems, a snooped bus endpoint behind the
// generation engine's baseband element, an engine register map reached through instructions, and a
// bus map that is not snooped.
#pragma once

#include <optional>

#include "list_board.h"
#include "listmode_helpers.h"
#include "register_access/ifw/instruction_target_mxrm.h"
#include "register_access/listmode/list_mode_resources.h"
#include "register_access/listmode/read_resources/list_mode_register_read_resources.h"
#include "register_access/listmode/snooping/snooping_manager.h"
#include "regmaps/SnoopBlockRegMap.h"
#include "regmaps/SnoopEndpoint.h"
#include "regmaps/SnoopEngineRegMap.h"
#include "support/recording_accessor.h"

namespace lmtest {

inline constexpr uint32_t kEndpointBase = 0x14000;   // bus address of the snooped endpoint
inline constexpr uint64_t kBasebandElementBase = 0x4000; // the generation engine's baseband element
inline constexpr uint32_t kPlainBase = 0x16000;

struct CommitRig {
  explicit CommitRig(board::fpga::ListEngineCapabilities capabilities = board::fpga::ListEngineCapabilities())
      : board(capabilities), manager(board.target), resources(manager.getInstructionTarget(), *board.root),
        engineContext(board.element({{kGenerationEngineUID, 0}, {2402, 0}})),
        basebandContext(board.element({{kGenerationEngineUID, 0}, {1699, 0}, {1702, 0}})),
        engineAdapter(manager.getInstructionTarget(), *engineContext, true),
        engineMap(&engineAdapter, 0, 0, 0xFFFFFFFF), endpoint(&endpointBar, kEndpointBase, 0, 0xFFFFFFFF),
        plain(&plainBar, kPlainBase, 0, 0xFFFFFFFF) {
    nQXAPALS100::tStatus status;
    readResources = makeDriver<ListModeRegisterReadResources>(status, status);
    readResources->setListModeSubsystems(kAcquisitionSubsystem, kGenerationSubsystem, status);
    registration = manager.addSnoopableRegMap(endpoint, *basebandContext, kEndpointBase, status);
    EXPECT_EQ(status.getCode(), 0);
  }

  // A session on the generation engine's list engine with every listener attached, as the
  // start-of-commit request attaches them.
  DriverPtr<listmodek::Session> openSession(nQXAPALS100::tStatus& status, uint16_t engineUID = kGenerationEngineUID) {
    const qxifw::PathElement path[] = {{engineUID, 0}, {kListEngineUID, 0}};
    DriverPtr<listmodek::Session> session(resources.createSession(path, 2, status));
    if (session == nullptr) return session;
    readResources->addListenersToSession(*session, status);
    manager.addListenersToSession(*session, status);
    return session;
  }

  // The session's program; while its compile is open (when the session hands none out), the words
  // its engine's assembler holds so far.
  std::vector<uint64_t> program(listmodek::Session& session) {
    if (session.isCommitting()) {
      const uint16_t uid = session.getSubsystem() == kGenerationSubsystem ? kGenerationEngineUID : kAcquisitionEngineUID;
      const listmodek::ListModeResources::SubsystemResources* engine =
          resources.findSubsystemResources(board.element({{uid, 0}, {kListEngineUID, 0}}));
      if (engine == nullptr) return {};
      uint64_t length = 0;
      const uint64_t* words = engine->assembler->getProgram(length);
      return std::vector<uint64_t>(words, words + length);
    }
    nQXAPALS100::tStatus status;
    const uint32_t length = session.getBufferSizeInElements(status);
    const uint64_t* words = session.getBufferContents(status);
    return std::vector<uint64_t>(words, words + length);
  }

  ListBoard board;
  SnoopingManager::SnoopingManager manager;
  listmodek::ListModeResources resources;
  DriverPtr<ListModeRegisterReadResources> readResources;
  const qxifw::ContextInterface* engineContext;
  const qxifw::ContextInterface* basebandContext;
  qxifw::InstructionTargetMXRM engineAdapter;
  nSnoopEngineRegMap::tSnoopEngineRegMap engineMap;
  qxtest::RecordingAccessor endpointBar;
  nSnoopEndpoint::tSnoopEndpoint endpoint;
  qxtest::RecordingAccessor plainBar;
  nSnoopBlockRegMap::tSnoopBlockRegMap plain;
  SnoopingManager::SnoopingListenerAndSubsystem registration;
};

} // namespace lmtest
