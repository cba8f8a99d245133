// The input's encoders, decoder and layout-keeping mutation (format.h), over the operations of the
// generated catalog.
#include "format.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "qxclient/catalog.h"

namespace qxdevfuzz {

const std::vector<Operation>& operations() {
  static const std::vector<Operation> list = [] {
    const qxclient::Catalog& catalog = qxclient::operationsCatalog;
    std::vector<Operation> out;
    for (size_t index = 0; index < catalog.operationCount; ++index) {
      const qxclient::OperationRecord& record = catalog.operations[index];
      out.push_back({record.name, record.code, record.requestSize, record.responseSize, record.interface});
    }
    return out;
  }();
  return list;
}

int32_t fieldOffset(size_t operation, const char* field, uint16_t* size) {
  const qxclient::Catalog& catalog = qxclient::operationsCatalog;
  const qxclient::OperationRecord& record = catalog.operations[operation];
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

namespace {

// The family of an operation, as the catalogue gives it.
uint8_t operationFamily(uint16_t operation) { return qxclient::operationsCatalog.operations[operation].family; }

// The action a step runs (its byte read modulo the actions, as the runner reads it).
uint8_t actionOf(const Step& step) { return static_cast<uint8_t>((step.action & 0x7F) % kActions); }

// Whether a step's request is a FIFO request of an FPGA session, or a personality's configure.
bool isFifo(const Step& step) {
  const qxclient::OperationRecord& record = qxclient::operationsCatalog.operations[step.request.operation];
  return record.interface == 1 && std::strstr(record.name, "Fifo") != nullptr;
}
bool isFifoWait(const Step& step) {
  return std::strcmp(qxclient::operationsCatalog.operations[step.request.operation].name, "qxvyr_acquireFifoBytes") == 0;
}
bool isConfigure(const Step& step) {
  return std::strstr(qxclient::operationsCatalog.operations[step.request.operation].name, "_configurePersonality") != nullptr;
}

// The operation of that name (the catalogue holds it).
uint16_t operationNamed(const char* name) {
  const qxclient::Catalog& catalog = qxclient::operationsCatalog;
  for (uint16_t n = 0; n < catalog.operationCount; ++n) {
    if (std::strcmp(catalog.operations[n].name, name) == 0) return n;
  }
  return 0;
}

// A wait's limit, where its request has one of four bytes, made "forever".
void waitWithoutLimit(Step& step) {
  uint16_t width = 0;
  const int32_t at = fieldOffset(step.request.operation, "timeout", &width);
  if (at >= 0 && width == 4 && static_cast<size_t>(at) + 4 <= step.request.bytes.size()) {
    std::memset(&step.request.bytes[static_cast<size_t>(at)], 0xFF, 4);
  }
}

// A step after which the list model judges no session's settings: a transition or an action beside
// the requests (a list compile left open too), a request on another thread, a reset request, a
// compile opened (its commits are its list's).
bool outOfSight(const Step& step) {
  static constexpr uint8_t kInSight[] = {kNoAction, kRouteProgrammed, kAllocationFails, kRaiseIrqs};
  const bool sending = (step.action & kNoRequest) == 0;
  const char* name = operations()[step.request.operation].name;
  return std::find(std::begin(kInSight), std::end(kInSight), actionOf(step)) == std::end(kInSight) ||
         (sending && (std::strcmp(name, "rfplat_resetDevice") == 0 || std::strcmp(name, "listmode_startCommitSnooping") == 0));
}

// The client bits of a sizes byte: first, second, third, stale.
constexpr uint8_t kClientBits[] = {0, kSecondClient, kThirdClient, kOnStaleSession};

// The transitions a step may insert alone, and those that bring the device back after them.
constexpr uint8_t kTransitions[] = {kResetRequest, kShutdown,    kQuiesce,        kResume,         kPowerDown,
                                    kPowerUp,      kStop,        kStart,          kCloseRacing,    kRequestRacing,
                                    kParkTransition, kRaiseIrqs, kRouteProgrammed, kListCompiled,  kAllocationFails};

// What a step spends of the input's costly budget (kMostCostly): a transition or action the runner
// charges (all but a quiesce, a resume and those beside the requests; a close racing its own request
// and a racing quiesce pair too), or a marked costly request (a reset, a download, a configure, the
// flash's).
int costOf(const Step& step) {
  const uint8_t action = actionOf(step);
  const uint8_t rival = static_cast<uint8_t>(step.parameter >> 4 & 7);
  const bool cheap = action == kNoAction || action == kQuiesce || action == kResume ||
                     (action >= kRouteProgrammed && action != kRemoveAndAdd && action != kRequestRacing && action != kParkTransition) ||
                     (action == kCloseRacing && rival % 6 == 0) || (action == kRequestRacing && rival % kRacingPairs == 2);
  int cost = cheap ? 0 : 1;
  if ((step.action & kNoRequest) == 0 && (step.request.sizes >> 4) == kCostlyMark) {
    static constexpr const char* kCostlyRequests[] = {"rfplat_resetDevice", "qxvyr_downloadToFpga", "qxvyr_configurePersonalityWqt",
                                                      "qxvyr_downloadToFlash", "qxvyr_clearFlash"};
    const char* name = operations()[step.request.operation].name;
    for (const char* each : kCostlyRequests) cost += std::strcmp(name, each) == 0 ? 1 : 0;
  }
  return cost;
}

// Whether a step's request waits (it has a limit: an interrupt or a FIFO wait).
bool waits(const Step& step) {
  uint16_t width = 0;
  return (step.action & kNoRequest) == 0 && fieldOffset(step.request.operation, "timeout", &width) >= 0;
}

} // namespace

std::vector<uint8_t> mutateLifecycle(const std::vector<uint8_t>& input, uint64_t seed, const std::vector<uint8_t>& other) {
  std::vector<Step> steps;
  std::vector<uint8_t> arena;
  if (!decodeLifecycle(input, steps, arena) || steps.empty()) return input;
  // The other input: the one spliced in, and where inserted requests come from besides this one.
  std::vector<Step> donor;
  std::vector<uint8_t> donorArena;
  decodeLifecycle(other, donor, donorArena);
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const std::vector<Operation>& list = operations();
  const bool marked = (input[0] >> 4) == kCostlyMark;
  const size_t most = static_cast<size_t>(kMostRequests);
  // Room for n more steps: steps of this input dropped at random (one stays).
  const auto makeRoom = [&](size_t n) {
    while (steps.size() + n > most && steps.size() > 1) steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(next() % steps.size()));
  };
  // The steps that send a request, of this input and the other.
  const auto requestOf = [&](bool fromOther) -> const Step* {
    const std::vector<Step>& from = fromOther && !donor.empty() ? donor : steps;
    std::vector<const Step*> sending;
    for (const Step& each : from) {
      if ((each.action & kNoRequest) == 0) sending.push_back(&each);
    }
    return sending.empty() ? nullptr : sending[next() % sending.size()];
  };
  // A request's caller memory moved to another block of the arena laid out as the one it points at
  // (another personality to configure, another path to bind); false when none is.
  const auto moveMemory = [&](Step& target) -> bool {
    if ((target.action & kNoRequest) != 0 || arena.empty() ||
        qxclient::operationsCatalog.operations[target.request.operation].memoryCount == 0) {
      return false;
    }
    const qxclient::OperationRecord& record = qxclient::operationsCatalog.operations[target.request.operation];
    std::vector<std::pair<size_t, uint32_t>> fields; // where in the request, the arena offset
    std::vector<std::pair<int32_t, uint16_t>> sizes; // each one's size field, -1 for none
    for (uint16_t n = 0; n < record.memoryCount; ++n) {
      const qxclient::MemoryRecord& memory = qxclient::operationsCatalog.memory[record.firstMemory + n];
      uint16_t size = 0, sizeSize = 0;
      const int32_t at = fieldOffset(target.request.operation, memory.address, &size);
      if (at < 0 || size < 2 || static_cast<size_t>(at) + 2 > target.request.bytes.size()) continue;
      const int32_t sizeAt = fieldOffset(target.request.operation, memory.size, &sizeSize);
      fields.emplace_back(static_cast<size_t>(at), target.request.bytes[at] | target.request.bytes[at + 1] << 8);
      sizes.emplace_back(sizeAt >= 0 && sizeSize >= 2 && static_cast<size_t>(sizeAt) + sizeSize <= target.request.bytes.size() ? sizeAt : -1,
                         sizeSize);
    }
    if (fields.empty()) return false;
    // The blocks: offsets on 256 bytes where the arena holds something after 256 zeros.
    const auto holds = [&](size_t from) {
      for (size_t n = from; n < std::min(from + 0x100, arena.size()); ++n) {
        if (arena[n] != 0) return true;
      }
      return false;
    };
    std::vector<uint32_t> blocks;
    for (size_t at = 0; at < arena.size(); at += 0x100) {
      if (holds(at) && (at == 0 || !holds(at - 0x100))) blocks.push_back(static_cast<uint32_t>(at));
    }
    const auto isBlock = [&](int64_t at) { return std::find(blocks.begin(), blocks.end(), at) != blocks.end(); };
    // Moved by one distance, each field that points at a block onto a block again.
    std::vector<int64_t> distances;
    for (uint32_t block : blocks) {
      const int64_t distance = static_cast<int64_t>(block) - fields.front().second;
      bool fits = distance != 0;
      for (const auto& [at, offset] : fields) fits = fits && offset + distance >= 0 && offset + distance < 0x10000 && (!isBlock(offset) || isBlock(offset + distance));
      if (fits) distances.push_back(distance);
    }
    if (distances.empty()) return false;
    const int64_t distance = distances[next() % distances.size()];
    // The bytes up to the last one not zero, within a size from an offset.
    const auto extent = [&](size_t from, uint64_t size) {
      uint64_t last = 0;
      for (uint64_t n = 0; n < size && from + n < arena.size(); ++n) {
        if (arena[from + n] != 0) last = n + 1;
      }
      return last;
    };
    for (size_t n = 0; n < fields.size(); ++n) {
      const auto [at, offset] = fields[n];
      const uint32_t moved = static_cast<uint32_t>(offset + distance);
      target.request.bytes[at] = static_cast<uint8_t>(moved);
      target.request.bytes[at + 1] = static_cast<uint8_t>(moved >> 8);
      // A size that covered its block with some zeros after it covers the other block alike
      // (a shorter list of records there), never more than it did.
      const auto [sizeAt, sizeSize] = sizes[n];
      if (sizeAt < 0) continue;
      uint64_t size = 0;
      std::memcpy(&size, &target.request.bytes[sizeAt], std::min<size_t>(sizeSize, 8));
      const uint64_t slack = size - extent(offset, size);
      const uint64_t resized = extent(moved, size) + slack;
      std::memcpy(&target.request.bytes[sizeAt], &resized, std::min<size_t>(sizeSize, 8));
    }
    return true;
  };
  // The client a step's sizes name, and the step moved to another.
  const auto clientOf = [](const Step& each) { return static_cast<uint8_t>(each.request.sizes & kThirdClient); };
  const auto onClient = [](Step each, uint8_t client) {
    each.request.sizes = static_cast<uint8_t>((each.request.sizes & ~kThirdClient) | client);
    return each;
  };
  // A client that sends a request in the steps (not the stale session's), else the first.
  const auto sendingClient = [&]() -> uint8_t {
    std::vector<uint8_t> clients;
    for (const Step& each : steps) {
      if ((each.action & kNoRequest) == 0 && clientOf(each) != kOnStaleSession) clients.push_back(clientOf(each));
    }
    return clients.empty() ? 0 : clients[next() % clients.size()];
  };
  // Another client than the one given: one the steps do not use yet where there is one.
  const auto otherClient = [&](uint8_t client, bool fresh) -> uint8_t {
    std::vector<uint8_t> others;
    for (const uint8_t each : {uint8_t{0}, kSecondClient, kThirdClient}) {
      if (each == client) continue;
      bool used = false;
      for (const Step& step : steps) used = used || clientOf(step) == each;
      if (!fresh || !used) others.push_back(each);
    }
    if (others.empty()) return client == 0 ? kSecondClient : 0;
    return others[next() % others.size()];
  };
  // The requests of one client, in order, as the harness's own thread sends them.
  // A request of the named operation on a client, the fields given set and the rest zero.
  const auto requestNamed = [&](const char* name, uint8_t client,
                                std::initializer_list<std::pair<const char*, uint64_t>> fields = {}) {
    Step made;
    made.request.operation = operationNamed(name);
    made.request.sizes = client;
    made.request.bytes.assign(list[made.request.operation].inSize, 0);
    for (const auto& [field, value] : fields) {
      uint16_t width = 0;
      const int32_t at = fieldOffset(made.request.operation, field, &width);
      if (at >= 0 && static_cast<size_t>(at) + width <= made.request.bytes.size()) {
        std::memcpy(&made.request.bytes[static_cast<size_t>(at)], &value, std::min<size_t>(width, 8));
      }
    }
    return made;
  };
  // Whether a step sends a request of the operation.
  const auto sends = [](const Step& each, uint16_t operation) {
    return (each.action & kNoRequest) == 0 && each.request.operation == operation;
  };
  // Whether a step starts a compile: the list compile action that leaves one open, or the start's
  // request.
  const uint16_t startCompile = operationNamed("listmode_startCommitSnooping");
  const auto compiles = [&](const Step& each) {
    return ((each.action & 0x7F) == kListCompiled && (each.parameter & 7) == 0) || sends(each, startCompile);
  };
  // A FIFO request to copy: one of this input's, or of the other input's (its arena taken with it)
  // where this one sends none, or half the time; then any of them, or half the time its client's
  // last (where the FIFO is deployed and started most often). SIZE_MAX where neither sends one.
  const auto fifoStepToCopy = [&]() -> size_t {
    const auto fifoStepsOf = [&](const std::vector<Step>& from) {
      std::vector<size_t> out;
      for (size_t n = 0; n < from.size(); ++n) {
        if ((from[n].action & kNoRequest) == 0 && clientOf(from[n]) != kOnStaleSession && isFifo(from[n])) out.push_back(n);
      }
      return out;
    };
    std::vector<size_t> fifoSteps = fifoStepsOf(steps);
    if ((fifoSteps.empty() || next() % 2 == 0) && !fifoStepsOf(donor).empty()) {
      steps = donor;
      if (!donorArena.empty()) arena = donorArena;
      fifoSteps = fifoStepsOf(steps);
    }
    if (fifoSteps.empty()) return SIZE_MAX;
    size_t at = fifoSteps[next() % fifoSteps.size()];
    if (next() % 2 == 0) {
      for (const size_t n : fifoSteps) {
        if (clientOf(steps[n]) == clientOf(steps[at])) at = n;
      }
    }
    return at;
  };
  const auto requestsOf = [&](uint8_t client) {
    std::vector<Step> out;
    for (const Step& each : steps) {
      if ((each.action & kNoRequest) != 0 || clientOf(each) != client) continue;
      Step copied = each;
      copied.action = kNoAction;
      copied.parameter = 0;
      out.push_back(copied);
    }
    return out;
  };
  // The other input's arena laid into this one's where this one holds zeros over a block of it, so
  // that requests taken from it find their caller memory.
  const auto mergeArena = [&] {
    if (donorArena.empty()) return;
    if (arena.size() < donorArena.size()) arena.resize(donorArena.size(), 0);
    for (size_t at = 0; at < donorArena.size(); at += 0x100) {
      const size_t end = std::min(at + 0x100, donorArena.size());
      bool theirs = false, mine = false;
      for (size_t n = at; n < end; ++n) theirs = theirs || donorArena[n] != 0, mine = mine || arena[n] != 0;
      if (theirs && !mine) std::copy(donorArena.begin() + static_cast<std::ptrdiff_t>(at), donorArena.begin() + static_cast<std::ptrdiff_t>(end),
                                     arena.begin() + static_cast<std::ptrdiff_t>(at));
    }
  };
  // A small value (1 to 15) in the low byte of one of a request's fields.
  const auto smallValue = [&](Step& each) {
    const qxclient::OperationRecord& record = qxclient::operationsCatalog.operations[each.request.operation];
    std::vector<uint32_t> at;
    for (uint32_t n = 0; n < record.fieldCount; ++n) {
      const qxclient::FieldRecord& f = qxclient::operationsCatalog.fields[record.firstField + n];
      if (!f.response && f.offset < each.request.bytes.size()) at.push_back(f.offset);
    }
    if (!at.empty()) each.request.bytes[at[next() % at.size()]] = static_cast<uint8_t>(1 + next() % 15);
  };
  // A stop or a power-down parked and held: three times in four before its first or second take of
  // the reset mutex (before it leaves service, or between that and its quiesce), where the gate is
  // still open and what parks behind it reaches the device; else before any of its four takes.
  const auto heldParameter = [&] {
    const uint64_t take = next() % 4 != 0 ? 1 + next() % 2 : 1 + next() % 4;
    return static_cast<uint8_t>(take << 4 | next() % 2);
  };
  // The last position at or before `at` where the steps before it leave `needed` of the input's
  // costly budget, so that an order built there runs its transitions and costly requests.
  const auto withinBudget = [&](size_t at, int needed) {
    int spent = 0;
    size_t last = 0;
    for (size_t n = 0; n < std::min(at, steps.size()); ++n) {
      spent += costOf(steps[n]);
      if (spent + needed > kMostCostly) break;
      last = n + 1;
    }
    return std::min(at, last);
  };
  // Copies of a client's requests ended at one of their waits three times in four where they hold
  // one, so that nothing of theirs after it ends it.
  const auto endAtAWait = [&](std::vector<Step>& copies) {
    std::vector<size_t> at;
    for (size_t n = 0; n < copies.size(); ++n) {
      if (waits(copies[n])) at.push_back(n);
    }
    if (!at.empty() && next() % 4 != 0) copies.resize(at[next() % at.size()] + 1);
  };
  // Copies trimmed to `room` from their middle: the first (a configure most often) and the last (a
  // wait where they end at one) kept.
  const auto trimMiddle = [&](std::vector<Step>& copies, size_t room) {
    while (copies.size() > std::max<size_t>(room, 2)) copies.erase(copies.begin() + static_cast<std::ptrdiff_t>(1 + next() % (copies.size() - 2)));
    while (copies.size() > room) copies.pop_back();
  };
  // A client of the input that configures (not the stale session's), else one that sends a request.
  const auto configuringClient = [&]() -> uint8_t {
    std::vector<uint8_t> clients;
    for (const Step& each : steps) {
      if ((each.action & kNoRequest) == 0 && clientOf(each) != kOnStaleSession && isConfigure(each)) clients.push_back(clientOf(each));
    }
    return clients.empty() ? sendingClient() : clients[next() % clients.size()];
  };
  // One to three edits, so that a mutation leaves the order of its seed more often than not.
  const int edits = 1 + static_cast<int>(next() % 3);
  for (int edit = 0; edit < edits && !steps.empty(); ++edit) {
    Step& step = steps[next() % steps.size()];
    const size_t index = static_cast<size_t>(&step - steps.data());
    // The kinds that build orders from building blocks take a larger share.
    static constexpr uint8_t kKinds[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                         18, 19, 19, 20, 20, 20, 21, 21, 21, 22, 23, 23, 23, 24, 24, 24, 25, 25,
                                         26, 26, 26, 27, 27, 28, 28, 28, 29, 29, 29, 29, 29, 30, 30, 30,
                                         31, 31, 31, 32, 32, 32, 33, 33, 34, 34, 34, 35, 35, 35, 35, 35, 35,
                                         36, 36, 36};
    const uint8_t kind = kKinds[next() % sizeof kKinds];
    switch (kind) {
      case 0: // another action and parameter
      case 1:
        step.action = static_cast<uint8_t>((step.action & kNoRequest) | next() % kActions);
        step.parameter = static_cast<uint8_t>(next());
        break;
      case 2: // another parameter
        step.parameter = static_cast<uint8_t>(step.parameter ^ (1u << (next() % 8)));
        break;
      case 3: { // the step to another client: first, second, third, stale
        static constexpr uint8_t kWeighted[] = {0, kSecondClient, kThirdClient, kSecondClient, kOnStaleSession};
        step.request.sizes = static_cast<uint8_t>((step.request.sizes & ~kThirdClient) | kWeighted[next() % 5]);
        break;
      }
      case 4: { // every step of one client to another
        const uint8_t from = step.request.sizes & kThirdClient;
        const uint8_t to = kClientBits[next() % 3];
        for (Step& each : steps) {
          if ((each.request.sizes & kThirdClient) == from) each.request.sizes = static_cast<uint8_t>((each.request.sizes & ~kThirdClient) | to);
        }
        break;
      }
      case 5: { // another operation of the same family, of the same interface, or an FPGA-session one
        const uint8_t interface = next() % 2 == 0 ? list[step.request.operation].interface : 1;
        const bool family = next() % 2 == 0;
        for (int tries = 0; tries < 256; ++tries) {
          const uint16_t candidate = static_cast<uint16_t>(next() % list.size());
          if (family ? operationFamily(candidate) != operationFamily(step.request.operation) : list[candidate].interface != interface) continue;
          step.request.operation = candidate;
          step.request.bytes.resize(list[candidate].inSize, 0);
          break;
        }
        step.action = static_cast<uint8_t>(step.action & ~kNoRequest);
        step.request.bytes.resize(list[step.request.operation].inSize, 0);
        if (marked) step.request.sizes = costly(step.request.sizes & 0x0F);
        break;
      }
      case 6: // a byte of the request
        if (!step.request.bytes.empty()) step.request.bytes[next() % step.request.bytes.size()] = static_cast<uint8_t>(next());
        break;
      case 7: // a step repeated or dropped
        if (next() % 2 == 0 && steps.size() < most) {
          steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(index), steps[index]);
        } else if (steps.size() > 1) {
          steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(index));
        }
        break;
      case 8: { // a step moved elsewhere
        const Step moved = step;
        steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(index));
        steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(next() % (steps.size() + 1)), moved);
        break;
      }
      case 9: // two steps swapped
        std::swap(step, steps[next() % steps.size()]);
        break;
      case 10:
      case 11: { // a run of the other input's steps interleaved into this one's, its clients kept or
                 // moved one on (first to second, second to third, third to first), so that two
                 // orders meet on the device at once
        if (donor.empty()) break;
        const size_t from = next() % donor.size();
        const size_t count = 1 + next() % std::min(donor.size() - from, most - 1);
        const bool moveOn = next() % 2 == 0;
        std::vector<Step> run(donor.begin() + static_cast<std::ptrdiff_t>(from),
                              donor.begin() + static_cast<std::ptrdiff_t>(from + count));
        for (Step& each : run) {
          const uint8_t client = each.request.sizes & kThirdClient;
          if (!moveOn || client == kOnStaleSession) continue;
          const uint8_t to = client == 0 ? kSecondClient : client == kSecondClient ? kThirdClient : 0;
          each.request.sizes = static_cast<uint8_t>((each.request.sizes & ~kThirdClient) | to);
        }
        makeRoom(run.size());
        std::vector<Step> merged;
        size_t mine = 0, theirs = 0;
        while (mine < steps.size() || theirs < run.size()) {
          const bool takeTheirs = mine == steps.size() || (theirs < run.size() && next() % 2 == 0);
          merged.push_back(takeTheirs ? run[theirs++] : steps[mine++]);
        }
        steps = std::move(merged);
        // Its requests point into its own arena: taken with them at times.
        if (next() % 4 == 0 && !donorArena.empty()) arena = donorArena;
        edit = edits; // the steps moved: no reference into them holds
        break;
      }
      case 12: { // the step's request onto another thread (parked, racing a transition, racing the
                 // next step) or back onto the harness's
        if (step.action & kNoRequest) break;
        static constexpr uint8_t kThreads[] = {kPark, kPark, kRacingRequest, kRequestRacing, kCloseRacing, kNoAction};
        const uint8_t to = kThreads[next() % 6];
        step.action = to;
        // A close races its own request (rival 0) only; a parked request is held at times.
        step.parameter = to == kCloseRacing ? static_cast<uint8_t>(next() & 0x8F)
                         : to == kPark      ? static_cast<uint8_t>(next() % 2 == 0 ? 0 : next())
                                            : static_cast<uint8_t>(next());
        break;
      }
      case 13:
      case 14: { // a request inserted between two steps: one of either input's, or any of the
                 // catalogue (the bytes of a step of the same operation where one has them)
        Step inserted;
        const Step* source = requestOf(next() % 2 == 0);
        if (source != nullptr && next() % 3 != 0) {
          inserted = *source;
        } else {
          // Of the family of a step's request, half the time.
          const Step* kin = requestOf(next() % 2 == 0);
          inserted.request.operation = static_cast<uint16_t>(next() % list.size());
          for (int tries = 0; kin != nullptr && next() % 2 == 0 && tries < 256; ++tries) {
            const uint16_t candidate = static_cast<uint16_t>(next() % list.size());
            if (operationFamily(candidate) != operationFamily(kin->request.operation)) continue;
            inserted.request.operation = candidate;
            break;
          }
          bool known = false;
          for (const std::vector<Step>* from : {&steps, &donor}) {
            for (const Step& each : *from) {
              if (each.request.operation != inserted.request.operation || (each.action & kNoRequest) != 0) continue;
              inserted.request = each.request;
              known = true;
            }
          }
          inserted.request.bytes.resize(list[inserted.request.operation].inSize, 0);
          // Else zeros but for a few small values.
          for (int n = known ? 0 : 1 + static_cast<int>(next() % 3); n > 0 && !inserted.request.bytes.empty(); --n) {
            inserted.request.bytes[next() % inserted.request.bytes.size()] = static_cast<uint8_t>(next() % 16);
          }
          if (marked) inserted.request.sizes = costly(inserted.request.sizes & 0x0F);
        }
        inserted.request.sizes = static_cast<uint8_t>((inserted.request.sizes & ~kThirdClient) | kClientBits[next() % 4]);
        inserted.action = next() % 4 == 0 ? kPark : kNoAction;
        inserted.parameter = inserted.action == kPark && next() % 2 == 0 ? static_cast<uint8_t>(next()) : 0;
        makeRoom(1);
        steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(next() % (steps.size() + 1)), inserted);
        edit = edits;
        break;
      }
      case 15: { // a transition inserted between two steps, alone or with the one that brings the
                 // device back (stop and start, power-down, power-up and resume, quiesce and resume)
        std::vector<Step> run;
        const auto act = [](uint8_t action, uint8_t parameter) {
          Step made;
          made.action = static_cast<uint8_t>(action | kNoRequest);
          made.parameter = parameter;
          return made;
        };
        const uint8_t transition = kTransitions[next() % (sizeof kTransitions)];
        run.push_back(act(transition, transition == kParkTransition ? heldParameter() : static_cast<uint8_t>(next())));
        if (next() % 2 == 0) {
          if (transition == kStop) run.push_back(act(kStart, 0));
          if (transition == kQuiesce) run.push_back(act(kResume, 0));
          if (transition == kPowerDown) run.push_back(act(kPowerUp, 0)), run.push_back(act(kResume, 0));
        }
        makeRoom(run.size());
        const size_t at = next() % (steps.size() + 1);
        steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
        // A parked transition is let go by the next step that parks nothing: the requests of the
        // steps after it (one to three, of any client) park behind it, so that they meet it held.
        if (transition == kParkTransition) {
          const size_t last = at + 1 + 1 + next() % 3;
          for (size_t n = at + 1; n < std::min(last, steps.size()) && actionOf(steps[n]) == kNoAction && (steps[n].action & kNoRequest) == 0; ++n) {
            steps[n].action = kPark;
            steps[n].parameter = 0;
            if (next() % 2 == 0) waitWithoutLimit(steps[n]);
          }
        }
        edit = edits;
        break;
      }
      case 16: { // the request's caller memory moved to another block of the arena laid out as the
                 // one it points at (another personality to configure, another path to bind)
        // Of a step whose request points at caller memory.
        std::vector<Step*> pointing;
        for (Step& each : steps) {
          if ((each.action & kNoRequest) == 0 && qxclient::operationsCatalog.operations[each.request.operation].memoryCount != 0) {
            pointing.push_back(&each);
          }
        }
        if (pointing.empty() || arena.empty()) break;
        moveMemory(*pointing[next() % pointing.size()]);
        break;
      }
      case 19: { // a client's requests copied onto another client, interleaved with this input's
                 // steps in order (the copies' caller memory moved to another block at times), so
                 // that two clients run the same requests each between the other's
        const uint8_t from = sendingClient();
        std::vector<Step> copies = requestsOf(from);
        if (copies.empty()) break;
        const uint8_t to = otherClient(from, false);
        if (next() % 2 == 0) mergeArena();
        for (Step& each : copies) {
          each = onClient(each, to);
          if (next() % 2 == 0) moveMemory(each);
        }
        while (copies.size() > most - 1) copies.erase(copies.begin() + static_cast<std::ptrdiff_t>(next() % copies.size()));
        makeRoom(copies.size());
        std::vector<Step> merged;
        size_t mine = 0, theirs = 0;
        while (mine < steps.size() || theirs < copies.size()) {
          const bool takeTheirs = mine == steps.size() || (theirs < copies.size() && next() % 2 == 0);
          merged.push_back(takeTheirs ? copies[theirs++] : steps[mine++]);
        }
        steps = std::move(merged);
        edit = edits;
        break;
      }
      case 20: { // a client's requests (of either input) sent again on a fresh client after a
                 // transition and the ones that bring the device back (the first riding on the last
                 // step before it when that step runs no action), after some of this input's steps
                 // up to one of that client's; room made from the steps before (the client's first
                 // kept) and from the copies (their first and last kept)
        const bool fromOther = !donor.empty() && next() % 2 == 0;
        const std::vector<Step> mine = steps;
        if (fromOther) steps = donor;
        const uint8_t from = sendingClient();
        std::vector<Step> copies = requestsOf(from);
        steps = mine;
        if (copies.empty()) break;
        if (fromOther) mergeArena();
        static constexpr uint8_t kCycles[][3] = {{kResetRequest, kNoAction, kNoAction}, {kPowerDown, kPowerUp, kResume},
                                                 {kStop, kStart, kNoAction}, {kShutdown, kNoAction, kNoAction},
                                                 {kQuiesce, kResume, kNoAction}};
        const uint8_t* cycle = kCycles[next() % 5];
        std::vector<Step> run;
        for (int n = 0; n < 3 && cycle[n] != kNoAction; ++n) {
          Step made;
          made.action = static_cast<uint8_t>(cycle[n] | kNoRequest);
          made.parameter = cycle[n] == kQuiesce ? static_cast<uint8_t>(next() % 2) : 0;
          run.push_back(made);
        }
        // Before the transition: this input's steps up to one of the client's own (of the copied
        // one's client number, else any step).
        std::vector<size_t> at;
        for (size_t n = 0; n < steps.size(); ++n) {
          if ((steps[n].action & kNoRequest) == 0 && clientOf(steps[n]) == from) at.push_back(n);
        }
        const size_t cut = at.empty() ? next() % steps.size() : next() % 2 == 0 ? at.back() : at[next() % at.size()];
        std::vector<Step> before(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(cut + 1));
        const uint8_t to = otherClient(from, true);
        for (Step& each : copies) each = onClient(each, to);
        const auto rides = [&] { return actionOf(before.back()) == kNoAction && (before.back().action & kNoRequest) == 0; };
        const auto room = [&] { return before.size() + run.size() + copies.size() - (rides() ? 1 : 0); };
        // The other clients' steps before it go first, then the client's own but its first.
        for (size_t n = before.size(); n-- > 0 && room() > most;) {
          if (clientOf(before[n]) != from || (before[n].action & kNoRequest) != 0) before.erase(before.begin() + static_cast<std::ptrdiff_t>(n));
        }
        if (before.empty()) break;
        while (room() > most && before.size() > 1) before.erase(before.begin() + static_cast<std::ptrdiff_t>(1 + next() % (before.size() - 1)));
        while (room() > most && copies.size() > 2) copies.erase(copies.begin() + static_cast<std::ptrdiff_t>(1 + next() % (copies.size() - 2)));
        if (room() > most) break;
        if (rides()) {
          before.back().action = static_cast<uint8_t>(run.front().action & ~kNoRequest);
          before.back().parameter = run.front().parameter;
          run.erase(run.begin());
        }
        steps = std::move(before);
        steps.insert(steps.end(), run.begin(), run.end());
        steps.insert(steps.end(), copies.begin(), copies.end());
        edit = edits;
        break;
      }
      case 21: { // a stop or a power-down parked and held before one of its reset mutex's takes, in
                 // front of a client's requests, which park behind it (a wait among them without a
                 // limit at times); crossed at times by a costly request of the catalogue (a reset,
                 // a download, a configure) parked on another client
        const uint8_t from = sendingClient();
        std::vector<Step> parked = requestsOf(from);
        if (parked.empty()) break;
        if (next() % 2 == 0) parked = {parked.begin() + static_cast<std::ptrdiff_t>(next() % parked.size()), parked.end()};
        endAtAWait(parked);
        for (Step& each : parked) {
          each.action = kPark;
          if (next() % 2 == 0) waitWithoutLimit(each);
        }
        std::vector<Step> run;
        Step held;
        held.action = static_cast<uint8_t>(kParkTransition | kNoRequest);
        held.parameter = heldParameter();
        run.push_back(held);
        if (next() % 4 != 0) {
          static constexpr const char* kCostly[] = {"rfplat_resetDevice", "rfplat_resetDevice", "qxvyr_downloadToFpga",
                                                    "qxvyr_configurePersonalityWqt"};
          const char* name = kCostly[next() % 4];
          Step crossing;
          for (uint16_t n = 0; n < list.size(); ++n) {
            if (std::strcmp(list[n].name, name) == 0) crossing.request.operation = n;
          }
          // The bytes of a step of that operation where either input has one.
          for (const std::vector<Step>* source : {&donor, &steps}) {
            for (const Step& each : *source) {
              if ((each.action & kNoRequest) == 0 && each.request.operation == crossing.request.operation) crossing.request = each.request;
            }
          }
          crossing.request.bytes.resize(list[crossing.request.operation].inSize, 0);
          crossing.request.sizes = costly(static_cast<uint8_t>(crossing.request.sizes & 0x03) | otherClient(from, false));
          crossing.action = kPark;
          run.push_back(crossing);
        }
        trimMiddle(parked, most - run.size());
        run.insert(run.end(), parked.begin(), parked.end());
        // Before the client's first request, or at any step; no later than the steps before it leave
        // the costly budget the order spends.
        size_t at = 0;
        while (at < steps.size() && ((steps[at].action & kNoRequest) != 0 || clientOf(steps[at]) != from)) ++at;
        if (next() % 2 == 0) at = next() % (steps.size() + 1);
        int needed = 0;
        for (const Step& each : run) needed += costOf(each);
        at = withinBudget(at, needed);
        std::vector<Step> rest(steps.begin() + static_cast<std::ptrdiff_t>(std::min(at, steps.size())), steps.end());
        steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(std::min(at, steps.size())), steps.end());
        while (steps.size() + run.size() > most && !steps.empty()) steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(next() % steps.size()));
        steps.insert(steps.end(), run.begin(), run.end());
        // After it, what room is left of the steps that followed (the first of them lets it go).
        for (size_t n = 0; n < rest.size() && steps.size() < most; ++n) steps.push_back(rest[n]);
        if (steps.size() < most && (rest.empty() || next() % 2 == 0)) {
          Step go;
          go.action = static_cast<uint8_t>(kNoAction | kNoRequest);
          steps.push_back(go);
        }
        edit = edits;
        break;
      }
      case 22: { // a request of a family the input sends, one of that family it does not send yet
                 // (a step's bytes of the same operation where the other input has one), on a client
                 // of that family's steps, after one of them
        std::vector<size_t> sending;
        for (size_t n = 0; n < steps.size(); ++n) {
          if ((steps[n].action & kNoRequest) == 0) sending.push_back(n);
        }
        if (sending.empty()) break;
        const size_t kinAt = sending[next() % sending.size()];
        const uint8_t family = operationFamily(steps[kinAt].request.operation);
        std::vector<uint16_t> unsent;
        for (uint16_t n = 0; n < list.size(); ++n) {
          if (operationFamily(n) != family) continue;
          bool sent = false;
          for (const Step& each : steps) sent = sent || ((each.action & kNoRequest) == 0 && each.request.operation == n);
          if (!sent) unsent.push_back(n);
        }
        if (unsent.empty()) break;
        Step inserted;
        inserted.request.operation = unsent[next() % unsent.size()];
        bool known = false;
        for (const Step& each : donor) {
          if ((each.action & kNoRequest) == 0 && each.request.operation == inserted.request.operation) inserted.request = each.request, known = true;
        }
        inserted.request.bytes.resize(list[inserted.request.operation].inSize, 0);
        for (int n = known ? 0 : 1 + static_cast<int>(next() % 3); n > 0; --n) smallValue(inserted);
        inserted.request.sizes = static_cast<uint8_t>((marked ? costly(0) : 0) | clientOf(steps[kinAt]));
        makeRoom(1);
        steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(std::min(kinAt + 1, steps.size())), inserted);
        edit = edits;
        break;
      }
      case 23:
      case 24: { // a family's settings deployed and committed by two clients, crossing: each
                 // deploys before the other commits (a family the input sends, on the client of one
                 // of its requests and another that sends that family, else one given that client's
                 // requests of it); the second kind takes the family of a session's bind (a list's
                 // or a kernel's context set), so that both clients' deploys and commits reach the
                 // engine their sessions bind; in such a family each client binds before the crossing
                 // and the crossing runs while the list model follows every session
        std::vector<size_t> sending;
        for (size_t n = 0; n < steps.size(); ++n) {
          if ((steps[n].action & kNoRequest) != 0 || clientOf(steps[n]) == kOnStaleSession) continue;
          const std::string_view name = list[steps[n].request.operation].name;
          if (kind == 24 && !(name.ends_with("_setContext") || name.ends_with("_setSessionContext"))) continue;
          sending.push_back(n);
        }
        if (sending.empty()) break;
        // Of a step's family that has both (a few steps tried).
        uint8_t family = 0;
        std::vector<uint16_t> deploys, commits;
        for (int tries = 0; tries < 4 && (deploys.empty() || commits.empty()); ++tries) {
          family = operationFamily(steps[sending[next() % sending.size()]].request.operation);
          deploys.clear();
          commits.clear();
          for (uint16_t n = 0; n < list.size(); ++n) {
            if (operationFamily(n) != family) continue;
            const std::string_view name = list[n].name;
            if (name.find("_deploy") != std::string_view::npos) deploys.push_back(n);
            if (name.ends_with("_commit") || name.ends_with("_sendMessage")) commits.push_back(n);
          }
        }
        if (deploys.empty() || commits.empty()) break;
        // Room: the steps of other families go first.
        const auto inFamily = [&](const Step& each) { return (each.action & kNoRequest) == 0 && operationFamily(each.request.operation) == family; };
        const auto trim = [&](size_t n) {
          while (steps.size() + n > most) {
            std::vector<size_t> others;
            for (size_t k = 0; k < steps.size(); ++k) {
              if (!inFamily(steps[k])) others.push_back(k);
            }
            const size_t drop = others.empty() ? next() % steps.size() : others[next() % others.size()];
            steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(drop));
          }
        };
        std::vector<uint8_t> clients;
        for (const Step& each : steps) {
          if (inFamily(each) && clientOf(each) != kOnStaleSession && std::find(clients.begin(), clients.end(), clientOf(each)) == clients.end()) {
            clients.push_back(clientOf(each));
          }
        }
        if (clients.empty()) break;
        const uint8_t first = clients[next() % clients.size()];
        uint8_t second = first;
        while (clients.size() > 1 && second == first) second = clients[next() % clients.size()];
        if (second == first) {
          // The other client sends the first one's requests of the family first, each after its own.
          second = otherClient(first, false);
          trim(std::min<size_t>(4, most - 1));
          for (size_t k = steps.size(); k-- > 0;) {
            if (!inFamily(steps[k]) || clientOf(steps[k]) != first || steps.size() + 4 >= most) continue;
            Step copied = onClient(steps[k], second);
            copied.action = kNoAction;
            copied.parameter = 0;
            steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(k + 1), copied);
          }
        }
        trim(4);
        // The settings: a step's of that operation where either input has one, else a few small values.
        const auto made = [&](uint16_t operation, uint8_t client) {
          Step out;
          out.request.operation = operation;
          bool known = false;
          for (const std::vector<Step>* source : {&steps, &donor}) {
            for (const Step& each : *source) {
              if ((each.action & kNoRequest) == 0 && each.request.operation == operation) out.request = each.request, known = true;
            }
          }
          out.request.bytes.resize(list[operation].inSize, 0);
          // Kept whole more often where the sessions bind an engine: a gain block's commit is judged
          // only where its deploy's format is the block's.
          for (int n = known && next() % 4 < (kind == 24 ? 3u : 2u) ? 0 : 1 + static_cast<int>(next() % 3); n > 0; --n) smallValue(out);
          out.request.sizes = static_cast<uint8_t>((marked ? costly(0) : 0) | client);
          return out;
        };
        const uint16_t deploy = deploys[next() % deploys.size()];
        const uint16_t commit = commits[next() % commits.size()];
        std::vector<Step> crossing{made(deploy, first), made(deploy, second), made(commit, first), made(commit, second)};
        if (next() % 2 == 0) std::swap(crossing[2], crossing[3]);
        const Step again = crossing[2];
        // After the last step of the family.
        size_t at = 0;
        for (size_t k = 0; k < steps.size(); ++k) {
          if (inFamily(steps[k])) at = k + 1;
        }
        // A family whose sessions bind an engine (the list's, a kernel's): each client's session bound
        // before its deploy, the crossing where the harness still follows both.
        bool bindsAnEngine = false;
        for (uint16_t n = 0; n < list.size(); ++n) {
          const std::string_view name = list[n].name;
          bindsAnEngine = bindsAnEngine || (operationFamily(n) == family && (name.ends_with("_setContext") || name.ends_with("_setSessionContext")));
        }
        if (bindsAnEngine) {
          // Before the first step that takes the sessions' requests out of the harness's sight (a
          // transition, a reset, a request on another thread), after the family's last step before
          // it: what the sessions deployed and committed is judged only while every one is followed.
          size_t quiet = 0;
          while (quiet < steps.size() && !outOfSight(steps[quiet])) ++quiet;
          if (quiet < at) {
            at = quiet;
            while (at > 0 && !inFamily(steps[at - 1])) --at;
            if (at == 0) at = quiet;
          }
          // Each client binds before its deploy: a session that binds nothing is refused it. A bind
          // of the family (this input's, else the other's) copied onto a client without one before.
          const auto isBind = [&](const Step& each) {
            const std::string_view name = list[each.request.operation].name;
            return inFamily(each) && (name.ends_with("_setContext") || name.ends_with("_setSessionContext"));
          };
          const Step* bind = nullptr;
          bool donorsBind = false;
          for (const std::vector<Step>* source : {&donor, &steps}) {
            for (const Step& each : *source) {
              if ((each.action & kNoRequest) == 0 && isBind(each)) bind = &each, donorsBind = source == &donor;
            }
          }
          std::vector<Step> binds;
          for (const uint8_t client : {first, second}) {
            bool bound = false;
            for (size_t k = 0; k < at; ++k) bound = bound || (isBind(steps[k]) && clientOf(steps[k]) == client);
            if (bound || bind == nullptr) continue;
            Step copied = onClient(*bind, client);
            copied.action = kNoAction;
            copied.parameter = 0;
            binds.push_back(copied);
          }
          if (!binds.empty() && donorsBind) mergeArena();
          // Room: the steps after the crossing go first, then the other families' before it.
          while (steps.size() + crossing.size() + binds.size() > most) {
            size_t drop = steps.size();
            if (at < steps.size()) {
              drop = steps.size() - 1;
            } else {
              for (size_t k = 0; k < at; ++k) {
                if (!inFamily(steps[k])) drop = k;
              }
            }
            if (drop == steps.size()) break;
            steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(drop));
            if (drop < at) --at;
          }
          if (steps.size() + crossing.size() + binds.size() > most) break;
          crossing.insert(crossing.begin(), binds.begin(), binds.end());
        }
        // The one that committed first commits again after the other's commit, where there is room.
        if (steps.size() + crossing.size() < most) crossing.push_back(again);
        steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(at), crossing.begin(), crossing.end());
        edit = edits;
        break;
      }
      case 25: { // a wait of the input (a request with a limit: an interrupt or a FIFO wait) onto
                 // another thread, held late in it, racing a transition pair, the next step, or the
                 // close of the other client's session of its interface (what ends a wait that
                 // waits, and what a FIFO wait answers before its rival comes)
        std::vector<Step*> waits;
        for (Step& each : steps) {
          uint16_t width = 0;
          if ((each.action & kNoRequest) == 0 && fieldOffset(each.request.operation, "timeout", &width) >= 0) waits.push_back(&each);
        }
        if (waits.empty()) break;
        Step& wait = *waits[next() % waits.size()];
        const uint8_t at = static_cast<uint8_t>(next() % 2 == 0 ? 15 : next() % 16);
        if (isFifoWait(wait) && actionOf(wait) != kNoAction && next() % 3 == 0) {
          // A FIFO wait parked or racing, back on the harness's own thread (its limit bounded
          // there): what it answers with nothing beside it.
          wait.action = kNoAction;
          wait.parameter = 0;
        } else if (next() % 2 == 0) {
          wait.action = kRequestRacing;
          wait.parameter = static_cast<uint8_t>((next() % 2) << 7 | (next() % kRacingPairs) << 4 | at);
        } else {
          wait.action = kRacingRequest;
          wait.parameter = static_cast<uint8_t>((next() % 2) << 7 | at);
        }
        break;
      }
      case 26: { // a client's configure and FIFO requests (of either input) sent again on a fresh
                 // client after a power cycle or a reset that follows this input's steps up to a
                 // configure of its own: FIFOs that lived through the cycle, or the ones that replaced
                 // them, served to a session opened since
        const bool fromOther = !donor.empty() && next() % 2 == 0;
        const std::vector<Step>& source = fromOther ? donor : steps;
        std::vector<uint8_t> fifoClients;
        for (const Step& each : source) {
          if ((each.action & kNoRequest) == 0 && clientOf(each) != kOnStaleSession && isFifo(each)) fifoClients.push_back(clientOf(each));
        }
        if (fifoClients.empty()) break;
        const uint8_t from = fifoClients[next() % fifoClients.size()];
        std::vector<Step> copies;
        for (const Step& each : source) {
          if ((each.action & kNoRequest) != 0 || clientOf(each) != from || !(isFifo(each) || isConfigure(each))) continue;
          Step copied = each;
          copied.action = kNoAction;
          copied.parameter = 0;
          copies.push_back(copied);
        }
        // Before the cycle: this input's steps up to its first configure, else up to any step; half
        // the time on to the first FIFO request of the configure's client after it, so that the
        // client's session, stale after the cycle, still holds the FIFO it reserved there as the
        // copies come (a power cycle keeps the FPGA object and its table).
        size_t cut = steps.size();
        for (size_t n = 0; n < steps.size() && cut == steps.size(); ++n) {
          if ((steps[n].action & kNoRequest) == 0 && isConfigure(steps[n])) cut = n;
        }
        const size_t configureAt = cut;
        if (cut == steps.size()) {
          cut = next() % steps.size();
        } else if (next() % 2 == 0) {
          for (size_t n = cut + 1; n < steps.size(); ++n) {
            if ((steps[n].action & kNoRequest) == 0 && clientOf(steps[n]) == clientOf(steps[configureAt]) && isFifo(steps[n])) {
              cut = n;
              break;
            }
          }
        }
        std::vector<Step> before(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(cut + 1));
        if (fromOther) mergeArena();
        std::vector<Step> run;
        for (const uint8_t action : next() % 3 != 0 ? std::vector<uint8_t>{kPowerDown, kPowerUp, kResume} : std::vector<uint8_t>{kResetRequest}) {
          Step made;
          made.action = static_cast<uint8_t>(action | kNoRequest);
          run.push_back(made);
        }
        const std::vector<Step> mine = steps;
        steps = before;
        const uint8_t to = otherClient(from, true);
        steps = mine;
        for (Step& each : copies) each = onClient(each, to);
        const auto rides = [&] { return actionOf(before.back()) == kNoAction && (before.back().action & kNoRequest) == 0; };
        const auto room = [&] { return before.size() + run.size() + copies.size() - (rides() ? 1 : 0); };
        // Room: the steps before the configure go first, then those between it and the FIFO request
        // it reserved by, then the copies' middle (first and last kept).
        size_t configureIn = configureAt < steps.size() ? configureAt : before.size() - 1; // its place in `before`
        for (; room() > most && configureIn > 0; --configureIn) before.erase(before.begin());
        while (room() > most && before.size() > configureIn + 2) before.erase(before.end() - 2);
        while (room() > most && before.size() > 1) before.erase(before.begin());
        while (room() > most && copies.size() > 2) copies.erase(copies.begin() + static_cast<std::ptrdiff_t>(1 + next() % (copies.size() - 2)));
        if (room() > most) break;
        if (rides()) {
          before.back().action = static_cast<uint8_t>(run.front().action & ~kNoRequest);
          before.back().parameter = run.front().parameter;
          run.erase(run.begin());
        }
        steps = std::move(before);
        steps.insert(steps.end(), run.begin(), run.end());
        steps.insert(steps.end(), copies.begin(), copies.end());
        edit = edits;
        break;
      }
      case 27: { // a stop or a power-down parked and held before one of its reset mutex's takes,
                 // crossed by a reset of one client parked behind it, then a fresh client's requests
                 // (a client's of either input) parked behind both (a wait among them without a
                 // limit at times), let go by the step after them: what began on the FPGA object
                 // the reset put in place while the transition was held
        const bool fromOther = !donor.empty() && next() % 2 == 0;
        const std::vector<Step> mine = steps;
        if (fromOther) steps = donor;
        // A client that configures where one does: nothing else begins on the FPGA object the
        // reset put in place.
        const uint8_t from = configuringClient();
        std::vector<Step> parked = requestsOf(from);
        steps = mine;
        if (parked.empty()) break;
        if (fromOther) mergeArena();
        const uint8_t to = otherClient(from, true);
        endAtAWait(parked);
        for (Step& each : parked) {
          each = onClient(each, to);
          each.action = kPark;
          if (next() % 2 == 0) waitWithoutLimit(each);
        }
        std::vector<Step> run;
        Step held;
        held.action = static_cast<uint8_t>(kParkTransition | kNoRequest);
        held.parameter = heldParameter();
        run.push_back(held);
        Step reset;
        reset.request.operation = operationNamed("rfplat_resetDevice");
        for (const std::vector<Step>* source : {&donor, &steps}) {
          for (const Step& each : *source) {
            if ((each.action & kNoRequest) == 0 && each.request.operation == reset.request.operation) reset.request = each.request;
          }
        }
        reset.request.bytes.resize(list[reset.request.operation].inSize, 0);
        reset.request.sizes = costly(static_cast<uint8_t>(reset.request.sizes & 0x03) | otherClient(to, false));
        reset.action = kPark;
        run.push_back(reset);
        trimMiddle(parked, most - run.size() - 1);
        run.insert(run.end(), parked.begin(), parked.end());
        Step go;
        go.action = static_cast<uint8_t>(kNoAction | kNoRequest);
        run.push_back(go);
        // At any step of this input that leaves the costly budget the order spends, what room is
        // left of the steps after it following.
        int needed = 0;
        for (const Step& each : run) needed += costOf(each);
        const size_t at = withinBudget(next() % (steps.size() + 1), needed);
        std::vector<Step> rest(steps.begin() + static_cast<std::ptrdiff_t>(at), steps.end());
        steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(at), steps.end());
        while (steps.size() + run.size() > most && !steps.empty()) steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(next() % steps.size()));
        steps.insert(steps.end(), run.begin(), run.end());
        for (size_t n = 0; n < rest.size() && steps.size() < most; ++n) steps.push_back(rest[n]);
        edit = edits;
        break;
      }
      case 28: { // a FIFO request of one client sent by another beside the first's reservation (the
                 // first's configure and its FIFO requests up to it copied onto the other after it,
                 // the last one parked), then the first gives its FIFO back (its unreserve, the
                 // release of its personality, or its session's close): what one client's FIFO
                 // requests may do to another's FIFO of the same number and owner tag
        std::vector<size_t> fifoSteps;
        for (size_t n = 0; n < steps.size(); ++n) {
          if ((steps[n].action & kNoRequest) == 0 && clientOf(steps[n]) != kOnStaleSession && isFifo(steps[n])) fifoSteps.push_back(n);
        }
        if (fifoSteps.empty()) break;
        const size_t at = fifoSteps[next() % fifoSteps.size()];
        const Step first = steps[at];
        const uint8_t owner = clientOf(first);
        const uint8_t other = otherClient(owner, next() % 2 == 0);
        // Half the time the copies name another FIFO (0 to 3) of the same owner tag, so that the
        // other session holds a FIFO of its own as the first gives its back.
        uint16_t width = 0;
        const int32_t fifoAt = fieldOffset(first.request.operation, "fifo", &width);
        const uint64_t fifo = fifoAt >= 0 && static_cast<size_t>(fifoAt) < first.request.bytes.size() ? first.request.bytes[static_cast<size_t>(fifoAt)] : 0;
        const bool anotherFifo = next() % 2 == 0;
        const uint8_t moved = static_cast<uint8_t>((fifo + 1 + next() % 3) % 4);
        std::vector<Step> run;
        for (size_t n = 0; n <= at; ++n) {
          const Step& each = steps[n];
          if ((each.action & kNoRequest) != 0 || clientOf(each) != owner || !(isFifo(each) || isConfigure(each))) continue;
          Step copied = onClient(each, other);
          copied.action = kNoAction;
          copied.parameter = 0;
          if (anotherFifo && isFifo(copied)) {
            uint16_t size = 0;
            const int32_t to = fieldOffset(copied.request.operation, "fifo", &size);
            if (to >= 0 && size >= 1 && static_cast<size_t>(to) + size <= copied.request.bytes.size()) {
              std::memset(&copied.request.bytes[static_cast<size_t>(to)], 0, size);
              copied.request.bytes[static_cast<size_t>(to)] = moved;
            }
          }
          run.push_back(copied);
        }
        run.back().action = kPark;
        if (next() % 2 == 0) waitWithoutLimit(run.back());
        Step giveBack;
        giveBack.request.sizes = first.request.sizes;
        switch (next() % 3) {
          case 0: { // the unreserve of the same FIFO and owner tag
            giveBack.request.operation = operationNamed("qxvyr_unreserveFifo");
            giveBack.request.bytes.assign(list[giveBack.request.operation].inSize, 0);
            for (const char* field : {"ownerTag", "fifo"}) {
              uint16_t width = 0, theirs = 0;
              const int32_t to = fieldOffset(giveBack.request.operation, field, &width);
              const int32_t from = fieldOffset(first.request.operation, field, &theirs);
              if (to < 0 || from < 0 || width != theirs || static_cast<size_t>(from) + width > first.request.bytes.size()) continue;
              std::memcpy(&giveBack.request.bytes[static_cast<size_t>(to)], &first.request.bytes[static_cast<size_t>(from)], width);
            }
            break;
          }
          case 1: { // the release of its personality (a step's bytes where either input has one)
            giveBack.request.operation = operationNamed("qxvyr_releasePersonality");
            for (const std::vector<Step>* source : {&donor, &steps}) {
              for (const Step& each : *source) {
                if ((each.action & kNoRequest) == 0 && each.request.operation == giveBack.request.operation) giveBack.request.bytes = each.request.bytes;
              }
            }
            giveBack.request.bytes.resize(list[giveBack.request.operation].inSize, 0);
            break;
          }
          default: // its session's close, parked
            giveBack.request.operation = first.request.operation;
            giveBack.action = static_cast<uint8_t>(kPark | kNoRequest);
            break;
        }
        run.push_back(giveBack);
        // Room: the steps after the first's request go first, then the other clients' before it.
        std::vector<Step> rest(steps.begin() + static_cast<std::ptrdiff_t>(at + 1), steps.end());
        steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(at + 1), steps.end());
        while (steps.size() + run.size() > most && steps.size() > 1) {
          size_t drop = 0;
          while (drop + 1 < steps.size() && clientOf(steps[drop]) == owner && (steps[drop].action & kNoRequest) == 0) ++drop;
          steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(drop + 1 < steps.size() ? drop : next() % (steps.size() - 1)));
        }
        while (steps.size() + run.size() > most && run.size() > 2) run.erase(run.begin());
        if (steps.size() + run.size() > most) break;
        steps.insert(steps.end(), run.begin(), run.end());
        for (size_t n = 0; n < rest.size() && steps.size() < most; ++n) steps.push_back(rest[n]);
        edit = edits;
        break;
      }
      case 29: { // a FIFO request of a session sent again after it, parked and held past its lookup (as it takes the
                 // FIFO's mutex), or a FIFO wait of it parked without a limit, while that same
                 // session gives the FIFO back (its unreserve of the FIFO or the release of the owner
                 // tag, parked beside it), at times another client's FIFO requests of the session's
                 // after it (the FIFO taken over), then the session's close parked: what a
                 // request past its lookup may still do to a FIFO its session gave back, and whether
                 // the close waits for it
        // A copy of a FIFO request of the input, parked.
        const size_t at = fifoStepToCopy();
        if (at == SIZE_MAX) break;
        Step held = steps[at];
        const uint8_t owner = clientOf(held);
        held.action = kPark;
        if (isFifoWait(held) && next() % 4 == 0) {
          waitWithoutLimit(held);
          held.parameter = 0;
        } else {
          held.parameter = static_cast<uint8_t>(0x40 | (next() % 4 == 0 ? 2 : 1));
        }
        std::vector<Step> run{held};
        Step giveBack;
        giveBack.request.sizes = held.request.sizes;
        const bool unreserve = next() % 2 == 0;
        giveBack.request.operation = operationNamed(unreserve ? "qxvyr_unreserveFifo" : "qxvyr_releasePersonality");
        if (!unreserve) {
          // A release's bytes where either input has one, its owner tag the request's.
          for (const std::vector<Step>* source : {&donor, &steps}) {
            for (const Step& each : *source) {
              if ((each.action & kNoRequest) == 0 && each.request.operation == giveBack.request.operation) giveBack.request.bytes = each.request.bytes;
            }
          }
        }
        giveBack.request.bytes.resize(list[giveBack.request.operation].inSize, 0);
        for (const char* field : {"ownerTag", "fifo"}) {
          uint16_t width = 0, theirs = 0;
          const int32_t to = fieldOffset(giveBack.request.operation, field, &width);
          const int32_t from = fieldOffset(held.request.operation, field, &theirs);
          if (to < 0 || from < 0 || width != theirs || static_cast<size_t>(from) + width > held.request.bytes.size() ||
              static_cast<size_t>(to) + width > giveBack.request.bytes.size()) {
            continue;
          }
          std::memcpy(&giveBack.request.bytes[static_cast<size_t>(to)], &held.request.bytes[static_cast<size_t>(from)], width);
        }
        giveBack.action = kPark;
        run.push_back(giveBack);
        std::vector<Step> takeOver;
        if (next() % 2 == 0) {
          // The session's FIFO requests before it (up to two) sent by another client, parked.
          const uint8_t other = otherClient(owner, false);
          for (size_t n = 0; n <= at; ++n) {
            if ((steps[n].action & kNoRequest) != 0 || clientOf(steps[n]) != owner || !isFifo(steps[n]) || isFifoWait(steps[n])) continue;
            Step copied = onClient(steps[n], other);
            copied.action = kPark;
            copied.parameter = 0;
            takeOver.push_back(copied);
          }
          while (takeOver.size() > 2) takeOver.erase(takeOver.begin());
        }
        // The close always follows: a FIFO wait of the session parked between the give-back and the
        // close (the input's steps after it) may wait until the held request goes on, then answer
        // -52010, which the harness does not follow yet.
        Step close;
        const bool closes = true; // (kept as a name for what follows)
        if (closes) {
          close.request.operation = held.request.operation;
          close.request.sizes = held.request.sizes;
          close.action = static_cast<uint8_t>(kPark | kNoRequest);
        }
        // Before it, this input's steps up to the request: room made from the other clients' steps
        // and the transitions, then from the owner's but its configure and FIFO requests.
        std::vector<Step> before(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(at + 1));
        const std::vector<Step> rest(steps.begin() + static_cast<std::ptrdiff_t>(at + 1), steps.end());
        const size_t core = run.size() + (closes ? 1 : 0);
        for (size_t n = before.size() - 1; n-- > 0 && before.size() + core > most;) {
          if ((before[n].action & kNoRequest) != 0 || clientOf(before[n]) != owner) before.erase(before.begin() + static_cast<std::ptrdiff_t>(n));
        }
        for (size_t n = before.size() - 1; n-- > 0 && before.size() + core > most;) {
          if (!isFifo(before[n]) && !isConfigure(before[n])) before.erase(before.begin() + static_cast<std::ptrdiff_t>(n));
        }
        if (before.size() + core > most) break;
        while (before.size() + core + takeOver.size() > most) takeOver.pop_back();
        run.insert(run.end(), takeOver.begin(), takeOver.end());
        if (closes) run.push_back(close);
        steps = std::move(before);
        steps.insert(steps.end(), run.begin(), run.end());
        for (size_t n = 0; n < rest.size() && steps.size() < most; ++n) steps.push_back(rest[n]);
        edit = edits;
        break;
      }
      case 30: { // a request with its answer lost, sent again or not: one of the input's, or a
                 // list-mode request inside a compile left open (the first client's, as the list
                 // compile action opens it) with another list-mode request of the compile after it
        const uint8_t lostParameter = static_cast<uint8_t>((next() % 2 == 0 ? 0x80 : 0) | (next() % 4 == 0 ? next() % 4 : 0));
        if (next() % 2 == 0) {
          if (step.action & kNoRequest) break;
          step.action = kAnswerLost;
          step.parameter = lostParameter;
          break;
        }
        static constexpr const char* kInCompile[] = {"listmode_initiate", "listmode_abort", "listmode_setListStepUnderCompile",
                                                     "listmode_stopCommitSnooping", "listmode_generateListEvent",
                                                     "listmode_startCommitSnooping"};
        Step compiled;
        compiled.action = static_cast<uint8_t>(kListCompiled | kNoRequest);
        Step lostStep = requestNamed(kInCompile[next() % 3 == 0 ? next() % 6 : 0], 0);
        lostStep.action = kAnswerLost;
        lostStep.parameter = lostParameter;
        std::vector<Step> run{compiled, lostStep, requestNamed(kInCompile[next() % 3 == 0 ? next() % 6 : 1], 0)};
        if (next() % 2 == 0) run.push_back(requestNamed(kInCompile[next() % 6], 0));
        makeRoom(run.size());
        steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(next() % (steps.size() + 1)), run.begin(), run.end());
        edit = edits;
        break;
      }
      case 31: { // a list played on the first client's list engine, a direct gain commit beside
                 // it, the list ended (an abort, a run to its end nobody read, the client's close, a
                 // reset, a stop and start, a power cycle, a reset whose download fails), then the
                 // same commit again
        const auto named = [&](const char* name, std::initializer_list<std::pair<const char*, uint64_t>> fields) {
          return requestNamed(name, 0, fields);
        };
        const auto act = [](uint8_t action, uint8_t parameter) {
          Step made;
          made.action = static_cast<uint8_t>(action | kNoRequest);
          made.parameter = parameter;
          return made;
        };
        // A pair in the gain block's format (signed, 24 bits, 3 integer bits) other than the
        // compile's quarter.
        const uint64_t first = 0x40000u << (next() % 3), second = 0x20000u << (next() % 3);
        const Step deploy = named("digitalgain_deployGainSettings",
                                  {{"value0.raw", first}, {"value0.format.signedness", 1}, {"value0.format.wordLength", 24},
                                   {"value0.format.integerWordLength", 3}, {"value1.raw", second},
                                   {"value1.format.signedness", 1}, {"value1.format.wordLength", 24},
                                   {"value1.format.integerWordLength", 3}});
        const Step commit = named("digitalgain_sendMessage", {{"message", 1}});
        std::vector<Step> run{act(kListCompiled, 0), named("listmode_stopCommitSnooping", {}), named("listmode_initiate", {}),
                              deploy, commit};
        if (next() % 2 == 0) {
          // The ADC chip's digital offset in the list, what the compile action committed directly
          // before it committed again after a reload by a fresh client: the reload's forget.
          const Step bind = named("digitaloffset_setSessionContext", {{"path", 0x140}, {"pathCount", 3}});
          const Step offset = named("digitaloffset_deployOffsetSettings",
                                    {{"value0.raw", kAdcOffsetDirect[0]}, {"value0.format.signedness", 1},
                                     {"value0.format.wordLength", 10}, {"value0.format.integerWordLength", 0xFFFD},
                                     {"value1.raw", kAdcOffsetDirect[1]}, {"value1.format.signedness", 1},
                                     {"value1.format.wordLength", 10}, {"value1.format.integerWordLength", 0xFFFD}});
          run = {act(kListCompiled, 1), named("listmode_stopCommitSnooping", {}), named("listmode_initiate", {})};
          switch (next() % 5) {
            case 0: run.push_back(act(kResetRequest, 0)); break;
            case 1: run.push_back(act(kStop, 0)), run.push_back(act(kStart, 0)); break;
            case 2: run.push_back(act(kAllocationFails, static_cast<uint8_t>(next()))), run.push_back(act(kResetRequest, 0)); break;
            case 3: run.push_back(named("listmode_abort", {})); break;
            default: run.push_back(act(kNoAction, 1)); break;
          }
          const uint8_t fresh = next() % 2 == 0 ? kSecondClient : kThirdClient;
          for (const Step& each : {bind, offset, named("digitaloffset_sendMessage", {{"message", 1}})}) {
            if (run.size() < most) run.push_back(onClient(each, fresh));
          }
          // The path the bind names (the acquisition engine's baseband, the ADC's block).
          arena.assign(0x200, 0);
          static constexpr uint16_t kPath[][2] = {{0x140, 2401}, {0x144, 1699}, {0x148, 1701}};
          for (const auto& [at, uid] : kPath) {
            arena[at] = static_cast<uint8_t>(uid);
            arena[at + 1] = static_cast<uint8_t>(uid >> 8);
          }
          steps = run;
          edit = edits;
          break;
        }
        switch (next() % 8) {
          case 0: run.push_back(named("listmode_abort", {})); break;
          case 1: run.push_back(act(kNoAction, 1)); break;
          case 2: { // the client's close
            Step close = named("listmode_abort", {});
            close.action = static_cast<uint8_t>(kPark | kNoRequest);
            run.push_back(close);
            break;
          }
          case 3: run.push_back(act(kResetRequest, 0)); break;
          case 4: run.push_back(act(kStop, 0)), run.push_back(act(kStart, 0)); break;
          case 5: run.push_back(act(kPowerDown, 0)), run.push_back(act(kPowerUp, 0)), run.push_back(act(kResume, 0)); break;
          case 6: run.push_back(act(kAllocationFails, static_cast<uint8_t>(next()))), run.push_back(act(kResetRequest, 0)); break;
          default: run.push_back(act(kNoAction, 1)), run.push_back(act(kNoAction, 0)); break;
        }
        if (run.size() < most) run.push_back(commit);
        // After a reload the first client's sessions are stale: the commit again answers so.
        steps = run;
        edit = edits;
        break;
      }
      case 33: { // a release of the bytes of a FIFO a step of the input starts, right after that
                 // start, with its answer lost at its answer place or later, sent again or not: what
                 // the board's FIFO was given (the release's bytes once, or nothing)
        const uint16_t start = operationNamed("qxvyr_startFifo");
        const uint16_t release = operationNamed("qxvyr_releaseFifoBytes");
        makeRoom(1);
        std::vector<size_t> starts;
        for (size_t at = 0; at < steps.size(); ++at) {
          if ((steps[at].action & kNoRequest) == 0 && steps[at].request.operation == start) starts.push_back(at);
        }
        if (starts.empty()) break;
        const Step& started = steps[starts[next() % starts.size()]];
        Step made;
        made.request.operation = release;
        made.request.sizes = static_cast<uint8_t>(started.request.sizes & kThirdClient);
        made.request.bytes.assign(list[release].inSize, 0);
        for (const char* field : {"ownerTag", "fifo"}) {
          uint16_t fromWidth = 0, toWidth = 0;
          const int32_t from = fieldOffset(start, field, &fromWidth);
          const int32_t to = fieldOffset(release, field, &toWidth);
          if (from < 0 || to < 0 || static_cast<size_t>(from) + fromWidth > started.request.bytes.size() ||
              static_cast<size_t>(to) + toWidth > made.request.bytes.size()) {
            continue;
          }
          std::memcpy(&made.request.bytes[static_cast<size_t>(to)], &started.request.bytes[static_cast<size_t>(from)],
                      std::min(fromWidth, toWidth));
        }
        uint16_t bytesWidth = 0;
        const int32_t bytesAt = fieldOffset(release, "bytes", &bytesWidth);
        const uint64_t count = 1 + next() % 0x2000;
        if (bytesAt >= 0 && static_cast<size_t>(bytesAt) + bytesWidth <= made.request.bytes.size()) {
          std::memcpy(&made.request.bytes[static_cast<size_t>(bytesAt)], &count, std::min<size_t>(bytesWidth, 8));
        }
        made.action = kAnswerLost;
        made.parameter = static_cast<uint8_t>((next() % 2 == 0 ? 0x80 : 0) | (next() % 2 == 0 ? 0 : next() % 4));
        const size_t at = static_cast<size_t>(&started - steps.data()) + 1;
        steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(at), made);
        edit = edits;
        break;
      }
      case 34: { // a sample count a compile captured, played by its list, then sent directly with
                 // another value while that list may play on: after a step that captures a count, or
                 // one that starts a compile (the count captured at step 1 after it), the steps after
                 // it dropped; the compile stopped and initiated, the other value sent directly, and
                 // either again at the next step (the list played between the two), or the client's
                 // instrument session closed and the other client's request of that value (the close
                 // ends the list without a request's guard: the list's writes are forgotten all the
                 // same)
        const uint16_t samples = operationNamed("p2p_setNumberOfSamplesToRead");
        const uint16_t bind = operationNamed("listmode_setContext");
        std::vector<size_t> from;
        for (size_t at = 0; at < steps.size(); ++at) {
          if (sends(steps[at], samples) || compiles(steps[at])) from.push_back(at);
        }
        if (from.empty()) break;
        const size_t chosen = from[next() % from.size()];
        const bool captures = sends(steps[chosen], samples);
        const bool closes = next() % 2 == 0;
        const uint8_t client = steps[chosen].request.sizes;
        // The count captured: the chosen step's, else 2001 at step 1 of the compile it starts.
        Step capture;
        capture.request.operation = samples;
        capture.request.sizes = client;
        capture.request.bytes.assign(list[samples].inSize, 0);
        uint16_t width = 0;
        const int32_t valueAt = fieldOffset(samples, "samples", &width);
        const bool valued = valueAt >= 0 && static_cast<size_t>(valueAt) + width <= capture.request.bytes.size();
        const auto setValue = [&](Step& step, uint64_t value) {
          if (valued) std::memcpy(&step.request.bytes[static_cast<size_t>(valueAt)], &value, std::min<size_t>(width, 8));
        };
        const auto valueOf = [&](const Step& step) {
          uint64_t value = 0;
          if (valued) std::memcpy(&value, &step.request.bytes[static_cast<size_t>(valueAt)], std::min<size_t>(width, 8));
          return value;
        };
        if (captures) {
          capture = steps[chosen];
        } else {
          setValue(capture, 2001);
        }
        const Step listStep = requestNamed("listmode_setListStepUnderCompile", client, {{"step", 1}});
        steps.resize(chosen + (captures ? 0 : 1));
        // The capture, the stop, the initiate and the direct request, then one or two steps.
        const size_t need = 4 + (closes ? 2 : 1);
        const size_t room = need + (captures ? 0 : 1);
        // Room first from the steps that neither bind nor start the compile, then from the oldest;
        // the step number last (a compile starts at its first).
        for (size_t at = 0; at < steps.size() && steps.size() + room > most;) {
          if (sends(steps[at], bind) || compiles(steps[at])) {
            ++at;
          } else {
            steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(at));
          }
        }
        while (steps.size() + room > most && steps.size() > 1) steps.erase(steps.begin());
        if (!captures && steps.size() + need + 1 <= most) steps.push_back(listStep);
        if (steps.size() + need > most) break;
        capture.action = kNoAction;
        capture.parameter = 0;
        steps.push_back(capture);
        const Step stop = requestNamed("listmode_stopCommitSnooping", client);
        const Step initiate = requestNamed("listmode_initiate", client);
        Step direct = capture;
        setValue(direct, valueOf(capture) == 5 ? 6 : 5);
        steps.push_back(stop);
        steps.push_back(initiate);
        steps.push_back(direct);
        if (closes) {
          Step close = initiate;
          close.action = static_cast<uint8_t>(kPark | kNoRequest);
          steps.push_back(close);
          Step other = direct;
          other.request.sizes = static_cast<uint8_t>((client & ~kThirdClient) |
                                                     ((client & kThirdClient) == 0 ? kSecondClient : 0));
          steps.push_back(other);
        } else {
          steps.push_back(direct);
        }
        edit = edits;
        break;
      }
      case 36: { // a compile's sample count around another client's direct count: the count sent
                 // directly by the compile's client before its compile starts (the compile's copy
                 // of the card then holds it), the compile's own request of that count at step 1,
                 // and another client's direct count of another value inside the compile, before
                 // that request or after it; the compile stopped and initiated, its list played at
                 // the step's end: what a program writes of a value its copy already showed
        const uint16_t samples = operationNamed("p2p_setNumberOfSamplesToRead");
        const uint16_t bind = operationNamed("listmode_setContext");
        std::vector<size_t> from;
        for (size_t at = 0; at < steps.size(); ++at) {
          if (compiles(steps[at])) from.push_back(at);
        }
        if (from.empty()) break;
        const size_t chosen = from[next() % from.size()];
        const bool before = next() % 2 == 0;
        Step opens = steps[chosen];
        // The compile's client: the first, whose instrument session the action compiles on, else the
        // one the start's request names (its client alone: a size fault there would refuse every
        // request of the edit).
        const bool action = (opens.action & 0x7F) == kListCompiled;
        const uint8_t client = action ? uint8_t{0} : static_cast<uint8_t>(opens.request.sizes & kThirdClient);
        // The start alone: the action without the step's request, the request on the harness's
        // thread without a transition after it.
        if (action) {
          opens.action = static_cast<uint8_t>(kListCompiled | kNoRequest);
        } else {
          opens.action = kNoAction;
          opens.parameter = 0;
          opens.request.sizes = client;
        }
        // A start's request needs its client's bind before it: the last one, kept with it.
        std::vector<Step> kept;
        if (!action) {
          for (size_t at = chosen; at-- > 0;) {
            if (sends(steps[at], bind) && (steps[at].request.sizes & kThirdClient) == client) {
              kept.push_back(steps[at]);
              kept.back().action = kNoAction;
              kept.back().parameter = 0;
              break;
            }
          }
        }
        Step own;
        own.request.operation = samples;
        own.request.sizes = client;
        own.request.bytes.assign(list[samples].inSize, 0);
        uint16_t width = 0;
        const int32_t valueAt = fieldOffset(samples, "samples", &width);
        if (valueAt < 0 || static_cast<size_t>(valueAt) + width > own.request.bytes.size()) break;
        const auto setValue = [&](Step& each, uint64_t value) {
          std::memcpy(&each.request.bytes[static_cast<size_t>(valueAt)], &value, std::min<size_t>(width, 8));
        };
        setValue(own, 2001);
        Step other = own;
        other.request.sizes = static_cast<uint8_t>((client & ~kThirdClient) | ((client & kThirdClient) == 0 ? kSecondClient : 0));
        setValue(other, 5);
        const Step listStep = requestNamed("listmode_setListStepUnderCompile", client, {{"step", 1}});
        const Step stop = requestNamed("listmode_stopCommitSnooping", client);
        const Step initiate = requestNamed("listmode_initiate", client);
        // The bind, the direct count, the compile's start, its step, the two counts, the stop and
        // the initiate: as many as the input holds, the bind kept.
        steps = kept;
        steps.push_back(own);
        steps.push_back(opens);
        steps.push_back(listStep);
        steps.push_back(before ? other : own);
        steps.push_back(before ? own : other);
        steps.push_back(stop);
        steps.push_back(initiate);
        edit = edits;
        break;
      }
      case 32: { // the single-ended multimeter and the calibration synthesizer set directly, then
                 // otherwise in a list the list compile action plays on the generation engine, the
                 // list ended (an abort, a run to its end nobody read, the client's close, a reset, a
                 // stop and start, a power cycle, a reset whose download fails), then the
                 // multimeter's direct setting again, by the first client or a fresh one
        const auto named = [&](const char* name, std::initializer_list<std::pair<const char*, uint64_t>> fields) {
          return requestNamed(name, 0, fields);
        };
        const auto act = [](uint8_t action, uint8_t parameter) {
          Step made;
          made.action = static_cast<uint8_t>(action | kNoRequest);
          made.parameter = parameter;
          return made;
        };
        const bool fullScale = next() % 2 == 0;
        std::vector<Step> run{act(kListCompiled, fullScale ? 6 : 2)};
        bool reloads = true;
        switch (next() % 8) {
          case 0: run.push_back(named("listmode_abort", {})), reloads = false; break;
          case 1: run.push_back(act(kNoAction, 1)), reloads = false; break;
          case 2: { // the client's close
            Step close = named("listmode_abort", {});
            close.action = static_cast<uint8_t>(kPark | kNoRequest);
            run.push_back(close);
            reloads = false;
            break;
          }
          case 3: run.push_back(act(kResetRequest, 0)); break;
          case 4: run.push_back(act(kStop, 0)), run.push_back(act(kStart, 0)); break;
          case 5: run.push_back(act(kPowerDown, 0)), run.push_back(act(kPowerUp, 0)), run.push_back(act(kResume, 0)); break;
          case 6: // run to its end, then a reset whose download fails before it touches the FPGA
            run.push_back(act(kNoAction, 1)), run.push_back(act(kAllocationFails, 0xFF));
            run.push_back(act(kResetRequest, 0));
            break;
          default: run.push_back(act(kNoAction, 1)), run.push_back(act(kNoAction, 0)), reloads = false; break;
        }
        // After a reload the first client's sessions are stale: a fresh client sets it again.
        const uint8_t client = reloads || next() % 2 == 0 ? (next() % 2 == 0 ? kSecondClient : kThirdClient) : 0;
        const std::vector<Step> again =
            fullScale ? std::vector<Step>{named("BasecardConfigV1_setAdcFullScale", {{"record", kFullScaleDirectAt}}),
                                          named("BasecardConfigV1_sendMessage", {{"primitiveIds", kFullScaleKeyAt}, {"count", 1},
                                                                                 {"messageType", 1}})}
                      : std::vector<Step>{named("IQConfigV1_setSwitches", {{"settings", kMeterDirectAt}, {"count", 1}}),
                                          named("IQConfigV1_setNumSamples", {{"settings", kMeterDirectAt + 8}, {"count", 1}}),
                                          named("IQConfigV1_sendMessage", {{"subsystem", 0}, {"componentIds", kMeterIdAt},
                                                                           {"count", 1}, {"messageType", 1}})};
        for (const Step& each : again) {
          if (run.size() < most) run.push_back(onClient(each, client));
        }
        // The direct settings where the requests point: {input, uid}, {uid, count}, the id; the
        // full scale's {uid, setting} and its key.
        arena.assign(0x200, 0);
        const uint8_t adc[4] = {1, 0, 72, 0};
        std::memcpy(&arena[kFullScaleDirectAt], adc, 4);
        std::memcpy(&arena[kFullScaleDirectAt + 4], &kFullScaleDirect, 4);
        arena[kFullScaleKeyAt] = 7;
        const uint8_t uid[4] = {0x00, 0x04, 0, 0};
        std::memcpy(&arena[kMeterDirectAt], &kMeterDirect.input, 4);
        std::memcpy(&arena[kMeterDirectAt + 4], uid, 4);
        std::memcpy(&arena[kMeterDirectAt + 8], uid, 4);
        std::memcpy(&arena[kMeterDirectAt + 12], &kMeterDirect.count, 4);
        std::memcpy(&arena[kMeterIdAt], &kMeterId, 4);
        steps = run;
        edit = edits;
        break;
      }
      case 35: { // one session's FIFO requests on two threads: a FIFO request of a client of the
                 // input (or of the other input) parked and held past its lookup, once it acted
                 // (before its answer) or as its take-back takes the FIFO manager's mutex, its answer
                 // lost half the time; then a request of the same session, owner tag and FIFO parked
                 // beside it (an acquire or a release of bytes, a deploy, a start, a stop, an unlock,
                 // an unreserve), which runs whole while the first stays held. Before them, at times,
                 // the FIFO stopped (and deployed again), or given back, on the harness's thread, so
                 // that the held request starts a run, reserves the free entry, or is refused: what a
                 // lost or refused request's take-back may do to what its sibling did since
        const size_t at = fifoStepToCopy();
        if (at == SIZE_MAX) break;
        const Step base = steps[at];
        const uint8_t owner = clientOf(base);
        const auto field = [](const Step& from, const char* name) {
          uint16_t width = 0;
          const int32_t offset = fieldOffset(from.request.operation, name, &width);
          uint64_t value = 0;
          if (offset >= 0 && static_cast<size_t>(offset) + width <= from.request.bytes.size()) {
            std::memcpy(&value, &from.request.bytes[static_cast<size_t>(offset)], std::min<size_t>(width, 8));
          }
          return value;
        };
        const auto setField = [](Step& to, const char* name, uint64_t value) {
          uint16_t width = 0;
          const int32_t offset = fieldOffset(to.request.operation, name, &width);
          if (offset >= 0 && static_cast<size_t>(offset) + width <= to.request.bytes.size()) {
            std::memcpy(&to.request.bytes[static_cast<size_t>(offset)], &value, std::min<size_t>(width, 8));
          }
        };
        const uint64_t ownerTag = field(base, "ownerTag"), fifo = field(base, "fifo");
        // The client's last deploy of the FIFO and owner tag up to the base (its buffer in the arena).
        const uint16_t deployOperation = operationNamed("qxvyr_deployFifoSettings");
        const Step* deployed = nullptr;
        for (size_t n = 0; n <= at; ++n) {
          const Step& each = steps[n];
          if ((each.action & kNoRequest) == 0 && clientOf(each) == owner && each.request.operation == deployOperation &&
              field(each, "ownerTag") == ownerTag && field(each, "fifo") == fifo) {
            deployed = &each;
          }
        }
        const auto fifoRequest = [&](const char* name) {
          Step made;
          made.request.operation = operationNamed(name);
          made.request.sizes = owner;
          if (made.request.operation == deployOperation && deployed != nullptr) {
            made.request.bytes = deployed->request.bytes;
          }
          made.request.bytes.resize(list[made.request.operation].inSize, 0);
          setField(made, "ownerTag", ownerTag);
          setField(made, "fifo", fifo);
          // An acquire of nothing within no time, a release of a few bytes: each answers at once.
          if (std::strcmp(name, "qxvyr_releaseFifoBytes") == 0) setField(made, "bytes", 1 + next() % 64);
          return made;
        };
        static constexpr const char* kHeld[] = {"qxvyr_startFifo", "qxvyr_startFifo", "qxvyr_deployFifoSettings",
                                                "qxvyr_deployFifoSettings", "qxvyr_stopFifo", "qxvyr_unlockFifoBuffer",
                                                "qxvyr_releaseFifoBytes", "qxvyr_unreserveFifo"};
        static constexpr const char* kSibling[] = {"qxvyr_acquireFifoBytes", "qxvyr_acquireFifoBytes", "qxvyr_releaseFifoBytes",
                                                   "qxvyr_deployFifoSettings", "qxvyr_startFifo", "qxvyr_stopFifo",
                                                   "qxvyr_unlockFifoBuffer", "qxvyr_unreserveFifo"};
        // The sibling mostly one that answers 0 after what the held one did: on a run the held start
        // began, an acquire or a release of bytes; on the entry the held one reserved, a deploy, a
        // stop or an unlock.
        static constexpr const char* kOnRun[] = {"qxvyr_acquireFifoBytes", "qxvyr_releaseFifoBytes"};
        static constexpr const char* kOnEntry[] = {"qxvyr_deployFifoSettings", "qxvyr_stopFifo", "qxvyr_unlockFifoBuffer"};
        const char* heldName = kHeld[next() % (sizeof kHeld / sizeof *kHeld)];
        const char* siblingName = kSibling[next() % (sizeof kSibling / sizeof *kSibling)];
        if (deployed == nullptr && std::strcmp(heldName, "qxvyr_deployFifoSettings") == 0) heldName = "qxvyr_startFifo";
        std::vector<Step> run;
        if (std::strcmp(heldName, "qxvyr_startFifo") == 0) {
          // A run the held start begins: the FIFO stopped first, three times in four, and deployed
          // again half the time.
          if (next() % 4 != 0) run.push_back(fifoRequest("qxvyr_stopFifo"));
          if (deployed != nullptr && next() % 2 == 0) run.push_back(fifoRequest("qxvyr_deployFifoSettings"));
          if (next() % 4 != 0) siblingName = kOnRun[next() % 2];
        } else if (next() % 2 == 0) {
          // The entry free: the held request reserves it on its way.
          run.push_back(fifoRequest("qxvyr_unreserveFifo"));
          if (next() % 4 != 0) siblingName = kOnEntry[next() % 3];
        } else if (next() % 4 == 0) {
          run.push_back(fifoRequest("qxvyr_stopFifo"));
        }
        if (deployed == nullptr && std::strcmp(siblingName, "qxvyr_deployFifoSettings") == 0) siblingName = "qxvyr_stopFifo";
        Step held = fifoRequest(heldName);
        held.action = kPark;
        held.parameter = static_cast<uint8_t>((next() % 2 == 0 ? 0xC0 : 0x40) | (next() % 3) << 4 | 1);
        run.push_back(held);
        Step sibling = fifoRequest(siblingName);
        sibling.action = kPark;
        run.push_back(sibling);
        // Before them, this input's steps up to the base, nothing of them left in flight: room made
        // from the other clients' steps, then from the client's but its configure and FIFO requests.
        std::vector<Step> before;
        for (size_t n = 0; n <= at; ++n) {
          Step each = steps[n];
          if (actionOf(each) == kParkTransition || (actionOf(each) == kPark && (each.action & kNoRequest) != 0)) continue;
          if (actionOf(each) == kPark) each.action = kNoAction, each.parameter = 0;
          before.push_back(each);
        }
        const std::vector<Step> rest(steps.begin() + static_cast<std::ptrdiff_t>(at + 1), steps.end());
        for (size_t n = before.size() - 1; n-- > 0 && before.size() + run.size() > most;) {
          if ((before[n].action & kNoRequest) != 0 || clientOf(before[n]) != owner) before.erase(before.begin() + static_cast<std::ptrdiff_t>(n));
        }
        for (size_t n = before.size() - 1; n-- > 0 && before.size() + run.size() > most;) {
          if (!isFifo(before[n]) && !isConfigure(before[n])) before.erase(before.begin() + static_cast<std::ptrdiff_t>(n));
        }
        while (before.size() + run.size() > most && run.size() > 2) run.erase(run.begin());
        if (before.size() + run.size() > most) break;
        steps = std::move(before);
        steps.insert(steps.end(), run.begin(), run.end());
        for (size_t n = 0; n < rest.size() && steps.size() < most; ++n) steps.push_back(rest[n]);
        edit = edits;
        break;
      }
      default: { // a park moved: to another request, to another hold of its request, or a parked
                 // transition to another of its reset mutex's takes
        std::vector<size_t> parks;
        for (size_t at = 0; at < steps.size(); ++at) {
          if (actionOf(steps[at]) == kPark || actionOf(steps[at]) == kParkTransition) parks.push_back(at);
        }
        if (parks.empty()) break;
        Step& park = steps[parks[next() % parks.size()]];
        if (actionOf(park) == kParkTransition) {
          // Held before its vth take (1-4) or not at all; a stop or a power-down.
          park.parameter = static_cast<uint8_t>((next() % 5) << 4 | (next() % 2));
          break;
        }
        if (next() % 2 == 0) {
          // The hold: its point, the writer side's take, let-go or after-take, the vth time.
          park.parameter = static_cast<uint8_t>((next() % 4) << 4 | next() % 16);
          break;
        }
        std::vector<Step*> sending;
        for (Step& each : steps) {
          if ((each.action & kNoRequest) == 0 && &each != &park && actionOf(each) != kPark) sending.push_back(&each);
        }
        if (sending.empty()) break;
        Step& to = *sending[next() % sending.size()];
        to.action = kPark;
        to.parameter = park.parameter;
        park.action = static_cast<uint8_t>(park.action & kNoRequest);
        park.parameter = 0;
        break;
      }
    }
  }
  for (Step& each : steps) each.request.bytes.resize(list[each.request.operation].inSize, 0);
  return encodeLifecycle(steps, arena);
}

std::vector<uint8_t> canonical(const std::vector<uint8_t>& input) {
  std::vector<uint8_t> out = input;
  std::vector<Step> steps;
  std::vector<uint8_t> arena;
  if (decodeLifecycle(input, steps, arena)) {
    // The action as the runner reads it; an input without a marked step reads its sizes' low bits.
    for (Step& step : steps) step.action = static_cast<uint8_t>((step.action & kNoRequest) | actionOf(step));
    const bool marked = (input[0] >> 4) == kCostlyMark;
    for (Step& step : steps) {
      if (!marked) step.request.sizes &= 0x0F;
    }
    out = encodeLifecycle(steps, arena);
  }
  // Past its end an input reads as zeros.
  while (!out.empty() && out.back() == 0) out.pop_back();
  return out;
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
