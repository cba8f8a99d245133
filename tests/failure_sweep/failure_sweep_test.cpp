// Every platform call a path of the device makes, failed once in turn: the start from the driver's
// entry, a reset (directly and by request), a power cycle, a quiesce/resume, a stop/start, a
// personality configure with its download, an FPGA session's open, claims and close, and a list
// compile. For each call failed: no halt and no sanitizer report; the failure reported (the path's
// status, or the device's readiness statuses); after the same path tried again without the fault,
// and separately after one reset without the fault, the device's statuses and a probe of requests
// as an unfaulted run leaves them; after the device's removal the kernel heap as an unfaulted run
// leaves it. A failure that the path absorbs (it and every status answered 0) is allowed: the sweep
// prints it with what the probe answered then, and the probe after the recovery must still match.
//
// Which calls fail:
//   QX_FULL_SWEEP=1     every call of every point (stride 1) and both recoveries for each: by hand,
//                       e.g. `QX_FULL_SWEEP=1 build/tests/qx_tests_failure_sweep`.
//   otherwise           about QX_SWEEP_SAMPLES calls of each point a path reaches (the default is set
//                       by tests.cmake for the tree): every stride-th call of the point, from an
//                       offset the seed moves; each call gets one of the two recoveries, alternately.
//                       The seed changes from run to run; it is printed as `QX_SWEEP_SEED=...`, which
//                       repeats the run.
//   QX_SWEEP_CASE=point:n   only that call of each path run (point as printed, e.g. MutexCreation:3);
//   QX_SWEEP_POINTS=Allocation,MutexCreation   only the points named (with any of the above).
//   QX_SWEEP_STRICT=1   the configure retries absorbedByDesign lets pass fail as well.
//   QX_SWEEP_FROM=point:n[:reset]   the full sweep from that call on (from its reset: to go on past
//                       a halt when sweeping by hand).
// Each sample is printed before it runs, so that a halt or a sanitizer report names it.
#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "device_core/lifecycle_fixture.h"
#include "kalsim/bus.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "kalsim/user.h"
#include "request_interface/interfaces.h"
#include "session_families/list_device.h"

