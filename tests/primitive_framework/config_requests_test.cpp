// The basecard and IQ configuration request families through the request frame, over a stand-in
// collection whose primitive manager is the basecard manager on the simulated board (with fake
// primitives beside the real ones) plus recording IQ operations: what reaches the manager, what
// reaches the caller's memory, and what is refused before anything is read.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bringup_rig.h"
#include "clock_rig.h"
#include "device_core/ioctl_collection.h"
#include "iq_primitives/cal_synth_primitive.h"
#include "iq_primitives/iq_dmm_primitives.h"
#include "iq_primitives/iq_settings.h"
#include "kalsim/kalsim.h"
#include "request_interface/basecard_config_operations.h"
#include "request_interface/iq_config_operations.h"
#include "support/basecard_manager.h"
#include "support/request_device.h"

// Requests are written with designated initialisers naming only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using cbak::iPrimitive;
using nQXAPALS100::tStatus;
namespace ops = nQX9713K000::nRequests;

// Expected codes are written out as literals, so a code that changes in the driver makes these
// tests fail instead of following along. The manager's -52006 for an unknown id or instance is
// spelled out where it is expected.
constexpr int32_t kNotProvided = -52002;
constexpr int32_t kInvalid = -52005;
constexpr int32_t kNotBuilt = -52010;
constexpr int32_t kTooSmall = -52019;
constexpr int32_t kOutOfRange = -1074097800;
constexpr int32_t kValueOutOfRange = -1074097810;
constexpr qxtest::BasecardValues kValues{0x0006, 7, 0x0002, 3, 4, 16, 17};

// Request fields carry pointers as 64-bit integers. The array behind one has to outlive the send()
// call that uses it, because nothing here keeps it alive.
uint64_t address(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }
// What one logged call holds.
std::vector<std::vector<uint8_t>> calls1(std::vector<uint8_t> bytes) { return {std::move(bytes)}; }
template <class T>
std::vector<uint8_t> bytesOf(const T* records, uint32_t count) {
  // Takes the object representation, padding included, so a comparison with the caller's array is
  // byte for byte. A count of 0 gives an empty vector without touching the pointer's target.
  const auto* first = reinterpret_cast<const uint8_t*>(records);
  return std::vector<uint8_t>(first, first + sizeof(T) * count);
}

// A basecard primitive that logs what reaches it.
class FakePrimitive : public iPrimitive {
public:
  // The value comes from cbak::providedMessages and names the messages this fake takes. An
  // override below says nothing by itself: plain has the same overrides as keyed but lists only
  // one of the messages.
  explicit FakePrimitive(uint32_t provided) : iPrimitive(provided) {}
  void ConfigV1_sendMessage(unsigned int instance, const unsigned int& message, const ConfigV1_MessageType& type,
                            tStatus& status) override {
    // Logging only under a non-fatal status keeps a request that already failed out of the record,
    // which is what lets the tests read an empty log as "not served".
    if (status.isNotFatal()) messages.push_back({instance, message, type.value});
  }
  // Only the first record is logged and the record count is ignored, so two records show up as two
  // entries only when they arrive in two separate calls.
  void ConfigV1_setGains(unsigned int, const ConfigV1ki::GainSetting* settings, unsigned int,
                         rfkyoreserve::ReservationClientID client, tStatus& status) override {
    if (status.isNotFatal()) gains.push_back({settings->gain, client.value});
  }
  void ConfigV1_checkStatus(unsigned int id, int& result, tStatus& status) override {
    // The answer is derived from the id, so a result can be traced to the primitive id that was
    // asked: 42 gives 142.
    if (status.isNotFatal()) result = static_cast<int>(id) + 100;
  }
  void BasecardConfigV1_getTimeSettled(const unsigned int&, unsigned int& time, tStatus&) override {
    // A settledTime of 0 means "do not write", which leaves in place whatever value the time had
    // on entry. A real answer of 0 cannot be faked this way.
    if (settledTime != 0) time = settledTime;
  }
  void BasecardConfigV1_setReferenceClockSource(const unsigned int& id, rfkyoreserve::ReservationClientID client,
                                                const BasecardConfigV1ki::ReferenceClockSourceSettings* settings,
                                                tStatus& status) override {
    // Of the settings, just source and freq are kept; the remaining field is not checked by the
    // expected values.
    if (status.isNotFatal()) clockSources.push_back({id, client.value, settings->source, settings->freq});
  }
  void BasecardConfigV1_setReferenceClockOutputEnable(const BasecardConfigV1_PrimitiveId& id,
                                                      rfkyoreserve::ReservationClientID client, bool enable,
                                                      tStatus& status) override {
    // Shares the log with the clock source message so the order between the two is visible. The
    // enable flag takes the source's slot and the frequency slot is 0.
    if (status.isNotFatal()) clockSources.push_back({id, client.value, enable ? 1u : 0u, 0});
  }

  struct Message {
    uint32_t instance, id, type;
    // Needed for comparing whole vectors of messages with ==; all three fields have to match.
    bool operator==(const Message&) const = default;
  };
  std::vector<Message> messages;
  std::vector<std::pair<uint32_t, uint32_t>> gains; // gain, client
  std::vector<std::vector<uint32_t>> clockSources;  // id, client, source (or enable), frequency
  uint32_t settledTime = 0;
};

// The basecard manager with the IQ operations of the board's manager, recording what they get.
class IqManager : public qxtest::BasecardManager {
public:
  using BasecardManager::BasecardManager;
  template <class T>
  void log(const char* name, const T* records, uint32_t count) {
    // One entry is appended per call, with the bytes copied at once, so the log stays valid after
    // the request's own buffers are gone. A call with zero records still leaves an empty entry,
    // which tells it apart from no call at all.
    calls[name].push_back(bytesOf(records, count));
  }

