// Basecard bring-up steps on the device's register maps (the device started), in virtual time:
// --bringup picks them, in its order: the endpoint links (core baseband, then the four daughter
// cards), the sensors (monitor set-up, die and board temperatures, power), the power sequencing,
// the basecard clock (cold bring-up, then its identity and clocking status), the reference outputs,
// the DAC, the ADC and the JESD204 links (each runs only when named; the links need the clock's and
// converters' steps before them) and the calibration card's reset (its LMK04828 trace, MAX2871
// words, die identifier and lock). --reference then switches the clock's reference as a reserving
// client would.
// --fault sets a knob of the board the device step builds. Each step prints its status and time
// (virtual, or wall under --real-time), then what it read; a failed step fails the program. cold
// and iq (the IQ bring-up) run on the board's primitive manager (step_bringup_iq.cpp); warm reloads
// the FPGA around the device's own preparation and restore, which brings a new manager up warm.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "device_core/device.h"
#include "iq_primitives/cal_synth_primitive.h"
#include "primitive_framework/adc_ad9695_primitive.h"
#include "primitive_framework/basecard_clock_bringup.h"
#include "primitive_framework/basecard_power_primitive.h"
#include "primitive_framework/dac38j84_primitive.h"
#include "primitive_framework/jesd_initialization.h"
#include "primitive_framework/endpoint_initializer.h"
#include "primitive_framework/sensor_primitives.h"
#include "routing_reservation/reservation/reservation_client.h"
#include "sim_steps.h"
#include "step_bringup_iq.h"

namespace step_bringup {
namespace {

// The parts of the driver whose codes the step prints: the primitives and the register access they go through.
constexpr sim::Parts kAnswered = sim::Part::Primitives | sim::Part::RegisterAccess;

using nQXAPALS100::tStatus;
using nQX9713K000::RegisterMapCollection;

// Passed to the sim::report calls here as the step's name, and given to the registration at the
// end.
constexpr char kStep[] = "bringup";
// Quoted by the help text and by the errors of checkSteps. checkSteps compares against literals of
// its own and runBringUp branches on the same literals, so a new step has to be added in all three
// places.
constexpr char kSteps[] = "links, sensors, power, clock, refclk, dac, adc, jesd, cal, cold, warm, iq";

// The rails a rail fault names, by their control offset: a fault keeps one status bit of one of
// them from ever reading good.
struct Rail {
  // The middle part of "rail:NAME:BIT", compared exactly by applyFault.
  const char* name;
  cbak::BasecardPowerPrimitive::tPowerRegister reg;
};
// The table's order is the order in which faultNames lists the rail faults. applyFault searches
// the same table, so a rail added here is listed and accepted at once.
constexpr Rail kRails[] = {{"tx", cbak::BasecardPowerPrimitive::kTransmitterPower},
                           {"rx", cbak::BasecardPowerPrimitive::kReceiverPower},
                           {"main1", cbak::BasecardPowerPrimitive::kMainPower1},
                           {"main2", cbak::BasecardPowerPrimitive::kMainPower2}};

// The status bits of a rail register the driver's power sequence waits for: a fault on another bit
// would change nothing.
uint32_t polledBits(cbak::BasecardPowerPrimitive::tPowerRegister reg) {
  // ORs the words of the sequence's poll steps that target this register. Two polls of words 0x8
  // and 0x80 would give 0x88, that is bits 3 and 7. A register the sequence never polls gives 0,
  // and applyFault then refuses any bit of that rail.
  uint32_t bits = 0;
  for (uint32_t i = 0; i < cbak::BasecardPowerPrimitive::kSequenceLength; ++i) {
    const cbak::BasecardPowerPrimitive::tStep& step = cbak::BasecardPowerPrimitive::kSequence[i];
    if (step.action == cbak::BasecardPowerPrimitive::kPoll && step.reg == reg) bits |= step.word;
  }
  return bits;
}

// The DAC lanes whose errors the driver checks: the enabled ones of the board's DAC configuration.
uint32_t checkedLanes() {
  // Lane n becomes bit n, so a configuration with lanes 0 and 1 enabled gives 0x3. The help text,
  // the range check and the error of the lane-error fault all use this mask, which keeps them in
  // step with the DAC configuration.
  const cbak::Dac38j84Configuration configuration = cbak::boardDac38j84Configuration();
  uint32_t lanes = 0;
  for (uint32_t lane = 0; lane < 8; ++lane) {
    if (configuration.laneEnable[lane] != 0) lanes |= 1u << lane;
  }
  return lanes;
}

// The numbers of the bits set in `bits`, joined by `separator`, the last by `last`: "3, 7 and 11".
std::string bitList(uint32_t bits, const char* separator, const char* last) {
  // The numbers are collected first because the joining text depends on the position: nothing
  // before the first, `last` before the final one, `separator` before the others. For 0x888 with
  // ", " and " and " that is "3", then ", 7", then " and 11". A single bit comes out bare, and 0
  // gives an empty string.
  std::vector<std::string> numbers;
  for (uint32_t bit = 0; bit < 32; ++bit) {
    if ((bits >> bit & 1u) != 0) numbers.push_back(std::to_string(bit));
  }
  std::string text;
  for (size_t i = 0; i < numbers.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == numbers.size() ? last : separator) + numbers[i];
  }
  return text;
}

// The faults --fault takes, as its help and its errors list them.
std::string faultNames() {
  // The bit and lane numbers come from the same masks applyFault checks against, so the list
  // offers just those it accepts. A rail that polls bits 3 and 7 would show as "rail:NAME:3|7".
  std::string rails;
  for (const Rail& rail : kRails) {
    rails += std::string(", rail:") + rail.name + ":" + bitList(polledBits(rail.reg), "|", "|");
  }
  return "startup-supplies" + rails + ", monitors-busy, absent:iq-in|iq-out|iq-cal|iq-cal-ext, "
         "lmk-identity, fpga-clock-unlocked, lock-lost, "
         "dac-identity, dac-pll, dac-busy, adc-identity, adc-scratch, tx-lanes, rx-lanes, "
         "sysref-ignored, lane-error:" + bitList(checkedLanes(), "|", "|") + ", rx-not-ready, "
         "cal-power-good, cal-synth-unlocked, cal-die-id, cal-lmk-identity, tmp112-not-ready, "
         "dmm-not-done, scratch, cpld-version, strap, fpga-revision, core-not-ready, download";
}

// The option's raw text; the run itself works from `order`, which checkSteps fills from it.
std::string chosen;                // --bringup
// Kept as text while the options are parsed. checkFaults tries the values on a scratch
// configuration, and the afterParse hook then applies them to the real one.
std::vector<std::string> faults;   // --fault
// Filled by checkSteps and possibly lengthened by the afterParse hook, which adds a clock step for
// --reference. A name may occur several times, and runBringUp then runs it again each time.
std::vector<std::string> order;    // the steps, parsed

// The basecard clock's part, below the power step.
bool applyClockFault(const std::string& fault, board::BoardConfig& config);
std::string checkReference(const std::string& text);
// Empty means that no reference switch was asked for. The text is kept for the report lines; its
// parsed form is in referenceSettings.
std::string reference;             // --reference

// Empty parts are kept, so that checkSteps can refuse them: "dac,,adc" gives "dac", "" and "adc".
// An empty text gives no parts at all.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::istringstream input(text);
  std::string part;
  while (std::getline(input, part, ',')) parts.push_back(part);
  // std::getline yields nothing after a final comma, so "dac," would pass as plain "dac". The
  // added empty part makes checkSteps refuse it.
  if (!text.empty() && text.back() == ',') parts.push_back("");
  return parts;
}

