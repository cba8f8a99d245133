// The request interface's table, through the client library: --operations [FAMILY] lists the
// operations (of one family), --encode OPERATION field=value... prints the request's bytes. Both
// print and end the program before the driver loads. On the main road the step sends the board
// queries to the device through user files of its interfaces, opens and closes an FPGA session,
// and sends the request --request OPERATION field=value... names.
#include <cstdio>
#include <string>
#include <vector>

#include "kalsim/user.h"
#include "qxclient/client.h"
#include "sim_steps.h"

namespace step_requests {
namespace {

constexpr const char kStep[] = "requests";

const qxclient::Client& client() {
  static const qxclient::Client instance;
  return instance;
}

bool listOperations = false;
std::string family;
std::vector<std::string> encode;
std::vector<std::string> extraRequest;

std::string checkFamily(const std::string& prefix) {
  if (client().findFamily(prefix) != nullptr) return "";
  std::string names;
  for (size_t index = 0; index < client().catalog().familyCount; ++index) {
    if (!names.empty()) names += ", ";
    names += client().catalog().families[index].prefix;
  }
  return "no family \"" + prefix + "\"; the families are " + names;
}

// The operation and its fields: "" when the request can be built, else what is wrong. With caller
// memory, values of address fields are lists placed in memory; without, they are addresses.
std::string encodeRequest(const std::vector<std::string>& values, std::vector<uint8_t>* bytes,
                          bool withMemory = false) {
  const qxclient::OperationRecord* record = client().find(values[0]);
  if (record == nullptr) return "no operation \"" + values[0] + "\" (--operations lists them)";
  std::vector<uint8_t> request;
  qxclient::CallerMemory memory;
  std::string error;
  const std::vector<std::string> assignments(values.begin() + 1, values.end());
  const bool encoded = withMemory
                           ? client().encode(client().operation(*record), assignments, request, memory, error)
                           : client().encode(client().operation(*record), assignments, request, error);
  if (!encoded) return error;
  if (bytes != nullptr) *bytes = request;
  return "";
}

std::string summary() {
  const qxclient::Catalog& catalog = client().catalog();
  return std::to_string(catalog.operationCount) + " operations in " + std::to_string(catalog.familyCount) +
         " families on " + std::to_string(catalog.interfaceCount) + " interfaces";
}

int printOperations() {
  if (!listOperations) return -1;
  if (family.empty()) {
    for (const qxclient::Operation& operation : client().operations()) std::printf("%s\n", operation.describe().c_str());
    std::printf("%s\n", summary().c_str());
    return 0;
  }
  const std::vector<qxclient::Operation> operations = client().family(*client().findFamily(family));
  for (const qxclient::Operation& operation : operations) std::printf("%s\n", operation.describe().c_str());
  std::printf("%zu operations\n", operations.size());
  return 0;
}

int printRequest() {
  if (encode.empty()) return -1;
  std::vector<uint8_t> bytes;
  encodeRequest(encode, &bytes);
  const qxclient::Operation operation = client().operation(*client().find(encode[0]));
  std::printf("%s request, %zu bytes:\n", operation.describe().c_str(), bytes.size());
  for (size_t index = 0; index < bytes.size(); ++index) {
    std::printf("%02x%s", bytes[index], index + 1 == bytes.size() || index % 16 == 15 ? "\n" : " ");
  }
  for (const qxclient::Client::Value& value : client().decode(operation, bytes, false)) {
    std::printf("  %s = %s\n", value.name.c_str(), value.text.c_str());
  }
  return 0;
}

void addOptions(sim::Options& options, sim::Context&) {
  options.optionalText("--operations", "[FAMILY]", family, listOperations,
                       "List every operation of the device interfaces (or of one family): code, name, request and "
                       "response sizes, level; then exit",
                       checkFamily);
  options.texts("--encode", "OPERATION FIELD=VALUE", encode,
                "Print the request bytes of an operation with the given fields (the others zero); then exit",
                [](const std::vector<std::string>& values) { return encodeRequest(values, nullptr); });
  options.texts("--request", "OPERATION FIELD=VALUE", extraRequest,
                "Send one more request of an operation with the given fields (the others zero) to the device and "
                "print its response",
                [](const std::vector<std::string>& values) { return encodeRequest(values, nullptr, true); });
  options.afterParse(printOperations);
  options.afterParse(printRequest);
}

// Sends one request built from field=value text on its interface and prints every response field.
bool sendRequest(const std::string& name, const std::vector<std::string>& assignments) {
  const qxclient::Operation operation = client().operation(*client().find(name));
  std::vector<uint8_t> request;
  qxclient::CallerMemory memory;
  std::string error;
  if (!client().encode(operation, assignments, request, memory, error)) {
    sim::report(kStep, "%s: %s", name.c_str(), error.c_str());
    return false;
  }
  kalsim::user::File file;
  const int32_t opened = file.open(operation.interface().name);
  if (opened != 0) {
    sim::report(kStep, "%s: opening %s gave %s", name.c_str(), operation.interface().name,
                sim::statusText(opened).c_str());
    return false;
  }
  const qxclient::Client::Reply reply = client().send(file, operation, request);
  std::string fields;
  for (const qxclient::Client::Value& value : client().decode(operation, reply.response, true)) {
    if (value.name == "status") continue;
    fields += ", " + value.name + " " + value.text;
  }
  // What the driver wrote to the caller memory the client placed (the first 32 bytes of each).
  for (const qxclient::CallerMemory::Buffer& buffer : memory.buffers()) {
    if (!buffer.placed) continue;
    fields += ", " + buffer.field;
    char digits[4];
    for (size_t index = 0; index < buffer.bytes.size() && index < 32; ++index) {
      std::snprintf(digits, sizeof digits, " %02x", buffer.bytes[index]);
      fields += digits;
    }
    if (buffer.bytes.size() > 32) fields += " ...";
  }
  if (reply.callStatus != 0) {
    sim::report(kStep, "%s: call status %s", name.c_str(), sim::statusText(reply.callStatus).c_str());
  } else {
    sim::report(kStep, "%s: status %s%s", name.c_str(), sim::statusText(reply.status(operation)).c_str(),
                fields.c_str());
  }
  file.close();
  return reply.callStatus == 0;
}

bool sendRequests(sim::Context& context) {
  sim::report(kStep, "%s (--operations, --encode, --request)", summary().c_str());
  if (context.device == nullptr) {
    sim::report(kStep, "no device takes requests");
    return false;
  }
  struct Query {
    const char* name;
    std::vector<std::string> fields;
  };
  const Query queries[] = {
      {"rfplat_getSerialNumber", {}},
      {"rfplat_getModuleRev", {"selector=0"}},
      {"rfplat_getModuleRev", {"selector=1"}},
      {"rfplat_getModuleRev", {"selector=2"}},
      {"rfplat_getFirmwareRev", {}},
      {"rfplat_getModulePartNumber", {"index=0"}},
      {"rfplat_checkInitializationStatus", {"selector=0"}},
      {"rfplat_selfTest", {}},
      {"pxiCooling_getRequestedCoolingMode", {}},
  };
  bool sent = true;
  for (const Query& query : queries) sent = sendRequest(query.name, query.fields) && sent;

  // An FPGA session needs the FPGA object, which the instrument-FPGA stage builds.
  kalsim::user::File fpgaSession;
  const int32_t opened = fpgaSession.open("qx9713k_atomicvyrddkwqt");
  sim::report(kStep, "FPGA session: open gave %s", sim::statusText(opened).c_str());
  if (opened == 0) {
    fpgaSession.close();
    sim::report(kStep, "FPGA session closed");
  }
  if (!extraRequest.empty()) {
    sent = sendRequest(extraRequest[0], std::vector<std::string>(extraRequest.begin() + 1, extraRequest.end())) && sent;
  }
  return sent;
}

sim::StepRegistration requests(50, kStep, sendRequests, addOptions);

} // namespace
} // namespace step_requests
