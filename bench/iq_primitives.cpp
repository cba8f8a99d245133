// The seven IQ daughter-card primitives, in one run: every register marked dirty (a list abort on
// six, the DAC gain's register marked as its construction marks it), each primitive applied with a
// type-1 message, then applied once more; against the same accesses (read32 and write32 of the same
// words) through the same accessor (goal: within 2x).
// The first apply makes exactly the writes and read-backs the primitives must make, the repeat none,
// or the benchmark fails:
//   output switch 2 writes (routing, amplifier routing); input switches 4 (routing, amplifier routing,
//   gain control, calibration source: the calibration switch's bit did not change); cross switch 1;
//   signaling 0 (the input switches wrote the amplifier register they share); each common-mode card
//   4 Vcom read-backs that match what was written, then both DAC registers; DAC gain 1.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "iq_primitives/dac_gain_primitive.h"
#include "iq_primitives/iq_common_mode_primitives.h"
#include "iq_primitives/iq_cross_switch_signaling.h"
#include "iq_primitives/iq_in_switches_primitive.h"
#include "iq_primitives/iq_out_switch_primitive.h"
#include "iq_primitives/iq_register_steps.h"
#include "kalsim/kalsim.h"
#include "ratios.h"
#include "register_access/io_accessor.h"
#include "regmaps/Dac38j84RegMap.h"
#include "regmaps/IqCal0CpldRegMap.h"
#include "regmaps/IqCalExt0CpldRegMap.h"
#include "regmaps/IqIn0CpldRegMap.h"
#include "regmaps/IqOut0CpldRegMap.h"
#include "regmaps/RxBasebandRegMap.h"

namespace {

using ConfigV1ki::ComponentUID;
using nQXAPALS100::tStatus;

constexpr uint64_t kFirstApplyWrites = 2 + 4 + 1 + 0 + 2 + 2 + 1;
constexpr uint64_t kFirstApplyReads = 4 + 4;

// Registers as plain storage over the bus range the primitives use; counts every call and, while
// asked, keeps them.
class StoreAccessor : public qxvyr::kernel::IIoAccessor {
public:
  static constexpr uint32_t kFirst = 0x14000;
  static constexpr uint32_t kWords = 0x10000 / 4;
  struct Access {
    bool write;
    uint32_t address;
    uint32_t value;
  };
  uint32_t read32(uint32_t address, tStatus&) override {
    ++reads;
    const uint32_t value = words[(address - kFirst) / 4 % kWords];
    if (log != nullptr) log->push_back({false, address, value});
    return value;
  }
  void write32(uint32_t address, uint32_t value, tStatus&) override {
    ++writes;
    words[(address - kFirst) / 4 % kWords] = value;
    if (log != nullptr) log->push_back({true, address, value});
  }
  uint32_t words[kWords] = {};
  uint64_t reads = 0;
  uint64_t writes = 0;
  std::vector<Access>* log = nullptr;
};

struct Primitives {
  Primitives(StoreAccessor& bus)
      : out(&bus, 0x20000, 0, 0xFFFFFFFF), in(&bus, 0x1C000, 0, 0xFFFFFFFF), cal(&bus, 0x22000, 0, 0xFFFFFFFF),
        calExt(&bus, 0x1E000, 0, 0xFFFFFFFF), dac(&bus, 0x14000, 0, 0xFFFFFFFF), rx(&bus, 0x1A000, 0, 0xFFFFFFFF),
        handler(nullptr, nullptr) {
    tStatus s;
    outSwitch.emplace(&out.signalPath, ComponentUID{0x80, 1, 0}, ComponentUID{0x80, 12, 0}, ComponentUID{0x80, 13, 0},
                      ComponentUID{0x80, 14, 0}, ComponentUID{0x80, 15, 0}, listeners, &handler, s);
    inSwitches.emplace(&in.signalPath, &cal.signalPath, &rx, ComponentUID{0x80, 0, 0}, ComponentUID{0x80, 31, 0},
                       ComponentUID{0x80, 32, 0}, ComponentUID{0x80, 2, 0}, ComponentUID{0x80, 3, 0},
                       ComponentUID{0x80, 4, 0}, ComponentUID{0x80, 5, 0}, ComponentUID{0x80, 6, 0}, listeners,
                       &handler, s);
    cross.emplace(&calExt.signalPath, ComponentUID{0x80, 30, 0}, listeners, &handler, s);
    signaling.emplace(&in.signalPath, ComponentUID{0x80, 10, 0}, listeners, &handler, s);
    outCommon.emplace(&out.vcomControl, &out.bandGap, ComponentUID{0x201, 10, 0}, ComponentUID{0x201, 11, 0},
                      ComponentUID{0x201, 12, 0}, listeners, &handler, s);
    inCommon.emplace(&in.vcomControl, &in.bandGap, ComponentUID{0x201, 0, 0}, ComponentUID{0x201, 1, 0},
                     ComponentUID{0x201, 2, 0}, listeners, &handler, s);
    gain.emplace(&dac, listeners, &handler, ComponentUID{1, 26, 0}, s);
    status.merge(s);
  }
  void markDirty(tStatus& s) {
    outSwitch->onListAbort(s);
    inSwitches->onListAbort(s);
    cross->onListAbort(s);
    signaling->onListAbort(s);
    outCommon->onListAbort(s);
    inCommon->onListAbort(s);
    wqtiqk::markDirty(dac.config3);
  }
  void apply(tStatus& s) {
    const unsigned int id = 256;
    const ConfigV1_MessageType type{1};
    outSwitch->sendMessages(1, &id, 1, type, s);
    inSwitches->ConfigV1_sendMessage(256, type, s);
    cross->ConfigV1_sendMessage(265, type, s);
    signaling->ConfigV1_sendMessage(264, type, s);
    outCommon->ConfigV1_sendMessage(261, type, s);
    inCommon->ConfigV1_sendMessage(261, type, s);
    gain->ConfigV1_sendMessage(1, 8, type, s);
  }

