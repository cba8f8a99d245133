#include "platform/sync/mutex.h"

#include "platform/status/status_codes.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {

constexpr const char kFile[] = "deps/qxapal/includes/qxapal/quarks/synchronization";
constexpr uint64_t kCreateLine = 884;

nQXKAL100_tThread* loadOwner(nQXKAL100_tThread* const& owner) { return __atomic_load_n(&owner, __ATOMIC_RELAXED); }
void storeOwner(nQXKAL100_tThread*& owner, nQXKAL100_tThread* value) { __atomic_store_n(&owner, value, __ATOMIC_RELAXED); }

} // namespace

tMutex::tMutex(tStatus& status) : handle_(nullptr), owner_(nullptr), depth_(0), waiters_(0), turns_(0) {
  if (status.isFatal()) return;
  handle_ = nQXKAL150_createMutex();
  if (handle_ == nullptr) status.setCode(kStatusMemoryFull, kComponentName, kFile, kCreateLine);
}

tMutex::~tMutex() { nQXKAL150_destroyMutex(handle_); }

uint32_t tMutex::acquire() { return acquireAs(nQXKAL100_getThreadHandle()); }

uint32_t tMutex::acquireAs(nQXKAL100_tThread* self) {
  if (loadOwner(owner_) != self) {
    __atomic_add_fetch(&waiters_, 1, __ATOMIC_SEQ_CST);
    nQXKAL150_acquireMutex(handle_);
    storeOwner(owner_, self);
    // Only the owner moves the turns: a plain store, which costs an acquisition no locked operation.
    __atomic_store_n(&turns_, __atomic_load_n(&turns_, __ATOMIC_RELAXED) + 1, __ATOMIC_RELEASE);
    __atomic_sub_fetch(&waiters_, 1, __ATOMIC_SEQ_CST);
  }
  return ++depth_;
}

void tMutex::release() {
  if (--depth_ != 0) return;
  storeOwner(owner_, nullptr);
  nQXKAL150_releaseMutex(handle_);
}

void tMutex::yieldToWaiters() {
  // Below the outermost level the mutex cannot be let go: nothing to yield.
  if (depth_ != 1) return;
  const uint32_t turn = __atomic_load_n(&turns_, __ATOMIC_SEQ_CST);
  release();
  // A thread counted in waiters_ takes the mutex without anything else: the poll ends once it has.
  while (__atomic_load_n(&waiters_, __ATOMIC_SEQ_CST) != 0 && __atomic_load_n(&turns_, __ATOMIC_SEQ_CST) == turn) {
    nQXKAL200_yield();
  }
  acquire();
}

} // namespace nQX9713K000::nQXAPAL000
