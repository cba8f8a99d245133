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
  // changed; nothing when the status already holds an error).
  V* insert(const K& key, const V& value, nQXAPALS100::tStatus& status) {
    Element* element =
        nQX9713K000::nQXAPAL000::createObject<Element>(status, Element{qxitl_RBNode{0, {nullptr, nullptr}}, key, value});
    if (element == nullptr) return nullptr;
    tree_.insert(element);
    ++size_;
    return &element->value;
  }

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

  // Destroys every element.
  void clear() {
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
  qxitl::Map<K, Element, &Element::key, &Element::node> tree_;
  size_t size_ = 0;
};

} // namespace cbak
