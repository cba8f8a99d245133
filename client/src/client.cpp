/*
 * Turns field=value text into request bytes, sends them, and turns response bytes back into text,
 * guided by the catalog's field and memory records. Encoding with caller memory runs in stages:
 * plain fields first, then lists packed into buffers whose addresses and counts are written into
 * the request, then zeroed buffers for memory left unnamed. The request holds raw addresses into
 * CallerMemory, so that object must outlive the use of the request. Parse helpers return false on
 * bad text, and encode passes the reason on in error.
 */
#include "qxclient/client.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kalsim/user.h"

namespace qxclient {
namespace {

// Reads a sign, an optional 0x and a magnitude of up to 64 bits; "-0x10" gives -16. The 128-bit
// result holds both the full u64 range and negative numbers, so callers can check ranges without
// wrapping. value is left untouched on failure.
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
  // from_chars stops at the first character that is no digit, so without the end test "12abc"
  // would pass as 12. The error test catches magnitudes beyond 64 bits.
  if (error != std::errc() || end != text.data() + text.size()) return false;
  value = negative ? -static_cast<__int128>(magnitude) : static_cast<__int128>(magnitude);
  return true;
}

// Digits are taken in text order, so "0x0a1b" gives 0A then 1B, whatever the byte order of
// numbers. Fewer bytes than size are accepted, even none. On failure bytes may hold the part read
// so far.
bool parseBytes(std::string_view text, size_t size, std::vector<uint8_t>& bytes) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.size() % 2 != 0 || text.size() / 2 > size) return false;
  bytes.clear();
  for (size_t index = 0; index < text.size(); index += 2) {
    uint8_t byte = 0;
    const auto [end, error] = std::from_chars(text.data() + index, text.data() + index + 2, byte, 16);
    // A pair such as "1g" parses as 1 with one character used; the end test refuses it.
    if (error != std::errc() || end != text.data() + index + 2) return false;
    bytes.push_back(byte);
  }
  return true;
}

const char* typeName(const FieldRecord& field) {
  // Both tables are indexed by the size in bytes, so sizes that no integer type has give an empty
  // name.
  static const char* const kUnsigned[] = {"", "u8", "u16", "", "u32", "", "", "", "u64"};
  static const char* const kSigned[] = {"", "i8", "i16", "", "i32", "", "", "", "i64"};
  if (field.kind == FieldKind::Bytes) return "bytes";
  if (field.size > 8) return "?";
  return field.kind == FieldKind::Signed ? kSigned[field.size] : kUnsigned[field.size];
}

// Splits a list at its top-level commas; false for unbalanced braces.
bool splitTopLevel(std::string_view text, std::vector<std::string_view>& items) {
  items.clear();
  int depth = 0;
  size_t start = 0;
  for (size_t index = 0; index < text.size(); ++index) {
    if (text[index] == '{') ++depth;
    // Testing the depth at each closing brace refuses "}{", which would balance by the end.
    if (text[index] == '}' && --depth < 0) return false;
    if (text[index] == ',' && depth == 0) {
      items.push_back(text.substr(start, index - start));
      start = index + 1;
    }
  }
  if (depth != 0) return false;
  // The piece after the last comma is an item too: "1," gives two items and "" gives one empty
  // item, so a caller that means no items must not call this. The items are views into text, which
  // has to outlive them.
  items.push_back(text.substr(start));
  return true;
}

// Looks at the two ends only. "{1}{2}" passes here, but its inside "1}{2" then fails in
// splitTopLevel, where the depth drops below zero.
bool isBraced(std::string_view text) { return text.size() >= 2 && text.front() == '{' && text.back() == '}'; }

// Appends the low width bytes, lowest first: 0x0102 at width 2 gives 02 01. width must not exceed
// 8, or the shift would pass the size of value.
void putLittleEndian(std::vector<uint8_t>& out, uint64_t value, size_t width) {
  for (size_t index = 0; index < width; ++index) out.push_back(static_cast<uint8_t>(value >> (8 * index)));
}

