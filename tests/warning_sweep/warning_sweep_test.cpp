// A warning the caller passes in changes only the answer. Every operation of the three interfaces
// with a status field is sent three times on the started device, each time by a fresh client made
// ready for it as the copy sweep makes it (tests/support/catalog_request.h): after a first run
// with 0 in, once more with 0 in, with the warning 34816 in, and with 0 again. The warned run must answer as the clean ones did but for
// the warning (an error still wins), and leave what they leave: the same response bytes, the same
// writes to the card, the same answer to another client's wait for an interrupt, and the same
// validity of the sending session. A response byte the two clean runs answer differently (a fresh
// client ID, a route ID that runs on) is not compared. Any other part where they differ could hide
// a difference: it fails the sweep too, named apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "kalsim/kalsim.h"
#include "kalsim/user.h"
#include "qxclient/catalog.h"
#include "session_families/device_rig.h"
#include "session_families/reservation_policy.h"
#include "support/catalog_request.h"
#include "support/personality_request.h"

namespace {

namespace ops = nQX9713K000::nRequests;
using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tSession;
using qxtest::catalog::CatalogRequest;
using tStatus = nQXAPALS100::tStatus;

constexpr int32_t kCallersWarning = 34816;
// The calibration synthesizer's export answers a deferral while not reserved with this warning.
constexpr int32_t kNotReservedWarning = 1074097800;

// The offset of a request's or a response's status field, or -1.
int32_t statusOffset(const qxclient::OperationRecord& op, bool response) {
  for (uint32_t f = 0; f < op.fieldCount; ++f) {
    const qxclient::FieldRecord& field = qxclient::operationsCatalog.fields[op.firstField + f];
    if (field.response == response && std::strcmp(field.name, "status") == 0) return static_cast<int32_t>(field.offset);
  }
  return -1;
}

// One write to the card: a BAR's offset with the value, or an element's address (subsystem above
// the BARs) with the data an executed write instruction carried.
struct Write {
  uint64_t place;
  uint64_t address;
  uint64_t value;
  bool operator==(const Write&) const = default;
};

// The card's writes made on the requesting thread while it logs (other threads acknowledge
// interrupts of work started earlier, at any time), and the write instructions the FPGA executed.
class CardLog : board::WriteObserver {
public:
  explicit CardLog(board::Board& board) : board_(board), thread_(std::this_thread::get_id()) {
    {
      std::lock_guard<std::recursive_mutex> guard(board_.fpga().lock());
      board_.fpga().engine().clearExecuted();
      board_.fpga().engine().setRecording(true);
    }
    board_.pci().setWriteObserver(this);
  }
  ~CardLog() override { stop(); }
  std::vector<Write> stop() {
    if (!logging_) return writes_;
    logging_ = false;
    board_.pci().setWriteObserver(nullptr);
    kalsim::activity::notify();
    std::vector<Write> executed;
    {
      std::lock_guard<std::recursive_mutex> guard(board_.fpga().lock());
      board_.fpga().engine().setRecording(false);
      for (const board::fpga::InstructionEngine::Executed& e : board_.fpga().engine().executed()) {
        if (e.write) executed.push_back({0x100u + e.subsystem, e.address, e.data});
      }
      board_.fpga().engine().clearExecuted();
    }
    std::lock_guard<std::mutex> guard(lock_);
    writes_.insert(writes_.end(), executed.begin(), executed.end());
    return writes_;
  }

private:
  void written(unsigned bar, uint64_t offset, unsigned) override { record(bar, offset, ~uint64_t{0}); }
  void writtenValue(unsigned bar, uint64_t offset, unsigned, uint32_t value) override { record(bar, offset, value); }
  void record(unsigned bar, uint64_t offset, uint64_t value) {
    if (std::this_thread::get_id() != thread_) return;
    std::lock_guard<std::mutex> guard(lock_);
    writes_.push_back({bar, offset, value});
  }

