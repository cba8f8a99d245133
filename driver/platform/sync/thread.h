// Kernel threads that run a routine object.
#pragma once

#include <stdint.h>

#include "platform/status/status.h"
#include "qxkal/kal_time.h"

namespace nQX9713K000::nQXAPAL000 {

// The body of a thread. Every virtual operation is inline (no key function), so that hosted code
// built with type information can derive from it.
class iThreadRoutine {
public:
  virtual ~iThreadRoutine() {}
  // Executed once by the thread.
  virtual void run() = 0;
};

// Starts a named kernel thread that runs a routine, and joins it. Lifecycle: idle -> start ->
// running -> join -> joined -> start -> running again. Destruction neither stops nor joins.
class tThreadController {
public:
  static constexpr const char kThreadName[] = "qx9713k";

  tThreadController();
  virtual ~tThreadController();
  tThreadController(const tThreadController&) = delete;
  tThreadController& operator=(const tThreadController&) = delete;

  // Starts a thread named "qx9713k" that runs routine->run(). -52016 while a thread started here
  // has not been joined; -52008 when the kernel layer cannot create the thread.
  void start(iThreadRoutine* routine, tStatus& status);
  void start(iThreadRoutine* routine, void* parameter, const char* name, tStatus& status);
  // Waits for the thread to finish (nothing when none runs).
  void join();

  bool isRunning() const { return running_; }
  bool isCreated() const { return created_; }
  // The thread's handle, as the kernel layer reported it; null before the first start.
  nQXKAL100_tThread* getHandle() const { return handle_; }

private:
  static int32_t threadEntry(void* context);

  nQXKAL100_tThread* handle_;
  iThreadRoutine* routine_;
  nQXKAL250_tThreadRecord record_;
  bool running_;
  bool created_;
};

} // namespace nQX9713K000::nQXAPAL000
