// The device fuzz's harness: one simulated board, added once, and the device over it; the sessions
// of an input and the requests it sends on them, the lifecycle actions and transitions, the
// requests parked and racing on other threads, and the invariants it judges after each. Its parts
// live by concern: harness.cpp (the device, sequence inputs, a request's send and its bytes),
// lifecycle.cpp (a lifecycle input's steps and requests), actions.cpp (actions, transitions and
// races), in_flight.cpp (parked requests, their holds and what may end their waits), judges.cpp
// (the invariants after a step and at an input's end, the judges of waits), endpoints.cpp (the
// personality's table and its peer-to-peer endpoints).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "board/board.h"
#include "catalog.h"
#include "device_core/device.h"
#include "device_fuzz.h"
#include "fpga_interface/p2p/p2p_endpoint_manager.h"
#include "fpga_interface/p2p/p2p_sink_endpoint.h"
#include "fpga_interface/p2p/p2p_source_endpoint.h"
#include "kalsim/bus.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "kalsim/stream.h"
#include "kalsim/user.h"
#include "listmode.h"
#include "platform/device/device_core.h"
#include "qxclient/catalog.h"
#include "report.h"
#include "support/personality_request.h"
#include "threads.h"

namespace qxdevfuzz {

// QX_DEVICE_FUZZ_COSTLY_EVERY=N: at most one input in N runs a costly action or a marked costly
// request.
inline const char* const costlyVariable = std::getenv("QX_DEVICE_FUZZ_COSTLY_EVERY");
inline uint64_t costlyEvery = costlyVariable == nullptr ? 0 : std::strtoull(costlyVariable, nullptr, 0);
inline const bool costlyRequestsLimited = costlyEvery != 0;
inline uint64_t costlyInputs = 0;

// The run's budget lets this input cost (once it has, for the rest of the input).
inline bool budgetAllows(int& costlyThisInput) {
  if (costlyThisInput == 0 && costlyEvery != 0) {
    if (costlyInputs * costlyEvery > inputs) return false;
    ++costlyInputs;
  }
  ++costlyThisInput;
  return true;
}
// QX_DEVICE_FUZZ_TRACE set: each input's requests with their call results and statuses on stderr.
inline const bool trace = std::getenv("QX_DEVICE_FUZZ_TRACE") != nullptr;

class Harness {
public:
  Harness() {
    kalsim::reset();
    kalsim::clock::setMode(kalsim::TimeMode::Virtual);
    if (shell.load() != 0) broken("the driver did not load", "");
    kalsim::activity::addListener([] {
      hold.point();
      slotPoint();
    });
    kalsim::heap::setFreeObserver([](const void*) {
      hold.point();
      slotPoint();
    });
    kalsim::mutexes::setObserver(mutexStep);
    watchdog.start();
    // A run without a driver of its own (libFuzzer's) prints the counts when it ends.
    std::atexit([] {
      if (!countsPrinted) printCounts(stderr);
    });
    loaded = Footprint::now();
    add();
    load();
    abortWaits = make("qxvyr_abortWaits", {});
    notifierPort = kalsim::user::openPort();
    restart();
    arena.assign(kArenaSize, 0);
    heapBaseline = kalsim::heap::outstandingBlocks();
  }

  void run(const uint8_t* data, size_t size);
  bool removeAndCheck();
  static constexpr size_t kInterfaces = 3;
  // A session of each interface for each of the input's three clients.
  static constexpr size_t kClients = 3;
  static constexpr size_t kFiles = kInputFiles;
  static_assert(kClients * kInterfaces == kFiles);

