// PCI functions attached by a simulated board: configuration space, the bridge hierarchy, DMA
// masks, MSI, interrupts, BAR mappings and the register accesses that reach the board's model.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "internal.h"
#include "thread_level.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"

namespace kalsim::pci {

// Attaches simulated PCI functions and routes accesses to their models. attach sizes the BARs,
// gives them bus addresses or ports and publishes them in shared tables; register, port and peer
// accesses look up an address there, drop the lock and call the model, with BAR memory as the
// fallback for registers. Handles are addresses of fields inside the function, so they are good
// only until detach. gLock guards the tables and settings, while gInterruptLock guards interrupt
// reservations and the count of running deliveries, which relinquishing waits on.
struct Function {
  FunctionModel* model = nullptr;
  char kernelDevice = 0; // the address of each serves as a handle
  char pciDevice = 0;
  // Bus address of a memory BAR or first port of an I/O BAR. It stays 0 for an absent BAR and for
  // the slot that holds the upper half of a 64-bit one.
  uint64_t barAddress[6] = {};
  uint32_t barSizeMask[6] = {};
  // 0 means no mask was set; effectiveDmaMask turns that into 32 bits, while dmaMask returns the
  // 0.
  uint64_t dmaMask = 0;
  bool msi = false;
  // Meaningful only while msi is true.
  uint32_t msiNumber = 0;
};

namespace {

constexpr uint64_t kPageSize = 4096;
constexpr uint64_t kBar32Base = 0xE000'0000ull;
constexpr uint64_t kBar64Base = 0x40'0000'0000ull;
constexpr uint32_t kFirstMsiNumber = 200;
constexpr uint64_t kFirstPort = 0x2000;

// The same bytes seen two ways: start is the host pointer, physical the bus address. An offset in
// one is the same offset in the other, which is how the lookups below translate.
struct Region {
  uint8_t* start;
  uint64_t size;
  uint64_t physical;
  Function* function;
  unsigned bar;
};

// The ports of an I/O BAR.
struct PortRange {
  uint64_t first;
  uint64_t size;
  Function* function;
  unsigned bar;
};

struct Reservation {
  nQXKAL_tInterruptService* service;
  uint32_t flags;
};

// Functions, regions and the addresses given out. No call into a model is made under it (a model
// takes its own locks and holds them while it reaches the bus through this layer), but for the
// fixed answers that take none: its location and bridges.
std::shared_mutex gLock;
std::vector<Function*> gFunctions;
std::vector<Region> gRegions;
std::vector<PortRange> gPorts;
uint64_t gNextPort = kFirstPort;
uint64_t gNext32 = kBar32Base;
uint64_t gNext64 = kBar64Base;
uint32_t gNextMsi = kFirstMsiNumber;
unsigned gMaxDmaMaskBits = 64;
bool gMsiAvailable = true;
uint64_t gKernelMappings = 0;
unsigned gAttaching = 0; // attaches between taking their addresses and adding the function

// Guards the two maps below. It is not held while an interrupt routine runs, so a routine may
// itself reserve or relinquish.
std::mutex gInterruptLock;
std::condition_variable gInterruptIdle;
std::map<uint32_t, std::vector<Reservation>> gReservations;
// Deliveries now running for each interrupt number. raiseInterrupt counts them up and down, and
// nQXKAL100_relinquishInterrupt waits for 0.
std::map<uint32_t, unsigned> gInFlight;
// Nonzero while this thread is inside raiseInterrupt's routines; a wait for deliveries to end
// would then wait for itself.
thread_local unsigned tInsideRoutine = 0;

// Rounds up to a multiple of alignment, which must not be 0 but need not be a power of two. For
// example 0x2010 with 0x100 gives 0x210F / 0x100 = 0x21, then 0x2100.
uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

uint32_t configRead(Function* function, uint32_t offset, unsigned width) {
  uint32_t value = 0;
  // All ones is what a PCI read returns when nothing answers, so a failed read looks the same to
  // callers.
  if (!function->model->configRead(offset, width, value)) return 0xFFFFFFFFu;
  return value;
}

// Finds a capability in the function's list (0 when absent).
uint32_t findCapability(Function* function, uint8_t id) {
  // Bit 4 of the status register says whether there is a capability list at all; without it the
  // pointer at 0x34 means nothing.
  if ((configRead(function, 0x06, 2) & 0x10) == 0) return 0;
  uint32_t pointer = configRead(function, 0x34, 1) & 0xFC;
  // At most 48 entries fit: the 192 bytes after the 64-byte standard header, at 4 bytes each. The
  // bound ends the walk even if the list loops.
  for (int guard = 0; pointer != 0 && guard < 48; ++guard) {
    const uint32_t header = configRead(function, pointer, 2);
    // The low byte is the capability's id and the high byte the next pointer: 0x7005 is id 0x05
    // with the next entry at 0x70.
    if ((header & 0xFF) == id) return pointer;
    pointer = (header >> 8) & 0xFC;
  }
  return 0;
}

// The caller holds gLock, and the result points into gRegions, so it must not be used after the
// lock is released.
const Region* regionOfAddress(const volatile void* address, unsigned width) {
  const auto* byte = reinterpret_cast<const volatile uint8_t*>(address);
  for (const Region& region : gRegions) {
    // The whole access has to lie in the region; one that runs over the end counts as plain
    // memory.
    if (byte >= region.start && byte + width <= region.start + region.size) return &region;
  }
  return nullptr;
}

// Where a register address lies: the function model and the place in its BAR, or no model when
// the address is plain memory.
struct RegisterPlace {
  FunctionModel* model = nullptr;
  unsigned bar = 0;
  uint64_t offset = 0;
};

// Copies the place out while the shared lock is held, so the caller can call the model with the
// lock released.
RegisterPlace placeOfRegister(const volatile void* address, unsigned width) {
  RegisterPlace place;
  std::shared_lock<std::shared_mutex> guard(gLock);
  if (const Region* region = regionOfAddress(address, width)) {
    place.model = region->function->model;
    place.bar = region->bar;
    place.offset = static_cast<uint64_t>(reinterpret_cast<const volatile uint8_t*>(address) - region->start);
  }
  return place;
}

// The model answers first. When it returns false, or the address is in no BAR, the value is loaded
// from the address itself, which for a BAR is its backing memory.
template <typename T>
T readRegister(const volatile void* address) {
  activity::notify();
  const RegisterPlace place = placeOfRegister(address, sizeof(T));
  uint32_t value = 0;
  if (place.model != nullptr && place.model->memoryRead(place.bar, place.offset, sizeof(T), value)) {
    return static_cast<T>(value);
  }
  return *static_cast<const volatile T*>(address);
}

template <typename T>
void writeRegister(volatile void* address, T value) {
  activity::notify();
  const RegisterPlace place = placeOfRegister(address, sizeof(T));
  // A model that returns true has taken the write, and the BAR memory is then left as it was.
  if (place.model != nullptr && place.model->memoryWrite(place.bar, place.offset, sizeof(T), value)) return;
  *static_cast<volatile T*>(address) = value;
}

// Goes to the model as one 64-bit write through its own entry, not as two 32-bit halves.
void writeMemory64(volatile void* address, uint64_t value) {
  activity::notify();
  const RegisterPlace place = placeOfRegister(address, sizeof value);
  if (place.model != nullptr && place.model->memoryWrite64(place.bar, place.offset, value)) return;
  *static_cast<volatile uint64_t*>(address) = value;
}

nQXKAL_tStatus configAccess(void* pciDevice, uint32_t offset, unsigned width, uint32_t* value, bool write) {
  int32_t code = 0;
  // An injected fault comes before the argument checks, so it is returned for a bad handle too.
  if (faults::shouldFail(FaultPoint::ConfigAccess, &code)) return code;
  Function* function = detail::fromPciHandle(pciDevice);
  // Accesses must be naturally aligned: offset 0x06 is fine for 2 bytes, but for 4 bytes 6 % 4
  // leaves 2 and the call is refused.
  if (function == nullptr || offset % width != 0 || offset + width > function->model->configSpaceSize()) {
    return nQXKAL_kStatusInvalidParameter;
  }
  const bool ok = write ? function->model->configWrite(offset, width, *value)
                        : function->model->configRead(offset, width, *value);
  return ok ? 0 : nQXKAL_kStatusHardwareFault;
}

nQXKAL_tStatus portAccess(uint64_t port, unsigned width, uint32_t& value, bool write) {
  int32_t code = 0;
  if (faults::shouldFail(FaultPoint::PortAccess, &code)) return code;
  FunctionModel* model = nullptr;
  unsigned bar = 0;
  uint64_t offset = 0;
  {
    std::shared_lock<std::shared_mutex> guard(gLock);
    for (const PortRange& range : gPorts) {
      // Comparing port with first keeps the subtraction from wrapping. With ports from 0x2000 and
      // size 0x20, 4 bytes at 0x201C fit (0x1C + 4 = 0x20), but at 0x201E they do not.
      if (port >= range.first && port - range.first + width <= range.size) {
        model = range.function->model;
        bar = range.bar;
        offset = port - range.first;
        break;
      }
    }
  }
  if (model == nullptr) return nQXKAL_kStatusInvalidParameter;
  activity::notify();
  // Called after the lock's scope has ended, since the model may take its own locks and come back
  // into this layer.
  const bool ok = write ? model->ioWrite(bar, offset, width, value) : model->ioRead(bar, offset, width, value);
  return ok ? 0 : nQXKAL_kStatusHardwareFault;
}

template <typename T>
nQXKAL_tStatus portRead(uint64_t port, T* value) {
  uint32_t wide = 0;
  const nQXKAL_tStatus result = portAccess(port, sizeof(T), wide, false);
  // A failed read stores all ones in the width of T. The cast is needed because ~ promotes narrow
  // types to int.
  if (value != nullptr) *value = result == 0 ? static_cast<T>(wide) : static_cast<T>(~T{0});
  return result;
}

template <typename T>
nQXKAL_tStatus portWrite(uint64_t port, T value) {
  uint32_t wide = value;
  return portAccess(port, sizeof(T), wide, true);
}

} // namespace

namespace detail {

// A handle is matched by address and never dereferenced, so an unknown or stale one gives null.
// The lock is gone on return: the caller must keep the function from being detached while it uses
// the result.
Function* fromPciHandle(const void* pciDevice) {
  std::shared_lock<std::shared_mutex> guard(gLock);
  for (Function* function : gFunctions) {
    if (&function->pciDevice == pciDevice) return function;
  }
  return nullptr;
}

Function* fromKernelDevice(const void* kernelDevice) {
  std::shared_lock<std::shared_mutex> guard(gLock);
  for (Function* function : gFunctions) {
    if (&function->kernelDevice == kernelDevice) return function;
  }
  return nullptr;
}

uint64_t effectiveDmaMask(const Function* function) {
  return function->dmaMask != 0 ? function->dmaMask : 0xFFFF'FFFFull;
}

uint8_t* barBusToHost(uint64_t address, uint64_t size) {
  std::shared_lock<std::shared_mutex> guard(gLock);
  for (const Region& region : gRegions) {
    // Written as subtractions so that address + size cannot overflow. For a region at 0xE0000000
    // of size 0x1000, address 0xE0000FF0 leaves 0x10 bytes: size 0x10 is found, 0x20 gives null.
    if (address >= region.physical && address - region.physical < region.size &&
        size <= region.size - (address - region.physical)) {
      return region.start + (address - region.physical);
    }
  }
  return nullptr;
}

bool barBusWrite32(uint64_t address, uint32_t value) {
  FunctionModel* model = nullptr;
  unsigned bar = 0;
  uint64_t offset = 0;
  uint8_t* memory = nullptr;
  {
    std::shared_lock<std::shared_mutex> guard(gLock);
    for (const Region& region : gRegions) {
      if (address >= region.physical && address - region.physical + 4 <= region.size) {
        model = region.function->model;
        bar = region.bar;
        offset = address - region.physical;
        memory = region.start + offset;
        // Everything needed is copied by now, so the model is called below without the lock.
        break;
      }
    }
  }
  if (model == nullptr) return false;
  // As a register write of the driver: the model first, then the BAR memory.
  if (!model->memoryWrite(bar, offset, 4, value)) {
    std::memcpy(memory, &value, sizeof value);
  }
  return true;
}

} // namespace detail

// The model is kept by pointer and must outlive the function, which is owned here until detach
// deletes it. Lookups don't find the function before the last step, when its regions, ports and
// entry are added together.
Function* attach(FunctionModel& model) {
  auto* function = new Function;
  function->model = &model;
  // The model is called outside the lock: its configuration space takes the model's own locks, and a
  // model may hold those while it reaches the bus through this layer (a peer-to-peer transfer).
  // Firmware sizes every BAR register first: all ones written, the mask read back.
  for (unsigned bar = 0; bar < 6; ++bar) {
    const uint32_t offset = 0x10 + 4 * bar;
    model.configWrite(offset, 4, 0xFFFFFFFFu);
    uint32_t mask = 0;
    model.configRead(offset, 4, mask);
    function->barSizeMask[bar] = mask;
    // Clears the probe value, so the register does not keep all ones as an address until the real
    // one is written.
    model.configWrite(offset, 4, 0);
  }
  struct Bar {
    uint64_t ports = 0;
    uint64_t size = 0;
    bool wide = false;
  } bars[6];
  for (unsigned bar = 0; bar < 6; ++bar) {
    bars[bar].ports = model.ioBarSize(bar);
    if (bars[bar].ports != 0) continue;
    bars[bar].size = model.barSize(bar);
    // A 64-bit BAR uses two registers. The next slot is skipped and stays zero, so the later
    // loops, which skip the same way, never treat the upper half as a BAR.
    bars[bar].wide = bars[bar].size != 0 && model.barIs64Bit(bar);
    if (bars[bar].wide) ++bar;
  }
  {
    std::unique_lock<std::shared_mutex> guard(gLock);
    // From here until the function is in gFunctions its addresses are in use but not visible
    // there; the count stops a detach from resetting the address cursors meanwhile.
    ++gAttaching;
    for (unsigned bar = 0; bar < 6; ++bar) {
      if (const uint64_t ports = bars[bar].ports) {
        const uint64_t first = alignUp(gNextPort, ports);
        gNextPort = first + ports;
        function->barAddress[bar] = first;
        continue;
      }
      const uint64_t size = bars[bar].size;
      if (size == 0) continue;
      // A reference, so the cursor of the chosen address range moves on for the next attach.
      uint64_t& next = bars[bar].wide ? gNext64 : gNext32;
      // Aligned to the BAR's own size, and to a page at least. With the cursor at 0xE0001000, a
      // BAR of 0x10000 bytes lands at 0xE0010000 and the cursor moves to 0xE0020000.
      const uint64_t physical = alignUp(next, std::max<uint64_t>(size, kPageSize));
      next = physical + std::max<uint64_t>(size, kPageSize);
      function->barAddress[bar] = physical;
      if (bars[bar].wide) ++bar;
    }
  }
  for (unsigned bar = 0; bar < 6; ++bar) {
    if (bars[bar].ports == 0 && bars[bar].size == 0) continue;
    // The low word goes in the BAR's own register and the high word in the next: 0x4000000000 is
    // written as 0x00000000, then 0x40.
    model.configWrite(0x10 + 4 * bar, 4, static_cast<uint32_t>(function->barAddress[bar]));
    if (bars[bar].wide && bar < 5) {
      model.configWrite(0x10 + 4 * (bar + 1), 4, static_cast<uint32_t>(function->barAddress[bar] >> 32));
      ++bar;
    }
  }
  // Firmware enables memory and I/O decoding.
  uint32_t command = 0;
  model.configRead(0x04, 2, command);
  model.configWrite(0x04, 2, command | 0x3);
  // Built before the lock is taken because barMemory calls the model.
  std::vector<Region> regions;
  for (unsigned bar = 0; bar < 6; ++bar) {
    if (bars[bar].ports != 0 || bars[bar].size == 0) continue;
    regions.push_back(Region{model.barMemory(bar), bars[bar].size, function->barAddress[bar], function, bar});
    if (bars[bar].wide) ++bar;
  }
  std::unique_lock<std::shared_mutex> guard(gLock);
  for (unsigned bar = 0; bar < 6; ++bar) {
    if (bars[bar].ports != 0) gPorts.push_back(PortRange{function->barAddress[bar], bars[bar].ports, function, bar});
  }
  gRegions.insert(gRegions.end(), regions.begin(), regions.end());
  gFunctions.push_back(function);
  // Lowered under the same lock that adds the function, so a detach sees the attach either as
  // pending or as done.
  --gAttaching;
  return function;
}

// Regions and ports go first because they point to the function. The caller makes sure that no
// access, interrupt or handle lookup is still using it, since it is deleted at the end.
void detach(Function* function) {
  if (function == nullptr) return;
  std::unique_lock<std::shared_mutex> guard(gLock);
  gRegions.erase(std::remove_if(gRegions.begin(), gRegions.end(),
                                [function](const Region& region) { return region.function == function; }),
                 gRegions.end());
  gPorts.erase(std::remove_if(gPorts.begin(), gPorts.end(),
                              [function](const PortRange& range) { return range.function == function; }),
               gPorts.end());
  gFunctions.erase(std::remove(gFunctions.begin(), gFunctions.end(), function), gFunctions.end());
  // Addresses start over only when no function is left and none is being attached; otherwise a new
  // BAR could be given an address that is still in use.
  if (gFunctions.empty() && gAttaching == 0) {
    gNext32 = kBar32Base;
    gNext64 = kBar64Base;
    gNextPort = kFirstPort;
    gNextMsi = kFirstMsiNumber;
  }
  delete function;
}

// The record's two device handles point into the function and are good only until it is detached.
// Config fields that the model fails to read come out as all ones.
nQXKAL200_tPCIFunction describe(const Function* constFunction) {
  auto* function = const_cast<Function*>(constFunction);
  nQXKAL200_tPCIFunction record;
  std::memset(&record, 0, sizeof record);
  record.kernelDevice = &function->kernelDevice;
  record.pciDevice = &function->pciDevice;
  record.vendorId = static_cast<uint16_t>(configRead(function, 0x00, 2));
  record.deviceId = static_cast<uint16_t>(configRead(function, 0x02, 2));
  record.revision = static_cast<uint8_t>(configRead(function, 0x08, 1));
  // The 32-bit word at 0x08 has the revision in its low byte and the class code above it:
  // 0x030000A1 gives class 0x030000.
  record.classCode = configRead(function, 0x08, 4) >> 8;
  record.subsystemVendorId = static_cast<uint16_t>(configRead(function, 0x2C, 2));
  record.subsystemId = static_cast<uint16_t>(configRead(function, 0x2E, 2));
  const Location location = function->model->location();
  record.bus = location.bus;
  record.device = location.device;
  record.function = location.function;
  record.interruptLine = function->model->interruptLine();
  for (unsigned bar = 0; bar < 6; ++bar) {
    record.barWords[bar] = configRead(function, 0x10 + 4 * bar, 4);
    record.barSizeMasks[bar] = function->barSizeMask[bar];
  }
  for (unsigned bar = 0; bar < 6; ++bar) {
    if (const uint64_t ports = function->model->ioBarSize(bar)) {
      // Flag 2 marks a port range and 1 a memory BAR; absent BARs and upper halves keep the 0 from
      // the memset.
      record.bars[bar] = {function->barAddress[bar], ports, 2, 0};
      continue;
    }
    const uint64_t size = function->model->barSize(bar);
    if (size == 0) continue;
    record.bars[bar].address = function->barAddress[bar];
    record.bars[bar].size = size;
    record.bars[bar].flags = 1;
    if (function->model->barIs64Bit(bar)) ++bar;
  }
  record.configSpaceSize = function->model->configSpaceSize();
  return record;
}

// Needs no lock: the addresses are written in attach before the function is published and don't
// change afterwards. A bar above 5 gives 0.
uint64_t barAddress(const Function* function, unsigned bar) { return bar < 6 ? function->barAddress[bar] : 0; }

uint64_t dmaMask(const Function* function) {
  std::shared_lock<std::shared_mutex> guard(gLock);
  return function->dmaMask;
}

bool msiGranted(const Function* function) {
  std::shared_lock<std::shared_mutex> guard(gLock);
  return function->msi;
}

// Once MSI is granted its number replaces the legacy line. The line is asked of the model only
// after the lock is released.
uint32_t interruptNumber(const Function* function) {
  {
    std::shared_lock<std::shared_mutex> guard(gLock);
    if (function->msi) return function->msiNumber;
  }
  return function->model->interruptLine();
}

bool raiseInterrupt(const Function* function) {
  const uint32_t number = interruptNumber(function);
  std::vector<Reservation> reservations;
  {
    std::lock_guard<std::mutex> guard(gInterruptLock);
    auto found = gReservations.find(number);
    if (found == gReservations.end() || found->second.empty()) return false;
    // Routines run from this copy, so they can change the reservations without upsetting the loop.
    reservations = found->second;
    // Counted under the same lock as the copy: a relinquish either removes its service before the
    // copy is made or sees this delivery and waits for it.
    ++gInFlight[number];
  }
  bool claimed = false;
  ++tInsideRoutine;
  // Interrupt routines run at interrupt level: nothing in them may block.
  const uintptr_t level = kalsim::detail::raiseLevel(kalsim::detail::kLevelInterrupt);
  for (const Reservation& reservation : reservations) {
    // Every service on the number is called, even after one has claimed the interrupt, since
    // sharers may have work pending at the same time.
    if (reservation.service->routine(reservation.service->context) != 0) claimed = true;
  }
  kalsim::detail::restoreLevel(level);
  --tInsideRoutine;
  {
    std::lock_guard<std::mutex> guard(gInterruptLock);
    // Waiters for different numbers share one condition variable, so all are woken and each checks
    // its own count.
    if (--gInFlight[number] == 0) gInterruptIdle.notify_all();
  }
  return claimed;
}

bool interruptReserved(uint32_t number) {
  std::lock_guard<std::mutex> guard(gInterruptLock);
  auto found = gReservations.find(number);
  // Relinquishing the last service leaves an empty list in the map, so finding the number is not
  // enough.
  return found != gReservations.end() && !found->second.empty();
}

uint64_t liveKernelMappings() {
  std::shared_lock<std::shared_mutex> guard(gLock);
  return gKernelMappings;
}

// Checked when a mask is set; masks that functions already have stay as they are.
void setMaxDmaMaskBits(unsigned bits) {
  std::unique_lock<std::shared_mutex> guard(gLock);
  gMaxDmaMaskBits = bits;
}

void setMsiAvailable(bool available) {
  std::unique_lock<std::shared_mutex> guard(gLock);
  gMsiAvailable = available;
}

// Restores the two settings only; attached functions keep their masks and MSI numbers.
void resetSettings() {
  std::unique_lock<std::shared_mutex> guard(gLock);
  gMaxDmaMaskBits = 64;
  gMsiAvailable = true;
}

} // namespace kalsim::pci

