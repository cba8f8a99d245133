// One multimeter measurement over the device's register maps on the simulated board: the
// calibration primitives are reset (single-ended 266, differential 268), then the input and the
// sample count are stored, written (message 1), the measurement started (message 2) and its value
// read. The settling handlers run on recording stand-in controls. --dmm INPUT[:SAMPLES]: inputs
// 16-36 go to the single-ended multimeter, 37 and 38 to the differential one.
#include <cstdio>
#include <string>

#include "board/board.h"
#include "device_core/device.h"
#include "iq_primitives/iq_dmm_primitives.h"
#include "sim_steps.h"
#include "support/settling_recorder.h"

namespace step_dmm {
namespace {

// The parts of the driver whose codes the step prints: the multimeter primitives.
constexpr sim::Parts kAnswered = sim::Part::Primitives;

using ConfigV1ki::ComponentUID;
using nQXAPALS100::tStatus;
constexpr char kStep[] = "dmm";

// Filled by the option parser and left empty when --dmm is absent, in which case runDmm returns
// true before it looks at the device. The two numbers below are the parsed form of this text and
// are written by checkDmm.
std::string given;  // --dmm
uint32_t input = 0;
uint32_t samples = 0;  // 0: the multimeter's default

// A measurement covers 127 or 255 converter samples on the single-ended multimeter, 2^13 - 1 to
// 2^17 - 1 on the differential one.
bool takesSamples(uint32_t input, uint64_t count) {
  // Expects an input already limited to 16 to 38, so anything not below 37 counts as differential.
  // Zero is not in either list, which keeps 0 free to mean the default in samples.
  if (input < 37) return count == 127 || count == 255;
  return count == 8191 || count == 16383 || count == 32767 || count == 65535 || count == 131071;
}

// Checks the option text and stores the result in input and samples; an empty return means
// accepted. For "37:8191" the colon is at index 2, so input becomes 37 and samples 8191. For "20"
// there is no colon, substr takes the whole text and samples stays 0.
std::string checkDmm(const std::string& text) {
  const size_t colon = text.find(':');
  const std::string first = text.substr(0, colon);
  uint64_t number = 0;
  std::string problem = sim::parseNumber(first, 38, number);
  // parseNumber is given only the upper bound 38, so the lower one is tested here.
  if (problem.empty() && number < 16) problem = "\"" + first + "\" is below 16";
  if (!problem.empty()) {
    return "the input of \"" + text + "\": " + problem +
           "; the inputs are 16 to 36 (single-ended) and 37 or 38 (differential)";
  }
  input = static_cast<uint32_t>(number);
  samples = 0;
  if (colon == std::string::npos) return "";
  problem = sim::parseNumber(text.substr(colon + 1), 131071, number);
  // The bound 131071 is the largest count of either multimeter; takesSamples then narrows it by
  // input. "20:8191" therefore parses as a number but is refused, because input 20 takes 127 or
  // 255.
  if (!problem.empty() || !takesSamples(input, number)) {
    return "the sample count of \"" + text + "\": " + (problem.empty() ? "" : problem + "; ") + "input " +
           std::to_string(input) + " takes " + (input < 37 ? "127 or 255" : "8191, 16383, 32767, 65535 or 131071") +
           " samples";
  }
  samples = static_cast<uint32_t>(number);
  return "";
}

void addOptions(sim::Options& options, sim::Context&) {
  options.idleWithoutOption();
  options.text("--dmm", "INPUT[:SAMPLES]", given,
               "Reset the calibration multimeters over the device's register maps, then measure one input: 16-36 "
               "single-ended (samples 127 or 255, default 255), 37 and 38 differential (8191, 16383, 32767, 65535 "
               "or 131071, default 131071)",
               checkDmm);
}

bool runDmm(sim::Context& context) {
  if (given.empty()) return true;
  // context.device is untyped, and the cast relies on it pointing to this device class. The null
  // test on the next line lets a device that was not started end in the report below instead of a
  // dereference.
  auto* device = static_cast<nQX9713K000::tDeviceRfVyr*>(context.device);
  nQX9713K000::RegisterMapCollection* maps = device != nullptr ? device->getRegisterMapCollection() : nullptr;
  if (maps == nullptr || maps->getIqCal0CpldRegMap() == nullptr) {
    sim::report(kStep, "no calibration card maps (the device is not started, or this variant has none)");
    return false;
  }
  auto& cal = *maps->getIqCal0CpldRegMap();
  auto& outPower = maps->getIqOut0CpldRegMap()->power;
  // Declared ahead of the two primitives that receive their handlers, so the recorders are
  // destroyed after them.
  qxtest::SettlingRecorder settling0, settling1;
  qxhtl::Vector<cbak::iPrimitive::PrimitiveListenerData> listeners;
  const ComponentUID seUid{0x400, 0, 0}, diffUid{0x400, 10, 0};
  tStatus status;
  wqtiqk::IqSingleEndedDMMPrimitive se(&cal.power, &cal.boardCal, &outPower, seUid, {0x400, 1, 0}, {0x400, 2, 0},
                                       listeners, &settling0.handler(), status);
  wqtiqk::IqDifferentialDMMPrimitive diff(&cal.power, &cal.dmm.dmm, &outPower, diffUid, {0x400, 12, 0},
                                          {0x400, 13, 0}, 268, 1, listeners, &settling1.handler(), status);
  // Both multimeters are reset whichever one is measured, and the same status runs on through the
  // measurement.
  se.reset(status);
  diff.reset(status);

  const bool differential = input == 37 || input == 38;
  // The arms of the conditional have different types, so one is cast to the common base; the rest
  // of the measurement then needs no further case for the calls on the meter.
  wqtiqk::IqDMMPrimitiveBase& meter = differential ? static_cast<wqtiqk::IqDMMPrimitiveBase&>(diff) : se;
  const uint32_t id = differential ? 268 : 266;
  const ComponentUID uid = meter.getUid();
  const ConfigV1ki::SwitchSetting selection{input, uid};
  meter.ConfigV1_setSwitches(id, &selection, 1, status);
  // Without a requested count setNumSamples is not called and the multimeter keeps its own
  // default.
  if (samples != 0) {
    const wqtiqk::SampleCountSetting count{uid, samples};
    meter.setNumSamples(&count, 1, status);
  }
  meter.ConfigV1_sendMessage(id, ConfigV1_MessageType{1}, status);
  meter.ConfigV1_sendMessage(id, ConfigV1_MessageType{2}, status);
  qxfxptype::Number values[4];
  uint32_t returned = 0;
  // The differential multimeter is asked for four values and the single-ended one for one, which
  // is why the array has four places. Only the first value is printed.
  meter.getADCSamples(&uid, values, differential ? 4 : 1, &returned, status);

  // Stays "none" if inputCode finds no code for a single-ended input. On the differential
  // multimeter input 37 prints as 0 and 38 as 1.
  char code[16] = "none";
  uint32_t selectionCode = 0;
  if (differential) {
    std::snprintf(code, sizeof code, "%u", input == 38 ? 1u : 0u);
  } else if (wqtiqk::IqSingleEndedDMMPrimitive::inputCode(input, selectionCode)) {
    std::snprintf(code, sizeof code, "0x%02X", selectionCode);
  }
  sim::report(kStep, "dmm %u (code %s): %u samples, measurement time %u us, raw %lld, returned %u, status %s", input,
              code, meter.getNumSamples(), meter.measurementTimeUs(meter.getNumSamples()),
              static_cast<long long>(values[0].raw()), returned, sim::statusText(status.getCode(), kAnswered).c_str());
  // The report comes before this result, so a failed measurement still prints its values and
  // status.
  return status.isNotFatal();
}

sim::StepRegistration dmm(455, kStep, runDmm, addOptions);

} // namespace
} // namespace step_dmm
