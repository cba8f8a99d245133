// The stream-kernel glue on the stand-in stream kernel: registration of devices and endpoints,
// the dispatch of call records to the interfaces' operations, and its refusals.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fpga_interface/p2p/stream_kernel_glue.h"
#include "kalsim/kalsim.h"
#include "kalsim/stream.h"
#include "support/platform_fixture.h"

namespace {

using kalsim::stream::CallRecord;
using kalsim::stream::Report;
using namespace nQXP2P;

// One journal entry. Both arguments are widened to 64 bits, so pointers, addresses, attributes and
// plain values are compared in the same way, and an argument the operation lacks stays 0.
struct Call {
  std::string name;
  uint64_t first;
  uint64_t second;
};

// Turns an argument into the 64-bit form kept in a Call. An 8-byte type, such as a pointer on a
// 64-bit build, is copied bit for bit. The branch has to be chosen at compile time, because
// static_cast from a pointer to an integer does not compile.
template <typename T> uint64_t raw(T value) {
  if constexpr (sizeof(T) == 8) {
    return __builtin_bit_cast(uint64_t, value);
  } else {
    return static_cast<uint64_t>(value);
  }
}

// Interfaces whose operations note their name and arguments and answer `answer`.
struct Journal {
  // Oldest call first. Tests clear it before sending a record, so an empty journal afterwards
  // proves that no stub was reached.
  std::vector<Call> calls;
  int32_t answer = 0;
  // Notes the call before answering, so an operation told to fail still leaves its entry. The name
  // is copied into a std::string.
  int32_t note(const char* name, uint64_t first = 0, uint64_t second = 0) {
    calls.push_back(Call{name, first, second});
    return answer;
  }
};

// Holds the journal by reference, so the journal must outlive the stub. The info pointer is only
// noted, not written through, which lets a test pass the address of any variable.
class StubDevice : public iPeerDevice {
public:
  explicit StubDevice(Journal& journal) : journal_(journal) {}
  int32_t GetDeviceInfo(tP2PDeviceInfo* info) override { return journal_.note("GetDeviceInfo", raw(info)); }

private:
  Journal& journal_;
};

// The operations shared by both endpoint interfaces, written once over the interface type. Output
// pointers are noted as numbers and their targets stay untouched.
template <typename tInterface> class StubEndpoint : public tInterface {
public:
  explicit StubEndpoint(Journal& journal) : journal_(journal) {}
  int32_t Reserve() override { return journal_.note("Reserve"); }
  int32_t Configure() override { return journal_.note("Configure"); }
  int32_t Start() override { return journal_.note("Start"); }
  int32_t Stop() override { return journal_.note("Stop"); }
  int32_t Unconfigure() override { return journal_.note("Unconfigure"); }
  int32_t Unreserve() override { return journal_.note("Unreserve"); }
  int32_t GetCapabilities(uint32_t* value) override { return journal_.note("GetCapabilities", raw(value)); }
  int32_t GetP2PVersion(tPeerEndpointP2PVersion* current, tPeerEndpointP2PVersion* oldest) override {
    return journal_.note("GetP2PVersion", raw(current), raw(oldest));
  }

protected:
  Journal& journal_;
};

class StubSource : public StubEndpoint<iSourcePeerEndpoint> {
public:
  using StubEndpoint::StubEndpoint;
  int32_t Flush() override { return journal_.note("Flush"); }
  // The attribute goes into the journal by implicit conversion to uint64_t, so attribute 5 is
  // noted as 5.
  int32_t SetAttribute(tSourcePeerEndpointAttribute attribute, uint32_t value) override {
    return journal_.note("SetAttribute", attribute, value);
  }
  int32_t GetAttribute(tSourcePeerEndpointAttribute attribute, uint32_t* value) override {
    return journal_.note("GetAttribute", attribute, raw(value));
  }
  int32_t SetDestination(uintptr_t address, uint32_t size) override {
    return journal_.note("SetDestination", address, size);
  }
  int32_t GetSATCRPhysicalAddress(uintptr_t* address) override {
    return journal_.note("GetSATCRPhysicalAddress", raw(address));
  }
  int32_t SetNotificationAddress(uintptr_t address, uint32_t size) override {
    return journal_.note("SetNotificationAddress", address, size);
  }
};

class StubSink : public StubEndpoint<iSinkPeerEndpoint> {
public:
  using StubEndpoint::StubEndpoint;
  int32_t SetAttribute(tSinkPeerEndpointAttribute attribute, uint32_t value) override {
    return journal_.note("SetAttribute", attribute, value);
  }
  int32_t GetAttribute(tSinkPeerEndpointAttribute attribute, uint32_t* value) override {
    return journal_.note("GetAttribute", attribute, raw(value));
  }
  int32_t SetSourceSATCRPhysicalAddress(uintptr_t address) override {
    return journal_.note("SetSourceSATCRPhysicalAddress", address);
  }
  int32_t GetBufferAddress(uintptr_t* address, uint32_t* size) override {
    return journal_.note("GetBufferAddress", raw(address), raw(size));
  }
  int32_t GetNotificationAddress(uintptr_t* address, uint32_t* size) override {
    return journal_.note("GetNotificationAddress", raw(address), raw(size));
  }
};

// Starts each test with one device that has a source and a sink registered, all three stubs
// writing to one journal.
class GlueTest : public qxtest::PlatformTest {
protected:
  // The order matters: registration needs the module state, and the endpoints name their device by
  // the identifier that the device registration has just filled in.
  void SetUp() override {
    PlatformTest::SetUp();
    ASSERT_EQ(qxstreamkiModuleInit(), 0);
    ASSERT_EQ(qxstreamkiRegisterDevice(&device, &deviceId), 0);
    ASSERT_EQ(qxstreamkiRegisterEndpoint(&deviceId, &source, &sourceId), 0);
    ASSERT_EQ(qxstreamkiRegisterEndpoint(&deviceId, &sink, &sinkId), 0);
  }
  void TearDown() override {
    // Unregistering the device takes its remaining endpoints along, so they need no calls here. A
    // test that unregisters the device itself must set deviceId to 0 to skip this step.
    if (deviceId != 0) qxstreamkiUnregisterDevice(&deviceId);
    // Gives back the use taken in SetUp. A test that calls init or exit itself must leave exactly
    // one use open for this call.
    qxstreamkiModuleExit();
    PlatformTest::TearDown();
  }

