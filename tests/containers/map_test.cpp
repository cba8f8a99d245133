/*
 * Checks two ordered maps on the same red-black tree: an intrusive one that links nodes embedded
 * in the caller's elements, and an owning one that allocates its nodes. The tests insert and
 * remove, verify the tree's structure from its header, and compare walks and lookups with fixed
 * expectations or with a standard container fed the same operations. Random tests use fixed seeds,
 * so a failing step can be repeated. Intrusive elements stay the test's property and are unlinked
 * by hand, while the owning map's nodes are left to its destructor and the fixture's block count.
 */
#include "platform/containers/map.h"

#include <cstring>
#include <map>
#include <string>
#include <random>
#include <vector>

#include "container_support.h"
#include "platform/containers/basic_string.h"
#include "platform/containers/shared_ptr.h"

namespace {

using qxtest::checkRedBlackTree;
using qxtest::kMemoryFile;
using qxtest::tExtendedStatus;
using qxtest::tStatus;

// The node sits behind id, so its address differs from the element's and the map has to convert
// between the two.
struct Element {
  uint32_t id = 0;
  qxitl_RBNode node{};
  uint32_t key = 0;
};
using ElementMap = qxitl::Map<uint32_t, Element, &Element::key, &Element::node>;

class MapTest : public qxtest::ContainerTest {};
using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

// Records the id next to the key, so that elements with equal keys can be told apart and their
// order checked.
std::vector<std::pair<uint32_t, uint32_t>> contents(const ElementMap& map) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (Element* e = map.first(); e != nullptr; e = map.next(e)) out.emplace_back(e->key, e->id);
  return out;
}

bool isZero(const qxitl_RBNode& node) { return node.parent == 0 && node.child[0] == nullptr && node.child[1] == nullptr; }

TEST_F(MapTest, FirstInsertionMakesABlackRootAndRemovalZeroesTheNode) {
  ElementMap map;
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.first(), nullptr);
  EXPECT_EQ(qxitl_RBTree_step(map.header(), nullptr, 0), nullptr);
  Element a;
  a.key = 5;
  map.insert(&a);
  EXPECT_EQ(map.header()->child[0], &a.node);
  // The root's parent word is the header's address with the black bit set.
  EXPECT_EQ(a.node.parent, reinterpret_cast<uintptr_t>(map.header()) | 1u);
  // A lone node has no neighbour in either direction; the step must not hand out the header as
  // one.
  EXPECT_EQ(qxitl_RBTree_step(map.header(), &a.node, 1), nullptr);
  EXPECT_EQ(qxitl_RBTree_step(map.header(), &a.node, 0), nullptr);
  EXPECT_EQ(map.find(5), &a);
  EXPECT_EQ(map.find(4), nullptr);
  map.remove(&a);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.header()->child[0], nullptr);
  EXPECT_TRUE(isZero(a.node));
  map.insert(&a); // reusable
  EXPECT_EQ(map.first(), &a);
  // The element is declared after the map and so destroyed before it; unlinking it here keeps the
  // map from pointing at a dead node.
  map.remove(&a);
}

TEST_F(MapTest, AscendingAndDescendingInsertionsStayBalanced) {
  for (bool ascending : {true, false}) {
    std::vector<Element> elements(64);
    ElementMap map;
    for (uint32_t i = 0; i < elements.size(); ++i) {
      // Keys run 1 to 64 in one round and 64 down to 1 in the other, so both rounds must read back
      // as 1 to 64.
      elements[i].key = ascending ? i + 1 : static_cast<uint32_t>(elements.size() - i);
      elements[i].id = i;
      map.insert(&elements[i]);
      // Checking after each insertion pins a broken rule to the insertion that caused it.
      const auto inOrder = checkRedBlackTree(map.header());
      ASSERT_EQ(inOrder.size(), i + 1);
    }
    uint32_t expected = 1;
    for (Element* e = map.first(); e != nullptr; e = map.next(e)) EXPECT_EQ(e->key, expected++);
    for (Element& e : elements) map.remove(&e);
  }
}