  std::vector<Known> known;

private:
  struct Pending {
    const Known* entry;
    uint8_t sizes; // the header's byte
    std::vector<uint8_t> request;
  };
  struct Touched {
    bool partition = false;
    bool repeated = false;
    bool reset = false;
  };
  // What one request answered.
  struct Answer {
    int32_t call = 0;
    uint32_t bytes = 0;
    int32_t status = 0;
    bool hasStatus = false;
    uint32_t first = 0; // the response's first word (an interrupt wait's asserted bits)
    bool timedOut = false; // a wait's response says it timed out
  };
  // An FPGA wait without limit becomes one with a limit (which virtual time ends at once) where it
  // runs on the harness's own thread.
  static Pending bounded(Pending p) {
    const int32_t at = p.entry->waitTimeout;
    if (at >= 0 && static_cast<size_t>(at) + 4 <= p.request.size()) {
      uint32_t timeout = 0;
      std::memcpy(&timeout, &p.request[at], 4);
      if (timeout == kWaitForever) {
        timeout = kWaitForever - 1;
        std::memcpy(&p.request[at], &timeout, 4);
      }
    }
    return p;
  }
  // One session of the sequence over the arena as it stands, with the checks after each request
  // and after the close; the heap is left to the caller.
  Touched session(const std::vector<Pending>& pending);
  // Once the input's files closed: the ioctl mutex free and no operation reference.
  void checkReleased() {
    checked(kCheckReleased);
    if (device->getIoctlMutex().getDepth() != 0 || device->getIoctlMutex().getOwner() != nullptr) {
      broken("the ioctl mutex held", "");
    }
    if (device->getOperationCount() != 0) broken("an operation reference left", "");
  }
  // Sends one request on the file over the arena given, with the checks of its bytes.
  Answer send(const Known& entry, Pending p, kalsim::user::File& file, std::vector<uint8_t>& memory);
  // The same for a request of the harness's thread on one of the input's files, told to the
  // list-mode model with what it answered.
  Answer sendFollowed(const Pending& p, kalsim::user::File& file, kalsim::user::File* files,
                      std::vector<uint8_t>& memory) {
    const Answer answer = send(*p.entry, p, file, memory);
    listSessions().answered(fileIndex(&file, files), file, p.entry->operation.name, p.request, memory,
                            answer.call == 0 && answer.hasStatus, answer.status, answer.first, *board, *device);
    return answer;
  }

