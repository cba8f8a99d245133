// The entry point: builds the device state the input asks for, sends the request straight to the
// interface's decoder, and checks what every request must leave behind: a call status the frame can
// give, no bytes or exactly the response, nothing written past the response, the mutex free, no
// operation reference and no heap block left. A broken rule aborts with its reason.
#include "request_fuzz.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "kalsim/kalsim.h"
#include "qxclient/catalog.h"
#include "request_interface/entry_guard.h"
#include "support/request_device.h"

namespace reqtest {
extern const qxclient::Catalog testCatalog;
}

namespace qxfuzz {
namespace {

using namespace qxtest;

constexpr size_t kInterfaces = 4;
constexpr size_t kCanary = 64;
constexpr uint8_t kCanaryByte = 0x5A;
constexpr int32_t kKernelCopyCode = -51152;  // the kernel layer's code a failing copy reports
constexpr int64_t kTranslatedCopyCode = -52018;

const qxclient::Catalog& catalogOf(size_t interface) {
  return interface == 3 ? reqtest::testCatalog : qxclient::operationsCatalog;
}
size_t catalogInterface(size_t interface) { return interface == 3 ? 0 : interface; }

uint64_t transitions = 0; // sleep transitions run beside an operation

[[noreturn]] void broken(const char* rule, uint32_t code) {
  std::fprintf(stderr, "request fuzz: %s (code 0x%08X)\n", rule, code);
  std::abort();
}

struct Operation {
  uint16_t inSize;
  uint16_t outSize;
  std::vector<uint16_t> addressOffsets; // request fields that hold caller addresses
};

// A sleep transition on a second thread, as the platform runs one while requests are in flight: it
// pauses the gate, waits for the operation references to drain, and wakes the device again. A
// watchdog ends the run when a transition has not finished after 20 s (a request it waits for hangs).
class SleepTransition {
public:
  explicit SleepTransition(RequestDevice& device)
      : device_(device), worker_([this] { run(); }), watchdog_([this] { watch(); }) {}

  // Returns once the transition has paused the gate (or, with no reference held, is done).
  void begin() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      phase_ = Phase::kRequested;
      ++started_;
      requested_.notify_one();
      progressed_.wait(lock, [this] { return phase_ != Phase::kRequested; });
    }
    while (device_.getIOGate() != tDeviceCore::kIOGatePaused && !isIdle()) std::this_thread::yield();
  }
  // Returns once the device is ready again.
  void end() {
    std::unique_lock<std::mutex> lock(mutex_);
    progressed_.wait(lock, [this] { return phase_ == Phase::kIdle; });
  }

private:
  enum class Phase { kIdle, kRequested, kRunning };

  bool isIdle() {
    std::lock_guard<std::mutex> lock(mutex_);
    return phase_ == Phase::kIdle;
  }
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      requested_.wait(lock, [this] { return phase_ == Phase::kRequested; });
      phase_ = Phase::kRunning;
      progressed_.notify_all();
      lock.unlock();
      tStatus status;
      device_.transitionTo(tEventDescriptor(), tDeviceCore::kPnPStateSleep, 2, false, status);
      device_.transitionTo(tEventDescriptor(), tDeviceCore::kPnPStateReady, 0, false, status);
      if (status.isFatal()) broken("the sleep transition failed", 0);
      lock.lock();
      phase_ = Phase::kIdle;
      progressed_.notify_all();
    }
  }
  // Looks once a second: the same transition still running 20 times in a row is a hang.
  void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t seen = 0;
    int unchanged = 0;
    for (;;) {
      tick_.wait_for(lock, std::chrono::seconds(1));
      if (phase_ == Phase::kIdle || started_ != seen) {
        seen = started_;
        unchanged = 0;
      } else if (++unchanged == 20) {
        broken("a sleep transition waited for ever for the references to drain", 0);
      }
    }
  }

  RequestDevice& device_;
  std::mutex mutex_;
  std::condition_variable requested_;  // the worker waits for a transition to run
  std::condition_variable progressed_; // the request's thread waits for it to start and to end
  std::condition_variable tick_;       // never notified: the watchdog's clock
  Phase phase_ = Phase::kIdle;
  uint64_t started_ = 0;
  // Last: they start once the rest is built.
  std::thread worker_;
  std::thread watchdog_;
};

class Harness {
public:
  Harness() {
    kalsim::reset();
    kalsim::clock::setMode(kalsim::TimeMode::Virtual);
    if (!rig.start()) broken("the request device did not start", 0);
    tDeviceInterface* interfaces[kInterfaces] = {&rig.device->instrument, &rig.device->fpgaSessions,
                                                 &rig.device->cooling, &rig.device->test};
    for (size_t index = 0; index < kInterfaces; ++index) {
      this->interfaces[index] = interfaces[index];
      sessions[index] = rig.open(*interfaces[index]);
      if (sessions[index] == nullptr) broken("a session did not open", 0);
      loadOperations(index);
    }
    arena.assign(4096, 0x11);
    transition = new SleepTransition(*rig.device); // never joined: it lives as long as the process
  }

