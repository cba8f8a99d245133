// Growable arrays for kernel code without exceptions. Every operation that may allocate takes the
// status last, does nothing when it already holds an error (a warning does not stop it), and
// reports exhaustion or a size overflow as -52000, leaving the container as it was.
//
// Elements are never moved bitwise: a relocation copy-constructs the element at its new place and
// destroys the old one, and a shift within the storage assigns.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <new>

#include "platform/containers/allocator.h"

namespace qxhtl {

// Yields one value a given number of times: ({0, &v}, {n, &v}) is the range of n copies of v.
template <typename T>
struct NIteratorT {
  uint64_t index;
  const T* value;

  constexpr NIteratorT(uint64_t i, const T* v) : index(i), value(v) {}
  constexpr const T& operator*() const { return *value; }
  constexpr NIteratorT& operator++() {
    ++index;
    return *this;
  }
  friend constexpr size_t operator-(const NIteratorT& last, const NIteratorT& first) {
    return static_cast<size_t>(last.index - first.index);
  }
  friend constexpr bool operator==(const NIteratorT& a, const NIteratorT& b) { return a.index == b.index; }
};

namespace internal {

template <typename It>
inline size_t rangeLength(It first, It last) {
  return static_cast<size_t>(last - first);
}

// The capacity a vector grows to when it needs newSize: half as much again, at least 8, at least
// what is needed. SIZE_MAX when half as much again does not fit in 64 bits.
inline size_t grownCapacity(size_t capacity, size_t newSize) {
  size_t grown;
  if (__builtin_add_overflow(capacity, capacity / 2, &grown)) grown = SIZE_MAX;
  size_t result = newSize > 8 ? newSize : 8;
  return grown > result ? grown : result;
}

template <typename T>
inline void destroyRange(T* first, T* last) {
  for (; first != last; ++first) first->~T();
}

} // namespace internal

template <typename T, typename Allocator = apal::Allocator<T> >
class Vector {
public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;
  using size_type = size_t;

  Vector() : capacity_(0), size_(0), data_(nullptr) {}
  // n value-initialised elements in storage of exactly n; empty without storage when n is 0.
  Vector(size_t n, tStatus& status, const Allocator& = Allocator());
  // A copy with the source's capacity; empty when that storage is not available.
  Vector(const Vector& other, tStatus& status);
  Vector(const Vector&) = delete;
  Vector& operator=(const Vector&) = delete;
  ~Vector() {
    internal::destroyRange(data_, data_ + size_);
    size_ = 0;
    Allocator::deallocate(data_);
  }

  // Inserts [first, last) before pos. first and last are element pointers or NIteratorT values;
  // the range must not lie inside this vector's storage, and pos must be within [begin, end].
  template <typename It>
  void insert_(T* pos, It first, It last, tStatus& status);

  void push_back(const T& value, tStatus& status) {
    // The common case of the range insertion at the end, without its general machinery.
    if (size_ < capacity_ && status.isNotFatal()) {
      ::new (static_cast<void*>(data_ + size_)) T(value);
      ++size_;
      return;
    }
    insert_(end(), &value, &value + 1, status);
  }
  void insert(T* pos, size_t n, const T& value, tStatus& status) {
    insert_(pos, NIteratorT<T>(0, &value), NIteratorT<T>(n, &value), status);
  }
  void resize(size_t n, const T& value, tStatus& status) {
    if (status.isFatal()) return;
    if (n >= size_) {
      insert(end(), n - size_, value, status);
    } else {
      erase(begin() + n, end());
    }
  }
  // Storage of exactly n elements when n exceeds the capacity.
  void reserve(size_t n, tStatus& status);

  // Later elements move down by assignment and the vacated last slots are destroyed; the
  // capacity stays.
  T* erase(T* first, T* last) {
    if (first == last) return first;
    T* destination = first;
    for (T* source = last; source != end(); ++source, ++destination) *destination = *source;
    internal::destroyRange(destination, end());
    size_ = static_cast<size_t>(destination - data_);
    return first;
  }
  T* erase(T* pos) { return erase(pos, pos + 1); }