// Accepts the signed and the unsigned range of the width together, since a list element carries no
// sign information: one byte takes -128 to 255, and -1 is stored as 0xFF. Widths above 8 are
// judged as 8.
bool fitsUnsigned(__int128 value, size_t width) {
  if (width >= 8) return value >= -(static_cast<__int128>(1) << 63) && value < (static_cast<__int128>(1) << 64);
  const __int128 limit = static_cast<__int128>(1) << (8 * width);
  return value >= -(limit / 2) && value < limit;
}

// One element of unit bytes: a number, or a braced record of numbers and components.
bool packElement(std::string_view text, size_t unit, std::vector<uint8_t>& out, std::string& error) {
  // out already holds the elements before this one, so lengths below are measured from start.
  const size_t start = out.size();
  if (!isBraced(text)) {
    __int128 value = 0;
    // A bare number fills a unit of 1, 2, 4 or 8 bytes. For other units it takes 8 bytes: a unit
    // of 16 gets zeros after them, while a unit of 6 is refused because width exceeds it.
    const size_t width = unit == 1 || unit == 2 || unit == 4 || unit == 8 ? unit : 8;
    if (!parseSigned(text, value) || !fitsUnsigned(value, width) || width > unit) {
      error = "element \"" + std::string(text) + "\" does not fit " + std::to_string(unit) + " bytes";
      return false;
    }
    putLittleEndian(out, static_cast<uint64_t>(value), width);
  } else {
    std::vector<std::string_view> items;
    if (!splitTopLevel(text.substr(1, text.size() - 2), items)) {
      error = "unbalanced braces in \"" + std::string(text) + "\"";
      return false;
    }
    for (std::string_view item : items) {
      if (isBraced(item)) {
        std::vector<std::string_view> parts;
        __int128 kind = 0, index = 0, sub = 0;
        // sub stays 0 when only two parts are given. The ranges match the bytes written below, so
        // the casts lose nothing.
        if (!splitTopLevel(item.substr(1, item.size() - 2), parts) || parts.size() < 2 || parts.size() > 3 ||
            !parseSigned(parts[0], kind) || !parseSigned(parts[1], index) ||
            (parts.size() == 3 && !parseSigned(parts[2], sub)) || kind < 0 || kind > 0xFFFF || index < 0 ||
            index > 0xFF || sub < 0 || sub > 0xFF) {
          error = "component \"" + std::string(item) + "\" is not {kind,index[,sub-index]}";
          return false;
        }
        // A component always takes 4 bytes: {0x80,12} becomes 80 00 0C 00.
        putLittleEndian(out, static_cast<uint64_t>(kind), 2);
        out.push_back(static_cast<uint8_t>(index));
        out.push_back(static_cast<uint8_t>(sub));
        continue;
      }
      const size_t used = out.size() - start;
      // In a unit of 6 bytes the first number takes 4 and the second the 2 that remain. Once the
      // unit is full the width goes back to 4, and the length check at the end then refuses the
      // element.
      const size_t width = used < unit && unit - used < 4 ? unit - used : 4;
      __int128 value = 0;
      if (!parseSigned(item, value) || !fitsUnsigned(value, width)) {
        error = "value \"" + std::string(item) + "\" in \"" + std::string(text) + "\" does not fit " +
                std::to_string(width) + " bytes";
        return false;
      }
      putLittleEndian(out, static_cast<uint64_t>(value), width);
    }
  }
  if (out.size() - start > unit) {
    error = "element \"" + std::string(text) + "\" is longer than " + std::to_string(unit) + " bytes";
    return false;
  }
  // Short records are padded with zeros, so that the next element starts at a multiple of unit.
  // {83,{0x80,1}} in 12 bytes is 53 00 00 00 80 00 01 00 and four zeros.
  out.resize(start + unit, 0);
  return true;
}

// value starts at zero, so a field narrower than 8 bytes is zero-extended. This relies on a
// little-endian host, and request must already have the operation's full request size.
uint64_t readField(const std::vector<uint8_t>& request, const FieldRecord& field) {
  uint64_t value = 0;
  std::memcpy(&value, request.data() + field.offset, field.size < 8 ? field.size : 8);
  return value;
}

// The inverse of readField: it copies the low bytes that the field has room for, under the same
// conditions.
void writeField(std::vector<uint8_t>& request, const FieldRecord& field, uint64_t value) {
  std::memcpy(request.data() + field.offset, &value, field.size < 8 ? field.size : 8);
}

