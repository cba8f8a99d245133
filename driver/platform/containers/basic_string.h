// The driver's owned, growable text. Its buffer is capacity + 1 bytes from the kernel heap, with
// a terminator at size once it exists; every constructed string owns at least 128 bytes. Growth is
// by half the capacity unless more is asked for. Characters compare as signed 8-bit values.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/containers/allocator.h"

namespace qxhtl {

// Has no general definition, so a string of another character type needs its own specialization or
// its own traits.
template <typename Char>
struct CharTraits;

template <>
struct CharTraits<char> {
  using char_type = char;

  static size_t length(const char* text) {
    size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
  }
  static void copy(char* destination, const char* source, size_t count) {
    // Strings without a buffer pass a null pointer with a count of 0, which the memory functions
    // do not permit even for zero bytes.
    if (count != 0) __builtin_memcpy(destination, source, count);
  }
  static void move(char* destination, const char* source, size_t count) {
    if (count != 0) __builtin_memmove(destination, source, count);
  }
  static void fill(char* destination, char value, size_t count) {
    if (count != 0) __builtin_memset(destination, value, count);
  }
  // The casts make the order independent of whether plain char is signed: the byte 0xE9 counts as
  // -23 and sorts before 'A'.
  static bool lt(char a, char b) { return static_cast<signed char>(a) < static_cast<signed char>(b); }
};

// Compares [chars + pos, chars + pos + count) with [other, other + otherCount): -1, 0 or 1. The
// first differing character decides (as a signed 8-bit value); otherwise the shorter range sorts
// first.
int compareCounted(const char* chars, unsigned long pos, unsigned long count, const char* other,
                   unsigned long otherCount);

// A string without a buffer has a null data_ and zero capacity_ and size_; default construction
// and failed construction both leave this state. Otherwise size_ is at most capacity_, and the
// block has one more place for the terminator.
template <typename Char, typename Traits = CharTraits<Char>, typename Allocator = apal::Allocator<Char> >
class BasicString {
public:
  using value_type = Char;
  static constexpr size_t kMinimumCapacity = 127;
  static constexpr size_t npos = SIZE_MAX;

  BasicString() : data_(nullptr), capacity_(0), size_(0) {}
  BasicString(const Char* text, tStatus& status, const Allocator& = Allocator())
      : data_(nullptr), capacity_(0), size_(0) {
    // text must not be null, because its length is read before the status is looked at.
    construct(text, Traits::length(text), status);
  }
  BasicString(const Char* chars, unsigned long count, tStatus& status, const Allocator& = Allocator())
      : data_(nullptr), capacity_(0), size_(0) {
    construct(chars, count, status);
  }
  BasicString(const BasicString& other, tStatus& status, const Allocator& = Allocator());
  // Copying allocates and can fail, so only the form that takes a status is offered.
  BasicString(const BasicString&) = delete;
  BasicString& operator=(const BasicString&) = delete;
  ~BasicString() { Allocator::deallocate(data_); }

  // Room for at least count characters. Returns at once, whatever the status, when the capacity
  // suffices and a buffer exists.
  void reserve(unsigned long count, tStatus& status);
  // Appends [first, last), which may lie within this string.
  BasicString& append(const Char* first, const Char* last, tStatus& status);
  void assign(const Char* chars, unsigned long count, tStatus& status);
  // Removes up to count characters from pos (pos at most size).
  BasicString& erase(unsigned long pos, unsigned long count);
  void resize(unsigned long count, Char fill, tStatus& status);
  // pos at most size, otherPos at most other's size.
  int compare(unsigned long pos, unsigned long count, const BasicString& other, unsigned long otherPos,
              unsigned long otherCount) const;
  int compare(const BasicString& other) const { return compare(0, size_, other, 0, other.size_); }
  bool operator<(const BasicString& other) const { return compare(other) < 0; }
  bool operator==(const BasicString& other) const { return compare(other) == 0; }

  // Exchanges just the three fields, so it cannot fail, and pointers into either buffer stay valid
  // under the other string.
  void swap(BasicString& other) {
    Char* const data = data_;
    const uint64_t capacity = capacity_, size = size_;
    data_ = other.data_;
    capacity_ = other.capacity_;
    size_ = other.size_;
    other.data_ = data;
    other.capacity_ = capacity;
    other.size_ = size;
  }