  // Logs twice: a header of kind, instance, count and message type, then the ids. Splitting them
  // lets a test check the scalar arguments and the array separately. The count comes in by pointer
  // and is read only after the status check.
  void IQConfigV1_sendMessage(uint32_t kind, uint32_t instance, const unsigned int* ids, const unsigned int* count,
                              const ConfigV1_MessageType* type, tStatus& status) {
    if (status.isFatal()) return;
    const std::vector<uint32_t> header{kind, instance, *count, type->value};
    log("sendMessage.header", header.data(), 4);
    log("sendMessage", ids, *count);
  }
  void setSwitches(const ConfigV1ki::SwitchSetting* s, uint32_t n, tStatus& st) { if (st.isNotFatal()) log("setSwitches", s, n); }
  void setCommonMode(const wqtiqk::CommonModeSetting* s, uint32_t n, tStatus& st) { if (st.isNotFatal()) log("setCommonMode", s, n); }
  void setCommonModeIQ(const wqtiqk::CommonModeIQSetting* s, uint32_t n, tStatus& st) { if (st.isNotFatal()) log("setCommonModeIQ", s, n); }
  void setNumSamples(const wqtiqk::SampleCountSetting* s, uint32_t n, tStatus& st) { if (st.isNotFatal()) log("setNumSamples", s, n); }
  void setSignalingMode(const wqtiqk::SignalingModeSetting* s, tStatus& st) { if (st.isNotFatal()) log("setSignalingMode", s, 1); }
  void IQConfigV1_setSettlingAfterIO(uint32_t instance, const ConfigV1ki::SettlingSetting* s, uint32_t n, tStatus& st) {
    // Instance 1 gets its own key and other instances share the plain one, so a request for
    // subsystem 1 that went to 0 would be found under the wrong name.
    if (st.isNotFatal()) log(instance == 1 ? "afterIO.1" : "afterIO", s, n);
  }
  void IQConfigV1_setSettlingAfterLock(uint32_t instance, const ConfigV1ki::SettlingSetting* s, uint32_t n, tStatus& st) {
    if (st.isNotFatal()) log(instance == 1 ? "afterLock.1" : "afterLock", s, n);
  }
  void IQConfigV1_setSettlingAfterIODelta(uint32_t instance, const ConfigV1ki::ComponentUID* uid, const uint32_t* times,
                                          const uint32_t* deltas, uint32_t n, uint8_t timer, uint8_t decreasing,
                                          uint8_t interpolate, tStatus& st) {
    if (st.isFatal()) return;
    // The scalars are packed into six words, with the component reduced to one by orderKey():
    // {0x80, 1, 0} becomes 0x00800100, that is 0x80 shifted by 16 plus 1 shifted by 8.
    const std::vector<uint32_t> header{instance, uid->orderKey(), n, timer, decreasing, interpolate};
    log("delta.header", header.data(), 6);
    log("delta.times", times, n);
    log("delta.deltas", deltas, n);
  }
  void IQConfigV1_setSynthConfiguration(const wqtiqk::CalSynthHeader* header, const wqtiqk::CalSynthEntry* entries,
                                        const uint32_t* n, tStatus& st) {
    if (st.isFatal()) return;
    log("synth.header", header, 1);
    log("synth.entries", entries, *n);
  }
  void getADCSamples(const ConfigV1ki::ComponentUID* uid, qxfxptype::Number* samples, uint32_t n, uint32_t* returned,
                     tStatus& st) {
    if (st.isFatal()) return;
    // Kept so the test can see that the component in the request arrived whole.
    sampleUid = uid->orderKey();
    *returned = 255;
    // Writes at most two samples although 255 is reported and more may be asked for. The gap shows
    // what the caller receives in the entries the manager did not fill.
    for (uint32_t i = 0; i < n && i < 2; ++i) samples[i] = qxfxptype::Number(-1000 - static_cast<int64_t>(i), {true, 24, 2});
  }
  void IQConfigV1_getADCNumMeasurements(const ConfigV1ki::ComponentUID* uid, uint32_t* count, tStatus& st) {
    // Returning the component's key as the count proves in one number both that the component
    // arrived and that the count travelled back.
    if (st.isNotFatal()) *count = uid->orderKey();
  }
  void IQConfigV1_configureSettlingIrq(uint32_t instance, uint8_t timer, uint8_t enable, uint32_t value, tStatus& st) {
    const std::vector<uint32_t> args{instance, timer, enable, value};
    if (st.isNotFatal()) log("irq", args.data(), 4);
  }
  void IQConfigV1_isSettled(uint32_t, uint8_t timer, uint8_t* settled, tStatus& st) {
    // Timer 0 is settled and other timers are not. The wait question below answers the other way
    // round, so a mixed-up timer changes both answers.
    if (st.isNotFatal()) *settled = timer == 0 ? 1 : 0;
  }
  bool IQConfigV1_shouldWaitUntilSettledInKernel(uint32_t, uint8_t timer, tStatus& st) {
    return st.isNotFatal() && timer != 0;
  }
  void IQConfigV1_waitUntilSettled(uint32_t, uint8_t, uint32_t timeout, uint32_t, tStatus& st) {
    if (st.isFatal()) return;
    // Refuses from 4294968 upwards and records nothing for a refused time-out, so the waits log
    // holds accepted waits only.
    if (timeout >= 4294968) {
      st.setCode(kValueOutOfRange, "test", __FILE__, __LINE__);
      return;
    }
    waits.push_back(timeout);
  }
  void programScaleDataByTwo(uint32_t instance, bool, tStatus& st) {
    // The flag is ignored; just the instance decides. Any instance but 0 gets the same code the
    // manager gives for an unknown id.
    if (st.isNotFatal() && instance != 0) st.setCode(-52006, "test", __FILE__, __LINE__);
  }
  // Kind 2 answers with the IQ fake, as the board's own table would.
  iPrimitive* getPrimitive(uint32_t kind, uint32_t instance, uint32_t id, tStatus& status) override {
    // For kind 2 the instance and the id are not looked at, so any component id reaches the one
    // fake. With a fatal status, another kind or no fake set, the lookup goes to the real
    // manager's table.
    if (status.isNotFatal() && kind == 2 && iqPrimitive != nullptr) return iqPrimitive;
    return BasecardManager::getPrimitive(kind, instance, id, status);
  }

