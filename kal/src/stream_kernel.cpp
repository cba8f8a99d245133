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

// What a stream's set-up has done on one endpoint, so far.
struct Held {
  bool reserved = false;
  bool configured = false;
  bool started = false;
};

// A stream in flight. Its calls are made by one thread at a time (busy meanwhile): the thread that
// runs it, or an unregistration that takes it down. Once dropped, its own thread calls nothing more.
struct ActiveStream {
  uint32_t source;
  uint32_t sink;
  StreamRun* run;
  Held sourceHeld;
  Held sinkHeld;
  bool busy = false;
  bool dropped = false;
  bool takenDown = false;
};
std::vector<ActiveStream*> gStreams;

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

// The platform's fault point for a call of the driver: true (with the code) when it is to fail. A
// positive code is a warning, as the stream kernel answers one: the call does its work and answers
// the code (warning), so only an error is a refusal here.
bool injected(FaultPoint point, int32_t& code, int32_t& warning) {
  code = 0;
  warning = 0;
  if (!faults::shouldFail(point, &code)) return false;
  if (code > 0) {
    warning = code;
    return false;
  }
  return true;
}

// Under the lock: drops the streams with an endpoint among those going. Once whoever drives a stream
// has returned, gives back what it holds on its other endpoint through Stop, Unconfigure and
// Unreserve. Nothing is called on the endpoints that go: their unregistration has begun, and what
// they held is their driver's to give back. The lock is released around the calls.
void dropStreams(std::unique_lock<std::mutex>& lock, const std::vector<uint32_t>& gone);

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
  gStreams.clear();
  gDevices.clear();
  gEndpoints.clear();
  gHistory.clear();
  gNextDevice = 1;
}

// ---- a stream -------------------------------------------------------------------------------------

namespace {

// Under the lock, the stream busy: one call with the lock released; its step goes into the run, and
// on success what it now holds is marked.
int32_t streamCall(std::unique_lock<std::mutex>& lock, ActiveStream& stream, const char* name, uint32_t endpointId,
                   uint32_t kind, uint32_t method, uint32_t size,
                   const std::function<void(CallRecord&)>& arguments = nullptr, bool* holds = nullptr) {
  CallRecord record(kind, method, size);
  if (arguments) arguments(record);
  lock.unlock();
  const int32_t result = callEndpoint(endpointId, record);
  lock.lock();
  stream.run->steps.push_back(Step{name, endpointId, result});
  if (result == 0 && holds != nullptr) *holds = true;
  return result;
}

// Under the lock, the stream busy: undoes in reverse what the stream holds, on the endpoints not
// skipped. Whatever each call answers, the stream holds it no more. The stream's own thread stops
// once the stream is dropped: the unregistration that dropped it takes over.
void undo(std::unique_lock<std::mutex>& lock, ActiveStream& stream, bool skipSource, bool skipSink, bool own) {
  struct Side {
    uint32_t id;
    Held& held;
    bool skip;
  };
  const Side sides[] = {{stream.source, stream.sourceHeld, skipSource}, {stream.sink, stream.sinkHeld, skipSink}};
  const struct {
    const char* name;
    uint32_t method;
    bool Held::*flag;
  } steps[] = {{"Stop", endpoint::kStop, &Held::started},
               {"Unconfigure", endpoint::kUnconfigure, &Held::configured},
               {"Unreserve", endpoint::kUnreserve, &Held::reserved}};
  for (const auto& step : steps) {
    for (const Side& side : sides) {
      if (!(side.held.*step.flag)) continue;
      if (own && stream.dropped) return;
      side.held.*step.flag = false;
      if (!side.skip) streamCall(lock, stream, step.name, side.id, kEndpoint, step.method, 12);
    }
  }
}

void dropStreams(std::unique_lock<std::mutex>& lock, const std::vector<uint32_t>& gone) {
  const auto isGone = [&](uint32_t id) { return std::find(gone.begin(), gone.end(), id) != gone.end(); };
  // Marked first: the stream's own thread makes no further call, even before its call in progress
  // returns, and waits for the take-down before it ends.
  std::vector<ActiveStream*> chosen;
  for (ActiveStream* stream : gStreams) {
    if (stream->dropped || (!isGone(stream->source) && !isGone(stream->sink))) continue;
    stream->dropped = true;
    stream->run->dropped = true;
    chosen.push_back(stream);
  }
  for (ActiveStream* stream : chosen) {
    gChanged.wait(lock, [&] { return !stream->busy; });
    stream->busy = true;
    undo(lock, *stream, isGone(stream->source), isGone(stream->sink), false);
    stream->busy = false;
    stream->takenDown = true;
    gChanged.notify_all();
  }
}

class StreamDriver {
public:
  StreamDriver(uint32_t source, uint32_t sink, StreamRun& run) : stream_{source, sink, &run, Held{}, Held{}} {
    std::lock_guard<std::mutex> guard(gLock);
    gStreams.push_back(&stream_);
  }
  // Once an unregistration that dropped the stream has taken it down.
  ~StreamDriver() {
    std::unique_lock<std::mutex> lock(gLock);
    gChanged.wait(lock, [&] { return !stream_.busy && (!stream_.dropped || stream_.takenDown); });
    const auto found = std::find(gStreams.begin(), gStreams.end(), &stream_);
    if (found != gStreams.end()) gStreams.erase(found);
  }

