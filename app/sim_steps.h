// The command-line program runs a sequence of steps along the main road: load the driver, add a
// simulated board, bring it up, ... Each step lives in its own file and registers itself here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kalsim/kalsim.h"

namespace sim {

struct Context {
  kalsim::ModuleShell shell;
  bool verbose = false;
  // Steps keep what later steps need here.
  void* board = nullptr;
  void* device = nullptr;
  // The register map the regmaps step dumps (--regmap NAME[@BASE]); null for its default.
  const char* regmap = nullptr;
};

struct Step {
  int order;            // steps run in ascending order
  const char* name;
  bool (*run)(Context& context); // false stops the run
};

std::vector<Step>& steps();

struct StepRegistration {
  StepRegistration(int order, const char* name, bool (*run)(Context&)) { steps().push_back({order, name, run}); }
};

// Prints one report line of a step: "[step] text".
void report(const char* step, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Prints the kernel log lines captured since the last call.
void flushKernelLog();

} // namespace sim
