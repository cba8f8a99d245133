// What the fuzz targets' own drivers share: their command line and the seed corpus written out for
// libFuzzer.
//
//   PROGRAM [--seed S] [--count N] [--corpus DIR] [--seeds K/N] [--named TEXT] [--except TEXT]
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qxfuzz {

struct DriverOptions {
  uint64_t seed = 1;
  uint64_t count = 0;
  const char* corpusDir = nullptr;
  // The seed inputs run before the mutations: those whose index modulo seedParts is seedPart.
  uint64_t seedPart = 0;
  uint64_t seedParts = 1;
  // Only the seed inputs whose name holds one of these texts (comma-separated; null: every one),
  // and none whose name holds one of the excepted ones.
  const char* named = nullptr;
  const char* excepted = nullptr;
};

// Whether the name holds one of the comma-separated texts.
inline bool nameHolds(const std::string& name, const char* texts) {
  for (const char* text = texts;; ++text) {
    const char* end = std::strchr(text, ',');
    const std::string one(text, end == nullptr ? std::strlen(text) : static_cast<size_t>(end - text));
    if (!one.empty() && name.find(one) != std::string::npos) return true;
    if (end == nullptr) return false;
    text = end;
  }
}

// The words every driver takes.
constexpr const char* kDriverWords = "[--seed S] [--count N] [--corpus DIR] [--seeds K/N] [--named TEXT] [--except TEXT]";

// False, with the usage printed, on a word it does not know. words: the driver's whole usage after
// its name, where it takes words of its own beside these.
inline bool parseDriverOptions(int argc, char** argv, DriverOptions& options, const char* words = kDriverWords) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      options.seed = std::strtoull(argv[++i], nullptr, 0);
    } else if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
      options.count = std::strtoull(argv[++i], nullptr, 0);
    } else if (std::strcmp(argv[i], "--corpus") == 0 && i + 1 < argc) {
      options.corpusDir = argv[++i];
    } else if (std::strcmp(argv[i], "--seeds") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const uint64_t part = std::strtoull(argv[++i], &end, 10);
      const uint64_t parts = *end == '/' ? std::strtoull(end + 1, &end, 10) : 0;
      if (*end != '\0' || part == 0 || part > parts) {
        std::fprintf(stderr, "--seeds takes K/N, 1 <= K <= N\n");
        return false;
      }
      options.seedPart = part - 1;
      options.seedParts = parts;
    } else if (std::strcmp(argv[i], "--named") == 0 && i + 1 < argc) {
      options.named = argv[++i];
    } else if (std::strcmp(argv[i], "--except") == 0 && i + 1 < argc) {
      options.excepted = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s %s\n", argv[0], words);
      return false;
    }
  }
  return true;
}

// One file per input (seed-N, or seed-N-NAME for a named one) in dir; the program's exit code.
inline int writeCorpus(const char* dir, const std::vector<std::vector<uint8_t>>& corpus,
                       const std::vector<std::string>& names = {}) {
  for (size_t index = 0; index < corpus.size(); ++index) {
    std::string path = std::string(dir) + "/seed-" + std::to_string(index);
    if (index < names.size() && !names[index].empty()) path += "-" + names[index];
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::fwrite(corpus[index].data(), 1, corpus[index].size(), file);
    std::fclose(file);
  }
  std::printf("%zu seed inputs written to %s\n", corpus.size(), dir);
  return 0;
}

} // namespace qxfuzz
