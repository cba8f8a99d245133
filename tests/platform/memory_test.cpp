// The driver's allocation forms: the object header, the size overflow, an error status already
// held, and an exhausted heap.
#include <cstdint>
#include <cstring>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "support/platform_fixture.h"

namespace {

using kalsim::FaultPoint;
using nQXAPALS100::tExtendedStatus;
using namespace nQX9713K000::nQXAPAL000;

constexpr const char kMemoryFile[] = "deps/qxapal/includes/qxapal/quarks/memory";

struct tObject24 {
  uint64_t words[3];
};
static_assert(sizeof(tObject24) == 24);

class MemoryTest : public qxtest::PlatformTest {
protected:
  void TearDown() override {
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), 0u);
    PlatformTest::TearDown();
  }
};

TEST_F(MemoryTest, StatusFormPutsAHeaderInFrontOfTheObject) {
  for (bool attribute : {true, false}) {
    tStatus status;
    void* object = ::operator new(sizeof(tObject24), status, attribute);
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(status.isClean());
    EXPECT_EQ(kalsim::heap::lastRequestSize(), 40u);
    const uint64_t* header = static_cast<const uint64_t*>(kalsim::heap::lastBlock());
    EXPECT_EQ(static_cast<const void*>(header + 2), object);
    EXPECT_EQ(header[0], 40u);
    EXPECT_EQ(header[1], attribute ? 1u : 0u);
    ::operator delete(object, status, attribute);
    EXPECT_EQ(kalsim::heap::lastFreed(), static_cast<const void*>(header));
  }

  tStatus status;
  void* array = ::operator new[](100, status, true);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(kalsim::heap::lastRequestSize(), 116u);
  EXPECT_EQ(static_cast<const uint64_t*>(kalsim::heap::lastBlock())[0], 116u);
  const void* block = static_cast<const char*>(array) - 16;
  ::operator delete[](array, status, true);
  EXPECT_EQ(kalsim::heap::lastFreed(), block);
}

TEST_F(MemoryTest, CreatedObjectIsBuiltInPlace) {
  tStatus status;
  tObject24* object = createObject<tObject24>(status, tObject24{{1, 2, 3}});
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->words[2], 3u);
  ::operator delete(object, status, true);
}

TEST_F(MemoryTest, AnErrorStatusAllocatesNothing) {
  tExtendedStatus status;
  status.setCode(kStatusNotInitialized, kComponentName, "deps/test", 5);
  EXPECT_EQ(::operator new(24, status, true), nullptr);
  EXPECT_EQ(::operator new[](24, status, false), nullptr);
  EXPECT_EQ(allocateWithStatus(24, status), nullptr);
  EXPECT_EQ(allocatePagedWithStatus(24, status), nullptr);
  EXPECT_EQ(kalsim::faults::calls(FaultPoint::Allocation), 0u);
  EXPECT_EQ(status.getCode(), kStatusNotInitialized);
  EXPECT_EQ(status.getLine(), 5u);
}

TEST_F(MemoryTest, SizeOverflowIsReportedBeforeTheHeapIsAsked) {
  for (size_t size : {SIZE_MAX - 7, SIZE_MAX - 15, SIZE_MAX}) {
    tExtendedStatus status;
    EXPECT_EQ(::operator new(size, status, true), nullptr);
    EXPECT_EQ(status.getCode(), kStatusMemoryFull);
    EXPECT_STREQ(status.getFile(), "deps/qxapal/includes/qxapal/protons/cppNewDelete/memoryAllocation");
    EXPECT_EQ(status.getLine(), 52u);
  }
  // The check comes first: a warning gives way to the error, an error stays.
  tStatus warned;
  warned.setCode(4, kComponentName, "deps/test", 1);
  EXPECT_EQ(::operator new[](SIZE_MAX - 8, warned, true), nullptr);
  EXPECT_EQ(warned.getCode(), kStatusMemoryFull);
  tStatus failed;
  failed.setCode(-1, kComponentName, "deps/test", 1);
  EXPECT_EQ(::operator new(SIZE_MAX, failed, true), nullptr);
  EXPECT_EQ(failed.getCode(), -1);
  // The largest size that fits still goes to the heap.
  tStatus fits;
  kalsim::faults::failNth(FaultPoint::Allocation, 1);
  EXPECT_EQ(::operator new(SIZE_MAX - 16, fits, true), nullptr);
  EXPECT_EQ(kalsim::faults::calls(FaultPoint::Allocation), 1u);
  EXPECT_EQ(kalsim::heap::lastRequestSize(), SIZE_MAX);
  EXPECT_EQ(kalsim::faults::calls(FaultPoint::Allocation), 1u);
}