  void run(const uint8_t* data, size_t size);

private:
  void loadOperations(size_t interface) {
    const qxclient::Catalog& catalog = catalogOf(interface);
    for (size_t index = 0; index < catalog.operationCount; ++index) {
      const qxclient::OperationRecord& record = catalog.operations[index];
      if (record.interface != catalogInterface(interface)) continue;
      Operation operation{record.requestSize, record.responseSize, {}};
      for (uint32_t pair = 0; pair < record.memoryCount; ++pair) {
        const char* address = catalog.memory[record.firstMemory + pair].address;
        for (uint32_t field = 0; field < record.fieldCount; ++field) {
          const qxclient::FieldRecord& f = catalog.fields[record.firstField + field];
          if (!f.response && std::strcmp(f.name, address) == 0) operation.addressOffsets.push_back(f.offset);
        }
      }
      operations[interface][record.code] = operation;
    }
  }

  // The device state of the input; what a previous input left is undone first.
  void prepare(const Input& input, RequestSession& session) {
    RequestDevice& device = *rig.device;
    static constexpr uint32_t kGates[] = {tDeviceCore::kIOGateOpen, tDeviceCore::kIOGatePaused,
                                          tDeviceCore::kIOGateClosed, tDeviceCore::kIOGateOpen};
    device.setGate(kGates[input.state & 3]);
    if ((input.state & 3) == 1) {
      // A paused gate would wait for ever on one thread: the wait is interrupted instead.
      kalsim::threads::interrupt(nQXKAL100_getThreadHandle());
    }
    if (input.state & 0x04) kalsim::faults::failNth(kalsim::FaultPoint::CopyFromCaller, 1, kKernelCopyCode);
    if (input.state & 0x08) kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1, kKernelCopyCode);
    device.generation = session.getSavedGeneration() + ((input.state & 0x10) ? 1 : 0);
    if ((input.state & 0x20) && session.listModeSession == nullptr) {
      tStatus status;
      session.listModeSession = new RecordingListSession(log, status);
    } else if (!(input.state & 0x20) && session.listModeSession != nullptr) {
      delete session.listModeSession;
      session.listModeSession = nullptr;
    }
    log.resumeFailure = (input.state & 0x40) ? -52031 : 0;
    device.fatal = tStatus();
    if (input.state & 0x80) device.fatal.setCode(-61018, "qxfuzz", "request_fuzz", __LINE__);
    for (uint32_t level = 1; level <= 4; ++level) {
      device.stages[level] = tStatus();
      if (input.stages & (1u << (level - 1))) device.failStage(level, -1074098093 - static_cast<int64_t>(level));
    }
    const uint8_t behaviour = input.behaviour;
    transitionBegun = false;
    reqtest::observer().hook = [this, behaviour](const tEventDescriptor& descriptor, tStatus& status) {
      // Only an operation under the ioctl mutex may nest a guard while the gate is paused.
      if ((behaviour & 0x22) == 0x22 && rig.device->ioctlMutex.getOwner() == nQXKAL100_getThreadHandle()) {
        transitionBegun = true;
        ++transitions;
        transition->begin();
      }
      if (behaviour & 2) {
        tStatus inner;
        nQX9713K000::IoctlEntryHelper<RequestDevice> guard(
            *rig.device, descriptor, static_cast<nQX9713K000::DriverStatusLevel>((behaviour >> 2) & 7), inner, true);
      }
      if (behaviour & 1) status.setCode(-61018, "qxfuzz", "request_fuzz", __LINE__);
    };
  }

  void settle() {
    if (transitionBegun) transition->end();
    kalsim::faults::clearAll();
    kalsim::threads::clearInterrupts();
    reqtest::observer().hook = nullptr;
  }

  void check(const Input& input, RequestSession& session, int64_t callStatus, uint64_t bytes,
             const std::vector<uint8_t>& response, uint64_t heapBefore) {
    const uint32_t code = input.code;
    const bool copyFault = (input.state & 0x0C) != 0;
    if (callStatus != 0 && callStatus != -52005 && callStatus != -52002 &&
        !(copyFault && callStatus == kTranslatedCopyCode)) {
      broken("a call status the frame does not give", code);
    }
    const auto found = operations[input.interface].find(code);
    const uint64_t expected = found != operations[input.interface].end() ? found->second.outSize : 0;
    if (bytes != 0 && (bytes != expected || input.outSize != expected)) broken("bytes other than the response", code);
    for (size_t index = input.outSize; index < response.size(); ++index) {
      if (response[index] != kCanaryByte) broken("written past the response", code);
    }
    if (bytes == 0 || (input.state & 0x08)) {
      for (size_t index = 0; index < input.outSize; ++index) {
        if (response[index] != kCanaryByte) broken("a response written for a refused request", code);
      }
    }
    RequestDevice& device = *rig.device;
    if (device.ioctlMutex.getDepth() != 0 || device.ioctlMutex.getOwner() != nullptr) broken("the mutex held", code);
    if (device.getOperationCount() != 0 || session.getOperationCount() != 0) broken("an operation left", code);
    if (kalsim::heap::outstandingBlocks() != heapBefore) broken("a heap block left", code);
  }

  ListSessionLog log; // before the rig: the sessions' list-mode sessions write to it until they go
  RequestRig rig;
  tDeviceInterface* interfaces[kInterfaces] = {};
  RequestSession* sessions[kInterfaces] = {};
  std::unordered_map<uint32_t, Operation> operations[kInterfaces];
  std::vector<uint8_t> arena;
  SleepTransition* transition = nullptr;
  bool transitionBegun = false;
};