// Parses as well as checks: `order` is replaced before the names are looked at, so after a refusal
// it still holds the refused names. An empty return means accepted; other text is the error to
// show.
std::string checkSteps(const std::string& text) {
  order = split(text);
  if (order.empty()) return "no step given; the steps are " + std::string(kSteps);
  for (const std::string& step : order) {
    if (step != "links" && step != "sensors" && step != "power" && step != "clock" && step != "refclk" &&
        step != "dac" && step != "adc" && step != "jesd" && step != "cal" && step != "cold" && step != "warm" &&
        step != "iq") {
      return "no bring-up step \"" + step + "\"; the steps are " + kSteps;
    }
  }
  return "";
}

// Applies one fault to the configuration; "" when it is known.
std::string applyFault(const std::string& fault, board::BoardConfig& config) {
  // The clock's faults are tried first, in a function of their own. Faults given together add up
  // in one configuration, except where two of them set the same field, in which case the later one
  // wins.
  if (applyClockFault(fault, config)) return "";
  if (fault == "startup-supplies") {
    config.bringUp.power.startupSupplies = 0x7;
    return "";
  }
  if (fault == "monitors-busy") {
    config.health.powerMonitorStatus = 0;
    return "";
  }
  // The calibration card's faults.
  if (fault == "cal-power-good" || fault == "cal-synth-unlocked" || fault == "cal-die-id" ||
      fault == "cal-lmk-identity" || fault == "tmp112-not-ready" || fault == "dmm-not-done") {
    if (fault == "cal-power-good") config.iqCards.calibrationPowerGoodNeverSeen = true;
    if (fault == "cal-synth-unlocked") config.iqCards.calibrationSynthesizerLocked = false;
    if (fault == "cal-die-id") config.iqCards.calibrationSynthesizerDieId = 0xF;
    if (fault == "cal-lmk-identity") config.iqCards.calibrationLmkProductIdLow = 0x5A;
    if (fault == "tmp112-not-ready") config.health.iqTmp112NeverReady = true;
    if (fault == "dmm-not-done") config.iqCards.dmmNeverDone = true;
    return "";
  }
  if (fault.rfind("rail:", 0) == 0) {
    // Splits what follows "rail:". For "rail:tx:3" the rest is "tx:3", the colon is at 2 and the
    // rail is "tx". With no second colon substr takes the whole rest as the name, and the npos
    // test in the loop sends the fault on to the unknown-fault error at the end.
    const std::string rest = fault.substr(5);
    const size_t colon = rest.find(':');
    const std::string rail = rest.substr(0, colon);
    for (const Rail& candidate : kRails) {
      if (rail != candidate.name || colon == std::string::npos) continue;
      // The limit of 31 keeps the shift of the 32-bit mask below defined. The mask is tested only
      // when the number parsed, since the `||` stops at a parse problem.
      uint64_t bit = 0;
      const std::string problem = sim::parseNumber(rest.substr(colon + 1), 31, bit);
      const uint32_t polled = polledBits(candidate.reg);
      if (!problem.empty() || (polled >> bit & 1u) == 0) {
        // A space in the joined list shows that there is more than one number, which selects the
        // plural: "3" gives "bit 3", while "3 and 7" gives "bits 3 and 7". The closing "only, not
        // bit N" is left out when no number could be parsed.
        const std::string bits = bitList(polled, ", ", " and ");
        return "fault \"" + fault + "\": " + (problem.empty() ? "" : "the bit: " + problem + "; ") +
               "the power step waits for bit" + (bits.find(' ') == std::string::npos ? " " : "s ") + bits + " of " +
               candidate.name + (problem.empty() ? " only, not bit " + std::to_string(bit) : "");
      }
      // The configuration has room for one rail and one bit, so a second rail fault replaces the
      // first instead of joining it.
      config.bringUp.power.railNeverGoodOffset = candidate.reg;
      config.bringUp.power.railNeverGoodBit = static_cast<uint32_t>(bit);
      return "";
    }
  }
  if (fault.rfind("absent:", 0) == 0) {
    // An unknown card name leaves the loop without a match and ends in the unknown-fault error.
    // Each card sets its own element of `absent`, so several absent faults can hold together.
    const std::string card = fault.substr(7);
    const struct {
      const char* name;
      board::LinkedCpld cpld;
    } cards[] = {{"iq-in", board::LinkedCpld::IqInput},
                 {"iq-out", board::LinkedCpld::IqOutput},
                 {"iq-cal", board::LinkedCpld::IqCalibration},
                 {"iq-cal-ext", board::LinkedCpld::IqExternalCalibration}};
    for (const auto& c : cards) {
      if (card != c.name) continue;
      config.bringUp.links.absent[static_cast<size_t>(c.cpld)] = true;
      return "";
    }
  }
  const board::CapabilityRecordConfig& record = config.capabilityRecord;
  if (fault == "dac-identity") {
    // Packs the low two bits of capability3 above the low three of capability4, then flips the
    // lowest bit so that the identity differs from the recorded one. With 1 and 2 the record gives
    // 01010, or 0xA, and the chip reports 0xB.
    config.converters.dacIdentity = ((record.capability3 & 0x3u) << 3 | (record.capability4 & 0x7u)) ^ 0x1u;
    return "";
  }
  if (fault == "dac-pll") {
    config.converters.dacPllAlarmStuck = true;
    return "";
  }
  if (fault == "dac-busy") {
    config.converters.dacAlarm = true;
    return "";
  }
  if (fault == "adc-identity") {
    // Flipping one bit makes the value differ whatever the record holds: a recorded 0x42 would be
    // reported as 0x43.
    config.converters.adcChipIdLow = static_cast<uint8_t>(record.capability2 ^ 0x1u);
    return "";
  }
  if (fault == "adc-scratch") {
    config.converters.adcScratchBroken = true;
    return "";
  }
  // The conditional yields the field itself, not a copy, so the assignment clears one direction's
  // reset pairs and leaves the other's alone.
  if (fault == "tx-lanes" || fault == "rx-lanes") {
    (fault == "tx-lanes" ? config.transceivers.txResetPairs : config.transceivers.rxResetPairs) = 0;
    return "";
  }
  if (fault == "sysref-ignored") {
    config.transceivers.linksIgnoreSysref = true;
    return "";
  }
  if (fault == "rx-not-ready") {
    config.transceivers.receiverErrorStuck = true;
    return "";
  }
  if (fault.rfind("lane-error:", 0) == 0) {
    // The limit of 7 matches the eight lanes checkedLanes looks at. A lane within the range but
    // not enabled is refused too, because the driver would not look at its errors and the fault
    // would show nothing.
    uint64_t lane = 0;
    const std::string problem = sim::parseNumber(fault.substr(11), 7, lane);
    if (!problem.empty() || (checkedLanes() >> lane & 1u) == 0) {
      return "fault \"" + fault + "\": " + (problem.empty() ? "" : "the lane: " + problem + "; ") +
             "the DAC checks the errors of its enabled lanes only: " + bitList(checkedLanes(), ", ", " and ");
    }
    config.converters.dacLaneErrors[lane] = 1u << 10;  // a code-synchronisation error
    return "";
  }
  // The device start's stages: the basecard CPLD's scratch, its version pair, the basecard strap,
  // the core-baseband endpoint's revision, memories that never get ready, a download the CPLD never
  // takes.
  if (fault == "scratch") {
    config.start.basecardScratchFault = true;
    return "";
  }
  if (fault == "cpld-version") {
    config.controlCpldIdentity.version = 0x15112311;
    config.controlCpldIdentity.oldestCompatibleVersion = 0x15112311;
    return "";
  }
  if (fault == "strap") {
    // One above the recorded revision, wrapped to four bits, so it differs from any recorded
    // revision between 0 and 15: 2 gives 3, and 15 gives 0.
    config.start.basecardStrap = (config.capabilityRecord.basecardRevision + 1) & 0xF;
    return "";
  }
  if (fault == "fpga-revision") {
    config.endpointIdentities[1].version = 0x16042717;
    return "";
  }
  if (fault == "core-not-ready") {
    config.start.dram0Status = 0;
    return "";
  }
  if (fault == "download") {
    config.cpld.neverDrains = true;
    return "";
  }
  // Also reached by "rail:" with an unknown rail or without a bit, and by "absent:" with an
  // unknown card, since those branches return only on a match.
  return "no fault \"" + fault + "\"; the faults are " + faultNames();
}

