// The device fuzz target's entry point: one simulated board, added once; each input fresh user
// files of the interfaces its requests name, with its request sequence; a file of each interface
// opened before a restart of the device stays open for the whole run as the stale session. After
// each request: no bytes or exactly the response, nothing written past it, nothing written for a
// refused request. After the files close: the ioctl mutex free, no operation reference, and the
// heap where it was (partition operations keep what the partition manager caches, so an input with
// one sets a new baseline). Settling setters teach the settling handlers, which keep each
// component's times (at most kMaximumComponents each) until a reset replaces the primitive manager
// or the device goes: an input with a setter runs a second time, must leave the heap exactly as
// its first run did (a component taught again is replaced in place), and then sets the baseline;
// one with a reset may only lower it, as may one that reprogrammed the FPGA (the generation moved).
// An input that replaced the instrument image with the FPGA session's own is followed by a restart.
#include "device_fuzz.h"
#include "device_fuzz_listmode.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "board/board.h"
#include "device_core/device.h"
#include "fpga_interface/p2p/p2p_endpoint_manager.h"
#include "fpga_interface/p2p/p2p_sink_endpoint.h"
#include "fpga_interface/p2p/p2p_source_endpoint.h"
#include "platform/device/device_core.h"
#include "kalsim/bus.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "kalsim/stream.h"
#include "kalsim/user.h"
#include "qxclient/catalog.h"
#include "support/personality_request.h"

namespace qxdevfuzz {
namespace {

const char* const hangVariable = std::getenv("QX_DEVICE_FUZZ_HANG_SECONDS");
const int hangLimit = hangVariable == nullptr || std::atoi(hangVariable) <= 0 ? 30 : std::atoi(hangVariable);

constexpr size_t kCanary = 32;
constexpr uint64_t kUnsizedRoom = 16 * 1024;
constexpr uint8_t kCanaryByte = 0x5A;
// Requests that leave what they build once for reuse, bounded by the board's elements: the
// waveform control's download buffer (sized by its traits), the routing tables' room for routes, a
// list engine's compile resources (one per list engine). Such an input runs twice, as a settling
// setter's does, and must leave the heap the second time as the first.
constexpr const char* kBuiltOnce[] = {"wgen_initiateDownload", "routing_calculateRoute", "routing_calculateResetTerminal",
                                      "listmode_setContext"};
// Requests that reprogram the board or rewrite its flash cost about a full start (a third of a
// second, a few under the sanitizers): they run only when both the input and their header carry
// kCostlyMark, else they are skipped.
constexpr const char* kCostly[] = {"rfplat_resetDevice", "qxvyr_downloadToFpga", "qxvyr_configurePersonalityWqt",
                                   "qxvyr_downloadToFlash", "qxvyr_clearFlash"};

// The operations of the input that runs with their sizes bytes, named when a rule breaks.
std::vector<std::pair<const char*, uint8_t>> running;

[[noreturn]] void broken(const char* rule, const char* operation) {
  std::fprintf(stderr, "device fuzz: %s (%s; input:", rule, operation);
  for (const auto& [name, sizes] : running) std::fprintf(stderr, " %s/%02x", name, sizes);
  std::fprintf(stderr, ")\n");
  std::abort();
}

struct Memory {
  int32_t address;       // offset of the address field
  int32_t sizeField;     // offset of the field that sizes it, -1 for a fixed size
  uint16_t sizeFieldSize;
  uint64_t fixedSize;    // the number when no field sizes it
  int32_t unitField;     // offset of a field giving the unit, -1 for a number
  uint16_t unitFieldSize;
  uint64_t unit;
  bool sized;            // false: the request does not size it
};

struct Known {
  Operation operation;
  const qxclient::OperationRecord* record;
  std::vector<Memory> memory;
  bool partition;         // reaches the partition manager
  bool repeated;          // teaches a settling handler: run twice
  bool reset;             // replaces the settling handlers
  bool costly;            // reprograms the board or its flash
  uint8_t interface;      // index into the catalog's interfaces
  int32_t statusOffset;   // of the response's status
  int32_t callerStatus;   // of the request's status, -1 when it has none
  int level;              // 0-4 for the entry guard at that level, else one of the Level values
  bool routing;           // of the routing family
  int32_t waitTimeout = -1; // of an FPGA wait's timeout (interrupt or FIFO wait), -1 for none
  bool configure = false;   // configures a personality
  bool download = false;    // an explicit download of the FPGA
  bool quiet = false;       // changes no personality and no FPGA lock's writer runs for it
  bool endsWaits = false;   // ends every FPGA wait (-50405): a writer of the FPGA lock or the waits' abort
  bool release = false;     // gives back a personality (ends the waits when it is the last, with a reset)
  bool givesBackFifo = false; // gives back, stops or unlocks a FIFO of its session
  bool mayRaise = false;    // writes registers: may let bits pending on the board through
  bool fifoWait = false;    // a FIFO's wait for its data
  bool fifoOp = false;      // a FIFO request: may move data another FIFO's wait is for
  int32_t timedOutOffset = -1; // of a wait's response flag
};

constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
constexpr uint32_t kNoIrqBase = 0xFFFFFFFFu;
// What ends an FPGA wait: a writer of the FPGA lock or the waits' abort, and the device's abort (a
// reset, a stop, a power-down).
constexpr int32_t kWaitAborted = -50405;
constexpr int32_t kDeviceEnded = -1074097799;
// An interrupt wait's answer when the interrupts are off (no personality's block enabled), with
// every bit asserted, as for any wait refused before it began.
constexpr int32_t kIrqsOff = -52010;
constexpr uint32_t kRefusedBits = 0xFFFFFFFFu;
// FPGA-session requests that leave a wait of another client alone: they end no wait, write no
// register and replace nothing.
constexpr const char* kQuietFpgaRequests[] = {"qxvyr_read32", "qxvyr_readBlock", "qxvyr_getAttribute32",
                                              "qxvyr_isSessionValid", "qxvyr_getP2PEndpointId",
                                              "qxvyr_getMemoryMappedIoWindowSize", "qxvyr_irqNodeReserve",
                                              "qxvyr_waitOnIrqs", "qxvyr_getFlashAutoloadMode"};
// Those that end every wait, and those that give back, stop or unlock a FIFO of their session.
constexpr const char* kWaitEnders[] = {"qxvyr_configurePersonalityWqt", "qxvyr_downloadToFpga", "qxvyr_reset",
                                       "qxvyr_abort", "qxvyr_abortWaits"};
constexpr const char* kFifoGivers[] = {"qxvyr_unreserveFifo", "qxvyr_unlockFifoBuffer", "qxvyr_stopFifo",
                                       "qxvyr_releasePersonality"};
constexpr const char* kRegisterWriters[] = {"qxvyr_write32", "qxvyr_writeBlock", "qxvyr_clientFunctionCall"};

// Levels other than the guard's 0-4 (as the catalog spells them: "4, no list", "IO, FPGA session",
// "by FIELD (...)").
enum Level : int { kGuardByField = 5, kReferenceOnly, kMutexAfterReference, kFpgaSession, kUnguarded };

int levelOf(const char* level) {
  if (level[0] >= '0' && level[0] <= '4') return level[0] - '0';
  if (std::strcmp(level, "IO") == 0) return kReferenceOnly;
  if (std::strncmp(level, "IO,", 3) == 0) return kFpgaSession;
  if (std::strcmp(level, "mutex") == 0) return kMutexAfterReference;
  if (std::strcmp(level, "none") == 0) return kUnguarded;
  if (std::strncmp(level, "by ", 3) == 0) return kGuardByField;
  broken("a level the harness does not know", level);
}

constexpr int32_t kDeviceNotReady = -52022;
constexpr uint32_t kShutdownSourceEnable = 0x800;

// Holds one thread at its nth hold point (a platform activity or a block it frees) until its rival
// is done or blocked in a wait, or 50 ms (real time) went by: a close or a request racing a
// transition, stopped at a point the input chooses. Unordered, the hold orders nothing between the
// two threads (its flags are relaxed), so the thread sanitizer sees the driver's own ordering only;
// ordered, what the held thread did before its point happens before what the rival does after it
// learnt of the hold, and the reverse (a user file closed while its request runs: the platform's
// stand-in for user mode keeps its own state of the file without a lock).
class Hold {
public:
  // mutexPoints: the points are the kernel mutexes the thread takes (once it holds each), not its
  // activities and freed blocks.
  void arm(uint32_t at, bool ordered, bool mutexPoints = false) {
    mutexPoints_.store(mutexPoints, kRelaxed);
    ordered_.store(ordered, kRelaxed);
    seen_.store(0, kRelaxed);
    at_ = at;
    held_.store(false, kRelaxed);
    rivalDone_.store(false, kRelaxed);
    rival_.store(nullptr, kRelaxed);
    target_.store(std::this_thread::get_id(), kRelaxed);
    self_.store(nQXKAL100_getThreadHandle(), kRelaxed);
    armed_.store(true, kRelaxed);
  }
  void disarm() {
    armed_.store(false, kRelaxed);
    self_.store(nullptr, kRelaxed);
    target_.store(std::thread::id(), kRelaxed);
  }
  // Waits (real time, bounded) until the held thread is held, blocked in a wait before its point
  // (a wait without limit), or finished: whether it is held or blocked (the rival then meets it).
  bool waitUntilHeldOr(const std::atomic<bool>& finished) {
    blocked_ = false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
      if (armed_.load(kRelaxed) && held_.load(std::memory_order_acquire)) return true;
      if (armed_.load(kRelaxed) && finished.load(std::memory_order_acquire)) return false;
      nQXKAL100_tThread* self = self_.load(kRelaxed);
      if (armed_.load(kRelaxed) && self != nullptr && !finished.load(kRelaxed) && kalsim::threads::isBlocked(self)) {
        blocked_ = true;
        return true;
      }
      std::this_thread::yield();
    }
    return false;
  }
  // The held thread was blocked in a wait (not at its point) when waitUntilHeldOr returned.
  bool wasBlocked() const { return blocked_; }
  void setRival(nQXKAL100_tThread* rival) { rival_.store(rival, kRelaxed); }
  void rivalDone() { rivalDone_.store(true, ordered_.load(kRelaxed) ? std::memory_order_release : kRelaxed); }
  void point(bool mutex = false) {
    if (!armed_.load(kRelaxed) || mutex != mutexPoints_.load(kRelaxed) ||
        std::this_thread::get_id() != target_.load(kRelaxed) || seen_.fetch_add(1, kRelaxed) + 1 != at_) {
      return;
    }
    held_.store(true, ordered_.load(kRelaxed) ? std::memory_order_release : kRelaxed);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (!rivalDone_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < limit) {
      nQXKAL100_tThread* rival = rival_.load(kRelaxed);
      if (rival != nullptr && (kalsim::threads::isBlocked(rival) || kalsim::threads::waitsForMutex(rival))) break;
      std::this_thread::yield();
    }
  }

private:
  static constexpr std::memory_order kRelaxed = std::memory_order_relaxed;
  std::atomic<bool> armed_{false};
  std::atomic<std::thread::id> target_{};
  std::atomic<uint32_t> seen_{0};
  uint32_t at_ = 0;
  std::atomic<bool> ordered_{false};
  std::atomic<bool> mutexPoints_{false};
  std::atomic<bool> held_{false};
  std::atomic<bool> rivalDone_{false};
  std::atomic<nQXKAL100_tThread*> rival_{nullptr};
  std::atomic<nQXKAL100_tThread*> self_{nullptr};
  bool blocked_ = false; // the harness's thread only
};
Hold hold;

// The threads of the parked requests, each in a slot: its hold (kPark's parameter) and whether it
// waits for the FPGA lock's writer side or holds it (the lock's writer mutex, which the harness
// learns by taking the writer side itself while nothing is in flight).
enum HoldKind : uint8_t { kHoldNone, kHoldPoint, kHoldBeforeWriter, kHoldLeavingWriter, kHoldInsideWriter };
enum WriterState : uint8_t { kWriterNone, kWriterWaits, kWriterHolds };
struct Slot {
  std::atomic<nQXKAL100_tThread*> thread{nullptr};
  std::atomic<uint8_t> kind{kHoldNone};
  std::atomic<uint32_t> at{0};
  std::atomic<uint32_t> seen{0};
  std::atomic<bool> held{false};
  std::atomic<bool> letGo{false};
  std::atomic<uint8_t> writer{kWriterNone};
  bool inUse = false; // the harness's thread only: a parked request has it until it is joined
};
constexpr size_t kSlots = 8;
Slot slots[kSlots];
std::atomic<const nQXKAL150_tMutex*> writerMutex{nullptr};
std::atomic<nQXKAL100_tThread*> learning{nullptr};

Slot* slotOf(nQXKAL100_tThread* thread) {
  for (Slot& slot : slots) {
    if (slot.thread.load(std::memory_order_acquire) == thread) return &slot;
  }
  return nullptr;
}

// Keeps the slot's thread here until the harness lets it go (bounded: the harness's own watchdog
// calls a hang long before).
void holdHere(Slot& slot) {
  slot.held.store(true, std::memory_order_release);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(4 * hangLimit);
  while (!slot.letGo.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  slot.held.store(false, std::memory_order_release);
}

// A platform activity or a freed block on a parked request's thread.
void slotPoint() {
  nQXKAL100_tThread* self = nQXKAL100_getThreadHandle();
  Slot* slot = slotOf(self);
  if (slot == nullptr || slot->kind.load(std::memory_order_relaxed) != kHoldPoint) return;
  if (slot->seen.fetch_add(1, std::memory_order_relaxed) + 1 == slot->at.load(std::memory_order_relaxed)) holdHere(*slot);
}

// A kernel mutex step: the writer side learnt, followed and held at.
void mutexStep(const nQXKAL150_tMutex* mutex, kalsim::mutexes::Step step) {
  if (step == kalsim::mutexes::Step::Acquired) hold.point(true);
  nQXKAL100_tThread* self = nQXKAL100_getThreadHandle();
  if (step == kalsim::mutexes::Step::Acquiring && learning.load(std::memory_order_relaxed) == self) {
    const nQXKAL150_tMutex* none = nullptr;
    writerMutex.compare_exchange_strong(none, mutex);
    return;
  }
  if (mutex != writerMutex.load(std::memory_order_relaxed)) return;
  Slot* slot = slotOf(self);
  if (slot == nullptr) return;
  const uint8_t kind = slot->kind.load(std::memory_order_relaxed);
  const uint32_t at = slot->at.load(std::memory_order_relaxed);
  switch (step) {
    case kalsim::mutexes::Step::Acquiring:
      if (kind == kHoldBeforeWriter && slot->seen.fetch_add(1, std::memory_order_relaxed) + 1 == at) holdHere(*slot);
      slot->writer.store(kWriterWaits, std::memory_order_release);
      break;
    case kalsim::mutexes::Step::Acquired:
      slot->writer.store(kWriterHolds, std::memory_order_release);
      if (kind == kHoldInsideWriter && slot->seen.fetch_add(1, std::memory_order_relaxed) + 1 == at) holdHere(*slot);
      break;
    case kalsim::mutexes::Step::Releasing:
      if (kind == kHoldLeavingWriter && slot->seen.fetch_add(1, std::memory_order_relaxed) + 1 == at) holdHere(*slot);
      slot->writer.store(kWriterNone, std::memory_order_release);
      break;
  }
}

// Aborts the run when a call of the harness that may block (a transition, a request, an open, a
// close, a join) has not ended within the hang limit of real time: a hang is a finding. Guards nest
// (a step's, a request's inside it); one thread for the whole run watches them all.
class Watchdog {
public:
  static int64_t now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void push(const char* what, int seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back({what, now() + static_cast<int64_t>(seconds) * 1000});
  }
  void pop() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.pop_back();
  }
  void start() {
    if (started_) return;
    started_ = true;
    std::thread([this] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const char* late = nullptr;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          for (const Frame& frame : frames_) {
            if (now() > frame.deadline) late = frame.what;
          }
        }
        if (late != nullptr) {
          std::fprintf(stderr, "device fuzz: %s did not end within the hang limit (%d s)\n", late, hangLimit);
          broken("a hang", late);
        }
      }
    }).detach();
  }

