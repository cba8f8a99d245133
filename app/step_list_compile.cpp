// --list-compile STEPS: a list program made from requests alone, on the started device. A user file
// of the instrument interface binds its session's list-mode session on the generation engine's
// list engine and a digital-gain session at 2400.0/1620.0/1613.0, compiles STEPS steps that each
// commit another gain (0.5, 0.25, ...), fetches the program and initiates the list; its words are
// printed and the board's list engine of the generation engine runs it. The gain
// block's registers must then be what the same commits leave, sent directly from a second user
// file on the block as it was.
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/fpga/list_engine.h"
#include "kalsim/user.h"
#include "register_access/listmode/pcode/assembler.h"
#include "request_interface/operations.h"
#include "sim_steps.h"

namespace step_list_compile {
namespace {

namespace ops = nQX9713K000::nRequests;

constexpr char kStep[] = "list-comp";
constexpr char kInterface[] = "qx9713k_qx9713k";
constexpr uint8_t kGenerationSubsystem = 1;
constexpr uint64_t kGainBase = 0x1000;       // the generation engine's first gain block
constexpr uint64_t kGainRegisters = 0x40;

const uint32_t kGenerationList[] = {2400, 2404};
const uint32_t kGenerationGain[] = {2400, 1620, 1613};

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
  options.idleWithoutOption();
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

uint64_t callerAddress(const void* memory) { return reinterpret_cast<uint64_t>(memory); }

// One user file of the instrument interface: the device gives it a session of its own.
class Requests {
public:
  Requests() { opened = file.open(kInterface); }
  ~Requests() { file.close(); }
  int32_t opened = 0;

  // The response's status, or the call's when the call itself failed.
  template <class Op>
  int32_t send(typename Op::Request request, typename Op::Response& response) {
    std::memset(&response, 0, sizeof response);
    const int32_t call = file.request(Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize);
    return call != 0 ? call : response.status;
  }
  template <class Op>
  int32_t send(typename Op::Request request) {
    typename Op::Response response;
    return send<Op>(request, response);
  }

