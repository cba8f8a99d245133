#include "platform/containers/shared_ptr.h"

namespace qxhtl::internal {

void SharedPtrStorageBase::releaseObjRef() {
  if (__atomic_fetch_sub(&objectReferences_, 1, __ATOMIC_ACQ_REL) != 1) return;
  deallocObj();
  // Without weak pointers the storage count is still 1 here, which spares the atomic operation.
  if (__atomic_load_n(&storageReferences_, __ATOMIC_ACQUIRE) == 1 ||
      __atomic_fetch_sub(&storageReferences_, 1, __ATOMIC_ACQ_REL) == 1) {
    deallocSelf();
  }
}

} // namespace qxhtl::internal
