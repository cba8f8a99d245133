// DMA memory: a kernel-layer page list with its size.
#pragma once

#include <stdint.h>

#include "qxkal/kal.h"

namespace nQX9713K000::nQXAPAL000 {

class tPageList {
public:
  tPageList() : size_(0), offset_(0), handle_(nullptr) {}

  // Size in bytes (whole pages), offset of the buffer's start in the list, the kernel layer's list.
  uint64_t getSize() const { return size_; }
  uint64_t getOffset() const { return offset_; }
  nQXKAL220_tPageList* getHandle() const { return handle_; }
  bool isEmpty() const { return handle_ == nullptr; }

  void set(nQXKAL220_tPageList* handle, uint64_t size, uint64_t offset) {
    handle_ = handle;
    size_ = size;
    offset_ = offset;
  }
  void clear() { set(nullptr, 0, 0); }

private:
  uint64_t size_;
  uint64_t offset_;
  nQXKAL220_tPageList* handle_;
};

} // namespace nQX9713K000::nQXAPAL000
