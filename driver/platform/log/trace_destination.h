// Where the trace's finished lines go: a replaceable destination, and the console destination that
// prints them to the kernel log.
#pragma once

#include <stddef.h>

namespace nQX9713K000::nQXAPAL000 {

class iTraceDestination {
public:
  virtual ~iTraceDestination() {}

  // One finished line (the trace hands it over with its line feed, if it had one).
  virtual void writeLine(const char* text) = 0;
  // At most length characters of text.
  virtual void writeLine(const char* text, size_t length) = 0;
  virtual void flush() = 0;
  // Writes a description into buffer (cut to size); length receives the full length plus one.
  virtual void describe(char* buffer, size_t size, size_t& length) = 0;
  // Whether the destination can be installed.
  virtual bool accepts() = 0;
  // Called when the trace stops using the destination.
  virtual void release() = 0;
  virtual const char* getName() = 0;
};

// Prints every line through qxsdbg_printf. One driver-wide instance, set up by the runtime.
class tConsoleTraceDestination : public iTraceDestination {
public:
  tConsoleTraceDestination() {}
  ~tConsoleTraceDestination() override;

  void writeLine(const char* text) override;
  void writeLine(const char* text, size_t length) override;
  void flush() override;
  void describe(char* buffer, size_t size, size_t& length) override;
  bool accepts() override;
  void release() override;
  const char* getName() override;

  static tConsoleTraceDestination* getInstance();
};

} // namespace nQX9713K000::nQXAPAL000
