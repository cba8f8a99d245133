// Descriptor rings: filling, balancing, duplication of a single link, closing, reset.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "kalsim/dma.h"
#include "platform/bridge/vexl_link_memory.h"
#include "platform/bridge/vexl_sgl.h"
#include "platform/dma/dma_configuration.h"
#include "platform/dma/standard_dma_map.h"
#include "platform/status/status_codes.h"
#include "support/platform_fixture.h"

namespace {

using nQX9713K000::nQXAPAL000::tDMAConfiguration;
using nQX9713K000::nQXAPAL000::tStatus;
using nQX9713K000::nQXAPAL000::tVEXLSGL;
using nQX9713K000::nQXAPAL000::tVEXLSGLChunkyLink;

// Link memory from the test's heap, at a made-up bus address that mirrors the kernel address.
class HeapLinkMemory : public tVEXLSGL::tLinkMemory {
public:
  // Allocates one alignment unit more than asked for, so that the requested size still fits after
  // the start has been rounded up. The commit counter may be null and is not owned.
  HeapLinkMemory(uint64_t bus, uint64_t size, int* commits)
      : storage_(new uint8_t[size + tVEXLSGL::kLinkAlignment]), commits_(commits) {
    // Rounds up to the next multiple of the alignment, which must be a power of two for the mask
    // to work. With 512, an address ending in 0x010 moves up to one ending in 0x200.
    auto aligned = (reinterpret_cast<uintptr_t>(storage_.get()) + tVEXLSGL::kLinkAlignment - 1) &
                   ~uintptr_t(tVEXLSGL::kLinkAlignment - 1);
    kernelAddress = reinterpret_cast<uint8_t*>(aligned);
    busAddress = bus;
    this->size = size;
    // A nonzero pattern makes any header or descriptor field that the list forgets to write show
    // up in the checks.
    std::memset(kernelAddress, 0xA5, size);
  }
  void commit() override {
    tLinkMemory::commit();
    if (commits_ != nullptr) ++*commits_;
  }

private:
  // Keeps the address that was really allocated; the kernel address points somewhere inside this
  // storage and must not be freed itself.
  std::unique_ptr<uint8_t[]> storage_;
  int* commits_;
};

// Replaces the source of link memory and leaves filling, balancing and closing to the base class.
// The block size is set apart from the link size, so a block may hold several links, one, or none.
class TestSGL : public tVEXLSGL {
public:
  explicit TestSGL(uint64_t blockSize = 4096) : blockSize_(blockSize) {}
  tLinkMemory* allocateLinkMemory(tStatus& status) override {
    ++blocksMade;
    if (failBlocks) return nullptr;
    // Blocks lie 0x1000000 apart, the first at 0x101000000. All are above 4 GiB, so an address cut
    // to 32 bits would be noticed, and the low 12 bits are zero at the start of each block.
    const uint64_t bus = 0x100000000ull + 0x1000000ull * blocksMade;
    return new HeapLinkMemory(bus, blockSize_, &commits);
  }
  // Counts requests for blocks, not links; it goes up before the block is made, so the first block
  // has number 1.
  int blocksMade = 0;
  int commits = 0;
  bool failBlocks = false;

private:
  uint64_t blockSize_;
};

// The stand-in never asks the configuration for memory; any configuration will do.
tDMAConfiguration* someConfiguration() {
  // Static, so it outlives the lists that are given its address. It has to exist even though it is
  // not used for memory, because initialization refuses a null configuration.
  static tDMAConfiguration configuration;
  return &configuration;
}

// The two meaningful fields of a 16-byte descriptor: the byte count at offset 0 and the bus
// address at offset 8. The four bytes between them are expected to be zero.
struct Descriptor {
  uint32_t count;
  uint64_t address;
  bool operator==(const Descriptor& other) const { return count == other.count && address == other.address; }
};

// Copying the bytes avoids reading through a cast pointer, which would depend on alignment and
// break the aliasing rules.
uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Works both before and after the ring is closed. An open list ends at a null pointer, whereas in
// a closed one the last link points back to the first, and the walk would not end without the stop
// at the last link.
std::vector<const tVEXLSGLChunkyLink*> links(const tVEXLSGL& list) {
  std::vector<const tVEXLSGLChunkyLink*> all;
  for (const tVEXLSGLChunkyLink* link = list.firstLink(); link != nullptr; link = link->next) {
    all.push_back(link);
    if (link == list.lastLink()) break;
  }
  return all;
}

// The used size of a link includes its 16-byte header, so a link with used 48 holds two
// descriptors, at 16 and 32.
std::vector<Descriptor> descriptorsOf(const tVEXLSGLChunkyLink* link) {
  std::vector<Descriptor> out;
  for (uint32_t at = tVEXLSGL::kHeaderSize; at < link->used; at += 16) {
    EXPECT_EQ(load32(link->kernelAddress + at + 4), 0u);
    out.push_back({load32(link->kernelAddress + at), load64(link->kernelAddress + at + 8)});
  }
  return out;
}

std::vector<Descriptor> allDescriptors(const tVEXLSGL& list) {
  std::vector<Descriptor> out;
  for (const tVEXLSGLChunkyLink* link : links(list)) {
    auto part = descriptorsOf(link);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// Each segment gets its own count and address, so a lost, repeated or swapped descriptor cannot go
// unnoticed. Segment 299, for example, has count 4395 and address 0x8012B000.
std::vector<Descriptor> addPages(tVEXLSGL& list, int count, tStatus& status) {
  std::vector<Descriptor> added;
  for (int i = 0; i < count; ++i) {
    const Descriptor d{4096u + static_cast<uint32_t>(i), 0x80000000ull + 0x1000ull * i};
    list.addSegment(d.address, d.count, status, false);
    added.push_back(d);
  }
  return added;
}

// The ring as the channel follows it from the headers: each link's header names the next link.
void expectClosedRing(const tVEXLSGL& list) {
  const auto all = links(list);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(list.lastLink()->next, list.firstLink());
  for (size_t i = 0; i < all.size(); ++i) {
    // The remainder makes the first link the successor of the last.
    const tVEXLSGLChunkyLink* next = all[(i + 1) % all.size()];
    // A header gives the size of the link that follows, not its own, so changing how many
    // descriptors a link holds means rewriting the header of the link before it.
    EXPECT_EQ(load32(all[i]->kernelAddress), next->used) << "link " << i;
    EXPECT_EQ(load64(all[i]->kernelAddress + 8), next->busAddress) << "link " << i;
    const uint32_t flags = load32(all[i]->kernelAddress + 4);
    // The flag belongs in the second link of a ring of exactly two; longer rings carry zero
    // everywhere.
    const bool lastOfTwo = all.size() == 2 && i == 1;
    EXPECT_EQ(flags, lastOfTwo ? tVEXLSGL::kFlagTwoLinkRing : 0u) << "link " << i;
  }
}

class SGLTest : public qxtest::PlatformTest {};

TEST_F(SGLTest, ThreeHundredSegmentsBecomeTwoLinksOfOneHundredFifty) {
  TestSGL list;
  tStatus status;
  list.initialize(someConfiguration(), 4096, status);
  const auto added = addPages(list, 300, status);
  ASSERT_TRUE(status.isClean());
  auto before = links(list);
  ASSERT_EQ(before.size(), 2u);
  // A 4096-byte link has room for (4096 - 16) / 16 = 255 descriptors, so the other 45 open a
  // second link.
  EXPECT_EQ(before[0]->used, 16u + 255u * 16u);
  EXPECT_EQ(before[1]->used, 16u + 45u * 16u);

  list.finish(status);
  ASSERT_TRUE(status.isClean());
  auto after = links(list);
  ASSERT_EQ(after.size(), 2u);
  // The last link uses 736 bytes, which leaves 3360 free, or 210 descriptors. Shared between two
  // links that is 105, so the first gives up 105 * 16 = 1680 bytes and both end at 2416, or 150
  // descriptors each.
  EXPECT_EQ(after[0]->used, 2416u);
  EXPECT_EQ(after[1]->used, 2416u);
  // Balancing moves descriptors between links but must keep the order in which they were added.
  EXPECT_EQ(allDescriptors(list), added);
  expectClosedRing(list);
  EXPECT_EQ(list.getFirstLink().busAddress, after[0]->busAddress);
  EXPECT_EQ(list.getFirstLink().byteCount, 2416u);
}

// Descriptors per link after finish, for lists of various lengths in 4096-byte links.
TEST_F(SGLTest, BalancedLinkSizes) {
  // The free descriptor slots of the last link are divided by the number of links, rounding down;
  // 4096 minus that share is the target size. Links after the first are brought to the target and
  // the first keeps the rest, hence 766 - 3 * 192 = 190. A last link that is already more than
  // half full is left alone.
  const struct {
    int segments;
    std::vector<uint32_t> perLink;
  } cases[] = {
      {256, {128, 128}},                 // give = ((4096 - 32) / 16 / 2) * 16 = 2032: target 2064
      {510, {255, 255}},                 // two full links stay as they are
      {600, {200, 200, 200}},            // 255, 255, 90 shared out: give 880, target 3216
      {965, {255, 255, 255, 200}},       // last link more than half full: untouched
      {766, {190, 192, 192, 192}},       // 255, 255, 255, 1: give 1008, target 3088
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.segments);
    TestSGL list;
    tStatus status;
    list.initialize(someConfiguration(), 4096, status);
    auto added = addPages(list, c.segments, status);
    list.finish(status);
    ASSERT_TRUE(status.isClean());
    std::vector<uint32_t> counts;
    for (auto* link : links(list)) counts.push_back((link->used - 16) / 16);
    EXPECT_EQ(counts, c.perLink);
    EXPECT_EQ(allDescriptors(list), added);
    expectClosedRing(list);
  }
}

// A list that fits one link still becomes a ring of two. Here the link is already full, so the
// second one is a plain copy of it.
TEST_F(SGLTest, OneFullLinkIsRepeatedIntoASecond) {
  TestSGL list;
  tStatus status;
  list.initialize(someConfiguration(), 4096, status);
  auto added = addPages(list, 255, status);
  list.finish(status);
  ASSERT_TRUE(status.isClean());
  auto all = allDescriptors(list);
  ASSERT_EQ(all.size(), 510u);
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], added[i % 255]);
  expectClosedRing(list);
}