namespace {

namespace ops = nQX9713K000::nRequests;
using kalsim::FaultPoint;
using nQX9713K000::nQXAPAL000::tEventDescriptor;
using tStatus = nQXAPALS100::tStatus;

enum State : uint32_t { kStopped = 0, kRunning = 1, kQuiesced = 2, kPoweredDown = 3 };

constexpr const char* kInstrument = "qx9713k_qx9713k";
constexpr uint32_t kGateOpen = 2;
constexpr int32_t kNotRunning = -52022;

// The points a path may reach; the copies from and to the caller are swept with the requests.
struct PointName {
  FaultPoint point;
  const char* name;
};
constexpr PointName kPoints[] = {
    {FaultPoint::Allocation, "Allocation"},
    {FaultPoint::DriverRegistration, "DriverRegistration"},
    {FaultPoint::BusRegistration, "BusRegistration"},
    {FaultPoint::InterfaceRegistration, "InterfaceRegistration"},
    {FaultPoint::PropertyRegistration, "PropertyRegistration"},
    {FaultPoint::MutexCreation, "MutexCreation"},
    {FaultPoint::SpinLockCreation, "SpinLockCreation"},
    {FaultPoint::ThreadCreation, "ThreadCreation"},
    {FaultPoint::SocketBuffer, "SocketBuffer"},
    {FaultPoint::SocketSend, "SocketSend"},
    {FaultPoint::PageList, "PageList"},
    {FaultPoint::UserPages, "UserPages"},
    {FaultPoint::ScatterGatherList, "ScatterGatherList"},
    {FaultPoint::DmaMapping, "DmaMapping"},
    {FaultPoint::UserMapping, "UserMapping"},
    {FaultPoint::ConfigAccess, "ConfigAccess"},
    {FaultPoint::InterruptReservation, "InterruptReservation"},
    {FaultPoint::PhysicalMapping, "PhysicalMapping"},
    {FaultPoint::NodeCreation, "NodeCreation"},
    {FaultPoint::WorkerThread, "WorkerThread"},
    {FaultPoint::IdleIdCreation, "IdleIdCreation"},
    {FaultPoint::StreamDeviceRegistration, "StreamDeviceRegistration"},
    {FaultPoint::StreamDeviceUnregistration, "StreamDeviceUnregistration"},
    {FaultPoint::StreamEndpointRegistration, "StreamEndpointRegistration"},
    {FaultPoint::StreamEndpointUnregistration, "StreamEndpointUnregistration"},
    {FaultPoint::StreamDisable, "StreamDisable"},
    {FaultPoint::StreamRemoval, "StreamRemoval"},
    {FaultPoint::PortAccess, "PortAccess"},
};

enum class Path { Entry, Reset, ResetRequest, PowerCycle, QuiesceResume, StopStart, Configure, Session, ListCompile };
constexpr const char* kPathNames[] = {"Entry",     "Reset",     "ResetRequest", "PowerCycle", "QuiesceResume",
                                      "StopStart", "Configure", "Session",      "ListCompile"};
const char* nameOf(Path path) { return kPathNames[static_cast<int>(path)]; }

enum class Recovery { Retry, Reset };

// One call to fail: the point and the call's number within the path.
struct Sample {
  size_t point; // index into kPoints
  uint64_t n;
  Recovery recovery;
};

// The gate's meaning, printed after its value.
const char* gateMeaning(int64_t gate) {
  using Core = nQX9713K000::nQXAPAL000::tDeviceCore;
  return gate == Core::kIOGateClosed   ? " (closed)"
         : gate == Core::kIOGatePaused ? " (paused)"
         : gate == Core::kIOGateOpen   ? " (open)"
                                       : " (unknown)";
}

// The device's readiness, its gate and what a probe of requests answers, as one comparable text.
struct Snapshot {
  bool present = false;
  std::vector<int64_t> statuses; // overall, hardware, basecard, IQ cards, FPGA, fatal, error code, gate
  std::vector<int32_t> probe;
  bool operator==(const Snapshot& other) const {
    return present == other.present && statuses == other.statuses && probe == other.probe;
  }
  bool anyStatus() const {
    for (size_t i = 0; i + 1 < statuses.size(); ++i) {
      if (statuses[i] != 0) return true;
    }
    return false;
  }
  std::string text() const {
    if (!present) return "no device";
    std::ostringstream out;
    out << "statuses {overall, hardware, basecard, iq, fpga, fatal, error, gate} = {";
    for (size_t i = 0; i < statuses.size(); ++i) out << (i ? ", " : "") << statuses[i];
    if (!statuses.empty()) out << gateMeaning(statuses.back());
    out << "}, probe {open, init, firmware, module, power, settled, generation, route, gain, list, fpga open, irq node} = {";
    for (size_t i = 0; i < probe.size(); ++i) out << (i ? ", " : "") << probe[i];
    out << "}";
    return out.str();
  }
};

// What a run of a path left: the path's first failing status, the device's snapshot, and the
// kernel heap after the removal.
struct Outcome {
  int64_t status = 0;
  int64_t recoveryStatus = 0;
  Snapshot after;
  Snapshot recovered;
  uint64_t heap = 0;
};

bool fullSweep() { return std::getenv("QX_FULL_SWEEP") != nullptr; }

uint64_t seed() {
  static const uint64_t value = [] {
    if (const char* text = std::getenv("QX_SWEEP_SEED")) return static_cast<uint64_t>(std::strtoull(text, nullptr, 0));
    return static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000007u;
  }();
  return value;
}

uint64_t ciSamples() {
  if (const char* text = std::getenv("QX_SWEEP_SAMPLES")) return std::strtoull(text, nullptr, 0);
#ifdef QX_SWEEP_CI_SAMPLES
  return QX_SWEEP_CI_SAMPLES;
#else
  return 8;
#endif
}

// "Point:n" of QX_SWEEP_CASE or QX_SWEEP_FROM; false when unset.
bool parseCase(const char* variable, size_t& point, uint64_t& n) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return false;
  const std::string value(text);
  const size_t colon = value.find(':');
  const std::string name = value.substr(0, colon);
  for (size_t i = 0; i < std::size(kPoints); ++i) {
    if (name == kPoints[i].name) point = i;
  }
  n = colon == std::string::npos ? 1 : std::strtoull(value.c_str() + colon + 1, nullptr, 0);
  return true;
}

bool strict() { return std::getenv("QX_SWEEP_STRICT") != nullptr; }

