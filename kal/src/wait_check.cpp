// The check of waits without a limit under a kernel mutex: what each thread holds, the callers of
// such a wait (a walk of the frame pointers, named from the program's own symbol table), and the
// waits that may hold a mutex, each with its reason.
#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kalsim/kalsim.h"
#include "thread_level.h"

namespace kalsim::waitcheck {
namespace {

// The waits without a limit that may begin while their thread holds a kernel mutex: the function
// that waits (`site`, appearing among the wait's callers, `via` further out when given), the
// mutexes the thread may hold then, each named by the function that took it (`holds`: every mutex
// held must have been taken by one of them), and why no path that ends or feeds the wait needs one
// of them. Every other such wait is a violation. A mutex is named by the innermost function that
// took it outside the mutex's own wrappers (the recursive mutex, its scoped lock).
constexpr size_t kMostTakers = 10;

struct Exception {
  const char* site;
  const char* via;
  const char* holds[kMostTakers]; // null-terminated
  const char* reason;
};

#define QX_DEVICE "nQX9713K000::tDeviceRfVyr::"

const Exception kExceptions[] = {
    {"qxvyr::ReaderWriterLockBase::waitForReaders",
     nullptr,
     {"qxvyr::ReaderWriterLockBase::holdOffReaders", "qxvyr::configurePersonality",
      "qxvyr::AtomicVyrInterface<wqtvyr::AtomicVyrSession>::qxvyr_downloadToFpga", "qxvyr::Session::downloadToFpga",
      "qxvyr::Session::resetOrAbort", QX_DEVICE "resetDevice", QX_DEVICE "recoverFromFpgaShutdown",
      QX_DEVICE "powerDown", nullptr},
     "the FPGA lock's writer waits for the readers inside, holding its writer mutex and what its request holds "
     "(the ioctl mutex of a configure or a download, the session mutex of a download, reset or abort, the "
     "reset and ioctl mutexes of a reset or a recovery after its drain, the reset mutex of a power-down's "
     "lift of the aborts after its drain): it ended the readers' waits once new readers were held off, and no "
     "reader takes any of these to leave"},
    {"qxvyr::ReaderWriterLockBase::backOffForWriter",
     nullptr,
     {QX_DEVICE "cancelSessionIO", QX_DEVICE "destroySession", QX_DEVICE "resetDevice",
      QX_DEVICE "recoverFromFpgaShutdown", QX_DEVICE "leaveService", QX_DEVICE "quiesce", nullptr},
     "a reader waits for a writer to finish, holding what its caller holds (the ioctl mutex of a close's give-"
     "back, the reset mutex of the device's abort): the writer ends the waits it waits for, and takes the ioctl "
     "mutex only before the writer side, never the reset mutex"},
    {"nQX9713K000::nQXAPAL000::tDeviceCore::waitForOutstandingOperations",
     QX_DEVICE "resetDevice",
     {QX_DEVICE "resetDevice", nullptr},
     "a reset's drain holds the reset mutex it took: the FPGA waits were ended before it, and no request takes "
     "the reset mutex"},
    {"nQX9713K000::nQXAPAL000::tDeviceCore::waitForOutstandingOperations",
     QX_DEVICE "recoverFromFpgaShutdown",
     {QX_DEVICE "recoverFromFpgaShutdown", nullptr},
     "a recovery's drain holds the reset mutex it took: as a reset's"},
};

#undef QX_DEVICE

// The wrappers a mutex is taken through: not its name.
const char* const kMutexWrappers[] = {
    "nQXKAL150_acquireMutex",
    "nQX9713K000::nQXAPAL000::tMutex::acquire",
    "nQX9713K000::nQXAPAL000::tAutoLock<",
};

constexpr size_t kMostHeld = 16;
constexpr int kMostFrames = 48;
// Return addresses kept of the acquisition of a mutex held.
constexpr int kTakerFrames = 8;

struct Held {
  nQXKAL150_tMutex* mutexes[kMostHeld];
  uintptr_t takenFrom[kMostHeld][kTakerFrames];
  size_t count = 0;
};
thread_local Held tHeld;

std::mutex gLock;
Mode gMode = Mode::Halt;
std::vector<std::string> gViolations;

// ---- The program's function symbols ----------------------------------------------------------------

struct Symbol {
  uintptr_t start;
  uintptr_t end;
  std::string name; // as the symbol table has it (mangled)
};

bool readAt(int file, uint64_t offset, void* into, size_t size) {
  return pread(file, into, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// The function symbols of the executable (not position independent: their values are addresses),
// read once.
std::vector<Symbol> loadSymbols() {
  std::vector<Symbol> symbols;
  const int file = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (file < 0) return symbols;
  Elf64_Ehdr header;
  if (readAt(file, 0, &header, sizeof header) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
      header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_shentsize == sizeof(Elf64_Shdr)) {
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (readAt(file, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) {
      for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_SYMTAB || section.sh_link >= sections.size()) continue;
        const Elf64_Shdr& strings = sections[section.sh_link];
        std::vector<Elf64_Sym> entries(section.sh_size / sizeof(Elf64_Sym));
        std::vector<char> names(strings.sh_size + 1, '\0');
        if (!readAt(file, section.sh_offset, entries.data(), entries.size() * sizeof(Elf64_Sym)) ||
            !readAt(file, strings.sh_offset, names.data(), strings.sh_size)) {
          continue;
        }
        for (const Elf64_Sym& entry : entries) {
          if (ELF64_ST_TYPE(entry.st_info) != STT_FUNC || entry.st_value == 0 || entry.st_size == 0 ||
              entry.st_name >= strings.sh_size) {
            continue;
          }
          symbols.push_back({entry.st_value, entry.st_value + entry.st_size, &names[entry.st_name]});
        }
      }
    }
  }
  close(file);
  std::sort(symbols.begin(), symbols.end(), [](const Symbol& a, const Symbol& b) { return a.start < b.start; });
  return symbols;
}

// The demangled name of the function that holds the address, "" when none of the program's does.
std::string nameOf(uintptr_t address) {
  static const std::vector<Symbol>* const symbols = new std::vector<Symbol>(loadSymbols());
  auto after = std::upper_bound(symbols->begin(), symbols->end(), address,
                                [](uintptr_t at, const Symbol& symbol) { return at < symbol.start; });
  if (after == symbols->begin()) return "";
  const Symbol& symbol = *(after - 1);
  if (address >= symbol.end) return "";
  int result = 0;
  char* demangled = abi::__cxa_demangle(symbol.name.c_str(), nullptr, nullptr, &result);
  std::string name = result == 0 && demangled != nullptr ? demangled : symbol.name;
  std::free(demangled);
  return name;
}

// ---- The callers -----------------------------------------------------------------------------------

// The thread's stack, for the walk's bounds: found once per thread (for the main thread the
// system reads the process's map for it).
struct Stack {
  uintptr_t low = 0;
  uintptr_t high = 0;
  bool looked = false;
  bool known = false;
};
thread_local Stack tStack;

bool stackOf(uintptr_t& low, uintptr_t& high) {
  Stack& stack = tStack;
  if (!stack.looked) {
    stack.looked = true;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      void* base = nullptr;
      size_t size = 0;
      stack.known = pthread_attr_getstack(&attributes, &base, &size) == 0;
      pthread_attr_destroy(&attributes);
      stack.low = reinterpret_cast<uintptr_t>(base);
      stack.high = stack.low + size;
    }
  }
  low = stack.low;
  high = stack.high;
  return stack.known;
}

// Up to count return addresses from the frame on, innermost first, as far as frame pointers lead
// (every tree builds with them); the rest are 0.
int walk(uintptr_t frame, uintptr_t* returns, int count) {
  uintptr_t low = 0;
  uintptr_t high = 0;
  int found = 0;
  if (stackOf(low, high)) {
    while (found < count) {
      if (frame < low || frame + 2 * sizeof(uintptr_t) > high || frame % sizeof(uintptr_t) != 0) break;
      const uintptr_t* words = reinterpret_cast<const uintptr_t*>(frame);
      const uintptr_t next = words[0];
      const uintptr_t returnAddress = words[1];
      if (returnAddress == 0) break;
      returns[found++] = returnAddress;
      if (next <= frame) break;
      frame = next;
    }
  }
  for (int i = found; i < count; ++i) returns[i] = 0;
  return found;
}

// The names of the callers, innermost first; frames of no known function are left out.
__attribute__((noinline)) std::vector<std::string> callers() {
  std::vector<std::string> names;
  uintptr_t returns[kMostFrames];
  const int found = walk(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)), returns, kMostFrames);
  for (int i = 0; i < found; ++i) {
    std::string name = nameOf(returns[i] - 1);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

bool startsWith(const std::string& name, const char* prefix) { return name.compare(0, std::strlen(prefix), prefix) == 0; }

// The name of a held mutex: the innermost function of its acquisition outside the platform layer and
// the mutex's wrappers ("an unknown function" when the frames do not tell).
std::string takerOf(const uintptr_t (&takenFrom)[kTakerFrames]) {
  for (uintptr_t address : takenFrom) {
    if (address == 0) break;
    std::string name = nameOf(address - 1);
    if (name.empty() || startsWith(name, "kalsim::")) continue;
    if (std::any_of(std::begin(kMutexWrappers), std::end(kMutexWrappers),
                    [&](const char* wrapper) { return startsWith(name, wrapper); })) {
      continue;
    }
    return name;
  }
  return "an unknown function";
}

// Whether the function (a demangled name with its parameters) is the one named.
bool isFunction(const std::string& name, const char* qualified) {
  const size_t length = std::strlen(qualified);
  return name.compare(0, length, qualified) == 0 && name.size() > length && name[length] == '(';
}

// Whether every mutex held was taken by a function the exception names.
bool holdsOnly(const Exception& exception, const std::vector<std::string>& takers) {
  return std::all_of(takers.begin(), takers.end(), [&](const std::string& taker) {
    for (const char* const* named = exception.holds; *named != nullptr; ++named) {
      if (isFunction(taker, *named)) return true;
    }
    return false;
  });
}

bool isException(const std::vector<std::string>& names, const std::vector<std::string>& takers) {
  for (const Exception& exception : kExceptions) {
    auto site = std::find_if(names.begin(), names.end(),
                             [&](const std::string& name) { return isFunction(name, exception.site); });
    if (site == names.end()) continue;
    if (exception.via != nullptr &&
        std::none_of(site, names.end(), [&](const std::string& name) { return isFunction(name, exception.via); })) {
      continue;
    }
    if (holdsOnly(exception, takers)) return true;
  }
  return false;
}

} // namespace

void setMode(Mode mode) {
  std::lock_guard<std::mutex> guard(gLock);
  gMode = mode;
}

std::vector<std::string> violations() {
  std::lock_guard<std::mutex> guard(gLock);
  return gViolations;
}

void clear() {
  std::lock_guard<std::mutex> guard(gLock);
  gViolations.clear();
}

} // namespace kalsim::waitcheck

