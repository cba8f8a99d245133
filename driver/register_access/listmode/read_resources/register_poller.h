// Pollers of engine status registers: while a commit of their subsystem runs they hold the list
// compiler's inserter, and their users turn each poll into a poll instruction.
#pragma once

#include <stdint.h>

#include "register_access/listmode/list_listeners.h"

namespace RegisterPoller {

using tStatus = nQXAPALS100::tStatus;

// A poller's user reads the inserter: null means poll the hardware directly; otherwise arm the
// inserter's poll, read the register through the redirected instruction path, and disarm.
class PollerWithRedirection : public listmodek::iListSnoopingListener {
public:
  PollerWithRedirection() = default;
  ~PollerWithRedirection() override = default;

  void onStartCommitSnooping(listmodek::iListInstructionInserter* inserter, tStatus& status) override {
    if (status.isFatal()) return;
    inserter_ = inserter;
  }
  void onStopCommitSnooping(tStatus&) override { inserter_ = nullptr; }

  listmodek::iListInstructionInserter* getInserter() const { return inserter_; }
  bool isDirect() const { return inserter_ == nullptr; }

private:
  listmodek::iListInstructionInserter* inserter_ = nullptr;
};

// The poller of each subsystem number; a subsystem without one gets the default poller, which is
// never registered with a session and so always polls the hardware.
class PollerStore {
public:
  static constexpr uint32_t kSubsystemCount = 256;

  PollerStore() : pollers_(), defaultPoller_() {}
  virtual ~PollerStore() = default;
  PollerStore(const PollerStore&) = delete;
  PollerStore& operator=(const PollerStore&) = delete;

  virtual PollerWithRedirection* getPoller(uint8_t subsystem, tStatus& status) {
    if (status.isFatal()) return nullptr;
    return pollers_[subsystem] != nullptr ? pollers_[subsystem] : &defaultPoller_;
  }
  // Null clears the slot.
  void setPoller(uint8_t subsystem, PollerWithRedirection* poller, tStatus& status) {
    if (status.isFatal()) return;
    pollers_[subsystem] = poller;
  }
  PollerWithRedirection* getDefaultPoller() { return &defaultPoller_; }

private:
  PollerWithRedirection* pollers_[kSubsystemCount];
  PollerWithRedirection defaultPoller_;
};

} // namespace RegisterPoller
