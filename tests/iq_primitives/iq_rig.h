// The IQ primitives over their maps on one recording bus, placed where the board places them, with
// a settling service that records each settle call and knows every component of the primitives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "iq_primitives/dac_gain_primitive.h"
#include "iq_primitives/iq_common_mode_primitives.h"
#include "iq_primitives/iq_cross_switch_signaling.h"
#include "iq_primitives/iq_in_switches_primitive.h"
#include "iq_primitives/iq_out_switch_primitive.h"
#include "regmaps/Dac38j84RegMap.h"
#include "regmaps/IqCal0CpldRegMap.h"
#include "regmaps/IqCalExt0CpldRegMap.h"
#include "regmaps/IqIn0CpldRegMap.h"
#include "regmaps/IqOut0CpldRegMap.h"
#include "regmaps/RxBasebandRegMap.h"
#include "support/platform_fixture.h"
#include "support/recording_accessor.h"
#include "support/settling_recorder.h"

namespace iqtest {

using ConfigV1ki::ComponentUID;
using nQXAPALS100::tStatus;
using qxtest::Settle;

// Bus addresses of the registers the primitives write.
namespace bus {
inline constexpr uint32_t kOutRouting = 0x20300;
inline constexpr uint32_t kOutAmplifier = 0x20304;
inline constexpr uint32_t kOutVcomControl = 0x20100;
inline constexpr uint32_t kOutPrimaryI = 0x20104;
inline constexpr uint32_t kOutPrimaryQ = 0x20108;
inline constexpr uint32_t kOutSecondaryI = 0x2010C;
inline constexpr uint32_t kOutSecondaryQ = 0x20110;
inline constexpr uint32_t kOutDacCommand = 0x20380;
inline constexpr uint32_t kOutDacControl = 0x20384;
inline constexpr uint32_t kInRouting = 0x1C300;
inline constexpr uint32_t kInAmplifier = 0x1C304;
inline constexpr uint32_t kInVcomControl = 0x1C100;
inline constexpr uint32_t kInPrimaryI = 0x1C104;
inline constexpr uint32_t kInPrimaryQ = 0x1C108;
inline constexpr uint32_t kInSecondaryI = 0x1C10C;
inline constexpr uint32_t kInSecondaryQ = 0x1C110;
inline constexpr uint32_t kInDacCommand = 0x1C380;
inline constexpr uint32_t kInDacControl = 0x1C384;
inline constexpr uint32_t kCalRouting = 0x220C4;
inline constexpr uint32_t kCrossSwitch = 0x1E0C0;
inline constexpr uint32_t kDacConfig3 = 0x1400C;
inline constexpr uint32_t kGainControl = 0x1A014;
} // namespace bus

// The components, as the manager hands them over.
namespace uid {
inline constexpr ComponentUID kOutA{0x80, 1, 0}, kOutB{0x80, 12, 0}, kOutC{0x80, 13, 0}, kOutD{0x80, 14, 0},
    kOutE{0x80, 15, 0};
inline constexpr ComponentUID kInA{0x80, 0, 0}, kInG{0x80, 31, 0}, kInH{0x80, 32, 0}, kInB{0x80, 2, 0},
    kInC{0x80, 3, 0}, kInD{0x80, 4, 0}, kInE{0x80, 5, 0}, kInF{0x80, 6, 0};
inline constexpr ComponentUID kCross{0x80, 30, 0}, kSignaling{0x80, 10, 0};
inline constexpr ComponentUID kOutU0{0x201, 10, 0}, kOutU1{0x201, 11, 0}, kOutU2{0x201, 12, 0};
inline constexpr ComponentUID kInU0{0x201, 0, 0}, kInU1{0x201, 1, 0}, kInU2{0x201, 2, 0};
inline constexpr ComponentUID kDacGain{1, 26, 0};
inline constexpr ComponentUID kGain{1, 57, 0};
} // namespace uid

struct Write {
  uint32_t address;
  uint32_t value;
  bool operator==(const Write& other) const { return address == other.address && value == other.value; }
};
inline void PrintTo(const Write& write, std::ostream* out) {
  char text[48];
  std::snprintf(text, sizeof text, "write 0x%05X <- 0x%08X", write.address, write.value);
  *out << text;
}

inline ConfigV1_MessageType message(uint32_t type) { return ConfigV1_MessageType{type}; }

// Maps and settling; the primitives are built by the tests on it.
struct Rig {
  Rig()
      : out(&bus, 0x20000, 0, 0xFFFFFFFF), in(&bus, 0x1C000, 0, 0xFFFFFFFF), cal(&bus, 0x22000, 0, 0xFFFFFFFF),
        calExt(&bus, 0x1E000, 0, 0xFFFFFFFF), dac(&bus, 0x14000, 0, 0xFFFFFFFF), rx(&bus, 0x1A000, 0, 0xFFFFFFFF) {
    for (const ComponentUID& u : {uid::kOutA, uid::kOutB, uid::kOutC, uid::kOutD, uid::kOutE, uid::kInA, uid::kInG,
                                  uid::kInH, uid::kInB, uid::kInC, uid::kInD, uid::kInE, uid::kInF, uid::kCross,
                                  uid::kSignaling, uid::kDacGain}) {
      settling.teachFixed(u);
    }
    for (const ComponentUID& u : {uid::kOutU0, uid::kOutU1, uid::kOutU2, uid::kInU0, uid::kInU1, uid::kInU2}) {
      settling.teachDelta(u);
    }
  }

