// Shared pieces of the instrument-map tests: each map built on an instruction accessor, and the
// simulated board with the accessor hub's instruction targets and subsystem tree, on which a map is
// built at its element.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "platform/runtime/runtime.h"
#include "register_access/hub/io_accessors.h"
#include "register_access/ifw/instruction_target_mxrm.h"
#include "register_access/regmap.h"
#include "support/board_fixture.h"
#include "support/instruction_map_rig.h"

namespace imtest {

using nQXAPALS100::tStatus;
using MapPtr = std::unique_ptr<arm::tRegMap>;

// The codes the maps and the accessor report.
inline constexpr int64_t kNotProvided = -52002;
inline constexpr int64_t kInvalid = -52005;
inline constexpr int64_t kNotPresent = -52006;
inline constexpr int64_t kTimeout = -52007;
inline constexpr int64_t kTooSmall = -52019;
// What a recording store's failing access reports.
inline constexpr int64_t kFail = qxtest::RecordingCore::kDefaultFailure;

// Builds one map on an accessor with a base index, a first present index and a present count.
using MapMaker = arm::tRegMap* (*)(qxifw::InstructionTargetMXRM* accessor, uint32_t base, uint32_t first,
                                   uint32_t count);

template <class Map>
arm::tRegMap* make(qxifw::InstructionTargetMXRM* accessor, uint32_t base, uint32_t first, uint32_t count) {
  return new Map(accessor, base, first, count);
}

// The builders' window: every register present at the instruction address equal to its index.
inline constexpr uint32_t kEveryIndex = 0xFFFFFFFF;

// One field as getRegisterFormat reports it.
struct FieldFormat {
  uint32_t type;
  uint64_t mask;
  bool operator==(const FieldFormat&) const = default;
};
inline void PrintTo(const FieldFormat& f, std::ostream* out) { *out << "(" << f.type << ", 0x" << std::hex << f.mask << std::dec << ")"; }

struct Format {
  int64_t code;
  unsigned count;  // as the map left it
  std::vector<FieldFormat> fields;
};

inline Format formatOf(const arm::tRegMap& map, uint32_t id, unsigned capacity) {
  arm::FieldType types[64];
  unsigned long masks[64];
  for (unsigned i = 0; i < 64; ++i) types[i] = static_cast<arm::FieldType>(9), masks[i] = 0xBAD;
  tStatus status;
  unsigned count = capacity;
  map.getRegisterFormat(id, count, types, masks, status);
  Format format{status.getCode(), count, {}};
  for (unsigned i = 0; i < count && status.isClean(); ++i) format.fields.push_back({types[i], masks[i]});
  return format;
}

// A map on a recording store through an instruction accessor with acknowledged writes, with the
// one-line forms of its operations; the store's index is the instruction address.
struct OnStore : qxtest::MapCalls {
  explicit OnStore(MapMaker build, uint32_t base = 0, uint32_t first = 0, uint32_t count = kEveryIndex)
      : owned(build(&rig.accessor, base, first, count)) {
    target_ = owned.get();
  }
  arm::tRegMap& map() { return *owned; }
  // The writes since the last call, as {address, data}.
  std::vector<std::pair<uint32_t, uint64_t>> sent() {
    std::vector<std::pair<uint32_t, uint64_t>> writes;
    for (const qxtest::Access& a : store.writes()) writes.push_back({a.address, a.value});
    store.clearLog();
    return writes;
  }
  // The reads since the last call, as addresses.
  std::vector<uint32_t> readsMade() {
    std::vector<uint32_t> reads;
    for (const qxtest::Access& a : store.reads()) reads.push_back(a.address);
    store.clearLog();
    return reads;
  }
  Format format(uint32_t id, unsigned capacity = 64) { return formatOf(*owned, id, capacity); }
  int64_t flushMap(bool force = false) {
    tStatus status;
    owned->flushRegMap(force, status);
    return status.getCode();
  }
  int64_t refreshMap() {
    tStatus status;
    owned->refreshRegMap(status);
    return status.getCode();
  }

  qxtest::RecordingTarget store;
  qxtest::InstructionRig rig{store};
  MapPtr owned;
};

using Sent = std::vector<std::pair<uint32_t, uint64_t>>;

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
