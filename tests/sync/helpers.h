// Threads for the synchronisation tests: a routine made of a function, run by a thread controller.
#pragma once

#include <functional>
#include <utility>

#include "platform/sync/thread.h"
#include "support/platform_fixture.h"

namespace synctest {

using nQX9713K000::nQXAPAL000::iThreadRoutine;
using nQX9713K000::nQXAPAL000::tStatus;
using nQX9713K000::nQXAPAL000::tThreadController;

class FunctionRoutine : public iThreadRoutine {
public:
  explicit FunctionRoutine(std::function<void()> body) : body_(std::move(body)) {}
  void run() override { body_(); }

private:
  std::function<void()> body_;
};

// A driver thread running body; joined on destruction.
class DriverThread {
public:
  explicit DriverThread(std::function<void()> body) : routine_(std::move(body)) {
    tStatus status;
    controller_.start(&routine_, status);
    EXPECT_EQ(status.getCode(), 0);
  }
  ~DriverThread() { controller_.join(); }
  DriverThread(const DriverThread&) = delete;
  DriverThread& operator=(const DriverThread&) = delete;

  nQXKAL100_tThread* handle() const { return controller_.getHandle(); }
  void join() { controller_.join(); }

private:
  FunctionRoutine routine_;
  tThreadController controller_;
};

} // namespace synctest
