// The stand-in peer-to-peer stream kernel as tests and the command-line tool see it: the devices and
// endpoints the driver registered, what the driver reported (events, disables, removals), calls
// into the driver through the registered callback, and a stream run between a source and a sink.
//
// Identifiers: devices get nonzero 16-bit numbers from a rolling counter that skips live ones; an
// endpoint's identifier is its device's in bits 16-31 above a nonzero number of its own.
// An unregistration waits until the calls made into that device or endpoint from other threads
// have returned, and no call starts once it has begun; it takes down the streams the endpoint is in
// (runStream). Fault points StreamDeviceRegistration ...
// StreamRemoval make the calls of the driver fail with a code of the test's choice.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qxkal/kal.h"

namespace kalsim::stream {

// Codes the stand-in answers with.
inline constexpr int32_t kCodeNotRegistered = nQXKAL_kStatusNotInitialized; // unknown, or being unregistered
inline constexpr int32_t kCodeInvalid = nQXKAL_kStatusInvalidParameter;     // null pointer, bad kind or record
inline constexpr int32_t kCodeFull = nQXKAL_kStatusMemoryFull;              // no identifier left

// Interface kinds, and the methods of each as the stream kernel numbers them.
enum Kind : uint32_t { kDevice = 1, kEndpoint = 2, kSource = 4, kSink = 8 };
namespace device {
inline constexpr uint32_t kGetInterfaceVersion = 0, kGetDeviceInfo = 1;
}
namespace endpoint {
inline constexpr uint32_t kGetInterfaceVersion = 0, kReserve = 1, kConfigure = 2, kStart = 3, kStop = 4,
                          kUnconfigure = 5, kUnreserve = 6, kGetCapabilities = 7, kGetP2PVersion = 8;
}
namespace source {
inline constexpr uint32_t kGetInterfaceVersion = 0, kFlush = 1, kSetAttribute = 2, kGetAttribute = 3,
                          kSetDestination = 4, kGetSATCRPhysicalAddress = 5, kSetNotificationAddress = 6;
}
namespace sink {
inline constexpr uint32_t kGetInterfaceVersion = 0, kSetAttribute = 1, kGetAttribute = 2,
                          kSetSourceSATCRPhysicalAddress = 3, kGetBufferAddress = 4, kGetNotificationAddress = 5;
}

// A call record: kind at 0, method at 4, result at 8 (0 when sent), arguments from 12 on.
class CallRecord {
public:
  static constexpr uint32_t kCapacity = 64;
  // size: the bytes sent (at most kCapacity).
  CallRecord(uint32_t kind, uint32_t method, uint32_t size);
  void put32(uint32_t offset, uint32_t value);
  void put64(uint32_t offset, uint64_t value);
  void putPointer(uint32_t offset, const void* pointer) { put64(offset, reinterpret_cast<uintptr_t>(pointer)); }
  uint32_t get32(uint32_t offset) const;
  int32_t result() const { return static_cast<int32_t>(get32(8)); }
  uint8_t* data() { return bytes_; }
  uint32_t size() const { return size_; }

private:
  alignas(8) uint8_t bytes_[kCapacity] = {};
  uint32_t size_;
};

// A call into a registered device (endpoint identifier 0) or endpoint; the callback's answer, or
// kCodeNotRegistered without a call when the target is unknown or being unregistered.
int32_t callDevice(uint16_t deviceId, CallRecord& record);
int32_t callEndpoint(uint32_t endpointId, CallRecord& record);
// Through the callback registered with device via, with the identifiers as given.
int32_t callThrough(uint16_t via, uint16_t deviceId, uint32_t endpointId, CallRecord& record);

// ---- what is registered ----
struct Device {
  uint16_t id;
  const void* record; // the driver's device record
};
struct Endpoint {
  uint32_t id;
  uint32_t kind;      // as registered: 4 source, 8 sink
  const void* record; // the driver's endpoint record
};
std::vector<Device> devices();
std::vector<Endpoint> endpoints(); // ascending identifiers
std::optional<Endpoint> findEndpoint(uint32_t id);

// ---- what the driver did, in order ----
enum class Report { RegisterDevice, UnregisterDevice, RegisterEndpoint, UnregisterEndpoint, SinkEvent, SourceEvent,
                    Disable, Removal };
struct Entry {
  Report what;
  uint32_t id;      // the device's or endpoint's identifier (0 for a refused registration)
  int32_t result;   // what the stand-in answered
  uint32_t event;   // events: number and flag
  uint32_t flag;
};
std::vector<Entry> history();
std::vector<Entry> history(Report what);
void clearHistory();
// Waits (real time, bounded) until the history holds count entries of that kind.
bool waitFor(Report what, size_t count, uint64_t realTimeoutMs = 10000);

// ---- a stream ----
struct Step {
  std::string call;  // the method's name
  uint32_t endpoint;
  int32_t result;
};
struct StreamRun {
  std::vector<Step> steps;
  int32_t result = 0; // the first call that failed, 0 when none did
  bool ran = false;   // the set-up succeeded and whileRunning was called
  bool dropped = false; // an endpoint's unregistration took the stream down
  uint64_t sourceSatcr = 0;
  uint64_t sinkBuffer = 0;
  uint32_t sinkBufferSize = 0;
  uint64_t sinkNotification = 0;
  uint32_t sinkNotificationSize = 0;
};
// Runs a stream from a source endpoint into a sink endpoint as the stream kernel does: Reserve
// both, hand the source's SATCR address to the sink and the sink's buffer and notification
// addresses to the source, switch the source's notification on (attribute 1), Configure and Start
// the sink, then the source; whileRunning; then Stop the source and the sink, Unconfigure and
// Unreserve both. A failing set-up call ends the set-up, and what was done is undone in reverse.
// While it runs, the unregistration of either endpoint (or of its device) drops it: the unregistering
// thread, once the stream's call in progress has returned, undoes what the stream holds on the other
// endpoint (its steps go into the run), the endpoint that goes is called no more (what it held is its
// driver's to give back), and the stream's own thread calls nothing further.
StreamRun runStream(uint32_t source, uint32_t sink, const std::function<void()>& whileRunning);

// The streams runStream has in flight, in the order they began.
struct Stream {
  uint32_t source;
  uint32_t sink;
  bool dropped; // an unregistration is taking it down, or has
};
std::vector<Stream> streams();

// Forgets every registration and the history. kalsim::reset calls it.
void reset();

} // namespace kalsim::stream