  board::Board& board_;
  const std::thread::id thread_;
  std::mutex lock_;
  bool logging_ = true;
  std::vector<Write> writes_;
};

// What one run of a request answered and did.
struct Outcome {
  int32_t call = 0;                // the call status
  int32_t status = 0;              // the response's status field
  std::vector<uint8_t> response;   // the response, its status field zeroed
  std::vector<Write> writes;       // the card's writes
  int32_t waitStatus = 0;          // another client's wait for interrupt 1 right after
  uint8_t waitTimedOut = 0;
  int32_t valid = 0;               // the session's validity right after: valid, or not stale
  int32_t validStatus = 0;
};

class WarningSweepBase : public qxtest::SessionDeviceTest {
protected:
  struct Answer {
    int32_t call;
    int32_t status;
  };
  Answer sendRaw(kalsim::user::File& file, uint32_t code, const void* request, uint32_t requestSize, void* response,
                 uint32_t responseSize, int32_t responseStatus) {
    tSession* session = static_cast<tSession*>(file.context());
    std::memset(response, 0xA5, responseSize);
    tStatus call;
    session->getInterface()->decodeIOControl(tEventDescriptor(session), code, qxtest::callerAddress(request),
                                             requestSize, qxtest::callerAddress(response), responseSize, call);
    Answer answer{static_cast<int32_t>(call.getCode()), 0};
    if (responseStatus >= 0) std::memcpy(&answer.status, static_cast<uint8_t*>(response) + responseStatus, 4);
    return answer;
  }
  template <class Op>
  Answer sendOp(kalsim::user::File& file, typename Op::Request request, typename Op::Response* out = nullptr) {
    typename Op::Response response;
    const Answer answer = sendRaw(file, Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize,
                                  static_cast<int32_t>(offsetof(typename Op::Response, status)));
    if (out != nullptr) *out = response;
    return answer;
  }
  // A route request names the route its session calculated first (route IDs run across sessions).
  void adoptRoute(CatalogRequest& request, kalsim::user::File& file, uint8_t interface) {
    if (interface != 0 || sessionOf(file).isStale()) return;
    const qxhtl::Vector<uint32_t>& routes = sessionOf(file).routingSession.getRouteIDs();
    if (routes.size() != 0) request.set("routeId", routes[0]);
  }
  // A request of the catalog by name, as its filler fills it.
  Answer sendNamed(kalsim::user::File& file, const char* name, uint64_t path = 0, uint32_t count = 0) {
    const qxclient::OperationRecord* op = qxtest::catalog::operationNamed(name);
    EXPECT_NE(op, nullptr) << name;
    if (op == nullptr) return {-1, -1};
    CatalogRequest request(*op);
    if (const qxtest::catalog::Filler* filler = qxtest::catalog::fillerOf(name)) qxtest::catalog::fill(request, *filler);
    if (path != 0) {
      request.set("path", path);
      request.set("pathCount", count);
    }
    adoptRoute(request, file, op->interface);
    std::vector<uint8_t> response(op->responseSize + 8);
    return sendRaw(file, op->code, request.data(), op->requestSize, response.data(), op->responseSize,
                   statusOffset(*op, true));
  }
};

class WarningSweep : public WarningSweepBase, public testing::WithParamInterface<int> {
protected:
  static constexpr int kParts = 4;

  void SetUp() override {
    WarningSweepBase::SetUp();
    if (HasFatalFailure()) return;
    personality.emplace(qxtest::PersonalityDescription{});
    ASSERT_FALSE(personality->bitfile.empty()) << personality->why;
    policy.emplace(*device, "PolicyA");
    ASSERT_EQ(policy->status.getCode(), 0);
    qxtest::catalog::policyId = policy->id;
  }
  void TearDown() override {
    if (waiter) waiter->close();
    waiter.reset();
    policy.reset();
    WarningSweepBase::TearDown();
  }

