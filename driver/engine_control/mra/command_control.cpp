/*
 * Drives one multi-record acquisition element through its registers. Settings move in two stages:
 * the deploy methods only change the copy held in memory, and the commit methods write a section
 * to the element when it is forced, not yet committed, or different from the last committed copy.
 * Traits read back from the element supply the divisors and derived values for the defaults, the
 * acquisition section and record requests, so they have to be read before those are used.
 * Initiate, abort, reset and the sample number request are commands written to register 2, and
 * none of them commits deployed settings. Nearly every method does nothing when the status passed
 * in is already fatal.
 */
#include "engine_control/mra/command_control.h"

#include "engine_control/element_commands.h"
#include "platform/log/qxsdbg.h"
#include "platform/status/status_codes.h"

namespace qxmrecacq {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;
using nQX9713K000::nQXAPAL000::kStatusMalformed;
using nQX9713K000::nQXAPAL000::kStatusNotSupported;

// The line comes from the caller, because __LINE__ used in here would report this helper for every
// failure.
void fail(int64_t code, tStatus& status, uint64_t line) { status.setCode(code, kComponentName, kSourceFile, line); }

// A boolean as its bit pair: true 01, false 10.
uint64_t pair(uint8_t flag, unsigned at) { return uint64_t{flag != 0 ? 1u : 2u} << at; }

// Decides whether a commit may be skipped. A field added to the settings has to be compared here
// too, or a change to that field alone would never reach the element.
bool sameAcquisition(const AcquisitionSettings& a, const AcquisitionSettings& b) {
  return a.register3 == b.register3 && a.register4 == b.register4 && a.register7 == b.register7 &&
         a.register9Pair1 == b.register9Pair1 && a.register9Pair0 == b.register9Pair0 &&
         a.register9Pair2 == b.register9Pair2 && a.register8 == b.register8;
}
bool sameRecord(const RecordSettings& a, const RecordSettings& b) {
  return a.register5 == b.register5 && a.register6 == b.register6 && a.register31 == b.register31;
}
bool sameImmediate(const ImmediateTriggerSettings& a, const ImmediateTriggerSettings& b) {
  return a.pair[0] == b.pair[0] && a.pair[1] == b.pair[1] && a.pair[2] == b.pair[2];
}

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, 6 & 5 is 4. Zero
// would pass that test as well, hence the separate check; 1 counts as a power of two.
bool powerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

} // namespace

CommandControl::CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target,
                               uint64_t memoryLimit, tStatus& status)
    : context_(context), target_(target), memoryLimit_(memoryLimit) {
  if (status.isFatal()) return;
  // One write per offset is contextualised up front with value 0.
  for (uint64_t offset = 0; offset < kOffsets; ++offset) writes_[offset] = context_.contextualizeWrite(offset, 0, status);
  const qxelement::tRefusalCodes codes{kStatusMalformed, kStatusElementTooOld, kStatusDriverTooOld};
  const int64_t refusal =
      qxelement::elementRefusal(context_, kElementUID, kDriverVersion, kOldestElementVersion, codes, status);
  // A nonzero refusal is itself the status code to report. Returning here keeps initialise from
  // reading traits out of an element whose version was refused.
  if (refusal != 0) {
    fail(refusal, status, __LINE__);
    return;
  }
  if (status.isFatal()) return;
  initialise(status);
}

CommandControl::~CommandControl() = default;

// True when the element is too old for the given version. The driver-side result is required by
// the call but ignored here.
bool CommandControl::elementBelow(uint16_t version, tStatus& status) const {
  bool elementTooOld = false;
  bool driverTooOld = false;
  context_.checkVersion(kDriverVersion, version, false, &elementTooOld, &driverTooOld, status);
  return elementTooOld;
}

uint64_t CommandControl::read(uint64_t offset, tStatus& status) {
  return qxelement::readRegister(context_, target_, offset, kTimeoutMs, status);
}

void CommandControl::write(uint64_t offset, uint64_t value, tStatus& status) {
  if (status.isFatal()) return;
  target_.write(at(offset, value), true, status, kTimeoutMs);
}

