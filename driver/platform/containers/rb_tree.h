// The intrusive red-black tree under every ordered lookup of the driver.
//
// A node is three words: the parent's address with the colour in bit 0 (1 black, 0 red), and the
// left and right children (keys that compare less go left, equal or greater go right). The tree is
// a header of the same three words: parent word 0, child[0] the root, child[1] null. The root's
// parent word is the header's address with bit 0 set. A node that belongs to no tree is all zero;
// insertion requires that, and removal restores it.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

struct qxitl_RBNode {
  uintptr_t parent;
  qxitl_RBNode* child[2];
};

// True when a's key is less than b's.
typedef bool (*qxitl_RBCompare)(const qxitl_RBNode* a, const qxitl_RBNode* b, void* context);

// Links node (all zero) into the tree and rebalances; equal keys go right of existing ones.
void qxitl_RBTree_insert(qxitl_RBNode* tree, qxitl_RBNode* node, qxitl_RBCompare cmp, void* context);
// Links node (all zero) into the empty slot child[direction] of parent (the header itself when the
// tree is empty) and rebalances. For callers that have already found the slot.
void qxitl_RBTree_link(qxitl_RBNode* tree, qxitl_RBNode* parent, int direction, qxitl_RBNode* node);
// Unlinks node from the tree that holds it, rebalances, and zeroes the node.
void qxitl_RBTree_remove(qxitl_RBNode* node);
// direction 1: the in-order successor, or the first node when node is null; direction 0: the
// predecessor, or the last node. Null past the end.
qxitl_RBNode* qxitl_RBTree_step(const qxitl_RBNode* tree, const qxitl_RBNode* node, int direction);
void qxitl_RBTree_insertFixup(qxitl_RBNode* node);
void qxitl_RBTree_removeFixup(qxitl_RBNode* child, qxitl_RBNode* parent);

} // extern "C"

namespace qxitl {

inline constexpr uintptr_t kBlack = 1;

inline qxitl_RBNode* parentOf(const qxitl_RBNode* node) {
  return reinterpret_cast<qxitl_RBNode*>(node->parent & ~kBlack);
}
inline bool isHeader(const qxitl_RBNode* node) { return node->parent < 2; }
inline bool isBlack(const qxitl_RBNode* node) { return (node->parent & kBlack) != 0; }
inline qxitl_RBNode* rootOf(const qxitl_RBNode* tree) { return tree->child[0]; }

} // namespace qxitl