  // Another client, on the FPGA-session interface, holds the personality open: its waits show
  // what the swept request left of the aborts. Opened again after a device reset made it stale.
  void readyWaiter() {
    if (waiter) {
      ops::qxvyr_isSessionValid::Response valid{};
      const Answer answer = sendOp<ops::qxvyr_isSessionValid>(*waiter, {0}, &valid);
      if (answer.call == 0 && answer.status == 0 && valid.valid == 1) return;
      waiter->close();
    }
    waiter.emplace();
    ASSERT_EQ(waiter->open(qxclient::operationsCatalog.interfaces[1].name), 0);
    ASSERT_EQ(sendOp<ops::qxvyr_configurePersonalityWqt>(*waiter, personality->request()).status, 0);
  }

  // The swept session made ready as the copy sweep makes it: every bind, an instruction target, a
  // reservation client and a VISA use on the instrument interface, the requests its filler names
  // first, and the personality on the FPGA-session interface.
  void prepare(kalsim::user::File& file, const qxclient::OperationRecord& op) {
    ASSERT_EQ(file.open(qxclient::operationsCatalog.interfaces[op.interface].name), 0);
    const auto leftOut = [&](const char* name) { return std::strcmp(name, op.name) == 0; };
    if (op.interface == 0) {
      for (const qxtest::catalog::Bind& bind : qxtest::catalog::binds()) {
        if (leftOut(bind.op)) continue;
        ASSERT_EQ(sendNamed(file, bind.op, qxtest::callerAddress(bind.path.data()),
                            static_cast<uint32_t>(bind.path.size()))
                      .status,
                  0)
            << bind.op;
      }
      if (!leftOut("ifw_selectTarget")) {
        ASSERT_EQ(sendOp<ops::ifw_selectTarget>(file, {0, 0, 0}).status, 0);
      }
      static const char kClient[] = "client";
      if (!leftOut("reservation_setDescriptor") && !leftOut("reservation_setDescriptorAndClientID")) {
        ASSERT_EQ(sendOp<ops::reservation_setDescriptor>(file, {qxtest::callerAddress(kClient), 6, 0}).status, 0);
      }
      if (!leftOut("visapxipluginapalcodegen_initialize")) {
        ASSERT_EQ(sendOp<ops::visapxipluginapalcodegen_initialize>(file, {0}).status, 0);
      }
    }
    if (const qxtest::catalog::Filler* filler = qxtest::catalog::fillerOf(op.name)) {
      for (const std::string& before : qxtest::catalog::wordsOf(filler->before)) {
        ASSERT_FALSE(sendNamed(file, before.c_str()).status != 0) << before << " before " << op.name;
      }
    }
    if (op.interface == 1) {
      ASSERT_EQ(sendOp<ops::qxvyr_configurePersonalityWqt>(file, personality->request()).status, 0);
    }
  }

  Outcome run(const qxclient::OperationRecord& op, int32_t statusIn) {
    Outcome outcome;
    readyWaiter();
    if (HasFatalFailure()) return outcome;
    kalsim::user::File file;
    prepare(file, op);
    if (HasFatalFailure()) return outcome;
    CatalogRequest request(op);
    if (const qxtest::catalog::Bind* bind = qxtest::catalog::bindOf(op.name)) {
      request.set("path", qxtest::callerAddress(bind->path.data()));
      request.set("pathCount", bind->path.size());
    }
    if (const qxtest::catalog::Filler* filler = qxtest::catalog::fillerOf(op.name)) qxtest::catalog::fill(request, *filler);
    adoptRoute(request, file, op.interface);
    request.set("status", static_cast<uint32_t>(statusIn));
    const int32_t responseStatus = statusOffset(op, true);
    outcome.response.resize(op.responseSize);
    {
      CardLog log(*board);
      const Answer answer = sendRaw(file, op.code, request.data(), op.requestSize, outcome.response.data(),
                                    op.responseSize, responseStatus);
      outcome.writes = log.stop();
      outcome.call = answer.call;
      outcome.status = answer.status;
    }
    if (responseStatus >= 0) std::memset(outcome.response.data() + responseStatus, 0, 4);
    ops::qxvyr_waitOnIrqs::Response wait{};
    outcome.waitStatus = sendOp<ops::qxvyr_waitOnIrqs>(*waiter, {1, 1, 0}, &wait).status;
    outcome.waitTimedOut = wait.timedOut;
    if (op.interface == 1) {
      ops::qxvyr_isSessionValid::Response valid{};
      outcome.validStatus = sendOp<ops::qxvyr_isSessionValid>(file, {0}, &valid).status;
      outcome.valid = valid.valid;
    } else if (op.interface == 0) {
      outcome.valid = !sessionOf(file).isStale();
    }
    file.close();
    return outcome;
  }