// A size or unit of a memory record: a number, or the value of a request field; false for "-".
bool memoryTerm(const Operation& operation, const std::vector<uint8_t>& request, const char* term, uint64_t& value,
                const FieldRecord** field) {
  *field = nullptr;
  if (term[0] == '\0' || std::strcmp(term, "-") == 0) return false;
  // A literal leaves field null, which is how encode tells a fixed size from one counted by a
  // request field. Base 0 lets strtoull read "0x10" as 16.
  if (term[0] >= '0' && term[0] <= '9') {
    value = std::strtoull(term, nullptr, 0);
    return true;
  }
  *field = operation.field(term, false);
  if (*field == nullptr) return false;
  // The value comes from the request as encoded so far, so the plain fields must be in place
  // before this is called.
  value = readField(request, **field);
  return true;
}

constexpr uint64_t kPlacedMemoryCap = Client::kPlacedMemoryCap;

} // namespace

const CallerMemory::Buffer* CallerMemory::find(std::string_view field) const {
  for (const Buffer& buffer : buffers_) {
    if (buffer.field == field) return &buffer;
  }
  return nullptr;
}

// The placement is made only after the bytes have moved into the deque, so it covers their final
// address. push_back on a deque leaves earlier elements where they are, which keeps addresses
// already written into a request valid. Resizing a buffer's bytes later would break that.
CallerMemory::Buffer& CallerMemory::add(std::string field, std::vector<uint8_t> bytes, bool placed) {
  buffers_.push_back({std::move(field), std::move(bytes), placed, nullptr});
  Buffer& buffer = buffers_.back();
  buffer.placement = std::make_shared<const kalsim::user::PlacedMemory>(buffer.bytes.data(), buffer.bytes.size());
  return buffer;
}

// An operation's fields are one run in the catalog, with request and response fields told apart by
// the response flag. The pointers lead into the catalog and stay valid as long as it does.
std::vector<const FieldRecord*> Operation::fields(bool response) const {
  std::vector<const FieldRecord*> result;
  for (uint32_t index = 0; index < record_->fieldCount; ++index) {
    const FieldRecord& field = catalog_->fields[record_->firstField + index];
    if (field.response == response) result.push_back(&field);
  }
  return result;
}

// Names are looked up within one structure, so a request and a response field may share a name.
// Returns null when there is none.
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
  // snprintf cuts the text at 255 characters rather than overrunning the buffer.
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

// Codes are compared without regard to the interface; if two operations share one, the first in
// catalog order is returned.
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
  // The index is a pointer difference, so family must be an element of this client's catalog, as
  // findFamily returns, and not a copy.
  const size_t familyIndex = static_cast<size_t>(&family - catalog_->families);
  for (size_t index = 0; index < catalog_->operationCount; ++index) {
    if (catalog_->operations[index].family == familyIndex) result.emplace_back(*catalog_, catalog_->operations[index]);
  }
  return result;
}

// Handles plain fields only; an address field is treated here as an ordinary number. request is
// rebuilt from zeros at each call, and after a failure it may hold the fields written before the
// bad one.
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
    // Compares the names of the assignments before this one, stopping at this one by its address,
    // which is why both loops must iterate by reference. The earlier ones have passed the checks
    // above, so each has an '='. Names must match in full length.
    for (const std::string& earlier : assignments) {
      if (&earlier == &assignment) break;
      if (earlier.compare(0, earlier.find('='), name) == 0) {
        error = "field " + name + " is given twice";
        return false;
      }
    }
    if (field->kind == FieldKind::Bytes) {
      std::vector<uint8_t> bytes;
      if (!parseBytes(text, field->size, bytes)) {
        error = "value \"" + std::string(text) + "\" does not fit field " + name + " (" +
                std::to_string(field->size) + " bytes, hexadecimal digits)";
        return false;
      }
      // A short byte array fills the start of the field and the rest stays zero.
      std::memcpy(request.data() + field->offset, bytes.data(), bytes.size());
      continue;
    }
    __int128 value = 0;
    // Here the field's kind fixes the range, unlike in a list element: an i8 takes -128 to 127, a
    // u8 takes 0 to 255 and no negative number. The 128-bit type is needed for the u64 limit, 1 <<
    // 64 minus 1.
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

