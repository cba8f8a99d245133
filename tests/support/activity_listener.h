// A platform activity listener registered for a scope: removed when it goes, so that a failed
// assertion cannot leave it registered over the locals it captures.
#pragma once

#include <cstdint>
#include <utility>

#include "kalsim/kalsim.h"

namespace qxtest {

class ActivityListener {
public:
  explicit ActivityListener(kalsim::activity::Listener listener)
      : token_(kalsim::activity::addListener(std::move(listener))) {}
  ~ActivityListener() { remove(); }
  ActivityListener(const ActivityListener&) = delete;
  ActivityListener& operator=(const ActivityListener&) = delete;

  uint64_t token() const { return token_; }
  // Removes it now (see kalsim::activity::removeListener); the scope's end then does nothing.
  void remove() {
    if (token_ != 0) kalsim::activity::removeListener(std::exchange(token_, 0));
  }

private:
  uint64_t token_;
};

} // namespace qxtest
