// The register maps of the DSP kernels: the calibration DSP maps of both layouts (registers named
// by identifier values, keys without the read-side bit) and the equalizer's EQ common registers,
// on the instruction framework's register accessor over a simulated block. Every identifier a map
// could define for its registers is tried on every operation and compared with the lists below.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

#include "dsp_rig.h"
#include "platform/status/status_codes.h"
#include "register_access/ifw/instruction_target_mxrm.h"
#include "regmaps/CalDSPRegistersV1.h"
#include "regmaps/CalDSPRegistersV2.h"
#include "regmaps/qxInstrDspControlRegisters_EQCommon.h"
#include "support/platform_fixture.h"

namespace {

using namespace dsptest;
namespace codes = nQX9713K000::nQXAPAL000;
using Ids = std::set<uint32_t>;

constexpr uint32_t kWhole = 0x80000000;
constexpr uint32_t kRead = 0x40000000;
constexpr uint64_t kMapsBase = 0x200;

// A register as a map's description lists it: its identifier value, its offset, whether it is a
// read side (R), a write side (W) or both (B), and its field identifiers.
struct Row {
  uint32_t id;
  uint32_t offset;
  char access;
  std::vector<uint32_t> fields;
};

// What each operation accepts.
struct Accepted {
  Ids get, set, read, write, flush, refresh, format;
};

// get and set take the field identifiers and the whole-register identifier of registers with a
// shadow (set only on write sides); read the readable ones, write the writable ones. flush,
// refresh and getRegisterFormat take an identifier whose (value AND 0x40FFFFFF) is a key: the
// bare identifier value or its whole-register form.
Accepted expected(const std::vector<Row>& rows) {
  Accepted a;
  for (const Row& row : rows) {
    Ids named(row.fields.begin(), row.fields.end());
    named.insert(kWhole | row.id);
    const bool readable = row.access != 'W';
    const bool writable = row.access != 'R';
    a.get.insert(named.begin(), named.end());
    if (writable) a.set.insert(named.begin(), named.end());
    if (readable) a.read.insert(named.begin(), named.end());
    if (writable) a.write.insert(named.begin(), named.end());
    const Ids keys = {row.id, kWhole | row.id};
    if (writable) a.flush.insert(keys.begin(), keys.end());
    if (readable) a.refresh.insert(keys.begin(), keys.end());
    a.format.insert(keys.begin(), keys.end());
  }
  return a;
}

// Every identifier the rows' values could form: both sides, every field position, the whole
// register; and for the key operations the four forms of each value.
Accepted tryAll(arm::tRegMap& map, const std::vector<Row>& rows) {
  Accepted a;
  auto takes = [](const tStatus& s) { return s.getCode() != codes::kStatusInvalidParameter; };
  for (const Row& row : rows) {
    for (uint32_t flags : {0u, kRead, kWhole, kWhole | kRead}) {
      for (uint32_t position = 0; position < ((flags & kWhole) ? 1u : 64u); ++position) {
        const uint32_t id = arm::fieldIdentifier(row.id | flags, position);
        unsigned long value = 0;
        tStatus get, set, read, write;
        map.get(id, value, get, 0);
        map.set(id, 0, set, 0);
        map.read(id, value, read, 0);
        map.write(id, 0, false, write, 0);
        if (takes(get)) a.get.insert(id);
        if (takes(set)) a.set.insert(id);
        if (takes(read)) a.read.insert(id);
        if (takes(write)) a.write.insert(id);
      }
      const uint32_t id = row.id | flags;
      tStatus flush, refresh, format;
      map.flush(id, false, flush, 0);
      map.refresh(id, refresh, 0);
      unsigned int count = 64;
      arm::FieldType types[64];
      unsigned long masks[64];
      map.getRegisterFormat(id, count, types, masks, format);
      if (takes(flush)) a.flush.insert(id);
      if (takes(refresh)) a.refresh.insert(id);
      if (format.getCode() != codes::kStatusNotSupported) a.format.insert(id);
    }
  }
  return a;
}

void compare(const Accepted& got, const Accepted& want) {
  EXPECT_EQ(got.get, want.get) << "get";
  EXPECT_EQ(got.set, want.set) << "set";
  EXPECT_EQ(got.read, want.read) << "read";
  EXPECT_EQ(got.write, want.write) << "write";
  EXPECT_EQ(got.flush, want.flush) << "flush";
  EXPECT_EQ(got.refresh, want.refresh) << "refresh";
  EXPECT_EQ(got.format, want.format) << "getRegisterFormat";
}

const std::vector<Row> kV1 = {
    {0x243581, 0, 'B', {0x243581}},
    {0x84439C, 1, 'W', {0x84439C}},
    {0x311E0C, 2, 'W', {0x311E0C}},
    {0xE5C241, 3, 'W', {0xE5C241, 0x4E5C241, 0x2E5C241}},
    {0x699353, 4, 'W', {0x699353, 0x2699353, 0x1699353}},
    {0xEDBFF4, 5, 'W', {0xEDBFF4}},
    {0x51BBCE, 6, 'W', {0x51BBCE}},
    {0x7E4BDE, 7, 'R', {0x407E4BDE}},
    {0xF2017B, 8, 'R', {0x40F2017B}},
    {0xC317B1, 9, 'W', {0xC317B1}},
};

const std::vector<Row> kV2 = {
    {0x0AF605, 0, 'R', {0x400AF605, 0x600AF605, 0x500AF605, 0x440AF605, 0x420AF605, 0x460AF605, 0x410AF605}},
    {0x9BEE69, 1, 'W', {0x9BEE69, 0x209BEE69, 0x109BEE69, 0x309BEE69}},
    {0xAC602A, 2, 'R', {0x40AC602A}},
    {0x3F6CEC, 3, 'W', {0x3F6CEC, 0x13F6CEC}},
    {0x699353, 4, 'W', {0x699353, 0x2699353, 0x1699353}},
    {0x21AF39, 16, 'W', {0x21AF39}},
    {0x9400D7, 17, 'W', {0x9400D7}},
    {0x2867B2, 18, 'W', {0x2867B2}},
    {0xFF5F0B, 19, 'W', {0xFF5F0B}},
};

class DspMapTest : public qxtest::VirtualTimeTest {
protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    Element calibration = block(1682, kMapsBase);
    calibration.registerCount = 0x80;
    rig.emplace(oneEngine({calibration}));
    accessor.emplace(rig->target, rig->at({{kGenerationUID, 0}, {1682, 0}}), true);
  }
  std::vector<std::pair<uint64_t, uint64_t>> writes() { return rig->takeWrites(kMapsBase); }
  std::vector<uint64_t> reads() {
    std::vector<uint64_t> out = rig->reads(kMapsBase);
    rig->target.clear();
    return out;
  }
  std::optional<Rig> rig;
  std::optional<qxifw::InstructionTargetMXRM> accessor;
};

