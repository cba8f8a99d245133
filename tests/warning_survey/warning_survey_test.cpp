// Every platform call a path of the device makes answers a warning in turn (34816, the platform
// layer's fault injection with a positive code): a device add, a stop and start, a device reset, an
// FPGA reset by request, a power cycle, a download, a FIFO stop and start, a DMA set-up and an
// interrupt wait. Client B runs the path where a session is involved; client A stands beside it with
// the personality's peer-to-peer endpoints (a source on FIFO 4, a sink on FIFO 5).
//
// Each run is judged by what the path answered, what the device holds and what the clients' next
// requests answer:
//   - answered 0 or the warning: the device holds and answers exactly as after an unwarned run (its
//     statuses, its registrations with the stream kernel, its interrupt and interfaces, both
//     clients' waits and A's clean FPGA reset);
//   - answered an error: an add leaves nothing registered, reserved or running; any path tried
//     again without the warning answers 0 and leaves the device as an unwarned run does.
// About QX_SURVEY_SAMPLES calls of each point are warned (every stride-th); QX_SURVEY_ALL=1 warns
// every call, QX_SURVEY_CASE=Point:n only that one.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "device_core/lifecycle_fixture.h"
#include "kalsim/bus.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "kalsim/stream.h"
#include "kalsim/user.h"

namespace {

namespace ops = nQX9713K000::nRequests;
using kalsim::FaultPoint;
using nQX9713K000::nQXAPAL000::tEventDescriptor;
using tStatus = nQXAPALS100::tStatus;

constexpr int32_t kWarning = 34816;
constexpr uint32_t kAlwaysDownload = 0x20000000;
constexpr uint32_t kReleaseCode = 0x4020830B;
enum State : uint32_t { kStopped = 0, kRunning = 1, kPoweredDown = 3 };

struct PointName {
  FaultPoint point;
  const char* name;
};
// The points that answer a code (the others fail with a null and have no warning to give). The
// copies from and to the caller are the requests' own, swept with them.
constexpr PointName kPoints[] = {
    {FaultPoint::ThreadCreation, "ThreadCreation"},
    {FaultPoint::SocketSend, "SocketSend"},
    {FaultPoint::DmaMapping, "DmaMapping"},
    {FaultPoint::UserMapping, "UserMapping"},
    {FaultPoint::ConfigAccess, "ConfigAccess"},
    {FaultPoint::InterruptReservation, "InterruptReservation"},
    {FaultPoint::WorkerThread, "WorkerThread"},
    {FaultPoint::StreamDeviceRegistration, "StreamDeviceRegistration"},
    {FaultPoint::StreamDeviceUnregistration, "StreamDeviceUnregistration"},
    {FaultPoint::StreamEndpointRegistration, "StreamEndpointRegistration"},
    {FaultPoint::StreamEndpointUnregistration, "StreamEndpointUnregistration"},
    {FaultPoint::StreamDisable, "StreamDisable"},
    {FaultPoint::StreamRemoval, "StreamRemoval"},
    {FaultPoint::PortAccess, "PortAccess"},
};

enum class Path { Add, StopStart, DeviceReset, FpgaReset, PowerCycle, Download, FifoStopStart, DmaSetUp, IrqWait };
constexpr const char* kPathNames[] = {"Add",      "StopStart",     "DeviceReset", "FpgaReset", "PowerCycle",
                                      "Download", "FifoStopStart", "DmaSetUp",    "IrqWait"};
const char* nameOf(Path path) { return kPathNames[static_cast<int>(path)]; }

uint64_t samples() {
  if (const char* text = std::getenv("QX_SURVEY_SAMPLES")) return std::strtoull(text, nullptr, 0);
#ifdef QX_SURVEY_SAMPLES
  return QX_SURVEY_SAMPLES;
#else
  return 4;
#endif
}

// What the device holds and what its clients' next requests answer, as one comparable text.
struct Holding {
  std::string text;
  bool operator==(const Holding& other) const { return text == other.text; }
};

class WarningSurvey : public qxtest::DeviceLifecycleTest, public testing::WithParamInterface<Path> {
protected:
  void SetUp() override {
    DeviceLifecycleTest::SetUp();
    kalsim::setHaltHandler([](const char* component, const char* file, int32_t line, const char* message) {
      ADD_FAILURE() << "kernel halt: " << component << " " << file << ":" << line << " " << message;
    });
  }
  void TearDown() override {
    closeClients();
    DeviceLifecycleTest::TearDown();
  }

