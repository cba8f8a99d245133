/*
 * Keeps binary search trees balanced by relinking and recolouring nodes embedded in the caller's
 * elements, so nothing here allocates or frees. A node's parent word holds both the parent pointer
 * and the colour bit, and the tree header acts as the root's parent. Insertion descends by
 * comparison, links the node at an empty slot and repairs red-red pairs upwards. Removal unlinks
 * first, then repairs the path that lost a black node. Stepping follows parent links in key order
 * and needs no stack.
 */
#include "platform/containers/rb_tree.h"

namespace {

using qxitl::isBlack;
using qxitl::isHeader;
using qxitl::kBlack;
using qxitl::parentOf;

// A missing child counts as black, so this test and the next accept null.
inline bool isRed(const qxitl_RBNode* node) { return node != nullptr && !isBlack(node); }
inline bool isBlackOrMissing(const qxitl_RBNode* node) { return node == nullptr || isBlack(node); }
inline void makeBlack(qxitl_RBNode* node) { node->parent |= kBlack; }
inline void makeRed(qxitl_RBNode* node) { node->parent &= ~kBlack; }
inline void setColour(qxitl_RBNode* node, uintptr_t colour) { node->parent = (node->parent & ~kBlack) | colour; }
inline uintptr_t colourOf(const qxitl_RBNode* node) { return node->parent & kBlack; }
// Sets the parent, keeping the node's own colour.
inline void setParent(qxitl_RBNode* node, qxitl_RBNode* parent) {
  node->parent = reinterpret_cast<uintptr_t>(parent) | (node->parent & kBlack);
}
// The slot of parent that holds child; the header keeps the root in child[0].
inline qxitl_RBNode** slotOf(qxitl_RBNode* parent, const qxitl_RBNode* child) {
  if (isHeader(parent)) return &parent->child[0];
  return parent->child[0] == child ? &parent->child[0] : &parent->child[1];
}

// Rotates at node so that its child on side 1 - direction takes its place and node goes down to
// side direction. The inner subtree moves across; every node keeps its colour.
void rotate(qxitl_RBNode* node, int direction) {
  // The rising child must exist, since it is dereferenced without a test.
  qxitl_RBNode* const riser = node->child[1 - direction];
  qxitl_RBNode* const parent = parentOf(node);
  qxitl_RBNode* const inner = riser->child[direction];
  node->child[1 - direction] = inner;
  if (inner != nullptr) setParent(inner, node);
  *slotOf(parent, node) = riser;
  setParent(riser, parent);
  riser->child[direction] = node;
  setParent(node, riser);
}

} // namespace

