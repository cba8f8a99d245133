// The network-analyzer acquisition map: identifier values apart from the register indices, the
// read-only registers named whole without the read-side bit, the acquisition control register with
// its read view on one record, the channel time writers and the register formats.
#include <gtest/gtest.h>

#include <vector>

#include "instrument_rig.h"
#include "regmaps/qxVnaAcquisitionRegisters.h"

namespace {

using namespace imtest;

using ifw_qxVnaAcquisitionRegisters::tqxVnaAcquisitionRegisters;
using nQXAPALS100::tStatus;

// A map after its first flush (it starts dirty), with nothing pending.
struct Clean : OnStore {
  Clean() : OnStore(make<tqxVnaAcquisitionRegisters>) {
    flushMap();
    sent();
  }
  tqxVnaAcquisitionRegisters& typed() { return static_cast<tqxVnaAcquisitionRegisters&>(map()); }
};

struct IdentifierCase {
  uint32_t id;
  const char* accepted;  // g get, s set, r read, w write, f flush, h refresh, F getRegisterFormat
};

TEST(NetworkAnalyzerMap, EachOperationTakesTheIdentifiersOfTheTable) {
  const IdentifierCase cases[] = {
      // 16, debug control (write side): bits 0-15, 27 to 31, 32-63 and the whole register.
      {0x00314146, "gswfF"}, {0x36314146, "gswfF"}, {0x0E314146, "gswfF"}, {0x2E314146, "gswfF"},
      {0x1E314146, "gswfF"}, {0x3E314146, "gswfF"}, {0x01314146, "gswfF"}, {0x80314146, "gswfF"},
      // 17, debug status (read side): fields with bit 30, whole without it.
      {0x40829181, "gr"}, {0x60829181, "gr"}, {0x80829181, "grhF"},
      // 18, 19, 130: one-bit write-side registers.
      {0x0029B35D, "gswfF"}, {0x8029B35D, "gswfF"}, {0x00614359, "gswfF"}, {0x80614359, "gswfF"},
      {0x00A02528, "gswfF"}, {0x80A02528, "gswfF"},
      // 20 and 72, DSP status, read back.
      {0x0092AD25, "gsrwfhF"}, {0x2092AD25, "gsrwfhF"}, {0x1092AD25, "gsrwfhF"}, {0x8092AD25, "gsrwfhF"},
      {0x00AEC174, "gsrwfhF"}, {0x20AEC174, "gsrwfhF"}, {0x10AEC174, "gsrwfhF"}, {0x80AEC174, "gsrwfhF"},
      // 32, software triggers.
      {0x00BBD15A, "gswfF"}, {0x20BBD15A, "gswfF"}, {0x10BBD15A, "gswfF"}, {0x30BBD15A, "gswfF"},
      {0x08BBD15A, "gswfF"}, {0x28BBD15A, "gswfF"}, {0x80BBD15A, "gswfF"},
      // 37, 131, 132: export pulse widths.
      {0x00549D6B, "gswfF"}, {0x01549D6B, "gswfF"}, {0x80549D6B, "gswfF"}, {0x005B4E00, "gswfF"},
      {0x015B4E00, "gswfF"}, {0x805B4E00, "gswfF"}, {0x00BDE7A7, "gswfF"}, {0x80BDE7A7, "gswfF"},
      // 47, acquisition control: the write view (bits 0, 1 and 6 are not read), the read view's own
      // bit 7, and both whole identifiers.
      {0x00021C2A, "gswfhF"}, {0x20021C2A, "gswfhF"}, {0x08021C2A, "gsrwfhF"}, {0x28021C2A, "gsrwfhF"},
      {0x18021C2A, "gswfhF"}, {0x78021C2A, "grfhF"}, {0x80021C2A, "gsrwfhF"}, {0xC0021C2A, "gsrwfhF"},
      // 48 to 51, channel configurations; 64, 65, FIR and window controls (all read back).
      {0x00AFEA5C, "gsrwfhF"}, {0x01AFEA5C, "gsrwfhF"}, {0x80AFEA5C, "gsrwfhF"}, {0x00A8DACA, "gsrwfhF"},
      {0x01A8DACA, "gsrwfhF"}, {0x80A8DACA, "gsrwfhF"}, {0x00A18B70, "gsrwfhF"}, {0x01A18B70, "gsrwfhF"},
      {0x80A18B70, "gsrwfhF"}, {0x00A6BBE6, "gsrwfhF"}, {0x01A6BBE6, "gsrwfhF"}, {0x80A6BBE6, "gsrwfhF"},
      {0x00A18C50, "gsrwfhF"}, {0x80A18C50, "gsrwfhF"}, {0x0041A41A, "gsrwfhF"}, {0x1F41A41A, "gsrwfhF"},
      {0x8041A41A, "gsrwfhF"},
      // 73, a 32-bit read side named whole without bit 30.
      {0x40371080, "gr"}, {0x80371080, "grhF"},
      // 128, 129, trigger controls.
      {0x00DAFEC9, "gswfF"}, {0x04DAFEC9, "gswfF"}, {0x14DAFEC9, "gswfF"}, {0x03DAFEC9, "gswfF"},
      {0x80DAFEC9, "gswfF"}, {0x00E2ED83, "gswfF"}, {0x04E2ED83, "gswfF"}, {0x14E2ED83, "gswfF"},
      {0x03E2ED83, "gswfF"}, {0x80E2ED83, "gswfF"},
  };
  for (const IdentifierCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "identifier 0x" << std::hex << c.id);
    EXPECT_EQ(qxtest::operationsTaking(qxtest::instructionMapKind<tqxVnaAcquisitionRegisters>(), c.id), c.accepted);
  }
  EXPECT_EQ(std::size(cases), 77u);  // every identifier of the table
  // Identifiers the table does not have.
  const IdentifierCase refused[] = {
      {0x80000010, ""}, {0x00000010, ""},   // indices are not identifiers
      {0xC0829181, ""}, {0xC0371080, ""},   // bit 30 in the whole identifier of 17 and 73
      {0x00829181, "hF"},                   // selects 17 for the register operations, names no field
      {0x48021C2A, "fhF"}, {0x68021C2A, "fhF"},  // bits 4 and 5 keep their write-view identifiers
      {0xC0AFEA5C, ""}, {0x40314146, ""},
      {0x02314146, "fF"},                   // no field at bit 16 of 16
      {0x80123456, ""},
  };
  for (const IdentifierCase& c : refused) {
    SCOPED_TRACE(testing::Message() << "identifier 0x" << std::hex << c.id);
    EXPECT_EQ(qxtest::operationsTaking(qxtest::instructionMapKind<tqxVnaAcquisitionRegisters>(), c.id), c.accepted);
  }
  const arm::tRegMapFacts& facts = tqxVnaAcquisitionRegisters::kRegMapFacts;
  EXPECT_EQ(facts.registers, 21u);
  EXPECT_EQ(facts.getIds, 77u);
  EXPECT_EQ(facts.keys, 22u);    // 21 whole identifiers and the read view's
}

