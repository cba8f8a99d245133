/*
 * Checks a reference-counted pointer and a chained hash set. The pointer tests compare the counts
 * in the shared storage with static counters of living and destroyed objects, so both a leak and a
 * double release show up. The set tests feed it elements whose hash they choose, in order to steer
 * buckets, growth and chain order, and compare a random run with std::unordered_set. Both parts
 * inject allocation failures and pass in failed statuses to see what is left behind.
 */
#include <random>
#include <set>
#include <thread>
#include <unordered_set>
#include <vector>

#include "container_support.h"
#include "platform/containers/hash_set.h"
#include "platform/containers/shared_ptr.h"

namespace {

using qxhtl::HashSet;
using qxhtl::SharedPtr;
using qxtest::kAllocatorFile;
using qxtest::kMemoryFile;
using qxtest::tExtendedStatus;
using qxtest::tStatus;

// The counters are static because the tests look at them after the objects are gone; destroyed
// reveals a second destruction that alive alone could hide.
struct Base {
  static inline int alive = 0;
  static inline int destroyed = 0;
  Base() { ++alive; }
  virtual ~Base() {
    --alive;
    ++destroyed;
  }
};
struct Derived : Base {
  int extra = 42;
};

class SharedPtrTest : public qxtest::ContainerTest {
protected:
  void SetUp() override {
    ContainerTest::SetUp();
    // Static counters outlive a test, so each one starts them from zero.
    Base::alive = Base::destroyed = 0;
  }
  void TearDown() override {
    EXPECT_EQ(Base::alive, 0);
    ContainerTest::TearDown();
  }
};

TEST_F(SharedPtrTest, ConstructionTakesOwnershipEvenWhenItFails) {
  tStatus failed = failedStatus();
  // The caller has no other handle on the new object, so a constructor that refuses must destroy
  // it or it would leak.
  SharedPtr<Base> refused(new Base, failed);
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.storage(), nullptr);
  EXPECT_EQ(Base::destroyed, 1);

  tExtendedStatus exhausted;
  failNextAllocation();
  // The object is created after the fault is armed but does not use it up; the refused allocation
  // is the one for the shared storage.
  SharedPtr<Base> noStorage(new Base, exhausted);
  expectMemoryFull(exhausted, kMemoryFile, 594);
  EXPECT_FALSE(noStorage);
  EXPECT_EQ(Base::destroyed, 2);

  tStatus status;
  const uint64_t calls = allocationCalls();
  // A null pointer needs no counts, so no storage is allocated for it.
  SharedPtr<Base> null(static_cast<Base*>(nullptr), status);
  EXPECT_FALSE(null);
  EXPECT_EQ(allocationCalls(), calls);

  SharedPtr<Base> made(new Base, status);
  EXPECT_TRUE(made);
  // 8 bytes of vtable pointer, two 4-byte counts and an 8-byte object pointer make 24.
  EXPECT_EQ(kalsim::heap::lastRequestSize(), 24u) << "vtable, two counts and the object: no operator new header";
  EXPECT_EQ(made.storage()->objectReferences(), 1);
  EXPECT_EQ(made.storage()->storageReferences(), 1);
  EXPECT_EQ(sizeof(SharedPtr<Base>), 16u);
}

TEST_F(SharedPtrTest, CopiesShareOneObjectDestroyedOnce) {
  tStatus status;
  Base* object = new Derived;
  {
    SharedPtr<Base> a(object, status);
    {
      SharedPtr<Base> b(a);
      SharedPtr<Base> c;
      c = b;
      // The three references are a, b and c; assigning to the empty c had nothing to release.
      EXPECT_EQ(a.storage()->objectReferences(), 3);
      EXPECT_EQ(c.get(), object);
      c.reset();
      EXPECT_FALSE(c);
      EXPECT_EQ(a.storage()->objectReferences(), 2);
    }
    EXPECT_EQ(a.storage()->objectReferences(), 1);
    // Here a holds the sole reference, so an assignment that released before taking the new one
    // would destroy the object.
    a = a; // self-assignment
    EXPECT_EQ(a.storage()->objectReferences(), 1);
    EXPECT_EQ(Base::alive, 1);
    SharedPtr<Base> other(new Base, status);
    // The object other held had no second owner and is destroyed at once, while the count of a's
    // object rises to 2.
    other = a; // the old object goes
    EXPECT_EQ(Base::destroyed, 1);
    EXPECT_EQ(a.storage()->objectReferences(), 2);
  }
  EXPECT_EQ(Base::destroyed, 2);
}

