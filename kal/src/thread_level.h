// The processor level of the calling thread as the platform layer tracks it: raised while the
// thread holds a spin lock. Blocking calls check it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qxkal/kal.h"

namespace kalsim::detail {

enum Level : uintptr_t { kLevelThread = 0, kLevelDpc = 1, kLevelInterrupt = 2 };

// The calling thread's level; raise returns the previous one, restore puts one back.
uintptr_t currentLevel();
uintptr_t raiseLevel(uintptr_t level);
void restoreLevel(uintptr_t level);

// Halts (as a kernel would stop) when the calling thread is above thread level.
void requireThreadLevel(const char* operation);

// Wake-ups of single-use events released while the thread holds a spin lock take effect when it
// lets go of its last one, as a kernel reschedules only then: the woken thread does not run into
// the lock the releaser still holds. restoreLevel calls this on the way back to thread level.
void flushDeferredWakes();
// Whether the calling thread holds a wake-up back: with none, the way back to thread level has
// nothing to flush.
extern constinit thread_local bool tWakesDeferred;

// Marks the calling thread as waiting for a kernel mutex another thread holds, or no longer.
void setWaitingForMutex(bool waiting);
// What the calling thread holds: a kernel mutex taken, one let go.
void noteMutexTaken(nQXKAL150_tMutex* mutex);
void noteMutexReleased(nQXKAL150_tMutex* mutex);
// Before a wait without a limit (limitMs kNoLimit), or with one longer than any a caller can choose
// (kalsim::waitcheck::kMaximumCallerWaitMs): a thread that holds a kernel mutex then is checked.
inline constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
void checkUnlimitedWait(const char* operation, uint32_t limitMs = kNoLimit);

// The calling thread has taken the kernel mutex it waited for: it stops here while a test asks it to
// (kalsim::threads::stopAfterMutexWait).
void afterMutexWait();

// The return addresses of the calling thread's callers from frame on, innermost first, as far as
// frame pointers lead; the rest are 0. The number found.
int callersFrom(uintptr_t frame, uintptr_t* returns, int count);
// Whether one of the return addresses (0 ends them) lies in the function named: qualified, without
// its parameters, as kalsim::threads::isBlockedIn takes it.
bool oneIsIn(const uintptr_t* returns, int count, const char* function);
// The names of the functions the return addresses lie in, innermost first (unknown ones left out).
std::vector<std::string> namesOf(const uintptr_t* returns, int count);

} // namespace kalsim::detail
