#include "fpga_interface/personality/personality_policies.h"

#include "fpga_interface/fpga_status_codes.h"
#include "platform/log/qxsdbg.h"
#include "platform/status/status_codes.h"

namespace qxvyr {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQXAPALS100::tStatus;

constexpr const char kDownloadPolicyFile[] =
    "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/session/FpgaDownloadPolicySingleFpgaSession";
constexpr const char kOpenPolicyFile[] =
    "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/session/OpenFpgaSessionPolicyCommon";
constexpr const char kSessionFile[] = "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/session/Session";
constexpr uint64_t kRefusedLine = 44;
constexpr uint64_t kCanOpenRefusedLine = 71;
constexpr int32_t kSignatureLine = 1208;
constexpr int kSignatureRereads = 3;

// The register hands its four words out in turn from one position that every read moves, and that
// starts over only when the image reloads. Any read of it (a client's through the bus window, a
// block of the personality laid over it) moves that position, so where a read of the four starts is
// not known: the words read match when they are the given ones in turn, from any of them.
bool sameWordsInTurn(const Signature& read, const uint32_t* words, size_t count) {
  if (read.size() != count) return false;
  for (size_t start = 0; start < count; ++start) {
    bool same = true;
    for (size_t i = 0; i < count && same; ++i) same = read[i] == words[(start + i) % count];
    if (same) return true;
  }
  return count == 0;
}

// Matches the expected signature word for word, or is the all-accepting one (either read from any
// of its words on).
bool acceptsSignature(const Signature& read, const Signature& expected) {
  return sameWordsInTurn(read, expected.begin(), expected.size()) || sameWordsInTurn(read, kAcceptAnySignature, 4);
}

} // namespace

// A refusal always reports an error: a shared refusal code that is not negative becomes -61141.
bool FpgaDownloadPolicySingleFpgaSession::isDownloadAllowed(uint32_t reason, tStatus& status) {
  if (status.isFatal()) return false;
  const uint32_t open = *openCount_;
  bool allowed = false;
  if (reason == kDownloadOpeningPersonality) {
    allowed = open == 0;
  } else if (reason == kDownloadExplicit) {
    allowed = open <= 1;
  }
  if (!allowed) {
    const int32_t code = refusalCode_->code();
    status.setCode(code < 0 ? code : kStatusDownloadRefused, kComponentName, kDownloadPolicyFile, kRefusedLine);
  }
  return allowed;
}

// Another reader (a client that mapped the window) may take a word from the register between two of
// the driver's: the four are read again until two reads in a row give the same words in turn (a few
// tries; then the last read stands).
Signature SignatureRegisterCommon::readSignature(tStatus& status) {
  settled_ = false;
  Signature last = readFour(status);
  for (int tries = 0; tries < kSignatureRereads && status.isNotFatal(); ++tries) {
    Signature again = readFour(status);
    if (status.isFatal()) return again;
    if (sameWordsInTurn(again, last.begin(), last.size())) {
      settled_ = true;
      return again;
    }
    last = again;
  }
  return last;
}

Signature SignatureRegisterCommon::readFour(tStatus& status) {
  Signature words;
  const uint32_t zero = 0;
  words.insert_(words.end(), qxhtl::NIteratorT<uint32_t>(0, &zero), qxhtl::NIteratorT<uint32_t>(4, &zero));
  // All four words come from the same register: the address does not advance.
  fpgaWindow_->readBlock(offset_, reinterpret_cast<uint8_t*>(words.begin()), 16, 4, 0, status);
  return words;
}

