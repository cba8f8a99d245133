// The board's primitive manager over the device's register-map collection on the simulated board,
// with the capability record the board publishes, a reservation manager and, when a test binds
// them, the engine resources of an instruction-framework rig.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "board/board.h"
#include "board_description/device_capabilities.h"
#include "board_primitives/primitive_manager.h"
#include "engine_control/instruction_framework_resources.h"
#include "engine_resources/engine_rig.h"
#include "kalsim/kalsim.h"
#include "primitive_framework/bringup_rig.h"
#include "routing_reservation/reservation/device_activity_access_manager.h"
#include "routing_reservation/reservation/reservation_manager.h"

namespace bptest {

using ConfigV1ki::ComponentUID;
using nQX9713K000::PrimitiveManager;
using nQXAPALS100::tStatus;

inline constexpr int64_t kObjectMissing = -1074098093;
inline constexpr int64_t kNotTaken = -1074097800;
inline constexpr int64_t kNotFound = -52006;
inline constexpr int64_t kNoControl = -1074100464;
inline constexpr int64_t kTooLarge = -1074097810;
inline constexpr int64_t kNullBuffer = -52012;

inline void idle(rfkyoreserve::ReservationClientID, bool, tStatus&) {}

// The reservation side the manager's basecard primitives register their policies with.
struct Reservations {
  rfkyoreserve_impl::DeviceActivityAccessManager activities{kNotTaken, kNotTaken, kNotTaken, kNotTaken, kNotTaken};
  rfkyoreserve_impl::ReservationManager manager{&activities, idle, kNotTaken, kNotTaken, kNotTaken, kNotTaken,
                                                kNotTaken};
};

// A primitive that only files the records it is given.
class FakePrimitive : public cbak::iPrimitive {
public:
  FakePrimitive() : cbak::iPrimitive(0) {}
};

inline const ConfigV1_MessageType& messageType(uint32_t value) {
  static ConfigV1_MessageType types[16];
  types[value & 15].value = value;
  return types[value & 15];
}

class ManagerOnBoard : public bringup::BringUpOnBoard {
protected:
  void SetUp() override {
    BringUpOnBoard::SetUp();
    tStatus status;
    const std::vector<uint8_t> record = board::encodeCapabilityRecord(boardConfig().capabilityRecord);
    capabilities.parse(record.data(), static_cast<uint32_t>(record.size()), status);
    ASSERT_EQ(status.getCode(), 0);
  }
  void TearDown() override {
    manager.reset();
    holder.reset();
    engines.reset();
    BringUpOnBoard::TearDown();
  }

  // The full constructor; its status code.
  int64_t build(cbak::InstructionFrameworkResources* resources = nullptr) {
    tStatus status;
    manager.emplace(resources, &capabilities, *maps, &reservations.manager, status);
    return status.getCode();
  }
  // The engine resources of an instruction-framework rig.
  cbak::InstructionFrameworkResources* resources() {
    if (!holder) {
      engines.emplace();
      holder = lmtest::makeDriver<cbak::InstructionFrameworkResources>(
          &engines->target, engines->root, &engines->readResources->getPollerStore(),
          engines->readResources->getStatusRegisterCheckPoolStore(), &engines->activities, false);
    }
    return holder.get();
  }
  // Writes to a placed map since the last reset of the board's counts.
  uint64_t writesTo(const char* map, uint32_t base = board::RegisterWriteCounts::kFirstPlacement) {
    const board::PlacedMap* placed = board::RegisterWriteCounts::find(map, base);
    EXPECT_NE(placed, nullptr) << map;
    return placed == nullptr ? 0 : board->writeCounts().inMap(*placed);
  }

  nQX9713K000::DeviceSpecificCapabilities capabilities;
  Reservations reservations;
  std::optional<ertest::EngineRig> engines;
  lmtest::DriverPtr<cbak::InstructionFrameworkResources> holder;
  std::optional<PrimitiveManager> manager;
};

} // namespace bptest
