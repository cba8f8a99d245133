// Ordered maps over the intrusive red-black tree: qxitl::Map, a typed intrusive map whose
// elements embed their node (it never allocates), and qxhtl::Map, an owning map of unique keys
// whose nodes come from the kernel heap. Neither locks.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <new>
#include <type_traits>

#include "platform/containers/allocator.h"
#include "platform/containers/rb_tree.h"

namespace qxitl {

// Less-than of two keys: integers and pointers as unsigned values, other keys by their operator<.
template <typename Key>
struct GenericLessFunctor {
  bool operator()(const Key& a, const Key& b) const {
    if constexpr (std::is_enum_v<Key>) {
      using Unsigned = std::make_unsigned_t<std::underlying_type_t<Key> >;
      return static_cast<Unsigned>(a) < static_cast<Unsigned>(b);
    } else if constexpr (std::is_integral_v<Key>) {
      using Unsigned = std::conditional_t<std::is_same_v<Key, bool>, bool, std::make_unsigned_t<Key> >;
      return static_cast<Unsigned>(a) < static_cast<Unsigned>(b);
    } else if constexpr (std::is_pointer_v<Key>) {
      return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
    } else {
      return a < b;
    }
  }
};

namespace internal {

// The offset of a data member within its class: the value of a pointer to data member in the
// platform's C++ ABI, where it is the member's distance from the start of the object.
template <typename Class, typename Member>
inline ptrdiff_t memberOffset(Member Class::*member) {
  static_assert(sizeof(member) == sizeof(ptrdiff_t), "a data member pointer is an offset");
  ptrdiff_t offset;
  __builtin_memcpy(&offset, &member, sizeof(offset));
  return offset;
}

} // namespace internal

// A typed intrusive map: Element embeds its key (KeyMember) and its tree node (NodeMember). Equal
// keys are allowed and iterate in insertion order. The map does not own its elements; its owner
// empties it before going away.
template <typename Key, typename Element, Key Element::*KeyMember, qxitl_RBNode Element::*NodeMember,
          typename Less = GenericLessFunctor<Key> >
class Map {
public:
  Map() : header_{0, {nullptr, nullptr}} {}
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;

  // Less(key of a's element, key of b's element); context is not used.
  static bool cmp(const qxitl_RBNode* a, const qxitl_RBNode* b, void* context);

  static Element* elementOf(qxitl_RBNode* node) {
    return node == nullptr ? nullptr
                           : reinterpret_cast<Element*>(reinterpret_cast<char*>(node) - internal::memberOffset(NodeMember));
  }
  static const Element* elementOf(const qxitl_RBNode* node) { return elementOf(const_cast<qxitl_RBNode*>(node)); }
  static qxitl_RBNode* nodeOf(Element* element) { return &(element->*NodeMember); }

  // element's node must be all zero (new, or removed from its tree).
  void insert(Element* element) { qxitl_RBTree_insert(&header_, nodeOf(element), &cmp, this); }
  void remove(Element* element) { qxitl_RBTree_remove(nodeOf(element)); }

  // An element with an equal key, or null.
  Element* find(const Key& key) const {
    const Less less{};
    qxitl_RBNode* node = header_.child[0];
    while (node != nullptr) {
      const Key& nodeKey = elementOf(node)->*KeyMember;
      if (less(key, nodeKey)) {
        node = node->child[0];
      } else if (less(nodeKey, key)) {
        node = node->child[1];
      } else {
        return elementOf(node);
      }
    }
    return nullptr;
  }

  Element* first() const { return elementOf(qxitl_RBTree_step(&header_, nullptr, 1)); }
  Element* next(Element* element) const { return elementOf(qxitl_RBTree_step(&header_, nodeOf(element), 1)); }
  bool empty() const { return header_.child[0] == nullptr; }

  // The tree header (for the tree core's functions).
  const qxitl_RBNode* header() const { return &header_; }

private:
  qxitl_RBNode header_;
};

template <typename Key, typename Element, Key Element::*KeyMember, qxitl_RBNode Element::*NodeMember, typename Less>
bool Map<Key, Element, KeyMember, NodeMember, Less>::cmp(const qxitl_RBNode* a, const qxitl_RBNode* b, void*) {
  return Less{}(elementOf(a)->*KeyMember, elementOf(b)->*KeyMember);
}

} // namespace qxitl

