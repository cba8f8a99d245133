// The PCI slot path: the function's position in the bus hierarchy as a text, the domain and root
// index followed by one device-and-function byte per bridge above the function and one for the
// function itself ("0000:00:E0:00:40:00").
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/containers/platform_containers.h"
#include "platform/pci/pci_function_record.h"
#include "platform/status/status.h"

namespace nQX9713K000::nQXAPAL000 {

class tSlotPath {
public:
  // Device-and-function bytes a path may hold; more stops the system.
  static constexpr size_t kMaxBytes = 256;
  using tBytes = tArray<unsigned char, kMaxBytes>;

  tSlotPath() {}
  tSlotPath(const tSlotPath&) = delete;
  tSlotPath& operator=(const tSlotPath&) = delete;

  // Walks the platform's bridges and formats the path. -52000 when the text cannot be stored.
  void build(const tPCIFunctionRecord& record, tStatus& status);

  // "" until built.
  const char* getText() const { return text_.data() != nullptr ? text_.data() : ""; }

private:
  tBasicString<char> text_;
};

} // namespace nQX9713K000::nQXAPAL000
