// The stand-in peer-to-peer stream kernel: registrations under one lock, calls into the driver
// made without it, and the calls in progress counted per target so that an unregistration can wait
// for them.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "kalsim/kalsim.h"
#include "kalsim/stream.h"

namespace kalsim::stream {
namespace {

struct DeviceEntry {
  qxstreamk_tDispatchCallback callback;
  uint8_t* record;
  bool closing;
  uint16_t nextLocal;
};

struct EndpointEntry {
  uint32_t kind;
  uint8_t* record;
  bool closing;
};

// A call in progress: its target (an endpoint identifier, or a device's above bit 32) and thread.
struct InFlight {
  uint64_t target;
  std::thread::id thread;
};

uint64_t deviceTarget(uint16_t id) { return (uint64_t(1) << 32) | id; }

std::mutex gLock;
std::condition_variable gChanged;
std::map<uint16_t, DeviceEntry> gDevices;
std::map<uint32_t, EndpointEntry> gEndpoints;
std::vector<InFlight> gInFlight;
std::vector<Entry> gHistory;
uint16_t gNextDevice = 1;

void note(Report what, uint32_t id, int32_t result, uint32_t event = 0, uint32_t flag = 0) {
  gHistory.push_back(Entry{what, id, result, event, flag});
  gChanged.notify_all();
}

// Under the lock: waits until no other thread is inside a call to target.
void waitForCalls(std::unique_lock<std::mutex>& lock, uint64_t target) {
  const std::thread::id self = std::this_thread::get_id();
  gChanged.wait(lock, [&] {
    return std::none_of(gInFlight.begin(), gInFlight.end(),
                        [&](const InFlight& call) { return call.target == target && call.thread != self; });
  });
}

// Calls the callback with the lock released, counting the call against target meanwhile.
int32_t dispatch(std::unique_lock<std::mutex>& lock, qxstreamk_tDispatchCallback callback, uint64_t target,
                 uint16_t deviceId, uint32_t endpointId, CallRecord& record) {
  gInFlight.push_back(InFlight{target, std::this_thread::get_id()});
  lock.unlock();
  const int32_t result = callback(&deviceId, &endpointId, record.data(), record.size());
  lock.lock();
  for (auto call = gInFlight.begin(); call != gInFlight.end(); ++call) {
    if (call->target == target && call->thread == std::this_thread::get_id()) {
      gInFlight.erase(call);
      break;
    }
  }
  gChanged.notify_all();
  return result;
}

const DeviceEntry* liveDevice(uint16_t id) {
  const auto found = gDevices.find(id);
  return found == gDevices.end() || found->second.closing ? nullptr : &found->second;
}

// The platform's fault point for a call of the driver: true (with the code) when it is to fail.
bool injected(FaultPoint point, int32_t& code) {
  code = 0;
  return faults::shouldFail(point, &code);
}

} // namespace

// ---- call records ---------------------------------------------------------------------------------

CallRecord::CallRecord(uint32_t kind, uint32_t method, uint32_t size) : size_(std::min(size, kCapacity)) {
  put32(0, kind);
  put32(4, method);
}

void CallRecord::put32(uint32_t offset, uint32_t value) {
  if (offset + 4 <= kCapacity) std::memcpy(bytes_ + offset, &value, 4);
}

void CallRecord::put64(uint32_t offset, uint64_t value) {
  if (offset + 8 <= kCapacity) std::memcpy(bytes_ + offset, &value, 8);
}

uint32_t CallRecord::get32(uint32_t offset) const {
  uint32_t value = 0;
  if (offset + 4 <= kCapacity) std::memcpy(&value, bytes_ + offset, 4);
  return value;
}

int32_t callDevice(uint16_t deviceId, CallRecord& record) {
  std::unique_lock<std::mutex> lock(gLock);
  const DeviceEntry* device = liveDevice(deviceId);
  if (device == nullptr) return kCodeNotRegistered;
  return dispatch(lock, device->callback, deviceTarget(deviceId), deviceId, 0, record);
}

int32_t callEndpoint(uint32_t endpointId, CallRecord& record) {
  std::unique_lock<std::mutex> lock(gLock);
  const auto found = gEndpoints.find(endpointId);
  const uint16_t deviceId = static_cast<uint16_t>(endpointId >> 16);
  const DeviceEntry* device = liveDevice(deviceId);
  if (found == gEndpoints.end() || found->second.closing || device == nullptr) return kCodeNotRegistered;
  return dispatch(lock, device->callback, endpointId, deviceId, endpointId, record);
}

int32_t callThrough(uint16_t via, uint16_t deviceId, uint32_t endpointId, CallRecord& record) {
  std::unique_lock<std::mutex> lock(gLock);
  const DeviceEntry* device = liveDevice(via);
  if (device == nullptr) return kCodeNotRegistered;
  return dispatch(lock, device->callback, deviceTarget(via), deviceId, endpointId, record);
}

// ---- views ----------------------------------------------------------------------------------------

std::vector<Device> devices() {
  std::lock_guard<std::mutex> guard(gLock);
  std::vector<Device> all;
  for (const auto& [id, entry] : gDevices) all.push_back(Device{id, entry.record});
  return all;
}

std::vector<Endpoint> endpoints() {
  std::lock_guard<std::mutex> guard(gLock);
  std::vector<Endpoint> all;
  for (const auto& [id, entry] : gEndpoints) all.push_back(Endpoint{id, entry.kind, entry.record});
  return all;
}

std::optional<Endpoint> findEndpoint(uint32_t id) {
  std::lock_guard<std::mutex> guard(gLock);
  const auto found = gEndpoints.find(id);
  if (found == gEndpoints.end()) return std::nullopt;
  return Endpoint{id, found->second.kind, found->second.record};
}

std::vector<Entry> history() {
  std::lock_guard<std::mutex> guard(gLock);
  return gHistory;
}

std::vector<Entry> history(Report what) {
  std::lock_guard<std::mutex> guard(gLock);
  std::vector<Entry> chosen;
  for (const Entry& entry : gHistory) {
    if (entry.what == what) chosen.push_back(entry);
  }
  return chosen;
}

void clearHistory() {
  std::lock_guard<std::mutex> guard(gLock);
  gHistory.clear();
}

bool waitFor(Report what, size_t count, uint64_t realTimeoutMs) {
  std::unique_lock<std::mutex> lock(gLock);
  return gChanged.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] {
    return static_cast<size_t>(std::count_if(gHistory.begin(), gHistory.end(),
                                             [&](const Entry& entry) { return entry.what == what; })) >= count;
  });
}

