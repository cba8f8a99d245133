// The request interface's table, through the client library: --operations [FAMILY] lists the
// operations (of one family), --encode OPERATION field=value... prints the request's bytes. Both
// print and end the program before the driver loads. On the main road the step says what the table
// holds; no device takes requests yet.
#include <cstdio>
#include <string>
#include <vector>

#include "qxclient/client.h"
#include "sim_steps.h"

namespace {

constexpr const char kStep[] = "requests";

const qxclient::Client& client() {
  static const qxclient::Client instance;
  return instance;
}

bool listOperations = false;
std::string family;
std::vector<std::string> encode;

std::string checkFamily(const std::string& prefix) {
  if (client().findFamily(prefix) != nullptr) return "";
  std::string names;
  for (size_t index = 0; index < client().catalog().familyCount; ++index) {
    if (!names.empty()) names += ", ";
    names += client().catalog().families[index].prefix;
  }
  return "no family \"" + prefix + "\"; the families are " + names;
}

// The operation and its fields: "" when the request can be built, else what is wrong.
std::string encodeRequest(const std::vector<std::string>& values, std::vector<uint8_t>* bytes) {
  const qxclient::OperationRecord* record = client().find(values[0]);
  if (record == nullptr) return "no operation \"" + values[0] + "\" (--operations lists them)";
  std::vector<uint8_t> request;
  std::string error;
  if (!client().encode(client().operation(*record), std::vector<std::string>(values.begin() + 1, values.end()), request,
                       error)) {
    return error;
  }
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
  options.afterParse(printOperations);
  options.afterParse(printRequest);
}

bool reportTable(sim::Context&) {
  sim::report(kStep, "%s; no device takes requests yet (--operations, --encode)", summary().c_str());
  return true;
}

sim::StepRegistration requests(50, kStep, reportTable, addOptions);

} // namespace
