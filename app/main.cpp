// qx9713k-sim: loads the driver into the user-space platform layer on a simulated board and walks
// the main road step by step, reporting each step with its status.
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <set>

#include "sim_steps.h"

namespace sim {

// A local static is built on first use, so code that adds a step during static initialisation
// finds the list ready, whatever order the source files initialise in.
std::vector<Step>& steps() {
  static std::vector<Step> all;
  return all;
}

namespace {

// The names of a comma-separated list, empty ones included.
std::vector<std::string> splitNames(const std::string& list) {
  // There is always one name more than there are commas: "a,,b" gives "a", "" and "b", and an
  // empty list gives a single empty name.
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t comma = list.find(','); comma != std::string::npos; comma = list.find(',', start)) {
    names.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  names.push_back(list.substr(start));
  return names;
}

bool anyIn(const char* list, const std::set<std::string>& names) {
  for (const std::string& name : splitNames(list)) {
    if (names.count(name) != 0) return true;
  }
  return false;
}

} // namespace

// Returns an empty text on success, else the reason. On an error selected is left as it was; on
// success it holds the registrations in the order of all, not in the order they were named.
std::string selectSteps(const std::vector<Step>& all, const std::string& list, std::vector<Step>& selected) {
  std::set<std::string> known;
  for (const Step& step : all) known.insert(step.name);
  const std::vector<std::string> wanted = splitNames(list);
  for (size_t i = 0; i < wanted.size(); ++i) {
    // Positions count from 1 for the user, so "a,,b" reports step 2.
    if (wanted[i].empty()) return "step " + std::to_string(i + 1) + " is empty";
    if (known.count(wanted[i]) == 0) return "no step \"" + wanted[i] + "\"; the steps are " + stepNames(all);
  }
  // Grow the set by what every registration that runs needs, until nothing more is added.
  std::set<std::string> chosen(wanted.begin(), wanted.end());
  // A name can have several registrations, and one with an onlyWith list runs only when a step of
  // that list is chosen too. The set is captured by reference, so the answer can change from no to
  // yes while the set grows.
  auto runs = [&chosen](const Step& step) {
    return chosen.count(step.name) != 0 && (*step.links.onlyWith == '\0' || anyIn(step.links.onlyWith, chosen));
  };
  // One pass is not enough when a needed step stands earlier in the list. With A, B, C in order, C
  // needing B and B needing A, choosing C adds B in the first pass and A in the second; the third
  // adds nothing and ends the loop. Names are only ever added, so it must end.
  for (size_t before = 0; before != chosen.size();) {
    before = chosen.size();
    for (const Step& step : all) {
      if (!runs(step) || *step.links.needs == '\0') continue;
      for (const std::string& name : splitNames(step.links.needs)) chosen.insert(name);
    }
  }
  selected.clear();
  for (const Step& step : all) {
    if (runs(step)) selected.push_back(step);
  }
  return "";
}

namespace {

// The names of the steps, each once, in order.
std::vector<std::string> namesOf(const std::vector<Step>& steps) {
  std::vector<std::string> names;
  for (const Step& step : steps) {
    // A linear search instead of a set, because the names have to keep the order of their first
    // appearance.
    if (std::find(names.begin(), names.end(), step.name) == names.end()) names.push_back(step.name);
  }
  return names;
}

} // namespace

std::string stepNames(const std::vector<Step>& steps) {
  const std::vector<std::string> names = namesOf(steps);
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Only serialNumber changes: its decimal text becomes at least eight hex digits, so "4660" gives
// 0x00001234. Text that does not start with a number gives 0x00000000.
std::string fieldText(const std::string& name, const std::string& text) {
  if (name != "serialNumber") return text;
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%08llX", std::strtoull(text.c_str(), nullptr, 10));
  return hex;
}

// Nanoseconds to milliseconds with one decimal, so 2500000 gives "2.5 ms" followed by the clock in
// use.
std::string platformTime(uint64_t ns) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f ms %s", static_cast<double>(ns) / 1e6,
                kalsim::clock::mode() == kalsim::TimeMode::Virtual ? "virtual" : "wall");
  return text;
}

