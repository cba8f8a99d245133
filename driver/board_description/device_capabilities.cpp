/*
 * Turns a byte record of type-length-value elements into the fields of the capabilities object,
 * then applies the firmware revision rules and reports the mandatory types that did not come.
 * parse walks the elements and keeps reading errors in a local status, so the caller sees a short
 * record only as missing data, and a failed copy as an allocation failure; store picks field and
 * width by type. The two conversions at the end work on plain numbers and do not touch the record.
 */
#include "board_description/device_capabilities.h"

#include "platform/memory/memory.h"
#include "platform/runtime/text.h"
#include "platform/status/status_codes.h"

namespace nQX9713K000 {
namespace {

using nQXAPAL000::kComponentName;
using tStatus = nQXAPALS100::tStatus;

constexpr const char kFile[] = "source/qx9713k/DeviceSpecificCapabilities";

// Reads one little-endian word at position; bytes beyond the data count as 0 and set the warning of
// a read past the end.
uint32_t readWord(const uint8_t* data, uint64_t length, uint64_t position, tStatus& status) {
  uint32_t word = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    // Bytes read before the end are kept: with 6 bytes of data, a word read at position 4 gets two
    // bytes and zeros above them.
    if (position + i >= length) {
      status.setCode(kStatusReadPastEnd, kComponentName, kFile, __LINE__);
      break;
    }
    word |= static_cast<uint32_t>(data[position + i]) << (8 * i);
  }
  return word;
}

// The first bytes of a value, little-endian, as wide as its field; bytes the value lacks count as 0.
uint32_t fieldValue(const uint8_t* value, uint64_t size, uint32_t width) {
  uint32_t word = 0;
  for (uint32_t i = 0; i < width && i < size; ++i) word |= static_cast<uint32_t>(value[i]) << (8 * i);
  return word;
}

} // namespace

DeviceSpecificCapabilities::DeviceSpecificCapabilities()
    : capability1(0), capability2(0), capability3(0), capability4(0), capability5(0), capability6(0), capability7(0),
      calSynthRevision(0), moduleRevision(0), oldestCompatibleDriverRevision(0), oldestCompatiblePersonalityRevision(0),
      basecardRevision(0), iqDaughterCardRevision(0), capability16(0), capability17(0), partNumber(kDefaultPartNumber),
      partNumberSuffix(kDefaultPartNumberSuffix), firmwareRevision(0), secondaryFirmwareRevision(0) {}

// A value of size 0 may come with a null pointer: fieldValue then reads nothing and the field
// becomes 0. A repeated type overwrites the earlier value.
void DeviceSpecificCapabilities::store(uint32_t type, const uint8_t* value, uint64_t size) {
  const auto u8 = [&] { return static_cast<uint8_t>(fieldValue(value, size, 1)); };
  const auto u16 = [&] { return static_cast<uint16_t>(fieldValue(value, size, 2)); };
  const auto u32 = [&] { return fieldValue(value, size, 4); };
  // All ones become 0. For type 20, parse then raises that 0 to kLowestFirmwareRevision, not to
  // the default, because the type counts as seen.
  const auto revision = [&] { return u32() == kNoRevision ? 0u : u32(); };
  switch (type) {
  case 1: capability1 = u8(); break;
  case 2: capability2 = u16(); break;
  case 3: capability3 = u8(); break;
  case 4: capability4 = u8(); break;
  case 5: capability5 = u32(); break;
  case 6: capability6 = u16(); break;
  case 7: capability7 = u8(); break;
  case 8: calSynthRevision = u8(); break;
  case 9: moduleRevision = u8(); break;
  case 10: oldestCompatibleDriverRevision = u8(); break;
  case 11: oldestCompatiblePersonalityRevision = u8(); break;
  case 12: basecardRevision = u8(); break;
  case 13: iqDaughterCardRevision = u8(); break;
  case 16: capability16 = u8(); break;
  case 17: capability17 = u8(); break;
  case 18: partNumber = u32(); break;
  case 19: partNumberSuffix = u16(); break;
  case 20: firmwareRevision = revision(); break;
  case 21: secondaryFirmwareRevision = revision(); break;
  default: break; // 0, 14 and 15 fill nothing
  }
}