namespace kalsim::detail {

__attribute__((noinline)) void noteMutexTaken(nQXKAL150_tMutex* mutex) {
  waitcheck::Held& held = waitcheck::tHeld;
  if (held.count < waitcheck::kMostHeld) {
    held.mutexes[held.count] = mutex;
    waitcheck::walk(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)), held.takenFrom[held.count],
                    waitcheck::kTakerFrames);
  }
  ++held.count;
}

void noteMutexReleased(nQXKAL150_tMutex* mutex) {
  waitcheck::Held& held = waitcheck::tHeld;
  if (held.count == 0) return;
  const size_t kept = std::min(held.count, waitcheck::kMostHeld);
  for (size_t i = kept; i-- > 0;) {
    if (held.mutexes[i] != mutex) continue;
    std::memmove(&held.mutexes[i], &held.mutexes[i + 1], (kept - i - 1) * sizeof held.mutexes[0]);
    std::memmove(&held.takenFrom[i], &held.takenFrom[i + 1], (kept - i - 1) * sizeof held.takenFrom[0]);
    break;
  }
  --held.count;
}

int callersFrom(uintptr_t frame, uintptr_t* returns, int count) { return waitcheck::walk(frame, returns, count); }

bool oneIsIn(const uintptr_t* returns, int count, const char* function) {
  for (int i = 0; i < count && returns[i] != 0; ++i) {
    if (waitcheck::isFunction(waitcheck::nameOf(returns[i] - 1), function)) return true;
  }
  return false;
}