// The smallest list: its single descriptor is repeated 255 times in each link, which fills both to
// 16 + 255 * 16 = 4096 bytes.
TEST_F(SGLTest, OneSegmentIsRepeatedOverTwoFullLinks) {
  TestSGL list;
  tStatus status;
  list.initialize(someConfiguration(), 4096, status);
  list.addSegment(0xABC000, 0x1000, status, false);
  list.finish(status);
  ASSERT_TRUE(status.isClean());
  auto all = links(list);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]->used, 4096u);
  EXPECT_EQ(all[1]->used, 4096u);
  for (const Descriptor& d : allDescriptors(list)) EXPECT_EQ(d, (Descriptor{0x1000, 0xABC000}));
  expectClosedRing(list);
}

// Three descriptors do not divide 255 slots: the copy that does not fit is cut at a descriptor
// boundary and continued at the start of the second link, so the ring keeps the buffer's order.
TEST_F(SGLTest, DuplicationCutsACopyAcrossTheTwoLinks) {
  TestSGL list;
  tStatus status;
  list.initialize(someConfiguration(), 4096, status);
  auto added = addPages(list, 3, status);
  list.finish(status);
  ASSERT_TRUE(status.isClean());
  auto all = links(list);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]->used, 4096u); // 85 copies
  const auto descriptors = allDescriptors(list);
  // The ring must hold whole copies of the buffer, otherwise the step from the last link back to
  // the first would break the order of the segments.
  ASSERT_EQ(descriptors.size() % 3, 0u);
  for (size_t i = 0; i < descriptors.size(); ++i) EXPECT_EQ(descriptors[i], added[i % 3]) << i;
  // 255 slots are 85 copies of three, so both links are full and each begins with the first
  // segment.
  EXPECT_EQ(descriptors.size(), 255u + 255u);
}