// The arguments go to vprintf unchecked, so they must match the format; a std::string has to be
// passed as c_str(). The line break is added here.
void report(const char* step, const char* format, ...) {
  std::printf("[%-10s] ", step);
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
  std::printf("\n");
}

// Prints only what was logged since the last call. shown follows the current length, so if the log
// has become shorter nothing is printed and counting goes on from the new end.
void flushKernelLog() {
  static size_t shown = 0;
  const std::vector<std::string> lines = kalsim::log::lines();
  for (size_t i = shown; i < lines.size(); ++i) {
    // A copy, so that trailing line breaks can be cut off before printf adds its own.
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
  // Stable, so steps with the same order value keep the order in which they were registered.
  std::stable_sort(steps.begin(), steps.end(), [](const sim::Step& a, const sim::Step& b) { return a.order < b.order; });

  // Every option is known and checked before anything loads.
  bool realTime = false;
  std::string onlySteps;
  // Every step runs unless --steps is given; its callback below then replaces this list.
  std::vector<sim::Step> selected = steps;
  sim::Options options("qx9713k-sim",
                       "Loads the qx9713k driver into the user-space platform layer on a simulated PXIe-9713 and "
                       "walks the main road step by step, reporting each step as [step] lines.");
  options.flag("--real-time", realTime,
               "Run on the machine's clock instead of virtual time: the times the steps print are then wall time");
  options.flag("--verbose", context.verbose,
               "Show more: each bus access of the register-map dump, with what it reaches");
  options.text("--steps", "NAME[,NAME...]", onlySteps,
               "Run only these steps and the steps they need, each at its place on the main road (default: every "
               "step; an option of a step it leaves out is a usage error, and so is a step named without the option "
               "it does nothing without). The steps: " + sim::stepNames(steps),
               [&](const std::string& list) { return sim::selectSteps(steps, list, selected); });
  // Goes through all steps and not just the selected ones, because --steps has not been parsed
  // yet. A step registered twice may leave addOptions null in one of its entries.
  for (const sim::Step& step : steps) {
    if (step.addOptions == nullptr) continue;
    options.group(std::string("Options of the ") + step.name + " step", step.name);
    step.addOptions(options, context);
  }
  // An option of a step that --steps leaves out would do nothing.
  options.requireSteps([&](const std::string& step) -> std::string {
    for (const sim::Step& chosen : selected) {
      if (step == chosen.name) return "";
    }
    return "which --steps " + onlySteps + " does not run; add " + step + " to the list";
  });
  options.namedSteps([&](const std::string& step) {
    const std::vector<std::string> named = sim::splitNames(onlySteps);
    return !onlySteps.empty() && std::find(named.begin(), named.end(), step) != named.end();
  });
  // A value of 0 or more ends the program with that exit code, before the platform is reset or any
  // step has run; a negative one means carry on.
  const int exitCode = options.parse(argc, argv);
  if (exitCode >= 0) return exitCode;

  kalsim::reset();
  // Set after the reset and before the first step, so that all steps run on the same kind of
  // clock.
  kalsim::clock::setMode(realTime ? kalsim::TimeMode::Real : kalsim::TimeMode::Virtual);
  // A step registered twice (the device's add and remove) counts once.
  const size_t stepCount = sim::namesOf(steps).size();
  if (onlySteps.empty()) {
    std::printf("qx9713k-sim: %zu steps on a simulated PXIe-9713 (%s time)\n", stepCount,
                realTime ? "real" : "virtual");
  } else {
    std::printf("qx9713k-sim: %zu of %zu steps on a simulated PXIe-9713 (%s time), --steps %s: %s\n",
                sim::namesOf(selected).size(), stepCount, realTime ? "real" : "virtual", onlySteps.c_str(),
                sim::stepNames(selected).c_str());
  }
  for (const sim::Step& step : selected) {
    const bool ok = step.run(context);
    // Flushed before the result is looked at, so a failing step's kernel messages stand above its
    // FAILED line.
    sim::flushKernelLog();
    if (!ok) {
      sim::report(step.name, "FAILED");
      // Later steps do not run after a failure, so a driver that is still loaded is unloaded here.
      if (context.shell.loaded()) context.shell.unload();
      return 1;
    }
  }
  std::printf("qx9713k-sim: all steps passed\n");
  return 0;
}
