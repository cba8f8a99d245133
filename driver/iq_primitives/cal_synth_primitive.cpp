/*
 * Drives a MAX2871 calibration synthesizer, its reference clock and the related clock-chip outputs
 * from a staged configuration. Setting a configuration only checks and stores it; a later message
 * compares it with what was last programmed and writes the registers in two steps, synthesizer
 * first and outputs second. Each step records its success only after its last write, so a failed
 * one runs again. Messages are checked for refusal before anything is written. A reset powers the
 * block, stages the defaults, programs them by force and checks the die ID, while a list abort
 * makes the records and shadows count as unknown.
 */
#include "iq_primitives/cal_synth_primitive.h"

#include "iq_primitives/iq_register_steps.h"
#include "platform/log/qxsdbg.h"
#include "platform/runtime/text.h"
#include "platform/time/timebase.h"
#include "primitive_framework/primitive_codes.h"
#include "qxkal/kal.h"
#include "register_access/listmode/listmode_codes.h"

namespace wqtiqk {

namespace {

using namespace nQX9713K000::nQXAPAL000;

constexpr uint32_t kTraceLevel = 0x4000;

// Reference-clock control.
constexpr uint32_t kRefInverse = 1u << 0, kRefInverseTake = 1u << 1;
// A bit named Take is strobed as a pulse after the level bit it belongs to, here bit 5 for the
// level in bit 4.
constexpr uint32_t kRef4 = 1u << 4, kRef4Take = 1u << 5;
constexpr uint32_t kRefEnable8 = 1u << 8, kRefEnable8Take = 1u << 9;
constexpr uint32_t kRefLock = 1u << 12;
constexpr uint32_t kRefEnable16 = 1u << 16, kRefEnable16Take = 1u << 17;
constexpr uint32_t kRef20 = 1u << 20, kRef21 = 1u << 21;
constexpr uint32_t kRefTake24 = 1u << 24;
// The mode is a two-bit number in bits 28 and 29, taken over by the pulse in bit 31.
constexpr uint32_t kRefModeMask = 3u << 28, kRefModeTake = 1u << 31;

// Calibration power control and status.
constexpr uint32_t kPowerEnable = 1u << 2, kPowerApply = 1u << 3, kPowerGood = 1u << 3;

// The MAX2871 multiplexer selection is four bits split over two registers: its top bit sits here
// in register 5.
constexpr uint32_t kR5MuxMsb = 1u << 18;
// The lower three bits of the same selection, in register 2 at bits 26 to 28.
constexpr uint32_t kR2MuxMask = 7u << 26;

// How an entry's value is checked and stored.
enum tEntryFlags : uint8_t {
  kChecked = 1,   // value within [low, high]
  kAsBool = 2,    // any value; 0 or 1 stored
  kInverted = 4,  // 1 - value stored
};
// Block A is the CalSynthEntries struct and block B the CalSynthOutputEntries struct. A change in
// A makes the synthesizer step run, while a change in B alone runs just the output step.
enum tBlock : uint8_t { kBlockA, kBlockB };

// Says where an entry lands and which values it takes. The offset counts raw bytes inside the
// block's struct, so reordering or resizing a member of either struct means changing the table
// too.
struct EntryRule {
  uint8_t block;
  uint8_t offset;
  uint8_t width;  // bytes: 1 or 2 (low bytes of the value)
  uint8_t flags;
  // The limits are looked at only with kChecked; an entry without that flag leaves them at zero
  // and accepts any value.
  uint32_t low;
  uint32_t high;
  // Already in stored form, after any inversion: the 0 for entry 5 stands for a requested value of
  // 1.
  uint16_t stored;  // the default, as stored
};

// By entry type.
constexpr EntryRule kEntryRules[CalSynthMax2871Primitive::kLastEntryType + 1] = {
    /* 0 */ {kBlockA, 0, 1, kAsBool, 0, 0, 0},
    /* 1 */ {kBlockA, 1, 1, kChecked, 0, 255, 0},
    /* 2 */ {kBlockA, 2, 1, 0, 0, 0, 2},
    /* 3 */ {kBlockA, 3, 1, kChecked, 0, 255, 0},
    /* 4 */ {kBlockA, 4, 2, kChecked, 0, 65535, 2},
    /* 5 */ {kBlockA, 11, 1, kChecked | kInverted, 0, 1, 0},
    /* 6 */ {kBlockA, 6, 2, kChecked, 0, 65535, 0},
    /* 7 */ {kBlockA, 8, 1, kChecked, 0, 255, 0},
    /* 8 */ {kBlockA, 9, 1, kAsBool, 0, 0, 0},
    /* 9 */ {kBlockB, 0, 1, kChecked, 0, 32, 1},
    /* 10 */ {kBlockB, 1, 1, kChecked, 0, 32, 1},
    /* 11 */ {kBlockB, 2, 1, kChecked, 0, 1, 0},
    /* 12 */ {kBlockB, 4, 2, kChecked, 8, 8191, 8},
    /* 13 */ {kBlockB, 6, 1, kChecked, 0, 3, 0},
    /* 14 */ {kBlockB, 7, 1, kChecked, 0, 255, 0},
    /* 15 */ {kBlockB, 9, 1, kChecked, 700, 2950, 0},
    /* 16 */ {kBlockB, 8, 1, kChecked, 0, 255, 0},
    /* 17 */ {kBlockB, 10, 1, kChecked, 700, 2950, 0},
    /* 18 */ {kBlockB, 11, 1, kChecked, 0, 7, 6},
    /* 19 */ {kBlockB, 12, 1, kChecked, 0, 7, 6},
    /* 20 */ {kBlockB, 13, 1, kChecked, 0, 32, 0},
    /* 21 */ {kBlockB, 15, 1, kChecked, 700, 2950, 0},
    /* 22 */ {kBlockB, 14, 1, kChecked, 0, 32, 0},
    /* 23 */ {kBlockB, 16, 1, kChecked, 700, 2950, 0},
    /* 24 */ {kBlockB, 17, 1, kChecked, 0, 2, 0},
    /* 25 */ {kBlockA, 12, 1, kChecked, 0, 4, 2},
    /* 26 */ {kBlockA, 13, 1, kChecked, 0, 1, 0},
};

// Where a MAX2871 field's value comes from.
enum tSource : uint8_t {
  kZero,
  kOne,
  kThree,
  kCdiv,          // 996
  // For example, entry 3 = 12 is binary 1100: this bit becomes 1 and kMux puts the remaining 100
  // into register 2.
  kMuxMsb,        // entry 3 >> 3 is 1
  kApwr,          // header+21
  kRfaEnable,     // bit 0 of header+20
  kBpwr,          // entry 1
  kRfbEnable,     // entry 0
  kShutdown,      // 0 when header+20 is set, else the inverse of the enable value
  kBandSelectLow, // low 8 bits of header+12
  kBandSelectHigh,
  kDiva,          // header+17
  kCdm,           // entry 2
  kCsm,           // entry 8
  kLdp,           // entry 26 != 0
  kChargePump,    // header+16
  kReference,     // header+6
  kMux,           // entry 3
  kSdn,           // entry 7
  kLds,           // header+6 <= 3
  kModulus,       // header+18
  kPhase,         // entry 4
  kCpl,           // entry 25
  kFraction,      // header+4
  kInteger,       // header+8
};

// One bit field of a synthesizer register. No row covers bits 0 to 2, so programming leaves those
// as the shadow has them.
struct Field {
  uint8_t reg;  // 0 to 5
  uint8_t lowestBit;
  uint8_t width;
  tSource source;
};

// R5, R4, R3, R2, R1, R0: the order they are written in.
constexpr Field kFields[] = {
    {5, 3, 3, kZero}, {5, 6, 1, kZero}, {5, 18, 1, kMuxMsb}, {5, 22, 2, kOne}, {5, 24, 1, kZero},
    {5, 25, 1, kZero}, {5, 26, 6, kZero},
    {4, 3, 2, kApwr}, {4, 5, 1, kRfaEnable}, {4, 6, 2, kBpwr}, {4, 8, 1, kRfbEnable}, {4, 9, 1, kZero},
    {4, 10, 1, kZero}, {4, 11, 1, kShutdown}, {4, 12, 8, kBandSelectLow}, {4, 20, 3, kDiva}, {4, 23, 1, kOne},
    {4, 24, 2, kBandSelectHigh}, {4, 26, 3, kZero}, {4, 29, 3, kThree},
    {3, 3, 12, kCdiv}, {3, 15, 2, kCdm}, {3, 17, 1, kZero}, {3, 18, 1, kCsm}, {3, 24, 1, kZero}, {3, 25, 1, kZero},
    {3, 26, 6, kZero},
    {2, 3, 1, kZero}, {2, 4, 1, kZero}, {2, 5, 1, kZero}, {2, 6, 1, kOne}, {2, 7, 1, kLdp}, {2, 8, 1, kZero},
    {2, 9, 4, kChargePump}, {2, 13, 1, kZero}, {2, 14, 10, kReference}, {2, 24, 1, kZero}, {2, 25, 1, kZero},
    {2, 26, 3, kMux}, {2, 29, 2, kSdn}, {2, 31, 1, kLds},
    {1, 3, 12, kModulus}, {1, 15, 12, kPhase}, {1, 27, 2, kZero}, {1, 29, 2, kCpl},
    {0, 3, 12, kFraction}, {0, 15, 16, kInteger}, {0, 31, 1, kZero},
};

// The text goes through a fixed "%s" format, so a percent sign in it is printed as it stands.
void trace(int32_t line, const char* text) {
  const qxsdbg_Location location{CalSynthMax2871Primitive::kSourceFile, line, ""};
  qxsdbg_printfPrefixedAtLevel(kTraceLevel, &location, "%s", text);
}

// bits under mask := value computed from the shadow alone: a change drops the pulses waiting.
template <class Reg>
void setRebuilding(Reg& reg, uint32_t mask, uint32_t bits) {
  // Bits of the argument outside the mask are dropped, and shadow bits outside it are kept.
  const uint32_t next = (reg.shadow & ~mask) | (bits & mask);
  if (next != reg.shadow) arm::core::setWhole(reg, next, Reg::kPulseMask);
}

// bit := on, with its take pulse when that changed it, or always where the card's level is unknown.
template <class Reg>
void setWithPulse(Reg& reg, uint32_t bit, bool on, uint32_t pulse, bool unknown) {
  // With a known level that already matches, neither the level nor its pulse is touched, so
  // repeating a programming does not make the card take the same level again.
  if (!unknown && bitSet(reg, bit) == on) return;
  setBit(reg, bit, on);
  strobe(reg, pulse);
}

// Does nothing once the status is fatal, so a row of these calls stops at the first failed write
// without a check after each.
template <class Reg>
void writeWhen(Reg& reg, bool force, tStatus& status) {
  if (status.isFatal()) return;
  reg.flush(status, force);
}

} // namespace

// The component identifier is unpacked from one word, low part first: 0x12345678 gives 0x5678,
// then 0x34, then 0x12.
CalSynthMax2871Primitive::CalSynthMax2871Primitive(nMax2871RegMap::tMax2871RegMap* synth,
                                                   nLmk04828RegMap::tLmk04828RegMap* clockChip,
                                                   nIqCal0SignalPathRegMap::tIqCal0SignalPathRegMap* signalPath,
                                                   nIqCal0PowerRegMap::tIqCal0PowerRegMap* calPower,
                                                   tListeners& listeners, cbak::SettlingTimerHandler* settling,
                                                   uint8_t expectedDieId, uint32_t uidConstant, tStatus& status)
    : iPrimitive(cbak::providedMessages<kSendMessage, kCheckStatus>()), synth_(synth), signalPath_(signalPath),
      calPower_(calPower), clockChip_(clockChip), settling_(settling),
      uid_{static_cast<uint16_t>(uidConstant & 0xFFFF), static_cast<uint8_t>((uidConstant >> 16) & 0xFF),
           static_cast<uint8_t>(uidConstant >> 24)},
      expectedDieId_(expectedDieId) {
  // A status that is already fatal leaves the object unregistered and without staged defaults.
  if (status.isFatal()) return;
  listeners.push_back({uid_, 2, 0, kId}, status);
  if (status.isNotFatal()) staged_.initialise([this](Staged& staged) { storeDefaults(staged, uid_); });
}

// Fields not named here stay zero, so output A is off by default. Together with entry 0, whose
// default is also 0, a freshly reset synthesizer drives neither output.
CalSynthHeader CalSynthMax2871Primitive::defaultHeader(const ComponentUID& uid) {
  CalSynthHeader header{};
  header.uid = uid;
  header.referenceDivider = 2;
  header.integerDivider = 80;
  header.bandSelectDivider = 1000;
  header.outputDivider = 3;
  header.modulus = 200;
  header.rfOutputAPower = 2;
  return header;
}

// Both blocks are zeroed first, then each rule copies its default over its own bytes. For a
// one-byte entry the copy takes the first byte of a 16-bit value, which is the low byte on a
// little-endian machine.
void CalSynthMax2871Primitive::defaultEntries(CalSynthEntries& synth, CalSynthOutputEntries& outputs) {
  synth = CalSynthEntries{};
  outputs = CalSynthOutputEntries{};
  for (const EntryRule& rule : kEntryRules) {
    uint8_t* block = rule.block == kBlockA ? reinterpret_cast<uint8_t*>(&synth) : reinterpret_cast<uint8_t*>(&outputs);
    memCpy(block + rule.offset, &rule.stored, rule.width);
  }
}

// Shared by the constructor and the reset, so both start from the same configuration.
void CalSynthMax2871Primitive::storeDefaults(Staged& staged, const ComponentUID& uid) {
  staged.header = defaultHeader(uid);
  defaultEntries(staged.synth, staged.outputs);
}

// Gives 1 when output A is on and otherwise entry 0, the switch of output B: the reference clock
// and the settling are needed as soon as either output runs.
uint8_t CalSynthMax2871Primitive::enableValue() const {
  return staged_->header.rfOutputAEnable != 0 ? 1 : staged_->synth.rfOutputBEnable;
}

// Bits 5 and 8 of register 4 are the enables of outputs A and B in the field table. They come from
// the shadow, so the answer changes as soon as programming fills in register 4, before the write
// is sent.
bool CalSynthMax2871Primitive::currentlyEnabled() const {
  return (synth_->register4.shadow & ((1u << 5) | (1u << 8))) != 0;
}

// Stages a configuration without touching a register; the next programming message sends it.
// Entries that are not listed keep their staged value, and of two entries with the same type the
// later one wins.
void CalSynthMax2871Primitive::setSynthConfiguration(const CalSynthHeader* header, const CalSynthEntry* entries,
                                                     const uint32_t* count, tStatus& status) {
  if (status.isFatal()) return;
  if (header == nullptr) {
    refuse(status, cbak::kStatusObjectMissing, kSourceFile, __LINE__);
    return;
  }
  // A field wider than its register field would tune something else than asked.
  if (header->uid != uid_ || header->referenceDivider > 0x3FF || header->bandSelectDivider > 0x3FF ||
      header->fraction > 0xFFF || header->modulus > 0xFFF || header->chargePump > 0xF || header->outputDivider > 7 ||
      header->rfOutputAPower > 3 || header->rfOutputAEnable > 1) {
    refuse(status, cbak::kStatusTooManySamples, kSourceFile, __LINE__);
    return;
  }
  Staged& staged = *staged_;
  // The header is staged before the entries are looked at, and entries are staged one by one, so a
  // refusal further down leaves the earlier parts staged.
  staged.header = *header;
  if (entries == nullptr || count == nullptr) {
    refuse(status, cbak::kStatusObjectMissing, kSourceFile, __LINE__);
    return;
  }
  for (uint32_t i = 0; i < *count; ++i) {
    const CalSynthEntry& entry = entries[i];
    // The type indexes the rule table, so this check must come before the lookup.
    if (entry.type > kLastEntryType) {
      refuse(status, cbak::kStatusUnknownSensorChannel, kSourceFile, __LINE__);
      return;
    }
    const EntryRule& rule = kEntryRules[entry.type];
    if ((rule.flags & kChecked) != 0 && (entry.value < rule.low || entry.value > rule.high)) {
      refuse(status, cbak::kStatusTooManySamples, kSourceFile, __LINE__);
      return;
    }
    uint32_t stored = entry.value;
    if ((rule.flags & kAsBool) != 0) stored = entry.value != 0 ? 1 : 0;
    // The range check has already limited the value to 0 or 1, so the subtraction cannot wrap: 1
    // is stored as 0 and 0 as 1.
    if ((rule.flags & kInverted) != 0) stored = 1 - entry.value;
    uint8_t* block = rule.block == kBlockA ? reinterpret_cast<uint8_t*>(&staged.synth)
                                           : reinterpret_cast<uint8_t*>(&staged.outputs);
    // The value is split low byte first and the rule's width decides how many bytes are kept.
    // Entry 12 with 8191 (0x1FFF) stores 0xFF and 0x1F.
    const uint8_t bytes[2] = {static_cast<uint8_t>(stored), static_cast<uint8_t>(stored >> 8)};
    memCpy(block + rule.offset, bytes, rule.width);
  }
}

// Brings the card to the staged configuration. Without force only the steps whose input changed
// are run; with force, as the reset calls it, both run and their registers are flushed by force.
void CalSynthMax2871Primitive::programSynthesizer(tStatus& status, bool force) {
  if (status.isFatal()) return;
  const Staged& staged = *staged_;
  const uint8_t enable = enableValue();
  // Read before the synthesizer step, which rewrites the enable bits in register 4's shadow. Read
  // afterwards it would match the new enable and hide the change from the output step.
  const bool enabledNow = currentlyEnabled();
  const bool full = force || !synthProgrammed_->programmed;
  // A forgotten programming (a list played over it) cannot tell which levels the card took: each is
  // sent with its pulse. A reset has just taken them all.
  const bool levelsUnknown = !force && synthProgrammed_->levelsUnknown;
  const bool modeUnknown = !force && outputsProgrammed_->modeUnknown;
  const bool synthChanged = synthesizerRewrites(false);
  // An output step that failed stays owed: neither its entries nor the enable the synthesizer step
  // recorded show that it still has to run.
  const bool outputsChanged = outputsProgrammed_->owed ||
                              memCmp(&staged.outputs, &outputsProgrammed_->outputs, sizeof staged.outputs) != 0;
  if (!full && !synthChanged && !outputsChanged) return;
  // Refusals belong here, ahead of the first write, so that a refused programming leaves the
  // registers as they were. The reset reaches this point without the message check having asked.
  if (programmingRefused(force, status)) return;
  const bool owed = full || outputsChanged || (enable != 0) != enabledNow;
  // The debt is noted before anything is written, with the old entries kept, so a failure in
  // either step leaves the output step still to be done.
  outputsProgrammed_.set(OutputsProgrammed{owed, outputsProgrammed_->outputs, outputsProgrammed_->modeUnknown});

  auto& ref = signalPath_->calSynthRefClockControl;
  if (full || synthChanged) {
    // The default settle times are filed before the first write. Both or neither: the check set
    // aside what they need. A filing that outlives a failed write is the one the next programming
    // would file.
    fileDefaultSettling(status);
    if (status.isFatal()) return;
    const arm::places::tApplying applying;
    // This bit goes out in a write of its own ahead of the clock enables; lockCheck and the status
    // check later read the same bit back.
    setBit(ref, kRefLock, true);
    writeWhen(ref, full, status);
    if (status.isFatal()) return;
    setWithPulse(ref, kRefInverse, (staged.synth.referenceInverted & 1) != 0, kRefInverseTake, levelsUnknown);
    // The reference clock is switched here, before the synthesizer registers that rely on it are
    // written. Either output being on enables both the 8 and the 16 level.
    setWithPulse(ref, kRefEnable16, enable != 0, kRefEnable16Take, levelsUnknown);
    setWithPulse(ref, kRefEnable8, enable != 0, kRefEnable8Take, levelsUnknown);
    writeWhen(ref, full, status);

    const CalSynthHeader& h = staged.header;
    const CalSynthEntries& a = staged.synth;
    // Comes to 1 only when both outputs are off. With output A off and entry 0 set, enable is 1
    // and the result is 0.
    const uint32_t shutdown = h.rfOutputAEnable != 0 ? 0 : (enable != 0 ? 0 : 1);
    // Returns the value unshifted and possibly wider than its field; the loop below shifts it into
    // place and cuts it to the width.
    const auto valueOf = [&](tSource source) -> uint32_t {
      switch (source) {
      case kZero: return 0;
      case kOne: return 1;
      case kThree: return 3;
      case kCdiv: return 996;
      case kMuxMsb: return (a.mux >> 3) == 1 ? 1 : 0;
      case kApwr: return h.rfOutputAPower;
      case kRfaEnable: return h.rfOutputAEnable & 1;
      case kBpwr: return a.rfOutputBPower;
      case kRfbEnable: return a.rfOutputBEnable;
      case kShutdown: return shutdown;
      case kBandSelectLow: return h.bandSelectDivider & 0xFF;
      // The divider is ten bits split over two fields: the default 1000 (0x3E8) puts 0xE8 into
      // bits 12 to 19 of register 4 and 3 into bits 24 and 25.
      case kBandSelectHigh: return (h.bandSelectDivider >> 8) & 3;
      case kDiva: return h.outputDivider;
      case kCdm: return a.clockDividerMode;
      case kCsm: return a.cycleSlipMode;
      case kLdp: return a.lockDetectPrecision != 0 ? 1 : 0;
      case kChargePump: return h.chargePump;
      case kReference: return h.referenceDivider;
      case kMux: return a.mux;
      case kSdn: return a.shutdownMode;
      case kLds: return h.referenceDivider <= 3 ? 1 : 0;
      case kModulus: return h.modulus;
      case kPhase: return a.phase;
      case kCpl: return a.chargePumpLinearity;
      case kFraction: return h.fraction;
      case kInteger: return h.integerDivider;
      }
      return 0;
    };
    // Fills in the shadows only; the registers are sent after the loop, each one once with its
    // fields complete.
    for (const Field& field : kFields) {
      const uint32_t mask = static_cast<uint32_t>(arm::fieldMask(field.lowestBit, field.width));
      const uint32_t bits = (valueOf(field.source) << field.lowestBit) & mask;
      switch (field.reg) {
      case 5: setBits(synth_->register5, mask, bits); break;
      case 4: setBits(synth_->register4, mask, bits); break;
      case 3: setBits(synth_->register3, mask, bits); break;
      case 2: setBits(synth_->register2, mask, bits); break;
      case 1: setBits(synth_->register1, mask, bits); break;
      default: setBits(synth_->register0, mask, bits); break;
      }
    }
    // Register 0 must stay last. A failed write stops the rest of the sequence, and the return
    // below then skips the record, so the next programming still sees a difference or an
    // incomplete programming.
    writeWhen(synth_->register5, full, status);
    writeWhen(synth_->register4, full, status);
    writeWhen(synth_->register3, full, status);
    writeWhen(synth_->register2, full, status);
    writeWhen(synth_->register1, full, status);
    writeWhen(synth_->register0, full, status);
    if (status.isFatal()) return;
    // Becomes the reference for the next comparison, and marks the levels as known again because
    // each one has just been sent or was known to match.
    synthProgrammed_.record(SynthProgrammed{true, staged.header, staged.synth, false}, applying);
    configureSynthesizerSettling(enable != 0, status);
  }

  if (!owed) return;
  const arm::places::tApplying applying;
  // The enable goes along with the output entries, which is why a switch on or off makes this step
  // owed even when no output entry changed.
  programCalibrationClockOutputs(*clockChip_, staged.outputs, enable, full, status);
  if (status.isFatal()) return;
  const uint8_t mode = staged.outputs.referenceClockMode;
  // The shift binds tighter than the mask, so mode 2 is compared as 0x20000000 against bits 28 and
  // 29 of the shadow. An unknown mode is sent even when the shadow agrees.
  if (modeUnknown || (ref.shadow & kRefModeMask) != (uint32_t{mode} << 28 & kRefModeMask)) {
    setBits(ref, kRefModeMask, uint32_t{mode} << 28);
    strobe(ref, kRefModeTake);
  }
  // Bit 20 follows the lowest bit of the mode: set for mode 1, clear for modes 0 and 2.
  setRebuilding(ref, kRef20, (mode & 1) != 0 ? kRef20 : 0);
  // Bit 21 is raised only when the register already has something to send, so it does not turn an
  // unchanged register into a pending write.
  if (ref.dirty) setRebuilding(ref, kRef21, kRef21);
  writeWhen(ref, full, status);
  // Done only once sent.
  if (status.isFatal()) return;
  outputsProgrammed_.record(OutputsProgrammed{false, staged.outputs, false}, applying);
}

// Decides whether the synthesizer step has work. The refusal check and the programming both ask
// here, so the check covers the same cases that the programming will run. The structs are compared
// byte by byte.
bool CalSynthMax2871Primitive::synthesizerRewrites(bool force) const {
  const Staged& staged = *staged_;
  const SynthProgrammed& last = *synthProgrammed_;
  return force || !last.programmed || memCmp(&staged.header, &last.header, sizeof staged.header) != 0 ||
         memCmp(&staged.synth, &last.synth, sizeof staged.synth) != 0 || (enableValue() != 0) != currentlyEnabled();
}

// Returns true when the programming must not start. It can leave settle times set aside even when
// it returns false, so callers drop what was not filed once the programming is over.
bool CalSynthMax2871Primitive::programmingRefused(bool force, tStatus& status) const {
  if (!synthesizerRewrites(force)) return false;
  // The programming files its settle times unless some are taught: a component taught delta tables
  // takes no fixed pair. What the two filings need is set aside here, so that they are made together.
  if (settling_->findSettlingAfterIO(uid_) == nullptr &&
      (!settling_->prepareSettlingAfterIO(uid_, status) || !settling_->prepareSettlingAfterLock(uid_, status))) {
    return true;
  }
  // Whether the timers can be reached matters only if this programming is going to write them;
  // switching off with the PLL counter already out passes without that question.
  return settlingWrites(enableValue() != 0) && !settling_->isReachable(status);
}

// Switching on needs the timers written, and so does switching off while either control still
// includes the PLL counter, because it has to be taken out. If either control is absent, nothing
// is written.
bool CalSynthMax2871Primitive::settlingWrites(bool enable) const {
  const wqtifwprim::SettlingControl* control0 = settling_->getSettlingControl(0);
  const wqtifwprim::SettlingControl* control1 = settling_->getSettlingControl(1);
  if (control0 == nullptr || control1 == nullptr) return false;
  return enable || control0->getIncludePllCounter() || control1->getIncludePllCounter();
}

void CalSynthMax2871Primitive::fileDefaultSettling(tStatus& status) {
  // The two settings are filed as a pair, so finding the one after IO is enough to leave both
  // alone.
  if (status.isFatal() || settling_->findSettlingAfterIO(uid_) != nullptr) return;
  const ConfigV1ki::SettlingSetting setting{kSettleUs, kSettleUs, uid_};
  settling_->setSettlingAfterIO(setting, status);
  settling_->setSettlingAfterLock(setting, status);
}

void CalSynthMax2871Primitive::configureSynthesizerSettling(bool enable, tStatus& status) {
  if (status.isFatal()) return;
  wqtifwprim::SettlingControl* control0 = settling_->getSettlingControl(0);
  wqtifwprim::SettlingControl* control1 = settling_->getSettlingControl(1);
  if (control0 == nullptr || control1 == nullptr) return;
  // With the output off and the PLL counter out there is nothing to settle: in a compile whose list
  // cannot reach the timers (the other engine's) the programming writes none of them, as its check
  // found. A configuration another list left unknown stays so, for the next request that reaches
  // the timers to write.
  if (!settlingWrites(enable)) {
    // A separate status keeps an unreachable timer from failing the programming: here it just
    // means there is nothing to write.
    tStatus reach;
    if (!settling_->isReachable(reach)) return;
  }
  if (enable) {
    // Only an enabled output has to settle; when switching off, the counter times are left alone
    // and just the include flags change.
    settling_->settleAfterIO(uid_, status);
    uint32_t time0 = 0, time1 = 0;
    if (const ConfigV1ki::SettlingSetting* lock = settling_->findSettlingAfterLock(uid_)) {
      // time0 decides for the pair: a setting of 0 and 50 gives kSettleUs twice, while 30 and 50
      // is used as it is. Without any setting after lock both times stay 0.
      time0 = lock->time0 != 0 ? lock->time0 : kSettleUs;
      time1 = lock->time0 != 0 ? lock->time1 : kSettleUs;
    }
    control0->setPllCounterTime(time0, status);
    control1->setPllCounterTime(time1, status);
  }
  control0->setIncludePllCounter(enable, status);
  control1->setIncludePllCounter(enable, status);
}

// After an abort the shadows may no longer match the card. Marking the registers dirty makes them
// due for sending again, and forgetting both records makes the next programming send levels and
// mode with their pulses.
void CalSynthMax2871Primitive::onListAbort(tStatus& status) {
  if (status.isFatal()) return;
  markDirty(signalPath_->calSynthRefClockControl);
  markDirty(synth_->register0);
  markDirty(synth_->register1);
  markDirty(synth_->register2);
  markDirty(synth_->register3);
  markDirty(synth_->register4);
  markDirty(synth_->register5);
  markClockDistributorDirty(*clockChip_);
  synthProgrammed_.set(synthForgotten(*synthProgrammed_));
  outputsProgrammed_.set(outputsForgotten(*outputsProgrammed_));
}

void CalSynthMax2871Primitive::lockCheck(tStatus& status) {
  auto& ref = signalPath_->calSynthRefClockControl;
  ref.refresh(status);
  // A failed read must not be judged: the shadow could still show an old lock.
  if (status.isFatal()) return;
  if (!bitSet(ref, kRefLock)) {
    trace(__LINE__, "Cal Synth is not locked");
    refuse(status, kStatusDeviceState, kSourceFile, __LINE__);
  }
}

// Makes all the checks for a message and returns true if it must not run, which includes a status
// that was fatal on entry. Four types are known: 1 programs, 2 checks the lock, 7 writes the lock
// bit, and kMessageReset resets.
bool CalSynthMax2871Primitive::ConfigV1_refusesMessage(unsigned int id, const ConfigV1_MessageType& type,
                                                       tStatus& status) {
  if (status.isFatal()) return true;
  if (id != kId || (type.value != 1 && type.value != 2 && type.value != 7 && type.value != kMessageReset)) {
    refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__);
    return true;
  }
  if (type.value == kMessageReset && resetReadsIntoList()) {
    refuse(status, listmodek::kStatusReadDuringCompile, kSourceFile, __LINE__);
    return true;
  }
  // The lock check writes nothing: it reads the lock here, so that an unlocked synthesizer refuses
  // a message before any component of it writes. Where the read would go into a list being
  // compiled it stays with the message's own turn, as one read.
  if (type.value == 2 && !readsIntoList(*signalPath_)) {
    lockCheck(status);
    return status.isFatal();
  }
  // Type 7 needs no further check; only a programming can still be refused, for its settle times
  // or timers.
  return type.value == 1 && programmingRefused(false, status);
}