TEST_F(SGLTest, LinksStartOn512ByteBoundariesOfTheirBlocks) {
  TestSGL list(4096);
  tStatus status;
  // (600 - 16) / 16 rounds down to 36, leaving 8 bytes unused. A link starts on a multiple of 512,
  // so 600 bytes occupy 1024, and a 4096-byte block holds four.
  list.initialize(someConfiguration(), 600, status); // 36 descriptors per link, 4 links per block
  addPages(list, 36 * 9, status);
  ASSERT_TRUE(status.isClean());
  auto all = links(list);
  // Nine full links need three blocks, filled with 4, 4 and 1 of them.
  ASSERT_EQ(all.size(), 9u);
  EXPECT_EQ(list.blocksMade, 3);
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i]->busAddress % 512, 0u) << i;
    EXPECT_EQ(all[i]->capacity, 600u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(all[i]->kernelAddress) % 512, 0u) << i;
  }
  // The distance is the rounded 1024 and not the capacity of 600.
  EXPECT_EQ(all[1]->busAddress - all[0]->busAddress, 1024u);
  EXPECT_EQ(all[4]->busAddress & 0xFFF, 0u); // a new block
}

TEST_F(SGLTest, ThreeOrMoreLinksCarryNoFlags) {
  TestSGL list;
  tStatus status;
  list.initialize(someConfiguration(), 4096, status);
  addPages(list, 1000, status);
  list.finish(status);
  ASSERT_TRUE(status.isClean());
  // Three full links take 765 descriptors and the fourth the remaining 235, so balancing has
  // nothing to do and the ring has four links.
  EXPECT_EQ(links(list).size(), 4u);
  expectClosedRing(list);
  EXPECT_GE(list.commits, 1);
}

