/*
 * Builds each log line in a stack buffer of 256 bytes and hands it to the print hook. A prefixed
 * line grows in three stages: the prefix producers append their pieces, the formatter adds the
 * message, and the location's suffix goes last. Hooks, field widths and the level threshold come
 * from one constant table, so no setup call is needed. Assertions print through the same functions
 * and then halt.
 */
#include "platform/log/qxsdbg.h"

#include "platform/runtime/text.h"
#include "platform/status/status.h"
#include "qxkal/kal.h"

namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::strLen;

constexpr const char kLogFile[] = "deps/qxsdbg/qxsdbg";
constexpr int32_t kHaltLine = 341;

// Writes text into a field of width columns: padded on the left when shorter, its last width
// characters when longer. Stays within room (terminating zero included).
char* writeField(char* position, size_t room, const char* text, size_t width, char pad) {
  if (room == 0) return position;
  const size_t length = strLen(text);
  // With width 4, abcdef becomes cdef, and ab becomes two pad characters followed by ab. A long
  // path therefore keeps its end, where the file name is.
  const char* start = length > width ? text + (length - width) : text;
  size_t padding = length < width ? width - length : 0;
  // One byte is held back for the terminating zero, so a room of 1 gives an empty text.
  size_t left = room - 1;
  while (padding != 0 && left != 0) {
    *position++ = pad;
    --padding;
    --left;
  }
  while (*start != '\0' && left != 0) {
    *position++ = *start++;
    --left;
  }
  *position = '\0';
  return position;
}

// Appends as much of text as fits and returns the position of the zero, which the next piece
// overwrites.
char* writeText(char* position, size_t room, const char* text) {
  if (room == 0) return position;
  size_t left = room - 1;
  while (*text != '\0' && left != 0) {
    *position++ = *text++;
    --left;
  }
  *position = '\0';
  return position;
}

char* produceOpen(char* position, size_t room, const qxsdbg_Location*) { return writeText(position, room, "["); }
char* produceBar(char* position, size_t room, const qxsdbg_Location*) { return writeText(position, room, "|"); }
char* produceClose(char* position, size_t room, const qxsdbg_Location*) { return writeText(position, room, "] "); }
char* produceComponent(char* position, size_t room, const qxsdbg_Location*) {
  return writeField(position, room, kComponentName, qxsdbg_getSettings()->componentWidth, ' ');
}
char* produceFile(char* position, size_t room, const qxsdbg_Location* location) {
  const char* file = location != nullptr && location->file != nullptr ? location->file : "";
  return writeField(position, room, file, qxsdbg_getSettings()->fileWidth, ' ');
}
char* produceLine(char* position, size_t room, const qxsdbg_Location* location) {
  char digits[24] = {};
  const int32_t line = location != nullptr ? location->line : 0;
  if (line > 0) nQX9713K000::nQXAPAL000::utoa(digits, static_cast<uint64_t>(line), 10);
  return writeField(position, room, digits, qxsdbg_getSettings()->lineWidth, '0');
}

void defaultHalt(const qxsdbg_Location* location, const char* message) { qxsdbg_halt(location, message); }

// With the widths in kSettings the whole prefix takes 1 + 10 + 1 + 32 + 1 + 4 + 2 = 51 characters.
// The null must stay last, since it ends the loop in qxsdbg_vprintfPrefixed.
constexpr qxsdbg_tPrefixProducer kPrefixProducers[] = {
    produceOpen, produceComponent, produceBar, produceFile, produceBar, produceLine, produceClose, nullptr,
};

constexpr qxsdbg_Settings kSettings = {
    defaultHalt, kPrefixProducers, 10, 32, 4, qxsdbg_kLevelDebug, nQXKAL100_printToDebugger, nQXKAL100_vsnPrintf,
};

} // namespace

extern "C" {

const qxsdbg_Settings* qxsdbg_getSettings(void) { return &kSettings; }

void qxsdbg_vprintf(const char* format, va_list arguments) {
  char buffer[qxsdbg_kLineSize];
  // Gives an empty line should the formatter write nothing; the zero stored after the call ends
  // the text even if the formatter filled the buffer.
  buffer[0] = '\0';
  kSettings.formatter(buffer, sizeof buffer, format, arguments);
  buffer[sizeof buffer - 1] = '\0';
  kSettings.print(buffer);
}

void qxsdbg_printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  qxsdbg_vprintf(format, arguments);
  va_end(arguments);
}

