// Control surface of the user-space platform layer: time, fault injection, the captured kernel
// log, the halt, and what the driver registered. Tests and the command-line tool use it; the
// driver never includes it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "qxkal/kal.h"

namespace kalsim {

// ---- Time -------------------------------------------------------------------------------------
// Real time follows the machine's monotonic clock. Virtual time moves only when the platform is
// asked to wait: a sleep or an expiring timed wait advances it at once, and each read of the clock
// advances it by a small step, so that loops which poll without sleeping still reach a deadline.
enum class TimeMode { Real, Virtual };

namespace clock {
void setMode(TimeMode mode);
TimeMode mode();
// Nanoseconds on the platform's monotonic clock.
uint64_t nowNs();
// Nanoseconds without the per-read step (for diagnostics and tests).
uint64_t peekNs();
void sleepNs(uint64_t ns);
void advanceNs(uint64_t ns);
// The step a read of the virtual clock adds (default 1 microsecond).
void setReadStepNs(uint64_t ns);
// Sleeps taken through sleepNs (the platform's sleeping waits) since the last reset (kalsim::reset),
// and their time.
uint64_t sleepCount();
uint64_t sleptNs();
void resetSleeps();

// Waits on condition until predicate holds or timeoutNs passes on the platform clock. In virtual
// time the real wait is short; if the predicate still fails, the clock jumps to the deadline.
bool waitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, uint64_t timeoutNs,
             const std::function<bool()>& predicate);
} // namespace clock

// Restores real or virtual time at the end of a scope.
class ScopedTimeMode {
public:
  explicit ScopedTimeMode(TimeMode mode) : previous_(clock::mode()) { clock::setMode(mode); }
  ~ScopedTimeMode() { clock::setMode(previous_); }
  ScopedTimeMode(const ScopedTimeMode&) = delete;
  ScopedTimeMode& operator=(const ScopedTimeMode&) = delete;

private:
  TimeMode previous_;
};

// ---- Fault injection --------------------------------------------------------------------------
enum class FaultPoint {
  Allocation,            // nQXKAL100_malloc returns null
  CopyFromCaller,        // copying an ioctl buffer from the caller fails
  CopyToCaller,          // copying an ioctl buffer to the caller fails
  DriverRegistration,    // nQXKAL200_registerDriver refuses
  BusRegistration,       // nBDS_registerDriver refuses
  InterfaceRegistration, // a device interface cannot be registered
  PropertyRegistration,  // a property cannot be registered
  MutexCreation,         // nQXKAL150_createMutex returns null
  SpinLockCreation,      // nQXKAL100_createSpinLock returns null
  ThreadCreation,        // nQXKAL250_createNamedThread fails (with the code given)
  SocketBuffer,          // a kernel socket buffer cannot be made
  SocketSend,            // a kernel socket send fails
  PageList,              // a page list cannot be allocated
  UserPages,             // user memory cannot be locked into a page list
  ScatterGatherList,     // a scatter-gather list cannot be made
  DmaMapping,            // mapping a page list for device access fails
  UserMapping,           // mapping into a user process fails
  ConfigAccess,          // a PCI configuration read or write fails
  InterruptReservation,  // an interrupt cannot be reserved
  PhysicalMapping,       // physical address space cannot be mapped into the kernel
  NodeCreation,          // the bus services cannot create a child node
  WorkerThread,          // the bus services cannot add a worker thread
  IdleIdCreation,        // the idle tracker cannot create an identifier
  // The stream kernel's points: an error code refuses the call; a positive code is a warning, the
  // call done and the code answered.
  StreamDeviceRegistration,     // the stream kernel refuses a device (with the code given)
  StreamDeviceUnregistration,   // ... the unregistration of a device
  StreamEndpointRegistration,   // ... an endpoint
  StreamEndpointUnregistration, // ... the unregistration of an endpoint
  StreamDisable,                // ... to disable an endpoint's stream
  StreamRemoval,                // ... to take an endpoint out of its streams
  PortAccess,                   // an I/O-port read or write fails
  Count
};