// The one recovery an absorbed failure is not held to. An engine member keeps its construction
// failure in its own status, by design (a block this board may lack is built the same way): the
// configure and every status answer 0, and a request that reaches that block later answers the
// failure (the routing host, the list-mode resources, the generation control, a DSP kernel, a timer
// block). A client told 0 has nothing to retry; the same configure tried again finds its personality
// running and loads nothing, so the member stays missing. A reset builds it again, and the reset
// recovery is checked as for every other call. Null when the recovery that failed is not that one.
const char* absorbedByDesign(Path path, Recovery recovery, const Outcome& faulted, const Outcome& expected) {
  if ((path != Path::Configure && path != Path::Session) || recovery != Recovery::Retry || faulted.status != 0 ||
      !faulted.after.present || faulted.after.anyStatus() || faulted.recoveryStatus != expected.recoveryStatus ||
      faulted.recovered.statuses != expected.recovered.statuses) {
    return nullptr;
  }
  // Only the requests that reach an engine member (settled .. list in the probe) may differ; the
  // session, the board's requests and the FPGA session answer as unfaulted.
  constexpr size_t kFirstEngineRequest = 5, kLastEngineRequest = 9;
  const std::vector<int32_t>& got = faulted.recovered.probe;
  const std::vector<int32_t>& want = expected.recovered.probe;
  if (got.size() != want.size()) return nullptr;
  for (size_t i = 0; i < got.size(); ++i) {
    if ((i < kFirstEngineRequest || i > kLastEngineRequest) && got[i] != want[i]) return nullptr;
  }
  return "an engine member kept its failure to itself; the retried configure loads nothing, a reset rebuilds it";
}

// The path and call a halt happens in.
std::string gCurrent;

class FailureSweep : public qxtest::DeviceLifecycleTest, public testing::WithParamInterface<Path> {
protected:
  void SetUp() override {
    DeviceLifecycleTest::SetUp();
    kalsim::setHaltHandler([](const char* component, const char* file, int32_t line, const char* message) {
      std::fprintf(stderr, "[sweep] kernel halt in %s: %s %s:%d %s\n", gCurrent.c_str(), component, file, line,
                   message);
    });
    if (GetParam() == Path::ListCompile) listmodek::pcode::Assembler::firstCapacityWords = kListFirstCapacity;
  }
  void TearDown() override {
    listmodek::pcode::Assembler::firstCapacityWords = listmodek::pcode::Assembler::kReservedWords;
    DeviceLifecycleTest::TearDown();
  }

  // A request through the file: the call's code when it failed, else the response's status.
  template <class Op>
  int32_t ask(kalsim::user::File& file, typename Op::Request request, typename Op::Response& response) {
    std::memset(&response, 0xA5, sizeof response);
    const int32_t call = file.request(Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize);
    return call != 0 ? call : response.status;
  }
  template <class Op>
  int32_t ask(kalsim::user::File& file, typename Op::Request request) {
    typename Op::Response response;
    return ask<Op>(file, request, response);
  }

  int32_t changeState(uint32_t target) {
    tStatus status;
    const bool reached = device->transitionTo(tEventDescriptor(), target, 1, false, status);
    if (status.getCode() != 0) return static_cast<int32_t>(status.getCode());
    return reached ? 0 : 1;
  }
  int32_t resetDirectly() {
    tStatus status;
    device->resetDevice(status);
    return static_cast<int32_t>(status.getCode());
  }

