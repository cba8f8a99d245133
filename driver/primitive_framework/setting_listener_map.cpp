/*
 * Keeps primitives under integer keys in two parallel arrays, where position i of one belongs to
 * position i of the other. Lookups, additions and removals share one linear search whose result
 * equals the array size when the key is absent, and each change then touches both arrays at that
 * same index. The primitives are plain pointers, which nothing here deletes.
 */
#include "primitive_framework/setting_listener_map.h"

#include "platform/status/status_codes.h"

namespace cbak {

namespace {

constexpr char kSourceFile[] = "source/shared/SettingListenerMap/SettingListenerMap";

void fail(int32_t code, tStatus& status, uint64_t line) {
  status.setCode(code, nQX9713K000::nQXAPAL000::kComponentName, kSourceFile, line);
}

} // namespace

size_t SettingListenerMap::indexOf(int32_t key) const {
  size_t index = 0;
  while (index < keys_.size() && keys_[index] != key) ++index;
  return index;
}

iPrimitive* SettingListenerMap::find(int32_t key, bool reportMissing, tStatus& status) const {
  if (status.isFatal()) return nullptr;
  const size_t index = indexOf(key);
  if (index < keys_.size()) return primitives_[index];
  if (reportMissing) fail(nQX9713K000::nQXAPAL000::kStatusResourceNotFound, status, __LINE__);
  return nullptr;
}

void SettingListenerMap::add(int32_t key, iPrimitive* primitive, bool replaceAllowed, tStatus& status) {
  if (status.isFatal()) return;
  if (primitive == nullptr) {
    fail(nQX9713K000::nQXAPAL000::kStatusMalformed, status, __LINE__);
    return;
  }
  const size_t index = indexOf(key);
  if (index < keys_.size()) {
    if (!replaceAllowed) {
      fail(nQX9713K000::nQXAPAL000::kStatusMalformed, status, __LINE__);
      return;
    }
    primitives_[index] = primitive;
    return;
  }
  // Room in both first, so the arrays never fall out of step.
  keys_.reserve(keys_.size() + 1, status);
  primitives_.reserve(primitives_.size() + 1, status);
  // One check covers both reservations: if the second failed, only capacity has changed and the
  // two sizes still match.
  if (status.isFatal()) return;
  keys_.push_back(key, status);
  primitives_.push_back(primitive, status);
}

void SettingListenerMap::remove(int32_t key, tStatus& status) {
  if (status.isFatal()) return;
  const size_t index = indexOf(key);
  if (index == keys_.size()) {
    fail(nQX9713K000::nQXAPAL000::kStatusMalformed, status, __LINE__);
    return;
  }
  // The same index leaves both arrays: removing 7 from keys {5, 7, 9} erases position 1 in each,
  // so 9 and its primitive both move to position 1.
  keys_.erase(keys_.begin() + index);
  primitives_.erase(primitives_.begin() + index);
}

void SettingListenerMap::clear() {
  qxhtl::Vector<int32_t> keys;
  qxhtl::Vector<iPrimitive*> primitives;
  keys_.swap(keys);
  primitives_.swap(primitives);
}

} // namespace cbak
