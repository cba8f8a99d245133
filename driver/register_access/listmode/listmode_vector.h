// The growable array list mode keeps its program words and listener lists in.
#pragma once

#if __has_include("platform/containers/vector.h")
#include "platform/containers/vector.h"

namespace listmodek {
// With the container library present this is only another name for its vector; the class below
// replaces it otherwise, so list mode code can use the same calls in both cases.
template <typename T>
using Vector = qxhtl::Vector<T>;
} // namespace listmodek

#else
#include <stddef.h>
#include <stdint.h>

#include "platform/memory/memory.h"
#include "platform/status/status.h"
#include "platform/status/status_codes.h"

namespace listmodek {

// A minimal array of trivially copyable elements with the container library's calls, used until
// that library is part of the build.
template <typename T>
class Vector {
public:
  Vector() = default;
  // Copying is barred because two arrays holding the same block would both free it.
  Vector(const Vector&) = delete;
  Vector& operator=(const Vector&) = delete;
  ~Vector() { nQX9713K000::nQXAPAL000::freeBlock(data_); }

  void reserve(size_t n, nQXAPALS100::tStatus& status) {
    if (status.isFatal() || n <= capacity_) return;
    // Keeps n * sizeof(T) from wrapping to a small size that the copy below would overrun.
    if (n > SIZE_MAX / sizeof(T)) {
      status.setCode(nQX9713K000::nQXAPAL000::kStatusMemoryFull, nQX9713K000::nQXAPAL000::kComponentName,
                     "deps/qxhtl/includes/qxhtl/apal/Allocator", 32);
      return;
    }
    // The old block is freed only after the new one is filled, so a failed allocation leaves the
    // contents intact. Pointers and references into the old block are stale afterwards.
    T* fresh = static_cast<T*>(nQX9713K000::nQXAPAL000::allocateWithStatus(n * sizeof(T), status));
    if (fresh == nullptr) return;
    for (size_t i = 0; i < size_; ++i) fresh[i] = data_[i];
    nQX9713K000::nQXAPAL000::freeBlock(data_);
    data_ = fresh;
    capacity_ = n;
  }
  void push_back(const T& value, nQXAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    // Grown by push_back alone, the capacity runs 4, 6, 9, 13, 19.
    if (size_ == capacity_) reserve(capacity_ == 0 ? 4 : capacity_ + capacity_ / 2, status);
    if (status.isFatal()) return;
    data_[size_++] = value;
  }
  // Moves the tail down over the gap: erasing positions 1 and 2 of five elements moves 3 and 4 to
  // 1 and 2 and leaves a size of 3. The capacity stays, so clearing keeps the storage.
  T* erase(T* first, T* last) {
    T* destination = first;
    for (T* source = last; source != end(); ++source, ++destination) *destination = *source;
    size_ = static_cast<size_t>(destination - data_);
    return first;
  }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  // The index is not checked; it must be below size().
  T& operator[](size_t index) { return data_[index]; }
  const T& operator[](size_t index) const { return data_[index]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

private:
  size_t capacity_ = 0;
  size_t size_ = 0;
  T* data_ = nullptr;
};

} // namespace listmodek
#endif