// Tries the values on a throwaway configuration, so a bad name later in the list leaves the
// device's board configuration untouched. The first problem found is returned.
std::string checkFaults(const std::vector<std::string>& values) {
  board::BoardConfig scratch;
  for (const std::string& fault : values) {
    const std::string problem = applyFault(fault, scratch);
    if (!problem.empty()) return problem;
  }
  return "";
}

void addOptions(sim::Options& options, sim::Context&) {
  options.text("--bringup", "STEP[,STEP...]", chosen,
               std::string("Run basecard bring-up steps on the device's register maps, in the order given (a step may "
                           "come more than once): ") + kSteps +
                   "; warm reloads the FPGA of a board brought up cold as a reprogramming does, the device restoring "
                   "itself afterwards",
               checkSteps);
  options.text("--reference", "onboard[:CALDAC]|refin:HZ|pxi", reference,
               "After the bring-up steps, commit this reference clock source as a reserving client would and "
               "show the registers written (the clock comes up first when the clock step is not chosen); "
               "CALDAC is the 12-bit calibration DAC code (0 to 4095), 2048 when left out and for refin and pxi; HZ is "
               "10000000 or 100000000",
               checkReference);
  options.idleWithoutOption();
  // The faults and the IQ card variant are knobs of the board the device step builds: its options.
  options.group("Options of the device step", "device");
  options.texts("--fault", "NAME", faults,
                "A fault of the simulated board the device step builds (repeatable): " + faultNames() +
                    "; a rail fault keeps a status bit the power step waits for from reading good, a lane error "
                    "sits on a lane the DAC checks",
                checkFaults);
  sim::addIqVariantOption(options);
  options.afterParse([] {
    // The returned texts can be dropped here because checkFaults has already taken the same values
    // through the same function.
    for (const std::string& fault : faults) applyFault(fault, sim::deviceBoardConfig());
    // A warm step's restore leaves the clock primitives of earlier steps behind: it comes up again.
    const auto lastWarm = std::find(order.rbegin(), order.rend(), "warm").base();
    // lastWarm points just past the last "warm", or at the beginning when there is none, so the
    // search covers only the steps that run after the last reload. With a reference, "clock,warm"
    // becomes "clock,warm,clock" and "warm,clock" stays as it is. A refclk step does not count,
    // since it builds the clock primitives without bringing the clock up. runBringUp relies on
    // this when it uses the clock rig at the end.
    if (!reference.empty() && std::find(lastWarm, order.end(), "clock") == order.end()) order.push_back("clock");
    return -1;
  });
}

// The time is what has passed between startNs and this call, so callers take the start just before
// the work and report before reading registers for display. Otherwise those reads would count as
// part of the step.
void reportStep(const char* name, const tStatus& status, uint64_t startNs) {
  sim::report(kStep, "%s: status %s, %s", name, sim::statusText(status.getCode(), kAnswered).c_str(),
              sim::platformTime(kalsim::clock::peekNs() - startNs).c_str());
}

// Brings up five links in the order of the table. Two cards behind the same endpoint share its bus
// expansion map and differ in the port: the IQ output card is on port 1 and the IQ calibration
// card on port 2 of the transmit side, and the receive side is laid out alike.
bool runLinks(RegisterMapCollection& maps) {
  using cbak::EndpointInitializer;
  struct Link {
    const char* name;
    nBusExpansionRegMap::tBusExpansionRegMap* busExpansion;
    // Null marks a card the board variant lacks; the loop then notes it and goes on. The two
    // calibration cards are the ones tested for this, while the other maps are taken as present.
    nAuxInterfaceRegMap::tAuxInterfaceRegMap* auxInterface;
    EndpointInitializer::tDownstreamEndpoint port;
  };
  const Link links[] = {
      {"core baseband (control CPLD)", &maps.getCoreBasebandEndpoint()->busExpansion,
       &maps.getCoreBasebandEndpoint()->controlCpld.auxInterface, EndpointInitializer::kDownstreamEndpoint1},
      {"IQ output card", &maps.getTxDcEndpoint()->busExpansion, &maps.getIqOut0CpldRegMap()->auxInterface,
       EndpointInitializer::kDownstreamEndpoint1},
      {"IQ calibration card", &maps.getTxDcEndpoint()->busExpansion,
       maps.getIqCal0CpldRegMap() != nullptr ? &maps.getIqCal0CpldRegMap()->auxInterface : nullptr,
       EndpointInitializer::kDownstreamEndpoint2},
      {"IQ input card", &maps.getRxDcEndpoint()->busExpansion, &maps.getIqIn0CpldRegMap()->auxInterface,
       EndpointInitializer::kDownstreamEndpoint1},
      {"IQ external-calibration card", &maps.getRxDcEndpoint()->busExpansion,
       maps.getIqCalExt0CpldRegMap() != nullptr ? &maps.getIqCalExt0CpldRegMap()->auxInterface : nullptr,
       EndpointInitializer::kDownstreamEndpoint2},
  };
  tStatus merged;
  // The lines are held back until the loop is done, so that the merged status and the total time
  // are printed above them.
  std::vector<std::string> lines;
  const uint64_t start = kalsim::clock::peekNs();
  for (const Link& link : links) {
    if (link.auxInterface == nullptr) {
      lines.push_back(std::string("  ") + link.name + ": not on this board variant");
      continue;
    }
    // A status per link lets each line show its own outcome, and a failed link does not hand its
    // error to the next link's call. The merged status decides the result of the step.
    tStatus status;
    EndpointInitializer::initializeDownstreamEndpoint(*link.busExpansion, *link.auxInterface, link.port, status);
    merged.merge(status);
    char line[200];
    std::snprintf(line, sizeof line, "  %s: port %u, status %s, link status word 0x%X", link.name, link.port,
                  sim::statusText(status.getCode(), kAnswered).c_str(), link.busExpansion->auxStatus.getRegister());
    lines.push_back(line);
  }
  reportStep("links", merged, start);
  for (const std::string& line : lines) sim::report(kStep, "%s", line.c_str());
  return merged.isNotFatal();
}

