// A simulated FPGA with its subsystem tree, the list engines of the generation (subsystem 1) and
// acquisition (subsystem 2) engines, and the driver's subsystem map read through an engine target.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <vector>

#include "board/fpga/instruction_engine.h"
#include "board/fpga/list_engine.h"
#include "register_access/ifw/subsystem_map.h"
#include "support/engine_target.h"

namespace lmtest {

inline constexpr uint8_t kGenerationSubsystem = 1;
inline constexpr uint8_t kAcquisitionSubsystem = 2;
inline constexpr uint64_t kListEngineBase = 0x200;
inline constexpr uint16_t kGenerationEngineUID = 2400;
inline constexpr uint16_t kAcquisitionEngineUID = 2401;
inline constexpr uint16_t kListEngineUID = 2404;

struct ListBoard {
  explicit ListBoard(board::fpga::ListEngineCapabilities capabilities = board::fpga::ListEngineCapabilities())
      : generationList(engine, kGenerationSubsystem, kListEngineBase, capabilities),
        acquisitionList(engine, kAcquisitionSubsystem, kListEngineBase, capabilities) {
    nQXAPALS100::tStatus status;
    map.emplace(target, status);
    EXPECT_EQ(status.getCode(), 0);
    root = map->getContext(0, status);
    target.calls.clear();
  }

  // The element at (uid, instance) below a child of the root.
  const qxifw::ContextInterface* context(uint16_t engineUID, uint16_t uid, uint8_t instance = 0) {
    nQXAPALS100::tStatus status;
    const qxifw::ContextInterface* parent = root->getChild(engineUID, 0, status);
    const qxifw::ContextInterface* child = parent != nullptr ? parent->getChild(uid, instance, status) : nullptr;
    EXPECT_EQ(status.getCode(), 0);
    return child;
  }

  // The element at a path of (uid, instance) pairs from the root.
  const qxifw::ContextInterface* element(std::initializer_list<qxifw::PathElement> path) {
    std::vector<qxifw::PathElement> elements(path);
    nQXAPALS100::tStatus status;
    const qxifw::ContextInterface* found = qxifw::followPath(root, elements.data(), elements.size(), status);
    EXPECT_EQ(status.getCode(), 0);
    return found;
  }

  board::fpga::InstructionEngine engine;
  qxtest::EngineTarget target{engine};
  board::fpga::ListEngine generationList;
  board::fpga::ListEngine acquisitionList;
  std::optional<qxifw::SubsystemMap> map;
  const qxifw::ContextInterface* root = nullptr;
};

} // namespace lmtest