TEST_F(DspMapTest, EachCalibrationMapAcceptsExactlyItsIdentifiers) {
  nCalDSPRegistersV1::tCalDSPRegistersV1 v1(&*accessor, 0, 0, 0xFFFFFFFF);
  compare(tryAll(v1, kV1), expected(kV1));
  nCalDSPRegistersV2::tCalDSPRegistersV2 v2(&*accessor, 0, 0, 0xFFFFFFFF);
  compare(tryAll(v2, kV2), expected(kV2));
  EXPECT_STREQ(v1.getVersion(), "");
  EXPECT_STREQ(v2.getOldestCompatibleVersion(), "");
}

TEST_F(DspMapTest, ReadSideFieldIdentifiersNameFieldsButNotKeys) {
  rig->engine.poke(1, kMapsBase + 7, 0x1234);
  nCalDSPRegistersV1::tCalDSPRegistersV1 map(&*accessor, 0, 0, 0xFFFFFFFF);
  tStatus status;
  map.refresh(0x807E4BDE, status, 0);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(reads(), (std::vector<uint64_t>{7}));
  unsigned long value = 0;
  map.get(0x407E4BDE, value, status, 0);
  EXPECT_EQ(value, 0x34u);
  map.get(0x807E4BDE, value, status, 0);
  EXPECT_EQ(value, 0x1234u);
  tStatus refused;
  map.refresh(0x407E4BDE, refused, 0);
  EXPECT_EQ(refused.getCode(), codes::kStatusInvalidParameter);
  EXPECT_TRUE(reads().empty());
}

