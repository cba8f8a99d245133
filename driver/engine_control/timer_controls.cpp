/*
 * Drives timer-event blocks, power regulation and a scale switch through masked register writes.
 * For timer events, a factory walks the element tree once and keeps a record per block, holding
 * either a usable control or the status that explains its failure. A client gets the control by
 * path, deploys settings, which are only stored, and then sends messages that write them out and
 * strobe commands. When a list is initiated, the time registers of that subsystem's controls are
 * marked dirty so that the next commit sends them again. The other two controls write directly,
 * without a staging step.
 */
#include "engine_control/timer_controls.h"

#include "engine_control/engine_register_steps.h"
#include "engine_control/engine_subsystem.h"
#include "platform/status/status_codes.h"

namespace wqtifwprim {

namespace {

using namespace nQX9713K000::nQXAPAL000;

// Every register of a block present at its own index.
constexpr uint32_t kWholeWindow = 0xFFFFFFFF;

constexpr uint64_t kCommandBit0 = 1;
constexpr uint64_t kCommandBits01 = 3;
constexpr uint64_t kCommandBit2 = 4;
// Bit 32 needs the 64-bit operand; shifting a plain int that far is undefined.
constexpr uint64_t kRegulationEnable = uint64_t{1} << 32;

} // namespace

// ---- Timer events ------------------------------------------------------------------------------

TimerControl::TimerControl(qxifw::InstructionTarget& executor, const qxifw::ContextInterface& context, tStatus& status) {
  accessor_ = createObject<qxifw::InstructionTargetMXRM>(status, executor, context, true);
  // The map needs the accessor, so it stays null here too; sendMessage and markDirty test for
  // that.
  if (accessor_ == nullptr) return;
  map_ = createObject<nWQTTimerEventRegisters::tWQTTimerEventRegisters>(status, accessor_, 0u, 0u, kWholeWindow);
}

TimerControl::~TimerControl() {
  // The map works through the accessor and therefore goes first.
  deleteObject(map_);
  deleteObject(accessor_);
}

void TimerControl::getTraits(uint8_t traits[4], tStatus& status) {
  if (status.isFatal()) return;
  // Only the first of the four entries is written; the caller's other three keep their values.
  traits[0] = 1;
}

// Replaces the whole staged set, so after two deploys message 1 commits just the second. With a
// fatal status the earlier set stays.
void TimerControl::deployTimerSettings(const TimerSettings& settings, tStatus& status) {
  if (status.isFatal()) return;
  *settings_ = settings;
}

void TimerControl::sendMessage(uint32_t message, tStatus& status) {
  if (status.isFatal()) return;
  if (map_ == nullptr) {
    status.setCode(kStatusNotInitialized, kComponentName, kTimerControlFile, __LINE__);
    return;
  }
  switch (message) {
  case 1:
    // The control bit and both times are written ahead of the command bit, so the strobe follows
    // the values it belongs to.
    steps::update(map_->timerEventControl, 1, settings_->flagC != 0 ? 1 : 0, status);
    steps::update(map_->timerValue_3, ~uint64_t{0}, static_cast<uint64_t>(settings_->firstTime.raw()), status);
    steps::update(map_->timerValue_2, ~uint64_t{0}, static_cast<uint64_t>(settings_->secondTime.raw()), status);
    if (settings_->flagB != 0) steps::update(map_->timerEventCommand, kCommandBit0, kCommandBit0, status);
    break;
  case 2:
    // With flagA zero, message 2 writes nothing and is still not an error.
    if (settings_->flagA != 0) steps::update(map_->timerEventCommand, kCommandBits01, kCommandBits01, status);
    break;
  case 3: steps::update(map_->timerEventCommand, kCommandBit2, kCommandBit2, status); break;
  default: status.setCode(kStatusInvalidParameter, kComponentName, kTimerControlFile, __LINE__); break;
  }
}

void TimerControl::markDirty(tStatus& status) {
  if (status.isFatal()) return;
  if (map_ == nullptr) {
    status.setCode(kStatusNotInitialized, kComponentName, kTimerControlFile, __LINE__);
    return;
  }
  // Message 1 writes through update, which skips an unchanged value; the mark makes it send the
  // time even if the same one is deployed again.
  steps::markDirty(map_->timerValue_3);
  steps::markDirty(map_->timerValue_2);
}

namespace internal {

TimerSubsystemResources::~TimerSubsystemResources() { deleteObject(control); }

// Null is returned only when the record itself cannot be allocated. Any later failure goes into
// the record's own status, so the walk continues and the block's code can be reported when it is
// asked for.
TimerSubsystemResources* TimerSubsystemResourcesFactory::create(const qxifw::ContextInterface& context,
                                                                tStatus& status) {
  TimerSubsystemResources* record = createObject<TimerSubsystemResources>(status);
  if (record == nullptr) return nullptr;
  context.checkVersion(kVersion, kOldestSupportedVersion, true, nullptr, nullptr, record->status);
  // The record is kept without a control, which is why users of the map test control for null.
  if (record->status.isFatal()) return record;
  record->control = createObject<TimerControl>(record->status, executor_, context, record->status);
  return record;
}

} // namespace internal

// The map's constructor already calls the factory during its walk, so factory_ must stay declared
// before map_.
TimerResourcesFactory::TimerResourcesFactory(qxifw::InstructionTarget& executor, const qxifw::ContextInterface* root)
    : factory_(executor), map_(factory_, root) {}

TimerControl* TimerResourcesFactory::createTimerSession(const qxifw::PathElement* path, uint64_t count,
                                                        tStatus& status) {
  if (status.isFatal()) return nullptr;
  // Checked here because the map's own code for an empty path would end up in the quiet status
  // below and be lost.
  if (path == nullptr || count == 0) {
    status.setCode(kStatusInvalidParameter, kComponentName, kSubsystemResourcesMapFile, __LINE__);
    return nullptr;
  }
  tStatus quiet;
  internal::TimerSubsystemResources* record = map_.find(path, count, false, quiet);
  if (record == nullptr) return nullptr;
  // A block that failed to build gives its stored code and null. Otherwise the control returned
  // still belongs to the map's record and must not be deleted by the caller.
  status.merge(record->status);
  return status.isFatal() ? nullptr : record->control;
}

// Each record gets a fresh status, merged in order, so one failed block does not keep the others
// from being marked dirty; the first error stays.
void TimerResourcesFactory::onListInitiate(uint8_t subsystem, tStatus& status) {
  if (status.isFatal()) return;
  map_.forEach([&](const qxifw::ContextInterface& context, internal::TimerSubsystemResources& record) {
    // True means carry on with the next record; false would end the walk at the first block of
    // another subsystem.
    if (subsystemOf(context) != subsystem) return true;
    tStatus local;
    // Merged before the call, so that markDirty returns at once for a block whose construction
    // failed.
    local.merge(record.status);
    if (record.control != nullptr) record.control->markDirty(local);
    status.merge(local);
    return true;
  });
}

// ---- Power regulation --------------------------------------------------------------------------

PowerRegulation::PowerRegulation(qxifw::InstructionTarget& executor, const qxifw::ContextInterface& context,
                                 tStatus& status)
    : accessor_(executor, context, true), map_(&accessor_, 0u, 0u, kWholeWindow) {
  // The accessor and the map exist by now whatever the outcome; a version mismatch shows in the
  // status alone.
  context.checkVersion(kVersion, kOldestSupportedVersion, true, nullptr, nullptr, status);
}

void PowerRegulation::setEnable(bool enable, tStatus& status) {
  if (status.isFatal()) return;
  // The setting is zeroed while regulation is still enabled, then the enable bit is cleared.
  // Enabling again does not bring the old setting back.
  if (!enable) steps::force(map_.regulationSetting, ~uint64_t{0}, 0, status);
  steps::force(map_.regulationControl, kRegulationEnable, enable ? kRegulationEnable : 0, status);
}

void PowerRegulation::setControlValue(uint32_t value, tStatus& status) {
  // The mask covers bits 0 to 31, which leaves the enable bit and the control byte in the same
  // register as they are.
  if (status.isNotFatal()) steps::force(map_.regulationControl, 0xFFFFFFFFu, value, status);
}

void PowerRegulation::setControlByte(uint8_t value, tStatus& status) {
  // The byte sits in bits 40 to 47: 0x12 becomes 0x120000000000. Widening it first keeps the shift
  // within 64 bits.
  if (status.isNotFatal()) steps::force(map_.regulationControl, uint64_t{0xFF} << 40, uint64_t{value} << 40, status);
}

void PowerRegulation::setSecondValue(uint32_t value, tStatus& status) {
  if (status.isNotFatal()) steps::force(map_.regulationLimit, 0xFFFFFFFFu, value, status);
}

uint64_t PowerRegulation::readValue(tStatus& status) {
  // With an error already present no read is issued and the value held in the map is returned, so
  // callers must check the status to tell it from a fresh one.
  if (status.isFatal()) return map_.regulationValue.getRegister();
  return steps::read(map_.regulationValue, status);
}

// ---- Scale by two ------------------------------------------------------------------------------

void DSPScaleDataByTwoControl::setScaleDataByTwo(bool scale, tStatus& status) {
  // The mask limits the change to bit 0 of a register on a map shared with other users.
  if (status.isNotFatal()) steps::update(map_.writableLowerBitRegType_44, 1, scale ? 1 : 0, status);
}

void DSPScaleDataByTwoControl::markDirty() { steps::markDirty(map_.writableLowerBitRegType_44); }

} // namespace wqtifwprim
