// The command-line program runs a sequence of steps along the main road: load the driver, add a
// simulated board, bring it up, ... Each step lives in its own file and registers itself here.
//
// A step that takes an option adds it in its own file, through the options function of its
// registration: the function adds the option with its help text and a check, and binds it to a
// setting the step keeps in that file. main calls every such function before it parses the command
// line, so the check runs before anything loads. The program is compiled a few files at a time, so
// a step file keeps its names, the registration's included, in a namespace named for the file
// (step_mystep.cpp):
//
//   namespace step_mystep {
//   namespace {
//   std::string target = "default";   // the step's setting, with its default
//   void addOptions(sim::Options& options, sim::Context&) {
//     options.text("--target", "NAME", target, "What the step works on", checkTarget);
//   }
//   sim::StepRegistration step(500, "mystep", runMyStep, addOptions);
//   } // namespace
//   } // namespace step_mystep
//
// --steps NAME,... runs only the named steps and the steps they need. A step needs the device
// step (the driver loaded, the board added, and both taken away at the end) unless its
// registration says otherwise; a registration that only serves other steps names them:
//
//   sim::StepRegistration step(600, "mystep", runMyStep, nullptr, {.needs = ""});         // needs nothing
//   sim::StepRegistration extra(540, "device", showMore, nullptr, {.onlyWith = "p2p"}); // runs for p2p
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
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

// Which steps run with a step when --steps picks some. Registrations that share a name are one
// step (the device's add and remove).
struct StepLinks {
  const char* needs = "device"; // the steps that run with it, each at its own order: "a,b" or ""
  const char* onlyWith = "";    // when set, the registration runs only when one of these steps runs
};

struct Step {
  int order;            // steps run in ascending order
  const char* name;
  bool (*run)(Context& context); // false stops the run
  void (*addOptions)(Options& options, Context& context); // the step's options, or null
  StepLinks links;
};

std::vector<Step>& steps();

struct StepRegistration {
  StepRegistration(int order, const char* name, bool (*run)(Context&),
                   void (*addOptions)(Options&, Context&) = nullptr, StepLinks links = {}) {
    steps().push_back({order, name, run, addOptions, links});
  }
};

// The registrations that run for --steps `list` (comma-separated names): the steps it names and
// the steps they need, in order. "" when every name is a step's, else what is wrong with the list.
std::string selectSteps(const std::vector<Step>& all, const std::string& list, std::vector<Step>& selected);
// The names of the steps, each once, in order: "load, device, ...".
std::string stepNames(const std::vector<Step>& steps);

// A response field's decoded text as every step prints it: the serial number in hexadecimal
// ("0x01D2C3B4", as the bridge step and the device's property show it), any other field as decoded.
std::string fieldText(const std::string& name, const std::string& text);
// A span of the platform clock as the program prints it: "12.3 ms virtual", or "12.3 ms wall" under
// --real-time, where the platform clock is the machine's.
std::string platformTime(uint64_t ns);
// Prints one report line of a step: "[step] text".
void report(const char* step, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Prints the kernel log lines captured since the last call.
void flushKernelLog();
// The parts of the driver whose status codes have meanings of their own: the same number means
// one thing in the flash and another in routing. Platform stands for the platform's and the kernel
// layer's codes, which every part answers in their one meaning unless it has its own.
enum class Part : uint8_t {
  Platform,
  Registry,       // versions and the register-map registry
  RegisterAccess, // the register port, the instruction framework and FIFOs, the read requests
  PeerToPeer,     // the peer-to-peer endpoints and the stream-kernel glue
  Flash,          // the flash controllers, the partition table and the partitions
  FpgaBoard,      // the board object and the FPGA's programming
  FpgaSession,    // the FPGA sessions, their FIFOs, buffers and downloads
  ListMode,
  Device,         // the device object: stages, readiness, self test, the bridge's records
  Reservation,
  Routing,        // routing, its requests and the PXI trigger routing matrix
  Dsp,
  Primitives,     // the primitive framework, the basecard's and the IQ cards' primitives, the CPLD stream
  Engines,        // the engine controls and the engine request families
  Visa,
  Arm,            // register maps by name
  InstructionTargets, // the instruction-framework requests' choice of a session's target
  Count
};

// A set of parts: those that may have answered a status.
class Parts {
public:
  constexpr Parts(Part part) : bits_(1u << static_cast<unsigned>(part)) {}
  static constexpr Parts all() { return Parts((1u << static_cast<unsigned>(Part::Count)) - 1u); }
  constexpr Parts operator|(Parts other) const { return Parts(bits_ | other.bits_); }
  constexpr bool has(Part part) const { return (bits_ & (1u << static_cast<unsigned>(part))) != 0; }

private:
  explicit constexpr Parts(uint32_t bits) : bits_(bits) {}
  uint32_t bits_;
};
constexpr Parts operator|(Part first, Parts second) { return Parts(first) | second; }

// A status code with its meaning in the parts that may have answered it, as the program prints
// every code: "-51256 (operation not provided)". A code that means different things in those
// parts prints each meaning with its part's name: "-1074098093 (flash: no partition table to
// parse; routing: ...)". Without parts, every part may have answered. The meanings are one table
// in status_text.cpp.
std::string statusText(int64_t code, Parts answered);
std::string statusText(int64_t code);
// The device's I/O gate with its meaning: "2 (open)".
std::string gateText(uint32_t gate);
// The parts the operation of that name reaches (its request family's, or the operation's own where
// the family reaches several), so that its status prints the meaning it has there.
Parts operationParts(std::string_view operation);
// The parts a status may come from where the driver hands a failed stage's code on: `parts` (a
// request's operation's, a step's), and every part where the code is one a stage of `device`
// (Context::device) or its FPGA board object holds. A request's entry check, the board object's
// download and a reset answer a failed stage's code, which is that of whatever part of the start
// failed: -1074100462 from a list-mode request is then the instrument FPGA's, not list mode's.
Parts withStages(Parts parts, int64_t code, const void* device);

} // namespace sim
