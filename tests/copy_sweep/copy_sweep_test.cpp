// Copies from and to the caller failed one at a time over the request table. Every operation of
// the three interfaces, sent to the started device, has each copy it makes fail in turn (1st, 2nd,
// ... as many as it makes unfaulted), in both directions: the failure is answered, never a
// success (under the sanitizers, without a report). The requests that change what other requests
// see (reservations and the cached list, routes, flash partitions, an FPGA session's personality,
// FIFO buffer and IRQ wait node, list binds and compiles) run as they succeed unfaulted, and after
// each failed copy further requests, from the same session and from another, find nothing changed;
// the one exception is the frame's own response copy failing after the operation ran, where the
// response is lost and the operation's effect stands (the caller hears -51009 through its file).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "device_core/fpga_claims.h"
#include "kalsim/kalsim.h"
#include "kalsim/user.h"
#include "qxclient/catalog.h"
#include "session_families/device_rig.h"
#include "session_families/list_device.h"
#include "session_families/reservation_policy.h"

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

// What a sweep counted, and the operations whose effect stood after their response was lost.
struct Tally {
  size_t operations = 0;
  uint64_t failedCopies = 0;
  std::set<std::string> effectAfterLostResponse;
  std::set<int32_t> lostResponseCalls; // the call statuses that reported a lost response
};

// A request that changes shared state: act sends it (it succeeds unfaulted), changed tells through
// further requests whether anything differs from before it, restore undoes a request that ran.
struct Effect {
  const char* name;
  std::function<Answer()> act;
  std::function<bool()> changed;
  std::function<void()> restore;
};

// Each copy of the request failed in turn, from and to the caller. Without changed, only the
// answers are checked.
void sweep(const Effect& effect, Tally& tally) {
  SCOPED_TRACE(effect.name);
  ++tally.operations;
  for (const FaultPoint point : {FaultPoint::CopyFromCaller, FaultPoint::CopyToCaller}) {
    const char* direction = point == FaultPoint::CopyFromCaller ? "from the caller" : "to the caller";
    kalsim::faults::clear(point);
    const Answer clean = effect.act();
    const uint64_t copies = kalsim::faults::calls(point);
    if (effect.changed) {
      EXPECT_FALSE(clean.failed()) << "unfaulted: call " << clean.call << ", status " << clean.status;
      EXPECT_TRUE(effect.changed()) << "the check does not see the request's effect";
      effect.restore();
      ASSERT_FALSE(effect.changed()) << "restore";
    }
    for (uint64_t nth = 1; nth <= copies; ++nth) {
      SCOPED_TRACE(testing::Message() << "copy " << direction << " " << nth << " of " << copies);
      kalsim::faults::failNth(point, nth);
      const Answer answer = effect.act();
      kalsim::faults::clear(point);
      ++tally.failedCopies;
      EXPECT_TRUE(answer.failed()) << "answered as a success";
      if (!effect.changed || !effect.changed()) continue;
      // The frame copies the response last; when that copy failed the operation had run.
      const bool responseLost = point == FaultPoint::CopyToCaller && nth == copies && answer.call != 0;
      EXPECT_TRUE(responseLost) << "an error answered, the effect left behind (call " << answer.call
                                << ", status " << answer.status << ")";
      if (responseLost) {
        tally.effectAfterLostResponse.insert(effect.name);
        tally.lostResponseCalls.insert(answer.call);
      }
      effect.restore();
      ASSERT_FALSE(effect.changed()) << "restore";
    }
  }
}