  // Keyed by operation name. Reading it with operator[] creates the key when it is absent, so a
  // check of size() or empty() has to come before lookups of names that may not have been logged.
  std::map<std::string, std::vector<std::vector<uint8_t>>> calls;
  std::vector<uint32_t> waits;
  uint32_t sampleUid = 0;
  // Not owned. SetUp points it at the fixture's keyed fake.
  iPrimitive* iqPrimitive = nullptr;
};

// What the request frame needs of an interface, with a collection that hands out the manager.
struct StandIn {
  using tOwner = qxtest::RequestDevice;
  // The manager is a plain pointer that a test may set to null, which is how the "not built"
  // answer is provoked.
  struct Collection {
    IqManager* manager = nullptr;
    IqManager* getPrimitiveManager() const { return manager; }
  };
  qxtest::RequestDevice* device = nullptr;
  Collection collection;
};

// Fixture that joins the simulated board, the request rig with one open session, and a configured
// manager holding two fakes. A test calls send() with a request, then looks at the returned
// status, the caller's arrays and the logs of keyed and manager.
class ConfigRequests : public bringup::BringUpOnBoard {
public:
  void SetUp() override {
    BringUpOnBoard::SetUp();
    ASSERT_TRUE(rig.start());
    session = rig.open(rig.device->instrument);
    ASSERT_NE(session, nullptr);
    manager.emplace(&reservations.manager, maps->getAd9695Rev2RegMap());
    manager->configure(*maps, kValues);
    tStatus status;
    manager->createPrimitives(status);
    ASSERT_EQ(status.getCode(), 0);
    // Each fake can be reached in two ways. Requests that take primitive ids use the key, 42 or
    // 45; records that name a component, such as gain settings, use the triple {1, 92, 0} or {1,
    // 95, 0}.
    add(keyed, {1, 92, 0}, 42);
    add(plain, {1, 95, 0}, 45);
    manager->iqPrimitive = &keyed;
    standIn.device = rig.device;
    standIn.collection.manager = &*manager;
  }
  void TearDown() override {
    // The manager goes first because it was built on the base fixture's maps and holds pointers to
    // the fakes. The rig and the board are taken down after it.
    manager.reset();
    rig.stop();
    BringUpOnBoard::TearDown();
  }
  // Registers one listener record that ties both the component and the key to the fake. The
  // manager receives a pointer, so the fake has to live as long as the manager does.
  void add(FakePrimitive& fake, ConfigV1ki::ComponentUID uid, uint32_t key) {
    qxtest::BasecardManager::tListeners records;
    tStatus status;
    records.push_back({uid, 1, 0, key}, status);
    manager->registerPrimitive(&fake, records, status);
    ASSERT_EQ(status.getCode(), 0);
  }
  // The response's status field; the request frame itself must accept the request.
  template <class Op>
  int32_t send(typename Op::Request request, typename Op::Response& response) {
    // Fills the response with a pattern, so a field the request never writes shows up as garbage
    // instead of a lucky 0.
    std::memset(&response, 0xA5, sizeof response);
    // Two results are kept apart. This one tells whether the frame accepted the request at all and
    // must stay 0; an operation's own failure comes back in response.status.
    tStatus callStatus;
    const uint64_t bytes =
        nQX9713K000::runRequest<Op>(standIn, nQX9713K000::nQXAPAL000::tEventDescriptor(session), address(&request),
                                    Op::kRequestSize, address(&response), Op::kResponseSize, callStatus);
    EXPECT_EQ(callStatus.getCode(), 0);
    // Holds for refused operations too: a full response is written whatever its status field says.
    EXPECT_EQ(bytes, Op::kResponseSize);
    return response.status;
  }
  template <class Op>
  int32_t send(typename Op::Request request) {
    // For tests that need only the status. The other overload fills this before the request runs,
    // so leaving it uninitialised here is fine.
    typename Op::Response response;
    return send<Op>(request, response);
  }
  // Looks at keyed's messages and gains and at the manager's call log. clockSources and waits are
  // not part of it, so tests on those check them directly.
  bool nothingServed() const { return keyed.messages.empty() && keyed.gains.empty() && manager->calls.empty(); }

  // Declared before manager, which takes a pointer to its reservation manager, so it is also
  // destroyed after it.
  clockrig::Reservations reservations;
  // Optional because it can be built only after the base SetUp has produced the maps, and so that
  // TearDown can destroy it at a chosen moment.
  std::optional<IqManager> manager;
  qxtest::RequestRig rig;
  qxtest::RequestSession* session = nullptr;
  StandIn standIn;
  // The ADC full-scale and buffer-current messages are in neither fake's list.
  FakePrimitive keyed{cbak::providedMessages<iPrimitive::kSendMessageWithInstance, iPrimitive::kCheckStatus,
                                             iPrimitive::kSetGainsWithClient, iPrimitive::kGetTimeSettled,
                                             iPrimitive::kSetReferenceClockSource,
                                             iPrimitive::kSetReferenceClockOutputEnable>()};
  // Takes only the settled-time message, which makes it the target for requests that should be
  // answered "not provided".
  FakePrimitive plain{cbak::providedMessages<iPrimitive::kGetTimeSettled>()};
};

