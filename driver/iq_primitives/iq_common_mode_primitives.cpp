/*
 * Stages a DAC code and eight 16-bit Vcom values, and turns them into register writes when an
 * apply or reset message arrives. Before the first write, the message check works out the
 * old-to-new changes with dacStep and vcomStep and asks the settling handler whether it can answer
 * them. programDac and programVcom then compute their changes afresh, store the words in the
 * register copies, write them and settle. Those changes come from the copies, so they must be
 * computed before the new words are stored. A dirty Vcom copy is first read back from the card,
 * while a dirty DAC copy is settled over the full scale.
 */
#include "iq_primitives/iq_common_mode_primitives.h"

#include "iq_primitives/iq_register_steps.h"
#include "register_access/listmode/listmode_codes.h"

namespace wqtiqk {

using namespace nQX9713K000::nQXAPAL000;

namespace {

// The code occupies bits 4 to 19 and the command bits 20 to 23, so code 0x8000 with the write
// command gives 0x80000 | 0x300000 = 0x380000.
constexpr uint32_t kDacCodeField = 0xFFFF0;
constexpr uint32_t kDacCodeShift = 4;
constexpr uint32_t kDacCommandField = 0xF00000;
constexpr uint32_t kDacCommandWrite = 3u << 20;
constexpr uint32_t kDacGainBit = 1u << 15;
constexpr uint32_t kVcomEnableBit = 1u << 1;
constexpr uint32_t kFullScale = 0xFFFF;

// A Vcom register's two values: the first of a pair in bits 16-31, the second in bits 0-15.
uint32_t highHalf(uint32_t word) { return word >> 16; }
uint32_t lowHalf(uint32_t word) { return word & 0xFFFF; }
// Both halves are masked, so bits above 15 in a staged value cannot spill into its neighbour: the
// pair 0xB193, 0xB193 becomes 0xB193B193.
uint32_t pairWord(uint32_t high, uint32_t low) { return ((high & 0xFFFF) << 16) | (low & 0xFFFF); }

// The largest rise and the largest fall over a pair's four channels (0 where none).
void deltas(const uint32_t (&oldValues)[4], const uint32_t (&values)[4], uint32_t& rise, uint32_t& fall) {
  // Old {10, 10, 10, 10} against new {15, 7, 10, 30} gives rise 20 and fall 3: each direction
  // keeps its own largest step, and the two may come from different channels.
  rise = 0;
  fall = 0;
  for (int i = 0; i < 4; ++i) {
    // The new value is cut to 16 bits as pairWord cuts it, so the difference is that of the values
    // really written. The old values arrive as register halves and need no mask.
    const uint32_t next = values[i] & 0xFFFF;
    if (next > oldValues[i] && next - oldValues[i] > rise) rise = next - oldValues[i];
    if (next < oldValues[i] && oldValues[i] - next > fall) fall = oldValues[i] - next;
  }
}

} // namespace

IqCommonModePrimitive::IqCommonModePrimitive(tCard card, const char* sourceFile, tVcomMap* vcom, tDacMap* dac,
                                             const ComponentUID& u0, const ComponentUID& u1, const ComponentUID& u2,
                                             tListeners& listeners, cbak::SettlingTimerHandler* handler,
                                             tStatus& status)
    : iPrimitive(cbak::providedMessages<kSendMessage>()), card_(card), sourceFile_(sourceFile), vcom_(vcom),
      dac_(dac), u0_(u0), u1_(u1), u2_(u2), handler_(handler),
      settings_(Settings{{u0, kDefaultCode},
                         {u1, {kDefaultPrimary, kDefaultPrimary, kDefaultPrimary, kDefaultPrimary}},
                         {u2, {kDefaultSecondary, kDefaultSecondary, kDefaultSecondary, kDefaultSecondary}}}) {
  const uint32_t instance = card == kOutputCard ? 1 : 0;
  const ComponentUID filed[] = {u0, u1, u2};
  // All three components are filed under the one component id, which is the id
  // ConfigV1_refusesMessage accepts.
  for (const ComponentUID& uid : filed) listeners.push_back({uid, 4, instance, kComponentId}, status);
  // This only stages the defaults and writes no register. The setters it calls are virtual, but
  // during construction the versions of this class run, not those of a derived class.
  if (status.isNotFatal()) applyDefaults(status);
}

bool IqCommonModePrimitive::refusedArray(const void* settings, unsigned int count, tStatus& status, uint64_t line) {
  // A null array with count 0 passes on the output card, where the setter's loop then runs zero
  // times; the input card refuses it. The line argument is the caller's, so the refusal points at
  // the setter that was called.
  if ((settings == nullptr && count != 0) || (card_ == kInputCard && (settings == nullptr || count == 0))) {
    refuse(status, kStatusNullBuffer, sourceFile_, line);
    return true;
  }
  return false;
}

// Elements are stored as the walk goes, so those ahead of a foreign component stay staged when it
// is refused: {U0, 1}, {U1, 2} leaves code 1 behind. Nothing reaches the DAC until a message or a
// direct programming call.
void IqCommonModePrimitive::setCommonMode(const CommonModeSetting* settings, unsigned int count, tStatus& status) {
  if (status.isFatal() || refusedArray(settings, count, status, __LINE__)) return;
  for (unsigned int i = 0; i < count; ++i) {
    if (settings[i].uid != u0_) {
      refuse(status, kStatusResourceNotFound, sourceFile_, __LINE__);
      return;
    }
    settings_->dac.code = settings[i].code;
  }
}

void IqCommonModePrimitive::setCommonModeIQ(const CommonModeIQSetting* settings, unsigned int count,
                                            tStatus& status) {
  if (status.isFatal() || refusedArray(settings, count, status, __LINE__)) return;
  for (unsigned int i = 0; i < count; ++i) {
    CommonModeIQSetting* pair = settings[i].uid == u1_ ? &settings_->primary
                                : settings[i].uid == u2_ ? &settings_->secondary
                                                         : nullptr;
    if (pair == nullptr) {
      refuse(status, kStatusResourceNotFound, sourceFile_, __LINE__);
      return;
    }
    for (int v = 0; v < 4; ++v) pair->values[v] = settings[i].values[v];
  }
}

bool IqCommonModePrimitive::ConfigV1_refusesMessage(unsigned int id, const ConfigV1_MessageType& type,
                                                    tStatus& status) {
  if (status.isFatal()) return true;
  // Id and type are checked before any register is looked at, so a message that is not ours causes
  // no read from the card.
  if (id != kComponentId || (type.value != kMessageApply && type.value != kMessageReset)) {
    refuse(status, kStatusResourceNotFound, sourceFile_, __LINE__);
    return true;
  }
  // A vcom register marked dirty (a list ended) is read back before an apply changes it, and a reset
  // reads all four: inside a compile that takes the card's accesses in, no list can read them.
  if ((type.value == kMessageReset || vcomNeedsRead()) && readsIntoList(*vcom_)) {
    refuse(status, listmodek::kStatusReadDuringCompile, sourceFile_, __LINE__);
    return true;
  }
  // What the message settles must be answerable and reachable before the first write.
  return !canSettleMessage(type.value == kMessageReset, status);
}

// U0 is left out because the DAC's changes never need a read: they come from the register copy or
// cover the full scale.
bool IqCommonModePrimitive::vcomTaught() const { return handler_->knows(u1_) || handler_->knows(u2_); }

bool IqCommonModePrimitive::canSettleMessage(bool reset, tStatus& status) {
  if (status.isFatal()) return false;
  // With no component taught there is nothing to ask, so the check ends before it marks or reads a
  // register.
  if (handler_->getComponentCount() == 0) return true;
  // For a reset the step is computed as marked, which makes it a write with full-scale changes, as
  // resetWrites will later cause by marking the DAC registers dirty.
  const DacStep dac = dacStep(reset ? kDefaultCode : settings_->dac.code, reset, true);
  // Six is the most that can be collected: two changes from dacStep and four from vcomStep.
  tChange changes[6];
  size_t count = 0;
  if (dac.writes) {
    for (size_t i = 0; i < dac.changeCount; ++i) changes[count++] = dac.changes[i];
  }
  // The vcom changes depend on what the card holds: read only when a vcom component is taught.
  if (vcomTaught()) {
    // A reset must measure its changes from what the card holds, so all four registers are marked
    // to make readBackVcom fetch every one, not just those already dirty.
    if (reset) {
      markDirty(vcom_->iqPrimaryVcomIControl);
      markDirty(vcom_->iqPrimaryVcomQControl);
      markDirty(vcom_->iqSecondaryVcomIControl);
      markDirty(vcom_->iqSecondaryVcomQControl);
    }
    readBackVcom(status);
    if (status.isFatal()) return false;
    const CommonModeIQSetting primary{u1_, {kDefaultPrimary, kDefaultPrimary, kDefaultPrimary, kDefaultPrimary}};
    const CommonModeIQSetting secondary{u2_,
                                        {kDefaultSecondary, kDefaultSecondary, kDefaultSecondary, kDefaultSecondary}};
    // A reset is compared with the default values, not the staged ones, because the defaults are
    // staged later, in resetWrites, once the message has been accepted.
    const VcomStep vcom = reset ? vcomStep(primary, secondary, true) : vcomStep(settings_->primary, settings_->secondary, true);
    for (size_t i = 0; i < vcom.changeCount; ++i) changes[count++] = vcom.changes[i];
  }
  return handler_->canSettleChanges(changes, count, status);
}

void IqCommonModePrimitive::ConfigV1_sendMessage(const unsigned int& id, const ConfigV1_MessageType& type,
                                                 tStatus& status) {
  if (ConfigV1_refusesMessage(id, type, status)) return;
  if (type.value == kMessageApply) {
    // The DAC goes first. If it leaves a fatal status, programVcom returns at once and the Vcom
    // registers keep their values.
    programDac(status);
    programVcom(status);
  } else {
    // The check read the vcom registers back when it needed them.
    resetWrites(vcomTaught(), status);
  }
}

bool IqCommonModePrimitive::vcomNeedsRead() const {
  return vcom_->iqPrimaryVcomIControl.dirty || vcom_->iqPrimaryVcomQControl.dirty ||
         vcom_->iqSecondaryVcomIControl.dirty || vcom_->iqSecondaryVcomQControl.dirty;
}

// Goes through the ordinary setters, so the defaults pass the same checks as a request's settings.
// It changes the staged settings only; the caller programs them.
void IqCommonModePrimitive::applyDefaults(tStatus& status) {
  const CommonModeSetting code[] = {{u0_, kDefaultCode}};
  const CommonModeIQSetting pairs[] = {
      {u1_, {kDefaultPrimary, kDefaultPrimary, kDefaultPrimary, kDefaultPrimary}},
      {u2_, {kDefaultSecondary, kDefaultSecondary, kDefaultSecondary, kDefaultSecondary}}};
  setCommonMode(code, 1, status);
  setCommonModeIQ(pairs, 2, status);
}

void IqCommonModePrimitive::reinitialize(tStatus& status) {
  if (status.isFatal()) return;
  // The reset refreshes the four vcom registers from the card, which no list can read: inside a
  // compile that takes the card's accesses in, it is refused before anything is marked or written.
  if (readsIntoList(*vcom_)) {
    refuse(status, listmodek::kStatusReadDuringCompile, sourceFile_, __LINE__);
    return;
  }
  // Nothing has read the Vcom registers on this path, so false makes resetWrites mark them and
  // programVcom fetch them.
  resetWrites(false, status);
}

void IqCommonModePrimitive::resetWrites(bool vcomRead, tStatus& status) {
  if (status.isFatal()) return;
  auto& control = vcom_->iqVcomControl;
  // The enable bit is written even when the copy already shows it set, and ahead of the DAC code
  // and the Vcom values. A failure here ends the reset before anything is marked or staged.
  setBit(control, kVcomEnableBit, true);
  writeAlways(control, status);
  if (status.isFatal()) return;
  // When the message check has just read the four registers, marking them again would make
  // programVcom read them a second time.
  if (!vcomRead) {
    markDirty(vcom_->iqPrimaryVcomIControl);
    markDirty(vcom_->iqPrimaryVcomQControl);
    markDirty(vcom_->iqSecondaryVcomIControl);
    markDirty(vcom_->iqSecondaryVcomQControl);
  }
  // Marking forces both DAC registers out even if the default words equal the copies, and makes
  // dacStep settle over the full scale. It must come before programDac, as applyDefaults must,
  // since programDac takes the code from the staged settings.
  markDirty(dac_->dacCommandRegister);
  markDirty(dac_->dacControlRegister);
  applyDefaults(status);
  programDac(status);
  programVcom(status);
}

// Works out words and changes without altering a register copy, so the message check and
// programDac can share it. With marked set, the result is a write whatever the copies hold.
IqCommonModePrimitive::DacStep IqCommonModePrimitive::dacStep(uint32_t code, bool marked, bool withChanges) const {
  const auto& command = dac_->dacCommandRegister;
  const auto& control = dac_->dacControlRegister;
  code &= 0xFFFF;
  DacStep step;
  step.changeCount = 0;
  step.controlWord = withBit(nextWord(control), kDacGainBit, true);
  if (card_ == kOutputCard) {
    step.commandWord = withBits(nextWord(command), kDacCodeField | kDacCommandField,
                                (code << kDacCodeShift) | kDacCommandWrite);
    step.writes = marked || dirtyWith(control, step.controlWord) || dirtyWith(command, step.commandWord);
  } else {
    // The input card looks at the code alone; the command rides on a write the code makes.
    const uint32_t codeWord = withBits(nextWord(command), kDacCodeField, code << kDacCodeShift);
    step.commandWord = withBits(codeWord, kDacCommandField, kDacCommandWrite);
    // A control word that differs is not counted here: on the input card an unchanged code in a
    // clean command register writes nothing.
    step.writes = marked || dirtyWith(command, codeWord);
  }
  if (!withChanges) return step;
  // A register dirty before the change, or one the live compile's program has not written, may not
  // hold what the DAC has: settle over the full scale.
  if (marked || viewOf(command).dirty) {
    // One change for each direction, since the DAC's present code is not known to lie above or
    // below the new one.
    step.changes[0] = {u0_, 0, kFullScale};
    step.changes[1] = {u0_, kFullScale, 0};
    step.changeCount = 2;
  } else {
    // The old code is cut out of the command copy: 0x380000 masks to 0x80000 and shifts down to
    // 0x8000.
    step.changes[0] = {u0_, (command.shadow & kDacCodeField) >> kDacCodeShift, code};
    step.changeCount = 1;
  }
  return step;
}

IqCommonModePrimitive::VcomStep IqCommonModePrimitive::vcomStep(const CommonModeIQSetting& primary,
                                                              const CommonModeIQSetting& secondary,
                                                              bool withChanges) const {
  const auto& primaryI = vcom_->iqPrimaryVcomIControl;
  const auto& primaryQ = vcom_->iqPrimaryVcomQControl;
  const auto& secondaryI = vcom_->iqSecondaryVcomIControl;
  const auto& secondaryQ = vcom_->iqSecondaryVcomQControl;
  const uint32_t* p = primary.values;
  const uint32_t* s = secondary.values;
  VcomStep step;
  step.changeCount = 0;
  step.words[0] = pairWord(p[0], p[1]);
  step.words[1] = pairWord(p[2], p[3]);
  step.words[2] = pairWord(s[0], s[1]);
  step.words[3] = pairWord(s[2], s[3]);
  step.primaryDirty = dirtyWith(primaryI, step.words[0]) || dirtyWith(primaryQ, step.words[1]);
  step.secondaryDirty = dirtyWith(secondaryI, step.words[2]) || dirtyWith(secondaryQ, step.words[3]);
  if (!withChanges) return step;
  const uint32_t old[4] = {primaryI.shadow, primaryQ.shadow, secondaryI.shadow, secondaryQ.shadow};
  uint32_t primaryRise = 0, primaryFall = 0, secondaryRise = 0, secondaryFall = 0;
  deltas({highHalf(old[0]), lowHalf(old[0]), highHalf(old[1]), lowHalf(old[1])}, primary.values, primaryRise,
         primaryFall);
  deltas({highHalf(old[2]), lowHalf(old[2]), highHalf(old[3]), lowHalf(old[3])}, secondary.values, secondaryRise,
         secondaryFall);
  // A pair the live compile's program has not written may hold other values on the card when the
  // program plays than its copy shows: it settles over the full scale.
  if (!arm::places::trusted(&primaryI) || !arm::places::trusted(&primaryQ)) primaryRise = primaryFall = kFullScale;
  if (!arm::places::trusted(&secondaryI) || !arm::places::trusted(&secondaryQ))
    secondaryRise = secondaryFall = kFullScale;
  // Changes are passed as sizes, not levels. Raising one channel from 0xB193 to 0xB200 gives 0 to
  // 0x6D for the rise and 0 to 0 for the fall. A pair with no dirty word adds no change.
  if (step.primaryDirty) {
    step.changes[step.changeCount++] = {u1_, 0, primaryRise};
    step.changes[step.changeCount++] = {u1_, primaryFall, 0};
  }
  if (step.secondaryDirty) {
    step.changes[step.changeCount++] = {u2_, 0, secondaryRise};
    step.changes[step.changeCount++] = {u2_, secondaryFall, 0};
  }
  return step;
}

void IqCommonModePrimitive::readBackVcom(tStatus& status) {
  auto& primaryI = vcom_->iqPrimaryVcomIControl;
  auto& primaryQ = vcom_->iqPrimaryVcomQControl;
  auto& secondaryI = vcom_->iqSecondaryVcomIControl;
  auto& secondaryQ = vcom_->iqSecondaryVcomQControl;
  if (primaryI.dirty) primaryI.refresh(status);
  if (primaryQ.dirty) primaryQ.refresh(status);
  if (secondaryI.dirty) secondaryI.refresh(status);
  if (secondaryQ.dirty) secondaryQ.refresh(status);
}

void IqCommonModePrimitive::settle(const tChange* changes, size_t count, tStatus& status) {
  for (size_t i = 0; i < count; ++i) {
    handler_->settleAfterIODelta(changes[i].uid, changes[i].oldValue, changes[i].newValue, status);
  }
}

void IqCommonModePrimitive::programDac(tStatus& status) {
  if (status.isFatal()) return;
  auto& command = dac_->dacCommandRegister;
  auto& control = dac_->dacControlRegister;
  // The changes' sizes only where some component is taught settling.
  const DacStep step = dacStep(settings_->dac.code, false, handler_->getComponentCount() != 0);
  // The output card writes control before command, and each register goes out on its own account.
  // It settles if either was dirty.
  if (card_ == kOutputCard) {
    storeWord(control, step.controlWord);
    const bool controlDirty = writeIfDirty(control, status);
    storeWord(command, step.commandWord);
    const bool commandDirty = writeIfDirty(command, status);
    if (!controlDirty && !commandDirty) return;
  } else {
    // On the input card the command decides alone: once it is to be written, the control word
    // follows and goes out if it is dirty too.
    if (!step.writes) return;
    storeWord(command, step.commandWord);
    writeIfDirty(command, status);
    storeWord(control, step.controlWord);
    writeIfDirty(control, status);
  }
  settle(step.changes, step.changeCount, status);
}

void IqCommonModePrimitive::programVcom(tStatus& status) {
  if (status.isFatal()) return;
  // Reading back first lets the stores below compare with the card's own values, so a register
  // left dirty by an aborted list may turn out to need no change.
  readBackVcom(status);
  if (status.isFatal()) return;
  auto& primaryI = vcom_->iqPrimaryVcomIControl;
  auto& primaryQ = vcom_->iqPrimaryVcomQControl;
  auto& secondaryI = vcom_->iqSecondaryVcomIControl;
  auto& secondaryQ = vcom_->iqSecondaryVcomQControl;
  // The changes' sizes only where some component is taught settling, from the registers before
  // the store; without them the store alone tells what is dirty.
  VcomStep step;
  step.changeCount = 0;
  if (handler_->getComponentCount() != 0) step = vcomStep(settings_->primary, settings_->secondary, true);
  const uint32_t* p = settings_->primary.values;
  const uint32_t* s = settings_->secondary.values;
  storeWord(primaryI, pairWord(p[0], p[1]));
  storeWord(primaryQ, pairWord(p[2], p[3]));
  storeWord(secondaryI, pairWord(s[0], s[1]));
  storeWord(secondaryQ, pairWord(s[2], s[3]));
  // Nothing differs from the card, so there is neither a write nor a settle.
  if (!primaryI.dirty && !primaryQ.dirty && !secondaryI.dirty && !secondaryQ.dirty) return;

  writeIfDirty(primaryI, status);
  writeIfDirty(primaryQ, status);
  writeIfDirty(secondaryI, status);
  if (status.isFatal()) return;
  writeAlways(secondaryQ, status);

  settle(step.changes, step.changeCount, status);
}

// Only the staged settings are kept and put back; the registers follow with the next programming.
void IqCommonModePrimitive::saveDeployedSettings(tStatus& status) { copySettings(*saved_, *settings_, status); }

void IqCommonModePrimitive::restoreDeployedSettings(tStatus& status) { copySettings(*settings_, *saved_, status); }

void IqCommonModePrimitive::onListInitiate(tStatus&) {}

// After an abort the copies may not match the card, so all six value registers are marked. The
// next apply then reads the Vcom ones back and settles the DAC over the full scale. The Vcom
// control register needs no mark, since resetWrites writes it regardless.
void IqCommonModePrimitive::onListAbort(tStatus& status) {
  if (status.isFatal()) return;
  markDirty(dac_->dacCommandRegister);
  markDirty(dac_->dacControlRegister);
  markDirty(vcom_->iqPrimaryVcomIControl);
  markDirty(vcom_->iqPrimaryVcomQControl);
  markDirty(vcom_->iqSecondaryVcomIControl);
  markDirty(vcom_->iqSecondaryVcomQControl);
}

} // namespace wqtiqk
