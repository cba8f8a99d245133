// Fixed-point formats and raw fixed-point values. Arithmetic on them (conversion to and from real
// numbers, rounding, saturation) belongs to their users; here are the two records and their
// comparisons.
#pragma once

#include <stdint.h>

namespace qxfxptype {

// A fixed-point format: signedness, total bits and integer bits.
class Configuration {
public:
  constexpr Configuration() : signed_(false), wordLength_(1), integerWordLength_(1) {}
  constexpr Configuration(bool isSigned, uint8_t wordLength, int16_t integerWordLength)
      : signed_(isSigned), wordLength_(wordLength), integerWordLength_(integerWordLength) {}
  constexpr Configuration(const Configuration&) = default;
  constexpr Configuration& operator=(const Configuration&) = default;

  constexpr bool isSigned() const { return signed_; }
  constexpr uint8_t wordLength() const { return wordLength_; }
  constexpr int16_t integerWordLength() const { return integerWordLength_; }
  constexpr void setSigned(bool isSigned) { signed_ = isSigned; }
  constexpr void setWordLength(uint8_t wordLength) { wordLength_ = wordLength; }
  constexpr void setIntegerWordLength(int16_t integerWordLength) { integerWordLength_ = integerWordLength; }

  constexpr bool operator==(const Configuration& other) const {
    return signed_ == other.signed_ && wordLength_ == other.wordLength_ &&
           integerWordLength_ == other.integerWordLength_;
  }
  constexpr bool operator!=(const Configuration& other) const { return !(*this == other); }

private:
  bool signed_;
  uint8_t wordLength_;
  int16_t integerWordLength_;
};
static_assert(sizeof(Configuration) == 4);

// The fixed-point bits of a value as an integer, with their format.
class Number {
public:
  constexpr Number() : raw_(0), configuration_() {}
  constexpr Number(int64_t raw, const Configuration& configuration) : raw_(raw), configuration_(configuration) {}
  constexpr Number(const Number&) = default;
  constexpr Number& operator=(const Number&) = default;

  constexpr int64_t raw() const { return raw_; }
  constexpr void setRaw(int64_t raw) { raw_ = raw; }
  constexpr Configuration& configuration() { return configuration_; }
  constexpr const Configuration& getConfiguration() const { return configuration_; }

  constexpr bool operator==(const Number& other) const {
    return raw_ == other.raw_ && configuration_ == other.configuration_;
  }
  constexpr bool operator!=(const Number& other) const { return !(*this == other); }
  // Orders by the raw bits alone; the formats are not looked at.
  constexpr bool operator<(const Number& other) const { return raw_ < other.raw_; }

private:
  int64_t raw_;
  Configuration configuration_;
};
static_assert(sizeof(Number) == 16);

} // namespace qxfxptype