TEST_F(SGLTest, NewLinkStartsALinkOnlyWhenTheLastOneHoldsDescriptors) {
  TestSGL list;
  tStatus status;
  list.initialize(someConfiguration(), 4096, status);
  // The request for a new link has no effect here, because the first link is still empty. The call
  // returns the link that took the segment, which is what the comparisons rely on.
  const tVEXLSGLChunkyLink* first = list.addSegment(0x1000, 16, status, true);
  EXPECT_EQ(first, list.firstLink());
  EXPECT_EQ(list.linkCount(), 1u);
  const tVEXLSGLChunkyLink* second = list.addSegment(0x2000, 16, status, true);
  EXPECT_NE(second, first);
  EXPECT_EQ(list.linkCount(), 2u);
  // Without the request the segment joins the last link, which still has room.
  list.addSegment(0x3000, 16, status, false);
  EXPECT_EQ(list.linkCount(), 2u);
  EXPECT_TRUE(status.isClean());
}

// Links started early by new-link requests are filled forward before the ring is closed, and the
// links left empty are freed.
TEST_F(SGLTest, FillForwardPacksLinksStartedEarly) {
  TestSGL list;
  tStatus status;
  list.initialize(someConfiguration(), 4096, status);
  std::vector<Descriptor> added;
  for (int i = 0; i < 400; ++i) {
    Descriptor d{512u + i, 0x40000000ull + 0x200ull * i};
    // A new link is asked for at segments 0, 100, 200 and 300. The first request finds an empty
    // link and uses it, so four links hold 100 descriptors each.
    list.addSegment(d.address, d.count, status, i % 100 == 0);
    added.push_back(d);
  }
  ASSERT_EQ(list.linkCount(), 4u);
  list.finish(status);
  ASSERT_TRUE(status.isClean());
  // 400 descriptors fill one link with 255; 145 are left for the second: more than half, untouched.
  auto all = links(list);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]->used, 16u + 255u * 16u);
  EXPECT_EQ(all[1]->used, 16u + 145u * 16u);
  EXPECT_EQ(allDescriptors(list), added);
  expectClosedRing(list);
}

// Covers two states without descriptors: a list that was not initialized and so has no link, and
// one whose only link holds just its header. Neither has anything to repeat until a link is full.
TEST_F(SGLTest, FinishWithoutASegmentFailsInsteadOfLooping) {
  TestSGL list;
  tStatus status;
  list.finish(status);
  EXPECT_EQ(status.getCode(), nQX9713K000::nQXAPAL000::kStatusWrongState);

  // The first status keeps its error, so the second half starts with a new one.
  tStatus status2;
  list.initialize(someConfiguration(), 4096, status2);
  list.finish(status2);
  EXPECT_EQ(status2.getCode(), nQX9713K000::nQXAPAL000::kStatusWrongState);
  // The refusal comes before a second link is added.
  EXPECT_EQ(list.linkCount(), 1u);
}

