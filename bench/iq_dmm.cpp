// A multimeter measurement from its start (message 2) to its result (getADCSamples), on the real
// clock, against the measurement time the converter needs: the single-ended converter with 255
// samples against 1398 us (goal: at most 1.2x), the differential one with 131071 samples against
// 182,043 us (goal: at most 1.05x). The converters report done at once; what is measured is the
// primitive's own wait and poll.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "iq_primitives/iq_dmm_primitives.h"
#include "kalsim/kalsim.h"
#include "ratios.h"
#include "register_access/io_accessor.h"
#include "regmaps/IqCal0CpldRegMap.h"
#include "regmaps/IqOut0CpldRegMap.h"
#include "support/settling_recorder.h"

namespace {

using ConfigV1ki::ComponentUID;
using nQXAPALS100::tStatus;

// Words of the calibration and output cards' ranges; the multimeters' status words read done.
class CardStore : public qxvyr::kernel::IIoAccessor {
public:
  static constexpr uint32_t kFirst = 0x20000;
  static constexpr uint32_t kWords = 0x3000 / 4;
  CardStore() {
    words[(0x22204 - kFirst) / 4] = 1;  // differential multimeter: done
    words[(0x22284 - kFirst) / 4] = 1;  // board calibration: done
  }
  uint32_t read32(uint32_t address, tStatus&) override { return words[(address - kFirst) / 4 % kWords]; }
  void write32(uint32_t address, uint32_t value, tStatus&) override {
    if (address != 0x22204 && address != 0x22284) words[(address - kFirst) / 4 % kWords] = value;
  }
  uint32_t words[kWords] = {};
};

struct Rig {
  Rig() : out(&bus, 0x20000, 0, 0xFFFFFFFF), cal(&bus, 0x22000, 0, 0xFFFFFFFF) {}
  CardStore bus;
  nIqOut0CpldRegMap::tIqOut0CpldRegMap out;
  nIqCal0CpldRegMap::tIqCal0CpldRegMap cal;
  qxtest::SettlingRecorder settling;
  qxhtl::Vector<cbak::iPrimitive::PrimitiveListenerData> listeners;
};

void fail(benchmark::State& state, bool failed, const char* why) {
  if (failed) state.SkipWithError(why);
}

template <class Meter>
void measure(benchmark::State& state, Meter& meter, uint32_t id, uint32_t count, double expectedUs, Rig& rig) {
  const ComponentUID uid = meter.getUid();
  tStatus status;
  meter.reset(status);
  double ratioSum = 0;
  for (auto _ : state) {
    qxfxptype::Number values[4];
    uint32_t returned = 0;
    const auto start = std::chrono::steady_clock::now();
    meter.ConfigV1_sendMessage(id, ConfigV1_MessageType{2}, status);
    meter.getADCSamples(&uid, values, count, &returned, status);
    const auto end = std::chrono::steady_clock::now();
    const double us = std::chrono::duration<double, std::micro>(end - start).count();
    state.SetIterationTime(us / 1e6);
    ratioSum += us / expectedUs;
    rig.settling.takeTimes();
  }
  state.counters["ratio"] = ratioSum / static_cast<double>(state.iterations() == 0 ? 1 : state.iterations());
  fail(state, status.getCode() != 0, "the measurement reported an error");
}

void BM_SingleEnded255(benchmark::State& state) {
  Rig rig;
  tStatus status;
  wqtiqk::IqSingleEndedDMMPrimitive meter(&rig.cal.power, &rig.cal.boardCal, &rig.out.power, {0x400, 0, 0},
                                          {0x400, 1, 0}, {0x400, 2, 0}, rig.listeners, &rig.settling.handler(),
                                          status);
  fail(state, meter.measurementTimeUs(255) != 1398, "not the single-ended measurement time");
  measure(state, meter, 266, 1, 1398.0, rig);
}
BENCHMARK(BM_SingleEnded255)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_Differential131071(benchmark::State& state) {
  Rig rig;
  tStatus status;
  wqtiqk::IqDifferentialDMMPrimitive meter(&rig.cal.power, &rig.cal.dmm.dmm, &rig.out.power, {0x400, 10, 0},
                                           {0x400, 12, 0}, {0x400, 13, 0}, 268, 1, rig.listeners,
                                           &rig.settling.handler(), status);
  fail(state, meter.measurementTimeUs(131071) != 182043, "not the differential measurement time");
  measure(state, meter, 268, 4, 182043.0, rig);
}
BENCHMARK(BM_Differential131071)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  kalsim::reset();
  return qxbench::runWithRatios(argc, argv, {
      qxbench::counter("single-ended, 255 samples: start to result / 1398 us (goal 1.2)", "BM_SingleEnded255/manual_time", "ratio"),
      qxbench::counter("differential, 131071 samples: start to result / 182043 us (goal 1.05)",
                       "BM_Differential131071/iterations:4/manual_time", "ratio"),
  });
}