// ---- BasecardConfigV1 ----------------------------------------------------------------------------

TEST_F(ConfigRequests, BasecardMessagesGoToEachIdWithTheSelectorAsInstance) {
  const uint32_t ids[] = {42, 42, 45};
  // The third id's primitive takes no message with an instance: it gets the plain form (not logged).
  EXPECT_EQ(send<ops::BasecardConfigV1_sendMessage>(
                {.primitiveSelector = 3, .primitiveIds = address(ids), .count = 2, .messageType = 6}),
            0);
  // Repeated ids are not merged: 42 twice gives two messages, each with selector 3 as its
  // instance.
  const std::vector<FakePrimitive::Message> expected{{3, 42, 6}, {3, 42, 6}};
  EXPECT_EQ(keyed.messages, expected);
  // An unknown id refuses the whole message with the manager's code: not even the id before it is served.
  const uint32_t unknown[] = {42, 77, 42};
  EXPECT_EQ(send<ops::BasecardConfigV1_sendMessage>({.primitiveIds = address(unknown), .count = 3}), -52006);
  // Still the two messages from the first request. The leading 42 was valid, so ids are resolved
  // before the first message is sent.
  EXPECT_EQ(keyed.messages.size(), 2u);
}

TEST_F(ConfigRequests, BasecardCountZeroReadsNothingAndServesNothing) {
  // Address 0 would fail any read.
  EXPECT_EQ(send<ops::BasecardConfigV1_sendMessage>({.primitiveIds = 0, .count = 0}), 0);
  EXPECT_EQ(send<ops::BasecardConfigV1_setGains>({.records = 0, .count = 0}), 0);
  EXPECT_EQ(send<ops::BasecardConfigV1_setSettlingAfterIO>({.records = 0, .count = 0}), 0);
  // A result size of 0 is enough here, since zero ids need zero bytes.
  EXPECT_EQ(send<ops::BasecardConfigV1_checkStatus>({.primitiveIds = 0, .count = 0, .resultsSize = 0, .results = 0}),
            0);
  EXPECT_TRUE(nothingServed());
}

TEST_F(ConfigRequests, BasecardCheckStatusNeedsOneResultWordPerId) {
  const uint32_t ids[] = {42, 42, 42};
  // One entry more than there are ids, so a write past the third result would be seen.
  int32_t results[4] = {-1, -1, -1, -1};
  // The size is in bytes: three ids need 3 * 4 = 12, so 11 is one byte short and is refused before
  // a result is written.
  EXPECT_EQ(send<ops::BasecardConfigV1_checkStatus>(
                {.primitiveIds = address(ids), .count = 3, .resultsSize = 11, .results = address(results)}),
            kTooSmall);
  EXPECT_EQ(results[0], -1);
  EXPECT_EQ(send<ops::BasecardConfigV1_checkStatus>(
                {.primitiveIds = address(ids), .count = 3, .resultsSize = 12, .results = address(results)}),
            0);
  // 42 + 100 three times, and the fourth entry keeps its -1.
  EXPECT_EQ(std::vector<int32_t>(results, results + 4), (std::vector<int32_t>{142, 142, 142, -1}));
  // A failing check leaves the caller's results alone.
  const uint32_t unknown[] = {77};
  int32_t untouched = -1;
  EXPECT_EQ(send<ops::BasecardConfigV1_checkStatus>(
                {.primitiveIds = address(unknown), .count = 1, .resultsSize = 4, .results = address(&untouched)}),
            -52006);
  EXPECT_EQ(untouched, -1);
}

TEST_F(ConfigRequests, BasecardSettledTimeStartsFromTheCallers) {
  // The time goes in with the request and comes back in the response. The fake leaves it alone at
  // first, so 1234 returns unchanged; after settledTime is set to 99 the primitive's value
  // replaces it.
  ops::BasecardConfigV1_getTimeSettled::Response response;
  EXPECT_EQ(send<ops::BasecardConfigV1_getTimeSettled>({.primitiveId = 42, .timeSettled = 1234}, response), 0);
  EXPECT_EQ(response.timeSettled, 1234u);
  keyed.settledTime = 99;
  EXPECT_EQ(send<ops::BasecardConfigV1_getTimeSettled>({.primitiveId = 42, .timeSettled = 1234}, response), 0);
  EXPECT_EQ(response.timeSettled, 99u);
}

TEST_F(ConfigRequests, BasecardGainsFullScaleAndSettling) {
  // A session without a bound reservation client passes client 0.
  const ConfigV1ki::GainSetting gains[] = {{26, {1, 92, 0}}, {27, {1, 92, 0}}};
  EXPECT_EQ(send<ops::BasecardConfigV1_setGains>({.records = address(gains), .count = 2}), 0);
  // One entry per record, in the order sent, each with its own gain.
  EXPECT_EQ(keyed.gains, (std::vector<std::pair<uint32_t, uint32_t>>{{26, 0}, {27, 0}}));

  // {1, 95, 0} is the plain fake, which is found but takes neither ADC message. The answer is
  // therefore kNotProvided and not the code for an unknown id.
  const BasecardConfigV1ki::AdcSettings fullScale = {{1, 95, 0}, 7};
  EXPECT_EQ(send<ops::BasecardConfigV1_setAdcFullScale>({.record = address(&fullScale)}), kNotProvided);
  EXPECT_EQ(send<ops::BasecardConfigV1_setAdcInputBufferCurrents>({.record = address(&fullScale)}), kNotProvided);

  // Settling records go to the component's instance; the ADC's signal component is instance 0.
  const ConfigV1ki::SettlingSetting settling[] = {{10, 20, {1, 72, 0}}};
  EXPECT_EQ(send<ops::BasecardConfigV1_setSettlingAfterIO>({.records = address(settling), .count = 1}), 0);
}

