/*
 * Drives one waveform-generation element through reads and writes at its context offsets.
 * Construction prepares a write instruction per offset, checks the element and reads its traits,
 * and those traits and version flags then decide which writes later calls may send. Settings pass
 * through two copies: deploy calls change the deployed one, and a commit compares it with the
 * committed one, sends a batch and records what was sent. Downloads bypass those copies: a
 * descriptor and optional byte masks go out as one batch, and the start command follows. A fatal
 * status makes the later steps of a sequence drop out, so calls can be chained on one status.
 */
#include "engine_control/wgen/command_control.h"

#include "engine_control/element_commands.h"
#include "platform/status/status_codes.h"

namespace qxwgen {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;
using nQX9713K000::nQXAPAL000::kStatusNotSupported;

// The line is a parameter because __LINE__ written in here would name this helper instead of the
// place that failed.
void fail(int64_t code, tStatus& status, uint64_t line) { status.setCode(code, kComponentName, kSourceFile, line); }

// Compares field by field, not as raw memory, so that differing padding bytes from a client do not
// cause a needless commit. A new setting has to be added here, or a change to it alone would not
// be written.
bool sameSettings(const Settings& a, const Settings& b) {
  return a.offset14 == b.offset14 && a.offset13 == b.offset13 && a.offset12PlusOne == b.offset12PlusOne &&
         a.offset22 == b.offset22 && a.offset18 == b.offset18 && a.offset19 == b.offset19 &&
         a.offset20 == b.offset20 && a.offset21 == b.offset21 && a.offset26 == b.offset26 &&
         a.streamingPointer == b.streamingPointer && a.priorityArbiter == b.priorityArbiter;
}

// The bits of word `word` below bit `bit` of a mask.
inline uint64_t below(uint64_t word, uint64_t bit) {
  // Example: bit 70 gives all ones for word 0, 0x3F (six bits) for word 1 and 0 for word 2.
  const uint64_t low = word * 64;
  if (bit <= low) return 0;
  // Full words are answered here because shifting a 64-bit value by 64 is undefined.
  if (bit - low >= 64) return ~uint64_t{0};
  return (uint64_t{1} << (bit - low)) - 1;
}

// Word `word` of a mask with bits [from, to) set.
inline uint64_t maskWord(uint64_t word, uint64_t from, uint64_t to) { return below(word, to) & ~below(word, from); }

} // namespace

CommandControl::CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target,
                               tStatus& status)
    : context_(context), target_(target) {
  // The defaults are set before the status check, so both copies hold defined values even when
  // construction stops early.
  setDefaults();
  (*committed_) = (*deployed_);
  if (status.isFatal()) return;
  // at() later copies these instructions and fills in the data, so each offset is contextualized
  // once and not on every write.
  for (uint64_t offset = 0; offset < kOffsets; ++offset) writes_[offset] = context_.contextualizeWrite(offset, 0, status);
  const qxelement::tRefusalCodes codes{kStatusWrongElement, kStatusElementTooOld, kStatusDriverTooOld};
  // The element's type and versions are checked before the traits are read, so another element's
  // registers are not taken for traits.
  const int64_t refusal =
      qxelement::elementRefusal(context_, kElementUID, kDriverVersion, kOldestElementVersion, codes, status);
  if (refusal != 0) {
    fail(refusal, status, __LINE__);
    return;
  }
  if (status.isFatal()) return;
  readTraits(status);
}

CommandControl::~CommandControl() = default;

// Changes the deployed copy alone; the constructor and reset() copy it to the committed one
// themselves.
void CommandControl::setDefaults() {
  (*deployed_) = Settings{};
  (*deployed_).offset14 = 60;
  (*deployed_).offset13 = 30;
  (*deployed_).offset12PlusOne = 200;
}

// False can also mean that the query failed, so a caller has to check status before relying on the
// answer. elementTooOld starts as true so that an answer left unset counts as too old.
bool CommandControl::atLeast(uint16_t version, tStatus& status) const {
  bool elementTooOld = true;
  bool driverTooOld = false;
  context_.checkVersion(kDriverVersion, version, false, &elementTooOld, &driverTooOld, status);
  return status.isNotFatal() && !elementTooOld;
}

uint64_t CommandControl::read(uint64_t offset, tStatus& status) {
  return qxelement::readRegister(context_, target_, offset, kTimeoutMs, status);
}

