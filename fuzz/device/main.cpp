// The device fuzz target's own driver, for CI and for runs without libFuzzer: the seed corpus
// (seeds.h), then a mutation loop from a fixed seed.
//
//   qx_fuzz_device [--lifecycle] [--seed S] [--count N] [--corpus DIR] [--seeds K/N] [--named TEXT]
//                  [--except TEXT]
//   qx_fuzz_device --input FILE...   runs the inputs in order (as written on an abort)
//   qx_fuzz_device --help            the options and the named seeds' groups
//
// The seed inputs run are the lifecycle ones with --lifecycle, else the others; with --named only
// the named seeds whose name holds TEXT, or one of its comma-separated texts (the corpus written by
// --corpus carries the names: the close races, the requests racing transitions, the quiesce modes,
// the waits without limit, the claims and endpoints transitions leave, two clients' requests
// against each other, list mode and the routing notifier of two clients, ...), and none whose name
// holds one of --except's (nor does --corpus write those: a family left out by hand while another
// is looked at). The mutations then start from the named seeds, their splices from any. A named seed that does not form what its name says (qxdevfuzz::formed()) fails
// the run. At the end the run prints how often each action ran and each invariant was checked.
//
// A mutation that runs as a seed does (qxdevfuzz::canonical), an excepted one too, is drawn again:
// it is neither run nor counted.
//
// On an abort (a broken rule, the heap's or a sanitizer's with abort_on_error=1) the input that
// ran is written to device-fuzz-abort-input in the working directory, and every input the run ran,
// in order, the one that stopped last, to device-fuzz-abort-inputs-PID; the run's inputs share one device
// and board and begin where the one before left them (the driver's records of what it wrote, the
// board's registers, the harness's models), so a stop may need what came before it. The abort
// prints the command that runs them again in order: --input FILE... runs each FILE's inputs in
// order, a file as written on an abort (one input, or the inputs of a run with the costly share each
// ran under).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "../driver_options.h"

#include "device_fuzz.h"
#include "seeds.h"

