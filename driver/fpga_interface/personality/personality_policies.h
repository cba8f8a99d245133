// The decisions taken on a personality before and after a download: whether the FPGA already runs
// it (its signature register), whether a download is allowed while other personalities are open,
// and the signature check after a download.
#pragma once

#include <stdint.h>

#include "fpga_interface/personality/stamped_code.h"

#include "fpga_interface/board/board_soft_vexl.h"
#include "fpga_interface/personality/configure_personality.h"
#include "platform/status/status.h"
#include "register_access/io_accessor.h"

namespace qxvyr {

// What an FPGA's signature register reports when the FPGA accepts any personality.
inline constexpr uint32_t kAcceptAnySignature[4] = {0x9713ACCE, 0x97130A11, 0x9713ACCE, 0x97130A11};

enum FpgaDownloadReason : uint32_t { kDownloadOpeningPersonality = 0, kDownloadExplicit = 1 };

class FpgaDownloadPolicySingleFpgaSession {
public:
  // The shared count of open personalities and the shared refusal code (not owned).
  FpgaDownloadPolicySingleFpgaSession(const uint32_t* openCount, const StampedCode* refusalCode)
      : openCount_(openCount), refusalCode_(refusalCode) {}
  virtual ~FpgaDownloadPolicySingleFpgaSession() {}
  // Opening a personality needs no other open; an explicit download allows the caller's own. A
  // refusal sets the shared refusal code, or -61141 when that code is no error.
  virtual bool isDownloadAllowed(uint32_t reason, nQXAPALS100::tStatus& status);

private:
  const uint32_t* openCount_;
  const StampedCode* refusalCode_;
};

class DownloadToFlashProgressCheckerSimple {
public:
  virtual ~DownloadToFlashProgressCheckerSimple() {}
  virtual bool isDownloadToFlashInProgress() { return inProgress_; }
  void setDownloadToFlashInProgress(bool inProgress) { inProgress_ = inProgress; }

private:
  bool inProgress_ = false;
};

class SignatureRegisterCommon {
public:
  explicit SignatureRegisterCommon(kernel::IIoAccessor* fpgaWindow) : fpgaWindow_(fpgaWindow) {}
  virtual ~SignatureRegisterCommon() {}
  // Four words from four reads of the one register (zeros where the read failed), read again until
  // two reads in a row agree.
  virtual Signature readSignature(nQXAPALS100::tStatus& status);
  // Whether two reads in a row agreed in the last readSignature.
  bool lastReadSettled() const { return settled_; }
  // Keeps what the last read reported where two reads in a row agreed on it. Where none did (another
  // reader kept taking words among the driver's), nothing is kept and the register's words are left
  // unknown, for the next decision to read them again.
  void keepRead(const Signature& signature) {
    if (settled_) {
      keepVerified(signature);
    } else {
      forgetVerified();
    }
  }

  void setOffset(uint32_t offset) { offset_ = offset; }
  uint32_t getOffset() const { return offset_; }

  // What the register reported for the image running (after a download, whether or not it matched,
  // or at an open on the running FPGA, as it runs included), for the checks that may not read it.
  // Kept and forgotten under the FPGA lock's writer side; forgotten before anything replaces the
  // image. Null when none is kept, or when the register was moved since. A load leaves the image
  // unverified until the register is read after it; a plain forget (the flash image returning)
  // leaves it unknown, for the policy under the writer side to read.
  void keepVerified(const Signature& signature) {
    verified_ = signature;
    verifiedAt_ = offset_;
    unverified_ = false;
  }
  void forgetVerified() {
    verifiedAt_ = kNotPresent;
    unverified_ = false;
  }
  void forgetForLoad() {
    verifiedAt_ = kNotPresent;
    unverified_ = true;
  }
  bool isUnverified() const { return unverified_; }
  const Signature* getVerified() const {
    return verifiedAt_ != kNotPresent && verifiedAt_ == offset_ ? &verified_ : nullptr;
  }

private:
  Signature readFour(nQXAPALS100::tStatus& status);

  kernel::IIoAccessor* fpgaWindow_;
  uint32_t offset_ = kNotPresent;
  Signature verified_;
  uint32_t verifiedAt_ = kNotPresent;
  bool unverified_ = false;
  bool settled_ = false;
};

// After a download: the FPGA reports the expected signature, or the all-accepting one; otherwise
// -61018 with its message.
void checkSignatureAfterDownload(SignatureRegisterCommon& reg, const Signature& expected,
                                 nQXAPALS100::tStatus& status);

class OpenFpgaSessionPolicyCommon {
public:
  OpenFpgaSessionPolicyCommon(FpgaDownloadPolicySingleFpgaSession* download, SignatureRegisterCommon* signature,
                              wqtvyr::BoardSoftVexl* board)
      : download_(download), signature_(signature), board_(board) {}
  virtual ~OpenFpgaSessionPolicyCommon() {}
  // Whether a personality with these open flags and expected signature may open, and whether it
  // needs a download first. With an error at the end neither.
  virtual bool canOpen(uint32_t openFlags, const Signature& expected, bool& downloadNeeded,
                       nQXAPALS100::tStatus& status);
  // The same; where the answer read the signature register, read holds its words and readIt is set.
  bool canOpenReading(uint32_t openFlags, const Signature& expected, bool& downloadNeeded, Signature& read,
                      bool& readIt, nQXAPALS100::tStatus& status);
  // canOpen's answer (in allowed and downloadNeeded) with running taken for the register's words,
  // which are not read: for a check made while other clients still use the FPGA. False, with nothing
  // set, where the answer needs the words and running is null.
  bool decideWithoutReading(const Signature* running, uint32_t openFlags, const Signature& expected, bool& allowed,
                            bool& downloadNeeded, nQXAPALS100::tStatus& status);
  // canOpen's answer where nothing verified the image running (a load failed and its register could
  // not be read after it): it runs no personality, so only an open as it runs goes ahead without a download.
  bool decideOnUnverifiedImage(uint32_t openFlags, bool& allowed, bool& downloadNeeded,
                               nQXAPALS100::tStatus& status);
  // Whether the FPGA already runs the personality (or is to be used as it runs).
  bool matchesRunningPersonality(uint32_t openFlags, const Signature& expected, nQXAPALS100::tStatus& status);

private:
  enum class Match { kYes, kNo, kBySignature };
  // What the flags and the board decide before the signature register is read.
  Match matchWithoutSignature(uint32_t openFlags, const nQXAPALS100::tStatus& status);
  bool matches(uint32_t openFlags, const Signature& expected, Signature& read, bool& readIt,
               nQXAPALS100::tStatus& status);
  bool answer(bool needsDownload, bool& downloadNeeded, nQXAPALS100::tStatus& status);
  FpgaDownloadPolicySingleFpgaSession* download_;
  SignatureRegisterCommon* signature_;
  wqtvyr::BoardSoftVexl* board_;
};

} // namespace qxvyr
