/*
 * Keeps the first failure of an operation: a code already set gives way only when it is a warning
 * and the new one is an error. merge goes through setCode and so obeys the same rule. Extended
 * records also receive component, file, line and a trace that ends at a 0 entry or when full. The
 * second half maps kernel codes to platform codes and back through one table, and translateStatus
 * hands its result to setCode, so an error recorded earlier survives it.
 */
#include "platform/status/status.h"

#include "platform/runtime/text.h"
#include "platform/status/status_codes.h"

namespace nQXAPALS100 {

// The size given to the base makes isExtended() true, and the casts to tExtendedStatus in this
// file depend on it.
tExtendedStatus::tExtendedStatus() : tStatus(kExtendedSize), component_{}, file_{}, line_(0), stack_{} {}

bool tStatus::setCode(int64_t code, const char* component, const char* file, uint64_t line) {
  // A clean record takes any nonzero code. -52007 replaces a warning of 5, but -52008 does not
  // replace -52007, nor does a second warning replace the first.
  if (code_ == 0) {
    if (code == 0) return false;
  } else if (!(code_ > 0 && code < 0)) {
    return false;
  }
  code_ = code;
  if (isExtended()) {
    tExtendedStatus& extended = static_cast<tExtendedStatus&>(*this);
    char* const name = extended.component_;
    size_t i = 0;
    for (; component != nullptr && i < tExtendedStatus::kComponentSize && component[i] != '\0'; ++i) name[i] = component[i];
    for (; i < tExtendedStatus::kComponentSize; ++i) name[i] = '\0';
    // Cuts a name of ten or more characters to nine; a null component gives an empty name.
    name[tExtendedStatus::kComponentSize - 1] = '\0';

    char* const path = extended.file_;
    // 49 leading characters, two dots and 49 trailing ones make 100, which leaves the last of the
    // 101 bytes for the terminator. A path of 120 characters loses 22 from its middle.
    constexpr size_t kKeep = 49;
    size_t length = 0;
    while (file != nullptr && file[length] != '\0') ++length;
    if (length > tExtendedStatus::kFileSize - 1) {
      // Keep the beginning and the end of a long path.
      size_t out = 0;
      for (size_t k = 0; k < kKeep; ++k) path[out++] = file[k];
      path[out++] = '.';
      path[out++] = '.';
      for (size_t k = length - kKeep; k < length; ++k) path[out++] = file[k];
      while (out < tExtendedStatus::kFileSize) path[out++] = '\0';
    } else {
      size_t k = 0;
      for (; k < length; ++k) path[k] = file[k];
      for (; k < tExtendedStatus::kFileSize; ++k) path[k] = '\0';
    }
    path[tExtendedStatus::kFileSize - 1] = '\0';
    extended.line_ = line;
    // Empties the trace, so that entries of an earlier code cannot pass for this one's; merge
    // refills it afterwards.
    extended.stack_[0] = 0;
  }
  return true;
}

bool tStatus::merge(const tStatus& other) {
  bool taken;
  if (other.isExtended()) {
    const tExtendedStatus& from = static_cast<const tExtendedStatus&>(other);
    taken = setCode(other.code_, from.component_, from.file_, from.line_);
    if (taken && isExtended()) {
      uint64_t* const to = static_cast<tExtendedStatus&>(*this).stack_;
      for (size_t i = 0; i < tExtendedStatus::kStackEntries; ++i) {
        to[i] = from.stack_[i];
        // The 0 is copied before the loop stops, so the copy is terminated too.
        if (from.stack_[i] == 0) break;
      }
    }
  } else {
    taken = setCode(other.code_, "", "", 0);
  }
  return taken;
}

int32_t tStatus::dump(char* buffer, size_t bufferSize) const {
  using nQX9713K000::nQXAPAL000::snPrintf;
  int64_t count = snPrintf(buffer, bufferSize, "\ntStatus contents:\n\tcode = %ld\n", static_cast<long>(code_));
  if (isExtended() && code_ != 0) {
    const tExtendedStatus& extended = static_cast<const tExtendedStatus&>(*this);
    // Stopping here keeps the remaining size below from reaching 0 or wrapping around.
    if (count <= 0 || static_cast<size_t>(count) >= bufferSize) return -1;
    int32_t written = snPrintf(buffer + count, bufferSize - static_cast<size_t>(count),
                               "\tcomponent name = %s\n\tfile name: %s\n\tline number = %lu\n\tstack trace:\n",
                               extended.component_, extended.file_, static_cast<unsigned long>(extended.line_));
    if (written < 0) return -1;
    count += written;
    for (size_t i = 0; i < tExtendedStatus::kStackEntries; ++i) {
      if (count <= 0 || static_cast<size_t>(count) >= bufferSize) return -1;
      written = snPrintf(buffer + count, bufferSize - static_cast<size_t>(count), "\t\t0x%016lx\n",
                         static_cast<unsigned long>(extended.stack_[i]));
      if (written < 0) return -1;
      count += written;
      // The closing 0 is printed first, so an empty trace still shows one line of zeros.
      if (extended.stack_[i] == 0) break;
    }
  }
  if (count < 0 || static_cast<size_t>(count) >= bufferSize) return -1;
  return static_cast<int32_t>(count);
}

} // namespace nQXAPALS100

namespace nQX9713K000::nQXAPAL000 {

namespace {

struct tCodePair {
  int32_t kernel;
  int64_t platform;
};

// Pairs that translate both ways. The time-out codes are handled apart (see below).
constexpr tCodePair kPairs[] = {
    {-51000, kStatusKernelGeneric},   {-51009, kStatusInvalidParameter}, {-51101, kStatusResourceNotFound},
    {-51104, kStatusNotInitialized},  {-51106, kStatusAlreadyActive},    {-51150, kStatusMalformed},
    {-51152, kStatusHardwareFault},   {-51202, kStatusKernelFailure},    {-51256, kStatusNotSupported},
    {-51300, kStatusNotPresent},      {-51352, kStatusMemoryFull},       {-51353, kStatusPageLockFailed},
    {-51401, kStatusDeviceState},     {-51405, kStatusKernelBusy},       {-51409, kStatusBufferTooSmall},
};

constexpr const char kFile[] = "deps/qxapal/includes/qxapal/quarks/status";

} // namespace

int64_t translateKernelCode(int32_t kernelCode) {
  if (kernelCode == 0) return 0;
  // Time-outs are asymmetric: -51400 becomes -52007 here, while translateStatusToKernel turns
  // -52007 into -51550, which one table row could not express.
  if (kernelCode == -51400) return kStatusTimeout;
  for (const tCodePair& pair : kPairs) {
    if (pair.kernel == kernelCode) return pair.platform;
  }
  // An unlisted code is lost here: it becomes -52008, which goes back as -51202.
  return kStatusKernelFailure;
}

void translateStatus(int32_t kernelCode, tStatus& status, const char* file, uint64_t line) {
  if (kernelCode == 0) return;
  status.setCode(translateKernelCode(kernelCode), kComponentName, file != nullptr ? file : kFile, line);
}

int32_t translateStatusToKernel(int64_t code) {
  if (code == 0) return 0;
  if (code == kStatusTimeout) return -51550;
  for (const tCodePair& pair : kPairs) {
    if (pair.platform == code) return pair.kernel;
  }
  // Reached by warnings, component codes and platform codes without a pair, such as -52009.
  return -51001;
}

} // namespace nQX9713K000::nQXAPAL000