// One status runs through the set-up and all the readings, so the step has a single outcome. The
// values are printed after the timing line and only when nothing failed fatally.
bool runSensors(RegisterMapCollection& maps) {
  nCoreBasebandEndpoint::tCoreBasebandEndpoint& core = *maps.getCoreBasebandEndpoint();
  cbak::S7XADCTemperatureSensorPrimitive die(&core.xadc);
  cbak::BasecardTemperatureSensorPrimitive boardSensor(&core.health);
  cbak::PowerSensorPrimitive power(&core.health, &maps.getPrivateEndpoint()->powerMonitor);
  tStatus status;
  const uint64_t start = kalsim::clock::peekNs();
  // The power sensor is set up before its reading is taken further down; the two temperature
  // sensors are read without such a call.
  power.initialize(status);
  int32_t dieSum = 0, dieScale = 0;
  die.readTemperature(1, &dieSum, &dieScale, status);
  int32_t sums[4] = {}, scales[4] = {};
  for (uint32_t channel = 0; channel < 4; ++channel) {
    boardSensor.readTemperature(channel, 1, &sums[channel], &scales[channel], status);
  }
  int32_t watts = 0;
  power.readPowerConsumption(&watts, status);
  reportStep("sensors", status, start);
  // The sums and scales start at zero, and a failed reading may leave them so. Returning here
  // keeps the divisions below from dividing by a zero scale.
  if (status.isFatal()) return false;
  // The cast comes before the division so that the fraction survives: a sum of 85 with a scale of
  // 2 prints 42.50, where integer division would give 42.
  sim::report(kStep, "  die temperature %.2f degrees (sum %d, scale %d)",
              static_cast<double>(dieSum) / dieScale, dieSum, dieScale);
  for (uint32_t channel = 0; channel < 4; ++channel) {
    sim::report(kStep, "  board temperature %u: %.2f degrees", channel,
                static_cast<double>(sums[channel]) / scales[channel]);
  }
  // Printed as the sensor returns it. The largest 17-bit reading, 131071, times 15 is 1966065,
  // well within the 32-bit integer.
  sim::report(kStep, "  power %d (the 17-bit reading times 15)", watts);
  return true;
}

bool runPower(RegisterMapCollection& maps, board::Board* simulated) {
  nBbCtrlCpldRegMap::tBbCtrlCpldRegMap& cpld = maps.getCoreBasebandEndpoint()->controlCpld;
  cbak::BasecardPowerPrimitive power(&cpld);
  tStatus status;
  // The board's write list may already hold writes from before this step. Remembering its length
  // lets the loop below print only what initialize added. Without a simulated board the list is
  // left out and the rest of the step still runs.
  const size_t writesBefore = simulated != nullptr ? simulated->powerControl().writes().size() : 0;
  const uint64_t start = kalsim::clock::peekNs();
  power.initialize(status);
  reportStep("power", status, start);
  if (simulated != nullptr) {
    // Taken right after the sequence, before the status registers are read. Each word prints as
    // value@address, with a space before all but the first.
    const std::vector<board::PowerControl::Write> writes = simulated->powerControl().writes();
    std::string words;
    for (size_t i = writesBefore; i < writes.size(); ++i) {
      char word[32];
      std::snprintf(word, sizeof word, "%s0x%X@0x%X", words.empty() ? "" : " ", writes[i].value,
                    writes[i].busAddress);
      words += word;
    }
    sim::report(kStep, "  words written (%zu): %s", writes.size() - writesBefore, words.empty() ? "none" : words.c_str());
  }
  nBbPowerControl::tBbPowerControl& map = cpld.powerControl;
  // The rails are read under a status of their own, so a fatal power status is not passed into the
  // reads that show where the sequence stopped. This status does not affect the result. The reads
  // are arguments of one call, whose order the language leaves open, so nothing may depend on it.
  tStatus read;
  sim::report(kStep, "  rails' status: main 1 0x%08X, receiver 0x%08X, transmitter 0x%08X, main 2 0x%08X, start-up 0x%X",
              map.mainPowerStatus1.readRegister(read), map.receiverPowerStatus.readRegister(read),
              map.transmitterPowerStatus.readRegister(read), map.mainPowerStatus2.readRegister(read),
              map.startupPowerStatus.readRegister(read));
  return status.isNotFatal();
}

// ---- The basecard clock: the clock and refclk steps, --reference and the clock's faults ----

using cbak::tReferenceSettings;

// Written by checkReference while the options are parsed and deployed by runReference at the end
// of the run.
tReferenceSettings referenceSettings = cbak::BasecardClockPrimitive::kPowerOnSettings;  // --reference, parsed
// An external reference leaves the onboard oscillator's calibration code as it came up.
constexpr int32_t kPowerOnCalDac = cbak::BasecardClockPrimitive::kPowerOnSettings.calDac;

// Returns true when it knew the fault and has applied it; false lets applyFault go on through the
// other names. For lmk-identity the complement is cut back to 16 bits, so a recorded 0x1234
// becomes 0xEDCB, which differs from the record in every bit.
bool applyClockFault(const std::string& fault, board::BoardConfig& config) {
  if (fault == "lmk-identity") {
    // The chip reports another product than the capability record says.
    config.clock.lmkProductId = static_cast<uint16_t>(~config.capabilityRecord.capability6);
    return true;
  }
  if (fault == "fpga-clock-unlocked") {
    config.clock.fpgaClocksNeverLock = true;
    return true;
  }
  if (fault == "lock-lost") {
    config.clock.fpgaLockLost = true;
    return true;
  }
  return false;
}

// Splits at the first colon, so "refin:10000000" gives "refin" and "10000000". A "refin" without a
// value falls through to the last error. "pxi" is compared as a whole text, so "pxi:5" is refused
// too.
std::string checkReference(const std::string& text) {
  const size_t colon = text.find(':');
  const std::string kind = text.substr(0, colon);
  const std::string value = colon == std::string::npos ? "" : text.substr(colon + 1);
  uint64_t number = 0;
  if (kind == "onboard") {
    // Starts from the power-on settings, so that plain "onboard" keeps their calibration code and
    // "onboard:2000" changes that one field.
    referenceSettings = cbak::BasecardClockPrimitive::kPowerOnSettings;
    if (colon == std::string::npos) return "";
    const std::string problem = sim::parseNumber(value, 0xFFF, number);
    if (!problem.empty()) return "the calibration DAC code of \"" + text + "\": " + problem;
    referenceSettings.calDac = static_cast<int32_t>(number);
    return "";
  }
  if (kind == "refin" && colon != std::string::npos) {
    // The limit is the largest 32-bit value, and the comparison below then leaves only the two
    // frequencies the clock takes, so the cast to uint32_t loses nothing.
    const std::string problem = sim::parseNumber(value, 0xFFFFFFFF, number);
    if (!problem.empty()) return "the frequency of \"" + text + "\": " + problem;
    if (number != 10000000 && number != 100000000) {
      return "the frequency of \"" + text + "\": the clock takes a RefIn of 10 or 100 MHz (10000000 or 100000000)";
    }
    referenceSettings = {tReferenceSettings::kRefIn, kPowerOnCalDac, static_cast<uint32_t>(number)};
    return "";
  }
  if (text == "pxi") {
    referenceSettings = {tReferenceSettings::kPxi, kPowerOnCalDac, 100000000};
    return "";
  }
  return "\"" + text + "\" is not onboard[:CALDAC], refin:HZ or pxi";
}

// While it lives, the endpoint's maps reach the board through it: it passes every access on and
// keeps the writes.
class WriteTap : public qxvyr::kernel::IIoAccessor {
public:
  // The accessor in place is read into inner_ before the tap installs itself. In the other order
  // the tap would forward to itself without end. The tap must stay at one address while it lives,
  // since the endpoint holds a pointer to it.
  explicit WriteTap(nCoreBasebandEndpoint::tCoreBasebandEndpoint& endpoint)
      : endpoint_(endpoint), inner_(endpoint.getAccessor()) {
    endpoint_.setAccessor(this);
  }
  // Puts back the accessor found at construction. Taps placed on top of one another must therefore
  // go in the reverse order, which nested scopes ensure.
  ~WriteTap() override { endpoint_.setAccessor(inner_); }
  // Not copyable, because the end of a copy would put the old accessor back while the first tap
  // still counts on being in place.
  WriteTap(const WriteTap&) = delete;
  WriteTap& operator=(const WriteTap&) = delete;

