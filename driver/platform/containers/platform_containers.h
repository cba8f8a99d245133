// The platform library's own small containers: tArray, an array of fixed capacity that never
// allocates, and tBasicString, an owned text with an exact reservation whose buffer carries the
// operator new header.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/log/qxsdbg.h"
#include "platform/status/status.h"
#include "platform/status/status_codes.h"

namespace nQX9713K000::nQXAPAL000 {

namespace internal {
inline constexpr char kArrayFile[] = "deps/qxapal/includes/qxapal/protons/containers/tArray";
inline constexpr int32_t kArrayOverflowLine = 456;
inline constexpr char kBasicStringFile[] = "deps/qxapal/includes/qxapal/protons/containers/tBasicString";
inline constexpr uint64_t kBasicStringFailedLine = 1641;

// Blocks of the plain operator new[] form (null on failure) and the matching delete[].
void* allocateHeaderedBlock(size_t bytes);
void freeHeaderedBlock(void* block);
} // namespace internal

// N items in place followed by the size. Exceeding N is a fatal assertion.
template <typename T, size_t N>
class tArray {
public:
  static constexpr size_t kMaxSize = N;

  tArray() : _items(), _size(0) {}

  // Opens a gap of n items at pos (pos at most the size); the size stays. The caller writes the
  // n items into [pos, pos + n) and adds n to _size.
  void _insert(unsigned long pos, unsigned long n) {
    if (n > kMaxSize - _size) {
      fatalAssert(internal::kArrayFile, internal::kArrayOverflowLine, "ASSERT(_size+n <= kMaxSize)", nullptr);
    }
    for (size_t index = _size; index < _size + n; ++index) _items[index] = T();
    for (size_t index = _size; index > pos;) {
      --index;
      _items[index + n] = _items[index];
    }
  }
  size_t size() const { return _size; }
  T* data() { return _items; }
  const T* data() const { return _items; }
  T& operator[](size_t index) { return _items[index]; }
  const T& operator[](size_t index) const { return _items[index]; }

  T _items[N];
  uint64_t _size;
};

// The string's stateless allocator: the plain operator new form, so the block carries the
// operator new header and null reports a failure.
template <typename T>
struct tAllocator {
  static T* allocate(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(internal::allocateHeaderedBlock(count * sizeof(T)));
  }
  static void deallocate(T* block) { internal::freeHeaderedBlock(block); }
};

// An owned text. A failed reservation sets the failed flag, which assign reports as -52000.
template <typename Char, typename Allocator = tAllocator<Char> >
class tBasicString {
public:
  tBasicString() : data_(nullptr), capacity_(0), size_(0), failed_(false) {}
  tBasicString(const tBasicString&) = delete;
  tBasicString& operator=(const tBasicString&) = delete;
  ~tBasicString() { Allocator::deallocate(data_); }

  // Room for exactly n characters.
  void reserve(unsigned long n) {
    if (n == SIZE_MAX) {
      failed_ = true;
      return;
    }
    if (n <= capacity_) return;
    Char* const fresh = Allocator::allocate(n + 1);
    if (fresh == nullptr) {
      failed_ = true;
      return;
    }
    for (size_t index = 0; index < size_; ++index) fresh[index] = data_[index];
    fresh[size_] = Char();
    Allocator::deallocate(data_);
    data_ = fresh;
    capacity_ = n;
  }

  // Replaces the contents by the zero-terminated text. A failed reservation keeps the old
  // contents and reports -52000.
  void assign(const Char* text, tStatus& status);

  // Zero-terminated once a buffer exists; null before.
  const Char* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool failed() const { return failed_; }

private:
  void swap(tBasicString& other) {
    Char* const data = data_;
    const uint64_t capacity = capacity_, size = size_;
    const bool failed = failed_;
    data_ = other.data_;
    capacity_ = other.capacity_;
    size_ = other.size_;
    failed_ = other.failed_;
    other.data_ = data;
    other.capacity_ = capacity;
    other.size_ = size;
    other.failed_ = failed;
  }

  Char* data_;
  uint64_t capacity_;
  uint64_t size_;
  bool failed_;
};

template <typename Char, typename Allocator>
void tBasicString<Char, Allocator>::assign(const Char* text, tStatus& status) {
  if (status.isFatal()) return;
  // The flag reports this assignment's own reservation, not one that failed before.
  failed_ = false;
  size_t length = 0;
  while (text[length] != Char()) ++length;

  if (length == 0) {
    if (size_ != 0) {
      data_[0] = Char();
      size_ = 0;
    }
  } else if (length <= capacity_) {
    for (size_t index = 0; index < length; ++index) data_[index] = text[index];
    data_[length] = Char();
    size_ = length;
  } else {
    tBasicString fresh;
    fresh.reserve(length);
    if (!fresh.failed_) {
      for (size_t index = 0; index < length; ++index) fresh.data_[index] = text[index];
      fresh.data_[length] = Char();
      fresh.size_ = length;
    }
    if (fresh.failed_) {
      failed_ = true;
    } else {
      swap(fresh);
    }
    // fresh returns whichever buffer is left over.
  }

  if (failed_) status.setCode(kStatusMemoryFull, kComponentName, internal::kBasicStringFile, internal::kBasicStringFailedLine);
}

} // namespace nQX9713K000::nQXAPAL000
