/*
 * Keeps one holder of snooping listeners per subsystem number. Registering a map through the
 * header's template creates the holder on demand, and a list-mode session is later given the
 * listeners of its own subsystem's holder. The look-up for a session never creates one, so maps
 * have to be registered before their listeners are added to a session.
 */
#include "register_access/listmode/snooping/snooping_manager.h"

namespace SnoopingManager {

namespace {

constexpr char kFile[] = "deps/qx9713k/includes/snooping/SnoopingManager";

} // namespace

qxhtl::SharedPtr<internal::SubsystemSnooper> SnoopingManager::findOrCreateHolder(uint8_t subsystem, tStatus& status) {
  auto found = holders_.find(subsystem);
  if (found != holders_.end()) return found->second;
  internal::SubsystemSnooper* raw =
      new (status, nQX9713K000::nQXAPAL000::kDefaultMemory) internal::SubsystemSnooper(target_);
  qxhtl::SharedPtr<internal::SubsystemSnooper> holder(raw, status);
  if (!holder) return {};
  auto inserted = holders_.insert_helper(subsystem, holder, status);
  // A holder the map did not take is not handed out: addListenersToSession looks holders up in the
  // map and would miss its listeners.
  if (inserted.node == nullptr) return {};
  return holder;
}

internal::SubsystemSnooper* SnoopingManager::getSubsystemSnooper(uint8_t subsystem) const {
  auto found = holders_.find(subsystem);
  return found == holders_.end() ? nullptr : found->second.get();
}

void SnoopingManager::addListenersToSession(listmodek::Session& session, tStatus& status) {
  if (status.isFatal()) return;
  internal::SubsystemSnooper* holder = getSubsystemSnooper(session.getSubsystem());
  if (holder == nullptr) {
    status.setCode(nQX9713K000::nQXAPAL000::kStatusNotInitialized, nQX9713K000::nQXAPAL000::kComponentName, kFile,
                   __LINE__);
    return;
  }
  holder->addListenersToSession(session, status);
}

} // namespace SnoopingManager