// Appends in call order without checking the count, so the array in Batch must hold the longest
// batch built here, the ten writes of requestRecord.
void CommandControl::add(Batch& batch, uint64_t offset, uint64_t value, tStatus&) const {
  batch.writes[batch.count++] = at(offset, value);
}

void CommandControl::send(const Batch& batch, bool acknowledge, tStatus& status) {
  if (status.isFatal()) return;
  target_.writeMany(batch.writes, batch.count, acknowledge, status, kTimeoutMs);
}

// Returns the object to its defaults in memory and reads the traits again; no setting is written
// to the element until the next commit.
void CommandControl::initialise(tStatus& status) {
  if (status.isFatal()) return;
  state_->deployed = Settings{};
  state_->deployedArbiter = false;
  state_->committed = Settings{};
  state_->committedArbiter = false;
  // Cleared before the traits are read, so even if that read fails no section still counts as
  // committed.
  for (const auto& committed : sectionCommitted_) *committed = false;
  oldElement_ = elementBelow(4, status);
  readTraits(status);
  if (status.isFatal()) return;
  // Memory size in units of register 22: a memorySize of 1024 with register 22 at 32 gives 1024 *
  // 8 / 32 = 256. validTraits has already ruled out a zero divisor.
  const uint64_t memorySamples = traits_.memorySize * 8 / traits_.register22;
  AcquisitionSettings& acquisition = state_->deployed.acquisition;
  acquisition.register3 = 1;
  acquisition.register7 = 1;
  acquisition.register9Pair1 = 1;
  acquisition.register9Pair0 = 1;
  acquisition.register9Pair2 = 0;
  acquisition.register8 = 0;
  state_->deployed.record.register5 = 0;
  state_->deployed.record.register6 = 1000;
  // The default record (1000 samples, more with a wider register 24) must fit into the memory.
  const uint64_t perWord = traits_.register22 / traits_.samplesPerWord;
  const uint64_t recordSamples = traits_.register24 < 2 ? 1000 : uint64_t{traits_.register24} + 1000;
  // perWord is 0 when register 22 is smaller than samplesPerWord, and testing it first protects
  // the division. With register 22 at 64, samplesPerWord 4 and register 24 at 8, perWord is 16 and
  // 1008 / 16 + 3 = 66 units must fit.
  if (perWord == 0 || recordSamples / perWord + 3 > memorySamples) {
    fail(kStatusRecordDoesNotFit, status, __LINE__);
    return;
  }
  acquisition.register4 = memorySamples;
  // The remainder is below register 24, which validTraits guarantees to be a nonzero power of two:
  // 3 samples per word and register 24 at 16 give 3000 % 16 = 8.
  state_->deployed.record.register31 =
      static_cast<uint32_t>(uint64_t{traits_.samplesPerWord} * 1000 % traits_.register24);
  state_->deployed.memoryReadGrantTime = 100;
  state_->deployed.memoryWriteGrantTime = 100;
}

// Guards the arithmetic done elsewhere: samplesPerWord, register 22 and register 24 are used as
// divisors, and register 37 must divide evenly for the quotient written to register 35. With 4
// samples per word, 8 passes and 6 is rejected.
bool CommandControl::validTraits(const Traits& traits) const {
  return traits.samplesPerWord != 0 && traits.register22 != 0 && traits.register37 != 0 &&
         traits.register37 % traits.samplesPerWord == 0 && powerOfTwo(traits.register24);
}

