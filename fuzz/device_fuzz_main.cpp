// The device fuzz target's own driver, for CI and for runs without libFuzzer: a seed corpus for the
// platform, basecard and IQ configuration families (every operation at its exact size and one byte
// off; counts 0, 1, 3 and huge; subsystem instances 0 to 2; caller memory holding each IQ
// component's id or component records; the caller's error), then a mutation loop from a fixed seed.
//
//   qx_fuzz_device [--seed S] [--count N] [--corpus DIR]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver_options.h"

#include "device_fuzz.h"

namespace {

using qxdevfuzz::Request;

void put(std::vector<uint8_t>& bytes, int32_t offset, uint16_t size, uint64_t value) {
  if (offset >= 0 && static_cast<size_t>(offset) + size <= bytes.size()) std::memcpy(&bytes[offset], &value, size);
}

// Caller memory: the IQ components' ids as words; switch, common-mode and sample-count records of
// each component kind; a settling record.
std::vector<std::vector<uint8_t>> arenas() {
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> ids;
  for (uint32_t id : {256u, 259u, 261u, 264u, 265u, 266u, 267u, 268u, 8u, 4u, 7u}) {
    for (int byte = 0; byte < 4; ++byte) ids.push_back(static_cast<uint8_t>(id >> (8 * byte)));
  }
  out.push_back(ids);
  for (uint16_t kind : {0x80, 0x201, 0x400, 0x40, 1}) {
    std::vector<uint8_t> records;
    for (uint8_t index : {0, 1, 12, 13, 31, 0x66}) {
      // {ComponentUID, word} and {word, ComponentUID}, both 8 bytes.
      const uint8_t uid[4] = {static_cast<uint8_t>(kind), static_cast<uint8_t>(kind >> 8), index, 0};
      records.insert(records.end(), uid, uid + 4);
      records.insert(records.end(), {0xFF, 0, 0, 0, 0x01, 0, 0, 0});
      records.insert(records.end(), uid, uid + 4);
    }
    out.push_back(records);
  }
  out.push_back({});
  return out;
}

std::vector<std::vector<uint8_t>> seedCorpus() {
  const std::vector<qxdevfuzz::Operation>& operations = qxdevfuzz::operations();
  const std::vector<std::vector<uint8_t>> memory = arenas();
  std::vector<std::vector<uint8_t>> corpus;
  const char* counted[] = {"count", "pathCount", "bufferSize", "listSize", "dataSize", "resultsSize"};
  const char* instances[] = {"subsystem", "primitiveSelector", "sensorType", "selector", "timer"};
  for (size_t index = 0; index < operations.size(); ++index) {
    const uint8_t op = static_cast<uint8_t>(index);
    Request base{op, 0, std::vector<uint8_t>(operations[index].inSize, 0)};
    for (const char* field : counted) {
      uint16_t size = 0;
      put(base.bytes, qxdevfuzz::fieldOffset(index, field, &size), size, 1);
    }
    for (uint8_t sizes = 0; sizes < 4; ++sizes) {
      Request request = base;
      request.sizes = sizes;
      corpus.push_back(qxdevfuzz::encode({request}, memory[0]));
    }
    // The caller's error comes back.
    uint16_t statusSize = 0;
    Request refused = base;
    put(refused.bytes, qxdevfuzz::fieldOffset(index, "status", &statusSize), statusSize, 0xFFFFFFFF);
    corpus.push_back(qxdevfuzz::encode({refused}, memory[0]));
    for (const char* field : counted) {
      uint16_t size = 0;
      const int32_t offset = qxdevfuzz::fieldOffset(index, field, &size);
      if (offset < 0) continue;
      for (uint64_t value : {0ull, 3ull, 0xFFFFFFFFull, (16ull << 20) / 4 + 1}) {
        Request request = base;
        put(request.bytes, offset, size, value);
        corpus.push_back(qxdevfuzz::encode({request}, memory[0]));
      }
    }
    for (const char* field : instances) {
      uint16_t size = 0;
      const int32_t offset = qxdevfuzz::fieldOffset(index, field, &size);
      if (offset < 0) continue;
      for (uint64_t value : {0ull, 1ull, 2ull, 3ull, 8ull, 9ull}) {
        Request request = base;
        put(request.bytes, offset, size, value);
        corpus.push_back(qxdevfuzz::encode({request}, memory[value % memory.size()]));
      }
    }
    for (const std::vector<uint8_t>& arena : memory) corpus.push_back(qxdevfuzz::encode({base}, arena));
  }
  // A few sequences: each operation after the platform's partition list and before a settling check.
  for (size_t index = 0; index + 2 < operations.size(); index += 3) {
    std::vector<Request> sequence;
    for (size_t step = 0; step < 3; ++step) {
      sequence.push_back({static_cast<uint8_t>(index + step), 0, std::vector<uint8_t>(operations[index + step].inSize, 0)});
    }
    corpus.push_back(qxdevfuzz::encode(sequence, memory[index % memory.size()]));
  }
  return corpus;
}

std::vector<uint8_t> mutate(std::vector<uint8_t> bytes, std::mt19937_64& random) {
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int edit = 0; edit < edits; ++edit) {
    switch (random() % 6) {
      case 0:
        if (!bytes.empty()) bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
        break;
      case 1:
        if (!bytes.empty()) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
        break;
      case 2: { // an extreme word
        static const uint64_t kValues[] = {0, 1, 2, 0xFF, 0x100, 0x7FFFFFFF, 0xFFFFFFFF, ~0ull, 4294968};
        if (bytes.size() > 8) {
          const uint64_t value = kValues[random() % 9];
          const size_t at = random() % (bytes.size() - 8);
          std::memcpy(bytes.data() + at, &value, 4 + 4 * (random() % 2));
        }
        break;
      }
      case 3: // another first operation or sequence length
        if (bytes.size() > 1) bytes[random() % 2] = static_cast<uint8_t>(random());
        break;
      case 4: // grow or shrink
        if (random() % 2) bytes.resize(bytes.size() + random() % 32, static_cast<uint8_t>(random()));
        else if (!bytes.empty()) bytes.resize(bytes.size() - random() % (bytes.size() + 1) / 2);
        break;
      default: // sizes one off
        if (bytes.size() > 2) bytes[2] = static_cast<uint8_t>(random() % 4);
        break;
    }
  }
  return bytes;
}

} // namespace

int main(int argc, char** argv) {
  qxfuzz::DriverOptions options;
  options.count = 20000;
  if (!qxfuzz::parseDriverOptions(argc, argv, options)) return 2;
  const uint64_t seed = options.seed;
  const uint64_t count = options.count;
  const std::vector<std::vector<uint8_t>> corpus = seedCorpus();
  if (options.corpusDir != nullptr) return qxfuzz::writeCorpus(options.corpusDir, corpus);
  for (const auto& input : corpus) LLVMFuzzerTestOneInput(input.data(), input.size());
  std::mt19937_64 random(seed);
  for (uint64_t round = 0; round < count; ++round) {
    const std::vector<uint8_t> input = mutate(corpus[random() % corpus.size()], random);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("device fuzz: %zu seed inputs and %llu mutations (seed %llu) clean; %llu requests, %llu served\n",
              corpus.size(), static_cast<unsigned long long>(count), static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(qxdevfuzz::requestsSent()),
              static_cast<unsigned long long>(qxdevfuzz::requestsServed()));
  return 0;
}
