#include "qxclient/client.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "kalsim/user.h"

namespace qxclient {
namespace {

bool parseSigned(std::string_view text, __int128& value) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  value = negative ? -static_cast<__int128>(magnitude) : static_cast<__int128>(magnitude);
  return true;
}

bool parseBytes(std::string_view text, size_t size, std::vector<uint8_t>& bytes) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.size() % 2 != 0 || text.size() / 2 > size) return false;
  bytes.clear();
  for (size_t index = 0; index < text.size(); index += 2) {
    uint8_t byte = 0;
    const auto [end, error] = std::from_chars(text.data() + index, text.data() + index + 2, byte, 16);
    if (error != std::errc() || end != text.data() + index + 2) return false;
    bytes.push_back(byte);
  }
  return true;
}

const char* typeName(const FieldRecord& field) {
  static const char* const kUnsigned[] = {"", "u8", "u16", "", "u32", "", "", "", "u64"};
  static const char* const kSigned[] = {"", "i8", "i16", "", "i32", "", "", "", "i64"};
  if (field.kind == FieldKind::Bytes) return "bytes";
  if (field.size > 8) return "?";
  return field.kind == FieldKind::Signed ? kSigned[field.size] : kUnsigned[field.size];
}

} // namespace

std::vector<const FieldRecord*> Operation::fields(bool response) const {
  std::vector<const FieldRecord*> result;
  for (uint32_t index = 0; index < record_->fieldCount; ++index) {
    const FieldRecord& field = catalog_->fields[record_->firstField + index];
    if (field.response == response) result.push_back(&field);
  }
  return result;
}

const FieldRecord* Operation::field(std::string_view name, bool response) const {
  for (const FieldRecord* field : fields(response)) {
    if (name == field->name) return field;
  }
  return nullptr;
}

std::vector<const MemoryRecord*> Operation::memory() const {
  std::vector<const MemoryRecord*> result;
  for (uint32_t index = 0; index < record_->memoryCount; ++index) {
    result.push_back(&catalog_->memory[record_->firstMemory + index]);
  }
  return result;
}

std::string Operation::describe() const {
  char text[256];
  std::snprintf(text, sizeof text, "0x%08X %s in %u out %u level %s", code(), name(), requestSize(), responseSize(),
                level());
  return text;
}

std::vector<Operation> Client::operations() const {
  std::vector<Operation> result;
  for (size_t index = 0; index < catalog_->operationCount; ++index) result.emplace_back(*catalog_, catalog_->operations[index]);
  return result;
}

const OperationRecord* Client::find(std::string_view name) const {
  for (size_t index = 0; index < catalog_->operationCount; ++index) {
    if (name == catalog_->operations[index].name) return &catalog_->operations[index];
  }
  return nullptr;
}

const OperationRecord* Client::find(uint32_t code) const {
  for (size_t index = 0; index < catalog_->operationCount; ++index) {
    if (catalog_->operations[index].code == code) return &catalog_->operations[index];
  }
  return nullptr;
}

const FamilyRecord* Client::findFamily(std::string_view prefix) const {
  for (size_t index = 0; index < catalog_->familyCount; ++index) {
    if (prefix == catalog_->families[index].prefix) return &catalog_->families[index];
  }
  return nullptr;
}

std::vector<Operation> Client::family(const FamilyRecord& family) const {
  std::vector<Operation> result;
  const size_t familyIndex = static_cast<size_t>(&family - catalog_->families);
  for (size_t index = 0; index < catalog_->operationCount; ++index) {
    if (catalog_->operations[index].family == familyIndex) result.emplace_back(*catalog_, catalog_->operations[index]);
  }
  return result;
}

bool Client::encode(const Operation& operation, const std::vector<std::string>& assignments,
                    std::vector<uint8_t>& request, std::string& error) const {
  request.assign(operation.requestSize(), 0);
  for (const std::string& assignment : assignments) {
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0) {
      error = "expected field=value, got \"" + assignment + "\"";
      return false;
    }
    const std::string name = assignment.substr(0, equals);
    const std::string_view text = std::string_view(assignment).substr(equals + 1);
    const FieldRecord* field = operation.field(name, false);
    if (field == nullptr) {
      error = std::string("unknown field \"") + name + "\" of " + operation.name();
      return false;
    }
    if (field->kind == FieldKind::Bytes) {
      std::vector<uint8_t> bytes;
      if (!parseBytes(text, field->size, bytes)) {
        error = "value \"" + std::string(text) + "\" does not fit field " + name + " (" +
                std::to_string(field->size) + " bytes, hexadecimal digits)";
        return false;
      }
      std::memcpy(request.data() + field->offset, bytes.data(), bytes.size());
      continue;
    }
    __int128 value = 0;
    const unsigned bits = field->size * 8u;
    const __int128 low = field->kind == FieldKind::Signed ? -(static_cast<__int128>(1) << (bits - 1)) : 0;
    const __int128 high = field->kind == FieldKind::Signed ? (static_cast<__int128>(1) << (bits - 1)) - 1
                                                           : (static_cast<__int128>(1) << bits) - 1;
    if (!parseSigned(text, value) || value < low || value > high) {
      error = "value \"" + std::string(text) + "\" does not fit field " + name + " (" + typeName(*field) + ")";
      return false;
    }
    const uint64_t raw = static_cast<uint64_t>(value);
    std::memcpy(request.data() + field->offset, &raw, field->size); // little-endian
  }
  return true;
}

std::vector<Client::Value> Client::decode(const Operation& operation, const std::vector<uint8_t>& bytes,
                                          bool response) const {
  std::vector<Value> values;
  for (const FieldRecord* field : operation.fields(response)) {
    uint8_t raw[256] = {};
    for (size_t index = 0; index < field->size && index < sizeof raw; ++index) {
      const size_t at = field->offset + index;
      raw[index] = at < bytes.size() ? bytes[at] : 0;
    }
    std::string text;
    if (field->kind == FieldKind::Bytes) {
      char digits[3];
      for (size_t index = 0; index < field->size; ++index) {
        std::snprintf(digits, sizeof digits, "%02x", raw[index]);
        text += digits;
      }
    } else {
      uint64_t value = 0;
      std::memcpy(&value, raw, field->size);
      if (field->kind == FieldKind::Signed && field->size < 8) {
        const unsigned shift = 64 - field->size * 8u;
        text = std::to_string(static_cast<int64_t>(value << shift) >> shift);
      } else if (field->kind == FieldKind::Signed) {
        text = std::to_string(static_cast<int64_t>(value));
      } else {
        text = std::to_string(value);
      }
    }
    values.push_back({field->name, text});
  }
  return values;
}

int32_t Client::Reply::status(const Operation& operation) const {
  const FieldRecord* field = operation.field("status", true);
  if (field == nullptr || response.size() < static_cast<size_t>(field->offset) + 4u) return 0;
  int32_t status = 0;
  std::memcpy(&status, response.data() + field->offset, 4);
  return status;
}

Client::Reply Client::send(kalsim::user::File& file, const Operation& operation,
                           const std::vector<uint8_t>& request) const {
  Reply reply;
  reply.response.assign(operation.responseSize(), 0);
  reply.callStatus = file.request(operation.code(), request.data(), static_cast<uint32_t>(request.size()),
                                  reply.response.data(), operation.responseSize(), &reply.bytes);
  return reply;
}

} // namespace qxclient