namespace faults {
// The nth call (1 = the next one) through the point fails, once. code is the kernel-layer code the
// failing call reports where it reports one.
void failNth(FaultPoint point, uint64_t nth, int32_t code = nQXKAL_kStatusKernelFailure);
// Every call from the nth on fails, until cleared.
void failFrom(FaultPoint point, uint64_t nth, int32_t code = nQXKAL_kStatusKernelFailure);
void clear(FaultPoint point);
void clearAll();
// Calls made through the point since the last clear.
uint64_t calls(FaultPoint point);
// Used by the platform: counts the call and tells whether it fails (and with which code).
bool shouldFail(FaultPoint point, int32_t* code = nullptr);
} // namespace faults

// ---- Threads ----------------------------------------------------------------------------------
// Every thread that calls into the platform layer has a handle (nQXKAL100_getThreadHandle), also
// threads the layer did not create. A handle stays valid until its thread is joined (or, for a
// thread the layer did not create, until it ends).
namespace threads {
// Interrupts the thread, as a signal would: its current or next interruptible wait on a single-use
// event returns a negative code (unless the event was already released), which consumes the
// interruption. False when the handle names no live thread.
bool interrupt(nQXKAL100_tThread* thread);
// Whether the thread is blocked in a wait on a single-use event now.
bool isBlocked(nQXKAL100_tThread* thread);
// Whether it is blocked now in such a wait made by the function named (qualified, without its
// parameters: "qxvyr::Session::waitOnIrqs"), directly or through what it called: the wait a test
// means, not any other the thread passes through. Frames found through the frame pointers.
bool isBlockedIn(nQXKAL100_tThread* thread, const char* function);
// The functions of the wait it is blocked in now, innermost first (empty when not blocked): for a
// test's message.
std::vector<std::string> blockedIn(nQXKAL100_tThread* thread);
// Waits (in real time, at most realTimeoutMs) until the thread is blocked in a wait on a
// single-use event, or until count threads are. False when the time ran out.
bool waitUntilBlocked(nQXKAL100_tThread* thread, uint64_t realTimeoutMs = 10000);
bool waitUntilBlockedCount(size_t count, uint64_t realTimeoutMs = 10000);
// Whether the thread waits now for a kernel mutex that another thread holds.
bool waitsForMutex(nQXKAL100_tThread* thread);
// The thread, once it has taken a kernel mutex it had to wait for (the next one), stops there
// holding it until letGoAfterMutexWait: a test's hold between a lock and what the thread does next,
// where no activity lies. letGoAfterMutexWait also takes back a stop that has not come yet.
void stopAfterMutexWait(nQXKAL100_tThread* thread);
bool waitUntilStoppedAfterMutexWait(nQXKAL100_tThread* thread, uint64_t realTimeoutMs = 10000);
bool isStoppedAfterMutexWait(nQXKAL100_tThread* thread);
void letGoAfterMutexWait(nQXKAL100_tThread* thread);
// The name the thread was created with ("" for a thread the layer did not create).
std::string name(nQXKAL100_tThread* thread);
// Threads created through nQXKAL250_createNamedThread and not joined yet.
size_t unjoinedCount();
// Drops every pending interruption.
void clearInterrupts();
} // namespace threads

// ---- Kernel mutexes ---------------------------------------------------------------------------
namespace mutexes {
enum class Step { Acquiring, Acquired, Releasing };
// A test hook: told on the thread itself when it is about to acquire a kernel mutex (before it may
// wait for it), once it holds it, and when it is about to release it. The observer may keep the
// thread there for a while (to hold it at that point); null removes it. Set it while no other
// thread calls into the layer.
void setObserver(std::function<void(const nQXKAL150_tMutex* mutex, Step step)> observer);
} // namespace mutexes

// ---- Spin locks -------------------------------------------------------------------------------
namespace spinLocks {
using Step = mutexes::Step;
// The same hook for spin locks, at any level: told before the thread raises its level and spins for
// one, once it holds it, and before it lets it go. An observer that keeps a thread holding a spin lock
// keeps every other thread that wants it spinning.
void setObserver(std::function<void(const nQXKAL100_tSpinLock* lock, Step step)> observer);
} // namespace spinLocks

// The microseconds per tick of the system timer (nQXKAL100_getTimerInterval).
inline constexpr uint32_t kTimerIntervalUs = 4000;