bool Client::encode(const Operation& operation, const std::vector<std::string>& assignments,
                    std::vector<uint8_t>& request, CallerMemory& memory, std::string& error) const {
  const std::vector<const MemoryRecord*> records = operation.memory();
  const auto recordOf = [&](std::string_view name) -> const MemoryRecord* {
    for (const MemoryRecord* record : records) {
      if (name == record->address) return record;
    }
    return nullptr;
  };
  // Assignments to an address field of a memory record become lists; the rest are plain fields.
  // One without '=' goes to the plain ones too, so that the other encode reports it.
  std::vector<std::string> scalars;
  std::vector<std::pair<const MemoryRecord*, std::string>> lists;
  for (const std::string& assignment : assignments) {
    const size_t equals = assignment.find('=');
    const MemoryRecord* record =
        equals == std::string::npos ? nullptr : recordOf(std::string_view(assignment).substr(0, equals));
    if (record != nullptr) {
      // The other encode never sees the lists, so its check for repeated fields cannot catch
      // these.
      for (const auto& list : lists) {
        if (list.first == record) {
          error = std::string("field ") + record->address + " is given twice";
          return false;
        }
      }
      lists.emplace_back(record, assignment.substr(equals + 1));
    } else {
      scalars.push_back(assignment);
    }
  }
  // This must come before the lists: it sizes and zeroes the request, and the element sizes and
  // counts read below may be fields it sets.
  if (!encode(operation, scalars, request, error)) return false;
  // Tells a field given as 0 from one not given, which look the same in the request.
  const auto named = [&](const char* field) {
    for (const std::string& assignment : scalars) {
      if (assignment.compare(0, assignment.find('='), field) == 0) return true;
    }
    return false;
  };

  std::vector<const FieldRecord*> counted; // count fields a list has set
  for (const auto& [record, text] : lists) {
    const FieldRecord* address = operation.field(record->address, false);
    uint64_t unit = 0, size = 0;
    const FieldRecord* unitField = nullptr;
    const FieldRecord* sizeField = nullptr;
    const bool hasUnit = memoryTerm(operation, request, record->unit, unit, &unitField);
    const bool hasSize = memoryTerm(operation, request, record->size, size, &sizeField);
    // A fixed size: one record of size x unit bytes; else elements of unit bytes, counted.
    const uint64_t element = hasSize && sizeField == nullptr ? size * (hasUnit ? unit : 1) : (hasUnit ? unit : 1);
    // Without a unit, elements are single bytes. A literal size of 2 with a unit of 8 makes one
    // record of 16 bytes. Zero is refused because no element could be packed into it.
    if (element == 0 || element > kPlacedMemoryCap) {
      error = std::string("caller memory of ") + record->address + " has no element size";
      // An element size a field gives: name the field and what it takes.
      if (unitField != nullptr) {
        error = std::string(record->address) + ": its elements are " + unitField->name + " bytes each, and " +
                unitField->name + "=" + std::to_string(unit) + (unit == 0 ? " (or not given)" : " is above the cap") +
                "; give " + unitField->name + " from 1 to " + std::to_string(kPlacedMemoryCap);
      }
      return false;
    }
    std::vector<std::string_view> items;
    // An empty text means no elements, so it skips the split, which would return one empty item.
    if (!text.empty() && !splitTopLevel(text, items)) {
      error = "unbalanced braces in \"" + text + "\"";
      return false;
    }
    // With no count field the request cannot tell the driver of further records, so more than one
    // is refused.
    if (sizeField == nullptr && items.size() > 1) {
      error = std::string(record->address) + " takes one record";
      return false;
    }
    std::vector<uint8_t> bytes;
    for (std::string_view item : items) {
      // Elements follow one another in bytes without gaps, each exactly element bytes long.
      if (!packElement(item, element, bytes, error)) {
        error = std::string(record->address) + ": " + error;
        return false;
      }
    }
    // A count the caller names may leave elements out, never ask for more than the list holds.
    if (sizeField != nullptr && named(sizeField->name) && readField(request, *sizeField) > items.size()) {
      error = std::string(sizeField->name) + "=" + std::to_string(readField(request, *sizeField)) +
              " asks for more than the " + std::to_string(items.size()) + " element" +
              (items.size() == 1 ? "" : "s") + " of " + std::to_string(element) + (element == 1 ? " byte" : " bytes") +
              " given in " + record->address + "; give that many, or no " + record->address +
              " to have zeroed memory of that size placed";
      return false;
    }
    // Several lists may share one count field. The first sets it and later ones must agree: after
    // "1,2" a second list needs two elements as well. counted is needed because the value in the
    // request alone does not show whether a list has set it.
    if (sizeField != nullptr && !named(sizeField->name)) {
      for (const FieldRecord* field : counted) {
        if (field == sizeField && readField(request, *field) != items.size()) {
          error = std::string("lists counted by ") + field->name + " differ in length";
          return false;
        }
      }
      writeField(request, *sizeField, items.size());
      counted.push_back(sizeField);
    }
    // The address is null and nothing is placed; the count is 0 by now, either set above or named
    // as 0.
    if (items.empty()) {
      writeField(request, *address, 0);
      continue;
    }
    // The address is read from the buffer held by memory, after the move, and not from the local
    // vector.
    const CallerMemory::Buffer& buffer = memory.add(record->address, std::move(bytes));
    writeField(request, *address, reinterpret_cast<uint64_t>(buffer.bytes.data()));
  }

  // Memory no value names: zeroed, at the size the request gives (nothing for 0).
  for (const MemoryRecord* record : records) {
    bool listed = false;
    for (const auto& list : lists) listed = listed || list.first == record;
    if (listed || named(record->address)) continue;
    uint64_t unit = 0, size = 0;
    const FieldRecord* unitField = nullptr;
    const FieldRecord* sizeField = nullptr;
    // Unlike for a list, a missing unit does not mean single bytes here: with either term missing
    // the address keeps its zero.
    if (!memoryTerm(operation, request, record->size, size, &sizeField) ||
        !memoryTerm(operation, request, record->unit, unit, &unitField)) {
      continue;
    }
    // The product is taken in 128 bits, so two large field values cannot wrap to a small size that
    // passes the cap. A size of 4 with a unit of 16 places 64 bytes. Zero or too large a size
    // places nothing and is no error.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(size) * unit;
    if (bytes == 0 || bytes > kPlacedMemoryCap) continue;
    const CallerMemory::Buffer& buffer =
        memory.add(record->address, std::vector<uint8_t>(static_cast<size_t>(bytes), 0), true);
    writeField(request, *operation.field(record->address, false), reinterpret_cast<uint64_t>(buffer.bytes.data()));
  }
  return true;
}