TEST_F(SharedPtrTest, ADerivedObjectIsHeldThroughItsBase) {
  tStatus status;
  SharedPtr<Derived> derived(new Derived, status);
  // The converting copy shares the storage of derived rather than creating a second set of counts,
  // so the count reaches 2.
  SharedPtr<Base> base(derived);
  EXPECT_EQ(base.get(), derived.get());
  EXPECT_EQ(derived.storage()->objectReferences(), 2);
  SharedPtr<Base> assigned;
  assigned = derived;
  EXPECT_EQ(derived.storage()->objectReferences(), 3);
  derived.reset();
  // The cast is valid because the object was created as a Derived; it now lives on through base
  // and assigned.
  EXPECT_EQ(static_cast<Derived&>(*base).extra, 42);
  base.reset();
  EXPECT_EQ(Base::alive, 1);
  assigned.reset();
  EXPECT_EQ(Base::alive, 0);
}

// Each of the 4 × 20000 rounds takes and gives back two references at once with the other threads.
// A lost update would leave the count off 1 or destroy the object early.
TEST_F(SharedPtrTest, CopiesOnSeveralThreadsReleaseTheObjectOnce) {
  tStatus status;
  SharedPtr<Base> shared(new Base, status);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 20000; ++i) {
        SharedPtr<Base> copy(shared);
        SharedPtr<Base> another;
        another = copy;
      }
    });
  }
  // The threads use shared by reference, so they must finish before it is read and reset.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(shared.storage()->objectReferences(), 1);
  shared.reset();
  EXPECT_EQ(Base::destroyed, 1);
}

// A settings-like record hashed with FNV-1a over its fields.
struct Setting {
  uint16_t channel;
  uint32_t value;
  bool operator==(const Setting& other) const { return channel == other.channel && value == other.value; }
};
struct SettingHash {
  // Channel goes into the upper 32 bits and value into the lower, so distinct settings give
  // distinct inputs. The oracle thus does not depend on the hash under test.
  size_t operator()(const Setting& s) const { return std::hash<uint64_t>()(uint64_t{s.channel} << 32 | s.value); }
};

} // namespace

// The unnamed namespace is closed for this, since a template of qxhtl cannot be specialized inside
// it. The specialization must also come before the first use of HashSet<Setting>.
template <>
struct qxhtl::hasher<Setting> {
  // Hashes field by field instead of over the raw struct, because padding between channel and
  // value could differ in equal settings.
  uint32_t operator()(const Setting& s) const {
    uint32_t hash = qxhtl::kFnvOffsetBasis;
    hash = qxhtl::fnv1aField(hash, s.channel);
    hash = qxhtl::fnv1aField(hash, s.value);
    return hash;
  }
};

