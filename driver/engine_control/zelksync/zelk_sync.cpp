// The per-engine pieces (instantiated for the generation and acquisition engine maps), the
// subsystem factory, and the resources with their walk of the subsystem tree.
#include "engine_control/zelksync/zelk_sync.h"

#include "platform/status/status_codes.h"
#include "regmaps/WQTAcquisitionRegisters.h"
#include "regmaps/WQTGenerationRegisters.h"

namespace wqtifwprim {

using nQX9713K000::nQXAPAL000::createObject;
using nQX9713K000::nQXAPAL000::deleteObject;
using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;
using nQX9713K000::nQXAPAL000::kStatusNotInitialized;

namespace {

// Element versions of the Zelk blocks are checked against software 0.0.
void checkBlock(const qxifw::ContextInterface* context, tStatus& status) {
  // A null context is skipped without touching the status, so this check does not report a missing
  // block; callers have to notice that by other means.
  if (context != nullptr) context->checkVersion(0, 0, true, nullptr, nullptr, status);
}

} // namespace

// Replaces only the low byte of the sync sample delay register and carries the other bits over
// from getRegister(). With 0x3FF held and a value of 0x12, 0x300 | 0x12 gives 0x312.
template <class EngineRegisters>
void ZelkAdjuster<EngineRegisters>::applyMediumAdjustment(uint32_t value, tStatus& status) {
  if (status.isFatal()) return;
  // A larger value would spill into the bits that are meant to be kept: 256 would set bit 8.
  if (value > 255) {
    status.setCode(kStatusInvalidParameter, kComponentName, kZelkAdjusterFile, __LINE__);
    return;
  }
  auto& delay = engine_.syncSampleDelay;
  delay.writeRegister((delay.getRegister() & ~uint64_t{0xFF}) | value, status, false);
}

// Builds one register resource per synchroniser element and files it under the element's instance
// number, the key configureTriggerSynchronization later looks up. The loop stops at the first
// fatal status; synchronisers already inserted stay in the map and are freed by the destructor.
template <class EngineRegisters>
TriggerSynchronizationControl<EngineRegisters>::TriggerSynchronizationControl(
    EngineRegisters& engine, qxifw::InstructionTarget& target,
    const qxhtl::Vector<const qxifw::ContextInterface*>& synchronizers, tStatus& status)
    : engine_(engine) {
  for (const qxifw::ContextInterface* context : synchronizers) {
    if (status.isFatal()) return;
    checkBlock(context, status);
    const uint32_t trigger = context->getInfo(status).instance;
    Resource* const resource = createObject<Resource>(status, target, *context);
    Container* const container = createObject<Container>(status, trigger, resource);
    // Until the insert below, nothing else refers to this pair. The container's destructor deletes
    // its resource, so exactly one of the two may be deleted here: deleting both would free the
    // resource twice.
    if (status.isFatal()) {
      if (container != nullptr) {
        deleteObject(container);  // and the resource with it
      } else {
        deleteObject(resource);
      }
      return;
    }
    synchronizers_.insert(container);
  }
}

template <class EngineRegisters>
TriggerSynchronizationControl<EngineRegisters>::~TriggerSynchronizationControl() {
  // The map's node is embedded in the container, so a container is unlinked before it is deleted;
  // otherwise the tree would still point into freed memory. Taking the first one anew each time
  // avoids stepping from a removed node.
  while (Container* container = synchronizers_.first()) {
    synchronizers_.remove(container);
    deleteObject(container);
  }
}

// Programs the trigger's own synchroniser first, then its bit in the engine-wide master mask. An
// unknown instance is refused before any register is touched.
template <class EngineRegisters>
void TriggerSynchronizationControl<EngineRegisters>::configureTriggerSynchronization(
    uint32_t trigger, const zelksync_TriggerConfiguration& configuration, tStatus& status) {
  if (status.isFatal()) return;
  Container* const container = synchronizers_.find(trigger);
  if (container == nullptr || container->value == nullptr) {
    status.setCode(kStatusInvalidParameter, kComponentName, kTriggerControlFile, __LINE__);
    return;
  }
  // An out-of-range selection records the error and is replaced by 0 instead of returning, so the
  // calls below receive only 0 or 1. The error stays in the status, and the fatal check after them
  // then keeps the master mask from changing.
  uint32_t select2 = configuration.select2;
  if (select2 > 1) {
    status.setCode(kStatusInvalidParameter, kComponentName, kTriggerControlFile, __LINE__);
    select2 = 0;
  }
  uint32_t select1 = configuration.select1;
  if (select1 > 1) {
    status.setCode(kStatusInvalidParameter, kComponentName, kTriggerControlFile, __LINE__);
    select1 = 0;
  }
  TriggerSynchronizer& synchronizer = container->value->getResourceController();
  // The selections are set before the enable bit, so a trigger being switched on already has its
  // new modes.
  synchronizer.setModes(select1, select2, status);
  synchronizer.setEnable(configuration.enable != 0, status);
  if (status.isFatal()) return;
  auto& master = engine_.syncTriggerMasterRegType;
  // The modulo keeps the shift below the width of the 64-bit mask, as a shift by 64 or more is
  // undefined. Trigger 3 gives 0x8.
  const uint64_t bit = uint64_t{1} << (trigger % 64);
  // The mask is shared by the engine's triggers, so one bit is set or cleared and the others are
  // kept from getRegister().
  const uint64_t mask = configuration.syncTriggerMaster != 0 ? master.getRegister() | bit : master.getRegister() & ~bit;
  master.writeRegister(mask, status, false);
}

// Members are built in their declared order, all reporting into the same status, so the object can
// exist with a fatal status; buildSubsystem checks for that. The converter is optional and
// therefore allocated separately. Its status appears twice: once for the allocation and once for
// the converter's own constructor.
template <class EngineRegisters>
ZelkSyncSubsystem<EngineRegisters>::ZelkSyncSubsystem(qxifw::InstructionTarget& target, EngineRegisters& engine,
                                                      const qxifw::ContextInterface& generator,
                                                      const qxifw::ContextInterface& pulse,
                                                      const qxifw::ContextInterface* ftdc,
                                                      const qxhtl::Vector<const qxifw::ContextInterface*>& synchronizers,
                                                      tStatus& status)
    : generator_(target, generator), pulse_(target, pulse),
      ftdc_(ftdc != nullptr ? createObject<qxftdc::CommandControl>(status, *ftdc, target, status) : nullptr),
      adjuster_(engine), triggers_(engine, target, synchronizers, status) {}

template <class EngineRegisters>
ZelkSyncSubsystem<EngineRegisters>::~ZelkSyncSubsystem() {
  // The converter is the one part held by a raw owning pointer; the other members destroy
  // themselves after this body has run.
  deleteObject(ftdc_);
}

// The session receives references to this subsystem's parts, not copies, so sessions on one engine
// work on the same controls. The converter pointer is null when the subsystem was built without
// one.
template <class EngineRegisters>
ZelkSyncControl* ZelkSyncSubsystem<EngineRegisters>::createZelkSyncSession(tStatus& status) {
  return createObject<ZelkSyncControl>(status, generator_.getResourceController(), pulse_.getResourceController(),
                                       triggers_, ftdc_, adjuster_);
}

// The template members are defined in this source file, so other files can link only against the
// instantiations listed here. Another engine map needs its own three lines.
template class ZelkAdjuster<nWQTGenerationRegisters::tWQTGenerationRegisters>;
template class ZelkAdjuster<nWQTAcquisitionRegisters::tWQTAcquisitionRegisters>;
template class TriggerSynchronizationControl<nWQTGenerationRegisters::tWQTGenerationRegisters>;
template class TriggerSynchronizationControl<nWQTAcquisitionRegisters::tWQTAcquisitionRegisters>;
template class ZelkSyncSubsystem<nWQTGenerationRegisters::tWQTGenerationRegisters>;
template class ZelkSyncSubsystem<nWQTAcquisitionRegisters::tWQTAcquisitionRegisters>;

namespace {

template <class EngineRegisters>
ZelkSyncSubsystemInterface* buildSubsystem(qxifw::InstructionTarget& target, EngineRegisters& engine,
                                           const qxifw::ContextInterface& generator,
                                           const qxifw::ContextInterface& pulse, const qxifw::ContextInterface* ftdc,
                                           const qxhtl::Vector<const qxifw::ContextInterface*>& synchronizers,
                                           tStatus& status) {
  auto* const subsystem =
      createObject<ZelkSyncSubsystem<EngineRegisters>>(status, target, engine, generator, pulse, ftdc, synchronizers, status);
  // A constructor can report failure only through the status, so a non-null object may still be
  // half built. It is deleted here, and callers get either a usable subsystem or null.
  if (subsystem != nullptr && status.isFatal()) {
    deleteObject(subsystem);
    return nullptr;
  }
  return subsystem;
}

} // namespace

// Finds the engine's blocks from the outside in, then picks the register map that matches the UID.
// Each step runs only if the earlier ones left something to work on, and nothing is allocated for
// the subsystem until all lookups have passed.
ZelkSyncSubsystemInterface* ZelkSyncSubsystemFactory::create(qxifw::InstructionTarget& target,
                                                             const qxifw::ContextInterface& engine, bool withoutFtdc,
                                                             tStatus& status) {
  if (status.isFatal()) return nullptr;
  const uint16_t UID = engine.getInfo(status).UID;
  if (UID != kGenerationEngineUID && UID != kAcquisitionEngineUID) {
    status.setCode(kStatusInvalidParameter, kComponentName, kSubsystemFactoryFile, __LINE__);
    return nullptr;
  }
  const qxifw::ContextInterface* const block = engine.getChild(kZelkBlockUID, 0, status);
  checkBlock(block, status);
  const qxifw::ContextInterface* const generator =
      block != nullptr ? block->getChild(kZelkGeneratorUID, 0, status) : nullptr;
  checkBlock(generator, status);
  // From here on the status stands in for null tests: block, generator and pulse are dereferenced
  // whenever it is not fatal. This relies on getChild setting a fatal status when it returns null.
  const qxifw::ContextInterface* const pulse =
      status.isNotFatal() ? block->getChild(kSyncPulseGeneratorUID, 0, status) : nullptr;
  checkBlock(pulse, status);
  qxhtl::Vector<const qxifw::ContextInterface*> synchronizers;
  // The synchronisers' versions are not checked here; the TriggerSynchronizationControl
  // constructor checks each one as it builds it.
  if (status.isNotFatal()) block->getChildren(kTriggerSynchronizerUID, synchronizers, status);
  const qxifw::ContextInterface* ftdc = nullptr;
  // When the converter is not wanted, ftdc stays null and the subsystem creates none; when it is
  // wanted, a failed lookup fails the whole engine.
  if (!withoutFtdc && status.isNotFatal()) {
    ftdc = block->getChild(kFtdcUID, 0, status);
    checkBlock(ftdc, status);
  }
  if (status.isFatal()) return nullptr;
  if (UID == kGenerationEngineUID)
    return buildSubsystem(target, generation_, *generator, *pulse, ftdc, synchronizers, status);
  return buildSubsystem(target, acquisition_, *generator, *pulse, ftdc, synchronizers, status);
}

// Walks the element tree depth first with an explicit stack instead of recursion. Walk and
// allocation errors go to the caller's status, while an engine's own failure goes to status_, so
// it does not stop the search for other engines.
ZelkSyncResources::ZelkSyncResources(qxifw::InstructionTarget& target, const qxifw::ContextInterface& root,
                                     ZelkSyncSubsystemFactory& factory, bool withoutFtdc, tStatus& status)
    : root_(root) {
  qxhtl::Vector<const qxifw::ContextInterface*> work;
  qxhtl::Vector<const qxifw::ContextInterface*> children;
  work.push_back(&root, status);
  while (!work.empty() && status.isNotFatal()) {
    const qxifw::ContextInterface* const context = work.back();
    work.erase(work.end() - 1);
    const uint16_t UID = context->getInfo(status).UID;
    if (status.isFatal()) break;
    if (factory.isSupported(UID)) {
      // A failed engine keeps its node (without a subsystem); its failure stays in our own status.
      ZelkSyncSubsystemInterface* const subsystem = factory.create(target, *context, withoutFtdc, status_);
      Container* const container = createObject<Container>(status, context, subsystem);
      // Without a container nobody owns the subsystem yet, so it is deleted here. Engines filed
      // earlier remain in the map for the destructor.
      if (container == nullptr) {
        deleteObject(subsystem);
        break;
      }
      subsystems_.insert(container);
      continue;  // the blocks of an engine are its subsystem's business
    }
    context->getChildren(children, status);
    // Children are pushed at the back and taken from the back, so for children A and B, B and
    // everything below it is visited before A.
    for (const qxifw::ContextInterface* child : children) work.push_back(child, status);
  }
}

ZelkSyncResources::~ZelkSyncResources() {
  while (Container* container = subsystems_.first()) {
    // Deleting the container also deletes its subsystem, so sessions that borrow from it must be
    // gone by now.
    subsystems_.remove(container);
    deleteObject(container);
  }
}

ZelkSyncControl* ZelkSyncResources::createSession(const qxhtl::Vector<qxifw::PathElement>& path, tStatus& status) {
  if (status.isFatal()) return nullptr;
  if (path.empty()) {
    status.setCode(kStatusInvalidParameter, kComponentName, kZelkSyncResourcesFile, __LINE__);
    return nullptr;
  }
  // Brings in what failed during construction, so a fatal error kept there ends this call at the
  // check below, whichever engine the path names.
  status.merge(status_);
  const qxifw::ContextInterface* const context = qxifw::followPath(&root_, path.data(), path.size(), status);
  if (status.isFatal()) return nullptr;
  // Nodes are keyed by the context's address, so the path must lead to the same object the
  // constructor's walk met. A path ending at an element that is not an engine finds no node and is
  // refused.
  Container* const container = subsystems_.find(context);
  if (container == nullptr) {
    status.setCode(kStatusInvalidParameter, kComponentName, kZelkSyncResourcesFile, __LINE__);
    return nullptr;
  }
  if (container->value == nullptr) {
    status.setCode(kStatusNotInitialized, kComponentName, kZelkSyncResourcesFile, __LINE__);
    return nullptr;
  }
  return container->value->createZelkSyncSession(status);
}

ZelkSyncResources* ZelkSyncResourcesFactory::create(qxifw::InstructionTarget& target,
                                                    const qxifw::ContextInterface& root, bool withoutFtdc,
                                                    tStatus& status) {
  // A local factory is enough: the resources' constructor uses it only during its walk and keeps
  // no reference to it.
  ZelkSyncSubsystemFactory factory(generation_, acquisition_);
  return createObject<ZelkSyncResources>(status, target, root, factory, withoutFtdc, status);
}

} // namespace wqtifwprim