std::vector<Client::Value> Client::decode(const Operation& operation, const std::vector<uint8_t>& bytes,
                                          bool response) const {
  std::vector<Value> values;
  for (const FieldRecord* field : operation.fields(response)) {
    uint8_t raw[256] = {};
    for (size_t index = 0; index < field->size && index < sizeof raw; ++index) {
      // Bytes beyond what was given are taken as zero, so a short response still yields each
      // field.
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
        // Sign extension: for an i8 of 0xFF the shift is 56, which moves its sign bit to bit 63,
        // and the arithmetic shift back gives -1.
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
  // The four bytes must lie wholly inside the response, otherwise 0 is returned. That 0 therefore
  // does not prove that the driver reported success; callStatus has to be looked at too.
  if (field == nullptr || response.size() < static_cast<size_t>(field->offset) + 4u) return 0;
  int32_t status = 0;
  std::memcpy(&status, response.data() + field->offset, 4);
  return status;
}

Client::Reply Client::send(kalsim::user::File& file, const Operation& operation,
                           const std::vector<uint8_t>& request) const {
  Reply reply;
  // The response is sized and zeroed before the call, since the transport writes straight into it.
  // It keeps this size afterwards, and bytes tells how much was really returned, so the rest
  // decodes as zeros unless written.
  reply.response.assign(operation.responseSize(), 0);
  reply.callStatus = file.request(operation.code(), request.data(), static_cast<uint32_t>(request.size()),
                                  reply.response.data(), operation.responseSize(), &reply.bytes);
  return reply;
}

} // namespace qxclient
