// The kernel log: plain and prefixed lines, the level filter, the halt and the fatal assertion.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

extern "C" {

// Origin of a prefixed line.
struct qxsdbg_Location {
  const char* file;
  int32_t line;
  const char* suffix;
};

typedef void (*qxsdbg_tHaltHook)(const qxsdbg_Location* location, const char* message);
typedef void (*qxsdbg_tPrintHook)(const char* text);
typedef int32_t (*qxsdbg_tFormatterHook)(char* buffer, size_t size, const char* format, va_list arguments);
// A prefix producer writes its piece at position within room bytes (its terminating zero
// included) and returns the position of that zero.
typedef char* (*qxsdbg_tPrefixProducer)(char* position, size_t room, const qxsdbg_Location* location);

struct qxsdbg_Settings {
  qxsdbg_tHaltHook halt;
  const qxsdbg_tPrefixProducer* prefixProducers; // null-terminated
  uint32_t componentWidth;
  uint32_t fileWidth;
  uint32_t lineWidth;
  uint32_t levelThreshold;
  qxsdbg_tPrintHook print;
  qxsdbg_tFormatterHook formatter;
};

enum : uint32_t {
  qxsdbg_kLevelDebug = 4096,
  qxsdbg_kLevelError = 16384,
};

inline constexpr size_t qxsdbg_kLineSize = 256;

const qxsdbg_Settings* qxsdbg_getSettings(void);

void qxsdbg_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void qxsdbg_vprintf(const char* format, va_list arguments);
void qxsdbg_printfPrefixed(const qxsdbg_Location* location, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void qxsdbg_vprintfPrefixed(const qxsdbg_Location* location, const char* format, va_list arguments);
void qxsdbg_printfPrefixedAtLevel(uint32_t level, const qxsdbg_Location* location, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
[[noreturn]] void qxsdbg_halt(const qxsdbg_Location* location, const char* message);

} // extern "C"

// One variable printed as a prefixed line: name, value, trailer. Users pass the format "%s", the
// value's conversion and "%s" with the name, the value and the trailer, e.g. "%s%hhu%s".
class qxsdbg_VarLine {
public:
  qxsdbg_VarLine(const qxsdbg_Location& location, const char* name, const char* trailer)
      : location_(location), name_(name), trailer_(trailer) {}
  virtual ~qxsdbg_VarLine() {}

  // One prefixed line with this object's location.
  virtual void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const qxsdbg_Location& getLocation() const { return location_; }
  const char* getName() const { return name_; }
  const char* getTrailer() const { return trailer_; }

protected:
  qxsdbg_Location location_;
  const char* name_;
  const char* trailer_;
};

// The same line written into a caller's buffer instead of the log.
class qxsdbg_VarLineToBuffer : public qxsdbg_VarLine {
public:
  qxsdbg_VarLineToBuffer(const qxsdbg_Location& location, const char* name, const char* trailer, char* buffer,
                         size_t bufferSize)
      : qxsdbg_VarLine(location, name, trailer), buffer_(buffer), bufferSize_(bufferSize) {}
  ~qxsdbg_VarLineToBuffer() override {}

  // Formats into the buffer, bounded by its size; the buffer's last byte is always zero.
  void printf(const char* format, ...) override __attribute__((format(printf, 2, 3)));

private:
  char* buffer_;
  size_t bufferSize_;
};

namespace nQX9713K000::nQXAPAL000 {

// The fatal assertion: two lines of origin and reason, then the halt. Does not return.
[[noreturn]] void fatalAssert(const char* file, int32_t line, const char* expression, const char* message);

// An error message at the error level with the site's origin.
void logError(const char* file, int32_t line, const char* format, ...) __attribute__((format(printf, 3, 4)));

} // namespace nQX9713K000::nQXAPAL000

// Asserts a condition that must hold; a failure halts the system.
#define QX_ASSERT(file, condition, message)                                                              \
  do {                                                                                                   \
    if (!(condition)) ::nQX9713K000::nQXAPAL000::fatalAssert((file), __LINE__, "ASSERT(" #condition ")", (message)); \
  } while (0)