  static qxtest::PersonalityDescription peerPersonality(uint32_t flags = 0) {
    qxtest::PersonalityDescription personality;
    personality.flags = flags;
    personality.fifos.push_back({4, 3, 0x4000});
    personality.fifos.push_back({5, 2, 0x4080, 0x90000, 0x10000});
    return personality;
  }

  int32_t changeState(uint32_t target) {
    tStatus status;
    const bool reached = device->transitionTo(tEventDescriptor(), target, 1, false, status);
    if (status.getCode() != 0) return static_cast<int32_t>(status.getCode());
    return reached ? 0 : 1;
  }
  // A request's answer: the call's code when the call failed, else the response's status.
  template <class Op>
  int32_t ask(kalsim::user::File& file, typename Op::Request request) {
    typename Op::Response response;
    std::memset(&response, 0xA5, sizeof response);
    const int32_t call = file.request(Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize);
    return call != 0 ? call : response.status;
  }
  int32_t waitOnce(kalsim::user::File& file) { return ask<ops::qxvyr_waitOnIrqs>(file, {1, 1, 0}); }

  void closeClients() {
    a.close();
    b.close();
  }
  // Both clients open, B's personality with the peer endpoints open and FIFO 2 deployed.
  void openClients() {
    closeClients();
    ASSERT_EQ(a.open(kFpgaInterface), 0);
    ASSERT_EQ(b.open(kFpgaInterface), 0);
    ASSERT_EQ(configure(b, peerPersonality()), 0);
    ASSERT_EQ(deployFifo(b, 7, 2, fifoBuffer, 2), 0);
  }
  // The device added and the clients open; for the download, B's personality let go again, so that
  // B's configure downloads it.
  void prepare(Path path) {
    if (path == Path::Add) return;
    ASSERT_EQ(add(), 0);
    openClients();
    if (path == Path::Download) {
      const ops::qxvyr_releasePersonality::Request request{0, 0};
      ASSERT_EQ(b.request(kReleaseCode, &request, ops::qxvyr_releasePersonality::kRequestSize, nullptr, 0), 0);
    }
  }
  void finish() {
    closeClients();
    remove();
  }

  // The path; its first answer that is not 0.
  int32_t runPath(Path path) {
    switch (path) {
    case Path::Add: {
      board = std::make_unique<board::Board>(board::BoardConfig{});
      function = board->pci().attach();
      const int32_t added = kalsim::bus::insertPciFunction(function);
      device = static_cast<nQX9713K000::tDeviceRfVyr*>(kalsim::bus::deviceOf(function));
      return added;
    }
    case Path::StopStart:
      if (const int32_t stopped = changeState(kStopped)) return stopped;
      return changeState(kRunning);
    case Path::DeviceReset: {
      tStatus status;
      device->resetDevice(status);
      return static_cast<int32_t>(status.getCode());
    }
    case Path::FpgaReset:
      return ask<ops::qxvyr_reset>(b, {0});
    case Path::PowerCycle:
      if (const int32_t down = changeState(kPoweredDown)) return down;
      return changeState(kRunning);
    case Path::Download:
      return configure(b, peerPersonality(kAlwaysDownload));
    case Path::FifoStopStart:
      if (const int32_t stopped = ask<ops::qxvyr_stopFifo>(b, {7, 2, 0})) return stopped;
      return ask<ops::qxvyr_startFifo>(b, {7, 2, 0});
    case Path::DmaSetUp:
      return deployFifo(b, 8, 3, otherBuffer, 1);
    case Path::IrqWait:
      return waitOnce(b);
    }
    return 1;
  }