void reset() {
  std::lock_guard<std::mutex> guard(gLock);
  gDevices.clear();
  gEndpoints.clear();
  gHistory.clear();
  gNextDevice = 1;
}

// ---- a stream -------------------------------------------------------------------------------------

namespace {

class StreamDriver {
public:
  StreamDriver(uint32_t source, uint32_t sink, StreamRun& run) : source_(source), sink_(sink), run_(run) {}

  // A call with no arguments, or with the arguments the setter puts in.
  int32_t call(const char* name, uint32_t endpointId, uint32_t kind, uint32_t method, uint32_t size,
               const std::function<void(CallRecord&)>& arguments = nullptr) {
    CallRecord record(kind, method, size);
    if (arguments) arguments(record);
    const int32_t result = callEndpoint(endpointId, record);
    run_.steps.push_back(Step{name, endpointId, result});
    if (result != 0 && run_.result == 0) run_.result = result;
    return result;
  }
  bool plain(const char* name, uint32_t endpointId, uint32_t method) {
    return call(name, endpointId, kEndpoint, method, 12) == 0;
  }

  // The set-up up to both starts; false at the first failure.
  bool setUp() {
    if (!plain("Reserve", source_, endpoint::kReserve)) return false;
    sourceReserved_ = true;
    if (!plain("Reserve", sink_, endpoint::kReserve)) return false;
    sinkReserved_ = true;
    if (call("GetSATCRPhysicalAddress", source_, kSource, source::kGetSATCRPhysicalAddress, 24,
             [&](CallRecord& r) { r.putPointer(16, &run_.sourceSatcr); }) != 0 ||
        call("SetSourceSATCRPhysicalAddress", sink_, kSink, sink::kSetSourceSATCRPhysicalAddress, 24,
             [&](CallRecord& r) { r.put64(16, run_.sourceSatcr); }) != 0 ||
        call("GetBufferAddress", sink_, kSink, sink::kGetBufferAddress, 32,
             [&](CallRecord& r) {
               r.putPointer(16, &run_.sinkBuffer);
               r.putPointer(24, &run_.sinkBufferSize);
             }) != 0 ||
        call("SetDestination", source_, kSource, source::kSetDestination, 32,
             [&](CallRecord& r) {
               r.put64(16, run_.sinkBuffer);
               r.put32(24, run_.sinkBufferSize);
             }) != 0 ||
        call("GetNotificationAddress", sink_, kSink, sink::kGetNotificationAddress, 32,
             [&](CallRecord& r) {
               r.putPointer(16, &run_.sinkNotification);
               r.putPointer(24, &run_.sinkNotificationSize);
             }) != 0 ||
        call("SetNotificationAddress", source_, kSource, source::kSetNotificationAddress, 32,
             [&](CallRecord& r) {
               r.put64(16, run_.sinkNotification);
               r.put32(24, run_.sinkNotificationSize);
             }) != 0 ||
        call("SetAttribute", source_, kSource, source::kSetAttribute, 20, [&](CallRecord& r) {
          r.put32(12, 1);
          r.put32(16, 1);
        }) != 0) {
      return false;
    }
    if (!plain("Configure", sink_, endpoint::kConfigure)) return false;
    sinkConfigured_ = true;
    if (!plain("Configure", source_, endpoint::kConfigure)) return false;
    sourceConfigured_ = true;
    if (!plain("Start", sink_, endpoint::kStart)) return false;
    sinkStarted_ = true;
    if (!plain("Start", source_, endpoint::kStart)) return false;
    sourceStarted_ = true;
    return true;
  }

