// Shared pieces of the instrument-map tests: each map built on an instruction accessor, and the
// simulated board with the accessor hub's instruction targets and subsystem tree, on which a map is
// built at its element.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/runtime/runtime.h"
#include "register_access/hub/io_accessors.h"
#include "register_access/ifw/instruction_target_mxrm.h"
#include "register_access/regmap.h"
#include "support/board_fixture.h"

namespace imtest {

using nQXAPALS100::tStatus;
using MapPtr = std::unique_ptr<arm::tRegMap>;

// Builds one map on an accessor with the builders' window: base index 0, first present index 0,
// every index present.
using MapMaker = arm::tRegMap* (*)(qxifw::InstructionTargetMXRM* accessor);

template <class Map>
arm::tRegMap* make(qxifw::InstructionTargetMXRM* accessor) {
  return new Map(accessor, 0, 0, 0xFFFFFFFF);
}

// The board with the hub's instruction targets and the subsystem tree read from the FPGA.
class HubBoard : public qxtest::BoardTest {
protected:
  void SetUp() override {
    BoardTest::SetUp();
    nQX9713K000::nQXAPAL000::initializeRunTime();
    tStatus status;
    hub.emplace(physical, bar, barSize, status, nQX9713K000::tIoAccessorsParameters{});
    hub->createIFifoRegisterAccessor(status);
    hub->createInstructionTargets(status);
    target = hub->getInstructionTarget(status);
    root = hub->getRootContext(status);
    ASSERT_EQ(status.getCode(), 0);
  }
  void TearDown() override {
    accessors.clear();
    hub.reset();
    nQX9713K000::nQXAPAL000::terminateRunTime();
    BoardTest::TearDown();
  }

  // The element at a path from the root, as the driver reads it from the FPGA.
  const qxifw::ContextInterface* element(const std::vector<qxifw::PathElement>& path) {
    tStatus status;
    const qxifw::ContextInterface* found = qxifw::followPath(root, path.data(), path.size(), status);
    EXPECT_EQ(status.getCode(), 0);
    return found;
  }
  // The board's own record of that element.
  const board::fpga::Element& boardElement(const std::vector<qxifw::PathElement>& path) {
    std::vector<std::pair<uint16_t, uint8_t>> pairs;
    for (const qxifw::PathElement& e : path) pairs.push_back({e.UID, e.instance});
    const board::fpga::Element* found = board::fpga::findElement(engine().tree(), pairs);
    EXPECT_NE(found, nullptr);
    return found != nullptr ? *found : engine().tree();
  }
  // An instruction accessor with acknowledged writes on the element at path, kept by the fixture.
  qxifw::InstructionTargetMXRM& accessorAt(const std::vector<qxifw::PathElement>& path) {
    accessors.push_back(std::make_unique<qxifw::InstructionTargetMXRM>(*target, *element(path), true));
    return *accessors.back();
  }

  std::optional<nQX9713K000::IoAccessors> hub;
  qxifw::InstructionTarget* target = nullptr;
  const qxifw::ContextInterface* root = nullptr;
  std::vector<std::unique_ptr<qxifw::InstructionTargetMXRM>> accessors;
};

} // namespace imtest
