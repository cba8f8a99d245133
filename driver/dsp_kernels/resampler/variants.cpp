/*
 * Drives the resampler block variants through their registers. A constructor checks the block's
 * type and versions, reads the limits or the list the block supports and picks a starting setting.
 * A deploy only validates a value against those limits and stages it in memory; commit is what
 * writes the staged setting, and it remembers the written value so that an unchanged one is not
 * written again. markDirty drops that memory. Errors travel in the status, and a step that finds
 * one there already does nothing.
 */
#include "dsp_kernels/resampler/variants.h"

#include "dsp_kernels/shared/dsp_codes.h"
#include "dsp_kernels/shared/dsp_support.h"

namespace qxdspcontrol::v1::resampler {

namespace {

using nQX9713K000::nQXAPAL000::kStatusHardwareFault;
using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;
using qxdspcontrol::setCode;

constexpr char kEmptyFile[] = "deps/qxdspcontrol_v1/includes/qxdspcontrol/v1/resampler/DefaultCommandControl";
constexpr char kIntRangeFile[] = "deps/qxdspcontrol_v1/includes/qxdspcontrol/v1/resampler/intRange/CommandControl";
constexpr char kIntPowersFile[] = "deps/qxdspcontrol_v1/includes/qxdspcontrol/v1/resampler/intPowers/CommandControl";
constexpr char kFractionalFile[] = "deps/qxdspcontrol_v1/includes/qxdspcontrol/v1/resampler/fractional/CommandControl";
constexpr char kListFile[] = "deps/qxdspcontrol_v1/includes/qxdspcontrol/v1/resampler/ratioList/CommandControlImpl";
constexpr char kRatioCommFile[] = "deps/qxdspcontrol_v1/includes/qxdspcontrol/v1/resampler/ratioList/RegisterComm";
constexpr char kFixedCommFile[] = "deps/qxdspcontrol_v1/includes/qxdspcontrol/v1/resampler/fixedRatio/RegisterComm";
constexpr char kIntListCommFile[] = "deps/qxdspcontrol_v1/includes/qxdspcontrol/v1/resampler/intList/RegisterComm";

// Reads count consecutive registers from first with one readMany.
void readRegisters(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, uint64_t first,
                   uint64_t count, uint64_t* values, tStatus& status) {
  // On an earlier error values stays unwritten, so callers must look at the status before they use
  // it.
  if (status.isFatal()) return;
  // The array bounds count at 4; the largest caller, the integer powers constructor, uses all of
  // it.
  qxifw::ReadInstruction instructions[4];
  for (uint64_t i = 0; i < count; ++i) {
    values[i] = 0;
    instructions[i] = context.contextualizeRead(first + i, status);
  }
  target.readMany(instructions, count, values, status, kBlockTimeoutMs);
}

// The commit rule of every variant: nothing on an error; without force, nothing when the written
// copy is valid and unchanged; otherwise the copy is invalid until the write succeeds.
// A write from the hardware's place makes the open compiles' copies unknown too.
template <class Write>
bool commitSetting(bool unchanged, arm::places::Placed<bool>& valid, bool force, tStatus& status, Write write) {
  if (status.isFatal()) return false;
  // A reference into the placed flag, so the assignments below change the stored flag and not a
  // copy.
  bool& committedValid = *valid;
  if (!force && committedValid && unchanged) return false;
  // Cleared before the write because a failed write leaves the register's content unknown. The
  // flag then stays false, and the next commit writes even a setting that equals the last one
  // recorded.
  committedValid = false;
  // Held in a named variable so that it lives across write() to the end of the function; a
  // discarded temporary would be gone before the write starts.
  const auto writing = valid.writing([](bool& listValid) { listValid = false; });
  write();
  // True is returned only after a write that succeeded. Callers copy the deployed value to the
  // committed one on true alone, so the recorded value is never one that failed to reach the
  // block.
  if (status.isFatal()) return false;
  committedValid = true;
  return true;
}

// Reads a list block's entries: register 4 holds N, registers 5 to 4 + N the entries, read with
// one readMany. N comes from the block and sizes two allocations: above kMaxListEntries it is
// refused before anything is allocated.
void readListEntries(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target,
                     qxhtl::Vector<uint64_t>& entries, tStatus& status, const char* file) {
  const uint64_t count = readBlockRegister(context, target, kRegister4, status);
  if (status.isFatal()) return;
  if (count > kMaxListEntries) {
    setCode(status, kStatusUnusableBlockValue, file, __LINE__);
    return;
  }
  // An empty list is not an error: entries stays empty and no read is issued.
  if (count == 0) return;
  qxhtl::Vector<qxifw::ReadInstruction> instructions;
  instructions.reserve(count, status);
  // Resized and not just reserved, since readMany stores through data() and the elements must
  // exist by then.
  entries.resize(count, 0, status);
  if (status.isFatal()) return;
  // With N = 3 this prepares reads of registers 5, 6 and 7 for entries 0, 1 and 2.
  for (uint64_t i = 0; i < count; ++i)
    instructions.push_back(context.contextualizeRead(kRegister5 + i, status), status);
  target.readMany(instructions.data(), count, entries.data(), status, kBlockTimeoutMs);
}

} // namespace

// Common first step of the variant constructors. A variant with one block type passes it as both
// expected and alternative; the fractional one passes its two types and learns from type which it
// has. The type is handed out even when it does not match.
void checkBlock(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, uint64_t expected,
                uint64_t alternative, uint64_t& type, tStatus& status, const char* file) {
  if (status.isFatal()) return;
  uint64_t registers[3];
  readRegisters(context, target, kRegisterType, 3, registers, status);
  if (status.isFatal()) return;
  // Register numbers serve as array indexes here, which works only while the read starts at
  // register 0 and the three registers are 0 to 2.
  type = registers[kRegisterType];
  if (type != expected && type != alternative) setCode(status, kStatusBlockTypeMismatch, file, __LINE__);
  const uint64_t version = registers[kRegisterVersion];
  const uint64_t oldestDriver = registers[kRegisterOldestDriver];
  // The version checks run even after a type mismatch. They share one code, and a later check
  // replaces an earlier one: a block that is both too old and in conflict with its own registers
  // is reported as the hardware fault.
  int64_t code = 0;
  uint64_t line = 0;
  if (version < kDriverOldestBlockVersion) {
    code = kStatusBlockTooOld;
    line = __LINE__;
  }
  if (oldestDriver > kDriverVersion) {
    code = kStatusDriverTooOld;
    line = __LINE__;
  }
  // Compares two values from the block itself, with no driver constant involved, so it comes last
  // and outranks the other two.
  if (version < oldestDriver) {
    code = kStatusHardwareFault;
    line = __LINE__;
  }
  if (code != 0) setCode(status, code, file, line);
}

// ---- empty ------------------------------------------------------------------------------------

namespace empty {

// Keeps neither context nor target: after the check no operation of this variant touches the
// hardware.
CommandControl::CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target,
                               tStatus& status) {
  uint64_t type = 0;
  checkBlock(context, target, kBlockEmpty, kBlockEmpty, type, status, kEmptyFile);
}
CommandControl::~CommandControl() = default;
void CommandControl::getType(ResamplerType& type, tStatus&) {
  type = qxdspcontrol_interfaces::v1::resampler::kResamplerNone;
}
// Overridden to do nothing, so that committing or marking an empty block leaves the status as it
// was instead of adding the not-offered code.
void CommandControl::commit(bool, tStatus&) {}
void CommandControl::markDirty(tStatus&) {}

} // namespace empty