// Does nothing once status is fatal. initiateDownload relies on this to chain its last writes
// without checks in between.
void CommandControl::write(uint64_t offset, uint64_t value, tStatus& status) {
  if (status.isFatal()) return;
  target_.write(at(offset, value), true, status, kTimeoutMs);
}

// There is no bounds check. The longest batch, a commit to an element of version 3 to 6, uses 14
// of the 16 slots: 2 settings, 3 arbiter writes, offset 12 and 8 more. Recount when adding a
// write.
void CommandControl::add(Batch& batch, uint64_t offset, uint64_t value, tStatus&) const {
  batch.writes[batch.count++] = at(offset, value);
}

void CommandControl::readTraits(tStatus& status) {
  if (status.isFatal()) return;
  olderThan7_ = !atLeast(7, status);
  atLeast8_ = atLeast(8, status);
  // The cache is invalid until every read has succeeded. A failed refresh therefore makes the next
  // getTraits read again, even without the refresh flag.
  traitsValid_ = false;
  Traits fresh{};
  const uint64_t offset17 = read(17, status);
  const uint64_t offset0 = read(0, status);
  const uint64_t offset2 = read(2, status);
  const uint64_t offset3 = read(3, status);
  const uint64_t offset4 = read(4, status);
  const uint64_t offset5 = read(5, status);
  const uint64_t offset1 = read(1, status);
  // Tests the low 8 bits because just those are kept and used as a divisor below: a reading of
  // 0x100 is not zero but would be stored as 0.
  if (status.isFatal() || (offset1 & 0xFF) == 0) {
    fail(kStatusBadTraits, status, __LINE__);
    return;
  }
  const uint64_t offset27 = read(27, status);
  fresh.atLeastVersion3 = atLeast(3, status);
  fresh.atLeastVersion5 = atLeast(5, status);
  fresh.atLeastVersion6 = atLeast(6, status);
  fresh.atLeastVersion8 = atLeast(8, status);
  if (status.isFatal()) return;
  fresh.offset17 = static_cast<uint8_t>(offset17);
  fresh.offset0 = static_cast<uint8_t>(offset0);
  fresh.dataWordWidth = static_cast<uint16_t>(offset2);
  fresh.offset3 = offset3;
  fresh.offset4 = static_cast<uint32_t>(offset4);
  fresh.offset5 = static_cast<uint16_t>(offset5);
  fresh.offset1 = static_cast<uint8_t>(offset1);
  fresh.offset27 = offset27 == 0 ? 32 : static_cast<uint32_t>(offset27);
  // Neither divisor is 0: (width + 8) >> 3 is at least 1, offset 1 was checked above.
  fresh.offset3PerDataWord = static_cast<uint32_t>(offset3 / ((uint32_t{fresh.dataWordWidth} + 8) >> 3));
  // Integer division, remainder dropped: a width of 512 with offset 1 reading 16 gives 32.
  fresh.widthPerOffset1 = fresh.dataWordWidth / fresh.offset1;
  fresh.offset0Word = fresh.offset0;
  fresh.one = 1;
  traits_ = fresh;
  traitsValid_ = true;
}

// The caller's traits stay untouched on failure.
void CommandControl::getTraits(Traits& traits, bool refresh, tStatus& status) {
  if (status.isFatal()) return;
  if (refresh || !traitsValid_) readTraits(status);
  if (status.isFatal()) return;
  traits = traits_;
}

bool CommandControl::isSpaceAvailableInWriteRequestQueue(tStatus& status) {
  const uint64_t queue = read(kWriteRequestQueue, status);
  if (status.isFatal()) return false;
  // Compares bits 8-15 with bits 0-7: 0x0403 gives true (4 > 3), 0x0404 gives false.
  return ((queue >> 8) & 0xFF) > (queue & 0xFF);
}

// Keeps the arbiter flag already staged, because this form of the request does not carry that last
// byte.
void CommandControl::deploySettings(const Settings& settings, tStatus& status) {
  if (status.isFatal()) return;
  const uint8_t arbiter = (*deployed_).priorityArbiter;
  (*deployed_) = settings;
  (*deployed_).priorityArbiter = arbiter;
}

void CommandControl::deploySettings2(const Settings& settings, tStatus& status) {
  if (status.isFatal()) return;
  (*deployed_) = settings;
}

void CommandControl::deployPriorityArbiterSettings(bool enable, tStatus& status) {
  if (status.isFatal()) return;
  (*deployed_).priorityArbiter = enable ? 1 : 0;
}