namespace {

// Elements whose hash is chosen by the test.
struct Placed {
  // Lets two unequal elements share a hash, so a lookup has to compare the elements and not just
  // their hashes.
  uint32_t hash;
  uint32_t id;
  bool operator==(const Placed& other) const { return hash == other.hash && id == other.id; }
};
struct PlacedHasher {
  uint32_t operator()(const Placed& p) const { return p.hash; }
};

class HashSetTest : public qxtest::ContainerTest {};

TEST_F(HashSetTest, FnvOneA) {
  // With no input the starting value comes back unchanged.
  EXPECT_EQ(qxhtl::fnv1a(qxhtl::kFnvOffsetBasis, "", 0), 0x811C9DC5u);
  EXPECT_EQ(qxhtl::fnv1a(qxhtl::kFnvOffsetBasis, "a", 1), 0xE40C292Cu);
  EXPECT_EQ(qxhtl::fnv1a(qxhtl::kFnvOffsetBasis, "foobar", 6), 0xBF9CF968u);
  EXPECT_EQ(qxhtl::hasher<bool>()(true), 1u);
  EXPECT_EQ(qxhtl::hasher<bool>()(false), 0u);
}

TEST_F(HashSetTest, GrowsBeforeItWouldBeMoreThanHalfFull) {
  tStatus status;
  HashSet<Placed, PlacedHasher> set(status);
  EXPECT_EQ(set.bucketCount(), 64u);
  EXPECT_EQ(set.size(), 0u);
  // 32 elements are exactly half of 64 buckets, which is still allowed.
  for (uint32_t i = 0; i < 32; ++i) set.insert(Placed{i * 7, i}, status);
  EXPECT_EQ(set.bucketCount(), 64u);
  EXPECT_EQ(set.size(), 32u);
  // A duplicate at half load still doubles the buckets, and changes nothing else.
  set.insert(Placed{0, 0}, status);
  EXPECT_EQ(set.bucketCount(), 128u);
  EXPECT_EQ(set.size(), 32u);
  set.insert(Placed{1000, 99}, status);
  EXPECT_EQ(set.size(), 33u);
  EXPECT_EQ(status.getCode(), 0);

  HashSet<Placed, PlacedHasher> fresh(status);
  // The first 32 insertions leave 64 buckets; the next finds the set half full and doubles them
  // before adding its element.
  for (uint32_t i = 0; i < 33; ++i) fresh.insert(Placed{i, i}, status);
  EXPECT_EQ(fresh.bucketCount(), 128u) << "the 33rd element grows it first";
}

TEST_F(HashSetTest, ChainsKeepInsertionOrderAndGrowthReversesSharedChains) {
  tStatus status;
  HashSet<Placed, PlacedHasher> set(status);
  // Bucket 1 of 64: hashes 1, 65, 1 (two ids), 129.
  const Placed a{1, 0}, b{65, 1}, c{1, 2}, d{129, 3};
  for (const Placed& p : {a, b, c, d}) set.insert(p, status);
  std::vector<uint32_t> order;
  for (const Placed& p : set) order.push_back(p.id);
  EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2, 3}));
  // Grow to 128: hash 1 and 129 share bucket 1 again; 65 goes to bucket 65. The chain 0, 1, 2, 3
  // is walked front to back, each node to the front of its new chain: bucket 1 becomes 3, 2, 0.
  for (uint32_t i = 0; i < 28; ++i) set.insert(Placed{1000 + 2 * i, 100 + i}, status);
  // Four elements and 28 fillers make 32, so the next insertion grows the set. The fillers have
  // even hashes and stay out of bucket 1.
  ASSERT_EQ(set.bucketCount(), 64u);
  set.insert(Placed{5000, 999}, status);
  ASSERT_EQ(set.bucketCount(), 128u);
  order.clear();
  for (const Placed& p : set) {
    // Skips the fillers, whose ids start at 100.
    if (p.id < 4) order.push_back(p.id);
  }
  // Iteration goes through the buckets in ascending order, so id 1 in bucket 65 comes after the
  // whole chain of bucket 1.
  EXPECT_EQ(order, (std::vector<uint32_t>{3, 2, 0, 1}));
}

TEST_F(HashSetTest, AgreesWithUnorderedSet) {
  std::mt19937 random(5);
  tStatus status;
  HashSet<Setting> set(status);
  std::unordered_set<Setting, SettingHash> oracle;
  for (int step = 0; step < 5000; ++step) {
    // 8 channels times 2000 values give 16000 settings, few enough for 5000 draws to include
    // repeats.
    const Setting s{static_cast<uint16_t>(random() % 8), static_cast<uint32_t>(random() % 2000)};
    set.insert(s, status);
    oracle.insert(s);
    ASSERT_EQ(set.size(), oracle.size());
    ASSERT_LE(set.size(), set.bucketCount() / 2);
    const Setting probe{static_cast<uint16_t>(random() % 8), static_cast<uint32_t>(random() % 2000)};
    ASSERT_EQ(set.find(probe) != nullptr, oracle.count(probe) != 0);
    if (step % 500 == 0 || step == 4999) {
      std::unordered_set<Setting, SettingHash> seen;
      // Putting the elements into a second set catches one that is visited twice; comparing it
      // with the oracle then catches missing or foreign ones.
      for (const Setting& e : set) EXPECT_TRUE(seen.insert(e).second) << "an element appears twice";
      EXPECT_EQ(seen, oracle);
    }
  }
  EXPECT_EQ(status.getCode(), 0);
  const uint32_t buckets = set.bucketCount();
  set.clear();
  EXPECT_EQ(set.size(), 0u);
  EXPECT_EQ(set.bucketCount(), buckets);
  EXPECT_TRUE(set.begin() == set.end());
  set.insert(Setting{1, 1}, status);
  EXPECT_EQ(set.size(), 1u);
}