TEST_F(MapTest, EqualKeysIterateInInsertionOrderAndStayFindable) {
  Element e[4];
  ElementMap map;
  // Ids 0, 2 and 3 share key 7, so the walk must give key 3 with id 1, then key 7 with ids 0, 2,
  // 3.
  const uint32_t keys[] = {7, 3, 7, 7};
  for (uint32_t i = 0; i < 4; ++i) {
    e[i].key = keys[i];
    e[i].id = i;
    map.insert(&e[i]);
  }
  EXPECT_EQ(contents(map), (std::vector<std::pair<uint32_t, uint32_t>>{{3, 1}, {7, 0}, {7, 2}, {7, 3}}));
  int removed = 0;
  // Which of the equal elements is found is left open: the loop checks the key alone and counts
  // three removals until find returns null.
  while (Element* found = map.find(7)) {
    EXPECT_EQ(found->key, 7u);
    map.remove(found);
    checkRedBlackTree(map.header());
    ++removed;
  }
  EXPECT_EQ(removed, 3);
  map.remove(&e[1]);
}

TEST_F(MapTest, ANodeWithTwoChildrenIsReplacedByItsSuccessorWithItsColour) {
  std::vector<Element> elements(10);
  ElementMap map;
  for (uint32_t i = 0; i < elements.size(); ++i) {
    elements[i].key = i * 10;
    map.insert(&elements[i]);
  }
  // Find a node with two children and remember its place and colour.
  for (Element& e : elements) {
    if (e.node.child[0] == nullptr || e.node.child[1] == nullptr) continue;
    // Colour, parent and successor are read while the node is still linked, because removal zeroes
    // its words.
    const uintptr_t colour = e.node.parent & 1u;
    qxitl_RBNode* parentWord = qxitl::parentOf(&e.node);
    qxitl_RBNode* successor = qxitl_RBTree_step(map.header(), &e.node, 1);
    map.remove(&e);
    EXPECT_EQ(successor->parent & 1u, colour);
    EXPECT_EQ(qxitl::parentOf(successor), parentWord);
    checkRedBlackTree(map.header());
    // One such removal is enough, and the tree has changed since the search began; the loop below
    // empties it.
    break;
  }
  while (Element* e = map.first()) map.remove(e);
}

// Random insertions and removals against std::multimap, with the red-black rules checked after
// each step.
TEST_F(MapTest, IntrusiveMapAgreesWithMultimap) {
  std::mt19937 random(2024);
  std::vector<Element> pool(400);
  // At the start of each step an element is in exactly one of these two lists, which tells whether
  // its node is linked.
  std::vector<Element*> inTree;
  std::vector<Element*> free;
  for (uint32_t i = 0; i < pool.size(); ++i) {
    pool[i].id = i;
    free.push_back(&pool[i]);
  }
  ElementMap map;
  std::multimap<uint32_t, uint32_t> oracle;
  for (int step = 0; step < 6000; ++step) {
    // Insertions are favoured at 65 percent for the first 3000 steps and drop to 40 percent
    // afterwards, so the tree first grows and then shrinks. An empty pool forces a removal and an
    // empty tree an insertion, so the modulo in the other branch never divides by zero.
    const bool insert = !free.empty() && (inTree.empty() || random() % 100 < (step < 3000 ? 65 : 40));
    if (insert) {
      Element* e = free.back();
      free.pop_back();
      // The key is set while the element is outside the tree, since changing it in place would
      // break the order. With 60 keys for up to 400 elements, duplicates are common.
      e->key = random() % 60;
      map.insert(e);
      oracle.emplace(e->key, e->id);
      inTree.push_back(e);
    } else {
      const size_t index = random() % inTree.size();
      Element* e = inTree[index];
      // The last entry fills the hole, which removes in constant time; the order of this list does
      // not matter.
      inTree[index] = inTree.back();
      inTree.pop_back();
      map.remove(e);
      EXPECT_TRUE(isZero(e->node));
      // Erasing by key would drop all equal entries, so the one with the same id is looked up. The
      // loop must end after the erase, which invalidates the iterator.
      auto range = oracle.equal_range(e->key);
      for (auto it = range.first; it != range.second; ++it) {
        if (it->second == e->id) {
          oracle.erase(it);
          break;
        }
      }
      free.push_back(e);
    }
    const auto inOrder = checkRedBlackTree(map.header());
    ASSERT_EQ(inOrder.size(), oracle.size()) << "step " << step;
    // The full comparison is costly, so it runs at each 50th step and at the last 99. Like the
    // map, std::multimap keeps equal keys in insertion order, so the ids must match too.
    if (step % 50 == 0 || step > 5900) {
      ASSERT_EQ(contents(map), Pairs(oracle.begin(), oracle.end()))
          << "step " << step;
      // Stored keys stay below 60, so probes 60 to 63 are certain misses.
      const uint32_t probe = random() % 64;
      Element* found = map.find(probe);
      EXPECT_EQ(found != nullptr, oracle.count(probe) != 0);
      if (found != nullptr) {
        EXPECT_EQ(found->key, probe);
      }
    }
  }
  for (Element* e : inTree) map.remove(e);
  EXPECT_TRUE(map.empty());
}