namespace {

using qxdevfuzz::seeds::seedCorpus;
using qxdevfuzz::seeds::seedForms;
using qxdevfuzz::seeds::seedNames;

// A file of several inputs begins with this line; then, for each input in the order it ran, the
// costly share it ran under (8 bytes, little-endian; kShareUnset: the environment's, as a single
// input's run takes it), its size (4 bytes, little-endian) and its bytes.
constexpr char kInputsMagic[] = "qx_fuzz_device inputs 1\n";
constexpr size_t kInputsMagicSize = sizeof kInputsMagic - 1;
constexpr uint64_t kShareUnset = ~uint64_t{0};

// The input that runs, and the inputs the run ran up to and with it (kInputsMagic's records), written
// out on an abort. The handler makes only the calls a signal handler may (open, write, close,
// rename, memcpy, memset, pause): the abort may come from inside the heap or stdio, or from a
// thread that holds their locks. Neither is written while the journal grows (current is null then:
// no input runs).
std::atomic<const std::vector<uint8_t>*> current{nullptr};
// The records, kept short: nine bytes in ten of a lifecycle input are zeros, most in runs shorter
// than 32 bytes between a request's fields, so each record is kept as pairs of a count of bytes
// (LEB128), those bytes, and a count of zeros that follow them (LEB128); a run of fewer than
// kZeroRun zeros stays among the bytes. The pairs fill blocks of at least kBlock bytes, each
// record within one: the journal grows without being copied whole (a long run's would be twice
// its size at the copy).
std::vector<std::vector<uint8_t>> journal;
uint64_t journalInputs = 0;
constexpr size_t kZeroRun = 4;
constexpr size_t kBlock = size_t{1} << 20;
// The costly share limitCostly was last given (kShareUnset: never).
uint64_t share = kShareUnset;
const char* program = "qx_fuzz_device";
// The inputs file's name, device-fuzz-abort-inputs-PID (each process that aborts in a folder its own:
// CI's entries run side by side in one), and the name it is written under before it is renamed so,
// whole (made before the run: the handler formats nothing).
char inputsName[64] = "device-fuzz-abort-inputs";
char inputsPartName[72] = "device-fuzz-abort-inputs.part";
// The first thread that aborts writes; another that aborts meanwhile waits for its end.
std::atomic<bool> aborting{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler's flag");
// The costly share of the environment, which also limits a plain input's marked costly requests
// for the whole run (rig.h): a replay needs it set alike.
const char* const costlyEnvironment = std::getenv("QX_DEVICE_FUZZ_COSTLY_EVERY");
// QX_DEVICE_FUZZ_STOP_AT=N: the run stops as a broken rule stops it once its Nth input has run (the
// test of the files an abort writes, device_fuzz_replay).
const uint64_t stopAt = [] {
  return qxfuzz::environmentNumber("QX_DEVICE_FUZZ_STOP_AT", 0);
}();

void writeAll(int file, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size != 0) {
    const ssize_t written = ::write(file, at, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    at += written;
    size -= static_cast<size_t>(written);
  }
}

void writeText(int file, const char* text) { writeAll(file, text, std::strlen(text)); }

void writeFile(const char* path, const void* data, size_t size) {
  const int file = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file < 0) return;
  writeAll(file, data, size);
  ::close(file);
}

extern "C" void writeCurrentInput(int) {
  if (aborting.exchange(true)) {
    for (;;) ::pause();
  }
  if (const std::vector<uint8_t>* input = current.load()) {
    writeFile("device-fuzz-abort-input", input->data(), input->size());
    const int file = ::open(inputsPartName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file >= 0) {
      writeAll(file, kInputsMagic, kInputsMagicSize);
      // Written through a buffer: a long run's pairs are millions.
      static uint8_t buffer[1 << 16];
      size_t held = 0;
      const auto put = [&](const uint8_t* from, size_t size) {
        while (size != 0) {
          if (held == sizeof buffer) {
            writeAll(file, buffer, held);
            held = 0;
          }
          const size_t some = size < sizeof buffer - held ? size : sizeof buffer - held;
          if (from != nullptr) {
            std::memcpy(buffer + held, from, some);
            from += some;
          } else {
            std::memset(buffer + held, 0, some);
          }
          held += some;
          size -= some;
        }
      };
      for (const std::vector<uint8_t>& block : journal) {
        const uint8_t* const end = block.data() + block.size();
        const auto count = [&](const uint8_t*& at) {
          size_t value = 0;
          for (int shift = 0; at != end; shift += 7) {
            const uint8_t byte = *at++;
            value |= size_t{byte & 0x7Fu} << shift;
            if ((byte & 0x80) == 0) break;
          }
          return value;
        };
        for (const uint8_t* at = block.data(); at != end;) {
          const size_t bytes = count(at);
          put(at, bytes);
          at += bytes;
          put(nullptr, count(at));
        }
      }
      writeAll(file, buffer, held);
      ::close(file);
      ::rename(inputsPartName, inputsName);
    }
    char count[24];
    char* digit = count + sizeof count;
    *--digit = '\0';
    uint64_t left = journalInputs;
    do {
      *--digit = static_cast<char>('0' + left % 10);
      left /= 10;
    } while (left != 0);
    writeText(2, "device fuzz: the stopped input is in device-fuzz-abort-input; it ran after the run's other inputs on the "
                 "same device and board, and may need what they left: the ");
    writeText(2, digit);
    writeText(2, " inputs run, in order, are in ");
    writeText(2, inputsName);
    writeText(2, ". Run them again:\n  ");
    if (costlyEnvironment != nullptr) {
      writeText(2, "QX_DEVICE_FUZZ_COSTLY_EVERY=");
      writeText(2, costlyEnvironment);
      writeText(2, " ");
    }
    writeText(2, program);
    writeText(2, " --input ");
    writeText(2, inputsName);
    writeText(2, "\n");
  }
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
}

// How often a named seed runs before its run fails for what it did not form.
constexpr int kSeedTries = 5;

void limitCostly(uint64_t every) {
  share = every;
  qxdevfuzz::limitCostly(every);
}

void run(const std::vector<uint8_t>& input) {
  uint8_t head[12];
  for (int index = 0; index < 8; ++index) head[index] = static_cast<uint8_t>(share >> (8 * index));
  for (int index = 0; index < 4; ++index) head[8 + index] = static_cast<uint8_t>(input.size() >> (8 * index));
  std::vector<uint8_t> record(head, head + sizeof head);
  record.insert(record.end(), input.begin(), input.end());
  // The record as its pairs, in a block of the journal's with room for them.
  const size_t most = record.size() + 2 * (record.size() / kZeroRun + 1) * 10;
  if (journal.empty() || journal.back().capacity() - journal.back().size() < most) {
    journal.emplace_back().reserve(std::max(kBlock, most));
  }
  std::vector<uint8_t>& block = journal.back();
  const auto count = [&block](size_t value) {
    do {
      block.push_back(static_cast<uint8_t>((value & 0x7F) | (value >= 0x80 ? 0x80 : 0)));
      value >>= 7;
    } while (value != 0);
  };
  const uint8_t* const end = record.data() + record.size();
  const uint8_t* kept = record.data();
  for (const uint8_t* at = kept;;) {
    while (at != end && *at != 0) ++at;
    const uint8_t* const zeros = at;
    while (at != end && *at == 0) ++at;
    if (at != end && static_cast<size_t>(at - zeros) < kZeroRun) continue;
    count(static_cast<size_t>(zeros - kept));
    block.insert(block.end(), kept, zeros);
    count(static_cast<size_t>(at - zeros));
    kept = at;
    if (at == end) break;
  }
  ++journalInputs;
  current.store(&input);
  LLVMFuzzerTestOneInput(input.data(), input.size());
  if (stopAt != 0 && qxdevfuzz::inputsRun() == stopAt) {
    // What the run did up to here, which a run of the files written must do alike.
    std::fprintf(stderr,
                 "device fuzz: stopped after input %llu of the run (QX_DEVICE_FUZZ_STOP_AT): %llu requests, %llu served, "
                 "%llu restarts, %llu lifecycle actions (%llu skipped), formed %#llx\n",
                 static_cast<unsigned long long>(stopAt), static_cast<unsigned long long>(qxdevfuzz::requestsSent()),
                 static_cast<unsigned long long>(qxdevfuzz::requestsServed()),
                 static_cast<unsigned long long>(qxdevfuzz::restartsRun()),
                 static_cast<unsigned long long>(qxdevfuzz::actionsRun()),
                 static_cast<unsigned long long>(qxdevfuzz::actionsSkipped()),
                 static_cast<unsigned long long>(qxdevfuzz::formed()));
    std::abort();
  }
  current.store(nullptr);
}

// The inputs of a file as an abort writes it, each with its costly share, appended to inputs; false
// when it cannot be read or its records are cut short.
bool readInputs(const char* path, std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& inputs) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::vector<uint8_t> bytes;
  for (int byte = std::fgetc(file); byte != EOF; byte = std::fgetc(file)) bytes.push_back(static_cast<uint8_t>(byte));
  std::fclose(file);
  if (bytes.size() < kInputsMagicSize || std::memcmp(bytes.data(), kInputsMagic, kInputsMagicSize) != 0) {
    inputs.emplace_back(kShareUnset, std::move(bytes));
    return true;
  }
  for (size_t at = kInputsMagicSize; at != bytes.size();) {
    if (bytes.size() - at < 12) return false;
    uint64_t every = 0, size = 0;
    for (int index = 0; index < 8; ++index) every |= uint64_t{bytes[at + index]} << (8 * index);
    for (int index = 0; index < 4; ++index) size |= uint64_t{bytes[at + 8 + index]} << (8 * index);
    at += 12;
    if (bytes.size() - at < size) return false;
    inputs.emplace_back(every, std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                    bytes.begin() + static_cast<std::ptrdiff_t>(at + size)));
    at += size;
  }
  return true;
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
        if (bytes.size() > 2) bytes[random() % 3] = static_cast<uint8_t>(random());
        break;
      case 4: // grow or shrink
        if (random() % 2) bytes.resize(bytes.size() + random() % 32, static_cast<uint8_t>(random()));
        else if (!bytes.empty()) bytes.resize(bytes.size() - random() % (bytes.size() + 1) / 2);
        break;
      default: // sizes one off, or the stale session
        if (bytes.size() > 3) bytes[3] = static_cast<uint8_t>((bytes[3] & ~7u) | random() % 8);
        break;
    }
  }
  return bytes;
}

