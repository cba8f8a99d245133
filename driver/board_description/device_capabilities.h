// The board facts the board publishes about itself in the bridge's device-specific capability:
// revisions, compatibility limits, part number and firmware revision. The device parses the record
// at every start; the revision, part-number and firmware queries and the compatibility checks read
// it. Also the two conversions from binary-coded decimal that version words go through.
#pragma once

#include <stdint.h>

#include "platform/status/status.h"

namespace nQX9713K000 {

// The positive code of a read past the end of the data (a warning), and the error of a mandatory
// element that is missing.
inline constexpr int64_t kStatusReadPastEnd = 52012;
inline constexpr int64_t kStatusMissingData = -52012;

class DeviceSpecificCapabilities {
public:
  // Element types 0 to 21 are known; types 14 and 15 fill no field.
  static constexpr uint32_t kHighestType = 21;
  // This board's part number when the record names none.
  static constexpr uint32_t kDefaultPartNumber = 789713;
  static constexpr uint16_t kDefaultPartNumberSuffix = 1;
  // The firmware revision without an element of type 20, and the lowest revision kept as given.
  static constexpr uint32_t kDefaultFirmwareRevision = 0x1140CAFD;
  static constexpr uint32_t kLowestFirmwareRevision = 0x1210C708;
  // Type 20 and 21 values that say that no revision is given.
  static constexpr uint32_t kNoRevision = 0xFFFFFFFFu;

  DeviceSpecificCapabilities();

  // Fills the record from the capability data: elements of u32 type, u32 length and the value,
  // back to back, little-endian. Each missing mandatory type (1 to 13, 16, 17) sets -52012; nothing
  // else is reported. No value is read beyond the data: an element whose length runs past it is
  // the last one, read as far as the data goes.
  void parse(const uint8_t* data, uint32_t length, nQXAPALS100::tStatus& status);

  uint8_t capability1;
  uint16_t capability2;
  uint8_t capability3;
  uint8_t capability4;
  uint32_t capability5;
  uint16_t capability6;
  uint8_t capability7;
  uint8_t calSynthRevision;
  uint8_t moduleRevision;
  uint8_t oldestCompatibleDriverRevision;
  uint8_t oldestCompatiblePersonalityRevision;
  uint8_t basecardRevision;
  uint8_t iqDaughterCardRevision;
  uint8_t capability16;
  uint8_t capability17;
  uint32_t partNumber;
  uint16_t partNumberSuffix;
  uint32_t firmwareRevision;
  uint32_t secondaryFirmwareRevision;

private:
  // Stores the value of an element of a known type into its field.
  void store(uint32_t type, const uint8_t* value, uint64_t size);
};

// The binary value of a BCD number: each nibble, lowest first, times its power of ten (nibbles
// above 9 are taken as they are).
uint32_t bcdToBinary(uint32_t value);
// A BCD date code (year, month, day, hour) as a packed version word: major in bits 24-31, minor in
// 20-23, stage 3 in 14-15, the build (day * 100 + hour) in 0-13.
uint32_t bcdDateToVersion(uint32_t value);

} // namespace nQX9713K000