  // Declared before the stubs because they bind to it: members are built in declaration order and
  // destroyed in reverse.
  Journal journal;
  StubDevice device{journal};
  StubSource source{journal};
  StubSink sink{journal};
  // 0 means that no device is registered; a successful registration gives a nonzero identifier.
  uint16_t deviceId = 0;
  tEndpointId sourceId = 0, sinkId = 0;
};

TEST_F(GlueTest, identifiersFollowTheRuleAndTheRecordsCarryTheObjects) {
  EXPECT_NE(deviceId, 0);
  // An endpoint identifier carries its device in the upper 16 bits and its own nonzero number in
  // the lower 16. Number 1 on device 3, for example, would be 0x00030001.
  EXPECT_EQ(sourceId >> 16, deviceId);
  EXPECT_EQ(sinkId >> 16, deviceId);
  EXPECT_NE(sourceId & 0xFFFF, 0u);
  EXPECT_NE(sourceId, sinkId);
  // The stream kernel got records with the identifier at 0 and the object at 8, and the kinds the
  // endpoints report.
  const auto devices = kalsim::stream::devices();
  // Must stop the test on failure, since devices[0] is read next.
  ASSERT_EQ(devices.size(), 1u);
  uint64_t object = 0;
  std::memcpy(&object, static_cast<const uint8_t*>(devices[0].record) + 8, 8);
  // The record holds the interface pointer. The cast to the interface applies any base-class
  // offset, so the comparison does not depend on how the stub is laid out.
  EXPECT_EQ(object, reinterpret_cast<uint64_t>(static_cast<iPeerDevice*>(&device)));
  const auto registered = kalsim::stream::findEndpoint(sinkId);
  ASSERT_TRUE(registered.has_value());
  // The kinds reported at registration, 8 for the sink and 4 for the source, are the same numbers
  // that select the interface in a call record.
  EXPECT_EQ(registered->kind, 8u);
  std::memcpy(&object, static_cast<const uint8_t*>(registered->record) + 8, 8);
  EXPECT_EQ(object, reinterpret_cast<uint64_t>(static_cast<iPeerEndpoint*>(&sink)));
  EXPECT_EQ(kalsim::stream::findEndpoint(sourceId)->kind, 4u);
}

// How a method's arguments lie in its record.
enum class Layout { None, Pointer, TwoPointers, AttributeValue, AttributePointer, Address, AddressValue };

struct Entry {
  uint32_t kind;
  uint32_t method;
  const char* name;
  Layout layout;
  // Size of the whole record, counting the 12 bytes before the arguments. 32-bit attributes start
  // at 12, while pointers and addresses sit at multiples of 8. An attribute and a value end at 20,
  // one pointer at 16 ends at 24, and an address with a 32-bit value ends at 28 and is rounded up
  // to 32.
  uint32_t size;
  // Such an entry writes two 32-bit version words and leaves the journal empty, so it is checked
  // through those words instead.
  bool version; // answered by the interface itself
};

// The dispatch table: every operation with its record size.
const Entry kEntries[] = {
    {1, 0, "GetInterfaceVersion_iPeerDevice", Layout::TwoPointers, 32, true},
    {1, 1, "GetDeviceInfo", Layout::Pointer, 24, false},
    {2, 0, "GetInterfaceVersion_iPeerEndpoint", Layout::TwoPointers, 32, true},
    {2, 1, "Reserve", Layout::None, 12, false},
    {2, 2, "Configure", Layout::None, 12, false},
    {2, 3, "Start", Layout::None, 12, false},
    {2, 4, "Stop", Layout::None, 12, false},
    {2, 5, "Unconfigure", Layout::None, 12, false},
    {2, 6, "Unreserve", Layout::None, 12, false},
    {2, 7, "GetCapabilities", Layout::Pointer, 24, false},
    {2, 8, "GetP2PVersion", Layout::TwoPointers, 32, false},
    {4, 0, "GetInterfaceVersion_iSourcePeerEndpoint", Layout::TwoPointers, 32, true},
    {4, 1, "Flush", Layout::None, 12, false},
    {4, 2, "SetAttribute", Layout::AttributeValue, 20, false},
    {4, 3, "GetAttribute", Layout::AttributePointer, 24, false},
    {4, 4, "SetDestination", Layout::AddressValue, 32, false},
    {4, 5, "GetSATCRPhysicalAddress", Layout::Pointer, 24, false},
    {4, 6, "SetNotificationAddress", Layout::AddressValue, 32, false},
    {8, 0, "GetInterfaceVersion_iSinkPeerEndpoint", Layout::TwoPointers, 32, true},
    {8, 1, "SetAttribute", Layout::AttributeValue, 20, false},
    {8, 2, "GetAttribute", Layout::AttributePointer, 24, false},
    {8, 3, "SetSourceSATCRPhysicalAddress", Layout::Address, 24, false},
    {8, 4, "GetBufferAddress", Layout::TwoPointers, 32, false},
    {8, 5, "GetNotificationAddress", Layout::TwoPointers, 32, false},
};

TEST_F(GlueTest, everyEntryUnpacksItsRecordAndAnswersWithTheOperationsResult) {
  ASSERT_EQ(std::size(kEntries), 24u);
  // Wider than 32 bits, so an address cut to its lower half on the way would show.
  constexpr uint64_t kAddress = 0x123456789ABCull;
  for (const Entry& e : kEntries) {
    SCOPED_TRACE(std::to_string(e.kind) + "/" + std::to_string(e.method) + " " + e.name);
    uint64_t first = 0x5555, second = 0x6666;
    uint32_t firstWord = 0, secondWord = 0;
    // For each entry the arguments are placed at the offsets of its layout, and the same values
    // are written to `expected` for comparison with the journal.
    CallRecord record(e.kind, e.method, e.size);
    Call expected{e.name, 0, 0};
    switch (e.layout) {
    case Layout::None:
      break;
    case Layout::Pointer:
      record.putPointer(16, &first);
      expected.first = reinterpret_cast<uint64_t>(&first);
      break;
    case Layout::TwoPointers:
      // Version entries really write through these pointers, so they get the 32-bit words checked
      // below. For the others only the address matters. The cast gives both branches the common
      // type void*.
      record.putPointer(16, e.version ? static_cast<void*>(&firstWord) : &first);
      record.putPointer(24, e.version ? static_cast<void*>(&secondWord) : &second);
      expected.first = reinterpret_cast<uint64_t>(&first);
      expected.second = reinterpret_cast<uint64_t>(&second);
      break;
    case Layout::AttributeValue:
      record.put32(12, 5);
      record.put32(16, 0xC0FFEE);
      expected.first = 5;
      expected.second = 0xC0FFEE;
      break;
    case Layout::AttributePointer:
      record.put32(12, 5);
      // The attribute fills bytes 12 to 15, so the pointer follows at 16 without a gap.
      record.putPointer(16, &first);
      expected.first = 5;
      expected.second = reinterpret_cast<uint64_t>(&first);
      break;
    case Layout::Address:
      record.put64(16, kAddress);
      expected.first = kAddress;
      break;
    case Layout::AddressValue:
      record.put64(16, kAddress);
      // The 32-bit value follows the 8-byte address, which occupies 16 to 23.
      record.put32(24, 0xBEEF);
      expected.first = kAddress;
      expected.second = 0xBEEF;
      break;
    }
    // Kind 1 goes to the device and kind 8 to the sink. Kinds 2 and 4 go to the source, so the
    // operations common to both endpoint interfaces are exercised on the source.
    auto send = [&](CallRecord& r) {
      if (e.kind == 1) return kalsim::stream::callDevice(deviceId, r);
      return kalsim::stream::callEndpoint(e.kind == 8 ? sinkId : sourceId, r);
    };

    // Any other size reaches nothing.
    for (uint32_t size : {e.size == 12 ? 16 : e.size - 4, e.size + 4}) {
      // A 24-byte entry is tried at 20 and 28. A 12-byte entry is tried at 16 only, because 8
      // would end before the result word and the check of result() could not hold; that case has
      // its own test.
      CallRecord wrong(e.kind, e.method, size);
      // Copies the arguments as well, so the size is the only difference from the good record.
      // Offsets 12 to 35 are touched whatever the declared size, so the record's storage must
      // reach that far.
      std::memcpy(wrong.data() + 12, record.data() + 12, 24);
      journal.calls.clear();
      EXPECT_EQ(send(wrong), -308002) << size;
      EXPECT_EQ(wrong.result(), -308002);
      EXPECT_TRUE(journal.calls.empty());
    }

    journal.calls.clear();
    // A nonzero answer shows that the operation's own result is passed on, not a fixed success
    // code. Version entries do not ask the stub and answer 0.
    journal.answer = e.version ? 0 : 17;
    EXPECT_EQ(send(record), journal.answer);
    // The result must arrive both as the return value and in the record.
    EXPECT_EQ(record.result(), journal.answer);
    if (e.version) {
      EXPECT_TRUE(journal.calls.empty());
      EXPECT_EQ(firstWord, 100u);
      EXPECT_EQ(secondWord, 100u);
      continue;
    }
    // Exactly one call, so an operation dispatched twice fails too. It must stop the test, since
    // calls[0] is read next.
    ASSERT_EQ(journal.calls.size(), 1u);
    EXPECT_EQ(journal.calls[0].name, expected.name);
    EXPECT_EQ(journal.calls[0].first, expected.first);
    EXPECT_EQ(journal.calls[0].second, expected.second);
  }
}

TEST_F(GlueTest, aRecordShorterThanItsHeaderIsNotWrittenTo) {
  // The declared size of 8 ends just before the word at offset 8. The marker put there must
  // survive, because a refusal may not write its code past the end of the record.
  CallRecord record(2, 1, 8);
  record.put32(8, 0x5A5A5A5A);
  EXPECT_EQ(kalsim::stream::callEndpoint(sourceId, record), -308002);
  EXPECT_EQ(record.get32(8), 0x5A5A5A5Au);
  EXPECT_TRUE(journal.calls.empty());
}

TEST_F(GlueTest, callsNamingNoMethodNoInterfaceOrTheWrongObjectReachNothing) {
  struct Case {
    const char* name;
    uint32_t kind;
    uint32_t method;
    uint32_t size;
    // 1 is the source, 2 the sink, and 3 the source's number under the next device identifier.
    uint32_t endpoint; // 0: the device
    // -308001 stands for an unknown method, -308002 for an unknown kind and -308007 for an
    // endpoint that is not found or is of the other kind. The -308007 cases use the correct size
    // for their method, so a size refusal cannot hide the code under test.
    int32_t code;
  } const cases[] = {
      {"method 2 of the peer device", 1, 2, 12, 0, -308001},
      {"method 9 of an endpoint", 2, 9, 12, 1, -308001},
      {"method 7 of a source", 4, 7, 12, 1, -308001},
      {"method 6 of a sink", 8, 6, 12, 2, -308001},
      {"kind 3", 3, 0, 12, 1, -308002},
      {"kind 0", 0, 0, 12, 1, -308002},
      {"sink call naming the source", 8, 1, 20, 1, -308007},
      {"source call naming the sink", 4, 1, 12, 2, -308007},
      {"endpoint of another device", 2, 1, 12, 3, -308007},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For selector 3, a source 0x00030001 becomes 0x00040001: a known endpoint number under a
    // device the fixture did not register.
    const uint32_t endpoint = c.endpoint == 1   ? sourceId
                              : c.endpoint == 2 ? sinkId
                              : c.endpoint == 3 ? ((deviceId + 1u) << 16) | (sourceId & 0xFFFF)
                                                : 0;
    CallRecord record(c.kind, c.method, c.size);
    journal.calls.clear();
    // The device argument is taken from the upper half of the endpoint identifier, so the two
    // agree even in the case of the other device. Without an endpoint it is the fixture's device.
    EXPECT_EQ(kalsim::stream::callThrough(deviceId, static_cast<uint16_t>(endpoint != 0 ? endpoint >> 16 : deviceId),
                                          endpoint, record),
              c.code);
    EXPECT_EQ(record.result(), c.code);
    EXPECT_TRUE(journal.calls.empty());
  }
}

TEST_F(GlueTest, anEndpointIdentifierWithoutADevicePartFindsNothing) {
  // Keeps only the endpoint's own number, which leaves 0 where the device identifier belongs.
  const tEndpointId local = sourceId & 0xFFFF;
  CallRecord reserve(2, 1, 12);
  EXPECT_EQ(kalsim::stream::callThrough(deviceId, 0, local, reserve), -308007);
  EXPECT_TRUE(journal.calls.empty());
  // Method and size are valid for GetDeviceInfo, so the zero device identifier is the only reason
  // for refusal.
  CallRecord info(1, 1, 24);
  uint8_t bytes[3] = {};
  info.putPointer(16, bytes);
  EXPECT_EQ(kalsim::stream::callThrough(deviceId, 0, 0, info), -308003);
  // Unregistration looks for the device first and reports -308003, whereas the call above reported
  // the missing endpoint with -308007.
  EXPECT_EQ(qxstreamkiUnregisterEndpoint(&local), -308003);
  const uint16_t none = 0;
  // A nonzero start value, so the check below proves that a refused registration resets the output
  // to 0.
  tEndpointId id = 77;
  StubSource another(journal);
  EXPECT_EQ(qxstreamkiRegisterEndpoint(&none, &another, &id), -308003);
  EXPECT_EQ(id, 0u);
}

TEST_F(GlueTest, registeringTwiceIsRefusedAndNothingReachesTheStreamKernel) {
  // Drops the reports of the registrations made in SetUp; otherwise the history could not be empty
  // below.
  kalsim::stream::clearHistory();
  tEndpointId again = 1;
  EXPECT_EQ(qxstreamkiRegisterEndpoint(&deviceId, &sink, &again), -308006);
  EXPECT_EQ(again, 0u);
  uint16_t deviceAgain = 1;
  EXPECT_EQ(qxstreamkiRegisterDevice(&device, &deviceAgain), -308010);
  EXPECT_EQ(deviceAgain, 0);
  EXPECT_TRUE(kalsim::stream::history().empty());
  // Null outputs.
  EXPECT_EQ(qxstreamkiRegisterDevice(&device, nullptr), -308004);
  EXPECT_EQ(qxstreamkiRegisterEndpoint(&deviceId, &sink, nullptr), -308004);
}

TEST_F(GlueTest, aRefusedRegistrationLeavesNoNodeBehind) {
  StubSource another(journal);
  tEndpointId id = 5;
  // Makes the next endpoint registration in the stream kernel fail with this code; the one after
  // it succeeds.
  kalsim::faults::failNth(kalsim::FaultPoint::StreamEndpointRegistration, 1, -51405);
  EXPECT_EQ(qxstreamkiRegisterEndpoint(&deviceId, &another, &id), -51405); // the stream kernel's code as it stands
  EXPECT_EQ(id, 0u);
  // The same object again: a node left over from the failed attempt would make this a double
  // registration, refused with -308006.
  EXPECT_EQ(qxstreamkiRegisterEndpoint(&deviceId, &another, &id), 0);
  EXPECT_NE(id, 0u);

  // The same check for devices needs a second device object, since the fixture's own is already
  // registered.
  Journal other;
  StubDevice second(other);
  uint16_t secondId = 9;
  kalsim::faults::failNth(kalsim::FaultPoint::StreamDeviceRegistration, 1, -51352);
  EXPECT_EQ(qxstreamkiRegisterDevice(&second, &secondId), -51352);
  EXPECT_EQ(secondId, 0);
  EXPECT_EQ(qxstreamkiRegisterDevice(&second, &secondId), 0);
  EXPECT_NE(secondId, 0);
  EXPECT_NE(secondId, deviceId);
  // TearDown knows only the fixture's device, so this one has to be unregistered here, while its
  // stub still exists.
  EXPECT_EQ(qxstreamkiUnregisterDevice(&secondId), 0);

  // No node memory.
  kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 1);
  StubSink third(journal);
  // The failed allocation gives the glue's own code, unlike the stream kernel's codes above, which
  // are handed on unchanged.
  EXPECT_EQ(qxstreamkiRegisterEndpoint(&deviceId, &third, &id), -308000);
}

