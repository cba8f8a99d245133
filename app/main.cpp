// qx9713k-sim: loads the driver into the user-space platform layer on a simulated board and walks
// the main road step by step, reporting each step with its status.
#include <algorithm>
#include <cstdarg>
#include <cstring>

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
  bool virtualTime = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--real-time") == 0) {
      virtualTime = false;
    } else if (std::strcmp(argv[i], "--verbose") == 0) {
      context.verbose = true;
    } else if (std::strcmp(argv[i], "--regmap") == 0 && i + 1 < argc) {
      context.regmap = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--real-time] [--verbose] [--regmap NAME[@BASE]]\n", argv[0]);
      return 2;
    }
  }
  kalsim::reset();
  kalsim::clock::setMode(virtualTime ? kalsim::TimeMode::Virtual : kalsim::TimeMode::Real);

  std::vector<sim::Step> steps = sim::steps();
  std::stable_sort(steps.begin(), steps.end(), [](const sim::Step& a, const sim::Step& b) { return a.order < b.order; });
  std::printf("qx9713k-sim: %zu steps on a simulated PXIe-9713 (%s time)\n", steps.size(),
              virtualTime ? "virtual" : "real");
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
