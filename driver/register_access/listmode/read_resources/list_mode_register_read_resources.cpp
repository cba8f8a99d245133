/*
 * Connects the poller, the check pools and the wait with the list sessions of a device.
 * setListModeSubsystems records the subsystem numbers and fills the stores, addListenersToSession
 * then attaches the matching objects to a session, and clearListModeSubsystems undoes the stores
 * and bindings. A number must be recorded before a session of that subsystem is added.
 */
#include "register_access/listmode/read_resources/list_mode_register_read_resources.h"

#include "platform/status/status_codes.h"
#include "register_access/listmode/session.h"

namespace {

constexpr char kFile[] = "deps/listmodek/includes/ListModeRegisterReadResources";

using nQXAPALS100::tStatus;

} // namespace

ListModeRegisterReadResources::ListModeRegisterReadResources(tStatus& status)
    : subsystems_(), poller_(), pollerStore_(), poolStore_(), pools_{StatusRegisterCheck::StatusRegisterCheckPool(status),
                                                                     StatusRegisterCheck::StatusRegisterCheckPool(status),
                                                                     StatusRegisterCheck::StatusRegisterCheckPool(status)},
      wait_() {}

void ListModeRegisterReadResources::setListModeSubsystems(uint8_t first, uint8_t second, tStatus& status) {
  if (status.isFatal()) return;
  subsystems_[0] = first;
  subsystems_[1] = second;
  for (uint32_t slot = 0; slot < 2; ++slot) {
    if (subsystems_[slot] == 0) continue;
    // One poller is shared by both subsystems, whereas each slot has a pool of its own.
    pollerStore_.setPoller(subsystems_[slot], &poller_, status);
    poolStore_.setPool(subsystems_[slot], &pools_[slot], status);
  }
}

// The recorded numbers are the keys to the store entries, so each is set to 0 only after its
// entries are cleared.
void ListModeRegisterReadResources::clearListModeSubsystems(tStatus& status) {
  if (status.isFatal()) return;
  for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
    if (subsystems_[slot] != 0) {
      pollerStore_.setPoller(subsystems_[slot], nullptr, status);
      poolStore_.setPool(subsystems_[slot], nullptr, status);
    }
    pools_[slot].bindCommandControl(nullptr, status);
    // The engines' lists end with the objects they ran on: the checks read the registers again.
    pools_[slot].bindTurns(nullptr, status);
    pools_[slot].onListAbort(status);
    subsystems_[slot] = 0;
  }
}

void ListModeRegisterReadResources::addListenersToSession(listmodek::Session& session, tStatus& status) {
  if (status.isFatal()) return;
  const uint8_t subsystem = session.getSubsystem();
  for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
    // Unset slots are skipped explicitly, so a session with subsystem 0 matches none and ends in
    // the not-initialized status.
    if (subsystems_[slot] == 0 || subsystems_[slot] != subsystem) continue;
    StatusRegisterCheck::StatusRegisterCheckPool& pool = pools_[slot];
    session.addSnoopingListener(&poller_, status);
    session.addSnoopingListener(&pool, status);
    session.addStateListener(&pool, status);
    pool.bindCommandControl(session.getCommandControl(), status);
    pool.bindTurns(session.getSharedTurns(), status);
    session.addSnoopingListener(&wait_, status);
    // The first matching slot ends the search, so a session gets one pool.
    return;
  }
  status.setCode(nQX9713K000::nQXAPAL000::kStatusNotInitialized, nQX9713K000::nQXAPAL000::kComponentName, kFile,
                 __LINE__);
}
