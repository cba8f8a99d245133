// The capability record read from the bridge's device-specific bytes, and the BCD conversions.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board/board.h"
#include "board_description/device_capabilities.h"
#include "support/platform_fixture.h"

namespace {

using nQX9713K000::DeviceSpecificCapabilities;
using tStatus = nQXAPALS100::tStatus;

// One element of a record under test. The declared length is kept apart from the bytes, so a case
// can state a length that does not match the data that follows.
struct Element {
  uint32_t type;
  uint32_t length;             // the length field as written
  std::vector<uint8_t> value;  // the bytes that follow it
};

// Lays the elements end to end with no padding: a type word, a length word, then the value bytes.
// u16(2, 0x2222) becomes ten bytes, 02 00 00 00 02 00 00 00 22 22. The length goes out as given
// and is not checked against the value's size.
std::vector<uint8_t> encode(const std::vector<Element>& elements) {
  std::vector<uint8_t> bytes;
  const auto word = [&](uint32_t v) {
    // Low byte first, whatever the byte order of the host, so 0x14 gives 14 00 00 00.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  for (const Element& e : elements) {
    word(e.type);
    word(e.length);
    bytes.insert(bytes.end(), e.value.begin(), e.value.end());
  }
  return bytes;
}

// These three helpers build well-formed elements: the length equals the value's size, and values
// wider than a byte are stored low byte first.
Element u8(uint32_t type, uint8_t value) { return {type, 1, {value}}; }
Element u16(uint32_t type, uint16_t value) { return {type, 2, {uint8_t(value), uint8_t(value >> 8)}}; }
Element u32(uint32_t type, uint32_t value) {
  return {type, 4, {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)}};
}

// Every mandatory element, each with a value of its own: type 9 is module revision 3.
std::vector<Element> mandatory() {
  // Cases below pick elements by position, not by type: index 1 is type 2, index 4 is type 5 and
  // index 12 is type 13, since types 14 and 15 are left out. Inserting or reordering entries here
  // changes what those cases spoil.
  return {u8(1, 0x11),  u16(2, 0x2222), u8(3, 0x33),  u8(4, 0x44),  u32(5, 0x55555555), u16(6, 0x6666),
          u8(7, 0x77),  u8(8, 0x88),    u8(9, 3),     u8(10, 2),    u8(11, 4),          u8(12, 5),
          u8(13, 1),    u8(16, 0x16),   u8(17, 0x17)};
}

// Takes the first list by value, so the caller's list stays as it was. The order of the arguments
// is the order in the record, which lets a case put an unknown element ahead of the mandatory
// ones.
std::vector<Element> with(std::vector<Element> elements, const std::vector<Element>& more) {
  elements.insert(elements.end(), more.begin(), more.end());
  return elements;
}

// The defaults are what a record holds when nothing fills the field, so a case sets just what
// differs. Part number and suffix have non-zero defaults because types 18 and 19 are optional.
struct Expected {
  int64_t code = 0;
  uint32_t firmwareRevision = 0;
  uint32_t secondaryFirmwareRevision = 0;
  uint8_t moduleRevision = 0;
  uint32_t capability5 = 0;
  uint8_t capability1 = 0;
  uint8_t iqDaughterCardRevision = 0;
  uint32_t partNumber = DeviceSpecificCapabilities::kDefaultPartNumber;
  uint16_t partNumberSuffix = 1;
};

struct ParseCase {
  const char* name;
  std::vector<uint8_t> data;
  Expected expected;
};

// Compares the fields even when a code is expected, because a record that fails still keeps what
// was read before the failure. An empty case passes a null pointer with size 0.
void checkParse(const ParseCase& c) {
  SCOPED_TRACE(c.name);
  DeviceSpecificCapabilities record;
  tStatus status;
  record.parse(c.data.empty() ? nullptr : c.data.data(), static_cast<uint32_t>(c.data.size()), status);
  EXPECT_EQ(status.getCode(), c.expected.code);
  EXPECT_EQ(record.firmwareRevision, c.expected.firmwareRevision);
  EXPECT_EQ(record.secondaryFirmwareRevision, c.expected.secondaryFirmwareRevision);
  EXPECT_EQ(record.moduleRevision, c.expected.moduleRevision);
  EXPECT_EQ(record.capability5, c.expected.capability5);
  EXPECT_EQ(record.capability1, c.expected.capability1);
  EXPECT_EQ(record.iqDaughterCardRevision, c.expected.iqDaughterCardRevision);
  EXPECT_EQ(record.partNumber, c.expected.partNumber);
  EXPECT_EQ(record.partNumberSuffix, c.expected.partNumberSuffix);
}

