/*
 * Converts version numbers between text, separate fields and a two-word packed form, and compares
 * a software version pair with a hardware one. Text enters through parse, which gathers the fields
 * at 64-bit width and hands them to setFields, the shared place where parse and set have ranges
 * checked and the words filled. Failures go into the caller's status, and set, format and toPacked
 * do no work once it is fatal. The zero version lives in static storage that initializeZeroVersion
 * must fill before getZeroVersion is used.
 */
#include "platform/numeric/version.h"

#include <new>

#include "platform/runtime/initializers.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/text.h"

namespace qxregitools {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;

constexpr const char kVersionFile[] = "deps/qxRegiTools/includes/qxRegiTools/Version";
// These numbers go out as the line argument of setCode, one per check, which tells apart the
// failures that share kStatusVersionMalformed.
constexpr uint64_t kCompactTooShortLine = 75;
constexpr uint64_t kNotPackableLine = 119;
constexpr uint64_t kOutOfRangeLine = 174;
constexpr uint64_t kBadPhaseLetterLine = 201;
constexpr uint64_t kBadPhaseLine = 217;
constexpr uint64_t kCompactNotDigitLine = 228;
constexpr uint64_t kNumberNotDigitLine = 247;
constexpr uint64_t kMissingPointLine = 265;
constexpr uint64_t kTrailingLine = 287;

constexpr uint32_t kMajorShift = 24;
constexpr uint32_t kMinorShift = 20;
constexpr uint32_t kUpdateShift = 16;
constexpr uint32_t kPhaseShift = 14;

// Indexed by phase number, so the order must follow tPhase: 'f' at index 3 is kFinal.
constexpr char kPhaseLetters[4] = {'d', 'a', 'b', 'f'};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

void setMalformed(tStatus& status, uint64_t line) {
  status.setCode(kStatusVersionMalformed, kComponentName, kVersionFile, line);
}

// A decimal number: moves past its digits. A value beyond 64 bits saturates, so that it is
// reported as out of range rather than wrapping into range.
uint64_t readDecimal(const char*& position) {
  uint64_t value = 0;
  bool saturated = false;
  for (; isDigit(*position); ++position) {
    const uint64_t digit = static_cast<uint64_t>(*position - '0');
    // The overflow built-ins store the wrapped result, so the flag, not value, remembers the
    // overflow. The loop still runs over the remaining digits to leave position just past the
    // number.
    if (!saturated && (__builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, digit, &value))) {
      saturated = true;
    }
  }
  return saturated ? UINT64_MAX : value;
}

// Kept at 64 bits so that a saturated number from readDecimal reaches the range check in setFields
// unshortened.
struct tFields {
  uint64_t major;
  uint64_t minor;
  uint64_t update;
  uint64_t phase;
  uint64_t build;
};

// The set rule over fields that may be wider than their words: a field out of range (a build
// beyond 32 bits included) leaves the words unchanged.
void setFields(uint32_t& word1, uint32_t& word2, const tFields& fields, tStatus& status) {
  if (status.isFatal()) return;
  if (fields.major > Version::kMaxMajor || fields.minor > Version::kMaxMinor || fields.update > Version::kMaxUpdate ||
      fields.phase > Version::kMaxPhase || fields.build > UINT32_MAX) {
    status.setCode(kStatusVersionOutOfRange, kComponentName, kVersionFile, kOutOfRangeLine);
    return;
  }
  // Version 1.2.3f4 gives 0x01000000 | 0x00200000 | 0x00030000 | 0xC000, and with build 4 word 1
  // becomes 0x0123C004.
  uint32_t high = static_cast<uint32_t>(fields.major << kMajorShift | fields.minor << kMinorShift |
                                        fields.update << kUpdateShift | fields.phase << kPhaseShift);
  // Build 16383 still fits word 1; 16384 goes to word 2 and leaves the low 14 bits of word 1 at 0.
  // Word 2 must be cleared for a short build, because build() prefers it whenever it is not 0.
  if (fields.build <= Version::kMaxShortBuild) {
    word1 = high | static_cast<uint32_t>(fields.build);
    word2 = 0;
  } else {
    word1 = high;
    word2 = static_cast<uint32_t>(fields.build);
  }
}

alignas(Version) unsigned char gZeroVersionStorage[sizeof(Version)];

// Ends the object without freeing memory, since its storage is static.
void destroyZeroVersion(void* object) { static_cast<Version*>(object)->~Version(); }

} // namespace

void Version::set(uint32_t major, uint32_t minor, uint32_t update, uint32_t phase, uint32_t build, tStatus& status) {
  setFields(word1_, word2_, tFields{major, minor, update, phase, build}, status);
}

uint32_t Version::phaseFromLetter(char letter, tStatus& status) {
  for (uint32_t phase = 0; phase <= kMaxPhase; ++phase) {
    if (kPhaseLetters[phase] == letter) return phase;
  }
  // The 0 returned here equals kDevelopment, so only the status tells an unknown letter from 'd'.
  setMalformed(status, kBadPhaseLetterLine);
  return 0;
}