void CommandControl::readTraits(tStatus& status) {
  if (status.isFatal()) return;
  // Dropped first, so an early return below leaves the old traits marked invalid and the next
  // getTraits reads everything again.
  traitsValid_ = false;
  oldElement_ = elementBelow(4, status);
  // The order here fixes the meaning of values[]: values[i] is the register at kOffsets[i]. Any
  // change must be made in the assignments below as well.
  static constexpr uint64_t kOffsets[12] = {27, 28, 33, 23, 24, 26, 39, 40, 32, 22, 21, 37};
  qxifw::ReadInstruction reads[12];
  for (size_t i = 0; i < 12; ++i) reads[i] = context_.contextualizeRead(kOffsets[i], status);
  uint64_t values[12] = {};
  if (status.isNotFatal()) target_.readMany(reads, 12, values, status, kTimeoutMs);
  Traits fresh{};
  fresh.fetchSampleWidthBits = static_cast<uint32_t>(values[0]);
  fresh.register28 = static_cast<uint32_t>(values[1]);
  fresh.register33 = static_cast<uint32_t>(values[2]);
  // Rounds up to whole bytes, so 12 bits take 2. Widening to 64 bits keeps the + 7 from wrapping.
  fresh.fetchSampleWidthBytes = static_cast<uint32_t>((uint64_t{fresh.fetchSampleWidthBits} + 7) / 8);
  fresh.register23 = static_cast<uint32_t>(values[3]);
  fresh.register24 = static_cast<uint32_t>(values[4]);
  fresh.register26 = static_cast<uint32_t>(values[5]);
  fresh.register39 = static_cast<uint8_t>(values[6]);
  fresh.register40 = static_cast<uint8_t>(values[7]);
  fresh.register32 = static_cast<uint32_t>(values[8]);
  fresh.register22 = static_cast<uint32_t>(values[9]);
  fresh.memorySize = values[10];
  fresh.register37 = static_cast<uint32_t>(values[11]);
  fresh.samplesPerWord = fresh.register23 * fresh.register26;
  fresh.priorityArbiterSettable = elementBelow(3, status) ? 0 : 1;
  // An element below version 4 is not asked for register 44; all four flags are taken as set.
  // Otherwise bits 0 to 3 are unpacked, so a value of 5 gives 1, 0, 1, 0.
  if (oldElement_) {
    for (uint8_t& flag : fresh.flags) flag = 1;
  } else {
    const uint64_t flags = read(44, status);
    for (unsigned bit = 0; bit < 4; ++bit) fresh.flags[bit] = static_cast<uint8_t>((flags >> bit) & 1);
  }
  if (status.isFatal()) return;
  // A limit of 0 means none, and the size the element reports is used. A limit larger than the
  // reported size is logged and sets an error.
  if (memoryLimit_ != 0) {
    if (fresh.memorySize < memoryLimit_) {
      const qxsdbg_Location location = {kSourceFile, __LINE__, "\n"};
      qxsdbg_printfPrefixedAtLevel(qxsdbg_kLevelError, &location, "%s", kSoftwareLimitLine);
      fail(kStatusMalformed, status, __LINE__);
    }
    fresh.memorySize = memoryLimit_;
  }
  if (!validTraits(fresh)) {
    fail(kStatusBadTraits, status, __LINE__);
    return;
  }
  traits_ = fresh;
  traitsValid_ = true;
}

// Refreshes only the fetch format, and only once all three reads have succeeded. Returns the
// sample width in bytes, or 0 on failure.
uint32_t CommandControl::updateFetchFifoFormat(tStatus& status) {
  if (status.isFatal()) return 0;
  const qxifw::ReadInstruction reads[3] = {context_.contextualizeRead(27, status), context_.contextualizeRead(28, status),
                                           context_.contextualizeRead(33, status)};
  uint64_t values[3] = {};
  target_.readMany(reads, 3, values, status, kTimeoutMs);
  if (status.isFatal()) return 0;
  traits_.fetchSampleWidthBits = static_cast<uint32_t>(values[0]);
  traits_.register28 = static_cast<uint32_t>(values[1]);
  traits_.register33 = static_cast<uint32_t>(values[2]);
  traits_.fetchSampleWidthBytes = static_cast<uint32_t>((uint64_t{traits_.fetchSampleWidthBits} + 7) / 8);
  return traits_.fetchSampleWidthBytes;
}

void CommandControl::updateInputSampleFormat(tStatus& status) {
  // Invalidated even before the status check. If the read or the validation fails, traits_ keeps
  // its old values, but getTraits will then do a full read.
  traitsValid_ = false;
  if (status.isFatal()) return;
  const qxifw::ReadInstruction reads[3] = {context_.contextualizeRead(23, status), context_.contextualizeRead(24, status),
                                           context_.contextualizeRead(26, status)};
  uint64_t values[3] = {};
  target_.readMany(reads, 3, values, status, kTimeoutMs);
  if (status.isFatal()) return;
  // Starts from the current traits so that the registers not read here keep their values, and
  // validation sees the complete set.
  Traits fresh = traits_;
  fresh.register23 = static_cast<uint32_t>(values[0]);
  fresh.register24 = static_cast<uint32_t>(values[1]);
  fresh.register26 = static_cast<uint32_t>(values[2]);
  fresh.samplesPerWord = fresh.register23 * fresh.register26;
  if (!validTraits(fresh)) {
    fail(kStatusBadTraits, status, __LINE__);
    return;
  }
  traits_ = fresh;
  traitsValid_ = true;
}