TEST_F(MemoryTest, ExhaustedHeapSetsMemoryFullWithTheRoutinesLine) {
  struct Case {
    const char* name;
    void* (*allocate)(size_t, tStatus&);
    uint64_t line;
  };
  const Case cases[] = {
      {"object", [](size_t size, tStatus& status) { return ::operator new(size, status, true); }, 594},
      {"paged object", [](size_t size, tStatus& status) { return ::operator new(size, status, false); }, 438},
      {"array", [](size_t size, tStatus& status) { return ::operator new[](size, status, true); }, 594},
      {"raw", allocateWithStatus, 594},
      {"paged raw", allocatePagedWithStatus, 438},
  };
  for (const Case& c : cases) {
    kalsim::faults::failNth(FaultPoint::Allocation, 1);
    tExtendedStatus status;
    EXPECT_EQ(c.allocate(64, status), nullptr) << c.name;
    EXPECT_EQ(status.getCode(), kStatusMemoryFull) << c.name;
    EXPECT_STREQ(status.getFile(), kMemoryFile) << c.name;
    EXPECT_EQ(status.getLine(), c.line) << c.name;

    // A warning already held gives way; the next call succeeds again.
    kalsim::faults::failNth(FaultPoint::Allocation, 1);
    tStatus warned;
    warned.setCode(8, kComponentName, "deps/test", 1);
    EXPECT_EQ(c.allocate(64, warned), nullptr);
    EXPECT_EQ(warned.getCode(), kStatusMemoryFull);
  }
}

TEST_F(MemoryTest, RawRoutinesTakeExactlyTheRequestedSize) {
  for (auto allocate : {allocateWithStatus, allocatePagedWithStatus}) {
    tStatus status;
    void* block = allocate(100, status);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(kalsim::heap::lastRequestSize(), 100u);
    EXPECT_EQ(kalsim::heap::lastBlock(), block);
    std::memset(block, 0x5A, 100);
    nQXKAL100_free(block);
    EXPECT_EQ(kalsim::heap::lastFreed(), block);
  }
  freeBlock(nullptr); // ignored
}

// An inline destructor is emitted in the driver object and in the program alike, and the linker
// keeps one copy for both: an object may be made by one side's operator new and given back by the
// other side's operator delete. Both give the same block back to the one heap, and only the
// driver's blocks are counted.
struct tPolymorphic {
  virtual ~tPolymorphic() {}
  uint64_t words[3] = {1, 2, 3};
};

TEST_F(MemoryTest, EitherSidesDeleteGivesBackEitherSidesObject) {
  struct Case {
    const char* name;
    bool driverNew;
    void (*release)(void* object);
  };
  const Case cases[] = {
      {"driver new, driver delete", true, [](void* object) {
         tStatus status;
         ::operator delete(object, status, true);
       }},
      {"driver new, program delete", true, [](void* object) { ::operator delete(object); }},
      {"driver new, program sized delete", true, [](void* object) { ::operator delete(object, 24); }},
      {"program new, driver delete", false, [](void* object) {
         tStatus status;
         ::operator delete(object, status, true);
       }},
      {"program new, program delete", false, [](void* object) { ::operator delete(object); }},
  };
  for (const Case& c : cases) {
    tStatus status;
    void* object = c.driverNew ? ::operator new(24, status, true) : ::operator new(24);
    ASSERT_NE(object, nullptr) << c.name;
    // Both sides put the driver's object header in front: size + 16, attribute 1.
    EXPECT_EQ(static_cast<const uint64_t*>(object)[-2], 40u) << c.name;
    EXPECT_EQ(static_cast<const uint64_t*>(object)[-1], 1u) << c.name;
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), c.driverNew ? 1u : 0u) << c.name;
    std::memset(object, 0xA5, 24);
    c.release(object);
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), 0u) << c.name;
  }

  // The pattern the linker makes of it: a driver object deleted by the program, and an object the
  // program made, with the driver's form of delete through its virtual destructor.
  tStatus status;
  tPolymorphic* made = createObject<tPolymorphic>(status);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), 1u);
  delete made;
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), 0u);
  tPolymorphic* programs = new tPolymorphic;
  programs->~tPolymorphic();
  ::operator delete(programs, status, true);
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), 0u);
}

