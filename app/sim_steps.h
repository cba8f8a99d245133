// The command-line program runs a sequence of steps along the main road: load the driver, add a
// simulated board, bring it up, ... Each step lives in its own file and registers itself here.
//
// A step that takes an option adds it in its own file, through the options function of its
// registration: the function adds the option with its help text and a check, and binds it to a
// setting the step keeps in that file. main calls every such function before it parses the command
// line, so the check runs before anything loads:
//
//   std::string target = "default";   // the step's setting, with its default
//   void addOptions(sim::Options& options, sim::Context&) {
//     options.text("--target", "NAME", target, "What the step works on", checkTarget);
//   }
//   sim::StepRegistration step(500, "mystep", runMyStep, addOptions);
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kalsim/kalsim.h"
#include "options.h"

namespace board {
struct BoardConfig;
}

namespace sim {

// The configuration the device step builds its board from; options may change it before the run.
board::BoardConfig& deviceBoardConfig();

struct Context {
  kalsim::ModuleShell shell;
  // --verbose: steps show more (each register access of a dump, ...).
  bool verbose = false;
  // Steps keep what later steps need here.
  void* board = nullptr;
  void* device = nullptr;
};

struct Step {
  int order;            // steps run in ascending order
  const char* name;
  bool (*run)(Context& context); // false stops the run
  void (*addOptions)(Options& options, Context& context); // the step's options, or null
};

std::vector<Step>& steps();

struct StepRegistration {
  StepRegistration(int order, const char* name, bool (*run)(Context&),
                   void (*addOptions)(Options&, Context&) = nullptr) {
    steps().push_back({order, name, run, addOptions});
  }
};

// Prints one report line of a step: "[step] text".
void report(const char* step, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Prints the kernel log lines captured since the last call.
void flushKernelLog();
// A status code with its meaning, as the program prints every code: "-51256 (operation not
// provided)". The meanings are one table in status_text.cpp.
std::string statusText(int64_t code);

} // namespace sim