  // Zero-terminated once a buffer exists; null before.
  const Char* data() const { return data_; }
  Char* data() { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  // The index is not checked. Once a buffer exists, index size() refers to the terminator.
  Char& operator[](size_t index) { return data_[index]; }
  const Char& operator[](size_t index) const { return data_[index]; }
  const Char* begin() const { return data_; }
  const Char* end() const { return data_ + size_; }

private:
  void construct(const Char* chars, size_t count, tStatus& status);

  Char* data_;
  uint64_t capacity_;
  uint64_t size_;
};

template <typename Char, typename Traits, typename Allocator>
void BasicString<Char, Traits, Allocator>::construct(const Char* chars, size_t count, tStatus& status) {
  // A new string has capacity 0, so even a count of 0 allocates the minimum buffer here.
  reserve(count, status);
  if (status.isFatal() || data_ == nullptr) return;
  Traits::copy(data_, chars, count);
  data_[count] = Char();
  size_ = count;
}

template <typename Char, typename Traits, typename Allocator>
BasicString<Char, Traits, Allocator>::BasicString(const BasicString& other, tStatus& status, const Allocator&)
    : data_(nullptr), capacity_(0), size_(0) {
  // Built aside and swapped in only on success; on an error this string stays without a buffer.
  BasicString copy(other.data_, other.size_, status);
  if (status.isNotFatal()) swap(copy);
}

template <typename Char, typename Traits, typename Allocator>
void BasicString<Char, Traits, Allocator>::reserve(unsigned long count, tStatus& status) {
  // The second test lets reserve(0) create the first buffer.
  if (capacity_ >= count && capacity_ != 0) return;
  uint64_t newCapacity = count > kMinimumCapacity ? count : kMinimumCapacity;
  const uint64_t grown = capacity_ + capacity_ / 2;
  // From capacity 127, asking for 128 gives 127 + 63 = 190, while asking for 300 gives 300. The
  // first comparison discards a sum that has wrapped around.
  if (grown > capacity_ && grown >= newCapacity) newCapacity = grown;
  // The extra place for the terminator would make the byte count wrap to 0.
  if (newCapacity == UINT64_MAX) {
    Allocator::reportOverflow(status);
    return;
  }
  if (status.isFatal()) return;
  Char* const fresh = Allocator::allocate(newCapacity + 1, status);
  if (fresh == nullptr) return;
  // The old buffer is released only after its characters are copied, and a failed allocation above
  // leaves it in place.
  Traits::copy(fresh, data_, size_);
  fresh[size_] = Char();
  Allocator::deallocate(data_);
  data_ = fresh;
  capacity_ = newCapacity;
}

template <typename Char, typename Traits, typename Allocator>
BasicString<Char, Traits, Allocator>& BasicString<Char, Traits, Allocator>::append(const Char* first, const Char* last,
                                                                                  tStatus& status) {
  const size_t count = static_cast<size_t>(last - first);
  size_t newSize;
  if (__builtin_add_overflow(size_, count, &newSize)) {
    Allocator::reportOverflow(status);
    return *this;
  }
  // reserve may free the buffer that first points into, so the old start is kept to turn first
  // into an offset. Appending data() + 1 up to data() + 3 then reads from offset 1 of the new
  // buffer.
  const Char* const oldData = data_;
  reserve(newSize, status);
  // An error that was already in the status also stops here, even when the capacity suffices.
  if (status.isFatal()) return *this;
  // A piece of this string itself: read it from where the buffer is now.
  const uintptr_t from = reinterpret_cast<uintptr_t>(first);
  const uintptr_t oldStart = reinterpret_cast<uintptr_t>(oldData);
  if (oldData != nullptr && from >= oldStart && from <= oldStart + size_ * sizeof(Char)) {
    first = data_ + (first - oldData);
  }
  Traits::move(data_ + size_, first, count);
  data_[newSize] = Char();
  size_ = newSize;
  return *this;
}

template <typename Char, typename Traits, typename Allocator>
void BasicString<Char, Traits, Allocator>::assign(const Char* chars, unsigned long count, tStatus& status) {
  if (status.isFatal()) return;
  if (count > capacity_) {
    // The new text is copied while the old buffer still exists, so chars may point into this
    // string.
    BasicString fresh(chars, count, status);
    if (status.isNotFatal()) swap(fresh);
    return; // fresh returns whichever buffer is left over
  }
  if (count == 0) {
    // Without a buffer size_ is 0, so the null data_ is not written.
    if (size_ != 0) data_[0] = Char();
    size_ = 0;
    return;
  }
  // chars may overlap the destination when it is a piece of this string.
  Traits::move(data_, chars, count);
  data_[count] = Char();
  size_ = count;
}

template <typename Char, typename Traits, typename Allocator>
BasicString<Char, Traits, Allocator>& BasicString<Char, Traits, Allocator>::erase(unsigned long pos,
                                                                                 unsigned long count) {
  // A pos beyond size_ would wrap around. With size 10, pos 7 and count 5, available is 3 and
  // count is cut to 3.
  const size_t available = size_ - pos;
  if (count > available) count = available;
  // Also keeps a string without a buffer from reaching the terminator write below.
  if (count == 0) return *this;
  Traits::move(data_ + pos, data_ + pos + count, available - count);
  size_ -= count;
  data_[size_] = Char();
  return *this;
}

template <typename Char, typename Traits, typename Allocator>
void BasicString<Char, Traits, Allocator>::resize(unsigned long count, Char fill, tStatus& status) {
  if (status.isFatal()) return;
  if (count < size_) {
    // erase cuts npos to the tail that exists; the capacity stays as it was.
    erase(count, npos);
    return;
  }
  if (count == size_) return;
  reserve(count, status);
  if (status.isFatal()) return;
  // Only the added characters are filled, overwriting the old terminator, so a new one is set
  // behind them.
  Traits::fill(data_ + size_, fill, count - size_);
  data_[count] = Char();
  size_ = count;
}

template <typename Char, typename Traits, typename Allocator>
int BasicString<Char, Traits, Allocator>::compare(unsigned long pos, unsigned long count, const BasicString& other,
                                                  unsigned long otherPos, unsigned long otherCount) const {
  // Both counts are cut to what follows their positions, so npos can stand for the rest of the
  // string.
  if (count > size_ - pos) count = size_ - pos;
  if (otherCount > other.size_ - otherPos) otherCount = other.size_ - otherPos;
  return compareCounted(data_, pos, count, other.data_ + otherPos, otherCount);
}

// The driver's string.
using String = BasicString<char, CharTraits<char>, apal::Allocator<char> >;
extern template class BasicString<char, CharTraits<char>, apal::Allocator<char> >;

} // namespace qxhtl
