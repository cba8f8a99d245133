/*
 * Turns a path in the subsystem tree into a session on the list engine at its end. The engine's
 * adapter, register map, command control and assembler are built on the first request, kept in a
 * map keyed by the context's address, and shared by later sessions on that context. Each engine's
 * turns point back to this object's count of playing engines, which lets the header's quick checks
 * skip the map when nothing plays. Sessions belong to the caller, but they use the shared parts,
 * so they must not outlive this object.
 */
#include "register_access/listmode/list_mode_resources.h"

#include <new>

#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"

namespace listmodek {

namespace {

constexpr char kFile[] = "deps/listmodek/includes/listmodek/ListModeResources";

using namespace nQX9713K000::nQXAPAL000;

} // namespace

// Builds no engine yet. The target and root context are held by reference and must outlive this
// object; the pool store may be null.
ListModeResources::ListModeResources(qxifw::InstructionTarget& target, const qxifw::ContextInterface& rootContext,
                                     StatusRegisterCheck::StatusRegisterCheckPoolStore* checkPools)
    : target_(target), rootContext_(rootContext), checkPools_(checkPools), map_() {}

ListModeResources::~ListModeResources() {
  SubsystemResources* resources = map_.first();
  while (resources != nullptr) {
    // The map node lies inside the resources, so the successor is fetched before the entry is
    // removed and deleted.
    SubsystemResources* const next = map_.next(resources);
    map_.remove(resources);
    destroySubsystemResources(resources);
    resources = next;
  }
}

void ListModeResources::destroySubsystemResources(SubsystemResources* resources) {
  // Runs in reverse order of creation, since command control uses the register map and the map
  // uses the adapter. Members not yet built are null, which delete ignores, so this also cleans up
  // a partial build.
  delete resources->assembler;
  delete resources->commandControl;
  delete resources->registerMap;
  delete resources->adapter;
  delete resources;
}

ListModeResources::SubsystemResources* ListModeResources::createSubsystemResources(
    const qxifw::ContextInterface* context, tStatus& status) {
  SubsystemResources* resources = new (status, kDefaultMemory) SubsystemResources{context, {}, nullptr, nullptr,
                                                                                  nullptr, nullptr, {}};
  if (resources == nullptr) return nullptr;
  resources->turns.playingCount = &playing_;
  resources->turns.resources = this;
  // Each part is built only if the one before it exists: adapter, register map, command control,
  // assembler. The block after them dereferences the last two on the strength of the status alone,
  // so a failed allocation has to leave it fatal.
  resources->adapter = new (status, kDefaultMemory) qxifw::InstructionTargetMXRM(target_, *context, true);
  if (resources->adapter != nullptr) {
    resources->registerMap =
        new (status, kDefaultMemory) qxwqtlistmoderegmap::tWQTListModeRegisters(resources->adapter, 0, 0, 0xFFFFFFFF);
  }
  if (resources->registerMap != nullptr) {
    resources->commandControl = new (status, kDefaultMemory) CommandControl(resources->registerMap, status);
  }
  if (resources->commandControl != nullptr) resources->assembler = new (status, kDefaultMemory) pcode::Assembler(status);
  if (status.isNotFatal()) {
    ListModeTraits traits{};
    resources->commandControl->getTraits(traits, status);
    resources->assembler->setTraits(traits);
  }
  if (status.isFatal()) {
    destroySubsystemResources(resources);
    return nullptr;
  }
  // Inserted only once complete, so a later lookup cannot find a half-built engine.
  map_.insert(resources);
  return resources;
}

Session* ListModeResources::createSession(const qxhtl::Vector<qxifw::PathElement>& path, tStatus& status) {
  return createSession(path.data(), path.size(), status);
}

Session* ListModeResources::createSession(const qxifw::PathElement* path, uint64_t count, tStatus& status) {
  if (status.isFatal()) return nullptr;
  // The count is tested first, because path[count - 1] would wrap around for an empty path.
  if (count == 0 || path == nullptr ||
      (path[count - 1].UID != kListEngineUID && path[count - 1].UID != kLegacyListEngineUID)) {
    status.setCode(kStatusInvalidParameter, kComponentName, kFile, __LINE__);
    return nullptr;
  }
  // The walk has its own status, merged into the caller's only when no usable context comes back.
  tStatus walkStatus;
  const qxifw::ContextInterface* context = qxifw::followPath(&rootContext_, path, count, walkStatus);
  if (walkStatus.isFatal() || context == nullptr) {
    status.merge(walkStatus);
    return nullptr;
  }
  SubsystemResources* resources = map_.find(context);
  if (resources == nullptr) resources = createSubsystemResources(context, status);
  if (resources == nullptr) return nullptr;

  const uint8_t subsystem = context->contextualizeRead(0, status).subsystem;
  if (status.isNotFatal()) resources->assembler->setSubsystem(subsystem);
  // The engine's status checks read their register only while no list of its sessions plays, its
  // end unseen, whichever session started it: the pool follows these turns, which every rebuild of
  // the resources (a programming, a reset, a start) makes anew. An engine without a pool has no checks.
  if (status.isNotFatal() && checkPools_ != nullptr) {
    // This status is not merged, so an engine without a pool still gets its session.
    tStatus lookup;
    StatusRegisterCheck::StatusRegisterCheckPool* pool = checkPools_->getPool(subsystem, lookup);
    if (pool != nullptr) pool->bindTurns(&resources->turns, lookup);
  }
  Session* session = new (status, kDefaultMemory)
      Session(subsystem, resources->commandControl, resources->assembler, status, &resources->turns);
  // A session whose setup failed is deleted here, so the caller gets either a working one or null.
  // The engine's resources stay in the map for the next attempt.
  if (session != nullptr && status.isFatal()) {
    delete session;
    session = nullptr;
  }
  return session;
}

void ListModeResources::noticeEndedListsSlow(bool requestWrites) {
  // Reached through noticeEndedLists only while the playing count is not 0. Engines with no
  // playing session are passed over.
  for (SubsystemResources* r = map_.first(); r != nullptr; r = map_.next(r)) {
    if (r->turns.playing != nullptr) r->turns.playing->noticeEnd(requestWrites);
  }
}

} // namespace listmodek