TEST_F(SGLTest, ErrorsOfSegmentsAndConfiguration) {
  {
    TestSGL list;
    tStatus status;
    // The configuration is checked before memory is requested, so the block counter stays at 0.
    list.initialize(nullptr, 4096, status);
    EXPECT_EQ(status.getCode(), nQX9713K000::nQXAPAL000::kStatusWrongState);
    EXPECT_EQ(list.blocksMade, 0);
  }
  {
    TestSGL list;
    tStatus status;
    list.initialize(someConfiguration(), 4096, status);
    list.addSegment(0x1000, 0, status, false);
    EXPECT_EQ(status.getCode(), nQX9713K000::nQXAPAL000::kStatusInvalidParameter);
    // A refused segment leaves the link with its 16-byte header alone.
    EXPECT_EQ(list.firstLink()->used, 16u);
  }
  {
    TestSGL list;
    tStatus status;
    list.initialize(someConfiguration(), 4096, status);
    // The count field of a descriptor has 32 bits. This size is one more than it can hold and
    // would be cut to 0.
    list.addSegment(0x1000, 0x100000000ull, status, false);
    EXPECT_EQ(status.getCode(), nQX9713K000::nQXAPAL000::kStatusInvalidParameter);
    EXPECT_EQ(list.firstLink()->used, 16u);
  }
  {
    TestSGL list;
    tStatus status;
    // 16 bytes are taken up entirely by the header.
    list.initialize(someConfiguration(), 16, status); // no room for a descriptor
    EXPECT_EQ(status.getCode(), nQX9713K000::nQXAPAL000::kStatusInvalidParameter);
  }
  {
    TestSGL list(2048); // a block smaller than one link
    tStatus status;
    list.initialize(someConfiguration(), 4096, status);
    EXPECT_EQ(status.getCode(), nQX9713K000::nQXAPAL000::kStatusMemoryFull);
    EXPECT_EQ(list.firstLink(), nullptr);
  }
  {
    TestSGL list;
    tStatus status;
    list.initialize(someConfiguration(), 4096, status);
    // Set after initialization, so the first link already exists. It takes 255 segments; the 256th
    // needs a second link, and the allocation for that is the one that fails.
    kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 1);
    addPages(list, 256, status);
    EXPECT_EQ(status.getCode(), nQX9713K000::nQXAPAL000::kStatusMemoryFull);
    // The link that could not be made is not counted, and the first one remains.
    EXPECT_EQ(list.linkCount(), 1u);
  }
}

// Links of 2048 bytes hold 127 descriptors and go two to a block, so 1000 segments make eight
// links in four blocks. Reset must give back the other links and blocks and keep the first link
// where it was, so its bus address remains good.
TEST_F(SGLTest, ResetKeepsTheFirstLinkAndItsBlock) {
  TestSGL list;
  tStatus status;
  list.initialize(someConfiguration(), 2048, status);
  const uint64_t firstBus = list.getFirstLink().busAddress;
  // Taken after initialization, so it already includes what the first link needs and must be
  // reached again exactly after the reset.
  const uint64_t heapBefore = kalsim::heap::outstandingBlocks();
  addPages(list, 1000, status);
  list.finish(status);
  ASSERT_TRUE(status.isClean());
  EXPECT_GT(list.blocksMade, 1);
  list.reset();
  EXPECT_EQ(list.getFirstLink().busAddress, firstBus);
  EXPECT_EQ(list.getFirstLink().byteCount, 16u);
  EXPECT_EQ(list.linkCount(), 1u);
  // Reset also opens the ring: the first link no longer points to itself or to a freed link.
  EXPECT_EQ(list.firstLink()->next, nullptr);
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), heapBefore);
  ASSERT_NE(list.blocks(), nullptr);
  EXPECT_EQ(list.blocks()->next, nullptr);

  // The list is reusable; the second link comes from the kept block again.
  const int blocks = list.blocksMade;
  auto added = addPages(list, 300, status);
  list.finish(status);
  ASSERT_TRUE(status.isClean());
  EXPECT_EQ(allDescriptors(list), added);
  EXPECT_EQ(list.getFirstLink().busAddress, firstBus);
  // 300 segments need three links of 127, 127 and 46. Two fit the kept block, so just one new
  // block is requested.
  EXPECT_EQ(list.blocksMade, blocks + 1);
  expectClosedRing(list);
}