TEST_F(MapTest, PointerAndSignedKeysCompareAsUnsigned) {
  qxitl::GenericLessFunctor<int> less;
  // As a 32-bit unsigned number -1 is 4294967295, so 1 sorts before it.
  EXPECT_TRUE(less(1, -1));
  EXPECT_FALSE(less(-1, 1));
  qxitl::GenericLessFunctor<const void*> lessPointer;
  EXPECT_TRUE(lessPointer(reinterpret_cast<const void*>(0x10), reinterpret_cast<const void*>(0x20)));
  EXPECT_FALSE(lessPointer(reinterpret_cast<const void*>(0x20), reinterpret_cast<const void*>(0x10)));
}

using OwningMap = qxhtl::Map<uint32_t, uint32_t>;

TEST_F(MapTest, OwningMapAgreesWithStdMap) {
  std::mt19937 random(77);
  OwningMap map;
  std::map<uint32_t, uint32_t> oracle;
  tStatus status;
  for (int step = 0; step < 3000; ++step) {
    // 3000 draws from 1500 keys repeat many of them, which exercises the path where the key is
    // already present.
    const uint32_t key = random() % 1500;
    const uint32_t value = random();
    const auto result = map.insert_helper(key, value, status);
    // std::map::emplace also leaves an existing value alone, so its iterator shows the value first
    // stored under the key.
    const auto expected = oracle.emplace(key, value);
    ASSERT_EQ(result.inserted, expected.second);
    ASSERT_NE(result.node, nullptr);
    EXPECT_EQ(result.map, &map);
    EXPECT_EQ(result.node->first, key);
    EXPECT_EQ(result.node->second, expected.first->second) << "a present key keeps its value";
    if (step % 100 == 0) {
      checkRedBlackTree(map.header());
      std::vector<std::pair<uint32_t, uint32_t>> seen;
      for (auto it = map.begin(); !(it == map.end()); ++it) seen.emplace_back(it->first, it->second);
      ASSERT_EQ(seen, Pairs(oracle.begin(), oracle.end()));
    }
    // Keys 1500 to 1599 are never inserted, so some lookups have to miss.
    const uint32_t probe = random() % 1600;
    const auto found = map.find(probe);
    ASSERT_EQ(found == map.end(), oracle.count(probe) == 0);
    if (!(found == map.end())) {
      // Reached with the key present in the oracle, so operator[] adds no entry to it.
      EXPECT_EQ(found->second, oracle[probe]);
    }
  }
  EXPECT_EQ(status.getCode(), 0);
  // About 1297 of the 1500 keys are expected to turn up in 3000 draws, so a block per node gives
  // well over 1000.
  EXPECT_GT(kalsim::heap::outstandingBlocks(), 1000u);
  // The destructor (checked by the fixture) returns every node.
}

