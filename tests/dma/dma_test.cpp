// DMA buffers and maps over the platform's page and scatter-gather lists, with the bus addresses
// the board translates back.
#include <cstring>

#include "kalsim/dma.h"
#include "pci/pci_fixture.h"
#include "platform/dma/dma_configuration.h"
#include "platform/dma/standard_dma_map.h"

namespace dmatest {
namespace {

using namespace nQX9713K000::nQXAPAL000;
constexpr uint64_t kPage = 4096;

// The fixture's contract is that a test leaves no page list or scatter-gather list alive. Locals
// are gone when the test body ends, but fixture members outlive TearDown() and must be released
// before the counts are read.
class DmaTest : public pcitest::PciTest {
protected:
  void TearDown() override {
    EXPECT_EQ(kalsim::dma::livePageLists(), 0u);
    EXPECT_EQ(kalsim::dma::liveScatterGatherLists(), 0u);
    pcitest::PciTest::TearDown();
  }
  // The type is a request: the configuration returned can be narrower when the platform's mask is.
  // Each call builds the device again, so a test that calls this twice drops the device and
  // detaches the function in between.
  tDMAConfiguration& configured(tDMAConfiguration::tDMAType type) {
    build();
    tStatus status;
    device->configureDMA(type, status);
    EXPECT_TRUE(status.isClean());
    return device->getDMAConfiguration();
  }
};

// A default-constructed configuration on which configure() was never called refuses the request
// and leaves the list empty, so there is nothing to free.
TEST_F(DmaTest, allocationNeedsAConfiguredDevice) {
  tDMAConfiguration configuration;
  tPageList pages;
  tStatus status;
  configuration.allocateDMABuffer(pages, kPage, 0, status);
  EXPECT_EQ(status.getCode(), kStatusNotSupported);
  EXPECT_TRUE(pages.isEmpty());
}

TEST_F(DmaTest, addressingOfTheConfigurationDecidesTheMemory) {
  const struct {
    unsigned platformBits;
    uint32_t expectedType;
    bool below4GB;
  } cases[] = {{64, tDMAConfiguration::kDMAType64Bit, false}, {32, tDMAConfiguration::kDMAType32Bit, true}};
  for (const auto& c : cases) {
    // The platform limit has to be in place before the device is configured, because the 64-bit
    // request is narrowed to 32 bits at that point.
    kalsim::pci::setMaxDmaMaskBits(c.platformBits);
    tDMAConfiguration& configuration = configured(tDMAConfiguration::kDMAType64Bit);
    EXPECT_EQ(configuration.getType(), c.expectedType);
    tPageList pages;
    tStatus status;
    // Sizes round up to whole pages: 3 * 4096 + 1 = 12289 bytes take 4 pages, 16384 bytes.
    configuration.allocateDMABuffer(pages, 3 * kPage + 1, 5, status);
    ASSERT_TRUE(status.isClean());
    EXPECT_EQ(pages.getSize(), 4 * kPage);
    EXPECT_EQ(kalsim::dma::pageCount(pages.getHandle()), 4u);
    // The caller's flags 5 are kept, and a 32-bit configuration adds the bit 2: 5 | 2 = 7.
    EXPECT_EQ(kalsim::dma::flags(pages.getHandle()), c.below4GB ? 7u : 5u);
    // Comparing with the flag checks both directions: the last page must lie below 4 GB for 32
    // bits and must not for 64 bits.
    EXPECT_EQ(kalsim::dma::pageBusAddress(pages.getHandle(), 3) < 0x100000000ull, c.below4GB);
    configuration.freeDMABuffer(pages);
    EXPECT_TRUE(pages.isEmpty());
    // The next row builds its own device, so the limit is restored and the old device released
    // here. The buffer is already freed, as that needs the configuration obtained from the device.
    kalsim::pci::setMaxDmaMaskBits(64);
    device.reset();
    function->detach();
  }
}

TEST_F(DmaTest, alignmentAndAllocationFailures) {
  tDMAConfiguration& configuration = configured(tDMAConfiguration::kDMAType64Bit);
  struct {
    uint64_t alignment;
    bool fault;
    // Accepted alignments are 0, 1 and powers of two up to the page size. 3 is no power of two and
    // 8192 exceeds a page; the last row has a valid alignment, so its error comes from the
    // injected fault.
    int64_t code;
  } const cases[] = {{1, false, 0},   {0, false, 0},    {4096, false, 0}, {512, false, 0},
                     {3, false, kStatusInvalidParameter}, {8192, false, kStatusInvalidParameter},
                     {1, true, kStatusMemoryFull}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alignment);
    if (c.fault) kalsim::faults::failNth(kalsim::FaultPoint::PageList, 1);
    tPageList pages;
    tStatus status;
    configuration.allocateDMABuffer(pages, kPage, 0, status, c.alignment);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(pages.isEmpty(), c.code != 0);
    // Refused rows come through here too, so freeing an empty list must be harmless.
    configuration.freeDMABuffer(pages);
  }
}

TEST_F(DmaTest, numaNodeOfTheRecordIsUsed) {
  tDMAConfiguration configuration;
  tPCIFunctionRecord record{};
  // Node 0 would equal the value-initialised field; 1 shows that the number travels from the
  // record to the page list.
  record.numaNode = 1;
  configuration.configure(tDMAConfiguration::kDMAType64Bit, &record);
  tPageList pages;
  tStatus status;
  configuration.allocateDMABuffer(pages, kPage, 0, status);
  ASSERT_TRUE(status.isClean());
  EXPECT_EQ(kalsim::dma::numaNode(pages.getHandle()), 1);
  configuration.freeDMABuffer(pages);
}

// Adds a 64-bit configuration and a 12-page buffer, whose valid byte offsets run from 0 to 49151,
// for maps to work on.
class DmaMapTest : public DmaTest {
protected:
  void SetUp() override {
    DmaTest::SetUp();
    configuration = &configured(tDMAConfiguration::kDMAType64Bit);
    tStatus status;
    configuration->allocateDMABuffer(pages, 12 * kPage, 0, status);
    ASSERT_TRUE(status.isClean());
  }
  void TearDown() override {
    // The buffer must go before the base TearDown() counts live lists, since the member's own
    // destructor runs later. A test may free and reallocate the buffer, as long as this call finds
    // the current one.
    configuration->freeDMABuffer(pages);
    DmaTest::TearDown();
  }
  // Points at the configuration obtained from the device, and is still used after a test
  // reconfigures that device.
  tDMAConfiguration* configuration = nullptr;
  tPageList pages;
};

TEST_F(DmaMapTest, listCapacityReusedOrReplaced) {
  tStatus status;
  tStandardDMAMap map(configuration, status);
  map.map(pages, 4095, 1, 0, status); // one byte never spans two pages: a one-page list
  ASSERT_TRUE(status.isClean());
  EXPECT_EQ(map.getCapacity(), 1u);
  map.map(pages, 4095, 2, 0, status); // two bytes across a page boundary: two pages
  ASSERT_TRUE(status.isClean());
  EXPECT_EQ(map.getCapacity(), 2u);
  EXPECT_EQ(kalsim::dma::capacity(map.getHandle()), 2u);
  EXPECT_EQ(map.numSGLSegments(), 1u); // pages 0 and 1 are bus-contiguous
  nQXKAL220_tSGL* first = map.getHandle();
  // Capacity allows for the worst starting offset, not the actual one. A full page could start at
  // byte 4095 and touch two pages, so it needs 2 entries, which the list already has.
  map.map(pages, 0, kPage, 1, status); // fits: kept
  EXPECT_EQ(map.getHandle(), first);
  map.map(pages, 0, 5 * kPage, 1, status); // larger: replaced
  EXPECT_NE(map.getHandle(), nullptr);
  // Five pages from the worst offset: 20480 + 4095 = 24575 bytes, which round up to 6 pages,
  // although offset 0 touches 5.
  EXPECT_EQ(map.getCapacity(), 6u);
  // One live list shows that the old one was destroyed. The pointers are not compared, because a
  // new list could be given the old address.
  EXPECT_EQ(kalsim::dma::liveScatterGatherLists(), 1u);
  map.unmap();
  EXPECT_EQ(map.getSize(), 0u);
}

TEST_F(DmaMapTest, segmentsFollowTheBusAddressesAndTheBoardTranslatesThemBack) {
  // SetUp() has already allocated the pages, so the setting must act on an existing list. It comes
  // before map(), which builds the segments from the bus addresses.
  kalsim::dma::setContiguousRun(4);
  tStatus status;
  tStandardDMAMap map(configuration, status);
  // 100 bytes into page 2, to 50 bytes into page 9: pages 2-3, 4-7 and 8-9 are bus-contiguous runs.
  const uint64_t offset = 2 * kPage + 100;
  // The end is 9 * 4096 + 50 = 36914 and the start 2 * 4096 + 100 = 8292, which leaves 28622
  // bytes. The segments are 8092, 16384 and 4146 bytes, which add up to the same.
  const uint64_t size = 7 * kPage + 50 - 100;
  map.map(pages, offset, size, 1, status);
  ASSERT_TRUE(status.isClean());
  EXPECT_EQ(map.numSGLSegments(), 3u);
  map.resetSGLIterator();
  std::vector<tDMASegment> segments;
  while (map.moreSGLSegments()) segments.push_back(map.nextSGLSegment());
  ASSERT_EQ(segments.size(), 3u);
  // The 100 bytes into the page appear in the first segment's address alone; later segments start
  // on a page boundary.
  EXPECT_EQ(segments[0].address, kalsim::dma::pageBusAddress(pages.getHandle(), 2) + 100);
  EXPECT_EQ(segments[0].size, 2 * kPage - 100);
  EXPECT_EQ(segments[1].address, kalsim::dma::pageBusAddress(pages.getHandle(), 4));
  EXPECT_EQ(segments[1].size, 4 * kPage);
  EXPECT_EQ(segments[2].size, kPage + 50);
  uint64_t total = 0;
  for (const tDMASegment& segment : segments) total += segment.size;
  EXPECT_EQ(total, size);

  // After the last segment: (0, 0) and no further advance.
  const tDMASegment none = map.nextSGLSegment();
  EXPECT_EQ(none.address, 0u);
  EXPECT_EQ(none.size, 0u);
  EXPECT_FALSE(map.moreSGLSegments());

  // The board writes through the bus addresses; the driver reads the same bytes in kernel space.
  auto* kernel = static_cast<uint8_t*>(nQXKAL220_tPageList_mapToKernel(pages.getHandle()));
  ASSERT_NE(kernel, nullptr);
  uint64_t written = 0;
  for (const tDMASegment& segment : segments) {
    std::vector<uint8_t> bytes(segment.size);
    // The count runs on across segments, so byte i of the whole transfer holds i modulo 256. A
    // swapped or shifted segment would break the pattern seen from the kernel side.
    for (uint64_t i = 0; i < segment.size; ++i) bytes[i] = static_cast<uint8_t>(written + i);
    ASSERT_TRUE(kalsim::dma::writeBus(segment.address, bytes.data(), bytes.size()));
    written += segment.size;
  }
  // The step of 997 changes the low byte from sample to sample and lands in all three segments.
  for (uint64_t i = 0; i < size; i += 997) EXPECT_EQ(kernel[offset + i], static_cast<uint8_t>(i)) << i;
  EXPECT_EQ(kalsim::dma::busToHost(segments[1].address, segments[1].size), kernel + 4 * kPage);
  // The extra byte belongs to page 8, which follows page 7 in kernel space but starts another run
  // on the bus.
  EXPECT_EQ(kalsim::dma::busToHost(segments[1].address, segments[1].size + 1), nullptr); // leaves the run
  nQXKAL220_tPageList_unmapFromKernel(pages.getHandle(), kernel);

  map.prepareForDMA();
  map.completeDMA(0, 0); // nothing to take back
  map.completeDMA(~uint64_t{0}, ~uint64_t{0});
  // Of the two completions, the one with size 0 is not counted, so one prepare is matched by one
  // completion.
  EXPECT_EQ(kalsim::dma::preparedCount(map.getHandle()), 1u);
  EXPECT_EQ(kalsim::dma::completedCount(map.getHandle()), 1u);
}

TEST_F(DmaMapTest, refusedMappingsLeaveTheMapUnmapped) {
  const struct {
    kalsim::FaultPoint fault;
    uint64_t offset;
    uint64_t size;
    int64_t code;
  } cases[] = {
      {kalsim::FaultPoint::DmaMapping, 0, kPage, kStatusKernelFailure},
      {kalsim::FaultPoint::ScatterGatherList, 0, kPage, kStatusMemoryFull},
      {kalsim::FaultPoint::Count, 11 * kPage, 2 * kPage, kStatusInvalidParameter}, // beyond the list
  };
  for (const auto& c : cases) {
    tStatus status;
    // Each row needs a new map: a list kept from an earlier row would be reused, and the list
    // allocation fault would never be reached.
    tStandardDMAMap map(configuration, status);
    if (c.fault != kalsim::FaultPoint::Count) kalsim::faults::failNth(c.fault, 1);
    map.map(pages, c.offset, c.size, 0, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(map.getSize(), 0u);
    EXPECT_EQ(map.getOffset(), 0u);
    EXPECT_EQ(map.numSGLSegments(), 0u);
  }
}

TEST_F(DmaMapTest, memoryBeyondADevicesMaskIsNotMapped) {
  // 64-bit pages for a device that can only reach 32 bits.
  kalsim::pci::setMaxDmaMaskBits(32);
  tStatus status;
  // The buffer from SetUp() keeps its 64-bit pages while the configuration drops to 32 bits, so
  // the two no longer match.
  device->configureDMA(tDMAConfiguration::kDMAType64Bit, status);
  EXPECT_EQ(device->getDMAConfiguration().getType(), tDMAConfiguration::kDMAType32Bit);
  tStandardDMAMap map(configuration, status);
  map.map(pages, 0, kPage, 0, status);
  EXPECT_EQ(status.getCode(), kStatusNotSupported);
  // Memory allocated for the 32-bit configuration maps.
  tPageList low;
  // The first status already holds the refusal, so a second one is needed to see whether this
  // mapping succeeds. The map object is the same, which shows that a refusal does not spoil it.
  tStatus again;
  configuration->allocateDMABuffer(low, kPage, 0, again);
  map.map(low, 0, kPage, 0, again);
  EXPECT_TRUE(again.isClean());
  // The map outlives this buffer's use, so it gives up its list before the pages beneath are
  // freed.
  map.releaseSGL();
  configuration->freeDMABuffer(low);
}

TEST_F(DmaMapTest, busAddressesAreDeterministicAndDistinct) {
  const uint64_t first = kalsim::dma::pageBusAddress(pages.getHandle(), 0);
  tPageList other;
  tStatus status;
  configuration->allocateDMABuffer(other, kPage, 0, status);
  const uint64_t second = kalsim::dma::pageBusAddress(other.getHandle(), 0);
  // Page 11 is the last of the first buffer, so the second lies wholly beyond it and the two
  // cannot overlap.
  EXPECT_GT(second, kalsim::dma::pageBusAddress(pages.getHandle(), 11));
  configuration->freeDMABuffer(other);
  // Both lists have to be freed before the reset for the layout to restart. The buffer is then
  // allocated again, which TearDown() frees.
  configuration->freeDMABuffer(pages);
  // With no list alive the layout starts again from the same place.
  kalsim::dma::resetSettings();
  configuration->allocateDMABuffer(pages, 12 * kPage, 0, status);
  EXPECT_EQ(kalsim::dma::pageBusAddress(pages.getHandle(), 0), first);
}

} // namespace
} // namespace dmatest

