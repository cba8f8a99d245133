// Shared helpers of the container tests: a fixture that checks every kernel-heap block is given
// back, an element type that counts what is done to it, and the red-black tree checker.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "kalsim/kalsim.h"
#include "platform/containers/rb_tree.h"
#include "platform/status/status.h"
#include "support/platform_fixture.h"

namespace qxtest {

using nQXAPALS100::tExtendedStatus;
using nQXAPALS100::tStatus;

// The path an allocation failure is expected to carry in its status. It is compared as text, so it
// has to match the reported string exactly.
inline constexpr const char kMemoryFile[] = "deps/qxapal/includes/qxapal/quarks/memory";
inline constexpr const char kAllocatorFile[] = "deps/qxhtl/includes/qxhtl/apal/Allocator";

class ContainerTest : public PlatformTest {
protected:
  // The baseline is read after the base class has set up, so blocks allocated by that setup are
  // not mistaken for leaks of the test.
  void SetUp() override {
    PlatformTest::SetUp();
    blocksAtStart_ = kalsim::heap::outstandingBlocks();
  }
  // The test body has returned by now, so its local containers have already run their destructors.
  // The comparison comes before the base teardown, at the same depth where the baseline was read.
  void TearDown() override {
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), blocksAtStart_) << "kernel-heap blocks left behind";
    PlatformTest::TearDown();
  }

  // The 1 selects the first allocation after this call, so arm it directly before the operation
  // under test.
  static void failNextAllocation() { kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 1); }
  // Read before and after an operation to prove that it did not even try to allocate.
  static uint64_t allocationCalls() { return kalsim::faults::calls(kalsim::FaultPoint::Allocation); }
  static void expectMemoryFull(const tExtendedStatus& status, const char* file, uint64_t line) {
    EXPECT_EQ(status.getCode(), -52000);
    EXPECT_STREQ(status.getComponent(), "qx9713k");
    EXPECT_STREQ(status.getFile(), file);
    EXPECT_EQ(status.getLine(), line);
  }
  // The code is negative, which marks a failure; tests hand it to an operation to check that it
  // then changes nothing.
  static tStatus failedStatus() {
    tStatus status;
    status.setCode(-1, "test", "here", 1);
    return status;
  }
  static tStatus warningStatus() {
    tStatus status;
    status.setCode(1, "test", "here", 1);
    return status;
  }

private:
  uint64_t blocksAtStart_ = 0;
};

// Counts constructions, copies, assignments and destructions.
struct Tracked {
  static inline int live = 0;
  static inline int copies = 0;
  static inline int assignments = 0;
  static inline int destructions = 0;
  // Zeroes live as well, so call it while no Tracked exists: the destructor of a survivor would
  // take live to -1.
  static void resetCounts() { live = copies = assignments = destructions = 0; }

  int value;
  Tracked() : value(0) { ++live; }
  Tracked(int v) : value(v) { ++live; }
  Tracked(const Tracked& other) : value(other.value) {
    ++live;
    ++copies;
  }
  Tracked& operator=(const Tracked& other) {
    value = other.value;
    ++assignments;
    return *this;
  }
  ~Tracked() {
    ++destructions;
    --live;
  }
  bool operator==(const Tracked& other) const { return value == other.value; }
};

// Checks the red-black rules of the tree under header and that the in-order walk through
// qxitl_RBTree_step (both directions) visits every node; returns the nodes in order.
inline std::vector<const qxitl_RBNode*> checkRedBlackTree(const qxitl_RBNode* header) {
  std::vector<const qxitl_RBNode*> inOrder;
  EXPECT_EQ(header->parent, 0u);
  EXPECT_EQ(header->child[1], nullptr);
  const qxitl_RBNode* root = header->child[0];
  if (root == nullptr) {
    EXPECT_EQ(qxitl_RBTree_step(header, nullptr, 1), nullptr);
    EXPECT_EQ(qxitl_RBTree_step(header, nullptr, 0), nullptr);
    return inOrder;
  }
  // A parent word is the parent's address with the colour in its lowest bit: 1 is black, 0 is red.
  EXPECT_EQ(root->parent, reinterpret_cast<uintptr_t>(header) | 1u) << "root is black, its parent the header";
  bool ok = true;
  std::function<int(const qxitl_RBNode*)> blackHeight = [&](const qxitl_RBNode* node) -> int {
    // A null child counts as 1, so a red leaf returns 1 and a black leaf 2. Mismatches clear ok
    // without stopping the walk, which still fills inOrder.
    if (node == nullptr) return 1;
    const bool black = (node->parent & 1u) != 0;
    for (int side = 0; side < 2; ++side) {
      const qxitl_RBNode* child = node->child[side];
      if (child == nullptr) continue;
      if (qxitl::parentOf(child) != node) ok = false;
      if (!black && (child->parent & 1u) == 0) ok = false; // red node with a red child
    }
    const int left = blackHeight(node->child[0]);
    inOrder.push_back(node);
    const int right = blackHeight(node->child[1]);
    if (left != right) ok = false;
    return left + (black ? 1 : 0);
  };
  blackHeight(root);
  EXPECT_TRUE(ok) << "red-black rules broken";

  size_t index = 0;
  // Stepping from nullptr in direction 1 yields the first node. The bound on index also ends the
  // loop if broken links would make the walk go round in circles.
  for (const qxitl_RBNode* node = qxitl_RBTree_step(header, nullptr, 1); node != nullptr;
       node = qxitl_RBTree_step(header, node, 1), ++index) {
    if (index >= inOrder.size() || inOrder[index] != node) {
      ADD_FAILURE() << "forward step disagrees with the tree at " << index;
      break;
    }
  }
  EXPECT_EQ(index, inOrder.size());
  size_t back = inOrder.size();
  // Direction 0 starts at the last node. With three nodes back runs 3, 2, 1, 0, and a walk that
  // stops early leaves it above 0.
  for (const qxitl_RBNode* node = qxitl_RBTree_step(header, nullptr, 0); node != nullptr;
       node = qxitl_RBTree_step(header, node, 0)) {
    if (back == 0 || inOrder[back - 1] != node) {
      ADD_FAILURE() << "backward step disagrees with the tree";
      break;
    }
    --back;
  }
  EXPECT_EQ(back, 0u);
  return inOrder;
}

} // namespace qxtest
