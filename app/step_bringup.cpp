// Basecard bring-up steps on the device's register maps (the device started), in virtual time:
// --bringup picks them, in its order: the endpoint links (core baseband, then the four daughter
// cards), the sensors (monitor set-up, die and board temperatures, power), the power sequencing, and
// the converters and their links: the basecard clock, the DAC, the ADC and the JESD204 links (each
// runs only when named; the links need the clock's and converters' steps before them).
// --fault sets a knob of the board the device step builds. Each step prints its status and virtual
// time, then what it read; a failed step fails the program.
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "device_core/device.h"
#include "primitive_framework/adc_ad9695_primitive.h"
#include "primitive_framework/basecard_clock_bringup.h"
#include "primitive_framework/basecard_power_primitive.h"
#include "primitive_framework/dac38j84_primitive.h"
#include "primitive_framework/jesd_initialization.h"
#include "primitive_framework/endpoint_initializer.h"
#include "primitive_framework/sensor_primitives.h"
#include "sim_steps.h"

namespace {

using nQXAPALS100::tStatus;
using nQX9713K000::RegisterMapCollection;

constexpr char kStep[] = "bringup";
constexpr char kSteps[] = "links, sensors, power, clock, dac, adc, jesd";
constexpr char kFaults[] = "startup-supplies, rail:tx|rx|main1|main2:BIT, monitors-busy, absent:iq-in|iq-out|iq-cal|iq-cal-ext, "
                           "dac-identity, dac-pll, dac-busy, adc-identity, adc-scratch, tx-lanes, rx-lanes, "
                           "sysref-ignored, lane-error:N, rx-not-ready";

std::string chosen;                // --bringup
std::vector<std::string> faults;   // --fault
std::vector<std::string> order;    // the steps, parsed

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::istringstream input(text);
  std::string part;
  while (std::getline(input, part, ',')) parts.push_back(part);
  if (!text.empty() && text.back() == ',') parts.push_back("");
  return parts;
}

std::string checkSteps(const std::string& text) {
  order = split(text);
  if (order.empty()) return "no step given; the steps are " + std::string(kSteps);
  for (const std::string& step : order) {
    if (step != "links" && step != "sensors" && step != "power" && step != "clock" && step != "dac" &&
        step != "adc" && step != "jesd") {
      return "no bring-up step \"" + step + "\"; the steps are " + kSteps;
    }
  }
  return "";
}

// Applies one fault to the configuration; "" when it is known.
std::string applyFault(const std::string& fault, board::BoardConfig& config) {
  if (fault == "startup-supplies") {
    config.bringUp.power.startupSupplies = 0x7;
    return "";
  }
  if (fault == "monitors-busy") {
    config.health.powerMonitorStatus = 0;
    return "";
  }
  if (fault.rfind("rail:", 0) == 0) {
    const std::string rest = fault.substr(5);
    const size_t colon = rest.find(':');
    const std::string rail = rest.substr(0, colon);
    const uint32_t offsets[] = {0x0C, 0x08, 0x04, 0x18};
    const char* names[] = {"tx", "rx", "main1", "main2"};
    for (size_t i = 0; i < 4; ++i) {
      if (rail != names[i] || colon == std::string::npos) continue;
      uint64_t bit = 0;
      const std::string problem = sim::parseNumber(rest.substr(colon + 1), 31, bit);
      if (!problem.empty()) return "fault \"" + fault + "\": the bit " + problem;
      config.bringUp.power.railNeverGoodOffset = offsets[i];
      config.bringUp.power.railNeverGoodBit = static_cast<uint32_t>(bit);
      return "";
    }
  }
  if (fault.rfind("absent:", 0) == 0) {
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
    config.converters.adcChipIdLow = static_cast<uint8_t>(record.capability2 ^ 0x1u);
    return "";
  }
  if (fault == "adc-scratch") {
    config.converters.adcScratchBroken = true;
    return "";
  }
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
    uint64_t lane = 0;
    const std::string problem = sim::parseNumber(fault.substr(11), 7, lane);
    if (!problem.empty()) return "fault \"" + fault + "\": the lane " + problem;
    config.converters.dacLaneErrors[lane] = 1u << 10;  // a code-synchronisation error
    return "";
  }
  return "no fault \"" + fault + "\"; the faults are " + kFaults;
}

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
               std::string("Run basecard bring-up steps on the device's register maps, in this order: ") + kSteps,
               checkSteps);
  options.texts("--fault", "NAME", faults,
                std::string("A fault of the simulated board the device step builds (repeatable): ") + kFaults,
                checkFaults);
  options.afterParse([] {
    for (const std::string& fault : faults) applyFault(fault, sim::deviceBoardConfig());
    return -1;
  });
}

