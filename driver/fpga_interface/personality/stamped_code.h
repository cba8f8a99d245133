// A 32-bit value every session of a device shares (FPGA attribute 1, the refusal code), read and set
// without a lock. Beside the value the word counts its sets, so that a take-back puts the value
// before back only when no set came since, also one that left the same value.
#pragma once

#include <stdint.h>

namespace qxvyr {

class StampedCode {
public:
  explicit StampedCode(uint32_t initial) : word_(initial) {}
  StampedCode(const StampedCode&) = delete;
  StampedCode& operator=(const StampedCode&) = delete;

  uint32_t value() const { return static_cast<uint32_t>(__atomic_load_n(&word_, __ATOMIC_SEQ_CST)); }
  int32_t code() const { return static_cast<int32_t>(value()); }
  // Sets the value and returns the word this set left, for restore; the value before in *before.
  uint64_t set(uint32_t value, uint32_t* before = nullptr) {
    uint64_t seen = __atomic_load_n(&word_, __ATOMIC_SEQ_CST);
    uint64_t next;
    do {
      next = (((seen >> 32) + 1) << 32) | value;
    } while (!__atomic_compare_exchange_n(&word_, &seen, next, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
    if (before != nullptr) *before = static_cast<uint32_t>(seen);
    return next;
  }
  // Back to before, unless another set came since the one that left the word set.
  void restore(uint64_t set, uint32_t before) {
    const uint64_t back = (((set >> 32) + 1) << 32) | before;
    __atomic_compare_exchange_n(&word_, &set, back, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  }

private:
  uint64_t word_;
};

// What one set of a stamped value left, for its take-back.
struct StampedSet {
  uint64_t word = 0;
  uint32_t before = 0;
  bool done = false;
};

} // namespace qxvyr