// Covers the two register maps the reset reads back: the power status and the synthesizer's
// register 6.
bool CalSynthMax2871Primitive::resetReadsIntoList() const { return readsIntoList(*calPower_) || readsIntoList(*synth_); }

void CalSynthMax2871Primitive::ConfigV1_sendMessage(const unsigned int& id, const ConfigV1_MessageType& type,
                                                    tStatus& status) {
  // The check runs again here, so a message sent without a separate check first is still refused
  // before it writes.
  if (ConfigV1_refusesMessage(id, type, status)) return;
  switch (type.value) {
  case 1:
    programSynthesizer(status, false);
    // Set aside by the programming's checks and not filed: it failed before its filing.
    settling_->dropSetAside(uid_);
    break;
  case 2:
    // Outside a compile the check above read the lock.
    if (readsIntoList(*signalPath_)) lockCheck(status);
    break;
  // Writes only the lock bit that a programming also sets first, leaving the synthesizer registers
  // alone.
  case 7: {
    auto& ref = signalPath_->calSynthRefClockControl;
    setBit(ref, kRefLock, true);
    writeIfDirty(ref, status);
    break;
  }
  case kMessageReset: reset(status); break;
  default: refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__); break;
  }
}

// Reports the lock as a result, 0 for locked and 1 for not locked. Unlike lockCheck, a missing
// lock does not turn the status into an error.
void CalSynthMax2871Primitive::ConfigV1_checkStatus(unsigned int id, int& result, tStatus& status) {
  if (status.isFatal()) return;
  if (id != kId) {
    refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__);
    return;
  }
  auto& ref = signalPath_->calSynthRefClockControl;
  ref.refresh(status);
  if (bitSet(ref, kRefLock)) {
    result = 0;
    return;
  }
  result = 1;
  trace(__LINE__, "Cal Synth lock failure (check status).");
}