// Enabling needs version 5, while clearing is accepted from every version. Version 5 with enable
// set gets 32 at offsets 29 and 28 and then 1 at offset 30; version 8 gets the last write alone.
bool CommandControl::addArbiter(Batch& batch, bool enable, tStatus& status) const {
  if (!traits_.atLeastVersion5 && enable) {
    fail(kStatusNotSupported, status, __LINE__);
    return false;
  }
  if (olderThan7_) {
    add(batch, kArbiterPrepareHigh, 32, status);
    add(batch, kArbiterPrepareLow, 32, status);
  }
  add(batch, kPriorityArbiter, enable ? 1 : 2, status);
  return true;
}

// Writes all settings or none, not just the changed fields. Both committed flags are cleared
// before anything is sent and set again after the batch succeeds, so after a refusal or a failed
// write the next commit does not skip.
void CommandControl::commit(bool force, tStatus& status) {
  if (status.isFatal()) return;
  if (!force && (*settingsCommitted_) && sameSettings((*deployed_), (*committed_))) return;
  (*settingsCommitted_) = false;
  (*arbiterCommitted_) = false;
  const auto writingSettings = settingsCommitted_.writing([](bool& committed) { committed = false; });
  const auto writingArbiter = arbiterCommitted_.writing([](bool& committed) { committed = false; });
  // One copy serves both the batch and the record, so the committed settings are exactly those
  // that were sent.
  const Settings s = (*deployed_);
  Batch batch;
  add(batch, kSettings14, s.offset14, status);
  add(batch, kSettings13, s.offset13, status);
  if (!addArbiter(batch, s.priorityArbiter != 0, status)) return;
  // The default of 200 goes out as 199; 0 would wrap to 0xFFFFFFFF.
  add(batch, kSettings12, static_cast<uint32_t>(s.offset12PlusOne - 1), status);
  // A version 2 element, the oldest accepted, gets offsets 14, 13 and 12 and the arbiter writes,
  // and none of these.
  if (traits_.atLeastVersion3) {
    add(batch, 18, s.offset18, status);
    add(batch, 19, s.offset19, status);
    add(batch, 20, s.offset20, status);
    add(batch, 21, s.offset21, status);
    add(batch, 22, s.offset22, status);
    add(batch, 26, s.offset26, status);
    add(batch, kStreamingPointer, s.streamingPointer, status);
    add(batch, kStreamingPointerStrobe, 1, status);
  }
  if (status.isFatal()) return;
  target_.writeMany(batch.writes, batch.count, true, status, kTimeoutMs);
  if (status.isFatal()) return;
  (*settingsCommitted_) = true;
  (*arbiterCommitted_) = true;
  (*committed_) = s;
}

// Has its own flag and updates one field of the committed copy, so other staged changes still
// differ and go out with the next full commit.
void CommandControl::commitPriorityArbiterSettings(bool force, tStatus& status) {
  if (status.isFatal()) return;
  const uint8_t enable = (*deployed_).priorityArbiter;
  if (!force && (*arbiterCommitted_) && enable == (*committed_).priorityArbiter) return;
  (*arbiterCommitted_) = false;
  const auto writingArbiter = arbiterCommitted_.writing([](bool& committed) { committed = false; });
  Batch batch;
  if (!addArbiter(batch, enable != 0, status) || status.isFatal()) return;
  target_.writeMany(batch.writes, batch.count, true, status, kTimeoutMs);
  if (status.isFatal()) return;
  (*arbiterCommitted_) = true;
  (*committed_).priorityArbiter = enable;
}

void CommandControl::initiate(tStatus& status) { write(kCommand, kCommandInitiate, status); }

// Returns both copies to the defaults but marks them uncommitted before the command is sent, so
// the next commit writes in full whether or not the reset got through.
void CommandControl::reset(tStatus& status) {
  if (status.isFatal()) return;
  setDefaults();
  (*committed_) = (*deployed_);
  (*settingsCommitted_) = false;
  (*arbiterCommitted_) = false;
  const auto writingSettings = settingsCommitted_.writing([](bool& committed) { committed = false; });
  const auto writingArbiter = arbiterCommitted_.writing([](bool& committed) { committed = false; });
  write(kCommand, kCommandReset, status);
}

void CommandControl::abort(tStatus& status) { write(kCommand, kCommandAbort, status); }

// False also stands for a failed read, so the three queries below mean something only while status
// is not fatal.
bool CommandControl::stateBit(uint64_t bit, tStatus& status) {
  const uint64_t state = read(kState, status);
  return status.isNotFatal() && ((state >> bit) & 1) != 0;
}

