// Host memory buffers: the block's register map as the block's description gives it, both block
// kinds and a refused one, the region and auxiliary buffers mapped into a process and programmed
// into the block, the register page, client function 3, and the re-enabling after a download.
#include <cstring>
#include <optional>
#include <vector>

#include "fpga_interface/hmb/hmb_manager.h"
#include "kalsim/dma.h"
#include "kalsim/user.h"
#include "support/fpga_interface_fixture.h"
#include "support/recording_accessor.h"
#include "support/regmap_checks.h"

namespace {

using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tUserMemoryMap;
using nQXAPALS100::tStatus;
using qxvyr::HMBManager;
using qxvyr::HMBRegionRecord;
using Write = board::fpga::PersonalityControl::HmbWrite;

// Codes the tests compare with `tStatus::getCode()`. `kHmbInvalid` answers a refused block, an
// operation the register map does not offer and a bad region record; `kMalformed` answers a
// mapping of the wrong size.
constexpr int64_t kHmbInvalid = -52005;
constexpr int64_t kNotPresent = -52006;
constexpr int64_t kMalformed = -52003;
constexpr int64_t kNotSupported = -52002;
constexpr int64_t kTooSmall = -52019;
constexpr int64_t kUnsupported = -63193;
constexpr int64_t kAlreadyMapped = -63151;
constexpr uint32_t kBlock = 0x3000;  // where the board puts the block in the FPGA window
// The two signatures the manager accepts. They select different registers and limits, so a test
// that expects particular writes holds for one kind only.
constexpr uint32_t kRegionKind = 0xDEBBB0FF;
constexpr uint32_t kSingleKind = 0x0DDBA111;
// 8 regions, 1 MiB region buffer, 64 KiB auxiliary buffer.
constexpr uint32_t kCapabilities = 3 | (20u << 8) | (16u << 16);
// The value given to `tUserMemoryMap` selects what a mapping request gets: the block's register
// page, the auxiliary buffer or the region buffer.
constexpr uint16_t kRegisterPage = 0x2FFE, kAuxBuffer = 0x2FFF, kRegionBuffer = 0x2001;

// ---- The register map, from the block's description ------------------------------------------------

// Field formats: identifier, then (type, mask) per field.
struct Format {
  // One offset can have two identifiers: 0x00000014 lists the four strobes that are written,
  // 0x40000014 two other bits that are read.
  uint32_t id;
  std::vector<std::pair<arm::FieldType, unsigned long>> fields;
};

TEST(HmbRegisterMap, FieldFormatsOfEveryRegister) {
  qxtest::RecordingAccessor bus;
  nDram2DP::tDram2DP map(&bus, 0x3000, 0, 0xFFFFFFFF);
  using arm::kFieldTypeBit, arm::kFieldTypeByte, arm::kFieldTypeWord, arm::kFieldTypeLong;
  const Format formats[] = {
      {0x40000000, {{kFieldTypeLong, 0xFFFFFFFF}}},
      {0x00000004, {{kFieldTypeBit, 0x1}}},
      {0x00000008, {{kFieldTypeWord, 0xFFFF}}},
      {0x0000000C, {{kFieldTypeLong, 0xFFFFFFFF}}},
      {0x00000010, {{kFieldTypeLong, 0xFFFFFFFF}}},
      {0x00000014, {{kFieldTypeBit, 0x1}, {kFieldTypeBit, 0x2}, {kFieldTypeBit, 0x10}, {kFieldTypeBit, 0x20}}},
      {0x40000014, {{kFieldTypeBit, 0x4}, {kFieldTypeBit, 0x40}}},
      {0x40000018, {{kFieldTypeByte, 0xF}, {kFieldTypeByte, 0x1F00}, {kFieldTypeByte, 0x1F0000}}},
      {0x4000001C, {{kFieldTypeLong, 0x0FFFFFFF}}},
      {0x00000020, {{kFieldTypeLong, 0xFFFFFFFF}}},
      {0x00000024, {{kFieldTypeLong, 0xFFFFFFFF}}},
      {0x00000028, {{kFieldTypeLong, 0xFFFFFFFF}}},
      {0x00000100, {}},
      {0x00000104, {}},
      {0x00000108, {{kFieldTypeLong, 0xFFFFFFFF}}},
  };
  for (const Format& f : formats) {
    // `count` goes in as the capacity of the two arrays and comes back as the number of fields, so
    // it has to be set again for each register.
    unsigned int count = 8;
    arm::FieldType types[8];
    unsigned long masks[8];
    tStatus status;
    map.getRegisterFormat(f.id, count, types, masks, status);
    EXPECT_EQ(status.getCode(), 0) << std::hex << f.id;
    ASSERT_EQ(count, f.fields.size()) << std::hex << f.id;
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(types[i], f.fields[i].first) << std::hex << f.id << " field " << i;
      EXPECT_EQ(masks[i], f.fields[i].second) << std::hex << f.id << " field " << i;
    }
    // Registers with no field or one field are left out, so the capacity tried below is at least
    // 1. For 0x14, with four fields, three places are offered and `kTooSmall` is expected.
    if (f.fields.size() < 2) continue;
    unsigned int small = static_cast<unsigned int>(f.fields.size() - 1);
    tStatus tooSmall;
    map.getRegisterFormat(f.id, small, types, masks, tooSmall);
    EXPECT_EQ(tooSmall.getCode(), kTooSmall) << std::hex << f.id;
  }
  unsigned int count = 8;
  arm::FieldType types[8];
  unsigned long masks[8];
  tStatus unknown;
  // 0x2C names no register of the map. Besides the error, `count` must drop from 8 to 0, so that a
  // caller does not read array entries that were not filled.
  map.getRegisterFormat(0x2C, count, types, masks, unknown);
  EXPECT_EQ(unknown.getCode(), kNotSupported);
  EXPECT_EQ(count, 0u);
  EXPECT_STREQ(map.getVersion(), "");
  EXPECT_STREQ(map.getOldestCompatibleVersion(), "");
  // Formats and versions come from the map itself; asking for them must not touch the block.
  EXPECT_TRUE(bus.log().empty());
}

