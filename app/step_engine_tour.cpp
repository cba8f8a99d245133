// --engine-tour gen|acq: takes the engine request families through one engine of the started
// device, as user mode sends them (one user file of the instrument interface, so the contexts the
// tour binds stay with its session): bind the trigger and timer contexts, program a trigger and
// send a software trigger, read the data path's status, reset and commit the engine, bind the Zelk
// context and configure Zelk twice. Each request prints its status and the number of instructions
// the FPGA executed for it.
#include <cstdio>
#include <string>
#include <vector>

#include "board/board.h"
#include "kalsim/user.h"
#include "qxclient/client.h"
#include "sim_steps.h"

namespace step_engine_tour {
namespace {

constexpr char kStep[] = "tour";

const qxclient::Client& client() {
  static const qxclient::Client instance;
  return instance;
}

// --engine-tour: the engine the tour takes, or "" for no tour.
std::string engine;

std::string checkEngine(const std::string& text) {
  if (text == "gen" || text == "acq") return "";
  return "\"" + text + "\" is not an engine; the engines are gen and acq";
}

void addOptions(sim::Options& options, sim::Context&) {
  options.idleWithoutOption();
  options.text("--engine-tour", "gen|acq", engine,
               "Send the engine request families' tour to the generation (gen) or acquisition (acq) engine: bind "
               "the trigger and timer contexts, program a trigger and send a software trigger, check the data path, "
               "reset and commit the engine, bind the Zelk context and configure Zelk twice; print each request's "
               "status and the FPGA instructions it caused",
               checkEngine);
}

struct Request {
  const char* name;
  std::vector<std::string> fields;
  const char* path; // the bound path, shown, for a bind
};

// The tour of one engine. The trigger controls sit below the engine, the timer events at the
// root; the Zelk context is the engine itself.
std::vector<Request> tourOf(bool generation) {
  if (generation) {
    return {
        {"trig_setSessionContext", {"path=2400,2402"}, "2400.0/2402.0"},
        {"timer_setContext", {"path=2405"}, "2405.0"},
        {"trig_programTrigger", {"triggerId=1", "settings.edge=1"}, nullptr},
        {"trig_sendSoftwareTrigger", {"triggerId=1"}, nullptr},
        {"datapath_checkStatus", {"subsystem=1"}, nullptr},
        {"wgen_reset", {}, nullptr},
        {"wgen_commit", {"force=0"}, nullptr},
        {"zelksync_setSessionContext", {"path=2400"}, "2400.0"},
        {"zelksync_configureZelk", {"setting0=1", "setting1=2"}, nullptr},
        {"zelksync_configureZelk", {"setting0=1", "setting1=2"}, nullptr},
    };
  }
  return {
      {"trig_setSessionContext", {"path=2401,2403"}, "2401.0/2403.0"},
      {"timer_setContext", {"path=2405"}, "2405.0"},
      {"trig_programTrigger", {"triggerId=0xFFFFFFFF", "settings.edge=1"}, nullptr}, // trigger -1
      {"trig_sendSoftwareTrigger", {"triggerId=0xFFFFFFFF"}, nullptr},
      {"datapath_checkStatus", {"subsystem=0"}, nullptr},
      {"mra_getTraits", {"refresh=1"}, nullptr},
      {"mra_reset", {}, nullptr},
      {"mra_commit", {"force=0"}, nullptr},
      {"zelksync_setSessionContext", {"path=2401"}, "2401.0"},
      {"zelksync_configureZelk", {"setting0=1", "setting1=2"}, nullptr},
      {"zelksync_configureZelk", {"setting0=1", "setting1=2"}, nullptr},
  };
}

// Sends one request through the open file and prints its status and the instructions the FPGA
// executed for it. False when the transport refused it.
bool send(kalsim::user::File& file, board::fpga::InstructionEngine& fpga, const Request& entry, const void* device) {
  const qxclient::Operation operation = client().operation(*client().find(entry.name));
  std::vector<uint8_t> request;
  qxclient::CallerMemory memory;
  std::string error;
  if (!client().encode(operation, entry.fields, request, memory, error)) {
    sim::report(kStep, "%s: %s", entry.name, error.c_str());
    return false;
  }
  fpga.clearExecuted();
  fpga.setRecording(true);
  const qxclient::Client::Reply reply = client().send(file, operation, request);
  fpga.setRecording(false);
  const size_t instructions = fpga.executed().size();
  fpga.clearExecuted();
  const std::string path = entry.path != nullptr ? std::string(", path ") + entry.path : "";
  if (reply.callStatus != 0) {
    sim::report(kStep, "%s: call status %s%s", entry.name,
                sim::statusText(reply.callStatus, sim::Part::Platform).c_str(), path.c_str());
    return false;
  }
  sim::report(kStep, "%s: status %s, %zu FPGA instruction%s%s", entry.name,
              sim::statusText(reply.status(operation),
                              sim::withStages(sim::operationParts(entry.name), reply.status(operation), device))
                  .c_str(),
              instructions, instructions == 1 ? "" : "s", path.c_str());
  return true;
}

bool runTour(sim::Context& context) {
  if (engine.empty()) return true;
  auto* simulated = static_cast<board::Board*>(context.board);
  if (simulated == nullptr || context.device == nullptr) {
    sim::report(kStep, "no started device takes requests");
    return false;
  }
  const bool generation = engine == "gen";
  sim::report(kStep, "the %s engine", generation ? "generation" : "acquisition");
  kalsim::user::File file;
  const char* interface = client().operation(*client().find("trig_setSessionContext")).interface().name;
  const int32_t opened = file.open(interface);
  if (opened != 0) {
    sim::report(kStep, "opening %s gave %s", interface, sim::statusText(opened, sim::Part::Device).c_str());
    return false;
  }
  board::fpga::InstructionEngine& fpga = simulated->fpga().engine();
  bool sent = true;
  for (const Request& entry : tourOf(generation)) sent = send(file, fpga, entry, context.device) && sent;
  file.close();
  return sent;
}

sim::StepRegistration tour(765, kStep, runTour, addOptions);

} // namespace
} // namespace step_engine_tour