  // A call with no arguments, or with the arguments the setter puts in; holds is set when it
  // succeeds. A dropped stream calls nothing (kCodeNotRegistered).
  int32_t call(const char* name, uint32_t endpointId, uint32_t kind, uint32_t method, uint32_t size,
               const std::function<void(CallRecord&)>& arguments = nullptr, bool* holds = nullptr) {
    std::unique_lock<std::mutex> lock(gLock);
    gChanged.wait(lock, [&] { return !stream_.busy; });
    if (stream_.dropped) return kCodeNotRegistered;
    stream_.busy = true;
    const int32_t result = streamCall(lock, stream_, name, endpointId, kind, method, size, arguments, holds);
    if (result != 0 && stream_.run->result == 0) stream_.run->result = result;
    stream_.busy = false;
    gChanged.notify_all();
    return result;
  }
  bool plain(const char* name, uint32_t endpointId, uint32_t method, bool* holds) {
    return call(name, endpointId, kEndpoint, method, 12, nullptr, holds) == 0;
  }

  // The set-up up to both starts; false at the first failure.
  bool setUp() {
    const uint32_t source = stream_.source, sink = stream_.sink;
    StreamRun& run = *stream_.run;
    if (!plain("Reserve", source, endpoint::kReserve, &stream_.sourceHeld.reserved)) return false;
    if (!plain("Reserve", sink, endpoint::kReserve, &stream_.sinkHeld.reserved)) return false;
    if (call("GetSATCRPhysicalAddress", source, kSource, source::kGetSATCRPhysicalAddress, 24,
             [&](CallRecord& r) { r.putPointer(16, &run.sourceSatcr); }) != 0 ||
        call("SetSourceSATCRPhysicalAddress", sink, kSink, sink::kSetSourceSATCRPhysicalAddress, 24,
             [&](CallRecord& r) { r.put64(16, run.sourceSatcr); }) != 0 ||
        call("GetBufferAddress", sink, kSink, sink::kGetBufferAddress, 32,
             [&](CallRecord& r) {
               r.putPointer(16, &run.sinkBuffer);
               r.putPointer(24, &run.sinkBufferSize);
             }) != 0 ||
        call("SetDestination", source, kSource, source::kSetDestination, 32,
             [&](CallRecord& r) {
               r.put64(16, run.sinkBuffer);
               r.put32(24, run.sinkBufferSize);
             }) != 0 ||
        call("GetNotificationAddress", sink, kSink, sink::kGetNotificationAddress, 32,
             [&](CallRecord& r) {
               r.putPointer(16, &run.sinkNotification);
               r.putPointer(24, &run.sinkNotificationSize);
             }) != 0 ||
        call("SetNotificationAddress", source, kSource, source::kSetNotificationAddress, 32,
             [&](CallRecord& r) {
               r.put64(16, run.sinkNotification);
               r.put32(24, run.sinkNotificationSize);
             }) != 0 ||
        call("SetAttribute", source, kSource, source::kSetAttribute, 20, [&](CallRecord& r) {
          r.put32(12, 1);
          r.put32(16, 1);
        }) != 0) {
      return false;
    }
    if (!plain("Configure", sink, endpoint::kConfigure, &stream_.sinkHeld.configured)) return false;
    if (!plain("Configure", source, endpoint::kConfigure, &stream_.sourceHeld.configured)) return false;
    if (!plain("Start", sink, endpoint::kStart, &stream_.sinkHeld.started)) return false;
    return plain("Start", source, endpoint::kStart, &stream_.sourceHeld.started);
  }

  // Undoes what the set-up did, in reverse, unless the stream was dropped.
  void tearDown() {
    std::unique_lock<std::mutex> lock(gLock);
    gChanged.wait(lock, [&] { return !stream_.busy; });
    if (stream_.dropped) return;
    stream_.busy = true;
    undo(lock, stream_, false, false, true);
    stream_.busy = false;
    gChanged.notify_all();
  }

private:
  ActiveStream stream_;
};

} // namespace