  // Undoes what the set-up did, in reverse.
  void tearDown() {
    if (sourceStarted_) plain("Stop", source_, endpoint::kStop);
    if (sinkStarted_) plain("Stop", sink_, endpoint::kStop);
    if (sourceConfigured_) plain("Unconfigure", source_, endpoint::kUnconfigure);
    if (sinkConfigured_) plain("Unconfigure", sink_, endpoint::kUnconfigure);
    if (sourceReserved_) plain("Unreserve", source_, endpoint::kUnreserve);
    if (sinkReserved_) plain("Unreserve", sink_, endpoint::kUnreserve);
  }

private:
  uint32_t source_;
  uint32_t sink_;
  StreamRun& run_;
  bool sourceReserved_ = false, sinkReserved_ = false;
  bool sourceConfigured_ = false, sinkConfigured_ = false;
  bool sourceStarted_ = false, sinkStarted_ = false;
};

} // namespace

StreamRun runStream(uint32_t source, uint32_t sink, const std::function<void()>& whileRunning) {
  StreamRun run;
  const std::optional<Endpoint> from = findEndpoint(source);
  const std::optional<Endpoint> to = findEndpoint(sink);
  if (!from || from->kind != kSource || !to || to->kind != kSink) {
    run.result = kCodeNotRegistered;
    return run;
  }
  StreamDriver driver(source, sink, run);
  if (driver.setUp()) {
    run.ran = true;
    if (whileRunning) whileRunning();
  }
  driver.tearDown();
  return run;
}

} // namespace kalsim::stream

using namespace kalsim::stream;
using kalsim::FaultPoint;