// The platform layer counts per thread: what threads that ended counted stays in the totals (a block
// taken on one and given back on another), and a fault plan armed on one thread picks the call it
// names when another thread makes it.
TEST_F(MemoryTest, CountsOfEndedThreadsStayAndPlansPickCallsOfOtherThreads) {
  const uint64_t taken = kalsim::heap::allocations();
  const uint64_t calls = kalsim::faults::calls(FaultPoint::Allocation);
  void* block = nullptr;
  std::thread([&] { block = nQXKAL100_malloc(8); }).join();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), 1u);
  std::thread([&] { nQXKAL100_free(block); }).join();
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), 0u);
  EXPECT_EQ(kalsim::heap::allocations() - taken, 1u);
  EXPECT_EQ(kalsim::faults::calls(FaultPoint::Allocation) - calls, 1u);

  kalsim::faults::failNth(FaultPoint::Allocation, 2);
  void* blocks[3] = {};
  std::thread([&] {
    for (void*& b : blocks) b = nQXKAL100_malloc(8);
  }).join();
  EXPECT_NE(blocks[0], nullptr);
  EXPECT_EQ(blocks[1], nullptr);
  EXPECT_NE(blocks[2], nullptr) << "one fault only";
  for (void* b : blocks) nQXKAL100_free(b);
  EXPECT_EQ(kalsim::faults::calls(FaultPoint::Allocation) - calls, 4u);
  kalsim::faults::clear(FaultPoint::Allocation);
  EXPECT_EQ(kalsim::faults::calls(FaultPoint::Allocation), 0u);
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), 0u);
}

// Threads that come and go take their blocks in turn and give them back on another thread, while a
// reader sums the counts and a plan of one fault is armed among them: the totals never count a
// block given back before it was taken, exactly one call fails, and no count is lost with the
// threads that ended.
TEST_F(MemoryTest, CountsAndAPlanAcrossThreadsThatComeAndGo) {
  constexpr int kRounds = 4, kThreads = 4, kBlocks = 64;
  const uint64_t taken = kalsim::heap::allocations();
  const uint64_t calls = kalsim::faults::calls(FaultPoint::Allocation);
  std::atomic<bool> done{false};
  std::atomic<bool> underflow{false};
  std::thread reader([&] {
    while (!done.load()) {
      if (kalsim::heap::outstandingBlocks() > uint64_t{kRounds} * kThreads * kBlocks) underflow = true;
    }
  });
  std::atomic<int> failed{0};
  for (int round = 0; round < kRounds; ++round) {
    std::vector<void*> blocks[kThreads];
    std::vector<std::thread> takers;
    if (round == 1) kalsim::faults::failNth(FaultPoint::Allocation, 100);
    for (int t = 0; t < kThreads; ++t) {
      takers.emplace_back([&, t] {
        for (int i = 0; i < kBlocks; ++i) {
          void* block = nQXKAL100_malloc(16);
          if (block == nullptr) ++failed;
          else blocks[t].push_back(block);
        }
      });
    }
    for (std::thread& taker : takers) taker.join();
    std::vector<std::thread> givers;
    for (int t = 0; t < kThreads; ++t) {
      givers.emplace_back([&, t] {
        for (void* block : blocks[(t + 1) % kThreads]) nQXKAL100_free(block);
      });
    }
    for (std::thread& giver : givers) giver.join();
  }
  done = true;
  reader.join();
  EXPECT_FALSE(underflow) << "a block was counted as given back before it was taken";
  EXPECT_EQ(failed.load(), 1);
  EXPECT_EQ(kalsim::faults::calls(FaultPoint::Allocation) - calls, uint64_t{kRounds} * kThreads * kBlocks);
  EXPECT_EQ(kalsim::heap::allocations() - taken, uint64_t{kRounds} * kThreads * kBlocks - 1);
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), 0u);
  kalsim::faults::clear(FaultPoint::Allocation);
}

} // namespace