extern "C" {

void qxitl_RBTree_insertFixup(qxitl_RBNode* x) {
  makeRed(x);
  for (;;) {
    qxitl_RBNode* const p = parentOf(x);
    if (isHeader(p)) {
      makeBlack(x);
      return;
    }
    if (isBlack(p)) return;
    qxitl_RBNode* const g = parentOf(p); // p is red, so it is not the root: g is a node
    const int pSide = g->child[1] == p ? 1 : 0;
    qxitl_RBNode* const u = g->child[1 - pSide];
    // Moving the black from g to both its children leaves every path's black count unchanged. Only
    // g, now red, can clash with its own parent, so the check resumes two levels up.
    if (isRed(u)) {
      makeBlack(p);
      makeBlack(u);
      makeRed(g);
      x = g;
      continue;
    }
    const int xSide = p->child[1] == x ? 1 : 0;
    if (xSide != pSide) {
      // Inner grandchild: x rises twice and takes g's place.
      rotate(p, pSide);
      rotate(g, 1 - pSide);
      makeBlack(x);
      makeRed(g);
    } else {
      // Inserting 10, 20, 30 ends here: 30 is x, 20 is p, 10 is g. The rotation lifts 20 above 10
      // and 30, then 20 turns black and 10 red.
      rotate(g, 1 - pSide);
      makeBlack(p);
      makeRed(g);
    }
    return;
  }
}

// The node's children must already be null, because they are not cleared here. When parent is the
// header, direction is ignored.
void qxitl_RBTree_link(qxitl_RBNode* tree, qxitl_RBNode* parent, int direction, qxitl_RBNode* node) {
  if (parent == tree) {
    tree->child[0] = node;
    node->parent = reinterpret_cast<uintptr_t>(tree) | kBlack;
    return;
  }
  parent->child[direction] = node;
  setParent(node, parent);
  qxitl_RBTree_insertFixup(node);
}

void qxitl_RBTree_insert(qxitl_RBNode* tree, qxitl_RBNode* node, qxitl_RBCompare cmp, void* context) {
  qxitl_RBNode* current = tree->child[0];
  if (current == nullptr) {
    qxitl_RBTree_link(tree, tree, 0, node);
    return;
  }
  for (;;) {
    // An equal key goes right, behind those already stored, which keeps insertion order.
    const int direction = cmp(node, current, context) ? 0 : 1;
    qxitl_RBNode* const next = current->child[direction];
    if (next == nullptr) {
      qxitl_RBTree_link(tree, current, direction, node);
      return;
    }
    current = next;
  }
}

void qxitl_RBTree_removeFixup(qxitl_RBNode* x, qxitl_RBNode* parent) {
  if (isRed(x)) {
    makeBlack(x);
    return;
  }
  while (!isHeader(parent)) {
    // x may be null; it is on the side of parent that holds it (or the empty side).
    const int xSide = parent->child[0] == x ? 0 : 1;
    // The side of x is one black short, so its sibling w cannot be null.
    qxitl_RBNode* w = parent->child[1 - xSide];
    if (isRed(w)) {
      makeBlack(w);
      makeRed(parent);
      rotate(parent, xSide);
      w = parent->child[1 - xSide];
    }
    // Reddening w makes both sides equally short. A red parent turned black makes up the loss; a
    // black one passes the shortage up a level.
    if (isBlackOrMissing(w->child[0]) && isBlackOrMissing(w->child[1])) {
      makeRed(w);
      if (!isBlack(parent)) {
        makeBlack(parent);
        return;
      }
      x = parent;
      parent = parentOf(parent);
      continue;
    }
    if (isBlackOrMissing(w->child[1 - xSide])) {
      makeBlack(w->child[xSide]);
      makeRed(w);
      rotate(w, 1 - xSide);
      w = parent->child[1 - xSide];
    }
    // The rotation puts w in parent's place, so it takes that colour, and the black parent below
    // it supplies x's side with the missing black.
    setColour(w, colourOf(parent));
    makeBlack(parent);
    makeBlack(w->child[1 - xSide]);
    rotate(parent, xSide);
    return;
  }
}

void qxitl_RBTree_remove(qxitl_RBNode* z) {
  qxitl_RBNode* const zParent = parentOf(z);
  qxitl_RBNode* x;
  qxitl_RBNode* fixParent;
  uintptr_t leavingColour;

  if (z->child[0] != nullptr && z->child[1] != nullptr) {
    qxitl_RBNode* y = z->child[1];
    while (y->child[0] != nullptr) y = y->child[0];
    // Saved before y takes over z's colour: the black count changes where y was, not where z was.
    leavingColour = colourOf(y);
    x = y->child[1];
    if (parentOf(y) == z) {
      fixParent = y;
    } else {
      // y's right child takes y's slot; y takes z's right subtree.
      fixParent = parentOf(y);
      fixParent->child[0] = x;
      if (x != nullptr) setParent(x, fixParent);
      y->child[1] = z->child[1];
      setParent(y->child[1], y);
    }
    y->child[0] = z->child[0];
    setParent(y->child[0], y);
    *slotOf(zParent, z) = y;
    y->parent = z->parent; // z's parent link and colour
  } else {
    x = z->child[0] != nullptr ? z->child[0] : z->child[1];
    leavingColour = colourOf(z);
    fixParent = zParent;
    *slotOf(zParent, z) = x;
    if (x != nullptr) setParent(x, zParent);
  }

  if (leavingColour == kBlack) qxitl_RBTree_removeFixup(x, fixParent);
  // Zeroed links let the node be inserted again, but a caller that is iterating must fetch the
  // next node before removing this one.
  z->parent = 0;
  z->child[0] = nullptr;
  z->child[1] = nullptr;
}

qxitl_RBNode* qxitl_RBTree_step(const qxitl_RBNode* tree, const qxitl_RBNode* node, int direction) {
  const int back = 1 - direction;
  if (node == nullptr) {
    qxitl_RBNode* current = tree->child[0];
    if (current == nullptr) return nullptr;
    while (current->child[back] != nullptr) current = current->child[back];
    return current;
  }
  if (node->child[direction] != nullptr) {
    qxitl_RBNode* current = node->child[direction];
    while (current->child[back] != nullptr) current = current->child[back];
    return current;
  }
  // With root 10, left child 5 and 7 to the right of 5, stepping forward from 7 passes 5 and
  // returns 10, the first ancestor reached from its left.
  for (;;) {
    qxitl_RBNode* const parent = parentOf(node);
    if (isHeader(parent)) return nullptr;
    if (parent->child[back] == node) return parent;
    node = parent;
  }
}

} // extern "C"
