/*
 * Copies between kernel memory and a caller's buffer. Both directions take the same path: a fatal
 * status ends the call, the range is checked, then one kernel-layer copy runs and its result is
 * translated into the status.
 */
#include "platform/device/user_buffer.h"

#include "platform/status/status_codes.h"
#include "qxkal/kal.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {
constexpr const char kFile[] = "deps/qxapal/includes/qxapal/protons/memory/linux-2.4K/tUserBuffer";
}

void tUserBuffer::read(uint64_t offset, void* destination, uint64_t size, tStatus& status) const {
  if (status.isFatal()) return;
  // Must come before the cast below, which would cut a size of 4 GiB to 0. In a 16-byte buffer,
  // offset 12 with size 4 passes and size 5 is refused.
  if (!covers(offset, size)) {
    status.setCode(kStatusInvalidParameter, kComponentName, kFile, 41);
    return;
  }
  const int32_t result =
      nQXKAL100_replicateInboundIOControlBuffer(destination, address_ + offset, static_cast<uint32_t>(size));
  translateStatus(result, status, kFile, 44);
}

void tUserBuffer::write(uint64_t offset, const void* source, uint64_t size, tStatus& status) const {
  if (status.isFatal()) return;
  if (!covers(offset, size)) {
    status.setCode(kStatusInvalidParameter, kComponentName, kFile, 54);
    return;
  }
  const int32_t result =
      nQXKAL100_replicateOutboundIOControlBuffer(address_ + offset, source, static_cast<uint32_t>(size));
  translateStatus(result, status, kFile, 57);
}

} // namespace nQX9713K000::nQXAPAL000
