// Basecard setting keys and the primitive listening under each: two arrays kept in step, searched
// from the front; keys are unique. No lock: its manager's callers serialise it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/containers/vector.h"
#include "primitive_framework/primitive.h"

namespace cbak {

class SettingListenerMap {
public:
  SettingListenerMap() = default;
  SettingListenerMap(const SettingListenerMap&) = delete;
  SettingListenerMap& operator=(const SettingListenerMap&) = delete;

  // The first matching key's primitive; none: null, and -52006 when reportMissing is set.
  iPrimitive* find(int32_t key, bool reportMissing, tStatus& status) const;
  // A null primitive: -52003. A present key: replaced when allowed, else -52003. Else appended.
  void add(int32_t key, iPrimitive* primitive, bool replaceAllowed, tStatus& status);
  // Removes key and its primitive, keeping the others' order; absent: -52003.
  void remove(int32_t key, tStatus& status);
  // Frees both arrays.
  void clear();

  size_t size() const { return keys_.size(); }
  int32_t keyAt(size_t index) const { return keys_[index]; }
  iPrimitive* primitiveAt(size_t index) const { return primitives_[index]; }

private:
  // Index of key, or size() when absent.
  size_t indexOf(int32_t key) const;

  qxhtl::Vector<int32_t> keys_;
  qxhtl::Vector<iPrimitive*> primitives_;
};

} // namespace cbak