namespace qxhtl {

// An owning map of unique keys to values. Nodes are single kernel-heap blocks; the map returns
// them in its destructor.
template <typename Key, typename Value, typename Allocator = apal::Allocator<Value>,
          typename Less = qxitl::GenericLessFunctor<Key> >
class Map {
public:
  struct ItlMapNode {
    qxitl_RBNode mapNode;
    Key first;
    Value second;
  };
  using Tree = qxitl::Map<Key, ItlMapNode, &ItlMapNode::first, &ItlMapNode::mapNode, Less>;
  using NodeAllocator = typename Allocator::template rebind<ItlMapNode>;

  class iterator {
  public:
    iterator(const Map* map, ItlMapNode* node) : map_(map), node_(node) {}
    ItlMapNode& operator*() const { return *node_; }
    ItlMapNode* operator->() const { return node_; }
    ItlMapNode* node() const { return node_; }
    iterator& operator++() {
      node_ = Tree::elementOf(qxitl_RBTree_step(map_->tree_.header(), &node_->mapNode, 1));
      return *this;
    }
    bool operator==(const iterator& other) const { return node_ == other.node_; }

  private:
    const Map* map_;
    ItlMapNode* node_;
  };

  struct InsertResult {
    Map* map;
    ItlMapNode* node;
    bool inserted;
  };

  Map() = default;
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;
  ~Map();

  // Adds (key, value) unless the key is present: {map, new node, true}, or {map, existing node,
  // false} with the stored value kept, or {map, null, false} when the status holds an error or no
  // node is available (-52000).
  InsertResult insert_helper(const Key& key, const Value& value, tStatus& status);

  iterator find(const Key& key) const { return iterator(this, tree_.find(key)); }
  iterator begin() const { return iterator(this, tree_.first()); }
  iterator end() const { return iterator(this, nullptr); }
  bool empty() const { return tree_.empty(); }
  // Removes and frees the key's node; nothing when the key is absent.
  void erase(const Key& key);
  // Removes and frees every node.
  void clear();

  // The tree header (for the tree core's functions).
  const qxitl_RBNode* header() const { return tree_.header(); }

private:
  Tree tree_;
};

template <typename Key, typename Value, typename Allocator, typename Less>
Map<Key, Value, Allocator, Less>::~Map() {
  clear();
}

template <typename Key, typename Value, typename Allocator, typename Less>
void Map<Key, Value, Allocator, Less>::clear() {
  ItlMapNode* node = tree_.first();
  while (node != nullptr) {
    ItlMapNode* const next = tree_.next(node);
    tree_.remove(node);
    node->~ItlMapNode();
    NodeAllocator::deallocate(node);
    node = next;
  }
}

template <typename Key, typename Value, typename Allocator, typename Less>
void Map<Key, Value, Allocator, Less>::erase(const Key& key) {
  ItlMapNode* const node = tree_.find(key);
  if (node == nullptr) return;
  tree_.remove(node);
  node->~ItlMapNode();
  NodeAllocator::deallocate(node);
}

template <typename Key, typename Value, typename Allocator, typename Less>
typename Map<Key, Value, Allocator, Less>::InsertResult Map<Key, Value, Allocator, Less>::insert_helper(
    const Key& key, const Value& value, tStatus& status) {
  if (status.isFatal()) return {this, nullptr, false};
  ItlMapNode* const fresh = NodeAllocator::allocate(1, status);
  if (fresh == nullptr) return {this, nullptr, false};
  ::new (static_cast<void*>(fresh)) ItlMapNode{qxitl_RBNode{0, {nullptr, nullptr}}, key, value};

  const Less less{};
  qxitl_RBNode* const header = const_cast<qxitl_RBNode*>(tree_.header());
  qxitl_RBNode* parent = header;
  int direction = 0;
  for (qxitl_RBNode* node = header->child[0]; node != nullptr; node = node->child[direction]) {
    ItlMapNode* const existing = Tree::elementOf(node);
    if (less(key, existing->first)) {
      direction = 0;
    } else if (less(existing->first, key)) {
      direction = 1;
    } else {
      fresh->~ItlMapNode();
      NodeAllocator::deallocate(fresh);
      return {this, existing, false};
    }
    parent = node;
  }
  // The slot the descent ended in is where the tree's own insertion would place the node.
  qxitl_RBTree_link(header, parent, direction, &fresh->mapNode);
  return {this, fresh, true};
}

} // namespace qxhtl