std::vector<Stream> streams() {
  std::lock_guard<std::mutex> guard(gLock);
  std::vector<Stream> all;
  for (const ActiveStream* stream : gStreams) all.push_back(Stream{stream->source, stream->sink, stream->dropped});
  return all;
}

StreamRun runStream(uint32_t source, uint32_t sink, const std::function<void()>& whileRunning) {
  StreamRun run;
  const std::optional<Endpoint> from = findEndpoint(source);
  const std::optional<Endpoint> to = findEndpoint(sink);
  if (!from || from->kind != kSource || !to || to->kind != kSink) {
    run.result = kCodeNotRegistered;
    return run;
  }
  {
    StreamDriver driver(source, sink, run);
    if (driver.setUp()) {
      run.ran = true;
      if (whileRunning) whileRunning();
    }
    driver.tearDown();
  }
  return run;
}

} // namespace kalsim::stream

using namespace kalsim::stream;
using kalsim::FaultPoint;

extern "C" {

int32_t qxstreamkRegisterDeviceInternal(qxstreamk_tDispatchCallback callback, void* deviceRecord) {
  if (callback == nullptr || deviceRecord == nullptr) return kCodeInvalid;
  std::lock_guard<std::mutex> guard(gLock);
  int32_t code = 0, warning = 0;
  if (injected(FaultPoint::StreamDeviceRegistration, code, warning)) {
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
  note(Report::RegisterDevice, id, warning);
  return warning;
}

int32_t qxstreamkUnregisterDeviceInternal(const uint16_t* deviceId) {
  if (deviceId == nullptr) return kCodeInvalid;
  const uint16_t id = *deviceId;
  std::unique_lock<std::mutex> lock(gLock);
  int32_t code = 0, warning = 0;
  if (injected(FaultPoint::StreamDeviceUnregistration, code, warning)) {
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
  dropStreams(lock, owned);
  waitForCalls(lock, deviceTarget(id));
  for (uint32_t endpointId : owned) waitForCalls(lock, endpointId);
  for (uint32_t endpointId : owned) gEndpoints.erase(endpointId);
  gDevices.erase(id);
  note(Report::UnregisterDevice, id, warning);
  return warning;
}

int32_t qxstreamkRegisterEndpointInternal(const uint16_t* deviceId, uint32_t interfaceKind, void* endpointRecord) {
  if (deviceId == nullptr || endpointRecord == nullptr || (interfaceKind != kSource && interfaceKind != kSink)) {
    return kCodeInvalid;
  }
  std::lock_guard<std::mutex> guard(gLock);
  int32_t code = 0, warning = 0;
  if (injected(FaultPoint::StreamEndpointRegistration, code, warning)) {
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
  note(Report::RegisterEndpoint, id, warning);
  return warning;
}

int32_t qxstreamkUnregisterEndpointInternal(const uint32_t* endpointId) {
  if (endpointId == nullptr) return kCodeInvalid;
  const uint32_t id = *endpointId;
  std::unique_lock<std::mutex> lock(gLock);
  int32_t code = 0, warning = 0;
  if (injected(FaultPoint::StreamEndpointUnregistration, code, warning)) {
    note(Report::UnregisterEndpoint, id, code);
    return code;
  }
  auto found = gEndpoints.find(id);
  if (found == gEndpoints.end() || found->second.closing) {
    note(Report::UnregisterEndpoint, id, kCodeNotRegistered);
    return kCodeNotRegistered;
  }
  found->second.closing = true;
  // A stream cannot go on without one of its endpoints: the stream kernel takes it down.
  dropStreams(lock, {id});
  waitForCalls(lock, id);
  gEndpoints.erase(id);
  note(Report::UnregisterEndpoint, id, warning);
  return warning;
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
  int32_t code = 0, warning = 0;
  if (!injected(FaultPoint::StreamDisable, code, warning)) {
    code = gEndpoints.count(*endpointId) != 0 ? warning : kCodeNotRegistered;
  }
  note(Report::Disable, *endpointId, code);
  return code;
}

int32_t qxstreamkRemoveEndpointFromAllActiveStreams(const uint32_t* endpointId) {
  if (endpointId == nullptr) return kCodeInvalid;
  std::lock_guard<std::mutex> guard(gLock);
  int32_t code = 0, warning = 0;
  if (!injected(FaultPoint::StreamRemoval, code, warning)) {
    code = gEndpoints.count(*endpointId) != 0 ? warning : kCodeNotRegistered;
  }
  note(Report::Removal, *endpointId, code);
  return code;
}

} // extern "C"
