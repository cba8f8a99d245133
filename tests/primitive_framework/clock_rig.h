// The basecard clock primitives over a recording accessor: the four maps at their bus addresses, a
// reservation manager, a dependents list, and helpers to deploy and commit reference settings.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "primitive_framework/basecard_clock_primitive.h"
#include "primitive_framework/reference_clock_output_primitive.h"
#include "routing_reservation/reservation/device_activity_access_manager.h"
#include "routing_reservation/reservation/reservation_manager.h"
#include "support/recording_accessor.h"

namespace clockrig {

using nQXAPALS100::tStatus;
using Settings = BasecardConfigV1ki::ReferenceClockSourceSettings;

constexpr uint32_t kCore = 0x10000;
constexpr uint32_t kCpld = 0x10800;
constexpr uint32_t kClocking = 0x10840;
constexpr uint32_t kAuxDac = 0x108A0;
constexpr uint32_t kLmk = 0x11000;
constexpr uint32_t kJesd = 0x12000;
constexpr uint32_t kClockingStatus = kCore + 0x24;
constexpr uint32_t kFpgaClockingControl = kCore + 0x28;
constexpr uint32_t kLmkSyncControl = kJesd + 0x6C;
constexpr int64_t kFailure = -1074097800;

inline qxtest::Access lmkW(uint32_t chip, uint64_t value) { return qxtest::write32(kLmk + 4 * chip, value); }
inline qxtest::Access lmkR(uint32_t chip, uint64_t value) { return qxtest::read32(kLmk + 4 * chip, value); }

inline void idle(rfkyoreserve::ReservationClientID, bool, tStatus&) {}

inline const ConfigV1_MessageType& messageType(uint32_t kind) {
  static ConfigV1_MessageType types[16];
  types[kind & 15].value = kind;
  return types[kind & 15];
}

// A client reserves the clock's reference with these settings (its deployed settings are coerced).
inline void deployTo(cbak::BasecardClockPrimitive& clock, const Settings& settings, uint32_t client) {
  tStatus status;
  const unsigned int instance = 0;
  clock.BasecardConfigV1_setReferenceClockSource(instance, {client}, &settings, status);
  reservation_ReservationDirtiness dirtiness = 0;
  rfkyoreserve::ReservationClientID holder{};
  clock.referencePolicy().reserve({client}, dirtiness, holder, status);
  ASSERT_EQ(status.getCode(), 0);
}

// One message to the clock; its status code.
inline int64_t sendTo(cbak::BasecardClockPrimitive& clock, uint32_t type, unsigned int id) {
  tStatus status;
  clock.ConfigV1_sendMessage(id, messageType(type), status);
  return status.getCode();
}

// The reservation side every fixture shares.
struct Reservations {
  rfkyoreserve_impl::DeviceActivityAccessManager activities{kFailure, kFailure, kFailure, kFailure, kFailure};
  rfkyoreserve_impl::ReservationManager manager{&activities, idle, kFailure, kFailure, kFailure, kFailure, kFailure};
};

// Passes every 32-bit access on to another bus accessor and logs it (the board's window behind).
class TapAccessor : public qxvyr::kernel::IIoAccessor {
public:
  explicit TapAccessor(qxvyr::kernel::IIoAccessor* inner) : inner_(inner) {}
  uint32_t read32(uint32_t offset, tStatus& status) override {
    const uint32_t value = inner_->read32(offset, status);
    log.push_back(qxtest::read32(offset, value));
    return value;
  }
  void write32(uint32_t offset, uint32_t value, tStatus& status) override {
    log.push_back(qxtest::write32(offset, value));
    inner_->write32(offset, value, status);
  }
  std::vector<qxtest::Access> writes() const {
    std::vector<qxtest::Access> out;
    for (const qxtest::Access& a : log) {
      if (a.isWrite()) out.push_back(a);
    }
    return out;
  }
  std::vector<qxtest::Access> log;

private:
  qxvyr::kernel::IIoAccessor* inner_;
};

// A dependent that counts its re-locks (or one without its own relockPll).
class FakeDependent : public cbak::iPrimitive {
public:
  explicit FakeDependent(bool provides = true)
      : cbak::iPrimitive(provides ? cbak::providedMessages<kRelockPll>() : 0), provides_(provides) {}
  void relockPll(tStatus& status) override {
    if (!provides_) {
      cbak::iPrimitive::relockPll(status);
      return;
    }
    if (status.isNotFatal()) ++relocks;
  }
  int relocks = 0;

private:
  bool provides_;
};

// The maps over any bus accessor, with the clock primitive built on them.
template <class Accessor>
struct ClockMaps {
  explicit ClockMaps(Accessor* accessor)
      : lmk(accessor, kLmk, 0, 0xFFFFFFFF), cpld(accessor, kCpld, 0, 0xFFFFFFFF), core(accessor, kCore, 0, 0xFFFFFFFF),
        jesd(accessor, kJesd, 0, 0xFFFFFFFF) {}
  nLmk04828RegMap::tLmk04828RegMap lmk;
  nBbCtrlCpldRegMap::tBbCtrlCpldRegMap cpld;
  nCoreBasebandRegMap::tCoreBasebandRegMap core;
  nJesdMgtControlRegMap::tJesdMgtControlRegMap jesd;
};

inline cbak::BasecardClockConfiguration defaultConfiguration() {
  cbak::BasecardClockConfiguration c;
  return cbak::initializeDefaultClockConfiguration(c);
}

// The clock primitive on a recording accessor whose store answers as a locked board would: the
// LMK04828 reports product 0x0006, revision 7, and the FPGA clocking status bits 1, 2, 17, 18.
class ClockOnRecorder : public ::testing::Test {
protected:
  static constexpr uint16_t kProduct = 0x0006;
  static constexpr uint8_t kRevision = 7;

  void SetUp() override { reset(); }
  // A fresh bus and maps, the store answering as above, and the primitive on them.
  void reset(const cbak::BasecardClockConfiguration& configuration = defaultConfiguration()) {
    clock.reset();
    rig = std::make_unique<Rig>();
    bus().poke(kLmk + 4 * 0x004, 0x00);
    bus().poke(kLmk + 4 * 0x005, 0x06);
    bus().poke(kLmk + 4 * 0x006, 0x07);
    bus().poke(kClockingStatus, 0x00060006);
    build(configuration);
  }
  void build(const cbak::BasecardClockConfiguration& configuration) {
    clock.reset();
    tStatus status;
    clock = std::make_unique<cbak::BasecardClockPrimitive>(configuration, maps().lmk, maps().cpld, maps().core,
                                                           maps().jesd,
                                                           kProduct, kRevision, dependents, reservations.manager,
                                                           status);
    ASSERT_EQ(status.getCode(), 0);
  }
  // A client reserves the reference with these settings (its deployed settings are coerced).
  void deploy(const Settings& settings, uint32_t client = 7) { deployTo(*clock, settings, client); }
  int64_t send(uint32_t type, unsigned int id = 0) { return sendTo(*clock, type, id); }
  qxtest::RecordingAccessor& bus() { return rig->bus; }
  ClockMaps<qxtest::RecordingAccessor>& maps() { return rig->maps; }

  struct Rig {
    qxtest::RecordingAccessor bus;
    ClockMaps<qxtest::RecordingAccessor> maps{&bus};
  };
  std::unique_ptr<Rig> rig;
  Reservations reservations;
  cbak::BasecardClockPrimitive::tDependents dependents;
  std::unique_ptr<cbak::BasecardClockPrimitive> clock;
};

} // namespace clockrig
