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
// that waits (`site`, appearing among the wait's callers, `via` further out when given) and why no
// path that ends the wait needs a mutex its thread holds. Every other such wait is a violation.
struct Exception {
  const char* site;
  const char* via;
  const char* reason;
};

const Exception kExceptions[] = {
    {"qxvyr::ReaderWriterLockBase::waitForReaders", nullptr,
     "the FPGA lock's writer waits for the readers inside, holding its writer mutex and what its caller holds "
     "(the ioctl mutex of a configure or a download, the session mutex of a download, reset or abort, the "
     "reset and ioctl mutexes of the device's writers after its drain): it ended the readers' waits once new "
     "readers were held off, and no reader takes any of these to leave"},
    {"qxvyr::ReaderWriterLockBase::backOffForWriter", nullptr,
     "a reader waits for a writer to finish, holding what its caller holds (the ioctl mutex of a close's give-"
     "back, the reset mutex of the device's abort): the writer ends the waits it waits for, and takes the ioctl "
     "mutex only before the writer side, never the reset mutex"},
    {"qxvyr::VexlDmaChannelInterrupt::waitForPosition", "qxvyr::FpgaFifo::acquire",
     "a FIFO's wait for data holds the FIFO's mutex: whatever ends it (a writer's, a session's or the device's "
     "abort, the FIFO's release or its session's close) wakes it before it takes that mutex"},
    {"nQX9713K000::nQXAPAL000::tDeviceCore::waitForOutstandingOperations", "nQX9713K000::tDeviceRfVyr::resetDevice",
     "a reset's drain holds the reset mutex: the FPGA waits were ended before it, and no request takes the reset "
     "mutex"},
    {"nQX9713K000::nQXAPAL000::tDeviceCore::waitForOutstandingOperations",
     "nQX9713K000::tDeviceRfVyr::recoverFromFpgaShutdown",
     "a recovery's drain holds the reset mutex: as a reset's"},
};

constexpr size_t kMostHeld = 16;
constexpr int kMostFrames = 48;

struct Held {
  nQXKAL150_tMutex* mutexes[kMostHeld];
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

// The thread's stack, for the walk's bounds.
bool stackOf(uintptr_t& low, uintptr_t& high) {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return false;
  void* base = nullptr;
  size_t size = 0;
  const bool known = pthread_attr_getstack(&attributes, &base, &size) == 0;
  pthread_attr_destroy(&attributes);
  low = reinterpret_cast<uintptr_t>(base);
  high = low + size;
  return known;
}

// The names of the callers, innermost first, as far as frame pointers lead (every tree builds with
// them); frames of no known function are left out.
__attribute__((noinline)) std::vector<std::string> callers() {
  std::vector<std::string> names;
  uintptr_t low = 0;
  uintptr_t high = 0;
  if (!stackOf(low, high)) return names;
  auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  for (int i = 0; i < kMostFrames; ++i) {
    if (frame < low || frame + 2 * sizeof(uintptr_t) > high || frame % sizeof(uintptr_t) != 0) break;
    const uintptr_t* words = reinterpret_cast<const uintptr_t*>(frame);
    const uintptr_t next = words[0];
    const uintptr_t returnAddress = words[1];
    if (returnAddress == 0) break;
    std::string name = nameOf(returnAddress - 1);
    if (!name.empty()) names.push_back(std::move(name));
    if (next <= frame) break;
    frame = next;
  }
  return names;
}

// Whether the function (a demangled name with its parameters) is the one named.
bool isFunction(const std::string& name, const char* qualified) {
  const size_t length = std::strlen(qualified);
  return name.compare(0, length, qualified) == 0 && name.size() > length && name[length] == '(';
}

bool isException(const std::vector<std::string>& names) {
  for (const Exception& exception : kExceptions) {
    auto site = std::find_if(names.begin(), names.end(),
                             [&](const std::string& name) { return isFunction(name, exception.site); });
    if (site == names.end()) continue;
    if (exception.via == nullptr ||
        std::any_of(site, names.end(), [&](const std::string& name) { return isFunction(name, exception.via); })) {
      return true;
    }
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

void noteMutexTaken(nQXKAL150_tMutex* mutex) {
  waitcheck::Held& held = waitcheck::tHeld;
  if (held.count < waitcheck::kMostHeld) held.mutexes[held.count] = mutex;
  ++held.count;
}

void noteMutexReleased(nQXKAL150_tMutex* mutex) {
  waitcheck::Held& held = waitcheck::tHeld;
  if (held.count == 0) return;
  const size_t kept = std::min(held.count, waitcheck::kMostHeld);
  for (size_t i = kept; i-- > 0;) {
    if (held.mutexes[i] != mutex) continue;
    std::memmove(&held.mutexes[i], &held.mutexes[i + 1], (kept - i - 1) * sizeof held.mutexes[0]);
    break;
  }
  --held.count;
}

void checkUnlimitedWait(const char* operation) {
  const size_t held = waitcheck::tHeld.count;
  if (held == 0) return;
  const std::vector<std::string> names = waitcheck::callers();
  if (waitcheck::isException(names)) return;
  std::string message = std::string(operation) + " without a limit while holding " + std::to_string(held) +
                        " kernel mutex" + (held == 1 ? "" : "es") + ", from:";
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