// What each operation answers, and the bus accesses it makes: no shadows, strobes alone.
TEST(HmbRegisterMap, OperationsGoStraightToTheBlock) {
  qxtest::RecordingAccessor bus;
  // The second argument is the block's base: register 0x14 shows up on the bus as 0x3014.
  nDram2DP::tDram2DP map(&bus, 0x3000, 0, 0xFFFFFFFF);
  using Op = qxtest::MapOperation;
  // The fourth column is the array element, the fifth the expected code. Arrays have 32 elements,
  // so a flush of element 31 passes and one of 32 gives `kNotPresent`. An operation the register
  // does not offer is refused whatever the element: a get of element 40 gives `kHmbInvalid`, not
  // `kNotPresent`.
  qxtest::checkOperationCases(map, {
      {"get", Op::Get, 0x08, 0, kHmbInvalid},
      {"get of an array element", Op::Get, 0x108, 40, kHmbInvalid},
      {"set", Op::Set, 0x0C, 0, kHmbInvalid},
      {"refresh", Op::Refresh, 0x40000000, 0, kHmbInvalid},
      {"refresh of an array", Op::Refresh, 0x108, 32, kHmbInvalid},
      {"flush of a writable register", Op::Flush, 0x14, 0, 0},
      {"flush of an array element", Op::Flush, 0x100, 31, 0},
      {"flush past the array", Op::Flush, 0x100, 32, kNotPresent},
      {"flush of an unknown register", Op::Flush, 0x2C, 0, kHmbInvalid},
      {"write past the array", Op::Write, 0x108, 32, kNotPresent},
      {"read of a write-side array", Op::Read, 0x108, 32, kHmbInvalid},
      {"write of an unknown register", Op::Write, 0x2C, 0, kHmbInvalid},
      {"read of an unknown register", Op::Read, 0x4000002C, 0, kHmbInvalid},
  });
  // If the map kept shadows, marking everything dirty and flushing would send them out. The empty
  // log afterwards covers these walks and the whole table above, including the flushes that were
  // accepted.
  tStatus walks;
  map.markDirtyRegMap();
  map.flushRegMap(true, walks);
  map.refreshRegMap(walks);
  EXPECT_EQ(walks.getCode(), 0);
  EXPECT_TRUE(bus.log().empty());

  // Each strobe of 0x14 goes out alone; reads and array elements reach their addresses.
  tStatus status;
  map.write(0x14, 1, false, status, 0);                                   // enable regions
  // The field at bit 5 turns the value 1 into 0x20. The 0x1 written just before is not merged in:
  // the bus sees 0x20, not 0x21, which would enable the regions again.
  map.write(arm::fieldIdentifier(0x14, 5), 1, false, status, 0);          // disable auxiliary
  // Array elements lie 16 bytes apart: element 7 of 0x100 is at 0x3000 + 0x100 + 0x70 = 0x3170.
  map.write(0x80000100, 0x12345678, false, status, 7);                    // region 7, low word
  map.write(0x108, 0xAB, false, status, 31);                              // region 31 attribute
  // The same value as `kCapabilities`. The field at bit 8 has mask 0x1F00, so 0x00101403 yields
  // 0x14 = 20.
  bus.poke(0x3000 + 0x18, 0x00101403);
  unsigned long value = 0;
  map.read(arm::fieldIdentifier(0x40000018, 8), value, status, 0);
  EXPECT_EQ(value, 20u);
  EXPECT_EQ(status.getCode(), 0);
  // One bus write per call, in call order. The read above does not appear, as `writes()` is
  // compared here and not the whole log.
  EXPECT_EQ(bus.writes(), (std::vector<qxtest::Access>{qxtest::write32(0x3014, 0x1), qxtest::write32(0x3014, 0x20),
                                                        qxtest::write32(0x3000 + 0x100 + 16 * 7, 0x12345678),
                                                        qxtest::write32(0x3000 + 0x108 + 16 * 31, 0xAB)}));
}

