/*
 * Drives an engine's generation and acquisition data paths: numbered messages, status checks, and
 * delay and option registers. A message list goes through sendMessageList to runSteps, which
 * carries out each table row on the register map and calls back into the control for status clears
 * and the delay save and restore. Waits and status checks either act at once or, while a commit is
 * snooped, become list instructions. The caller's status runs through the whole chain, and an
 * error ends the message list.
 */
#include "engine_control/data_path_controls.h"

#include "engine_control/engine_register_steps.h"
#include "platform/status/status_codes.h"
#include "platform/time/pollers.h"

#include <type_traits>

namespace wqtifwprim {

namespace {

using namespace nQX9713K000::nQXAPAL000;

enum class Step : uint8_t;

} // namespace

// The steps only the generation table holds.
struct GenerationSteps {
  static void run(GenDataPathControl& control, Step step, tStatus& status);
};

namespace {

// ---- Message tables ----------------------------------------------------------------------------
// A message is up to three steps on the engine map; the table row of identifier n is message n.

enum class Step : uint8_t {
  // Has to remain the first enumerator: its value 0 is what value-initialised table entries hold,
  // so unused steps and empty rows such as generation message 5 end at once without an error.
  kEnd,          // no further step
  kWrite0,       // bit 0 of the writable register forced to 0
  kWrite1,       // bit 0 of the writable register forced to 1
  kPulse,        // bit 0 of the writable register forced to 0, 1, 0
  kWait,         // until bit 0 of the readable register reads 1
  kClearStatus,  // clearStatus with the step's three flags (bits 0, 1, 2 of flags)
  kSaveDelay,    // generation: keep register 39 for message 7
  // Goes through writeDataDelay, because programDataDelay would also replace the kept word with
  // the packed 0, and message 7 would then restore that 0.
  kZeroDelay,    // generation: a data delay of 0, the kept one left as it is
  kRestoreDelay, // generation: write back the kept register 39
};

// Member pointers let one constant table serve any instance of the map. runSteps dereferences them
// unchecked, so a write or pulse step must name a writable register and a wait step a readable
// one.
template <class Map>
struct MessageStep {
  Step step;
  bool unacknowledged;  // the step's writes go out unacknowledged
  typename Map::tWritableLowerBitRegType Map::*writable;
  typename Map::tReadableLowerBitRegType Map::*readable;
  uint8_t flags;
};

template <class Map>
struct Message {
  // Generation message 6 fills all three entries and has no kEnd, so the array's end also ends a
  // message. In message 1 the order matters: 0 before 1 gives the run enable a rising edge even
  // when it was already 1.
  MessageStep<Map> steps[3];
};

using Gen = tWQTGenerationRegisters;
using Acq = tWQTAcquisitionRegisters;

// Generation: 32 run enable, 33 and 49 awaited flags, 48 delay hold.
constexpr Message<Gen> kGenMessages[GenDataPathControl::kLargestMessage + 1] = {
    /* 0 */ {},
    /* 1 */ {{{Step::kWrite0, true, &Gen::writableLowerBitRegType_20, nullptr, 0},
              {Step::kWrite1, true, &Gen::writableLowerBitRegType_20, nullptr, 0}}},
    /* 2 */ {{{Step::kWrite0, false, &Gen::writableLowerBitRegType_20, nullptr, 0}}},
    /* 3 */ {{{Step::kWait, false, nullptr, &Gen::readableLowerBitRegType_21, 0}}},
    /* 4 */ {{{Step::kClearStatus, false, nullptr, nullptr, 0b001}}},
    /* 5 */ {},
    /* 6 */ {{{Step::kSaveDelay, false, nullptr, nullptr, 0},
              {Step::kZeroDelay, false, nullptr, nullptr, 0},
              {Step::kPulse, true, &Gen::writableLowerBitRegType_30, nullptr, 0}}},
    /* 7 */ {{{Step::kWait, false, nullptr, &Gen::readableLowerBitRegType_31, 0},
              {Step::kRestoreDelay, false, nullptr, nullptr, 0}}},
};

// Acquisition: 64 run enable, 71 and 49 awaited flags, 48, 65 and 67 pulsed.
constexpr Message<Acq> kAcqMessages[AcqDataPathControl::kLargestMessage + 1] = {
    /* 0 */ {},
    /* 1 */ {{{Step::kWrite0, true, &Acq::writableLowerBitRegType_40, nullptr, 0},
              {Step::kWrite1, true, &Acq::writableLowerBitRegType_40, nullptr, 0}}},
    /* 2 */ {{{Step::kWrite0, false, &Acq::writableLowerBitRegType_40, nullptr, 0}}},
    /* 3 */ {{{Step::kWait, false, nullptr, &Acq::readableLowerBitRegType_47, 0}}},
    /* 4 */ {{{Step::kClearStatus, false, nullptr, nullptr, 0b111}}},
    /* 5 */ {{{Step::kPulse, false, &Acq::writableLowerBitRegType_43, nullptr, 0}}},
    /* 6 */ {{{Step::kPulse, true, &Acq::writableLowerBitRegType_30, nullptr, 0}}},
    /* 7 */ {{{Step::kWait, false, nullptr, &Acq::readableLowerBitRegType_31, 0}}},
    /* 8 */ {{{Step::kPulse, false, &Acq::writableLowerBitRegType_41, nullptr, 0}}},
    /* 9 */ {},
};

// ---- Waits and checks ------------------------------------------------------------------------

// Bit 0 of a readable lower-bit register as the poller's predicate.
template <class Reg>
struct LowerBit {
  Reg* reg;
  bool read(tStatus& status) { return (static_cast<uint64_t>(reg->readRegister(status)) & 1u) != 0; }
};

// Waits until bit 0 of reg reads 1. While a commit of the subsystem is snooped the read becomes one
// poll instruction; otherwise the register is polled without sleeping for 1000 ms.
template <class Reg>
void waitForBit(Reg& reg, uint8_t subsystem, RegisterPoller::PollerStore* pollers, tStatus& status) {
  if (status.isFatal()) return;
  RegisterPoller::PollerWithRedirection* poller = pollers != nullptr ? pollers->getPoller(subsystem, status) : nullptr;
  if (status.isFatal()) return;
  if (poller != nullptr && !poller->isDirect()) {
    listmodek::iListInstructionInserter* inserter = poller->getInserter();
    // The read between arming and disarming is the one that becomes the poll instruction, so its
    // value is ignored and nothing is awaited here. A failed arm returns before the read; a failed
    // read still disarms, so that later reads are not taken as polls.
    inserter->armPoll(kMessageWaitMs, 1, 1, false, static_cast<uint64_t>(reg.getRegister()), status);
    if (status.isFatal()) return;
    reg.readRegister(status);
    inserter->disarmPoll();
    return;
  }
  LowerBit<Reg> bit{&reg};
  const tSleepEfficientPoller direct(0, 0, kStatusTimeout);
  // The limit is widened to 64 bits before it is multiplied: 1000 ms becomes 1,000,000
  // microseconds. Mask and expected value are both 1 because the predicate already gives a plain
  // true or false.
  direct.poll(bit, &LowerBit<Reg>::read, 1u, 1u, uint64_t{kMessageWaitMs} * 1000, true,
              tSleepEfficientPoller::kConditionEqualsExpected, status);
}

// What one status check found.
struct CheckOutcome {
  bool result = false;   // the bit was set or the check fired
  bool direct = false;   // the register was checked now, not compiled into a list
  bool fired = false;    // the list engine reported this check
  uint64_t values[2] = {0, 0};
};

// One DSP status bit through its reserved check: during a snooped commit it becomes a status-check
// instruction; otherwise the register is read (not while a list plays) and the list engine's latched
// checks are asked.
template <class Reg>
CheckOutcome checkBit(StatusRegisterCheck::AutoReservationStatusRegisterCheck& holder, Reg& reg, uint64_t mask,
                      tStatus& status) {
  CheckOutcome outcome;
  StatusRegisterCheck::StatusRegisterCheckWithRedirection* check = holder.getCheck(status);
  if (status.isFatal() || check == nullptr) return outcome;
  if (!check->isDirect()) {
    listmodek::iListInstructionInserter* inserter = check->getInserter();
    // The instruction carries the check's index, the same one tested below in the failure bits,
    // which is how a later direct call recognises a report of this check.
    inserter->armStatusCheck(mask, 0, static_cast<uint8_t>(check->getIndex()), false,
                             static_cast<uint64_t>(reg.getRegister()), status);
    if (status.isFatal()) return outcome;
    reg.readRegister(status);
    inserter->disarmStatusCheck();
    return outcome;
  }
  outcome.direct = true;
  bool bitSet = false;
  // A playing list keeps this call off the register, so then only the list engine's report can
  // make the result true.
  if (!check->isListInitiated()) bitSet = (static_cast<uint64_t>(reg.readRegister(status)) & mask) != 0;
  if (listmodek::CommandControlInterface* control = check->getCommandControl()) {
    uint32_t failed = 0;
    control->readDeviceStatus(failed, outcome.values[0], outcome.values[1], status);
    // Index 5 tests bit 5, 0x20, so an index must be below 32. The two list values are fetched
    // whether or not this bit is set; fired tells whether this check was reported.
    outcome.fired = (failed & (uint32_t{1} << check->getIndex())) != 0;
  }
  outcome.result = bitSet || outcome.fired;
  return outcome;
}

// Runs one message's table row on a control; returns after the first step that leaves an error.
template <class Map, class Control>
void runSteps(const Message<Map>& message, Map& map, Control& control, uint8_t subsystem,
              RegisterPoller::PollerStore* pollers, tStatus& status) {
  for (const MessageStep<Map>& s : message.steps) {
    if (s.step == Step::kEnd || status.isFatal()) return;
    qxifw::InstructionTargetMXRM* accessor = map.getAccessor();
    // Acknowledgement is off for this one step and restored after the switch. The cases break and
    // do not return, so the pair stays balanced even when the step fails; otherwise later writes
    // would go out unacknowledged too.
    if (s.unacknowledged && accessor != nullptr) accessor->setAcknowledgeWrites(false);
    switch (s.step) {
    case Step::kWrite0: steps::force(map.*s.writable, 1, 0, status); break;
    case Step::kWrite1: steps::force(map.*s.writable, 1, 1, status); break;
    case Step::kPulse: steps::forcedPulse(map.*s.writable, 1, status); break;
    case Step::kWait: waitForBit(map.*s.readable, subsystem, pollers, status); break;
    case Step::kClearStatus:
      control.clearStatus((s.flags & 1) != 0, (s.flags & 2) != 0, (s.flags & 4) != 0, status);
      break;
    default:
      // GenerationSteps::run takes a GenDataPathControl, so this call would not compile for
      // acquisition; if constexpr drops it there, and such a step in the acquisition table would
      // do nothing.
      if constexpr (std::is_same_v<Control, GenDataPathControl>) GenerationSteps::run(control, s.step, status);
      break;
    }
    if (s.unacknowledged && accessor != nullptr) accessor->restoreAcknowledgeWrites();
  }
}

// The identifiers in order; an identifier of 0 or above the largest gives -52005 from file.
template <class Map, class Control, size_t N>
void sendMessageList(const Message<Map> (&table)[N], Map& map, Control& control, uint8_t subsystem,
                     RegisterPoller::PollerStore* pollers, const uint32_t* messages, uint32_t count, const char* file,
                     tStatus& status) {
  // An empty list succeeds even with a null pointer; null is refused only when count promises
  // identifiers.
  if (status.isFatal() || count == 0) return;
  if (messages == nullptr) {
    status.setCode(kStatusInvalidParameter, kComponentName, file, __LINE__);
    return;
  }
  for (uint32_t i = 0; i < count && status.isNotFatal(); ++i) {
    const uint32_t id = messages[i];
    // Each identifier is checked just before it runs, not in advance. With the list {2, 0},
    // message 2 has already cleared the run enable when the 0 is refused. N is the table's length,
    // so the test also keeps the index inside the table.
    if (id == 0 || id >= N) {
      status.setCode(kStatusInvalidParameter, kComponentName, file, __LINE__);
      return;
    }
    runSteps(table[id], map, control, subsystem, pollers, status);
  }
}

// The field is taken without sign extension: 0xFFFF becomes raw 65535, also for a signed format.
// With lowestBit 32, the word 0x0000001200000034 gives 0x12.
qxfxptype::Number fieldAsNumber(uint64_t word, unsigned lowestBit, const qxfxptype::Configuration& format) {
  return qxfxptype::Number(static_cast<int64_t>((word >> lowestBit) & 0xFFFF), format);
}

} // namespace

// ---- Shared part -------------------------------------------------------------------------------

template <>
qxfxptype::Number AcqGenSharedControl<Gen>::readDSPGroupDelay(tStatus& status) {
  if (status.isFatal()) return qxfxptype::Number(0, kGroupDelayFormat);
  return qxfxptype::Number(static_cast<int64_t>(steps::read(map_.dSPGroupDelay, status)), kGroupDelayFormat);
}
template <>
qxfxptype::Number AcqGenSharedControl<Acq>::readDSPGroupDelay(tStatus& status) {
  if (status.isFatal()) return qxfxptype::Number(0, kGroupDelayFormat);
  return qxfxptype::Number(static_cast<int64_t>(steps::read(map_.dSPGroupDelay, status)), kGroupDelayFormat);
}

// Generation: register 36 bits 0-31 plus both halves of register 42, read once for each half.
template <>
uint32_t AcqGenSharedControl<Gen>::readDSPPipelineDelay(tStatus& status) {
  if (status.isFatal()) return 0;
  const uint64_t pipeline = steps::read(map_.dSPPipelineDelay, status) & 0xFFFFFFFFu;
  // With 100 in the pipeline register and 0x00030005 in the terms register, the result is 100 + 3
  // + 5 = 108. The sum is formed in 64 bits and cut to 32 on return, so a larger total wraps.
  const uint64_t upper = (steps::read(map_.pipelineDelayTerms, status) >> 16) & 0xFFFF;
  const uint64_t lower = steps::read(map_.pipelineDelayTerms, status) & 0xFFFF;
  return static_cast<uint32_t>(pipeline + upper + lower);
}
template <>
uint32_t AcqGenSharedControl<Acq>::readDSPPipelineDelay(tStatus& status) {
  if (status.isFatal()) return 0;
  return static_cast<uint32_t>(steps::read(map_.dSPPipelineDelay, status));
}

template <class Map>
qxfxptype::Configuration AcqGenSharedControl<Map>::getAnalogFrontEndDelayFxpConfig(tStatus&) {
  return analogFrontEndDelayFormat_;
}

template <class Map>
void AcqGenSharedControl<Map>::programAnalogFrontEndDelay(const qxfxptype::Number& delay, tStatus& status) {
  if (status.isFatal()) return;
  // The raw value is written without rescaling, so only a number in exactly the format that
  // getAnalogFrontEndDelayFxpConfig gives out may pass; the same raw value in another format would
  // stand for a different delay.
  if (delay.getConfiguration() != analogFrontEndDelayFormat_) {
    status.setCode(kStatusInvalidParameter, kComponentName, kAcqGenSharedControlFile, __LINE__);
    return;
  }
  steps::update(map_.analogFrontEndDelay, ~uint64_t{0}, static_cast<uint64_t>(delay.raw()), status);
}

template <class Map>
void AcqGenSharedControl<Map>::markDirty() {
  steps::markDirty(map_.analogFrontEndDelay);
}

// The template members are defined in this source file, so both maps are instantiated here for
// users elsewhere. The specialisations of the two read methods have to come first, since a member
// cannot be specialised once it has been instantiated.
template class AcqGenSharedControl<Gen>;
template class AcqGenSharedControl<Acq>;

// ---- Device activity ---------------------------------------------------------------------------

DeviceActivityAccess::DeviceActivityAccess(const char* name, datapathki::DataPathControlInterface& owner,
                                           rfkyoreserve_impl::DeviceActivityAccessManager* manager, tStatus& status)
    : name_(), owner_(owner), manager_(manager), id_() {
  if (status.isFatal()) return;
  tStatus copy;
  unsigned long length = 0;
  while (name[length] != '\0') ++length;
  name_.assign(name, length, copy);
  if (copy.isFatal()) {
    status.setCode(kStatusMemoryFull, kComponentName, kGenDataPathControlFile, __LINE__);
    return;
  }
  if (manager_ == nullptr) return;
  id_ = manager_->registerActivity(this, status);
  // Set only after a successful registration, so the destructor does not hand back an id that was
  // not given out.
  registered_ = status.isNotFatal();
}

DeviceActivityAccess::~DeviceActivityAccess() {
  if (!registered_ || manager_ == nullptr) return;
  tStatus dropped;
  manager_->unregisterActivity(id_, dropped);
}

bool DeviceActivityAccess::isIdle(rfkyoreserve::ReservationClientID, tStatus& status) { return owner_.isDone(status); }

const char* DeviceActivityAccess::getName() { return name_.data() != nullptr ? name_.data() : ""; }

// ---- Generation --------------------------------------------------------------------------------

GenDataPathControl::GenDataPathControl(tWQTGenerationRegisters& map, uint8_t subsystem,
                                       RegisterPoller::PollerStore* pollers,
                                       StatusRegisterCheck::StatusRegisterCheckPoolStore& checkPools,
                                       rfkyoreserve_impl::DeviceActivityAccessManager* activities, tStatus& status)
    : map_(map), subsystem_(subsystem), pollers_(pollers), check_(subsystem, checkPools), shared_(map),
      markerOffsetFormat_(kMarkerOffsetFormat), postRouteEventDelayFormat_(kPostRouteEventDelayFormat),
      pfi0FpgaDelayFormat_(kFpgaDelayFormat), routingDelayFormat_(kFpgaDelayFormat),
      activity_("Generation Engine", *this, activities, status) {
  if (status.isFatal()) return;
  // An error from registering the activity ends construction before this read. The limit kept here
  // bounds each later writeDataDelay, and the refresh below loads the word that getPFI0FpgaDelay
  // and getRoutingDelay take apart.
  dataDelayMaximum_ = static_cast<uint16_t>(steps::read(map_.dataDelayLimit, status));
  dataDelayStepCount_ = kFineStepsPerCoarseStep;
  if (status.isNotFatal()) map_.dataPathRanges.refresh(status);
}

void GenDataPathControl::sendMessages(const uint32_t* messages, uint32_t count, tStatus& status) {
  sendMessageList(kGenMessages, map_, *this, subsystem_, pollers_, messages, count, kGenDataPathControlFile, status);
}

void GenDataPathControl::checkStatus(datapathki::StatusCheckResult& result, tStatus& status) {
  if (status.isFatal()) return;
  const CheckOutcome outcome = checkBit(check_, map_.readableLowerBitRegType_22, 1, status);
  if (status.isFatal()) return;
  result.bitSet[0] = outcome.result ? 1 : 0;
  // During a snooped commit there is no result yet: bitSet[0] is 0 and the list fields keep what
  // the caller put there.
  if (!outcome.direct) return;
  result.fromList = outcome.fired ? 1 : 0;
  result.listValue0 = outcome.values[0];
  result.listValue1 = outcome.values[1];
}

// Only the first flag has a status bit here; the other two are ignored. Writing 1 and then 0
// leaves the bit low, ready for the next clear to raise it again.
void GenDataPathControl::clearStatus(bool bit0, bool, bool, tStatus& status) {
  if (status.isFatal() || !bit0) return;
  steps::update(map_.writableLowerBitRegType_23, 1, 1, status);
  steps::update(map_.writableLowerBitRegType_23, 1, 0, status);
}

bool GenDataPathControl::isDone(tStatus& status) {
  // With an error already present no read is made and the answer comes from the value the map last
  // held, so it may be out of date.
  if (status.isFatal()) return (map_.readableLowerBitRegType_46.getRegister() & 1) != 0;
  return (steps::read(map_.readableLowerBitRegType_46, status) & 1) != 0;
}

qxfxptype::Number GenDataPathControl::readDSPGroupDelay(tStatus& status) { return shared_.readDSPGroupDelay(status); }
uint32_t GenDataPathControl::readDSPPipelineDelay(tStatus& status) { return shared_.readDSPPipelineDelay(status); }

void GenDataPathControl::readDataDelayRange(int16_t& minimum, int16_t& maximum, tStatus& status) {
  if (status.isFatal()) return;
  // A limit of 99 with a step count of 8 would give 100 * 8 = 800 steps and a maximum of 799.
  // Totals above 32768 are capped, so the maximum stays at 32767, the largest int16_t.
  const uint32_t steps = (uint32_t{dataDelayMaximum_} + 1) * dataDelayStepCount_;
  minimum = 0;
  maximum = static_cast<int16_t>((steps < 32768 ? steps : 32768) - 1);
}

void GenDataPathControl::programDataDelay(int16_t delay, tStatus& status) {
  if (status.isFatal()) return;
  // The write comes first because the kept word is then taken from the map, already clamped and
  // packed.
  writeDataDelay(delay, status);
  // While message 6 holds the delay at 0, the caller's newest delay is the one message 7 restores.
  if (saved_->valid) saved_->value = map_.dSPDynamicDelay.getRegister();
}

void GenDataPathControl::writeDataDelay(int16_t delay, tStatus& status) {
  if (status.isFatal()) return;
  const int32_t most = (int32_t{dataDelayMaximum_} + 1) * dataDelayStepCount_ - 1;
  // Out-of-range delays are clamped without an error: -5 becomes 0, and with most at 799 a delay
  // of 1000 becomes 799. The upper test is needed only up to 32766, because no int16_t can exceed
  // a larger bound.
  int32_t d = delay < 0 ? 0 : delay;
  if (most <= 32766 && d > most) d = most;
  // Coarse steps go to bits 8 and up, the remainder below them: a delay of 3 coarse and 2 fine
  // steps is packed as 0x302. The mask covers 24 bits, which leaves 16 for the coarse count.
  const uint64_t coarse = static_cast<uint64_t>(d / kFineStepsPerCoarseStep);
  const uint64_t fine = static_cast<uint64_t>(d % kFineStepsPerCoarseStep);
  steps::update(map_.dSPDynamicDelay, 0xFFFFFF, (coarse << 8) | fine, status);
}

void GenDataPathControl::programDSPIgnoreOverflow(bool ignore, tStatus& status) {
  if (status.isFatal()) return;
  steps::update(map_.writableLowerBitRegType_28, 1, ignore ? 1 : 0, status);
}

qxfxptype::Configuration GenDataPathControl::getAnalogFrontEndDelayFxpConfig(tStatus& status) {
  return shared_.getAnalogFrontEndDelayFxpConfig(status);
}
void GenDataPathControl::programAnalogFrontEndDelay(const qxfxptype::Number& delay, tStatus& status) {
  shared_.programAnalogFrontEndDelay(delay, status);
}

// Register 71 as read when the control was built: PFI0 delay bits 32-47, routing delay bits 0-15.
qxfxptype::Number GenDataPathControl::getPFI0FpgaDelay(tStatus&) {
  return fieldAsNumber(map_.dataPathRanges.getRegister(), 32, pfi0FpgaDelayFormat_);
}
qxfxptype::Number GenDataPathControl::getRoutingDelay(tStatus&) {
  return fieldAsNumber(map_.dataPathRanges.getRegister(), 0, routingDelayFormat_);
}

void GenDataPathControl::markDirty() {
  shared_.markDirty();
  steps::markDirty(map_.writableLowerBitRegType_28);
  steps::markDirty(map_.markerOffset);
  steps::markDirty(map_.dSPDynamicDelay);
  steps::markDirty(map_.writableLowerBitRegType_29);
  steps::markDirty(map_.writableLowerBitRegType_2C);
}

void GenDataPathControl::programEqBypass(bool bypass, tStatus& status) {
  if (status.isFatal()) return;
  steps::update(map_.writableLowerBitRegType_29, 1, bypass ? 1 : 0, status);
}

qxfxptype::Configuration GenDataPathControl::getMarkerOffsetFxpConfig(tStatus&) { return markerOffsetFormat_; }

void GenDataPathControl::programMarkerOffset(const qxfxptype::Number& offset, tStatus& status) {
  if (status.isFatal()) return;
  // Taken before the update, which replaces the shadow. The strobe follows only when the offset
  // falls: 100 to 80 raises it, 80 to 100 or 80 to 80 does not. Raw values are compared as signed
  // numbers.
  const int64_t previous = static_cast<int64_t>(map_.markerOffset.getRegister());
  steps::update(map_.markerOffset, ~uint64_t{0}, static_cast<uint64_t>(offset.raw()), status);
  // The event strobe's bit never stays in the shadow: the map clears it after the write.
  if (offset.raw() < previous) steps::update(map_.eventControl, 1, 1, status);
}

qxfxptype::Configuration GenDataPathControl::getPostRouteEventDelayFxpConfig(tStatus&) {
  return postRouteEventDelayFormat_;
}

void GenDataPathControl::programPostRouteEventDelay(const qxfxptype::Number& delay, tStatus& status) {
  if (status.isFatal()) return;
  steps::update(map_.postRouteEventDelay, ~uint64_t{0}, static_cast<uint64_t>(delay.raw()), status);
}

void GenDataPathControl::initializeDataPath(tStatus& status) {
  if (status.isFatal()) return;
  steps::forcedPulse(map_.writableLowerBitRegType_2C, 1, status);
}

void GenDataPathControl::programTxBufferPathDelay(uint64_t delay, tStatus& status) {
  if (status.isFatal()) return;
  steps::update(map_.txBufferPathDelay, ~uint64_t{0}, delay, status);
}

void GenDataPathControl::saveDataDelay() {
  // A second message 6 before message 7 must not overwrite the kept word, since the register then
  // already holds 0. With 0x302 kept, the repeat leaves 0x302 in place for the restore.
  if (saved_->valid) return;
  saved_->value = map_.dSPDynamicDelay.getRegister();
  saved_->valid = true;
}

void GenDataPathControl::restoreDataDelay(tStatus& status) {
  // Message 7 without an earlier message 6 has nothing to restore and leaves the delay untouched.
  if (status.isFatal() || !saved_->valid) return;
  steps::update(map_.dSPDynamicDelay, ~uint64_t{0}, saved_->value, status);
  // A failed write keeps the saved word, so a later message 7 can still restore it.
  if (status.isFatal()) return;
  saved_->value = 0;
  saved_->valid = false;
}

void GenerationSteps::run(GenDataPathControl& control, Step step, tStatus& status) {
  switch (step) {
  case Step::kSaveDelay: control.saveDataDelay(); break;
  case Step::kZeroDelay: control.writeDataDelay(0, status); break;
  case Step::kRestoreDelay: control.restoreDataDelay(status); break;
  default: break;
  }
}

// ---- Acquisition -------------------------------------------------------------------------------

AcqDataPathControl::AcqDataPathControl(tWQTAcquisitionRegisters& map, uint8_t subsystem, uint16_t engineVersion,
                                       RegisterPoller::PollerStore* pollers,
                                       StatusRegisterCheck::StatusRegisterCheckPoolStore& checkPools,
                                       rfkyoreserve_impl::DeviceActivityAccessManager* activities, tStatus& status)
    : map_(map), subsystem_(subsystem), pollers_(pollers),
      checks_{{subsystem, checkPools}, {subsystem, checkPools}, {subsystem, checkPools}}, shared_(map),
      preRouteTriggerDelayFormat_(kPreRouteTriggerDelayFormat), triggerOffsetFormat_(kTriggerOffsetFormat),
      pfi0FpgaDelayFormat_(kFpgaDelayFormat), routingDelayFormat_(kFpgaDelayFormat),
      timestampFormat_(kTimestampFormat), engineVersion_(engineVersion),
      activity_("Acquisition Engine", *this, activities, status) {
  // Loads the word that getPFI0FpgaDelay and getRoutingDelay take apart. They do not read it
  // again, so after an error here they give whatever the map held.
  if (status.isNotFatal()) map_.frontEndDelays.refresh(status);
}

void AcqDataPathControl::sendMessages(const uint32_t* messages, uint32_t count, tStatus& status) {
  sendMessageList(kAcqMessages, map_, *this, subsystem_, pollers_, messages, count, kAcqDataPathControlFile, status);
}

void AcqDataPathControl::checkStatus(datapathki::StatusCheckResult& result, tStatus& status) {
  if (status.isFatal()) return;
  CheckOutcome outcomes[3];
  // Each bit goes through its own reserved check, so the list engine can report the three
  // separately. The loop stops at the first error, and the return below then leaves the result
  // untouched.
  for (uint32_t bit = 0; bit < 3 && status.isNotFatal(); ++bit) {
    outcomes[bit] = checkBit(checks_[bit], map_.acquisitionDSPStatusRegType_48, uint64_t{1} << bit, status);
  }
  if (status.isFatal()) return;
  result.listValue0 = 0;
  result.listValue1 = 0;
  for (uint32_t bit = 0; bit < 3; ++bit) result.bitSet[bit] = outcomes[bit].result ? 1 : 0;
  // There is room for one check's values, and the lowest bit wins: if bits 1 and 2 both fired,
  // bitSet shows both but the values are those of bit 1.
  for (const CheckOutcome& outcome : outcomes) {
    if (!outcome.fired) continue;
    result.fromList = 1;
    result.listValue0 = outcome.values[0];
    result.listValue1 = outcome.values[1];
    break;
  }
}

void AcqDataPathControl::clearStatus(bool bit0, bool bit1, bool bit2, tStatus& status) {
  if (status.isFatal() || !(bit0 || bit1 || bit2)) return;
  // The requested bits go out in one write: bit0 and bit2 together give 5. The second write
  // returns all three to 0, and bits left out of the request are not raised.
  const uint64_t bits = (bit0 ? 1u : 0u) | (bit1 ? 2u : 0u) | (bit2 ? 4u : 0u);
  steps::update(map_.acquisitionDSPStatusRegType_42, 7, bits, status);
  steps::update(map_.acquisitionDSPStatusRegType_42, 7, 0, status);
}

bool AcqDataPathControl::isDone(tStatus& status) {
  if (status.isFatal()) return (map_.readableLowerBitRegType_25.getRegister() & 1) != 0;
  return (steps::read(map_.readableLowerBitRegType_25, status) & 1) != 0;
}

qxfxptype::Number AcqDataPathControl::readDSPGroupDelay(tStatus& status) { return shared_.readDSPGroupDelay(status); }
uint32_t AcqDataPathControl::readDSPPipelineDelay(tStatus& status) { return shared_.readDSPPipelineDelay(status); }

// Acquisition offers no data delay: the outputs stay as the caller set them, and an earlier error
// is kept instead of being replaced.
void AcqDataPathControl::readDataDelayRange(int16_t&, int16_t&, tStatus& status) {
  if (status.isFatal()) return;
  status.setCode(kStatusNotSupported, kComponentName, kAcqDataPathControlFile, __LINE__);
}

void AcqDataPathControl::programDataDelay(int16_t, tStatus& status) {
  if (status.isFatal()) return;
  status.setCode(kStatusNotSupported, kComponentName, kAcqDataPathControlFile, __LINE__);
}

void AcqDataPathControl::programDSPIgnoreOverflow(bool, tStatus& status) {
  if (status.isFatal()) return;
  status.setCode(kStatusInvalidParameter, kComponentName, kAcqDataPathControlFile, __LINE__);
}

qxfxptype::Configuration AcqDataPathControl::getAnalogFrontEndDelayFxpConfig(tStatus& status) {
  return shared_.getAnalogFrontEndDelayFxpConfig(status);
}
void AcqDataPathControl::programAnalogFrontEndDelay(const qxfxptype::Number& delay, tStatus& status) {
  shared_.programAnalogFrontEndDelay(delay, status);
}

// Register 38 as read when the control was built: PFI0 delay bits 48-63, routing delay bits 16-31.
qxfxptype::Number AcqDataPathControl::getPFI0FpgaDelay(tStatus&) {
  return fieldAsNumber(map_.frontEndDelays.getRegister(), 48, pfi0FpgaDelayFormat_);
}
qxfxptype::Number AcqDataPathControl::getRoutingDelay(tStatus&) {
  return fieldAsNumber(map_.frontEndDelays.getRegister(), 16, routingDelayFormat_);
}

void AcqDataPathControl::markDirty() { shared_.markDirty(); }

qxfxptype::Configuration AcqDataPathControl::getPreRouteTriggerDelayFxpConfig(tStatus&) {
  return preRouteTriggerDelayFormat_;
}
qxfxptype::Configuration AcqDataPathControl::getTriggerOffsetFxpConfig(tStatus&) { return triggerOffsetFormat_; }

void AcqDataPathControl::getTimestampTraits(uint32_t& kind, qxfxptype::Configuration& format, tStatus& status) {
  if (status.isFatal()) return;
  // Engine version 2 gives kind 1 and version 3 gives kind 2, while the format is the same for
  // both. programReportAyncReferenceTimestamp draws its line at the same version.
  kind = engineVersion_ < 3 ? 1 : 2;
  format = timestampFormat_;
}

void AcqDataPathControl::programPreRouteTriggerDelay(const qxfxptype::Number& delay, tStatus& status) {
  // This and the offset methods below write the raw value as it stands, across the whole register,
  // and compare no format, so callers must build the number in the format the register takes.
  if (status.isNotFatal()) steps::update(map_.preRouteTriggerDelay, ~uint64_t{0}, static_cast<uint64_t>(delay.raw()), status);
}
void AcqDataPathControl::programStartTriggerOffset(const qxfxptype::Number& offset, tStatus& status) {
  if (status.isNotFatal()) steps::update(map_.startTriggerOffset, ~uint64_t{0}, static_cast<uint64_t>(offset.raw()), status);
}
void AcqDataPathControl::programReferenceTriggerOffset(const qxfxptype::Number& offset, tStatus& status) {
  if (status.isNotFatal())
    steps::update(map_.referenceTriggerOffset, ~uint64_t{0}, static_cast<uint64_t>(offset.raw()), status);
}
void AcqDataPathControl::programAdvanceTriggerOffset(const qxfxptype::Number& offset, tStatus& status) {
  if (status.isNotFatal())
    steps::update(map_.advanceTriggerOffset, ~uint64_t{0}, static_cast<uint64_t>(offset.raw()), status);
}
void AcqDataPathControl::programAsyncReferenceTimestampOffset(const qxfxptype::Number& offset, tStatus& status) {
  if (status.isNotFatal())
    steps::update(map_.asyncReferenceTimestampOffset, ~uint64_t{0}, static_cast<uint64_t>(offset.raw()), status);
}

void AcqDataPathControl::programTimestampFlag(uint32_t flag, tStatus& status) {
  if (status.isNotFatal()) steps::update(map_.writableLowerBitRegType_32, ~uint64_t{0}, flag != 0 ? 1 : 0, status);
}

void AcqDataPathControl::programReportAyncReferenceTimestamp(bool report, tStatus& status) {
  if (status.isFatal()) return;
  // Below version 3 the request is refused even when report is false, so callers switching the
  // report off must also expect kStatusNotSupported.
  if (engineVersion_ < 3) {
    status.setCode(kStatusNotSupported, kComponentName, kAcqDataPathControlFile, __LINE__);
    return;
  }
  steps::update(map_.writableLowerBitRegType_27, 1, report ? 1 : 0, status);
}

void AcqDataPathControl::programRxBufferPathDelay(uint64_t delay, tStatus& status) {
  if (status.isNotFatal()) steps::update(map_.rxBufferPathDelay, ~uint64_t{0}, delay, status);
}

} // namespace wqtifwprim