// ---- integer range ----------------------------------------------------------------------------

namespace intRange {

CommandControl::CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target,
                               tStatus& status)
    : context_(&context), target_(&target) {
  uint64_t type = 0;
  checkBlock(context, target, kBlockIntegerRange, kBlockIntegerRange, type, status, kIntRangeFile);
  uint64_t values[3];
  // Does nothing if checkBlock failed, so the one status check below covers both calls. Registers
  // 3, 4 and 5 hold the minimum, the maximum and the step; the minimum becomes the staged factor,
  // which a forced commit writes if nothing was deployed.
  readRegisters(context, target, kRegister3, 3, values, status);
  if (status.isFatal()) return;
  minimumFactor_ = values[0];
  maximumFactor_ = values[1];
  factorStep_ = values[2];
  (*deployedFactor_) = minimumFactor_;
}
CommandControl::~CommandControl() = default;

void CommandControl::getType(ResamplerType& type, tStatus&) {
  type = qxdspcontrol_interfaces::v1::resampler::kResamplerIntegerRange;
}

void CommandControl::getIntegerFactorSupportedRange(IntFactorRange& range, tStatus& status) {
  if (status.isFatal()) return;
  range = IntFactorRange{minimumFactor_, maximumFactor_, factorStep_};
}

void CommandControl::deployIntegerResampleFactor(uint64_t factor, tStatus& status) {
  if (status.isFatal()) return;
  // The range test must come first, because the unsigned subtraction would wrap for a factor below
  // the minimum. With minimum 4, maximum 20 and step 4, factor 12 passes as (12 - 4) % 4 is 0,
  // while 14 leaves 2 and is refused. A step of 0 accepts each factor in the range and must skip
  // the modulo, which would divide by zero. A refused factor leaves the staged one in place.
  if (factor < minimumFactor_ || factor > maximumFactor_ ||
      (factorStep_ != 0 && (factor - minimumFactor_) % factorStep_ != 0)) {
    setCode(status, kStatusInvalidParameter, kIntRangeFile, __LINE__);
    return;
  }
  (*deployedFactor_) = factor;
}

