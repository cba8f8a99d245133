/*
 * Prints finished trace lines through qxsdbg_printf from a single instance in static storage. The
 * initialiser constructs that instance and registers its destructor for unload, while getInstance
 * merely returns the storage address. There is no buffering here, so flushing and releasing do
 * nothing.
 */
#include "platform/log/trace_destination.h"

#include <new>

#include "platform/log/qxsdbg.h"
#include "platform/runtime/initializers.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/text.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {

constexpr const char kDescription[] = " --destination apal";

// The one console destination lives here; the runtime's initialiser constructs it in place.
alignas(tConsoleTraceDestination) unsigned char gConsoleStorage[sizeof(tConsoleTraceDestination)];

tConsoleTraceDestination* consoleInstance() {
  return reinterpret_cast<tConsoleTraceDestination*>(gConsoleStorage);
}

void destroyConsoleDestination(void* destination) {
  static_cast<tConsoleTraceDestination*>(destination)->~tConsoleTraceDestination();
}

} // namespace

tConsoleTraceDestination::~tConsoleTraceDestination() {}

// The text is passed as an argument, so percent signs in a trace line are not read as format
// directives.
void tConsoleTraceDestination::writeLine(const char* text) { qxsdbg_printf("%s", text != nullptr ? text : ""); }

void tConsoleTraceDestination::writeLine(const char* text, size_t length) {
  constexpr size_t kMaxPrecision = 0x7FFFFFFF;
  // The precision is an int, so a length such as 0x80000000 is capped at 0x7FFFFFFF.
  const int precision = static_cast<int>(length < kMaxPrecision ? length : kMaxPrecision);
  qxsdbg_printf("%.*s", precision, text != nullptr ? text : "");
}

void tConsoleTraceDestination::flush() {}

void tConsoleTraceDestination::describe(char* buffer, size_t size, size_t& length) {
  if (buffer != nullptr && size != 0) strCopy(buffer, kDescription, size);
  // Set even without a buffer, so a caller can ask for the needed size first.
  length = sizeof kDescription; // the text's length plus one
}

bool tConsoleTraceDestination::accepts() { return true; }

void tConsoleTraceDestination::release() {}

const char* tConsoleTraceDestination::getName() { return "qxsdbg_printf"; }

// The trace's constructor only stores this pointer; the object must exist before the first line is
// written.
tConsoleTraceDestination* tConsoleTraceDestination::getInstance() { return consoleInstance(); }

// Initialiser 14: the console destination, whose destructor runs at unload.
void initializeConsoleTraceDestination() {
  ::new (static_cast<void*>(gConsoleStorage)) tConsoleTraceDestination();
  registerExitCallback(destroyConsoleDestination, consoleInstance(), getExitList());
}

} // namespace nQX9713K000::nQXAPAL000
