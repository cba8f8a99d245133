// User mode as the platform layer sees it: copies of ioctl buffers within the memory the caller
// placed, registered device interfaces and properties, open files and their requests, user memory
// maps.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "fault_points.h"
#include "internal.h"
#include "kalsim/kalsim.h"
#include "kalsim/dma.h"
#include "kalsim/user.h"

namespace kalsim::user {
namespace {

// Plays the user side of a driver: a File calls the entry points of the registered driver record,
// and the C functions at the end are the services through which interfaces, properties, buffer
// copies and map ranges come back. A registered interface supplies the context with which
// File::open starts; the driver may replace it, and every later call on that file passes the
// result until close. While a request, read or write runs, its buffers are listed as placed
// memory, against which the copy functions check their addresses. The registries and the map
// counters share one lock, the placed ranges have another.
constexpr uint64_t kPageSize = 4096;
constexpr uint64_t kUserMapBase = 0x7F00'0000'0000ull;

struct Interface {
  InterfaceInfo info;
};

struct Property {
  PropertyInfo info;
};

// Guards both registries and the two map counters below. It is not recursive and the registration
// functions take it, so it must not be held during a call into the driver that may register
// something.
std::mutex gLock;
// Each entry is allocated on its own because its address is the handle given out: growth of the
// vector moves the pointers, never the entries, so handles stay valid until unregistered.
std::vector<std::unique_ptr<Interface>> gInterfaces;
std::vector<std::unique_ptr<Property>> gProperties;
uint64_t gNextUserAddress = kUserMapBase;
uint64_t gNextMapId = 1;

nQXKAL200_tDriverRecord* driver() { return registeredDriver(); }

// Placed caller memory as [start, end) ranges; ranges may overlap (a buffer given as input and output).
std::mutex gPlacedLock;
std::vector<std::pair<uint64_t, uint64_t>> gPlaced;
// How many ranges gPlaced holds, changed under gPlacedLock: a copy while none is placed (every
// caller of a program that places none) checks nothing and need not take the lock.
std::atomic<size_t> gPlacedCount{0};

} // namespace

PlacedMemory::PlacedMemory(const void* data, uint64_t size) : start_(address(data)), end_(address(data) + size) {
  // Null or empty memory is not listed; the destructor makes the same test, so it looks only for
  // ranges that were really added.
  if (data == nullptr || size == 0) return;
  std::lock_guard<std::mutex> guard(gPlacedLock);
  gPlaced.emplace_back(start_, end_);
  gPlacedCount.store(gPlaced.size());
}

PlacedMemory::~PlacedMemory() {
  if (start_ == 0 || start_ == end_) return;
  std::lock_guard<std::mutex> guard(gPlacedLock);
  // Two live objects may have listed the same range. Only one equal entry is removed here, so the
  // range stays listed until the last of them is gone.
  const auto found = std::find(gPlaced.begin(), gPlaced.end(), std::make_pair(start_, end_));
  if (found != gPlaced.end()) gPlaced.erase(found);
  gPlacedCount.store(gPlaced.size());
}

namespace {

// reachable with some memory placed.
bool reachablePlaced(uint64_t address, uint64_t size) {
  std::lock_guard<std::mutex> guard(gPlacedLock);
  bool inside = false;
  for (const auto& [start, end] : gPlaced) {
    // With [0x1000, 0x1100) placed, 16 bytes at 0x10F0 fit exactly, while 17 bytes are refused
    // unless another range holds them all. Comparing the size with end - address avoids the
    // overflow that address + size could have.
    if (address < start || address >= end) continue;
    if (size <= end - address) return true;
    inside = true;
  }
  // An address inside no placed range is accepted unchecked, since nothing is known of that
  // memory. Only one that starts inside a range and fits in none is refused.
  return !inside;
}

// The copies' check, in line: with nothing placed it is one load.
inline bool reachableHere(uint64_t address, uint64_t size) {
  return gPlacedCount.load() == 0 || reachablePlaced(address, size);
}

} // namespace

bool reachable(uint64_t address, uint64_t size) { return reachableHere(address, size); }

std::vector<InterfaceInfo> interfaces() {
  std::lock_guard<std::mutex> guard(gLock);
  std::vector<InterfaceInfo> result;
  for (const auto& entry : gInterfaces) result.push_back(entry->info);
  return result;
}

std::vector<PropertyInfo> properties() {
  std::lock_guard<std::mutex> guard(gLock);
  std::vector<PropertyInfo> result;
  for (const auto& entry : gProperties) result.push_back(entry->info);
  return result;
}

std::optional<PropertyInfo> findProperty(uint32_t kind, const std::string& name) {
  std::lock_guard<std::mutex> guard(gLock);
  for (const auto& entry : gProperties) {
    // The first match in order of registration wins. The caller gets a copy, which stays usable
    // after the property is unregistered.
    if (entry->info.kind == kind && entry->info.name == name) return entry->info;
  }
  return std::nullopt;
}

// ---- Files ----------------------------------------------------------------------------------------

struct File::Mapping {
  uint64_t id;
  nQXKAL220_tUserMemMap map;
  void* record;
};

File::~File() {
  if (open_) close();
}

int32_t File::open(const std::string& interfaceName) {
  if (open_) return nQXKAL_kStatusAlreadyActive;
  void* context = nullptr;
  {
    std::lock_guard<std::mutex> guard(gLock);
    auto found = std::find_if(gInterfaces.begin(), gInterfaces.end(),
                              [&](const auto& entry) { return entry->info.name == interfaceName; });
    if (found == gInterfaces.end()) return nQXKAL_kStatusNotPresent;
    // The context is copied out so that the lock is released before the driver's open runs.
    context = (*found)->info.context;
  }
  nQXKAL200_tDriverRecord* record = driver();
  if (record == nullptr || record->open == nullptr) return nQXKAL_kStatusNotPresent;
  context_ = context;
  // The driver gets the address of context_, which holds the interface's context on entry, and may
  // put its own per-file context there. Any result of zero or more counts as opened, and is
  // returned as it is.
  const int32_t result = record->open(this, &context_);
  open_ = result >= 0;
  if (!open_) context_ = nullptr;
  return result;
}

int32_t File::ioctl(uint32_t code, uint64_t argument) {
  if (!open_) return nQXKAL_kStatusNotInitialized;
  return driver()->ioctl(context_, code, argument);
}

int32_t File::request(uint32_t code, const void* input, uint32_t inputSize, void* output, uint32_t outputSize,
                      uint32_t* bytesReturned) {
  // The descriptor carries the caller's initial bytesReturned in, and the driver's value is read
  // back from it even when the ioctl fails.
  RequestDescriptor descriptor{address(input), address(output), inputSize, outputSize,
                               bytesReturned != nullptr ? *bytesReturned : 0, 0};
  // The descriptor is placed too, because the driver receives only its address and has to copy it
  // in. The ranges are dropped when the function returns, on every result.
  const PlacedMemory placed[] = {{&descriptor, sizeof descriptor}, {input, inputSize}, {output, outputSize}};
  const int32_t result = ioctl(code, address(&descriptor));
  if (bytesReturned != nullptr) *bytesReturned = descriptor.bytesReturned;
  return result;
}

int32_t File::createNotifier(uint64_t cookie, uint32_t port, uint32_t notifierId) {
  NotifierBlock block{cookie, port, notifierId};
  return ioctl(kCreateNotifierCode, address(&block));
}

// The argument is the id itself, not the address of a block as in createNotifier.
int32_t File::destroyNotifier(uint32_t notifierId) { return ioctl(kDestroyNotifierCode, notifierId); }

int32_t File::read(void* buffer, uint64_t size, uint64_t* bytes) {
  if (!open_) return nQXKAL_kStatusNotInitialized;
  // Starting at zero means a driver that fails before setting the count is reported as having
  // moved nothing.
  uint64_t transferred = 0;
  const PlacedMemory placed(buffer, size);
  const int32_t result = driver()->read(context_, address(buffer), size, nullptr, &transferred);
  if (bytes != nullptr) *bytes = transferred;
  return result;
}

int32_t File::write(const void* buffer, uint64_t size, uint64_t* bytes) {
  if (!open_) return nQXKAL_kStatusNotInitialized;
  uint64_t transferred = 0;
  const PlacedMemory placed(buffer, size);
  const int32_t result = driver()->write(context_, address(buffer), size, nullptr, &transferred);
  if (bytes != nullptr) *bytes = transferred;
  return result;
}

int32_t File::map(uint64_t size, uint32_t accessMode, uint16_t value, uint64_t* mapId) {
  if (!open_) return nQXKAL_kStatusNotInitialized;
  // The mapping lives on the heap because the driver is handed pointers into it, which must not
  // move when mappings_ grows.
  auto* mapping = new Mapping;
  mapping->map.size = size;
  mapping->map.accessMode = accessMode;
  mapping->record = nullptr;
  {
    std::lock_guard<std::mutex> guard(gLock);
    mapping->id = gNextMapId++;
    mapping->map.virtualAddress = gNextUserAddress;
    // Rounds the size up to whole pages and adds one page as a gap between maps: 5000 bytes
    // advance the address by 3 pages, 12288 bytes, of which 2 are the map's. The address and the
    // id are not given back if the driver refuses, so neither is reused.
    gNextUserAddress += (size + 2 * kPageSize - 1) / kPageSize * kPageSize;
  }
  uint8_t mapped = 0;
  const int32_t result = driver()->mapMemory(context_, value, &mapping->map, &mapped, &mapping->record);
  // Success needs both a result that is not negative and the mapped flag. A driver that returns
  // success but leaves the flag at 0 yields the generic error, and no mapping is kept.
  if (result < 0 || mapped == 0) {
    delete mapping;
    return result < 0 ? result : nQXKAL_kStatusGeneric;
  }
  mappings_.push_back(mapping);
  if (mapId != nullptr) *mapId = mapping->id;
  return result;
}

int32_t File::unmap(uint64_t mapId) {
  auto found = std::find_if(mappings_.begin(), mappings_.end(), [mapId](Mapping* m) { return m->id == mapId; });
  if (found == mappings_.end()) return nQXKAL_kStatusNotPresent;
  Mapping* mapping = *found;
  // Taken off the list before the driver is called, but freed only afterwards, so the map the
  // driver was given still exists while it unmaps.
  mappings_.erase(found);
  driver()->unmapMemory(mapping->record);
  delete mapping;
  return 0;
}

uint64_t File::mappedAddress(uint64_t mapId) const {
  for (const Mapping* mapping : mappings_) {
    if (mapping->id == mapId) return mapping->map.virtualAddress;
  }
  // Zero can stand for an unknown id because addresses are handed out from kUserMapBase upwards.
  return 0;
}

// A map without a file or a driver call behind it, at a fixed address and with no ranges yet, for
// passing straight to the mapping functions below.
MapRequest::MapRequest(uint64_t size, uint32_t accessMode)
    : map_(new nQXKAL220_tUserMemMap{size, accessMode, 0x7F0000000000ull, {}}) {}

MapRequest::~MapRequest() { delete map_; }

std::vector<MappedRange> MapRequest::ranges() const {
  std::vector<MappedRange> result;
  for (const auto& range : map_->ranges) {
    result.push_back(MappedRange{range.physical, range.pageList, range.firstPage, range.physicalAddress,
                                 range.pageCount, range.uncached});
  }
  return result;
}

std::vector<MappedRange> File::mappedRanges(uint64_t mapId) const {
  std::vector<MappedRange> result;
  for (const Mapping* mapping : mappings_) {
    if (mapping->id != mapId) continue;
    for (const auto& range : mapping->map.ranges) {
      result.push_back(MappedRange{range.physical, range.pageList, range.firstPage, range.physicalAddress,
                                   range.pageCount, range.uncached});
    }
  }
  return result;
}

void File::close() {
  if (!open_) return;
  while (!mappings_.empty()) unmap(mappings_.back()->id);
  // The maps go first, while the driver's context is still open, as the loop above relies on unmap
  // to shorten the list. The context is cleared only after the driver's close has received it.
  open_ = false;
  driver()->close(context_);
  context_ = nullptr;
}

} // namespace kalsim::user

