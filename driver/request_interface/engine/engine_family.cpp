/*
 * Copies the path elements a caller names by address and count into a local path, bounding the
 * size before anything is allocated; bindContext creates session contexts from the result.
 */
#include "request_interface/engine/engine_family.h"

namespace nQX9713K000 {
namespace nEngineFamilies {

static_assert(sizeof(qxifw::PathElement) == 4);

bool readPath(const nQXAPAL000::tEventDescriptor& descriptor, uint64_t address, uint32_t count, tPath& path,
              tStatus& status) {
  if (status.isFatal()) return false;
  const uint64_t bytes = uint64_t{count} * sizeof(qxifw::PathElement);
  if (bytes > kRequestCopyCap) {
    fail(nQXAPAL000::kStatusInvalidParameter, status, __LINE__);
    return false;
  }
  path.resize(count, qxifw::PathElement{0, 0}, status);
  if (status.isFatal()) return false;
  // Reached after the resize, so count 0 yields an empty path and the address is never used.
  if (count == 0) return true;
  const nQXAPAL000::tUserBuffer caller = requestBuffer(descriptor, address, count, sizeof(qxifw::PathElement), status);
  caller.read(0, path.data(), bytes, status);
  return status.isNotFatal();
}

} // namespace nEngineFamilies
} // namespace nQX9713K000