// ---- Waits without a limit under a kernel mutex ------------------------------------------------
// A thread that begins a wait without a limit (a single-use event waited for without a time limit,
// or with one longer than any a caller of the driver can choose, interruptible or not, or a thread's
// join) while it holds a kernel mutex breaks the driver's rule that no path which ends or feeds such
// a wait needs a lock someone holds while waiting for it, unless the wait is one of the exceptions
// that kal/src/wait_check.cpp lists with their reasons (recognised by the functions that wait, found
// through the frame pointers and the program's symbol table, and by the functions that took each
// mutex the thread holds). A violation halts (as nQXKAL250_halt), or is only recorded.
namespace waitcheck {
// The longest limit a caller of the driver can choose for a wait it asks for (the driver's own
// kMaximumCallerWaitMs); a longer one counts as none.
inline constexpr uint32_t kMaximumCallerWaitMs = 10000;
enum class Mode { Halt, Record };
// kalsim::reset sets Halt and clears what was recorded.
void setMode(Mode mode);
// Recorded since the last clear: the wait, how many mutexes, and its callers (innermost first).
std::vector<std::string> violations();
void clear();
} // namespace waitcheck

// ---- Activity ---------------------------------------------------------------------------------
// Simulated devices that run work the driver left for them (rings filled with plain stores) catch
// up whenever the driver calls into the platform. Register accesses reach them directly; yields and
// sleeps are announced here.
namespace activity {
using Listener = std::function<void()>;
// Returns a token for removeListener.
uint64_t addListener(Listener listener);
// No call of the listener starts once this begins, and it returns when no call of it is in flight
// on another thread: what the listener captures may go then. A second removal of the same token
// waits as the first does. Calls on the remover's own thread (a listener removing itself from inside
// its call) are not waited for. One exception, to keep removals from waiting for each other: a
// removal made from inside listener calls that would wait for a removal waiting (directly or through
// others) for one of those calls returns without waiting, so the listener it removes may still be
// running on other threads. The listener is destroyed outside the layer's lock, so what it captures
// may announce activity as it goes. Do not remove a listener while holding what one of its calls may
// wait for.
void removeListener(uint64_t token);
// Calls every listener (the platform does this on each yield and sleep).
void notify();
} // namespace activity

// ---- Kernel log -------------------------------------------------------------------------------
namespace log {
// Every text the driver printed to the debugger, in order.
std::vector<std::string> lines();
// The captured texts joined.
std::string text();
void clear();
// Also write each text to standard error.
void setEcho(bool echo);
// Calls of the bounded formatter (nQXKAL100_vsnPrintf) since the start.
uint64_t formatterCalls();
} // namespace log

// ---- Halt -------------------------------------------------------------------------------------
// Called for nQXKAL250_halt. The default prints the reason and aborts the process, as a real halt
// stops the system; a handler that returns gets the same. The driver has no unwind tables, so a
// handler must not throw through it: tests of a halt are death tests.
using HaltHandler = std::function<void(const char* component, const char* file, int32_t line, const char* message)>;
void setHaltHandler(HaltHandler handler);

// ---- Memory -----------------------------------------------------------------------------------
namespace heap {
// Blocks the driver holds from the kernel heap now.
uint64_t outstandingBlocks();
// Blocks the driver has taken from the kernel heap since the program started.
uint64_t allocations();
// Size passed to the most recent nQXKAL100_malloc, and the block returned.
uint64_t lastRequestSize();
const void* lastBlock();
// The block most recently freed.
const void* lastFreed();
// Told every block the driver frees, on the freeing thread, until set to null (a test hook).
void setFreeObserver(std::function<void(const void* block)> observer);
} // namespace heap

// ---- What the driver registered ---------------------------------------------------------------
nQXKAL200_tDriverRecord* registeredDriver();
nBDS_tDriverRecord* registeredBusDriver();

// ---- The module shell -------------------------------------------------------------------------
// Stands in for the kernel-module shell: owns the driver record, calls the driver's entry point on
// load and the unload callback on unload.
class ModuleShell {
public:
  ModuleShell();
  ~ModuleShell();
  ModuleShell(const ModuleShell&) = delete;
  ModuleShell& operator=(const ModuleShell&) = delete;

  // Calls nQXAPAL200_driverEntry; the kernel-layer code it returned.
  int32_t load();
  // Calls the unload callback the driver placed in its record (when the load succeeded).
  void unload();
  bool loaded() const { return loaded_; }
  nQXKAL200_tDriverRecord& record() { return record_; }

private:
  nQXKAL200_tDriverRecord record_;
  bool loaded_ = false;
};

// Resets every platform-wide setting (time mode, faults, log, halt handler). Tests call it first.
void reset();

} // namespace kalsim