// A named seed's group: the first word of its name, the first two where the first counts clients
// ("two-clients-...").
std::string groupOf(const std::string& name) {
  size_t end = name.find('-');
  const std::string first = name.substr(0, end);
  if ((first == "two" || first == "three") && end != std::string::npos) end = name.find('-', end + 1);
  return name.substr(0, end);
}

void printHelp() {
  std::printf(
      "usage: %s [--lifecycle] [--seed N] [--count N] [--seeds K/N] [--named TEXT[,TEXT...]]\n"
      "          [--except TEXT[,TEXT...]] [--corpus DIR]\n"
      "       %s --input FILE...\n"
      "       %s --help\n"
      "\n"
      "  --lifecycle     runs the lifecycle seed inputs and their mutations (else the plain ones)\n"
      "  --seed N        the mutations' random seed (1)\n"
      "  --count N       how many mutations run after the seed inputs (20000)\n"
      "  --seeds K/N     runs only the Kth of N parts of the seed inputs\n"
      "  --named TEXT    runs only the seed inputs whose name holds one of the texts\n"
      "  --except TEXT   leaves out the seed inputs whose name holds one of the texts\n"
      "  --corpus DIR    writes the seed inputs of both kinds into DIR, one file each, and exits\n"
      "  --input FILE... must come first; runs each file's inputs in order (as an abort writes them)\n"
      "  --help          prints this and exits\n"
      "\n"
      "Exits 0 on a clean run, 1 when a named seed did not form what its name says, the device's\n"
      "removal left something behind or --corpus cannot write, 2 on a word it does not know, a\n"
      "number that is not one, or names that leave no seed input to run.\n",
      program, program, program);
  const std::vector<std::vector<uint8_t>> corpus = seedCorpus();
  for (const bool lifecycle : {false, true}) {
    std::vector<std::string> groups;
    for (size_t index = 0; index < corpus.size() && index < seedNames.size(); ++index) {
      if (seedNames[index].empty() || ((corpus[index][0] & qxdevfuzz::kLifecycle) != 0) != lifecycle) continue;
      const std::string group = groupOf(seedNames[index]);
      if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
    }
    std::printf("\nNamed groups of the %s seed inputs (for --named):\n ", lifecycle ? "lifecycle" : "plain");
    size_t column = 1;
    for (const std::string& group : groups) {
      if (column + group.size() + 1 > 100) {
        std::printf("\n ");
        column = 1;
      }
      std::printf(" %s", group.c_str());
      column += group.size() + 1;
    }
    std::printf("%s\n", groups.empty() ? " none" : "");
  }
}

} // namespace