void CommandControl::commit(bool force, tStatus& status) {
  // Writes the staged factor to register 6, just after the three limit registers.
  if (commitSetting(*deployedFactor_ == (*committedFactor_), committedValid_, force, status,
                    [&] { writeBlockRegister(*context_, *target_, kRegister6, (*deployedFactor_), true, status); }))
    (*committedFactor_) = (*deployedFactor_);
}

void CommandControl::markDirty(tStatus& status) {
  // Only the flag is cleared. The committed factor can stay, since commitSetting compares it only
  // while the flag is true.
  if (status.isNotFatal()) (*committedValid_) = false;
}

} // namespace intRange

// ---- integer powers ---------------------------------------------------------------------------

namespace intPowers {

CommandControl::CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target,
                               tStatus& status)
    : context_(&context), target_(&target) {
  uint64_t type = 0;
  checkBlock(context, target, kBlockIntegerPowers, kBlockIntegerPowers, type, status, kIntPowersFile);
  uint64_t values[4];
  // Four limits from registers 3 to 6, which puts this variant's setting in register 7 and not 6.
  readRegisters(context, target, kRegister3, 4, values, status);
  if (status.isFatal()) return;
  // Each limit is kept as its low 16 bits, the width of the fields in IntPowerRange.
  base_ = static_cast<uint16_t>(values[0]);
  minimumExponent_ = static_cast<uint16_t>(values[1]);
  maximumExponent_ = static_cast<uint16_t>(values[2]);
  exponentStep_ = static_cast<uint16_t>(values[3]);
  (*deployedExponent_) = minimumExponent_;
}
CommandControl::~CommandControl() = default;

void CommandControl::getType(ResamplerType& type, tStatus&) {
  type = qxdspcontrol_interfaces::v1::resampler::kResamplerIntegerPowers;
}

void CommandControl::getIntegerPowerSupportedRange(IntPowerRange& range, tStatus& status) {
  if (status.isFatal()) return;
  range = IntPowerRange{base_, minimumExponent_, maximumExponent_, exponentStep_};
}

void CommandControl::deployIntegerPowerExponent(uint16_t exponent, tStatus& status) {
  if (status.isFatal()) return;
  // Steps count from the minimum and not from 0: with minimum 1, maximum 9 and step 2, exponent 7
  // passes as 6 % 2 is 0, and 4 is refused as 3 % 2 is 1.
  if (exponent < minimumExponent_ || exponent > maximumExponent_ ||
      (exponentStep_ != 0 && (exponent - minimumExponent_) % exponentStep_ != 0)) {
    setCode(status, kStatusInvalidParameter, kIntPowersFile, __LINE__);
    return;
  }
  (*deployedExponent_) = exponent;
}

