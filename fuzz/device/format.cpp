// The input's encoders, decoder and layout-keeping mutation (format.h), over the operations of the
// generated catalog.
#include "format.h"

#include <cstring>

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

// The client bits of a sizes byte: first, second, third, stale.
constexpr uint8_t kClientBits[] = {0, kSecondClient, kThirdClient, kOnStaleSession};

// The transitions a step may insert alone, and those that bring the device back after them.
constexpr uint8_t kTransitions[] = {kResetRequest, kShutdown,    kQuiesce,        kResume,         kPowerDown,
                                    kPowerUp,      kStop,        kStart,          kCloseRacing,    kRequestRacing,
                                    kParkTransition, kRaiseIrqs, kRouteProgrammed, kListCompiled,  kAllocationFails};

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
  // One to three edits, so that a mutation leaves the order of its seed more often than not.
  const int edits = 1 + static_cast<int>(next() % 3);
  for (int edit = 0; edit < edits && !steps.empty(); ++edit) {
    Step& step = steps[next() % steps.size()];
    const size_t index = static_cast<size_t>(&step - steps.data());
    switch (next() % 19) {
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
        run.push_back(act(transition, static_cast<uint8_t>(next())));
        if (next() % 2 == 0) {
          if (transition == kStop) run.push_back(act(kStart, 0));
          if (transition == kQuiesce) run.push_back(act(kResume, 0));
          if (transition == kPowerDown) run.push_back(act(kPowerUp, 0)), run.push_back(act(kResume, 0));
        }
        makeRoom(run.size());
        steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(next() % (steps.size() + 1)), run.begin(), run.end());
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
        Step& target = *pointing[next() % pointing.size()];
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
        if (fields.empty()) break;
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
        if (distances.empty()) break;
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