TEST_F(ConfigRequests, BasecardReferenceClockRequestsCarryTheCallersClient) {
  const BasecardConfigV1ki::ReferenceClockSourceSettings settings{1, -3, 10000000};
  EXPECT_EQ(send<ops::BasecardConfigV1_setReferenceClockSource>(
                {.primitiveId = 42, .clientId = 9, .settings = address(&settings)}),
            0);
  EXPECT_EQ(send<ops::BasecardConfigV1_setReferenceClockOutputEnable>({.primitiveId = 42, .clientId = 9, .enable = 1}),
            0);
  // The client is 9, as written in the request, unlike the gains, which take theirs from the
  // session. The second entry is the output enable: 1 for on and 0 in the frequency slot.
  EXPECT_EQ(keyed.clockSources,
            (std::vector<std::vector<uint32_t>>{{42, 9, 1, 10000000}, {42, 9, 1, 0}}));
  // An unknown key is the manager's error.
  EXPECT_EQ(send<ops::BasecardConfigV1_setReferenceClockSource>(
                {.primitiveId = 77, .clientId = 9, .settings = address(&settings)}),
            -52006);
}

TEST_F(ConfigRequests, BasecardRefusalsBeforeAnythingIsServed) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas below may not capture. They get the fixture as an
    // argument.
    int32_t (*send)(ConfigRequests&);
    int32_t status;
  };
  // Static so that the lambdas can use it without capturing it.
  static const uint32_t ids[] = {42};
  const Case cases[] = {
      {"gains past the copy cap",
       [](ConfigRequests& t) {
         // A gain record counts as 8 bytes, so 16 MiB holds 2097152 of them and this asks for one
         // more. The address is valid, which leaves the size as the reason for the refusal.
         return t.send<ops::BasecardConfigV1_setGains>({.records = address(ids), .count = (16u << 20) / 8 + 1});
       },
       kInvalid},
      {"settling past the copy cap",
       [](ConfigRequests& t) {
         return t.send<ops::BasecardConfigV1_setSettlingAfterIO>({.records = address(ids), .count = 0xFFFFFFFF});
       },
       kInvalid},
      {"check of ids past the copy cap",
       [](ConfigRequests& t) {
         // 4194305 ids would need 16777220 bytes of results, and the size given is larger than
         // that. The result size check therefore passes, and the copy cap must be what refuses the
         // request.
         return t.send<ops::BasecardConfigV1_checkStatus>(
             {.primitiveIds = address(ids), .count = (16u << 20) / 4 + 1, .resultsSize = 0xFFFFFFFF, .results = 8});
       },
       kInvalid},
      {"message ids at address 0",
       [](ConfigRequests& t) { return t.send<ops::BasecardConfigV1_sendMessage>({.primitiveIds = 0, .count = 1}); },
       -52005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared after the call to show that a refused request leaves no heap block behind.
    const uint64_t blocks = kalsim::heap::outstandingBlocks();
    EXPECT_EQ(c.send(*this), c.status);
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), blocks);
    EXPECT_TRUE(nothingServed());
  }
}

TEST_F(ConfigRequests, BasecardBeforeTheBasecardStageTheGuardAnswers) {
  // Makes the device's readiness guard fail at level 2 with this code, which the requests should
  // return as it is.
  rig.device->failStage(2, -52024);
  const uint32_t ids[] = {42};
  const ConfigV1ki::GainSetting gains[] = {{26, {1, 92, 0}}};
  int32_t result = -1;
  EXPECT_EQ(send<ops::BasecardConfigV1_sendMessage>({.primitiveIds = address(ids), .count = 1}), -52024);
  EXPECT_EQ(send<ops::BasecardConfigV1_setGains>({.records = address(gains), .count = 1}), -52024);
  EXPECT_EQ(send<ops::BasecardConfigV1_checkStatus>(
                {.primitiveIds = address(ids), .count = 1, .resultsSize = 4, .results = address(&result)}),
            -52024);
  // Id 1 is not registered, yet the guard's code comes back and not -52006, so readiness is
  // decided before the id is looked up.
  EXPECT_EQ(send<ops::BasecardConfigV1_setReferenceClockOutputEnable>({.primitiveId = 1, .enable = 1}), -52024);
  // Confirms which readiness level the request asked for, not only that some guard failed.
  EXPECT_EQ(rig.device->lastLevel, nQX9713K000::kDriverStatusBasecard);
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(nothingServed());
}

TEST_F(ConfigRequests, WithoutAManagerTheFamiliesAnswerNotBuilt) {
  standIn.collection.manager = nullptr;
  const uint32_t ids[] = {42};
  EXPECT_EQ(send<ops::BasecardConfigV1_sendMessage>({.primitiveIds = address(ids), .count = 1}), kNotBuilt);
  EXPECT_EQ(send<ops::IQConfigV1_sendMessage>({.componentIds = address(ids), .count = 1}), kNotBuilt);
  EXPECT_EQ(send<ops::iqmanip_programIQRouting>({.subsystem = 0}), kNotBuilt);
}

// ---- IQConfigV1 and iqmanip ----------------------------------------------------------------------