  int32_t configureWith(kalsim::user::File& file, const qxtest::PersonalityDescription& personality) {
    const qxtest::PersonalityRequest bits(personality);
    return ask<ops::qxvyr_configurePersonalityWqt>(file, bits.request());
  }
  // The board's default personality, a counted buffer on FIFO 2, an IRQ wait node: the first
  // status that is not 0.
  int32_t claimAll(kalsim::user::File& file) {
    if (const int32_t configured = configureWith(file, qxtest::PersonalityDescription{})) return configured;
    ops::qxvyr_deployFifoSettings::Request settings{};
    settings.ownerTag = 7;
    settings.fifo = 2;
    settings.buffer = reinterpret_cast<uint64_t>(fifoBuffer.data());
    settings.bufferSize = fifoBuffer.size();
    const uint32_t counted = 2;
    std::memcpy(settings.channelSettings + 12, &counted, sizeof counted);
    if (const int32_t deployed = ask<ops::qxvyr_deployFifoSettings>(file, settings)) return deployed;
    return ask<ops::qxvyr_irqNodeReserve>(file, {0});
  }
  // Inside a compile of the generation list: each DSP kernel kind but the gain that the generation
  // engine has bound, deployed and committed, and the ADC chip's FIR filter and digital offset (the
  // data trigger is the acquisition engine's alone, which this list cannot reach); the first status
  // that is not 0.
  int32_t commitEveryKernel(kalsim::user::File& file) {
    const auto path = [](std::initializer_list<std::pair<uint16_t, uint8_t>> elements) {
      return listdevice::callerPath(elements);
    };
    const auto number = [](int64_t raw, uint8_t isSigned, uint8_t word, int16_t integer) {
      ops::Number n{};
      n.raw = raw;
      n.format = {isSigned, word, integer};
      return n;
    };
    const auto bind = [&](auto op, const std::vector<uint32_t>& at) {
      return ask<decltype(op)>(file, {reinterpret_cast<uint64_t>(at.data()), static_cast<uint32_t>(at.size()), 0});
    };
    const std::vector<uint32_t> offset = path({{2400, 0}, {1620, 0}, {1614, 0}});
    const std::vector<uint32_t> equalizer = path({{2400, 0}, {1620, 0}, {1615, 0}});
    const std::vector<uint32_t> shift = path({{2400, 0}, {1620, 0}, {1616, 0}});
    const std::vector<uint32_t> resampler = path({{2400, 0}, {1620, 0}, {1617, 0}});
    const std::vector<uint32_t> impairments = path({{2400, 0}, {1620, 0}, {1618, 0}});
    const std::vector<uint32_t> calibration = path({{2400, 0}, {1620, 0}, {1682, 0}});
    const std::vector<uint32_t> adc = path({{2401, 0}, {1699, 0}, {1701, 0}});
    std::vector<ops::Number> coefficients(128, number(5, 1, 18, 1));
    std::vector<ops::Number> adcTaps(96, number(9, 1, 16, 1));
    ops::impairments_deployImpairmentsSettings::Request impaired{};
    for (int i = 0; i < 8; ++i) impaired.settings[i] = number(i + 1, 1, 18, 1);
    ops::caloutdsp_configureOutputSettings::Request output{};
    output.settings.value0 = number(0x1234, 1, 32, 16);
    output.settings.value1 = number(2, 1, 32, 16);
    const std::function<int32_t()> steps[] = {
        [&] { return bind(ops::digitaloffset_setSessionContext{}, offset); },
        [&] { return ask<ops::digitaloffset_deployOffsetSettings>(file, {0, number(0x1000, 1, 18, 1), number(0x800, 1, 18, 1), 0}); },
        [&] { return ask<ops::digitaloffset_sendMessage>(file, {0, 1, 0}); },
        [&] { return bind(ops::equalizer_setSessionContext{}, equalizer); },
        [&] {
          return ask<ops::equalizer_deploySettings>(
              file, {0, 128, reinterpret_cast<uint64_t>(coefficients.data()), number(1ll << 32, 0, 64, 32), 0});
        },
        [&] { return ask<ops::equalizer_sendMessage>(file, {0, 0, 0}); },
        [&] { return bind(ops::freqshift_setSessionContext{}, shift); },
        [&] { return ask<ops::freqshift_deployFrequencyShift>(file, {0, number(100, 1, 48, 0), 0}); },
        [&] { return ask<ops::freqshift_sendMessage>(file, {0, 1, 0}); },
        [&] { return bind(ops::resampler_setSessionContext{}, resampler); },
        [&] { return ask<ops::resampler_deployFractionalResampleRate>(file, {number(0x400000000000, 0, 48, 1), 0}); },
        [&] { return ask<ops::resampler_sendMessage>(file, {1, 0}); },
        [&] { return bind(ops::impairments_setSessionContext{}, impairments); },
        [&] { return ask<ops::impairments_deployImpairmentsSettings>(file, impaired); },
        [&] { return ask<ops::impairments_sendMessage>(file, {1, 0}); },
        [&] { return bind(ops::caloutdsp_setSessionContext{}, calibration); },
        [&] { return ask<ops::caloutdsp_configureOutputSettings>(file, output); },
        // The ADC chip's blocks, reached as an equalizer and a digital offset: each the session's
        // second context of its family (index 1).
        [&] { return bind(ops::equalizer_setSessionContext{}, adc); },
        [&] {
          return ask<ops::equalizer_deploySettings>(
              file, {1, 96, reinterpret_cast<uint64_t>(adcTaps.data()), number(0x4000, 1, 16, 1), 0});
        },
        [&] { return ask<ops::equalizer_sendMessage>(file, {1, 0, 0}); },
        [&] { return bind(ops::digitaloffset_setSessionContext{}, adc); },
        [&] { return ask<ops::digitaloffset_deployOffsetSettings>(file, {1, number(20, 1, 10, -3), number(-20, 1, 10, -3), 0}); },
        [&] { return ask<ops::digitaloffset_sendMessage>(file, {1, 1, 0}); },
    };
    for (const auto& step : steps) {
      if (const int32_t code = step()) return code;
    }
    return 0;
  }