bool CommandControl::isGenerationDone(tStatus& status) { return stateBit(0, status); }
bool CommandControl::checkReadUnderflow(tStatus& status) { return stateBit(1, status); }
bool CommandControl::checkWriteDataBlockStatus(tStatus& status) { return stateBit(2, status); }

void CommandControl::initiateDownload(const DownloadDescriptor& descriptor, tStatus& status) {
  if (status.isFatal()) return;
  const uint64_t bytes = traits_.dataWordWidth >> 3;
  // One mask bit per byte, 64 to a word: a 512-bit data word needs 1 mask word, a 1024-bit one
  // needs 2.
  const uint64_t words = (bytes + 63) / 64;
  const bool masks = descriptor.flags != 0;
  if (masks) {
    // The invalid-byte counts lie inside the data word, or the masks cannot be formed.
    if (descriptor.leadingInvalidBytes > bytes || descriptor.trailingInvalidBytes > bytes) {
      fail(kStatusInvalidParameter, status, __LINE__);
      return;
    }
    // Without the announcement of version 8, a mask has to fit one write, that is, a data word of
    // at most 64 bytes.
    if (!atLeast8_ && words > 1) {
      fail(kStatusNotSupported, status, __LINE__);
      return;
    }
  }
  // The descriptor's three writes; with masks the offset-7 announcement (version 8 and later) and
  // one write per mask word of each mask.
  const size_t count = 3 + (masks ? (atLeast8_ ? 1 : 0) + 2 * words : 0);
  // Resized just when the count changes, which reuses the storage; every entry is overwritten
  // below. Example: version 8, 1024 bits, with masks: 3 + 1 + 4 = 8 writes.
  if (download_.size() != count) download_.resize(count, qxifw::WriteInstruction{}, status);
  if (status.isFatal()) return;
  qxifw::WriteInstruction* w = download_.data();
  *w++ = at(kDescriptorAddress, descriptor.address);
  *w++ = at(kDescriptorLength, descriptor.length);
  *w++ = at(kDescriptorFlags, descriptor.flags);
  if (masks) {
    // First word: bytes from the leading count up (every bit above B too); last word: bytes below
    // B - trailing. A block inside one word takes both at once.
    const uint64_t lastTo = bytes - descriptor.trailingInvalidBytes;
    // With 64-byte words, 4 leading and 8 trailing invalid bytes, a block of up to 64 bytes gives
    // both masks bits 4 to 55. A larger one gives the first mask bits 4 to 63 and the last mask
    // bits 0 to 55.
    const bool oneWord = bytes >= descriptor.blockSize;
    const uint64_t firstFrom = descriptor.leadingInvalidBytes;
    const uint64_t firstTo = oneWord ? lastTo : words * 64;
    const uint64_t lastFrom = oneWord ? firstFrom : 0;
    // This condition and the loops must match the count computed above, or the pointer runs past
    // the batch or leaves blank instructions in it.
    if (atLeast8_) *w++ = at(kCommand, kCommandMasksFollow);
    // All words of a mask go to the same offset, lowest word first, so their order carries the
    // position.
    for (uint64_t i = 0; i < words; ++i) *w++ = at(kFirstWordMask, maskWord(i, firstFrom, firstTo));
    for (uint64_t i = 0; i < words; ++i) *w++ = at(kLastWordMask, maskWord(i, lastFrom, lastTo));
  }
  // If this batch fails, the writes below are skipped and the download is not started. The start
  // command must stay last, after the descriptor and masks it acts on.
  target_.writeMany(download_.data(), download_.size(), true, status, kTimeoutMs);
  if (traits_.atLeastVersion6) write(kDescriptorLast, descriptor.last, status);
  write(kCommand, kCommandStartDownload, status);
}

void CommandControl::resetWriteInterface(tStatus& status) { write(kCommand, kCommandResetWriteInterface, status); }

// Writes the pointer directly; the deployed and committed copies keep their own value.
void CommandControl::resetStreamingWaveformReadWritePointers(tStatus& status) {
  if (status.isFatal()) return;
  Batch batch;
  add(batch, kStreamingPointer, 0, status);
  add(batch, kStreamingPointerStrobe, 1, status);
  if (status.isFatal()) return;
  target_.writeMany(batch.writes, batch.count, true, status, kTimeoutMs);
}

uint64_t CommandControl::getStreamingRegionSpaceAvailable(tStatus& status) { return read(kStreamingSpace, status); }

} // namespace qxwgen