  std::optional<qxtest::PersonalityRequest> personality;
  std::optional<qxtest::RegisteredPolicy> policy;
  std::optional<kalsim::user::File> waiter;
};

// The warned run against the two clean ones: what differs beyond the warning, part by part.
std::vector<std::string> differences(const Outcome& clean, const Outcome& again, const Outcome& warned,
                                     std::set<std::string>& unjudged) {
  std::vector<std::string> found;
  const auto judge = [&](const char* part, bool repeatable, bool same) {
    if (!repeatable) {
      unjudged.insert(part);
    } else if (!same) {
      found.push_back(part);
    }
  };
  judge("call status", clean.call == again.call, warned.call == clean.call);
  // The warning comes back unless the request answered an error (or was not served at all).
  const int32_t expected = clean.call != 0 || clean.status < 0 ? clean.status : kCallersWarning;
  judge("answered status", clean.status == again.status, warned.status == expected);
  bool bytesSame = clean.response.size() == warned.response.size();
  for (size_t i = 0; bytesSame && i < clean.response.size(); ++i) {
    bytesSame = clean.response[i] != again.response[i] || clean.response[i] == warned.response[i];
  }
  judge("response bytes", clean.response.size() == again.response.size(), bytesSame);
  judge("card writes", clean.writes == again.writes, warned.writes == clean.writes);
  judge("another client's wait",
        clean.waitStatus == again.waitStatus && clean.waitTimedOut == again.waitTimedOut,
        warned.waitStatus == clean.waitStatus && warned.waitTimedOut == clean.waitTimedOut);
  judge("session validity", clean.valid == again.valid && clean.validStatus == again.validStatus,
        warned.valid == clean.valid && warned.validStatus == clean.validStatus);
  return found;
}

TEST_P(WarningSweep, AWarningInChangesNothingButTheAnswer) {
  const qxclient::Catalog& catalog = qxclient::operationsCatalog;
  // A device reset goes last: the other requests run on the device as it started.
  std::vector<size_t> order;
  for (size_t i = static_cast<size_t>(GetParam()); i < catalog.operationCount; i += kParts) order.push_back(i);
  std::stable_partition(order.begin(), order.end(),
                        [&](size_t i) { return std::strcmp(catalog.operations[i].name, "rfplat_resetDevice") != 0; });
  size_t swept = 0, warnedAnswers = 0;
  std::set<std::string> unjudgedOps;
  for (const size_t i : order) {
    const qxclient::OperationRecord& op = catalog.operations[i];
    if (statusOffset(op, false) < 0) continue;
    SCOPED_TRACE(op.name);
    // A first run leaves what a request leaves for the next (a register written once, a value
    // cached): the three runs judged all come after one.
    run(op, 0);
    const Outcome clean = run(op, 0);
    const Outcome warned = run(op, kCallersWarning);
    const Outcome again = run(op, 0);
    if (HasFatalFailure()) return;
    ++swept;
    warnedAnswers += warned.status == kCallersWarning;
    std::set<std::string> unjudged;
    for (const std::string& part : differences(clean, again, warned, unjudged)) {
      ADD_FAILURE() << op.name << ": the " << part << " differ with the warning in (clean: call " << clean.call
                    << ", status " << clean.status << ", wait " << clean.waitStatus << ", valid " << clean.valid
                    << ", " << clean.writes.size() << " writes; warned: call " << warned.call << ", status "
                    << warned.status << ", wait " << warned.waitStatus << ", valid " << warned.valid << ", "
                    << warned.writes.size() << " writes)";
    }
    for (const std::string& part : unjudged) unjudgedOps.insert(std::string(op.name) + " (" + part + ")");
  }
  std::printf("[ sweep    ] %zu requests with a status field, %zu answered the warning\n", swept, warnedAnswers);
  // A part the clean runs do not repeat judges nothing: each needs a request made repeatable.
  std::string list;
  for (const std::string& name : unjudgedOps) list += (list.empty() ? "" : ", ") + name;
  EXPECT_TRUE(unjudgedOps.empty()) << "the clean runs differ, so the warned run is not judged: " << list;
  EXPECT_GT(swept, 0u);
}

INSTANTIATE_TEST_SUITE_P(Shares, WarningSweep, testing::Range(0, 4));

// Client A deploys on the calibration synthesizer's export; client B, which never deployed there,
// defers the release of that policy, or of its cached list naming it, with the generation engine's
// activity. The policy answers a deferral while not reserved with a warning: B's request answers
// it (or B's own warning), and defers nothing.
class ClientDeferral : public WarningSweepBase {};

TEST_F(ClientDeferral, ByAClientThatHoldsNothingAnswersTheWarningAndChangesNothing) {
  kalsim::user::File a, b;
  ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
  static const char kA[] = "a", kB[] = "b";
  ASSERT_EQ(sendOp<ops::reservation_setDescriptor>(a, {qxtest::callerAddress(kA), 1, 0}).status, 0);
  ASSERT_EQ(sendOp<ops::reservation_setDescriptor>(b, {qxtest::callerAddress(kB), 1, 0}).status, 0);
  ASSERT_EQ(sendOp<ops::BasecardConfigV1_setReferenceClockOutputEnable>(
                a, {1, sessionOf(a).reservationClientID, 1, 0})
                .status,
            0);
  static const char kPolicy[] = "Reference Clock Export To Cal Synth";
  static const char kActivity[] = "Generation Engine";
  ops::reservation_findReservationPolicyID::Response policy{};
  ASSERT_EQ(sendOp<ops::reservation_findReservationPolicyID>(
                b, {qxtest::callerAddress(kPolicy), static_cast<uint32_t>(std::strlen(kPolicy)), 0, 0}, &policy)
                .status,
            0);
  ops::reservation_findDeviceActivityContextID::Response context{};
  ASSERT_EQ(sendOp<ops::reservation_findDeviceActivityContextID>(
                b, {qxtest::callerAddress(kActivity), static_cast<uint32_t>(std::strlen(kActivity)), 0, 0}, &context)
                .status,
            0);
  const uint32_t policies[] = {policy.policyId};
  ASSERT_EQ(sendOp<ops::reservation_setReservationCache>(b, {1, qxtest::callerAddress(policies), 0}).status, 0);
  for (const int32_t in : {0, kCallersWarning}) {
    SCOPED_TRACE(in);
    const int32_t expected = in != 0 ? in : kNotReservedWarning;
    EXPECT_EQ(sendOp<ops::reservation_deferReleaseUntilIdle>(
                  b, {context.contextId, 1, qxtest::callerAddress(policies), in})
                  .status,
              expected);
    EXPECT_EQ(sendOp<ops::reservation_deferReleaseCacheUntilIdle>(b, {context.contextId, in}).status, expected);
  }
  // B holds nothing there and deferred nothing: A reserves the policy and releases it, and B's
  // deferral, asked again, still answers the warning.
  ops::reservation_reserve::Response reserved{};
  uint32_t results[1] = {};
  EXPECT_EQ(sendOp<ops::reservation_reserve>(
                a, {1, qxtest::callerAddress(policies), qxtest::callerAddress(results), {}, 0}, &reserved)
                .status,
            0);
  EXPECT_EQ(sendOp<ops::reservation_deferReleaseCacheUntilIdle>(b, {context.contextId, 0}).status,
            kNotReservedWarning);
  EXPECT_EQ(sendOp<ops::reservation_release>(a, {1, qxtest::callerAddress(policies), 0}).status, 0);
}

} // namespace