  // A list-mode session on the generation engine's list engine and a gain session, two steps
  // compiled (the second also commits every other DSP kernel kind the list can take) and a third
  // left empty, the program fetched; a program answered 0 must play on the board's list engine. The
  // sweep runs it with a first program capacity of 7 words (kListFirstCapacity), so that the gain
  // commits' instructions and the stop's filler each cross a growth step; the allocation calls of
  // those requests are noted in listGrowthCalls.
  int32_t compileList(kalsim::user::File& file) {
    using listdevice::kGenerationGain;
    using listdevice::kGenerationList;
    const auto gain = [](int64_t raw) {
      ops::Number number{};
      number.raw = raw;
      number.format = {1, 24, 3};
      return number;
    };
    const auto commit = [&](int64_t first, int64_t second) {
      if (const int32_t deployed = ask<ops::digitalgain_deployGainSettings>(file, {0, gain(first), gain(second), 0}))
        return deployed;
      return ask<ops::digitalgain_sendMessage>(file, {0, 1, 0});
    };
    // The allocation calls a request made, noted when it crosses a growth step (in the first
    // compile after recordListGrowth was set: its calls are counted from the path's start).
    const bool record = recordListGrowth;
    recordListGrowth = false;
    const auto growing = [&](auto&& request) {
      const uint64_t before = kalsim::faults::calls(FaultPoint::Allocation);
      const int32_t answered = request();
      const uint64_t after = kalsim::faults::calls(FaultPoint::Allocation);
      for (uint64_t n = before + 1; record && n <= after; ++n) listGrowthCalls.push_back(n);
      return answered;
    };
    const std::function<int32_t()> steps[] = {
        [&] {
          return ask<ops::listmode_setContext>(file, {reinterpret_cast<uint64_t>(kGenerationList.data()),
                                                      static_cast<uint32_t>(kGenerationList.size()), 0});
        },
        [&] {
          return ask<ops::digitalgain_setSessionContext>(file, {reinterpret_cast<uint64_t>(kGenerationGain.data()),
                                                                static_cast<uint32_t>(kGenerationGain.size()), 0});
        },
        [&] { return ask<ops::listmode_startCommitSnooping>(file, {0}); },
        [&] { return ask<ops::listmode_setListStepUnderCompile>(file, {0, 0}); },
        [&] { return growing([&] { return commit(0x100000, 0x100000); }); },
        [&] { return ask<ops::listmode_setListStepUnderCompile>(file, {1, 0}); },
        [&] { return growing([&] { return commit(0x80000, 0x40000); }); },
        [&] { return commitEveryKernel(file); },
        [&] { return ask<ops::listmode_setListStepUnderCompile>(file, {2, 0}); },
        [&] { return growing([&] { return ask<ops::listmode_stopCommitSnooping>(file, {0}); }); },
    };
    // As a client would: a request refused for want of memory is sent once more, and the compile
    // goes on; the path answers the first failure.
    int32_t first = 0;
    for (const auto& step : steps) {
      int32_t answered = step();
      if (answered != 0 && first == 0) first = answered;
      if (answered == -52000) answered = step();
      if (answered != 0) return first;
    }
    ops::listmode_getBufferSizeInElements::Response size;
    if (const int32_t sized = ask<ops::listmode_getBufferSizeInElements>(file, {0}, size)) return first ? first : sized;
    std::vector<uint64_t> words(size.words);
    if (const int32_t fetched = ask<ops::listmode_getBufferContents>(
            file, {reinterpret_cast<uint64_t>(words.data()), static_cast<uint32_t>(words.size()), 0})) {
      return first ? first : fetched;
    }
    EXPECT_GT(words.size(), kListFirstCapacity) << "the compile never grew its program";
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    const auto played = board->fpga().listEngines().engine(listdevice::kGen)->run(words);
    EXPECT_TRUE(played.ok) << "a program answered 0 that the list engine refuses: " << played.error;
    return first;
  }
  static constexpr size_t kListFirstCapacity = 7;
  bool recordListGrowth = false;
  std::vector<uint64_t> listGrowthCalls;

  // Brings the device to where the path begins (for the entry, the driver unloaded).
  void prepare(Path path) {
    if (path == Path::Entry) {
      shell.unload();
      return;
    }
    ASSERT_EQ(add(), 0);
    ASSERT_EQ(device->getOverallStatus().getCode(), 0);
    if (path == Path::Configure) {
      ASSERT_EQ(held.open(kFpgaInterface), 0);
    }
  }