std::string listed(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

void report(const Tally& tally) {
  std::string calls;
  for (const int32_t call : tally.lostResponseCalls) calls += (calls.empty() ? "" : ", ") + std::to_string(call);
  std::printf("[ sweep    ] %zu requests, %llu copies failed; effect kept after a lost response (call %s): %s\n",
              tally.operations, static_cast<unsigned long long>(tally.failedCopies), calls.c_str(),
              listed(tally.effectAfterLostResponse).c_str());
}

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

// A request of the catalog with its caller memory in place: each address field points at a zeroed
// buffer and each field that sizes memory asks for one element of 4 bytes, so that the operation
// reaches its own copies. Requests that reprogram the board or rewrite its flash keep a zeroed
// request (they stop at their first check; a full reprogramming per failed copy is a start's cost).
class CatalogRequest {
public:
  // fill: the byte every field not set here starts from.
  explicit CatalogRequest(const qxclient::OperationRecord& op, uint8_t fill = 0) : op_(op), bytes_(op.requestSize, fill) {
    for (const char* costly : {"rfplat_resetDevice", "qxvyr_downloadToFpga", "qxvyr_configurePersonalityWqt",
                               "qxvyr_downloadToFlash", "qxvyr_clearFlash"}) {
      if (std::strcmp(op.name, costly) == 0) return;
    }
    for (uint16_t m = 0; m < op.memoryCount; ++m) {
      const qxclient::MemoryRecord& memory = qxclient::operationsCatalog.memory[op.firstMemory + m];
      set(memory.address, qxtest::callerAddress(room_.data()));
      set(memory.size, 1);
      set(memory.unit, 4);
    }
  }
  const uint8_t* data() {
    std::fill(room_.begin(), room_.end(), 0);
    return bytes_.data();
  }
  // A request field by name (a number instead of a name is left alone).
  void set(const char* name, uint64_t value) {
    for (uint16_t f = 0; f < op_.fieldCount; ++f) {
      const qxclient::FieldRecord& field = qxclient::operationsCatalog.fields[op_.firstField + f];
      if (field.response || std::strcmp(field.name, name) != 0 || field.size > 8) continue;
      std::memcpy(bytes_.data() + field.offset, &value, field.size);
    }
  }

private:
  const qxclient::OperationRecord& op_;
  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> room_ = std::vector<uint8_t>(64 * 1024, 0);
};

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
TEST_F(CopySweep, AReservationRequestThatFailsLeavesThePoliciesAsTheyWere) {
  qxtest::RegisteredPolicy a(*device, "Policy A"), b(*device, "Policy B");
  ASSERT_EQ(a.status.getCode(), 0);
  kalsim::user::File first, second;
  ASSERT_EQ(first.open("qx9713k_qx9713k"), 0);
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
  // Whether the first session's holds differ from the counts given.
  const auto holdsDiffer = [&](uint32_t countA, uint32_t countB) {
    return a.policy.getReservationCount() != countA || b.policy.getReservationCount() != countB ||
           heldByFirst(a.id) != (countA != 0) || heldByFirst(b.id) != (countB != 0);
  };
  // The cached list as the first session reserves it: the policies it took, given back at once.
  const auto cachedHolds = [&]() {
    const bool took = sendOp<ops::reservation_reserveCache>(first, {0}).status == 0;
    const std::pair<uint32_t, uint32_t> counts{a.policy.getReservationCount(), b.policy.getReservationCount()};
    if (took) sendOp<ops::reservation_releaseCache>(first, {0});
    return counts;
  };

  Tally tally;
  // Nothing held: a reserve of both.
  sweep({"reservation_reserve", [&] { return reserve(first, both); }, [&] { return holdsDiffer(0, 0); },
         [&] { release(first, both); }},
        tally);
  // The first session holds A already: a reserve of both gives back only what it took.
  ASSERT_EQ(reserve(first, onlyA).status, 0);
  sweep({"reservation_reserve (one held before)", [&] { return reserve(first, both); },
         [&] { return holdsDiffer(1, 0); }, [&] { release(first, both); }},
        tally);
  ASSERT_EQ(release(first, onlyA).status, 0);
  // The cached list of both, reserved at once.
  ASSERT_EQ(setCache(both).status, 0);
  sweep({"reservation_reserveCache", [&] { return sendOp<ops::reservation_reserveCache>(first, {0}); },
         [&] { return holdsDiffer(0, 0); }, [&] { sendOp<ops::reservation_releaseCache>(first, {0}); }},
        tally);
  // Both held: a release of both, and of the cached list.
  ASSERT_EQ(reserve(first, both).status, 0);
  sweep({"reservation_release", [&] { return release(first, both); }, [&] { return holdsDiffer(1, 1); },
         [&] { reserve(first, both); }},
        tally);
  sweep({"reservation_releaseCache", [&] { return sendOp<ops::reservation_releaseCache>(first, {0}); },
         [&] { return holdsDiffer(1, 1); }, [&] { reserve(first, both); }},
        tally);
  ASSERT_EQ(release(first, both).status, 0);
  // The cache holds A: replacing it by both.
  ASSERT_EQ(setCache(onlyA).status, 0);
  sweep({"reservation_setReservationCache", [&] { return setCache(both); },
         [&] { return cachedHolds() != std::pair<uint32_t, uint32_t>{1, 0}; }, [&] { setCache(onlyA); }},
        tally);
  EXPECT_FALSE(holdsDiffer(0, 0));

  // A session without a client binding one: a client it was not told of would keep its ID and
  // refuse the session's next bind.
  kalsim::user::File third;
  ASSERT_EQ(third.open("qx9713k_qx9713k"), 0);
  const std::string thirdText = "third";
  sweep({"reservation_setDescriptor",
         [&] { return sendOp<ops::reservation_setDescriptor>(third, {qxtest::callerAddress(thirdText.data()), 5, 0}); },
         [&] { return sessionOf(third).reservationDescriptor != nullptr; },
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

// The route life cycle of one session over terminals 1 to 49: a route calculated or destroyed
// shows in the session's route list, a reservation in whether the route can be programmed.
TEST_F(CopySweep, ARoutingRequestThatFailsLeavesTheRoutesAsTheyWere) {
  kalsim::user::File first;
  ASSERT_EQ(first.open("qx9713k_qx9713k"), 0);
  struct Seed {
    uint32_t terminal;
    uint32_t cost;
    uint8_t inverted;
    uint8_t padding[3];
  };
  const Seed seed{1, 0, 0, {}};
  const uint32_t target = 49;
  qxark::RoutePossibilityBase routes[2] = {};
  const auto calculate = [&](kalsim::user::File& file) {
    return sendOp<ops::routing_calculateRoute>(
        file, {0, qxtest::callerAddress(&seed), 1, qxtest::callerAddress(&target), 1, 0, qxtest::callerAddress(routes),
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
  // Whether the first session's route is reserved: only a reserved route can be programmed (the
  // probe unprograms it again).
  const auto reserved = [&](uint32_t route) {
    if (sendOp<ops::routing_programRoute>(first, {route, 0}).status != 0) return false;
    sendOp<ops::routing_unprogramRoute>(first, {route, 0});
    return true;
  };

  Tally tally;
  sweep({"routing_calculateRoute", [&] { return calculate(first); }, [&] { return !routeIDs(first).empty(); },
         [&] { destroyAll(first); }},
        tally);
  ASSERT_EQ(calculate(first).status, 0);
  uint32_t ours = routes[0].routeID;
  sweep({"routing_reserveRoute", [&] { return reserve(first, ours); }, [&] { return reserved(ours); },
         [&] { sendOp<ops::routing_unreserveRoute>(first, {ours, 0}); }},
        tally);
  sweep({"routing_destroyRoute", [&] { return sendOp<ops::routing_destroyRoute>(first, {ours, 0}); },
         [&] { return routeIDs(first) != std::vector<uint32_t>{ours}; },
         [&] {
           destroyAll(first);
           calculate(first);
           ours = routes[0].routeID;
         }},
        tally);
  // Reserved: unreserving it frees the edges.
  ASSERT_EQ(reserve(first, ours).status, 0);
  sweep({"routing_unreserveRoute", [&] { return sendOp<ops::routing_unreserveRoute>(first, {ours, 0}); },
         [&] { return !reserved(ours); }, [&] { reserve(first, ours); }},
        tally);
  destroyAll(first);
  sweep({"routing_calculateResetTerminal",
         [&] { return sendOp<ops::routing_calculateResetTerminal>(first, {0, target, 0, 0}); },
         [&] { return !routeIDs(first).empty(); }, [&] { destroyAll(first); }},
        tally);
  first.close();
  report(tally);
}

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
  const auto changed = [&] { return !(read() == before); };
  const auto restore = [&] {
    const Partition now = read();
    write(factory, now.revision);
    before = read();
  };
  const std::vector<uint8_t> data(1000, 0x5C);

  Tally tally;
  sweep({"rfplat_writePartition",
         [&] { return write(data, before.revision); },
         changed, restore},
        tally);
  sweep({"rfplat_deletePartition",
         [&] {
           ops::rfplat_deletePartition::Request request{};
           request.partition = kPartition;
           request.revision = before.revision;
           return sendOp<ops::rfplat_deletePartition>(file, request);
         },
         changed, restore},
        tally);
  EXPECT_EQ(read().bytes, factory);
  file.close();
  report(tally);
}

// An FPGA session's claims on the device's FPGA object: the board's default personality, a buffer
// on FIFO 2 and an IRQ wait node, each taken and given back by request. A leftover shows in the
// object's counts (the personality's open count, the FIFO entry's session, the free wait nodes),
// and to another session, which cannot set a buffer on a FIFO that is taken.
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
  const auto opened = [&] { return *device->getFpga()->getOpenCount() != 0; };
  // FIFO 2 taken as the other session finds it (its probe gives the FIFO back).
  const auto fifoTaken = [&] {
    if (device->getFpga()->getFpga().getFifoManager().getEntry(2)->session != nullptr) return true;
    if (deploy(other, otherBuffer).status != 0) return true;
    unreserve(other);
    return false;
  };
  const auto nodeKept = [&] { return device->getFpga()->getIrqHandler().freeNodeCount() != 0; };
  const auto reopen = [&] {
    file.close();
    ASSERT_EQ(file.open(kFpgaInterface), 0);
  };

  Tally tally;
  sweep({"qxvyr_configurePersonalityWqt", configure, opened, reopen}, tally);
  ASSERT_EQ(configure().status, 0);
  ASSERT_EQ(sendOp<ops::qxvyr_configurePersonalityWqt>(other, personality.request()).status, 0);
  sweep({"qxvyr_deployFifoSettings", [&] { return deploy(file, fifoBuffer); }, fifoTaken, [&] { unreserve(file); }},
        tally);
  ASSERT_EQ(deploy(file, fifoBuffer).status, 0);
  sweep({"qxvyr_unreserveFifo", [&] { return unreserve(file); }, [&] { return !fifoTaken(); },
         [&] { deploy(file, fifoBuffer); }},
        tally);
  ASSERT_EQ(unreserve(file).status, 0);
  sweep({"qxvyr_irqNodeReserve", [&] { return sendOp<ops::qxvyr_irqNodeReserve>(file, {0}); }, nodeKept,
         [&] { sendOp<ops::qxvyr_irqNodeUnreserve>(file, {0}); }},
        tally);
  ASSERT_EQ(sendOp<ops::qxvyr_irqNodeReserve>(file, {0}).status, 0);
  sweep({"qxvyr_irqNodeUnreserve", [&] { return sendOp<ops::qxvyr_irqNodeUnreserve>(file, {0}); },
         [&] { return !nodeKept(); }, [&] { sendOp<ops::qxvyr_irqNodeReserve>(file, {0}); }},
        tally);
  file.close();
  other.close();
  expectNothingClaimed();
  report(tally);
}

// Two sessions bound to the generation engine's list engine, whose compile one session holds at a
// time: a bind shows in the session, an open compile to the other session, whose own start is then
// refused (its probe closes what it opened).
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
  ASSERT_EQ(bind(first).status, 0);
  ASSERT_EQ(bind(second).status, 0);
  const auto compileOpen = [&] {
    const Answer probe = start(second);
    if (probe.status == 0) stop(second);
    return probe.status != 0;
  };

  Tally tally;
  sweep({"listmode_setContext", [&] { return bind(third); },
         [&] { return sessionOf(third).getListModeSession() != nullptr; },
         [&] {
           third.close();
           ASSERT_EQ(third.open("qx9713k_qx9713k"), 0);
         }},
        tally);
  sweep({"listmode_startCommitSnooping", [&] { return start(first); }, compileOpen, [&] { stop(first); }}, tally);
  ASSERT_EQ(start(first).status, 0);
  sweep({"listmode_stopCommitSnooping", [&] { return stop(first); }, [&] { return !compileOpen(); },
         [&] { start(first); }},
        tally);
  ASSERT_EQ(stop(first).status, 0);
  first.close();
  second.close();
  third.close();
  report(tally);
}

} // namespace