  void swap(Vector& other) {
    const size_t capacity = capacity_, size = size_;
    T* const data = data_;
    capacity_ = other.capacity_;
    size_ = other.size_;
    data_ = other.data_;
    other.capacity_ = capacity;
    other.size_ = size;
    other.data_ = data;
  }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t index) { return data_[index]; }
  const T& operator[](size_t index) const { return data_[index]; }
  T& front() { return data_[0]; }
  const T& front() const { return data_[0]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

private:
  // Copy-constructs the old [0, size) into fresh storage with a gap of gapSize at gapIndex, fills
  // the gap from first, then destroys the old elements and returns the old block.
  template <typename It>
  void relocate(T* fresh, size_t freshCapacity, size_t gapIndex, It first, size_t gapSize);

  uint64_t capacity_;
  uint64_t size_;
  T* data_;
};

template <typename T, typename Allocator>
Vector<T, Allocator>::Vector(size_t n, tStatus& status, const Allocator&) : capacity_(0), size_(0), data_(nullptr) {
  if (n == 0 || status.isFatal()) return;
  T* block = Allocator::allocate(n, status);
  if (block == nullptr) return;
  if (status.isFatal()) {
    Allocator::deallocate(block);
    return;
  }
  for (size_t index = 0; index < n; ++index) ::new (static_cast<void*>(block + index)) T();
  capacity_ = n;
  size_ = n;
  data_ = block;
}

template <typename T, typename Allocator>
Vector<T, Allocator>::Vector(const Vector& other, tStatus& status) : capacity_(0), size_(0), data_(nullptr) {
  reserve(other.capacity_, status);
  if (status.isFatal() || capacity_ < other.size_) return;
  for (size_t index = 0; index < other.size_; ++index) ::new (static_cast<void*>(data_ + index)) T(other.data_[index]);
  size_ = other.size_;
}

template <typename T, typename Allocator>
template <typename It>
void Vector<T, Allocator>::relocate(T* fresh, size_t freshCapacity, size_t gapIndex, It first, size_t gapSize) {
  if constexpr (__is_trivially_copyable(T)) {
    // Copy construction of such elements is a copy of their bytes.
    if (gapIndex != 0) __builtin_memcpy(fresh, data_, gapIndex * sizeof(T));
    if (size_ != gapIndex) __builtin_memcpy(fresh + gapIndex + gapSize, data_ + gapIndex, (size_ - gapIndex) * sizeof(T));
  } else {
    for (size_t index = 0; index < gapIndex; ++index) ::new (static_cast<void*>(fresh + index)) T(data_[index]);
    for (size_t index = gapIndex; index < size_; ++index) ::new (static_cast<void*>(fresh + index + gapSize)) T(data_[index]);
  }
  for (size_t index = 0; index < gapSize; ++index, ++first) ::new (static_cast<void*>(fresh + gapIndex + index)) T(*first);
  internal::destroyRange(data_, data_ + size_);
  Allocator::deallocate(data_);
  capacity_ = freshCapacity;
  data_ = fresh;
  size_ += gapSize;
}

template <typename T, typename Allocator>
void Vector<T, Allocator>::reserve(size_t n, tStatus& status) {
  if (status.isFatal() || n <= capacity_) return;
  T* fresh = Allocator::allocate(n, status);
  if (fresh == nullptr) return;
  relocate(fresh, n, size_, static_cast<const T*>(nullptr), 0);
}

template <typename T, typename Allocator>
template <typename It>
void Vector<T, Allocator>::insert_(T* pos, It first, It last, tStatus& status) {
  if (status.isFatal()) return;
  const size_t count = internal::rangeLength(first, last);
  size_t newSize;
  if (__builtin_add_overflow(size_, count, &newSize)) {
    Allocator::reportOverflow(status);
    return;
  }
  if (count == 0) return;
  const size_t index = static_cast<size_t>(pos - data_);

  if (newSize > capacity_) {
    const size_t newCapacity = internal::grownCapacity(capacity_, newSize);
    T* fresh = Allocator::allocate(newCapacity, status);
    if (fresh == nullptr) return;
    relocate(fresh, newCapacity, index, first, count);
    return;
  }

  // In place: the tail moves up by count, last element first; slots at or beyond the old size
  // are constructed, the others assigned. Then the new elements go into [index, index + count).
  const size_t oldSize = size_;
  for (size_t source = oldSize; source > index;) {
    --source;
    const size_t destination = source + count;
    if (destination >= oldSize) {
      ::new (static_cast<void*>(data_ + destination)) T(data_[source]);
    } else {
      data_[destination] = data_[source];
    }
  }
  for (size_t slot = index; slot < index + count; ++slot, ++first) {
    if (slot < oldSize) {
      data_[slot] = *first;
    } else {
      ::new (static_cast<void*>(data_ + slot)) T(*first);
    }
  }
  size_ = newSize;
}

// A pair whose first member is copied with the status and whose second member is plain data.
template <typename A, typename B, typename Status>
struct Pair_sct_pod {
  A first;
  B second;

  Pair_sct_pod() : first(), second() {}
  Pair_sct_pod(const A& a, const B& b, Status& status) : first(a, status), second(b) {}
  Pair_sct_pod(const Pair_sct_pod& other, Status& status) : first(other.first, status), second(other.second) {}
  Pair_sct_pod(const Pair_sct_pod&) = delete;
  Pair_sct_pod& operator=(const Pair_sct_pod&) = delete;