  // What the device holds, then what the clients' next requests answer (A's clean FPGA reset last:
  // it may change what it finds).
  Holding holding(Path path) {
    std::ostringstream out;
    if (device == nullptr) {
      out << "no device";
    } else {
      out << "statuses {overall, hardware, fpga, fatal, error, gate} = {" << device->getOverallStatus().getCode()
          << ", " << device->getHardwareStatus().getCode() << ", " << device->getInstrumentFpgaStatus().getCode()
          << ", " << device->getFatalStatus().getCode() << ", " << device->getDeviceErrorCode() << ", "
          << device->getIOGate() << "}";
      out << "; interrupt reserved " << kalsim::pci::interruptReserved(kalsim::pci::interruptNumber(function));
    }
    out << "; interfaces " << kalsim::user::interfaces().size() << "; stream devices " << kalsim::stream::devices().size();
    out << "; endpoints {";
    for (const auto& endpoint : kalsim::stream::endpoints()) out << endpoint.kind << " ";
    out << "}";
    if (path != Path::Add && device != nullptr) {
      // A device-level path leaves the sessions of before stale, by design: new clients stand in.
      if (path == Path::StopStart || path == Path::DeviceReset || path == Path::PowerCycle) openClients();
      // The endpoint identifiers A is handed are the ones the stream kernel holds.
      for (uint32_t fifo : {4u, 5u}) {
        ops::qxvyr_getP2PEndpointId::Response response;
        const int32_t status = send<ops::qxvyr_getP2PEndpointId>(a, {fifo, 0}, response);
        const auto registered = kalsim::stream::findEndpoint(response.endpointId);
        out << "; FIFO " << fifo << " endpoint " << status << "/" << (registered ? registered->kind : 0);
      }
      out << "; waits A " << waitOnce(a) << ", B " << waitOnce(b);
      out << "; A's reset " << ask<ops::qxvyr_reset>(a, {0}) << ", waits then A " << waitOnce(a) << ", B "
          << waitOnce(b);
    } else if (device != nullptr) {
      kalsim::user::File file;
      out << "; open " << file.open(kFpgaInterface);
      out << ", configure " << configure(file, qxtest::PersonalityDescription{});
    }
    return Holding{out.str()};
  }

  // Nothing of the device left: no interrupt, interface, stream registration, node or worker.
  void expectNothingLeft(uint64_t nodes, uint64_t workers, uint32_t interrupt) {
    EXPECT_EQ(device, nullptr);
    EXPECT_FALSE(kalsim::pci::interruptReserved(interrupt)) << "the interrupt stays reserved";
    EXPECT_EQ(kalsim::user::interfaces().size(), 0u) << "interfaces stay registered";
    EXPECT_EQ(kalsim::stream::devices().size(), 0u) << "the device stays with the stream kernel";
    EXPECT_EQ(kalsim::stream::endpoints().size(), 0u);
    EXPECT_EQ(kalsim::bus::liveNodes(), nodes) << "bus nodes left";
    EXPECT_EQ(kalsim::bus::workerThreads(), workers) << "worker threads left";
  }

