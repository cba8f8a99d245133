// Properties, the stop sequence with the child node, and the final release.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "device_fixture.h"
#include "kalsim/bus.h"

namespace devtest {
namespace {

// Tests how the framework publishes properties and how it takes a device down. The property tests
// pass null-terminated entry lists to the registration and look the results up in the simulated
// user view; withdrawal works through the handle stored in an entry. The stop tests give a started
// device an owner, a child node and a bus worker, then run the stop callback, which polls until
// the node has stopped, and the destroy callback, which waits until the node is gone. A gate
// shared with the node's destroy callback lets a test look at the device between those two steps.
tPropertyEntry entry(const char* name, uint64_t type) {
  // Value-initialised, so the fields a test does not set, the handle among them, start out empty.
  tPropertyEntry e{};
  e.name = name;
  e.type = type;
  return e;
}

// Needs no device, because registerPropertyList is static and works on the list it is given.
class Properties : public qxtest::PlatformTest {};

TEST_F(Properties, valuesAndSizesByType) {
  tPropertyEntry number = entry("number", kPropertyTypeSigned32);
  number.value.signed32 = -3;
  tPropertyEntry identifier = entry("identifier", kPropertyTypeUnsigned32);
  identifier.value.unsigned32 = 0x9713;
  tPropertyEntry text = entry("text", kPropertyTypeText);
  text.value.text = "abc";
  tPropertyEntry empty = entry("empty", kPropertyTypeText);
  empty.value.text = "";
  tPropertyEntry none = entry("none", kPropertyTypeText);
  none.value.text = nullptr;
  tPropertyEntry wide = entry("wide", kPropertyTypeUnsigned64);
  wide.value.unsigned64 = 0x0102030405060708ull;
  const uint8_t blob[3] = {9, 8, 7};
  tPropertyEntry bytes = entry("bytes", kPropertyTypeBytes);
  // A byte entry splits its content: the length sits in value, the address of the bytes in data.
  bytes.value.count = 3;
  bytes.data = blob;
  tPropertyEntry* list[] = {&number, &identifier, &text, &empty, &none, &wide, &bytes, nullptr};

  // Only its address matters, as the owner that each registered property has to carry.
  int owner = 0;
  tStatus status;
  tDevice::registerPropertyList(nQXKAL200_kPropertyDevice, &owner, list, status);
  ASSERT_TRUE(status.isClean());
  // A text counts its closing zero, so "abc" takes 4 bytes, while an empty text and a null one
  // both take 1. Numbers take their width, and the byte entry takes its count of 3.
  const struct {
    const char* name;
    size_t size;
  } expected[] = {{"number", 4}, {"identifier", 4}, {"text", 4}, {"empty", 1}, {"none", 1}, {"wide", 8}, {"bytes", 3}};
  for (const auto& e : expected) {
    auto found = kalsim::user::findProperty(nQXKAL200_kPropertyDevice, e.name);
    ASSERT_TRUE(found.has_value()) << e.name;
    EXPECT_EQ(found->value.size(), e.size) << e.name;
    EXPECT_EQ(found->owner, &owner);
  }
  uint32_t value = 0;
  std::memcpy(&value, kalsim::user::findProperty(0, "identifier")->value.data(), 4);
  EXPECT_EQ(value, 0x9713u);
  EXPECT_EQ(kalsim::user::findProperty(0, "text")->value, (std::vector<uint8_t>{'a', 'b', 'c', 0}));

  tDevice::unregisterPropertyList(list);
  EXPECT_TRUE(kalsim::user::properties().empty());
  // A cleared handle keeps an entry from pointing at a property that is gone.
  for (tPropertyEntry** e = list; *e != nullptr; ++e) EXPECT_EQ((*e)->handle, nullptr);
}

TEST_F(Properties, failurePartWayWithdrawsOnlyTheEntriesAlreadyRegistered) {
  tPropertyEntry a = entry("a", kPropertyTypeUnsigned32);
  tPropertyEntry b = entry("b", kPropertyTypeUnsigned32);
  tPropertyEntry c = entry("c", kPropertyTypeUnsigned32);
  tPropertyEntry d = entry("d", kPropertyTypeUnsigned32);
  tPropertyEntry* list[] = {&a, &b, &c, &d, nullptr};
  // A handle left in a later entry (from elsewhere) must not be withdrawn.
  int other = 0;
  void* foreign = nQXKAL200_registerProperty(nQXKAL200_kPropertyBus, &other, "foreign", &other, 4);
  d.handle = foreign;
  // Counted from here, the third registration is that of c: a and b are already in and must be
  // withdrawn, c gets no handle, and d is not reached.
  kalsim::faults::failNth(kalsim::FaultPoint::PropertyRegistration, 3);
  tStatus status;
  tDevice::registerPropertyList(nQXKAL200_kPropertyBus, nullptr, list, status);
  EXPECT_EQ(status.getCode(), kStatusMalformed);
  EXPECT_EQ(a.handle, nullptr);
  EXPECT_EQ(b.handle, nullptr);
  EXPECT_EQ(c.handle, nullptr);
  const auto left = kalsim::user::properties();
  // Withdrawing along the whole list instead of up to the failure would have taken this one too,
  // through d.handle.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "foreign");
  nQXKAL200_unregisterProperty(foreign);
}

TEST_F(Properties, aTypeWithoutARuleIsRefused) {
  tPropertyEntry a = entry("a", kPropertyTypeUnsigned32);
  // The valid entry stands first, so the empty property table at the end shows that nothing of it
  // stays behind.
  tPropertyEntry odd = entry("odd", 42);
  tPropertyEntry* list[] = {&a, &odd, nullptr};
  tStatus status;
  tDevice::registerPropertyList(0, nullptr, list, status);
  EXPECT_EQ(status.getCode(), kStatusMalformed);
  EXPECT_TRUE(kalsim::user::properties().empty());
}

TEST_F(Properties, registrationIsSkippedOnceTheStatusHoldsAnError) {
  tPropertyEntry a = entry("a", kPropertyTypeUnsigned32);
  tPropertyEntry* list[] = {&a, nullptr};
  tStatus status;
  // An error left by an earlier step, as a caller passes it when it chains several calls on one
  // status.
  status.setCode(-1, "x", "y", 1);
  tDevice::registerPropertyList(0, nullptr, list, status);
  EXPECT_TRUE(kalsim::user::properties().empty());
}

// ---- Stop and final release -----------------------------------------------------------------------

// Until a test opens it, the child node's destroy callback waits here (real time, bounded), so that
// the test sees the node as the stop left it.
class DestroyGate {
public:
  void close() { set(false); }
  void open() { set(true); }
  void pass() {
    std::unique_lock<std::mutex> guard(mutex_);
    // The predicate is tested before waiting, so an open gate lets the callback through at once.
    // After ten seconds it goes on anyway, and a gate left closed delays the run instead of
    // hanging it.
    changed_.wait_for(guard, std::chrono::seconds(10), [&] { return open_; });
  }

private:
  void set(bool open) {
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = open;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  // Open by default, so tests that do not look between stop and release are not held up.
  bool open_ = true;
};
// Global because the destroy callback is a plain function that receives only the node and its
// extension.
DestroyGate gDestroyGate;

// The child node's destroy callback as the device core of the board provides it: destroy the node,
// then wake the final release.
void destroyChild(nBDS_tDevice* pdo, void* extension) {
  gDestroyGate.pass();
  // Copied out before the node is destroyed, because the extension goes with it.
  auto* device = *static_cast<tDevice**>(extension);
  // The same 8 that nBDS_createPDO was given, room for the one device pointer.
  nBDS_destroyPDO(pdo, 8);
  // Comes last: the final release may delete the device as soon as it wakes, so nothing here may
  // touch the device afterwards.
  device->getChildNodeGoneEvent().release();
}

const nBDS_tPdoCallbacks kChildCallbacks = {64, destroyChild, {}};

// A started device with an owner, a child node whose target state is Start, and one property each
// for the device and its interface.
class StopSequence : public TransportTest {
protected:
  void SetUp() override {
    TransportTest::SetUp();
    owner = tDeviceOwner{};
    owner.device = device;
    owner.kernelDevice = &kernelDevice;
    ASSERT_EQ(nBDS_addWorkerThread(&owner.workerThread), 0);
    owner.childNode = nBDS_createPDO(nBDS_getRootDevice_nolock(), &kChildCallbacks, nullptr, 8);
    ASSERT_NE(owner.childNode, nullptr);
    *static_cast<tDevice**>(nBDS_getDeviceExtension(owner.childNode)) = device;
    device->setOwner(&owner);
    // The call between lock and unlock takes no lock itself, as its _nolock suffix says.
    nBDS_lockDevice(owner.childNode, "test");
    nBDS_setPDOTargetState_nolock(owner.childNode, nBDS_kStateStart);
    nBDS_unlockDevice(owner.childNode, "test");

    name.value.text = "main";
    interfaceProperties[0] = &name;
    device->main.setProperties(interfaceProperties);
    serial.value.unsigned32 = 0x01D2C3B4;
    deviceProperties[0] = &serial;
    device->deviceProperties = deviceProperties;
    tStatus status;
    tDevice::registerDeviceProperties(device, status);
    tDevice::registerInterfaceProperties(device, status);
    ASSERT_TRUE(status.isClean());
    ASSERT_EQ(kalsim::user::properties().size(), 2u);
  }

