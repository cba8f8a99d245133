// An owning ordered map on the intrusive red-black tree: each element (key, tree node, value) is one
// object the map creates with the status form and destroys. Values are copied in. Lookups walk
// the tree and never allocate. No lock: its owner's callers serialise it.
#pragma once

#include <stddef.h>

#include "platform/containers/map.h"
#include "platform/memory/memory.h"
#include "platform/status/status.h"

namespace cbak {

template <typename K, typename V>
class MemoryManagedITLMap {
public:
  struct Element {
    qxitl_RBNode node;
    K key;
    V value;
  };

  MemoryManagedITLMap() = default;
  ~MemoryManagedITLMap() { clear(); }
  MemoryManagedITLMap(const MemoryManagedITLMap&) = delete;
  MemoryManagedITLMap& operator=(const MemoryManagedITLMap&) = delete;

  V* find(const K& key) const {
    Element* element = tree_.find(key);
    return element == nullptr ? nullptr : &element->value;
  }

  // A new element for key (which the caller found absent): its value, or null (-52000, nothing
  // changed; nothing when the status already holds an error). An element set aside for key is
  // taken, so that insert needs no memory.
  V* insert(const K& key, const V& value, nQXAPALS100::tStatus& status) {
    if (status.isFatal()) return nullptr;
    Element* element = takeSetAside(key);
    if (element != nullptr) {
      element->value = value;
    } else {
      element = nQX9713K000::nQXAPAL000::createObject<Element>(
          status, Element{qxitl_RBNode{0, {nullptr, nullptr}}, key, value});
      if (element == nullptr) return nullptr;
    }
    tree_.insert(element);
    ++size_;
    return &element->value;
  }

  // Sets an element aside for a later insert of key (absent from the map), out of the tree: false
  // with -52000 when none can be made. Set aside once per key; it stays until an insert of key
  // takes it or the map goes.
  bool setAside(const K& key, nQXAPALS100::tStatus& status) {
    if (status.isFatal()) return false;
    if (isSetAside(key)) return true;
    Element* element =
        nQX9713K000::nQXAPAL000::createObject<Element>(status, Element{qxitl_RBNode{0, {nullptr, nullptr}}, key, V{}});
    if (element == nullptr) return false;
    element->node.child[0] = setAside_;
    setAside_ = &element->node;
    return true;
  }
  bool isSetAside(const K& key) const {
    for (qxitl_RBNode* node = setAside_; node != nullptr; node = node->child[0]) {
      if (elementOf(node)->key == key) return true;
    }
    return false;
  }
  // Frees the element set aside for key, if any.
  void releaseSetAside(const K& key) { nQX9713K000::nQXAPAL000::deleteObject(takeSetAside(key)); }

  // Destroys the element of key, if any.
  void remove(const K& key) {
    Element* element = tree_.find(key);
    if (element == nullptr) return;
    tree_.remove(element);
    nQX9713K000::nQXAPAL000::deleteObject(element);
    --size_;
  }

  // Calls visit(key, value) in key order.
  template <typename Visit>
  void forEach(Visit visit) const {
    for (Element* element = tree_.first(); element != nullptr; element = tree_.next(element)) {
      visit(element->key, element->value);
    }
  }

  // Destroys every element, and every one set aside.
  // Frees every element set aside.
  void releaseAllSetAside() {
    while (setAside_ != nullptr) {
      Element* element = elementOf(setAside_);
      setAside_ = setAside_->child[0];
      nQX9713K000::nQXAPAL000::deleteObject(element);
    }
  }

  void clear() {
    releaseAllSetAside();
    Element* element = tree_.first();
    while (element != nullptr) {
      Element* next = tree_.next(element);
      tree_.remove(element);
      nQX9713K000::nQXAPAL000::deleteObject(element);
      element = next;
    }
    size_ = 0;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

private:
  static Element* elementOf(qxitl_RBNode* node) {
    return reinterpret_cast<Element*>(reinterpret_cast<char*>(node) - offsetof(Element, node));
  }
  // The element set aside for key, out of the list, or null.
  Element* takeSetAside(const K& key) {
    for (qxitl_RBNode** link = &setAside_; *link != nullptr; link = &(*link)->child[0]) {
      Element* element = elementOf(*link);
      if (element->key == key) {
        *link = (*link)->child[0];
        element->node = qxitl_RBNode{0, {nullptr, nullptr}};
        return element;
      }
    }
    return nullptr;
  }

  qxitl::Map<K, Element, &Element::key, &Element::node> tree_;
  size_t size_ = 0;
  // Elements set aside, chained through their nodes' first child.
  qxitl_RBNode* setAside_ = nullptr;
};

} // namespace cbak