TEST(NetworkAnalyzerMap, ChannelTimesAndSoftwareTriggers) {
  Clean map;
  tStatus status;
  map.typed().channel1Config.writeStartTime(0x40000001, status, false);
  EXPECT_EQ(map.sent(), (Sent{{49, 0x0000000100000000}}));
  map.typed().channel1Config.writeEndTime(0xFFFFFFFF, status, false);
  EXPECT_EQ(map.sent(), (Sent{{49, 0x000000013FFFFFFF}}));
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(map.set(0x80AFEA5C, 0xC0000000), 0);
  EXPECT_EQ(map.write(0x00AFEA5C, 0xFFFFFFFF), 0);
  EXPECT_EQ(map.get(0x80AFEA5C), 0xFFFFFFFFu);  // bits 30 and 31 as they were
  EXPECT_EQ(map.write(0x00BBD15A, 1), 0);
  EXPECT_EQ(map.get(0x00BBD15A), 0u);
  EXPECT_EQ(map.sent(), (Sent{{48, 0xFFFFFFFF}, {32, 0x1}}));
  // The two-bit window field takes the value shifted into bits 62-63.
  EXPECT_EQ(map.set(0x1F41A41A, 0x7), 0);
  EXPECT_EQ(map.get(0x8041A41A), 0xC000000000000000u);
}

TEST(NetworkAnalyzerMap, TheReadViewSharesTheAcquisitionControlRecord) {
  Clean map;
  EXPECT_EQ(map.set(0x08021C2A, 1), 0);
  map.store.poke(47, 0xA0);  // bits 5 and 7
  EXPECT_EQ(map.read(0xC0021C2A), 0xA0u);
  EXPECT_EQ(map.get(0x08021C2A), 0u);  // the hardware's bit 4
  EXPECT_EQ(map.flushMap(), 0);
  EXPECT_EQ(map.sent(), Sent{});
  int64_t code = 0;
  EXPECT_EQ(map.read(0x00021C2A, &code), 0u);
  EXPECT_EQ(code, kInvalid);
  map.store.poke(47, 0x80);
  EXPECT_EQ(map.read(0x78021C2A), 1u);
  EXPECT_EQ(map.readsMade(), (std::vector<uint32_t>{47}));  // the refused read made none
  EXPECT_EQ(map.format(0x80021C2A).fields,
            (std::vector<FieldFormat>{{0, 0x1}, {0, 0x2}, {0, 0x10}, {0, 0x20}, {0, 0x40}}));
  EXPECT_EQ(map.format(0xC0021C2A).fields, (std::vector<FieldFormat>{{0, 0x10}, {0, 0x20}, {0, 0x80}}));
  EXPECT_EQ(map.format(0xC0021C2A, 2).code, kTooSmall);
  // The pulse bits 0, 1 and 6 go out once, through either view's flush.
  EXPECT_EQ(map.set(0x80021C2A, 0x73), 0);
  EXPECT_EQ(map.flush(0xC0021C2A, false), 0);
  EXPECT_EQ(map.sent(), (Sent{{47, 0x73}}));
  EXPECT_EQ(map.get(0x80021C2A), 0x30u);
}

