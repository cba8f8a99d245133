// A broken rule's words, and the counts a run prints (report.h).
#include "report.h"

#include <cstdio>
#include <cstdlib>

#include "device_fuzz.h"
#include "listmode.h"

namespace qxdevfuzz {


[[noreturn]] void broken(const char* rule, const char* operation) {
  std::fprintf(stderr, "device fuzz: %s (%s; input:", rule, operation);
  for (const auto& [name, sizes] : running) std::fprintf(stderr, " %s/%02x", name, sizes);
  std::fprintf(stderr, ")\n");
  std::abort();
}

uint64_t inputsRun() { return inputs; }
uint64_t requestsSent() { return sent; }
uint64_t requestsServed() { return served; }
uint64_t restartsRun() { return restarts; }
uint64_t actionsRun() { return actions; }
uint64_t actionsSkipped() { return skipped; }
uint64_t formed() { return formedBits; }

void printCounts(FILE* out) {
  countsPrinted = true;
  if (out == nullptr) return;
  std::fprintf(out, "device fuzz: %llu inputs; actions run (skipped):", static_cast<unsigned long long>(inputs));
  for (int action = 0; action < kActions; ++action) {
    std::fprintf(out, "%s %s %llu (%llu)", action == 0 ? "" : ",", kActionNames[action],
                 static_cast<unsigned long long>(actionRuns[action]), static_cast<unsigned long long>(actionSkips[action]));
  }
  std::fprintf(out, "\ndevice fuzz: lifecycle requests by client (instrument, FPGA session, cooling):");
  static constexpr const char* kClientNames[] = {"first", "second", "third", "stale"};
  for (size_t client = 0; client < 4; ++client) {
    std::fprintf(out, "%s %s %llu/%llu/%llu", client == 0 ? "" : ";", kClientNames[client],
                 static_cast<unsigned long long>(lifecycleRequests[client][0]),
                 static_cast<unsigned long long>(lifecycleRequests[client][1]),
                 static_cast<unsigned long long>(lifecycleRequests[client][2]));
  }
  std::fprintf(out, "\ndevice fuzz: invariants checked past their early return:");
  for (int check = 0; check < kChecks; ++check) {
    std::fprintf(out, "%s %s %llu", check == 0 ? "" : ",", kCheckNames[check],
                 static_cast<unsigned long long>(checkCounts[check].load()));
  }
  const ListChecks lists = listChecks();
  std::fprintf(out, "\ndevice fuzz: list invariants checked: %llu programs, %llu playbacks, %llu closes, %llu "
               "settings, %llu engine registers\n",
               static_cast<unsigned long long>(lists.programs), static_cast<unsigned long long>(lists.playbacks),
               static_cast<unsigned long long>(lists.closes), static_cast<unsigned long long>(lists.settings),
               static_cast<unsigned long long>(lists.engineRegisters));
  std::fflush(out);
}

} // namespace qxdevfuzz