  uint64_t read64(uint32_t offset, tStatus& status) override { return inner_->read64(offset, status); }
  uint32_t read32(uint32_t offset, tStatus& status) override { return inner_->read32(offset, status); }
  uint16_t read16(uint32_t offset, tStatus& status) override { return inner_->read16(offset, status); }
  uint8_t read8(uint32_t offset, tStatus& status) override { return inner_->read8(offset, status); }
  void write64(uint32_t offset, uint64_t value, tStatus& status) override {
    // Recorded before the access is passed on and whatever the status, so the list shows the
    // writes asked for, including one that then fails. The four widths do the same; reads leave no
    // entry.
    written_.push_back({offset, value});
    inner_->write64(offset, value, status);
  }
  void write32(uint32_t offset, uint32_t value, tStatus& status) override {
    written_.push_back({offset, value});
    inner_->write32(offset, value, status);
  }
  void write16(uint32_t offset, uint16_t value, tStatus& status) override {
    written_.push_back({offset, value});
    inner_->write16(offset, value, status);
  }
  void write8(uint32_t offset, uint8_t value, tStatus& status) override {
    written_.push_back({offset, value});
    inner_->write8(offset, value, status);
  }
  // Not forwarded as a block: calling the inner accessor's writeBlock would carry the data past
  // the tap with no entry in the list.
  void writeBlock(uint32_t offset, const uint8_t* data, uint32_t byteCount, uint32_t elementSize, uint32_t stride,
                  tStatus& status) override {
    writeBlockByElements(offset, data, byteCount, elementSize, stride, status);
  }
  void readBlock(uint32_t offset, uint8_t* buffer, uint32_t byteCount, uint32_t elementSize, uint32_t stride,
                 tStatus& status) override {
    readBlockByElements(offset, buffer, byteCount, elementSize, stride, status);
  }
  uint64_t getSize() override { return inner_->getSize(); }
  uint64_t getPhysicalAddress() override { return inner_->getPhysicalAddress(); }
  bool supportsUserModeMemoryMapping() override { return inner_->supportsUserModeMemoryMapping(); }

  // "registers written (N): VALUE@BUS ...", an LMK04828 register with its chip address.
  std::string written() const {
    // An offset inside the LMK04828 window also shows the chip's own address, which is the
    // distance from the window's start divided by 4, as each chip register takes four bytes there.
    // An offset 0x500 into the window is chip register 0x140. The window of 0x8000 bytes covers
    // chip addresses up to 0x1FFF.
    std::string words;
    for (const auto& [offset, value] : written_) {
      char word[64];
      if (offset >= board::BasecardClock::kLmk && offset < board::BasecardClock::kLmk + 0x8000) {
        std::snprintf(word, sizeof word, " 0x%llX@0x%05X (LMK 0x%03X)", static_cast<unsigned long long>(value), offset,
                      (offset - board::BasecardClock::kLmk) / 4);
      } else {
        std::snprintf(word, sizeof word, " 0x%llX@0x%05X", static_cast<unsigned long long>(value), offset);
      }
      words += word;
    }
    return "registers written (" + std::to_string(written_.size()) + "):" + (words.empty() ? " none" : words);
  }

private:
  nCoreBasebandEndpoint::tCoreBasebandEndpoint& endpoint_;
  // Borrowed, not owned: the tap forwards to it and puts it back, but never deletes it.
  IIoAccessor* inner_;
  std::vector<std::pair<uint32_t, uint64_t>> written_;
};

// The clock primitives over the device's core-baseband endpoint, with the reservation manager their
// policies are registered with; built for the first step that needs them, gone after the last.
struct ClockRig {
  // The members are built in the order they are declared, so the reservation resources exist
  // before the clock that takes their manager, and on destruction the clock goes first. Keep
  // `resources` above `clock`. The outcome comes back in `status`, which the caller has to check
  // before using the rig.
  ClockRig(nCoreBasebandEndpoint::tCoreBasebandEndpoint& core, const nQX9713K000::DeviceSpecificCapabilities& record,
           tStatus& status)
      : resources(rfkyoreserve::kReservationFailure, rfkyoreserve::kReservationFailure,
                  rfkyoreserve::kReservationFailure, rfkyoreserve::kReservationFailure,
                  rfkyoreserve::kReservationFailure, rfkyoreserve::kReservationFailure, false),
        endpoint(core), expectedProductId(record.capability6), expectedRevision(record.capability7),
        clock(core, record.capability6, record.capability7, resources.getReservationManager(), status) {}
  rfkyoreserve_impl::ReservationClientExternalResources resources;
  nCoreBasebandEndpoint::tCoreBasebandEndpoint& endpoint;
  // Kept beside the clock so that runClock can print the recorded identity next to the one read
  // from the chip.
  uint16_t expectedProductId;
  uint8_t expectedRevision;
  cbak::BasecardClockOnEndpoint clock;
  bool up = false;  // the cold bring-up succeeded
};

// Brings the clock up and then reads back its identity and status for display. The read-back has
// its own status, so it is attempted even after a failed bring-up and any error of it is printed
// separately.
bool runClock(ClockRig& rig) {
  tStatus status;
  const uint64_t start = kalsim::clock::peekNs();
  rig.clock.initializeClock(status);
  reportStep("clock", status, start);
  tStatus read;
  const cbak::tClockReadBack back = rig.clock.readBack(read);
  sim::report(kStep, "  LMK04828 product 0x%04X revision %u (the capability record says 0x%04X revision %u)",
              back.productId, back.revision, rig.expectedProductId, rig.expectedRevision);
  // "Locked" needs bits 1 and 2 both set (mask 0x6), and bit 8 (mask 0x100) tells that the lock
  // was lost at some time. A word of 0x106 prints as locked with lock lost yes; 0x002 prints as
  // not locked.
  const uint32_t word = back.clockingStatus;
  sim::report(kStep, "  clocking status 0x%08X: FPGA clocks %s, lock lost %s%s%s", word,
              (word & 0x6) == 0x6 ? "locked" : "not locked", (word & 0x100) != 0 ? "yes" : "no",
              read.isClean() ? "" : "; read status ",
              read.isClean() ? "" : sim::statusText(read.getCode(), kAnswered).c_str());
  // Follows the bring-up alone, so a failed read-back fails this step but does not keep
  // runReference from committing. Running the clock step again sets it anew.
  rig.up = status.isNotFatal();
  return rig.up && read.isNotFatal();
}

// Works on a rig the clock step has not brought up as well, since it does not look at `up`.
bool runRefclk(ClockRig& rig) {
  tStatus status;
  std::string written;
  const uint64_t start = kalsim::clock::peekNs();
  {
    // The inner scope takes the tap off the endpoint before anything is reported. The list is
    // copied out as text first, because it goes with the tap.
    WriteTap tap(rig.endpoint);
    rig.clock.initializeReferenceOutputs(status);
    written = tap.written();
  }
  reportStep("refclk", status, start);
  sim::report(kStep, "  both reference outputs off; %s", written.c_str());
  return status.isNotFatal();
}

