// --list-compile STEPS: a list program made from requests alone. A user session binds a list-mode
// session on the generation engine's list engine and a digital-gain session at
// 2400.0/1620.0/1613.0, compiles STEPS steps that each commit another gain (0.5, 0.25, ...), and
// fetches the program; its words are printed, the simulated list engine runs it, and the gain
// block's registers must then be what the same commits made directly leave on a second FPGA.
// The requests go through the instrument interface to the device's own sessions, on the stand-in
// engine device the tests use (tests/support/engine_device.h): the device's start does not load
// the instrument FPGA yet.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "register_access/listmode/pcode/assembler.h"
#include "sim_steps.h"
#include "support/engine_device.h"

namespace {

namespace ops = nQX9713K000::nRequests;
using sftest::CallerPath;
using sftest::tDeviceRfVyrSession;
using sftest::tEventDescriptor;
using sftest::tStatus;

constexpr char kStep[] = "list-comp";
constexpr uint8_t kGenerationSubsystem = 1;
constexpr uint64_t kGainBase = 0x1000;  // the generation engine's first gain block
constexpr uint64_t kGainRegisters = 0x40;

const CallerPath kGenerationList = {{2400, 0}, {2404, 0}};
const CallerPath kGenerationGain = {{2400, 0}, {1620, 0}, {1613, 0}};

// --list-compile: the number of steps; empty: the step does not run.
std::string stepsText;
uint64_t stepCount = 0;

std::string checkSteps(const std::string& text) {
  uint64_t value = 0;
  const std::string why = sim::parseNumber(text, 0xFFFFFFFF, value);
  if (!why.empty()) return why;
  if (value < 1 || value > 4) return "STEPS is " + text + ", not 1 to 4";
  stepCount = value;
  return "";
}

void addOptions(sim::Options& options, sim::Context&) {
  options.text("--list-compile", "STEPS", stepsText,
               "Compile STEPS (1 to 4) list steps from requests alone, each committing another digital gain "
               "(0.5, 0.25, ...) at 2400.0/1620.0/1613.0, print the program and run it on the simulated list engine",
               checkSteps);
}

// The gain of step `step`, as a request carries it: signed 24 bits with 3 integer bits.
ops::Number gainOf(uint64_t step) {
  ops::Number number{};
  number.raw = int64_t{0x100000} >> step;
  number.format = {1, 24, 3};
  return number;
}

// The stand-in device over a fresh simulated FPGA, started, with one user session.
class Rig {
public:
  Rig() {
    side.emplace();
    tStatus status;
    device = new sftest::EngineDevice(status);
    device->side = &*side;
    device->resources = side->holder.get();
    sftest::tDeviceCore::tPnPState ready = sftest::tDeviceCore::kPnPStateReady;
    if (status.isFatal() || side->setupCode != 0 || side->holder == nullptr ||
        !device->transitionTo(tEventDescriptor(), ready, 0, false, status)) {
      return;
    }
    sftest::tSession* opened = device->openSession(tEventDescriptor(), &device->instrument, status);
    if (status.isNotFatal()) session = static_cast<tDeviceRfVyrSession*>(opened);
  }
  ~Rig() {
    if (session != nullptr) device->closeSession(tEventDescriptor(session), session);
    sftest::tDevice::stopDeviceCallback(device);
    sftest::tDevice::destroyDeviceCallback(device);
  }
  bool ready() const { return session != nullptr; }

  // The response's status (or the call's, when the call itself failed).
  template <class Op>
  int32_t send(typename Op::Request request, typename Op::Response& response) {
    std::memset(&response, 0, sizeof response);
    tStatus status;
    device->instrument.decodeIOControl(tEventDescriptor(session), Op::kCode, reinterpret_cast<uint64_t>(&request),
                                       Op::kRequestSize, reinterpret_cast<uint64_t>(&response), Op::kResponseSize,
                                       status);
    return status.isFatal() ? static_cast<int32_t>(status.getCode()) : response.status;
  }
  template <class Op>
  int32_t send(typename Op::Request request) {
    typename Op::Response response;
    return send<Op>(request, response);
  }

  int32_t commitGain(uint64_t step) {
    const int32_t code = send<ops::digitalgain_deployGainSettings>({0, gainOf(step), gainOf(step), 0});
    return code != 0 ? code : send<ops::digitalgain_sendMessage>({0, 1, 0});
  }
  std::vector<uint64_t> gainRegisters() {
    std::vector<uint64_t> words;
    for (uint64_t r = 0; r < kGainRegisters; ++r) words.push_back(side->at(kGenerationSubsystem, kGainBase + r));
    return words;
  }