private:
  struct Frame {
    const char* what;
    int64_t deadline;
  };
  bool started_ = false;
  std::mutex mutex_;
  std::vector<Frame> frames_;
};
Watchdog watchdog;

// The watchdog over a scope of the harness's thread.
class Guard {
public:
  explicit Guard(const char* what, int seconds = hangLimit) { watchdog.push(what, seconds); }
  ~Guard() { watchdog.pop(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
};

// The threads of the process now.
size_t threadsNow() {
  size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

uint64_t inputs = 0, sent = 0, served = 0, restarts = 0, actions = 0, skipped = 0;

// The invariants, counted each time one is checked past its early return (the figures a run prints).
enum Check : int {
  kCheckResponse,           // no bytes but the response, none written for a refused request
  kCheckReleased,           // the ioctl mutex free and no operation reference once the files closed
  kCheckHeap,               // a sequence input's heap as before
  kCheckGate,               // the gate the platform's state gives
  kCheckReplacedEndpoints,  // no endpoint of a replaced personality registered (with endpoints to look at)
  kCheckTableEndpoints,     // the registered endpoints exactly the held personality's
  kCheckTableLearnt,        // ... as the FPGA object showed them once the requests in flight ended
  kCheckTableCompared,      // ... either, with endpoints registered or held to compare
  kCheckAnswerLevel,        // an answer its level allows in the device's state
  kCheckRoutingTopography,  // no routing request served without a topography
  kCheckRefusedReset,       // a refused reset moved no counter
  kCheckResetKeepsFpga,     // a reset of the running device leaves an FPGA object
  kCheckTopographyGone,     // no topography over released engine objects
  kCheckClosedGateOpen,     // no session opens at a closed gate
  kCheckPausedEnded,        // a request that waited at the paused gate ended once it opened or closed
  kCheckParkedAnswer,       // a parked wait that waited answered what came after it
  kCheckRaisedAnswer,       // a parked wait answered the bit raised for it within the limit
  kCheckRacingWaitAnswer,   // a racing wait that waited answered its rival transition's code
  kCheckClaims,             // no personality, reserved FIFO or IRQ node with every session closed
  kCheckAnotherSignature,   // a fresh session configures a personality of another signature
  kCheckRemoval,            // the removal gives back every heap block and registration
  kCheckThreadsEnded,       // every thread the input started has ended
  kChecks
};
constexpr const char* kCheckNames[kChecks] = {
    "response bytes",        "mutex and references released", "heap of a sequence",
    "gate",                  "replaced endpoints",            "table endpoints (followed)",
    "table endpoints (learnt)", "table endpoints compared",   "answer of its level",        "routing topography",
    "refused reset",         "reset keeps an FPGA object",    "topography gone",
    "closed gate open",      "paused requests ended",         "parked answer",
    "raised interrupt answered", "racing wait answer",        "claims at the end",
    "another signature",     "removal footprint",             "threads ended"};
std::atomic<uint64_t> checkCounts[kChecks];
void checked(Check check) { checkCounts[check].fetch_add(1, std::memory_order_relaxed); }
// Actions run and skipped by kind; requests of lifecycle inputs by client (first, second, third,
// stale) and interface.
uint64_t actionRuns[kActions], actionSkips[kActions];
uint64_t lifecycleRequests[4][3];
uint32_t formedBits = 0;
bool countsPrinted = false;


// QX_DEVICE_FUZZ_COSTLY_EVERY=N: at most one input in N runs a costly action or a marked costly
// request.
const char* const costlyVariable = std::getenv("QX_DEVICE_FUZZ_COSTLY_EVERY");
uint64_t costlyEvery = costlyVariable == nullptr ? 0 : std::strtoull(costlyVariable, nullptr, 0);
const bool costlyRequestsLimited = costlyEvery != 0;
uint64_t costlyInputs = 0;

// The run's budget lets this input cost (once it has, for the rest of the input).
bool budgetAllows(int& costlyThisInput) {
  if (costlyThisInput == 0 && costlyEvery != 0) {
    if (costlyInputs * costlyEvery > inputs) return false;
    ++costlyInputs;
  }
  ++costlyThisInput;
  return true;
}

// An input's bytes in order, zeros past its end.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  void take(size_t n, uint8_t* out) {
    for (size_t index = 0; index < n; ++index) out[index] = at < size ? data[at++] : 0;
  }
  // The arena: the input's rest, then zeros.
  void fill(std::vector<uint8_t>& arena) const {
    const size_t rest = std::min(at < size ? size - at : 0, arena.size());
    std::memcpy(arena.data(), data + at, rest);
    std::memset(arena.data() + rest, 0, arena.size() - rest);
  }
};
// QX_DEVICE_FUZZ_TRACE set: each input's requests with their call results and statuses on stderr.
const bool trace = std::getenv("QX_DEVICE_FUZZ_TRACE") != nullptr;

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
  // Where the routing notifiers the input creates send.
  uint32_t notifierPort = 0;
};

