// The trace: lines with a configurable header, built in a line buffer and handed to a replaceable
// destination (by default the console destination, which prints to the kernel log).
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "platform/log/trace_destination.h"
#include "platform/status/status.h"
#include "qxkal/kal.h"

namespace nQX9713K000::nQXAPAL000 {

class tTrace;

// An object streamed into the trace calls its apply operation with the trace.
class tTraceManipulator {
public:
  virtual ~tTraceManipulator() {}
  virtual void apply(tTrace& trace) const = 0;
};

// Operands that carry more than a value: a number with a base, a text with a length, a wide text.
struct tTraceUnsigned {
  uint64_t value;
  uint32_t base;
};
struct tTraceSigned {
  int64_t value;
  uint32_t base;
};
struct tTraceText {
  const char* text;
  size_t length;
};
struct tTraceWideText {
  const wchar_t* text;
  size_t count;
};

inline tTraceUnsigned traceNumber(uint16_t value, uint32_t base) { return {value, base}; }
inline tTraceUnsigned traceNumber(uint32_t value, uint32_t base) { return {value, base}; }
inline tTraceUnsigned traceNumber(uint64_t value, uint32_t base) { return {value, base}; }
inline tTraceUnsigned traceNumber(unsigned long long value, uint32_t base) { return {value, base}; }
inline tTraceSigned traceNumber(int16_t value, uint32_t base) { return {value, base}; }
inline tTraceSigned traceNumber(int32_t value, uint32_t base) { return {value, base}; }
inline tTraceSigned traceNumber(int64_t value, uint32_t base) { return {value, base}; }
inline tTraceSigned traceNumber(long long value, uint32_t base) { return {value, base}; }
inline tTraceText traceText(const char* text, size_t length) { return {text, length}; }
inline tTraceWideText traceWideText(const wchar_t* text, size_t count) { return {text, count}; }

class tTrace {
public:
  // Line buffer: 253 characters and a terminating zero.
  static constexpr size_t kMaxLine = 253;
  // Formatted text and status records are formatted into this many bytes.
  static constexpr size_t kFormatSize = 256;
  static constexpr uint64_t kDefaultHeaderWidth = 50;

  // Header kinds of beginLine.
  enum tLineKind : uint32_t { kLinePlain = 0, kLineOpen = 1, kLineClose = 2 };

  // Enabled; component, line and file in the header; lock off; indent on; fixed width 50.
  explicit tTrace(iTraceDestination* destination);
  virtual ~tTrace();
  tTrace(const tTrace&) = delete;
  tTrace& operator=(const tTrace&) = delete;

  // Writes the header; kind 1 opens a nesting level after it, kind 2 closes one before it.
  // Takes the trace's mutex when the lock flag is set (endLine releases it).
  void beginLine(const char* component, uint32_t packedVersion, int32_t line, const char* file, uint32_t callerNumber,
                 uint32_t kind);
  // Writes a line feed, which hands the line to the destination, and releases the lock.
  void endLine();

  tTrace& operator<<(char character);
  tTrace& operator<<(const char* text);
  tTrace& operator<<(const tTraceText& text);
  tTrace& operator<<(const wchar_t* text);
  tTrace& operator<<(const tTraceWideText& text);
  tTrace& operator<<(bool value);
  tTrace& operator<<(unsigned short value) { return *this << tTraceUnsigned{value, 10}; }
  tTrace& operator<<(unsigned int value) { return *this << tTraceUnsigned{value, 10}; }
  tTrace& operator<<(unsigned long value) { return *this << tTraceUnsigned{value, 10}; }
  tTrace& operator<<(unsigned long long value) { return *this << tTraceUnsigned{value, 10}; }
  tTrace& operator<<(short value) { return *this << tTraceSigned{value, 10}; }
  tTrace& operator<<(int value) { return *this << tTraceSigned{value, 10}; }
  tTrace& operator<<(long value) { return *this << tTraceSigned{value, 10}; }
  tTrace& operator<<(long long value) { return *this << tTraceSigned{value, 10}; }
  tTrace& operator<<(const tTraceUnsigned& number);
  tTrace& operator<<(const tTraceSigned& number);
  // A pointer-sized number: "0x" and its hexadecimal digits.
  tTrace& operator<<(const void* pointer);
  // The status record's text form.
  tTrace& operator<<(const tStatus& status);
  tTrace& operator<<(const tTraceManipulator& manipulator);

  // Formatted text; a text that does not fit the format buffer is written cut, after a warning.
  tTrace& printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  tTrace& vprintf(const char* format, va_list arguments);

  // One line per 16 bytes (fewer when the unit does not divide 16): address, groups, characters.
  void hexDump(const void* bytes, size_t count, size_t unit);

