// The resampler variants, one per block design, chosen by the block's type register; each keeps
// the setting last deployed and the one last written, and commits only a change (or when forced,
// or when nothing valid was written). Register offsets are within the block; every register is 64
// bits and every write is acknowledged.
#pragma once

#include <stdint.h>

#include "dsp_kernels/resampler/command_control_interface.h"
#include "register_access/places.h"
#include "platform/containers/vector.h"
#include "register_access/ifw/context.h"

namespace qxdspcontrol::v1::resampler {

// The block's type register (register 0).
enum BlockType : uint64_t {
  kBlockEmpty = 0,
  kBlockIntegerRange = 1,
  kBlockIntegerList = 2,
  kBlockIntegerPowers = 3,
  kBlockFixedRatio = 4,
  kBlockFractional16 = 5, // fractional with a 16-bit delay
  kBlockFractional18 = 6, // fractional with an 18-bit delay
  kBlockRatioList = 7,
  kHighestBlockType = 7,
};

// Registers 0-2 of every resampler block; what lies at 3 and above depends on the design.
enum BlockRegister : uint64_t {
  kRegisterType = 0,
  kRegisterVersion = 1,
  kRegisterOldestDriver = 2,
  kRegister3 = 3,
  kRegister4 = 4,
  kRegister5 = 5,
  kRegister6 = 6,
  kRegister7 = 7,
};

// The driver side's version pair.
inline constexpr uint64_t kDriverVersion = 1;
inline constexpr uint64_t kDriverOldestBlockVersion = 1;
// The most entries a list block may report.
inline constexpr uint64_t kMaxListEntries = 4096;

// Reads registers 0-2 with one readMany: the type must be expected (or alternative), the block's
// version at least the driver's oldest, its oldest driver version at most the driver's; a block
// whose version is below its own oldest driver version is inconsistent (-52018, which wins over
// the version codes). The type read is stored in type. Nothing while the status holds an error.
void checkBlock(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, uint64_t expected,
                uint64_t alternative, uint64_t& type, tStatus& status, const char* file);

namespace empty {

// No resampler: type 0; commit and markDirty do nothing, everything else is not offered.
class CommandControl : public DefaultCommandControl {
public:
  CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, tStatus& status);
  ~CommandControl() override;
  void getType(ResamplerType& type, tStatus& status) override;
  void commit(bool force, tStatus& status) override;
  void markDirty(tStatus& status) override;
};

} // namespace empty

namespace intRange {

// A free integer factor: registers 3-5 give minimum, maximum and step; the factor goes to 6.
class CommandControl : public DefaultCommandControl {
public:
  CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, tStatus& status);
  ~CommandControl() override;
  void getType(ResamplerType& type, tStatus& status) override;
  void getIntegerFactorSupportedRange(IntFactorRange& range, tStatus& status) override;
  // Accepts min <= f <= max with (f - min) a multiple of a nonzero step; else -52005.
  void deployIntegerResampleFactor(uint64_t factor, tStatus& status) override;
  void commit(bool force, tStatus& status) override;
  void markDirty(tStatus& status) override;
  Staged staged() const override {
    Staged staged;
    staged.factor = *deployedFactor_;
    return staged;
  }
  void restage(const Staged& staged) override { *deployedFactor_ = staged.factor; }

private:
  uint64_t minimumFactor_ = 1;
  uint64_t maximumFactor_ = 1;
  uint64_t factorStep_ = 0;
  arm::places::Placed<uint64_t> deployedFactor_;
  arm::places::Placed<uint64_t> committedFactor_;
  arm::places::Placed<bool> committedValid_;
  const qxifw::ContextInterface* context_;
  qxifw::InstructionTarget* target_;
};

} // namespace intRange

namespace intPowers {

// A power of an integer: registers 3-6 give base, minimum and maximum exponent and exponent step;
// the exponent goes to 7.
class CommandControl : public DefaultCommandControl {
public:
  CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, tStatus& status);
  ~CommandControl() override;
  void getType(ResamplerType& type, tStatus& status) override;
  void getIntegerPowerSupportedRange(IntPowerRange& range, tStatus& status) override;
  void deployIntegerPowerExponent(uint16_t exponent, tStatus& status) override;
  void commit(bool force, tStatus& status) override;
  void markDirty(tStatus& status) override;
  Staged staged() const override {
    Staged staged;
    staged.exponent = *deployedExponent_;
    return staged;
  }
  void restage(const Staged& staged) override { *deployedExponent_ = staged.exponent; }

private:
  uint16_t base_ = 1;
  uint16_t minimumExponent_ = 1;
  uint16_t maximumExponent_ = 1;
  uint16_t exponentStep_ = 0;
  arm::places::Placed<uint16_t> deployedExponent_;
  arm::places::Placed<uint16_t> committedExponent_;
  arm::places::Placed<bool> committedValid_;
  const qxifw::ContextInterface* context_;
  qxifw::InstructionTarget* target_;
};

} // namespace intPowers