  // The path itself; its first failing status (1: a transition not reached).
  int64_t runPath(Path path) {
    switch (path) {
    case Path::Entry: {
      // Tried again: the device (when it was added) removed, then the driver loaded (when it is
      // not) and the same board offered again.
      if (device != nullptr) {
        kalsim::bus::removePciFunction(function);
        device = nullptr;
      }
      if (!shell.loaded()) {
        if (const int32_t loaded = shell.load(); loaded < 0) return loaded;
      }
      if (!board) {
        board = std::make_unique<board::Board>(board::BoardConfig{});
        function = board->pci().attach();
      }
      const int32_t added = kalsim::bus::insertPciFunction(function);
      device = static_cast<nQX9713K000::tDeviceRfVyr*>(kalsim::bus::deviceOf(function));
      return added;
    }
    case Path::Reset:
      return resetDirectly();
    case Path::ResetRequest: {
      kalsim::user::File file;
      if (const int32_t opened = file.open(kInstrument)) return opened;
      return ask<ops::rfplat_resetDevice>(file, {0});
    }
    case Path::PowerCycle:
      if (const int32_t down = changeState(kPoweredDown)) return down;
      return changeState(kRunning);
    case Path::QuiesceResume:
      if (const int32_t quiesced = changeState(kQuiesced)) return quiesced;
      return changeState(kRunning);
    case Path::StopStart:
      if (const int32_t stopped = changeState(kStopped)) return stopped;
      return changeState(kRunning);
    case Path::Configure: {
      qxtest::PersonalityDescription other;
      other.signature = other.bitfileSignature = kOtherSignature;
      return configureWith(held, other);
    }
    case Path::Session: {
      kalsim::user::File file;
      if (const int32_t opened = file.open(kFpgaInterface)) return opened;
      const int32_t claimed = claimAll(file);
      file.close();
      return claimed;
    }
    case Path::ListCompile: {
      kalsim::user::File file;
      if (const int32_t opened = file.open(kInstrument)) return opened;
      const int32_t compiled = compileList(file);
      file.close();
      return compiled;
    }
    }
    return 1;
  }

  Snapshot snapshot() {
    Snapshot s;
    if (device == nullptr) return s;
    s.present = true;
    s.statuses = {device->getOverallStatus().getCode(),  device->getHardwareStatus().getCode(),
                  device->getBasecardStatus().getCode(), device->getIqDaughterCardStatus().getCode(),
                  device->getInstrumentFpgaStatus().getCode(), device->getFatalStatus().getCode(),
                  device->getDeviceErrorCode(),         device->getIOGate()};
    kalsim::user::File file;
    const int32_t opened = file.open(kInstrument);
    s.probe.push_back(opened);
    if (opened == 0) {
      uint8_t settled = 0;
      s.probe.push_back(ask<ops::rfplat_checkInitializationStatus>(file, {0, 0}));
      s.probe.push_back(ask<ops::rfplat_getFirmwareRev>(file, {}));
      s.probe.push_back(ask<ops::rfplat_getModuleRev>(file, {0, 0}));
      s.probe.push_back(ask<ops::rfplat_getModulePowerConsumption>(file, {0}));
      s.probe.push_back(
          ask<ops::IQConfigV1_isSettled>(file, {0, 0, reinterpret_cast<uint64_t>(&settled), 0}));
      s.probe.push_back(ask<ops::wgen_isGenerationDone>(file, {0}));
      s.probe.push_back(route(file));
      // A DSP block's and a list engine's session bound (what the engine objects hold for them).
      using listdevice::kGenerationGain;
      using listdevice::kGenerationList;
      s.probe.push_back(ask<ops::digitalgain_setSessionContext>(
          file, {reinterpret_cast<uint64_t>(kGenerationGain.data()), static_cast<uint32_t>(kGenerationGain.size()), 0}));
      s.probe.push_back(ask<ops::listmode_setContext>(
          file, {reinterpret_cast<uint64_t>(kGenerationList.data()), static_cast<uint32_t>(kGenerationList.size()), 0}));
      file.close();
    }
    kalsim::user::File fpga;
    const int32_t fpgaOpened = fpga.open(kFpgaInterface);
    s.probe.push_back(fpgaOpened);
    if (fpgaOpened == 0) s.probe.push_back(ask<ops::qxvyr_irqNodeReserve>(fpga, {0}));
    return s;
  }

  // Removes the device (and, for the entry, unloads the driver); the kernel heap then.
  uint64_t finish(Path path) {
    held.close();
    remove();
    if (path == Path::Entry) shell.unload();
    const uint64_t heap = kalsim::heap::outstandingBlocks();
    if (!shell.loaded()) {
      kalsim::faults::clearAll();
      EXPECT_GE(shell.load(), 0);
    }
    return heap;
  }