// ---- The manager on the simulated board ----------------------------------------------------------

class HmbTest : public qxtest::FpgaInterfaceTest {
protected:
  // The manager goes first: it holds a pointer to the FPGA window and still writes its disable
  // strobes when destroyed. With it gone no page list may be alive, so every test here also checks
  // that its buffers were freed.
  void TearDown() override {
    manager.reset();
    tearDownInterface();
    EXPECT_EQ(kalsim::dma::livePageLists(), 0u);
    FpgaInterfaceTest::TearDown();
  }
  // Builds a board whose block reports the given values and puts a manager on it. `pageOffset`
  // changes only what the block reports; the manager is constructed at `kBlock` in any case. The
  // construction status is kept in `constructed` instead of being asserted, since one test expects
  // a refusal. The write log is cleared so that a test sees only the writes it causes itself.
  void buildWith(uint32_t signature, uint32_t capabilities = kCapabilities, uint32_t pageOffset = kBlock) {
    board::BoardConfig config;
    config.personalityControl.hmb.signature = signature;
    config.personalityControl.hmb.capabilities = capabilities;
    config.personalityControl.hmb.registerPageOffset = pageOffset;
    build(config);
    tStatus status;
    manager.emplace(&*fpgaWindow, kBlock, status);
    constructed = status;
    control().clearHmbWrites();
  }
  board::fpga::PersonalityControl& control() { return board->personalityControl(); }

  // A mapping request of the process and what the manager made of it.
  struct Mapping {
    // `request` must stay declared before `map`: members are initialised in that order, and `map`
    // is built from the request's handle.
    Mapping(uint64_t size, uint16_t value) : request(size, 2), map(nullptr, request.handle(), value) {}
    kalsim::user::MapRequest request;
    tUserMemoryMap map;
  };
  // Returns the code instead of asserting it, so the same helper serves accepted and refused
  // mappings.
  int64_t mapOne(Mapping& mapping) {
    tStatus status;
    manager->map(tEventDescriptor(), mapping.map, status);
    return status.getCode();
  }
  void unmapOne(Mapping& mapping) { manager->unmap(tEventDescriptor(), mapping.map); }
  // The defaults are the accepted record size and function number, so a test passes only what it
  // wants refused. The record travels as an address; a temporary is enough because it lives until
  // the call returns.
  int64_t setRegion(const HMBRegionRecord& record, uint64_t size = 16, int32_t function = 3) {
    tStatus status;
    manager->clientFunctionCall(tEventDescriptor(), function, reinterpret_cast<uint64_t>(&record), size, 0, 0,
                                status);
    return status.getCode();
  }
  // Bus address of the buffer's first page. It belongs to the buffer mapped at the moment, so ask
  // again after an unmap and a new mapping.
  uint64_t regionBus() const { return nQXKAL220_tPageList_getPhysicalAddress(manager->getRegionBuffer().getHandle(), 0); }
  uint64_t auxBus() const { return nQXKAL220_tPageList_getPhysicalAddress(manager->getAuxBuffer().getHandle(), 0); }
  // The two writes that program a 64-bit address, low half first: 0x123456000 gives 0x23456000 to
  // `low` and 0x1 to `high`.
  static std::vector<Write> addressWrites(uint32_t low, uint32_t high, uint64_t address) {
    return {{low, static_cast<uint32_t>(address)}, {high, static_cast<uint32_t>(address >> 32)}};
  }