extern "C" {

int32_t qxstreamkRegisterDeviceInternal(qxstreamk_tDispatchCallback callback, void* deviceRecord) {
  if (callback == nullptr || deviceRecord == nullptr) return kCodeInvalid;
  std::lock_guard<std::mutex> guard(gLock);
  int32_t code = 0;
  if (injected(FaultPoint::StreamDeviceRegistration, code)) {
    note(Report::RegisterDevice, 0, code);
    return code;
  }
  auto* record = static_cast<uint8_t*>(deviceRecord);
  if (gDevices.size() == 0xFFFF) {
    note(Report::RegisterDevice, 0, kCodeFull);
    return kCodeFull;
  }
  while (gNextDevice == 0 || gDevices.count(gNextDevice) != 0) ++gNextDevice;
  const uint16_t id = gNextDevice++;
  gDevices.emplace(id, DeviceEntry{callback, record, false, 1});
  std::memcpy(record, &id, sizeof id);
  note(Report::RegisterDevice, id, 0);
  return 0;
}

int32_t qxstreamkUnregisterDeviceInternal(const uint16_t* deviceId) {
  if (deviceId == nullptr) return kCodeInvalid;
  const uint16_t id = *deviceId;
  std::unique_lock<std::mutex> lock(gLock);
  int32_t code = 0;
  if (injected(FaultPoint::StreamDeviceUnregistration, code)) {
    note(Report::UnregisterDevice, id, code);
    return code;
  }
  auto found = gDevices.find(id);
  if (found == gDevices.end() || found->second.closing) {
    note(Report::UnregisterDevice, id, kCodeNotRegistered);
    return kCodeNotRegistered;
  }
  found->second.closing = true;
  // Endpoints the driver left behind go with their device.
  std::vector<uint32_t> owned;
  for (auto& [endpointId, entry] : gEndpoints) {
    if ((endpointId >> 16) != id) continue;
    entry.closing = true;
    owned.push_back(endpointId);
  }
  waitForCalls(lock, deviceTarget(id));
  for (uint32_t endpointId : owned) waitForCalls(lock, endpointId);
  for (uint32_t endpointId : owned) gEndpoints.erase(endpointId);
  gDevices.erase(id);
  note(Report::UnregisterDevice, id, 0);
  return 0;
}

int32_t qxstreamkRegisterEndpointInternal(const uint16_t* deviceId, uint32_t interfaceKind, void* endpointRecord) {
  if (deviceId == nullptr || endpointRecord == nullptr || (interfaceKind != kSource && interfaceKind != kSink)) {
    return kCodeInvalid;
  }
  std::lock_guard<std::mutex> guard(gLock);
  int32_t code = 0;
  if (injected(FaultPoint::StreamEndpointRegistration, code)) {
    note(Report::RegisterEndpoint, 0, code);
    return code;
  }
  auto device = gDevices.find(*deviceId);
  if (device == gDevices.end() || device->second.closing) {
    note(Report::RegisterEndpoint, 0, kCodeNotRegistered);
    return kCodeNotRegistered;
  }
  auto* record = static_cast<uint8_t*>(endpointRecord);
  uint32_t ofDevice = 0;
  for (const auto& [id, entry] : gEndpoints) ofDevice += (id >> 16) == *deviceId;
  if (ofDevice == 0xFFFF) {
    note(Report::RegisterEndpoint, 0, kCodeFull);
    return kCodeFull;
  }
  const uint32_t high = uint32_t(*deviceId) << 16;
  uint16_t& next = device->second.nextLocal;
  while (next == 0 || gEndpoints.count(high | next) != 0) ++next;
  const uint32_t id = high | next++;
  gEndpoints.emplace(id, EndpointEntry{interfaceKind, record, false});
  std::memcpy(record, &id, sizeof id);
  note(Report::RegisterEndpoint, id, 0);
  return 0;
}

int32_t qxstreamkUnregisterEndpointInternal(const uint32_t* endpointId) {
  if (endpointId == nullptr) return kCodeInvalid;
  const uint32_t id = *endpointId;
  std::unique_lock<std::mutex> lock(gLock);
  int32_t code = 0;
  if (injected(FaultPoint::StreamEndpointUnregistration, code)) {
    note(Report::UnregisterEndpoint, id, code);
    return code;
  }
  auto found = gEndpoints.find(id);
  if (found == gEndpoints.end() || found->second.closing) {
    note(Report::UnregisterEndpoint, id, kCodeNotRegistered);
    return kCodeNotRegistered;
  }
  found->second.closing = true;
  waitForCalls(lock, id);
  gEndpoints.erase(id);
  note(Report::UnregisterEndpoint, id, 0);
  return 0;
}

int32_t qxstreamkNotifySinkEndpointEventOccurred(const uint32_t* endpointId, qxstreamk_tEndpointEvent event) {
  if (endpointId == nullptr) return kCodeInvalid;
  std::lock_guard<std::mutex> guard(gLock);
  const int32_t result = gEndpoints.count(*endpointId) != 0 ? 0 : kCodeNotRegistered;
  note(Report::SinkEvent, *endpointId, result, event.event, event.flag);
  return result;
}

int32_t qxstreamkNotifySourceEndpointEventOccurred(const uint32_t* endpointId, qxstreamk_tEndpointEvent event) {
  if (endpointId == nullptr) return kCodeInvalid;
  std::lock_guard<std::mutex> guard(gLock);
  const int32_t result = gEndpoints.count(*endpointId) != 0 ? 0 : kCodeNotRegistered;
  note(Report::SourceEvent, *endpointId, result, event.event, event.flag);
  return result;
}

int32_t qxstreamkDisableStreamFromPeerDriver(const uint32_t* endpointId) {
  if (endpointId == nullptr) return kCodeInvalid;
  std::lock_guard<std::mutex> guard(gLock);
  int32_t code = 0;
  if (!injected(FaultPoint::StreamDisable, code)) code = gEndpoints.count(*endpointId) != 0 ? 0 : kCodeNotRegistered;
  note(Report::Disable, *endpointId, code);
  return code;
}

int32_t qxstreamkRemoveEndpointFromAllActiveStreams(const uint32_t* endpointId) {
  if (endpointId == nullptr) return kCodeInvalid;
  std::lock_guard<std::mutex> guard(gLock);
  int32_t code = 0;
  if (!injected(FaultPoint::StreamRemoval, code)) code = gEndpoints.count(*endpointId) != 0 ? 0 : kCodeNotRegistered;
  note(Report::Removal, *endpointId, code);
  return code;
}

} // extern "C"