using kalsim::FaultPoint;
using kalsim::pci::Function;
namespace pcidetail = kalsim::pci::detail;

extern "C" {

nQXKAL_tStatus nQXKAL100_pciConfigRead8(void* pciDevice, uint32_t offset, uint8_t* value) {
  uint32_t wide = 0;
  const nQXKAL_tStatus result = kalsim::pci::configAccess(pciDevice, offset, 1, &wide, false);
  // A failed read gives 0xFF, as an absent device would, and a null value just drops the result.
  // The 16- and 32-bit forms do the same in their widths.
  if (value != nullptr) *value = result == 0 ? static_cast<uint8_t>(wide) : 0xFF;
  return result;
}

nQXKAL_tStatus nQXKAL100_pciConfigRead16(void* pciDevice, uint32_t offset, uint16_t* value) {
  uint32_t wide = 0;
  const nQXKAL_tStatus result = kalsim::pci::configAccess(pciDevice, offset, 2, &wide, false);
  if (value != nullptr) *value = result == 0 ? static_cast<uint16_t>(wide) : 0xFFFF;
  return result;
}

nQXKAL_tStatus nQXKAL100_pciConfigRead32(void* pciDevice, uint32_t offset, uint32_t* value) {
  uint32_t wide = 0;
  const nQXKAL_tStatus result = kalsim::pci::configAccess(pciDevice, offset, 4, &wide, false);
  if (value != nullptr) *value = result == 0 ? wide : 0xFFFFFFFFu;
  return result;
}

nQXKAL_tStatus nQXKAL100_pciConfigWrite8(void* pciDevice, uint32_t offset, uint8_t value) {
  uint32_t wide = value;
  return kalsim::pci::configAccess(pciDevice, offset, 1, &wide, true);
}

nQXKAL_tStatus nQXKAL100_pciConfigWrite16(void* pciDevice, uint32_t offset, uint16_t value) {
  uint32_t wide = value;
  return kalsim::pci::configAccess(pciDevice, offset, 2, &wide, true);
}

nQXKAL_tStatus nQXKAL100_pciConfigWrite32(void* pciDevice, uint32_t offset, uint32_t value) {
  uint32_t wide = value;
  return kalsim::pci::configAccess(pciDevice, offset, 4, &wide, true);
}

nQXKAL_tStatus nQXKAL100_enumeratePCIBuses(nQXKAL100_tPCIBridgeVisitor visitor, void* context) {
  if (visitor == nullptr) return nQXKAL_kStatusInvalidParameter;
  std::vector<kalsim::pci::Bridge> bridges;
  {
    std::shared_lock<std::shared_mutex> guard(kalsim::pci::gLock);
    for (Function* function : kalsim::pci::gFunctions) {
      for (const kalsim::pci::Bridge& bridge : function->model->bridges()) {
        // Functions behind the same bridge may each report it. Bridges are compared by domain,
        // bus, device and function, and the first report is kept.
        const bool known = std::any_of(bridges.begin(), bridges.end(), [&](const kalsim::pci::Bridge& other) {
          return other.domain == bridge.domain && other.bus == bridge.bus && other.device == bridge.device &&
                 other.function == bridge.function;
        });
        if (!known) bridges.push_back(bridge);
      }
    }
  }
  // Gives the visitor an order by location that doesn't depend on the order in which functions
  // were attached.
  std::stable_sort(bridges.begin(), bridges.end(), [](const kalsim::pci::Bridge& a, const kalsim::pci::Bridge& b) {
    if (a.domain != b.domain) return a.domain < b.domain;
    if (a.bus != b.bus) return a.bus < b.bus;
    if (a.device != b.device) return a.device < b.device;
    return a.function < b.function;
  });
  for (const kalsim::pci::Bridge& bridge : bridges) {
    nQXKAL100_tPCIBridge record;
    std::memset(&record, 0, sizeof record);
    record.domain = bridge.domain;
    record.bus = bridge.bus;
    record.device = bridge.device;
    record.function = bridge.function;
    record.secondaryBus = bridge.secondaryBus;
    record.subordinateBus = bridge.subordinateBus;
    // A visitor that returns 0 ends the walk early, and the call still succeeds. The lock is
    // already released, so the visitor may call back into this layer.
    if (visitor(&record, context) == 0) break;
  }
  return 0;
}

int32_t nQXKAL240_getPCIDomain(void* pciDevice) {
  Function* function = pcidetail::fromPciHandle(pciDevice);
  // -1 stands for an unknown handle; it is not taken for domain 0.
  return function != nullptr ? function->model->location().domain : -1;
}

int32_t nQXKAL1_getDeviceNUMANode(void* kernelDevice) {
  (void)kernelDevice;
  return -1;
}

nQXKAL_tStatus nQXKAL220_pciSetDMAMask(void* pciDevice, uint64_t mask) {
  Function* function = pcidetail::fromPciHandle(pciDevice);
  if (function == nullptr || mask == 0) return nQXKAL_kStatusInvalidParameter;
  // Position of the highest set bit: 0xFFFFFFFF has 32 leading zeros, so 32 bits. The count is
  // undefined for 0, which is why a zero mask is refused above.
  const unsigned bits = 64 - static_cast<unsigned>(__builtin_clzll(mask));
  std::unique_lock<std::shared_mutex> guard(kalsim::pci::gLock);
  if (bits > kalsim::pci::gMaxDmaMaskBits) return nQXKAL_kStatusNotSupported;
  function->dmaMask = mask;
  return 0;
}

nQXKAL_tStatus nQXKAL230_pciRequestMSI(void* pciDevice, uint32_t count, const char* name, uint32_t* interruptNumber) {
  (void)name;
  Function* function = pcidetail::fromPciHandle(pciDevice);
  if (function == nullptr || count != 1) return nQXKAL_kStatusInvalidParameter;
  // Looked up before the lock is taken, because the walk reads the model's configuration space.
  const uint32_t capability = kalsim::pci::findCapability(function, 0x05);
  bool enable = false;
  uint32_t number = 0;
  {
    std::unique_lock<std::shared_mutex> guard(kalsim::pci::gLock);
    if (!kalsim::pci::gMsiAvailable || capability == 0) return nQXKAL_kStatusNotSupported;
    // A second request changes nothing and returns the number already given, which stays with the
    // function until it is detached.
    if (!function->msi) {
      function->msi = true;
      function->msiNumber = kalsim::pci::gNextMsi++;
      enable = true;
    }
    number = function->msiNumber;
  }
  // The capability is written outside the lock, as every call into the model.
  if (enable) {
    uint32_t control = 0;
    function->model->configRead(capability + 2, 2, control);
    // Bits 4 to 6 of the control word select how many messages are enabled; cleared, they mean
    // one. Bit 0 turns MSI on. For example 0x00A0 becomes 0x0081.
    function->model->configWrite(capability + 2, 2, (control & ~0x70u) | 0x1u);
  }
  if (interruptNumber != nullptr) *interruptNumber = number;
  return 0;
}

nQXKAL_tStatus nQXKAL1400_reserveInterrupt(uint32_t interruptNumber, nQXKAL_tInterruptService* service,
                                           const char* name, uint32_t flags) {
  (void)name;
  int32_t code = 0;
  // Checked before the fault point, so an invalid request does not count as a call through it.
  if (service == nullptr || service->routine == nullptr || interruptNumber == 0) return nQXKAL_kStatusInvalidParameter;
  if (kalsim::faults::shouldFail(FaultPoint::InterruptReservation, &code)) return code;
  std::lock_guard<std::mutex> guard(kalsim::pci::gInterruptLock);
  std::vector<kalsim::pci::Reservation>& list = kalsim::pci::gReservations[interruptNumber];
  for (const kalsim::pci::Reservation& reservation : list) {
    if (reservation.service == service) return nQXKAL_kStatusAlreadyActive;
    // Bit 0 of flags allows sharing, and both sides must set it: 1 joins 1, but 0 joining 1, or 1
    // joining 0, is busy.
    if ((reservation.flags & 1) == 0 || (flags & 1) == 0) return nQXKAL_kStatusBusy;
  }
  list.push_back(kalsim::pci::Reservation{service, flags});
  return 0;
}

void nQXKAL100_relinquishInterrupt(uint32_t interruptNumber, nQXKAL_tInterruptService* service) {
  std::unique_lock<std::mutex> guard(kalsim::pci::gInterruptLock);
  auto found = kalsim::pci::gReservations.find(interruptNumber);
  if (found == kalsim::pci::gReservations.end()) return;
  std::vector<kalsim::pci::Reservation>& list = found->second;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [service](const kalsim::pci::Reservation& reservation) { return reservation.service == service; }),
             list.end());
  // A routine that is running finishes before the service record may go (unless it is the caller).
  if (kalsim::pci::tInsideRoutine == 0) {
    // The wait releases gInterruptLock, so running deliveries can finish and lower the count. The
    // service is already off the list, so later deliveries don't call it.
    kalsim::pci::gInterruptIdle.wait(guard, [interruptNumber] { return kalsim::pci::gInFlight[interruptNumber] == 0; });
  }
}

