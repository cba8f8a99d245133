// The engine register resources on a simulated FPGA: the instruction engine with its engine blocks
// and list engines, the driver's subsystem map read through a recording engine target, the list-mode
// read resources (pollers and check pools of subsystems 1 and 2) and the device-activity registry.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "board/fpga/engine_blocks.h"
#include "board/fpga/instruction_engine.h"
#include "board/fpga/list_engine.h"
#include "engine_control/engine_register_resources.h"
#include "listmode/listmode_helpers.h"
#include "register_access/ifw/subsystem_map.h"
#include "register_access/listmode/read_resources/list_mode_register_read_resources.h"
#include "routing_reservation/reservation/reservation_types.h"
#include "support/engine_target.h"

namespace ertest {

using nQXAPALS100::tStatus;
using lmtest::DriverPtr;
using lmtest::makeDriver;
using Path = std::vector<qxifw::PathElement>;

inline constexpr uint8_t kGen = 1;  // the generation engine's subsystem
inline constexpr uint8_t kAcq = 2;
inline const Path kGenRegs = {{2400, 0}, {2402, 0}};
inline const Path kAcqRegs = {{2401, 0}, {2403, 0}};

inline constexpr int64_t kNotProvided = -52002;
inline constexpr int64_t kInvalid = -52005;
inline constexpr int64_t kNotFound = -52006;
inline constexpr int64_t kTimeout = -52007;
inline constexpr int64_t kElementTooOld = -1074101882;
inline constexpr int64_t kSoftwareTooOld = -1074101881;
inline constexpr int64_t kChildNotFound = -1074101883;

// One instruction as the engine target saw it.
struct Op {
  bool write;
  uint8_t subsystem;
  uint64_t address;
  uint64_t data;
  bool operator==(const Op&) const = default;
};
inline void PrintTo(const Op& op, std::ostream* out) {
  *out << (op.write ? "W " : "R ") << int(op.subsystem) << ":" << op.address;
  if (op.write) *out << "=0x" << std::hex << op.data << std::dec;
}
inline Op W(uint64_t address, uint64_t data, uint8_t subsystem = kGen) { return Op{true, subsystem, address, data}; }
inline Op R(uint64_t address, uint8_t subsystem = kGen) { return Op{false, subsystem, address, 0}; }

struct EngineRig {
  explicit EngineRig(board::fpga::Element tree = board::fpga::defaultTree(),
                     const board::fpga::EngineBlocksConfig& config = board::fpga::EngineBlocksConfig{})
      : engine(std::move(tree)), blocks(engine, config), generationList(engine, kGen, 0x200),
        acquisitionList(engine, kAcq, 0x200),
        activities(rfkyoreserve::kReservationFailure, rfkyoreserve::kReservationFailure,
                   rfkyoreserve::kReservationFailure, rfkyoreserve::kReservationFailure,
                   rfkyoreserve::kReservationFailure) {
    tStatus status;
    map.emplace(target, status);
    root = map->getContext(0, status);
    readResources = makeDriver<ListModeRegisterReadResources>(status, status);
    readResources->setListModeSubsystems(kAcq, kGen, status);
    EXPECT_EQ(status.getCode(), 0);
    target.clear();
  }

  // The resources over the target (the device core builds them over the snooping target). The
  // registry refuses a second activity of the same name: trees with several blocks of one engine
  // build without it.
  template <class Resources>
  DriverPtr<Resources> build(qxifw::InstructionTarget& over, bool registerActivities = true) {
    return makeDriver<Resources>(over, &readResources->getPollerStore(), readResources->getStatusRegisterCheckPoolStore(),
                                 registerActivities ? &activities : nullptr, root);
  }
  template <class Resources>
  DriverPtr<Resources> build(bool registerActivities = true) {
    return build<Resources>(target, registerActivities);
  }

  const qxifw::ContextInterface* element(const Path& path) {
    tStatus status;
    const qxifw::ContextInterface* found = qxifw::followPath(root, path.data(), path.size(), status);
    EXPECT_EQ(status.getCode(), 0);
    return found;
  }

  // The instructions since the last call.
  std::vector<Op> ops() {
    std::vector<Op> out;
    for (const qxtest::EngineTarget::Call& c : target.calls) out.push_back(Op{c.write, c.subsystem, c.address, c.data});
    target.clear();
    return out;
  }
  // The acknowledge flags of the writes since the last ops().
  std::vector<bool> acknowledged() const {
    std::vector<bool> out;
    for (const qxtest::EngineTarget::Call& c : target.calls)
      if (c.write) out.push_back(c.acknowledge);
    return out;
  }

  void setWait(board::fpga::MessageWait wait, board::fpga::AwaitedBit bit) { blocks.setMessageWait(wait, bit); }

  board::fpga::InstructionEngine engine;
  board::fpga::EngineBlocks blocks;
  board::fpga::ListEngine generationList;
  board::fpga::ListEngine acquisitionList;
  qxtest::EngineTarget target{engine};
  std::optional<qxifw::SubsystemMap> map;
  const qxifw::ContextInterface* root = nullptr;
  DriverPtr<ListModeRegisterReadResources> readResources;
  rfkyoreserve_impl::DeviceActivityAccessManager activities;
};

// Tree pieces for the walk tests.
inline board::fpga::Element element(uint16_t uid, uint8_t instance, uint64_t base, uint64_t count,
                                    std::vector<board::fpga::Element> children = {}) {
  board::fpga::Element e;
  e.name = "element";
  e.uid = uid;
  e.instance = instance;
  e.baseOffset = base;
  e.registerCount = count;
  e.children = std::move(children);
  return e;
}
inline void placeIn(board::fpga::Element& e, uint8_t subsystem) {
  e.subsystem = subsystem;
  for (board::fpga::Element& child : e.children) placeIn(child, subsystem);
}
inline board::fpga::Element engineOf(uint16_t uid, uint8_t subsystem, std::vector<board::fpga::Element> children) {
  board::fpga::Element e = element(uid, 0, 0, 0, std::move(children));
  placeIn(e, subsystem);
  return e;
}
inline board::fpga::Element registerBlock(uint16_t uid, uint8_t instance, uint64_t base, uint16_t version,
                                          uint16_t oldest, std::vector<board::fpga::Element> children = {}) {
  board::fpga::Element e = element(uid, instance, base, 0x100, std::move(children));
  e.version = version;
  e.oldestCompatibleVersion = oldest;
  return e;
}
inline board::fpga::Element rootOf(std::vector<board::fpga::Element> children) {
  board::fpga::Element root = element(2399, 0, 0x100, 0x40, std::move(children));
  return root;
}

} // namespace ertest