  // One run: prepared, the path with the sample's call failing (none without a sample), the
  // recovery, removed. fired tells whether the call failed (the path made that many).
  Outcome run(Path path, const Sample* sample, Recovery recovery, bool* fired = nullptr,
              std::vector<uint64_t>* counts = nullptr) {
    Outcome outcome;
    prepare(path);
    if (testing::Test::HasFatalFailure()) return outcome;
    kalsim::faults::clearAll();
    if (sample != nullptr) kalsim::faults::failNth(kPoints[sample->point].point, sample->n);
    outcome.status = runPath(path);
    if (fired != nullptr && sample != nullptr) *fired = kalsim::faults::calls(kPoints[sample->point].point) >= sample->n;
    if (counts != nullptr) {
      for (const PointName& p : kPoints) counts->push_back(kalsim::faults::calls(p.point));
    }
    kalsim::faults::clearAll();
    outcome.after = snapshot();
    if (recovery == Recovery::Retry) {
      outcome.recoveryStatus = runPath(path);
    } else {
      // A device the entry could not add is added first: there is nothing to reset before. A device
      // that a failed start left out of service refuses a reset and stays as it is; the platform's
      // retry brings it into service, and the reset follows.
      if (device != nullptr && device->getIOGate() != kGateOpen) {
        const Snapshot before = outcome.after;
        EXPECT_EQ(resetDirectly(), kNotRunning) << "a reset of a device out of service";
        EXPECT_EQ(snapshot().text(), before.text()) << "what a refused reset changed";
      }
      if (device == nullptr || device->getIOGate() != kGateOpen) runPath(path);
      if (device != nullptr) outcome.recoveryStatus = resetDirectly();
    }
    outcome.recovered = snapshot();
    outcome.heap = finish(path);
    return outcome;
  }

  // The samples of this run for a path whose unfaulted run made counts[p] calls through point p.
  std::vector<Sample> choose(std::vector<uint64_t> counts) {
    std::vector<Sample> chosen;
    if (const char* only = std::getenv("QX_SWEEP_POINTS")) {
      const std::string list = std::string(",") + only + ",";
      for (size_t p = 0; p < counts.size(); ++p) {
        if (list.find(std::string(",") + kPoints[p].name + ",") == std::string::npos) counts[p] = 0;
      }
    }
    size_t onlyPoint = 0;
    uint64_t onlyN = 0;
    if (parseCase("QX_SWEEP_CASE", onlyPoint, onlyN)) {
      for (Recovery r : {Recovery::Retry, Recovery::Reset}) chosen.push_back({onlyPoint, onlyN, r});
      return chosen;
    }
    size_t fromPoint = 0;
    uint64_t fromN = 0;
    const bool from = parseCase("QX_SWEEP_FROM", fromPoint, fromN);
    // "Point:n:reset" goes on with that call's reset.
    const bool fromReset = from && std::string(std::getenv("QX_SWEEP_FROM")).ends_with(":reset");
    if (fullSweep() || from) {
      for (size_t p = 0; p < counts.size(); ++p) {
        for (uint64_t n = 1; n <= counts[p]; ++n) {
          if (from && (p < fromPoint || (p == fromPoint && n < fromN))) continue;
          for (Recovery r : {Recovery::Retry, Recovery::Reset}) {
            if (fromReset && p == fromPoint && n == fromN && r == Recovery::Retry) continue;
            chosen.push_back({p, n, r});
          }
        }
      }
      return chosen;
    }
    // Per point, about wanted calls: every stride-th from an offset the seed moves (each point its
    // own), alternately recovered by a retry and by a reset.
    const uint64_t wanted = std::max<uint64_t>(ciSamples(), 1);
    size_t index = 0;
    for (size_t p = 0; p < counts.size(); ++p) {
      if (counts[p] == 0) continue;
      const uint64_t stride = (counts[p] + wanted - 1) / wanted;
      for (uint64_t n = 1 + (seed() + 31 * p) % stride; n <= counts[p]; n += stride, ++index) {
        chosen.push_back({p, n, (seed() + index) % 2 == 0 ? Recovery::Retry : Recovery::Reset});
      }
    }
    return chosen;
  }

  kalsim::user::File held;
  std::vector<uint8_t> fifoBuffer = std::vector<uint8_t>(4096, 0x5A);
};