TEST_F(GlueTest, unregisteringAnEndpointDropsItsNodeWhateverTheStreamKernelSays) {
  // The stream kernel's refusal is returned to the caller, yet the node must be gone afterwards.
  kalsim::faults::failNth(kalsim::FaultPoint::StreamEndpointUnregistration, 1, -51101);
  EXPECT_EQ(qxstreamkiUnregisterEndpoint(&sourceId), -51101);
  // The glue forgot it: a second unregistration finds no endpoint, and it can register again.
  EXPECT_EQ(qxstreamkiUnregisterEndpoint(&sourceId), -308007);
  CallRecord reserve(2, 1, 12);
  // The device is still registered, so -308007 comes from the missing endpoint alone.
  EXPECT_EQ(kalsim::stream::callThrough(deviceId, deviceId, sourceId, reserve), -308007);
  tEndpointId id = 0;
  EXPECT_EQ(qxstreamkiRegisterEndpoint(&deviceId, &source, &id), 0);
}

TEST_F(GlueTest, unregisteringTheDeviceUnregistersItsEndpointsFirstOneCallEach) {
  kalsim::stream::clearHistory();
  // Kept because deviceId is set to 0 below, while the last checks still need the old identifier.
  const uint16_t id = deviceId;
  EXPECT_EQ(qxstreamkiUnregisterDevice(&deviceId), 0);
  deviceId = 0;
  const auto history = kalsim::stream::history();
  // Two endpoints and one device. The endpoints come in the order they were registered, source
  // before sink, and the device follows once both are gone.
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].what, Report::UnregisterEndpoint);
  EXPECT_EQ(history[0].id, sourceId);
  EXPECT_EQ(history[1].what, Report::UnregisterEndpoint);
  EXPECT_EQ(history[1].id, sinkId);
  EXPECT_EQ(history[2].what, Report::UnregisterDevice);
  EXPECT_EQ(history[2].id, id);
  EXPECT_TRUE(kalsim::stream::endpoints().empty());
  EXPECT_TRUE(kalsim::stream::devices().empty());
  EXPECT_EQ(qxstreamkiUnregisterDevice(&id), -308003);
}