  // Optional so that a test can destroy the manager and construct another one within its body.
  std::optional<HMBManager> manager;
  tStatus constructed;
};

TEST_F(HmbTest, BlockKindsFromTheSignature) {
  struct Case {
    uint32_t signature;
    int64_t code;
    uint32_t regions, largestRegion, largestAux;
  } cases[] = {
      {kRegionKind, 0, 8, 1u << 20, 1u << 16},
      {kSingleKind, 0, 1, 0x400000, 0},
      {0x12345678, kHmbInvalid, 0, 0, 0},
  };
  // The region kind takes its limits from the capabilities: 1 << 3 = 8 regions, 1 << 20 and 1 <<
  // 16 bytes. The single kind gets the same capabilities here and still answers one region, 4 MiB
  // and no auxiliary buffer. A refused block leaves a manager that can be asked, with no regions
  // and the signature 0xFFFFFFFF.
  for (const Case& c : cases) {
    buildWith(c.signature);
    EXPECT_EQ(constructed.getCode(), c.code) << std::hex << c.signature;
    EXPECT_EQ(manager->getSignature(), c.code == 0 ? c.signature : 0xFFFFFFFFu);
    EXPECT_EQ(manager->getRegionCount(), c.regions);
    EXPECT_EQ(manager->getLargestRegionBuffer(), c.largestRegion);
    EXPECT_EQ(manager->getLargestAuxBuffer(), c.largestAux);
    // The manager points into the window that `tearDownInterface` takes down, so it has to go
    // before the next round builds a new board.
    manager.reset();
    tearDownInterface();
  }
}

// A first mapping allocates one contiguous buffer, programs region 0 and enables the regions: the
// block's pattern lands in the process's pages. A second mapping shows the same pages and does not
// compare sizes; only the last unmapping disables and frees.
TEST_F(HmbTest, RegionBufferMappedOnceAndShared) {
  buildWith(kRegionKind);
  const uint64_t lists = kalsim::dma::livePageLists();
  // 12388 bytes, which is not a whole number of pages: the buffer is rounded up to four pages,
  // 16384 bytes.
  Mapping first(3 * 4096 + 100, kRegionBuffer);
  ASSERT_EQ(mapOne(first), 0);
  EXPECT_EQ(manager->getRegionBuffer().getSize(), 4u * 4096);
  EXPECT_EQ(kalsim::dma::flags(manager->getRegionBuffer().getHandle()), 7u);
  // Region count, then address, then the enable strobe. The strobe comes last because the block
  // starts writing to the address once it is enabled.
  std::vector<Write> expected = {{0x08, 1}};
  for (const Write& w : addressWrites(0x100, 0x104, regionBus())) expected.push_back(w);
  expected.push_back({0x14, 0x1});
  EXPECT_EQ(control().hmbWrites(), expected);
  EXPECT_EQ(control().hmbPatternWrites(), 1u);
  // Looks the memory up through the bus address the block was given, so the comparison fails if
  // the block was programmed with anything but the buffer.
  const uint8_t* bytes = kalsim::dma::busToHost(regionBus(), 256);
  ASSERT_NE(bytes, nullptr);
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(bytes[i], board::fpga::hmbPatternByte(i)) << i;
  ASSERT_EQ(first.request.ranges().size(), 1u);
  EXPECT_EQ(first.request.ranges()[0].pageCount, 4u);

  // From here the log must stay empty until the last unmapping: further mappings only count up and
  // do not program the block again.
  control().clearHmbWrites();
  Mapping second(64 * 1024 * 1024, kRegionBuffer);  // far above the largest buffer: not compared again
  ASSERT_EQ(mapOne(second), 0);
  ASSERT_EQ(second.request.ranges().size(), 1u);
  EXPECT_EQ(second.request.ranges()[0].pageCount, 4u);
  EXPECT_EQ(manager->getRegionMappings(), 2u);
  Mapping third(4 * 4096, kRegionBuffer);
  ASSERT_EQ(mapOne(third), 0);
  EXPECT_EQ(third.request.ranges()[0].pageList, first.request.ranges()[0].pageList);
  EXPECT_EQ(manager->getRegionMappings(), 3u);
  EXPECT_TRUE(control().hmbWrites().empty());
  // Three mappings share one page list, the only one added since the start of the test.
  EXPECT_EQ(kalsim::dma::livePageLists(), lists + 1);

  // The count goes 3, 2, 1 and the regions stay enabled; only the step to 0 sends the disable
  // strobe 0x2 and frees the page list.
  unmapOne(first);
  unmapOne(second);
  EXPECT_TRUE(control().hmbRegionsEnabled());
  unmapOne(third);
  EXPECT_FALSE(control().hmbRegionsEnabled());
  EXPECT_EQ(control().hmbWrites(), (std::vector<Write>{{0x14, 0x2}}));
  EXPECT_EQ(kalsim::dma::livePageLists(), lists);
  unmapOne(third);  // nothing mapped: nothing happens
  EXPECT_EQ(control().hmbWrites().size(), 1u);
}

