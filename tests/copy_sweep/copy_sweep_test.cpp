// Copies from and to the caller failed one at a time over the request table. Every operation of
// the three interfaces, sent to the started device, has each copy it makes fail in turn (1st, 2nd,
// ... as many as it makes unfaulted), in both directions: the failure is answered, never a
// success (under the sanitizers, without a report). The requests that change what other requests
// see (reservations and the cached list, VISA uses, routes and the routing matrix, flash
// partitions, an FPGA session's personality, FIFO buffer and IRQ wait node, list binds, compiles
// and list controls) also have each allocation they make fail in turn. Each is judged against an
// unfaulted run: a request that fails leaves its session, every other session, the counts, claims
// and the card as they were before it, and its retry leaves what one unfaulted request leaves. The
// exceptions are the effects that stand after a lost answer, listed with their reasons.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>
#include <mutex>
#include <optional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board/fpga/layout.h"
#include "board/fpga/routing_matrix.h"
#include "device_core/fpga_claims.h"
#include "kalsim/kalsim.h"
#include "kalsim/user.h"
#include "qxclient/catalog.h"
#include "session_families/device_rig.h"
#include "session_families/list_device.h"
#include "session_families/reservation_policy.h"
#include "support/catalog_request.h"
#include "support/personality_request.h"
#include "kalsim/pci.h"