class CapabilityRecordTest : public qxtest::PlatformTest {};

TEST_F(CapabilityRecordTest, ParseCases) {
  // A full record: every mandatory field read, no code.
  Expected full;
  full.moduleRevision = 3;
  full.capability5 = 0x55555555;
  full.capability1 = 0x11;
  full.iqDaughterCardRevision = 1;
  const auto fullWith = [&](uint32_t firmware, uint32_t secondary = 0) {
    Expected e = full;
    e.firmwareRevision = firmware;
    e.secondaryFirmwareRevision = secondary;
    return e;
  };
  // A record whose second element names a length near 2^32: read as the last element, as far as
  // the data goes; the elements after it are never reached.
  std::vector<Element> huge = mandatory();
  // Added to the 8-byte header in 32 bits, this length wraps to 0, so a parser that advanced by
  // such a sum would stay on the same element.
  huge[1].length = 0xFFFFFFF8u;
  Expected hugeExpected;
  // Types 3 and up are never reached, so mandatory elements count as missing. Type 1 came earlier
  // and keeps its value, and the firmware revision still gets its fallback.
  hugeExpected.code = -52012;
  hugeExpected.firmwareRevision = 0x1140CAFD;
  hugeExpected.capability1 = 0x11;

  // A value shorter than its field fills the field from its bytes; a truncated last element is
  // read as far as the data goes and counts as seen.
  std::vector<Element> shortValue = mandatory();
  // Bytes 34 12 land in the low half of the 32-bit field and the upper half stays zero, giving
  // 0x1234. Type 5 still counts as present, so no code is expected.
  shortValue[4] = {5, 2, {0x34, 0x12}};
  Expected shortExpected = fullWith(0x1140CAFD);
  shortExpected.capability5 = 0x1234;
  std::vector<uint8_t> truncated = encode(with(mandatory(), {u32(20, 0x13300000)}));
  // The value's bytes are 00 00 30 13, and the cut removes 30 13. Uncut, 0x13300000 would lie
  // above the lowest revision and be kept, so the raised result shows that the shortened value was
  // used.
  truncated.resize(truncated.size() - 2);
  Expected truncatedExpected = fullWith(0x1210C708); // 0x0000 read, then raised

  std::vector<Element> dropped = mandatory();
  dropped.erase(dropped.begin() + 12); // type 13
  Expected droppedExpected = fullWith(0x1140CAFD);
  droppedExpected.code = -52012;
  // Type 13 is what fills this field, so it falls back to 0 while the other fields are still read.
  droppedExpected.iqDaughterCardRevision = 0;

  Expected partNumbers = fullWith(0x1140CAFD);
  partNumbers.partNumber = 0x12345678;
  partNumbers.partNumberSuffix = 0xBEEF;

  // Also used for the three-byte record, which is shorter than one 8-byte header and so yields no
  // element.
  Expected empty;
  empty.code = -52012;
  empty.firmwareRevision = 0x1140CAFD;

  // Firmware has three outcomes. Without type 20 the revision is 0x1140CAFD, which is not raised
  // although it is below the lowest. With type 20 present, a value under 0x1210C708, or all ones,
  // becomes 0x1210C708. A higher value such as 0x1210C709 is kept.
  const std::vector<ParseCase> cases = {
      {"empty data", {}, empty},
      {"mandatory only", encode(mandatory()), fullWith(0x1140CAFD)},
      {"firmware below the lowest is raised", encode(with(mandatory(), {u32(20, 0x12000000)})), fullWith(0x1210C708)},
      {"firmware just above the lowest stays", encode(with(mandatory(), {u32(20, 0x1210C709)})), fullWith(0x1210C709)},
      {"firmware all ones is none, then raised", encode(with(mandatory(), {u32(20, 0xFFFFFFFF)})), fullWith(0x1210C708)},
      {"secondary all ones is none", encode(with(mandatory(), {u32(20, 0x13000000), u32(21, 0xFFFFFFFF)})),
       fullWith(0x13000000, 0)},
      {"secondary kept", encode(with(mandatory(), {u32(21, 0x01020304)})), fullWith(0x1140CAFD, 0x01020304)},
      {"unknown type skipped, later elements read", encode(with({u32(40, 0xDEADBEEF)}, mandatory())),
       fullWith(0x1140CAFD)},
      {"types 14 and 15 fill nothing", encode(with(mandatory(), {u8(14, 9), u8(15, 9)})), fullWith(0x1140CAFD)},
      {"part number and suffix", encode(with(mandatory(), {u32(18, 0x12345678), u16(19, 0xBEEF)})), partNumbers},
      {"a mandatory type missing", encode(dropped), droppedExpected},
      {"a value shorter than its field", encode(shortValue), shortExpected},
      {"truncated last element", truncated, truncatedExpected},
      {"length near 2^32", encode(huge), hugeExpected},
      {"a header cut short", std::vector<uint8_t>{9, 0, 0}, empty},
  };
  for (const ParseCase& c : cases) checkParse(c);
}

