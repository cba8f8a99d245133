// The request interface's table, through the client library: --operations [FAMILY] lists the
// operations (of one family), --encode OPERATION field=value... prints the request's bytes. Both
// print and end the program before the driver loads. On the main road the step sends the board
// queries to the device through user files of its interfaces, opens and closes an FPGA session,
// and sends the request --request OPERATION field=value... names.
#include <cstdio>
#include <cstdlib>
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

// A field's type as the table gives it: u32, i16, bytes[8].
std::string typeOf(const qxclient::FieldRecord& field) {
  if (field.kind == qxclient::FieldKind::Bytes) return "bytes[" + std::to_string(field.size) + "]";
  return (field.kind == qxclient::FieldKind::Signed ? "i" : "u") + std::to_string(field.size * 8u);
}

// "selector u32, ..." for the request's fields (or the response's).
std::string fieldList(const qxclient::Operation& operation, bool response) {
  std::string text;
  for (const qxclient::FieldRecord* field : operation.fields(response)) {
    text += (text.empty() ? "" : ", ") + std::string(field->name) + " " + typeOf(*field);
  }
  return text.empty() ? "none" : text;
}

// The operation and its fields: "" when the request can be built, else what is wrong. Values of
// address fields are lists placed in caller memory, which `memory` keeps.
std::string encodeRequest(const std::vector<std::string>& values, std::vector<uint8_t>* bytes,
                          qxclient::CallerMemory& memory) {
  const qxclient::OperationRecord* record = client().find(values[0]);
  if (record == nullptr) return "no operation \"" + values[0] + "\" (--operations lists them)";
  const qxclient::Operation operation = client().operation(*record);
  std::vector<uint8_t> request;
  std::string error;
  const std::vector<std::string> assignments(values.begin() + 1, values.end());
  if (!client().encode(operation, assignments, request, memory, error)) {
    if (error.rfind("unknown field", 0) == 0) error += "; its request fields are " + fieldList(operation, false);
    return error;
  }
  if (bytes != nullptr) *bytes = request;
  return "";
}

std::string checkEncoded(const std::vector<std::string>& values) {
  // The option given again appends its operation to the first one's fields.
  for (size_t index = 1; index < values.size(); ++index) {
    if (values[index].find('=') == std::string::npos && client().find(values[index]) != nullptr) {
      return "one operation per run: \"" + values[index] + "\" follows " + values[0] + " (given twice?)";
    }
  }
  qxclient::CallerMemory memory;
  return encodeRequest(values, nullptr, memory);
}

// The caller memory a request sizes but the client did not place: its size is above what the
// client places for one field. One note per such field.
std::vector<std::string> memoryLeftOut(const qxclient::Operation& operation, const std::vector<uint8_t>& request,
                                       const qxclient::CallerMemory& memory) {
  std::vector<std::pair<std::string, uint64_t>> values;
  for (const qxclient::Client::Value& value : client().decode(operation, request, false)) {
    values.emplace_back(value.name, std::strtoull(value.text.c_str(), nullptr, 10));
  }
  const auto term = [&values](const char* text, uint64_t& value) {
    if (*text == '\0') return false;
    if (*text >= '0' && *text <= '9') {
      value = std::strtoull(text, nullptr, 0);
      return true;
    }
    for (const auto& [name, number] : values) {
      if (name == text) {
        value = number;
        return true;
      }
    }
    return false;
  };
  std::vector<std::string> notes;
  for (const qxclient::MemoryRecord* record : operation.memory()) {
    uint64_t address = 0, size = 0, unit = 1;
    if (memory.find(record->address) != nullptr || (term(record->address, address) && address != 0)) continue;
    if (!term(record->size, size) || (*record->unit != '\0' && !term(record->unit, unit))) continue;
    const unsigned __int128 bytes = static_cast<unsigned __int128>(size) * unit;
    if (bytes <= qxclient::Client::kPlacedMemoryCap) continue;
    notes.push_back(std::string(record->address) + ": " + record->size + " " + std::to_string(size) +
                    " asks for more caller memory than the client places (" +
                    std::to_string(qxclient::Client::kPlacedMemoryCap >> 20) + " MiB); " + record->address +
                    " goes as address 0");
  }
  return notes;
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
    std::printf("%s (--operations FAMILY adds their fields)\n", summary().c_str());
    return 0;
  }
  const std::vector<qxclient::Operation> operations = client().family(*client().findFamily(family));
  for (const qxclient::Operation& operation : operations) {
    std::printf("%s\n  request: %s\n  response: %s\n", operation.describe().c_str(),
                fieldList(operation, false).c_str(), fieldList(operation, true).c_str());
  }
  std::printf("%zu operations\n", operations.size());
  return 0;
}