namespace {

namespace ops = nQX9713K000::nRequests;
using kalsim::FaultPoint;
using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tSession;
using tStatus = nQXAPALS100::tStatus;

struct Answer {
  int32_t call;   // the call status: the request itself could not be served or answered
  int32_t status; // the response's status field
  bool failed() const { return call != 0 || status != 0; }
};

// One request through the decoder of the file's interface, as the kernel layer hands it over: the
// copies counted are the operation's own, not the transport's (its descriptor and byte count).
Answer sendRaw(kalsim::user::File& file, uint32_t code, const void* request, uint32_t requestSize, void* response,
               uint32_t responseSize, int16_t statusOffset) {
  tSession* session = static_cast<tSession*>(file.context());
  std::memset(response, 0xA5, responseSize);
  tStatus call;
  session->getInterface()->decodeIOControl(tEventDescriptor(session), code, qxtest::callerAddress(request),
                                           requestSize, qxtest::callerAddress(response), responseSize, call);
  Answer answer{static_cast<int32_t>(call.getCode()), 0};
  if (statusOffset >= 0) std::memcpy(&answer.status, static_cast<uint8_t*>(response) + statusOffset, 4);
  return answer;
}

template <class Op>
Answer sendOp(kalsim::user::File& file, typename Op::Request request) {
  typename Op::Response response;
  return sendRaw(file, Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize,
                 static_cast<int16_t>(offsetof(typename Op::Response, status)));
}

// Effects that stand after the request's answer was lost (its response copy failed after the body
// ran), each with its reason. Any other effect left by a failed copy or allocation fails the sweep,
// and so does an entry here that its sweep no longer finds: the list says what is kept, no more.
struct Kept {
  const char* request; // the effect's name in its sweep
  const char* reason;
  bool retried;        // whether its retry still leaves what one unfaulted request leaves
  bool refused = false; // kept too by a request that an allocation failure refused
};

// Kept by design: what reached the card, or was dropped there, and cannot be taken back (the client
// learns what it did from the card).
const Kept kKeptByDesign[] = {
    {"routing_programRoute", "the route reached the card; the client unreserves the route to undo it", false},
    {"listmode_initiate (outside a compile)",
     "the initiate reached the card; the client reads the list's state to learn what it did", false},
    {"listmode_abort (outside a compile)",
     "the abort reached the card; the client reads the list's state to learn what it did", false},
    {"listmode_commit (outside a compile)",
     "the commit reached the card; the client reads the list's state to learn what it did", false},
    {"rfplat_writePartition", "the flash was written and the partition's revision moved on", false},
    {"rfplat_deletePartition", "the flash was erased and the partition's revision moved on", false},
};

const Kept* keptEntry(const std::string& name) {
  for (const Kept& kept : kKeptByDesign) {
    if (name == kept.request) return &kept;
  }
  return nullptr;
}

// What a sweep counted, and the requests whose effect stood after their answer was lost.
struct Tally {
  size_t operations = 0;
  uint64_t failedCopies = 0;
  uint64_t failedAllocations = 0;
  std::set<std::string> swept;
  std::set<std::string> effectAfterLostResponse;
  std::set<std::string> effectAfterRefusal; // by an allocation failure
  std::set<int32_t> lostResponseCalls; // the call statuses that reported a lost response
};

// A request that changes shared state: act sends it (it succeeds unfaulted); state tells what
// further requests from its session and from others, the device's counts and the card show of it
// (the probes leave nothing behind); restore undoes a request that ran.
struct Effect {
  const char* name;
  std::function<Answer()> act;
  std::function<std::string()> state;
  std::function<void()> restore;
};

// The most allocations of one request failed in turn.
constexpr uint64_t kMostAllocations = 24;

// Each copy of the request failed in turn, from and to the caller, and each of its allocations.
// A request that fails leaves what the state showed before it, save an effect kept after a lost
// answer that the lists above excuse; its retry then leaves what one unfaulted request leaves. A
// request that an allocation failure did not refuse leaves that too. Without state, only the
// answers to failed copies are checked.
void sweep(const Effect& effect, Tally& tally) {
  SCOPED_TRACE(effect.name);
  ++tally.operations;
  tally.swept.insert(effect.name);
  const std::string before = effect.state ? effect.state() : std::string();
  std::string one;
  for (const FaultPoint point : {FaultPoint::CopyFromCaller, FaultPoint::CopyToCaller, FaultPoint::Allocation}) {
    if (point == FaultPoint::Allocation && !effect.state) continue;
    const char* what = point == FaultPoint::CopyFromCaller ? "copy from the caller"
                       : point == FaultPoint::CopyToCaller ? "copy to the caller"
                                                           : "allocation";
    kalsim::faults::clear(point);
    const Answer clean = effect.act();
    uint64_t calls = kalsim::faults::calls(point);
    if (point == FaultPoint::Allocation && calls > kMostAllocations) calls = kMostAllocations;
    if (effect.state) {
      EXPECT_FALSE(clean.failed()) << "unfaulted: call " << clean.call << ", status " << clean.status;
      one = effect.state();
      EXPECT_NE(one, before) << "the state does not show the request's effect";
      effect.restore();
      ASSERT_EQ(effect.state(), before) << "restore";
    }
    for (uint64_t nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(testing::Message() << what << " " << nth << " of " << calls << " failed");
      kalsim::faults::failNth(point, nth);
      const Answer answer = effect.act();
      kalsim::faults::clear(point);
      if (point == FaultPoint::Allocation) {
        ++tally.failedAllocations;
      } else {
        ++tally.failedCopies;
        EXPECT_TRUE(answer.failed()) << "answered as a success";
      }
      if (!effect.state) continue;
      const std::string left = effect.state();
      if (!answer.failed()) {
        // Served without the allocation: as one unfaulted request.
        EXPECT_EQ(left, one) << "served, but not as an unfaulted request";
        effect.restore();
        ASSERT_EQ(effect.state(), before) << "restore";
        continue;
      }
      // The frame copies the response last; when that copy failed the request had run.
      const bool responseLost = point == FaultPoint::CopyToCaller && nth == calls && answer.call != 0;
      const Kept* entry = left != before ? keptEntry(effect.name) : nullptr;
      const bool refused = point == FaultPoint::Allocation && entry != nullptr && entry->refused;
      const Kept* kept = responseLost || refused ? entry : nullptr;
      if (kept != nullptr && responseLost) {
        tally.effectAfterLostResponse.insert(effect.name);
        tally.lostResponseCalls.insert(answer.call);
      } else if (kept != nullptr) {
        tally.effectAfterRefusal.insert(effect.name);
      } else {
        EXPECT_EQ(left, before) << (responseLost ? "effect kept after a lost response" : "effect kept after an error")
                                << " (call " << answer.call << ", status " << answer.status << ")";
      }
      // The retry, unfaulted. A kept effect that the retry cannot repeat is left as one request
      // left it.
      if (kept == nullptr || kept->retried) {
        const Answer retry = effect.act();
        EXPECT_FALSE(retry.failed()) << "retry: call " << retry.call << ", status " << retry.status;
      }
      EXPECT_EQ(effect.state(), one) << "the retry does not leave what one unfaulted request leaves";
      effect.restore();
      ASSERT_EQ(effect.state(), before) << "restore";
    }
  }
}

std::string listed(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Prints what the sweep found; an excused request that kept nothing fails (its entry is stale).
void report(const Tally& tally) {
  std::string calls;
  for (const int32_t call : tally.lostResponseCalls) calls += (calls.empty() ? "" : ", ") + std::to_string(call);
  std::printf("[ sweep    ] %zu requests, %llu copies and %llu allocations failed; effect kept after a lost response: "
              "%s\n",
              tally.operations, static_cast<unsigned long long>(tally.failedCopies),
              static_cast<unsigned long long>(tally.failedAllocations),
              tally.effectAfterLostResponse.empty()
                  ? "none"
                  : (listed(tally.effectAfterLostResponse) + " (call " + calls + ")").c_str());
  if (!tally.effectAfterRefusal.empty())
    std::printf("[ sweep    ] effect kept after a refusal for memory: %s\n", listed(tally.effectAfterRefusal).c_str());
  for (const std::string& name : tally.swept) {
    const Kept* kept = keptEntry(name);
    if (kept != nullptr && tally.effectAfterLostResponse.count(name) == 0)
      ADD_FAILURE() << name << " is listed as kept after a lost response but kept nothing: take it off the list";
    if (kept != nullptr && kept->refused && tally.effectAfterRefusal.count(name) == 0)
      ADD_FAILURE() << name << " is listed as kept after a refusal for memory but kept nothing: say so in its entry";
  }
}

// A state's parts, one "name value" each.
class StateText {
public:
  StateText& operator()(const char* name, int64_t value) {
    text_ += std::string(text_.empty() ? "" : ", ") + name + " " + std::to_string(value);
    return *this;
  }
  operator std::string() const { return text_; }

private:
  std::string text_;
};

class CopySweep : public qxtest::SessionDeviceTest {
protected:
  // The table entry of a code on one of the three interfaces (in the catalog's order).
  static const nQX9713K000::tOperationInfo* infoOf(uint32_t code, size_t interface) {
    struct Table {
      const nQX9713K000::tOperationInfo* first;
      size_t count;
    };
    const Table tables[] = {{std::begin(ops::kOperations_qx9713k), std::size(ops::kOperations_qx9713k)},
                            {std::begin(ops::kOperations_atomicvyrddkwqt), std::size(ops::kOperations_atomicvyrddkwqt)},
                            {std::begin(ops::kOperations_pxiCooling), std::size(ops::kOperations_pxiCooling)}};
    if (interface >= std::size(tables)) return nullptr;
    for (size_t i = 0; i < tables[interface].count; ++i) {
      if (tables[interface].first[i].code == code) return &tables[interface].first[i];
    }
    return nullptr;
  }
};

// The first session's list state while its requests are swept: none bound, the generation
// engine's list bound, its compile open, or its list initiated outside a compile. The sweep of
// every request with its answer lost also runs with none bound after other clients' requests
// (AfterOthers): one's switch message applied, and two others' lists initiated and aborted, one on
// each engine, which marks that engine's registers for writing.
enum class ListState { Idle, Bound, Compiling, Initiated, AfterOthers };

class CopySweepInListState : public CopySweep, public testing::WithParamInterface<ListState> {
protected:
  void enterListState(kalsim::user::File& file) {
    if (GetParam() == ListState::Idle) return;
    const std::vector<uint32_t>& path = listdevice::kGenerationList;
    ASSERT_EQ(sendOp<ops::listmode_setContext>(
                  file, {qxtest::callerAddress(path.data()), static_cast<uint32_t>(path.size()), 0})
                  .status,
              0);
    if (GetParam() == ListState::Compiling) {
      ASSERT_EQ(sendOp<ops::listmode_startCommitSnooping>(file, {0}).status, 0);
    }
    if (GetParam() == ListState::Initiated) {
      ASSERT_EQ(sendOp<ops::listmode_initiate>(file, {0}).status, 0);
    }
  }
};

std::string listStateName(const testing::TestParamInfo<ListState>& info) {
  const char* names[] = {"Idle", "Bound", "Compiling", "Initiated"};
  return names[static_cast<int>(info.param)];
}

// A request of the catalog with its caller memory in place (tests/support/catalog_request.h).
using qxtest::catalog::CatalogRequest;

// Every operation of the three interfaces: each failed copy is answered, whatever the operation
// answers unfaulted.
TEST_F(CopySweep, EveryOperationAnswersEachFailedCopy) {
  const qxclient::Catalog& catalog = qxclient::operationsCatalog;
  Tally tally;
  for (size_t i = 0; i < catalog.operationCount; ++i) {
    const qxclient::OperationRecord& op = catalog.operations[i];
    const nQX9713K000::tOperationInfo* info = infoOf(op.code, op.interface);
    ASSERT_NE(info, nullptr) << op.name;
    // A session of its own: one that a reset left behind answers every request alike.
    kalsim::user::File file;
    ASSERT_EQ(file.open(catalog.interfaces[op.interface].name), 0);
    CatalogRequest request(op);
    std::vector<uint8_t> response(op.responseSize + 8);
    sweep({op.name,
           [&] {
             return sendRaw(file, op.code, request.data(), op.requestSize, response.data(), op.responseSize,
                            info->responseStatusOffset);
           },
           nullptr, nullptr},
          tally);
    file.close();
  }
  EXPECT_EQ(tally.operations, 341u);
  std::printf("[ sweep    ] %zu operations, %llu copies failed\n", tally.operations,
              static_cast<unsigned long long>(tally.failedCopies));
}

// A request refused before it runs (the caller's own error status, or the device's gate closed)
// answers zero in every response byte but its status, whatever the request held, except for the
// outputs its family gives a starting value: a request field it starts from, or a value of its own.
// The request's fields are all 0x5C (its caller memory in place), so an output copied from the
// request shows.
TEST_F(CopySweep, ARefusedRequestAnswersZeroOutputs) {
  const qxclient::Catalog& catalog = qxclient::operationsCatalog;
  struct Kept {
    const char* op;
    const char* field;
    const char* from;  // the request field it starts from, or none
    uint64_t value;    // else this value
  };
  // The calibration input's traits record comes back whole, the bytes the catalog does not name
  // included (at 0 of both, 24 bytes).
  const std::string wholeRecord = "calindsp_getTraits";
  constexpr size_t kWholeRecordSize = 24;
  constexpr uint64_t kOnes = ~0ull;
  const Kept kept[] = {
      {"qxvyr_getAttribute32", "value", nullptr, kOnes},
      {"qxvyr_read32", "value", nullptr, kOnes},
      {"qxvyr_getMemoryMappedIoWindowSize", "size", nullptr, kOnes},
      {"qxvyr_waitOnIrqs", "asserted", nullptr, kOnes},
      {"qxvyr_acquireFifoBytes", "bytesAvailable", nullptr, kOnes},
      {"qxvyr_getFlashAutoloadMode", "mode", nullptr, kOnes},
      {"rfplat_getTemperature", "result1", nullptr, 1},
      {"rfplat_getModulePartNumber", "partNumber", nullptr, kOnes},
      {"rfplat_writePartition", "revision", "revision", 0},
      {"rfplat_deletePartition", "revision", "revision", 0},
      {"BasecardConfigV1_getTimeSettled", "timeSettled", "timeSettled", 0},
      {"calindsp_getTraits", "traits", "traits", 0},
      {"caloutdsp_getTraits", "traits", "traits", 0},
      {"datapath_readDSPGroupDelay", "groupDelay", "groupDelay", 0},
      {"datapath_readDataDelayRange", "minimum", "minimum", 0},
      {"datapath_readDataDelayRange", "maximum", "maximum", 0},
      {"datapath_readDSPPipelineDelay", "pipelineDelay", "pipelineDelay", 0},
      {"zelksync_fetchFTDCMeasurement", "value0", "value0", 0},
      {"zelksync_fetchFTDCMeasurement", "value1", "value1", 0},
      {"zelksync_fetchFTDCMeasurement", "value2", "value2", 0},
      {"zelksync_queryTDCType", "type", nullptr, 4},
      {"zelksync_fetchPulseStretcherMeasurement", "value0", "value0", 0},
      {"zelksync_fetchPulseStretcherMeasurement", "value1", "value1", 0},
      {"zelksync_fetchPulseStretcherMeasurement", "value2", "value2", 0},
      {"p2p_checkGenerationStatus", "sinkStatus", "sinkStatus", 0},
      {"usergen_checkGenerationStatus", "flag0", "flag0", 0},
      {"usergen_checkGenerationStatus", "flag1", "flag1", 0},
      {"qxvyr_getP2PEndpointId", "endpointId", nullptr, kOnes},
      {"reservation_findReservationPolicyIDDescriptor", "length", "textSize", 0},
      {"reservation_findReservationClientIDDescriptor", "length", "textSize", 0},
      {"reservation_findReservationPolicyID", "policyId", "policyId", 0},
      {"reservation_findDeviceActivityContextID", "contextId", "contextId", 0},
      {"reservation_getReservationClientID", "clientId", "clientId", 0},
      {"reservation_getNumOfReservableChildIDs", "count", "count", 0},
      {"reservation_findReservableChildIDs", "count", "capacity", 0},
      {"reservation_reserve", "errorInfo", "errorInfo", 0},
  };
  const auto fieldOf = [&](const qxclient::OperationRecord& op, const char* name, bool response) {
    for (uint16_t f = 0; f < op.fieldCount; ++f) {
      const qxclient::FieldRecord& field = catalog.fields[op.firstField + f];
      if (field.response == response && std::strcmp(field.name, name) == 0) return &field;
    }
    return static_cast<const qxclient::FieldRecord*>(nullptr);
  };
  // One session of each interface, opened while the device runs (no file opens at a closed gate).
  kalsim::user::File files[3];
  for (size_t i = 0; i < std::size(files); ++i) ASSERT_EQ(files[i].open(catalog.interfaces[i].name), 0);
  // Each operation once with the caller's status given (or with the gate closed); the operations
  // whose answer was that code.
  const auto refuseAll = [&](int32_t callerStatus, int32_t expected) -> size_t {
    size_t refused = 0;
    for (size_t i = 0; i < catalog.operationCount; ++i) {
      const qxclient::OperationRecord& op = catalog.operations[i];
      const nQX9713K000::tOperationInfo* info = infoOf(op.code, op.interface);
      const qxclient::FieldRecord* status = fieldOf(op, "status", false);
      if (info == nullptr || op.responseSize == 0 || info->responseStatusOffset < 0) continue;
      if (callerStatus != 0 && status == nullptr) continue;
      SCOPED_TRACE(op.name);
      kalsim::user::File& file = files[op.interface];
      CatalogRequest request(op, 0x5C);
      if (status != nullptr) request.set("status", static_cast<uint32_t>(callerStatus));
      const uint8_t* bytes = request.data();
      std::vector<uint8_t> response(op.responseSize);
      const Answer answer = sendRaw(file, op.code, bytes, op.requestSize, response.data(), op.responseSize,
                                    info->responseStatusOffset);
      if (answer.call != 0 || answer.status != expected) continue;
      ++refused;
      std::vector<uint8_t> zeros(op.responseSize, 0);
      std::memcpy(zeros.data() + info->responseStatusOffset, &expected, 4);
      if (op.name == wholeRecord) std::memcpy(zeros.data(), bytes, kWholeRecordSize);
      // A kept field of a record type is listed by its record: its members follow as "record.member".
      for (uint16_t f = 0; f < op.fieldCount; ++f) {
        const qxclient::FieldRecord& field = catalog.fields[op.firstField + f];
        if (!field.response) continue;
        const std::string name = field.name;
        for (const Kept& k : kept) {
          const size_t length = std::strlen(k.field);
          if (std::strcmp(k.op, op.name) != 0 || name.compare(0, length, k.field) != 0 ||
              (name.size() != length && name[length] != '.'))
            continue;
          if (k.from == nullptr) {
            std::memcpy(zeros.data() + field.offset, &k.value, field.size);
            continue;
          }
          const qxclient::FieldRecord* from = fieldOf(op, (k.from + name.substr(length)).c_str(), false);
          if (from == nullptr || from->size != field.size) {
            ADD_FAILURE() << "no request field for " << name;
            continue;
          }
          std::memcpy(zeros.data() + field.offset, bytes + from->offset, field.size);
          // The record's padding up to the next output may come with it.
          size_t end = op.responseSize;
          for (uint16_t g = 0; g < op.fieldCount; ++g) {
            const qxclient::FieldRecord& next = catalog.fields[op.firstField + g];
            if (next.response && next.offset > field.offset && next.offset < end) end = next.offset;
          }
          for (size_t b = field.offset + field.size; b < end; ++b) {
            if (response[b] == bytes[from->offset + (b - field.offset)]) zeros[b] = response[b];
          }
        }
      }
      if (response == zeros) continue;
      std::string fields;
      for (uint16_t f = 0; f < op.fieldCount; ++f) {
        const qxclient::FieldRecord& field = catalog.fields[op.firstField + f];
        if (!field.response) continue;
        if (std::memcmp(response.data() + field.offset, zeros.data() + field.offset, field.size) != 0)
          fields += std::string(fields.empty() ? "" : ", ") + field.name;
      }
      ADD_FAILURE() << "outputs left set: " << (fields.empty() ? "padding" : fields);
    }
    return refused;
  };
  const size_t byCaller = refuseAll(-1, -1);
  nQXAPALS100::tStatus status;
  ASSERT_TRUE(device->transitionTo(tEventDescriptor(), 0, 1, false, status));
  const size_t byGate = refuseAll(0, -52022);
  for (kalsim::user::File& file : files) file.close();
  std::printf("[ sweep    ] %zu operations refused for the caller's status, %zu at the closed gate\n", byCaller,
              byGate);
  EXPECT_GT(byCaller, 300u);
  EXPECT_GT(byGate, 100u);
}

// Two sessions with reservation clients and two policies; every request that reserves, releases or
// replaces the cached list. A leftover shows to the other session (a reserve refused, or one that
// goes through where the policy should be held) and in the policies' counts.
TEST_P(CopySweepInListState, AReservationRequestThatFailsLeavesThePoliciesAsTheyWere) {
  qxtest::RegisteredPolicy a(*device, "Policy A"), b(*device, "Policy B");
  ASSERT_EQ(a.status.getCode(), 0);
  kalsim::user::File first, second;
  ASSERT_EQ(first.open("qx9713k_qx9713k"), 0);
  enterListState(first);
  ASSERT_EQ(second.open("qx9713k_qx9713k"), 0);
  const std::string firstText = "first", secondText = "second";
  ASSERT_EQ(sendOp<ops::reservation_setDescriptor>(first, {qxtest::callerAddress(firstText.data()), 5, 0}).status, 0);
  ASSERT_EQ(sendOp<ops::reservation_setDescriptor>(second, {qxtest::callerAddress(secondText.data()), 6, 0}).status,
            0);
  const std::vector<uint32_t> both = {a.id, b.id};
  const std::vector<uint32_t> onlyA = {a.id};
  uint32_t results[2] = {};
  const auto list = [](const std::vector<uint32_t>& ids) { return qxtest::callerAddress(ids.data()); };
  const auto reserve = [&](kalsim::user::File& file, const std::vector<uint32_t>& ids) {
    return sendOp<ops::reservation_reserve>(
        file, {static_cast<uint32_t>(ids.size()), list(ids), qxtest::callerAddress(results), {}, 0});
  };
  const auto release = [&](kalsim::user::File& file, const std::vector<uint32_t>& ids) {
    return sendOp<ops::reservation_release>(file, {static_cast<uint32_t>(ids.size()), list(ids), 0});
  };
  const auto setCache = [&](const std::vector<uint32_t>& ids) {
    return sendOp<ops::reservation_setReservationCache>(first, {static_cast<uint32_t>(ids.size()), list(ids), 0});
  };
  // The first session's hold on each policy as the second session finds it: 1 when its reserve is
  // refused as held by another client (the probe gives back what it got).
  const auto heldByFirst = [&](const uint32_t id) {
    const std::vector<uint32_t> one = {id};
    const Answer probe = reserve(second, one);
    if (probe.status == 0) release(second, one);
    return probe.status == qxtest::kReservationHeldByOther;
  };
  // The cached list as the first session reserves it: the policies' counts then, given back at once.
  const auto cachedHolds = [&]() {
    const bool took = sendOp<ops::reservation_reserveCache>(first, {0}).status == 0;
    const std::pair<uint32_t, uint32_t> counts{a.policy.getReservationCount(), b.policy.getReservationCount()};
    if (took) sendOp<ops::reservation_releaseCache>(first, {0});
    return counts;
  };
  kalsim::user::File third;
  ASSERT_EQ(third.open("qx9713k_qx9713k"), 0);
  // The policies' counts, the first session's holds as the second finds them, what its cached list
  // takes, and whether the third session has a client.
  const auto state = [&]() -> std::string {
    const std::pair<uint32_t, uint32_t> cached = cachedHolds();
    return StateText()("A count", a.policy.getReservationCount())("B count", b.policy.getReservationCount())(
        "A held by the first", heldByFirst(a.id))("B held by the first", heldByFirst(b.id))("cache takes A to",
                                                                                             cached.first)(
        "cache takes B to", cached.second)("third has a client", sessionOf(third).reservationDescriptor != nullptr);
  };

  Tally tally;
  // Nothing held: a reserve of both.
  sweep({"reservation_reserve", [&] { return reserve(first, both); }, state, [&] { release(first, both); }}, tally);
  // The first session holds A already: a reserve of both gives back only what it took.
  ASSERT_EQ(reserve(first, onlyA).status, 0);
  sweep({"reservation_reserve (one held before)", [&] { return reserve(first, both); }, state,
         [&] { release(first, both); }},
        tally);
  ASSERT_EQ(release(first, onlyA).status, 0);
  // The cached list of both, reserved at once.
  ASSERT_EQ(setCache(both).status, 0);
  sweep({"reservation_reserveCache", [&] { return sendOp<ops::reservation_reserveCache>(first, {0}); }, state,
         [&] { sendOp<ops::reservation_releaseCache>(first, {0}); }},
        tally);
  // Both held: a release of both, and of the cached list.
  ASSERT_EQ(reserve(first, both).status, 0);
  sweep({"reservation_release", [&] { return release(first, both); }, state, [&] { reserve(first, both); }}, tally);
  sweep({"reservation_releaseCache", [&] { return sendOp<ops::reservation_releaseCache>(first, {0}); }, state,
         [&] { reserve(first, both); }},
        tally);
  // Both held twice: a release leaves one hold of each, and a retry after a lost one must not give
  // them away.
  ASSERT_EQ(reserve(first, both).status, 0);
  sweep({"reservation_release (held twice)", [&] { return release(first, both); }, state,
         [&] { reserve(first, both); }},
        tally);
  ASSERT_EQ(release(first, both).status, 0);
  ASSERT_EQ(release(first, both).status, 0);
  // The cache holds A: replacing it by both.
  ASSERT_EQ(setCache(onlyA).status, 0);
  sweep({"reservation_setReservationCache", [&] { return setCache(both); }, state, [&] { setCache(onlyA); }}, tally);
  EXPECT_EQ(a.policy.getReservationCount(), 0u);
  EXPECT_EQ(b.policy.getReservationCount(), 0u);

  // A session without a client binding one: a client it was not told of would keep its ID and
  // refuse the session's next bind.
  const std::string thirdText = "third";
  sweep({"reservation_setDescriptor",
         [&] { return sendOp<ops::reservation_setDescriptor>(third, {qxtest::callerAddress(thirdText.data()), 5, 0}); },
         state,
         [&] {
           third.close();
           ASSERT_EQ(third.open("qx9713k_qx9713k"), 0);
         }},
        tally);
  third.close();
  first.close();
  second.close();
  report(tally);
}

// The route life cycle of one session from terminal 145 to line 60 of the trigger matrix: a route
// calculated or destroyed shows in the session's route list, a reservation or a program in whether
// the route can be programmed and whether another session can reserve the same path, a program
// also in the routing matrix's registers.
TEST_P(CopySweepInListState, ARoutingRequestThatFailsLeavesTheRoutesAsTheyWere) {
  kalsim::user::File first, second;
  ASSERT_EQ(first.open("qx9713k_qx9713k"), 0);
  enterListState(first);
  ASSERT_EQ(second.open("qx9713k_qx9713k"), 0);
  board::fpga::RoutingMatrix* matrix = board->fpga().routingMatrix();
  ASSERT_NE(matrix, nullptr);
  struct Seed {
    uint32_t terminal;
    uint32_t cost;
    uint8_t inverted;
    uint8_t padding[3];
  };
  // The second session's route comes from terminal 146: the line can carry only one of them.
  const Seed seeds[2] = {{145, 0, 0, {}}, {146, 0, 0, {}}};
  const uint32_t target = 60;
  qxark::RoutePossibilityBase routes[2] = {};
  const auto calculate = [&](kalsim::user::File& file) {
    const Seed* seed = &file == &second ? &seeds[1] : &seeds[0];
    return sendOp<ops::routing_calculateRoute>(
        file, {0, qxtest::callerAddress(seed), 1, qxtest::callerAddress(&target), 1, 0, qxtest::callerAddress(routes),
               2, 0});
  };
  const auto routeIDs = [&](kalsim::user::File& file) {
    const qxhtl::Vector<uint32_t>& ids = sessionOf(file).routingSession.getRouteIDs();
    return std::vector<uint32_t>(ids.begin(), ids.end());
  };
  const auto destroyAll = [&](kalsim::user::File& file) {
    for (uint32_t id : routeIDs(file)) sendOp<ops::routing_destroyRoute>(file, {id, 0});
  };
  qxark::RouteConflict conflicts[4] = {};
  const auto reserve = [&](kalsim::user::File& file, uint32_t route) {
    return sendOp<ops::routing_reserveRoute>(file, {route, qxtest::callerAddress(conflicts), 4, 0});
  };
  // Whether the first session's route can be programmed: only a route reserved and not programmed
  // can (the probe unprograms it again). The line keeps its route when unprogrammed, so the probe
  // runs only where the line is on already: around an unprogram.
  bool probeProgram = false;
  const auto programmable = [&](uint32_t route) {
    if (sendOp<ops::routing_programRoute>(first, {route, 0}).status != 0) return false;
    sendOp<ops::routing_unprogramRoute>(first, {route, 0});
    return true;
  };
  // Whether the second session can reserve its route to the line (its probe gives everything back).
  const auto secondReserves = [&] {
    if (calculate(second).status != 0) return false;
    const bool took = reserve(second, routes[0].routeID).status == 0;
    if (took) sendOp<ops::routing_unreserveRoute>(second, {routes[0].routeID, 0});
    destroyAll(second);
    return took;
  };
  // The matrix's routing registers with their enable bit set, folded into one number, and their
  // count (a line given up keeps its selector).
  const auto registers = [&] {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    uint64_t fold = 14695981039346656037ull, held = 0;
    for (uint64_t r = 0; r <= board::fpga::RoutingMatrix::kLastRegister; ++r) {
      const uint32_t value = matrix->value(r);
      if ((value & 0x80000000u) == 0) continue;
      ++held;
      fold = (fold ^ (r << 32 | value)) * 1099511628211ull;
    }
    return std::pair<uint64_t, uint64_t>{held, fold};
  };
  const auto state = [&]() -> std::string {
    const std::vector<uint32_t> ids = routeIDs(first);
    StateText text;
    text("routes", static_cast<int64_t>(ids.size()));
    if (probeProgram) {
      for (const uint32_t id : ids) text("programmable", programmable(id));
    }
    const auto [held, fold] = registers();
    return text("second reserves the line", secondReserves())("matrix registers set", static_cast<int64_t>(held))(
        "folded", static_cast<int64_t>(fold))("second's routes", static_cast<int64_t>(routeIDs(second).size()));
  };

  Tally tally;
  sweep({"routing_calculateRoute", [&] { return calculate(first); }, state, [&] { destroyAll(first); }}, tally);
  ASSERT_EQ(calculate(first).status, 0);
  uint32_t ours = routes[0].routeID;
  sweep({"routing_reserveRoute", [&] { return reserve(first, ours); }, state,
         [&] { sendOp<ops::routing_unreserveRoute>(first, {ours, 0}); }},
        tally);
  sweep({"routing_destroyRoute", [&] { return sendOp<ops::routing_destroyRoute>(first, {ours, 0}); }, state,
         [&] {
           destroyAll(first);
           calculate(first);
           ours = routes[0].routeID;
         }},
        tally);
  // Reserved: unreserving it frees the edges.
  ASSERT_EQ(reserve(first, ours).status, 0);
  sweep({"routing_unreserveRoute", [&] { return sendOp<ops::routing_unreserveRoute>(first, {ours, 0}); }, state,
         [&] { reserve(first, ours); }},
        tally);
  // Reserved: programming it writes the matrix; programmed, unprogramming it clears it again.
  // Unprogrammed, the line keeps its route until the terminal is reset, which a reservation holds
  // off.
  const auto unprogram = [&] {
    sendOp<ops::routing_unprogramRoute>(first, {ours, 0});
    sendOp<ops::routing_unreserveRoute>(first, {ours, 0});
    ASSERT_EQ(sendOp<ops::routing_resetTerminal>(first, {target, 0, 0}).status, 0);
    reserve(first, ours);
  };
  // A compile takes no write to the matrix: the session programs nothing while its compile is open.
  if (GetParam() != ListState::Compiling) {
    sweep({"routing_programRoute", [&] { return sendOp<ops::routing_programRoute>(first, {ours, 0}); }, state,
           unprogram},
          tally);
    ASSERT_EQ(sendOp<ops::routing_programRoute>(first, {ours, 0}).status, 0);
    probeProgram = true;
    sweep({"routing_unprogramRoute", [&] { return sendOp<ops::routing_unprogramRoute>(first, {ours, 0}); }, state,
           [&] { sendOp<ops::routing_programRoute>(first, {ours, 0}); }},
          tally);
    probeProgram = false;
    unprogram();
  }
  ASSERT_EQ(sendOp<ops::routing_unreserveRoute>(first, {ours, 0}).status, 0);
  destroyAll(first);
  sweep({"routing_calculateResetTerminal",
         [&] { return sendOp<ops::routing_calculateResetTerminal>(first, {0, target, 0, 0}); }, state,
         [&] { destroyAll(first); }},
        tally);
  first.close();
  second.close();
  report(tally);
}

// VISA uses, counted per session and needed by any session's access: a use taken or given back
// shows in the session's count and in what its own and another session's space query answer.
TEST_P(CopySweepInListState, AVisaRequestThatFailsLeavesTheUsesAsTheyWere) {
  using Init = ops::visapxipluginapalcodegen_initialize;
  using Final = ops::visapxipluginapalcodegen_finalize;
  using Info = ops::visapxipluginapalcodegen_getSpaceInfo;
  kalsim::user::File first, second;
  ASSERT_EQ(first.open("qx9713k_qx9713k"), 0);
  enterListState(first);
  ASSERT_EQ(second.open("qx9713k_qx9713k"), 0);
  const auto state = [&]() -> std::string {
    return StateText()("first's uses", sessionOf(first).visaInitializeCount)(
        "first's query", sendOp<Info>(first, {0, 0}).status)("second's query", sendOp<Info>(second, {0, 0}).status);
  };
  const auto initialize = [&] { return sendOp<Init>(first, {0}); };
  const auto finalize = [&] { return sendOp<Final>(first, {0}); };

  Tally tally;
  sweep({"visapxipluginapalcodegen_initialize", initialize, state, finalize}, tally);
  ASSERT_EQ(initialize().status, 0);
  sweep({"visapxipluginapalcodegen_finalize", finalize, state, initialize}, tally);
  ASSERT_EQ(finalize().status, 0);
  EXPECT_EQ(sessionOf(first).visaInitializeCount, 0u);
  first.close();
  second.close();
  report(tally);
}

INSTANTIATE_TEST_SUITE_P(ListStates, CopySweepInListState,
                         testing::Values(ListState::Idle, ListState::Bound, ListState::Compiling, ListState::Initiated),
                         listStateName);

// The factory flash's user partition 80 (4 KiB, byte i is (7 i + 80) mod 256), written and deleted
// under the caller's revision: a second request reads its revision, size and bytes as they were
// before the request.
TEST_F(CopySweep, APartitionRequestThatFailsLeavesThePartitionAsItWas) {
  constexpr uint32_t kPartition = 80;
  std::vector<uint8_t> factory(4096);
  for (size_t i = 0; i < factory.size(); ++i) factory[i] = static_cast<uint8_t>(7 * i + 80);
  kalsim::user::File file;
  ASSERT_EQ(file.open("qx9713k_qx9713k"), 0);
  struct Partition {
    int32_t status = 0;
    uint32_t revision = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const Partition&) const = default;
  };
  const auto read = [&] {
    Partition partition;
    partition.bytes.assign(4096 + 8, 0);
    ops::rfplat_readPartition::Request request{};
    request.partition = kPartition;
    request.buffer = qxtest::callerAddress(partition.bytes.data());
    request.bufferSize = static_cast<uint32_t>(partition.bytes.size());
    ops::rfplat_readPartition::Response response;
    partition.status = sendRaw(file, ops::rfplat_readPartition::kCode, &request, sizeof request, &response,
                               sizeof response, offsetof(ops::rfplat_readPartition::Response, status))
                           .status;
    partition.revision = response.revision;
    partition.bytes.resize(partition.status == 0 ? response.dataSize : 0);
    return partition;
  };
  const auto write = [&](const std::vector<uint8_t>& data, uint32_t revision) {
    ops::rfplat_writePartition::Request request{};
    request.partition = kPartition;
    request.data = qxtest::callerAddress(data.data());
    request.dataSize = static_cast<uint32_t>(data.size());
    request.flags = 1;
    request.revision = revision;
    return sendOp<ops::rfplat_writePartition>(file, request);
  };
  Partition before = read();
  ASSERT_EQ(before.status, 0);
  ASSERT_EQ(before.bytes, factory);
  // A request that ran moved the revision on: restore writes the factory bytes back at the revision
  // reached, and what it leaves is what the next request starts from.
  const auto state = [&]() -> std::string {
    const Partition now = read();
    uint64_t fold = 14695981039346656037ull;
    for (const uint8_t byte : now.bytes) fold = (fold ^ byte) * 1099511628211ull;
    return StateText()("status", now.status)("revision moved by", static_cast<int64_t>(now.revision - before.revision))(
        "size", static_cast<int64_t>(now.bytes.size()))("folded", static_cast<int64_t>(fold));
  };
  const auto restore = [&] {
    const Partition now = read();
    write(factory, now.revision);
    before = read();
  };
  const std::vector<uint8_t> data(1000, 0x5C);

  Tally tally;
  sweep({"rfplat_writePartition",
         [&] { return write(data, before.revision); },
         state, restore},
        tally);
  sweep({"rfplat_deletePartition",
         [&] {
           ops::rfplat_deletePartition::Request request{};
           request.partition = kPartition;
           request.revision = before.revision;
           return sendOp<ops::rfplat_deletePartition>(file, request);
         },
         state, restore},
        tally);
  EXPECT_EQ(read().bytes, factory);
  file.close();
  report(tally);
}

// A register-map set of RoutingRegs' word at 0xC, by field and whole, with and without an element
// index: it changes the shadow only, which another client's get and unforced flush of the register
// show (the flush's writes are counted, and it leaves the register clean again).
TEST_F(CopySweep, AMapSetThatFailsLeavesTheShadowAsItWas) {
  kalsim::user::File file, other;
  ASSERT_EQ(file.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(other.open("qx9713k_qx9713k"), 0);
  static constexpr char kRouting[] = "RoutingRegs";
  const uint64_t name = qxtest::callerAddress(kRouting);
  constexpr uint64_t kLength = sizeof kRouting - 1;
  constexpr uint32_t kField = 0x0000000C;
  constexpr uint32_t kWhole = 0x8000000C;
  struct Recorder : board::WriteObserver {
    void written(unsigned, uint64_t, unsigned) override { ++writes; }
    int64_t writes = 0;
  } recorder;
  const auto flushWrites = [&] {
    recorder.writes = 0;
    board->pci().setWriteObserver(&recorder);
    const Answer flushed = sendOp<ops::arm_flushRegister>(other, {name, kLength, kWhole, 0, 0});
    board->pci().setWriteObserver(nullptr);
    EXPECT_FALSE(flushed.failed());
    return recorder.writes;
  };
  const auto shadow = [&] {
    ops::arm_getEx::Request request{name, kLength, kWhole, 0, 0};
    ops::arm_getEx::Response response{};
    sendRaw(other, ops::arm_getEx::kCode, &request, sizeof request, &response, sizeof response,
            offsetof(ops::arm_getEx::Response, status));
    return static_cast<int64_t>(response.value);
  };
  // The flush makes the register clean, so the state is read once per sweep step: a second
  // reading after a flush shows the shadow and no writes.
  const auto state = [&]() -> std::string { return StateText()("shadow", shadow())("flush writes", flushWrites()); };
  const auto restore = [&] {
    ASSERT_FALSE(sendOp<ops::arm_set>(other, {name, kLength, kWhole, 0, 0}).failed());
    flushWrites();
  };
  restore();

  Tally tally;
  sweep({"arm_set (field)", [&] { return sendOp<ops::arm_set>(file, {name, kLength, kField, 0x1234, 0}); }, state,
         restore},
        tally);
  sweep({"arm_setEx (whole register)",
         [&] { return sendOp<ops::arm_setEx>(file, {name, kLength, kWhole, 0, 0x5678, 0}); }, state, restore},
        tally);
  file.close();
  other.close();
  report(tally);
}

// An FPGA session's claims on the device's FPGA object: the board's default personality, a buffer
// on FIFO 2 and an IRQ wait node, each taken and given back by request, and the device's attribute
// 1. A leftover shows in the object's counts (the personality's open count, the FIFO entry's
// session, the free wait nodes), and to another session, which cannot set a buffer on a FIFO that
// is taken and reads attribute 1.
class CopySweepClaims : public qxtest::FpgaClaimsTest {};

TEST_F(CopySweepClaims, AClaimRequestThatFailsLeavesTheClaimsAsTheyWere) {
  ASSERT_EQ(add(), 0);
  kalsim::user::File file, other;
  ASSERT_EQ(file.open(kFpgaInterface), 0);
  ASSERT_EQ(other.open(kFpgaInterface), 0);
  const qxtest::PersonalityRequest personality{qxtest::PersonalityDescription{}};
  ASSERT_FALSE(personality.bitfile.empty()) << personality.why;
  const auto configure = [&] { return sendOp<ops::qxvyr_configurePersonalityWqt>(file, personality.request()); };
  std::vector<uint8_t> otherBuffer(4096, 0x3C);
  const auto deploy = [&](kalsim::user::File& by, std::vector<uint8_t>& buffer) {
    ops::qxvyr_deployFifoSettings::Request settings{};
    settings.ownerTag = 7;
    settings.fifo = 2;
    settings.buffer = qxtest::callerAddress(buffer.data());
    settings.bufferSize = buffer.size();
    const uint32_t counted = 2;
    std::memcpy(settings.channelSettings + 12, &counted, sizeof counted);
    return sendOp<ops::qxvyr_deployFifoSettings>(by, settings);
  };
  const auto unreserve = [&](kalsim::user::File& by) { return sendOp<ops::qxvyr_unreserveFifo>(by, {7, 2, 0}); };
  // Whether FIFO 2 is held, and whether the other session finds it free (its probe gives the FIFO
  // back).
  const auto fifoHeld = [&] {
    const qxvyr::FpgaFifoManager& fifos = device->getFpga()->getFpga().getFifoManager();
    return fifos.getEntryCount() > 2 && fifos.getEntry(2)->session != nullptr;
  };
  const auto otherDeploys = [&] {
    if (deploy(other, otherBuffer).status != 0) return false;
    unreserve(other);
    return true;
  };
  // Attribute 1, one value of the device, as the other session reads it.
  const auto attributeOne = [&]() -> int64_t {
    ops::qxvyr_getAttribute32::Response got{};
    const ops::qxvyr_getAttribute32::Request ask{1, 0};
    sendRaw(other, ops::qxvyr_getAttribute32::kCode, &ask, sizeof ask, &got, sizeof got,
            offsetof(ops::qxvyr_getAttribute32::Response, status));
    return got.value;
  };
  const auto state = [&]() -> std::string {
    wqtvyr::AtomicVyrResources& resources = *device->getFpga();
    return StateText()("opens", *resources.getOpenCount())("FIFO 2 held", fifoHeld())(
        "the other deploys on FIFO 2", otherDeploys())("free wait nodes", resources.getIrqHandler().freeNodeCount())(
        "attribute 1", attributeOne());
  };
  const auto reopen = [&] {
    file.close();
    ASSERT_EQ(file.open(kFpgaInterface), 0);
  };

  // The other session holds the personality open throughout.
  ASSERT_EQ(sendOp<ops::qxvyr_configurePersonalityWqt>(other, personality.request()).status, 0);
  Tally tally;
  sweep({"qxvyr_configurePersonalityWqt", configure, state, reopen}, tally);
  ASSERT_EQ(configure().status, 0);
  sweep({"qxvyr_deployFifoSettings", [&] { return deploy(file, fifoBuffer); }, state, [&] { unreserve(file); }},
        tally);
  ASSERT_EQ(deploy(file, fifoBuffer).status, 0);
  sweep({"qxvyr_unreserveFifo", [&] { return unreserve(file); }, state, [&] { deploy(file, fifoBuffer); }}, tally);
  ASSERT_EQ(unreserve(file).status, 0);
  sweep({"qxvyr_irqNodeReserve", [&] { return sendOp<ops::qxvyr_irqNodeReserve>(file, {0}); }, state,
         [&] { sendOp<ops::qxvyr_irqNodeUnreserve>(file, {0}); }},
        tally);
  ASSERT_EQ(sendOp<ops::qxvyr_irqNodeReserve>(file, {0}).status, 0);
  sweep({"qxvyr_irqNodeUnreserve", [&] { return sendOp<ops::qxvyr_irqNodeUnreserve>(file, {0}); }, state,
         [&] { sendOp<ops::qxvyr_irqNodeReserve>(file, {0}); }},
        tally);
  ASSERT_EQ(sendOp<ops::qxvyr_irqNodeUnreserve>(file, {0}).status, 0);
  sweep({"qxvyr_setAttribute32", [&] { return sendOp<ops::qxvyr_setAttribute32>(file, {1, 7, 0}); }, state,
         [&] { sendOp<ops::qxvyr_setAttribute32>(file, {1, 0xFFFFFFFFu, 0}); }},
        tally);
  file.close();
  other.close();
  expectNothingClaimed();
  report(tally);
}

// Two sessions bound to the generation engine's list engine, whose compile one session holds at a
// time. A bind shows in the session, a compile's start, stop and an initiate in the session's list
// state and its listeners, a program in what its holder's fetch answers, and what reached the card
// in the board's list engine: its commits, initiates and aborts since the last restore.
class CopySweepLists : public listdevice::ListDeviceTest {};

TEST_F(CopySweepLists, AListRequestThatFailsLeavesTheListAsItWas) {
  using listdevice::kGenerationList;
  kalsim::user::File first, second, third;
  ASSERT_EQ(first.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(second.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(third.open("qx9713k_qx9713k"), 0);
  const auto bind = [&](kalsim::user::File& file) {
    return sendOp<ops::listmode_setContext>(
        file, {qxtest::callerAddress(kGenerationList.data()), static_cast<uint32_t>(kGenerationList.size()), 0});
  };
  const auto start = [&](kalsim::user::File& file) { return sendOp<ops::listmode_startCommitSnooping>(file, {0}); };
  const auto stop = [&](kalsim::user::File& file) { return sendOp<ops::listmode_stopCommitSnooping>(file, {0}); };
  const auto initiate = [&] { return sendOp<ops::listmode_initiate>(first, {0}); };
  const auto abort = [&] { return sendOp<ops::listmode_abort>(first, {0}); };
  ASSERT_EQ(bind(first).status, 0);
  ASSERT_EQ(bind(second).status, 0);
  struct Card {
    uint64_t commits, initiates, aborts;
  };
  const auto card = [&] {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    return Card{list->commitCount(), list->initiateCount(), list->abortCount()};
  };
  Card since = card();
  const auto rebase = [&] { since = card(); };
  const auto state = [&]() -> std::string {
    StateText text;
    text("third bound", sessionOf(third).getListModeSession() != nullptr);
    for (kalsim::user::File* file : {&first, &second}) {
      const listmodek::Session* session = sessionOf(*file).getListModeSession();
      text("compiling", session->saveCompileState().committing)("initiated", session->isInitiated())(
          "snooping listeners", static_cast<int64_t>(session->getSnoopingListenerCount()))(
          "state listeners", static_cast<int64_t>(session->getStateListenerCount()));
    }
    using Size = ops::listmode_getBufferSizeInElements;
    const Size::Request ask{};
    Size::Response size{};
    const Answer program = sendRaw(first, Size::kCode, &ask, Size::kRequestSize, &size, Size::kResponseSize,
                                   offsetof(Size::Response, status));
    const Card now = card();
    return text("first's program", program.status)("words", size.words)(
        "commits", static_cast<int64_t>(now.commits - since.commits))(
        "initiates", static_cast<int64_t>(now.initiates - since.initiates))(
        "aborts", static_cast<int64_t>(now.aborts - since.aborts));
  };
  // A new first session, bound, with no program of its own.
  const auto reopenFirst = [&] {
    first.close();
    ASSERT_EQ(first.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(bind(first).status, 0);
    rebase();
  };

  Tally tally;
  sweep({"listmode_setContext", [&] { return bind(third); }, state,
         [&] {
           third.close();
           ASSERT_EQ(third.open("qx9713k_qx9713k"), 0);
         }},
        tally);
  sweep({"listmode_startCommitSnooping", [&] { return start(first); }, state, reopenFirst}, tally);
  // The first session holds a program: a start drops it.
  ASSERT_EQ(start(first).status, 0);
  ASSERT_EQ(stop(first).status, 0);
  sweep({"listmode_startCommitSnooping (over a compiled program)", [&] { return start(first); }, state,
         [&] { stop(first); }},
        tally);
  ASSERT_EQ(start(first).status, 0);
  sweep({"listmode_stopCommitSnooping", [&] { return stop(first); }, state, [&] { start(first); }}, tally);
  ASSERT_EQ(stop(first).status, 0);
  // Outside a compile: the card hears each of them.
  sweep({"listmode_initiate (outside a compile)", initiate, state,
         [&] {
           abort();
           rebase();
         }},
        tally);
  ASSERT_EQ(initiate().status, 0);
  rebase();
  sweep({"listmode_abort (outside a compile)", abort, state,
         [&] {
           initiate();
           rebase();
         }},
        tally);
  ASSERT_EQ(abort().status, 0);
  rebase();
  sweep({"listmode_commit (outside a compile)", [&] { return sendOp<ops::listmode_commit>(first, {0}); }, state,
         rebase},
        tally);
  // Staged settings show in what a commit writes to the card.
  const auto deploy = [&](uint32_t a, uint32_t b) { return sendOp<ops::listmode_deployListSettings>(first, {a, b, 0}); };
  const auto staged = [&]() -> std::string {
    sendOp<ops::listmode_commit>(first, {0});
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    return StateText()("settings committed", static_cast<int64_t>(list->value(board::fpga::ListEngine::kSettings)));
  };
  ASSERT_EQ(deploy(1, 2).status, 0);
  sweep({"listmode_deployListSettings", [&] { return deploy(7, 9); }, staged, [&] { deploy(1, 2); }}, tally);
  first.close();
  second.close();
  third.close();
  report(tally);
}


// The card's writes while it counts: bus writes to the BARs, and write instructions the FPGA
// executed. Outside the endpoints' registers only the counting thread's writes count: the bridge's
// and the base block's registers take the interrupt acknowledges of work an earlier request
// started, written from the interrupt thread at any time. Given a model of the card (each place
// the driver wrote, with the value it wrote last), the writes also update it, and those that
// changed a value are counted apart.
class CardWrites : board::WriteObserver {
public:
  // A place on the card: a BAR's offset, or an element's address (subsystem above the BARs).
  using Model = std::map<std::pair<uint64_t, uint64_t>, uint64_t>;
  explicit CardWrites(board::Board& board, Model* model = nullptr)
      : board_(board), model_(model), counter_(std::this_thread::get_id()) {
    board_.pci().setWriteObserver(this);
    std::lock_guard<std::recursive_mutex> guard(board_.fpga().lock());
    board_.fpga().engine().clearExecuted();
    board_.fpga().engine().setRecording(true);
  }
  ~CardWrites() override { stop(); }
  int64_t stop() {
    if (!counting_) return writes_;
    counting_ = false;
    // The setting waits out a write under way in our calls on a device thread: none reaches us after.
    board_.pci().setWriteObserver(nullptr);
    kalsim::activity::notify();
    // The board's FPGA lock first, then busLock_, as every write reaches us: the FPGA runs its
    // write instructions and services its base block with its lock held, and the bus writes that
    // makes take busLock_ in writtenValue. Nothing is taken while busLock_ is held.
    std::lock_guard<std::recursive_mutex> guard(board_.fpga().lock());
    std::lock_guard<std::mutex> bus(busLock_);
    board_.fpga().engine().setRecording(false);
    for (const board::fpga::InstructionEngine::Executed& executed : board_.fpga().engine().executed()) {
      writes_ += executed.write;
      if (executed.write) hold({0x100u + executed.subsystem, executed.address}, executed.data);
    }
    board_.fpga().engine().clearExecuted();
    for (const BusWrite& write : busWrites_) hold({write.bar, write.offset}, write.value);
    return writes_;
  }
  // The writes that changed a value the model held (or wrote a place it did not hold).
  int64_t changes() {
    stop();
    return changes_;
  }

private:
  void written(unsigned, uint64_t, unsigned) override {
    std::lock_guard<std::mutex> guard(busLock_);
    if (std::this_thread::get_id() == counter_) ++writes_;
  }
  // The model keeps the endpoints' registers and the register port's: the bridge's, the base
  // block's and the upper window's are interrupt acknowledges, doorbells and FIFO controls, which
  // other threads write meanwhile.
  void writtenValue(unsigned bar, uint64_t offset, unsigned, uint32_t value) override {
    const uint64_t endpoints = board::fpga::kRegisterWindow + board::fpga::endpointBase(board::fpga::Endpoint::CoreBaseband);
    const bool endpoint = bar == 0 && offset >= endpoints && offset < board::fpga::kUpperWindow;
    std::lock_guard<std::mutex> guard(busLock_);
    if (!endpoint && std::this_thread::get_id() != counter_) return;
    ++writes_;
    if (model_ != nullptr && endpoint) busWrites_.push_back({bar, offset, value});
  }
  void hold(std::pair<uint64_t, uint64_t> place, uint64_t value) {
    if (model_ == nullptr) return;
    const auto [at, added] = model_->try_emplace(place, value);
    if (!added && at->second == value) return;
    at->second = value;
    ++changes_;
  }
  struct BusWrite {
    unsigned bar;
    uint64_t offset;
    uint32_t value;
  };
  board::Board& board_;
  Model* model_;
  const std::thread::id counter_;
  std::mutex busLock_; // the innermost lock: see stop()
  bool counting_ = true;
  int64_t writes_ = 0;
  int64_t changes_ = 0;
  std::vector<BusWrite> busWrites_;
};

// A basecard configuration set stages what a later message writes: the ADC's full scale and
// input-buffer currents, the DAC's gain and the after-IO settling pairs for the next apply, and the
// reference clock source and exports for their client's next reserve, which the next commit applies.
// One whose answer is lost, that is refused part-way through its records, or that fails at any of its
// allocations leaves the card, after another client's message, as an unfaulted run without it; its
// retry does what one request does.
// The card's registers are read back.
TEST_F(CopySweep, ABasecardSetThatIsLostOrRefusedLeavesTheCardAsWithoutIt) {
  kalsim::user::File first, second;
  ASSERT_EQ(first.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(second.open("qx9713k_qx9713k"), 0);
  using ops::ComponentUID;
  struct ValueRecord {
    ComponentUID uid;
    uint32_t value;
  };
  struct GainRecord {
    uint32_t gain;
    ComponentUID uid;
  };
  struct SettlingRecord {
    uint32_t time0, time1;
    ComponentUID uid;
  };
  const ComponentUID fullScaleUid{1, 72, 0}, bufferUid{0x8000, 204, 0}, dacUid{1, 26, 0}, nothing{0x7777, 0, 0};
  // Registers as the card holds them: the ADC chip's, the DAC chip's, words of the clock CPLD's
  // clocking control (BAR offsets), and the engine's (the first settling service's two timers lie
  // in subsystem 2, their settle times at 1059 and 1123).
  using Card = std::map<std::string, uint64_t>;
  struct Registers {
    std::vector<uint32_t> adc = {}, dac = {}, clock = {};
    std::vector<uint64_t> engine = {};
  };
  const auto card = [this](const Registers& registers) {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    Card words;
    for (uint32_t address : registers.adc) words["ADC " + std::to_string(address)] = board->converters().adcRegister(address);
    for (uint32_t address : registers.dac) words["DAC " + std::to_string(address)] = board->converters().dacRegister(address);
    for (uint32_t bar : registers.clock) {
      uint32_t word = 0;
      std::memcpy(&word, board->pci().bar0() + bar, sizeof word);
      words["clock " + std::to_string(bar)] = word;
    }
    for (uint64_t address : registers.engine) {
      words["engine " + std::to_string(address)] = board->fpga().engine().peek(2, address);
    }
    return words;
  };
  const auto message = [](kalsim::user::File& file, uint32_t selector, uint32_t id, uint32_t type = 1) {
    return sendOp<ops::BasecardConfigV1_sendMessage>(file, {selector, qxtest::callerAddress(&id), 1, type, 0});
  };
  const auto fullScale = [](kalsim::user::File& file, uint32_t millivolts) {
    const ValueRecord record{{1, 72, 0}, millivolts};
    return sendOp<ops::BasecardConfigV1_setAdcFullScale>(file, {qxtest::callerAddress(&record), 0});
  };
  const auto gains = [](kalsim::user::File& file, std::vector<GainRecord> records) {
    return sendOp<ops::BasecardConfigV1_setGains>(
        file, {qxtest::callerAddress(records.data()), static_cast<uint32_t>(records.size()), 0});
  };
  // Both messages a gain change may take: 1 raises it, 6 lowers it.
  const auto dacApply = [&](kalsim::user::File& file, int) {
    const Answer raise = message(file, 1, 8, 1);
    return raise.failed() ? raise : message(file, 1, 8, 6);
  };
  // Each client's reservation client and the reference policies' IDs.
  const auto clientOf = [](kalsim::user::File& file, const char* name) {
    ops::reservation_setDescriptor::Response described{};
    const ops::reservation_setDescriptor::Request describe{qxtest::callerAddress(name),
                                                           static_cast<uint32_t>(std::strlen(name)), 0};
    EXPECT_EQ(file.request(ops::reservation_setDescriptor::kCode, &describe, sizeof describe, &described,
                           sizeof described),
              0);
    ops::reservation_getReservationClientID::Request ask{};
    ops::reservation_getReservationClientID::Response id{};
    EXPECT_EQ(file.request(ops::reservation_getReservationClientID::kCode, &ask, sizeof ask, &id, sizeof id), 0);
    return id.clientId;
  };
  const auto policyOf = [&](const std::string& name) {
    const ops::reservation_findReservationPolicyID::Request find{
        qxtest::callerAddress(name.data()), static_cast<uint32_t>(name.size()), 0, 0};
    ops::reservation_findReservationPolicyID::Response policy{};
    EXPECT_EQ(first.request(ops::reservation_findReservationPolicyID::kCode, &find, sizeof find, &policy,
                            sizeof policy),
              0);
    EXPECT_EQ(policy.status, 0);
    return policy.policyId;
  };
  const uint32_t firstClient = clientOf(first, "first");
  const uint32_t secondClient = clientOf(second, "second");
  const uint32_t sourcePolicy = policyOf("Reference Clock Source");
  const uint32_t refOutPolicy = policyOf("Reference Clock Export To Ref Out");
  const auto reserve = [](kalsim::user::File& file, uint32_t policy) {
    uint32_t results[1] = {};
    return sendOp<ops::reservation_reserve>(file,
                                            {1, qxtest::callerAddress(&policy), qxtest::callerAddress(results), {}, 0});
  };
  // RefIn at 10 MHz, or the onboard oscillator.
  const auto source = [&](kalsim::user::File& file, uint32_t client, bool refIn) {
    const BasecardConfigV1ki::ReferenceClockSourceSettings settings{refIn ? 1u : 0u, 0, refIn ? 10000000u : 0u};
    return sendOp<ops::BasecardConfigV1_setReferenceClockSource>(file,
                                                                 {0, client, qxtest::callerAddress(&settings), 0});
  };
  const auto refOut = [](kalsim::user::File& file, uint32_t client, bool enable) {
    return sendOp<ops::BasecardConfigV1_setReferenceClockOutputEnable>(file, {2, client, static_cast<uint8_t>(enable ? 1 : 0), 0});
  };
  int flips = 0;
  // The other client keeps its export off on record, so that it may reserve the export.
  ASSERT_FALSE(refOut(second, secondClient, false).failed());

  struct Case {
    const char* name;
    // round: which of two values; refused: with a refused record after the first.
    std::function<Answer(kalsim::user::File&, int round, bool refused)> set;
    bool refusable;
    // What another client (or, for the reference clock, the set's client first) sends then.
    std::function<Answer(kalsim::user::File&, int round)> after;
    Registers read;
  };
  const Case cases[] = {
      {"ADC full scale", [&](auto& file, int round, bool) { return fullScale(file, round == 0 ? 1300 : 1700); }, false,
       [&](auto& file, int) { return message(file, 0, 7); }, {{0x690}}},
      {"ADC input-buffer currents",
       [&](auto& file, int round, bool) {
         const ValueRecord record{bufferUid, (round == 0 ? 20u : 24u) * 0x01010101u};
         return sendOp<ops::BasecardConfigV1_setAdcInputBufferCurrents>(file, {qxtest::callerAddress(&record), 0});
       },
       false, [&](auto& file, int) { return message(file, 0, 9); }, {{0x7CC, 0x7CD}}},
      {"DAC gain",
       [&](auto& file, int round, bool refused) {
         std::vector<GainRecord> records{{round == 0 ? 9u : 4u, dacUid}};
         if (refused) records.push_back({1, nothing});
         return gains(file, records);
       },
       true, dacApply, {{}, {3}}},
      {"settling after IO",
       [&](auto& file, int round, bool refused) {
         std::vector<SettlingRecord> records{{round == 0 ? 900u : 700u, round == 0 ? 901u : 701u, fullScaleUid}};
         if (refused) records.push_back({1, 1, nothing});
         return sendOp<ops::BasecardConfigV1_setSettlingAfterIO>(
             file, {qxtest::callerAddress(records.data()), static_cast<uint32_t>(records.size()), 0});
       },
       true,
       // A full scale the chip does not hold, so that its apply settles.
       [&](auto& file, int) {
         const Answer set = fullScale(file, ++flips % 2 != 0 ? 1000 : 1700);
         return set.failed() ? set : message(file, 0, 7);
       },
       {{}, {}, {}, {1059, 1123}}},
      {"reference clock source",
       [&](auto& file, int round, bool) { return source(file, firstClient, round == 0); },
       false,
       [&](auto& file, int) {
         // The set's client reserves what it deployed; the other client commits the clock.
         reserve(first, sourcePolicy);
         return message(file, 0, 0);
       },
       {{}, {}, {0x20844, 0x20850}}},
      {"reference output export",
       [&](auto& file, int round, bool) { return refOut(file, firstClient, round == 0); }, false,
       [&](auto& file, int) {
         const Answer reserved = reserve(second, refOutPolicy);
         return reserved.failed() ? reserved : message(file, 0, 2);
       },
       {{}, {}, {0x20848}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      // The state the set starts from: what the follow-up leaves without the set, twice over.
      c.after(second, round);
      c.after(second, round);
      const Card without = card(c.read);
      kalsim::faults::failNth(FaultPoint::CopyToCaller, 1);
      const Answer lostAnswer = c.set(first, round, false);
      kalsim::faults::clear(FaultPoint::CopyToCaller);
      EXPECT_NE(lostAnswer.call, 0);
      c.after(second, round);
      EXPECT_EQ(card(c.read), without) << "the card holds what the lost set staged";
      if (c.refusable) {
        // Refused at its second record: its first stays no more than a lost set's does.
        EXPECT_TRUE(c.set(first, round, true).failed());
        EXPECT_FALSE(c.after(second, round).failed());
        EXPECT_EQ(card(c.read), without) << "the card holds what the refused set staged";
      }
      // Each allocation of the set failed in turn, up to one it no longer makes: that set is the
      // retry, and stages what one set stages.
      for (uint64_t nth = 1;; ++nth) {
        kalsim::faults::failNth(FaultPoint::Allocation, nth);
        const Answer answer = c.set(first, round, false);
        kalsim::faults::clear(FaultPoint::Allocation);
        EXPECT_FALSE(c.after(second, round).failed());
        if (!answer.failed()) {
          EXPECT_NE(card(c.read), without) << "the retry staged nothing";
          break;
        }
        EXPECT_EQ(card(c.read), without)
            << "the card holds what the set refused at allocation " << nth << " staged";
        ASSERT_LT(nth, 64u);
      }
    }
  }
  first.close();
  second.close();
}

// A waveform-generation, multi-record or timer deploy stages settings that the engine's next commit,
// by any client, writes. One whose answer is lost stages nothing: another client's commit then writes
// nothing, and the retry stages what one deploy stages.
TEST_F(CopySweep, ADeployWhoseAnswerIsLostLeavesNothingStagedForTheNextCommit) {
  kalsim::user::File first, second;
  ASSERT_EQ(first.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(second.open("qx9713k_qx9713k"), 0);
  const auto sendNamed = [&](kalsim::user::File& file, const char* name) {
    const qxclient::Catalog& catalog = qxclient::operationsCatalog;
    for (size_t i = 0; i < catalog.operationCount; ++i) {
      const qxclient::OperationRecord& op = catalog.operations[i];
      if (std::strcmp(op.name, name) != 0) continue;
      CatalogRequest request(op);
      std::vector<uint8_t> response(op.responseSize);
      return sendRaw(file, op.code, request.data(), op.requestSize, response.data(), op.responseSize,
                     infoOf(op.code, op.interface)->responseStatusOffset);
    }
    ADD_FAILURE() << "no operation " << name;
    return Answer{-1, -1};
  };
  // Zeroed settings differ from the engines' power-on ones; a deploy of a part comes before the
  // whole, which stages that part too.
  struct Case {
    const char* deploy;
    const char* commit;
  };
  const Case cases[] = {
      {"wgen_deploySettings", "wgen_commit"},
      {"wgen_deploySettings2", "wgen_commit"},
      {"mra_deployRecordSettings", "mra_commitRecordSettings"},
      {"mra_deployMemoryReadGrantTime", "mra_commitMemoryReadGrantTime"},
      {"mra_deploySettings", "mra_commit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deploy);
    const auto commitWrites = [&] {
      CardWrites writes(*board);
      EXPECT_FALSE(sendNamed(second, c.commit).failed());
      return writes.stop();
    };
    commitWrites();
    ASSERT_EQ(commitWrites(), 0);
    // The deploy copies only its response: its first copy to the caller is its answer.
    kalsim::faults::failNth(FaultPoint::CopyToCaller, 1);
    const Answer lostAnswer = sendNamed(first, c.deploy);
    kalsim::faults::clear(FaultPoint::CopyToCaller);
    EXPECT_NE(lostAnswer.call, 0);
    EXPECT_EQ(commitWrites(), 0) << "another client's commit wrote what the lost deploy staged";
    EXPECT_FALSE(sendNamed(first, c.deploy).failed());
    EXPECT_GT(commitWrites(), 0) << "the retry staged nothing";
    EXPECT_EQ(commitWrites(), 0);
  }

  // Timer settings, on the timer-event block that both sessions bind; message 1 commits them.
  const uint32_t timerPath[] = {2405};
  for (kalsim::user::File* file : {&first, &second}) {
    ASSERT_EQ(sendOp<ops::timer_setContext>(*file, {qxtest::callerAddress(timerPath), 1, 0}).status, 0);
  }
  const auto timerCommitWrites = [&] {
    CardWrites writes(*board);
    EXPECT_EQ(sendOp<ops::timer_sendMessage>(second, {1, 0}).status, 0);
    return writes.stop();
  };
  ops::timer_deployTimerSettings::Request timer{};
  timer.settings.value0 = {0x1234, {0, 32, 32}};
  timer.settings.value1 = {0x5678, {0, 32, 32}};
  timer.settings.flag2 = 1;
  timerCommitWrites();
  ASSERT_EQ(timerCommitWrites(), 0);
  kalsim::faults::failNth(FaultPoint::CopyToCaller, 1);
  EXPECT_NE(sendOp<ops::timer_deployTimerSettings>(first, timer).call, 0);
  kalsim::faults::clear(FaultPoint::CopyToCaller);
  EXPECT_EQ(timerCommitWrites(), 0) << "another client's commit wrote the timer settings the lost deploy staged";
  EXPECT_EQ(sendOp<ops::timer_deployTimerSettings>(first, timer).status, 0);
  EXPECT_GT(timerCommitWrites(), 0) << "the retry staged nothing";
  first.close();
  second.close();
}

// A DSP deploy stages settings in the kernel block that every session bound to it shares: the
// block's next commit message, from any client, writes them. One whose answer is lost stages
// nothing: another client's message then writes nothing, and the retry stages what one deploy does.
TEST_F(CopySweep, ADspDeployWhoseAnswerIsLostLeavesNothingStagedForTheNextMessage) {
  kalsim::user::File first, second;
  ASSERT_EQ(first.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(second.open("qx9713k_qx9713k"), 0);
  const auto number = [](int64_t raw, uint8_t signedness, uint8_t wordLength, int16_t integerWordLength) {
    return ops::Number{raw, {signedness, wordLength, integerWordLength}};
  };
  const auto bindBoth = [&](auto op, uint32_t uid, uint32_t block, uint32_t parent = 1620) {
    using Op = decltype(op);
    const uint32_t path[] = {uid, parent, block}; // instance 0 of each
    for (kalsim::user::File* file : {&first, &second}) {
      typename Op::Request request{};
      request.path = qxtest::callerAddress(path);
      request.pathCount = 3;
      ASSERT_EQ(sendOp<Op>(*file, request).status, 0);
    }
  };
  bindBoth(ops::resampler_setSessionContext{}, 2400, 1617);
  bindBoth(ops::digitalgain_setSessionContext{}, 2400, 1613);
  bindBoth(ops::digitaloffset_setSessionContext{}, 2400, 1614);
  bindBoth(ops::freqshift_setSessionContext{}, 2400, 1616);
  bindBoth(ops::equalizer_setSessionContext{}, 2400, 1615);
  // The ADC's filter and offset, at index 1 of their families: their commits write the converter.
  bindBoth(ops::equalizer_setSessionContext{}, 2401, 1701, 1699);
  bindBoth(ops::digitaloffset_setSessionContext{}, 2401, 1701, 1699);
  bindBoth(ops::impairments_setSessionContext{}, 2401, 1618);
  bindBoth(ops::iqDataTrigger_setSessionContext{}, 2401, 1619);

  ops::resampler_deployFractionalResampleRate::Request rate{};
  rate.rate = number(0x123456789, 0, 48, 1);
  ops::resampler_deployFractionalInputSampleDelay::Request delay{};
  delay.delay = number(0x1234, 1, 18, 0);
  ops::digitalgain_deployGainSettings::Request gain{};
  gain.value0 = number(0x123456, 1, 24, 3);
  gain.value1 = number(0x054321, 1, 24, 3);
  ops::digitaloffset_deployOffsetSettings::Request offset{};
  offset.value0 = number(0x1234, 1, 18, 1);
  offset.value1 = number(0x0567, 1, 18, 1);
  ops::freqshift_deployFrequencyShift::Request shift{};
  shift.shift = number(0x123456789, 1, 48, 0);
  ops::freqshift_deployPhase::Request phase{};
  phase.phase = number(0x12345, 1, 21, 0);
  // The generation equalizer takes four sets of 32 taps.
  std::vector<ops::Number> taps(128, number(0x100, 1, 18, 1));
  ops::equalizer_deploySettings::Request equalizer{};
  equalizer.count = static_cast<uint32_t>(taps.size());
  equalizer.coefficients = qxtest::callerAddress(taps.data());
  equalizer.secondSetting = number(0x1234, 0, 64, 32);
  // The ADC's filter takes four sets of 24 taps.
  std::vector<ops::Number> adcTaps(96, number(0x100, 1, 16, 1));
  ops::equalizer_deploySettings::Request adcFilter{};
  adcFilter.index = 1;
  adcFilter.count = static_cast<uint32_t>(adcTaps.size());
  adcFilter.coefficients = qxtest::callerAddress(adcTaps.data());
  adcFilter.secondSetting = number(0x12, 1, 16, 1);
  ops::digitaloffset_deployOffsetSettings::Request adcOffset{};
  adcOffset.index = 1;
  adcOffset.value0 = number(0x12, 1, 10, -3);
  adcOffset.value1 = number(0x34, 1, 10, -3);
  ops::impairments_deployImpairmentsSettings::Request impairments{};
  for (int i = 0; i < 8; ++i) impairments.settings[i] = number(0x100 + i, 1, 18, 1);
  ops::iqDataTrigger_deployPowerEdgeSettings::Request trigger{};
  trigger.settings.flag = 1;
  trigger.settings.value = 7;
  trigger.settings.threshold = number(0x123456, 0, 36, 2);

  struct Case {
    const char* name;
    std::function<Answer(kalsim::user::File&)> deploy;
    std::function<Answer(kalsim::user::File&)> message;
  };
  const Case cases[] = {
      {"resampler rate", [&](auto& file) { return sendOp<ops::resampler_deployFractionalResampleRate>(file, rate); },
       [&](auto& file) { return sendOp<ops::resampler_sendMessage>(file, {1, 0}); }},
      {"resampler delay",
       [&](auto& file) { return sendOp<ops::resampler_deployFractionalInputSampleDelay>(file, delay); },
       [&](auto& file) { return sendOp<ops::resampler_sendMessage>(file, {1, 0}); }},
      {"digital gain", [&](auto& file) { return sendOp<ops::digitalgain_deployGainSettings>(file, gain); },
       [&](auto& file) { return sendOp<ops::digitalgain_sendMessage>(file, {0, 1, 0}); }},
      {"digital offset", [&](auto& file) { return sendOp<ops::digitaloffset_deployOffsetSettings>(file, offset); },
       [&](auto& file) { return sendOp<ops::digitaloffset_sendMessage>(file, {0, 1, 0}); }},
      {"frequency shift", [&](auto& file) { return sendOp<ops::freqshift_deployFrequencyShift>(file, shift); },
       [&](auto& file) { return sendOp<ops::freqshift_sendMessage>(file, {0, 1, 0}); }},
      {"phase", [&](auto& file) { return sendOp<ops::freqshift_deployPhase>(file, phase); },
       [&](auto& file) { return sendOp<ops::freqshift_sendMessage>(file, {0, 1, 0}); }},
      {"equalizer", [&](auto& file) { return sendOp<ops::equalizer_deploySettings>(file, equalizer); },
       [&](auto& file) { return sendOp<ops::equalizer_sendMessage>(file, {0, 0, 0}); }},
      {"ADC filter", [&](auto& file) { return sendOp<ops::equalizer_deploySettings>(file, adcFilter); },
       [&](auto& file) { return sendOp<ops::equalizer_sendMessage>(file, {1, 0, 0}); }},
      {"ADC offset", [&](auto& file) { return sendOp<ops::digitaloffset_deployOffsetSettings>(file, adcOffset); },
       [&](auto& file) { return sendOp<ops::digitaloffset_sendMessage>(file, {1, 1, 0}); }},
      {"impairments",
       [&](auto& file) { return sendOp<ops::impairments_deployImpairmentsSettings>(file, impairments); },
       [&](auto& file) { return sendOp<ops::impairments_sendMessage>(file, {1, 0}); }},
      {"IQ data trigger",
       [&](auto& file) { return sendOp<ops::iqDataTrigger_deployPowerEdgeSettings>(file, trigger); },
       [&](auto& file) { return sendOp<ops::iqDataTrigger_sendMessage>(file, {0, 0}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (kalsim::user::File* committer : {&second, &first}) {
      SCOPED_TRACE(committer == &first ? "the same session's message" : "another client's message");
      const auto messageWrites = [&] {
        CardWrites writes(*board);
        EXPECT_FALSE(c.message(*committer).failed());
        return writes.stop();
      };
      messageWrites();
      ASSERT_EQ(messageWrites(), 0);
      // The deploy copies only its response: its first copy to the caller is its answer.
      kalsim::faults::failNth(FaultPoint::CopyToCaller, 1);
      const Answer lostAnswer = c.deploy(first);
      kalsim::faults::clear(FaultPoint::CopyToCaller);
      EXPECT_NE(lostAnswer.call, 0);
      EXPECT_EQ(messageWrites(), 0) << "a message wrote what the lost deploy staged";
      EXPECT_FALSE(c.deploy(first).failed());
      EXPECT_GT(messageWrites(), 0) << "the retry staged nothing";
      EXPECT_EQ(messageWrites(), 0);
      // The next round deploys other values, so that it stages a change again.
      rate.rate.raw ^= 0x10;
      delay.delay.raw ^= 0x10;
      gain.value0.raw ^= 0x10;
      offset.value0.raw ^= 0x10;
      shift.shift.raw ^= 0x10;
      phase.phase.raw ^= 0x10;
      taps[5].raw ^= 0x10;
      adcTaps[5].raw ^= 0x10;
      adcOffset.value0.raw ^= 0x10;
      impairments.settings[0].raw ^= 0x10;
      trigger.settings.threshold.raw ^= 0x10;
    }
  }
  first.close();
  second.close();
}

// An IQ configuration set stages values in the IQ primitives or the settling service that the next
// message naming the component, from any client, writes. One whose answer is lost, that is refused
// part-way through its records, or that fails at any of its allocations stages nothing: the message
// then writes nothing of it, and the retry stages what one set stages. Each row runs twice: the
// message from another client, then from the same session, each round staging the other value.
TEST_F(CopySweep, AnIqSetThatIsLostOrRefusedLeavesNothingStagedForTheNextMessage) {
  kalsim::user::File first, second;
  ASSERT_EQ(first.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(second.open("qx9713k_qx9713k"), 0);
  using ops::ComponentUID;
  struct SwitchRecord {
    uint32_t value;
    ComponentUID uid;
  };
  struct CountRecord {
    ComponentUID uid;
    uint32_t count;
  };
  struct IqRecord {
    ComponentUID uid;
    uint32_t values[4];
  };
  struct __attribute__((packed)) SignalingRecord {
    ComponentUID uid;
    uint8_t mode;
  };
  struct __attribute__((packed)) SynthHeader {
    ComponentUID uid;
    uint16_t fraction, referenceDivider, integerDivider, spare10, bandSelectDivider, spare14;
    uint8_t chargePump, outputDivider;
    uint16_t modulus;
    uint8_t rfOutputAEnable, rfOutputAPower;
  };
  struct SettlingRecord {
    uint32_t time0, time1;
    ComponentUID uid;
  };
  static_assert(sizeof(SynthHeader) == 22 && sizeof(SignalingRecord) == 5 && sizeof(SettlingRecord) == 12);
  const ComponentUID inA{0x80, 0, 0}, cross{0x80, 30, 0}, signaling{0x80, 10, 0}, singleEnded{0x400, 0, 0},
      outU0{0x201, 10, 0}, outU1{0x201, 11, 0}, nothing{0x7777, 0, 0};
  const auto message = [](kalsim::user::File& file, uint32_t subsystem, uint32_t id, uint32_t type = 1) {
    return sendOp<ops::IQConfigV1_sendMessage>(file, {subsystem, qxtest::callerAddress(&id), 1, type, 0});
  };
  const auto switches = [](kalsim::user::File& file, std::vector<SwitchRecord> records) {
    return sendOp<ops::IQConfigV1_setSwitches>(
        file, {qxtest::callerAddress(records.data()), static_cast<uint32_t>(records.size()), 0});
  };
  const auto synth = [](kalsim::user::File& file, int round, uint32_t entryType) {
    const SynthHeader header{{0x40, 0x66, 0}, 0, 2, static_cast<uint16_t>(81 - round), 0, 1000, 0, 0, 3, 200, 0, 2};
    const uint32_t entries[4] = {6, 0, entryType, 0};
    return sendOp<ops::IQConfigV1_setSynthConfiguration>(
        file, {qxtest::callerAddress(&header), qxtest::callerAddress(entries), entryType == 6 ? 1u : 2u, 0});
  };
  // The settling rows teach a pair for a component whose value the message then changes: input
  // switch A in the first round, the cross switch in the second, so each round starts untaught.
  int flips = 0;
  const auto toggle = [&](kalsim::user::File& file, int round) {
    ++flips;
    const Answer set = round == 0 ? switches(file, {{flips % 2 != 0 ? 50u : 49u, inA}})
                                  : switches(file, {{flips % 2 != 0 ? 114u : 113u, cross}});
    if (set.failed()) return set;
    return message(file, 0, round == 0 ? 256 : 265);
  };
  const auto settling = [&](auto op, kalsim::user::File& file, int round, bool refused) {
    using Op = decltype(op);
    // A common-mode component settles by delta tables only: its fixed pair is refused.
    std::vector<SettlingRecord> records{{900, 900, round == 0 ? inA : cross}};
    if (refused) records.push_back({900, 900, outU0});
    return sendOp<Op>(file, {0, qxtest::callerAddress(records.data()), static_cast<uint32_t>(records.size()), 0});
  };

  struct Case {
    const char* name;
    std::function<Answer(kalsim::user::File&, int round, bool refused)> set;
    bool refusable;
    std::function<Answer(kalsim::user::File&, int round)> message;
  };
  const Case cases[] = {
      {"input switch A",
       [&](auto& file, int round, bool refused) {
         std::vector<SwitchRecord> records{{round == 0 ? 50u : 49u, inA}};
         if (refused) records.push_back({1, nothing});
         return switches(file, records);
       },
       true, [&](auto& file, int) { return message(file, 0, 256); }},
      {"cross switch",
       [&](auto& file, int round, bool refused) {
         std::vector<SwitchRecord> records{{round == 0 ? 114u : 113u, cross}};
         if (refused) records.push_back({1, nothing});
         return switches(file, records);
       },
       true, [&](auto& file, int) { return message(file, 0, 265); }},
      {"multimeter input",
       [&](auto& file, int round, bool refused) {
         std::vector<SwitchRecord> records{{round == 0 ? 18u : 17u, singleEnded}};
         if (refused) records.push_back({1, nothing});
         return switches(file, records);
       },
       true, [&](auto& file, int) { return message(file, 0, 266); }},
      {"multimeter count",
       [&](auto& file, int round, bool refused) {
         std::vector<CountRecord> records{{singleEnded, round == 0 ? 127u : 255u}};
         if (refused) records.push_back({nothing, 1});
         return sendOp<ops::IQConfigV1_setNumSamples>(
             file, {qxtest::callerAddress(records.data()), static_cast<uint32_t>(records.size()), 0});
       },
       true, [&](auto& file, int) { return message(file, 0, 266); }},
      {"common mode",
       [&](auto& file, int round, bool refused) {
         std::vector<CountRecord> records{{outU0, round == 0 ? 0x8100u : 0x8000u}};
         if (refused) records.push_back({nothing, 1});
         return sendOp<ops::IQConfigV1_setCommonMode>(
             file, {qxtest::callerAddress(records.data()), static_cast<uint32_t>(records.size()), 0});
       },
       true, [&](auto& file, int) { return message(file, 1, 261); }},
      {"common mode IQ",
       [&](auto& file, int round, bool refused) {
         const uint32_t v = round == 0 ? 0x100 : 0x200;
         std::vector<IqRecord> records{{outU1, {v, v + 1, v + 2, v + 3}}};
         if (refused) records.push_back({nothing, {1, 2, 3, 4}});
         return sendOp<ops::IQConfigV1_setCommonModeIQ>(
             file, {qxtest::callerAddress(records.data()), static_cast<uint32_t>(records.size()), 0});
       },
       true, [&](auto& file, int) { return message(file, 1, 261); }},
      {"signaling",
       [&](auto& file, int round, bool) {
         const SignalingRecord record{signaling, static_cast<uint8_t>(round == 0 ? 1 : 0)};
         return sendOp<ops::IQConfigV1_setSignalingMode>(file, {qxtest::callerAddress(&record), 0});
       },
       false, [&](auto& file, int) { return message(file, 0, 264); }},
      {"calibration synthesizer",
       // An entry of an unknown type is refused after the header was taken.
       [&](auto& file, int round, bool refused) { return synth(file, round, refused ? 0xFFFF : 6); }, true,
       [&](auto& file, int) { return message(file, 0, 259); }},
      {"settling after IO",
       [&](auto& file, int round, bool refused) {
         return settling(ops::IQConfigV1_setSettlingAfterIO{}, file, round, refused);
       },
       true, toggle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 2; ++round) {
      kalsim::user::File& messenger = round == 0 ? second : first;
      SCOPED_TRACE(round == 0 ? "another client's message" : "the same session's message");
      const auto messageWrites = [&] {
        CardWrites writes(*board);
        EXPECT_FALSE(c.message(messenger, round).failed());
        return writes.stop();
      };
      messageWrites();
      messageWrites();
      // What the message writes without the set: nothing, or the toggled component's own change.
      const int64_t before = messageWrites();
      kalsim::faults::failNth(FaultPoint::CopyToCaller, 1);
      const Answer lostAnswer = c.set(first, round, false);
      kalsim::faults::clear(FaultPoint::CopyToCaller);
      EXPECT_NE(lostAnswer.call, 0);
      EXPECT_EQ(messageWrites(), before) << "a message wrote what the lost set staged";
      if (c.refusable) {
        EXPECT_TRUE(c.set(first, round, true).failed());
        EXPECT_EQ(messageWrites(), before) << "a message wrote what the refused set staged";
      }
      // Each allocation of the set failed in turn, up to one it no longer makes: that set is the
      // retry, and stages what one set stages.
      for (uint64_t nth = 1;; ++nth) {
        kalsim::faults::failNth(FaultPoint::Allocation, nth);
        const Answer answer = c.set(first, round, false);
        kalsim::faults::clear(FaultPoint::Allocation);
        if (!answer.failed()) {
          EXPECT_GT(messageWrites(), before) << "the retry staged nothing";
          break;
        }
        EXPECT_EQ(messageWrites(), before)
            << "a message wrote what the set refused at allocation " << nth << " staged";
        ASSERT_LT(nth, 64u);
      }
    }
  }

  // A pair after a lock is read only by a synthesizer programming that turns its output on: the
  // settling service shows what the set left.
  const cbak::SettlingTimerHandler* service = device->getPrimitiveManager()->settlingService(0);
  ASSERT_NE(service, nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const ConfigV1ki::ComponentUID uid = round == 0 ? ConfigV1ki::ComponentUID{0x80, 0, 0}
                                                    : ConfigV1ki::ComponentUID{0x80, 30, 0};
    ASSERT_EQ(service->findSettlingAfterLock(uid), nullptr);
    kalsim::faults::failNth(FaultPoint::CopyToCaller, 1);
    EXPECT_NE(settling(ops::IQConfigV1_setSettlingAfterLock{}, first, round, false).call, 0);
    kalsim::faults::clear(FaultPoint::CopyToCaller);
    EXPECT_EQ(service->findSettlingAfterLock(uid), nullptr) << "the lost set filed its pair";
    EXPECT_TRUE(settling(ops::IQConfigV1_setSettlingAfterLock{}, first, round, true).failed());
    EXPECT_EQ(service->findSettlingAfterLock(uid), nullptr) << "the refused set filed its pair";
    EXPECT_FALSE(settling(ops::IQConfigV1_setSettlingAfterLock{}, first, round, false).failed());
    const ConfigV1ki::SettlingSetting* filed = service->findSettlingAfterLock(uid);
    ASSERT_NE(filed, nullptr) << "the retry filed nothing";
    EXPECT_EQ(filed->time0, 900u);
  }
  first.close();
  second.close();
}

// A delta settling table is the device's: the next settle of its component, by any client, looks it
// up. A table request that is refused or whose answer is lost leaves the service as it was: a
// common-mode change then settles as it did, or settles nothing where nothing was taught, and the
// retry teaches what one request teaches. Each row's table is one another client's message would be
// refused for (-52005, a table without points for a timer), so a kept one shows in its answer.
TEST_F(CopySweep, ADeltaTableThatIsLostOrRefusedLeavesTheSettlingServiceAsItWas) {
  kalsim::user::File first, second;
  ASSERT_EQ(first.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(second.open("qx9713k_qx9713k"), 0);
  using ops::ComponentUID;
  struct CommonModeRecord {
    ComponentUID uid;
    uint32_t code;
  };
  const uint32_t times[2] = {300, 600}, deltas[2] = {0, 0x1000};
  const auto table = [&](kalsim::user::File& file, uint32_t subsystem, const ComponentUID& uid, uint8_t timer,
                         uint32_t count, uint8_t decreasing) {
    return sendOp<ops::IQConfigV1_setSettlingAfterIODelta>(
        file, {subsystem, uid, qxtest::callerAddress(times), qxtest::callerAddress(deltas), count, timer, decreasing, 0, 0});
  };
  // A change of the component's code (up or down), then the message that programs and settles it.
  const auto change = [&](kalsim::user::File& file, uint32_t subsystem, const ComponentUID& uid, uint32_t code) {
    const CommonModeRecord record{uid, code};
    const Answer set = sendOp<ops::IQConfigV1_setCommonMode>(file, {qxtest::callerAddress(&record), 1, 0});
    if (set.failed()) return set;
    const uint32_t id = 261;
    return sendOp<ops::IQConfigV1_sendMessage>(file, {subsystem, qxtest::callerAddress(&id), 1, 1, 0});
  };
  const auto knows = [&](uint32_t subsystem, const ComponentUID& uid) {
    const cbak::SettlingTimerHandler* service = device->getPrimitiveManager()->settlingService(subsystem);
    return service != nullptr && service->knows(ConfigV1ki::ComponentUID{uid.kind, uid.index, uid.subIndex});
  };

  struct Case {
    const char* name;
    uint32_t subsystem; // the card's common mode: 0 the input card's, 1 the output card's
    ComponentUID uid;
    // What was taught before, each as {timer, count, decreasing}.
    std::vector<std::array<uint32_t, 3>> taught;
    std::array<uint32_t, 3> faulted;
    uint32_t from, to; // the codes of the change that judges it
  };
  const Case cases[] = {
      {"a first table of a component nobody taught", 0, {0x201, 0, 0}, {}, {0, 2, 0}, 0x8100, 0x8200},
      {"a first table for decreasing changes", 1, {0x201, 10, 0}, {{0, 2, 0}, {1, 2, 0}}, {0, 2, 1}, 0x8200,
       0x8100},
      {"a table without points replacing a taught one", 1, {0x201, 10, 0},
       {{0, 2, 0}, {1, 2, 0}, {0, 2, 1}, {1, 2, 1}}, {0, 0, 0}, 0x8100, 0x8200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::array<uint32_t, 3>& t : c.taught) {
      ASSERT_FALSE(table(first, c.subsystem, c.uid, t[0], t[1], t[2]).failed());
    }
    ASSERT_FALSE(change(second, c.subsystem, c.uid, c.from).failed());
    const bool knew = knows(c.subsystem, c.uid);
    const auto judge = [&](const char* fault) {
      EXPECT_EQ(knows(c.subsystem, c.uid), knew) << fault;
      // Another client's change, then the same session's, and back to where it started.
      EXPECT_FALSE(change(second, c.subsystem, c.uid, c.to).failed()) << fault;
      EXPECT_FALSE(change(first, c.subsystem, c.uid, c.from).failed()) << fault;
    };
    kalsim::faults::failNth(FaultPoint::CopyToCaller, 1);
    const Answer lostAnswer = table(first, c.subsystem, c.uid, uint8_t(c.faulted[0]), c.faulted[1], uint8_t(c.faulted[2]));
    kalsim::faults::clear(FaultPoint::CopyToCaller);
    EXPECT_NE(lostAnswer.call, 0);
    judge("after a lost table");
    // Every allocation of the request failed in turn, up to one that it no longer makes.
    for (uint64_t nth = 1;; ++nth) {
      kalsim::faults::failNth(FaultPoint::Allocation, nth);
      const Answer refused = table(first, c.subsystem, c.uid, uint8_t(c.faulted[0]), c.faulted[1], uint8_t(c.faulted[2]));
      kalsim::faults::clear(FaultPoint::Allocation);
      if (!refused.failed()) {
        ASSERT_GT(nth, 1u) << "the request allocates nothing";
        break;
      }
      judge(("after a table refused for its allocation " + std::to_string(nth)).c_str());
    }
    // The first retry found every allocation it needed: it taught the table, and the change that
    // looks it up is refused as one unfaulted request leaves it.
    EXPECT_TRUE(knows(c.subsystem, c.uid));
    EXPECT_EQ(change(second, c.subsystem, c.uid, c.to).status, -52005) << "the retry taught nothing";
  }
  first.close();
  second.close();
}

// Every operation of the three interfaces sent with its answer lost, on a session made ready for
// it: its engine, DSP, instruction-target, reservation and VISA binds made, its list in each of
// the four states, and on the FPGA-session interface the board's personality open. Each request
// runs twice on a fresh such session: unfaulted once, then, on another fresh one, with its last
// copy to the caller failed and sent again. The lost run must leave the kernel's blocks and
// mappings, the session's binds and counts, the FPGA object's claims and what the engines' commits
// then write as a fresh session found them; its retry must answer as the unfaulted run did and
// leave what it left. The card may keep what a request wrote only where its family writes the card
// by design.
namespace lost {

// The list states, as bits.
constexpr uint8_t kIdle = 1, kBound = 2, kCompiling = 4, kInitiated = 8, kAfterOthers = 16, kEveryState = 31;
// The states with no list bound.
constexpr uint8_t kUnbound = kIdle | kAfterOthers;

// Families whose requests write the card (or the flash) and cannot take it back: the client learns
// what was written from the card, and sending the request again writes it again. A row for some
// states only names one request, and fails where that request writes nothing in them: the table
// says what writes, no more.
struct CardWriter {
  const char* prefix;
  const char* reason;
  uint8_t states = kEveryState;
};
const CardWriter kCardWriters[] = {
    {"rfplat_resetDevice", "a device reset reaches the card"},
    {"iqmanip_", "IQ manipulation writes the card's routing and scaling"},
    {"wgen_", "engine commands and commits reach their element"},
    {"mra_", "engine commands and commits reach their element"},
    {"datapath_", "data-path programming writes its registers"},
    {"usergen_", "engine commands reach their element"},
    {"p2p_", "peer-to-peer controls write their element"},
    {"zelksync_", "the synchronisation block is written"},
    {"trig_", "trigger programming and software triggers write their element"},
    {"calindsp_", "DSP controls and messages reach their kernel outside a compile"},
    {"caloutdsp_", "DSP controls and messages reach their kernel outside a compile"},
    {"equalizer_sendMessage", "DSP messages reach their kernel outside a compile"},
    {"resampler_sendMessage", "DSP messages reach their kernel outside a compile"},
    {"freqshift_sendMessage", "DSP messages reach their kernel outside a compile"},
    {"digitalgain_sendMessage", "DSP messages reach their kernel outside a compile"},
    {"digitaloffset_sendMessage", "DSP messages reach their kernel outside a compile"},
    {"impairments_sendMessage", "DSP messages reach their kernel outside a compile"},
    {"timer_sendMessage", "timer messages reach their element outside a compile"},
    {"IQConfigV1_sendMessage", "an IQ message writes its components' registers"},
    {"BasecardConfigV1_sendMessage", "a basecard message writes its components' registers"},
    {"routing_programRoute", "the route reached the card; the client unreserves the route to undo it"},
    {"arm_write", "a register-map write reaches its register"},
    {"arm_flush", "a register-map flush writes what its shadow holds"},
    {"iqDataTrigger_sendMessage", "DSP messages reach their kernel outside a compile"},
    {"ifw_write", "raw write instructions reach the card"},
    {"listmode_initiate", "an initiate outside a compile reaches the card"},
    {"listmode_abort", "an abort outside a compile reaches the card"},
    {"listmode_commit", "a commit outside a compile reaches the card"},
    {"visapxipluginapalcodegen_write", "a block write reaches its space"},
    {"qxvyr_write", "register writes reach the card"},
    {"qxvyr_reset", "a reset reaches the FPGA"},
    {"qxvyr_abort", "an abort, of the session or of its waits, reaches the card"},
    {"qxvyr_deployFifoSettings", "the FIFO's settings reach its registers; the entry it claimed is given back"},
    {"qxvyr_startFifo", "the start reaches the FIFO, and so does the stop that takes it back"},
    // Only after a list initiate on the timer's engine, which marks its configuration register for
    // writing again: the flush of the interrupt setting then writes it once.
    {"IQConfigV1_configureSettlingIrq", "the settling timer's interrupt setting reaches its register", kAfterOthers},
};

// Requests whose effect stands after their answer was lost, by design, in the list states where it
// does, with the reason. An entry whose request keeps nothing in such a state fails: the table says
// what is kept, no more.
struct KeptByDesign {
  const char* op;
  uint8_t states;
  const char* reason;
  bool retried = true; // whether its retry answers as one unfaulted request
};
const KeptByDesign kKept[] = {
    {"rfplat_resetDevice", kEveryState, "the device was reset, and every session's claims and records with it"},
    {"wgen_reset", kUnbound | kBound | kInitiated,
     "the engine was reset on the card: the next commit writes every setting again"},
    {"mra_reset", kUnbound | kBound | kInitiated,
     "the engine was reset on the card: the next commit writes every setting again"},
    {"listmode_initiate", kBound, "the initiate reached the card; the client reads the list's state"},
    {"listmode_abort", kInitiated, "the abort reached the card; the client reads the list's state"},
    {"routing_programRoute", kUnbound | kBound | kInitiated,
     "the route reached the card and stays programmed; the client unreserves the route to undo it, and a retry is "
     "refused as the route is programmed",
     false},
};
const KeptByDesign* keptOf(const char* name, uint8_t state) {
  for (const KeptByDesign& kept : kKept) {
    if (std::strcmp(kept.op, name) == 0 && (kept.states & state) != 0) return &kept;
  }
  return nullptr;
}

const CardWriter* cardWriter(const char* name, uint8_t state) {
  for (const CardWriter& writer : kCardWriters) {
    if ((writer.states & state) != 0 && std::strncmp(name, writer.prefix, std::strlen(writer.prefix)) == 0)
      return &writer;
  }
  return nullptr;
}

using qxtest::catalog::Bind;
using qxtest::catalog::bindOf;
using qxtest::catalog::binds;
using qxtest::catalog::element;
using qxtest::catalog::fill;
using qxtest::catalog::Filler;
using qxtest::catalog::fillerOf;
using qxtest::catalog::kFillers;
using qxtest::catalog::numbersOf;
using qxtest::catalog::operationNamed;
using qxtest::catalog::policyId;
using qxtest::catalog::wordsOf;

// The messages another client sends after each commit: each writes what its kernel or component
// has staged.
const char* const kProbeMessages[] = {"resampler_sendMessage",   "freqshift_sendMessage",     "digitalgain_sendMessage",
                                      "digitaloffset_sendMessage", "equalizer_sendMessage",    "impairments_sendMessage",
                                      "iqDataTrigger_sendMessage", "timer_sendMessage",        "IQConfigV1_sendMessage",
                                      "BasecardConfigV1_sendMessage"};

// Requests that a session made ready as the sweep makes it cannot have served, by state, with the
// reason. Any other request must answer 0 unfaulted, and an entry whose request is served fails:
// the table says what is not judged whole, no more.
struct Unserved {
  const char* op;
  uint8_t states;
  const char* reason;
};
const Unserved kUnserved[] = {
    // Not offered on this board or by these kernels.
    {"resampler_deployIntegerPowerExponent", kEveryState, "the generation resampler is fractional"},
    {"resampler_deployIntegerResampleFactor", kEveryState, "the generation resampler is fractional"},
    {"resampler_deployRationalResampleFactor", kEveryState, "the generation resampler is fractional"},
    {"resampler_getIntegerFactorSupportedRange", kEveryState, "the generation resampler is fractional"},
    {"resampler_getIntegerPowerSupportedRange", kEveryState, "the generation resampler is fractional"},
    {"resampler_getSupportedRatios", kEveryState, "the generation resampler is fractional"},
    {"calindsp_resetFrequencyShift", kEveryState, "the calibration kernels have no frequency shift to reset"},
    {"caloutdsp_resetFrequencyShift", kEveryState, "the calibration kernels have no frequency shift to reset"},
    {"trig_getTriggerHoldOffTraits", kEveryState, "the session binds the generation triggers, which have no hold-off"},
    {"trig_programTriggerHoldOff", kEveryState, "the session binds the generation triggers, which have no hold-off"},
    {"trig_programTriggerDelay", kEveryState, "an acquisition trigger control only; the session binds the generation's"},
    {"trig_programAdditionalGroupDelay", kEveryState,
     "an acquisition trigger control only; the session binds the generation's"},
    {"trig_programBypassTriggerTimestampRecovery", kEveryState,
     "an acquisition trigger control only; the session binds the generation's"},
    {"trig_programSettledGatesReadyForAdvance", kEveryState,
     "an acquisition trigger control only; the session binds the generation's"},
    {"IQConfigV1_setGains", kEveryState, "not offered (its level is none)"},
    {"IQConfigV1_waitUntilSettled", kEveryState, "not offered on the instrument interface"},
    {"zelksync_fetchPulseInjectionMeasurements", kEveryState, "the synchronisation block has no pulse injection"},
    {"zelksync_getPulseInjectionMeasurementCount", kEveryState, "the synchronisation block has no pulse injection"},
    {"zelksync_fetchPulseStretcherMeasurement", kEveryState, "the synchronisation block has no pulse stretcher"},
    {"zelksync_getPulseStretcherCalibrationReadings", kEveryState, "the synchronisation block has no pulse stretcher"},
    {"qxvyr_clientFunctionCall", kEveryState, "the board's personality offers no client function"},
    {"qxvyr_getFlashAutoloadMode", kEveryState, "the board's FPGA object has no flash autoload"},
    {"qxvyr_setFlashAutoloadMode", kEveryState, "the board's FPGA object has no flash autoload"},
    {"rfplat_getDriverAttributeU32", kEveryState, "no driver attribute is offered"},
    {"rfplat_programFirmwareRevisions", kEveryState, "firmware programming is not offered"},
    {"rfplat_programSubsystemId_developmentUseOnly", kEveryState, "firmware programming is not offered"},
    {"rfplat_reserveDeviceForFirmwareUpdate", kEveryState, "firmware update is not offered"},
    {"rfplat_unreserveDeviceAfterFirmwareUpdate", kEveryState, "firmware update is not offered"},
    // Costly: a reprogramming or a flash rewrite per request; the FPGA session sweeps judge them.
    {"qxvyr_configurePersonalityWqt", kEveryState, "sent zeroed: the session holds the personality open already"},
    {"qxvyr_downloadToFpga", kEveryState, "sent zeroed: a reprogramming per run is a start's cost"},
    {"qxvyr_downloadToFlash", kEveryState, "sent zeroed: a flash rewrite per run"},
    {"qxvyr_clearFlash", kEveryState, "sent zeroed: a flash erase per run"},
    // No filler yet: the records these take are not built here; the request goes zeroed.
    {"BasecardConfigV1_checkStatus", kEveryState, "no filler: zeroed, its results buffer is too small"},
    {"BasecardConfigV1_setAdcInputBufferCurrents", kEveryState, "no filler: zeroed, no component named"},
    {"BasecardConfigV1_setGains", kEveryState, "no filler: zeroed, no component named"},
    {"BasecardConfigV1_setSettlingAfterIO", kEveryState, "no filler: zeroed, no component named"},
    {"BasecardConfigV1_setReferenceClockOutputEnable", kEveryState, "no filler: zeroed, no client of the clock"},
    {"BasecardConfigV1_setReferenceClockSource", kEveryState, "no filler: zeroed, no client of the clock"},
    {"IQConfigV1_checkStatus", kEveryState, "no filler: zeroed, its results buffer is too small"},
    {"IQConfigV1_getADCNumMeasurements", kEveryState, "no filler: zeroed, no component named"},
    {"IQConfigV1_getADCSamples", kEveryState, "no filler: zeroed, no component named"},
    {"calindsp_configureMeasurement", kEveryState, "no filler: zeroed, a measurement of no samples"},
    {"datapath_programAnalogFrontEndDelay", kEveryState, "no filler: the delay's format is not the path's"},
    {"qxvyr_getP2PEndpointId", kEveryState, "no filler: FIFO 0 of the board's personality is no peer endpoint"},
    {"zelksync_fetchFTDCMeasurement", kUnbound | kBound | kInitiated, "no measurement was started: it times out"},
    {"zelksync_queryFTDCTraits", kEveryState, "no filler: zeroed, its traits record is not built"},
    {"reservation_setDescriptorAndClientID", kEveryState, "no filler: zeroed, no client ID named"},
    // No filler: the activity contexts, child policies and client IDs these name are not made here.
    {"reservation_getNumOfReservableChildIDs", kEveryState, "no filler: no policy with children is registered"},
    {"reservation_findReservableChildIDs", kEveryState, "no filler: no policy with children is registered"},
    {"reservation_deferReleaseCacheUntilIdle", kEveryState, "no filler: zeroed, no context or client named"},
    {"reservation_deferReleaseUntilIdle", kEveryState, "no filler: zeroed, no context or client named"},
    {"reservation_findDeviceActivityContextID", kEveryState, "no filler: zeroed, no context or client named"},
    {"reservation_findReservationClientIDDescriptor", kEveryState, "no filler: zeroed, no context or client named"},
    {"rfplat_getPartitionList", kEveryState, "no filler: zeroed, its buffer is too small"},
    {"rfplat_readPartitionTable", kEveryState, "no filler: zeroed, its buffer is too small"},
    {"rfplat_readPartition", kEveryState, "no filler: zeroed, no partition named"},
    {"rfplat_writePartition", kEveryState, "no filler: the partition sweep judges it"},
    {"rfplat_getTemperature", kEveryState, "no filler: zeroed, no sensor named"},
    {"rfplat_getSubSystemVersion", kEveryState, "no filler: zeroed, no engine named"},
    // The list states.
    {"listmode_setContext", kBound | kCompiling | kInitiated, "the session's list is bound already"},
    {"listmode_abort", kUnbound, "no list is bound"},
    {"listmode_commit", kUnbound, "no list is bound"},
    {"listmode_deployListSettings", kUnbound, "no list is bound"},
    {"listmode_getBufferContents", kUnbound, "no list is bound"},
    {"listmode_getBufferSizeInElements", kUnbound, "no list is bound"},
    {"listmode_initiate", kUnbound, "no list is bound"},
    {"listmode_readDeviceStatus", kUnbound, "no list is bound"},
    {"listmode_readIsFifoUnderflow", kUnbound, "no list is bound"},
    {"listmode_readIterationInProgress", kUnbound, "no list is bound"},
    {"listmode_readListIsDone", kUnbound, "no list is bound"},
    {"listmode_readStepInProgress", kUnbound, "no list is bound"},
    {"listmode_stopCommitSnooping", kUnbound, "no list is bound"},
    {"listmode_generateListEvent", kBound | kInitiated, "only while the session's compile is open"},
    {"listmode_generateListEvent", kUnbound, "no list is bound"},
    {"listmode_readyForListTrigger", kBound | kInitiated, "only while the session's compile is open"},
    {"listmode_readyForListTrigger", kUnbound, "no list is bound"},
    {"listmode_setListStepUnderCompile", kBound | kInitiated, "only while the session's compile is open"},
    {"listmode_setListStepUnderCompile", kUnbound, "no list is bound"},
    {"listmode_waitForListTrigger", kBound | kInitiated, "only while the session's compile is open"},
    {"listmode_waitForListTrigger", kUnbound, "no list is bound"},
    {"listmode_startCommitSnooping", kCompiling, "the session's compile is open already"},
    {"listmode_startCommitSnooping", kUnbound, "no list is bound"},
    {"listmode_getBufferContents", kCompiling, "the compile's program is not yet made"},
    // A read of the card while the session's compile is open is refused (nothing is armed to read).
    {"IQConfigV1_isSettled", kCompiling, "a read of the card during a compile"},
    {"calindsp_getFIFOOverflowStatus", kCompiling, "a read of the card during a compile"},
    {"caloutdsp_getTraits", kCompiling, "a read of the card during a compile"},
    {"datapath_checkStatus", kCompiling, "a read of the card during a compile"},
    {"datapath_isDone", kCompiling, "a read of the card during a compile"},
    {"datapath_readDSPGroupDelay", kCompiling, "a read of the card during a compile"},
    {"datapath_readDSPPipelineDelay", kCompiling, "a read of the card during a compile"},
    {"listmode_readDeviceStatus", kCompiling, "a read of the card during a compile"},
    {"listmode_readIterationInProgress", kCompiling, "a read of the card during a compile"},
    {"listmode_readListIsDone", kCompiling, "a read of the card during a compile"},
    {"listmode_readStepInProgress", kCompiling, "a read of the card during a compile"},
    {"mra_checkWriteOverflow", kCompiling, "a read of the card during a compile"},
    {"mra_getAcquisitionStateMachineIdle", kCompiling, "a read of the card during a compile"},
    {"mra_updateFetchFifoFormat", kCompiling, "a read of the card during a compile"},
    {"mra_updateInputSampleFormat", kCompiling, "a read of the card during a compile"},
    {"p2p_abortSink", kCompiling, "a read of the card during a compile"},
    {"p2p_checkAcquisitionStatus", kCompiling, "a read of the card during a compile"},
    {"p2p_checkGenerationStatus", kCompiling, "a read of the card during a compile"},
    {"p2p_getEndpointSize", kCompiling, "a read of the card during a compile"},
    {"p2p_getHasOverflowed", kCompiling, "a read of the card during a compile"},
    {"p2p_getMostSpaceAvailableInSink", kCompiling, "a read of the card during a compile"},
    {"p2p_getSampleQuantum", kCompiling, "a read of the card during a compile"},
    {"p2p_getSamplesInEndpoint", kCompiling, "a read of the card during a compile"},
    {"p2p_getSamplesTransferred", kCompiling, "a read of the card during a compile"},
    {"p2p_getSpaceAvailableInSink", kCompiling, "a read of the card during a compile"},
    {"routing_resetTerminal", kCompiling, "a read of the card during a compile"},
    {"usergen_abort", kCompiling, "a read of the card during a compile"},
    {"usergen_checkGenerationStatus", kCompiling, "a read of the card during a compile"},
    {"wgen_checkReadUnderflow", kCompiling, "a read of the card during a compile"},
    {"wgen_checkWriteDataBlockStatus", kCompiling, "a read of the card during a compile"},
    {"wgen_getStreamingRegionSpaceAvailable", kCompiling, "a read of the card during a compile"},
    {"wgen_isGenerationDone", kCompiling, "a read of the card during a compile"},
    {"wgen_isSpaceAvailableInWriteRequestQueue", kCompiling, "a read of the card during a compile"},
    {"zelksync_fetchFTDCMeasurement", kCompiling, "a read of the card during a compile"},
    // A control that acts at once, not offered to a compile.
    {"datapath_programTriggerTimestampSettings", kCompiling, "acts at once: not offered to a compile"},
    {"mra_abort", kCompiling, "acts at once: not offered to a compile"},
    {"mra_initiate", kCompiling, "acts at once: not offered to a compile"},
    {"mra_requestCurrentSampleNumber", kCompiling, "acts at once: not offered to a compile"},
    {"mra_requestRecord", kCompiling, "acts at once: not offered to a compile"},
    {"mra_reset", kCompiling, "acts at once: not offered to a compile"},
    {"p2p_abortSource", kCompiling, "acts at once: not offered to a compile"},
    {"p2p_getMostSamplesInSource", kCompiling, "acts at once: not offered to a compile"},
    {"p2p_initiateSource", kCompiling, "acts at once: not offered to a compile"},
    {"p2p_setNumberOfSamplesToWrite", kCompiling, "acts at once: not offered to a compile"},
    {"routing_programRoute", kCompiling, "the session programs no route while its compile is open"},
    // A compile's program relies on nothing it did not write itself, so its first set of a register
    // writes it whatever the copy held; these set registers of the other engine or of the root,
    // which the session's list cannot take in.
    {"IQConfigV1_configureSettlingIrq", kCompiling, "sets registers outside the list's subsystem"},
    {"datapath_programPreRouteTriggerDelay", kCompiling, "sets registers outside the list's subsystem"},
    {"datapath_programReportAyncReferenceTimestamp", kCompiling, "sets registers outside the list's subsystem"},
    {"impairments_sendMessage", kCompiling, "sets registers outside the list's subsystem"},
    {"iqDataTrigger_sendMessage", kCompiling, "sets registers outside the list's subsystem"},
    {"iqmanip_programScaleDataByTwo", kCompiling, "sets registers outside the list's subsystem"},
    {"p2p_setEnabled", kCompiling, "sets registers outside the list's subsystem"},
    {"p2p_setOnboardMemoryEnabled", kCompiling, "sets registers outside the list's subsystem"},
    {"timer_sendMessage", kCompiling, "sets registers outside the list's subsystem"},
    {"mra_commit", kCompiling, "commits the acquisition engine's registers, outside the list's subsystem"},
    {"mra_commitAcquisitionSettings", kCompiling, "commits the acquisition engine's registers, outside the list's subsystem"},
    {"mra_commitImmediateTriggerSettings", kCompiling, "commits the acquisition engine's registers, outside the list's subsystem"},
    {"mra_commitMemoryReadGrantTime", kCompiling, "commits the acquisition engine's registers, outside the list's subsystem"},
    {"mra_commitMemoryWriteGrantTime", kCompiling, "commits the acquisition engine's registers, outside the list's subsystem"},
    {"mra_commitPriorityArbiterSettings", kCompiling, "commits the acquisition engine's registers, outside the list's subsystem"},
    {"mra_commitRecordSettings", kCompiling, "commits the acquisition engine's registers, outside the list's subsystem"},
};
// The entry for a request in a state.
const Unserved* unservedIn(const char* op, uint8_t state) {
  for (const Unserved& entry : kUnserved) {
    if (std::strcmp(entry.op, op) == 0 && (entry.states & state) != 0) return &entry;
  }
  return nullptr;
}

// A parameter: the list state and which share of the operations (every parts-th from part).
struct Share {
  ListState state;
  int part;
};
constexpr int kParts = 4;

std::string shareName(const testing::TestParamInfo<Share>& info) {
  const char* names[] = {"Idle", "Bound", "Compiling", "Initiated", "AfterOthers"};
  return std::string(names[static_cast<int>(info.param.state)]) + "_" + std::to_string(info.param.part);
}

} // namespace lost

class EveryRequestWithItsAnswerLost : public CopySweep, public testing::WithParamInterface<lost::Share> {
protected:

  // One request of the catalog by name, zeroed, from the file's session; its answer.
  Answer sendNamed(kalsim::user::File& file, const char* name, uint64_t path = 0, uint32_t count = 0) {
    const qxclient::OperationRecord* op = lost::operationNamed(name);
    EXPECT_NE(op, nullptr) << name;
    if (op == nullptr) return {-1, -1};
    CatalogRequest request(*op);
    if (const lost::Filler* filler = lost::fillerOf(name)) lost::fill(request, *filler);
    adoptRoute(request, file, op->interface);
    if (path != 0) {
      request.set("path", path);
      request.set("pathCount", count);
    }
    const nQX9713K000::tOperationInfo* info = infoOf(op->code, op->interface);
    std::vector<uint8_t> response(op->responseSize + 8);
    return sendRaw(file, op->code, request.data(), op->requestSize, response.data(), op->responseSize,
                   info->responseStatusOffset);
  }

  // The instrument session made ready: every bind, an instruction target, a reservation client, a
  // VISA use, then its list state; all but the one the request to sweep makes itself (so that the
  // state shows whether its bind stood).
  void prepareInstrument(kalsim::user::File& file, const char* swept) {
    const auto leftOut = [&](const char* name) { return std::strcmp(name, swept) == 0; };
    for (const lost::Bind& bind : lost::binds()) {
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
    if (GetParam().state == ListState::Idle || GetParam().state == ListState::AfterOthers) return;
    const std::vector<uint32_t>& path = listdevice::kGenerationList;
    ASSERT_EQ(sendOp<ops::listmode_setContext>(
                  file, {qxtest::callerAddress(path.data()), static_cast<uint32_t>(path.size()), 0})
                  .status,
              0);
    if (GetParam().state == ListState::Compiling) {
      ASSERT_EQ(sendOp<ops::listmode_startCommitSnooping>(file, {0}).status, 0);
    }
    if (GetParam().state == ListState::Initiated) {
      ASSERT_EQ(sendOp<ops::listmode_initiate>(file, {0}).status, 0);
    }
  }

  // A route request names the route its session calculated first (route IDs run across sessions).
  void adoptRoute(CatalogRequest& request, kalsim::user::File& file, uint8_t interface) {
    if (interface != 0 || sessionOf(file).isStale()) return;
    const qxhtl::Vector<uint32_t>& routes = sessionOf(file).routingSession.getRouteIDs();
    if (routes.size() != 0) request.set("routeId", routes[0]);
  }

  void open(kalsim::user::File& file, uint8_t interface, const char* swept) {
    ASSERT_EQ(file.open(qxclient::operationsCatalog.interfaces[interface].name), 0);
    if (interface == 0) prepareInstrument(file, swept);
    if (HasFatalFailure()) return;
    // What the request acts on, made by the requests its filler names.
    if (const lost::Filler* filler = lost::fillerOf(swept)) {
      for (const std::string& before : lost::wordsOf(filler->before)) {
        ASSERT_FALSE(sendNamed(file, before.c_str()).failed()) << before << " before " << swept;
      }
    }
    if (interface == 1) {
      ASSERT_EQ(sendOp<ops::qxvyr_configurePersonalityWqt>(file, personality->request()).status, 0);
    }
    if (GetParam().state == ListState::AfterOthers) othersRequests();
    // What the session's binds and list state moved in the engines is committed before it counts.
    commitWrites();
  }

  // The other clients' requests of the AfterOthers state: the prober's switch message applied (the
  // calibration card's input switch A set to the other of two values, then its component's message,
  // 256), and each lister's list initiated and aborted, the acquisition engine's then the generation
  // engine's. A reset leaves them stale.
  void othersRequests() {
    if (sessionOf(*prober).isStale()) return;
    for (kalsim::user::File* lister : listers) {
      if (sessionOf(*lister).isStale()) return;
    }
    struct SwitchRecord {
      uint32_t value;
      ops::ComponentUID uid;
    };
    const SwitchRecord record{++switchFlips % 2 != 0 ? 50u : 49u, {0x80, 0, 0}};
    ASSERT_EQ(sendOp<ops::IQConfigV1_setSwitches>(*prober, {qxtest::callerAddress(&record), 1, 0}).status, 0);
    const uint32_t component = 256;
    ASSERT_EQ(sendOp<ops::IQConfigV1_sendMessage>(*prober, {0, qxtest::callerAddress(&component), 1, 1, 0}).status, 0);
    for (kalsim::user::File* lister : listers) {
      ASSERT_EQ(sendOp<ops::listmode_initiate>(*lister, {0}).status, 0);
      ASSERT_EQ(sendOp<ops::listmode_abort>(*lister, {0}).status, 0);
    }
  }

  // What the engines' unforced commits and the kernels' and components' messages change on the
  // card, sent by another session bound as the swept one is: a value a request left staged shows
  // there. Counted by value: a commit that writes again what a register holds changes nothing.
  int64_t commitWrites() {
    CardWrites counter(*board, &card);
    const qxclient::Catalog& catalog = qxclient::operationsCatalog;
    for (size_t i = 0; i < catalog.operationCount; ++i) {
      const char* name = catalog.operations[i].name;
      if (std::strncmp(name, "wgen_commit", 11) == 0 || std::strncmp(name, "mra_commit", 10) == 0)
        sendNamed(*prober, name);
    }
    for (const char* message : lost::kProbeMessages) sendNamed(*prober, message);
    return counter.changes();
  }

  // The session's binds and counts, the FPGA object's claims, the kernel's blocks and mappings,
  // and what the commits write.
  std::string state(kalsim::user::File& file, uint8_t interface) {
    StateText text;
    // A session a reset left behind is read no further: its contexts point into what the reset
    // replaced, until its next request drops them.
    if (interface == 0 && sessionOf(file).isStale()) text("stale", 1);
    if (interface == 0 && !sessionOf(file).isStale()) {
      nQX9713K000::tDeviceRfVyrSession& session = sessionOf(file);
      text("trigger bound", session.triggerSession != nullptr)("timer bound", session.timerSession != nullptr)(
          "Zelk bound", session.zelkSyncContext != nullptr)("resampler bound", session.resamplerSession != nullptr)(
          "equalizers", static_cast<int64_t>(session.equalizerSessions.size()))(
          "frequency shifts", static_cast<int64_t>(session.freqShiftSessions.size()))(
          "gains", static_cast<int64_t>(session.digitalGainSessions.size()))(
          "offsets", static_cast<int64_t>(session.digitalOffsetSessions.size()))(
          "impairments bound", session.impairmentsSession != nullptr)(
          "data trigger bound", session.iqDataTriggerSession != nullptr)(
          "calibration input bound", session.calInDspSession != nullptr)(
          "calibration output bound", session.calOutDspSession != nullptr)(
          "target chosen", session.instructionTarget != nullptr)(
          "reservation client", session.reservationDescriptor != nullptr)("VISA uses", session.visaInitializeCount)(
          "routes", static_cast<int64_t>(session.routingSession.getRouteIDs().size()));
      // Each route's state (calculated, reserved, programmed), and the cached policy list.
      if (qxark::RoutingResourcesInterface* routes = device->getRoutingResourcesManager()->getRoutingResources()) {
        for (const uint32_t id : session.routingSession.getRouteIDs())
          text("route state", static_cast<int64_t>(routes->getRouteState(id)));
      }
      if (session.reservationDescriptor != nullptr) {
        rfkyoreserve::PolicyList cached;
        session.reservationDescriptor->swapReservationCache(cached);
        text("cached policies", static_cast<int64_t>(cached.size()));
        session.reservationDescriptor->swapReservationCache(cached);
      }
      const listmodek::Session* list = session.getListModeSession();
      text("list bound", list != nullptr);
      if (list != nullptr) {
        text("compiling", list->saveCompileState().committing)("initiated", list->isInitiated())(
            "snooping listeners", static_cast<int64_t>(list->getSnoopingListenerCount()))(
            "state listeners", static_cast<int64_t>(list->getStateListenerCount()));
      }
    }
    if (device->getFpga() != nullptr) {
      wqtvyr::AtomicVyrResources& resources = *device->getFpga();
      const qxvyr::FpgaFifoManager& fifos = resources.getFpga().getFifoManager();
      int64_t held = 0;
      for (uint32_t entry = 0; entry < fifos.getEntryCount(); ++entry) held += fifos.getEntry(entry)->session != nullptr;
      text("opens", *resources.getOpenCount())("FIFOs held", held)(
          "free wait nodes", resources.getIrqHandler().freeNodeCount());
    }
    // The registered policy's holds, by any session.
    if (policy_ != nullptr) text("policy holds", static_cast<int64_t>(policy_->policy.getReservationCount()));
    text("commit changes", commitWrites());
    return text("kernel blocks", static_cast<int64_t>(kalsim::heap::outstandingBlocks()))(
        "kernel mappings", static_cast<int64_t>(kalsim::pci::liveKernelMappings()));
  }

  // The request with every copy to its caller failing: where it copies only its response, that is
  // its answer lost after it ran; where it copies results first, it is refused at that copy. copies:
  // how many it tried (0: it answers nothing, so there is no answer to lose).
  template <class Send>
  Answer sendCopiesFailed(Send& send, kalsim::user::File& file, uint64_t& copies) {
    kalsim::faults::failFrom(FaultPoint::CopyToCaller, 1);
    const Answer answer = send(file);
    copies = kalsim::faults::calls(FaultPoint::CopyToCaller);
    kalsim::faults::clear(FaultPoint::CopyToCaller);
    return answer;
  }

  // The state without one of its parts.
  static std::string without(const std::string& text, const char* part) {
    const size_t at = text.find(part);
    if (at == std::string::npos) return text;
    const size_t end = text.find(", ", at);
    return text.substr(0, at) + (end == std::string::npos ? "" : text.substr(end + 2));
  }
  // The engines keep what each run committed, so two runs in turn compare by the rest.
  static std::string withoutCommits(const std::string& text) { return without(text, "commit changes "); }
  static std::string blocksOf(const std::string& text) {
    const size_t at = text.find("kernel blocks ");
    return at == std::string::npos ? std::string() : text.substr(at, text.find(',', at) - at);
  }

  std::optional<qxtest::PersonalityRequest> personality;
  kalsim::user::File* prober = nullptr;
  std::vector<kalsim::user::File*> listers; // each bound to an engine's list, in AfterOthers
  int switchFlips = 0;
  const qxtest::RegisteredPolicy* policy_ = nullptr;
  CardWrites::Model card; // the card's registers as the driver last wrote them
};

TEST_P(EveryRequestWithItsAnswerLost, LeavesTheDeviceAsWithoutItAndItsRetryAsOneRequest) {
  const qxclient::Catalog& catalog = qxclient::operationsCatalog;
  personality.emplace(qxtest::PersonalityDescription{});
  ASSERT_FALSE(personality->bitfile.empty()) << personality->why;
  // Another client holds the personality open throughout, and sends the commits.
  kalsim::user::File holder, probe;
  ASSERT_EQ(holder.open(catalog.interfaces[1].name), 0);
  ASSERT_EQ(sendOp<ops::qxvyr_configurePersonalityWqt>(holder, personality->request()).status, 0);
  qxtest::RegisteredPolicy policy(*device, "PolicyA");
  ASSERT_EQ(policy.status.getCode(), 0);
  lost::policyId = policy.id;
  policy_ = &policy;
  ASSERT_EQ(probe.open(catalog.interfaces[0].name), 0);
  // The other client binds each kernel and element the swept session binds, so that its messages
  // reach them.
  for (const lost::Bind& bind : lost::binds()) {
    ASSERT_EQ(sendNamed(probe, bind.op, qxtest::callerAddress(bind.path.data()), static_cast<uint32_t>(bind.path.size()))
                  .status,
              0)
        << bind.op;
  }
  prober = &probe;
  kalsim::user::File acquisition, generation;
  if (GetParam().state == ListState::AfterOthers) {
    for (auto [lister, path] : {std::pair{&acquisition, &listdevice::kAcquisitionList},
                                std::pair{&generation, &listdevice::kGenerationList}}) {
      ASSERT_EQ(lister->open(catalog.interfaces[0].name), 0);
      ASSERT_EQ(sendOp<ops::listmode_setContext>(
                    *lister, {qxtest::callerAddress(path->data()), static_cast<uint32_t>(path->size()), 0})
                    .status,
                0);
      listers.push_back(lister);
    }
  }
  commitWrites();

  size_t swept = 0, served = 0, answerless = 0;
  std::set<std::string> cardKept, kept;
  const uint8_t listState = static_cast<uint8_t>(1u << static_cast<int>(GetParam().state));
  // A device reset goes last: the other requests run on the device as it started.
  std::vector<size_t> order;
  for (size_t i = static_cast<size_t>(GetParam().part); i < catalog.operationCount; i += lost::kParts)
    order.push_back(i);
  std::stable_partition(order.begin(), order.end(),
                        [&](size_t i) { return std::strcmp(catalog.operations[i].name, "rfplat_resetDevice") != 0; });
  for (const size_t i : order) {
    const qxclient::OperationRecord& op = catalog.operations[i];
    const nQX9713K000::tOperationInfo* info = infoOf(op.code, op.interface);
    ASSERT_NE(info, nullptr) << op.name;
    SCOPED_TRACE(op.name);
    CatalogRequest request(op);
    if (const lost::Bind* bind = lost::bindOf(op.name)) {
      request.set("path", qxtest::callerAddress(bind->path.data()));
      request.set("pathCount", bind->path.size());
    }
    const lost::Filler* filler = lost::fillerOf(op.name);
    if (filler != nullptr && !lost::fill(request, *filler)) return;
    std::vector<uint8_t> response(op.responseSize + 8);
    const auto send = [&](kalsim::user::File& file) {
      return sendRaw(file, op.code, request.data(), op.requestSize, response.data(), op.responseSize,
                     info->responseStatusOffset);
    };
    // What the commits write shows a value the request left staged only against what the engines
    // held before it: the lost run goes first.
    kalsim::user::File file;
    open(file, op.interface, op.name);
    if (HasFatalFailure()) return;
    adoptRoute(request, file, op.interface);
    const std::string before = state(file, op.interface);
    kalsim::faults::clear(FaultPoint::CopyToCaller);
    CardWrites counter(*board, &card);
    uint64_t copies = 0;
    const Answer lostAnswer = sendCopiesFailed(send, file, copies);
    const int64_t written = counter.stop();
    ++swept;
    if (copies == 0) {
      // No answer to lose (a release without a response).
      ++answerless;
      file.close();
      commitWrites();
      continue;
    }
    EXPECT_TRUE(lostAnswer.failed()) << "answered as a success";
    const std::string left = state(file, op.interface);
    // Sent so once more: a block built once for reuse stays, one kept for each request does not.
    sendCopiesFailed(send, file, copies);
    const std::string leftTwice = state(file, op.interface);
    if (lost::keptOf(op.name, listState) != nullptr) {
      if (left != before)
        kept.insert(op.name);
      else
        ADD_FAILURE() << "listed as kept by design in this state, but keeps nothing: take it off";
    } else {
      EXPECT_EQ(without(left, "kernel blocks "), without(before, "kernel blocks "))
          << "effect kept after a lost response";
      EXPECT_EQ(blocksOf(leftTwice), blocksOf(left)) << "a kernel block kept by each lost request";
    }
    const lost::CardWriter* writer = lost::cardWriter(op.name, listState);
    if (written != 0) {
      if (writer == nullptr) {
        ADD_FAILURE() << "wrote the card (" << written << " writes) with its answer lost";
      } else {
        cardKept.insert(op.name);
      }
    } else if (writer != nullptr && writer->states != lost::kEveryState) {
      ADD_FAILURE() << "listed as a card writer in this state (" << writer->reason << "), but wrote nothing: take it off";
    }
    const Answer retry = send(file);
    const std::string retried = withoutCommits(state(file, op.interface));
    file.close();
    commitWrites();
    // Unfaulted, on a fresh session: the retry answered as it does and left what it leaves.
    open(file, op.interface, op.name);
    if (HasFatalFailure()) return;
    adoptRoute(request, file, op.interface);
    const Answer clean = send(file);
    served += !clean.failed();
    const lost::Unserved* unserved = lost::unservedIn(op.name, listState);
    if (clean.failed() && unserved == nullptr)
      ADD_FAILURE() << "not served unfaulted (call " << clean.call << ", status " << clean.status
                    << ") and not listed as unserved in this state";
    if (!clean.failed() && unserved != nullptr)
      ADD_FAILURE() << "listed as unserved in this state (" << unserved->reason << ") but served: take it off";
    const lost::KeptByDesign* keptEntry = lost::keptOf(op.name, listState);
    if (keptEntry == nullptr || keptEntry->retried) {
      EXPECT_EQ(retry.call, clean.call) << "retry";
      EXPECT_EQ(retry.status, clean.status) << "retry";
    }
    EXPECT_EQ(retried, withoutCommits(state(file, op.interface)))
        << "the retry does not leave what one unfaulted request leaves";
    file.close();
    commitWrites();
  }
  for (kalsim::user::File* lister : listers) lister->close();
  probe.close();
  holder.close();
  std::printf("[ sweep    ] %zu requests, %zu with no answer to lose, %zu served unfaulted; kept by design: %s; the card "
              "kept the writes of: %s\n",
              swept, answerless, served, kept.empty() ? "none" : listed(kept).c_str(),
              cardKept.empty() ? "none" : listed(cardKept).c_str());
}

INSTANTIATE_TEST_SUITE_P(Shares, EveryRequestWithItsAnswerLost,
                         testing::ValuesIn([] {
                           std::vector<lost::Share> shares;
                           for (const ListState state : {ListState::Idle, ListState::Bound, ListState::Compiling,
                                                         ListState::Initiated, ListState::AfterOthers}) {
                             for (int part = 0; part < lost::kParts; ++part) shares.push_back({state, part});
                           }
                           return shares;
                         }()),
                         lost::shareName);

} // namespace