// Deploys the --reference settings for a client, which reserves the clock's policy, then commits
// them by a commit message.
bool runReference(ClockRig& rig) {
  // Indexed by settings.source, so the order must follow the numbering of the reference sources:
  // onboard 0, RefIn 1, Pxi 2.
  const char* sources[] = {"Onboard", "RefIn", "Pxi"};
  const tReferenceSettings& settings = referenceSettings;
  // The clock step may have run and failed, which leaves a rig without a running clock. The switch
  // then counts as failed and nothing is deployed or reserved.
  if (!rig.up) {
    sim::report(kStep, "reference %s: not committed, the clock did not come up", reference.c_str());
    return false;
  }
  cbak::BasecardClockPrimitive& clock = rig.clock.clock();
  // A single status goes through the client, the deployment, the policy list and the reservation,
  // so a fatal error in any of them shows up in the one test after reserve.
  tStatus status;
  rfkyoreserve_impl::ReservationClient client("qx9713k-sim reference", rig.resources, status);
  const unsigned int instance = 0;
  // The settings are deployed under the client's identifier first, and the same client then
  // reserves the clock's policy. The commit message further down carries no settings of its own.
  clock.BasecardConfigV1_setReferenceClockSource(instance, client.getReservationClientID(), &settings, status);
  rfkyoreserve::PolicyList list;
  list.push_back(clock.policyId(), status);
  rfkyoreserve::DirtinessList dirtiness;
  rfkyoreserve::ReserveErrorInfo error{};
  client.reserve(list, dirtiness, error, status);
  // Remembered here because the commit uses the same status afterwards. A fatal status below could
  // then mean either a failed reservation or a failed commit, and the two get different lines.
  const bool reserved = status.isNotFatal();
  std::string written;
  const uint64_t start = kalsim::clock::peekNs();
  if (reserved) {
    // Put on only around the commit, so the list shows what the commit wrote and nothing from the
    // deployment or the reservation. The time starts after the reservation for the same reason.
    WriteTap tap(rig.endpoint);
    const unsigned int id = 0;
    clock.ConfigV1_sendMessage(id, ConfigV1_MessageType{cbak::kMessageCommit}, status);
    written = tap.written();
  }
  char name[120];
  std::snprintf(name, sizeof name, "reference %s (source %s, calDac %d, freq %u Hz)", reference.c_str(),
                sources[settings.source], settings.calDac, settings.freq);
  reportStep(name, status, start);
  if (!reserved) {
    sim::report(kStep, "  not committed: client %u could not deploy and reserve \"%s\"",
                client.getReservationClientID().value, cbak::BasecardClockPrimitive::kPolicyDescriptor);
    return false;
  }
  sim::report(kStep, "  client %u deployed and reserved \"%s\", then a commit message; %s",
              client.getReservationClientID().value, cbak::BasecardClockPrimitive::kPolicyDescriptor,
              written.c_str());
  return status.isNotFatal();
}

// Logs the accesses of the map it is put under (writes with their values, reads) and passes them on.
class AccessLog : public qxvyr::kernel::IIoAccessor {
public:
  // Unlike WriteTap it does not install itself: the caller puts it on the map and has to put the
  // old accessor back before the log goes out of scope.
  explicit AccessLog(qxvyr::kernel::IIoAccessor* inner) : inner_(inner) {}
  uint64_t read64(uint32_t offset, tStatus& status) override { return inner_->read64(offset, status); }
  // Only the 32-bit accesses are logged; the other widths and the block transfers pass through
  // without an entry. A read is logged after the access, when its value is known, and a write
  // before it is passed on.
  uint32_t read32(uint32_t offset, tStatus& status) override {
    const uint32_t value = inner_->read32(offset, status);
    entries.push_back({false, offset, value});
    return value;
  }
  uint16_t read16(uint32_t offset, tStatus& status) override { return inner_->read16(offset, status); }
  uint8_t read8(uint32_t offset, tStatus& status) override { return inner_->read8(offset, status); }
  void write64(uint32_t offset, uint64_t value, tStatus& status) override { inner_->write64(offset, value, status); }
  void write32(uint32_t offset, uint32_t value, tStatus& status) override {
    entries.push_back({true, offset, value});
    inner_->write32(offset, value, status);
  }
  void write16(uint32_t offset, uint16_t value, tStatus& status) override { inner_->write16(offset, value, status); }
  void write8(uint32_t offset, uint8_t value, tStatus& status) override { inner_->write8(offset, value, status); }
  void writeBlock(uint32_t offset, const uint8_t* data, uint32_t byteCount, uint32_t elementSize, uint32_t stride,
                  tStatus& status) override {
    inner_->writeBlock(offset, data, byteCount, elementSize, stride, status);
  }
  void readBlock(uint32_t offset, uint8_t* buffer, uint32_t byteCount, uint32_t elementSize, uint32_t stride,
                 tStatus& status) override {
    inner_->readBlock(offset, buffer, byteCount, elementSize, stride, status);
  }
  struct Entry {
    bool write;
    // The offset as the accessor receives it, with the map's base still in it; runCal subtracts
    // the base to get the chip's address.
    uint32_t address;
    uint32_t value;
  };
  std::vector<Entry> entries;

private:
  qxvyr::kernel::IIoAccessor* inner_;
};

// The calibration card's synthesizer reset, its settling set-up without settling controls.
bool runCal(RegisterMapCollection& maps, board::Board* simulated) {
  // The one map that depends on the board variant here. Without it the step fails, whereas the
  // links step merely notes the missing card.
  nIqCal0CpldRegMap::tIqCal0CpldRegMap* cal = maps.getIqCal0CpldRegMap();
  if (cal == nullptr) {
    sim::report(kStep, "cal: this board variant has no calibration card");
    return false;
  }
  cbak::SettlingTimerHandler settling(nullptr, nullptr);
  qxhtl::Vector<cbak::iPrimitive::PrimitiveListenerData> listeners;
  // Taken from the simulated board's capability record, so the expectation follows the configured
  // board; without a simulated board it is 1.
  const uint8_t expectedDie = simulated != nullptr ? simulated->config().capabilityRecord.calSynthRevision : 1;
  tStatus status;
  wqtiqk::CalSynthMax2871Primitive synth(&cal->max2871, &cal->lmk04828, &cal->signalPath, &cal->power, listeners,
                                         &settling, expectedDie, wqtiqk::CalSynthMax2871Primitive::kUidConstant,
                                         status);
  // The log is on the LMK04828 map just for the reset, so accesses made while the primitive was
  // constructed are not in it. The old accessor has to go back before the function returns: the
  // map outlives the local log and would otherwise keep a pointer to a dead object.
  qxvyr::kernel::IIoAccessor* inner = cal->lmk04828.getAccessor();
  AccessLog log(inner);
  cal->lmk04828.setAccessor(&log);
  const uint64_t start = kalsim::clock::peekNs();
  synth.reset(status);
  cal->lmk04828.setAccessor(inner);
  reportStep("cal", status, start);
  // The fixed programming: the accesses up to the last identity read and the four after it.
  size_t writes = 0, reads = 0;
  std::string line;
  const uint32_t base = cal->lmk04828.regmapTrailer().base;
  // Stops after 43 accesses, so the two counts printed below cover the fixed programming and not
  // whatever the reset did on this chip afterwards.
  for (size_t i = 0; i < log.entries.size() && writes + reads < 43; ++i) {
    const AccessLog::Entry& entry = log.entries[i];
    char text[32];
    // From the map's byte offset to the chip's register address, four bytes to a register: 0x518
    // above the base is register 0x146.
    const uint32_t chip = (entry.address - base) / 4;
    if (entry.write) {
      std::snprintf(text, sizeof text, " 0x%03X=0x%02X", chip, entry.value);
      ++writes;
    } else {
      std::snprintf(text, sizeof text, " read 0x%03X:0x%02X", chip, entry.value);
      ++reads;
    }
    line += text;
    // Eight accesses go on a line. The full 43 make five complete lines, and the remaining three
    // are printed after the loop.
    if ((writes + reads) % 8 == 0) {
      sim::report(kStep, "  LMK04828%s", line.c_str());
      line.clear();
    }
  }
  if (!line.empty()) sim::report(kStep, "  LMK04828%s", line.c_str());
  sim::report(kStep, "  LMK04828 programming: %zu writes, %zu reads", writes, reads);
  auto& max = cal->max2871;
  sim::report(kStep, "  MAX2871 R0 0x%08X, R1 0x%08X, R2 0x%08X, R3 0x%08X, R4 0x%08X, R5 0x%08X",
              max.register0.getRegister(), max.register1.getRegister(), max.register2.getRegister(),
              max.register3.getRegister(), max.register4.getRegister(), max.register5.getRegister());
  // Zero means locked. Starting from 1 makes the line say "not locked" if the check leaves the
  // value alone. The check has its own status, and neither the lock nor the die identifier changes
  // the result, which follows the construction and the reset.
  int locked = 1;
  tStatus check;
  synth.ConfigV1_checkStatus(wqtiqk::CalSynthMax2871Primitive::kId, locked, check);
  sim::report(kStep, "  die identifier %u (expected %u), synthesizer %s", synth.getDieId(), expectedDie,
              locked == 0 ? "locked" : "not locked");
  return status.isNotFatal();
}