char Version::letterFromPhase(uint32_t phase, tStatus& status) {
  if (phase > kMaxPhase) {
    setMalformed(status, kBadPhaseLine);
    return '\0';
  }
  return kPhaseLetters[phase];
}

void Version::parse(const char* text, tStatus& status) {
  // Cleared before any check, so a failed parse leaves the zero version, whereas a failed set
  // keeps the old value.
  word1_ = 0;
  word2_ = 0;
  if (status.isFatal() || text == nullptr || text[0] == '\0') return;

  tFields fields{};
  const char* position = text;
  bool dotted = false;
  // A point anywhere selects the dotted form: "123f4.5" is read as dotted and fails after 123,
  // where a point is expected.
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '.') {
      dotted = true;
      break;
    }
  }

  if (!dotted) {
    // Three digits, a phase letter and at least one more character are required, so "123f" is
    // refused, while the dotted "1.2.3f" passes with build 0.
    if (nQX9713K000::nQXAPAL000::strLen(text) <= 4) {
      setMalformed(status, kCompactTooShortLine);
      return;
    }
    uint64_t* const digits[3] = {&fields.major, &fields.minor, &fields.update};
    for (uint64_t* field : digits) {
      if (!isDigit(*position)) {
        setMalformed(status, kCompactNotDigitLine);
        return;
      }
      *field = static_cast<uint64_t>(*position++ - '0');
    }
  } else {
    uint64_t* const numbers[3] = {&fields.major, &fields.minor, &fields.update};
    for (int index = 0; index < 3; ++index) {
      if (!isDigit(*position)) {
        setMalformed(status, kNumberNotDigitLine);
        return;
      }
      *numbers[index] = readDecimal(position);
      if (index < 2) {
        if (*position != '.') {
          setMalformed(status, kMissingPointLine);
          return;
        }
        ++position;
      }
    }
  }

  fields.phase = phaseFromLetter(*position, status);
  // Must come before the step past the letter: for "1.2.3" position is at the terminator, and
  // advancing would read beyond the text.
  if (status.isFatal()) return;
  ++position;
  fields.build = readDecimal(position);
  if (*position != '\0') {
    setMalformed(status, kTrailingLine);
    return;
  }
  setFields(word1_, word2_, fields, status);
}

void Version::format(char* buffer, tStatus& status) const {
  if (status.isFatal()) return;
  const char letter = letterFromPhase(phase(), status);
  if (status.isFatal()) return;
  nQX9713K000::nQXAPAL000::snPrintf(buffer, kTextSize, "%u.%u.%u%c%u", major(), minor(), update(), letter, build());
}

uint32_t Version::toPacked(tStatus& status) const {
  if (status.isFatal()) return 0;
  // A build above 0x3FFF is not in word 1 at all, so returning that word alone would silently
  // report build 0.
  if (word2_ != 0) {
    status.setCode(kStatusVersionNotPackable, kComponentName, kVersionFile, kNotPackableLine);
    return 0;
  }
  return word1_;
}

// std::launder is needed because the object was created by placement new inside a byte array.
const Version& getZeroVersion() { return *std::launder(reinterpret_cast<const Version*>(gZeroVersionStorage)); }

} // namespace qxregitools

namespace nQX9713K000::nQXAPAL000 {

// Static initialiser 12: the zero version, with its destructor on the exit list.
void initializeZeroVersion() {
  qxregitools::Version* version = ::new (static_cast<void*>(qxregitools::gZeroVersionStorage)) qxregitools::Version();
  registerExitCallback(qxregitools::destroyZeroVersion, version, getExitList());
}

// Later checks overwrite the code of earlier ones, so an inconsistent software pair wins over all
// others. With software 4 (oldest 6) and hardware 5 (oldest 3), 5 < 6 marks the hardware too old,
// then 4 < 6 replaces the status with inconsistentSoftwareCode if that is not 0. The flags are set
// even when their code is 0, and the inconsistency checks set no flag.
tVersionCompatibility::tVersionCompatibility(uint64_t softwareVersion, uint64_t softwareOldestCompatible,
                                             uint64_t hardwareVersion, uint64_t hardwareOldestCompatible,
                                             int32_t hardwareTooOldCode, int32_t softwareTooOldCode,
                                             int32_t inconsistentSoftwareCode, int32_t inconsistentHardwareCode)
    : hardwareTooOld_(false), softwareTooOld_(false), status_(0) {
  if (hardwareVersion < softwareOldestCompatible) {
    hardwareTooOld_ = true;
    if (hardwareTooOldCode != 0) status_ = hardwareTooOldCode;
  }
  if (softwareVersion < hardwareOldestCompatible) {
    softwareTooOld_ = true;
    if (softwareTooOldCode != 0) status_ = softwareTooOldCode;
  }
  if (hardwareVersion < hardwareOldestCompatible && inconsistentHardwareCode != 0) status_ = inconsistentHardwareCode;
  if (softwareVersion < softwareOldestCompatible && inconsistentSoftwareCode != 0) status_ = inconsistentSoftwareCode;
}

} // namespace nQX9713K000::nQXAPAL000
