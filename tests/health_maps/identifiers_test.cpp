// The identifiers the IQ card maps accept, as the cards' descriptions list them: every listed
// identifier is taken by its operation, and the operation takes no other (its count over every
// identifier a map could define equals the list's length).
#include <gtest/gtest.h>

#include <vector>

#include "regmaps/Ad5683RegMap.h"
#include "regmaps/AlteraMax10UfmRegMap.h"
#include "regmaps/Iq0DMMRegMap.h"
#include "regmaps/Iq0PrimarySecondaryVcomRegMap.h"
#include "regmaps/IqCal0BoardCalRegMap.h"
#include "regmaps/IqCal0PowerRegMap.h"
#include "regmaps/IqCal0SignalPathRegMap.h"
#include "regmaps/IqCalExt0SignalPathRegMap.h"
#include "regmaps/IqIn0PowerRegMap.h"
#include "regmaps/IqIn0SignalPathRegMap.h"
#include "regmaps/IqOut0PowerRegMap.h"
#include "regmaps/IqOut0SignalPathRegMap.h"
#include "regmaps/TemperatureRegMap.h"
#include "support/regmap_checks.h"

namespace {

// Names the call that checkList makes for each identifier and the count that acceptedBy picks
// afterwards. Both switches must agree on it, so a new operation needs a case in each.
enum Operation { kGet, kSet, kRead, kWrite };

// One operation of one map with the identifiers it must accept. A map whose operations take
// different identifiers has several lists, one per operation.
struct IdentifierList {
  // Printed as the trace label, so it must tell apart two lists of the same map.
  const char* what;
  // Selects the map type twice: for the instance that tries the identifiers and for the separate
  // count over the type.
  qxtest::MapKind kind;
  Operation operation;
  // The identifiers must be distinct. The check compares sizes, so a repeated entry would count
  // twice and could stand in for one left out.
  std::vector<uint32_t> ids;
};

// Picks from the four counts the one for the list's operation, so that checkList can compare a
// single number with the list's length.
uint32_t acceptedBy(const qxtest::AcceptedCounts& counts, Operation operation) {
  switch (operation) {
  case kGet: return counts.get;
  case kSet: return counts.set;
  case kRead: return counts.read;
  // The write count is the default rather than a case of its own, which gives every path a return
  // value. An operation added without a case would therefore be compared with the write count.
  default: return counts.write;
  }
}

// Proves that the list and the accepted set are equal in two steps. The loop shows that each
// listed identifier is taken, so the list lies within the accepted set; the equal sizes then leave
// no room for an unlisted one. Neither step is enough alone.
void checkList(const IdentifierList& list) {
  // Lasts until the function returns, so the label is attached to failures of the loop and of the
  // final count alike.
  SCOPED_TRACE(list.what);
  // One instance serves the whole list, so each call meets whatever state the earlier sets or
  // writes left in it.
  qxtest::BuiltMap built(list.kind, 0x20000);
  for (uint32_t id : list.ids) {
    // Starts at 0 for each identifier, so a rejection of the previous one cannot carry over into
    // this check.
    int64_t code = 0;
    switch (list.operation) {
    // Get and read report their code through the pointer and their return value is dropped, since
    // only acceptance matters here. Set and write return the code itself.
    case kGet: built.get(id, &code); break;
    // The value is 0 for every identifier, so the outcome turns on the identifier and not on
    // whether a value fits its field.
    case kSet: code = built.set(id, 0); break;
    case kRead: built.read(id, &code); break;
    case kWrite: code = built.write(id, 0); break;
    }
    // Only the invalid-argument code counts as a refusal; any other code passes. The expectation
    // is not fatal, so one run names every refused identifier of the list.
    EXPECT_NE(code, qxtest::kInvalidArgument) << "identifier 0x" << std::hex << id;
  }
  // For the temperature reads the list holds 2 identifiers, so the count must be 2. A third
  // accepted identifier would give 3 against 2 and fail here, although the loop above had passed.
  EXPECT_EQ(acceptedBy(qxtest::countAccepted(list.kind, 0x40), list.operation), list.ids.size());
}

// The lengths tie in with the counts in leaf_shapes_test.cpp: the multimeter's get list has 28
// entries and its set list 9, the same numbers that its shape states. A changed map needs both
// files updated.
TEST(IqLeafIdentifiers, AsTheCardsListThem) {
  // Get takes the identifiers of both sides. For calibration power its six are the three of set
  // followed by the three of read. Where a register is read and written at one identifier the
  // lists overlap instead: the seven board calibration writes all appear among its twelve reads.
  const IdentifierList lists[] = {
      {"common-mode DACs: read", qxtest::mapKind<nIq0PrimarySecondaryVcomRegMap::tIq0PrimarySecondaryVcomRegMap>(),
       kRead,
       {0x04, 0x02000004, 0x80000004, 0x08, 0x02000008, 0x80000008, 0x0C, 0x0200000C, 0x8000000C, 0x10, 0x02000010,
        0x80000010, 0x60000000, 0x42000000, 0xC0000000, 0x40000018, 0x46000018, 0xC0000018}},
      {"band-gap DAC: write", qxtest::mapKind<nAd5683RegMap::tAd5683RegMap>(), kWrite,
       {0x08000000, 0x0A000000, 0x80000000, 0x3C000004, 0x02000004, 0x22000004, 0x32000004, 0x1A000004, 0x80000004}},
      {"band-gap DAC: read", qxtest::mapKind<nAd5683RegMap::tAd5683RegMap>(), kRead, {0x48000000, 0xC0000000}},
      {"user flash: get", qxtest::mapKind<nAlteraMax10UfmRegMap::tAlteraMax10UfmRegMap>(), kGet,
       {0x40000000, 0x50000000, 0x70000000, 0x48000000, 0x68000000, 0x58000000, 0x78000000, 0x44000000, 0x64000000,
        0x54000000, 0x4, 0x0A000004, 0x3A000004, 0x06000004, 0x26000004, 0x16000004, 0x36000004, 0x0E000004, 0x8,
        0x02000008, 0x06000008, 0x0E000008, 0xC, 0xC0000000, 0x80000004, 0x80000008, 0x8000000C}},
      {"temperature: get", qxtest::mapKind<nTemperatureRegMap::tTemperatureRegMap>(), kGet,
       {0x0, 0x80000000, 0x50000004, 0xC0000004}},
      {"temperature: write", qxtest::mapKind<nTemperatureRegMap::tTemperatureRegMap>(), kWrite, {0x0, 0x80000000}},
      {"temperature: read", qxtest::mapKind<nTemperatureRegMap::tTemperatureRegMap>(), kRead, {0x50000004, 0xC0000004}},
      {"output signal path: read", qxtest::mapKind<nIqOut0SignalPathRegMap::tIqOut0SignalPathRegMap>(), kRead,
       {0x00, 0x04, 0x08000004, 0x04000004, 0x24000004, 0x14000004, 0x34000004, 0x02000004, 0x22000004, 0x08,
        0x20000008, 0x10000008, 0x30000008, 0x4000000C, 0x80000000, 0x80000004, 0x80000008, 0xC000000C}},
      {"output power: read", qxtest::mapKind<nIqOut0PowerRegMap::tIqOut0PowerRegMap>(), kRead,
       {0x70000000, 0x50000004, 0x70000004, 0x58000004, 0x78000004, 0x54000004, 0x74000004, 0x5C000004, 0x52000004,
        0x5A000004, 0x7A000004, 0x40000008, 0x50000008, 0x48000008, 0x44000008, 0x54000008, 0x4C000008, 0x7C000008,
        0x5000000C, 0x4200000C, 0xC0000000, 0xC0000004, 0xC0000008, 0xC000000C}},
      {"output power: write", qxtest::mapKind<nIqOut0PowerRegMap::tIqOut0PowerRegMap>(), kWrite,
       {0x10000004, 0x30000004, 0x18000004, 0x38000004, 0x14000004, 0x34000004, 0x1C000004, 0x3C000004, 0x12000004,
        0x32000004, 0x1A000004, 0x3A000004, 0x80000004, 0x08, 0x10000008, 0x30000008, 0x08000008, 0x38000008,
        0x04000008, 0x14000008, 0x34000008, 0x0C000008, 0x3C000008, 0x80000008, 0x1000000C, 0x3000000C,
        0x8000000C}},
      {"input signal path: read", qxtest::mapKind<nIqIn0SignalPathRegMap::tIqIn0SignalPathRegMap>(), kRead,
       {0x00, 0x04, 0x20000004, 0x04000004, 0x24000004, 0x14000004, 0x34000004, 0x02000004, 0x22000004, 0x08,
        0x20000008, 0x10000008, 0x30000008, 0x4000000C, 0x80000000, 0x80000004, 0x80000008, 0xC000000C}},
      {"input power: read", qxtest::mapKind<nIqIn0PowerRegMap::tIqIn0PowerRegMap>(), kRead,
       {0x70000000, 0x50000004, 0x70000004, 0x58000004, 0x78000004, 0x54000004, 0x74000004, 0x5C000004, 0x52000004,
        0x5A000004, 0x7A000004, 0x40000008, 0x50000008, 0x48000008, 0x58000008, 0x4200000C, 0xC0000000, 0xC0000004,
        0xC0000008, 0xC000000C}},
      {"input power: write", qxtest::mapKind<nIqIn0PowerRegMap::tIqIn0PowerRegMap>(), kWrite,
       {0x10000004, 0x30000004, 0x18000004, 0x38000004, 0x14000004, 0x34000004, 0x1C000004, 0x3C000004, 0x12000004,
        0x32000004, 0x1A000004, 0x3A000004, 0x80000004, 0x08, 0x10000008, 0x30000008, 0x08000008, 0x18000008,
        0x38000008, 0x80000008}},
      {"multimeter: get", qxtest::mapKind<nIq0DMMRegMap::tIq0DMMRegMap>(), kGet,
       {0x0, 0x22000000, 0x3A000000, 0x06000000, 0x26000000, 0x16000000, 0x0E000000, 0x3E000000, 0x80000000,
        0x40000004, 0x60000004, 0xC0000004, 0x40000008, 0x4000000C, 0x40000010, 0x40000014, 0x40000018, 0x4000001C,
        0x40000020, 0x40000024, 0xC0000008, 0xC000000C, 0xC0000010, 0xC0000014, 0xC0000018, 0xC000001C, 0xC0000020,
        0xC0000024}},
      {"multimeter: set", qxtest::mapKind<nIq0DMMRegMap::tIq0DMMRegMap>(), kSet,
       {0x0, 0x22000000, 0x3A000000, 0x06000000, 0x26000000, 0x16000000, 0x0E000000, 0x3E000000, 0x80000000}},
      {"calibration signal path: write", qxtest::mapKind<nIqCal0SignalPathRegMap::tIqCal0SignalPathRegMap>(), kWrite,
       {0x0, 0x20000000, 0x08000000, 0x28000000, 0x04000000, 0x24000000, 0x0C000000, 0x02000000, 0x22000000,
        0x06000000, 0x0E000000, 0x3E000000, 0x80000000, 0x4, 0x10000004, 0x08000004, 0x28000004, 0x80000004}},
      {"calibration power: set", qxtest::mapKind<nIqCal0PowerRegMap::tIqCal0PowerRegMap>(), kSet,
       {0x10000000, 0x30000000, 0x80000000}},
      {"calibration power: read", qxtest::mapKind<nIqCal0PowerRegMap::tIqCal0PowerRegMap>(), kRead,
       {0x50000000, 0x70000000, 0xC0000000}},
      {"calibration power: get", qxtest::mapKind<nIqCal0PowerRegMap::tIqCal0PowerRegMap>(), kGet,
       {0x10000000, 0x30000000, 0x80000000, 0x50000000, 0x70000000, 0xC0000000}},
      {"board calibration: read", qxtest::mapKind<nIqCal0BoardCalRegMap::tIqCal0BoardCalRegMap>(), kRead,
       {0x0, 0x3C000000, 0x02000000, 0x06000000, 0x0E000000, 0x3E000000, 0x80000000, 0x40000004, 0x60000004,
        0xC0000004, 0x40000008, 0xC0000008}},
      {"board calibration: write", qxtest::mapKind<nIqCal0BoardCalRegMap::tIqCal0BoardCalRegMap>(), kWrite,
       {0x0, 0x3C000000, 0x02000000, 0x06000000, 0x0E000000, 0x3E000000, 0x80000000}},
      {"external calibration: read", qxtest::mapKind<nIqCalExt0SignalPathRegMap::tIqCalExt0SignalPathRegMap>(), kRead,
       {0x0, 0x10000000, 0x80000000}},
      {"external calibration: write", qxtest::mapKind<nIqCalExt0SignalPathRegMap::tIqCalExt0SignalPathRegMap>(),
       kWrite, {0x0, 0x10000000, 0x80000000}},
  };
  // A failing list does not stop the loop, so the remaining lists are still checked in the same
  // run.
  for (const IdentifierList& list : lists) checkList(list);
}

} // namespace