  // ---- Lifecycle inputs ---------------------------------------------------------------------------
  struct LifeStep {
    Pending pending;
    bool request;
    uint8_t action;
    uint8_t parameter;
  };
  // What the harness knows of the device beyond its state.
  struct Model {
    bool unchecked = false;      // an injected failure fired: answers are not checked until the end
    bool topographyGone = false; // a recovery or a power-up since the last reset, start or programming
    uint64_t armedAllocation = 0; // the allocation of the next transition that fails, 0 for none
    int costly = 0;
    bool paused = false;         // quiesced with mode 2 or 3 from running, not stopped or powered down since
    bool personality = false;    // a personality configure was sent
    bool injected = false;       // an injected allocation failure fired inside a transition: what the
                                 // device holds is not checked until the end
    // The personality whose table the FPGA object holds, as the harness's own requests and
    // transitions left it: unknown at the input's start and once a request the harness cannot
    // follow (on another thread) may have replaced it.
    bool imageKnown = false;
    bool learnt = false;                             // ... as the FPGA object showed it, not followed
    bool tableHeld = false;                          // a personality's table, its peer FIFOs below
    std::vector<std::pair<uint32_t, uint8_t>> peers; // FIFO number, kind (2 sink, 3 source)
    uint32_t irqBase = kNoIrqBase;                   // of the last personality configured
    uint32_t raised = 0;                             // the interrupt bits raised during the input
  };
  // What replaces the image or the FPGA object moves.
  struct Image {
    const void* fpga;
    uint32_t reloads, generation;
    bool operator==(const Image&) const = default;
  };
  // A request sent at the paused gate: on its own thread, session and caller memory.
  struct Parked {
    Pending pending;
    kalsim::user::File file;
    std::vector<uint8_t> memory;
    std::atomic<bool> finished{false};
    std::thread thread;
  };
  // A request kPark left in flight on a session of the input, or a session's close.
  struct InFlight {
    Pending pending;
    kalsim::user::File* file = nullptr;
    bool close = false;
    uint8_t transition = kNoAction; // a parked transition (kStop, kPowerDown), not a request
    std::vector<uint8_t> memory;
    std::atomic<bool> finished{false};
    Answer answer;
    bool wait = false;      // an FPGA wait (interrupt or FIFO)
    uint32_t irqs = 0;      // an interrupt wait's bits, else 0
    uint32_t timeout = 0;   // a wait's limit
    int32_t warning = 0;    // the caller's own status when a warning: a wait that succeeds answers it
    bool waited = false;    // seen blocked in its wait
    // What may end its wait, gathered since it was parked; judged when it ends.
    std::vector<int32_t> codes; // abort codes of the transitions and requests since
    bool raisedMaybe = false;   // bits pending on the board may have been let through to it
    bool unsure = false;        // an injected failure or a request the harness cannot follow
    bool judged = false;
    Slot* slot = nullptr;
    std::atomic<nQXKAL100_tThread*> self{nullptr};
    std::thread thread;
  };
  // A peer-to-peer endpoint seen registered, with the counters of the device then.
  struct SeenEndpoint {
    uint32_t id;
    const void* record;
    uint32_t startCount;
    uint32_t reloads;
  };
  void runSequence(const uint8_t* data, size_t size);
  void runLifecycle(const uint8_t* data, size_t size);
  void lifecycleRequest(const Pending& p, kalsim::user::File* files, Model& model);
  // The session of the request's interface on the client its sizes byte names (kSecondClient),
  // opened when it is not; the stale one for kOnStaleSession; null when it cannot open.
  kalsim::user::File* sessionFor(const Pending& p, kalsim::user::File* files);
  // A costly action may run: under the input's cap and the run's budget.
  bool mayCost(Model& model);
  void act(uint8_t action, uint8_t parameter, kalsim::user::File* files, Model& model);
  // A transition of the platform's state machine or a reset or shutdown; false when skipped.
  bool transition(uint8_t action, uint8_t parameter, kalsim::user::File* files, Model& model, bool charged = false);
  void closeRacing(const Pending* request, uint8_t parameter, kalsim::user::File* files, Model& model);
  // The step's request on another thread against a transition or a pair of them (kRequestRacing),
  // or against the next step's request or the other client's close (kRacingRequest).
  void requestRacing(uint8_t action, const Pending* request, const Pending* next, uint8_t parameter,
                     kalsim::user::File* files, Model& model);
  // The request on a thread of its own, left in flight, or without one the session's close
  // (kPark), held where the parameter says.
  void parkInFlight(const Pending& p, bool closeOnly, uint8_t parameter, kalsim::user::File* files, Model& model);
  // The board raises an interrupt bit; the parked waits on it that nothing ended answer it
  // (kRaiseIrqs).
  void raiseIrqs(uint8_t parameter, Model& model);
  // A transition on a thread of its own, left in flight and held where the parameter says
  // (kParkTransition).
  void parkTransition(uint8_t parameter, Model& model);
  // A parked transition still runs.
  bool transitionInFlight() const {
    for (const std::unique_ptr<InFlight>& flight : inFlight) {
      if (flight->transition != kNoAction && !flight->finished) return true;
    }
    return false;
  }
  // The device's reset mutex, learnt while nothing is in flight.
  void learnResetMutex() {
    resetMutex = nullptr;
    const Guard guard("the harness's reset mutex");
    learningReset = nQXKAL100_getThreadHandle();
    device->getResetMutex().acquire();
    learningReset = nullptr;
    device->getResetMutex().release();
  }
  // Joins the parked requests that finished, each judged.
  void reapInFlight(const Model& model);
  // At the input's end: each parked request still in flight gets its interrupt bits raised, else
  // its session's abort, and must answer.
  void endInFlight(Model& model);
  // A parked request or close still runs on that file.
  bool inFlightOn(const kalsim::user::File* file) const;
  // A parked close still runs on that file: the harness does not touch it.
  bool closingOn(const kalsim::user::File* file) const;
  // What a request sent now (on the file) may do to the parked waits in flight.
  void mayEndWaits(const Known& entry, const std::vector<uint8_t>& request, const kalsim::user::File* file,
                   const Model& model, const InFlight* except = nullptr);
  // A session closed: its FIFOs go back, and with them their waits.
  void mayEndWaitsOnClose(const kalsim::user::File* file) {
    for (std::unique_ptr<InFlight>& flight : inFlight) {
      if (!flight->finished && flight->file == file && flight->pending.entry->fifoWait) flight->codes.push_back(kWaitAborted);
    }
  }
  // What a wait that comes in behind a request there already (not a close) may answer for it: a
  // writer's or a release's end of the waits, and for an interrupt wait the interrupts found off (a
  // configure that failed, a reset of no personality, the last release with the reset).
  static void writerEnds(const Known& its, bool irqWait, std::vector<int32_t>& codes) {
    if (its.endsWaits || its.release || its.reset) codes.push_back(its.reset ? kDeviceEnded : kWaitAborted);
    if (irqWait && (its.endsWaits || its.release)) codes.push_back(kIrqsOff);
  }
  void mayEndWaits(int32_t code) {
    for (std::unique_ptr<InFlight>& flight : inFlight) {
      if (!flight->finished) flight->codes.push_back(code);
    }
  }
  // A parked wait that waited answers what came after it; a wait that nothing ended still waits.
  void judge(InFlight& flight, const Model& model);
  // The parked requests held at their points are let go, oldest first, each until it settles
  // (all of them, or all but the newest).
  void letGoHeld(bool keepNewest);
  // Waits until the parked request waits, blocks, is held or has answered.
  void settle(InFlight& flight);
  // The FPGA lock's writer mutex, learnt while nothing is in flight.
  void learnWriterMutex();
  // A thread of the input runs something other than an FPGA wait: the harness cannot follow the
  // image nor read what a writer replaces.
  bool othersInFlight() const;
  Image image() const {
    return {device->getFpga(), board->reload().reloads(), device->getGeneration()};
  }
  // The harness no longer knows the personality the FPGA object holds.
  void forgetImage(Model& model) {
    model.imageKnown = model.learnt = false;
    model.irqBase = kNoIrqBase;
  }
  // An image or FPGA object replaced by what the harness's thread did: no personality's table.
  void imageReplaced(Model& model) {
    model.imageKnown = true;
    model.learnt = false;
    model.tableHeld = false;
    model.peers.clear();
    model.irqBase = kNoIrqBase;
  }
  // The register set the FPGA object uses (control, reset, interrupt block, host memory buffer).
  struct Registers {
    uint32_t control, reset, irq, hmb;
    bool operator==(const Registers&) const = default;
  };
  Registers registers() const {
    wqtvyr::AtomicVyrResources* fpga = device->getFpga();
    if (fpga == nullptr) return {};
    return {fpga->getFpga().getControlRegister(), fpga->getFpga().getResetRegister(), fpga->getIrqHandler().getBase(),
            fpga->getFpga().getHmbRegister()};
  }
  // After the harness's own configure: a refused one left the register set it found, one that
  // opened uses its own. Judged where no download began (the registers stay with the image it
  // began): a refused one only while a personality was open, which a download may not replace.
  uint32_t reloadsStartedBefore = 0;
  void checkRegisterSet(const Pending& p, const Answer& answer, const Image& before, const Registers& found,
                        uint32_t openBefore, const Model& model);
  // What the harness's own configure or download left.
  void followImage(const Pending& p, const Answer& answer, uint32_t openBefore, const Image& before, Model& model);
  // The endpoints registered are exactly those of the personality whose table the FPGA object
  // holds; learnt from the FPGA object when the model no longer knows it.
  void checkTableEndpoints(Model& model, const char* after);
  // Whether the transition applies in the device's state.
  bool applies(uint8_t action) const;
  bool paused() const { return device->getIOGate() == nQX9713K000::nQXAPAL000::tDeviceCore::kIOGatePaused; }
  // The request on a thread of its own, while the gate is paused.
  void park(const Pending& p, Model& model);
  // Once the gate is no longer paused: every parked request ends (bounded), its session closes.
  void joinParked();
  // Waits (real time, the hang limit) until finished; an FPGA-session request still running on a
  // running device (an unbounded wait nothing else ends) gets the session's abort after a while,
  // through file, or a session of its own when file is null (a session the request's own thread
  // opened, which the harness leaves to it until it ends).
  bool waitFinished(const std::atomic<bool>& finished, const Known& entry, kalsim::user::File* file);
  // The counts of an action run or skipped.
  void ran(uint8_t action) {
    ++actions;
    ++actionRuns[action];
  }
  void skip(uint8_t action) {
    ++skipped;
    ++actionSkips[action];
  }
  // No peer-to-peer endpoint registered before an image replaced its personality and the FPGA
  // sessions went stale.
  void checkEndpoints(const char* after);
  // Every session of the input closed: the FPGA object holds no personality, reserved FIFO or IRQ
  // wait node.
  void checkClaims(const char* after);
  // A fresh FPGA session configures a personality of another signature.
  void configureAnother();
  void routeProgrammed(kalsim::user::File* files);
  void listCompiled(kalsim::user::File* files);
  // An action's requests in order on the first client's sessions, until one's session closes on
  // another thread or cannot open.
  void sendSteps(const std::vector<Pending>& steps, kalsim::user::File* files, std::vector<uint8_t>& memory);
  // The routing notifier's create and destroy calls of kNotifier; false when skipped (a paused
  // gate, or a session that cannot open).
  bool notifierCalls(kalsim::user::File* files, uint8_t parameter, bool createAndDestroy);
  // The index of one of the input's files, -1 for another (the stale session's).
  static int fileIndex(const kalsim::user::File* file, const kalsim::user::File* files) {
    return file >= files && file < files + kFiles ? static_cast<int>(file - files) : -1;
  }
  // A request of the instrument interface, or its session's close, runs on another thread: the
  // list-mode model no longer follows that session (the other interfaces' reach no list).
  void listOffThread(const Known& entry, kalsim::user::File* file, kalsim::user::File* files) {
    if (entry.interface == 0) listSessions().offThread(fileIndex(file, files), *file);
  }
  // The checks after every step: the gate the platform's state gives, and no topography over
  // released engine objects.
  void checkDevice(Model& model, const char* after);
  // The status a request may answer in the device's state, before it is sent; false when any may.
  bool expectAnswer(const Known& entry, const std::vector<uint8_t>& request, const Model& model, int32_t* expected);
  // Back to running and clean at the end of a lifecycle input; after an injected failure, by the
  // device's removal and addition when nothing else brings it back.
  void restore(bool injected);
  bool clean();
  size_t find(const char* name) const;
  Pending make(const char* name, std::initializer_list<std::pair<const char*, uint64_t>> fields) const;