  void TearDown() override {
    // Opened first, because the destroy callback in the base teardown waits for the child node,
    // whose own destroy may still be held at the gate.
    gDestroyGate.open();
    // A device already removed keeps what it registered; withdraw it here.
    if (device != nullptr) {
      tDevice::unregisterInterfaceProperties(device);
      tDevice::unregisterDeviceProperties(device);
      nQXKAL200_unregisterDeviceInterface(device->main.getRegistrationHandle());
      // Cleared so that the stop in the base teardown does not unregister the same handle again.
      device->main.setRegistrationHandle(nullptr);
    }
    TransportTest::TearDown();
  }

  int kernelDevice = 0;
  tDeviceOwner owner{};
  tPropertyEntry name = entry("interfaceName", kPropertyTypeText);
  tPropertyEntry serial = entry("serialNumber", kPropertyTypeUnsigned32);
  // Members rather than locals, since the interface and the device keep pointers to these lists
  // until the properties are withdrawn. The second element stays null and ends the list.
  tPropertyEntry* interfaceProperties[2] = {nullptr, nullptr};
  tPropertyEntry* deviceProperties[2] = {nullptr, nullptr};
};

TEST_F(StopSequence, stopsTheChildThenWithdrawsPropertiesRemovesAndUnregisters) {
  // Waits advance the simulated clock, so the 350 ms below are measured with peekNs and cost no
  // such time in reality.
  kalsim::ScopedTimeMode time(kalsim::TimeMode::Virtual);
  kalsim::bus::setStateChangeDelayNs(350'000'000); // the bus services take 350 ms to stop the node
  // Kept apart from owner, so the node can still be asked about after the device is gone.
  nBDS_tDevice* child = owner.childNode;
  gDestroyGate.close();
  const uint64_t before = kalsim::clock::peekNs();
  tDevice::stopDeviceCallback(device);
  const uint64_t waited = kalsim::clock::peekNs() - before;
  // With a poll every 100 ms, a node that needs 350 ms is noticed at about 400 ms, inside both
  // bounds.
  EXPECT_GE(waited, 350'000'000u);
  EXPECT_LT(waited, 700'000'000u); // polled every 100 ms, not slept on for ever
  EXPECT_EQ(device->getState(), tDeviceCore::kPnPStateNotPresent);
  EXPECT_EQ(device->getIOGate(), tDeviceCore::kIOGateClosed);
  EXPECT_TRUE(kalsim::user::properties().empty());
  EXPECT_TRUE(kalsim::user::interfaces().empty());
  EXPECT_EQ(device->main.getRegistrationHandle(), nullptr);
  // The last step asks the bus services to remove the node (its destroy is held back here).
  EXPECT_TRUE(kalsim::bus::isLive(child));
  EXPECT_EQ(kalsim::bus::targetState(child), uint32_t{nBDS_kStateRemove});

  // The final release waits until the bus services have destroyed the node.
  gDestroyGate.open();
  // With the gate still closed this call would sit waiting for the node until the gate's ten
  // seconds ran out.
  tDevice::destroyDeviceCallback(device);
  // Null tells both teardowns that the device is gone, so neither touches it again.
  device = nullptr;
  EXPECT_FALSE(kalsim::bus::isLive(child));
  // The release also gives back the worker thread that SetUp added.
  EXPECT_EQ(kalsim::bus::workerThreads(), 0u);
}

TEST_F(StopSequence, stopOfARemovedDeviceDoesNothing) {
  tStatus status;
  // Moving the state machine directly runs none of the steps around it, so the node, both
  // properties and the interface stay as SetUp left them. The checks below would see it if
  // shutdown then touched them.
  ASSERT_TRUE(device->transitionTo(tEventDescriptor(), tDeviceCore::kPnPStateNotPresent, 1, false, status));
  device->clearCalls();
  tDevice::shutdown(device);
  EXPECT_TRUE(device->calls().empty());
  EXPECT_EQ(kalsim::bus::targetState(owner.childNode), uint32_t{nBDS_kStateStart});
  EXPECT_EQ(kalsim::user::properties().size(), 2u);
  EXPECT_EQ(kalsim::user::interfaces().size(), 1u);
}

TEST_F(StopSequence, openSessionsFailOnceStopped) {
  ASSERT_EQ(file.open("qxtest_main"), 0);
  kalsim::user::File second;
  tDevice::shutdown(device);
  // The gate is closed; an operation of the open session is refused.
  uint8_t output[4];
  device->main.decoder = [this](const tEventDescriptor& d, uint32_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                tStatus& status) -> uint64_t {
    // Asking to wait for ever does not block here: after the stop the closed gate refuses at once.
    device->acquireOperation(d.getSession(), status, tDeviceCore::kWaitForever);
    return 0;
  };
  // The decoder's status holds a framework code, while the file sees its kernel translation.
  EXPECT_EQ(file.request(1, nullptr, 0, output, 4), translateStatusToKernel(kStatusDeviceNotReady));
  EXPECT_EQ(second.open("qxtest_main"), nQXKAL_kStatusNotPresent); // unregistered
}

} // namespace
} // namespace devtest
