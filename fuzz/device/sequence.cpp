// A sequence input (sequence.h): one simulated board, added once; each input fresh user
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
#include "sequence.h"

namespace qxdevfuzz {

void Sequences::runSequence(const uint8_t* data, size_t size) {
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

Touched Sequences::session(const std::vector<Pending>& pending) {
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

} // namespace qxdevfuzz