TEST_F(GlueTest, theStandInWaitsForCallsInFlightBeforeAnUnregistrationReturns) {
  // A Start that is still running while the endpoint is being unregistered.
  class SlowSink : public StubSink {
  public:
    using StubSink::StubSink;
    // Stays inside the call until the test releases it, then notes whether the unregistration had
    // already returned. It writes nothing to the journal, which therefore stays empty to the end.
    int32_t Start() override {
      entered = true;
      while (!release) std::this_thread::yield();
      // Give an unregistration that does not wait the chance to return before this one does.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      sawUnregistered = unregistered.load();
      return 0;
    }
    // Shared between the test's threads, hence atomic.
    std::atomic<bool> entered{false}, release{false}, unregistered{false};
    // Starts as true so that a Start that never ran would fail the final check. A plain bool is
    // enough, because it is read only after the calling thread has been joined.
    bool sawUnregistered = true;
  };
  SlowSink slow(journal);
  tEndpointId slowId = 0;
  ASSERT_EQ(qxstreamkiRegisterEndpoint(&deviceId, &slow, &slowId), 0);
  std::thread caller([&] {
    CallRecord start(2, 3, 12);
    EXPECT_EQ(kalsim::stream::callEndpoint(slowId, start), 0);
  });
  while (!slow.entered) std::this_thread::yield();
  // Started only once Start has been entered, so a call is certain to be in flight.
  std::thread unregistering([&] {
    EXPECT_EQ(qxstreamkiUnregisterEndpoint(&slowId), 0);
    // Set only after the unregistration has returned. If Start still reads false, the
    // unregistration was waiting for it.
    slow.unregistered = true;
  });
  // Once its unregistration has begun, no new call reaches the endpoint. (Method 9 reaches the glue
  // and no further while the endpoint is still reachable.)
  for (;;) {
    // Harmless to repeat, because the glue refuses method 9 with -308001 before touching the
    // object. The loop ends when the stream kernel no longer finds the endpoint, which shows that
    // the unregistration is under way.
    CallRecord probe(2, 9, 12);
    const int32_t answer = kalsim::stream::callEndpoint(slowId, probe);
    if (answer == kalsim::stream::kCodeNotRegistered) break;
    EXPECT_EQ(answer, -308001);
    std::this_thread::yield();
  }
  // Only now may Start finish. Released earlier, it could end before the unregistration began, and
  // nothing would have been waited for.
  slow.release = true;
  caller.join();
  unregistering.join();
  EXPECT_FALSE(slow.sawUnregistered);
  EXPECT_TRUE(journal.calls.empty()); // no Reserve reached it
}

