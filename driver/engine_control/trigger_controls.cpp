/*
 * Turns trigger, marker, hold-off, delay and export-width requests into masked register updates
 * for the generation and acquisition engines. A request checks the incoming status, looks up its
 * trigger or signal id in a constant table, then passes a mask and a value to a register step on
 * the engine's map; an id without a row is refused. Positive ids belong to generation and negative
 * ones to acquisition. The factory at the end picks the control class by the context's UID and
 * keeps its own status, which TriggerResources merges before it hands out a control or marks
 * controls dirty.
 */
#include "engine_control/trigger_controls.h"

#include "engine_control/engine_register_steps.h"
#include "engine_control/engine_subsystem.h"
#include "platform/status/status_codes.h"

namespace wqtifwprim {

namespace {

using namespace nQX9713K000::nQXAPAL000;
using Gen = tWQTGenerationRegisters;
using Acq = tWQTAcquisitionRegisters;
using Shared = nWQTSharedRegisters::tWQTSharedRegisters;

// A width register holds two 32-bit fields. These masks pick the one to change, so that a write
// for one signal leaves its neighbour's field alone.
constexpr uint64_t kLowHalf = 0x00000000FFFFFFFFull;
constexpr uint64_t kHighHalf = 0xFFFFFFFF00000000ull;

// The trigger control register: type bits 0-7, edge bit 8, level bit 10, minimum import pulse
// duration bits 48-63; the other bits keep their shadow.
constexpr uint64_t kTriggerFields = 0xFFull | (1ull << 8) | (1ull << 10) | (0xFFFFull << 48);
// Packs the fields that kTriggerFields covers. Edge and level are cut to one bit, and each value
// is widened to 64 bits before its shift, since shifting a 32-bit int by 48 is undefined. Type 2,
// edge 1, level 1, duration 5 give 0x0005000000000502.
constexpr uint64_t triggerWord(uint32_t type, uint32_t edge, uint32_t level, uint16_t duration) {
  return (type & 0xFFull) | (uint64_t{edge & 1} << 8) | (uint64_t{level & 1} << 10) | (uint64_t{duration} << 48);
}

// Set when trigger 1 is programmed as the fullness trigger and cleared when trigger 1 is
// programmed with an ordinary type.
constexpr uint64_t kFullnessTriggerEnable = 1u << 3;  // generation register 96

// ---- Tables ------------------------------------------------------------------------------------

// One register update on a map, chosen by a table row.
template <class Map>
using Update = void (*)(Map&, uint64_t mask, uint64_t value, tStatus&);

// Binds one register at compile time. The register's type disappears into the function, so rows
// for registers of different types can share the plain Update signature.
template <auto Member, class Map>
void updateOn(Map& map, uint64_t mask, uint64_t value, tStatus& status) {
  // Only the bits in mask are meant to change, so value must already be shifted to its place under
  // the mask.
  steps::update(map.*Member, mask, value, status);
}

// An export signal: the register and the half of it that takes the width.
template <class Map>
struct ExportWidth {
  // Signed, because the acquisition tables use negative ids; callers cast the unsigned request
  // argument before the lookup.
  int32_t signal;
  // Applies a mask and a value to the row's register; two rows may carry the same function and
  // differ only in their half.
  Update<Map> update;
  // Either kLowHalf or kHighHalf. writeWidth compares it with kHighHalf to decide on the shift, so
  // a different mask would be treated as the low half.
  uint64_t half;
};

// Signals mostly come in pairs on one register, but the order is not uniform: 101 sits in the high
// half and 102 in the low half of the same register, while 103 is low and 104 high. Take the half
// from the row, never from the parity of the id.
constexpr ExportWidth<Gen> kGenExportWidths[] = {
    {1, &updateOn<&Gen::startTriggerMinExportPulseWidth, Gen>, kLowHalf},
    {2, &updateOn<&Gen::script0Script1MinExportPulseWidth, Gen>, kLowHalf},
    {3, &updateOn<&Gen::script0Script1MinExportPulseWidth, Gen>, kHighHalf},
    {4, &updateOn<&Gen::script2Script3MinExportPulseWidth, Gen>, kLowHalf},
    {5, &updateOn<&Gen::script2Script3MinExportPulseWidth, Gen>, kHighHalf},
    {6, &updateOn<&Gen::clstCseMinExportPulseWidth, Gen>, kLowHalf},
    {101, &updateOn<&Gen::doneStartedMinExportPulseWidth, Gen>, kHighHalf},
    {102, &updateOn<&Gen::doneStartedMinExportPulseWidth, Gen>, kLowHalf},
    {103, &updateOn<&Gen::marker0Marker1MinExportPulseWidth, Gen>, kLowHalf},
    {104, &updateOn<&Gen::marker0Marker1MinExportPulseWidth, Gen>, kHighHalf},
    {105, &updateOn<&Gen::marker2Marker3MinExportPulseWidth, Gen>, kLowHalf},
    {106, &updateOn<&Gen::marker2Marker3MinExportPulseWidth, Gen>, kHighHalf},
    {107, &updateOn<&Gen::clstCseMinExportPulseWidth, Gen>, kHighHalf},
    {108, &updateOn<&Gen::timerStartTimerEventMinExportPulseWidth, Gen>, kLowHalf},
};

// The pairing does not follow the numbers: -2 shares its register with -103, and -3 shares its
// register with -102.
constexpr ExportWidth<Acq> kAcqExportWidths[] = {
    {-1, &updateOn<&Acq::startReadyMinExportPulseWidth, Acq>, kLowHalf},
    {-2, &updateOn<&Acq::referenceReadyMinExportPulseWidth, Acq>, kLowHalf},
    {-3, &updateOn<&Acq::advanceReadyMinExportPulseWidth, Acq>, kLowHalf},
    {-4, &updateOn<&Acq::clstCseMinExportPulseWidth, Acq>, kLowHalf},
    {-101, &updateOn<&Acq::startReadyMinExportPulseWidth, Acq>, kHighHalf},
    {-102, &updateOn<&Acq::advanceReadyMinExportPulseWidth, Acq>, kHighHalf},
    {-103, &updateOn<&Acq::referenceReadyMinExportPulseWidth, Acq>, kHighHalf},
    {-104, &updateOn<&Acq::endOfRecordDoneMinExportPulseWidth, Acq>, kLowHalf},
    {-105, &updateOn<&Acq::endOfRecordDoneMinExportPulseWidth, Acq>, kHighHalf},
    {-106, &updateOn<&Acq::clstCseMinExportPulseWidth, Acq>, kHighHalf},
    {-107, &updateOn<&Acq::timerStartTimerEventMinExportPulseWidth, Acq>, kLowHalf},
};

// The user sources' widths on the shared map.
constexpr ExportWidth<Shared> kSharedExportWidths[] = {
    {-110, &updateOn<&Shared::userSource0UserSource1MinExportPulseWidth, Shared>, kLowHalf},
    {-111, &updateOn<&Shared::userSource0UserSource1MinExportPulseWidth, Shared>, kHighHalf},
    {-112, &updateOn<&Shared::userSource2UserSource3MinExportPulseWidth, Shared>, kLowHalf},
    {-113, &updateOn<&Shared::userSource2UserSource3MinExportPulseWidth, Shared>, kHighHalf},
    {-114, &updateOn<&Shared::userSource4UserSource5MinExportPulseWidth, Shared>, kLowHalf},
    {-115, &updateOn<&Shared::userSource4UserSource5MinExportPulseWidth, Shared>, kHighHalf},
    {-116, &updateOn<&Shared::userSource6UserSource7MinExportPulseWidth, Shared>, kLowHalf},
    {-117, &updateOn<&Shared::userSource6UserSource7MinExportPulseWidth, Shared>, kHighHalf},
};

// Linear search that returns a pointer into the constant table, or null when the id has no row.
// Null is not yet an error here: the acquisition control goes on to a second table before it
// refuses.
template <class Map, size_t N>
const ExportWidth<Map>* findSignal(const ExportWidth<Map> (&table)[N], int32_t signal) {
  for (const ExportWidth<Map>& row : table)
    if (row.signal == signal) return &row;
  // Reached for id 0 too, since no table has a row for it.
  return nullptr;
}

// The low 32 bits of the width's raw bits, into the row's half.
template <class Map>
void writeWidth(const ExportWidth<Map>& row, Map& map, const qxfxptype::Number& width, tStatus& status) {
  // Drops whatever lies above bit 31, so a wide or negative raw value cannot spill into the other
  // signal's half.
  const uint64_t value = static_cast<uint64_t>(width.raw()) & 0xFFFFFFFFu;
  // The value has to be moved under the mask by hand. Signal 3 with raw bits 0x50000 writes
  // 0x0005000000000000 under kHighHalf; signal 2 with the same width writes 0x50000 under kLowHalf
  // of the same register.
  row.update(map, row.half, row.half == kHighHalf ? value << 32 : value, status);
}

// Triggers: the trigger control register and the software trigger bit of each id.
template <class Map, class Reg>
struct Trigger {
  // Positive in the generation table, negative in the acquisition table, so an id of the wrong
  // engine finds no row.
  int32_t id;
  // A member pointer is enough here because the control registers within one engine's table share
  // a single type, unlike the width registers.
  Reg Map::*control;
  // The trigger's bit in sendSoftwareTrigger. It is stored, not computed from the id, because
  // acquisition trigger -2 uses bit 2 and -3 uses bit 1.
  uint64_t softwareBit;
};
using GenTrigger = Trigger<Gen, Gen::tTriggerControlRegType>;
using AcqTrigger = Trigger<Acq, Acq::tAcqTriggerControlRegType>;

// Here the bit does follow the id: trigger n uses bit n - 1. markDirty also walks this table, so a
// new row is covered there without further change.
constexpr GenTrigger kGenTriggers[] = {
    {1, &Gen::trigger1Control, 1u << 0}, {2, &Gen::trigger2Control, 1u << 1}, {3, &Gen::trigger3Control, 1u << 2},
    {4, &Gen::trigger4Control, 1u << 3}, {5, &Gen::trigger5Control, 1u << 4}, {6, &Gen::trigger6Control, 1u << 5},
    {7, &Gen::trigger7Control, 1u << 6},
};

// Registers 16, 18, 17, 128 and 129.
constexpr AcqTrigger kAcqTriggers[] = {
    {-1, &Acq::trigger1Control, 1u << 0}, {-2, &Acq::trigger2Control, 1u << 2}, {-3, &Acq::trigger3Control, 1u << 1},
    {-4, &Acq::trigger4Control, 1u << 3}, {-5, &Acq::trigger5Control, 1u << 4},
};

// The bypass bit of tDSPBypassAdditionalGroupDelay per trigger.
struct GroupDelayBit {
  // Only triggers -1, -2 and -3 have a bit; -4 and -5 are refused by programAdditionalGroupDelay.
  int32_t id;
  uint64_t bit;
};
// Bits 1 and 2 are crossed against the ids, in the same way as the software trigger bits of -2 and
// -3.
constexpr GroupDelayBit kGroupDelayBits[] = {{-1, 1u << 0}, {-3, 1u << 1}, {-2, 1u << 2}};

// Serves both engines' trigger tables, as Row is deduced from the argument. Callers must test for
// null before they use the row.
template <class Row, size_t N>
const Row* findTrigger(const Row (&table)[N], int32_t id) {
  for (const Row& row : table)
    if (row.id == id) return &row;
  return nullptr;
}

// Takes the line from the caller because __LINE__ written here would name this helper for each
// refusal. Callers have already returned on a fatal status, so an earlier error is not replaced.
void refuse(const char* file, uint64_t line, tStatus& status) {
  status.setCode(kStatusInvalidParameter, kComponentName, file, line);
}

} // namespace

// ---- Generation --------------------------------------------------------------------------------

GenTriggerControl::GenTriggerControl(tWQTGenerationRegisters& map)
    : map_(map), blankingOffsetFormat_(kRFBlankingMarkerOffsetFormat),
      unblankingOffsetFormat_(kRFBlankingMarkerOffsetFormat), exportPulseWidthFormat_(kExportPulseWidthFormat) {}

// Has two paths: a type above 4 sets up the fullness trigger and ignores the trigger argument,
// while types 0 to 4 go to the control register of the given trigger.
void GenTriggerControl::programTrigger(int32_t trigger, const trigki::TriggerConfiguration& configuration,
                                       tStatus& status) {
  if (status.isFatal()) return;
  // On this path edge, level and duration of the request are ignored too. The fixed word is 0x401:
  // type 1 in the low byte and the level bit, with edge and duration zero.
  if (configuration.type > 4) {
    // The peer-to-peer fullness trigger always takes trigger 1.
    steps::update(map_.trigger1Control, kTriggerFields, triggerWord(1, 0, 1, 0), status);
    // The mask holds just the enable bit, so the register's other bits stay as they are in the
    // shadow.
    steps::update(map_.generationP2PControlRegType, kFullnessTriggerEnable, kFullnessTriggerEnable, status);
    steps::update(map_.p2PEndpointFullnessTriggerLevel, kLowHalf, configuration.fullnessLevel, status);
    return;
  }
  // Id 0, a negative id or one above 7 ends in the refusal below, before a register is touched.
  const GenTrigger* row = findTrigger(kGenTriggers, trigger);
  if (row == nullptr) return refuse(kGenTriggerControlFile, __LINE__, status);
  steps::update(map_.*row->control, kTriggerFields,
                triggerWord(configuration.type, configuration.edge, configuration.level,
                            configuration.minimumPulseDuration),
                status);
  // Trigger 1 may have been the fullness trigger before, so an ordinary configuration takes the
  // enable back. Programming triggers 2 to 7 leaves a fullness trigger on trigger 1 in force.
  if (trigger == 1) steps::update(map_.generationP2PControlRegType, kFullnessTriggerEnable, 0, status);
}

// programExportPulseWidth writes the raw bits of its number without converting them, so a width
// has to be in this format before it is passed there. On an error the caller's format is left
// untouched.
void GenTriggerControl::getExportPulseWidthFxpConfig(qxfxptype::Configuration& format, tStatus& status) {
  if (status.isNotFatal()) format = exportPulseWidthFormat_;
}

// A negative acquisition id arrives as a large unsigned number; the cast turns it back into a
// negative one, which has no row here and is refused.
void GenTriggerControl::programExportPulseWidth(uint32_t signal, const qxfxptype::Number& width, tStatus& status) {
  if (status.isFatal()) return;
  const ExportWidth<Gen>* row = findSignal(kGenExportWidths, static_cast<int32_t>(signal));
  if (row == nullptr) return refuse(kGenTriggerControlFile, __LINE__, status);
  writeWidth(*row, map_, width, status);
}

// Selects the marker's register by its distance from 103, so marker 105 gives index 2 and the
// register ending in _42.
void GenTriggerControl::programMarkerBehavior(uint32_t marker, const trigki::MarkerBehavior& behavior,
                                              tStatus& status) {
  if (status.isFatal()) return;
  Gen::tMarkerOutputBehaviorSettings* const registers[] = {
      &map_.markerOutputBehaviorSettings_40, &map_.markerOutputBehaviorSettings_41,
      &map_.markerOutputBehaviorSettings_42, &map_.markerOutputBehaviorSettings_43};
  // Must come before the indexing: marker is unsigned, so 102 - 103 would wrap to a huge index.
  if (marker < 103 || marker > 106) return refuse(kGenTriggerControlFile, __LINE__, status);
  // Behavior fills bits 0-7 and option bit 8, together the mask 0x1FF. Behavior 2 with option 1
  // writes 0x102; higher bits of either input are dropped.
  steps::update(*registers[marker - 103], 0x1FF, (behavior.behavior & 0xFF) | (uint64_t{behavior.option & 1} << 8),
                status);
}

// Not an operation of this engine. An error already in the status is kept, not overwritten by the
// refusal.
void GenTriggerControl::programSettledGatesReadyForAdvance(bool, tStatus& status) {
  if (status.isNotFatal()) refuse(kGenTriggerControlFile, __LINE__, status);
}

void GenTriggerControl::programRFBlankingMarkerMask(uint8_t mask, tStatus& status) {
  if (status.isNotFatal()) steps::update(map_.rFBlankingMarkerMask, 0xFF, mask, status);
}

void GenTriggerControl::getRFBlankingMarkerOffsetFxpConfig(qxfxptype::Configuration& format, tStatus& status) {
  if (status.isNotFatal()) format = blankingOffsetFormat_;
}

// Shares one register with the unblanking offset and owns its low half. A negative raw value is
// sign-extended by the cast, so the value is cut to 32 bits: -1 becomes 0x00000000FFFFFFFF and
// stays out of the high half.
void GenTriggerControl::programRFBlankingMarkerOffsetInDACSamples(const qxfxptype::Number& offset, tStatus& status) {
  if (status.isNotFatal())
    steps::update(map_.rFBlankingMarkerOffset, kLowHalf, static_cast<uint64_t>(offset.raw()) & kLowHalf, status);
}

void GenTriggerControl::getRFUnblankingMarkerOffsetFxpConfig(qxfxptype::Configuration& format, tStatus& status) {
  if (status.isNotFatal()) format = unblankingOffsetFormat_;
}

// Writes the high half of the register that also holds the blanking offset. No cut is needed, as
// the shift pushes the upper 32 bits out: -1 becomes 0xFFFFFFFF00000000.
void GenTriggerControl::programRFUnblankingMarkerOffsetInDACSamples(const qxfxptype::Number& offset,
                                                                    tStatus& status) {
  if (status.isNotFatal())
    steps::update(map_.rFBlankingMarkerOffset, kHighHalf, static_cast<uint64_t>(offset.raw()) << 32, status);
}

void GenTriggerControl::programRFBlankingDelayInDataClockTicks(uint16_t ticks, tStatus& status) {
  if (status.isFatal()) return;
  // The field is ten bits wide and 1023 is its largest value. Without the check, 1024 would have
  // no bit under the mask 0x3FF and would read as a delay of 0.
  if (ticks > kLargestRFBlankingDelay) return refuse(kGenTriggerControlFile, __LINE__, status);
  steps::update(map_.rFBlankingDelay, 0x3FF, ticks, status);
}

// This and the five operations after it, up to programBypassTriggerTimestampRecovery, exist on the
// acquisition engine only, so they refuse whatever the arguments are.
void GenTriggerControl::programTriggerDelay(int32_t, uint64_t, tStatus& status) {
  if (status.isNotFatal()) refuse(kGenTriggerControlFile, __LINE__, status);
}

void GenTriggerControl::programTriggerHoldOffValues(uint64_t, uint64_t, tStatus& status) {
  if (status.isNotFatal()) refuse(kGenTriggerControlFile, __LINE__, status);
}

void GenTriggerControl::getTriggerHoldOffTraits(uint32_t&, tStatus& status) {
  if (status.isNotFatal()) refuse(kGenTriggerControlFile, __LINE__, status);
}

void GenTriggerControl::programTriggerHoldOff(const trigki::TriggerHoldOff&, tStatus& status) {
  if (status.isNotFatal()) refuse(kGenTriggerControlFile, __LINE__, status);
}

void GenTriggerControl::programAdditionalGroupDelay(int32_t, bool, tStatus& status) {
  if (status.isNotFatal()) refuse(kGenTriggerControlFile, __LINE__, status);
}

void GenTriggerControl::programBypassTriggerTimestampRecovery(int32_t, bool, tStatus& status) {
  if (status.isNotFatal()) refuse(kGenTriggerControlFile, __LINE__, status);
}

// Sets one bit under a mask of the same bit, so a request for one trigger does not name the bits
// of the others.
void GenTriggerControl::sendSoftwareTrigger(int32_t trigger, tStatus& status) {
  if (status.isFatal()) return;
  const GenTrigger* row = findTrigger(kGenTriggers, trigger);
  if (row == nullptr) return refuse(kGenTriggerControlFile, __LINE__, status);
  // The map clears the pulse bits from the shadow after the write.
  steps::update(map_.sendSoftwareTrigger, row->softwareBit, row->softwareBit, status);
}

// Lists the registers that this class updates, apart from sendSoftwareTrigger, which carries a
// pulse and no lasting setting. A setting kept in a further register needs its own line here, or
// its next update may not reach the hardware.
void GenTriggerControl::markDirty(tStatus& status) {
  if (status.isFatal()) return;
  for (const GenTrigger& row : kGenTriggers) steps::markDirty(map_.*row.control);
  steps::markDirty(map_.doneStartedMinExportPulseWidth);
  steps::markDirty(map_.startTriggerMinExportPulseWidth);
  steps::markDirty(map_.script0Script1MinExportPulseWidth);
  steps::markDirty(map_.script2Script3MinExportPulseWidth);
  steps::markDirty(map_.marker0Marker1MinExportPulseWidth);
  steps::markDirty(map_.marker2Marker3MinExportPulseWidth);
  steps::markDirty(map_.clstCseMinExportPulseWidth);
  steps::markDirty(map_.timerStartTimerEventMinExportPulseWidth);
  steps::markDirty(map_.markerOutputBehaviorSettings_40);
  steps::markDirty(map_.markerOutputBehaviorSettings_41);
  steps::markDirty(map_.markerOutputBehaviorSettings_42);
  steps::markDirty(map_.markerOutputBehaviorSettings_43);
  steps::markDirty(map_.rFBlankingMarkerMask);
  steps::markDirty(map_.rFBlankingMarkerOffset);
  steps::markDirty(map_.rFBlankingDelay);
  steps::markDirty(map_.generationP2PControlRegType);
  steps::markDirty(map_.p2PEndpointFullnessTriggerLevel);
}

// ---- Acquisition -------------------------------------------------------------------------------

AcqTriggerControl::AcqTriggerControl(tWQTAcquisitionRegisters& map, nWQTSharedRegisters::tWQTSharedRegisters* shared,
                                     uint16_t version, tStatus& status)
    : map_(map), shared_(shared), exportPulseWidthFormat_(kExportPulseWidthFormat), version_(version) {
  // With an error already present the object is still built, but none of its initial register
  // values are written.
  if (status.isFatal()) return;
  // Additional group delay on for trigger -1 (bypass bit 0 clear), off for -3 and -2 (bits 1, 2).
  steps::force(map_.dSPBypassAdditionalGroupDelay, 0b111, 0b110, status);
  // The shared map is optional, so a null pointer skips this step. The 8 goes in as raw bits in
  // the low half, without passing through the export width format.
  if (shared_ != nullptr) steps::force(shared_->registerTriggerEventMinExportPulseWidth, kLowHalf, 8, status);
}

// Unlike on the generation engine, a type above 4 has no special path here: its low eight bits go
// into the control register, and fullnessLevel is not used.
void AcqTriggerControl::programTrigger(int32_t trigger, const trigki::TriggerConfiguration& configuration,
                                       tStatus& status) {
  if (status.isFatal()) return;
  const AcqTrigger* row = findTrigger(kAcqTriggers, trigger);
  if (row == nullptr) return refuse(kAcqTriggerControlFile, __LINE__, status);
  // Trigger -5 accepts only types 0 and 2. The test stands before the update, so a refused type
  // leaves the register as it was.
  if (trigger == -5 && configuration.type != 0 && configuration.type != 2)
    return refuse(kAcqTriggerControlFile, __LINE__, status);
  steps::update(map_.*row->control, kTriggerFields,
                triggerWord(configuration.type, configuration.edge, configuration.level,
                            configuration.minimumPulseDuration),
                status);
}

void AcqTriggerControl::getExportPulseWidthFxpConfig(qxfxptype::Configuration& format, tStatus& status) {
  if (status.isNotFatal()) format = exportPulseWidthFormat_;
}

// Tries the engine's own signals first and the shared map's second; the two tables have no id in
// common, so the order does not change the result.
void AcqTriggerControl::programExportPulseWidth(uint32_t signal, const qxfxptype::Number& width, tStatus& status) {
  if (status.isFatal()) return;
  // Brings the negative ids back from the unsigned argument: 0xFFFFFF9B becomes -101.
  const int32_t id = static_cast<int32_t>(signal);
  if (const ExportWidth<Acq>* row = findSignal(kAcqExportWidths, id)) return writeWidth(*row, map_, width, status);
  const ExportWidth<Shared>* row = findSignal(kSharedExportWidths, id);
  if (row == nullptr) return refuse(kAcqTriggerControlFile, __LINE__, status);
  // The lookup comes before this null test, so an unknown id is refused even without a shared map,
  // while a known user source then returns with the status unchanged.
  if (shared_ != nullptr) writeWidth(*row, *shared_, width, status);
}

void AcqTriggerControl::programMarkerBehavior(uint32_t, const trigki::MarkerBehavior&, tStatus& status) {
  if (status.isNotFatal()) refuse(kAcqTriggerControlFile, __LINE__, status);
}

// Touches bit 0 only.
void AcqTriggerControl::programSettledGatesReadyForAdvance(bool ready, tStatus& status) {
  if (status.isNotFatal()) steps::update(map_.writableLowerBitRegType_82, 1, ready ? 1 : 0, status);
}

// Blanking and unblanking belong to the generation engine. This and the following operations up to
// programRFBlankingDelayInDataClockTicks refuse, and the two format getters among them leave the
// caller's format unwritten.
void AcqTriggerControl::programRFBlankingMarkerMask(uint8_t, tStatus& status) {
  if (status.isNotFatal()) refuse(kAcqTriggerControlFile, __LINE__, status);
}

void AcqTriggerControl::getRFBlankingMarkerOffsetFxpConfig(qxfxptype::Configuration&, tStatus& status) {
  if (status.isNotFatal()) refuse(kAcqTriggerControlFile, __LINE__, status);
}

void AcqTriggerControl::programRFBlankingMarkerOffsetInDACSamples(const qxfxptype::Number&, tStatus& status) {
  if (status.isNotFatal()) refuse(kAcqTriggerControlFile, __LINE__, status);
}

void AcqTriggerControl::getRFUnblankingMarkerOffsetFxpConfig(qxfxptype::Configuration&, tStatus& status) {
  if (status.isNotFatal()) refuse(kAcqTriggerControlFile, __LINE__, status);
}

void AcqTriggerControl::programRFUnblankingMarkerOffsetInDACSamples(const qxfxptype::Number&, tStatus& status) {
  if (status.isNotFatal()) refuse(kAcqTriggerControlFile, __LINE__, status);
}

void AcqTriggerControl::programRFBlankingDelayInDataClockTicks(uint16_t, tStatus& status) {
  if (status.isNotFatal()) refuse(kAcqTriggerControlFile, __LINE__, status);
}

void AcqTriggerControl::programTriggerDelay(int32_t trigger, uint64_t delay, tStatus& status) {
  if (status.isFatal()) return;
  // There is one delay register and it serves trigger -2, so any other id is refused.
  if (trigger != -2) return refuse(kAcqTriggerControlFile, __LINE__, status);
  // The mask covers the whole register, so the delay is taken as given, with no range check.
  steps::update(map_.refTriggerDelay, ~uint64_t{0}, delay, status);
}

// Writes both hold-offs as full 64-bit values, so a caller that wants to change one must pass the
// current value of the other as well.
void AcqTriggerControl::programTriggerHoldOffValues(uint64_t startToReference, uint64_t referenceToReference,
                                                    tStatus& status) {
  if (status.isFatal()) return;
  steps::update(map_.startToRefHoldoff, ~uint64_t{0}, startToReference, status);
  steps::update(map_.refToRefHoldoff, ~uint64_t{0}, referenceToReference, status);
}

void AcqTriggerControl::getTriggerHoldOffTraits(uint32_t& traits, tStatus& status) {
  // Uses the same version limit as programTriggerHoldOff: 1 goes with versions whose modes are
  // ignored, 2 with those where the modes are written.
  if (status.isNotFatal()) traits = version_ <= 2 ? 1 : 2;
}

// Reuses programTriggerHoldOffValues for the two counts, then adds the modes where the version has
// them.
void AcqTriggerControl::programTriggerHoldOff(const trigki::TriggerHoldOff& holdOff, tStatus& status) {
  if (status.isFatal()) return;
  programTriggerHoldOffValues(holdOff.startToReferenceHoldOff, holdOff.referenceToReferenceHoldOff, status);
  // Checks the status again because the call above may have failed. For versions up to 2 the modes
  // are not even range-checked, so a mode of 7 passes without an error there.
  if (status.isFatal() || version_ <= 2) return;
  if (holdOff.startToReferenceMode > 2 || holdOff.referenceToReferenceMode > 2)
    return refuse(kAcqTriggerControlFile, __LINE__, status);
  // The start-to-reference mode takes bits 0-7 and the other mode bits 8-15. Modes 1 and 2 in that
  // order give 0x0201.
  steps::update(map_.triggerHoldoffCounterSettings, 0xFFFF,
                holdOff.startToReferenceMode | (uint64_t{holdOff.referenceToReferenceMode} << 8), status);
}

void AcqTriggerControl::programAdditionalGroupDelay(int32_t trigger, bool enable, tStatus& status) {
  if (status.isFatal()) return;
  // Changes only the matching trigger's bit. Disabling the delay for -2 sets bit 2, value 0b100,
  // and leaves the bits of -1 and -3 alone.
  for (const GroupDelayBit& row : kGroupDelayBits) {
    if (row.id != trigger) continue;
    // The register holds bypass bits: enabled means clear.
    steps::update(map_.dSPBypassAdditionalGroupDelay, row.bit, enable ? 0 : row.bit, status);
    return;
  }
  // Reached only when no row matched, since a match returns from inside the loop.
  refuse(kAcqTriggerControlFile, __LINE__, status);
}

void AcqTriggerControl::programBypassTriggerTimestampRecovery(int32_t trigger, bool bypass, tStatus& status) {
  if (status.isFatal()) return;
  // The bypass is a single bit for trigger -2; the id is still checked so that a request for
  // another trigger cannot change it.
  if (trigger != -2) return refuse(kAcqTriggerControlFile, __LINE__, status);
  steps::update(map_.writableLowerBitRegType_1B, 1, bypass ? 1 : 0, status);
}

void AcqTriggerControl::sendSoftwareTrigger(int32_t trigger, tStatus& status) {
  if (status.isFatal()) return;
  const AcqTrigger* row = findTrigger(kAcqTriggers, trigger);
  if (row == nullptr) return refuse(kAcqTriggerControlFile, __LINE__, status);
  // The bit comes from the row, so trigger -2 writes 0b100 and trigger -3 writes 0b010.
  steps::update(map_.sendSoftwareTrigger, row->softwareBit, row->softwareBit, status);
}

// Covers the settings this class keeps on the acquisition map, including the group delay bits
// first written by the constructor. The software trigger register is left out, as it holds no
// setting.
void AcqTriggerControl::markDirty(tStatus& status) {
  if (status.isFatal()) return;
  for (const AcqTrigger& row : kAcqTriggers) steps::markDirty(map_.*row.control);
  steps::markDirty(map_.startToRefHoldoff);
  steps::markDirty(map_.refToRefHoldoff);
  steps::markDirty(map_.triggerHoldoffCounterSettings);
  steps::markDirty(map_.startReadyMinExportPulseWidth);
  steps::markDirty(map_.advanceReadyMinExportPulseWidth);
  steps::markDirty(map_.referenceReadyMinExportPulseWidth);
  steps::markDirty(map_.endOfRecordDoneMinExportPulseWidth);
  steps::markDirty(map_.clstCseMinExportPulseWidth);
  steps::markDirty(map_.timerStartTimerEventMinExportPulseWidth);
  steps::markDirty(map_.writableLowerBitRegType_1B);
  steps::markDirty(map_.writableLowerBitRegType_82);
  steps::markDirty(map_.refTriggerDelay);
  steps::markDirty(map_.dSPBypassAdditionalGroupDelay);
}

// ---- Resources ---------------------------------------------------------------------------------

namespace internal {

// Works on the member status_ and merges it into the caller's at the end. Once status_ holds a
// fatal error, later calls create nothing and report that same error.
trigki::TriggerControlInterface* TriggerSubsystemResourcesFactory::create(const qxifw::ContextInterface& context,
                                                                          tStatus& status) {
  const qxifw::ContextInfo info = context.getInfo(status_);
  trigki::TriggerControlInterface* control = nullptr;
  if (status_.isNotFatal()) {
    // The resources pointer is part of the condition, so a 2402 context without generation
    // resources ends in the invalid-parameter branch, just as an unknown UID does.
    if (info.UID == 2402 && generation_ != nullptr) {
      tWQTGenerationRegisters* map = generation_->getRegisters(&context, status_);
      if (map != nullptr) control = createObject<GenTriggerControl>(status_, *map);
    } else if (info.UID == 2403 && acquisition_ != nullptr) {
      tWQTAcquisitionRegisters* map = acquisition_->getRegisters(&context, status_);
      // status_ appears twice: the first is for createObject itself, the last is the constructor's
      // own argument, which receives errors from its initial register writes.
      if (map != nullptr) control = createObject<AcqTriggerControl>(status_, *map, shared_, info.version, status_);
    } else {
      status_.setCode(kStatusInvalidParameter, kComponentName, kTriggerSubsystemResourcesFactoryFile, __LINE__);
    }
  }
  status.merge(status_);
  return control;
}

} // namespace internal

// map_ is built from factory_, so factory_ must stay declared before it in the class: members are
// initialised in declaration order, not in the order written here. The constructor has no status
// argument; failures in creating controls stay in the factory's status until a later call merges
// them.
TriggerResources::TriggerResources(AcqRegsResources* acquisition, GenRegsResources* generation,
                                   nWQTSharedRegisters::tWQTSharedRegisters* shared,
                                   const qxifw::ContextInterface* root)
    : factory_(acquisition, generation, shared), map_(factory_, root) {}

void TriggerResources::onListInitiate(uint8_t subsystem, tStatus& status) {
  if (status.isFatal()) return;
  // An earlier failure to create a control stops the call here, before any register is marked.
  status.merge(factory_.getStatus());
  if (status.isFatal()) return;
  map_.forEach([&](const qxifw::ContextInterface& context, trigki::TriggerControlInterface& control) {
    if (subsystemOf(context) != subsystem) return true;
    // A fresh status for each control is needed because markDirty does nothing on a status with an
    // error; with a shared one, a failure in one control would leave the later ones unmarked.
    tStatus local;
    control.markDirty(local);
    status.merge(local);
    return true;
  });
}

trigki::TriggerControlInterface* TriggerResources::createTriggerSession(const qxifw::PathElement* path, uint64_t count,
                                                                         tStatus& status) {
  if (status.isFatal()) return nullptr;
  // Merged before the lookup, so a failed control is reported with its own code and not as a path
  // that was not found.
  status.merge(factory_.getStatus());
  if (status.isFatal()) return nullptr;
  return map_.find(path, count, true, status);
}

TriggerResources* TriggerResourcesFactory::create(AcqRegsResources* acquisition, GenRegsResources* generation,
                                                  nWQTSharedRegisters::tWQTSharedRegisters* shared,
                                                  const qxifw::ContextInterface* root, tStatus& status) {
  return createObject<TriggerResources>(status, acquisition, generation, shared, root);
}

} // namespace wqtifwprim
