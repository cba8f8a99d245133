// Packed version numbers with their text form, and the compatibility of a software version pair
// with a hardware version pair.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/status/status.h"

namespace qxregitools {

using nQXAPALS100::tStatus;

enum tVersionStatusCode : int64_t {
  kStatusVersionMalformed = -240008,     // version text malformed (or an unknown phase)
  kStatusVersionOutOfRange = -240026,    // a version field is out of range
  kStatusVersionNotPackable = -240046,   // the build needs the second word; no packed form
};

// Word 1: major (31-24), minor (23-20), update (19-16), phase (15-14), build (13-0) when the build
// is at most 0x3FFF. Word 2: the build when it is larger, else 0.
class Version {
public:
  enum tPhase : uint32_t { kDevelopment = 0, kAlpha = 1, kBeta = 2, kFinal = 3 };
  static constexpr uint32_t kMaxMajor = 255;
  static constexpr uint32_t kMaxMinor = 15;
  static constexpr uint32_t kMaxUpdate = 15;
  static constexpr uint32_t kMaxPhase = 3;
  static constexpr uint32_t kMaxShortBuild = 0x3FFF;
  // The text form needs at most 3+1+2+1+2+1+10 characters and the terminator.
  static constexpr size_t kTextSize = 32;

  constexpr Version() : word1_(0), word2_(0) {}
  constexpr explicit Version(uint32_t packed) : word1_(packed), word2_(0) {}
  Version(uint32_t major, uint32_t minor, uint32_t update, uint32_t phase, uint32_t build, tStatus& status)
      : word1_(0), word2_(0) {
    set(major, minor, update, phase, build, status);
  }

  // Leaves the version unchanged when a field is out of range (-240026).
  void set(uint32_t major, uint32_t minor, uint32_t update, uint32_t phase, uint32_t build, tStatus& status);
  // Compact form "MmuP<build>" (one digit each for major, minor and update) or dotted form
  // "major.minor.update<phase><build>". A null or empty text gives the zero version.
  void parse(const char* text, tStatus& status);
  // "%u.%u.%u%c%u" into a buffer of at least kTextSize bytes.
  void format(char* buffer, tStatus& status) const;
  // Word 1; 0 with -240046 when the build lives in word 2.
  uint32_t toPacked(tStatus& status) const;

  static uint32_t phaseFromLetter(char letter, tStatus& status);
  static char letterFromPhase(uint32_t phase, tStatus& status);

  constexpr uint32_t word1() const { return word1_; }
  constexpr uint32_t word2() const { return word2_; }
  constexpr uint32_t major() const { return word1_ >> 24; }
  constexpr uint32_t minor() const { return (word1_ >> 20) & 0xF; }
  constexpr uint32_t update() const { return (word1_ >> 16) & 0xF; }
  constexpr uint32_t phase() const { return (word1_ >> 14) & 0x3; }
  constexpr uint32_t build() const { return word2_ != 0 ? word2_ : (word1_ & kMaxShortBuild); }

  constexpr bool operator==(const Version& other) const { return word1_ == other.word1_ && word2_ == other.word2_; }
  constexpr bool operator!=(const Version& other) const { return !(*this == other); }
  constexpr bool operator<(const Version& other) const {
    return word1_ < other.word1_ || (word1_ == other.word1_ && word2_ < other.word2_);
  }
  constexpr bool operator>(const Version& other) const { return other < *this; }

private:
  uint32_t word1_;
  uint32_t word2_;
};
static_assert(sizeof(Version) == 8);

// The driver-wide zero version, set up by the runtime's static initialisers.
const Version& getZeroVersion();

} // namespace qxregitools

namespace nQX9713K000::nQXAPAL000 {

// Compares a software version pair with a hardware version pair (packed versions or plain format
// numbers, compared as unsigned numbers). Each code is used only when it is not 0.
class tVersionCompatibility {
public:
  tVersionCompatibility(uint64_t softwareVersion, uint64_t softwareOldestCompatible, uint64_t hardwareVersion,
                        uint64_t hardwareOldestCompatible, int32_t hardwareTooOldCode, int32_t softwareTooOldCode,
                        int32_t inconsistentSoftwareCode, int32_t inconsistentHardwareCode);

  int32_t getStatus() const { return status_; }
  bool isHardwareTooOld() const { return hardwareTooOld_; }
  bool isSoftwareTooOld() const { return softwareTooOld_; }

private:
  bool hardwareTooOld_;
  bool softwareTooOld_;
  int32_t status_;
};

} // namespace nQX9713K000::nQXAPAL000
