// A simulated FPGA built for a test: a tree of elements with the register values a test gives
// them, the board's DSP block models on it, and the driver's subsystem map read through an engine
// target that records every instruction and every call.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "board/fpga/dsp_blocks.h"
#include "board/fpga/instruction_engine.h"
#include "platform/containers/vector.h"
#include "platform/numeric/fixed_point.h"
#include "register_access/ifw/subsystem_map.h"
#include "support/engine_target.h"

namespace dsptest {

using board::fpga::Element;
using nQXAPALS100::tStatus;
using Presets = std::vector<std::pair<uint64_t, uint64_t>>;
using Kind = qxtest::EngineTarget::Kind;
using Boundary = qxtest::EngineTarget::Boundary;

inline constexpr uint16_t kRootUID = 2399;
inline constexpr uint16_t kGenerationUID = 2400;
inline constexpr uint16_t kAcquisitionUID = 2401;
inline constexpr uint32_t kTimeoutMs = 1000;

// A DSP block of version 1 that accepts drivers from version 1 on.
inline Element block(uint16_t uid, uint64_t base, Presets presets = {}, uint8_t instance = 0) {
  Element e;
  e.name = "block";
  e.uid = uid;
  e.instance = instance;
  e.baseOffset = base;
  e.registerCount = 0x40;
  e.version = 1;
  e.oldestCompatibleVersion = 1;
  e.presets = std::move(presets);
  return e;
}

inline Element container(uint16_t uid, uint64_t base, std::vector<Element> children, uint8_t instance = 0) {
  Element e = block(uid, base, {}, instance);
  e.registerCount = 0;
  e.children = std::move(children);
  return e;
}

inline void setSubsystem(Element& element, uint8_t subsystem) {
  element.subsystem = subsystem;
  for (Element& child : element.children) setSubsystem(child, subsystem);
}

// The root (subsystem 0) over engines, engine i in subsystem i + 1.
inline Element tree(std::vector<Element> engines) {
  Element root = container(kRootUID, 0x100, {});
  root.registerCount = 0x10;
  for (size_t i = 0; i < engines.size(); ++i) {
    setSubsystem(engines[i], static_cast<uint8_t>(i + 1));
    root.children.push_back(std::move(engines[i]));
  }
  return root;
}

// One engine (2400, subsystem 1) holding the blocks.
inline Element oneEngine(std::vector<Element> blocks) {
  return tree({container(kGenerationUID, 0, std::move(blocks))});
}

// A block path as requests carry it, in the driver's vector.
class Path {
public:
  Path(std::initializer_list<qxifw::PathElement> steps) {
    tStatus status;
    for (const qxifw::PathElement& step : steps) steps_.push_back(step, status);
    EXPECT_EQ(status.getCode(), 0);
  }
  operator const qxhtl::Vector<qxifw::PathElement>&() const { return steps_; }
  const qxhtl::Vector<qxifw::PathElement>& get() const { return steps_; }

private:
  qxhtl::Vector<qxifw::PathElement> steps_;
};

inline qxfxptype::Number number(int64_t raw, bool isSigned, uint8_t wordLength, int16_t integerLength) {
  return qxfxptype::Number(raw, qxfxptype::Configuration(isSigned, wordLength, integerLength));
}

// A status already holding an error, for the operations that must then do nothing.
inline tStatus failedStatus(int64_t code = -1) {
  tStatus status;
  status.setCode(code, "test", "dsp_rig", 0);
  return status;
}

struct Rig {
  explicit Rig(Element elements) : engine(std::move(elements)), models(engine) {
    tStatus status;
    map.emplace(target, status);
    EXPECT_EQ(status.getCode(), 0);
    root = map->getContext(0, status);
    target.clear();
  }

  // The context at a path from the root.
  const qxifw::ContextInterface& at(std::initializer_list<qxifw::PathElement> steps) {
    std::vector<qxifw::PathElement> v(steps);
    tStatus status;
    const qxifw::ContextInterface* found = qxifw::followPath(root, v.data(), v.size(), status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_NE(found, nullptr);
    return *found;
  }

  // The writes executed since the last clear, as (address - base, data).
  std::vector<std::pair<uint64_t, uint64_t>> writes(uint64_t base = 0) const { return target.writes(base); }
  // The same, then clears.
  std::vector<std::pair<uint64_t, uint64_t>> takeWrites(uint64_t base) {
    std::vector<std::pair<uint64_t, uint64_t>> out = writes(base);
    target.clear();
    return out;
  }
  // The addresses read since the last clear, less base.
  std::vector<uint64_t> reads(uint64_t base) const { return target.reads(base); }

  board::fpga::InstructionEngine engine;
  board::fpga::DspBlocks models;
  qxtest::EngineTarget target{engine};
  std::optional<qxifw::SubsystemMap> map;
  const qxifw::ContextInterface* root = nullptr;
};

// A fresh rig with the block alone in the generation engine; its context, with the target cleared.
inline const qxifw::ContextInterface& alone(std::optional<Rig>& rig, Element element) {
  const uint16_t uid = element.uid;
  rig.emplace(oneEngine({std::move(element)}));
  const qxifw::ContextInterface& context = rig->at({{kGenerationUID, 0}, {uid, 0}});
  rig->target.clear();
  return context;
}

} // namespace dsptest