// The converters and the links, built on first use over the device's maps and kept for the later
// steps (the clock is the clock step's).
// Over reservation resources of their own, as the clock rig's: the device's manager holds the
// converters' policies in the device's own.
struct Converters {
  // The declaration order of the members matters: `listeners` is not in the initializer list but
  // is passed to the ADC, and `jesd` is given the finished ADC, so both must be declared after
  // what they use or before what uses them, as they are here. The DAC and the ADC report
  // construction errors through the same `status`.
  Converters(RegisterMapCollection& maps, tStatus& status)
      : resources(rfkyoreserve::kReservationFailure, rfkyoreserve::kReservationFailure,
                  rfkyoreserve::kReservationFailure, rfkyoreserve::kReservationFailure,
                  rfkyoreserve::kReservationFailure, rfkyoreserve::kReservationFailure, false),
        record(sim::deviceBoardConfig().capabilityRecord),
        dac(cbak::boardDac38j84Configuration(), maps.getCoreBasebandEndpoint()->coreBaseband,
            maps.getTxBasebandEndpoint()->dac38j84, maps.getTxBasebandEndpoint()->txBaseband, record.capability3,
            record.capability4, resources.getReservationManager(), status),
        adc(cbak::boardAdcConfiguration(), maps.getCoreBasebandEndpoint()->coreBaseband, *maps.getAd9695Rev2RegMap(),
            maps.getRxBasebandEndpoint()->rxBaseband, listeners, record.capability2, nullptr,
            resources.getReservationManager(), status),
        jesd(cbak::boardJesdConfiguration(), maps.getCoreBasebandEndpoint()->jesdControl,
             maps.getTxBasebandEndpoint()->dac38j84, maps.getCoreBasebandEndpoint()->lmk04828,
             maps.getCoreBasebandEndpoint()->coreBaseband, adc, record.capability16, record.capability17) {}
  rfkyoreserve_impl::ReservationClientExternalResources resources;
  board::CapabilityRecordConfig record;
  cbak::AdcAD9695Rev2Primitive::tListeners listeners;
  cbak::Dac38j84Primitive dac;
  cbak::AdcAD9695Rev2Primitive adc;
  cbak::JesdInitialization jesd;
};

// Runs one converter step, then reads a few registers for display under a separate status that
// does not count towards the result. The last branch takes any other name as jesd, so callers must
// pass one of the three.
bool runConverterStep(const std::string& step, Converters& c, RegisterMapCollection& maps) {
  tStatus status;
  const uint64_t start = kalsim::clock::peekNs();
  tStatus read;
  if (step == "dac") {
    c.dac.initialize(status);
    reportStep("dac", status, start);
    sim::report(kStep, "  identity (register 127) 0x%X, alarms (register 108) 0x%X",
                maps.getTxBasebandEndpoint()->dac38j84.config127.readRegister(read),
                maps.getTxBasebandEndpoint()->dac38j84.config108.readRegister(read));
  } else if (step == "adc") {
    c.adc.initialize(status);
    reportStep("adc", status, start);
    nAd9695Rev2RegMap::tAd9695Rev2RegMap& adc = *maps.getAd9695Rev2RegMap();
    sim::report(kStep, "  chip 0x%02X%02X grade 0x%02X, frames per multiframe %u",
                adc.chipIdHighReg.readRegister(read), adc.chipIdLowReg.readRegister(read),
                adc.chipGradeReg.readRegister(read), adc.jesdFramesPerMultiframe.readRegister(read) & 0x1F);
  } else {
    c.jesd.initialize(status);
    reportStep("jesd", status, start);
    nJesdMgtControlRegMap::tJesdMgtControlRegMap& j = maps.getCoreBasebandEndpoint()->jesdControl;
    // The reset-done flags are bits 16 to 23 of each control register, one per lane: a word of
    // 0x00FF0001 shows 0xFF.
    sim::report(kStep, "  lanes' reset done: transmit 0x%02X, receive 0x%02X",
                (j.mgtTxResetControl.readRegister(read) >> 16) & 0xFF,
                (j.mgtRxResetControl.readRegister(read) >> 16) & 0xFF);
    // Read once, so that both receive fields come from the same moment. A word of 0x0020001C gives
    // 0x7 for bits 2 to 4 and 1 for bit 21.
    const uint32_t receiver = j.mgtReceiverControl.readRegister(read);
    sim::report(kStep, "  transmit link (bit 10) %u, receive link (bits 2-4, bit 21) 0x%X, %u",
                (j.mgtTransmitterControl.readRegister(read) >> 10) & 1, (receiver >> 2) & 0x7, (receiver >> 21) & 1);
  }
  return status.isNotFatal();
}

// The cold bring-up through the board's primitive manager: each step's line with its virtual time,
// then the total.
class StepLines : public cbak::iBringUpStepObserver {
public:
  // The time of the first line counts from construction, so create the object just before the run
  // it observes.
  explicit StepLines(const char* run) : run_(run), last_(kalsim::clock::peekNs()) {}
  // The table is indexed by the cold bring-up's step number, from 2 for "registers" to 12 for
  // "jesd". A warm step, or a number past the table, prints as "?".
  void stepDone(bool cold, uint32_t step, const tStatus& status) override {
    static const char* const kNames[] = {"",      "",        "registers", "resets", "power-sensor",
                                         "power", "pll-serial", "lmk-sync", "clock", "refclk",
                                         "dac",   "adc",     "jesd"};
    // A skipped step after a failure prints nothing.
    if (status.isFatal() && reported_) return;
    const char* name = "?";
    if (cold && step < sizeof kNames / sizeof kNames[0]) name = kNames[step];
    sim::report(kStep, "%s/%s: status %s, %s", run_, name, sim::statusText(status.getCode(), kAnswered).c_str(),
                sim::platformTime(kalsim::clock::peekNs() - last_).c_str());
    // Set by the first fatal step, which still gets its line; later fatal calls return early and
    // leave last_ as it is. A step that does not fail clears it again.
    reported_ = status.isFatal();
    last_ = kalsim::clock::peekNs();
  }

private:
  const char* run_;
  uint64_t last_;
  bool reported_ = false;
};