using kalsim::FaultPoint;
namespace usr = kalsim::user;

extern "C" {

nQXKAL_tStatus nQXKAL100_replicateInboundIOControlBuffer(void* destination, uint64_t userAddress, uint32_t size) {
  int32_t code = 0;
  // An injected fault comes before every other test, so it also fails a copy of zero bytes.
  // Without one, a zero size succeeds even with null addresses.
  if (kalsim::faults::detail::fails(FaultPoint::CopyFromCaller, &code)) return code;
  if (size == 0) return 0;
  if (destination == nullptr || userAddress == 0 || !usr::reachableHere(userAddress, size)) {
    return nQXKAL_kStatusInvalidParameter;
  }
  std::memcpy(destination, reinterpret_cast<const void*>(userAddress), size);
  return 0;
}

nQXKAL_tStatus nQXKAL100_replicateOutboundIOControlBuffer(uint64_t userAddress, const void* source, uint32_t size) {
  int32_t code = 0;
  if (kalsim::faults::detail::fails(FaultPoint::CopyToCaller, &code)) return code;
  if (size == 0) return 0;
  if (source == nullptr || userAddress == 0 || !usr::reachableHere(userAddress, size)) {
    return nQXKAL_kStatusInvalidParameter;
  }
  std::memcpy(reinterpret_cast<void*>(userAddress), source, size);
  return 0;
}

uint64_t nQXKAL220_tUserMemMap_getSize(const nQXKAL220_tUserMemMap* map) { return map != nullptr ? map->size : 0; }

uint32_t nQXKAL220_tUserMemMap_getAccessMode(const nQXKAL220_tUserMemMap* map) {
  return map != nullptr ? map->accessMode : 0;
}

uint64_t nQXKAL220_tUserMemMap_getVirtualAddress(const nQXKAL220_tUserMemMap* map) {
  return map != nullptr ? map->virtualAddress : 0;
}

nQXKAL_tStatus nQXKAL220_tUserMemMap_mapPageList(nQXKAL220_tUserMemMap* map, const nQXKAL220_tPageList* pageList,
                                                 uint64_t firstPage, uint64_t pageCount) {
  if (map == nullptr || !kalsim::dma::detail::isLive(pageList) || pageCount == 0) return nQXKAL_kStatusInvalidParameter;
  int32_t code = 0;
  if (kalsim::faults::shouldFail(FaultPoint::UserMapping, &code)) return code;
  const uint64_t listPages = kalsim::dma::pageCount(pageList);
  const uint64_t mapPages = (map->size + usr::kPageSize - 1) / usr::kPageSize;
  // firstPage is tested first so that the subtraction cannot wrap. In a list of 8 pages, 2 pages
  // from page 6 fit and 3 do not. The count must also fit the map's size rounded up to pages: a
  // map of 5000 bytes takes at most 2.
  if (firstPage >= listPages || pageCount > listPages - firstPage || pageCount > mapPages) {
    return nQXKAL_kStatusInvalidParameter;
  }
  // The range keeps the pointer to the page list, not a copy of its pages.
  map->ranges.push_back({false, pageList, firstPage, 0, pageCount, false});
  return 0;
}

nQXKAL_tStatus nQXKAL230_tUserMemMap_mapPhysicalAddress(nQXKAL220_tUserMemMap* map, uint64_t physicalAddress,
                                                        uint64_t pageCount, uint32_t uncached) {
  // The physical address must start on a page boundary, as ranges are counted in whole pages.
  // These argument tests come before the fault point, so an invalid call does not reach it.
  if (map == nullptr || pageCount == 0 || physicalAddress % usr::kPageSize != 0) return nQXKAL_kStatusInvalidParameter;
  int32_t code = 0;
  if (kalsim::faults::shouldFail(FaultPoint::UserMapping, &code)) return code;
  const uint64_t mapPages = (map->size + usr::kPageSize - 1) / usr::kPageSize;
  if (pageCount > mapPages) return nQXKAL_kStatusInvalidParameter;
  map->ranges.push_back({true, nullptr, 0, physicalAddress, pageCount, uncached != 0});
  return 0;
}

void* nQXKAL240_registerDeviceInterface(void* kernelDriver, void* kernelDevice, const char* name, uint32_t index,
                                        void* context) {
  if (kernelDriver == nullptr || name == nullptr || name[0] == '\0') return nullptr;
  if (kalsim::faults::shouldFail(FaultPoint::InterfaceRegistration)) return nullptr;
  std::lock_guard<std::mutex> guard(usr::gLock);
  auto entry = std::make_unique<usr::Interface>();
  // The entry stores its own address as the handle. Names are not tested for duplicates;
  // File::open takes the interface registered first.
  entry->info = usr::InterfaceInfo{entry.get(), name, index, kernelDevice, context, false};
  void* handle = entry.get();
  usr::gInterfaces.push_back(std::move(entry));
  return handle;
}

void nQXKAL200_unregisterDeviceInterface(void* interfaceHandle) {
  std::lock_guard<std::mutex> guard(usr::gLock);
  // A handle that is not registered removes nothing. Files already opened through the interface
  // keep the context they hold.
  usr::gInterfaces.erase(std::remove_if(usr::gInterfaces.begin(), usr::gInterfaces.end(),
                                        [interfaceHandle](const auto& entry) { return entry.get() == interfaceHandle; }),
                         usr::gInterfaces.end());
}

nQXKAL_tStatus nQXKAL240_sendUserSpaceAddEvent(void* interfaceHandle) {
  std::lock_guard<std::mutex> guard(usr::gLock);
  for (const auto& entry : usr::gInterfaces) {
    if (entry.get() == interfaceHandle) {
      // The event is only recorded, for interfaces() to report.
      entry->info.addEventSent = true;
      return 0;
    }
  }
  return nQXKAL_kStatusNotPresent;
}

void* nQXKAL200_registerProperty(uint32_t kind, void* owner, const char* name, const void* value, int32_t size) {
  // A negative size has to be refused here, since as a vector length it would turn into a huge
  // unsigned count.
  if (name == nullptr || size < 0) return nullptr;
  if (kalsim::faults::shouldFail(FaultPoint::PropertyRegistration)) return nullptr;
  std::lock_guard<std::mutex> guard(usr::gLock);
  auto entry = std::make_unique<usr::Property>();
  // A null value (an absent text) is published as that many zero bytes.
  const auto* bytes = static_cast<const uint8_t*>(value);
  // The value is copied, so the owner may change or free its buffer after registering without
  // altering the published property.
  std::vector<uint8_t> copy = bytes != nullptr ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>(size, 0);
  entry->info = usr::PropertyInfo{entry.get(), kind, owner, name, std::move(copy)};
  void* handle = entry.get();
  usr::gProperties.push_back(std::move(entry));
  return handle;
}

void nQXKAL200_unregisterProperty(void* propertyHandle) {
  if (propertyHandle == nullptr) return;
  std::lock_guard<std::mutex> guard(usr::gLock);
  usr::gProperties.erase(std::remove_if(usr::gProperties.begin(), usr::gProperties.end(),
                                        [propertyHandle](const auto& entry) { return entry.get() == propertyHandle; }),
                         usr::gProperties.end());
}

} // extern "C"
