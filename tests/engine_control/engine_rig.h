// The simulated FPGA's default tree (elements changed as a test needs), the engine-block models on
// it and the driver's subsystem map read through an engine target that records every instruction
// and every call.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "board/fpga/engine_blocks.h"
#include "board/fpga/instruction_engine.h"
#include "register_access/ifw/subsystem_map.h"
#include "support/engine_target.h"
#include "support/platform_fixture.h"

namespace ectest {

using board::fpga::Element;
using nQXAPALS100::tStatus;
using Kind = qxtest::EngineTarget::Kind;
using Boundary = qxtest::EngineTarget::Boundary;
using Writes = std::vector<std::pair<uint64_t, uint64_t>>;
using Reads = std::vector<uint64_t>;
using Path = std::vector<std::pair<uint16_t, uint8_t>>;

inline constexpr int64_t kMemoryFull = -52000;
inline constexpr int64_t kNotSupported = -52002;
inline constexpr int64_t kMalformed = -52003;
inline constexpr int64_t kInvalid = -52005;
inline constexpr int64_t kNotPresent = -52006;
inline constexpr int64_t kTimeout = -52007;
inline constexpr int64_t kNotInitialized = -52010;
inline constexpr int64_t kTooSmall = -52019;

// Element paths of the default tree and their places (subsystem, base).
inline const Path kWgen = {{2400, 0}, {101, 0}};
inline const Path kMra = {{2401, 0}, {100, 0}};
inline constexpr uint64_t kEngineElementBase = 0x100;  // 101 and 100 in their engines' subsystems

inline Element* find(Element& root, const Path& path) {
  Element* element = &root;
  for (const auto& [uid, instance] : path) {
    Element* next = nullptr;
    for (Element& child : element->children)
      if (child.uid == uid && child.instance == instance) next = &child;
    if (next == nullptr) return nullptr;
    element = next;
  }
  return element;
}

// The default tree with the element at path changed by edit.
template <class Edit>
Element treeWith(const Path& path, Edit&& edit) {
  Element root = board::fpga::defaultTree();
  Element* element = find(root, path);
  EXPECT_NE(element, nullptr);
  if (element != nullptr) edit(*element);
  return root;
}

inline Element versioned(const Path& path, uint16_t version, uint16_t oldest = 0) {
  return treeWith(path, [&](Element& e) {
    e.version = version;
    e.oldestCompatibleVersion = oldest;
  });
}

// A status already holding an error.
inline tStatus failedStatus(int64_t code = -1) {
  tStatus status;
  status.setCode(code, "test", "engine_rig", 0);
  return status;
}

struct Rig {
  explicit Rig(Element tree = board::fpga::defaultTree(),
               const board::fpga::EngineBlocksConfig& config = board::fpga::EngineBlocksConfig{})
      : engine(std::move(tree)), blocks(engine, config) {
    tStatus status;
    map.emplace(target, status);
    EXPECT_EQ(status.getCode(), 0);
    root = map->getContext(0, status);
    target.clear();
  }

  const qxifw::ContextInterface& at(const Path& path) {
    std::vector<qxifw::PathElement> steps;
    for (const auto& [uid, instance] : path) steps.push_back({uid, instance});
    tStatus status;
    const qxifw::ContextInterface* found = qxifw::followPath(root, steps.data(), steps.size(), status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_NE(found, nullptr);
    return *found;
  }
  const Element& element(const Path& path) { return *board::fpga::findElement(engine.tree(), path); }
  // Register n of the element at path.
  uint64_t peek(const Path& path, uint64_t n) {
    const Element& e = element(path);
    return engine.peek(e.subsystem, e.baseOffset + n);
  }
  void poke(const Path& path, uint64_t n, uint64_t value) {
    const Element& e = element(path);
    engine.poke(e.subsystem, e.baseOffset + n, value);
  }

  // The writes since the last clear as (address - base, data), then clears.
  Writes takeWrites(uint64_t base) {
    Writes out = target.writes(base);
    target.clear();
    return out;
  }
  Reads reads(uint64_t base) const { return target.reads(base); }

  board::fpga::InstructionEngine engine;
  board::fpga::EngineBlocks blocks;
  qxtest::EngineTarget target{engine};
  std::optional<qxifw::SubsystemMap> map;
  const qxifw::ContextInterface* root = nullptr;
};

} // namespace ectest