TEST_F(HmbTest, RefusedMappingsLeaveNothingAllocated) {
  buildWith(kRegionKind);
  const uint64_t lists = kalsim::dma::livePageLists();
  struct Case {
    const char* what;
    uint64_t size;
    uint16_t value;
    int64_t code;
  } cases[] = {
      {"region buffer above the largest", (1u << 20) + 1, kRegionBuffer, kMalformed},
      {"auxiliary buffer above the largest", (1u << 16) + 1, kAuxBuffer, kMalformed},
      {"register page not a page", 8192, kRegisterPage, kMalformed},
  };
  // The first two sizes are one byte above the limit. The register page has to be asked for as
  // 4096 bytes; 8192 is refused.
  for (const Case& c : cases) {
    Mapping mapping(c.size, c.value);
    EXPECT_EQ(mapOne(mapping), c.code) << c.what;
    EXPECT_TRUE(mapping.request.ranges().empty()) << c.what;
  }
  // The two faults hit different steps: first the page list cannot be had, then it can but mapping
  // it into the process fails. In the second case the buffer must be given back, which the
  // unchanged `livePageLists` shows. The same `Mapping` serves twice since the first failure left
  // nothing in it.
  kalsim::faults::failNth(kalsim::FaultPoint::PageList, 1);
  Mapping failing(4096, kRegionBuffer);
  EXPECT_EQ(mapOne(failing), -52000);
  kalsim::faults::failNth(kalsim::FaultPoint::UserMapping, 1);
  EXPECT_NE(mapOne(failing), 0);
  EXPECT_EQ(manager->getRegionMappings(), 0u);
  EXPECT_EQ(kalsim::dma::livePageLists(), lists);
  EXPECT_FALSE(control().hmbRegionsEnabled());
}

// The register page is the block's 4 KiB page of the FPGA window, mapped uncached; a page offset
// that would leave the window is refused.
TEST_F(HmbTest, RegisterPage) {
  buildWith(kRegionKind);
  Mapping page(4096, kRegisterPage);
  ASSERT_EQ(mapOne(page), 0);
  ASSERT_EQ(page.request.ranges().size(), 1u);
  EXPECT_TRUE(page.request.ranges()[0].physical);
  EXPECT_TRUE(page.request.ranges()[0].uncached);
  // The window's physical address plus 0x3000. The process gets the block's registers themselves,
  // not memory of the manager.
  EXPECT_EQ(page.request.ranges()[0].physicalAddress, fpgaWindow->getPhysicalAddress() + kBlock);
  unmapOne(page);  // changes nothing
  EXPECT_TRUE(control().hmbWrites().empty());
  manager.reset();
  tearDownInterface();

  // 0x3F000 + 0x1000 = 0x40000 ends exactly at the window's end; the offset 0x40000 tried next
  // already starts there.
  buildWith(kRegionKind, kCapabilities, 0x3F000);  // the last page of the 256 KiB window: fits
  Mapping last(4096, kRegisterPage);
  EXPECT_EQ(mapOne(last), 0);
  manager.reset();
  tearDownInterface();
  buildWith(kRegionKind, kCapabilities, 0x40000);  // beyond it
  Mapping beyond(4096, kRegisterPage);
  EXPECT_EQ(mapOne(beyond), kHmbInvalid);
  EXPECT_TRUE(beyond.request.ranges().empty());
}