  void swap(Pair_sct_pod& other) {
    first.swap(other.first);
    const B second0 = second;
    second = other.second;
    other.second = second0;
  }
};

// A growable array of elements whose copy constructor takes the status and which have a member
// swap. Insertion prepares default elements and leaves the size to the caller.
template <typename T, typename Allocator = apal::Allocator_sct<T> >
class Vector_sct {
public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  Vector_sct() : capacity_(0), size_(0), data_(nullptr) {}
  Vector_sct(const Vector_sct&) = delete;
  Vector_sct& operator=(const Vector_sct&) = delete;
  ~Vector_sct() {
    internal::destroyRange(data_, data_ + size_);
    size_ = 0;
    Allocator::deallocate(data_);
  }

  // Prepares n default-constructed elements at [pos, pos + n), the old tail following them; the
  // size stays. When the status is still a success the caller adds n with addToSize.
  void insert_(T* pos, size_t n, tStatus& status);
  void addToSize(size_t n) { size_ += n; }

  T* erase(T* first, T* last) {
    if (first == last) return first;
    T* destination = first;
    for (T* source = last; source != end(); ++source, ++destination) destination->swap(*source);
    internal::destroyRange(destination, end());
    size_ = static_cast<size_t>(destination - data_);
    return first;
  }
  T* erase(T* pos) { return erase(pos, pos + 1); }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t index) { return data_[index]; }
  const T& operator[](size_t index) const { return data_[index]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

private:
  uint64_t capacity_;
  uint64_t size_;
  T* data_;
};

template <typename T, typename Allocator>
void Vector_sct<T, Allocator>::insert_(T* pos, size_t n, tStatus& status) {
  if (status.isFatal()) return;
  size_t newSize;
  if (__builtin_add_overflow(size_, n, &newSize)) {
    Allocator::reportOverflow(status);
    return;
  }
  if (n == 0) return;
  const size_t index = static_cast<size_t>(pos - data_);

  if (newSize <= capacity_) {
    for (size_t slot = size_; slot < newSize; ++slot) ::new (static_cast<void*>(data_ + slot)) T();
    for (size_t slot = size_; slot > index;) {
      --slot;
      data_[slot].swap(data_[slot + n]);
    }
    return;
  }

  const size_t newCapacity = internal::grownCapacity(capacity_, newSize);
  T* fresh = Allocator::allocate(newCapacity, status);
  if (fresh == nullptr) return;
  // Build the new layout; the first copy that leaves an error undoes what was built.
  size_t built = 0;
  for (; built < newSize; ++built) {
    if (built < index) {
      ::new (static_cast<void*>(fresh + built)) T(data_[built], status);
    } else if (built < index + n) {
      ::new (static_cast<void*>(fresh + built)) T();
    } else {
      ::new (static_cast<void*>(fresh + built)) T(data_[built - n], status);
    }
    if (status.isFatal()) {
      ++built;
      break;
    }
  }
  if (status.isFatal()) {
    internal::destroyRange(fresh, fresh + built);
    Allocator::deallocate(fresh);
    return;
  }
  internal::destroyRange(data_, data_ + size_);
  Allocator::deallocate(data_);
  capacity_ = newCapacity;
  data_ = fresh;
}

// Up to N elements in place; never allocates. The caller keeps the size within N.
template <typename T, size_t N>
class FixedVector {
public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  FixedVector() : items_(), size_(0) {}
  FixedVector(const FixedVector& other) : items_(), size_(0) { insert_(begin(), other.begin(), other.end()); }
  FixedVector& operator=(const FixedVector& other) {
    if (this != &other) {
      size_ = 0;
      insert_(begin(), other.begin(), other.end());
    }
    return *this;
  }

  // Inserts [first, last) before pos without any check of the capacity.
  template <typename It>
  void insert_(T* pos, It first, It last) {
    const size_t count = internal::rangeLength(first, last);
    const size_t index = static_cast<size_t>(pos - items_);
    for (size_t source = size_; source > index;) {
      --source;
      items_[source + count] = items_[source];
    }
    for (size_t slot = index; slot < index + count; ++slot, ++first) items_[slot] = *first;
    size_ += count;
  }
  void push_back(const T& value) { insert_(end(), &value, &value + 1); }

  static constexpr size_t capacity() { return N; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t index) { return items_[index]; }
  const T& operator[](size_t index) const { return items_[index]; }
  T* begin() { return items_; }
  T* end() { return items_ + size_; }
  const T* begin() const { return items_; }
  const T* end() const { return items_ + size_; }

private:
  T items_[N];
  uint64_t size_;
};

} // namespace qxhtl
