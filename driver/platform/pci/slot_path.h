// The PCI slot path: the function's position in the bus hierarchy as a text, the domain and root
// index followed by one device-and-function byte per bridge above the function and one for the
// function itself ("0000:00:E0:00:40:00").
#pragma once

#include <stdint.h>

#include "platform/pci/pci_function_record.h"
#include "platform/status/status.h"

namespace nQX9713K000::nQXAPAL000 {

class tSlotPath {
public:
  static constexpr uint32_t kMaxBytes = 256;

  tSlotPath() : count_(0), text_(nullptr) {}
  ~tSlotPath() { clear(); }
  tSlotPath(const tSlotPath&) = delete;
  tSlotPath& operator=(const tSlotPath&) = delete;

  // Walks the platform's bridges. -52000 when the text cannot be allocated.
  void build(const tPCIFunctionRecord& record, tStatus& status);
  void clear();

  // "" until built.
  const char* getText() const { return text_ != nullptr ? text_ : ""; }
  uint32_t getByteCount() const { return count_; }
  const uint8_t* getBytes() const { return bytes_; }

  // Adds one byte; more than kMaxBytes stops the system.
  void append(uint8_t byte);

private:
  uint8_t bytes_[kMaxBytes];
  uint32_t count_;
  char* text_;
};

} // namespace nQX9713K000::nQXAPAL000