TEST_F(HmbTest, AuxiliaryBuffer) {
  buildWith(kRegionKind);
  Mapping aux(8192, kAuxBuffer);
  ASSERT_EQ(mapOne(aux), 0);
  EXPECT_TRUE(manager->isAuxMapped());
  // Address, then strobe 0x10. There is no write to 0x08, as the auxiliary buffer does not count
  // as a region.
  std::vector<Write> expected = addressWrites(0x20, 0x24, auxBus());
  expected.push_back({0x14, 0x10});
  EXPECT_EQ(control().hmbWrites(), expected);
  EXPECT_TRUE(control().hmbAuxEnabled());
  // Unlike the region buffer, the auxiliary buffer is not shared: a second mapping is refused
  // while the first one exists, even with a smaller size.
  Mapping again(4096, kAuxBuffer);
  EXPECT_EQ(mapOne(again), kAlreadyMapped);
  control().clearHmbWrites();
  unmapOne(aux);
  EXPECT_FALSE(manager->isAuxMapped());
  EXPECT_FALSE(control().hmbAuxEnabled());
  unmapOne(aux);  // nothing mapped: the disable strobe still goes out
  EXPECT_EQ(control().hmbWrites(), (std::vector<Write>{{0x14, 0x20}, {0x14, 0x20}}));
}

TEST_F(HmbTest, SingleBufferBlock) {
  buildWith(kSingleKind);
  Mapping region(4096, kRegionBuffer);
  ASSERT_EQ(mapOne(region), 0);
  // This kind has its address registers at 0x0C and 0x10 and is switched by the value in 0x04, 1
  // for on and 0 for off, where the region kind has separate strobes in 0x14.
  std::vector<Write> expected = {{0x08, 1}};
  for (const Write& w : addressWrites(0x0C, 0x10, regionBus())) expected.push_back(w);
  expected.push_back({0x04, 1});
  EXPECT_EQ(control().hmbWrites(), expected);
  EXPECT_EQ(control().hmbPatternWrites(), 1u);
  Mapping aux(4096, kAuxBuffer);
  EXPECT_EQ(mapOne(aux), kMalformed);  // no auxiliary buffer on this kind

  // Function 3 takes only region 0 and rewrites the region buffer's own address registers.
  control().clearHmbWrites();
  EXPECT_EQ(setRegion(HMBRegionRecord{1, 0, {}, regionBus()}), kHmbInvalid);
  // The attribute 5 is accepted but leads to no write. The region count follows the address here,
  // while the first mapping wrote it before.
  EXPECT_EQ(setRegion(HMBRegionRecord{0, 5, {}, regionBus() + 64}), 0);
  expected = addressWrites(0x0C, 0x10, regionBus() + 64);
  expected.push_back({0x08, 1});
  EXPECT_EQ(control().hmbWrites(), expected);
  unmapOne(region);
  EXPECT_EQ(control().hmbWrites().back(), (Write{0x04, 0}));
}

TEST_F(HmbTest, ClientFunctionSetsRegionsInTheManagersBuffers) {
  buildWith(kRegionKind);
  // A buffer of the largest size, so valid addresses run from `bus` to `bus` + 0xFFFFF and the
  // refused cases can sit right at both ends.
  Mapping region(1 << 20, kRegionBuffer);
  ASSERT_EQ(mapOne(region), 0);
  control().clearHmbWrites();
  const uint64_t bus = regionBus();
  // Each case spoils one thing in a call that would otherwise pass. With 8 regions the last index
  // is 7, so 8 is the first one refused; the record needs all 16 bytes.
  struct Case {
    const char* what;
    HMBRegionRecord record;
    uint64_t size;
    int32_t function;
    int64_t code;
  } refused[] = {
      {"another function", {1, 0, {}, bus}, 16, 2, kUnsupported},
      {"short record", {1, 0, {}, bus}, 15, 3, kHmbInvalid},
      {"index at the region count", {8, 0, {}, bus}, 16, 3, kHmbInvalid},
      {"address before the buffer", {1, 0, {}, bus - 1}, 16, 3, kHmbInvalid},
      {"address past the buffer", {1, 0, {}, bus + (1 << 20)}, 16, 3, kHmbInvalid},
      {"kernel address", {1, 0, {}, 0xFFFF800000000000ull}, 16, 3, kHmbInvalid},
  };
  for (const Case& c : refused) EXPECT_EQ(setRegion(c.record, c.size, c.function), c.code) << c.what;
  // A refused call must leave neither a register write nor a trace in the highest region, from
  // which the region count is derived.
  EXPECT_TRUE(control().hmbWrites().empty());
  EXPECT_EQ(manager->getHighestRegion(), 0u);

  EXPECT_EQ(setRegion(HMBRegionRecord{3, 0x42, {}, bus + 0x8000}), 0);
  EXPECT_EQ(setRegion(HMBRegionRecord{2, 0xFF, {}, bus + 0x4000}), 0);  // attribute left alone
  // Region 3 has its registers 48 bytes into the array: address at 0x130 and 0x134, attribute at
  // 0x138. The count written is the highest region set plus one, 3 + 1 = 4. Region 2, set
  // afterwards, does not lower it, and its attribute 0xFF produces no write.
  std::vector<Write> expected = addressWrites(0x100 + 48, 0x104 + 48, bus + 0x8000);
  expected.push_back({0x108 + 48, 0x42});
  expected.push_back({0x08, 4});
  for (const Write& w : addressWrites(0x100 + 32, 0x104 + 32, bus + 0x4000)) expected.push_back(w);
  expected.push_back({0x08, 4});
  EXPECT_EQ(control().hmbWrites(), expected);
  EXPECT_EQ(manager->getHighestRegion(), 3u);
  EXPECT_EQ(manager->getRegion(3)->index, 3u);
  EXPECT_EQ(manager->getRegion(1)->index, 0u);  // never set
}