TEST(NetworkAnalyzerMap, ReadSidesNamedWholeWithoutBit30) {
  Clean map;
  EXPECT_EQ(map.refresh(0x80829181), 0);
  EXPECT_EQ(map.refresh(0x40829181), kInvalid);
  EXPECT_EQ(map.flush(0x80829181, true), kInvalid);
  map.store.poke(73, 0xFFFFFFFF00000001);
  EXPECT_EQ(map.read(0x40371080), 1u);
  EXPECT_EQ(map.get(0x80371080), 1u);  // a 32-bit register
  EXPECT_EQ(map.readsMade(), (std::vector<uint32_t>{17, 73}));
  EXPECT_EQ(map.format(0x80371080).fields, (std::vector<FieldFormat>{{0, 0x1}}));
  EXPECT_EQ(map.format(0x40371080).code, kNotProvided);
}

TEST(NetworkAnalyzerMap, ARefreshOfTheWholeMapCleansTheReadBackRegisters) {
  Clean map;
  map.map().markDirtyRegMap();
  EXPECT_EQ(map.refreshMap(), 0);
  EXPECT_EQ(map.readsMade(), (std::vector<uint32_t>{17, 20, 47, 48, 49, 50, 51, 64, 65, 72, 73}));
  EXPECT_EQ(map.flushMap(), 0);
  EXPECT_EQ(map.sent(), (Sent{{16, 0}, {18, 0}, {19, 0}, {32, 0}, {37, 0}, {128, 0}, {129, 0}, {130, 0}, {131, 0},
                              {132, 0}}));
}

TEST(NetworkAnalyzerMap, RegisterFormats) {
  OnStore map(make<tqxVnaAcquisitionRegisters>);
  struct FormatCase {
    uint32_t selection;
    std::vector<FieldFormat> fields;
  };
  const std::vector<FieldFormat> dspStatus = {{0, 0x1}, {0, 0x2}, {0, 0x4}};
  const std::vector<FieldFormat> halves = {{3, 0xFFFFFFFF}, {3, 0xFFFFFFFF00000000}};
  const std::vector<FieldFormat> times = {{3, 0x3FFFFFFF}, {3, 0x3FFFFFFF00000000}};
  const std::vector<FieldFormat> trigger = {{1, 0xFF}, {0, 0x100}, {0, 0x400}, {2, 0xFFFF000000000000}};
  const FormatCase cases[] = {
      {0x80314146,
       {{2, 0xFFFF}, {0, 0x8000000}, {0, 0x10000000}, {0, 0x20000000}, {0, 0x40000000}, {0, 0x80000000},
        {3, 0xFFFFFFFF00000000}}},
      {0x80829181, {{0, 0x1}, {0, 0x2}}},
      {0x8029B35D, {{0, 0x1}}}, {0x80614359, {{0, 0x1}}}, {0x80A02528, {{0, 0x1}}}, {0x80371080, {{0, 0x1}}},
      {0x8092AD25, dspStatus}, {0x80AEC174, dspStatus},
      {0x80BBD15A, {{0, 0x1}, {0, 0x2}, {0, 0x4}, {0, 0x8}, {0, 0x10}, {0, 0x20}}},
      {0x80549D6B, halves}, {0x805B4E00, halves},
      {0x80AFEA5C, times}, {0x80A8DACA, times}, {0x80A18B70, times}, {0x80A6BBE6, times},
      {0x80A18C50, {{3, 0x1FFFFFF}}},
      {0x8041A41A, {{4, 0xFFFFFFFFFFFF}, {1, 0xC000000000000000}}},
      {0x80DAFEC9, trigger}, {0x80E2ED83, trigger},
      {0x80BDE7A7, {{3, 0xFFFFFFFF}}},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "selection 0x" << std::hex << c.selection);
    EXPECT_EQ(map.format(c.selection).fields, c.fields);
    // Any identifier of the register selects it; one field short of room is refused.
    EXPECT_EQ(map.format(c.selection & 0x40FFFFFF).fields, c.fields);
    const imtest::Format tooSmall = map.format(c.selection, static_cast<unsigned>(c.fields.size() - 1));
    EXPECT_EQ(tooSmall.code, kTooSmall);
  }
  EXPECT_TRUE(map.store.log().empty());
}

} // namespace