TEST_F(ConfigRequests, IqArraysReachTheManagerAsTheCallerWroteThem) {
  const ConfigV1ki::SwitchSetting switches[] = {{1, {0x80, 1, 0}}, {12, {0x80, 12, 0}}};
  const wqtiqk::CommonModeSetting commonMode[] = {{{0x201, 10, 0}, 0x9000}, {{0x201, 0, 0}, 0x7000}};
  const wqtiqk::CommonModeIQSetting commonModeIQ[] = {{{0x201, 11, 0}, {0xB293, 0xB294, 0xB295, 0xB296}}};
  const wqtiqk::SampleCountSetting samples[] = {{{0x400, 0, 0}, 255}};
  // Two records, but the after-lock request below sends a count of 1, so its log must hold the
  // first one alone.
  const ConfigV1ki::SettlingSetting settling[] = {{1, 2, {0x80, 1, 0}}, {3, 4, {0x80, 2, 0}}};
  const wqtiqk::SignalingModeSetting signaling = {{0x80, 10, 0}, 1};
  EXPECT_EQ(send<ops::IQConfigV1_setSwitches>({.settings = address(switches), .count = 2}), 0);
  EXPECT_EQ(send<ops::IQConfigV1_setCommonMode>({.settings = address(commonMode), .count = 2}), 0);
  EXPECT_EQ(send<ops::IQConfigV1_setCommonModeIQ>({.settings = address(commonModeIQ), .count = 1}), 0);
  EXPECT_EQ(send<ops::IQConfigV1_setNumSamples>({.settings = address(samples), .count = 1}), 0);
  EXPECT_EQ(send<ops::IQConfigV1_setSignalingMode>({.setting = address(&signaling)}), 0);
  EXPECT_EQ(send<ops::IQConfigV1_setSettlingAfterIO>({.subsystem = 1, .settings = address(settling), .count = 2}), 0);
  EXPECT_EQ(send<ops::IQConfigV1_setSettlingAfterLock>({.subsystem = 0, .settings = address(settling), .count = 1}),
            0);
  // A reference, so the lookups read the live log and also see the calls made further down.
  auto& calls = manager->calls;
  EXPECT_EQ(calls["setSwitches"], (calls1(bytesOf(switches, 2))));
  EXPECT_EQ(calls["setCommonMode"], (calls1(bytesOf(commonMode, 2))));
  EXPECT_EQ(calls["setCommonModeIQ"], (calls1(bytesOf(commonModeIQ, 1))));
  EXPECT_EQ(calls["setNumSamples"], (calls1(bytesOf(samples, 1))));
  EXPECT_EQ(calls["setSignalingMode"], (calls1(bytesOf(&signaling, 1))));
  // The suffix shows that subsystem 1 arrived as the instance. The after-lock request used
  // subsystem 0 and is found under the plain name.
  EXPECT_EQ(calls["afterIO.1"], (calls1(bytesOf(settling, 2))));
  EXPECT_EQ(calls["afterLock"], (calls1(bytesOf(settling, 1))));

  const uint32_t ids[] = {256, 261, 264};
  EXPECT_EQ(send<ops::IQConfigV1_sendMessage>(
                {.subsystem = 1, .componentIds = address(ids), .count = 3, .messageType = 8}),
            0);
  // Kind, instance, count, type. The kind 2 is not a field of the request; the operation supplies
  // it. The 1, 3 and 8 are the caller's.
  const uint32_t header[] = {2, 1, 3, 8};
  EXPECT_EQ(calls["sendMessage.header"], (calls1(bytesOf(header, 4))));
  EXPECT_EQ(calls["sendMessage"], (calls1(bytesOf(ids, 3))));

  // Zeroed first because the whole header is compared byte for byte, including the fields this
  // test does not set.
  wqtiqk::CalSynthHeader synth{};
  synth.uid = {0x40, 0x66, 0};
  synth.fraction = 100;
  const wqtiqk::CalSynthEntry entries[] = {{1, 2}, {3, 4}};
  EXPECT_EQ(send<ops::IQConfigV1_setSynthConfiguration>(
                {.header = address(&synth), .entries = address(entries), .count = 2}),
            0);
  EXPECT_EQ(calls["synth.header"], (calls1(bytesOf(&synth, 1))));
  EXPECT_EQ(calls["synth.entries"], (calls1(bytesOf(entries, 2))));

  const uint32_t times[] = {5, 6, 7};
  const uint32_t deltas[] = {50, 60, 70};
  EXPECT_EQ(send<ops::IQConfigV1_setSettlingAfterIODelta>({.subsystem = 1,
                                                           .component = {0x80, 1, 0},
                                                           .times = address(times),
                                                           .deltas = address(deltas),
                                                           .count = 3,
                                                           .timer = 1,
                                                           .decreasing = 1,
                                                           .interpolate = 0}),
            0);
  // Instance 1, component {0x80, 1, 0} as one word, count 3, then timer 1, decreasing 1 and
  // interpolate 0. Timer and decreasing share a value, so swapping those two would not show here.
  const uint32_t deltaHeader[] = {1, 0x00800100, 3, 1, 1, 0};
  EXPECT_EQ(calls["delta.header"], (calls1(bytesOf(deltaHeader, 6))));
  EXPECT_EQ(calls["delta.times"], (calls1(bytesOf(times, 3))));
  EXPECT_EQ(calls["delta.deltas"], (calls1(bytesOf(deltas, 3))));
}

