// Caller arrays for one request: count records copied from caller memory into a kernel array (each
// value-initialised first), handed to the serving object, then freed. At most kRequestCopyCap bytes
// are copied per array; more gives -52005 before anything is allocated. A count of 0 reads nothing
// and gives an empty array that is not null.
#pragma once

#include <stdint.h>

#include <new>

#include "platform/device/event_descriptor.h"
#include "platform/memory/memory.h"
#include "platform/status/status.h"
#include "platform/status/status_codes.h"
#include "request_interface/request_frame.h"

namespace nQX9713K000 {

namespace nCallerArrays {
inline constexpr char kFile[] = "source/qx9713k/IoctlCollection";

// -52005 unless count records of unit bytes fit under the copy cap.
inline bool withinCap(uint64_t count, uint64_t unit, nQXAPAL000::tStatus& status) {
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(count, unit, &bytes) || bytes > kRequestCopyCap) {
    status.setCode(nQXAPAL000::kStatusInvalidParameter, nQXAPAL000::kComponentName, kFile, __LINE__);
    return false;
  }
  return true;
}
} // namespace nCallerArrays

template <class T>
class tCallerArray {
public:
  // An array of count records, not read from the caller (results, samples); null on an error.
  tCallerArray(uint64_t count, nQXAPAL000::tStatus& status) : data_(nullptr), count_(count) { allocate(status); }
  // count records read from the caller's address.
  tCallerArray(const nQXAPAL000::tEventDescriptor& descriptor, uint64_t address, uint64_t count,
               nQXAPAL000::tStatus& status)
      : data_(nullptr), count_(count) {
    allocate(status);
    if (data_ == nullptr || count_ == 0) return;
    requestBuffer(descriptor, address, count_, sizeof(T), status).read(0, data_, count_ * sizeof(T), status);
  }
  ~tCallerArray() {
    if (data_ != &empty_) nQXAPAL000::freeBlock(data_);
  }
  tCallerArray(const tCallerArray&) = delete;
  tCallerArray& operator=(const tCallerArray&) = delete;

  T* get() const { return data_; }
  uint32_t count() const { return static_cast<uint32_t>(count_); }

  // Writes the whole array to the caller's buffer of size bytes, only while the status is clean.
  void writeTo(const nQXAPAL000::tEventDescriptor& descriptor, uint64_t address, uint64_t size,
               nQXAPAL000::tStatus& status) const {
    if (status.isFatal() || count_ == 0) return;
    requestBuffer(descriptor, address, size, 1, status).write(0, data_, count_ * sizeof(T), status);
  }

private:
  void allocate(nQXAPAL000::tStatus& status) {
    if (status.isFatal() || !nCallerArrays::withinCap(count_, sizeof(T), status)) return;
    if (count_ == 0) {
      data_ = &empty_;
      return;
    }
    void* block = nQXAPAL000::allocateWithStatus(count_ * sizeof(T), status);
    if (block == nullptr) return;
    data_ = static_cast<T*>(block);
    for (uint64_t i = 0; i < count_; ++i) ::new (static_cast<void*>(data_ + i)) T();
  }

  T* data_;
  uint64_t count_;
  T empty_{};
};

// Copies an array of count records of T from the caller, hands it to serve(array, count) and frees
// it: the shape of every configuration request that carries a list.
template <class T, class Serve>
void withCallerArray(const nQXAPAL000::tEventDescriptor& descriptor, uint64_t address, uint64_t count,
                     nQXAPAL000::tStatus& status, Serve&& serve) {
  tCallerArray<T> array(descriptor, address, count, status);
  if (status.isNotFatal()) serve(array.get(), array.count());
}

} // namespace nQX9713K000