int main(int argc, char** argv) {
  program = argv[0];
  std::snprintf(inputsName, sizeof inputsName, "device-fuzz-abort-inputs-%ld", static_cast<long>(::getpid()));
  std::snprintf(inputsPartName, sizeof inputsPartName, "%s.part", inputsName);
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    printHelp();
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "--input") == 0) {
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> inputs;
    for (int index = 2; index < argc; ++index) {
      if (!readInputs(argv[index], inputs)) {
        std::fprintf(stderr, "cannot read %s\n", argv[index]);
        return 2;
      }
    }
    std::signal(SIGABRT, writeCurrentInput);
    // Each input of a run's file under the costly share it ran under there, set again where it
    // changed, as that run set it (a file of one input sets none: the environment's holds).
    for (const auto& [every, input] : inputs) {
      if (every != kShareUnset && every != share) limitCostly(every);
      run(input);
    }
    if (inputs.size() == 1) {
      std::printf("device fuzz: the input ran clean (formed %#llx)\n", static_cast<unsigned long long>(qxdevfuzz::formed()));
    } else {
      std::printf("device fuzz: the %zu inputs ran clean (the last formed %#llx)\n", inputs.size(),
                  static_cast<unsigned long long>(qxdevfuzz::formed()));
    }
    qxdevfuzz::printCounts(stdout);
    return 0;
  }
  // --lifecycle is this driver's own word.
  bool lifecycle = false;
  std::vector<char*> arguments(argv, argv + argc);
  for (size_t index = 1; index < arguments.size(); ++index) {
    if (std::strcmp(arguments[index], "--lifecycle") == 0) {
      lifecycle = true;
      arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(index));
      break;
    }
  }
  qxfuzz::DriverOptions options;
  options.count = 20000;
  const std::string words = std::string("[--lifecycle] ") + qxfuzz::kDriverWords + " | --input FILE... | --help";
  if (!qxfuzz::parseDriverOptions(static_cast<int>(arguments.size()), arguments.data(), options, words.c_str())) {
    return 2;
  }
  std::signal(SIGABRT, writeCurrentInput);
  // The seeds run whole; QX_DEVICE_FUZZ_COSTLY_EVERY is the mutations' share here.
  limitCostly(0);
  const uint64_t seed = options.seed;
  const uint64_t count = options.count;
  const std::vector<std::vector<uint8_t>> corpus = seedCorpus();
  if (options.corpusDir != nullptr) {
    qxdevfuzz::printCounts(nullptr);
    if (options.excepted == nullptr) return qxfuzz::writeCorpus(options.corpusDir, corpus, seedNames);
    // Without the excepted seeds.
    std::vector<std::vector<uint8_t>> kept;
    std::vector<std::string> names;
    for (size_t index = 0; index < corpus.size(); ++index) {
      const std::string name = index < seedNames.size() ? seedNames[index] : std::string();
      if (qxfuzz::nameHolds(name, options.excepted)) continue;
      kept.push_back(corpus[index]);
      names.push_back(name);
    }
    return qxfuzz::writeCorpus(options.corpusDir, kept, names);
  }
  seedNames.resize(corpus.size());
  seedForms.resize(corpus.size());
  // A seed that may run a costly request (a restart costs about a third of a second, several under
  // the sanitizers) is taken at a sixteenth of its share in the mutations, and the seed parts deal
  // such seeds out among themselves apart from the others.
  // A run whose names or exceptions leave no seed input of its kind would run nothing and pass.
  size_t ofKind = 0, namedOfKind = 0, matching = 0;
  for (size_t index = 0; index < corpus.size(); ++index) {
    if (((corpus[index][0] & qxdevfuzz::kLifecycle) != 0) != lifecycle) continue;
    ++ofKind;
    namedOfKind += seedNames[index].empty() ? 0 : 1;
    if (options.named != nullptr && !qxfuzz::nameHolds(seedNames[index], options.named)) continue;
    if (options.excepted != nullptr && qxfuzz::nameHolds(seedNames[index], options.excepted)) continue;
    ++matching;
  }
  if (matching == 0) {
    const char* kindName = lifecycle ? "lifecycle" : "plain";
    if (options.named != nullptr && namedOfKind == 0) {
      std::fprintf(stderr, "--named %s: no %s seed input has a name (%s --lifecycle)\n", options.named, kindName,
                   lifecycle ? "drop" : "add");
    } else if (options.named != nullptr) {
      std::fprintf(stderr, "--named %s%s%s: no %s seed input's name holds %s (--help lists the groups)\n",
                   options.named, options.excepted != nullptr ? " --except " : "",
                   options.excepted != nullptr ? options.excepted : "", kindName,
                   options.excepted != nullptr ? "one of those texts and none of the excepted" : "one of those texts");
    } else {
      std::fprintf(stderr, "--except %s leaves none of the %zu %s seed inputs\n", options.excepted, ofKind, kindName);
    }
    return 2;
  }
  std::vector<bool> costly(corpus.size());
  for (size_t index = 0; index < corpus.size(); ++index) costly[index] = qxdevfuzz::mayRunCostly(corpus[index]);
  uint64_t seedsRun = 0, dealt[2] = {0, 0};
  for (size_t index = 0; index < corpus.size(); ++index) {
    if (((corpus[index][0] & qxdevfuzz::kLifecycle) != 0) != lifecycle) continue;
    if (options.named != nullptr && !qxfuzz::nameHolds(seedNames[index], options.named)) continue;
    if (options.excepted != nullptr && qxfuzz::nameHolds(seedNames[index], options.excepted)) continue;
    if (dealt[costly[index]]++ % options.seedParts != options.seedPart) continue;
    // A named seed forms what its name says. Where the order it forms is a race's (which thread of
    // a racing pair gets there first), a busy machine may deal the other order: the seed runs again,
    // a few times, before the run fails. Each try is an input of the run, numbered and recorded as
    // any other.
    uint64_t missing = 0;
    for (int tries = 0; tries < kSeedTries; ++tries) {
      run(corpus[index]);
      ++seedsRun;
      missing = seedForms[index] & ~qxdevfuzz::formed();
      if (missing == 0) break;
      std::fprintf(stderr, "device fuzz: seed %s did not form what its name says (formed %#llx, missing %#llx)%s\n",
                   seedNames[index].c_str(), static_cast<unsigned long long>(qxdevfuzz::formed()),
                   static_cast<unsigned long long>(missing), tries + 1 < kSeedTries ? "; it runs again" : "");
    }
    if (missing != 0) return 1;
  }
  // Names and parts that left this part no seed input, with no mutation asked for, ran nothing.
  if (seedsRun == 0 && count == 0) {
    std::fprintf(stderr, "--seeds %llu/%llu leaves none of the %llu %s seed inputs to run, and --count 0 no mutation\n",
                 static_cast<unsigned long long>(options.seedPart + 1),
                 static_cast<unsigned long long>(options.seedParts), static_cast<unsigned long long>(matching),
                 lifecycle ? "lifecycle" : "plain");
    return 2;
  }
  // The inputs a broken rule names are numbered from the first seed on: the mutations' from here.
  std::printf("device fuzz: %llu seed inputs ran clean, the mutations follow\n", static_cast<unsigned long long>(seedsRun));
  std::fflush(stdout);
  // A mutation of a plain input may turn it into a lifecycle one: one in a thousand runs a costly
  // action. A transition costs little more than its requests now (the bitstream's memory is kept),
  // so a --lifecycle run's mutations run every transition they name, at most kMostCostly each
  // (QX_DEVICE_FUZZ_COSTLY_EVERY sets another share for either).
  // Mutations draw from the seeds of the run's kind (not the excepted ones); three in four of those
  // of a lifecycle input keep its layout.
  limitCostly(qxfuzz::environmentNumber("QX_DEVICE_FUZZ_COSTLY_EVERY", lifecycle ? 0 : 1000));
  // With --named, the input mutated is one of the named seeds (a family looked at closely reaches
  // its own orders within a short run); the other parent, whose steps a splice takes, any of them.
  std::vector<size_t> kind, mutated;
  for (size_t index = 0; index < corpus.size(); ++index) {
    if (((corpus[index][0] & qxdevfuzz::kLifecycle) != 0) != lifecycle) continue;
    if (options.excepted != nullptr && qxfuzz::nameHolds(seedNames[index], options.excepted)) continue;
    kind.push_back(index);
    if (options.named == nullptr || qxfuzz::nameHolds(seedNames[index], options.named)) mutated.push_back(index);
  }
  // A mutation that runs as a seed does (excepted ones too) is no mutation: it is drawn again, and
  // not run or counted.
  std::unordered_set<std::string> seedsAsRun;
  for (const std::vector<uint8_t>& input : corpus) {
    const std::vector<uint8_t> form = qxdevfuzz::canonical(input);
    seedsAsRun.emplace(form.begin(), form.end());
  }
  uint64_t seedsDrawn = 0, mutationsRun = 0;
  std::mt19937_64 random(seed);
  for (uint64_t round = 0; round < count && !mutated.empty(); ++round) {
    std::vector<uint8_t> input;
    for (;;) {
      // A costly seed is taken at a sixteenth of its share among the others (the costly budget
      // bounds the lifecycle ones' cost already).
      size_t pick = mutated[random() % mutated.size()];
      while (!lifecycle && costly[pick] && random() % 16 != 0) pick = mutated[random() % mutated.size()];
      if (lifecycle && random() % 4 != 0) {
        // The other parent, whose steps a splice takes.
        const size_t other = kind[random() % kind.size()];
        input = qxdevfuzz::mutateLifecycle(corpus[pick], random(), corpus[other]);
      } else {
        input = mutate(corpus[pick], random);
      }
      const std::vector<uint8_t> form = qxdevfuzz::canonical(input);
      if (seedsAsRun.count(std::string(form.begin(), form.end())) == 0) break;
      ++seedsDrawn;
    }
    run(input);
    ++mutationsRun;
  }
  // The device's removal gives back everything the run took.
  if (!qxdevfuzz::removeAndCheck()) {
    std::fprintf(stderr, "device fuzz: the device's removal left the heap or the bus registrations changed\n");
    return 1;
  }
  std::printf("device fuzz: %llu seed inputs and %llu mutations (seed %llu; %llu drawn again as a seed) clean; %llu requests, "
              "%llu served, %llu restarts, %llu lifecycle actions (%llu skipped)\n",
              static_cast<unsigned long long>(seedsRun), static_cast<unsigned long long>(mutationsRun),
              static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(seedsDrawn),
              static_cast<unsigned long long>(qxdevfuzz::requestsSent()),
              static_cast<unsigned long long>(qxdevfuzz::requestsServed()),
              static_cast<unsigned long long>(qxdevfuzz::restartsRun()),
              static_cast<unsigned long long>(qxdevfuzz::actionsRun()),
              static_cast<unsigned long long>(qxdevfuzz::actionsSkipped()));
  qxdevfuzz::printCounts(stdout);
  return 0;
}