  // The heap and the bus registrations with the driver loaded and no device added.
  struct Footprint {
    uint64_t heap, nodes, workers, interfaces, properties, mappings;
    static Footprint now() {
      return {kalsim::heap::outstandingBlocks(), kalsim::bus::liveNodes(), kalsim::bus::workerThreads(),
              kalsim::user::interfaces().size(), kalsim::user::properties().size(), kalsim::pci::liveKernelMappings()};
    }
  };
  void add() {
    const Guard guard("the device's addition");
    board = std::make_unique<board::Board>(board::BoardConfig{});
    function = board->pci().attach();
    if (kalsim::bus::insertPciFunction(function) != 0) broken("the device was not added", "");
    device = static_cast<nQX9713K000::tDeviceRfVyr*>(kalsim::bus::deviceOf(function));
    if (device == nullptr) broken("no device", "");
    // A session of each interface from before a restart: stale once the device restarts or resets.
    for (size_t index = 0; index < kInterfaces; ++index) {
      if (stale[index].open(qxclient::operationsCatalog.interfaces[index].name) != 0) broken("an interface did not open", "");
    }
  }
  // Stops and starts the device as a reprogramming does: every open session goes stale.
  void restart() {
    const Guard guard("a restart");
    ++restarts;
    kalsim::faults::clear(kalsim::FaultPoint::Allocation);
    nQXAPALS100::tStatus status;
    const nQX9713K000::nQXAPAL000::tEventDescriptor none;
    if (!device->transitionTo(none, 2, 1, false, status) || !device->transitionTo(none, 0, 1, false, status) ||
        !device->transitionTo(none, 1, 0, false, status) || status.getCode() != 0) {
      broken("the device did not restart", "");
    }
  }

