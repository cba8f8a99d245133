/*
 * Builds trace lines one character at a time in a shared buffer and hands the buffer to the
 * current destination at a line feed or when it is full. A line runs from beginLine, which writes
 * the header and may take the mutex, through the stream operators or printf, to endLine, which
 * sends it and gives the mutex back. tTraceScope wraps a block in two such lines and uses the
 * trace's depth to indent what lies between. Assertion reports go through the global trace, whose
 * static storage holds an object only after initializeGlobalTrace has run.
 */
#include "platform/log/trace.h"

#include <new>

#include "platform/log/qxsdbg.h"
#include "platform/runtime/initializers.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/text.h"
#include "platform/status/status_codes.h"
#include "qxkal/kal.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {

constexpr const char kTraceFile[] = "deps/qxapal/includes/qxapal/quarks/trace";
constexpr const char kOverflowText[] = "!!Formatted string exceeds kMaxTraceLine characters!!";
constexpr size_t kNoLimit = ~static_cast<size_t>(0);
constexpr uint32_t kAssertionCallerNumber = 105;

// The driver-wide trace lives here; the runtime's initialiser constructs it in place.
alignas(tTrace) unsigned char gTraceStorage[sizeof(tTrace)];

void destroyGlobalTrace(void* trace) { static_cast<tTrace*>(trace)->~tTrace(); }

// The file's base name: the text after its last "/" or "\".
const char* baseName(const char* path) {
  const char* name = path;
  for (const char* c = path; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') name = c + 1;
  }
  return name;
}

// A packed version word as major.minor.update, phase letter and build.
void formatPackedVersion(char* buffer, uint32_t packed) {
  static constexpr char kPhaseLetters[] = {'d', 'a', 'b', 'f'};
  // Major takes the top 8 bits, minor and update 4 each, the phase 2 and the build 14. For
  // example, 0x0A20C005 splits into 10, 2, 0, phase 3 and build 5, written as 10.2.0f5.
  char* position = utoa(buffer, packed >> 24, 10);
  *position++ = '.';
  position = utoa(position, (packed >> 20) & 0xF, 10);
  *position++ = '.';
  position = utoa(position, (packed >> 16) & 0xF, 10);
  *position++ = kPhaseLetters[(packed >> 14) & 0x3];
  utoa(position, packed & 0x3FFF, 10);
}

} // namespace

tTrace::tTrace(iTraceDestination* destination)
    : destination_(destination), enabled_(true), showComponent_(true), showVersion_(false), showLine_(true),
      showFile_(true), showFullPath_(false), showTimerCount_(false), showCallerNumber_(false), showThreadId_(false),
      lock_(false), indent_(true), fixedWidth_(true), headerWidth_(kDefaultHeaderWidth), depth_(0), mutex_(nullptr),
      line_{}, position_(0), lineLocked_(false) {}

tTrace::~tTrace() {
  if (mutex_ != nullptr) nQXKAL150_destroyMutex(mutex_);
  mutex_ = nullptr;
  lock_ = false;
}

void tTrace::putCharacter(char character) {
  // Without the lock, writers on several threads share the buffer: their characters may
  // interleave, but the position is checked on a local copy so that none lands outside it.
  size_t position = position_;
  if (position >= kMaxLine) position = 0;
  line_[position++] = character;
  position_ = position;
  // Text longer than 253 characters is handed over in several pieces. In a full buffer the zero
  // lands in line_[253], the extra last byte.
  if (character == '\n' || position >= kMaxLine) {
    line_[position] = '\0';
    position_ = 0;
    if (destination_ != nullptr) destination_->writeLine(line_);
  }
}

void tTrace::putText(const char* text, size_t maxLength, size_t& counter, size_t limit) {
  if (text == nullptr) return;
  // The length is tested before the character is read, so a text without a terminating zero is not
  // read past maxLength. The caller's counter carries over between calls, which lets several
  // pieces share one limit.
  for (size_t i = 0; i < maxLength && text[i] != '\0' && counter < limit; ++i, ++counter) putCharacter(text[i]);
}

void tTrace::putText(const char* text) {
  size_t counter = 0;
  putText(text, kNoLimit, counter, kNoLimit);
}

void tTrace::putUnsigned(uint64_t value, uint32_t base) {
  char digits[72];
  utoaPrefixed(digits, value, base);
  putText(digits);
}

