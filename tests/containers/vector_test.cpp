/*
 * Checks the vector family: the growing Vector, Vector_sct whose elements are copied with a
 * status, FixedVector, and vectors on a paged allocator. Most tests fix exact capacities, element
 * contents and numbers of copies, so a change in growth policy or in how elements are shifted
 * shows up here. Failure tests arm the simulated heap or pass a failed status, then compare size,
 * capacity, data pointer and values with those before the call. Tracked and the other counting
 * element types keep static counters, which have to be reset before a measured step.
 */
#include "platform/containers/vector.h"

#include <cstring>
#include <string>
#include <vector>

#include "container_support.h"
#include "platform/containers/basic_string.h"
#include "platform/containers/shared_ptr.h"

namespace {

using qxhtl::NIteratorT;
using qxhtl::Vector;
using qxtest::kAllocatorFile;
using qxtest::kMemoryFile;
using qxtest::tExtendedStatus;
using qxtest::tStatus;
using qxtest::Tracked;

// These are the lines expected in the reported error: overflow is reported from kAllocatorFile, a
// refused allocation from kMemoryFile. They have to follow the reporting code when it moves.
constexpr uint64_t kOverflowLine = 32;
constexpr uint64_t kExhaustedLine = 594;

class VectorTest : public qxtest::ContainerTest {
protected:
  // The counters are static and outlive a test, so each test starts them afresh.
  void SetUp() override {
    ContainerTest::SetUp();
    Tracked::resetCounts();
  }
  // Runs after the test body's local vectors are gone, so a live count above 0 means a container
  // failed to destroy an element.
  void TearDown() override {
    EXPECT_EQ(Tracked::live, 0) << "elements left alive";
    ContainerTest::TearDown();
  }
};

// Works for element types with a value member; an overload below serves plain int vectors.
template <typename T, typename A>
std::vector<int> values(const Vector<T, A>& v) {
  std::vector<int> out;
  for (const T& element : v) out.push_back(static_cast<int>(element.value));
  return out;
}
// This overload is more specialised, so it is chosen for int elements, which have no value member.
template <typename A>
std::vector<int> values(const Vector<int, A>& v) {
  return std::vector<int>(v.begin(), v.end());
}

TEST_F(VectorTest, AppendingGrowsByHalfWithAFloorOfEight) {
  Vector<int> v;
  EXPECT_EQ(v.capacity(), 0u);
  EXPECT_EQ(v.data(), nullptr);
  std::vector<size_t> capacities;
  tStatus status;
  for (int i = 0; i < 300; ++i) {
    const uint64_t callsBefore = allocationCalls();
    const size_t capacityBefore = v.capacity();
    v.push_back(i, status);
    ASSERT_EQ(status.getCode(), 0);
    // A changed capacity is the sign of growth, which must cost exactly one allocation of capacity
    // times element size, with no extra header bytes.
    if (v.capacity() != capacityBefore) {
      capacities.push_back(v.capacity());
      EXPECT_EQ(allocationCalls(), callsBefore + 1);
      EXPECT_EQ(kalsim::heap::lastRequestSize(), v.capacity() * sizeof(int));
    } else {
      EXPECT_EQ(allocationCalls(), callsBefore) << "an append that fits does not allocate";
    }
  }
  // Each step adds half, rounded down, to the previous capacity after the floor of 8: 18 + 9 = 27,
  // 27 + 13 = 40, 135 + 67 = 202.
  EXPECT_EQ(capacities, (std::vector<size_t>{8, 12, 18, 27, 40, 60, 90, 135, 202, 303}));
  ASSERT_EQ(v.size(), 300u);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(v[i], i);
}

TEST_F(VectorTest, RangeInsertionTakesWhatItNeeds) {
  tStatus status;
  const std::vector<int> twenty(20, 7);
  Vector<int> v;
  v.insert_(v.end(), twenty.data(), twenty.data(), status);
  EXPECT_EQ(v.capacity(), 0u) << "an empty range never allocates";
  EXPECT_EQ(v.data(), nullptr);
  // The first range needs 20, which is above the floor of 8, so the capacity is exactly 20.
  v.insert_(v.end(), twenty.data(), twenty.data() + 20, status);
  EXPECT_EQ(v.capacity(), 20u);
  EXPECT_EQ(v.size(), 20u);
  // 21 needed, 20 + 10 offered.
  v.push_back(1, status);
  EXPECT_EQ(v.capacity(), 30u);
  // Far more than half again.
  v.insert(v.begin() + 3, 100, 9, status);
  EXPECT_EQ(v.capacity(), 121u);
  EXPECT_EQ(v.size(), 121u);
  // The first three sevens stay at 0 to 2, the nines fill 3 to 102, the other 17 sevens follow at
  // 103 to 119, and the pushed 1 ends at 120.
  EXPECT_EQ(v[2], 7);
  EXPECT_EQ(v[3], 9);
  EXPECT_EQ(v[102], 9);
  EXPECT_EQ(v[103], 7);
  EXPECT_EQ(v[120], 1);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(VectorTest, SizedConstructor) {
  struct Record {
    int a;
    double b;
    void* c;
  };
  tStatus status;
  Vector<Record> none(0, status);
  EXPECT_EQ(none.capacity(), 0u);
  EXPECT_EQ(none.data(), nullptr);

  // Garbage in the heap block first, to see the value initialisation.
  { void* block = nQXKAL100_malloc(5 * sizeof(Record)); std::memset(block, 0xA5, 5 * sizeof(Record)); nQXKAL100_free(block); }
  // The block just freed has the same byte size, so a heap that reuses it hands back 0xA5 bytes;
  // zeros can then only come from the constructor.
  Vector<Record> five(5, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(five.capacity(), 5u);
  EXPECT_EQ(five.size(), 5u);
  for (const Record& r : five) {
    EXPECT_EQ(r.a, 0);
    EXPECT_EQ(r.b, 0.0);
    EXPECT_EQ(r.c, nullptr);
  }

  tStatus failed = failedStatus();
  Vector<Record> notBuilt(5, failed);
  EXPECT_EQ(notBuilt.capacity(), 0u);

  tExtendedStatus exhausted;
  failNextAllocation();
  Vector<Record> noMemory(5, exhausted);
  expectMemoryFull(exhausted, kMemoryFile, kExhaustedLine);
  EXPECT_EQ(noMemory.capacity(), 0u);
  EXPECT_EQ(noMemory.size(), 0u);

  tExtendedStatus tooBig;
  // The smallest count whose byte size no longer fits in size_t. With a 24-byte Record the product
  // would wrap to 8, so an unchecked multiplication would allocate a tiny block for a huge vector.
  Vector<Record> overflow(SIZE_MAX / sizeof(Record) + 1, tooBig);
  expectMemoryFull(tooBig, kAllocatorFile, kOverflowLine);
  EXPECT_EQ(overflow.capacity(), 0u);
}

// One insertion into a vector that already has room. The inserted count must fit in capacity minus
// the start size, or the vector would reallocate and the two counts would mean something else.
struct InPlaceCase {
  std::vector<int> start;
  size_t capacity;
  size_t position;
  std::vector<int> inserted;
  std::vector<int> result;
  int copies;
  int assignments;
};

// Slots past the old end are raw memory and must be copy-constructed; slots before it hold live
// objects and must be assigned. So copies equal the number inserted, and assignments equal the
// number of elements behind the position. Third case: slot 2 is assigned 7, while slots 3, 4 and 5
// are constructed as 8, 9 and the shifted 3.
TEST_F(VectorTest, InsertionInPlaceConstructsFreshSlotsAndAssignsTheOthers) {
  const InPlaceCase cases[] = {
      {{1, 2, 3}, 5, 1, {8, 9}, {1, 8, 9, 2, 3}, 2, 2},
      {{1, 2, 3}, 5, 0, {8}, {8, 1, 2, 3}, 1, 3},
      {{1, 2, 3}, 8, 2, {7, 8, 9}, {1, 2, 7, 8, 9, 3}, 3, 1},
      {{1, 2, 3}, 8, 3, {7, 8}, {1, 2, 3, 7, 8}, 2, 0},
      {{1, 2, 3, 4, 5}, 8, 1, {9}, {1, 9, 2, 3, 4, 5}, 1, 4},
      {{}, 4, 0, {5, 6}, {5, 6}, 2, 0},
  };
  for (const InPlaceCase& c : cases) {
    tStatus status;
    Vector<Tracked> v;
    v.reserve(c.capacity, status);
    for (int value : c.start) v.push_back(Tracked(value), status);
    const std::vector<Tracked> source(c.inserted.begin(), c.inserted.end());
    // Reset only now, because filling the vector and building the source also move these counters.
    Tracked::copies = Tracked::assignments = 0;
    const Tracked* data = v.data();
    v.insert_(v.begin() + c.position, source.data(), source.data() + source.size(), status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(v.data(), data) << "no reallocation";
    EXPECT_EQ(v.capacity(), c.capacity);
    EXPECT_EQ(values(v), c.result);
    EXPECT_EQ(Tracked::copies, c.copies);
    EXPECT_EQ(Tracked::assignments, c.assignments);
  }
}

TEST_F(VectorTest, GrowingCopiesEveryElementOnceAndDestroysTheOld) {
  tStatus status;
  Vector<Tracked> v;
  for (int i = 0; i < 8; ++i) v.push_back(Tracked(i), status);
  // The vector is full at 8 here, so inserting two must reallocate, to 8 + 4 = 12.
  Tracked::copies = Tracked::assignments = Tracked::destructions = 0;
  const Tracked x(100);
  v.insert(v.begin() + 3, 2, x, status);
  EXPECT_EQ(v.capacity(), 12u);
  EXPECT_EQ(values(v), (std::vector<int>{0, 1, 2, 100, 100, 3, 4, 5, 6, 7}));
  // Eight old elements and two new ones are copied into the new block. The eight destructions are
  // the old elements; x is still alive at this point and does not count.
  EXPECT_EQ(Tracked::copies, 10);
  EXPECT_EQ(Tracked::assignments, 0);
  EXPECT_EQ(Tracked::destructions, 8);
}

TEST_F(VectorTest, AStatusInErrorStopsEveryOperationAndAWarningDoesNot) {
  tStatus status;
  Vector<int> v;
  for (int i = 0; i < 3; ++i) v.push_back(i, status);
  const int* data = v.data();

  tStatus failed = failedStatus();
  v.push_back(9, failed);
  v.insert(v.begin(), 20, 9, failed);
  v.resize(50, 9, failed);
  // Shrinking needs no memory but is refused all the same.
  v.resize(1, 9, failed);
  v.reserve(100, failed);
  EXPECT_EQ(failed.getCode(), -1);
  EXPECT_EQ(v.size(), 3u);
  EXPECT_EQ(v.capacity(), 8u);
  EXPECT_EQ(v.data(), data);
  EXPECT_EQ(values(v), (std::vector<int>{0, 1, 2}));
  Vector<int> copy(v, failed);
  EXPECT_EQ(copy.capacity(), 0u);

  // A warning lets all four calls through and keeps its code. The front insert gives 9, 0, 1, 2,
  // 3, and the resize to 7 adds two fives.
  tStatus warning = warningStatus();
  v.push_back(3, warning);
  v.insert(v.begin(), 1, 9, warning);
  v.reserve(40, warning);
  v.resize(7, 5, warning);
  EXPECT_EQ(warning.getCode(), 1);
  EXPECT_EQ(values(v), (std::vector<int>{9, 0, 1, 2, 3, 5, 5}));
  EXPECT_EQ(v.capacity(), 40u);
}

// Two kinds of overflow are covered. Adding the size 3 to UINT64_MAX or UINT64_MAX - 2 wraps the
// element count to 2 or 0. The other counts survive the addition, but multiplying by a 4-byte int
// wraps the byte size, for instance (2^62 + 3) * 4 to 12.
TEST_F(VectorTest, SizeOverflowChangesNothing) {
  tStatus status;
  Vector<int> v;
  for (int i = 0; i < 3; ++i) v.push_back(i, status);
  const int* data = v.data();
  const int value = 4;
  struct {
    uint64_t count;
  } const counts[] = {{UINT64_MAX}, {UINT64_MAX - 2}, {SIZE_MAX / sizeof(int)}, {uint64_t{1} << 62}};
  for (const auto& c : counts) {
    tExtendedStatus overflow;
    // Counting iterators describe a range of any length over a single value, so a huge count needs
    // no real data.
    v.insert_(v.begin() + 1, NIteratorT<int>(0, &value), NIteratorT<int>(c.count, &value), overflow);
    expectMemoryFull(overflow, kAllocatorFile, kOverflowLine);
    EXPECT_EQ(v.size(), 3u);
    EXPECT_EQ(v.capacity(), 8u);
    EXPECT_EQ(v.data(), data);
  }
  tExtendedStatus reserveOverflow;
  v.reserve(SIZE_MAX / sizeof(int) + 1, reserveOverflow);
  expectMemoryFull(reserveOverflow, kAllocatorFile, kOverflowLine);
  EXPECT_EQ(values(v), (std::vector<int>{0, 1, 2}));
}

// Every operation that grows the vector is tried first with the heap refusing: it must report
// -52000 and leave the vector exactly as it was; then it is repeated with the heap willing.
TEST_F(VectorTest, ExhaustionAtEveryGrowthPointLeavesTheVectorAsItWas) {
  // The operations share this vector and the next counter, so each round starts from the state the
  // previous one left, and growth occurs at many different sizes and positions.
  Vector<Tracked> v;
  int next = 0;
  const auto operations = std::vector<std::function<void(tStatus&)>>{
      [&](tStatus& s) { v.push_back(Tracked(next++), s); },
      [&](tStatus& s) { v.insert(v.begin() + v.size() / 2, 3, Tracked(next++), s); },
      [&](tStatus& s) {
        const Tracked range[] = {Tracked(next), Tracked(next + 1)};
        next += 2;
        v.insert_(v.begin(), range, range + 2, s);
      },
      [&](tStatus& s) { v.resize(v.size() + 5, Tracked(next++), s); },
      [&](tStatus& s) { v.reserve(v.capacity() + 1, s); },
  };
  int growths = 0;
  for (int round = 0; round < 60; ++round) {
    auto& operation = operations[round % operations.size()];
    const std::vector<int> before = values(v);
    const size_t capacity = v.capacity();
    const Tracked* data = v.data();
    // The failed attempt advances next, so it is saved and put back for the repeat to insert the
    // same values.
    const int saved = next;

    failNextAllocation();
    const uint64_t callsBefore = allocationCalls();
    tExtendedStatus failed;
    operation(failed);
    // A refused request is counted too, so a changed counter means the operation had to grow.
    const bool allocated = allocationCalls() != callsBefore;
    // An operation that fitted leaves the refusal unused; without this it would strike a later,
    // unrelated allocation.
    kalsim::faults::clearAll();
    if (allocated) {
      ++growths;
      expectMemoryFull(failed, kMemoryFile, kExhaustedLine);
      EXPECT_EQ(values(v), before);
      EXPECT_EQ(v.capacity(), capacity);
      EXPECT_EQ(v.data(), data);
    } else {
      // With enough room the operation has already succeeded, and repeating it would insert the
      // values twice.
      EXPECT_EQ(failed.getCode(), 0);
      continue;
    }
    next = saved;
    tStatus status;
    operation(status);
    ASSERT_EQ(status.getCode(), 0);
  }
  // Guards against a run that hardly ever grows and so proves nothing. The reserve of capacity + 1
  // alone grows the vector in 12 of the 60 rounds.
  EXPECT_GT(growths, 10);

  // The copy constructor.
  failNextAllocation();
  tExtendedStatus failed;
  Vector<Tracked> copy(v, failed);
  expectMemoryFull(failed, kMemoryFile, kExhaustedLine);
  EXPECT_EQ(copy.size(), 0u);
  EXPECT_EQ(copy.capacity(), 0u);
}

TEST_F(VectorTest, CopyConstructorKeepsTheCapacity) {
  tStatus status;
  Vector<Tracked> v;
  for (int i = 0; i < 9; ++i) v.push_back(Tracked(i), status);
  Vector<Tracked> copy(v, status);
  // Nine elements sit in a capacity of 12, and the copy takes over the 12 rather than trimming to
  // 9.
  EXPECT_EQ(copy.capacity(), 12u);
  EXPECT_EQ(values(copy), values(v));
  EXPECT_NE(copy.data(), v.data());
  Vector<Tracked> empty;
  Vector<Tracked> emptyCopy(empty, status);
  EXPECT_EQ(emptyCopy.data(), nullptr);
}

TEST_F(VectorTest, EraseAndResizeKeepTheStorage) {
  tStatus status;
  Vector<Tracked> v;
  for (int i = 0; i < 10; ++i) v.push_back(Tracked(i), status);
  const Tracked* data = v.data();
  Tracked::destructions = Tracked::assignments = 0;
  // The five elements behind the gap are assigned downwards, then the last three slots are
  // destroyed.
  v.erase(v.begin() + 2, v.begin() + 5);
  EXPECT_EQ(values(v), (std::vector<int>{0, 1, 5, 6, 7, 8, 9}));
  EXPECT_EQ(Tracked::assignments, 5);
  EXPECT_EQ(Tracked::destructions, 3);
  v.erase(v.end() - 1);
  v.erase(v.begin());
  // An empty range removes nothing.
  v.erase(v.begin() + 2, v.begin() + 2);
  EXPECT_EQ(values(v), (std::vector<int>{1, 5, 6, 7, 8}));
  v.resize(2, Tracked(0), status);
  EXPECT_EQ(values(v), (std::vector<int>{1, 5}));
  v.resize(4, Tracked(3), status);
  EXPECT_EQ(values(v), (std::vector<int>{1, 5, 3, 3}));
  v.resize(0, Tracked(0), status);
  EXPECT_TRUE(v.empty());
  // Ten pushes took the capacity from 8 to 12, and neither erasing nor shrinking to 0 gives any of
  // it back.
  EXPECT_EQ(v.capacity(), 12u);
  EXPECT_EQ(v.data(), data);
}

// alive reveals whether the object itself was deleted, which reference counts alone would not
// show.
struct Counted {
  static inline int alive = 0;
  int id;
  explicit Counted(int i) : id(i) { ++alive; }
  virtual ~Counted() { --alive; }
};

TEST_F(VectorTest, ErasingSharedPointersKeepsTheReferenceCountsRight) {
  tStatus status;
  using Ptr = qxhtl::SharedPtr<Counted>;
  {
    Ptr a(new Counted(1), status), b(new Counted(2), status), c(new Counted(3), status);
    Vector<Ptr> v;
    v.push_back(a, status);
    v.push_back(b, status);
    v.push_back(c, status);
    // One reference is the local a, the other is the copy in the vector.
    EXPECT_EQ(a.storage()->objectReferences(), 2);
    v.erase(v.begin());
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(v.capacity(), 8u);
    EXPECT_EQ(v[0].get(), b.get());
    EXPECT_EQ(v[1].get(), c.get());
    // Erasing the front shifts b and c down by assignment, which must release a, and the vacated
    // last slot must release its c. A slip in either step would show as a count that is one off.
    EXPECT_EQ(a.storage()->objectReferences(), 1);
    EXPECT_EQ(b.storage()->objectReferences(), 2);
    EXPECT_EQ(c.storage()->objectReferences(), 2);
    // Growth relocates by copying: the counts come out unchanged.
    for (int i = 0; i < 10; ++i) v.push_back(a, status);
    // Two elements plus ten make 12, which passes the capacity of 8 once. a then has its local
    // reference and ten in the vector.
    EXPECT_EQ(v.capacity(), 12u);
    EXPECT_EQ(a.storage()->objectReferences(), 11);
    EXPECT_EQ(b.storage()->objectReferences(), 2);
    EXPECT_EQ(Counted::alive, 3);
  }
  EXPECT_EQ(Counted::alive, 0);
}

// An element whose copy takes the status; a copy fails when failAfter reaches 0.
struct StatusCopied {
  static inline int live = 0;
  // A negative value switches failing off. With 2, two copies succeed and the third fails, which
  // brings the counter back to -1, so just one copy fails per setting.
  static inline int failAfter = -1;
  int value;
  // The value -1 makes default-built elements easy to tell from the appended ones.
  StatusCopied() : value(-1) { ++live; }
  StatusCopied(int v) : value(v) { ++live; }
  StatusCopied(const StatusCopied& other, tStatus& status) : value(other.value) {
    // Counted even when the copy reports failure: the object exists by then, so the container
    // still has to destroy it.
    ++live;
    if (failAfter >= 0 && failAfter-- == 0) status.setCode(-77, "test", "copy", 1);
  }
  // Deleting the plain copy makes any container code that copies without a status fail to compile.
  StatusCopied(const StatusCopied&) = delete;
  ~StatusCopied() { --live; }
  void swap(StatusCopied& other) { std::swap(value, other.value); }
};

// The caller passes the count because insert_ leaves the size alone until addToSize is called.
template <typename V>
std::vector<int> sctValues(const V& v, size_t count) {
  std::vector<int> out;
  for (size_t i = 0; i < count; ++i) out.push_back(v[i].value);
  return out;
}

// Appends value the way the owners do: prepare one element at the end, swap it in, count it.
void appendSct(qxhtl::Vector_sct<StatusCopied>& v, int value, tStatus& status) {
  // insert_ does not count the new element, so afterwards end() points at it. After a failure
  // there is nothing there, hence the early return before the swap.
  v.insert_(v.end(), 1, status);
  if (status.isFatal()) return;
  StatusCopied prepared(value);
  // Swapping cannot fail the way a status-taking copy can. The default value ends up in prepared
  // and is destroyed with it.
  v.end()->swap(prepared);
  v.addToSize(1);
}

TEST_F(VectorTest, StatusCopiedVectorPreparesDefaultElementsAndLeavesTheSizeToTheCaller) {
  StatusCopied::live = 0;
  StatusCopied::failAfter = -1;
  {
    qxhtl::Vector_sct<StatusCopied> v;
    tStatus status;
    for (int i = 1; i <= 3; ++i) appendSct(v, i, status);
    EXPECT_EQ(v.capacity(), 8u);
    v.insert_(v.begin(), 1, status);
    EXPECT_EQ(v.size(), 3u) << "the caller adds the new element";
    v.addToSize(1);
    EXPECT_EQ(sctValues(v, 4), (std::vector<int>{-1, 1, 2, 3}));
    // Two default elements go in at index 2, so 2 and 3 move up to indexes 4 and 5.
    v.insert_(v.begin() + 2, 2, status);
    v.addToSize(2);
    EXPECT_EQ(sctValues(v, 6), (std::vector<int>{-1, 1, -1, -1, 2, 3}));
    // Exactly one object per counted element: spare capacity holds no objects and no temporary is
    // left behind.
    EXPECT_EQ(StatusCopied::live, 6);

    // Growth: 8 -> 12 with two new elements at 1.
    appendSct(v, 4, status);
    appendSct(v, 5, status);
    // Size 8 plus 2 exceeds the capacity of 8, so this takes the growing path.
    v.insert_(v.begin() + 1, 2, status);
    v.addToSize(2);
    EXPECT_EQ(v.capacity(), 12u);
    EXPECT_EQ(sctValues(v, 10), (std::vector<int>{-1, -1, -1, 1, -1, -1, 2, 3, 4, 5}));
    EXPECT_EQ(StatusCopied::live, 10);
    EXPECT_EQ(status.getCode(), 0);

    // A copy that fails at each possible place of a growth leaves the vector unchanged.
    for (int i = 0; i < 2; ++i) appendSct(v, 6 + i, status);
    ASSERT_EQ(v.size(), 12u);
    const std::vector<int> before = sctValues(v, 12);
    // Growing a full vector of 12 makes 12 status-taking copies, since the new element is
    // default-built, so values 0 to 11 fail each copy in turn.
    for (int failing = 0; failing < 12; ++failing) {
      StatusCopied::failAfter = failing;
      tStatus copyFailed;
      v.insert_(v.begin() + 5, 1, copyFailed);
      StatusCopied::failAfter = -1;
      EXPECT_EQ(copyFailed.getCode(), -77);
      EXPECT_EQ(v.capacity(), 12u);
      EXPECT_EQ(sctValues(v, 12), before);
      // The copies made before the failure, including the failed one, must be destroyed again, or
      // live would exceed 12.
      EXPECT_EQ(StatusCopied::live, 12);
    }
    tExtendedStatus exhausted;
    failNextAllocation();
    v.insert_(v.begin(), 1, exhausted);
    expectMemoryFull(exhausted, kMemoryFile, kExhaustedLine);
    EXPECT_EQ(sctValues(v, 12), before);

    tExtendedStatus overflow;
    // 12 + SIZE_MAX would wrap to 11, so the sum has to be checked before it is compared with the
    // capacity.
    v.insert_(v.begin(), SIZE_MAX, overflow);
    expectMemoryFull(overflow, kAllocatorFile, kOverflowLine);

    tStatus failed = failedStatus();
    v.insert_(v.begin(), 1, failed);
    EXPECT_EQ(StatusCopied::live, 12);

    // Unlike insert_, erase adjusts the size itself and takes no status.
    v.erase(v.begin(), v.begin() + 3);
    EXPECT_EQ(sctValues(v, v.size()), (std::vector<int>{1, -1, -1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(StatusCopied::live, 9);
  }
  EXPECT_EQ(StatusCopied::live, 0);
}

TEST_F(VectorTest, RegistryStyleEntriesPairAStringWithPlainData) {
  using Entry = qxhtl::Pair_sct_pod<qxhtl::String, void*, tStatus>;
  qxhtl::Vector_sct<Entry> entries;
  tStatus status;
  int anchor[20];
  for (int i = 0; i < 20; ++i) {
    const std::string name = "map" + std::to_string(i);
    entries.insert_(entries.end(), 1, status);
    ASSERT_EQ(status.getCode(), 0);
    // The string work happens here, outside the vector. The entry is then swapped into the slot
    // that insert_ prepared, before addToSize makes it count.
    Entry prepared(qxhtl::String(name.c_str(), status), &anchor[i], status);
    entries.end()->swap(prepared);
    entries.addToSize(1);
  }
  ASSERT_EQ(entries.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_STREQ(entries[i].first.data(), ("map" + std::to_string(i)).c_str());
    EXPECT_EQ(entries[i].second, &anchor[i]);
  }
  // A string copy that cannot get its buffer stops the growth and leaves the entries alone.
  entries.insert_(entries.end(), 1, status);
  entries.addToSize(1);
  ASSERT_EQ(entries.capacity(), 27u);
  // Fills the vector from 21 to its full capacity of 27, so that the next insertion must grow.
  for (int i = 21; i < 27; ++i) {
    entries.insert_(entries.end(), 1, status);
    entries.addToSize(1);
  }
  // Growth first takes a block for the entries and then buffers for the copied strings, so this
  // refusal falls in the middle of the copying, with some strings already duplicated.
  kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 5);
  tExtendedStatus failed;
  entries.insert_(entries.begin(), 1, failed);
  kalsim::faults::clearAll();
  expectMemoryFull(failed, kMemoryFile, kExhaustedLine);
  EXPECT_EQ(entries.capacity(), 27u);
  EXPECT_STREQ(entries[3].first.data(), "map3");
}

// These insertions take no status. The capacity is part of the type, and the tests stay within its
// 4 elements.
TEST_F(VectorTest, FixedVectorInsertsInPlaceAndAssignsByReinserting) {
  qxhtl::FixedVector<unsigned int, 4ul> v;
  const unsigned int ab[] = {1, 2};
  v.insert_(v.begin(), ab, ab + 2);
  const unsigned int x = 9;
  v.insert_(v.begin() + 1, &x, &x + 1);
  v.push_back(4);
  EXPECT_EQ(std::vector<unsigned int>(v.begin(), v.end()), (std::vector<unsigned int>{1, 9, 2, 4}));
  qxhtl::FixedVector<unsigned int, 4ul> w;
  w.push_back(7);
  w = v;
  EXPECT_EQ(std::vector<unsigned int>(w.begin(), w.end()), (std::vector<unsigned int>{1, 9, 2, 4}));
  // Assignment that clears the target and reinserts would lose everything when source and target
  // are the same object, so the size must still be 4.
  w = w;
  EXPECT_EQ(w.size(), 4u);
  const qxhtl::FixedVector<unsigned int, 4ul> copy(v);
  EXPECT_EQ(std::vector<unsigned int>(copy.begin(), copy.end()), (std::vector<unsigned int>{1, 9, 2, 4}));
  const unsigned int seven = 7;
  qxhtl::FixedVector<unsigned int, 4ul> n;
  // The insertion accepts any iterator pair that can be measured and read, here three repetitions
  // of one value.
  n.insert_(n.begin(), NIteratorT<unsigned int>(0, &seven), NIteratorT<unsigned int>(3, &seven));
  EXPECT_EQ(std::vector<unsigned int>(n.begin(), n.end()), (std::vector<unsigned int>{7, 7, 7}));
}

TEST_F(VectorTest, NIteratorYieldsOneValueNTimes) {
  const int v = 5;
  NIteratorT<int> first(0, &v);
  const NIteratorT<int> last(4, &v);
  // Distance and equality go by the counter, while dereferencing yields the very same object each
  // time and not a copy.
  EXPECT_EQ(last - first, 4u);
  int seen = 0;
  for (; !(first == last); ++first) {
    EXPECT_EQ(&*first, &v);
    ++seen;
  }
  EXPECT_EQ(seen, 4);
  // Pins the layouts: an iterator is two 8-byte words and a Vector with the default allocator is
  // three, so an added member would fail here.
  EXPECT_EQ(sizeof(NIteratorT<int>), 16u);
  EXPECT_EQ(sizeof(Vector<int>), 24u);
}

TEST_F(VectorTest, PagedVectorsReportTheirOwnPlaces) {
  using Bytes = Vector<unsigned char, wqtk::AllocPaged<unsigned char> >;
  Bytes bytes;
  tExtendedStatus exhausted;
  failNextAllocation();
  bytes.push_back(1, exhausted);
  // The refusal comes from the same file as for ordinary vectors, but from a different line.
  expectMemoryFull(exhausted, kMemoryFile, 438);
  EXPECT_EQ(bytes.capacity(), 0u);

  tStatus status;
  const unsigned char data[] = {1, 2, 3};
  bytes.insert_(bytes.end(), data, data + 3, status);
  // The floor of 8 counts elements, not bytes, so three one-byte elements also get a capacity of
  // 8.
  EXPECT_EQ(bytes.capacity(), 8u);
  const unsigned char zero = 0;
  tExtendedStatus overflow;
  volatile uint64_t huge = UINT64_MAX; // not a constant, so the compiler does not look down the refused path
  // 3 + UINT64_MAX would wrap to 2 and appear to fit in the capacity of 8, so the sum must be
  // refused first.
  bytes.insert_(bytes.end(), NIteratorT<unsigned char>(0, &zero), NIteratorT<unsigned char>(huge, &zero), overflow);
  expectMemoryFull(overflow, "deps/FlashPartitionManager/includes/FlashPartitionManager/VectorPagedAlloc", 29);
  EXPECT_EQ(bytes.size(), 3u);
}

} // namespace