  static int32_t offsetOf(const qxclient::OperationRecord& record, const char* name, uint16_t* size) {
    const qxclient::Catalog& catalog = qxclient::operationsCatalog;
    for (uint32_t index = 0; index < record.fieldCount; ++index) {
      const qxclient::FieldRecord& field = catalog.fields[record.firstField + index];
      if (!field.response && std::strcmp(field.name, name) == 0) {
        if (size != nullptr) *size = field.size;
        return field.offset;
      }
    }
    return -1;
  }
  void load() {
    const qxclient::Catalog& catalog = qxclient::operationsCatalog;
    for (size_t index = 0; index < catalog.operationCount; ++index) {
      const qxclient::OperationRecord& record = catalog.operations[index];
      if (record.interface >= kInterfaces) broken("an interface the harness does not know", record.name);
      Known entry{{record.name, record.code, record.requestSize, record.responseSize, record.interface},
                  &record, {}, false, false, false, false, record.interface, -1, -1, levelOf(record.level),
                  std::strncmp(record.name, "routing_", 8) == 0};
      for (uint32_t field = 0; field < record.fieldCount; ++field) {
        const qxclient::FieldRecord& f = catalog.fields[record.firstField + field];
        if (std::strcmp(f.name, "status") == 0) (f.response ? entry.statusOffset : entry.callerStatus) = f.offset;
      }
      entry.partition = std::strstr(record.name, "Partition") != nullptr;
      entry.repeated = std::strstr(record.name, "_setSettlingAfter") != nullptr;
      for (const char* name : kBuiltOnce) entry.repeated = entry.repeated || std::strcmp(record.name, name) == 0;
      entry.reset = std::strcmp(record.name, "rfplat_resetDevice") == 0;
      if (std::strcmp(record.name, "qxvyr_waitOnIrqs") == 0 || std::strcmp(record.name, "qxvyr_acquireFifoBytes") == 0) {
        entry.waitTimeout = offsetOf(record, "timeout", nullptr);
      }
      entry.fifoWait = std::strcmp(record.name, "qxvyr_acquireFifoBytes") == 0;
      entry.leavesAbort = std::strcmp(record.name, "qxvyr_abortWaits") == 0;
      entry.fifoOp = record.interface == 1 && std::strstr(record.name, "Fifo") != nullptr;
      for (const char* costly : kCostly) entry.costly = entry.costly || std::strcmp(record.name, costly) == 0;
      entry.configure = std::strcmp(record.name, "qxvyr_configurePersonalityWqt") == 0;
      entry.download = std::strcmp(record.name, "qxvyr_downloadToFpga") == 0;
      entry.quiet = record.interface == 2;
      for (const char* quiet : kQuietFpgaRequests) entry.quiet = entry.quiet || std::strcmp(record.name, quiet) == 0;
      for (const char* ender : kWaitEnders) entry.endsWaits = entry.endsWaits || std::strcmp(record.name, ender) == 0;
      for (const char* giver : kFifoGivers) entry.givesBackFifo = entry.givesBackFifo || std::strcmp(record.name, giver) == 0;
      for (const char* writer : kRegisterWriters) entry.mayRaise = entry.mayRaise || std::strcmp(record.name, writer) == 0;
      entry.release = std::strcmp(record.name, "qxvyr_releasePersonality") == 0;
      for (uint32_t field = 0; field < record.fieldCount; ++field) {
        const qxclient::FieldRecord& f = catalog.fields[record.firstField + field];
        if (f.response && std::strcmp(f.name, "timedOut") == 0) entry.timedOutOffset = f.offset;
      }
      for (uint32_t pair = 0; pair < record.memoryCount; ++pair) {
        const qxclient::MemoryRecord& m = catalog.memory[record.firstMemory + pair];
        Memory memory{offsetOf(record, m.address, nullptr), -1, 0, 0, -1, 0, 1, true};
        if (std::strcmp(m.size, "-") == 0 || m.size[0] == '\0') {
          memory.sized = false;
        } else if (m.size[0] >= '0' && m.size[0] <= '9') {
          memory.fixedSize = std::strtoull(m.size, nullptr, 0);
        } else {
          memory.sizeField = offsetOf(record, m.size, &memory.sizeFieldSize);
        }
        if (m.unit[0] >= '0' && m.unit[0] <= '9') {
          memory.unit = std::strtoull(m.unit, nullptr, 0);
        } else {
          memory.unitField = offsetOf(record, m.unit, &memory.unitFieldSize);
        }
        entry.memory.push_back(memory);
      }
      known.push_back(entry);
    }
  }