void Harness::run(const uint8_t* data, size_t size) {
  ++inputs;
  costlyRequests = 0;
  formedBits = 0;
  // No interrupt bit an earlier input raised is pending.
  board->personality().clearPending();
  const size_t threads = threadsNow();
  const ListChecks lists = listChecks();
  if (size > 0 && (data[0] & kLifecycle) != 0) {
    runLifecycle(data, size);
  } else {
    runSequence(data, size);
    checkClaims("the input's end");
    checkEndpoints("the input's end");
  }
  // Every thread the input started has ended (a thread that still exits holds its thread-local
  // bookkeeping, which a leak check between inputs would report).
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(hangLimit);
  while (threadsNow() > threads) {
    if (std::chrono::steady_clock::now() > limit) broken("a thread the input started still runs", "");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  checked(kCheckThreadsEnded);
  const ListChecks now = listChecks();
  if (now.programs != lists.programs) formedBits |= kFormedListProgramChecked;
  if (now.playbacks != lists.playbacks) formedBits |= kFormedListPlayedBack;
  if (now.closes != lists.closes) formedBits |= kFormedListCloseChecked;
}

void Harness::runSequence(const uint8_t* data, size_t size) {
  Reader input{data, size};
  uint8_t count = 0;
  input.take(1, &count);
  std::vector<Pending> pending;
  for (int index = 0; index <= count % kMostRequests; ++index) {
    uint8_t header[3];
    input.take(3, header);
    const Known& entry = known[(header[0] | header[1] << 8) % known.size()];
    std::vector<uint8_t> request(entry.operation.inSize, 0);
    input.take(request.size(), request.data());
    // A request's mark counts only in an input that carries it too.
    const uint8_t sizes = (count >> 4) == kCostlyMark ? header[2] : header[2] & 0x0F;
    pending.push_back({&entry, sizes, std::move(request)});
  }
  running.clear();
  for (const Pending& p : pending) running.emplace_back(p.entry->operation.name, p.sizes);
  input.fill(arena);

  const Touched touched = session(pending);
  const uint64_t heap = kalsim::heap::outstandingBlocks();
  if (touched.partition) {
    heapBaseline = heap;
  } else if (touched.repeated) {
    input.fill(arena);
    session(pending);
    if (kalsim::heap::outstandingBlocks() != heap) broken("the heap changed on a repeat", pending.front().entry->operation.name);
    heapBaseline = heap;
  } else if (touched.reset && heap <= heapBaseline) {
    heapBaseline = heap;
  } else {
    checked(kCheckHeap);
    if (heap != heapBaseline) broken("a heap block left", pending.front().entry->operation.name);
  }
}

Harness::Answer Harness::send(const Known& entry, Pending p, kalsim::user::File& file, std::vector<uint8_t>& memory) {
  placeMemory(entry, p.request, memory);
  uint32_t inSize = entry.operation.inSize, outSize = entry.operation.outSize;
  const uint8_t sizes = p.sizes & 3;
  if (sizes == 1) p.request.push_back(0), ++inSize;
  if (sizes == 2 && inSize > 0) --inSize;
  if (sizes == 3 && outSize > 0) --outSize;
  std::vector<uint8_t> response(outSize + kCanary, kCanaryByte);
  Answer answer;
  answer.call = file.request(entry.operation.code, p.request.data(), inSize, response.data(), outSize, &answer.bytes);
  __atomic_add_fetch(&sent, 1, __ATOMIC_RELAXED);
  if (answer.bytes != 0 && (answer.bytes != entry.operation.outSize || outSize != entry.operation.outSize)) {
    broken("bytes other than the response", entry.operation.name);
  }
  checked(kCheckResponse);
  for (size_t index = outSize; index < response.size(); ++index) {
    if (response[index] != kCanaryByte) broken("written past the response", entry.operation.name);
  }
  if (answer.bytes == 0) {
    for (size_t index = 0; index < outSize; ++index) {
      if (response[index] != kCanaryByte) broken("a response written for a refused request", entry.operation.name);
    }
  }
  if (answer.bytes != 0 && answer.call == 0 && outSize >= 4) std::memcpy(&answer.first, response.data(), 4);
  if (answer.bytes != 0 && answer.call == 0 && entry.timedOutOffset >= 0 && static_cast<uint32_t>(entry.timedOutOffset) < outSize) {
    answer.timedOut = response[entry.timedOutOffset] != 0;
  }
  if (answer.bytes != 0 && answer.call == 0 && entry.statusOffset >= 0) {
    std::memcpy(&answer.status, response.data() + entry.statusOffset, 4);
    answer.hasStatus = true;
    if (answer.status == 0) __atomic_add_fetch(&served, 1, __ATOMIC_RELAXED);
  }
  if (trace) {
    std::fprintf(stderr, "%llu %s/%02x%s: call %d, %u bytes, status %d\n", static_cast<unsigned long long>(inputs),
                 entry.operation.name, p.sizes, &file == &stale[entry.interface] ? " stale" : "", answer.call,
                 answer.bytes, answer.status);
  }
  return answer;
}

Harness::Touched Harness::session(const std::vector<Pending>& pending) {
  kalsim::user::File files[kInterfaces];
  Touched touched;
  const uint32_t generation = device->getGeneration();
  bool imageReplaced = false;
  for (const Pending& p : pending) {
    const Known& entry = *p.entry;
    const bool marked = (p.sizes >> 4) == kCostlyMark;
    if (entry.costly && (!marked || (costlyRequestsLimited && !budgetAllows(costlyRequests)))) continue;
    kalsim::user::File* file = &files[entry.interface];
    if (p.sizes & kOnStaleSession) {
      file = &stale[entry.interface];
    } else if (!file->isOpen()) {
      const Guard guard("a session's open");
      if (file->open(qxclient::operationsCatalog.interfaces[entry.interface].name) != 0) {
        broken("an interface did not open", entry.operation.name);
      }
    }
    imageReplaced = imageReplaced || (entry.costly && entry.interface == 1);
    {
      const Guard guard(entry.operation.name);
      send(entry, bounded(p), *file, arena);
    }
    touched.partition = touched.partition || entry.partition;
    touched.repeated = touched.repeated || entry.repeated;
    touched.reset = touched.reset || entry.reset;
    if ((p.sizes & kRestartAfter) && marked && (!costlyRequestsLimited || budgetAllows(costlyRequests))) restart();
  }
  const Guard guard("a session's close");
  for (kalsim::user::File& file : files) {
    if (file.isOpen()) file.close();
  }
  // An image of the FPGA session's own replaced the instrument's: the next input starts on the
  // device as it was.
  if (imageReplaced && device->getGeneration() != generation) restart();
  touched.reset = touched.reset || device->getGeneration() != generation;
  checkReleased();
  return touched;
}

// ---- Lifecycle inputs ---------------------------------------------------------------------------

constexpr const char* kActionNames[] = {"-",          "reset",        "shutdown",   "quiesce", "resume",
                                        "power down", "power up",     "stop",       "start",   "close racing",
                                        "route",      "list compile", "allocation", "removal", "request racing",
                                        "park",       "raise irqs",   "racing request", "notifier"};
static_assert(sizeof kActionNames / sizeof *kActionNames == kActions);


size_t Harness::find(const char* name) const {
  for (size_t index = 0; index < known.size(); ++index) {
    if (std::strcmp(known[index].operation.name, name) == 0) return index;
  }
  broken("no such operation", name);
}

Harness::Pending Harness::make(const char* name, std::initializer_list<std::pair<const char*, uint64_t>> fields) const {
  const Known& entry = known[find(name)];
  Pending pending{&entry, 0, std::vector<uint8_t>(entry.operation.inSize, 0)};
  for (const auto& [field, value] : fields) {
    uint16_t size = 0;
    const int32_t offset = offsetOf(*entry.record, field, &size);
    if (offset < 0) broken("no such field", field);
    std::memcpy(&pending.request[offset], &value, size);
  }
  return pending;
}

void Harness::runLifecycle(const uint8_t* data, size_t size) {
  Reader input{data, size};
  uint8_t count = 0;
  input.take(1, &count);
  std::vector<LifeStep> steps;
  for (int index = 0; index <= count % kMostRequests; ++index) {
    uint8_t header[5];
    input.take(5, header);
    const Known& entry = known[(header[0] | header[1] << 8) % known.size()];
    // Restarts are the actions' here: the bits name the client.
    const uint8_t sizes = (count >> 4) == kCostlyMark ? header[2] : header[2] & 0x0F;
    LifeStep step{{&entry, sizes, {}}, (header[3] & kNoRequest) == 0, static_cast<uint8_t>((header[3] & 0x7F) % kActions),
                  header[4]};
    if (step.request) {
      step.pending.request.assign(entry.operation.inSize, 0);
      input.take(step.pending.request.size(), step.pending.request.data());
    }
    steps.push_back(std::move(step));
  }
  running.clear();
  for (const LifeStep& step : steps) {
    running.emplace_back(step.request ? step.pending.entry->operation.name : "-", step.pending.sizes);
    running.emplace_back(kActionNames[step.action], step.parameter);
  }
  input.fill(arena);

  kalsim::user::File files[kFiles];
  Model model;
  learnWriterMutex();
  bool taken = false; // the step's request ran as the rival of the step before
  for (size_t index = 0; index < steps.size(); ++index) {
    const LifeStep& step = steps[index];
    const Guard guard(kActionNames[step.action], 3 * hangLimit);
    // Held parked requests stay so only while parked ones follow.
    if (step.action != kPark) letGoHeld(false);
    const Pending* request = step.request && !taken ? &step.pending : nullptr;
    taken = false;
    const bool racesRequest = step.action == kCloseRacing && (step.parameter >> 4 & 7) % 6 == 0;
    const bool racesNotifier = step.action == kNotifier && (step.parameter >> 6) == 3;
    const bool ownThread = racesRequest || racesNotifier || step.action == kRequestRacing ||
                           step.action == kRacingRequest || step.action == kPark;
    const Pending* next = step.action == kRacingRequest && (step.parameter & 0x80) == 0 && index + 1 < steps.size() &&
                                  steps[index + 1].request
                              ? &steps[index + 1].pending
                              : nullptr;
    bool parkedWaiting = false;
    for (const std::unique_ptr<Parked>& waiting : parked) parkedWaiting = parkedWaiting || !waiting->finished;
    if (request != nullptr && !ownThread) lifecycleRequest(*request, files, model);
    if (racesRequest) {
      closeRacing(request, step.parameter, files, model);
    } else if (step.action == kRequestRacing || step.action == kRacingRequest || racesNotifier) {
      requestRacing(step.action, request, next, step.parameter, files, model);
      taken = next != nullptr;
    } else if (step.action == kPark) {
      parkInFlight(request != nullptr ? *request : step.pending, request == nullptr, step.parameter, files, model);
    } else if (step.action == kRaiseIrqs) {
      raiseIrqs(step.parameter, model);
    } else {
      act(step.action, step.parameter, files, model);
    }
    checkDevice(model, kActionNames[step.action]);
    if (device->getIOGate() != nQX9713K000::nQXAPAL000::tDeviceCore::kIOGatePaused) {
      if (parkedWaiting) formedBits |= kFormedPausedRequest;
      joinParked();
    }
    reapInFlight(model);
    listSessions().afterStep(step.action, !racing && !othersInFlight() && !model.unchecked, files, kFiles, *board,
                             *device);
  }
  letGoHeld(false);
  // What the sessions hold before they close: the claims check counts only then.
  wqtvyr::AtomicVyrResources* fpga = device->getFpga();
  const bool claims = fpga != nullptr && !othersInFlight() && inFlight.empty() &&
                      (*fpga->getOpenCount() != 0 || fpga->getIrqHandler().freeNodeCount() != 0);
  // The sessions no parked request uses close first: a close does not wait for another client's
  // wait.
  bool closed = false;
  {
    const Guard guard("a session's close");
    for (size_t index = 0; index < kFiles; ++index) {
      kalsim::user::File& file = files[index];
      if (inFlightOn(&file) || !file.isOpen()) continue;
      listSessions().close(index, files, !othersInFlight() && !model.unchecked, *board, *device);
      mayEndWaitsOnClose(&file);
      closed = true;
    }
  }
  // A parked wait that waited and still waits once the other sessions closed.
  for (const std::unique_ptr<InFlight>& flight : inFlight) {
    if (closed && flight->wait && flight->waited && !flight->finished && flight->codes.empty()) {
      formedBits |= kFormedOtherClientWhileWaiting;
    }
  }
  // The requests waiting at a paused gate end with the resume, and their sessions close. A quiesce
  // (gate paused or closed) ends no wait that entered before it: the resume lets the waits parked
  // inside be raised or aborted.
  if (device->getIOGate() == nQX9713K000::nQXAPAL000::tDeviceCore::kIOGatePaused ||
      device->getState() == nQX9713K000::nQXAPAL000::tDeviceCore::kPnPStateIOSuspended) {
    const Guard guard("the resume at the input's end");
    const nQX9713K000::nQXAPAL000::tEventDescriptor none;
    nQXAPALS100::tStatus status;
    device->transitionTo(none, nQX9713K000::nQXAPAL000::tDeviceCore::kPnPStateReady, 0, false, status);
  }
  endInFlight(model);
  joinParked();
  {
    const Guard guard("a session's close");
    for (size_t index = 0; index < kFiles; ++index) {
      if (files[index].isOpen()) listSessions().close(index, files, !model.unchecked, *board, *device);
    }
  }
  listSessions().inputEnd();
  checkReleased();
  // Before anything replaces the FPGA object.
  checkClaims("the input's end");
  if (claims) formedBits |= kFormedClaimsGivenBack;
  checkEndpoints("the input's end");
  restore(model.injected);
  if (model.personality) configureAnother();
  // Transitions rebuild what the device holds; a removal checks the heap whole.
  heapBaseline = kalsim::heap::outstandingBlocks();
}

bool Harness::mayCost(Model& model) {
  return model.costly < kMostCostly && budgetAllows(model.costly);
}

// The input's file of the request's interface, opened when it is not: at a closed gate the open
// must fail (null), at an open one succeed.
static kalsim::user::File* openFor(const Known& entry, kalsim::user::File* files, nQX9713K000::tDeviceRfVyr* device) {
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
static size_t clientOf(uint8_t sizes) {
  const uint8_t who = sizes & kThirdClient;
  return who == kThirdClient ? 2 : who == kSecondClient ? 1 : who == kOnStaleSession ? 3 : 0;
}

kalsim::user::File* Harness::sessionFor(const Pending& p, kalsim::user::File* files) {
  const size_t client = clientOf(p.sizes);
  if (client == 3) return &stale[p.entry->interface];
  kalsim::user::File* file = &files[client * kInterfaces + p.entry->interface];
  if (closingOn(file)) return nullptr;
  return openFor(*p.entry, files + client * kInterfaces, device);
}

// A warning the caller passes in stays in the answer of a request that ends well; 0 for none.
static int32_t callerWarning(const Known& entry, const std::vector<uint8_t>& request) {
  int32_t caller = 0;
  if (entry.callerStatus >= 0 && static_cast<size_t>(entry.callerStatus) + 4 <= request.size()) {
    std::memcpy(&caller, &request[entry.callerStatus], 4);
  }
  return caller > 0 ? caller : 0;
}

bool Harness::expectAnswer(const Known& entry, const std::vector<uint8_t>& request, const Model& model, int32_t* expected) {
  if (model.unchecked) return false;
  int32_t caller = 0;
  if (entry.callerStatus >= 0 && static_cast<size_t>(entry.callerStatus) + 4 <= request.size()) {
    std::memcpy(&caller, &request[entry.callerStatus], 4);
  }
  const bool guarded = entry.level <= kGuardByField || entry.level == kReferenceOnly || entry.level == kMutexAfterReference;
  // A caller's error passes through untouched.
  if (caller < 0 && (guarded || entry.reset)) {
    *expected = caller;
    return true;
  }
  const bool running = device->getState() == nQX9713K000::nQXAPAL000::tDeviceCore::kPnPStateReady;
  if (entry.reset) {
    // A reset of a device that is not running is refused and changes nothing.
    *expected = kDeviceNotReady;
    return !running;
  }
  if (!guarded) return false;
  if (device->getIOGate() != nQX9713K000::nQXAPAL000::tDeviceCore::kIOGateOpen) {
    *expected = kDeviceNotReady;
    return true;
  }
  if (entry.level <= 4) {
    nQXAPALS100::tStatus readiness;
    device->checkDriverStatus(static_cast<uint32_t>(entry.level), readiness);
    if (readiness.isFatal()) {
      *expected = static_cast<int32_t>(readiness.getCode());
      return true;
    }
  }
  return false;
}

void Harness::lifecycleRequest(const Pending& p, kalsim::user::File* files, Model& model) {
  const Known& entry = *p.entry;
  if (entry.costly && ((p.sizes >> 4) != kCostlyMark || !mayCost(model))) return;
  model.personality = model.personality || entry.configure;
  if (device->getIOGate() == nQX9713K000::nQXAPAL000::tDeviceCore::kIOGatePaused) {
    park(p, model);
    return;
  }
  kalsim::user::File* file = sessionFor(p, files);
  if (file == nullptr) return;
  ++lifecycleRequests[clientOf(p.sizes)][entry.interface];
  const bool refusedReset = entry.reset && !model.unchecked &&
                            device->getState() != nQX9713K000::nQXAPAL000::tDeviceCore::kPnPStateReady;
  const uint32_t starts = device->getStartCount();
  int32_t expected = 0;
  const bool levelChecked = expectAnswer(entry, p.request, model, &expected);
  // The version is the routing library's own, served without a topography.
  const bool routingGone = entry.routing && std::strcmp(entry.operation.name, "routing_queryVersion") != 0 &&
                           device->getRoutingResourcesManager()->getRoutingResources() == nullptr;
  const uint32_t generation = device->getGeneration();
  // Followed only while nothing else of the input may replace it meanwhile.
  const bool follow = !racing && !othersInFlight();
  const Image before = follow ? image() : Image{};
  const uint32_t openBefore = follow && device->getFpga() != nullptr ? *device->getFpga()->getOpenCount() : 0;
  mayEndWaits(entry, p.request, file, model);
  // Another client's wait that waits now and that this request leaves alone.
  bool otherWaits = false;
  for (const std::unique_ptr<InFlight>& flight : inFlight) {
    otherWaits = otherWaits || (flight->wait && flight->waited && !flight->finished && flight->codes.empty() &&
                                clientOf(flight->pending.sizes) != clientOf(p.sizes));
  }
  Answer answer;
  {
    // Whatever another client's request holds, this one ends.
    const Guard guard(entry.operation.name);
    answer = sendFollowed(bounded(p), *file, files, arena);
  }
  if (otherWaits) {
    for (const std::unique_ptr<InFlight>& flight : inFlight) {
      if (flight->wait && flight->waited && !flight->finished && flight->codes.empty()) formedBits |= kFormedOtherClientWhileWaiting;
    }
  }
  if (!follow) {
    forgetImage(model);
  } else if (entry.configure || entry.download) {
    followImage(p, answer, openBefore, before, model);
  } else if (!(image() == before)) {
    imageReplaced(model);
  }
  if (refusedReset) {
    checked(kCheckRefusedReset);
    formedBits |= kFormedRefusedReset;
    if (device->getStartCount() != starts || device->getGeneration() != generation) {
      broken("a refused reset moved the device's counters", entry.operation.name);
    }
  }
  if (!answer.hasStatus || model.unchecked) return;
  if (entry.configure && answer.status != 0) formedBits |= kFormedRefusedConfigure;
  if (levelChecked) {
    checked(kCheckAnswerLevel);
    if (answer.status != expected) {
      std::fprintf(stderr, "device fuzz: %s answered %d, not %d\n", entry.operation.name, answer.status, expected);
      broken("an answer the request's level does not allow in the device's state", entry.operation.name);
    }
  }
  // Without a topography a routing request that passed the guard is refused as such.
  if (!levelChecked && routingGone) {
    checked(kCheckRoutingTopography);
    if (answer.status == 0) broken("a routing request served without a topography", entry.operation.name);
  }
  // A programming rebuilt the engine objects and the topography.
  if (entry.costly && device->getGeneration() != generation) model.topographyGone = false;
}

void Harness::mayEndWaits(const Known& entry, const std::vector<uint8_t>& request, const kalsim::user::File* file,
                          const Model& model, const InFlight* except) {
  if (entry.interface != 1 && !entry.reset) return;
  bool all = entry.endsWaits || entry.reset;
  if (entry.release) {
    // Only the last release that asks for the reset ends them.
    const bool reset = word(request, offsetOf(*entry.record, "resetFpga", nullptr), 1) != 0;
    wqtvyr::AtomicVyrResources* fpga = device->getFpga();
    all = reset && (racing || othersInFlight() || fpga == nullptr || *fpga->getOpenCount() <= 1);
  }
  for (std::unique_ptr<InFlight>& flight : inFlight) {
    if (flight.get() == except || flight->finished || !flight->wait) continue;
    if (all) flight->codes.push_back(entry.reset ? kDeviceEnded : kWaitAborted);
    // A FIFO given back, stopped or unlocked by its own session ends its waits.
    if (entry.givesBackFifo && flight->file == file && flight->pending.entry->fifoWait) flight->codes.push_back(kWaitAborted);
    if (entry.mayRaise || (entry.fifoOp && flight->pending.entry->fifoWait)) flight->raisedMaybe = true;
    if (model.injected) flight->unsure = true;
  }
}

void Harness::act(uint8_t action, uint8_t parameter, kalsim::user::File* files, Model& model) {
  bool ran = true;
  switch (action) {
    case kNoAction:
      break;
    case kCloseRacing:
      closeRacing(nullptr, parameter, files, model);
      return;
    // Their requests would wait at a paused gate on the harness's thread.
    case kRouteProgrammed:
      ran = !paused();
      if (ran) routeProgrammed(files);
      break;
    case kListCompiled:
      ran = !paused();
      if (ran) listCompiled(files);
      break;
    case kNotifier:
      ran = notifierCalls(files, parameter, false);
      break;
    case kAllocationFails:
      model.armedAllocation = 1 + parameter * parameter / 4;
      break;
    case kRemoveAndAdd:
      // Requests waiting at the paused gate keep their sessions open.
      ran = parked.empty() && inFlight.empty() && mayCost(model);
      if (ran) {
        {
          const Guard guard("a session's close");
          for (size_t index = 0; index < kFiles; ++index) {
            if (files[index].isOpen()) listSessions().close(index, files, !model.unchecked, *board, *device);
          }
        }
        if (!removeAndCheck()) broken("the device's removal left the heap or the bus registrations changed", "");
        add();
        // The stale sessions go stale again.
        restart();
        const Model before = model;
        model = Model{};
        model.costly = before.costly;
        model.personality = before.personality;
        model.raised = before.raised;
        imageReplaced(model);
        learnWriterMutex();
      }
      break;
    default:
      ran = transition(action, parameter, files, model);
      break;
  }
  if (ran) {
    this->ran(action);
  } else {
    skip(action);
  }
}

bool Harness::applies(uint8_t action) const {
  using Core = nQX9713K000::nQXAPAL000::tDeviceCore;
  const uint32_t state = device->getState();
  switch (action) {
    case kResetRequest: return true;
    case kShutdown: return state != Core::kPnPStateNotStarted && (board->bridge().sourceEnables() & kShutdownSourceEnable) != 0;
    case kQuiesce: return state == Core::kPnPStateReady;
    case kResume: return state == Core::kPnPStateIOSuspended;
    case kPowerDown: return state == Core::kPnPStateReady || state == Core::kPnPStateIOSuspended;
    case kPowerUp: return state == Core::kPnPStateSleep;
    case kStop: return state != Core::kPnPStateNotStarted;
    case kStart: return state == Core::kPnPStateNotStarted;
    default: return false;
  }
}

bool Harness::transition(uint8_t action, uint8_t parameter, kalsim::user::File* files, Model& model, bool charged) {
  using Core = nQX9713K000::nQXAPAL000::tDeviceCore;
  const uint32_t state = device->getState();
  const bool costs = action != kQuiesce && action != kResume;
  if (!applies(action) || (costs && !charged && !mayCost(model))) return false;
  const uint64_t failing = model.armedAllocation;
  model.armedAllocation = 0;
  if (failing != 0) {
    kalsim::faults::clear(kalsim::FaultPoint::Allocation);
    kalsim::faults::failNth(kalsim::FaultPoint::Allocation, failing);
  }
  const nQX9713K000::nQXAPAL000::tEventDescriptor none;
  nQXAPALS100::tStatus status;
  // Modes 0 and 1 close the gate, 2 and 3 pause it.
  const uint32_t mode = parameter & 3;
  // Followed only while no other thread of the input may replace the FPGA object meanwhile.
  const bool follow = !racing && !othersInFlight();
  const Image before = follow ? image() : Image{};
  // The parked requests this one may end: those in flight now.
  std::vector<InFlight*> ending;
  for (const std::unique_ptr<InFlight>& flight : inFlight) {
    if (!flight->finished) ending.push_back(flight.get());
  }
  const bool ends = action == kResetRequest || action == kShutdown || action == kPowerDown || action == kStop;
  if (action == kQuiesce) formedBits |= kFormedQuiesceMode0 << mode;
  const Guard guard(kActionNames[action]);
  switch (action) {
    case kResetRequest: {
      // On the input's instrument session, else (or racing its close) the stale one.
      kalsim::user::File* file = files != nullptr && !closingOn(&files[0]) && files[0].isOpen() ? &files[0] : &stale[0];
      const Pending reset = make("rfplat_resetDevice", {});
      const uint64_t reloads = board->reload().reloads();
      const uint32_t starts = device->getStartCount(), generation = device->getGeneration();
      int32_t expected = 0;
      const bool levelChecked = expectAnswer(*reset.entry, reset.request, model, &expected);
      const Answer answer = send(*reset.entry, reset, *file, arena);
      const bool fired = failing != 0 && kalsim::faults::calls(kalsim::FaultPoint::Allocation) >= failing;
      if (levelChecked && !fired && answer.hasStatus) {
        checked(kCheckAnswerLevel);
        if (answer.status != expected) {
          std::fprintf(stderr, "device fuzz: the reset answered %d, not %d\n", answer.status, expected);
          broken("an answer the request's level does not allow in the device's state", "rfplat_resetDevice");
        }
      }
      if (state != Core::kPnPStateReady) {
        if (board->reload().reloads() != reloads) broken("a reset reprogrammed a device that is not running", "");
        // Refused, it changes nothing: every session is served after it as before it.
        if (!model.unchecked && !fired) {
          checked(kCheckRefusedReset);
          formedBits |= kFormedRefusedReset;
          if (device->getStartCount() != starts || device->getGeneration() != generation) {
            broken("a refused reset moved the device's counters", "");
          }
        }
      } else {
        checked(kCheckResetKeepsFpga);
        if (device->getFpga() == nullptr &&
            !(fired && kalsim::heap::lastRequestSize() == sizeof(wqtvyr::AtomicVyrResources))) {
          broken("no FPGA object after a reset", "");
        }
        model.topographyGone = false;
      }
      break;
    }
    case kShutdown: {
      const uint32_t starts = device->getStartCount();
      const bool fatal = device->getFatalStatus().isFatal();
      static constexpr uint32_t kCauses[] = {0x10, 0x01, 0x11, 0x10};
      board->reload().injectShutdown(kCauses[parameter & 3]);
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (device->getStartCount() < starts + (fatal ? 1 : 2)) {
        if (std::chrono::steady_clock::now() > limit) broken("no recovery after a shutdown", "");
        std::this_thread::yield();
      }
      // The recovery holds the reset mutex to its end.
      device->getResetMutex().acquire();
      device->getResetMutex().release();
      if (!fatal) model.topographyGone = true;
      break;
    }
    case kQuiesce:
      device->transitionTo(none, Core::kPnPStateIOSuspended, mode, false, status);
      model.paused = mode >= 2;
      break;
    case kResume:
      device->transitionTo(none, Core::kPnPStateReady, mode, false, status);
      model.paused = false;
      break;
    case kPowerDown:
      device->transitionTo(none, Core::kPnPStateSleep, mode, false, status);
      model.paused = false;
      break;
    case kPowerUp:
      device->transitionTo(none, Core::kPnPStateIOSuspended, mode, false, status);
      model.topographyGone = true;
      break;
    case kStop:
      device->transitionTo(none, Core::kPnPStateNotStarted, mode, false, status);
      model.paused = false;
      break;
    case kStart:
      device->transitionTo(none, Core::kPnPStateReady, mode, false, status);
      model.topographyGone = false;
      break;
    default:
      break;
  }
  // The device's abort ended the waits that were in flight (a recovery's with the shutdown's code).
  if (ends && (action != kResetRequest || state == Core::kPnPStateReady)) {
    for (InFlight* flight : ending) {
      flight->codes.push_back(kDeviceEnded);
      if (action == kShutdown) flight->codes.push_back(device->getDeviceErrorCode());
    }
  }
  if (!follow || othersInFlight()) {
    forgetImage(model);
  } else if (!(image() == before)) {
    imageReplaced(model);
  }
  if (failing != 0) {
    if (kalsim::faults::calls(kalsim::FaultPoint::Allocation) >= failing) {
      model.unchecked = model.injected = true;
      for (InFlight* flight : ending) flight->unsure = true;
    }
    kalsim::faults::clear(kalsim::FaultPoint::Allocation);
  }
  return true;
}

void Harness::closeRacing(const Pending* request, uint8_t parameter, kalsim::user::File* files, Model& model) {
  const uint32_t at = (parameter & 0x0F) + 1;
  const uint8_t rival = (parameter >> 4 & 7) % 6;
  const bool mutexPoints = (parameter & 0x80) != 0;
  std::atomic<bool> finished{false};
  if (rival == 0) {
    // The step's request on its own file, which is closed while it runs (not at a paused gate,
    // where it would wait for a resume that does not come).
    if (request == nullptr || paused()) {
      skip(kCloseRacing);
      return;
    }
    const Known& entry = *request->entry;
    if (entry.costly && ((request->sizes >> 4) != kCostlyMark || !mayCost(model))) {
      skip(kCloseRacing);
      return;
    }
    // On its client's session (the first one's for the stale session); not one a parked request
    // still uses.
    const uint8_t sizes = clientOf(request->sizes) == 3 ? static_cast<uint8_t>(request->sizes & ~kOnStaleSession)
                                                        : request->sizes;
    kalsim::user::File* file = sessionFor({&entry, sizes, {}}, files);
    if (file == nullptr || inFlightOn(file)) {
      skip(kCloseRacing);
      return;
    }
    ++lifecycleRequests[clientOf(sizes)][entry.interface];
    mayEndWaits(entry, request->request, file, model);
    // A wait without limit would hold the close for ever: nothing else ends it here.
    const Pending racing = bounded({&entry, sizes, request->request});
    listOffThread(entry, file, files);
    std::thread helper([&] {
      hold.arm(at, true, mutexPoints);
      send(entry, racing, *file, arena);
      finished = true;
    });
    const Guard guard("a close racing its session's request");
    if (hold.waitUntilHeldOr(finished)) formedBits |= kFormedCloseRaced;
    hold.setRival(nQXKAL100_getThreadHandle());
    file->close();
    mayEndWaitsOnClose(file);
    hold.rivalDone();
    helper.join();
    hold.disarm();
    // What the request reached may have been rebuilt under it.
    if (entry.costly) model.unchecked = true, forgetImage(model);
    ran(kCloseRacing);
    return;
  }
  // The instrument session's close, held inside, races a transition.
  static constexpr uint8_t kRivals[] = {kNoAction, kResetRequest, kShutdown, kQuiesce, kPowerDown, kStop};
  if (inFlightOn(&files[0]) || !files[0].isOpen()) {
    skip(kCloseRacing);
    return;
  }
  std::thread helper([&] {
    hold.arm(at, true, mutexPoints);
    files[0].close();
    finished = true;
  });
  const Guard guard("a close racing a transition");
  const bool met = hold.waitUntilHeldOr(finished);
  hold.setRival(nQXKAL100_getThreadHandle());
  const bool transitionRan = transition(kRivals[rival], 0, nullptr, model);
  hold.rivalDone();
  helper.join();
  hold.disarm();
  if (met && transitionRan) formedBits |= kFormedCloseRaced;
  if (transitionRan) {
    ran(kCloseRacing);
  } else {
    skip(kCloseRacing);
  }
}

void Harness::park(const Pending& p, Model& model) {
  auto waiting = std::make_unique<Parked>();
  Parked& own = *waiting;
  // Its own session of the request's interface (the input's sessions stay the harness's).
  own.pending = Pending{p.entry, static_cast<uint8_t>(p.sizes & ~kOnStaleSession), p.request};
  own.memory = arena;
  own.thread = std::thread([this, &own] {
    const Known& entry = *own.pending.entry;
    if (own.file.open(qxclient::operationsCatalog.interfaces[entry.interface].name) == 0) {
      send(entry, own.pending, own.file, own.memory);
    }
    own.finished = true;
  });
  parked.push_back(std::move(waiting));
  // It runs once the gate opens, on a session of its own.
  mayEndWaits(*p.entry, p.request, nullptr, model);
  // What the request reached may have been rebuilt under the harness.
  if (p.entry->costly) model.unchecked = true, model.topographyGone = false;
  if (!p.entry->quiet) forgetImage(model);
  ++actions;
}

bool Harness::waitFinished(const std::atomic<bool>& finished, const Known& entry, kalsim::user::File* file) {
  const auto start = std::chrono::steady_clock::now();
  const auto limit = start + std::chrono::seconds(hangLimit);
  bool aborted = false;
  while (!finished) {
    const auto now = std::chrono::steady_clock::now();
    if (now > limit) return false;
    if (!aborted && entry.interface == 1 && now > start + std::chrono::milliseconds(200) &&
        device->getState() == nQX9713K000::nQXAPAL000::tDeviceCore::kPnPStateReady) {
      // Through the request's session, or a session of its own while that one closes on another
      // thread (the abort reaches every wait).
      std::vector<uint8_t> memory(64, 0);
      mayEndWaits(kWaitAborted);
      const Guard guard("the session's abort of a waiting request");
      if (file != nullptr && !closingOn(file) && file->isOpen()) {
        send(*abortWaits.entry, abortWaits, *file, memory);
      } else {
        kalsim::user::File own;
        if (own.open(qxclient::operationsCatalog.interfaces[1].name) == 0) send(*abortWaits.entry, abortWaits, own, memory);
      }
      aborted = true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

void Harness::joinParked() {
  for (std::unique_ptr<Parked>& waiting : parked) {
    checked(kCheckPausedEnded);
    if (!waitFinished(waiting->finished, *waiting->pending.entry, nullptr)) {
      broken("a request still waits at the gate once the device left the paused quiesce",
             waiting->pending.entry->operation.name);
    }
    const Guard guard("a session's close after the paused gate");
    waiting->thread.join();
    waiting->file.close();
  }
  parked.clear();
}

void Harness::requestRacing(uint8_t action, const Pending* request, const Pending* next, uint8_t parameter,
                            kalsim::user::File* files, Model& model) {
  static constexpr uint8_t kPairs[kRacingPairs][2] = {
      {kResetRequest, kNoAction}, {kShutdown, kNoAction}, {kQuiesce, kResume}, {kPowerDown, kPowerUp}, {kStop, kStart}};
  // Points spread over a long request (a download reaches thousands): 1, 3, 17, 55, ... 6751.
  const uint32_t spread = parameter & 0x0F;
  const uint32_t at = 1 + 2 * spread * spread * spread;
  // The rival on this thread: a transition or a pair of them, the first one's costs paid; or the
  // next step's request; or the close of the other client's session of the request's interface.
  // What a wait the rival meets answers: the transition's code, else the session's abort.
  std::function<void()> rival;
  std::vector<int32_t> ends = {kWaitAborted};
  if (action == kRequestRacing) {
    const uint8_t* pair = kPairs[(parameter >> 4 & 7) % kRacingPairs];
    const uint8_t mode = static_cast<uint8_t>((parameter >> 7) * 2 + (parameter & 1));
    const bool costs = pair[0] != kQuiesce;
    if (!applies(pair[0]) || (costs && !mayCost(model))) {
      skip(action);
      if (request != nullptr) lifecycleRequest(*request, files, model);
      return;
    }
    if (pair[0] != kQuiesce) ends = {kDeviceEnded};
    rival = [this, pair, mode, &model, &ends] {
      transition(pair[0], mode, nullptr, model, true);
      if (pair[0] == kShutdown) ends.push_back(device->getDeviceErrorCode());
      if (pair[1] != kNoAction) transition(pair[1], mode, nullptr, model, true);
    };
  } else if (action == kNotifier) {
    rival = [this, files, parameter] { notifierCalls(files, parameter, true); };
  } else if (parameter & 0x80) {
    const size_t interface = request != nullptr ? request->entry->interface : 1;
    const size_t client = request != nullptr && clientOf(request->sizes) == 0 ? 1 : 0;
    const size_t index = client * kInterfaces + interface;
    kalsim::user::File* other = &files[index];
    rival = [this, other, index, files] {
      if (inFlightOn(other) || !other->isOpen()) return;
      const Guard guard("a session's close");
      listSessions().close(index, files, false, *board, *device);
      mayEndWaitsOnClose(other);
    };
  } else {
    rival = [this, next, files, &model] {
      if (next != nullptr) lifecycleRequest(*next, files, model);
    };
  }
  // At a paused gate the request waits there as any other does, on a thread of its own.
  if (request != nullptr && paused()) {
    lifecycleRequest(*request, files, model);
    rival();
    ran(action);
    return;
  }
  const Known* entry = request != nullptr ? request->entry : nullptr;
  if (entry != nullptr && entry->costly && ((request->sizes >> 4) != kCostlyMark || !mayCost(model))) entry = nullptr;
  kalsim::user::File* file = entry != nullptr ? sessionFor(*request, files) : nullptr;
  if (file == nullptr) {
    rival();
    ran(action);
    return;
  }
  ++lifecycleRequests[clientOf(request->sizes)][entry->interface];
  model.personality = model.personality || entry->configure;
  // What the request reaches may be rebuilt under the rival's checks.
  if (entry->costly) model.unchecked = true, model.topographyGone = false;
  mayEndWaits(*entry, request->request, file, model);
  const bool irqWait = std::strcmp(entry->operation.name, "qxvyr_waitOnIrqs") == 0;
  for (const std::unique_ptr<InFlight>& other : inFlight) {
    if (!other->finished && !other->close) writerEnds(*other->pending.entry, irqWait, ends);
  }
  std::atomic<bool> finished{false};
  std::vector<uint8_t> memory = arena;
  const Pending racingRequest{entry, request->sizes, request->request};
  Answer answer;
  listOffThread(*entry, file, files);
  racing = true;
  std::thread helper([&] {
    hold.arm(at, false);
    answer = send(*entry, racingRequest, *file, memory);
    finished = true;
  });
  const Guard guard("a racing request", 3 * hangLimit);
  const bool met = hold.waitUntilHeldOr(finished);
  const bool waited = met && hold.wasBlocked() && entry->waitTimeout >= 0;
  hold.setRival(nQXKAL100_getThreadHandle());
  rival();
  hold.rivalDone();
  if (met) formedBits |= kFormedRequestRaced | (next != nullptr ? static_cast<uint32_t>(kFormedRacedByRequest) : 0u);
  // Every transition ends a wait without limit but a quiesce and resume, after which the session's
  // abort does; so does it after a rival request.
  if (!waitFinished(finished, *entry, file)) broken("a racing request did not end", entry->operation.name);
  helper.join();
  hold.disarm();
  racing = false;
  // A wait that waited when its rival came answers what ended it.
  if (waited && !model.injected && answer.hasStatus) {
    checked(kCheckRacingWaitAnswer);
    const bool ended = (answer.status != kIrqsOff || answer.first == kRefusedBits) &&
                       std::find(ends.begin(), ends.end(), answer.status) != ends.end();
    const bool raised =
        answer.status == callerWarning(*entry, racingRequest.request) && (answer.first & model.raised) != 0;
    const bool limited = answer.timedOut && racingRequest.request.size() >= static_cast<size_t>(entry->waitTimeout) + 4 &&
                         word(racingRequest.request, entry->waitTimeout, 4) != kWaitForever;
    if (!ended && !raised && !limited) {
      std::fprintf(stderr, "device fuzz: the racing wait answered %d (bits %#x, timed out %d), not %d\n", answer.status,
                   answer.first, answer.timedOut, ends.front());
      broken("a racing wait answered what its rival does not explain", entry->operation.name);
    }
    if (ended && answer.status != kWaitAborted) formedBits |= kFormedWaitEndedByTransition;
    if (ended && answer.status == kWaitAborted) formedBits |= kFormedWaitEndedByAbort;
  }
  if (!entry->quiet) forgetImage(model);
  ran(action);
}

void Harness::learnWriterMutex() {
  writerMutex = nullptr;
  wqtvyr::AtomicVyrResources* fpga = device->getFpga();
  if (fpga == nullptr) return;
  // The first kernel mutex the writer side takes is its own.
  const Guard guard("the harness's writer side");
  learning = nQXKAL100_getThreadHandle();
  fpga->getLock().acquireWriter();
  learning = nullptr;
  fpga->getLock().releaseWriter();
}

void Harness::settle(InFlight& flight) {
  const Guard guard("a parked request settling");
  for (;;) {
    if (flight.finished) return;
    nQXKAL100_tThread* self = flight.self.load();
    if (self != nullptr && (kalsim::threads::isBlocked(self) || kalsim::threads::waitsForMutex(self))) return;
    if (flight.slot != nullptr && flight.slot->held.load(std::memory_order_acquire)) return;
    std::this_thread::yield();
  }
}

void Harness::letGoHeld(bool keepNewest) {
  for (size_t index = 0; index < inFlight.size(); ++index) {
    InFlight& flight = *inFlight[index];
    if (flight.finished || flight.slot->letGo.load(std::memory_order_relaxed)) continue;
    if (keepNewest && index + 1 == inFlight.size()) continue;
    flight.slot->letGo.store(true, std::memory_order_release);
    // Until it left its point and settled again.
    {
      const Guard guard("a held request let go");
      while (flight.slot->held.load(std::memory_order_acquire)) std::this_thread::yield();
    }
    settle(flight);
    // A parked request that waited for the writer side it let go takes it before the next step.
    for (const std::unique_ptr<InFlight>& other : inFlight) {
      if (other.get() == &flight || other->finished || other->slot->writer.load() != kWriterWaits) continue;
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (!other->finished && other->slot->writer.load() == kWriterWaits && std::chrono::steady_clock::now() < limit) {
        bool held = false;
        for (const std::unique_ptr<InFlight>& holder : inFlight) held = held || (!holder->finished && holder->slot->writer.load() == kWriterHolds);
        if (held) break;
        std::this_thread::yield();
      }
      settle(*other);
    }
  }
}

void Harness::parkInFlight(const Pending& p, bool closeOnly, uint8_t parameter, kalsim::user::File* files,
                           Model& model) {
  const Known& entry = *p.entry;
  // At a paused gate it waits there as any other request does (a close would wait for it).
  if (paused()) {
    if (!closeOnly) lifecycleRequest(p, files, model);
    return;
  }
  if (!closeOnly && entry.costly && ((p.sizes >> 4) != kCostlyMark || !mayCost(model))) {
    skip(kPark);
    return;
  }
  kalsim::user::File* file = nullptr;
  if (closeOnly) {
    // The close of a session of the input that is open and that nothing else closes.
    const size_t client = clientOf(p.sizes);
    file = client < kClients ? &files[client * kInterfaces + entry.interface] : nullptr;
    if (file != nullptr && (closingOn(file) || !file->isOpen())) file = nullptr;
  } else {
    file = sessionFor(p, files);
  }
  Slot* slot = nullptr;
  for (Slot& free : slots) {
    if (!free.inUse) slot = &free;
  }
  if (file == nullptr || slot == nullptr) {
    skip(kPark);
    return;
  }
  if (!closeOnly) {
    ++lifecycleRequests[clientOf(p.sizes)][entry.interface];
    model.personality = model.personality || entry.configure;
    if (entry.costly) model.unchecked = true, model.topographyGone = false;
    if (!entry.quiet) forgetImage(model);
  }
  listOffThread(entry, file, files);
  auto flight = std::make_unique<InFlight>();
  InFlight& own = *flight;
  own.pending = p;
  own.file = file;
  own.close = closeOnly;
  own.memory = arena;
  own.wait = !closeOnly && entry.waitTimeout >= 0;
  if (std::strcmp(entry.operation.name, "qxvyr_waitOnIrqs") == 0) {
    own.irqs = static_cast<uint32_t>(word(p.request, offsetOf(*entry.record, "irqs", nullptr), 4));
  }
  own.timeout = own.wait ? static_cast<uint32_t>(word(p.request, entry.waitTimeout, 4)) : 0;
  own.warning = callerWarning(entry, p.request);
  // What it may do to the waits in flight, and what those in flight may do to it.
  if (closeOnly) {
    mayEndWaitsOnClose(file);
  } else {
    mayEndWaits(entry, p.request, file, model);
  }
  // Its own session's release or close against a FIFO wait of that session that waits.
  for (const std::unique_ptr<InFlight>& other : inFlight) {
    if ((closeOnly || entry.release) && other->file == file && !other->finished && other->waited &&
        other->pending.entry->fifoWait) {
      formedBits |= kFormedFifoWaitOwnRelease;
    }
  }
  for (const std::unique_ptr<InFlight>& other : inFlight) {
    if (other->finished || !own.wait) continue;
    if (other->close) {
      if (other->file == file && entry.fifoWait) own.codes.push_back(kWaitAborted);
      continue;
    }
    const Known& its = *other->pending.entry;
    writerEnds(its, own.irqs != 0, own.codes);
    if (its.givesBackFifo && other->file == file && entry.fifoWait) own.codes.push_back(kWaitAborted);
    if (its.mayRaise || (its.fifoOp && entry.fifoWait)) own.raisedMaybe = true;
  }
  if (model.injected) own.unsure = true;
  // Its hold: bits 0-3 the count, 4-5 the kind.
  const uint32_t v = parameter & 0x0F;
  const uint8_t kind = v == 0 ? static_cast<uint8_t>(kHoldNone) : static_cast<uint8_t>(kHoldPoint + (parameter >> 4 & 3));
  const bool writerKnown = writerMutex.load() != nullptr;
  slot->kind.store(kind == kHoldPoint || writerKnown ? kind : static_cast<uint8_t>(kHoldNone), std::memory_order_relaxed);
  slot->at.store(kind == kHoldPoint ? 1 + 2 * (v - 1) * (v - 1) * (v - 1) : v, std::memory_order_relaxed);
  slot->seen.store(0, std::memory_order_relaxed);
  slot->held.store(false, std::memory_order_relaxed);
  slot->letGo.store(false, std::memory_order_relaxed);
  slot->writer.store(kWriterNone, std::memory_order_relaxed);
  own.slot = slot;
  slot->inUse = true;
  std::atomic<bool> started{false};
  own.thread = std::thread([this, &own, slot, &started] {
    own.self = nQXKAL100_getThreadHandle();
    slot->thread.store(own.self, std::memory_order_release);
    started = true;
    if (own.close) {
      own.file->close();
    } else {
      own.answer = send(*own.pending.entry, own.pending, *own.file, own.memory);
    }
    slot->thread.store(nullptr, std::memory_order_release);
    own.finished = true;
  });
  while (!started) std::this_thread::yield();
  inFlight.push_back(std::move(flight));
  // The following steps start once it waits (a wait, a lock), is held or has answered; the requests
  // held before it go on then.
  settle(own);
  if (own.wait && !own.finished) {
    nQXKAL100_tThread* self = own.self.load();
    own.waited = self != nullptr && kalsim::threads::isBlocked(self);
    // A wait sent while a parked request waits for the writer side that another holds.
    bool waits = false, holds = false;
    for (const std::unique_ptr<InFlight>& other : inFlight) {
      if (other.get() == &own || other->finished) continue;
      waits = waits || other->slot->writer.load(std::memory_order_acquire) == kWriterWaits;
      holds = holds || other->slot->writer.load(std::memory_order_acquire) == kWriterHolds;
    }
    if (own.waited && waits && holds) formedBits |= kFormedWriterQueued;
  }
  letGoHeld(true);
  ran(kPark);
}

void Harness::raiseIrqs(uint8_t parameter, Model& model) {
  const uint32_t bits = 1u << (parameter & 31);
  // Delivered while the personality's interrupt block is the board's and enabled, on the running
  // device.
  const bool delivered = !model.injected && model.imageKnown && model.irqBase == board::BoardConfig{}.personality.irqBase &&
                         board->personality().enabled() &&
                         device->getState() == nQX9713K000::nQXAPAL000::tDeviceCore::kPnPStateReady;
  model.raised |= bits;
  {
    const Guard guard("the board's interrupt");
    board->personality().raiseIrqs(bits);
  }
  ran(kRaiseIrqs);
  if (!delivered) return;
  // A parked wait on the bit that nothing ended answers it.
  for (const std::unique_ptr<InFlight>& flight : inFlight) {
    if (flight->irqs == 0 || (flight->irqs & bits) == 0 || !flight->waited || !flight->codes.empty() || flight->unsure) continue;
    checked(kCheckRaisedAnswer);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(hangLimit);
    while (!flight->finished) {
      if (std::chrono::steady_clock::now() > limit) {
        broken("a parked wait did not answer the interrupt raised for it", flight->pending.entry->operation.name);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (!flight->answer.hasStatus || flight->answer.status != flight->warning || (flight->answer.first & bits) == 0) {
      std::fprintf(stderr, "device fuzz: the wait answered %d with bits %#x, raised %#x\n", flight->answer.status,
                   flight->answer.first, bits);
      broken("a parked wait answered without the interrupt raised for it", flight->pending.entry->operation.name);
    }
    formedBits |= kFormedRaiseAnswered;
  }
}

void Harness::judge(InFlight& flight, const Model& model) {
  if (flight.judged || !flight.finished) return;
  flight.judged = true;
  if (!flight.wait || !flight.waited || flight.unsure || model.injected || !flight.answer.hasStatus) return;
  checked(kCheckParkedAnswer);
  const Answer& answer = flight.answer;
  const bool ended = answer.status != 0 && (answer.status != kIrqsOff || answer.first == kRefusedBits) &&
                     std::find(flight.codes.begin(), flight.codes.end(), answer.status) != flight.codes.end();
  const bool limited = answer.timedOut && flight.timeout != kWaitForever;
  // An interrupt wait answers bits raised during the input; a FIFO wait the data another FIFO request
  // may have moved.
  const bool raised = answer.status == flight.warning && !answer.timedOut &&
                      (flight.irqs != 0 ? (answer.first & flight.irqs) != 0 &&
                                              ((answer.first & model.raised) != 0 || flight.raisedMaybe)
                                        : flight.raisedMaybe);
  if (!ended && !limited && !raised) {
    std::fprintf(stderr, "device fuzz: the parked wait answered %d (bits %#x, timed out %d); it may answer", answer.status,
                 answer.first, answer.timedOut);
    for (int32_t code : flight.codes) std::fprintf(stderr, " %d", code);
    std::fprintf(stderr, "%s%s\n", flight.raisedMaybe || model.raised != 0 ? " or raised bits" : "",
                 flight.timeout != kWaitForever ? " or its limit" : "");
    broken(flight.codes.empty() ? "a parked wait ended though nothing ended it"
                                : "a parked wait answered what nothing after it explains",
           flight.pending.entry->operation.name);
  }
  if (ended && answer.status == kIrqsOff) {
    formedBits |= kFormedWaitFoundIrqsOff;
  } else if (ended) {
    formedBits |= answer.status != kWaitAborted ? kFormedWaitEndedByTransition : kFormedWaitEndedByAbort;
  }
  if (raised && flight.irqs != 0) formedBits |= kFormedRaiseAnswered;
}

void Harness::reapInFlight(const Model& model) {
  for (auto flight = inFlight.begin(); flight != inFlight.end();) {
    if ((*flight)->finished) {
      judge(**flight, model);
      {
        const Guard guard("a parked request's join");
        (*flight)->thread.join();
      }
      (*flight)->slot->kind.store(kHoldNone, std::memory_order_relaxed);
      (*flight)->slot->inUse = false;
      flight = inFlight.erase(flight);
    } else {
      ++flight;
    }
  }
}

void Harness::endInFlight(Model& model) {
  for (const std::unique_ptr<InFlight>& flight : inFlight) {
    if (flight->finished || flight->irqs == 0) continue;
    if (device->getState() == nQX9713K000::nQXAPAL000::tDeviceCore::kPnPStateReady) {
      model.raised |= flight->irqs;
      for (const std::unique_ptr<InFlight>& other : inFlight) other->raisedMaybe = true;
      const Guard guard("the board's interrupt");
      board->personality().raiseIrqs(flight->irqs);
    }
  }
  // The requests first, then the closes that wait for them.
  for (const bool closes : {false, true}) {
    for (const std::unique_ptr<InFlight>& flight : inFlight) {
      if (flight->close != closes) continue;
      if (!waitFinished(flight->finished, *flight->pending.entry, flight->file)) {
        broken(closes ? "a parked close did not end" : "a parked request did not end", flight->pending.entry->operation.name);
      }
    }
  }
  reapInFlight(model);
}

bool Harness::inFlightOn(const kalsim::user::File* file) const {
  for (const std::unique_ptr<InFlight>& flight : inFlight) {
    if (flight->file == file && !flight->finished) return true;
  }
  return false;
}

bool Harness::closingOn(const kalsim::user::File* file) const {
  for (const std::unique_ptr<InFlight>& flight : inFlight) {
    if (flight->close && flight->file == file && !flight->judged) return true;
  }
  return false;
}

bool Harness::othersInFlight() const {
  for (const std::unique_ptr<InFlight>& flight : inFlight) {
    if (!flight->finished && !flight->wait) return true;
  }
  for (const std::unique_ptr<Parked>& waiting : parked) {
    if (!waiting->finished) return true;
  }
  return false;
}

void Harness::followImage(const Pending& p, const Answer& answer, uint32_t openBefore, const Image& before, Model& model) {
  const bool reloaded = board->reload().reloads() != before.reloads;
  if (!(before.fpga == device->getFpga())) {
    imageReplaced(model);
    return;
  }
  if (p.entry->download) {
    // Replaced while no personality was open, the image takes that personality's table with it;
    // its holder's own download keeps it.
    if (reloaded && openBefore == 0) {
      if (model.imageKnown && !model.peers.empty()) formedBits |= kFormedEndpointsDropped;
      imageReplaced(model);
    } else if (openBefore == 0 && answer.hasStatus && answer.status < 0) {
      // One that failed without a reload may have dropped the table before its programming
      // failed, or been refused before: learnt from the FPGA object at the step's end.
      if (model.imageKnown && !model.peers.empty()) formedBits |= kFormedDownloadFailed;
      forgetImage(model);
    }
    return;
  }
  if (!answer.hasStatus || answer.status != 0) {
    // A refused configure changes nothing; one that failed after its download leaves no table.
    if (reloaded) imageReplaced(model);
    return;
  }
  // The caller memory as the request placed it: the header's interrupt block and open flags, the
  // FIFO descriptions' kinds and numbers.
  std::vector<uint8_t> placed = p.request;
  placeMemory(*p.entry, placed, arena);
  const auto memoryOf = [&](const char* address, const char* size, uint64_t& bytes) {
    uint16_t width = 0;
    const int32_t sizeAt = offsetOf(*p.entry->record, size, &width);
    bytes = word(placed, sizeAt, width);
    return reinterpret_cast<const uint8_t*>(word(placed, offsetOf(*p.entry->record, address, nullptr), 8));
  };
  uint64_t headerSize = 0, fifosSize = 0;
  const uint8_t* header = memoryOf("personality", "personalitySize", headerSize);
  const uint8_t* fifos = memoryOf("fifos", "fifosSize", fifosSize);
  uint32_t flags = 0;
  model.irqBase = kNoIrqBase;
  if (header != nullptr && headerSize >= 28) {
    std::memcpy(&model.irqBase, header + 8, 4);
    std::memcpy(&flags, header + 24, 4);
  }
  constexpr uint32_t kUseRunningFpga = 0x2000000;
  if (flags & kUseRunningFpga) {
    // No table set up: a download leaves none, else the one held stays.
    if (reloaded) imageReplaced(model), model.irqBase = kNoIrqBase;
    return;
  }
  // The table is set up only where none is held: after a download, or where the harness knows none.
  if (!reloaded && !(model.imageKnown && !model.tableHeld)) return;
  model.imageKnown = model.tableHeld = true;
  model.learnt = false;
  model.peers.clear();
  constexpr uint64_t kRecord = 37;
  for (uint64_t at = 0; fifos != nullptr && at + kRecord <= fifosSize; at += kRecord) {
    const uint8_t kind = fifos[at + 1];
    uint32_t number = 0;
    std::memcpy(&number, fifos + at + 16, 4);
    if (kind == 2 || kind == 3) model.peers.emplace_back(number, kind);
  }
}

void Harness::checkTableEndpoints(Model& model, const char* after) {
  if (model.injected || racing || othersInFlight() || device->getFpga() == nullptr) return;
  // The endpoints the FPGA object holds: FIFO, kind (2 sink, 3 source), identifier.
  struct Held {
    uint32_t fifo;
    uint8_t kind;
    uint32_t id;
  };
  std::vector<Held> held;
  qxvyr::P2PEndpointManager* manager = device->getFpga()->getBoard()->getP2PEndpointManager();
  for (uint32_t fifo = 0; manager != nullptr && fifo < 0x1000; ++fifo) {
    if (qxvyr::P2PSourceEndpointVexl* source = manager->getSource(fifo)) held.push_back({fifo, 3, source->getEndpointId()});
    if (qxvyr::P2PSinkEndpointVexl* sink = manager->getSink(fifo)) held.push_back({fifo, 2, sink->getEndpointId()});
  }
  if (!model.imageKnown) {
    // Requests on other threads may have changed the table: learnt from the FPGA object now that
    // they ended, each endpoint it holds must be registered and no other.
    model.imageKnown = model.learnt = true;
    model.tableHeld = device->getFpga()->getFpga().getFifoManager().getEntryCount() != 0 || !held.empty();
    model.peers.clear();
    for (const Held& endpoint : held) model.peers.emplace_back(endpoint.fifo, endpoint.kind);
    model.irqBase = device->getFpga()->getIrqHandler().getBase();
  }
  checked(model.learnt ? kCheckTableLearnt : kCheckTableEndpoints);
  const std::vector<kalsim::stream::Endpoint> registered = kalsim::stream::endpoints();
  if (!registered.empty() || !model.peers.empty()) {
    checked(kCheckTableCompared);
    formedBits |= kFormedEndpointsCompared;
  }
  const auto show = [&] {
    for (const auto& [fifo, peer] : model.peers) std::fprintf(stderr, "device fuzz: the personality's FIFO %u kind %u\n", fifo, peer);
    for (const Held& endpoint : held) {
      std::fprintf(stderr, "device fuzz: the FPGA object's endpoint %#x at FIFO %u kind %u\n", endpoint.id, endpoint.fifo,
                   endpoint.kind);
    }
  };
  // None extra: each one registered is the FPGA object's, at a FIFO the personality gives its kind.
  for (const kalsim::stream::Endpoint& endpoint : registered) {
    if (!model.tableHeld) {
      std::fprintf(stderr, "device fuzz: endpoint %#x (kind %u) registered\n", endpoint.id, endpoint.kind);
      broken("a peer-to-peer endpoint registered while the FPGA object holds no personality's table", after);
    }
    const uint8_t kind = endpoint.kind == 4 ? 3 : 2;
    const auto at = std::find_if(held.begin(), held.end(), [&](const Held& h) { return h.id == endpoint.id && h.kind == kind; });
    const bool matches =
        at != held.end() && std::find(model.peers.begin(), model.peers.end(), std::make_pair(at->fifo, kind)) != model.peers.end();
    if (!matches) {
      std::fprintf(stderr, "device fuzz: endpoint %#x (kind %u) registered, %s\n", endpoint.id, endpoint.kind,
                   at != held.end() ? "at a FIFO the personality gives another kind or none" : "not the FPGA object's");
      show();
      broken("a peer-to-peer endpoint registered that is not the personality's", after);
    }
  }
  // None missing: each of the personality's peer-to-peer FIFOs has its endpoint, registered.
  for (const std::pair<uint32_t, uint8_t>& peer : model.peers) {
    const uint32_t fifo = peer.first;
    const uint8_t kind = peer.second;
    const auto at = std::find_if(held.begin(), held.end(), [&](const Held& h) { return h.fifo == fifo && h.kind == kind; });
    const bool found = at != held.end() && std::any_of(registered.begin(), registered.end(), [&](const kalsim::stream::Endpoint& e) {
                         return e.id == at->id && e.id != 0;
                       });
    if (!found) {
      std::fprintf(stderr, "device fuzz: the personality's FIFO %u (kind %u) has %s\n", fifo, kind,
                   at != held.end() ? "an endpoint that is not registered" : "no endpoint");
      show();
      broken("an endpoint of the held personality missing", after);
    }
  }
}

void Harness::checkEndpoints(const char* after) {
  const uint32_t starts = device->getStartCount();
  const uint32_t reloads = board->reload().reloads();
  const std::vector<kalsim::stream::Endpoint> registered = kalsim::stream::endpoints();
  if (!seenEndpoints.empty()) checked(kCheckReplacedEndpoints);
  // An endpoint seen before whose image was replaced since is gone.
  for (const SeenEndpoint& seen : seenEndpoints) {
    const bool still = std::any_of(registered.begin(), registered.end(), [&](const kalsim::stream::Endpoint& e) {
      return e.id == seen.id && e.record == seen.record;
    });
    if (!still && seen.startCount != starts && seen.reloads != reloads) formedBits |= kFormedEndpointsReplaced;
  }
  std::vector<SeenEndpoint> now;
  for (const kalsim::stream::Endpoint& endpoint : registered) {
    const auto seen = std::find_if(seenEndpoints.begin(), seenEndpoints.end(), [&](const SeenEndpoint& e) {
      return e.id == endpoint.id && e.record == endpoint.record;
    });
    if (seen == seenEndpoints.end()) {
      now.push_back({endpoint.id, endpoint.record, starts, reloads});
      continue;
    }
    // An image replaced the personality (the FPGA reloaded) and its sessions went stale.
    if (seen->startCount != starts && seen->reloads != reloads) {
      std::fprintf(stderr, "device fuzz: endpoint %#x registered at start count %u and reload %u, now %u and %u\n",
                   endpoint.id, seen->startCount, seen->reloads, starts, reloads);
      broken("a peer-to-peer endpoint of a replaced personality still registered", after);
    }
    now.push_back(*seen);
  }
  seenEndpoints = std::move(now);
}

void Harness::checkClaims(const char* after) {
  wqtvyr::AtomicVyrResources* fpga = device->getFpga();
  if (fpga == nullptr) return;
  checked(kCheckClaims);
  if (*fpga->getOpenCount() != 0) {
    std::fprintf(stderr, "device fuzz: %u personalities open\n", *fpga->getOpenCount());
    broken("a personality held with every session closed", after);
  }
  qxvyr::FpgaFifoManager& fifos = fpga->getFpga().getFifoManager();
  for (uint32_t index = 0; index < fifos.getEntryCount(); ++index) {
    const qxvyr::FpgaFifoManager::FifoWithSessionInfo* entry = fifos.getEntry(index);
    if (entry->client != 0 || entry->session != nullptr) {
      std::fprintf(stderr, "device fuzz: FIFO %u reserved\n", index);
      broken("a FIFO reserved with every session closed", after);
    }
  }
  const uint32_t free = fpga->getIrqHandler().freeNodeCount(), waiting = fpga->getIrqHandler().waitingNodeCount();
  if (free != 0 || waiting != 0) {
    std::fprintf(stderr, "device fuzz: %u free and %u waiting IRQ nodes\n", free, waiting);
    broken("IRQ wait nodes held with every session closed", after);
  }
}

void Harness::configureAnother() {
  qxtest::PersonalityDescription description;
  description.signature = {0x7E57C0DE, 0x7E57C0DF, 0x7E57C0E0, 0x7E57C0E1};
  description.bitfileSignature = description.signature;
  const qxtest::PersonalityRequest personality{description};
  std::vector<uint8_t> memory(kArenaSize, 0);
  std::copy(personality.header.begin(), personality.header.end(), memory.begin());
  std::copy(personality.fifos.begin(), personality.fifos.end(), memory.begin() + 0x200);
  std::copy(personality.bitfile.begin(), personality.bitfile.end(), memory.begin() + 0x400);
  const Pending configure =
      make("qxvyr_configurePersonalityWqt", {{"personality", 0}, {"personalitySize", personality.header.size()},
                                             {"fifos", 0x200}, {"fifosSize", personality.fifos.size()},
                                             {"bitfile", 0x400}, {"bitfileSize", personality.bitfile.size()}});
  const Guard guard("the configure of another signature");
  kalsim::user::File file;
  if (file.open(qxclient::operationsCatalog.interfaces[1].name) != 0) broken("an FPGA session did not open", "");
  const uint32_t generation = device->getGeneration();
  const Answer answer = send(*configure.entry, configure, file, memory);
  checked(kCheckAnotherSignature);
  if (!answer.hasStatus || answer.status != 0) {
    std::fprintf(stderr, "device fuzz: the configure answered %d\n", answer.status);
    broken("a fresh FPGA session could not configure a personality of another signature", "");
  }
  file.close();
  checkClaims("the personality of another signature");
  // Its image replaced the instrument's.
  if (device->getGeneration() != generation) restart();
}

void Harness::routeProgrammed(kalsim::user::File* files) {
  std::vector<uint8_t> memory(0x400, 0);
  memory[0] = 1;     // the seed terminal
  memory[0x100] = 2; // the target terminal
  const std::vector<Pending> steps = {
      make("routing_calculateRoute", {{"seeds", 0}, {"seedCount", 1}, {"targets", 0x100}, {"targetCount", 1},
                                      {"routes", 0x200}, {"routeCapacity", 4}}),
      make("routing_reserveRoute", {{"routeId", 1}, {"conflicts", 0x300}, {"conflictCapacity", 1}}),
      make("routing_programRoute", {{"routeId", 1}})};
  sendSteps(steps, files, memory);
}

void Harness::sendSteps(const std::vector<Pending>& steps, kalsim::user::File* files, std::vector<uint8_t>& memory) {
  for (const Pending& step : steps) {
    if (closingOn(&files[step.entry->interface])) return;
    kalsim::user::File* file = openFor(*step.entry, files, device);
    if (file == nullptr) return;
    const Guard guard(step.entry->operation.name);
    sendFollowed(step, *file, files, memory);
  }
}

void Harness::listCompiled(kalsim::user::File* files) {
  std::vector<uint8_t> memory(0x400, 0);
  const auto element = [&](size_t at, uint16_t uid, uint8_t instance) {
    memory[at] = static_cast<uint8_t>(uid);
    memory[at + 1] = static_cast<uint8_t>(uid >> 8);
    memory[at + 2] = instance;
  };
  element(0, 2400, 0); // the list engine
  element(4, 2404, 0);
  element(0x100, 2400, 0); // a gain of the acquisition engine
  element(0x104, 1620, 0);
  element(0x108, 1613, 0);
  std::memcpy(&memory[0x200], "client", 7);
  // 0.25 as a signed number of 24 bits with 3 integer bits.
  const std::pair<const char*, uint64_t> quarter[] = {
      {"value0.raw", 0x80000}, {"value0.format.signedness", 1}, {"value0.format.wordLength", 24},
      {"value0.format.integerWordLength", 3}, {"value1.raw", 0x80000}, {"value1.format.signedness", 1},
      {"value1.format.wordLength", 24}, {"value1.format.integerWordLength", 3}};
  Pending deploy = make("digitalgain_deployGainSettings", {});
  for (const auto& [field, value] : quarter) {
    uint16_t size = 0;
    const int32_t offset = offsetOf(*deploy.entry->record, field, &size);
    std::memcpy(&deploy.request[offset], &value, size);
  }
  const std::vector<Pending> steps = {make("reservation_setDescriptor", {{"text", 0x200}, {"length", 6}}),
                                      make("listmode_setContext", {{"path", 0}, {"pathCount", 2}}),
                                      make("digitalgain_setSessionContext", {{"path", 0x100}, {"pathCount", 3}}),
                                      make("listmode_startCommitSnooping", {}),
                                      deploy,
                                      make("digitalgain_sendMessage", {{"message", 1}})};
  sendSteps(steps, files, memory);
}

bool Harness::notifierCalls(kalsim::user::File* files, uint8_t parameter, bool createAndDestroy) {
  // The routing session's notifier; calls at the paused gate wait there for a resume.
  constexpr uint32_t kRoutingNotifier = 0x80000000u;
  constexpr uint64_t kCookie = 0x9713;
  if (paused()) return false;
  kalsim::user::File& file = files[(parameter & 0x20) ? kInterfaces : 0];
  // Not on a session a parked close closes.
  if (closingOn(&file)) return false;
  if (!file.isOpen()) {
    const bool gateOpen = device->getIOGate() == nQX9713K000::nQXAPAL000::tDeviceCore::kIOGateOpen;
    if (!gateOpen) return false;
    if (file.open(qxclient::operationsCatalog.interfaces[0].name) != 0) broken("an interface did not open", "notifier");
  }
  const auto call = [this, &file](bool destroy) {
    if (destroy) {
      file.destroyNotifier(kRoutingNotifier);
    } else {
      file.createNotifier(kCookie, notifierPort, kRoutingNotifier);
    }
  };
  const bool destroy = (parameter & 0x10) != 0;
  const uint8_t mode = parameter >> 6;
  const Guard guard("a routing notifier's create or destroy");
  if (createAndDestroy) {
    call(false);
    call(true);
  } else if (mode == 0) {
    call(destroy);
  } else {
    // Two threads of one client, released at once (a call has no point to hold it at), a round
    // after a create of this thread's each.
    for (uint32_t round = 0; round <= (parameter & 0x0Fu); ++round) {
      call(false);
      std::atomic<int> ready{0};
      std::thread helper([&] {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        call(destroy);
      });
      while (ready.load() < 1) std::this_thread::yield();
      ready.fetch_add(1);
      call(mode == 1 ? destroy : !destroy);
      helper.join();
      formedBits |= kFormedNotifierTwoThreads;
    }
  }
  return true;
}

void Harness::checkDevice(Model& model, const char* after) {
  using Core = nQX9713K000::nQXAPAL000::tDeviceCore;
  // Open when running, paused only while quiesced with mode 2 or 3, closed when stopped or powered
  // down whatever quiesce came before.
  const uint32_t state = device->getState();
  const uint32_t expected = state == Core::kPnPStateReady                        ? Core::kIOGateOpen
                            : state == Core::kPnPStateIOSuspended && model.paused ? Core::kIOGatePaused
                                                                                  : Core::kIOGateClosed;
  checked(kCheckGate);
  if (device->getIOGate() != expected) {
    std::fprintf(stderr, "device fuzz: gate %u in state %u, not %u\n", device->getIOGate(), state, expected);
    broken("the gate does not match the platform's state", after);
  }
  checkEndpoints(after);
  checkTableEndpoints(model, after);
  if (model.topographyGone) {
    checked(kCheckTopographyGone);
    if (device->getRoutingResourcesManager()->getRoutingResources() != nullptr) {
      broken("a routing topography outlived the engine objects", after);
    }
  }
}

bool Harness::clean() {
  return device->getState() == nQX9713K000::nQXAPAL000::tDeviceCore::kPnPStateReady &&
         device->getIOGate() == nQX9713K000::nQXAPAL000::tDeviceCore::kIOGateOpen &&
         device->getOverallStatus().isClean() && device->getDeviceErrorCode() == 0 && device->getFpga() != nullptr &&
         device->getInstructionFrameworkResources() != nullptr &&
         device->getRoutingResourcesManager()->getRoutingResources() != nullptr;
}

void Harness::restore(bool injected) {
  kalsim::faults::clear(kalsim::FaultPoint::Allocation);
  if (clean()) return;
  const Guard guard("the device brought back running");
  const nQX9713K000::nQXAPAL000::tEventDescriptor none;
  nQXAPALS100::tStatus status;
  device->transitionTo(none, nQX9713K000::nQXAPAL000::tDeviceCore::kPnPStateReady, 0, false, status);
  if (!clean()) {
    nQXAPALS100::tStatus reset;
    device->resetDevice(reset);
  }
  if (!clean()) restart();
  // A stage status a failed allocation left (a basecard or IQ stage of a power-up) stays until the
  // device object goes: a start does not clear the stage statuses.
  if (!clean() && injected) {
    if (!removeAndCheck()) broken("the device's removal left the heap or the bus registrations changed", "");
    add();
    restart();
  }
  if (!clean()) broken("the device did not come back running", "");
}

bool Harness::removeAndCheck() {
  const Guard guard("the device's removal");
  checked(kCheckRemoval);
  for (kalsim::user::File& file : stale) file.close();
  seenEndpoints.clear();
  kalsim::bus::removePciFunction(function);
  device = nullptr;
  board->pci().detach();
  board.reset();
  const Footprint now = Footprint::now();
  const struct {
    const char* what;
    uint64_t before, after;
  } rows[] = {{"heap blocks", loaded.heap, now.heap},          {"bus nodes", loaded.nodes, now.nodes},
              {"worker threads", loaded.workers, now.workers}, {"interfaces", loaded.interfaces, now.interfaces},
              {"properties", loaded.properties, now.properties}, {"kernel mappings", loaded.mappings, now.mappings}};
  bool same = true;
  for (const auto& row : rows) {
    if (row.before == row.after) continue;
    std::fprintf(stderr, "device fuzz: %s %llu before the device, %llu after its removal\n", row.what,
                 static_cast<unsigned long long>(row.before), static_cast<unsigned long long>(row.after));
    same = false;
  }
  return same;
}

Harness& harness() {
  static Harness* instance = new Harness();
  return *instance;
}

} // namespace

const std::vector<Operation>& operations() {
  static const std::vector<Operation> list = [] {
    std::vector<Operation> out;
    for (const Known& entry : harness().known) out.push_back(entry.operation);
    return out;
  }();
  return list;
}

int32_t fieldOffset(size_t operation, const char* field, uint16_t* size) {
  const qxclient::OperationRecord& record = *harness().known[operation].record;
  const qxclient::Catalog& catalog = qxclient::operationsCatalog;
  for (uint32_t index = 0; index < record.fieldCount; ++index) {
    const qxclient::FieldRecord& f = catalog.fields[record.firstField + index];
    if (!f.response && std::strcmp(f.name, field) == 0) {
      if (size != nullptr) *size = f.size;
      return f.offset;
    }
  }
  return -1;
}

std::vector<uint8_t> encode(const std::vector<Request>& requests, const std::vector<uint8_t>& arena) {
  std::vector<uint8_t> out;
  bool marked = false;
  for (const Request& request : requests) marked = marked || (request.sizes >> 4) == kCostlyMark;
  out.push_back(static_cast<uint8_t>((requests.empty() ? 0 : requests.size() - 1) | (marked ? kCostlyMark << 4 : 0)));
  for (const Request& request : requests) {
    out.push_back(static_cast<uint8_t>(request.operation));
    out.push_back(static_cast<uint8_t>(request.operation >> 8));
    out.push_back(request.sizes);
    std::vector<uint8_t> bytes = request.bytes;
    bytes.resize(operations()[request.operation % operations().size()].inSize, 0);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  out.insert(out.end(), arena.begin(), arena.end());
  return out;
}

bool mayRunCostly(const std::vector<uint8_t>& input) {
  const std::vector<Known>& known = harness().known;
  size_t at = 1;
  if (!input.empty() && (input[0] & kLifecycle) != 0) {
    for (size_t index = 0; index <= input[0] % kMostRequests && at + 5 <= input.size(); ++index) {
      const Known& entry = known[(input[at] | input[at + 1] << 8) % known.size()];
      const uint8_t action = (input[at + 3] & 0x7F) % kActions, parameter = input[at + 4];
      const bool cheap = action == kNoAction || action == kQuiesce || action == kResume ||
                         (action >= kRouteProgrammed && action != kRemoveAndAdd && action != kRequestRacing) ||
                         (action == kCloseRacing && (parameter >> 4 & 7) % 6 == 0) ||
                         (action == kRequestRacing && (parameter >> 4 & 7) % kRacingPairs == 2);
      if (!cheap) return true;
      if ((input[0] >> 4) == kCostlyMark && (input[at + 2] >> 4) == kCostlyMark && entry.costly) return true;
      at += 5 + ((input[at + 3] & kNoRequest) ? 0 : entry.operation.inSize);
    }
    return false;
  }
  if (input.empty() || (input[0] >> 4) != kCostlyMark) return false;
  const size_t requests = input[0] % kMostRequests + 1;
  for (size_t index = 0; index < requests && at + 3 <= input.size(); ++index) {
    const Known& entry = known[(input[at] | input[at + 1] << 8) % known.size()];
    const uint8_t sizes = input[at + 2];
    if ((sizes >> 4) == kCostlyMark && (entry.costly || (sizes & kRestartAfter))) return true;
    at += 3 + entry.operation.inSize;
  }
  return false;
}

uint64_t inputsRun() { return inputs; }
uint64_t requestsSent() { return sent; }
uint64_t requestsServed() { return served; }
uint64_t restartsRun() { return restarts; }
void limitCostly(uint64_t every) {
  costlyEvery = every;
  costlyInputs = inputs / (every == 0 ? 1 : every);
}
uint64_t actionsRun() { return actions; }
uint64_t actionsSkipped() { return skipped; }
bool removeAndCheck() { return harness().removeAndCheck(); }
int hangSeconds() { return hangLimit; }
uint32_t formed() { return formedBits; }

void printCounts(FILE* out) {
  countsPrinted = true;
  if (out == nullptr) return;
  std::fprintf(out, "device fuzz: %llu inputs; actions run (skipped):", static_cast<unsigned long long>(inputs));
  for (int action = 0; action < kActions; ++action) {
    std::fprintf(out, "%s %s %llu (%llu)", action == 0 ? "" : ",", kActionNames[action],
                 static_cast<unsigned long long>(actionRuns[action]), static_cast<unsigned long long>(actionSkips[action]));
  }
  std::fprintf(out, "\ndevice fuzz: lifecycle requests by client (instrument, FPGA session, cooling):");
  static constexpr const char* kClientNames[] = {"first", "second", "third", "stale"};
  for (size_t client = 0; client < 4; ++client) {
    std::fprintf(out, "%s %s %llu/%llu/%llu", client == 0 ? "" : ";", kClientNames[client],
                 static_cast<unsigned long long>(lifecycleRequests[client][0]),
                 static_cast<unsigned long long>(lifecycleRequests[client][1]),
                 static_cast<unsigned long long>(lifecycleRequests[client][2]));
  }
  std::fprintf(out, "\ndevice fuzz: invariants checked past their early return:");
  for (int check = 0; check < kChecks; ++check) {
    std::fprintf(out, "%s %s %llu", check == 0 ? "" : ",", kCheckNames[check],
                 static_cast<unsigned long long>(checkCounts[check].load()));
  }
  const ListChecks lists = listChecks();
  std::fprintf(out, "\ndevice fuzz: list invariants checked: %llu programs, %llu playbacks, %llu closes\n",
               static_cast<unsigned long long>(lists.programs), static_cast<unsigned long long>(lists.playbacks),
               static_cast<unsigned long long>(lists.closes));
  std::fflush(out);
}

bool decodeLifecycle(const std::vector<uint8_t>& input, std::vector<Step>& steps, std::vector<uint8_t>& arena) {
  steps.clear();
  arena.clear();
  if (input.empty() || (input[0] & kLifecycle) == 0) return false;
  const std::vector<Operation>& list = operations();
  size_t at = 1;
  const auto byte = [&](size_t index) { return index < input.size() ? input[index] : static_cast<uint8_t>(0); };
  for (size_t index = 0; index <= input[0] % kMostRequests; ++index) {
    Step step;
    step.request.operation = static_cast<uint16_t>((byte(at) | byte(at + 1) << 8) % list.size());
    step.request.sizes = byte(at + 2);
    step.action = byte(at + 3);
    step.parameter = byte(at + 4);
    at += 5;
    if ((step.action & kNoRequest) == 0) {
      for (size_t n = 0; n < list[step.request.operation].inSize; ++n) step.request.bytes.push_back(byte(at + n));
      at += list[step.request.operation].inSize;
    }
    steps.push_back(std::move(step));
  }
  if (at < input.size()) arena.assign(input.begin() + static_cast<std::ptrdiff_t>(at), input.end());
  return true;
}

std::vector<uint8_t> mutateLifecycle(const std::vector<uint8_t>& input, uint64_t seed) {
  std::vector<Step> steps;
  std::vector<uint8_t> arena;
  if (!decodeLifecycle(input, steps, arena) || steps.empty()) return input;
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const std::vector<Operation>& list = operations();
  const bool marked = (input[0] >> 4) == kCostlyMark;
  Step& step = steps[next() % steps.size()];
  switch (next() % 9) {
    case 0: // another action and parameter
    case 1:
      step.action = static_cast<uint8_t>((step.action & kNoRequest) | next() % kActions);
      step.parameter = static_cast<uint8_t>(next());
      break;
    case 2: // another parameter
      step.parameter = static_cast<uint8_t>(step.parameter ^ (1u << (next() % 8)));
      break;
    case 3: // another client: first, second, third, stale
    case 8: {
      static constexpr uint8_t kClientBits[] = {0, kSecondClient, kThirdClient, kSecondClient, kOnStaleSession};
      step.request.sizes = static_cast<uint8_t>((step.request.sizes & ~kThirdClient) | kClientBits[next() % 5]);
      break;
    }
    case 4: { // another operation of the same interface, or an FPGA-session one
      const uint8_t interface = next() % 2 == 0 ? list[step.request.operation].interface : 1;
      for (int tries = 0; tries < 64; ++tries) {
        const uint16_t candidate = static_cast<uint16_t>(next() % list.size());
        if (list[candidate].interface != interface) continue;
        step.request.operation = candidate;
        step.request.bytes.resize(list[candidate].inSize, 0);
        break;
      }
      step.action = static_cast<uint8_t>(step.action & ~kNoRequest);
      step.request.bytes.resize(list[step.request.operation].inSize, 0);
      if (marked) step.request.sizes = costly(step.request.sizes & 0x0F);
      break;
    }
    case 5: // a byte of the request
      if (!step.request.bytes.empty()) step.request.bytes[next() % step.request.bytes.size()] = static_cast<uint8_t>(next());
      break;
    case 6: { // a step repeated or dropped
      const size_t index = static_cast<size_t>(&step - steps.data());
      if (next() % 2 == 0 && steps.size() < static_cast<size_t>(kMostRequests)) {
        steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(index), steps[index]);
      } else if (steps.size() > 1) {
        steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(index));
      }
      break;
    }
    default: { // two steps swapped
      const size_t other = next() % steps.size();
      std::swap(step, steps[other]);
      break;
    }
  }
  for (Step& each : steps) each.request.bytes.resize(list[each.request.operation].inSize, 0);
  return encodeLifecycle(steps, arena);
}

std::vector<uint8_t> encodeLifecycle(const std::vector<Step>& steps, const std::vector<uint8_t>& arena) {
  std::vector<uint8_t> out;
  bool marked = false;
  for (const Step& step : steps) marked = marked || (step.request.sizes >> 4) == kCostlyMark;
  out.push_back(static_cast<uint8_t>((steps.empty() ? 0 : steps.size() - 1) | kLifecycle | (marked ? kCostlyMark << 4 : 0)));
  for (const Step& step : steps) {
    out.push_back(static_cast<uint8_t>(step.request.operation));
    out.push_back(static_cast<uint8_t>(step.request.operation >> 8));
    out.push_back(step.request.sizes);
    out.push_back(step.action);
    out.push_back(step.parameter);
    if (step.action & kNoRequest) continue;
    std::vector<uint8_t> bytes = step.request.bytes;
    bytes.resize(operations()[step.request.operation % operations().size()].inSize, 0);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  out.insert(out.end(), arena.begin(), arena.end());
  return out;
}

} // namespace qxdevfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qxdevfuzz::harness().run(data, size);
  return 0;
}

#ifdef QX_DEVICE_FUZZ_LIBFUZZER
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

// Three in four mutations of a lifecycle input keep its layout (a step's action, client, operation,
// a step repeated or moved), so that mutated inputs reach the transitions and the other clients as
// the seeds do; the rest are libFuzzer's own.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  if (size > 0 && (data[0] & qxdevfuzz::kLifecycle) != 0 && seed % 4 != 0) {
    const std::vector<uint8_t> mutated = qxdevfuzz::mutateLifecycle(std::vector<uint8_t>(data, data + size), seed);
    if (mutated.size() <= maxSize) {
      std::memcpy(data, mutated.data(), mutated.size());
      return mutated.size();
    }
  }
  return LLVMFuzzerMutate(data, size, maxSize);
}
#endif