// The data is a valid record, so only the held code can explain the untouched fields. Even the
// firmware fallback is not written: the revision stays 0, not 0x1140CAFD.
TEST_F(CapabilityRecordTest, AnErrorAlreadyHeldParsesNothing) {
  const std::vector<uint8_t> data = encode(mandatory());
  DeviceSpecificCapabilities record;
  tStatus status;
  status.setCode(-52005, "test", __FILE__, __LINE__);
  record.parse(data.data(), static_cast<uint32_t>(data.size()), status);
  EXPECT_EQ(status.getCode(), -52005);
  EXPECT_EQ(record.moduleRevision, 0);
  EXPECT_EQ(record.firmwareRevision, 0u);
}

TEST_F(CapabilityRecordTest, BcdConversions) {
  struct Case {
    uint32_t value;
    uint32_t binary;
    uint32_t version;
  };
  // The version takes the top two digits at bit 24, the next two at bit 20 and the low four, as a
  // binary number, over 0xC000. For 0x16052712 that is 16, 5 and 2712 (0xA98), giving 0x1050CA98.
  // The largest decimal low part, 9999, is 0x270F and stays clear of the 0xC000 bits.
  const Case cases[] = {
      {0x00000000, 0, 0x0000C000},
      {0x00001234, 1234, (0u << 24) | (0u << 20) | 0xC000u | 1234u},
      {0x16052712, 16052712, (16u << 24) | (5u << 20) | 0xC000u | 2712u},
      // A minor of 12 fits its four bits.
      {0x20129999, 20129999, (20u << 24) | (12u << 20) | 0xC000u | 9999u},
      // Nibbles above 9 are taken as they are: 0xA is ten.
      {0x0000000A, 10, 0xC000u | 10u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(nQX9713K000::bcdToBinary(c.value), c.binary);
    EXPECT_EQ(nQX9713K000::bcdDateToVersion(c.value), c.version);
  }
}

} // namespace

namespace {

// The simulated board's record, as each knob spoils it, read by the driver's parser.
TEST_F(CapabilityRecordTest, TheBoardsRecordUnderEachKnob) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*spoil)(board::CapabilityRecordConfig&);
    int64_t code;
    uint32_t firmwareRevision;
    uint8_t moduleRevision;
  };
  // The firmware element comes last in this record, so the truncation knobs hit it first. Cutting
  // 12 bytes removes exactly its 8-byte header and 4-byte value; firmware is not mandatory, so the
  // fallback 0x1140CAFD appears with no code.
  const Case cases[] = {
      {"default", [](board::CapabilityRecordConfig&) {}, 0, 0x1330C4B0, 2},
      {"type 9 dropped", [](board::CapabilityRecordConfig& r) { r.droppedType = 9; }, -52012, 0x1330C4B0, 0},
      {"unknown type first", [](board::CapabilityRecordConfig& r) { r.unknownType = 77; }, 0, 0x1330C4B0, 2},
      // The firmware word loses its top byte: 0x30C4B0 is below the lowest and is raised.
      {"last element cut by one byte", [](board::CapabilityRecordConfig& r) { r.truncatedBytes = 1; }, 0, 0x1210C708, 2},
      {"last element claims 4 GiB", [](board::CapabilityRecordConfig& r) { r.lastLength = 0xFFFFFFF0u; }, 0,
       0x1330C4B0, 2},
      {"record cut before its last element", [](board::CapabilityRecordConfig& r) { r.truncatedBytes = 12; }, 0,
       0x1140CAFD, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh configuration for each case keeps one knob's damage out of the next.
    board::CapabilityRecordConfig config;
    c.spoil(config);
    const std::vector<uint8_t> bytes = board::encodeCapabilityRecord(config);
    DeviceSpecificCapabilities record;
    tStatus status;
    record.parse(bytes.data(), static_cast<uint32_t>(bytes.size()), status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(record.firmwareRevision, c.firmwareRevision);
    EXPECT_EQ(record.moduleRevision, c.moduleRevision);
    // These two revisions are the same in all the cases: no knob used here disturbs the elements
    // behind them.
    EXPECT_EQ(record.iqDaughterCardRevision, 0);
    EXPECT_EQ(record.basecardRevision, 1);
  }
}

} // namespace
