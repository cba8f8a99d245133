// What the fuzz targets' own drivers share: their command line and the seed corpus written out for
// libFuzzer.
//
//   PROGRAM [--seed S] [--count N] [--corpus DIR] [--seeds K/N] [--named TEXT] [--except TEXT]
#pragma once

#include <cerrno>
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

// A whole number as strtoull reads it (decimal, or 0x hexadecimal), from its first character to its
// last: no sign, no blank, nothing after it, and within 64 bits. end: where it must stop (null: the
// text's end); with it, the number may end at that character.
inline bool parseNumber(const char* text, uint64_t& value, char end = '\0', const char** rest = nullptr) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* stop = nullptr;
  value = std::strtoull(text, &stop, 0);
  if (errno != 0 || *stop != end) return false;
  if (rest != nullptr) *rest = stop;
  return true;
}

// An option's number, or false with why printed.
inline bool numberOption(const char* option, const char* text, uint64_t& value) {
  if (parseNumber(text, value)) return true;
  std::fprintf(stderr, "%s takes a whole number from 0 to %llu, not '%s'\n", option,
               static_cast<unsigned long long>(UINT64_MAX), text);
  return false;
}

// A number the environment sets, read as an option's, from least to most; fallback when unset. A
// value that is not such a number ends the program (exit 2) saying why, before the run could
// pass under a limit nobody asked for.
inline uint64_t environmentNumber(const char* variable, uint64_t fallback, uint64_t least = 0,
                                  uint64_t most = UINT64_MAX) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return fallback;
  uint64_t value = 0;
  if (parseNumber(text, value) && value >= least && value <= most) return value;
  std::fprintf(stderr, "%s takes a whole number from %llu to %llu, not '%s'\n", variable,
               static_cast<unsigned long long>(least), static_cast<unsigned long long>(most), text);
  std::exit(2);
}

// The words every driver takes.
constexpr const char* kDriverWords = "[--seed S] [--count N] [--corpus DIR] [--seeds K/N] [--named TEXT] [--except TEXT]";

// False, with the usage printed, on a word it does not know. words: the driver's whole usage after
// its name, where it takes words of its own beside these.
inline bool parseDriverOptions(int argc, char** argv, DriverOptions& options, const char* words = kDriverWords) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      if (!numberOption("--seed", argv[++i], options.seed)) return false;
    } else if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
      if (!numberOption("--count", argv[++i], options.count)) return false;
    } else if (std::strcmp(argv[i], "--corpus") == 0 && i + 1 < argc) {
      options.corpusDir = argv[++i];
    } else if (std::strcmp(argv[i], "--seeds") == 0 && i + 1 < argc) {
      const char* text = argv[++i];
      const char* slash = nullptr;
      uint64_t part = 0, parts = 0;
      if (!parseNumber(text, part, '/', &slash) || !parseNumber(slash + 1, parts) || part == 0 || part > parts) {
        std::fprintf(stderr, "--seeds takes K/N, whole numbers with 1 <= K <= N, not '%s'\n", text);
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
