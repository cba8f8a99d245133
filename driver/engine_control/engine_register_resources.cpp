/*
 * Builds the objects behind an engine register block and hands out pointers to them. A factory's
 * create fills one record step by step, with the register map on the accessor and the controls on
 * the register map, and keeps any construction error in that record. The resource getters look the
 * record up in their subsystem map and pass it through memberOf, which turns a failed lookup or a
 * failed construction into a status code and null. At list initiation, the register maps of one
 * subsystem are marked dirty so that their shadows are no longer relied on.
 */
#include "engine_control/engine_register_resources.h"

#include "engine_control/engine_subsystem.h"

namespace wqtifwprim {

namespace {

using namespace nQX9713K000::nQXAPAL000;

constexpr uint32_t kWholeWindow = 0xFFFFFFFF;

// The record's member once the record is found, its construction code merged into status.
template <class Record, class Member>
Member* memberOf(Record* record, Member* Record::*member, tStatus& status) {
  // This test comes before the first use of record, since a failed lookup may have left it null.
  if (status.isFatal() || record == nullptr) return nullptr;
  // Merged on every call, so a block that failed to build reports its code to every caller, not
  // just the first.
  status.merge(record->status);
  // One failed step withholds the whole record. If the data path could not be built, getRegisters
  // also returns null, although the registers pointer is set.
  return record->status.isFatal() ? nullptr : record->*member;
}

} // namespace

namespace internal {

// Reverse of the build order, because the data path refers to the register map and the map was
// given the accessor. A build that stopped early leaves the later pointers null.
GenRegsRecord::~GenRegsRecord() {
  deleteObject(dataPath);
  deleteObject(registers);
  deleteObject(accessor);
}

// Both controls were built on the register map, so they go before it. Neither was given the other.
AcqRegsRecord::~AcqRegsRecord() {
  deleteObject(dataPath);
  deleteObject(scaleByTwo);
  deleteObject(registers);
  deleteObject(accessor);
}

GenRegsRecord* GenRegsSubsystemResourcesFactory::create(const qxifw::ContextInterface& context, tStatus& status) {
  // The caller's status only takes a failure to create the record itself. Later errors go into the
  // record, which is returned even when incomplete so that its code can be reported at lookup.
  GenRegsRecord* record = createObject<GenRegsRecord>(status);
  if (record == nullptr) return nullptr;
  tStatus& own = record->status;
  context.checkVersion(kVersion, kOldestSupportedVersion, true, nullptr, nullptr, own);
  uint8_t subsystem = 0;
  context.getSubsystemAndOffset(&subsystem, nullptr, own);
  // Covers both calls above: nothing is built for an unsupported version or an unknown subsystem.
  if (own.isFatal()) return record;
  record->accessor = createObject<qxifw::InstructionTargetMXRM>(own, *inputs_.executor, context, true);
  if (own.isFatal()) return record;
  record->registers = createObject<tWQTGenerationRegisters>(own, record->accessor, 0u, 0u, kWholeWindow);
  if (own.isFatal()) return record;
  // The first own reports the creation, the last is the constructor's own status argument. The
  // constructor already reads registers, so the map and accessor must be working by now.
  record->dataPath = createObject<GenDataPathControl>(own, *record->registers, subsystem, inputs_.pollers,
                                                      *inputs_.checkPools, inputs_.activities, own);
  return record;
}

AcqRegsRecord* AcqRegsSubsystemResourcesFactory::create(const qxifw::ContextInterface& context, tStatus& status) {
  AcqRegsRecord* record = createObject<AcqRegsRecord>(status);
  if (record == nullptr) return nullptr;
  tStatus& own = record->status;
  context.checkVersion(kVersion, kOldestSupportedVersion, true, nullptr, nullptr, own);
  uint8_t subsystem = 0;
  context.getSubsystemAndOffset(&subsystem, nullptr, own);
  if (own.isFatal()) return record;
  // The element's own version, not kVersion. Versions 2 and 3 differ in behaviour: 2 gives
  // timestamp kind 1, 3 gives kind 2.
  const uint16_t version = context.getInfo(own).version;
  if (own.isFatal()) return record;
  record->accessor = createObject<qxifw::InstructionTargetMXRM>(own, *inputs_.executor, context, true);
  if (own.isFatal()) return record;
  record->registers = createObject<tWQTAcquisitionRegisters>(own, record->accessor, 0u, 0u, kWholeWindow);
  if (own.isFatal()) return record;
  record->dataPath = createObject<AcqDataPathControl>(own, *record->registers, subsystem, version, inputs_.pollers,
                                                      *inputs_.checkPools, inputs_.activities, own);
  if (own.isFatal()) return record;
  record->scaleByTwo = createObject<DSPScaleDataByTwoControl>(own, *record->registers);
  return record;
}

} // namespace internal

// ---- Generation --------------------------------------------------------------------------------

GenRegsResources::GenRegsResources(qxifw::InstructionTarget& executor, RegisterPoller::PollerStore* pollers,
                                   StatusRegisterCheck::StatusRegisterCheckPoolStore& checkPools,
                                   rfkyoreserve_impl::DeviceActivityAccessManager* activities,
                                   const qxifw::ContextInterface* root)
    : factory_(internal::EngineInputs{&executor, pollers, &checkPools, activities}), map_(factory_, root) {}

// A fresh status per block, merged in order: a failed block does not keep the others from being
// marked dirty, and the first error stays.
void GenRegsResources::onListInitiate(uint8_t subsystem, tStatus& status) {
  // Tested once, before the walk. Errors merged during the walk therefore do not stop it.
  if (status.isFatal()) return;
  map_.forEach([&](const qxifw::ContextInterface& context, internal::GenRegsRecord& record) {
    // Returning true here skips the block but lets the walk go on to the next one.
    if (subsystemOf(context) != subsystem) return true;
    tStatus local;
    local.merge(record.status);
    // The whole map: every control on it (data path, peer-to-peer, user generation, triggers)
    // keeps its state in these shadows, and a list may have moved any of them.
    if (local.isNotFatal() && record.registers != nullptr) record.registers->markDirtyRegMap();
    status.merge(local);
    return true;
  });
}

// The lookup finishes before memberOf starts, and status is passed by reference, so memberOf sees
// the lookup's error. The record keeps ownership of the returned map.
tWQTGenerationRegisters* GenRegsResources::getRegisters(const qxifw::ContextInterface* context, tStatus& status) {
  return memberOf(map_.find(context, true, status), &internal::GenRegsRecord::registers, status);
}

tWQTGenerationRegisters* GenRegsResources::getRegisters(const qxifw::PathElement* path, uint64_t count,
                                                        tStatus& status) {
  return memberOf(map_.find(path, count, true, status), &internal::GenRegsRecord::registers, status);
}

// This control works on the same map object that getRegisters returns for the block, so both share
// one set of shadows.
GenDataPathControl* GenRegsResources::getDataPathControl(const qxifw::PathElement* path, uint64_t count,
                                                         tStatus& status) {
  return memberOf(map_.find(path, count, true, status), &internal::GenRegsRecord::dataPath, status);
}

// ---- Acquisition -------------------------------------------------------------------------------

AcqRegsResources::AcqRegsResources(qxifw::InstructionTarget& executor, RegisterPoller::PollerStore* pollers,
                                   StatusRegisterCheck::StatusRegisterCheckPoolStore& checkPools,
                                   rfkyoreserve_impl::DeviceActivityAccessManager* activities,
                                   const qxifw::ContextInterface* root)
    : factory_(internal::EngineInputs{&executor, pollers, &checkPools, activities}), map_(factory_, root) {}

void AcqRegsResources::onListInitiate(uint8_t subsystem, tStatus& status) {
  if (status.isFatal()) return;
  map_.forEach([&](const qxifw::ContextInterface& context, internal::AcqRegsRecord& record) {
    if (subsystemOf(context) != subsystem) return true;
    tStatus local;
    local.merge(record.status);
    // The whole map: every control on it (data path, peer-to-peer, user generation, triggers)
    // keeps its state in these shadows, and a list may have moved any of them.
    if (local.isNotFatal() && record.registers != nullptr) record.registers->markDirtyRegMap();
    status.merge(local);
    return true;
  });
}

tWQTAcquisitionRegisters* AcqRegsResources::getRegisters(const qxifw::ContextInterface* context, tStatus& status) {
  return memberOf(map_.find(context, true, status), &internal::AcqRegsRecord::registers, status);
}

tWQTAcquisitionRegisters* AcqRegsResources::getRegisters(const qxifw::PathElement* path, uint64_t count,
                                                         tStatus& status) {
  return memberOf(map_.find(path, count, true, status), &internal::AcqRegsRecord::registers, status);
}

AcqDataPathControl* AcqRegsResources::getDataPathControl(const qxifw::PathElement* path, uint64_t count,
                                                         tStatus& status) {
  // A failure to create the scale-by-two control, the last build step, also makes this return
  // null.
  return memberOf(map_.find(path, count, true, status), &internal::AcqRegsRecord::dataPath, status);
}

DSPScaleDataByTwoControl* AcqRegsResources::getScaleDataByTwoControl(const qxifw::PathElement* path, uint64_t count,
                                                                     tStatus& status) {
  return memberOf(map_.find(path, count, true, status), &internal::AcqRegsRecord::scaleByTwo, status);
}

} // namespace wqtifwprim