// After a download the block either kept its registers (region count read back equal: only the
// enable strobes) or lost them (everything reprogrammed, set regions replayed).
TEST_F(HmbTest, RestoreAfterADownload) {
  buildWith(kRegionKind);
  Mapping region(1 << 16, kRegionBuffer);
  Mapping aux(4096, kAuxBuffer);
  ASSERT_EQ(mapOne(region), 0);
  ASSERT_EQ(mapOne(aux), 0);
  // Makes 2 the highest region, so the block holds a count of 3. That is the number `restore`
  // finds or misses below.
  ASSERT_EQ(setRegion(HMBRegionRecord{2, 0x7, {}, regionBus() + 0x1000}), 0);

  control().clearHmbWrites();
  tStatus status;
  manager->restore(status);
  EXPECT_EQ(status.getCode(), 0);
  // The count still reads 3, so the region side needs only its strobe. The auxiliary address is
  // written again even in this case.
  std::vector<Write> expected = {{0x14, 0x1}};
  for (const Write& w : addressWrites(0x20, 0x24, auxBus())) expected.push_back(w);
  expected.push_back({0x14, 0x10});
  EXPECT_EQ(control().hmbWrites(), expected);

  board::fpga::PersonalityControlConfig layout = control().layout();
  control().reload(layout);  // the block forgets everything
  EXPECT_EQ(control().hmbRegionCount(), 0u);
  control().clearHmbWrites();
  manager->restore(status);
  EXPECT_EQ(status.getCode(), 0);
  // The count now reads 0 instead of 3, so the region side is programmed anew: count, region 2
  // with its attribute, region 0 with the buffer's address, and the enable strobe only after
  // these. Region 1 was not set by the client and gets no write.
  expected = {{0x08, 3}};
  for (const Write& w : addressWrites(0x100 + 32, 0x104 + 32, regionBus() + 0x1000)) expected.push_back(w);
  expected.push_back({0x108 + 32, 0x7});
  for (const Write& w : addressWrites(0x100, 0x104, regionBus())) expected.push_back(w);
  expected.push_back({0x14, 0x1});
  for (const Write& w : addressWrites(0x20, 0x24, auxBus())) expected.push_back(w);
  expected.push_back({0x14, 0x10});
  EXPECT_EQ(control().hmbWrites(), expected);
  EXPECT_EQ(control().hmbRegionAddress(2), regionBus() + 0x1000);

  // disableAll and enableAll touch only the strobes of what is mapped.
  control().clearHmbWrites();
  // Neither call repeats a count or an address; they rely on the block still holding what was
  // programmed.
  manager->disableAll(status);
  manager->enableAll(status);
  EXPECT_EQ(control().hmbWrites(), (std::vector<Write>{{0x14, 0x2}, {0x14, 0x20}, {0x14, 0x1}, {0x14, 0x10}}));
}