void checkSignatureAfterDownload(SignatureRegisterCommon& reg, const Signature& expected, tStatus& status) {
  // A new image runs: what was kept of the one before goes, and what the register reports now is
  // kept whether or not it is the one expected (the holder's personality stays open on it), unless
  // it is not the expected one and no two reads agreed on it.
  reg.forgetForLoad();
  const Signature read = reg.readSignature(status);
  if (status.isFatal()) return;
  if (acceptsSignature(read, expected)) {
    reg.keepVerified(read);
    return;
  }
  reg.keepRead(read);
  nQX9713K000::nQXAPAL000::logError(kSessionFile, kSignatureLine,
                                    "Error %d (StatusCode::DownloadError): Downloaded Bitfile Signature and Signature "
                                    "on FPGA do not match after download.",
                                    static_cast<int>(kStatusSignatureMismatch));
  status.setCode(kStatusSignatureMismatch, kComponentName, kSessionFile, kSignatureLine);
}

OpenFpgaSessionPolicyCommon::Match OpenFpgaSessionPolicyCommon::matchWithoutSignature(uint32_t openFlags,
                                                                                     const tStatus& status) {
  if (board_ == nullptr || !board_->supportsFpgaReset()) return Match::kNo;
  if (status.isFatal()) return Match::kNo;
  // Using the FPGA as it runs wins over an always-download request.
  if ((openFlags & kOpenUseRunningFpga) != 0) return Match::kYes;
  if ((openFlags & kOpenAlwaysDownload) != 0) return Match::kNo;
  // The image runs, but what depends on it was not rebuilt after its load: load it again.
  if (!board_->isRunningImageRestored()) return Match::kNo;
  return Match::kBySignature;
}

bool OpenFpgaSessionPolicyCommon::matchesRunningPersonality(uint32_t openFlags, const Signature& expected,
                                                            tStatus& status) {
  Signature read;
  bool readIt = false;
  return matches(openFlags, expected, read, readIt, status);
}

bool OpenFpgaSessionPolicyCommon::matches(uint32_t openFlags, const Signature& expected, Signature& read,
                                          bool& readIt, tStatus& status) {
  const Match match = matchWithoutSignature(openFlags, status);
  if (match != Match::kBySignature) return match == Match::kYes;
  read = signature_->readSignature(status);
  readIt = true;
  return acceptsSignature(read, expected);
}

bool OpenFpgaSessionPolicyCommon::canOpen(uint32_t openFlags, const Signature& expected, bool& downloadNeeded,
                                          tStatus& status) {
  Signature read;
  bool readIt = false;
  return canOpenReading(openFlags, expected, downloadNeeded, read, readIt, status);
}

bool OpenFpgaSessionPolicyCommon::canOpenReading(uint32_t openFlags, const Signature& expected, bool& downloadNeeded,
                                                 Signature& read, bool& readIt, tStatus& status) {
  return answer(!matches(openFlags, expected, read, readIt, status), downloadNeeded, status);
}

bool OpenFpgaSessionPolicyCommon::decideWithoutReading(const Signature* running, uint32_t openFlags,
                                                       const Signature& expected, bool& allowed,
                                                       bool& downloadNeeded, tStatus& status) {
  const Match match = matchWithoutSignature(openFlags, status);
  if (match == Match::kBySignature && running == nullptr) return false;
  const bool same = match == Match::kYes || (match == Match::kBySignature && acceptsSignature(*running, expected));
  allowed = answer(!same, downloadNeeded, status);
  return true;
}

bool OpenFpgaSessionPolicyCommon::decideOnUnverifiedImage(uint32_t openFlags, bool& allowed, bool& downloadNeeded,
                                                          tStatus& status) {
  allowed = answer(matchWithoutSignature(openFlags, status) != Match::kYes, downloadNeeded, status);
  return allowed;
}

bool OpenFpgaSessionPolicyCommon::answer(bool needsDownload, bool& downloadNeeded, tStatus& status) {
  bool allowed = true;
  downloadNeeded = needsDownload;
  if (downloadNeeded) {
    allowed = download_->isDownloadAllowed(kDownloadOpeningPersonality, status);
    if (!allowed) status.setCode(kStatusDownloadRefused, kComponentName, kOpenPolicyFile, kCanOpenRefusedLine);
  }
  if (status.isFatal()) {
    downloadNeeded = false;
    allowed = false;
  }
  return allowed;
}

} // namespace qxvyr
