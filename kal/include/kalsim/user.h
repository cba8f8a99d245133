// User mode as the platform layer shows it to tests and the command-line tool: the registered
// device interfaces and properties, open files with their requests, memory maps, and the
// listener side of kernel sockets.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "qxkal/kal.h"

namespace kalsim::user {

// ---- Registrations -----------------------------------------------------------------------------
struct InterfaceInfo {
  void* handle;
  std::string name;
  uint32_t index;
  void* kernelDevice;
  void* context;
  bool addEventSent;
};
std::vector<InterfaceInfo> interfaces();

struct PropertyInfo {
  void* handle;
  uint32_t kind;
  void* owner;
  std::string name;
  std::vector<uint8_t> value;
};
std::vector<PropertyInfo> properties();
// The value of a registered property by kind and name (the first match), or nothing.
std::optional<PropertyInfo> findProperty(uint32_t kind, const std::string& name);

// ---- The ioctl request descriptor (32 bytes) and the notifier block (16 bytes) ----------------
struct RequestDescriptor {
  uint64_t inAddress;
  uint64_t outAddress;
  uint32_t inSize;
  uint32_t outSize;
  uint32_t bytesReturned;
  uint32_t reserved;
};
static_assert(sizeof(RequestDescriptor) == 32);

struct NotifierBlock {
  uint64_t cookie;
  uint32_t port;
  uint32_t notifierId;
};
static_assert(sizeof(NotifierBlock) == 16);

inline constexpr uint32_t kCreateNotifierCode = 0x4010FF00u;
inline constexpr uint32_t kDestroyNotifierCode = 0xFF01u;

inline uint64_t address(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

// ---- Caller memory -----------------------------------------------------------------------------
// Memory a caller placed for the driver: a request's descriptor and buffers (File::request, read
// and write place them for the call), and the memory a request's fields point at (the client
// library places what it packs). The kernel layer's copies to and from the caller stay inside what
// was placed, as a kernel's copies fault at the end of what the process mapped: a copy that starts
// in a placed range and runs past its end moves nothing and fails with nQXKAL_kStatusInvalidParameter.
// Memory nobody placed is copied as given (tests hand the driver their own buffers).
class PlacedMemory {
public:
  PlacedMemory(const void* data, uint64_t size);
  ~PlacedMemory();
  PlacedMemory(const PlacedMemory&) = delete;
  PlacedMemory& operator=(const PlacedMemory&) = delete;

private:
  uint64_t start_;
  uint64_t end_;
};
// Whether a copy of size bytes at address stays inside what was placed (true as well outside every
// placed range).
bool reachable(uint64_t address, uint64_t size);

// ---- Memory maps -------------------------------------------------------------------------------
// What the driver mapped into one user mapping.
struct MappedRange {
  bool physical;
  const nQXKAL220_tPageList* pageList; // page-list ranges
  uint64_t firstPage;
  uint64_t physicalAddress;            // physical ranges
  uint64_t pageCount;
  bool uncached;
};

// A map request of its own, not made through an open file: for tests of the objects that fill one.
class MapRequest {
public:
  MapRequest(uint64_t size, uint32_t accessMode);
  ~MapRequest();
  MapRequest(const MapRequest&) = delete;
  MapRequest& operator=(const MapRequest&) = delete;
  nQXKAL220_tUserMemMap* handle() { return map_; }
  std::vector<MappedRange> ranges() const;

private:
  nQXKAL220_tUserMemMap* map_;
};

// ---- Open files --------------------------------------------------------------------------------
class File {
public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens the first registered interface of that name through the driver's open callback.
  // nQXKAL_kStatusNotPresent when no such interface is registered.
  int32_t open(const std::string& interfaceName);
  bool isOpen() const { return open_; }
  void* context() const { return context_; }

  // An ioctl with a raw argument, as the kernel layer delivers it.
  int32_t ioctl(uint32_t code, uint64_t argument);
  // An ioctl with a request descriptor built over the buffers; bytesReturned (when given)
  // receives the descriptor's field afterwards (it starts as *bytesReturned, or 0).
  int32_t request(uint32_t code, const void* input, uint32_t inputSize, void* output, uint32_t outputSize,
                  uint32_t* bytesReturned = nullptr);
  int32_t createNotifier(uint64_t cookie, uint32_t port, uint32_t notifierId);
  int32_t destroyNotifier(uint32_t notifierId);

  int32_t read(void* buffer, uint64_t size, uint64_t* bytes);
  int32_t write(const void* buffer, uint64_t size, uint64_t* bytes);

  // Asks the driver to map size bytes; on success mapId identifies the mapping for unmap.
  int32_t map(uint64_t size, uint32_t accessMode, uint16_t value, uint64_t* mapId);
  int32_t unmap(uint64_t mapId);
  // The user address of a mapping and what the driver placed in it.
  uint64_t mappedAddress(uint64_t mapId) const;
  std::vector<MappedRange> mappedRanges(uint64_t mapId) const;

  // Closes through the driver's close callback (unmapping what is still mapped first).
  void close();

private:
  struct Mapping;
  bool open_ = false;
  void* context_ = nullptr;
  std::vector<Mapping*> mappings_;
};

// ---- Kernel socket listeners -------------------------------------------------------------------
struct Message {
  uint32_t kind;
  std::vector<uint8_t> bytes;
};
// Opens a listening port (messages to a port nobody opened are refused).
uint32_t openPort();
void closePort(uint32_t port);
// The oldest message waiting at the port, taken off it; nothing when none waits.
std::optional<Message> receive(uint32_t port);
size_t pending(uint32_t port);
// Socket buffers the driver holds (made and neither sent nor released).
uint64_t heldSocketBuffers();

} // namespace kalsim::user