TEST_F(ConfigRequests, IqCountZeroAndTheCopyCap) {
  EXPECT_EQ(send<ops::IQConfigV1_setSwitches>({.settings = 0, .count = 0}), 0);
  // Unlike the basecard family, a count of 0 does reach the manager, once, with an empty array.
  EXPECT_EQ(manager->calls["setSwitches"].size(), 1u);
  EXPECT_TRUE(manager->calls["setSwitches"][0].empty());
  const uint64_t blocks = kalsim::heap::outstandingBlocks();
  // Gives the oversized requests a readable address, so they are refused for their count and not
  // for a bad pointer.
  const uint32_t word = 0;
  // 16 MiB of records is the most one array may copy; the ADC samples are bounded the same way.
  EXPECT_EQ(send<ops::IQConfigV1_setCommonModeIQ>({.settings = address(&word), .count = (16u << 20) / 20 + 1}),
            kInvalid);
  EXPECT_EQ(send<ops::IQConfigV1_getADCSamples>({.samples = address(&word), .count = (16u << 20) / 16 + 1}),
            kInvalid);
  EXPECT_EQ(send<ops::IQConfigV1_setSettlingAfterIODelta>(
                {.times = address(&word), .deltas = address(&word), .count = 0xFFFFFFFF}),
            kInvalid);
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), blocks);
  // The one key is the setSwitches call from the start of the test; none of the oversized requests
  // reached the manager.
  EXPECT_EQ(manager->calls.size(), 1u);
}

TEST_F(ConfigRequests, IqCheckStatusRefusesAResultBufferBelowOneWordPerId) {
  // Id 42 is not looked up in the table here: getPrimitive returns the keyed fake for kind 2
  // whatever the id.
  const uint32_t ids[] = {42, 42, 42};
  int32_t results[4] = {-1, -1, -1, -1};
  // Nothing at all, room for one result, and one byte short of the 12 needed. A partly sufficient
  // buffer is refused as a whole, so the first result stays -1 too.
  for (uint32_t size : {0u, 4u, 11u}) {
    EXPECT_EQ(send<ops::IQConfigV1_checkStatus>({.subsystem = 0,
                                                 .componentIds = address(ids),
                                                 .count = 3,
                                                 .resultsSize = size,
                                                 .results = address(results)}),
              kTooSmall)
        << size;
  }
  EXPECT_EQ(results[0], -1);
  // A buffer larger than needed is accepted, and only three words are written: the fourth entry
  // stays -1 although the 16 bytes would cover it.
  EXPECT_EQ(send<ops::IQConfigV1_checkStatus>(
                {.componentIds = address(ids), .count = 3, .resultsSize = 16, .results = address(results)}),
            0);
  EXPECT_EQ(std::vector<int32_t>(results, results + 4), (std::vector<int32_t>{142, 142, 142, -1}));
}

TEST_F(ConfigRequests, IqSamplesFillTheCallersCountWithDefaultsBeyondTheMultimeters) {
  // Five entries for a request of four; the last one guards against a write past the caller's
  // count.
  qxfxptype::Number samples[5];
  std::memset(static_cast<void*>(samples), 0xEE, sizeof samples);
  ops::IQConfigV1_getADCSamples::Response response;
  EXPECT_EQ(send<ops::IQConfigV1_getADCSamples>(
                {.component = {0x400, 0, 0}, .samples = address(samples), .count = 4}, response),
            0);
  EXPECT_EQ(response.count, 255u); // what the multimeter reports, not what it wrote
  // 0x400 shifted by 16, with zeros for the other two parts of the component.
  EXPECT_EQ(manager->sampleUid, 0x04000000u);
  EXPECT_EQ(samples[0].raw(), -1000);
  EXPECT_EQ(samples[1].raw(), -1001);
  // The manager wrote only two samples. These hold a default Number and not the 0xEE pattern, so
  // the full requested count is copied back with defined contents.
  for (int i : {2, 3}) {
    EXPECT_EQ(samples[i].raw(), 0) << i;
    EXPECT_EQ(samples[i].getConfiguration(), qxfxptype::Configuration(false, 1, 1)) << i;
  }
  // The fifth sample must still hold the fill pattern in all of its 16 bytes.
  uint8_t beyond[16];
  std::memset(beyond, 0xEE, 16);
  EXPECT_EQ(std::memcmp(&samples[4], beyond, 16), 0);

  ops::IQConfigV1_getADCNumMeasurements::Response measurements;
  EXPECT_EQ(send<ops::IQConfigV1_getADCNumMeasurements>({.component = {0x400, 0, 1}}, measurements), 0);
  // The key of {0x400, 0, 1}: the last part lands in the lowest byte, so losing it would give the
  // key of the request above.
  EXPECT_EQ(measurements.count, 0x04000001u);
}