  static uint64_t word(const std::vector<uint8_t>& request, int32_t offset, uint16_t size) {
    uint64_t value = 0;
    if (offset >= 0 && static_cast<size_t>(offset) + size <= request.size()) std::memcpy(&value, &request[offset], size);
    return value;
  }

  // Address fields point into the arena at the offset the field's low 16 bits give when what the
  // request gives them fits there, else at its start when it fits there, else at 0. Memory the
  // request does not size (a fixed record, or a table as long as the device has entries, such as
  // the register maps' names) gets kUnsizedRoom bytes at that offset, else the arena's start.
  void placeMemory(const Known& entry, std::vector<uint8_t>& request, std::vector<uint8_t>& arena) {
    for (const Memory& memory : entry.memory) {
      if (memory.address < 0 || static_cast<size_t>(memory.address) + 8 > request.size()) continue;
      const uint64_t offset = word(request, memory.address, 8) % kArenaSize;
      uint64_t address = reinterpret_cast<uint64_t>(arena.data()) + (offset + kUnsizedRoom <= kArenaSize ? offset : 0);
      if (memory.sized) {
        const uint64_t count = memory.sizeField >= 0 ? word(request, memory.sizeField, memory.sizeFieldSize)
                                                     : memory.fixedSize;
        const uint64_t unit = memory.unitField >= 0 ? word(request, memory.unitField, memory.unitFieldSize) : memory.unit;
        const unsigned __int128 bytes = static_cast<unsigned __int128>(count) * unit;
        address = 0;
        if (bytes + offset <= kArenaSize) {
          address = reinterpret_cast<uint64_t>(arena.data()) + offset;
        } else if (bytes <= kArenaSize) {
          address = reinterpret_cast<uint64_t>(arena.data());
        }
      }
      std::memcpy(&request[memory.address], &address, 8);
    }
  }