int printRequest() {
  if (encode.empty()) return -1;
  std::vector<uint8_t> bytes;
  qxclient::CallerMemory memory;
  encodeRequest(encode, &bytes, memory);
  const qxclient::Operation operation = client().operation(*client().find(encode[0]));
  // An address field of placed memory holds where this process placed it, which changes from run to
  // run: its bytes show as "..", its value as what it points at.
  std::vector<bool> placedAddress(bytes.size(), false);
  for (const qxclient::CallerMemory::Buffer& buffer : memory.buffers()) {
    const qxclient::FieldRecord* field = operation.field(buffer.field, false);
    for (size_t index = 0; field != nullptr && index < field->size; ++index) placedAddress[field->offset + index] = true;
  }
  const auto hex = [](const std::vector<uint8_t>& data, const char* indent, const std::vector<bool>* hidden) {
    for (size_t index = 0; index < data.size(); ++index) {
      char digits[3] = "..";
      if (hidden == nullptr || !(*hidden)[index]) std::snprintf(digits, sizeof digits, "%02x", data[index]);
      std::printf("%s%s%s", index % 16 == 0 ? indent : "", digits,
                  index + 1 == data.size() || index % 16 == 15 ? "\n" : " ");
    }
  };
  std::printf("%s request, %zu bytes:\n", operation.describe().c_str(), bytes.size());
  hex(bytes, "", &placedAddress);
  for (const qxclient::Client::Value& value : client().decode(operation, bytes, false)) {
    if (memory.find(value.name) != nullptr) {
      std::printf("  %s = .. (the address of its caller memory below, where each run places it)\n",
                  value.name.c_str());
    } else {
      std::printf("  %s = %s\n", value.name.c_str(), value.text.c_str());
    }
  }
  // The lists the request points at, as this program placed them (the address fields hold where).
  for (const qxclient::CallerMemory::Buffer& buffer : memory.buffers()) {
    std::printf("  %s: %zu bytes of caller memory%s\n", buffer.field.c_str(), buffer.bytes.size(),
                buffer.placed ? ", zeroed for the results" : ":");
    if (!buffer.placed) hex(buffer.bytes, "    ", nullptr);
  }
  for (const std::string& note : memoryLeftOut(operation, bytes, memory)) std::printf("  %s\n", note.c_str());
  return 0;
}

void addOptions(sim::Options& options, sim::Context&) {
  // The table's options print and end the program before anything loads: they need no step.
  options.belongTo("");
  options.optionalText("--operations", "[FAMILY]", family, listOperations,
                       "List every operation of the device interfaces (or of one family): code, name, request and "
                       "response sizes, level; then exit",
                       checkFamily);
  options.endsBeforeLoad();
  options.texts("--encode", "OPERATION FIELD=VALUE", encode,
                "Print the request bytes of an operation with the given fields (the others zero); then exit",
                checkEncoded);
  options.endsBeforeLoad();
  options.belongTo(kStep);
  options.texts("--request", "OPERATION FIELD=VALUE", extraRequest,
                "Send one more request of an operation with the given fields (the others zero) to the device and "
                "print its response",
                checkEncoded);
  options.afterParse(printOperations);
  options.afterParse(printRequest);
}

// Sends one request built from field=value text on its interface and prints every response field.
bool sendRequest(const void* device, const std::string& name, const std::vector<std::string>& assignments,
                 const char* what = "") {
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
                sim::statusText(opened, sim::Part::Device).c_str());
    return false;
  }
  const qxclient::Client::Reply reply = client().send(file, operation, request);
  std::string fields;
  for (const qxclient::Client::Value& value : client().decode(operation, reply.response, true)) {
    if (value.name == "status") continue;
    fields += ", " + value.name + " " + sim::fieldText(value.name, value.text);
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
  for (const std::string& note : memoryLeftOut(operation, request, memory)) fields += "; " + note;
  // The transport's status is the kernel layer's; the response's is the operation's, in the parts
  // its family reaches (every part for a failed stage's code, which the entry check hands on). A
  // response without a status field has none to print.
  if (reply.callStatus != 0) {
    sim::report(kStep, "%s: call status %s", name.c_str(),
                sim::statusText(reply.callStatus, sim::Part::Platform).c_str());
  } else if (operation.field("status", true) == nullptr) {
    sim::report(kStep, "%s: answered without a status (its %u-byte response has no status field)%s%s", name.c_str(),
                operation.responseSize(), fields.c_str(), what);
  } else {
    sim::report(kStep, "%s: status %s%s%s", name.c_str(),
                sim::statusText(reply.status(operation),
                                sim::withStages(sim::operationParts(name), reply.status(operation), device))
                    .c_str(),
                fields.c_str(), what);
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
    const char* what = ""; // what the answer is, where the fields do not say
  };
  const Query queries[] = {
      {"rfplat_getSerialNumber", {}},
      {"rfplat_getModuleRev", {"selector=0"}, " (selector 0: the module)"},
      {"rfplat_getModuleRev", {"selector=1"}, " (selector 1: the basecard)"},
      {"rfplat_getModuleRev", {"selector=2"}, " (selector 2: the IQ daughter cards)"},
      {"rfplat_getFirmwareRev", {}},
      {"rfplat_getModulePartNumber", {"index=0"}},
      {"rfplat_checkInitializationStatus", {"selector=0"}},
      {"rfplat_selfTest", {}},
      {"pxiCooling_getRequestedCoolingMode", {}},
  };
  bool sent = true;
  for (const Query& query : queries) sent = sendRequest(context.device, query.name, query.fields, query.what) && sent;

  // An FPGA session needs the FPGA object, which the instrument-FPGA stage builds.
  kalsim::user::File fpgaSession;
  const int32_t opened = fpgaSession.open("qx9713k_atomicvyrddkwqt");
  sim::report(kStep, "FPGA session: open gave %s", sim::statusText(opened, sim::Part::FpgaSession).c_str());
  if (opened == 0) {
    fpgaSession.close();
    sim::report(kStep, "FPGA session closed");
  }
  if (!extraRequest.empty()) {
    const std::vector<std::string> fields(extraRequest.begin() + 1, extraRequest.end());
    sent = sendRequest(context.device, extraRequest[0], fields) && sent;
  }
  return sent;
}

sim::StepRegistration requests(50, kStep, sendRequests, addOptions);

} // namespace
} // namespace step_requests