TEST_F(DspMapTest, FieldsFormatsAndPulsesFollowTheTables) {
  nCalDSPRegistersV2::tCalDSPRegistersV2 v2(&*accessor, 0, 0, 0xFFFFFFFF);
  unsigned int count = 7;
  arm::FieldType types[7];
  unsigned long masks[7];
  tStatus status;
  v2.getRegisterFormat(0x800AF605, count, types, masks, status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(std::vector<unsigned long>(masks, masks + 7),
            (std::vector<unsigned long>{0x1, 0x2, 0x4, 0xFF00, 0xFF0000, 0xFF000000, 0xFFFFFFFF00000000}));
  EXPECT_EQ(std::vector<arm::FieldType>(types, types + 7),
            (std::vector<arm::FieldType>{arm::kFieldTypeBit, arm::kFieldTypeBit, arm::kFieldTypeBit,
                                         arm::kFieldTypeByte, arm::kFieldTypeByte, arm::kFieldTypeByte,
                                         arm::kFieldTypeLong}));
  count = 6;
  tStatus small;
  v2.getRegisterFormat(0x800AF605, count, types, masks, small);
  EXPECT_EQ(small.getCode(), codes::kStatusBufferTooSmall);
  count = 6;
  tStatus unknown;
  v2.getRegisterFormat(0x80123456, count, types, masks, unknown);
  EXPECT_EQ(unknown.getCode(), codes::kStatusNotSupported);
  EXPECT_EQ(count, 0u);

  // Nothing is written until a value changes: fresh maps are clean.
  nCalDSPRegistersV1::tCalDSPRegistersV1 v1(&*accessor, 0, 0, 0xFFFFFFFF);
  v1.flushRegMap(false, status);
  v2.flushRegMap(false, status);
  EXPECT_TRUE(writes().empty());

  // A 16-bit field changes only its bits and marks the register dirty, unless it already holds the
  // value.
  v1.set(0x2E5C241, 0x1234, status, 0);
  unsigned long whole = 0;
  v1.get(0x80E5C241, whole, status, 0);
  EXPECT_EQ(whole, 0x12340000u);
  EXPECT_TRUE(v1.measurementParametersReg.dirty);
  v1.flush(0x80E5C241, false, status, 0);
  v1.set(0x2E5C241, 0x1234, status, 0);
  EXPECT_FALSE(v1.measurementParametersReg.dirty);
  // A 32-bit field of a 64-bit register replaces only bits 0-31.
  v1.set(0x80243581, 0xAAAAAAAA55555555, status, 0);
  v1.set(0x243581, 0x12345678, status, 0);
  v1.get(0x80243581, whole, status, 0);
  EXPECT_EQ(whole, 0xAAAAAAAA12345678u);

  // Bits 0 and 2 of register 1: both written, only bit 0 kept.
  v2.set(0x9BEE69, 1, status, 0);
  v2.set(0x109BEE69, 1, status, 0);
  v2.flush(0x9BEE69, false, status, 0);
  v2.get(0x809BEE69, whole, status, 0);
  EXPECT_EQ(whole, 0x1u);
  EXPECT_EQ(writes(), (std::vector<std::pair<uint64_t, uint64_t>>{{3, 0x12340000}, {1, 0x5}}));
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(DspMapTest, WalksVisitTheirRegistersInOffsetOrder) {
  nCalDSPRegistersV2::tCalDSPRegistersV2 v2(&*accessor, 0, 0, 0xFFFFFFFF);
  tStatus status;
  v2.markDirtyRegMap();
  v2.flushRegMap(false, status);
  std::vector<uint64_t> written;
  for (const auto& w : writes()) written.push_back(w.first);
  EXPECT_EQ(written, (std::vector<uint64_t>{1, 3, 4, 16, 17, 18, 19}));
  v2.refreshRegMap(status);
  EXPECT_EQ(reads(), (std::vector<uint64_t>{0, 2}));
  // Registers outside the window: -52006 for each, the others still visited, the shadow used.
  rig->engine.poke(1, kMapsBase + 7, 0x5A);
  nCalDSPRegistersV1::tCalDSPRegistersV1 narrow(&*accessor, 0, 0, 7);
  tStatus outside;
  narrow.refreshRegMap(outside);
  EXPECT_EQ(outside.getCode(), codes::kStatusResourceNotFound);
  EXPECT_EQ(reads(), (std::vector<uint64_t>{0}));
  unsigned long value = 1;
  tStatus read;
  narrow.read(0x407E4BDE, value, read, 0);
  EXPECT_EQ(read.getCode(), codes::kStatusResourceNotFound);
  EXPECT_EQ(value, 0u);
  // reinitialize zeroes the shadows and leaves them clean.
  v2.set(0x803F6CEC, 0x77, status, 0);
  v2.reinitialize();
  v2.flushRegMap(false, status);
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(DspMapTest, TheEqCommonMapIsReadOnlyAndStartsDirty) {
  qxinstrdspcontrolregisters_eqcommon::tqxInstrDspControlRegisters_EQCommon map(&*accessor, 0, 0, 256);
  const std::vector<Row> rows = {{0x0, 0, 'R', {0x40000000, 0x44000000}},
                                 {0x1, 1, 'R', {0x40000001, 0x44000001}},
                                 {0x4, 4, 'R', {0x40000004}}};
  // Keys of read sides carry the read-side bit here: the whole-register identifiers are 0xC000000n.
  Accepted want;
  want.get = want.read = {0x40000000, 0x44000000, 0x40000001, 0x44000001, 0x40000004, 0xC0000000, 0xC0000001,
                          0xC0000004};
  want.refresh = want.format = {0x40000000, 0xC0000000, 0x40000001, 0xC0000001, 0x40000004, 0xC0000004};
  compare(tryAll(map, rows), want);
  EXPECT_TRUE(writes().empty());

  qxinstrdspcontrolregisters_eqcommon::tqxInstrDspControlRegisters_EQCommon fresh(&*accessor, 0, 0, 256);
  EXPECT_TRUE(fresh.eqInfo.dirty && fresh.eqSize.dirty && fresh.eqCoefficientOrder.dirty);
  rig->engine.poke(1, kMapsBase + 1, 0x1002);
  tStatus status;
  unsigned long taps = 0;
  fresh.read(0x44000001, taps, status, 0);
  EXPECT_EQ(taps, 0x10u);
  EXPECT_FALSE(fresh.eqSize.dirty);
  fresh.flushRegMap(true, status);
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(status.getCode(), 0);
}

} // namespace