TEST_F(SGLTest, FinishingTwiceLeavesTheRingAsItWas) {
  // One segment takes the path that repeats descriptors, 300 and 600 the path that balances two
  // and three links. A second finish must neither repeat nor move them again.
  for (int segments : {1, 300, 600}) {
    SCOPED_TRACE(segments);
    TestSGL list;
    tStatus status;
    list.initialize(someConfiguration(), 4096, status);
    addPages(list, segments, status);
    list.finish(status);
    std::vector<uint32_t> used;
    for (auto* link : links(list)) used.push_back(link->used);
    const auto descriptors = allDescriptors(list);
    list.finish(status);
    ASSERT_TRUE(status.isClean());
    std::vector<uint32_t> again;
    for (auto* link : links(list)) again.push_back(link->used);
    EXPECT_EQ(again, used);
    EXPECT_EQ(allDescriptors(list), descriptors);
    expectClosedRing(list);
  }
}

// Sampled before the list exists and compared after the inner scope has destroyed it. 2000
// segments make eight links in a closed ring, which the destructor must free without following the
// ring round again.
TEST_F(SGLTest, DestructionReturnsEveryLinkObject) {
  const uint64_t before = kalsim::heap::outstandingBlocks();
  {
    TestSGL list;
    tStatus status;
    list.initialize(someConfiguration(), 4096, status);
    addPages(list, 2000, status);
    list.finish(status);
    EXPECT_GT(kalsim::heap::outstandingBlocks(), before);
  }
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), before);
}

// ---- Rings in DMA memory ------------------------------------------------------------------------

using nQX9713K000::nQXAPAL000::tDMASegment;
using nQX9713K000::nQXAPAL000::tPageList;
using nQX9713K000::nQXAPAL000::tStandardDMAMap;

// Here the list takes its link memory from a real DMA configuration instead of the test's heap, so
// bus addresses can be read back through the simulated DMA layer.
class DmaRingTest : public qxtest::PlatformTest {
protected:
  void SetUp() override {
    qxtest::PlatformTest::SetUp();
    kalsim::dma::resetSettings();
    configuration.configure(tDMAConfiguration::kDMAType64Bit, nullptr);
  }
  tDMAConfiguration configuration;
};

// The ring as the board reads it: from the first link through bus addresses only.
std::vector<Descriptor> ringAsTheDeviceSeesIt(tVEXLSGL::tLink first, size_t links) {
  std::vector<Descriptor> out;
  tVEXLSGL::tLink link = first;
  // The number of links is passed in, because a closed ring has no end mark to stop at.
  for (size_t i = 0; i < links; ++i) {
    // The size of a link is known before it is read: for the first it comes from the list, for the
    // others from the header of the link before.
    std::vector<uint8_t> bytes(link.byteCount);
    EXPECT_TRUE(kalsim::dma::readBus(link.busAddress, bytes.data(), bytes.size())) << i;
    for (uint32_t at = 16; at + 16 <= link.byteCount; at += 16) out.push_back({load32(&bytes[at]), load64(&bytes[at + 8])});
    link = {load64(&bytes[8]), load32(&bytes[0])};
  }
  // After the given number of steps the headers must have led back to the first link, with its
  // size as well as its address.
  EXPECT_EQ(link.busAddress, first.busAddress);
  EXPECT_EQ(link.byteCount, first.byteCount);
  return out;
}

