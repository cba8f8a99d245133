// The request fuzz target's own driver, for CI and for runs without libFuzzer: the seed corpus from
// the table (every code with exact, one byte off and zero sizes, caller's status -1, 0 and a
// warning, the test operations in every device state), then a mutation loop from a fixed seed.
//
//   qx_fuzz_requests [--seed S] [--count N] [--corpus DIR] [--seeds K/N]
//
// --corpus writes the seed corpus into DIR (one file per input, for libFuzzer) and exits; --seeds
// runs only the seed inputs whose index modulo N is K - 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver_options.h"

#include "request_fuzz.h"

namespace {

using qxfuzz::Input;

void putStatus(Input& input, int32_t offset, int32_t status) {
  if (offset >= 0 && static_cast<size_t>(offset) + 4 <= input.request.size()) {
    std::memcpy(input.request.data() + offset, &status, 4);
  }
}

// The corpus, and which of its inputs reach a wired operation of the test interface.
std::vector<std::vector<uint8_t>> seedCorpus(std::vector<size_t>& reaching) {
  std::vector<std::vector<uint8_t>> corpus;
  for (const qxfuzz::Known& known : qxfuzz::knownOperations()) {
    const struct {
      int in;
      int out;
    } sizes[] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}, {-known.inSize, -known.outSize}};
    for (const auto& delta : sizes) {
      if (known.inSize + delta.in < 0 || known.outSize + delta.out < 0) continue;
      for (int32_t status : {0, -1, 52012}) {
        Input input;
        input.interface = known.interface;
        input.code = known.code;
        input.inSize = static_cast<uint16_t>(known.inSize + delta.in);
        input.outSize = static_cast<uint16_t>(known.outSize + delta.out);
        input.request.assign(input.inSize, 0);
        putStatus(input, known.statusOffset, status);
        if (known.interface == 3 && delta.in == 0 && delta.out == 0 && status >= 0) reaching.push_back(corpus.size());
        corpus.push_back(input.bytes());
        // The test interface's operations reach the guard: every state once more.
        if (known.interface != 3 || delta.in != 0 || delta.out != 0 || status != 0) continue;
        // Paused and closed gates, failing copies, an older generation, a list-mode session (whose
        // snooping may fail to resume), a fatal status; with failed stages and the operation setting
        // an error, nesting a guard, or nesting one while a sleep transition drains.
        for (uint8_t state : {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x60, 0x80, 0x30}) {
          for (uint8_t stages : {0x00, 0x0F, 0x08}) {
            for (uint8_t behaviour : {0x00, 0x01, 0x02 | (4 << 2), 0x03, 0x20 | 0x02 | (2 << 2)}) {
              input.state = state;
              input.stages = stages;
              input.behaviour = behaviour;
              if (state != 0 || stages != 0 || behaviour != 0) corpus.push_back(input.bytes());
            }
          }
        }
      }
    }
  }
  return corpus;
}

// A byte of the request three times in four, else any byte.
size_t position(const std::vector<uint8_t>& bytes, std::mt19937_64& random) {
  if (bytes.size() > qxfuzz::kHeaderSize && random() % 4 != 0) {
    return qxfuzz::kHeaderSize + random() % (bytes.size() - qxfuzz::kHeaderSize);
  }
  return random() % bytes.size();
}

std::vector<uint8_t> mutate(std::vector<uint8_t> bytes, std::mt19937_64& random) {
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int edit = 0; edit < edits; ++edit) {
    switch (random() % 7) {
      case 0: // flip a bit, mostly in the request
        if (!bytes.empty()) bytes[position(bytes, random)] ^= static_cast<uint8_t>(1u << (random() % 8));
        break;
      case 1: // set a byte, mostly in the request
        if (!bytes.empty()) bytes[position(bytes, random)] = static_cast<uint8_t>(random());
        break;
      case 2: // a new device state, often a ready one
        if (bytes.size() > 3) {
          const bool ready = random() % 2 == 0;
          bytes[1] = ready ? static_cast<uint8_t>(random() & 0x20) : static_cast<uint8_t>(random());
          bytes[2] = ready ? 0 : static_cast<uint8_t>(random());
          bytes[3] = static_cast<uint8_t>(random());
        }
        break;
      case 3: // sizes one off or anything
        if (bytes.size() > 11) bytes[8 + 2 * (random() % 2)] += static_cast<uint8_t>(random() % 3) - 1;
        break;
      case 4: // an extreme value into a word of the request
        if (bytes.size() > 16) {
          static const uint64_t kValues[] = {0, 1, 0xFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, ~0ull, 1ull << 63};
          const uint64_t value = kValues[random() % 8];
          const size_t at = 12 + random() % (bytes.size() - 12);
          std::memcpy(bytes.data() + at, &value, bytes.size() - at < 8 ? bytes.size() - at : 8);
        }
        break;
      case 5: // grow or shrink the input
        if (random() % 2) bytes.resize(bytes.size() + random() % 16, static_cast<uint8_t>(random()));
        else if (!bytes.empty()) bytes.resize(bytes.size() - random() % (bytes.size() + 1) / 2);
        break;
      default: // another interface
        if (!bytes.empty()) bytes[0] = static_cast<uint8_t>(random());
        break;
    }
  }
  return bytes;
}

} // namespace

int main(int argc, char** argv) {
  qxfuzz::DriverOptions options;
  options.count = 200000;
  if (!qxfuzz::parseDriverOptions(argc, argv, options, "[--seed S] [--count N] [--corpus DIR] [--seeds K/N]")) return 2;
  // Its seed inputs have no names: a run that picks by name would run none of them.
  if (options.named != nullptr || options.excepted != nullptr) {
    std::fprintf(stderr, "%s: the request fuzz's seed inputs have no names (no --named or --except)\n", argv[0]);
    return 2;
  }
  const uint64_t seed = options.seed;
  const uint64_t count = options.count;
  std::vector<size_t> reaching;
  const std::vector<std::vector<uint8_t>> corpus = seedCorpus(reaching);
  if (options.corpusDir != nullptr) return qxfuzz::writeCorpus(options.corpusDir, corpus);
  size_t seedsRun = 0;
  for (size_t index = options.seedPart; index < corpus.size(); index += options.seedParts, ++seedsRun) {
    LLVMFuzzerTestOneInput(corpus[index].data(), corpus[index].size());
  }
  // Half the mutations start from inputs that reach the guard and the operations.
  std::mt19937_64 random(seed);
  for (uint64_t round = 0; round < count; ++round) {
    const size_t from = (round % 2 == 0 && !reaching.empty()) ? reaching[random() % reaching.size()]
                                                              : random() % corpus.size();
    const std::vector<uint8_t> input = mutate(corpus[from], random);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("request fuzz: %zu seed inputs and %llu mutations (seed %llu) clean; %llu reached an operation, %llu "
              "beside a sleep transition\n",
              seedsRun, static_cast<unsigned long long>(count), static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(qxfuzz::bodyRuns()),
              static_cast<unsigned long long>(qxfuzz::transitionRuns()));
  return 0;
}