double msSince(uint64_t startNs) { return static_cast<double>(kalsim::clock::peekNs() - startNs) / 1e6; }

void reportStep(const char* name, const tStatus& status, uint64_t startNs) {
  sim::report(kStep, "%s: status %s, %.1f ms virtual", name, sim::statusText(status.getCode()).c_str(),
              msSince(startNs));
}

bool runLinks(RegisterMapCollection& maps) {
  using cbak::EndpointInitializer;
  struct Link {
    const char* name;
    nBusExpansionRegMap::tBusExpansionRegMap* busExpansion;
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
  std::vector<std::string> lines;
  const uint64_t start = kalsim::clock::peekNs();
  for (const Link& link : links) {
    if (link.auxInterface == nullptr) {
      lines.push_back(std::string("  ") + link.name + ": not on this board variant");
      continue;
    }
    tStatus status;
    EndpointInitializer::initializeDownstreamEndpoint(*link.busExpansion, *link.auxInterface, link.port, status);
    merged.merge(status);
    char line[200];
    std::snprintf(line, sizeof line, "  %s: port %u, status %s, link status word 0x%X", link.name, link.port,
                  sim::statusText(status.getCode()).c_str(), link.busExpansion->auxStatus.getRegister());
    lines.push_back(line);
  }
  reportStep("links", merged, start);
  for (const std::string& line : lines) sim::report(kStep, "%s", line.c_str());
  return merged.isNotFatal();
}

bool runSensors(RegisterMapCollection& maps) {
  nCoreBasebandEndpoint::tCoreBasebandEndpoint& core = *maps.getCoreBasebandEndpoint();
  cbak::S7XADCTemperatureSensorPrimitive die(&core.xadc);
  cbak::BasecardTemperatureSensorPrimitive boardSensor(&core.health);
  cbak::PowerSensorPrimitive power(&core.health, &maps.getPrivateEndpoint()->powerMonitor);
  tStatus status;
  const uint64_t start = kalsim::clock::peekNs();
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
  if (status.isFatal()) return false;
  sim::report(kStep, "  die temperature %.2f degrees (sum %d, scale %d)",
              static_cast<double>(dieSum) / dieScale, dieSum, dieScale);
  for (uint32_t channel = 0; channel < 4; ++channel) {
    sim::report(kStep, "  board temperature %u: %.2f degrees", channel,
                static_cast<double>(sums[channel]) / scales[channel]);
  }
  sim::report(kStep, "  power %d (the 17-bit reading times 15)", watts);
  return true;
}

bool runPower(RegisterMapCollection& maps, board::Board* simulated) {
  nBbCtrlCpldRegMap::tBbCtrlCpldRegMap& cpld = maps.getCoreBasebandEndpoint()->controlCpld;
  cbak::BasecardPowerPrimitive power(&cpld);
  tStatus status;
  const size_t writesBefore = simulated != nullptr ? simulated->powerControl().writes().size() : 0;
  const uint64_t start = kalsim::clock::peekNs();
  power.initialize(status);
  reportStep("power", status, start);
  if (simulated != nullptr) {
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
  tStatus read;
  sim::report(kStep, "  rails' status: main 1 0x%08X, receiver 0x%08X, transmitter 0x%08X, main 2 0x%08X, start-up 0x%X",
              map.mainPowerStatus1.readRegister(read), map.receiverPowerStatus.readRegister(read),
              map.transmitterPowerStatus.readRegister(read), map.mainPowerStatus2.readRegister(read),
              map.startupPowerStatus.readRegister(read));
  return status.isNotFatal();
}

// The clock, the converters and the links, built on first use over the device's maps and kept for
// the later steps.
struct Converters {
  Converters(RegisterMapCollection& maps, rfkyoreserve::iReservationPolicyRegistrar& reservations, tStatus& status)
      : record(sim::deviceBoardConfig().capabilityRecord),
        clock(*maps.getCoreBasebandEndpoint(), record.capability6, record.capability7, reservations, status),
        dac(cbak::boardDac38j84Configuration(), maps.getCoreBasebandEndpoint()->coreBaseband,
            maps.getTxBasebandEndpoint()->dac38j84, maps.getTxBasebandEndpoint()->txBaseband, record.capability3,
            record.capability4, reservations, status),
        adc(cbak::boardAdcConfiguration(), maps.getCoreBasebandEndpoint()->coreBaseband, *maps.getAd9695Rev2RegMap(),
            maps.getRxBasebandEndpoint()->rxBaseband, listeners, record.capability2, nullptr, reservations, status),
        jesd(cbak::boardJesdConfiguration(), maps.getCoreBasebandEndpoint()->jesdControl,
             maps.getTxBasebandEndpoint()->dac38j84, maps.getCoreBasebandEndpoint()->lmk04828,
             maps.getCoreBasebandEndpoint()->coreBaseband, adc, record.capability16, record.capability17) {}
  board::CapabilityRecordConfig record;
  cbak::AdcAD9695Rev2Primitive::tListeners listeners;
  cbak::BasecardClockOnEndpoint clock;
  cbak::Dac38j84Primitive dac;
  cbak::AdcAD9695Rev2Primitive adc;
  cbak::JesdInitialization jesd;
};

bool runConverterStep(const std::string& step, Converters& c, RegisterMapCollection& maps) {
  tStatus status;
  const uint64_t start = kalsim::clock::peekNs();
  tStatus read;
  if (step == "clock") {
    c.clock.initializeClock(status);
    reportStep("clock", status, start);
    const cbak::tClockReadBack back = c.clock.readBack(read);
    sim::report(kStep, "  LMK04828 product 0x%04X revision %u, clocking status 0x%08X", back.productId, back.revision,
                back.clockingStatus);
  } else if (step == "dac") {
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
    sim::report(kStep, "  lanes' reset done: transmit 0x%02X, receive 0x%02X",
                (j.mgtTxResetControl.readRegister(read) >> 16) & 0xFF,
                (j.mgtRxResetControl.readRegister(read) >> 16) & 0xFF);
    const uint32_t receiver = j.mgtReceiverControl.readRegister(read);
    sim::report(kStep, "  transmit link (bit 10) %u, receive link (bits 2-4, bit 21) 0x%X, %u",
                (j.mgtTransmitterControl.readRegister(read) >> 10) & 1, (receiver >> 2) & 0x7, (receiver >> 21) & 1);
  }
  return status.isNotFatal();
}

bool runBringUp(sim::Context& context) {
  if (order.empty()) return true;
  auto* device = static_cast<nQX9713K000::tDeviceRfVyr*>(context.device);
  RegisterMapCollection* maps = device != nullptr ? device->getRegisterMapCollection() : nullptr;
  if (maps == nullptr) {
    sim::report(kStep, "the device holds no register maps");
    return false;
  }
  auto* simulated = static_cast<board::Board*>(context.board);
  bool ok = true;
  std::unique_ptr<Converters> converters;
  for (const std::string& step : order) {
    if (step == "links") ok = runLinks(*maps) && ok;
    if (step == "sensors") ok = runSensors(*maps) && ok;
    if (step == "power") ok = runPower(*maps, simulated) && ok;
    if (step == "clock" || step == "dac" || step == "adc" || step == "jesd") {
      if (!converters) {
        tStatus built;
        converters = std::make_unique<Converters>(
            *maps, device->getReservationResources().getReservationManager(), built);
        if (built.isFatal()) {
          sim::report(kStep, "%s: the primitives could not be built: status %s", step.c_str(),
                      sim::statusText(built.getCode()).c_str());
          return false;
        }
      }
      ok = runConverterStep(step, *converters, *maps) && ok;
    }
  }
  return ok;
}

sim::StepRegistration bringup(25, kStep, runBringUp, addOptions);

} // namespace