// Takes the block from any state to the defaults: power on, reference clock set, clock chip and
// synthesizer programmed, then the die ID compared. The order matters, since the later steps talk
// to chips that need the power and clock set up earlier.
void CalSynthMax2871Primitive::reset(tStatus& status) {
  if (status.isFatal()) return;
  // The reset reads the power status and the synthesizer back, which no list can: inside a compile
  // that takes those accesses in, it is refused before anything is marked or written.
  if (resetReadsIntoList()) {
    refuse(status, listmodek::kStatusReadDuringCompile, kSourceFile, __LINE__);
    return;
  }
  auto& ref = signalPath_->calSynthRefClockControl;
  auto& power = calPower_->powerControl;
  // The shadows may already hold the values written below; marking them dirty makes the writes go
  // out even so.
  markDirty(ref);
  markDirty(power);
  markDirty(synth_->register0);
  markDirty(synth_->register1);
  markDirty(synth_->register2);
  markDirty(synth_->register3);
  markDirty(synth_->register4);
  markDirty(synth_->register5);
  markClockDistributorDirty(*clockChip_);

  setBits(power, kPowerEnable | kPowerApply, kPowerEnable | kPowerApply);
  writeIfDirty(power, status);
  if (status.isFatal()) return;

  // The limit is checked only after a read without power good, so the status is read at least
  // once. Ticks are counted as nanoseconds: 5 ms would be 5,000,000, and the 64-bit factor keeps
  // the product from overflowing.
  const uint64_t start = tTimebasePrecise::getTicks();
  for (;;) {
    calPower_->powerStatus.refresh(status);
    if (status.isFatal()) return;
    // The same bit position as kPowerApply, but in the status register instead of the control
    // register.
    if ((calPower_->powerStatus.shadow & kPowerGood) != 0) break;
    if (tTimebasePrecise::getTicks() - start > uint64_t{kPowerGoodMs} * 1000000u) {
      refuse(status, kStatusDeviceState, kSourceFile, __LINE__);
      return;
    }
    nQXKAL200_yield();
  }

  // Sets the reference clock to its resting state: not inverted, both enables off and mode 2. The
  // enables agree with the defaults staged below, which have both outputs off.
  setBit(ref, kRefInverse, false);
  strobe(ref, kRefInverseTake);
  setBit(ref, kRef4, true);
  strobe(ref, kRef4Take);
  setBit(ref, kRefLock, true);
  setBit(ref, kRefEnable8, false);
  strobe(ref, kRefEnable8Take);
  setBit(ref, kRefEnable16, false);
  strobe(ref, kRefEnable16Take);
  setBits(ref, kRefModeMask, 2u << 28);
  strobe(ref, kRefModeTake);
  setRebuilding(ref, kRef20 | kRef21, kRef21);
  strobe(ref, kRefTake24);
  writeIfDirty(ref, status);

  programClockDistributor(*clockChip_, status);
  // The defaults replace whatever configuration was staged, but only once power, reference clock
  // and clock chip have succeeded; an earlier failure keeps the caller's configuration.
  if (status.isNotFatal()) storeDefaults(*staged_, uid_);
  programSynthesizer(status, true);
  settling_->dropSetAside(uid_);

  if (status.isFatal()) return;
  // Selects the register 6 readback: this top bit counts 8 and the 4 written to register 2 adds up
  // to selection 12.
  setBit(synth_->register5, kR5MuxMsb, true);
  writeIfDirty(synth_->register5, status);
  setBits(synth_->register2, kR2MuxMask, 4u << 26);
  writeIfDirty(synth_->register2, status);
  // The readback needs this write first; the refresh that follows then fetches register 6 with the
  // die ID.
  synth_->register6DummyWrite.writeRegister(6, status, true);
  synth_->register6.refresh(status);
  if (status.isFatal()) return;
  // The ID is the top four bits, so a shadow of 0x70000000 gives 7.
  dieId_ = static_cast<uint8_t>(synth_->register6.shadow >> 28);
  // Accepts the expected ID itself or one that matches after its lowest bit is dropped: an
  // expected 3 accepts 3, 6 and 7.
  if (dieId_ != expectedDieId_ && (dieId_ >> 1) != expectedDieId_) {
    refuse(status, kStatusDeviceState, kSourceFile, __LINE__);
    return;
  }
  // Puts the selection back to 0, the default of entry 3, so that registers 5 and 2 again agree
  // with the configuration recorded as programmed.
  setBit(synth_->register5, kR5MuxMsb, false);
  writeIfDirty(synth_->register5, status);
  setBits(synth_->register2, kR2MuxMask, 0);
  writeIfDirty(synth_->register2, status);
}

} // namespace wqtiqk