  nIqOut0CpldRegMap::tIqOut0CpldRegMap out;
  nIqIn0CpldRegMap::tIqIn0CpldRegMap in;
  nIqCal0CpldRegMap::tIqCal0CpldRegMap cal;
  nIqCalExt0CpldRegMap::tIqCalExt0CpldRegMap calExt;
  nDac38j84RegMap::tDac38j84RegMap dac;
  nRxBasebandRegMap::tRxBasebandRegMap rx;
  // Nothing taught: every settle looks its component up and writes nothing.
  cbak::SettlingTimerHandler handler;
  qxhtl::Vector<cbak::iPrimitive::PrimitiveListenerData> listeners;
  std::optional<wqtiqk::IqOutSwitchPrimitive> outSwitch;
  std::optional<wqtiqk::IqInSwitchesPrimitive> inSwitches;
  std::optional<wqtiqk::IqCrossSwitchPrimitive> cross;
  std::optional<wqtiqk::IqInSignalingPrimitive> signaling;
  std::optional<wqtiqk::IqOutCommonModePrimitive> outCommon;
  std::optional<wqtiqk::IqInCommonModePrimitive> inCommon;
  std::optional<nQX9713K000::BasecardDacGainPrimitive> gain;
  tStatus status;
};

void fail(benchmark::State& state, bool wrong, const char* why) {
  if (wrong) state.SkipWithError(why);
}

void BM_ApplyAfterAbort(benchmark::State& state) {
  StoreAccessor bus;
  Primitives p(bus);
  tStatus status;
  // Once, so that the hardware holds what the primitives deploy.
  p.markDirty(status);
  p.apply(status);
  uint64_t firstWrites = 0, firstReads = 0, repeatCalls = 0;
  for (auto _ : state) {
    p.markDirty(status);
    const uint64_t writes = bus.writes, reads = bus.reads;
    p.apply(status);
    firstWrites += bus.writes - writes;
    firstReads += bus.reads - reads;
    const uint64_t calls = bus.writes + bus.reads;
    p.apply(status);
    repeatCalls += bus.writes + bus.reads - calls;
  }
  const double n = state.iterations() == 0 ? 1.0 : static_cast<double>(state.iterations());
  state.counters["first_writes"] = static_cast<double>(firstWrites) / n;
  state.counters["first_reads"] = static_cast<double>(firstReads) / n;
  state.counters["repeat_calls"] = static_cast<double>(repeatCalls) / n;
  fail(state, status.getCode() != 0 || p.status.getCode() != 0, "a primitive reported an error");
  fail(state, firstWrites != kFirstApplyWrites * state.iterations(), "not exactly the primitives' writes");
  fail(state, firstReads != kFirstApplyReads * state.iterations(), "not exactly the Vcom read-backs");
  fail(state, repeatCalls != 0, "the repeat reached the accessor");
}
BENCHMARK(BM_ApplyAfterAbort);

void BM_SameAccesses(benchmark::State& state) {
  StoreAccessor bus;
  std::vector<StoreAccessor::Access> accesses;
  {
    StoreAccessor recorder;
    Primitives p(recorder);
    tStatus status;
    p.markDirty(status);
    p.apply(status);
    p.markDirty(status);
    recorder.log = &accesses;
    p.apply(status);
  }
  qxvyr::kernel::IIoAccessor* accessor = &bus;
  benchmark::DoNotOptimize(accessor);
  tStatus status;
  for (auto _ : state) {
    for (const StoreAccessor::Access& access : accesses) {
      if (access.write) {
        accessor->write32(access.address, access.value, status);
      } else {
        benchmark::DoNotOptimize(accessor->read32(access.address, status));
      }
    }
  }
  fail(state, accesses.size() != kFirstApplyWrites + kFirstApplyReads, "not the primitives' accesses");
}
BENCHMARK(BM_SameAccesses);

} // namespace

int main(int argc, char** argv) {
  kalsim::reset();
  return qxbench::runWithRatios(argc, argv, {
      qxbench::pair("abort + apply + repeat of seven IQ primitives / their accesses (goal 2)", "BM_ApplyAfterAbort",
                    "BM_SameAccesses"),
  });
}
