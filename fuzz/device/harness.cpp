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
#include "harness.h"

namespace qxdevfuzz {

void Harness::run(const uint8_t* data, size_t size) {
  ++inputs;
  costlyRequests = 0;
  formedBits = 0;
  abortLeft = false;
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
  if (now.settings != lists.settings) formedBits |= kFormedListSettingsChecked;
  if (now.engineRegisters != lists.engineRegisters) formedBits |= kFormedEngineRegisterChecked;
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
  if (entry.leavesAbort) abortLeft = true;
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

void limitCostly(uint64_t every) {
  costlyEvery = every;
  costlyInputs = inputs / (every == 0 ? 1 : every);
}

bool removeAndCheck() { return harness().removeAndCheck(); }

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