  // Announces the switch on the current destination, installs the new one when it differs and
  // accepts, and releases the old one. Returns the destination that was current on entry.
  iTraceDestination* setDestination(iTraceDestination* destination);
  iTraceDestination* getDestination() const { return destination_; }

  bool isEnabled() const { return enabled_; }
  void enable() { enabled_ = true; }
  void disable() { enabled_ = false; }
  bool isComponentEnabled() const { return showComponent_; }
  void enableComponent() { showComponent_ = true; }
  void disableComponent() { showComponent_ = false; }
  bool isVersionEnabled() const { return showVersion_; }
  void enableVersion() { showVersion_ = true; }
  void disableVersion() { showVersion_ = false; }
  bool isLineEnabled() const { return showLine_; }
  void enableLine() { showLine_ = true; }
  void disableLine() { showLine_ = false; }
  bool isFileEnabled() const { return showFile_; }
  void enableFile() { showFile_ = true; }
  void disableFile() { showFile_ = false; }
  bool isFullPathEnabled() const { return showFullPath_; }
  void enableFullPath() { showFullPath_ = true; }
  void disableFullPath() { showFullPath_ = false; }
  bool isTimerCountEnabled() const { return showTimerCount_; }
  void enableTimerCount() { showTimerCount_ = true; }
  void disableTimerCount() { showTimerCount_ = false; }
  bool isCallerNumberEnabled() const { return showCallerNumber_; }
  void enableCallerNumber() { showCallerNumber_ = true; }
  void disableCallerNumber() { showCallerNumber_ = false; }
  bool isThreadIdEnabled() const { return showThreadId_; }
  void enableThreadId() { showThreadId_ = true; }
  void disableThreadId() { showThreadId_ = false; }
  bool isLockEnabled() const { return lock_; }
  // Creates the trace's mutex; when it cannot be created the flag stays off.
  void enableLock();
  // Destroys the mutex.
  void disableLock();
  bool isIndentEnabled() const { return indent_; }
  void enableIndent() { indent_ = true; }
  void disableIndent() { indent_ = false; }
  bool isFixedWidthEnabled() const { return fixedWidth_; }
  void enableFixedWidth() { fixedWidth_ = true; }
  void disableFixedWidth() { fixedWidth_ = false; }
  uint64_t getHeaderWidth() const { return headerWidth_; }
  void setHeaderWidth(uint64_t width) { headerWidth_ = width; }
  int64_t getDepth() const { return depth_; }

private:
  void putCharacter(char character);
  // Writes text (at most maxLength characters) while counter stays below limit; counter grows by
  // the characters written.
  void putText(const char* text, size_t maxLength, size_t& counter, size_t limit);
  void putText(const char* text);
  void putUnsigned(uint64_t value, uint32_t base);

  iTraceDestination* destination_;
  bool enabled_;
  bool showComponent_;
  bool showVersion_;
  bool showLine_;
  bool showFile_;
  bool showFullPath_;
  bool showTimerCount_;
  bool showCallerNumber_;
  bool showThreadId_;
  bool lock_;
  bool indent_;
  bool fixedWidth_;
  uint64_t headerWidth_;
  int64_t depth_;
  nQXKAL150_tMutex* mutex_;
  char line_[kMaxLine + 1];
  size_t position_;
  bool lineLocked_; // the current line holds the mutex
};

// A scoped pair of lines: "<name>; this=<object>; tStatus code=<code> {" on construction (each part
// only when given), "} tStatus code=<code>; <name>" at the end of the scope.
class tTraceScope {
public:
  tTraceScope(tTrace& trace, const char* component, uint32_t packedVersion, int32_t line, const char* file,
              uint32_t callerNumber, const char* name, const void* object = nullptr, const tStatus* status = nullptr);
  ~tTraceScope();
  tTraceScope(const tTraceScope&) = delete;
  tTraceScope& operator=(const tTraceScope&) = delete;

private:
  tTrace& trace_;
  const char* component_;
  uint32_t version_;
  int32_t line_;
  const char* file_;
  uint32_t callerNumber_;
  const char* name_;
  const tStatus* status_;
};

// The driver-wide trace, set up by the runtime (on the console destination).
tTrace* getGlobalTrace();

// Reports a failed assertion on the global trace: "ASSERTION FAILED: " for the kind "default",
// "ASSERTION WARNING: " for "warning", "ASSERTION FAILED (<kind>): " otherwise, then the message.
void reportAssertion(const char* kind, const char* component, uint32_t packedVersion, int32_t line, const char* file,
                     const char* message);
// Halts the system for every kind but "warning".
void debugBreak(const char* kind);

} // namespace nQX9713K000::nQXAPAL000
