// A broken rule's words (report.h).
#include "report.h"

#include <cstdio>
#include <cstdlib>

namespace qxdevfuzz {

[[noreturn]] void broken(const char* rule, const char* operation) {
  std::fprintf(stderr, "device fuzz: %s (%s; input %llu of the run:", rule, operation, static_cast<unsigned long long>(inputs));
  // Each operation follows as its name and sizes byte in two hex digits: reset with sizes 10
  // prints as reset/0a.
  for (const auto& [name, sizes] : running) std::fprintf(stderr, " %s/%02x", name, sizes);
  std::fprintf(stderr, ")\n");
  // Ends the run without destructors or atexit handlers, and keeps the noreturn promise.
  std::abort();
}

} // namespace qxdevfuzz
