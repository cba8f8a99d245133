/*
 * Keeps printed text in memory, counts formatting calls, and turns a halt into a handler call or
 * an abort. Each print appends to one shared list, which the log functions copy, join or clear
 * under the same lock. The halt handler has its own lock, and the call counter is a lone atomic.
 */
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "kalsim/kalsim.h"

namespace kalsim {
namespace {

std::mutex gLogLock;
std::vector<std::string> gLines;
bool gEcho = false;
std::mutex gHaltLock;
HaltHandler gHaltHandler;
std::atomic<uint64_t> gFormatterCalls{0};

void defaultHalt(const char* component, const char* file, int32_t line, const char* message) {
  std::fprintf(stderr, "kernel halt: [%s|%s|%d] %s\n", component ? component : "", file ? file : "", line,
               message ? message : "");
  std::fflush(stderr);
  std::abort();
}

} // namespace

namespace log {
std::vector<std::string> lines() {
  std::lock_guard<std::mutex> guard(gLogLock);
  return gLines;
}
std::string text() {
  std::lock_guard<std::mutex> guard(gLogLock);
  std::string all;
  for (const std::string& line : gLines) all += line;
  return all;
}
void clear() {
  std::lock_guard<std::mutex> guard(gLogLock);
  gLines.clear();
}
void setEcho(bool echo) {
  std::lock_guard<std::mutex> guard(gLogLock);
  gEcho = echo;
}
uint64_t formatterCalls() { return gFormatterCalls.load(std::memory_order_relaxed); }
} // namespace log

void setHaltHandler(HaltHandler handler) {
  std::lock_guard<std::mutex> guard(gHaltLock);
  gHaltHandler = std::move(handler);
}

} // namespace kalsim

extern "C" {

void nQXKAL100_printToDebugger(const char* text) {
  std::lock_guard<std::mutex> guard(kalsim::gLogLock);
  // Null is stored as an empty entry, so the list still grows by one per call.
  kalsim::gLines.emplace_back(text != nullptr ? text : "");
  if (kalsim::gEcho) {
    std::fputs(text != nullptr ? text : "", stderr);
    std::fflush(stderr);
  }
}

int32_t nQXKAL100_vsnPrintf(char* buffer, size_t size, const char* format, va_list arguments) {
  kalsim::gFormatterCalls.fetch_add(1, std::memory_order_relaxed);
  const int written = std::vsnprintf(buffer, size, format, arguments);
  // vsnprintf returns the length the whole text needs, without the terminator: with size 16, 15
  // characters return 15, but 16 return -1.
  if (written < 0 || static_cast<size_t>(written) >= size) return -1;
  return written;
}

void nQXKAL250_halt(const char* component, const char* file, int32_t line, const char* message) {
  // Copied under the lock but called after its release, so a handler may call setHaltHandler
  // without deadlocking.
  kalsim::HaltHandler handler;
  {
    std::lock_guard<std::mutex> guard(kalsim::gHaltLock);
    handler = kalsim::gHaltHandler;
  }
  if (handler) handler(component, file, line, message);
  // Also reached when a handler returns, which then ends in abort.
  kalsim::defaultHalt(component, file, line, message);
}

} // extern "C"