void* nQXKAL230_mapPhysicalToKernel(uint64_t physicalAddress, uint64_t size, uint32_t cached) {
  (void)cached;
  if (kalsim::faults::shouldFail(FaultPoint::PhysicalMapping)) return nullptr;
  std::unique_lock<std::shared_mutex> guard(kalsim::pci::gLock);
  for (const kalsim::pci::Region& region : kalsim::pci::gRegions) {
    // The whole range must lie in one BAR, and a size of 0 is refused. The result points straight
    // into the BAR's memory, so register accesses through it find their region again.
    if (size != 0 && physicalAddress >= region.physical && physicalAddress - region.physical <= region.size &&
        size <= region.size - (physicalAddress - region.physical)) {
      ++kalsim::pci::gKernelMappings;
      return region.start + (physicalAddress - region.physical);
    }
  }
  return nullptr;
}

void nQXKAL230_unmapPhysicalFromKernel(void* address, uint32_t cached) {
  (void)cached;
  if (address == nullptr) return;
  std::unique_lock<std::shared_mutex> guard(kalsim::pci::gLock);
  // Only a total is kept, not the single mappings: any non-null address lowers it, and it stops at
  // 0.
  if (kalsim::pci::gKernelMappings > 0) --kalsim::pci::gKernelMappings;
}