  int32_t bindGain() {
    return send<ops::digitalgain_setSessionContext>({callerAddress(kGenerationGain), 3, 0});
  }
  int32_t commitGain(uint64_t step) {
    const int32_t code = send<ops::digitalgain_deployGainSettings>({0, gainOf(step), gainOf(step), 0});
    return code != 0 ? code : send<ops::digitalgain_sendMessage>({0, 1, 0});
  }

private:
  kalsim::user::File file;
};

// Runs the program on the board's list engine of the generation engine (element 2404).
board::fpga::ListEngine::RunResult runOnBoard(board::fpga::Fpga& fpga, const std::vector<uint64_t>& program) {
  std::lock_guard<std::recursive_mutex> guard(fpga.lock());
  board::fpga::ListEngine* engine = fpga.listEngines().engine(kGenerationSubsystem);
  if (engine == nullptr) {
    board::fpga::ListEngine::RunResult none;
    none.ok = false;
    none.error = "the board has no list engine on the generation engine";
    return none;
  }
  return engine->run(program);
}

// The started device the requests go to: a failed stage's code, which a request's entry check hands
// on, prints in every part's meaning.
const void* device = nullptr;

// A request's code: list mode's, the digital gain's or the instruction framework's under them, or a
// failed stage's.
bool failed(const char* what, int32_t code) {
  if (code == 0) return false;
  const sim::Parts parts = sim::Part::ListMode | sim::Part::Dsp | sim::Part::RegisterAccess;
  sim::report(kStep, "%s: %s", what, sim::statusText(code, sim::withStages(parts, code, device)).c_str());
  return true;
}

// The gain block's registers. The board runs the instruction FIFO's words as they are stored, so
// everything the driver posted is in them.
std::vector<uint64_t> gainRegisters(board::fpga::Fpga& fpga) {
  std::lock_guard<std::recursive_mutex> guard(fpga.lock());
  std::vector<uint64_t> words;
  for (uint64_t r = 0; r < kGainRegisters; ++r) words.push_back(fpga.engine().peek(kGenerationSubsystem, kGainBase + r));
  return words;
}

void setGainRegisters(board::fpga::Fpga& fpga, const std::vector<uint64_t>& words) {
  std::lock_guard<std::recursive_mutex> guard(fpga.lock());
  for (uint64_t r = 0; r < kGainRegisters; ++r) fpga.engine().poke(kGenerationSubsystem, kGainBase + r, words[r]);
}

void printProgram(const std::vector<uint64_t>& program) {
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
}

// Bind, compile, fetch: the program, or nothing after a failure (reported).
std::optional<std::vector<uint64_t>> compile(Requests& requests) {
  if (failed("list-mode bind at 2400.0/2404.0",
             requests.send<ops::listmode_setContext>({callerAddress(kGenerationList), 2, 0})) ||
      failed("digital-gain bind at 2400.0/1620.0/1613.0", requests.bindGain())) {
    return std::nullopt;
  }
  sim::report(kStep, "list-mode session bound at 2400.0/2404.0 (generation list engine), digital-gain session at "
                     "2400.0/1620.0/1613.0");
  if (failed("start of the compile", requests.send<ops::listmode_startCommitSnooping>({0}))) return std::nullopt;
  for (uint64_t step = 0; step < stepCount; ++step) {
    if (failed("list step", requests.send<ops::listmode_setListStepUnderCompile>({step, 0}))) return std::nullopt;
    if (failed("gain commit", requests.commitGain(step))) return std::nullopt;
    const double gain = 0.5 / static_cast<double>(uint64_t{1} << step);
    sim::report(kStep, "step %llu: gain %g/%g committed", static_cast<unsigned long long>(step), gain, gain);
  }
  if (failed("stop of the compile", requests.send<ops::listmode_stopCommitSnooping>({0}))) return std::nullopt;
  ops::listmode_getBufferSizeInElements::Response size;
  if (failed("program size", requests.send<ops::listmode_getBufferSizeInElements>({0}, size))) return std::nullopt;
  std::vector<uint64_t> program(size.words);
  if (failed("program fetch", requests.send<ops::listmode_getBufferContents>(
                                  {callerAddress(program.data()), static_cast<uint32_t>(program.size()), 0})) ||
      failed("list initiate", requests.send<ops::listmode_initiate>({0}))) {
    return std::nullopt;
  }
  sim::report(kStep, "list initiated");
  return program;
}

bool runListCompile(sim::Context& context) {
  if (stepsText.empty()) return true;
  auto* simulated = static_cast<board::Board*>(context.board);
  if (simulated == nullptr || context.device == nullptr) {
    sim::report(kStep, "no started device takes requests");
    return false;
  }
  device = context.device;
  board::fpga::Fpga& fpga = simulated->fpga();
  sim::report(kStep, "on the started device, through user files of %s", kInterface);

  const std::vector<uint64_t> before = gainRegisters(fpga);
  bool untouched = false;
  board::fpga::ListEngine::RunResult run;
  {
    // The list session goes (and aborts its list) when the file closes.
    Requests requests;
    if (failed("opening the instrument interface", requests.opened)) return false;
    const std::optional<std::vector<uint64_t>> program = compile(requests);
    if (!program) return false;
    untouched = gainRegisters(fpga) == before;
    sim::report(kStep, "program: %zu words (the gain block %s during the compile)", program->size(),
                untouched ? "untouched" : "WRITTEN");
    printProgram(*program);
    run = runOnBoard(fpga, *program);
  }
  if (!run.ok) sim::report(kStep, "the list engine stopped: %s", run.error.c_str());
  const std::vector<uint64_t> replayed = gainRegisters(fpga);

  // The same commits made directly, on the block as it was before the run.
  setGainRegisters(fpga, before);
  {
    Requests direct;
    if (failed("opening the instrument interface", direct.opened) ||
        failed("direct digital-gain bind", direct.bindGain())) {
      return false;
    }
    for (uint64_t step = 0; step < stepCount; ++step) {
      if (failed("direct gain commit", direct.commitGain(step))) return false;
    }
  }
  const bool same = run.ok && untouched && gainRegisters(fpga) == replayed;
  sim::report(kStep, "list run leaves the same registers as the direct commits: %s", same ? "yes" : "no");
  return same;
}

sim::StepRegistration listCompile(620, kStep, runListCompile, addOptions);

} // namespace
} // namespace step_list_compile