// A region that pointed into a buffer the process gave back no longer leads there: while the
// region set runs it is pointed at the region buffer, and it is forgotten.
TEST_F(HmbTest, RegionsDoNotOutliveTheirBuffer) {
  buildWith(kRegionKind);
  Mapping region(1 << 16, kRegionBuffer);
  Mapping aux(4096, kAuxBuffer);
  ASSERT_EQ(mapOne(region), 0);
  ASSERT_EQ(mapOne(aux), 0);
  // Region 1 leads into the region buffer and region 2 into the auxiliary one; function 3 accepts
  // addresses in either. Giving back one buffer must therefore affect only the regions that lead
  // into it.
  ASSERT_EQ(setRegion(HMBRegionRecord{1, 0xFF, {}, regionBus() + 0x100}), 0);
  ASSERT_EQ(setRegion(HMBRegionRecord{2, 0xFF, {}, auxBus()}), 0);
  unmapOne(aux);
  EXPECT_EQ(control().hmbRegionAddress(2), regionBus());
  EXPECT_EQ(control().hmbRegionAddress(1), regionBus() + 0x100);
  // Index 0 is what a region that was not set answers too, so a forgotten region cannot be told
  // from an unused one.
  EXPECT_EQ(manager->getRegion(2)->index, 0u);
  unmapOne(region);
  EXPECT_EQ(manager->getRegion(1)->index, 0u);
  // The regions are forgotten but the highest index stays at 2, so the next mapping programs a
  // count of 3 and has to give regions 1 and 2 a valid address as well.
  EXPECT_EQ(manager->getHighestRegion(), 2u);
  // A new buffer: the regions the client has not set again lead into it.
  Mapping next(4096, kRegionBuffer);
  ASSERT_EQ(mapOne(next), 0);
  EXPECT_EQ(control().hmbRegionCount(), 3u);
  EXPECT_EQ(control().hmbRegionAddress(1), regionBus());
  EXPECT_EQ(control().hmbRegionAddress(2), regionBus());
}

// A process's mappings may outlive the manager that made them (another client's configure with a
// download replaces it): their unmap, which reaches the manager in place then, leaves that one's
// buffers to the client that mapped them.
TEST_F(HmbTest, AnUnmapOfAnEarlierManagersMappingsLeavesTheNextOnesBuffers) {
  buildWith(kRegionKind);
  Mapping oldRegion(4096, kRegionBuffer);
  Mapping oldAux(4096, kAuxBuffer);
  ASSERT_EQ(mapOne(oldRegion), 0);
  ASSERT_EQ(mapOne(oldAux), 0);
  // The two old mappings stay with the process while their manager, and with it their buffers,
  // goes away.
  manager.reset();
  tStatus status;
  manager.emplace(&*fpgaWindow, kBlock, status);
  ASSERT_EQ(status.getCode(), 0);
  Mapping region(4096, kRegionBuffer);
  Mapping aux(4096, kAuxBuffer);
  ASSERT_EQ(mapOne(region), 0);
  ASSERT_EQ(mapOne(aux), 0);
  // Remembered to show that the buffer in place after the old unmaps is the same one, not a
  // replacement.
  const void* regionPages = manager->getRegionBuffer().getHandle();
  control().clearHmbWrites();
  // Were these counted against the new manager, its region mappings would drop from 1 to 0 and the
  // buffers would be disabled under the client still using them.
  unmapOne(oldRegion);
  unmapOne(oldAux);
  EXPECT_EQ(manager->getRegionMappings(), 1u);
  EXPECT_EQ(manager->getRegionBuffer().getHandle(), regionPages);
  EXPECT_TRUE(manager->isAuxMapped());
  EXPECT_TRUE(control().hmbRegionsEnabled());
  EXPECT_TRUE(control().hmbAuxEnabled());
  EXPECT_TRUE(control().hmbWrites().empty());
  // The new manager's own mappings still take its buffers down, so ignoring the old ones has not
  // upset the count.
  unmapOne(region);
  unmapOne(aux);
  EXPECT_FALSE(control().hmbRegionsEnabled());
  EXPECT_FALSE(control().hmbAuxEnabled());
}

TEST_F(HmbTest, DestructionDisablesAndFrees) {
  buildWith(kRegionKind);
  Mapping region(4096, kRegionBuffer);
  Mapping aux(4096, kAuxBuffer);
  ASSERT_EQ(mapOne(region), 0);
  ASSERT_EQ(mapOne(aux), 0);
  control().clearHmbWrites();
  // Destroyed with both buffers still mapped: the disable strobes go out, regions before
  // auxiliary. That the memory is freed as well is checked in `TearDown`, which expects no live
  // page list.
  manager.reset();
  EXPECT_EQ(control().hmbWrites(), (std::vector<Write>{{0x14, 0x2}, {0x14, 0x20}}));
}

} // namespace
