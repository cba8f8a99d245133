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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "board/board.h"
#include "device_core/device.h"
#include "platform/device/device_core.h"
#include "kalsim/bus.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "kalsim/user.h"
#include "qxclient/catalog.h"

namespace qxdevfuzz {
namespace {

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
};

uint64_t inputs = 0, sent = 0, served = 0, restarts = 0;
// QX_DEVICE_FUZZ_TRACE set: each input's requests with their call results and statuses on stderr.
const bool trace = std::getenv("QX_DEVICE_FUZZ_TRACE") != nullptr;

class Harness {
public:
  Harness() {
    kalsim::reset();
    kalsim::clock::setMode(kalsim::TimeMode::Virtual);
    if (shell.load() != 0) broken("the driver did not load", "");
    board = std::make_unique<board::Board>(board::BoardConfig{});
    function = board->pci().attach();
    if (kalsim::bus::insertPciFunction(function) != 0) broken("the device was not added", "");
    device = static_cast<nQX9713K000::tDeviceRfVyr*>(kalsim::bus::deviceOf(function));
    if (device == nullptr) broken("no device", "");
    load();
    // A session of each interface from before a restart: stale for the rest of the run.
    for (size_t index = 0; index < kInterfaces; ++index) {
      if (stale[index].open(qxclient::operationsCatalog.interfaces[index].name) != 0) broken("an interface did not open", "");
    }
    restart();
    arena.assign(kArenaSize, 0);
    heapBaseline = kalsim::heap::outstandingBlocks();
  }

  void run(const uint8_t* data, size_t size);
  static constexpr size_t kInterfaces = 3;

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
  // One session of the sequence over the arena as it stands, with the checks after each request
  // and after the close; the heap is left to the caller.
  Touched session(const std::vector<Pending>& pending);
  // Stops and starts the device as a reprogramming does: every open session goes stale.
  void restart() {
    ++restarts;
    nQXAPALS100::tStatus status;
    const nQX9713K000::nQXAPAL000::tEventDescriptor none;
    if (!device->transitionTo(none, 2, 1, false, status) || !device->transitionTo(none, 0, 1, false, status) ||
        !device->transitionTo(none, 1, 0, false, status) || status.getCode() != 0) {
      broken("the device did not restart", "");
    }
  }