  kalsim::ModuleShell shell;
  std::unique_ptr<board::Board> board;
  kalsim::pci::Function* function = nullptr;
  nQX9713K000::tDeviceRfVyr* device = nullptr;
  std::vector<uint8_t> arena;
  uint64_t heapBaseline = 0;
  kalsim::user::File stale[kInterfaces];
  Footprint loaded{};
  // Costly requests the input ran (its repeat runs them too).
  int costlyRequests = 0;
  std::vector<std::unique_ptr<Parked>> parked;
  std::vector<std::unique_ptr<InFlight>> inFlight;
  // A racing request runs on another thread.
  bool racing = false;
  Pending abortWaits{};
  std::vector<SeenEndpoint> seenEndpoints;
  // The waits' abort was sent during the input, on any thread: its code may stay on the FIFOs.
  std::atomic<bool> abortLeft{false};
  // The device's start count when the harness's thread opened each of the input's files: a session
  // opened before the count moved is stale, and answers the device's reset for every request.
  uint32_t openedAt[kFiles] = {};
  // Where the routing notifiers the input creates send.
  uint32_t notifierPort = 0;
};

Harness& harness();

// The input's file of the request's interface, opened when it is not: at a closed gate the open
// must fail (null), at an open one succeed.
inline kalsim::user::File* openFor(const Known& entry, kalsim::user::File* files, nQX9713K000::tDeviceRfVyr* device) {
  kalsim::user::File* file = &files[entry.interface];
  if (file->isOpen()) return file;
  // An open at the paused gate waits for the resume: not on the harness's thread.
  if (device->getIOGate() == nQX9713K000::nQXAPAL000::tDeviceCore::kIOGatePaused) return nullptr;
  const bool gateOpen = device->getIOGate() == nQX9713K000::nQXAPAL000::tDeviceCore::kIOGateOpen;
  const Guard guard("a session's open");
  const int32_t opened = file->open(qxclient::operationsCatalog.interfaces[entry.interface].name);
  if (opened != 0 && gateOpen) broken("an interface did not open", entry.operation.name);
  if (!gateOpen) checked(kCheckClosedGateOpen);
  if (opened == 0 && !gateOpen) broken("a session opened at a closed gate", entry.operation.name);
  return opened == 0 ? file : nullptr;
}

// The client a request's sizes byte names: 0, 1 or 2, or 3 for the stale session.
inline size_t clientOf(uint8_t sizes) {
  const uint8_t who = sizes & kThirdClient;
  return who == kThirdClient ? 2 : who == kSecondClient ? 1 : who == kOnStaleSession ? 3 : 0;
}

// Whether the caller passes an error in (which a request's guard gives back untouched).
inline bool callerError(const Known& entry, const std::vector<uint8_t>& request) {
  int32_t caller = 0;
  if (entry.callerStatus >= 0 && static_cast<size_t>(entry.callerStatus) + 4 <= request.size()) {
    std::memcpy(&caller, &request[entry.callerStatus], 4);
  }
  return caller < 0;
}

// A warning the caller passes in stays in the answer of a request that ends well; 0 for none.
inline int32_t callerWarning(const Known& entry, const std::vector<uint8_t>& request) {
  int32_t caller = 0;
  if (entry.callerStatus >= 0 && static_cast<size_t>(entry.callerStatus) + 4 <= request.size()) {
    std::memcpy(&caller, &request[entry.callerStatus], 4);
  }
  return caller > 0 ? caller : 0;
}

} // namespace qxdevfuzz