  cbak::SettlingTimerHandler* handler() { return &settling.handler(); }

  // The writes since the last call (and forgets them with the reads).
  std::vector<Write> takeWrites() {
    std::vector<Write> result;
    for (const qxtest::Access& access : bus.writes()) {
      result.push_back({access.address, static_cast<uint32_t>(access.value)});
    }
    bus.clearLog();
    return result;
  }
  std::vector<uint32_t> takeReads() {
    std::vector<uint32_t> result;
    for (const qxtest::Access& access : bus.reads()) result.push_back(access.address);
    return result;
  }
  std::vector<Settle> takeSettles() { return settling.take(); }
  // Forget what construction and set-up did.
  void forget() {
    takeReads();
    takeWrites();
    takeSettles();
  }

  qxtest::RecordingAccessor bus;
  nIqOut0CpldRegMap::tIqOut0CpldRegMap out;
  nIqIn0CpldRegMap::tIqIn0CpldRegMap in;
  nIqCal0CpldRegMap::tIqCal0CpldRegMap cal;
  nIqCalExt0CpldRegMap::tIqCalExt0CpldRegMap calExt;
  nDac38j84RegMap::tDac38j84RegMap dac;
  nRxBasebandRegMap::tRxBasebandRegMap rx;
  qxtest::SettlingRecorder settling;
  qxhtl::Vector<cbak::iPrimitive::PrimitiveListenerData> listeners;
};

// What one step must have done: its code, its writes, the registers it read and its settle calls.
struct Outcome {
  int64_t code;
  std::vector<Write> writes;
  std::vector<Settle> settles;
  std::vector<uint32_t> reads = {};
};

inline void expectOutcome(Rig& rig, const tStatus& status, const Outcome& expected, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(status.getCode(), expected.code);
  EXPECT_EQ(rig.takeReads(), expected.reads);
  EXPECT_EQ(rig.takeWrites(), expected.writes);
  EXPECT_EQ(rig.takeSettles(), expected.settles);
}

// One case on the fixture as it stands (rig, and a case with name, arrange, act and expected): the
// arrangement must succeed and its accesses are forgotten; the act's are the expected ones.
template <class Fixture, class Case>
void runArrangedCase(Fixture& fixture, const Case& c) {
  tStatus setup;
  if (c.arrange) c.arrange(fixture, setup);
  ASSERT_EQ(setup.getCode(), 0) << c.name;
  fixture.rig->forget();
  tStatus status;
  c.act(fixture, status);
  expectOutcome(*fixture.rig, status, c.expected, c.name);
}

// Each case on a fresh fixture; a failed arrangement stops the run.
template <class Fixture, class Cases>
void runArrangedCases(Fixture& fixture, const Cases& cases) {
  for (const auto& c : cases) {
    fixture.TearDown();
    fixture.SetUp();
    runArrangedCase(fixture, c);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

} // namespace iqtest