TEST_F(DmaRingTest, ARingDescribesAMappedBufferToTheDevice) {
  const uint64_t pageListsBefore = kalsim::dma::livePageLists();
  const uint64_t sglsBefore = kalsim::dma::liveScatterGatherLists();
  {
    tStatus status;
    tPageList buffer;
    // 4 MiB are 1024 pages of 4096 bytes. In runs of 4 adjacent pages they give 256 segments of 16
    // KiB, one more than a single link can hold.
    configuration.allocateDMABuffer(buffer, 4u << 20, 0, status); // 1024 pages in runs of 4
    tStandardDMAMap map(&configuration, status);
    map.map(buffer, 0, buffer.getSize(), 1, status);
    ASSERT_TRUE(status.isClean());
    std::vector<Descriptor> segments;
    map.resetSGLIterator();
    while (map.moreSGLSegments()) {
      const tDMASegment segment = map.nextSGLSegment();
      segments.push_back({static_cast<uint32_t>(segment.size), segment.address});
    }
    ASSERT_EQ(segments.size(), 256u);

    tVEXLSGL list;
    list.initialize(&configuration, 4096, status);
    // The loop above has used up the iterator, so it must be set back or the list would receive no
    // segments.
    map.resetSGLIterator();
    list.addSegmentsFromDMAMap(map, status);
    list.finish(status);
    ASSERT_TRUE(status.isClean());
    EXPECT_EQ(list.linkCount(), 2u); // 255 + 1, balanced to 128 + 128
    EXPECT_EQ(ringAsTheDeviceSeesIt(list.getFirstLink(), 2), segments);
    // No end condition in the loop header, since the next pointers of a finished list do not reach
    // null; the break at the last link ends it.
    for (const tVEXLSGLChunkyLink* link = list.firstLink();; link = link->next) {
      EXPECT_EQ(link->busAddress % 512, 0u);
      if (link == list.lastLink()) break;
    }
    // The link memory was handed to the device.
    const auto* block = static_cast<const tVEXLSGL::tDMALinkMemory<tStandardDMAMap>*>(list.blocks());
    // The cast to the DMA block type is not checked at run time, so it holds only while the list
    // makes its blocks of exactly that type.
    EXPECT_GE(kalsim::dma::preparedCount(block->getMap().getHandle()), 1u);

    // Reset keeps the first link's memory; the next buffer goes into the same place.
    const uint64_t firstBus = list.getFirstLink().busAddress;
    list.reset();
    EXPECT_EQ(list.getFirstLink().busAddress, firstBus);
    list.addSegment(segments[0].address, segments[0].count, status, false);
    list.finish(status);
    EXPECT_EQ(list.getFirstLink().busAddress, firstBus);
    // A single segment again fills two links, 2 * 255 = 510 copies, and nothing of the earlier 256
    // segments may remain in the ring.
    EXPECT_EQ(ringAsTheDeviceSeesIt(list.getFirstLink(), 2), std::vector<Descriptor>(510, segments[0]));

    // The mapping is released before the pages it refers to are freed.
    map.unmap();
    configuration.freeDMABuffer(buffer);
  }
  // Compared only after the scope has closed, when the list and the map have been destroyed and
  // their page lists and scatter/gather lists must be gone too.
  EXPECT_EQ(kalsim::dma::livePageLists(), pageListsBefore);
  EXPECT_EQ(kalsim::dma::liveScatterGatherLists(), sglsBefore);
}

TEST_F(DmaRingTest, LinkMemoryFailures) {
  const uint64_t pageListsBefore = kalsim::dma::livePageLists();
  {
    // No DMA type has been set on this configuration, so it cannot supply link memory, and the
    // list ends up without a first link.
    tDMAConfiguration unconfigured;
    tVEXLSGL list;
    tStatus status;
    list.initialize(&unconfigured, 4096, status);
    EXPECT_EQ(status.getCode(), nQX9713K000::nQXAPAL000::kStatusNotSupported);
    EXPECT_EQ(list.firstLink(), nullptr);
  }
  {
    tVEXLSGL list;
    tStatus status;
    kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 1); // the block object itself
    list.initialize(&configuration, 4096, status);
    EXPECT_EQ(status.getCode(), nQX9713K000::nQXAPAL000::kStatusMemoryFull);
    EXPECT_EQ(list.firstLink(), nullptr);
  }
  // Neither failure may leave a page list behind.
  EXPECT_EQ(kalsim::dma::livePageLists(), pageListsBefore);
}

} // namespace