void tTrace::beginLine(const char* component, uint32_t packedVersion, int32_t line, const char* file,
                       uint32_t callerNumber, uint32_t kind) {
  // A disabled trace returns before the mutex and the depth are touched.
  if (!enabled_) return;
  if (lock_ && mutex_ != nullptr) {
    nQXKAL150_acquireMutex(mutex_);
    // Lets endLine release what this line took without relying on lock_.
    lineLocked_ = true;
  }

  size_t counter = 0;
  size_t limit = kNoLimit;
  // Leaves one column for the closing bracket: the default width of 50 allows 49 characters here.
  // Width 0 is handled apart because 0 - 1 would wrap to a huge limit.
  if (fixedWidth_) limit = headerWidth_ == 0 ? 0 : static_cast<size_t>(headerWidth_ - 1);
  bool itemWritten = false;
  // "[" before the first item, "--" before every later one.
  auto item = [&](const char* text) {
    putText(itemWritten ? "--" : "[", kNoLimit, counter, limit);
    putText(text, kNoLimit, counter, limit);
    itemWritten = true;
  };
  char number[72];

  if (showComponent_) item(component != nullptr ? component : "");
  if (showVersion_) {
    formatPackedVersion(number, packedVersion);
    item(number);
  }
  if (showLine_) {
    if (line < 0) {
      number[0] = '-';
      // Widening before the negation keeps the lowest value exact: -2147483648 becomes 2147483648
      // without signed overflow.
      utoa(number + 1, 0 - static_cast<uint64_t>(static_cast<int64_t>(line)), 10);
    } else {
      utoa(number, static_cast<uint64_t>(line), 10);
    }
    item(number);
  }
  if (showFile_) {
    const char* path = file != nullptr ? file : "";
    item(showFullPath_ ? path : baseName(path));
  }
  if (showThreadId_) {
    utoaPrefixed(number, nQXKAL100_getThreadIdentifier(), 16);
    item(number);
  }
  if (showTimerCount_) {
    utoa(number, nQXKAL110_getTimerCount(), 10);
    item(number);
  }
  if (showCallerNumber_) {
    utoa(number, callerNumber, 10);
    item(number);
  }

  // With the default width, "[APAL--105--trace" is 17 characters, so 32 dashes follow to reach 49.
  // Longer headers were already cut at the limit.
  if (fixedWidth_) {
    const char pad = itemWritten ? '-' : ' ';
    while (counter < limit) {
      putCharacter(pad);
      ++counter;
    }
  }
  if (!(fixedWidth_ && headerWidth_ == 0)) putText(itemWritten ? "] " : "  ");

  // Closing lowers the depth before the indent and opening raises it after, so both lines of a
  // pair start in the same column. From depth 2, both get four blanks and the lines between get
  // six.
  if (kind == kLineClose && depth_ > 0) --depth_;
  if (indent_) {
    for (int64_t level = 0; level < depth_; ++level) putText("  ");
  }
  if (kind == kLineOpen) ++depth_;
}

void tTrace::endLine() {
  // The line feed goes out while the mutex is still held, so the destination gets the line before
  // another locked writer can reuse the buffer.
  if (enabled_) putCharacter('\n');
  if (lineLocked_) {
    // Cleared before the release, because the next owner of the mutex sets this flag for its own
    // line.
    lineLocked_ = false;
    if (mutex_ != nullptr) nQXKAL150_releaseMutex(mutex_);
  }
}

tTrace& tTrace::operator<<(char character) {
  if (enabled_) putCharacter(character);
  return *this;
}

tTrace& tTrace::operator<<(const char* text) {
  if (enabled_) putText(text);
  return *this;
}

tTrace& tTrace::operator<<(const tTraceText& text) {
  if (enabled_) {
    size_t counter = 0;
    putText(text.text, text.length, counter, kNoLimit);
  }
  return *this;
}

tTrace& tTrace::operator<<(const wchar_t* text) {
  return *this << tTraceWideText{text, kNoLimit};
}

