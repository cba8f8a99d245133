// qx9713k-sim: loads the driver into the user-space platform layer on a simulated board and walks
// the main road step by step, reporting each step with its status.
#include <algorithm>
#include <cstdarg>

#include "sim_steps.h"

namespace sim {

std::vector<Step>& steps() {
  static std::vector<Step> all;
  return all;
}

void report(const char* step, const char* format, ...) {
  std::printf("[%-10s] ", step);
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
  std::printf("\n");
}

void flushKernelLog() {
  static size_t shown = 0;
  const std::vector<std::string> lines = kalsim::log::lines();
  for (size_t i = shown; i < lines.size(); ++i) {
    std::string line = lines[i];
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::printf("    kernel log: %s\n", line.c_str());
  }
  shown = lines.size();
}

} // namespace sim

int main(int argc, char** argv) {
  sim::Context context;
  std::vector<sim::Step> steps = sim::steps();
  std::stable_sort(steps.begin(), steps.end(), [](const sim::Step& a, const sim::Step& b) { return a.order < b.order; });

  // Every option is known and checked before anything loads.
  bool realTime = false;
  sim::Options options("qx9713k-sim",
                       "Loads the qx9713k driver into the user-space platform layer on a simulated PXIe-9713 and "
                       "walks the main road step by step, reporting each step as [step] lines.");
  options.flag("--real-time", realTime, "Run on the machine's clock instead of virtual time");
  options.flag("--verbose", context.verbose,
               "Show more: each bus access of the register-map dump, with what it reaches");
  for (const sim::Step& step : steps) {
    if (step.addOptions == nullptr) continue;
    options.group(std::string("Options of the ") + step.name + " step");
    step.addOptions(options, context);
  }
  const int exitCode = options.parse(argc, argv);
  if (exitCode >= 0) return exitCode;

  kalsim::reset();
  kalsim::clock::setMode(realTime ? kalsim::TimeMode::Real : kalsim::TimeMode::Virtual);
  std::printf("qx9713k-sim: %zu steps on a simulated PXIe-9713 (%s time)\n", steps.size(),
              realTime ? "real" : "virtual");
  for (const sim::Step& step : steps) {
    const bool ok = step.run(context);
    sim::flushKernelLog();
    if (!ok) {
      sim::report(step.name, "FAILED");
      if (context.shell.loaded()) context.shell.unload();
      return 1;
    }
  }
  std::printf("qx9713k-sim: all steps passed\n");
  return 0;
}