namespace dmatest {
namespace {

// Locked user pages: the device reaches the process's own bytes through the list's bus addresses,
// destroying the list leaves the memory with the process, and refusals give no list.
TEST_F(DmaTest, userPagesAreTheProcessMemory) {
  alignas(4096) static uint8_t memory[3 * kPage];
  const uint64_t address = reinterpret_cast<uint64_t>(memory);
  nQXKAL220_tPageList* pages = nQXKAL220_tPageList_createFromUser(address, 3, 1);
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(kalsim::dma::pageCount(pages), 3u);
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  // The offset counts bytes from the start of the list: 2 * 4096 + 7 = 8199 falls in the third
  // page.
  ASSERT_TRUE(kalsim::dma::writeBus(nQXKAL220_tPageList_getPhysicalAddress(pages, 2 * kPage + 7), bytes, 5));
  EXPECT_EQ(std::memcmp(memory + 2 * kPage + 7, bytes, 5), 0);
  nQXKAL220_tPageList_destroy(pages);
  memory[0] = 9; // still the process's

  const struct {
    uint64_t address;
    uint64_t pages;
    bool fault;
  } refused[] = {{address, 0, false}, {address + 1, 1, false}, {0, 1, false}, {address, 1, true}};
  for (const auto& c : refused) {
    if (c.fault) kalsim::faults::failNth(kalsim::FaultPoint::UserPages, 1);
    EXPECT_EQ(nQXKAL220_tPageList_createFromUser(c.address, c.pages, 0), nullptr) << c.address << " " << c.pages;
  }
}

} // namespace
} // namespace dmatest