tTrace& tTrace::operator<<(const tTraceWideText& text) {
  if (!enabled_) return *this;
  putCharacter('L');
  putCharacter('"');
  if (text.text != nullptr) {
    // Keeps only the low byte of each wide character, so 0x20AC is written as the byte 0xAC.
    for (size_t i = 0; i < text.count && text.text[i] != 0; ++i) putCharacter(static_cast<char>(text.text[i] & 0xFF));
  }
  putCharacter('"');
  return *this;
}

tTrace& tTrace::operator<<(bool value) {
  if (enabled_) putText(value ? "true(1)" : "false(0)");
  return *this;
}

tTrace& tTrace::operator<<(const tTraceUnsigned& number) {
  if (enabled_) putUnsigned(number.value, number.base);
  return *this;
}

tTrace& tTrace::operator<<(const tTraceSigned& number) {
  if (!enabled_) return *this;
  uint64_t magnitude = static_cast<uint64_t>(number.value);
  if (number.value < 0) {
    putCharacter('-');
    // Unsigned negation also covers the lowest 64-bit value, whose magnitude, 2^63, does not fit
    // int64_t.
    magnitude = 0 - magnitude;
  }
  putUnsigned(magnitude, number.base);
  return *this;
}

tTrace& tTrace::operator<<(const void* pointer) {
  if (enabled_) putUnsigned(reinterpret_cast<uintptr_t>(pointer), 16);
  return *this;
}

tTrace& tTrace::operator<<(const tStatus& status) {
  if (!enabled_) return *this;
  char text[kFormatSize];
  text[0] = '\0';
  status.dump(text, sizeof text);
  text[sizeof text - 1] = '\0';
  putText(text);
  return *this;
}

tTrace& tTrace::operator<<(const tTraceManipulator& manipulator) {
  // Runs even when the trace is disabled, so a manipulator can change its settings in either
  // state.
  manipulator.apply(*this);
  return *this;
}

tTrace& tTrace::printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vprintf(format, arguments);
  va_end(arguments);
  return *this;
}

tTrace& tTrace::vprintf(const char* format, va_list arguments) {
  if (!enabled_) return *this;
  char text[kFormatSize];
  text[0] = '\0';
  const int32_t written = vsnPrintf(text, sizeof text, format, arguments);
  text[sizeof text - 1] = '\0';
  // The warning comes first, then as much of the text as fitted, at most 255 characters.
  if (written == -1) putText(kOverflowText);
  putText(text);
  return *this;
}

void tTrace::hexDump(const void* bytes, size_t count, size_t unit) {
  if (!enabled_ || bytes == nullptr || count == 0) return;
  if (unit == 0) unit = 1;
  // A group is one unit, capped at 16 bytes and at count, and is never 0, so the division below is
  // valid. Unit 4 gives four groups per line; unit 6 gives two groups and 12 bytes per line.
  const size_t groupSize = count < unit ? (count < 16 ? count : 16) : (unit < 16 ? unit : 16);
  const size_t groupsPerLine = 16 / groupSize;
  const size_t bytesPerLine = groupSize * groupsPerLine;
  const unsigned char* const data = static_cast<const unsigned char*>(bytes);
  char digits[24];

  for (size_t offset = 0; offset < count; offset += bytesPerLine) {
    utoaFixed(digits, reinterpret_cast<uintptr_t>(data + offset) & 0xFFFFFFFFu, 8, 16);
    putText(digits);
    putText(": ");
    for (size_t group = 0; group < groupsPerLine; ++group) {
      const size_t start = offset + group * groupSize;
      // A complete group is shown as one number in the machine's byte order: on a little-endian
      // CPU the bytes 01 02 03 04 appear as 04030201. memCpy allows an unaligned start. An
      // incomplete last group falls through to the bytewise branch.
      if (groupSize == 4 && start + 4 <= count) {
        uint32_t value;
        memCpy(&value, data + start, sizeof value);
        utoaFixed(digits, value, 8, 16);
        putText(digits);
      } else if (groupSize == 2 && start + 2 <= count) {
        uint16_t value;
        memCpy(&value, data + start, sizeof value);
        utoaFixed(digits, value, 4, 16);
        putText(digits);
      } else {
        for (size_t i = start; i < start + groupSize; ++i) {
          if (i < count) {
            utoaFixed(digits, data[i], 2, 16);
            putText(digits);
          } else {
            // Fills the places past the end so that the character column stays aligned.
            putText("XX");
          }
        }
      }
      putCharacter(' ');
    }
    putText(": ");
    for (size_t i = offset; i < offset + bytesPerLine && i < count; ++i) {
      const unsigned char byte = data[i];
      putCharacter(byte >= 32 && byte <= 126 ? static_cast<char>(byte) : '.');
    }
    putCharacter('\n');
  }
}

