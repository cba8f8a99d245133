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