  std::optional<sftest::EngineSide> side;
  sftest::EngineDevice* device = nullptr;
  tDeviceRfVyrSession* session = nullptr;
};

bool failed(const char* what, int32_t code) {
  if (code == 0) return false;
  sim::report(kStep, "%s: %s", what, sim::statusText(code).c_str());
  return true;
}

bool runListCompile(sim::Context&) {
  if (stepsText.empty()) return true;
  sim::report(kStep, "on the stand-in engine device: the device's sessions and instrument requests over a simulated "
                     "FPGA (the device does not load its instrument FPGA yet)");

  // The same commits made directly, on a FPGA of their own.
  std::vector<uint64_t> direct;
  {
    Rig rig;
    if (!rig.ready()) {
      sim::report(kStep, "the stand-in device did not start");
      return false;
    }
    if (failed("direct digital-gain bind", rig.send<ops::digitalgain_setSessionContext>(
                                              {kGenerationGain.address(), kGenerationGain.count(), 0}))) {
      return false;
    }
    for (uint64_t step = 0; step < stepCount; ++step) {
      if (failed("direct gain commit", rig.commitGain(step))) return false;
    }
    direct = rig.gainRegisters();
  }

  Rig rig;
  if (!rig.ready()) {
    sim::report(kStep, "the stand-in device did not start");
    return false;
  }
  if (failed("list-mode bind at 2400.0/2404.0", rig.send<ops::listmode_setContext>(
                                                  {kGenerationList.address(), kGenerationList.count(), 0})) ||
      failed("digital-gain bind at 2400.0/1620.0/1613.0",
             rig.send<ops::digitalgain_setSessionContext>({kGenerationGain.address(), kGenerationGain.count(), 0}))) {
    return false;
  }
  sim::report(kStep, "list-mode session bound at 2400.0/2404.0 (generation list engine), digital-gain session at "
                     "2400.0/1620.0/1613.0");
  if (failed("start of the compile", rig.send<ops::listmode_startCommitSnooping>({0}))) return false;
  for (uint64_t step = 0; step < stepCount; ++step) {
    if (failed("list step", rig.send<ops::listmode_setListStepUnderCompile>({step, 0}))) return false;
    if (failed("gain commit", rig.commitGain(step))) return false;
    const double gain = 0.5 / static_cast<double>(uint64_t{1} << step);
    sim::report(kStep, "step %llu: gain %g/%g committed", static_cast<unsigned long long>(step), gain, gain);
  }
  if (failed("stop of the compile", rig.send<ops::listmode_stopCommitSnooping>({0}))) return false;
  ops::listmode_getBufferSizeInElements::Response size;
  if (failed("program size", rig.send<ops::listmode_getBufferSizeInElements>({0}, size))) return false;
  std::vector<uint64_t> program(size.words);
  if (failed("program fetch", rig.send<ops::listmode_getBufferContents>(
                                  {reinterpret_cast<uint64_t>(program.data()), static_cast<uint32_t>(program.size()), 0}))) {
    return false;
  }
  const bool untouched = rig.gainRegisters() == std::vector<uint64_t>(kGainRegisters, 0);
  sim::report(kStep, "program: %zu words (the gain block %s during the compile)", program.size(),
              untouched ? "untouched" : "WRITTEN");
  for (size_t i = 0; i + 1 < program.size(); i += 2) {
    const listmodek::pcode::ListInstruction instruction =
        listmodek::pcode::ListInstruction::fromWords(program[i], program[i + 1]);
    sim::report(kStep, "  %4zu: 0x%016llx 0x%016llx  opcode %u subsystem %u address 0x%x", i,
                static_cast<unsigned long long>(program[i]), static_cast<unsigned long long>(program[i + 1]),
                instruction.opcode, instruction.subsystem, instruction.address);
  }
  if (program.size() % 2 != 0) {
    sim::report(kStep, "  %4zu: 0x%016llx", program.size() - 1, static_cast<unsigned long long>(program.back()));
  }

  const board::fpga::ListEngine::RunResult run = rig.side->engine.generationList.run(program);
  if (!run.ok) sim::report(kStep, "the list engine stopped: %s", run.error.c_str());
  const bool same = run.ok && untouched && rig.gainRegisters() == direct;
  sim::report(kStep, "list run leaves the same registers as the direct commits: %s", same ? "yes" : "no");
  return same;
}

sim::StepRegistration listCompile(620, kStep, runListCompile, addOptions, {.needs = "load"});

} // namespace