// The settling wait's time-out reaches the manager as the caller sent it (the wait is a compiled
// poll's, which the list engine runs, not a sleep of the driver).
TEST_F(ConfigRequests, IqSettlingAnswersAndTheTimeoutAsSent) {
  // The settled flag is written through the result address in the request, while the wait question
  // further down answers in its response.
  uint8_t settled = 0xEE;
  ops::IQConfigV1_isSettled::Response response;
  EXPECT_EQ(send<ops::IQConfigV1_isSettled>({.subsystem = 1, .timer = 0, .result = address(&settled)}, response), 0);
  EXPECT_EQ(settled, 1);
  ops::IQConfigV1_shouldWaitUntilSettledInKernel::Response wait;
  EXPECT_EQ(send<ops::IQConfigV1_shouldWaitUntilSettledInKernel>({.subsystem = 1, .timer = 0}, wait), 0);
  EXPECT_EQ(wait.waitInKernel, 0);
  EXPECT_EQ(send<ops::IQConfigV1_shouldWaitUntilSettledInKernel>({.subsystem = 1, .timer = 1}, wait), 0);
  EXPECT_EQ(wait.waitInKernel, 1);
  EXPECT_EQ(send<ops::IQConfigV1_configureSettlingIrq>(
                {.subsystem = 0, .timer = 1, .enable = 1, .interruptValue = 255}),
            0);

  struct Case {
    uint32_t timeout;
    int32_t status;
    uint32_t waited; // 0: no wait
  };
  // A time-out of 0 still reaches the manager and is logged as one wait of 0. The last accepted
  // value is 4294967; from 4294968 on the manager's error comes back unchanged.
  const Case cases[] = {{0, 0, 0}, {5000, 0, 5000}, {10000, 0, 10000}, {10001, 0, 10001},
                        {4294967, 0, 4294967}, {4294968, kValueOutOfRange, 0}, {0xFFFFFFFF, kValueOutOfRange, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout);
    // Cleared per case, so a refused time-out is not masked by the wait of the case before it.
    manager->waits.clear();
    EXPECT_EQ(send<ops::IQConfigV1_waitUntilSettled>({.subsystem = 0, .timer = 0, .timeout = c.timeout}), c.status);
    if (c.status == 0) {
      EXPECT_EQ(manager->waits, std::vector<uint32_t>{c.waited});
    } else {
      EXPECT_TRUE(manager->waits.empty());
    }
  }
}

TEST_F(ConfigRequests, IqReadinessSetGainsAndTheInitializationCheck) {
  // The field's value has no effect on the answer; only the device's readiness does.
  EXPECT_EQ(send<ops::IQConfigV1_checkInitializationStatus>({.unused = 77}), 0);
  EXPECT_EQ(rig.device->lastLevel, nQX9713K000::kDriverStatusIqDaughterCards);
  // From here on the IQ level is not ready. Both the check and an ordinary IQ request return the
  // code set for that stage.
  rig.device->failStage(3, -52018);
  EXPECT_EQ(send<ops::IQConfigV1_checkInitializationStatus>({}), -52018);
  const ConfigV1ki::SwitchSetting switches[] = {{1, {0x80, 1, 0}}};
  EXPECT_EQ(send<ops::IQConfigV1_setSwitches>({.settings = address(switches), .count = 1}), -52018);
  // iqmanip needs the basecard only.
  EXPECT_EQ(send<ops::iqmanip_programScaleDataByTwo>({.subsystem = 0, .scaleByTwo = 1}), 0);
  // With every level failing, setGains still answers kNotProvided, so it does not ask for
  // readiness first.
  for (uint32_t level = 1; level <= 4; ++level) rig.device->failStage(level, -52024);
  EXPECT_EQ(send<ops::IQConfigV1_setGains>({}), kNotProvided);
  // An error that is already in the request is returned in place of kNotProvided.
  EXPECT_EQ(send<ops::IQConfigV1_setGains>({.status = -5}), -5);
  // The setSwitches above was stopped by the guard, and the scale request is not logged by the
  // fake, so the map is still empty.
  EXPECT_TRUE(manager->calls.empty());
}

TEST_F(ConfigRequests, IqManipulationByInstance) {
  // The code comes from the recording manager, which accepts instance 0 only. It shows that the
  // subsystem is passed on as the instance.
  EXPECT_EQ(send<ops::iqmanip_programScaleDataByTwo>({.subsystem = 1, .scaleByTwo = 1}), -52006);
  // The base manager's converter choice: instance 2 is neither side.
  EXPECT_EQ(send<ops::iqmanip_programIQRouting>({.subsystem = 2, .value0 = 1}), kOutOfRange);
  EXPECT_EQ(send<ops::iqmanip_programIQChannelConfiguration>({.subsystem = 2, .value0 = 1}), kOutOfRange);
}

// The collection's temperature and power reads light up once it hands out a manager: they are the
// manager's own reads.
struct CollectionWithManager : nQX9713K000::IoctlCollection {
  CollectionWithManager() : IoctlCollection(nullptr) {}
  // The collection's templated reads are given this type as their argument and get the manager
  // through this method.
  IqManager* getPrimitiveManager() { return manager; }
  IqManager* manager = nullptr;
};

TEST_F(ConfigRequests, CollectionForwardsTemperatureAndPowerToTheManager) {
  CollectionWithManager collection;
  collection.manager = &*manager;
  // Starts from the same 0 and 1 as the direct read below, so the two sides still agree if a read
  // returns without writing its outputs.
  uint32_t first = 0, second = 1;
  tStatus status;
  collection.getTemperature<CollectionWithManager>(3, 1, first, second, status);
  int32_t sum = 0, divisor = 1;
  // The expected values come from asking the manager directly, so the test does not depend on what
  // the simulated board reports. Each status is reused for the power read on both sides, so an
  // error left by the first read affects both alike.
  tStatus direct;
  manager->readTemperature(3, 1, &sum, &divisor, direct);
  EXPECT_EQ(status.getCode(), direct.getCode());
  // The first output is the sum and the second the divisor; the collection passes them on
  // undivided.
  EXPECT_EQ(static_cast<int32_t>(first), sum);
  EXPECT_EQ(static_cast<int32_t>(second), divisor);
  uint32_t power = 0;
  int32_t directPower = 0;
  collection.getModulePowerConsumption<CollectionWithManager>(power, status);
  manager->readPowerConsumption(&directPower, direct);
  EXPECT_EQ(status.getCode(), direct.getCode());
  EXPECT_EQ(static_cast<int32_t>(power), directPower);

  collection.manager = nullptr;
  tStatus missing;
  // A fresh status is used so that the code can only come from this call.
  collection.getTemperature<CollectionWithManager>(3, 1, first, second, missing);
  EXPECT_EQ(missing.getCode(), kNotBuilt);
}

} // namespace
