/*
 * Runs a routine object on a kernel thread and tracks whether that thread still needs a join.
 * start passes the controller itself as the thread's context, from which threadEntry reaches
 * run(), so controller and routine must stay alive until the thread has finished. running_ is
 * cleared by join and not by the thread, so it stays true after run() has returned.
 */
#include "platform/sync/thread.h"

#include "platform/status/status_codes.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {

constexpr const char kControllerFile[] = "deps/qxapal/includes/qxapal/protons/thread/tThreadController";
constexpr uint64_t kRunningLine = 56;
constexpr const char kThreadFile[] = "deps/qxapal/includes/qxapal/quarks/thread";
constexpr uint64_t kCreateLine = 677;

} // namespace

tThreadController::tThreadController()
    : handle_(nullptr), routine_(nullptr), record_{nullptr, nullptr, nullptr, {0, 0}}, running_(false), created_(false) {}

tThreadController::~tThreadController() {}

int32_t tThreadController::threadEntry(void* context) {
  static_cast<tThreadController*>(context)->routine_->run();
  return 0;
}

void tThreadController::start(iThreadRoutine* routine, tStatus& status) { start(routine, nullptr, kThreadName, status); }

void tThreadController::start(iThreadRoutine* routine, void* parameter, const char* name, tStatus& status) {
  if (running_) {
    status.setCode(kStatusThreadRunning, kComponentName, kControllerFile, kRunningLine);
    return;
  }
  // Done before the status check, so a start refused for an earlier error still drops the joined
  // thread's handle.
  if (created_) handle_ = nullptr;
  running_ = false;
  created_ = false;
  if (status.isFatal()) return;

  // Set before the creation, because the new thread may read routine_ at once.
  routine_ = routine;
  record_.entry = &tThreadController::threadEntry;
  record_.context = this;
  // The flags follow the creation itself: a warning the caller's status carried in must not hide
  // a thread that runs (it could never be joined).
  const bool started = nQXKAL250_createNamedThread(&record_, name, parameter) >= 0;
  if (started) {
    handle_ = record_.handle;
  } else {
    status.setCode(kStatusKernelFailure, kComponentName, kThreadFile, kCreateLine);
  }
  running_ = started;
  created_ = started;
}

void tThreadController::join() {
  // A second join returns here; created_ and handle_ keep their values until the next start.
  if (!created_ || !running_) return;
  nQXKAL200_joinThread(&record_);
  running_ = false;
}

} // namespace nQX9713K000::nQXAPAL000