uint8_t nQXKAL100_memoryRead8(const volatile void* address) { return kalsim::pci::readRegister<uint8_t>(address); }
uint16_t nQXKAL100_memoryRead16(const volatile void* address) { return kalsim::pci::readRegister<uint16_t>(address); }
uint32_t nQXKAL100_memoryRead32(const volatile void* address) { return kalsim::pci::readRegister<uint32_t>(address); }
// The type of value picks the access width in these write forms; the read forms name it.
void nQXKAL100_memoryWrite8(volatile void* address, uint8_t value) { kalsim::pci::writeRegister(address, value); }
void nQXKAL100_memoryWrite16(volatile void* address, uint16_t value) { kalsim::pci::writeRegister(address, value); }
void nQXKAL100_memoryWrite32(volatile void* address, uint32_t value) { kalsim::pci::writeRegister(address, value); }
void nQXKAL100_memoryWrite64(volatile void* address, uint64_t value) { kalsim::pci::writeMemory64(address, value); }

// The width follows from the pointer's type here and from the value's type in the write forms, so
// changing a parameter type changes the size of the access.
nQXKAL_tStatus nQXKAL100_portRead8(uint64_t port, uint8_t* value) { return kalsim::pci::portRead(port, value); }
nQXKAL_tStatus nQXKAL100_portRead16(uint64_t port, uint16_t* value) { return kalsim::pci::portRead(port, value); }
nQXKAL_tStatus nQXKAL100_portRead32(uint64_t port, uint32_t* value) { return kalsim::pci::portRead(port, value); }
nQXKAL_tStatus nQXKAL100_portWrite8(uint64_t port, uint8_t value) { return kalsim::pci::portWrite(port, value); }
nQXKAL_tStatus nQXKAL100_portWrite16(uint64_t port, uint16_t value) { return kalsim::pci::portWrite(port, value); }
nQXKAL_tStatus nQXKAL100_portWrite32(uint64_t port, uint32_t value) { return kalsim::pci::portWrite(port, value); }

} // extern "C"
