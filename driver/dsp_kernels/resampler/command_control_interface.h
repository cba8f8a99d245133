// The resampler kernel's command-control interface, its records, and the base whose every
// operation answers that the block variant does not offer it.
#pragma once

#include <stdint.h>

#include "platform/numeric/fixed_point.h"
#include "platform/status/status.h"

namespace qxdspcontrol_interfaces::v1::resampler {

// What getType reports.
enum ResamplerType : uint32_t {
  kResamplerNone = 0,
  kResamplerIntegerRange = 1,
  kResamplerIntegerPowers = 2,
  kResamplerFractional = 3,
  kResamplerRatioList = 4, // ratio list, fixed ratio and integer list
};

struct IntFactorRange {
  uint64_t minimumFactor;
  uint64_t maximumFactor;
  uint64_t factorStep;
};
static_assert(sizeof(IntFactorRange) == 24);

struct IntPowerRange {
  uint16_t base;
  uint16_t minimumExponent;
  uint16_t maximumExponent;
  uint16_t exponentStep;
};
static_assert(sizeof(IntPowerRange) == 8);

struct Rational {
  uint32_t numerator;
  uint32_t denominator;
  constexpr bool operator==(const Rational& other) const {
    return numerator == other.numerator && denominator == other.denominator;
  }
};
static_assert(sizeof(Rational) == 8);

// The fractional variant's direction, from the block's element UID.
enum ResamplerDirection : uint32_t {
  kDirectionUnknown = 0,
  kDirectionOfUID1617 = 1,
  kDirectionOfUID1610 = 2,
};

} // namespace qxdspcontrol_interfaces::v1::resampler

namespace qxdspcontrol::v1::resampler {

using tStatus = nQXAPALS100::tStatus;
using qxdspcontrol_interfaces::v1::resampler::IntFactorRange;
using qxdspcontrol_interfaces::v1::resampler::IntPowerRange;
using qxdspcontrol_interfaces::v1::resampler::Rational;
using qxdspcontrol_interfaces::v1::resampler::ResamplerDirection;
using qxdspcontrol_interfaces::v1::resampler::ResamplerType;

// Every operation but getType does nothing when the status already holds an error.
class CommandControlInterface {
public:
  virtual void getType(ResamplerType& type, tStatus& status) = 0;
  virtual void getFractionalResampleRateFxpConfig(qxfxptype::Configuration& format, tStatus& status) = 0;
  virtual void getIntegerFactorSupportedRange(IntFactorRange& range, tStatus& status) = 0;
  virtual void getIntegerPowerSupportedRange(IntPowerRange& range, tStatus& status) = 0;
  // With a buffer: copies min(capacity, list size) entries and reports that count. Without one and
  // capacity 0: reports the list size. Without one and another capacity: -52005.
  virtual void getSupportedRatios(Rational* buffer, uint32_t capacity, uint32_t& count, tStatus& status) = 0;
  virtual void getFractionalInputSampleDelayFxpConfig(qxfxptype::Configuration& format, tStatus& status) = 0;
  virtual void getResamplerDirection(ResamplerDirection& direction, tStatus& status) = 0;
  virtual void deployFractionalResampleRate(const qxfxptype::Number& rate, tStatus& status) = 0;
  virtual void deployIntegerResampleFactor(uint64_t factor, tStatus& status) = 0;
  virtual void deployIntegerPowerExponent(uint16_t exponent, tStatus& status) = 0;
  virtual void deployRationalResampleFactor(const Rational& ratio, tStatus& status) = 0;
  virtual void deployFractionalInputSampleDelay(const qxfxptype::Number& delay, tStatus& status) = 0;
  // Writes the deployed setting unless it equals what was last written (forced writes always).
  virtual void commit(bool force, tStatus& status) = 0;
  // The next commit writes even an unchanged setting.
  virtual void markDirty(tStatus& status) = 0;
  // What deploys staged for the next commit, in the live place; no hardware access. A deploy that
  // is refused or whose answer is lost puts it back, so no later commit writes it. Each variant
  // keeps the fields it offers.
  struct Staged {
    qxfxptype::Number rate;
    qxfxptype::Number delay;
    uint64_t factor = 0;
    uint16_t exponent = 0;
    Rational ratio{1, 1};
  };
  virtual Staged staged() const = 0;
  virtual void restage(const Staged& staged) = 0;
  virtual ~CommandControlInterface() = default;
};

// Every operation sets -1074100480 (not offered by this variant) and leaves its outputs as they
// were; the variants override what they offer.
class DefaultCommandControl : public CommandControlInterface {
public:
  ~DefaultCommandControl() override;
  void getType(ResamplerType& type, tStatus& status) override;
  void getFractionalResampleRateFxpConfig(qxfxptype::Configuration& format, tStatus& status) override;
  void getIntegerFactorSupportedRange(IntFactorRange& range, tStatus& status) override;
  void getIntegerPowerSupportedRange(IntPowerRange& range, tStatus& status) override;
  void getSupportedRatios(Rational* buffer, uint32_t capacity, uint32_t& count, tStatus& status) override;
  void getFractionalInputSampleDelayFxpConfig(qxfxptype::Configuration& format, tStatus& status) override;
  void getResamplerDirection(ResamplerDirection& direction, tStatus& status) override;
  void deployFractionalResampleRate(const qxfxptype::Number& rate, tStatus& status) override;
  void deployIntegerResampleFactor(uint64_t factor, tStatus& status) override;
  void deployIntegerPowerExponent(uint16_t exponent, tStatus& status) override;
  void deployRationalResampleFactor(const Rational& ratio, tStatus& status) override;
  void deployFractionalInputSampleDelay(const qxfxptype::Number& delay, tStatus& status) override;
  void commit(bool force, tStatus& status) override;
  void markDirty(tStatus& status) override;
  // A variant that offers no deploy stages nothing.
  Staged staged() const override { return {}; }
  void restage(const Staged&) override {}

protected:
  static void notOffered(tStatus& status, uint64_t line);
};

} // namespace qxdspcontrol::v1::resampler