void DeviceSpecificCapabilities::parse(const uint8_t* data, uint32_t length, tStatus& status) {
  if (status.isFatal()) return;
  tStatus local;
  bool seen[kHighestType + 1] = {};
  // Null data is treated as an empty record, so each mandatory type is reported missing.
  if (length != 0 && data == nullptr) length = 0;
  if (length != 0) {
    // The data's own size bounds every value buffer; the total is kept wide enough for lengths the
    // data names near 2^32.
    uint64_t position = 0;
    uint64_t total = 0;
    do {
      const uint32_t type = readWord(data, length, position, local);
      const uint32_t valueLength = readWord(data, length, position + 4, local);
      position += 8;
      const uint64_t left = position < length ? length - position : 0;
      uint64_t readable = valueLength;
      if (readable > left) {
        readable = left;
        local.setCode(kStatusReadPastEnd, kComponentName, kFile, __LINE__);
      }
      uint8_t* value = nullptr;
      if (readable != 0) {
        value = new (local, nQXAPAL000::kDefaultMemory) uint8_t[readable];
        if (value != nullptr) nQXAPAL000::memCpy(value, data + position, readable);
      }
      if (local.isNotFatal() && type <= kHighestType) {
        seen[type] = true;
        store(type, value, value != nullptr ? readable : 0);
      }
      delete[] value;
      // Position moves by the length the element names, not by the bytes copied. Two elements with
      // 1-byte values take 9 bytes each, so an 18-byte record ends the loop when total reaches 18.
      position += valueLength;
      total += uint64_t{valueLength} + 8;
    } while (total < length && local.getCode() == 0);
  }

  // A value that could not be copied is an allocation failure, not missing data.
  if (local.getCode() == nQXAPAL000::kStatusMemoryFull) status.merge(local);
  // These may be absent without an error: 0, 14 and 15 fill no field, and 18 and 19 keep the value
  // they had, which is the constructor's default on a first parse.
  static constexpr uint32_t kOptional[] = {0, 14, 15, 18, 19};
  for (uint32_t optional : kOptional) seen[optional] = true;
  // The default lies below kLowestFirmwareRevision, so the two cases must stay exclusive: a
  // missing revision keeps 0x1140CAFD, while a given one that is too low becomes 0x1210C708.
  if (!seen[20]) {
    firmwareRevision = kDefaultFirmwareRevision;
    seen[20] = true;
  } else if (firmwareRevision < kLowestFirmwareRevision) {
    firmwareRevision = kLowestFirmwareRevision;
  }
  seen[21] = true;
  for (uint32_t type = 1; type <= kHighestType; ++type) {
    if (!seen[type]) status.setCode(kStatusMissingData, kComponentName, kFile, __LINE__);
  }
}

// For example, 0x25 gives 5 + 2 * 10 = 25, and 0x1A gives 10 + 10 = 20.
uint32_t bcdToBinary(uint32_t value) {
  uint32_t result = 0;
  uint32_t scale = 1;
  for (uint32_t nibble = 0; nibble < 8; ++nibble) {
    result += ((value >> (4 * nibble)) & 0xFu) * scale;
    scale *= 10;
  }
  return result;
}

// For example, 0x19031215 gives major 19 (0x13), minor 3 and build 12 * 100 + 15 = 1215 (0x4BF),
// packed as 0x1330C4BF.
uint32_t bcdDateToVersion(uint32_t value) {
  const uint32_t year = value >> 24;
  const uint32_t major = year == 0 ? 0 : bcdToBinary(year) & 0xFFu;
  const uint32_t minor = bcdToBinary((value >> 16) & 0xFFu) & 0xFu;
  const uint32_t build = (bcdToBinary((value >> 8) & 0xFFu) * 100 + bcdToBinary(value & 0xFFu)) & 0x3FFFu;
  return major << 24 | minor << 20 | 0xC000u | build;
}

} // namespace nQX9713K000