iTraceDestination* tTrace::setDestination(iTraceDestination* destination) {
  iTraceDestination* const previous = destination_;
  if (destination == nullptr) return previous;
  *this << "Switching trace destination to " << destination->getName();
  endLine();
  // The current destination is not reinstalled, since that would release the one still in use. A
  // refusal is not reported; getDestination shows which one is active.
  if (destination != destination_ && destination->accepts()) {
    destination_ = destination;
    if (previous != nullptr) previous->release();
  }
  return previous;
}

void tTrace::enableLock() {
  if (lock_) return;
  tStatus status;
  mutex_ = nQXKAL150_createMutex();
  if (mutex_ == nullptr) {
    // This status is local, so the caller learns of the failure only through isLockEnabled.
    status.setCode(kStatusMemoryFull, kComponentName, kTraceFile, __LINE__);
    return;
  }
  lock_ = true;
}

void tTrace::disableLock() {
  if (!lock_) return;
  lock_ = false;
  if (mutex_ != nullptr) nQXKAL150_destroyMutex(mutex_);
  mutex_ = nullptr;
}

// The component, file, name and status pointers are kept, not copied, and must stay valid until
// the scope ends. The object is printed once and not stored.
tTraceScope::tTraceScope(tTrace& trace, const char* component, uint32_t packedVersion, int32_t line, const char* file,
                         uint32_t callerNumber, const char* name, const void* object, const tStatus* status)
    : trace_(trace), component_(component), version_(packedVersion), line_(line), file_(file),
      callerNumber_(callerNumber), name_(name), status_(status) {
  trace_.beginLine(component_, version_, line_, file_, callerNumber_, tTrace::kLineOpen);
  if (name_ != nullptr) trace_ << name_ << "; ";
  if (object != nullptr) trace_ << "this=" << object << "; ";
  if (status_ != nullptr) trace_ << "tStatus code=" << static_cast<long>(status_->getCode()) << " ";
  trace_ << "{";
  trace_.endLine();
}

// Reads the status again, so the closing line shows the code at the end of the scope. The mutex is
// held for each line, not for the whole scope.
tTraceScope::~tTraceScope() {
  trace_.beginLine(component_, version_, line_, file_, callerNumber_, tTrace::kLineClose);
  trace_ << "} ";
  if (status_ != nullptr) trace_ << "tStatus code=" << static_cast<long>(status_->getCode()) << "; ";
  if (name_ != nullptr) trace_ << name_;
  trace_.endLine();
}

tTrace* getGlobalTrace() { return reinterpret_cast<tTrace*>(gTraceStorage); }

void reportAssertion(const char* kind, const char* component, uint32_t packedVersion, int32_t line, const char* file,
                     const char* message) {
  tTrace& trace = *getGlobalTrace();
  trace.beginLine(component, packedVersion, line, file, kAssertionCallerNumber, tTrace::kLinePlain);
  if (kind != nullptr && strCmp(kind, "default") == 0) {
    trace << "ASSERTION FAILED: ";
  } else if (kind != nullptr && strCmp(kind, "warning") == 0) {
    trace << "ASSERTION WARNING: ";
  } else {
    // A null kind also ends up here and prints empty parentheses, as streaming a null text writes
    // nothing.
    trace << "ASSERTION FAILED (" << kind << "): ";
  }
  trace << message;
  trace.endLine();
}

void debugBreak(const char* kind) {
  // A null kind does not count as a warning and goes on to the halt.
  if (kind != nullptr && strCmp(kind, "warning") == 0) return;
  qxsdbg_getSettings()->halt(nullptr, "APAL debug break");
}

// Initialiser 13: the global trace on the console destination, whose destructor runs at unload.
void initializeGlobalTrace() {
  ::new (static_cast<void*>(gTraceStorage)) tTrace(tConsoleTraceDestination::getInstance());
  registerExitCallback(destroyGlobalTrace, getGlobalTrace(), getExitList());
}

} // namespace nQX9713K000::nQXAPAL000
