// The main road through the request families: the started board's statuses, identity, the IQ
// cards' switches, common mode and signaling, configuration messages, IQ routing, the basecard DAC
// gain, settling, temperatures and a multimeter measurement, each request as
// "NAME: status S (meaning)" with its results. The configuration (steps 2 to 5) runs twice; the
// second pass finds every setting in place and writes nothing to the IQ cards and the DAC. Last,
// how many register maps the device offers by name.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/write_counts.h"
#include "device_core/device.h"
#include "kalsim/kalsim.h"
#include "kalsim/user.h"
#include "qxclient/client.h"
#include "sim_steps.h"

namespace step_road {
namespace {

constexpr const char kStep[] = "road";

// --iq-tmp112: the IQ cards' TMP112 reading on the simulated board (12 bits, 1/16 degree).
std::string tmp112;

std::string checkTmp112(const std::string& text) {
  uint64_t value = 0;
  const std::string problem = sim::parseNumber(text, 0xFFF, value);
  return problem.empty() ? "" : problem + "; the reading is a 12-bit code in 1/16 degree (0 to 0xFFF)";
}

void addOptions(sim::Options& options, sim::Context&) {
  // A knob of the board the device step builds (its option), shown by this step.
  options.group("Options of the device step", "device");
  options.text("--iq-tmp112", "CODE", tmp112,
               "The TMP112 reading of both IQ cards on the simulated board: a 12-bit two's complement code in "
               "1/16 degree (0x190 is 25 degrees)",
               checkTmp112);
  options.afterParse([] {
    uint64_t value = 0;
    if (!tmp112.empty() && sim::parseNumber(tmp112, 0xFFF, value).empty()) {
      // Sign-extend the 12-bit code.
      const int16_t code = static_cast<int16_t>(static_cast<int16_t>(value << 4) >> 4);
      sim::deviceBoardConfig().health.iqCardTemperatures = {{code, code}};
    }
    return -1;
  });
}

const qxclient::Client& client() {
  static const qxclient::Client instance;
  return instance;
}

// The started device the requests go to: a failed stage's code, which a request's entry check hands
// on, prints in every part's meaning.
const void* device = nullptr;

// A request's status with its meaning in the parts that may have answered it.
std::string statusOf(const char* name, int32_t status) {
  return sim::statusText(status, sim::withStages(sim::operationParts(name), status, device));
}

struct Sent {
  int32_t status = 0;
  std::vector<qxclient::Client::Value> values;
  qxclient::CallerMemory memory;
  bool ok = false;
};

// Sends one request on the instrument interface and prints it with its result fields.
Sent send(kalsim::user::File& file, const char* name, const std::vector<std::string>& assignments,
          bool quiet = false, const char* what = "") {
  Sent sent;
  const qxclient::OperationRecord* record = client().find(name);
  const qxclient::Operation operation = client().operation(*record);
  std::vector<uint8_t> request;
  std::string error;
  if (!client().encode(operation, assignments, request, sent.memory, error)) {
    sim::report(kStep, "%s: %s", name, error.c_str());
    return sent;
  }
  const qxclient::Client::Reply reply = client().send(file, operation, request);
  if (reply.callStatus != 0) {
    sim::report(kStep, "%s: call status %s", name, sim::statusText(reply.callStatus, sim::Part::Platform).c_str());
    return sent;
  }
  sent.ok = true;
  sent.status = reply.status(operation);
  sent.values = client().decode(operation, reply.response, true);
  if (!quiet) {
    std::string fields;
    for (const qxclient::Client::Value& value : sent.values) {
      if (value.name != "status") fields += ", " + value.name + " " + sim::fieldText(value.name, value.text);
    }
    sim::report(kStep, "%s: status %s%s%s", name, statusOf(name, sent.status).c_str(),
                fields.c_str(), what);
  }
  return sent;
}

// The IQ cards' and the DAC's register writes since the last reset.
uint64_t iqWrites(const board::Board& simulated) {
  uint64_t writes = 0;
  for (const auto& map : simulated.writeCounts().byMap()) {
    const char* name = map.map->map;
    if (std::strncmp(name, "IqOut0", 6) == 0 || std::strncmp(name, "IqIn0", 5) == 0 ||
        std::strncmp(name, "IqCal0", 6) == 0 || std::strncmp(name, "IqCalExt0", 9) == 0 ||
        std::strstr(name, "Dac38j84") != nullptr) {
      writes += map.writes;
    }
  }
  return writes;
}

// Steps 2 to 5.
void configure(kalsim::user::File& file) {
  send(file, "IQConfigV1_setSwitches",
       {"settings={83,{0x80,1}},{98,{0x80,12}},{1,{0x80,13}},{0,{0x80,14}},{1,{0x80,15}}"});
  send(file, "IQConfigV1_setSwitches", {"settings={50,{0x80,0}},{1,{0x80,3}},{66,{0x80,31}},{67,{0x80,32}}"});
  send(file, "IQConfigV1_setCommonMode", {"settings={{0x201,10},0x9000},{{0x201,0},0x7000}"});
  send(file, "IQConfigV1_setCommonModeIQ", {"settings={{0x201,11},0xB293,0xB293,0xB293,0xB293}"});
  send(file, "IQConfigV1_setSignalingMode", {"setting={{0x80,10},1}"});
  send(file, "IQConfigV1_sendMessage", {"subsystem=1", "componentIds=256,261", "messageType=1"});
  send(file, "IQConfigV1_sendMessage", {"subsystem=0", "componentIds=256,261,264", "messageType=1"});
  for (const char* subsystem : {"subsystem=0", "subsystem=1"}) {
    send(file, "iqmanip_programIQRouting", {subsystem, "value0=1", "value1=0"});
    send(file, "iqmanip_programIQChannelConfiguration", {subsystem, "value0=1", "value1=0"});
  }
  send(file, "BasecardConfigV1_setGains", {"records={5,{1,26}}"});
  send(file, "BasecardConfigV1_sendMessage", {"primitiveIds=8", "messageType=1"});
  send(file, "BasecardConfigV1_sendMessage", {"primitiveIds=8", "messageType=6"});
}

bool registeredMaps(kalsim::user::File& file, nQX9713K000::tDeviceRfVyr& device) {
  const Sent count = send(file, "arm_getNumberOfRegistrations", {}, true);
  if (!count.ok || count.status != 0 || count.values.empty()) {
    sim::report(kStep, "arm_getNumberOfRegistrations: status %s",
                statusOf("arm_getNumberOfRegistrations", count.status).c_str());
    return false;
  }
  const unsigned long registry = device.getARMDispatcher()->getNumberOfRegistrations();
  if (count.values[0].text != std::to_string(registry)) {
    sim::report(kStep, "register maps by name: %s, the registry holds %lu", count.values[0].text.c_str(), registry);
    return false;
  }
  sim::report(kStep, "register maps by name: %lu", registry);
  return true;
}

bool runRoad(sim::Context& context) {
  auto* simulated = static_cast<board::Board*>(context.board);
  if (context.device == nullptr || simulated == nullptr) {
    sim::report(kStep, "no device takes requests");
    return false;
  }
  device = context.device;
  kalsim::user::File file;
  const int32_t opened = file.open("qx9713k_qx9713k");
  if (opened != 0) {
    sim::report(kStep, "opening the instrument interface gave %s", sim::statusText(opened, sim::Part::Device).c_str());
    return false;
  }
  // 1. Readiness and identity.
  send(file, "rfplat_checkInitializationStatus", {"selector=0"});
  send(file, "IQConfigV1_checkInitializationStatus", {});
  send(file, "rfplat_selfTest", {});
  send(file, "rfplat_getSerialNumber", {});
  send(file, "rfplat_getModuleRev", {"selector=0"}, false, " (selector 0: the module)");
  send(file, "rfplat_getModuleRev", {"selector=1"}, false, " (selector 1: the basecard)");
  send(file, "rfplat_getModuleRev", {"selector=2"}, false, " (selector 2: the IQ daughter cards)");
  send(file, "rfplat_getFirmwareRev", {});

  // 2 - 5, counting the IQ cards' and the DAC's register writes.
  simulated->writeCounts().reset();
  configure(file);
  const uint64_t first = iqWrites(*simulated);

  // 6. Settling of the generation side.
  send(file, "IQConfigV1_shouldWaitUntilSettledInKernel", {"subsystem=1", "timer=0"});
  for (int poll = 0; poll < 1000; ++poll) {
    Sent settled = send(file, "IQConfigV1_isSettled", {"subsystem=1", "timer=0"}, true);
    const qxclient::CallerMemory::Buffer* flag = settled.memory.find("result");
    const unsigned value = flag != nullptr ? flag->bytes[0] : 0;
    if (!settled.ok || settled.status != 0 || value == 1 || poll == 999) {
      sim::report(kStep, "IQConfigV1_isSettled: status %s, settled %u",
                  statusOf("IQConfigV1_isSettled", settled.status).c_str(), value);
      break;
    }
  }

  // 7. Temperatures and a multimeter measurement.
  for (const char* type : {"sensorType=3", "sensorType=8", "sensorType=9"}) {
    Sent reading = send(file, "rfplat_getTemperature", {type, "sensorArgument=1"}, true);
    if (!reading.ok) continue;
    // Both results are signed: a sum of samples and its divisor.
    const int32_t sum = static_cast<int32_t>(std::stoll(reading.values[0].text));
    const int32_t divisor = static_cast<int32_t>(std::stoll(reading.values[1].text));
    sim::report(kStep, "rfplat_getTemperature (type %s): status %s, sum %d, divisor %d, %.2f \u00B0C", type + 11,
                statusOf("rfplat_getTemperature", reading.status).c_str(), sum, divisor,
                divisor != 0 ? static_cast<double>(sum) / divisor : 0.0);
  }
  send(file, "IQConfigV1_setSwitches", {"settings={16,{0x400,0}}"});
  send(file, "IQConfigV1_setNumSamples", {"settings={{0x400,0},255}"});
  send(file, "IQConfigV1_sendMessage", {"subsystem=0", "componentIds=266", "messageType=1"});
  send(file, "IQConfigV1_sendMessage", {"subsystem=0", "componentIds=266", "messageType=2"});
  Sent samples = send(file, "IQConfigV1_getADCSamples", {"component.kind=0x400", "component.index=0", "count=1"}, true);
  int64_t raw = 0;
  if (const qxclient::CallerMemory::Buffer* values = samples.memory.find("samples")) std::memcpy(&raw, values->bytes.data(), 8);
  sim::report(kStep, "IQConfigV1_getADCSamples: status %s, raw value %lld, number returned %s",
              statusOf("IQConfigV1_getADCSamples", samples.status).c_str(),
              static_cast<long long>(raw), samples.values.empty() ? "0" : samples.values[0].text.c_str());

  // The configuration again: every setting is in place.
  simulated->writeCounts().reset();
  configure(file);
  const uint64_t second = iqWrites(*simulated);
  sim::report(kStep, "IQ register writes: first pass %llu, second pass %llu", static_cast<unsigned long long>(first),
              static_cast<unsigned long long>(second));

  // 8. The register maps the register-map requests reach by name: the count the request reports is
  // the device's registry's, as --arm-list counts it.
  const bool named = registeredMaps(file, *static_cast<nQX9713K000::tDeviceRfVyr*>(context.device));
  file.close();
  return second == 0 && named;
}

sim::StepRegistration road(62, kStep, runRoad, addOptions);

} // namespace
} // namespace step_road