// Runs the bring-up on the manager boardManager returns for the device and the optional, which the
// warm and iq steps are handed too. When it gives none, the step fails.
bool runCold(nQX9713K000::tDeviceRfVyr& device, std::optional<nQX9713K000::PrimitiveManager>& board) {
  nQX9713K000::PrimitiveManager* manager = sim::boardManager(device, board);
  if (manager == nullptr) return false;
  tStatus status;
  StepLines lines("cold");
  manager->setStepObserver(&lines);
  const uint64_t start = kalsim::clock::peekNs();
  manager->initialize(status);
  // The manager lives on after this function while `lines` does not, so the observer must be
  // removed before returning.
  manager->setStepObserver(nullptr);
  reportStep("cold", status, start);
  return status.isNotFatal();
}

// An FPGA reload of the board as the device's reprogramming does it, under the ioctl mutex: the
// device prepared, the board object taken down, the configuration space saved and written back once
// the FPGA answers again (virtual time does not move), the board object brought up again, then the
// device's own restore after programming: the flash window, a new primitive manager running the
// warm bring-up, the engine resources, the IQ primitives, the routing and the DSP defaults.
bool runWarm(nQX9713K000::tDeviceRfVyr& device, std::optional<nQX9713K000::PrimitiveManager>& board,
             board::Board* simulated) {
  // Both the simulated board and the device's FPGA object are needed; they are checked before
  // anything is taken down, so a refusal leaves the device as it was.
  nQX9713K000::tDeviceRfVyr::tFpgaManager* fpga = device.getFpgaManager();
  if (simulated == nullptr || fpga == nullptr) {
    sim::report(kStep, "warm: no simulated board, or no FPGA board object in the device, to reload with");
    return false;
  }
  // A manager of the step's own goes first: the device's new one registers the same reservation
  // policies.
  board.reset();
  tStatus status;
  const uint64_t start = kalsim::clock::peekNs();
  {
    // Held from the preparation to the end of the restore, so that whoever takes the same mutex
    // does not meet the device half taken down. It is released before the summary lines.
    nQX9713K000::nQXAPAL000::tAutoLock<nQX9713K000::nQXAPAL000::tMutex> ioctl(device.getIoctlMutex());
    device.prepareForFpgaProgramming(status);
    fpga->uninitialize(status);
    // Saved before the reload begins, since the values have to come from the device while it still
    // answers; restore writes them back after waitForDevice.
    fpga->getConfigSpaceSaver().save(status);
    board::FpgaReload& reload = simulated->reload();
    // With virtual time standing still, a device that stayed absent for a set time would not come
    // back while it is waited for. The absence is therefore zero during this reload, and the
    // configured value returns once the configuration space is restored.
    reload.setAbsentMs(0);
    // The present version pair is passed back in, so the board comes up with the same FPGA
    // identity as before.
    reload.begin(reload.fpgaVersion(), reload.fpgaOldestCompatibleVersion(), "warm bring-up");
    fpga->getConfigSpaceSaver().waitForDevice(status);
    fpga->getConfigSpaceSaver().restore(status);
    reload.setAbsentMs(sim::deviceBoardConfig().reload.absentMs);
    fpga->initialize(status);
    reportStep("warm/reload", status, start);
    // Times the restore apart from the reload, while `start` keeps running for the total. The
    // status is shared, so an error from the reload also shows on the restore line.
    const uint64_t restoreStart = kalsim::clock::peekNs();
    device.restoreAfterFpgaProgramming(status);
    device.updateOverallStatus();
    reportStep("warm/restore", status, restoreStart);
  }
  reportStep("warm", status, start);
  sim::report(kStep, "warm: state %u, instrument FPGA status %s", device.getState(),
              sim::statusText(device.getInstrumentFpgaStatus().getCode()).c_str());
  return status.isNotFatal();
}

// Runs the steps in the order given and keeps going after a failed one, so that later steps still
// report. The clock rig, the converters and the primitive manager are built when first needed and
// shared by the steps that follow.
bool runBringUp(sim::Context& context) {
  // Without any step there is nothing to do, and that counts as success even when no device is
  // there.
  if (order.empty()) return true;
  auto* device = static_cast<nQX9713K000::tDeviceRfVyr*>(context.device);
  RegisterMapCollection* maps = device != nullptr ? device->getRegisterMapCollection() : nullptr;
  if (maps == nullptr) {
    sim::report(kStep, "the device holds no register maps");
    return false;
  }
  auto* simulated = static_cast<board::Board*>(context.board);
  // In the lines below the step's call stands to the left of `&& ok`. Written the other way round,
  // the first failure would keep the later steps from running at all.
  bool ok = true;
  std::optional<ClockRig> clock;
  // The outcome of building the clock rig. It stays non-fatal until a rig is built, and is kept
  // because the rig is not rebuilt after a failure: later clock and refclk steps see the same
  // error and are skipped.
  tStatus built;
  std::unique_ptr<Converters> converters;
  // The run's own primitive manager, handed to the cold, warm and iq steps. runWarm clears it
  // before the device builds a new one.
  std::optional<nQX9713K000::PrimitiveManager> manager;
  for (const std::string& step : order) {
    if (step == "links") ok = runLinks(*maps) && ok;
    if (step == "sensors") ok = runSensors(*maps) && ok;
    if (step == "power") ok = runPower(*maps, simulated) && ok;
    if ((step == "clock" || step == "refclk") && !clock) {
      clock.emplace(*maps->getCoreBasebandEndpoint(), device->getCapabilities(), built);
    }
    if ((step == "clock" || step == "refclk") && built.isFatal()) {
      sim::report(kStep, "%s: the clock primitives were not built: status %s", step.c_str(),
                  sim::statusText(built.getCode(), kAnswered).c_str());
      ok = false;
      continue;
    }
    if (step == "clock") ok = runClock(*clock) && ok;
    if (step == "refclk") ok = runRefclk(*clock) && ok;
    if (step == "cal") ok = runCal(*maps, simulated) && ok;
    if (step == "cold") ok = runCold(*device, manager) && ok;
    if (step == "warm") {
      // What the earlier steps built stands on the primitives and accessors the restore replaces.
      clock.reset();
      // Cleared together with the rig, so that an earlier failure to build it does not block the
      // clock steps after the reload.
      built = tStatus();
      converters.reset();
      ok = runWarm(*device, manager, simulated) && ok;
      // Fetched again because the restore may have replaced the collection. Without one, no
      // further step nor the reference switch can run, so the whole run ends here.
      maps = device->getRegisterMapCollection();
      if (maps == nullptr) return false;
    }
    if (step == "iq") ok = sim::runIqBringUp(*device, manager, context.board) && ok;
    if (step == "dac" || step == "adc" || step == "jesd") {
      // Built once for the three steps and kept between them, since the JESD204 links work with
      // the same ADC object that the adc step initialises. A failed build ends the run instead of
      // going on to the next step.
      if (!converters) {
        tStatus made;
        converters = std::make_unique<Converters>(*maps, made);
        if (made.isFatal()) {
          sim::report(kStep, "%s: the primitives could not be built: status %s", step.c_str(),
                      sim::statusText(made.getCode(), kAnswered).c_str());
          return false;
        }
      }
      ok = runConverterStep(step, *converters, *maps) && ok;
    }
  }
  // The rig is known to exist here: the afterParse hook makes sure that a clock step follows the
  // last warm step, and `built` tells whether that step could build it. When it could not, the
  // failure has already been reported and counted.
  if (!reference.empty() && built.isNotFatal()) ok = runReference(*clock) && ok;
  return ok;
}

sim::StepRegistration bringup(25, kStep, runBringUp, addOptions);

} // namespace
} // namespace step_bringup