// The register takes the exponent itself, not the base raised to it; the base is only reported to
// callers through the supported range.
void CommandControl::commit(bool force, tStatus& status) {
  if (commitSetting(*deployedExponent_ == (*committedExponent_), committedValid_, force, status,
                    [&] { writeBlockRegister(*context_, *target_, kRegister7, (*deployedExponent_), true, status); }))
    (*committedExponent_) = (*deployedExponent_);
}

void CommandControl::markDirty(tStatus& status) {
  if (status.isNotFatal()) (*committedValid_) = false;
}

} // namespace intPowers

// ---- fractional -------------------------------------------------------------------------------

namespace fractional {

// Starts with a rate of raw value kRateOne and a delay of 0, both staged and recorded as
// committed. The delay format is the 16-bit one until the type read below says otherwise.
CommandControl::CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target,
                               tStatus& status)
    : rateFormat_(kRateFormat), delayFormat_(kDelayFormat16), deployedRate_(qxfxptype::Number(kRateOne, kRateFormat)),
      deployedDelay_(qxfxptype::Number(0, kDelayFormat16)), committedRate_(qxfxptype::Number(kRateOne, kRateFormat)),
      committedDelay_(qxfxptype::Number(0, kDelayFormat16)),
      context_(&context), target_(&target) {
  uint64_t type = 0;
  checkBlock(context, target, kBlockFractional16, kBlockFractional18, type, status, kFractionalFile);
  if (status.isFatal()) return;
  if (type == kBlockFractional18) {
    // Only the format changes; the deployed delay of 0 stays in the 16-bit form, as the first
    // commit writes it the same.
    delayFormat_ = kDelayFormat18;
  }
  // The direction comes from the element UID, not from a block register. A UID other than these
  // two makes the construction fail, even if the block itself passed its check.
  switch (elementUID(context, status)) {
  case 1617: direction_ = qxdspcontrol_interfaces::v1::resampler::kDirectionOfUID1617; break;
  case 1610: direction_ = qxdspcontrol_interfaces::v1::resampler::kDirectionOfUID1610; break;
  default: setCode(status, kStatusElementMismatch, kFractionalFile, __LINE__); break;
  }
}
CommandControl::~CommandControl() = default;

void CommandControl::getType(ResamplerType& type, tStatus&) {
  type = qxdspcontrol_interfaces::v1::resampler::kResamplerFractional;
}

void CommandControl::getFractionalResampleRateFxpConfig(qxfxptype::Configuration& format, tStatus& status) {
  if (status.isNotFatal()) format = rateFormat_;
}

void CommandControl::getFractionalInputSampleDelayFxpConfig(qxfxptype::Configuration& format, tStatus& status) {
  if (status.isNotFatal()) format = delayFormat_;
}

void CommandControl::getResamplerDirection(ResamplerDirection& direction, tStatus& status) {
  if (status.isNotFatal()) direction = static_cast<ResamplerDirection>(direction_);
}

void CommandControl::deployFractionalResampleRate(const qxfxptype::Number& rate, tStatus& status) {
  if (status.isFatal()) return;
  // The rate is staged only when acceptNumber takes it for the rate format; otherwise the previous
  // rate stays staged.
  if (acceptNumber(rate, rateFormat_, status, kFractionalFile, __LINE__)) (*deployedRate_) = rate;
}

void CommandControl::deployFractionalInputSampleDelay(const qxfxptype::Number& delay, tStatus& status) {
  if (status.isFatal()) return;
  // Checked against the format chosen at construction, so the block type decides which delays are
  // taken.
  if (acceptNumber(delay, delayFormat_, status, kFractionalFile, __LINE__)) (*deployedDelay_) = delay;
}