  kalsim::user::File a;
  kalsim::user::File b;
  std::vector<uint8_t> otherBuffer = std::vector<uint8_t>(4096, 0x3C);
};

TEST_P(WarningSurvey, EachPlatformCallAnsweringAWarningInTurn) {
  const Path path = GetParam();
  // Unwarned: the calls the path makes through each point, and what it leaves.
  prepare(path);
  ASSERT_FALSE(HasFatalFailure());
  const uint64_t nodes = kalsim::bus::liveNodes(), workers = kalsim::bus::workerThreads();
  kalsim::faults::clearAll();
  ASSERT_EQ(runPath(path), 0) << nameOf(path) << " unwarned";
  std::vector<uint64_t> counts;
  for (const PointName& p : kPoints) counts.push_back(kalsim::faults::calls(p.point));
  const Holding expected = holding(path);
  finish();
  std::string reach;
  for (size_t p = 0; p < counts.size(); ++p) {
    if (counts[p] != 0) reach += std::string(" ") + kPoints[p].name + "=" + std::to_string(counts[p]);
  }
  std::printf("[survey] %s: calls made:%s\n[survey] %s: unwarned: %s\n", nameOf(path), reach.c_str(), nameOf(path),
              expected.text.c_str());

  std::string only;
  uint64_t onlyN = 0;
  if (const char* text = std::getenv("QX_SURVEY_CASE")) {
    const std::string value(text);
    only = value.substr(0, value.find(':'));
    onlyN = std::strtoull(value.c_str() + value.find(':') + 1, nullptr, 0);
  }
  const bool all = std::getenv("QX_SURVEY_ALL") != nullptr;
  for (size_t p = 0; p < counts.size(); ++p) {
    if (counts[p] == 0 || (!only.empty() && only != kPoints[p].name)) continue;
    const uint64_t wanted = std::max<uint64_t>(samples(), 1);
    const uint64_t stride = all ? 1 : (counts[p] + wanted - 1) / wanted;
    for (uint64_t n = 1; n <= counts[p]; n += stride) {
      if (onlyN != 0 && n != onlyN) continue;
      const std::string current = std::string(nameOf(path)) + " " + kPoints[p].name + ":" + std::to_string(n);
      SCOPED_TRACE(current);
      prepare(path);
      if (HasFatalFailure()) return;
      kalsim::faults::clearAll();
      kalsim::faults::failNth(kPoints[p].point, n, kWarning);
      const int32_t answered = runPath(path);
      kalsim::faults::clearAll();
      std::string verdict;
      const bool reported = answered < 0 || (device != nullptr && (device->getOverallStatus().isFatal() ||
                                                                   device->getFatalStatus().isFatal()));
      if (!reported) {
        EXPECT_TRUE(answered == 0 || answered == kWarning) << "answered " << answered;
        const Holding after = holding(path);
        EXPECT_EQ(after.text, expected.text) << "answered " << answered << ": a warning changed what the device holds";
        verdict = "answered " + std::to_string(answered) + (after == expected ? ", as unwarned" : ", CHANGED: " + after.text);
      } else if (path == Path::Add) {
        // An add that answered an error leaves nothing; one that kept the error in the device's
        // statuses is removed. The same board offered again comes up.
        if (answered < 0) {
          expectNothingLeft(nodes, workers, kalsim::pci::interruptNumber(function));
        } else {
          kalsim::bus::removePciFunction(function);
        }
        EXPECT_EQ(kalsim::bus::insertPciFunction(function), 0);
        device = static_cast<nQX9713K000::tDeviceRfVyr*>(kalsim::bus::deviceOf(function));
        const Holding after = holding(path);
        EXPECT_EQ(after.text, expected.text) << "the add tried again";
        verdict = "answered " + std::to_string(answered) + (answered < 0 ? ", nothing left" : ", removed") +
                  "; again: " + after.text;
      } else {
        // The path tried again without the warning mends what the error left.
        const int32_t again = runPath(path);
        EXPECT_EQ(again, 0) << "the path tried again (the warned run answered " << answered << ")";
        const Holding after = holding(path);
        EXPECT_EQ(after.text, expected.text) << "after the path tried again (the warned run answered " << answered << ")";
        verdict = "answered " + std::to_string(answered) + "; again " + std::to_string(again) + ", then " + after.text;
      }
      std::printf("[survey] %s: %s\n", current.c_str(), verdict.c_str());
      std::fflush(stdout);
      finish();
    }
  }
}

// An endpoint registration the stream kernel refuses during B's FPGA reset leaves the endpoint
// unregistered: the next clean reset registers both endpoints again and answers 0, each with the
// identifier the stream kernel holds.
TEST_F(WarningSurvey, ARefusedEndpointRegistrationInAResetLeavesNothingRegistered) {
  ASSERT_EQ(add(), 0);
  openClients();
  ASSERT_FALSE(HasFatalFailure());
  kalsim::faults::clearAll();
  kalsim::faults::failNth(FaultPoint::StreamEndpointRegistration, 1, -51000);
  EXPECT_LT(ask<ops::qxvyr_reset>(b, {0}), 0);
  kalsim::faults::clearAll();
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(ask<ops::qxvyr_reset>(a, {0}), 0);
    EXPECT_EQ(kalsim::stream::endpoints().size(), 2u);
    for (uint32_t fifo : {4u, 5u}) {
      ops::qxvyr_getP2PEndpointId::Response response;
      ASSERT_EQ(send<ops::qxvyr_getP2PEndpointId>(a, {fifo, 0}, response), 0);
      EXPECT_TRUE(kalsim::stream::findEndpoint(response.endpointId).has_value()) << "FIFO " << fifo;
    }
  }
  finish();
}

INSTANTIATE_TEST_SUITE_P(Paths, WarningSurvey,
                         testing::Values(Path::Add, Path::StopStart, Path::DeviceReset, Path::FpgaReset, Path::PowerCycle,
                                         Path::Download, Path::FifoStopStart, Path::DmaSetUp, Path::IrqWait),
                         [](const testing::TestParamInfo<Path>& info) { return std::string(nameOf(info.param)); });

} // namespace