namespace dmatest {
namespace {

// A contiguous allocation is one bus range from its first page on, so a device given only that
// address reaches every byte; without the flag the same length lies in runs.
TEST_F(DmaTest, contiguousAllocationIsOneBusRange) {
  // Runs of two pages split an ordinary 9-page list into five pieces, so the contiguous flag has
  // something to override.
  kalsim::dma::setContiguousRun(2);
  const uint32_t flags = 1 | nQXKAL220_kPageListBelow4GB | nQXKAL220_kPageListContiguous;
  nQXKAL220_tPageList* contiguous = nQXKAL220_tPageList_createFromAllocation(9, flags);
  nQXKAL220_tPageList* runs = nQXKAL220_tPageList_createFromAllocation(9, nQXKAL220_kPageListBelow4GB);
  ASSERT_NE(contiguous, nullptr);
  ASSERT_NE(runs, nullptr);
  const uint64_t first = nQXKAL220_tPageList_getPhysicalAddress(contiguous, 0);
  // The end of the range is tested, not just its start, so the whole 36864 bytes stay below 4 GB.
  EXPECT_LT(first + 9 * kPage, 0x100000000ull);
  for (uint64_t page = 0; page < 9; ++page) {
    EXPECT_EQ(kalsim::dma::pageBusAddress(contiguous, page), first + page * kPage) << page;
  }
  EXPECT_NE(kalsim::dma::busToHost(first, 9 * kPage), nullptr);
  EXPECT_EQ(kalsim::dma::busToHost(nQXKAL220_tPageList_getPhysicalAddress(runs, 0), 9 * kPage), nullptr);
  // These are raw handles with no owner to release them, so both are destroyed by hand before the
  // live lists are counted.
  nQXKAL220_tPageList_destroy(runs);
  nQXKAL220_tPageList_destroy(contiguous);
}

} // namespace
} // namespace dmatest
