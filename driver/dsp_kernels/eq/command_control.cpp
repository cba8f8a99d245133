#include "dsp_kernels/eq/command_control.h"

#include "dsp_kernels/shared/dsp_codes.h"
#include "dsp_kernels/shared/dsp_support.h"

namespace qxdspcontrol::v1::eq {

namespace {

using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;

constexpr char kFile[] = "deps/qxdspcontrol_v1/includes/qxdspcontrol/v1/eq/CommandControl";

// Block types (EQInfo bits 8-15).
constexpr uint32_t kTypeFourSetsA = 0;
constexpr uint32_t kTypeTwoSets = 2;
constexpr uint32_t kTypeFourSetsB = 3;

// Banks 1 to 4 of a four-set load take sets 0, 2, 3 and 1.
constexpr uint32_t kSetOfBank[kSetCount] = {0, 2, 3, 1};

constexpr uint64_t kCoefficientMask = 0x3FFFF; // 18 bits

// Makes dst a copy of src in dst's own storage, which grows only when too small.
void copyNumbers(qxhtl::Vector<qxfxptype::Number>& dst, const qxhtl::Vector<qxfxptype::Number>& src, tStatus& status) {
  dst.erase(dst.begin(), dst.end());
  dst.insert_(dst.end(), src.begin(), src.end(), status);
}

// Makes dst a copy of src in dst's storage when it has room (no allocation); else leaves dst as it
// was and says so.
bool copyInPlace(qxhtl::Vector<qxfxptype::Number>& dst, const qxhtl::Vector<qxfxptype::Number>& src) {
  if (dst.capacity() < src.size()) return false;
  tStatus status;
  copyNumbers(dst, src, status);
  return status.isNotFatal();
}

// Calls f(index) for every coefficient in the block's write order: phase j takes j, j + phases,
// j + 2 phases, ... below taps (phases beyond taps stay empty), each as index i in natural order or
// taps - 1 - i in reversed order.
template <class F>
void inWriteOrder(uint64_t taps, uint64_t phases, bool naturalOrder, F&& f) {
  for (uint64_t phase = 0; phase < phases && phase < taps; ++phase)
    for (uint64_t i = phase; i < taps; i += phases) f(naturalOrder ? i : taps - 1 - i);
}

bool sameNumbers(const qxhtl::Vector<qxfxptype::Number>& a, const qxhtl::Vector<qxfxptype::Number>& b) {
  if (a.size() != b.size()) return false;
  for (uint64_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

} // namespace

CommandControl::CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target,
                               tStatus& status)
    : coefficientFormat_(kCoefficientFormat), scalarFormat_(kScalarFormat), context_(&context), target_(&target), registerTarget_(target, context, true),
      registers_(&registerTarget_, 0, 0, kRegisterWindowSize) {
  if (status.isFatal()) return;
  context.checkVersion(1, 1, true, nullptr, nullptr, status);
  checkElement(context, getUID(), status, kFile, __LINE__);
  if (status.isFatal()) return;
  readBlock(status);
  if (status.isFatal()) return;

  // Room for the largest load of the filter mode, so that a commit does not allocate.
  if (filterMode_ == kFilterModeFourSets) {
    instructions_.reserve(4 * uint64_t{taps_} + 5, status);
  } else if (filterMode_ == kFilterModeTwoSets) {
    instructions_.reserve(2 * uint64_t{taps_} + 1, status);
  } else {
    setCode(status, kStatusInvalidParameter, kFile, __LINE__);
  }
  const qxfxptype::Number zero(0, coefficientFormat_);
  // Every place's storage is taken here, so that neither a list's copy of the hardware's place nor
  // a commit's record of what it wrote allocates.
  state_.initialise([&](Staged& staged) {
    for (uint32_t set = 0; set < kSetCount; ++set) {
      if (!setEnabled_[set]) continue;
      staged.sets[set].resize(taps_, zero, status);
      staged.deployedSets[set].reserve(taps_, status);
    }
    staged.scalar = qxfxptype::Number(0, scalarFormat_);
    staged.deployedScalar = qxfxptype::Number(0, kScalarFormat);
    // A block without taps has no place for the default coefficient.
    if (status.isNotFatal() && taps_ != 0) {
      staged.sets[0][0] = qxfxptype::Number(kDefaultFirstCoefficient, coefficientFormat_);
      staged.sets[1][0] = qxfxptype::Number(kDefaultFirstCoefficient, coefficientFormat_);
    }
  });
}

void copyPlace(Staged& to, const Staged& from) {
  // Each place's vectors have room for the taps (the construction reserved it), so nothing here
  // allocates and the copy is whole.
  bool whole = true;
  for (uint32_t set = 0; set < kSetCount; ++set) {
    whole = copyInPlace(to.sets[set], from.sets[set]) && whole;
    whole = copyInPlace(to.deployedSets[set], from.deployedSets[set]) && whole;
  }
  to.scalar = from.scalar;
  to.deployedScalar = from.deployedScalar;
  to.deployedValid = from.deployedValid && whole;
}

CommandControl::~CommandControl() = default;

void CommandControl::readBlock(tStatus& status) {
  const uint64_t info = registers_.eqInfo.readRegister(status);
  blockType_ = static_cast<uint32_t>((info >> 8) & 0xFF);
  if (blockType_ == kTypeTwoSets) {
    setEnabled_[0] = setEnabled_[1] = true;
    filterMode_ = kFilterModeTwoSets;
  } else if (blockType_ == kTypeFourSetsA || blockType_ == kTypeFourSetsB) {
    for (bool& enabled : setEnabled_) enabled = true;
    filterMode_ = kFilterModeFourSets;
  } else {
    setCode(status, kStatusInvalidParameter, kFile, __LINE__);
  }
  if ((info & 1) == 0) setCode(status, kStatusUnusableBlockValue, kFile, __LINE__);
  if (status.isFatal()) return;

  const uint64_t size = registers_.eqSize.readRegister(status);
  taps_ = static_cast<uint8_t>(size >> 8);
  const uint8_t phaseField = static_cast<uint8_t>(size);
  if (phaseField == 0) {
    setCode(status, kStatusUnusableBlockValue, kFile, __LINE__);
    return;
  }
  const uint8_t order = static_cast<uint8_t>(registers_.eqCoefficientOrder.readRegister(status));
  if (order == 0) {
    naturalOrder_ = true;
    phases_ = phaseField;
  } else if (order == 1) {
    // The field counts twice the interleave in reversed order.
    naturalOrder_ = false;
    if ((phaseField & 1) != 0) setCode(status, kStatusUnusableBlockValue, kFile, __LINE__);
    phases_ = phaseField >> 1;
  } else {
    setCode(status, kStatusUnusableBlockValue, kFile, __LINE__);
  }
}

void CommandControl::getTraits(EqTraits& traits, tStatus& status) {
  if (status.isFatal()) return;
  traits.coefficientFormat = coefficientFormat_;
  traits.scalarFormat = scalarFormat_;
  traits.taps = taps_;
  traits.filterMode = filterMode_;
}

void CommandControl::deployCoefficients(uint64_t count, const qxfxptype::Number* set0, const qxfxptype::Number* set1,
                                        const qxfxptype::Number* set2, const qxfxptype::Number* set3, tStatus& status) {
  if (status.isFatal()) return;
  const qxfxptype::Number* const given[kSetCount] = {set0, set1, set2, set3};
  if (count != taps_) {
    setCode(status, kStatusInvalidParameter, kFile, __LINE__);
    return;
  }
  for (uint32_t set = 0; set < kSetCount; ++set) {
    if (!setEnabled_[set]) continue;
    if (given[set] == nullptr) {
      setCode(status, kStatusInvalidParameter, kFile, __LINE__);
      return;
    }
  }
  // Every number of every enabled set, before anything is stored.
  for (uint32_t set = 0; set < kSetCount; ++set) {
    if (!setEnabled_[set]) continue;
    for (uint64_t i = 0; i < count; ++i)
      if (!acceptNumber(given[set][i], coefficientFormat_, status, kFile, __LINE__)) return;
  }
  for (uint32_t set = 0; set < kSetCount; ++set) {
    if (!setEnabled_[set]) continue;
    for (uint64_t i = 0; i < count; ++i) state_->sets[set][i] = given[set][i];
  }
}

void CommandControl::deployScalarSetting(const qxfxptype::Number& scalar, tStatus& status) {
  if (status.isNotFatal()) state_->scalar = scalar;
}

void CommandControl::saveStaged(StagedSettings& into, tStatus& status) const {
  for (uint32_t set = 0; set < kSetCount && status.isNotFatal(); ++set) copyNumbers(into.sets[set], state_->sets[set], status);
  into.scalar = state_->scalar;
}

void CommandControl::restage(const StagedSettings& from) {
  // Each place's sets keep their room for the taps, and a saved set is no longer.
  for (uint32_t set = 0; set < kSetCount; ++set) copyInPlace(state_->sets[set], from.sets[set]);
  state_->scalar = from.scalar;
}

void CommandControl::append(uint64_t offset, uint64_t data, tStatus& status) {
  instructions_.push_back(context_->contextualizeWrite(offset, data, status), status);
}

void CommandControl::loadFourBanks(tStatus& status) {
  for (uint32_t bank = 0; bank < kSetCount && status.isNotFatal(); ++bank) {
    const qxhtl::Vector<qxfxptype::Number>& set = state_->sets[kSetOfBank[bank]];
    append(kBankSelectOffset, bank + 1, status);
    inWriteOrder(taps_, phases_, naturalOrder_,
                 [&](uint64_t index) { append(kCoefficientOffset, static_cast<uint64_t>(set[index].raw()), status); });
  }
}

void CommandControl::loadTwoBanks(tStatus& status) {
  // Set 0 in bits 0-17 and set 1 in bits 32-49 of one word per coefficient.
  inWriteOrder(taps_, phases_, naturalOrder_, [&](uint64_t index) {
    const uint64_t word = ((static_cast<uint64_t>(state_->sets[1][index].raw()) & kCoefficientMask) << 32) |
                          (static_cast<uint64_t>(state_->sets[0][index].raw()) & kCoefficientMask);
    append(kCoefficientOffset, word, status);
  });
}

bool CommandControl::unchanged() const {
  for (uint32_t set = 0; set < kSetCount; ++set)
    if (!sameNumbers(state_->sets[set], state_->deployedSets[set])) return false;
  return state_->scalar == state_->deployedScalar;
}

void CommandControl::commit(tStatus& status, bool force) {
  if (status.isFatal()) return;
  if (!force && state_->deployedValid && unchanged()) return;
  state_->deployedValid = false;
  const auto writing = state_.writing([](Staged& state) { state.deployedValid = false; });
  instructions_.erase(instructions_.begin(), instructions_.end());
  if (blockType_ == kTypeTwoSets) {
    loadTwoBanks(status);
  } else if (blockType_ == kTypeFourSetsA || blockType_ == kTypeFourSetsB) {
    loadFourBanks(status);
  } else {
    setCode(status, kStatusInvalidParameter, kFile, __LINE__);
  }
  append(kScalarOffset, static_cast<uint64_t>(state_->scalar.raw()), status);
  if (status.isFatal()) return;
  target_->writeMany(instructions_.data(), instructions_.size(), true, status, kBlockTimeoutMs);
  if (status.isFatal()) return;
  for (uint32_t set = 0; set < kSetCount; ++set) copyNumbers(state_->deployedSets[set], state_->sets[set], status);
  state_->deployedScalar = state_->scalar;
  if (status.isNotFatal()) state_->deployedValid = true;
}

void CommandControl::markDirty(tStatus& status) {
  if (status.isNotFatal()) state_->deployedValid = false;
}

} // namespace qxdspcontrol::v1::eq