void CommandControl::commit(bool force, tStatus& status) {
  // Rate and delay count as one setting with one valid flag. If the delay alone changed, both
  // registers are written again.
  const bool unchanged = (*deployedRate_) == (*committedRate_) && (*deployedDelay_) == (*committedDelay_);
  if (commitSetting(unchanged, committedValid_, force, status, [&] {
        const qxifw::WriteInstruction writes[2] = {
            context_->contextualizeWrite(kRegister3, static_cast<uint64_t>(deployedRate_->raw()), status),
            context_->contextualizeWrite(kRegister4, static_cast<uint64_t>(deployedDelay_->raw()), status)};
        // Both registers go out in one writeMany, and both values are recorded only if it
        // succeeds, so the committed pair always stems from the same write.
        target_->writeMany(writes, 2, true, status, kBlockTimeoutMs);
      })) {
    (*committedRate_) = (*deployedRate_);
    (*committedDelay_) = (*deployedDelay_);
  }
}

void CommandControl::markDirty(tStatus& status) {
  if (status.isNotFatal()) (*committedValid_) = false;
}

} // namespace fractional

// ---- lists ------------------------------------------------------------------------------------

namespace internal {

// Gives each list kind the same block check with its own type and origin file. The type read back
// is dropped, as only one is accepted.
RegisterCommBase::RegisterCommBase(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target,
                                   uint64_t type, tStatus& status, const char* file)
    : context_(&context), target_(&target) {
  uint64_t typeRead = 0;
  checkBlock(context, target, type, type, typeRead, status, file);
}

} // namespace internal

namespace ratioList {

RegisterComm::RegisterComm(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, tStatus& status)
    : RegisterCommBase(context, target, kBlockRatioList, status, kRatioCommFile) {}

void RegisterComm::readList(qxhtl::Vector<Rational>& list, tStatus& status) {
  qxhtl::Vector<uint64_t> entries;
  readListEntries(*context_, *target_, entries, status, kRatioCommFile);
  list.reserve(entries.size(), status);
  // An entry packs the numerator in the upper 32 bits and the denominator in the lower:
  // 0x0000000300000002 becomes 3/2. The loop stops at the first error, and after a failed read it
  // adds nothing.
  for (uint64_t i = 0; i < entries.size() && status.isNotFatal(); ++i)
    list.push_back(Rational{static_cast<uint32_t>(entries[i] >> 32), static_cast<uint32_t>(entries[i])}, status);
}

// Reverses the packing of readList, so 3/2 goes to register 3 as 0x0000000300000002. The numerator
// must be widened before the shift, since shifting a 32-bit value by 32 is undefined.
void RegisterComm::writeRatio(const Rational& ratio, tStatus& status) {
  writeBlockRegister(*context_, *target_, kRegister3,
                     (static_cast<uint64_t>(ratio.numerator) << 32) | ratio.denominator, true, status);
}

template <class Comm>
CommandControlImpl<Comm>::CommandControlImpl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target,
                                             tStatus& status)
    : communicator_(context, target, status) {
  if (status.isFatal()) return;
  communicator_.readList(supportedRatios_, status);
  // The first entry is the starting ratio. With an empty list the member keeps its initial value,
  // and each later deploy is refused because the search finds no match.
  if (status.isNotFatal() && !supportedRatios_.empty()) (*deployedRatio_) = supportedRatios_[0];
}

template <class Comm>
CommandControlImpl<Comm>::~CommandControlImpl() = default;

template <class Comm>
void CommandControlImpl<Comm>::getType(ResamplerType& type, tStatus&) {
  type = qxdspcontrol_interfaces::v1::resampler::kResamplerRatioList;
}

template <class Comm>
void CommandControlImpl<Comm>::getSupportedRatios(Rational* buffer, uint32_t capacity, uint32_t& count,
                                                  tStatus& status) {
  if (status.isFatal()) return;
  const uint64_t size = supportedRatios_.size();
  // Lets a caller ask for the size first and then pass a buffer of that length. A null buffer with
  // a capacity is a contradiction and is refused with count untouched.
  if (buffer == nullptr) {
    if (capacity != 0) {
      setCode(status, kStatusInvalidParameter, kListFile, __LINE__);
      return;
    }
    count = static_cast<uint32_t>(size);
    return;
  }
  // For a list of 5, capacity 3 copies the first three entries and reports 3, and capacity 8
  // copies and reports 5. A shortened copy is not an error.
  count = static_cast<uint32_t>(capacity < size ? capacity : size);
  for (uint32_t i = 0; i < count; ++i) buffer[i] = supportedRatios_[i];
}

