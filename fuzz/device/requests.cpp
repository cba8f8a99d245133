// A request's send with the checks of its bytes, and a request made by name (requests.h).
#include "requests.h"

namespace qxdevfuzz {

// Works on its own copy of the request, so the addresses and the odd byte put into it never reach
// the caller's. A nonzero byte count marks a response: status, first word and timed-out flag are
// read only then and otherwise keep their defaults.
Answer Requests::send(const Known& entry, Pending p, kalsim::user::File& file, std::vector<uint8_t>& memory,
                      bool loseAnswer) {
  placeMemory(entry, p.request, memory);
  uint32_t inSize = entry.operation.inSize, outSize = entry.operation.outSize;
  // The low two bits bend one length by a byte: 1 sends one too many, 2 one too few, 3 offers a
  // response buffer one short, so a 16-byte response gets an outSize of 15.
  const uint8_t sizes = p.sizes & 3;
  if (sizes == 1) p.request.push_back(0), ++inSize;
  if (sizes == 2 && inSize > 0) --inSize;
  if (sizes == 3 && outSize > 0) --outSize;
  // The fill serves two checks: the tail past outSize must stay as it is, and so must the whole
  // buffer when no bytes are answered.
  std::vector<uint8_t> response(outSize + kCanary, kCanaryByte);
  Answer answer;
  if (entry.leavesAbort) abortLeft = true;
  answer.call = file.request(entry.operation.code, p.request.data(), inSize, loseAnswer ? nullptr : response.data(),
                             outSize, &answer.bytes);
  __atomic_add_fetch(&sent, 1, __ATOMIC_RELAXED);
  // Only the full response or nothing is accepted; with the buffer one byte short, any nonzero
  // count breaks.
  if (answer.bytes != 0 && (answer.bytes != entry.operation.outSize || outSize != entry.operation.outSize)) {
    broken("bytes other than the response", entry.operation.name);
  }
  checked(kCheckResponse);
  for (size_t index = outSize; index < response.size(); ++index) {
    if (response[index] != kCanaryByte) broken("written past the response", entry.operation.name);
  }
  // A copy failed on purpose after the response's may leave the response written.
  if (answer.bytes == 0 && losing == 0) {
    for (size_t index = 0; index < outSize; ++index) {
      if (response[index] != kCanaryByte) broken("a response written for a refused request", entry.operation.name);
    }
  }
  if (answer.bytes != 0 && answer.call == 0 && outSize >= 4) std::memcpy(&answer.first, response.data(), 4);
  // FNV-1a over the response without its handles: with a handle at offset 8 of size 4, bytes 8 to
  // 11 are skipped, so responses that differ only there digest alike.
  answer.digest = 0xCBF29CE484222325ull;
  for (size_t index = 0; index < answer.bytes && index < outSize; ++index) {
    bool handle = false;
    for (const auto& [offset, size] : entry.handles) handle = handle || (index >= offset && index < size_t{offset} + size);
    if (!handle) answer.digest = (answer.digest ^ response[index]) * 0x100000001B3ull;
  }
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

Pending Requests::make(const char* name, std::initializer_list<std::pair<const char*, uint64_t>> fields) const {
  const Known& entry = known[find(name)];
  // Sizes 0 means exact lengths and the first client; fields not given stay zero. The entry
  // pointer points into known, so it holds only while known does not grow.
  Pending pending{&entry, 0, std::vector<uint8_t>(entry.operation.inSize, 0)};
  for (const auto& [field, value] : fields) {
    uint16_t size = 0;
    const int32_t offset = offsetOf(*entry.record, field, &size);
    if (offset < 0) broken("no such field", field);
    std::memcpy(&pending.request[offset], &value, size);
  }
  return pending;
}

} // namespace qxdevfuzz