bool CommandControl::settingsCountAsCommitted() const {
  if ((*sectionCommitted_[kAcquisition]) && (*sectionCommitted_[kRecord]) && (*sectionCommitted_[kImmediateTrigger]) &&
      state_->committedArbiter)
    return (*sectionCommitted_[kPriorityArbiter]);
  return (*sectionCommitted_[kReadGrant]) && (*sectionCommitted_[kWriteGrant]);
}

void CommandControl::getTraits(Traits& traits, bool force, tStatus& status) {
  if (status.isFatal()) return;
  if (force || !traitsValid_) {
    // With valid traits and settings that count as committed, a forced call refreshes just the six
    // format registers. Invalid traits always take the full read, since the short path would keep
    // the remaining fields as they were.
    if (settingsCountAsCommitted() && traitsValid_) {
      updateInputSampleFormat(status);
      updateFetchFifoFormat(status);
    } else {
      readTraits(status);
    }
  }
  if (status.isFatal()) return;
  traits = traits_;
}

// Replaces every section at once except the priority arbiter, whose flag is held outside Settings
// and is changed by deployPriorityArbiterSettings.
void CommandControl::deploySettings(const Settings& settings, tStatus& status) {
  if (status.isFatal()) return;
  state_->deployed = settings;
}
void CommandControl::deployAcquisitionSettings(const AcquisitionSettings& settings, tStatus& status) {
  if (status.isFatal()) return;
  state_->deployed.acquisition = settings;
}
void CommandControl::deployRecordSettings(const RecordSettings& settings, tStatus& status) {
  if (status.isFatal()) return;
  state_->deployed.record = settings;
}
void CommandControl::deployImmediateTriggerSettings(const ImmediateTriggerSettings& settings, tStatus& status) {
  if (status.isFatal()) return;
  state_->deployed.immediateTrigger = settings;
}
void CommandControl::deployPriorityArbiterSettings(bool enable, tStatus& status) {
  if (status.isFatal()) return;
  state_->deployedArbiter = enable;
}
void CommandControl::deployMemoryReadGrantTime(uint32_t grantTime, tStatus& status) {
  if (status.isFatal()) return;
  state_->deployed.memoryReadGrantTime = grantTime;
}
void CommandControl::deployMemoryWriteGrantTime(uint32_t grantTime, tStatus& status) {
  if (status.isFatal()) return;
  state_->deployed.memoryWriteGrantTime = grantTime;
}

// The committed copies no longer count once a list runs, so the next commit writes every section
// even if nothing was deployed in between. The deployed settings are kept.
void CommandControl::onListInitiate(tStatus& status) {
  if (status.isFatal()) return;
  for (const auto& committed : sectionCommitted_) *committed = false;
}

void CommandControl::commitAcquisitionSettings(bool force, tStatus& status) {
  if (status.isFatal()) return;
  const AcquisitionSettings s = state_->deployed.acquisition;
  // The comparison covers the settings only. Registers 25, 34, 35 and 36 are derived from the
  // traits, so while the settings are equal and committed, it takes force to write them again.
  if (!force && (*sectionCommitted_[kAcquisition]) && sameAcquisition(s, state_->committed.acquisition)) return;
  const auto writing = uncommit(kAcquisition);
  Batch batch;
  add(batch, 25, uint64_t{traits_.register24} * traits_.samplesPerWord, status);
  add(batch, 3, s.register3, status);
  add(batch, 4, s.register4, status);
  add(batch, 7, s.register7, status);
  // Each flag takes two bits. The defaults 1, 1, 0 for pairs 0, 1 and 2 give 1 + 4 + 32 = 37.
  add(batch, 9, pair(s.register9Pair0, 0) | pair(s.register9Pair1, 2) | pair(s.register9Pair2, 4), status);
  add(batch, 8, s.register8, status);
  add(batch, 34, traits_.register23, status);
  add(batch, 35, traits_.samplesPerWord != 0 ? traits_.register37 / traits_.samplesPerWord : 0, status);
  add(batch, 36, traits_.register26, status);
  send(batch, acknowledge_, status);
  if (status.isFatal()) return;
  // Reached only when the send did not fail, so the committed copy never records values from a
  // failed write. The other sections follow the same pattern.
  state_->committed.acquisition = s;
  (*sectionCommitted_[kAcquisition]) = true;
}