TEST_F(GlueTest, theModuleStateLastsUntilItsLastUser) {
  // A second use on top of the one from SetUp. The exit that follows gives it back, and the
  // registered endpoint must still answer.
  ASSERT_EQ(qxstreamkiModuleInit(), 0);
  ASSERT_EQ(qxstreamkiModuleExit(), 0);
  CallRecord reserve(2, 1, 12);
  EXPECT_EQ(kalsim::stream::callEndpoint(sourceId, reserve), 0);
  EXPECT_EQ(qxstreamkiUnregisterDevice(&deviceId), 0);
  deviceId = 0;
  // Gives back the last use, so the module state ends here.
  ASSERT_EQ(qxstreamkiModuleExit(), 0);
  // Without a module state nothing registers.
  uint16_t id = 0;
  EXPECT_EQ(qxstreamkiRegisterDevice(&device, &id), -52000);
  ASSERT_EQ(qxstreamkiModuleInit(), 0); // for TearDown
}

TEST_F(GlueTest, aLockThatCannotBeCreatedFailsTheOperationAndIsCreatedLater) {
  // A fresh module state: its locks are created by the first operation that needs them.
  EXPECT_EQ(qxstreamkiUnregisterDevice(&deviceId), 0);
  deviceId = 0;
  ASSERT_EQ(qxstreamkiModuleExit(), 0);
  ASSERT_EQ(qxstreamkiModuleInit(), 0);
  // Armed after the new init, so it hits the first lock that the registration tries to create.
  kalsim::faults::failNth(kalsim::FaultPoint::MutexCreation, 1);
  uint16_t id = 0;
  EXPECT_EQ(qxstreamkiRegisterDevice(&device, &id), -52000);
  // The failure came before the stream kernel was told of the device.
  EXPECT_TRUE(kalsim::stream::devices().empty());
  // The same call now succeeds, so the failed creation was not remembered and the lock is created
  // on this second attempt.
  EXPECT_EQ(qxstreamkiRegisterDevice(&device, &id), 0);
  // Hands the new identifier to TearDown, which unregisters the device.
  deviceId = id;
}

} // namespace