TEST_P(FailureSweep, EachPlatformCallFailingInTurn) {
  const Path path = GetParam();
  std::printf("[sweep] %s: seed %" PRIu64 " (QX_SWEEP_SEED=%" PRIu64 " repeats this run; QX_FULL_SWEEP=1 fails every call)\n",
              nameOf(path), seed(), seed());

  // Unfaulted: the path and its retry, the path and a reset; the calls it makes through each point.
  gCurrent = std::string(nameOf(path)) + " unfaulted";
  std::vector<uint64_t> counts;
  recordListGrowth = path == Path::ListCompile;
  const Outcome retried = run(path, nullptr, Recovery::Retry, nullptr, &counts);
  ASSERT_FALSE(HasFatalFailure());
  const Outcome reset = run(path, nullptr, Recovery::Reset);
  ASSERT_EQ(retried.status, 0);
  ASSERT_EQ(retried.after.statuses.empty() ? 0 : retried.after.statuses[0], 0);
  ASSERT_EQ(retried.recovered.statuses[0], 0);
  ASSERT_EQ(reset.recovered.statuses[0], 0);
  std::string reach;
  for (size_t p = 0; p < counts.size(); ++p) {
    if (counts[p] != 0) reach += std::string(" ") + kPoints[p].name + "=" + std::to_string(counts[p]);
  }
  std::printf("[sweep] %s: calls made:%s\n", nameOf(path), reach.c_str());

  std::map<std::string, uint64_t> failed;
  uint64_t knownHits = 0;
  std::vector<Sample> samples = choose(counts);
  if (path == Path::ListCompile) {
    // Every allocation of the requests that grow the program or close its last block, whatever
    // else the sampling chose.
    const std::vector<uint64_t> growth = listGrowthCalls;
    for (size_t i = 0; i < growth.size(); ++i) {
      samples.push_back({0, growth[i], i % 2 == 0 ? Recovery::Retry : Recovery::Reset});
    }
    std::printf("[sweep] ListCompile: allocation calls that grow the program or close it:%zu\n", growth.size());
  }
  for (const Sample& sample : samples) {
    const bool retry = sample.recovery == Recovery::Retry;
    gCurrent = std::string(nameOf(path)) + " " + kPoints[sample.point].name + ":" + std::to_string(sample.n) +
               (retry ? " (retry)" : " (reset)");
    SCOPED_TRACE(gCurrent);
    std::printf("[sweep] %s\n", gCurrent.c_str());
    std::fflush(stdout);
    bool fired = false;
    const Outcome faulted = run(path, &sample, sample.recovery, &fired);
    if (HasFatalFailure()) return;
    if (!fired) {
      std::printf("[sweep] %s: the path made fewer calls, nothing failed\n", gCurrent.c_str());
      continue;
    }
    ++failed[kPoints[sample.point].name];
    const Outcome& expected = retry ? retried : reset;
    // Absorbed: the path and every status answered 0. Some members keep their failure to themselves
    // as the design has them (a member status, a block left without its resources): a request on
    // that block answers it later. Printed with what the probe answered then, for the record; the
    // recovery below must still bring the device back.
    const bool absorbed = faulted.status == 0 && faulted.after.present && !faulted.after.anyStatus();
    const bool probeDiffers = absorbed && !(faulted.after == retried.after);
    const bool recovered = faulted.recovered == expected.recovered && faulted.recoveryStatus == expected.recoveryStatus;
    const bool heap = faulted.heap == expected.heap;
    const char* known = recovered ? nullptr : absorbedByDesign(path, sample.recovery, faulted, expected);
    if (known != nullptr && !strict()) {
      std::printf("[sweep] %s: absorbed by design, not failed (QX_SWEEP_STRICT=1 fails it): %s\n", gCurrent.c_str(), known);
      ++knownHits;
    } else {
      EXPECT_EQ(faulted.recovered.text(), expected.recovered.text())
          << "after the " << (retry ? "retry" : "reset") << " (answered " << faulted.recoveryStatus
          << "); the faulted path answered " << faulted.status << ", then " << faulted.after.text();
      EXPECT_EQ(faulted.recoveryStatus, expected.recoveryStatus)
          << "what the " << (retry ? "retry" : "reset") << " answered";
    }
    EXPECT_EQ(faulted.heap, expected.heap) << "kernel heap blocks after the removal";
    std::string verdict = absorbed ? (probeDiffers ? "absorbed-probe-differs" : "absorbed") : "reported";
    if (!recovered) verdict += known != nullptr ? " NOT-RECOVERED(by design)" : " NOT-RECOVERED";
    if (!heap) verdict += " HEAP";
    std::printf("[sweep] result %s: %s; answered %" PRId64 ", then %s; recovery answered %" PRId64 ", then %s\n",
                gCurrent.c_str(), verdict.c_str(), faulted.status, faulted.after.text().c_str(),
                faulted.recoveryStatus, faulted.recovered.text().c_str());
  }
  std::string summary;
  for (const auto& [point, count] : failed) summary += " " + point + "=" + std::to_string(count);
  std::printf("[sweep] %s: calls failed:%s; retries not held to: %" PRIu64 "\n", nameOf(path), summary.c_str(), knownHits);
}

INSTANTIATE_TEST_SUITE_P(Paths, FailureSweep,
                         testing::Values(Path::Entry, Path::Reset, Path::ResetRequest, Path::PowerCycle,
                                         Path::QuiesceResume, Path::StopStart, Path::Configure, Path::Session,
                                         Path::ListCompile),
                         [](const testing::TestParamInfo<Path>& info) { return std::string(nameOf(info.param)); });

} // namespace