TEST_F(MapTest, OwningMapInsertionFailures) {
  OwningMap map;
  tStatus status;
  for (uint32_t key = 0; key < 10; ++key) map.insert_helper(key, key * 2, status);
  // The lambda is called on the spot, so this holds the ten entries as they were before the
  // failures below.
  const auto before = [&] {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (auto it = map.begin(); !(it == map.end()); ++it) out.emplace_back(it->first, it->second);
    return out;
  }();

  tExtendedStatus exhausted;
  failNextAllocation();
  auto result = map.insert_helper(100, 1, exhausted);
  expectMemoryFull(exhausted, kMemoryFile, 594);
  // A null node is what tells a failure from a key already present, where inserted is false too
  // but the node is set.
  EXPECT_EQ(result.node, nullptr);
  EXPECT_FALSE(result.inserted);
  EXPECT_TRUE(map.find(100) == map.end());

  tStatus failed = failedStatus();
  // A status that already holds an error must stop the insertion before it allocates, so the call
  // count may not move.
  const uint64_t calls = allocationCalls();
  result = map.insert_helper(101, 1, failed);
  EXPECT_EQ(result.node, nullptr);
  EXPECT_FALSE(result.inserted);
  EXPECT_EQ(allocationCalls(), calls);

  std::vector<std::pair<uint32_t, uint32_t>> after;
  for (auto it = map.begin(); !(it == map.end()); ++it) after.emplace_back(it->first, it->second);
  EXPECT_EQ(after, before);
  checkRedBlackTree(map.header());
}

struct Snooper {
  static inline int alive = 0;
  Snooper() { ++alive; }
  virtual ~Snooper() { --alive; }
};

TEST_F(MapTest, SharedPointerValuesKeepTheirCounts) {
  tStatus status;
  {
    qxhtl::Map<unsigned char, qxhtl::SharedPtr<Snooper>> snoopers;
    qxhtl::SharedPtr<Snooper> first(new Snooper, status);
    qxhtl::SharedPtr<Snooper> second(new Snooper, status);
    auto result = snoopers.insert_helper(3, first, status);
    EXPECT_TRUE(result.inserted);
    // One reference belongs to first and one to the copy inside the map's node.
    EXPECT_EQ(first.storage()->objectReferences(), 2);
    result = snoopers.insert_helper(3, second, status);
    EXPECT_FALSE(result.inserted);
    // Key 3 is taken, so the result points at the existing node, which still holds the first
    // object.
    EXPECT_EQ(result.node->second.get(), first.get());
    EXPECT_EQ(second.storage()->objectReferences(), 1) << "the rejected copy is released";
    first.reset();
    EXPECT_EQ(Snooper::alive, 2) << "the map keeps its value alive";
  }
  // The map is declared first in the block and therefore destroyed last; its node gives up the
  // final reference to the first object.
  EXPECT_EQ(Snooper::alive, 0);
}

TEST_F(MapTest, StringKeysOrderBySignedCharacters) {
  tStatus status;
  struct Named {
    qxitl_RBNode node{};
    qxhtl::String name;
  };
  using NameMap = qxitl::Map<qxhtl::String, Named, &Named::name, &Named::node>;
  Named items[4];
  // As a signed char 0xE9 is -23, below 'a' at 97, so this name sorts first; compared as unsigned
  // it would come last. "alpha" is a prefix of "alphabet" and precedes it.
  const char* const names[] = {"beta", "alpha", "\xE9t\xE9", "alphabet"};
  NameMap map;
  for (int i = 0; i < 4; ++i) {
    items[i].name.assign(names[i], std::strlen(names[i]), status);
    map.insert(&items[i]);
  }
  std::vector<std::string> order;
  for (Named* n = map.first(); n != nullptr; n = map.next(n)) order.emplace_back(n->name.data());
  EXPECT_EQ(order, (std::vector<std::string>{"\xE9t\xE9", "alpha", "alphabet", "beta"}));
  // The key has its own buffer, so the lookup can succeed only by comparing characters, not
  // addresses.
  const qxhtl::String key("alpha", status);
  EXPECT_EQ(map.find(key), &items[1]);
  for (Named& n : items) map.remove(&n);
}

} // namespace