template <class Comm>
void CommandControlImpl<Comm>::deployRationalResampleFactor(const Rational& ratio, tStatus& status) {
  if (status.isFatal()) return;
  // Numerator and denominator must both match, with no reduction: if the list holds 1/2, a request
  // for 2/4 is refused.
  for (const Rational& entry : supportedRatios_) {
    if (entry == ratio) {
      (*deployedRatio_) = ratio;
      return;
    }
  }
  setCode(status, kStatusInvalidParameter, kListFile, __LINE__);
}

template <class Comm>
void CommandControlImpl<Comm>::commit(bool force, tStatus& status) {
  // The same rule for each list kind; the communicator decides what a write means for its block.
  if (commitSetting(*deployedRatio_ == (*committedRatio_), committedValid_, force, status,
                    [&] { communicator_.writeRatio(*deployedRatio_, status); }))
    (*committedRatio_) = (*deployedRatio_);
}

template <class Comm>
void CommandControlImpl<Comm>::markDirty(tStatus& status) {
  if (status.isNotFatal()) (*committedValid_) = false;
}

} // namespace ratioList

namespace fixedRatio {

RegisterComm::RegisterComm(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, tStatus& status)
    : RegisterCommBase(context, target, kBlockFixedRatio, status, kFixedCommFile) {}

void RegisterComm::readList(qxhtl::Vector<Rational>& list, tStatus& status) {
  uint64_t values[2];
  readRegisters(*context_, *target_, kRegister3, 2, values, status);
  if (status.isFatal()) return;
  // Numerator and denominator have a register each here. Upper bits are refused because the casts
  // below would drop them and turn 0x100000002 into 2, a different ratio.
  if ((values[0] >> 32) != 0 || (values[1] >> 32) != 0) {
    setCode(status, kStatusUnusableBlockValue, kFixedCommFile, __LINE__);
    return;
  }
  // The list gets exactly one entry, so it becomes the starting ratio and the only one a deploy
  // accepts.
  list.push_back(Rational{static_cast<uint32_t>(values[0]), static_cast<uint32_t>(values[1])}, status);
}

// The block has its one ratio: the commit only records it.
void RegisterComm::writeRatio(const Rational&, tStatus&) {}

} // namespace fixedRatio

namespace intList {

RegisterComm::RegisterComm(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, tStatus& status)
    : RegisterCommBase(context, target, kBlockIntegerList, status, kIntListCommFile) {}

void RegisterComm::readList(qxhtl::Vector<Rational>& list, tStatus& status) {
  qxhtl::Vector<uint64_t> entries;
  readListEntries(*context_, *target_, entries, status, kIntListCommFile);
  list.reserve(entries.size(), status);
  for (uint64_t i = 0; i < entries.size() && status.isNotFatal(); ++i) {
    // An entry here is a plain factor that must fit the 32-bit numerator. Entries added before a
    // refused one stay in the list, so the status tells whether the list is complete.
    if ((entries[i] >> 32) != 0) {
      setCode(status, kStatusUnusableBlockValue, kIntListCommFile, __LINE__);
      return;
    }
    // A factor of 8 is stored as 8/1, so callers must deploy it with denominator 1 to match.
    list.push_back(Rational{static_cast<uint32_t>(entries[i]), 1}, status);
  }
}

// The numerator alone is the factor to write, as readList gives each entry a denominator of 1.
void RegisterComm::writeRatio(const Rational& ratio, tStatus& status) {
  writeBlockRegister(*context_, *target_, kRegister3, ratio.numerator, true, status);
}

} // namespace intList

// The member templates are defined in this source, so the instances the factory creates must be
// instantiated here to link. A new register access class needs its own line.
template class ratioList::CommandControlImpl<ratioList::RegisterComm>;
template class ratioList::CommandControlImpl<fixedRatio::RegisterComm>;
template class ratioList::CommandControlImpl<intList::RegisterComm>;

} // namespace qxdspcontrol::v1::resampler