std::vector<std::string> namesOf(const uintptr_t* returns, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count && returns[i] != 0; ++i) {
    std::string name = waitcheck::nameOf(returns[i] - 1);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

void checkUnlimitedWait(const char* operation, uint32_t limitMs) {
  const size_t held = waitcheck::tHeld.count;
  if (held == 0) return;
  const std::vector<std::string> names = waitcheck::callers();
  std::vector<std::string> takers;
  for (size_t i = 0; i < std::min(held, waitcheck::kMostHeld); ++i) {
    takers.push_back(waitcheck::takerOf(waitcheck::tHeld.takenFrom[i]));
  }
  if (held <= waitcheck::kMostHeld && waitcheck::isException(names, takers)) return;
  std::string message = std::string(operation) +
                        (limitMs == kNoLimit ? " without a limit"
                                             : " with a limit of " + std::to_string(limitMs) +
                                                   " ms (longer than any a caller can choose)") +
                        " while holding " + std::to_string(held) + " kernel mutex" + (held == 1 ? "" : "es") +
                        " (taken by";
  for (size_t i = 0; i < takers.size(); ++i) message += (i == 0 ? " " : "; ") + takers[i];
  message += "), from:";
  for (const std::string& name : names) message += "\n  " + name;
  waitcheck::Mode mode;
  {
    std::lock_guard<std::mutex> guard(waitcheck::gLock);
    mode = waitcheck::gMode;
    if (mode == waitcheck::Mode::Record) waitcheck::gViolations.push_back(message);
  }
  if (mode == waitcheck::Mode::Halt) nQXKAL250_halt("kalsim", __FILE__, __LINE__, message.c_str());
}

} // namespace kalsim::detail