TEST_F(HashSetTest, ClearingKeepsTheBuckets) {
  tStatus status;
  HashSet<Placed, PlacedHasher> set(status);
  for (uint32_t i = 0; i < 100; ++i) set.insert(Placed{i, i}, status);
  // The 33rd insertion grows the set to 128 buckets and the 65th to 256, which has room for 128
  // elements.
  EXPECT_EQ(set.bucketCount(), 256u);
  set.clear();
  EXPECT_EQ(set.size(), 0u);
  EXPECT_EQ(set.bucketCount(), 256u);
}

TEST_F(HashSetTest, FailuresLeaveTheSetAsItWas) {
  tStatus status;
  HashSet<Placed, PlacedHasher> set(status);
  for (uint32_t i = 0; i < 32; ++i) set.insert(Placed{i, i}, status);
  // Lists the ids in iteration order, so a comparison also notices chains that were rearranged.
  auto snapshot = [&] {
    std::vector<uint32_t> ids;
    for (const Placed& p : set) ids.push_back(p.id);
    return ids;
  };
  const auto before = snapshot();

  // The growth's bucket array.
  tExtendedStatus growthFailed;
  failNextAllocation();
  // The set is exactly half full, so this insertion allocates twice: first the larger bucket
  // array, then the node.
  set.insert(Placed{500, 500}, growthFailed);
  expectMemoryFull(growthFailed, kMemoryFile, 594);
  EXPECT_EQ(set.bucketCount(), 64u);
  EXPECT_EQ(set.size(), 32u);
  EXPECT_EQ(snapshot(), before);

  // The node, after a successful growth.
  tExtendedStatus nodeFailed;
  // Lets the bucket array through and refuses the node. The growth is kept, so the set has 128
  // buckets but the same 32 elements.
  kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 2);
  set.insert(Placed{500, 500}, nodeFailed);
  // Disarms the fault so that the later insertions can allocate again.
  kalsim::faults::clearAll();
  expectMemoryFull(nodeFailed, kMemoryFile, 594);
  EXPECT_EQ(set.bucketCount(), 128u);
  EXPECT_EQ(set.size(), 32u);
  EXPECT_EQ(set.find(Placed{500, 500}), nullptr);

  tStatus failed = failedStatus();
  const uint64_t calls = allocationCalls();
  // A status that already carries an error must keep the set from allocating at all.
  set.insert(Placed{600, 600}, failed);
  EXPECT_EQ(allocationCalls(), calls);
  EXPECT_EQ(set.size(), 32u);

  set.insert(Placed{500, 500}, status);
  EXPECT_EQ(set.size(), 33u);
  EXPECT_NE(set.find(Placed{500, 500}), nullptr);
}

TEST_F(HashSetTest, ASetWhoseBucketsWereRefusedTakesThemWithItsFirstInsertion) {
  tExtendedStatus exhausted;
  failNextAllocation();
  // The constructor reports the failure and leaves a set without buckets; iterating, finding and
  // clearing must all cope with that.
  HashSet<bool> set(exhausted);
  expectMemoryFull(exhausted, kMemoryFile, 594);
  EXPECT_TRUE(set.begin() == set.end());
  EXPECT_EQ(set.find(true), nullptr);
  set.clear();

  tStatus status;
  // The first insertion now obtains the usual 64 buckets, and the repeated true below adds
  // nothing.
  set.insert(true, status);
  set.insert(false, status);
  set.insert(true, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(set.bucketCount(), 64u);
  std::set<bool> seen;
  for (bool b : set) seen.insert(b);
  EXPECT_EQ(seen, (std::set<bool>{false, true}));
}

} // namespace