Input parse(const uint8_t* data, size_t size) {
  uint8_t header[kHeaderSize] = {};
  std::memcpy(header, data, size < kHeaderSize ? size : kHeaderSize);
  Input input;
  input.interface = header[0] % kInterfaces;
  input.state = header[1];
  input.stages = header[2];
  input.behaviour = header[3];
  std::memcpy(&input.code, header + 4, 4);
  std::memcpy(&input.inSize, header + 8, 2);
  std::memcpy(&input.outSize, header + 10, 2);
  input.inSize = static_cast<uint16_t>(input.inSize % (kMaxSize + 1));
  input.outSize = static_cast<uint16_t>(input.outSize % (kMaxSize + 1));
  input.request.assign(input.inSize, 0);
  if (size > kHeaderSize && input.inSize != 0) {
    const size_t available = size - kHeaderSize;
    std::memcpy(input.request.data(), data + kHeaderSize, available < input.inSize ? available : input.inSize);
  }
  return input;
}

void Harness::run(const uint8_t* data, size_t size) {
  const Input parsed = parse(data, size);
  Input input = parsed;
  RequestSession& session = *sessions[input.interface];
  // Caller memory the operation may reach points into the arena (a family reads at most what the
  // request sizes, checked before it reads).
  const auto found = operations[input.interface].find(input.code);
  if (found != operations[input.interface].end() && input.inSize == found->second.inSize) {
    const uint64_t address = reinterpret_cast<uint64_t>(arena.data());
    for (uint16_t offset : found->second.addressOffsets) std::memcpy(input.request.data() + offset, &address, 8);
  }
  std::vector<uint8_t> response(input.outSize + kCanary, kCanaryByte);
  const uint64_t heapBefore = kalsim::heap::outstandingBlocks();
  prepare(input, session);
  tStatus callStatus;
  const uint64_t bytes = interfaces[input.interface]->decodeIOControl(
      tEventDescriptor(&session), input.code, reinterpret_cast<uint64_t>(input.request.data()), input.inSize,
      reinterpret_cast<uint64_t>(response.data()), input.outSize, callStatus);
  settle();
  check(input, session, callStatus.getCode(), bytes, response, heapBefore);
}

Harness& harness() {
  static Harness* instance = new Harness();
  return *instance;
}

} // namespace

std::vector<uint8_t> Input::bytes() const {
  uint8_t header[kHeaderSize] = {interface, state, stages, behaviour};
  std::memcpy(header + 4, &code, 4);
  std::memcpy(header + 8, &inSize, 2);
  std::memcpy(header + 10, &outSize, 2);
  std::vector<uint8_t> out(header, header + kHeaderSize);
  out.resize(kHeaderSize + request.size());
  if (!request.empty()) std::memcpy(out.data() + kHeaderSize, request.data(), request.size());
  return out;
}

uint64_t bodyRuns() { return static_cast<uint64_t>(reqtest::observer().runs.load()); }

uint64_t transitionRuns() { return transitions; }

std::vector<Known> knownOperations() {
  std::vector<Known> known;
  for (size_t interface = 0; interface < kInterfaces; ++interface) {
    const qxclient::Catalog& catalog = catalogOf(interface);
    for (size_t index = 0; index < catalog.operationCount; ++index) {
      const qxclient::OperationRecord& record = catalog.operations[index];
      if (record.interface != catalogInterface(interface)) continue;
      int32_t statusOffset = -1;
      for (uint32_t field = 0; field < record.fieldCount; ++field) {
        const qxclient::FieldRecord& f = catalog.fields[record.firstField + field];
        if (!f.response && std::strcmp(f.name, "status") == 0) statusOffset = f.offset;
      }
      known.push_back({static_cast<uint8_t>(interface), record.code, record.requestSize, record.responseSize,
                       statusOffset});
    }
  }
  return known;
}

} // namespace qxfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qxfuzz::harness().run(data, size);
  return 0;
}