namespace fractional {

// A fractional rate and input delay, written together to registers 3 and 4 in one batch.
class CommandControl : public DefaultCommandControl {
public:
  static constexpr qxfxptype::Configuration kRateFormat{false, 48, 1};
  static constexpr qxfxptype::Configuration kDelayFormat16{true, 16, 0};
  static constexpr qxfxptype::Configuration kDelayFormat18{true, 18, 0};
  static constexpr int64_t kRateOne = int64_t{1} << 47;

  CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, tStatus& status);
  ~CommandControl() override;
  void getType(ResamplerType& type, tStatus& status) override;
  void getFractionalResampleRateFxpConfig(qxfxptype::Configuration& format, tStatus& status) override;
  void getFractionalInputSampleDelayFxpConfig(qxfxptype::Configuration& format, tStatus& status) override;
  void getResamplerDirection(ResamplerDirection& direction, tStatus& status) override;
  void deployFractionalResampleRate(const qxfxptype::Number& rate, tStatus& status) override;
  void deployFractionalInputSampleDelay(const qxfxptype::Number& delay, tStatus& status) override;
  void commit(bool force, tStatus& status) override;
  void markDirty(tStatus& status) override;
  Staged staged() const override {
    Staged staged;
    staged.rate = *deployedRate_;
    staged.delay = *deployedDelay_;
    return staged;
  }
  void restage(const Staged& staged) override {
    *deployedRate_ = staged.rate;
    *deployedDelay_ = staged.delay;
  }

private:
  qxfxptype::Configuration rateFormat_;
  qxfxptype::Configuration delayFormat_;
  int32_t direction_ = 0;
  arm::places::Placed<qxfxptype::Number> deployedRate_;
  arm::places::Placed<qxfxptype::Number> deployedDelay_;
  arm::places::Placed<qxfxptype::Number> committedRate_;
  arm::places::Placed<qxfxptype::Number> committedDelay_;
  arm::places::Placed<bool> committedValid_;
  const qxifw::ContextInterface* context_;
  qxifw::InstructionTarget* target_;
};

} // namespace fractional

// The three list designs share one command control; their register communicators know how the
// list is read from the block and how a ratio is written back.
namespace internal {

// What the communicators share: the block's context and target, and the block check of their
// type at construction.
class RegisterCommBase {
protected:
  RegisterCommBase(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, uint64_t type,
                   tStatus& status, const char* file);
  const qxifw::ContextInterface* context_;
  qxifw::InstructionTarget* target_;
};

} // namespace internal

namespace ratioList {

// Register 4 holds the number of entries N, registers 5 to 4 + N the entries (numerator in bits
// 32-63, denominator in bits 0-31); the chosen ratio goes to register 3 in the same form.
class RegisterComm : private internal::RegisterCommBase {
public:
  RegisterComm(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, tStatus& status);
  void readList(qxhtl::Vector<Rational>& list, tStatus& status);
  void writeRatio(const Rational& ratio, tStatus& status);
};

template <class Comm>
class CommandControlImpl : public DefaultCommandControl {
public:
  CommandControlImpl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, tStatus& status);
  ~CommandControlImpl() override;
  void getType(ResamplerType& type, tStatus& status) override;
  void getSupportedRatios(Rational* buffer, uint32_t capacity, uint32_t& count, tStatus& status) override;
  // Accepts an entry of the list, numerator and denominator alike (2/4 is not 1/2); else -52005.
  void deployRationalResampleFactor(const Rational& ratio, tStatus& status) override;
  void commit(bool force, tStatus& status) override;
  void markDirty(tStatus& status) override;
  Staged staged() const override {
    Staged staged;
    staged.ratio = *deployedRatio_;
    return staged;
  }
  void restage(const Staged& staged) override { *deployedRatio_ = staged.ratio; }

private:
  Comm communicator_;
  qxhtl::Vector<Rational> supportedRatios_;
  arm::places::Placed<Rational> deployedRatio_{Rational{1, 1}};
  arm::places::Placed<Rational> committedRatio_{Rational{1, 1}};
  arm::places::Placed<bool> committedValid_;
};

} // namespace ratioList

namespace fixedRatio {

// Registers 3 and 4 hold the one ratio's numerator and denominator; nothing is written back.
class RegisterComm : private internal::RegisterCommBase {
public:
  RegisterComm(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, tStatus& status);
  void readList(qxhtl::Vector<Rational>& list, tStatus& status);
  void writeRatio(const Rational& ratio, tStatus& status);
};

} // namespace fixedRatio

namespace intList {

// As the ratio list, with integer factors (denominator 1) that must fit in 32 bits.
class RegisterComm : private internal::RegisterCommBase {
public:
  RegisterComm(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, tStatus& status);
  void readList(qxhtl::Vector<Rational>& list, tStatus& status);
  void writeRatio(const Rational& ratio, tStatus& status);
};

} // namespace intList

extern template class ratioList::CommandControlImpl<ratioList::RegisterComm>;
extern template class ratioList::CommandControlImpl<fixedRatio::RegisterComm>;
extern template class ratioList::CommandControlImpl<intList::RegisterComm>;

} // namespace qxdspcontrol::v1::resampler