void qxsdbg_vprintfPrefixed(const qxsdbg_Location* location, const char* format, va_list arguments) {
  char buffer[qxsdbg_kLineSize];
  const char* suffix = location != nullptr && location->suffix != nullptr ? location->suffix : "";
  const size_t suffixLength = strLen(suffix);
  // The longest text that leaves space for the suffix and the zero: a suffix of one character
  // gives 256 - 1 - 1 = 254. From 255 characters on the limit is 0, and the line consists of the
  // suffix alone, cut to 255 if longer.
  const size_t limit = suffixLength < qxsdbg_kLineSize - 1 ? qxsdbg_kLineSize - 1 - suffixLength : 0;

  buffer[0] = '\0';
  char* position = buffer;
  for (const qxsdbg_tPrefixProducer* producer = kSettings.prefixProducers; *producer != nullptr; ++producer) {
    // Each producer starts on the zero left by the one before, and its room shrinks by what is
    // already written.
    position = (*producer)(position, sizeof buffer - static_cast<size_t>(position - buffer), location);
  }
  const size_t room = sizeof buffer - static_cast<size_t>(position - buffer);
  if (room > 1) kSettings.formatter(position, room, format, arguments);
  buffer[sizeof buffer - 1] = '\0';
  // An overlong message loses its own end instead of the suffix, so the newline of an assertion or
  // error line survives.
  if (strLen(buffer) > limit) buffer[limit] = '\0';

  char* end = buffer + strLen(buffer);
  size_t left = sizeof buffer - static_cast<size_t>(end - buffer);
  while (*suffix != '\0' && left > 1) {
    *end++ = *suffix++;
    --left;
  }
  *end = '\0';
  kSettings.print(buffer);
}

void qxsdbg_printfPrefixed(const qxsdbg_Location* location, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  qxsdbg_vprintfPrefixed(location, format, arguments);
  va_end(arguments);
}

void qxsdbg_printfPrefixedAtLevel(uint32_t level, const qxsdbg_Location* location, const char* format, ...) {
  // Filtering comes first, so a dropped line costs no formatting.
  if (level < kSettings.levelThreshold) return;
  va_list arguments;
  va_start(arguments, format);
  qxsdbg_vprintfPrefixed(location, format, arguments);
  va_end(arguments);
}

// Without a location the halt is reported under this file's own name and line constants. The loop
// keeps the promise not to return even if the kernel layer's halt comes back.
void qxsdbg_halt(const qxsdbg_Location* location, const char* message) {
  const char* file = location != nullptr && location->file != nullptr ? location->file : kLogFile;
  const int32_t line = location != nullptr ? location->line : kHaltLine;
  nQXKAL250_halt(kComponentName, file, line, message != nullptr ? message : "halt");
  for (;;) {
  }
}

} // extern "C"

void qxsdbg_VarLine::printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  qxsdbg_vprintfPrefixed(&location_, format, arguments);
  va_end(arguments);
}

void qxsdbg_VarLineToBuffer::printf(const char* format, ...) {
  // A size of 0 would make the index of the last byte below wrap around to a huge value.
  if (buffer_ == nullptr || bufferSize_ == 0) return;
  va_list arguments;
  va_start(arguments, format);
  kSettings.formatter(buffer_, bufferSize_, format, arguments);
  va_end(arguments);
  buffer_[bufferSize_ - 1] = '\0';
}

namespace nQX9713K000::nQXAPAL000 {

void fatalAssert(const char* file, int32_t line, const char* expression, const char* message) {
  // Printed without the prefix, so a path longer than 32 characters, which the prefixed lines
  // shorten, is not cut to the field width here.
  qxsdbg_printf("[%s|%s|%d] !!ASSERT!!\n", kComponentName, file, line);
  const qxsdbg_Location location = {file, line, "\n"};
  // The expression is passed as an argument, so a percent sign in it, as in ASSERT(a % b == 0), is
  // not taken for a conversion.
  qxsdbg_printfPrefixed(&location, "%s", expression);
  if (message != nullptr && message[0] != '\0') {
    qxsdbg_printfPrefixed(&location, " %s", message);
  } else {
    // A missing or empty message still gives a line, so the output has the same number of lines
    // either way.
    qxsdbg_printfPrefixed(&location, " ");
  }
  // The hook's type does not promise to stay away, hence the loop after it.
  kSettings.halt(&location, expression);
  for (;;) {
  }
}

void logError(const char* file, int32_t line, const char* format, ...) {
  const qxsdbg_Location location = {file, line, "\n"};
  // Errors (16384) pass the present threshold of 4096; one above 16384 would silence them, though
  // not assertions, which skip this test.
  if (qxsdbg_kLevelError < kSettings.levelThreshold) return;
  va_list arguments;
  va_start(arguments, format);
  qxsdbg_vprintfPrefixed(&location, format, arguments);
  va_end(arguments);
}

} // namespace nQX9713K000::nQXAPAL000
