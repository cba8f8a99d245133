// A chained hash set with a power-of-two bucket count, kept at most half full. Nodes are objects
// of the status form of operator new; the bucket array is a qxhtl::Vector of chain heads.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <new>

#include "platform/containers/vector.h"

namespace qxhtl {

// 32-bit FNV-1a: from the offset basis, each byte is XORed in and the hash multiplied by the prime.
inline constexpr uint32_t kFnvOffsetBasis = 0x811C9DC5u;
inline constexpr uint32_t kFnvPrime = 0x01000193u;

inline uint32_t fnv1a(uint32_t hash, const void* bytes, size_t count) {
  const unsigned char* position = static_cast<const unsigned char*>(bytes);
  for (size_t index = 0; index < count; ++index) hash = (hash ^ position[index]) * kFnvPrime;
  return hash;
}
// The bytes of one field of a record.
template <typename Field>
inline uint32_t fnv1aField(uint32_t hash, const Field& field) {
  return fnv1a(hash, &field, sizeof(field));
}

// Maps an element to its 32-bit hash. Each record kept in a hash set gives its own
// specialisation, feeding its fields to FNV-1a in an order of its choosing.
template <typename T>
struct hasher;

template <>
struct hasher<bool> {
  uint32_t operator()(bool value) const { return value ? 1u : 0u; }
};

template <typename T, typename Hasher = hasher<T> >
class HashSet {
public:
  struct HashSetNode {
    T element;
    HashSetNode* next;
  };
  static constexpr uint32_t kInitialBucketCount = 64;

  class iterator {
  public:
    iterator(const HashSet* set, size_t bucket, const HashSetNode* node) : set_(set), bucket_(bucket), node_(node) {}
    const T& operator*() const { return node_->element; }
    const T* operator->() const { return &node_->element; }
    iterator& operator++() {
      node_ = node_->next;
      if (node_ == nullptr) {
        ++bucket_;
        settle();
      }
      return *this;
    }
    bool operator==(const iterator& other) const { return node_ == other.node_; }

  private:
    friend class HashSet;
    // Moves to the head of the first non-empty chain from bucket_ on.
    void settle() {
      for (; bucket_ < set_->buckets_.size(); ++bucket_) {
        if (set_->buckets_[bucket_] != nullptr) {
          node_ = set_->buckets_[bucket_];
          return;
        }
      }
      node_ = nullptr;
    }
    const HashSet* set_;
    size_t bucket_;
    const HashSetNode* node_;
  };

  // 64 empty buckets. When they are not available the status says so, and the set takes them
  // with its first insertion.
  explicit HashSet(tStatus& status) : bucketCount_(kInitialBucketCount), count_(0), buckets_() {
    HashSetNode* const empty = nullptr;
    buckets_.insert(buckets_.end(), bucketCount_, empty, status);
  }
  HashSet(const HashSet&) = delete;
  HashSet& operator=(const HashSet&) = delete;
  ~HashSet() { clear(); }

  // Adds a copy of element unless an equal one is present. Grows first when the set would be more
  // than half full; a failed growth or node allocation leaves the set as it was.
  void insert(const T& element, tStatus& status);
  // The stored element equal to element, or null.
  const T* find(const T& element) const {
    if (buckets_.empty()) return nullptr;
    for (const HashSetNode* node = buckets_[bucketOf(element, bucketCount_)]; node != nullptr; node = node->next) {
      if (node->element == element) return &node->element;
    }
    return nullptr;
  }
  // Deletes every node; the buckets stay.
  void clear();

  uint32_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  uint32_t bucketCount() const { return bucketCount_; }

  iterator begin() const {
    iterator position(this, 0, nullptr);
    position.settle();
    return position;
  }
  iterator end() const { return iterator(this, buckets_.size(), nullptr); }

private:
  static size_t bucketOf(const T& element, uint32_t bucketCount) {
    return static_cast<size_t>(Hasher()(element) & (bucketCount - 1));
  }
  static void deleteNode(HashSetNode* node) {
    node->~HashSetNode();
    tStatus unused;
    ::operator delete(node, unused, nQX9713K000::nQXAPAL000::kDefaultMemory);
  }

  uint32_t bucketCount_;
  uint32_t count_;
  Vector<HashSetNode*> buckets_;
};

template <typename T, typename Hasher>
void HashSet<T, Hasher>::insert(const T& element, tStatus& status) {
  if (status.isFatal()) return;
  HashSetNode* const empty = nullptr;
  if (buckets_.empty()) {
    buckets_.insert(buckets_.end(), bucketCount_, empty, status);
    if (status.isFatal()) return;
  }
  if (bucketCount_ / 2 < static_cast<uint64_t>(count_) + 1) {
    if (bucketCount_ > UINT32_MAX / 2) {
      internal::reportOverflow(status, internal::kAllocatorFile, internal::kAllocatorOverflowLine);
      return;
    }
    const uint32_t newCount = bucketCount_ * 2;
    Vector<HashSetNode*> fresh;
    fresh.insert(fresh.end(), newCount, empty, status);
    if (status.isFatal()) return;
    for (size_t bucket = 0; bucket < buckets_.size(); ++bucket) {
      HashSetNode* node = buckets_[bucket];
      while (node != nullptr) {
        HashSetNode* const next = node->next;
        HashSetNode*& head = fresh[bucketOf(node->element, newCount)];
        node->next = head;
        head = node;
        node = next;
      }
    }
    buckets_.swap(fresh);
    bucketCount_ = newCount;
  }

  HashSetNode** slot = &buckets_[bucketOf(element, bucketCount_)];
  for (; *slot != nullptr; slot = &(*slot)->next) {
    if ((*slot)->element == element) return;
  }
  HashSetNode* const node = new (status, nQX9713K000::nQXAPAL000::kDefaultMemory) HashSetNode{element, nullptr};
  if (node != nullptr) *slot = node;
  if (status.isNotFatal()) ++count_;
}

template <typename T, typename Hasher>
void HashSet<T, Hasher>::clear() {
  for (size_t bucket = 0; bucket < buckets_.size(); ++bucket) {
    HashSetNode* node = buckets_[bucket];
    while (node != nullptr) {
      HashSetNode* const next = node->next;
      deleteNode(node);
      node = next;
    }
    buckets_[bucket] = nullptr;
  }
  count_ = 0;
}

} // namespace qxhtl
