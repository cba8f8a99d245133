// The device's owner of the redirected poller, the poller and check-pool stores, one check pool per
// list-mode subsystem and the wait.
#pragma once

#include <stdint.h>

#include "register_access/listmode/read_resources/register_poller.h"
#include "register_access/listmode/read_resources/status_register_check.h"
#include "register_access/listmode/read_resources/wait_with_redirection.h"

namespace listmodek {
class Session;
}

class ListModeRegisterReadResources {
public:
  static constexpr uint32_t kSlotCount = 3;

  explicit ListModeRegisterReadResources(nQXAPALS100::tStatus& status);
  ~ListModeRegisterReadResources() = default;
  ListModeRegisterReadResources(const ListModeRegisterReadResources&) = delete;
  ListModeRegisterReadResources& operator=(const ListModeRegisterReadResources&) = delete;

  // Records the acquisition and generation subsystems (0: unset) and stores the poller and a pool
  // under each number that is set.
  void setListModeSubsystems(uint8_t first, uint8_t second, nQXAPALS100::tStatus& status);
  // Clears the store slots of the recorded numbers, unbinds the pools (command control and turns),
  // clears their list-initiated marks and forgets the numbers.
  void clearListModeSubsystems(nQXAPALS100::tStatus& status);
  // Adds the poller, the pool (as snooping and state listener) and the wait of the session's
  // subsystem to the session and binds the pool to the session's command control and turns.
  void addListenersToSession(listmodek::Session& session, nQXAPALS100::tStatus& status);

  RegisterPoller::PollerStore& getPollerStore() { return pollerStore_; }
  StatusRegisterCheck::StatusRegisterCheckPoolStore& getStatusRegisterCheckPoolStore() { return poolStore_; }
  uint8_t getListModeSubsystem(uint32_t slot) const { return slot < kSlotCount ? subsystems_[slot] : 0; }

private:
  uint8_t subsystems_[kSlotCount];
  RegisterPoller::PollerWithRedirection poller_;
  RegisterPoller::PollerStore pollerStore_;
  StatusRegisterCheck::StatusRegisterCheckPoolStore poolStore_;
  StatusRegisterCheck::StatusRegisterCheckPool pools_[kSlotCount];
  nQX9713K000::WaitWithRedirection wait_;
};