  int32_t offsetOf(const qxclient::OperationRecord& record, const char* name, uint16_t* size) {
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
                  &record, {}, false, false, false, false, record.interface, -1};
      for (uint32_t field = 0; field < record.fieldCount; ++field) {
        const qxclient::FieldRecord& f = catalog.fields[record.firstField + field];
        if (f.response && std::strcmp(f.name, "status") == 0) entry.statusOffset = f.offset;
      }
      entry.partition = std::strstr(record.name, "Partition") != nullptr;
      entry.repeated = std::strstr(record.name, "_setSettlingAfter") != nullptr;
      for (const char* name : kBuiltOnce) entry.repeated = entry.repeated || std::strcmp(record.name, name) == 0;
      entry.reset = std::strcmp(record.name, "rfplat_resetDevice") == 0;
      for (const char* costly : kCostly) entry.costly = entry.costly || std::strcmp(record.name, costly) == 0;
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
  void placeMemory(const Known& entry, std::vector<uint8_t>& request) {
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
};

void Harness::run(const uint8_t* data, size_t size) {
  ++inputs;
  size_t at = 0;
  const auto take = [&](size_t n, uint8_t* out) {
    for (size_t index = 0; index < n; ++index) out[index] = at < size ? data[at++] : 0;
  };
  uint8_t count = 0;
  take(1, &count);
  std::vector<Pending> pending;
  for (int index = 0; index <= count % kMostRequests; ++index) {
    uint8_t header[3];
    take(3, header);
    const Known& entry = known[(header[0] | header[1] << 8) % known.size()];
    std::vector<uint8_t> request(entry.operation.inSize, 0);
    take(request.size(), request.data());
    // A request's mark counts only in an input that carries it too.
    const uint8_t sizes = (count >> 4) == kCostlyMark ? header[2] : header[2] & 0x0F;
    pending.push_back({&entry, sizes, std::move(request)});
  }
  running.clear();
  for (const Pending& p : pending) running.emplace_back(p.entry->operation.name, p.sizes);
  // The arena: the input's rest, then zeros.
  const size_t rest = std::min(at < size ? size - at : 0, arena.size());
  const auto fillArena = [&] {
    std::memcpy(arena.data(), data + at, rest);
    std::memset(arena.data() + rest, 0, arena.size() - rest);
  };
  fillArena();

  const Touched touched = session(pending);
  const uint64_t heap = kalsim::heap::outstandingBlocks();
  if (touched.partition) {
    heapBaseline = heap;
  } else if (touched.repeated) {
    fillArena();
    session(pending);
    if (kalsim::heap::outstandingBlocks() != heap) broken("the heap changed on a repeat", pending.front().entry->operation.name);
    heapBaseline = heap;
  } else if (touched.reset && heap <= heapBaseline) {
    heapBaseline = heap;
  } else if (heap != heapBaseline) {
    broken("a heap block left", pending.front().entry->operation.name);
  }
}

Harness::Touched Harness::session(const std::vector<Pending>& pending) {
  kalsim::user::File files[kInterfaces];
  Touched touched;
  const uint32_t generation = device->getGeneration();
  bool imageReplaced = false;
  for (Pending p : pending) {
    const Known& entry = *p.entry;
    const bool marked = (p.sizes >> 4) == kCostlyMark;
    if (entry.costly && !marked) continue;
    kalsim::user::File* file = &files[entry.interface];
    if (p.sizes & kOnStaleSession) {
      file = &stale[entry.interface];
    } else if (!file->isOpen() && file->open(qxclient::operationsCatalog.interfaces[entry.interface].name) != 0) {
      broken("an interface did not open", entry.operation.name);
    }
    placeMemory(entry, p.request);
    uint32_t inSize = entry.operation.inSize, outSize = entry.operation.outSize;
    const uint8_t sizes = p.sizes & 3;
    if (sizes == 1) p.request.push_back(0), ++inSize;
    if (sizes == 2 && inSize > 0) --inSize;
    if (sizes == 3 && outSize > 0) --outSize;
    std::vector<uint8_t> response(outSize + kCanary, kCanaryByte);
    uint32_t bytes = 0;
    imageReplaced = imageReplaced || (entry.costly && entry.interface == 1);
    const int32_t call = file->request(entry.operation.code, p.request.data(), inSize, response.data(), outSize, &bytes);
    ++sent;
    touched.partition = touched.partition || entry.partition;
    touched.repeated = touched.repeated || entry.repeated;
    touched.reset = touched.reset || entry.reset;
    if (bytes != 0 && (bytes != entry.operation.outSize || outSize != entry.operation.outSize)) {
      broken("bytes other than the response", entry.operation.name);
    }
    for (size_t index = outSize; index < response.size(); ++index) {
      if (response[index] != kCanaryByte) broken("written past the response", entry.operation.name);
    }
    if (bytes == 0) {
      for (size_t index = 0; index < outSize; ++index) {
        if (response[index] != kCanaryByte) broken("a response written for a refused request", entry.operation.name);
      }
    }
    int32_t status = 0;
    if (bytes != 0 && call == 0 && entry.statusOffset >= 0) {
      std::memcpy(&status, response.data() + entry.statusOffset, 4);
      if (status == 0) ++served;
    }
    if (trace) {
      std::fprintf(stderr, "%llu %s/%02x%s: call %d, %u bytes, status %d\n", static_cast<unsigned long long>(inputs),
                   entry.operation.name, p.sizes, file == &stale[entry.interface] ? " stale" : "", call, bytes, status);
    }
    if ((p.sizes & kRestartAfter) && marked) restart();
  }
  for (kalsim::user::File& file : files) {
    if (file.isOpen()) file.close();
  }
  // An image of the FPGA session's own replaced the instrument's: the next input starts on the
  // device as it was.
  if (imageReplaced && device->getGeneration() != generation) restart();
  touched.reset = touched.reset || device->getGeneration() != generation;
  if (device->getIoctlMutex().getDepth() != 0 || device->getIoctlMutex().getOwner() != nullptr) {
    broken("the ioctl mutex held", "");
  }
  if (device->getOperationCount() != 0) broken("an operation reference left", "");
  return touched;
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

} // namespace qxdevfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qxdevfuzz::harness().run(data, size);
  return 0;
}