void CommandControl::commitRecordSettings(bool force, tStatus& status) {
  if (status.isFatal()) return;
  const RecordSettings s = state_->deployed.record;
  if (!force && (*sectionCommitted_[kRecord]) && sameRecord(s, state_->committed.record)) return;
  const auto writing = uncommit(kRecord);
  Batch batch;
  add(batch, 6, s.register6, status);
  add(batch, 5, s.register5, status);
  add(batch, 31, s.register31, status);
  // The command goes last in the batch, behind the three record values.
  add(batch, 2, kCommandRecordSettings, status);
  send(batch, acknowledge_, status);
  if (status.isFatal()) return;
  state_->committed.record = s;
  (*sectionCommitted_[kRecord]) = true;
}

void CommandControl::commitImmediateTriggerSettings(bool force, tStatus& status) {
  if (status.isFatal()) return;
  const ImmediateTriggerSettings s = state_->deployed.immediateTrigger;
  if (!force && (*sectionCommitted_[kImmediateTrigger]) && sameImmediate(s, state_->committed.immediateTrigger)) return;
  const auto writing = uncommit(kImmediateTrigger);
  Batch batch;
  add(batch, 38, pair(s.pair[0], 0) | pair(s.pair[1], 2) | pair(s.pair[2], 4), status);
  send(batch, acknowledge_, status);
  if (status.isFatal()) return;
  state_->committed.immediateTrigger = s;
  (*sectionCommitted_[kImmediateTrigger]) = true;
}

void CommandControl::commitMemoryReadGrantTime(bool force, tStatus& status) {
  if (status.isFatal()) return;
  const uint32_t grant = state_->deployed.memoryReadGrantTime;
  if (!force && (*sectionCommitted_[kReadGrant]) && grant == state_->committed.memoryReadGrantTime) return;
  const auto writing = uncommit(kReadGrant);
  Batch batch;
  add(batch, 12, grant, status);
  send(batch, acknowledge_, status);
  if (status.isFatal()) return;
  state_->committed.memoryReadGrantTime = grant;
  (*sectionCommitted_[kReadGrant]) = true;
}

void CommandControl::commitMemoryWriteGrantTime(bool force, tStatus& status) {
  if (status.isFatal()) return;
  const uint32_t grant = state_->deployed.memoryWriteGrantTime;
  if (!force && (*sectionCommitted_[kWriteGrant]) && grant == state_->committed.memoryWriteGrantTime) return;
  const auto writing = uncommit(kWriteGrant);
  Batch batch;
  add(batch, 11, grant, status);
  send(batch, acknowledge_, status);
  if (status.isFatal()) return;
  state_->committed.memoryWriteGrantTime = grant;
  (*sectionCommitted_[kWriteGrant]) = true;
}

void CommandControl::commitPriorityArbiterSettings(bool force, tStatus& status) {
  if (status.isFatal()) return;
  const bool enable = state_->deployedArbiter;
  // Tested before the skip below, so enabling is refused on an element below version 3 even with
  // equal settings. Disabling is still allowed there.
  if (!traits_.priorityArbiterSettable && enable) {
    fail(kStatusNotSupported, status, __LINE__);
    return;
  }
  if (!force && (*sectionCommitted_[kPriorityArbiter]) && enable == state_->committedArbiter) return;
  const auto writing = uncommit(kPriorityArbiter);
  // Elements below version 4 get registers 42 and 41 written before the arbiter register itself.
  if (oldElement_) {
    Batch prepare;
    add(prepare, 42, 32, status);
    add(prepare, 41, 32, status);
    send(prepare, false, status);
  }
  Batch batch;
  // The encoding is the reverse of pair(): enabled is 2, disabled is 1.
  add(batch, 43, enable ? 2 : 1, status);
  send(batch, acknowledge_, status);
  if (status.isFatal()) return;
  state_->committedArbiter = enable;
  (*sectionCommitted_[kPriorityArbiter]) = true;
}

