// The status record passed by reference as the last argument of nearly every operation, and the
// translation of codes at the boundary to the kernel layer.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace nQXAPALS100 {

// A short record is 16 bytes (size and code). An extended record (tExtendedStatus) is 216 bytes and
// also carries the origin of its code. Every operation checks the size before it touches the
// extended fields.
class tStatus {
public:
  static constexpr uint64_t kShortSize = 16;
  static constexpr uint64_t kExtendedSize = 216;

  constexpr tStatus() : size_(kShortSize), code_(0) {}

  int64_t getCode() const { return code_; }
  uint64_t getSize() const { return size_; }
  bool isFatal() const { return code_ < 0; }
  bool isNotFatal() const { return code_ >= 0; }
  bool isWarning() const { return code_ > 0; }
  bool isClean() const { return code_ == 0; }
  bool isExtended() const { return size_ >= kExtendedSize; }

  // Takes the code when the record is clean, or when it holds a warning and the code is an error.
  bool setCode(int64_t code, const char* component, const char* file, uint64_t line);
  // Takes the other record's code with its origin (and its trace, between extended records).
  bool merge(const tStatus& other);
  // Back to success; the record keeps its size (an extended record stays extended).
  void clear() { code_ = 0; }
  // Writes the text form into buffer; the number of characters, or -1 when it did not fit.
  int32_t dump(char* buffer, size_t bufferSize) const;

protected:
  explicit constexpr tStatus(uint64_t size) : size_(size), code_(0) {}

private:
  uint64_t size_;
  int64_t code_;
};

class tExtendedStatus : public tStatus {
public:
  static constexpr size_t kComponentSize = 10;
  static constexpr size_t kFileSize = 101;
  static constexpr size_t kStackEntries = 10;

  tExtendedStatus();

  const char* getComponent() const { return component_; }
  const char* getFile() const { return file_; }
  uint64_t getLine() const { return line_; }
  const uint64_t* getStack() const { return stack_; }
  uint64_t* stack() { return stack_; }

private:
  friend class tStatus;
  char component_[kComponentSize];
  char file_[kFileSize];
  uint64_t line_;
  uint64_t stack_[kStackEntries];
};

static_assert(sizeof(tStatus) == tStatus::kShortSize);
static_assert(sizeof(tExtendedStatus) == tStatus::kExtendedSize);

} // namespace nQXAPALS100

// The same record as the C entry points of the platform see it.
typedef nQXAPALS100::tStatus nQXAPALS100_tStatus;

namespace nQX9713K000::nQXAPAL000 {

using tStatus = nQXAPALS100::tStatus;

// The component name of every code this driver sets.
inline constexpr const char kComponentName[] = "qx9713k";

// Sets a kernel-layer code, translated to a platform code, with the caller's origin. 0 sets nothing.
void translateStatus(int32_t kernelCode, tStatus& status, const char* file, uint64_t line);
// Turns a platform (or component) code into the kernel layer's code space. 0 stays 0.
int32_t translateStatusToKernel(int64_t code);
// The platform code that translateStatus would set for a kernel code (0 for 0).
int64_t translateKernelCode(int32_t kernelCode);

} // namespace nQX9713K000::nQXAPAL000
