// A poller's time-out reported as a primitive's own failure: its code, its source file and line.
#pragma once

#include <stdint.h>

#include "platform/status/status.h"
#include "platform/time/poller.h"

namespace cbak {

class CodeOnTimeout : public atut::PollerTimeoutHandler {
public:
  CodeOnTimeout(int64_t code, const char* file, uint64_t line) : code_(code), file_(file), line_(line) {}
  void onTimeout(nQXAPALS100::tStatus& status) override {
    status.setCode(code_, nQX9713K000::nQXAPAL000::kComponentName, file_, line_);
  }

private:
  int64_t code_;
  const char* file_;
  uint64_t line_;
};

} // namespace cbak