void CommandControl::commit(bool force, tStatus& status) {
  if (status.isFatal()) return;
  // The first five sections go out unacknowledged. There is no early return before the flag is set
  // back, so a failing section cannot leave it off for later single commits, and the arbiter is
  // sent with it on.
  acknowledge_ = false;
  commitAcquisitionSettings(force, status);
  commitRecordSettings(force, status);
  commitImmediateTriggerSettings(force, status);
  commitMemoryReadGrantTime(force, status);
  commitMemoryWriteGrantTime(force, status);
  acknowledge_ = true;
  commitPriorityArbiterSettings(force, status);
}

void CommandControl::initiate(tStatus& status) {
  if (status.isFatal()) return;
  Batch batch;
  // Both writes go to register 2, so their order within the batch matters.
  add(batch, 2, kCommandBeforeStart, status);
  add(batch, 2, kCommandStart, status);
  send(batch, true, status);
}

void CommandControl::abort(tStatus& status) { write(2, kCommandAbort, status); }

void CommandControl::requestCurrentSampleNumber(tStatus& status) { write(2, kCommandRequestSampleNumber, status); }

// Each step gets a status of its own: the command is sent even if the caller's status is already
// fatal, and the defaults are restored even if the command fails. Both results are merged into the
// caller's status.
void CommandControl::reset(tStatus& status) {
  tStatus command;
  write(2, kCommandReset, command);
  status.merge(command);
  tStatus defaults;
  initialise(defaults);
  status.merge(defaults);
}

void CommandControl::requestRecord(const RecordRequest& request, tStatus& status) {
  if (status.isFatal()) return;
  const uint64_t U = traits_.register22;
  // U divides the request below; traits never read leave it 0.
  if (traits_.fetchSampleWidthBits < 1 || traits_.fetchSampleWidthBits > 64 || traits_.fetchSampleWidthBytes < 1 ||
      traits_.fetchSampleWidthBytes > 8 || traits_.register32 == 0 || traits_.register33 == 0 || U == 0) {
    fail(kStatusBadTraits, status, __LINE__);
    return;
  }
  const uint64_t o = request.sampleOffset;
  const uint64_t n = request.sampleCount;
  // The units the record spans, rounded up: a count that wraps the sum would ask for almost none.
  uint64_t spanEnd = 0;
  // With U = 16, offset 40 and count 20, the offset within the unit is 8 and the sum is 20 + 16 +
  // 8 - 1 = 43. That gives 43 / 16 = 2 units starting at unit 40 / 16 = 2, which cover samples 32
  // to 63.
  if (__builtin_add_overflow(n, U + o % U - 1, &spanEnd)) {
    fail(kStatusInvalidParameter, status, __LINE__);
    return;
  }
  Batch batch;
  add(batch, 15, request.register15, status);
  add(batch, 18, o / U, status);
  add(batch, 14, spanEnd / U, status);
  add(batch, 20, o % U, status);
  add(batch, 19, n, status);
  add(batch, 17, request.register17, status);
  add(batch, 16, request.register16, status);
  add(batch, 29, request.register29, status);
  add(batch, 30, request.register30, status);
  // Written after all the parameters of the request, and it has to stay last.
  add(batch, 13, 1, status);
  send(batch, false, status);
}

// A failed read yields false, the same as a clear bit, so callers must check the status before
// trusting a "no overflow" or "not idle" answer.
bool CommandControl::statusBit(uint64_t bit, bool& out, tStatus& status) {
  const uint64_t value = read(10, status);
  out = status.isNotFatal() && ((value >> bit) & 1) != 0;
  return out;
}

bool CommandControl::checkWriteOverflow(bool& overflow, tStatus& status) { return statusBit(0, overflow, status); }

bool CommandControl::getAcquisitionStateMachineIdle(bool& idle, tStatus& status) { return statusBit(2, idle, status); }

} // namespace qxmrecacq
