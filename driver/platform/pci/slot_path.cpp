/*
 * Builds the text that locates a function in the bus hierarchy. The kernel layer hands each bridge
 * to a callback, which shares a walk state with the builder and collects one byte per bridge above
 * the function. The function's own byte is added last, and the bytes are then formatted into a
 * stack buffer and stored.
 */
#include "platform/pci/slot_path.h"

#include "platform/runtime/text.h"
#include "platform/status/status_codes.h"
#include "qxkal/kal.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {

constexpr const char kStringFile[] = "deps/qxapal/includes/qxapal/protons/containers/tBasicString";
constexpr uint64_t kStringFailedLine = 1634;

// "%04X:%02X" of a 32-bit domain and root index, then ":%02X" a byte, and the terminator.
constexpr size_t kMaxTextSize = 8 + 1 + 8 + 3 * tSlotPath::kMaxBytes + 1;

// The byte goes in at the old size, so _size may be raised only afterwards.
void append(tSlotPath::tBytes& bytes, uint8_t byte) {
  bytes._insert(bytes.size(), 1);
  bytes[bytes.size()] = byte;
  bytes._size += 1;
}

// Device in the upper five bits, function in the lower three: device 28, function 0 gives 28 * 8 +
// 0 = 224, printed as E0.
uint8_t deviceAndFunction(uint32_t device, uint32_t function) {
  return static_cast<uint8_t>(device * 8 + function % 8);
}

struct tWalk {
  tSlotPath::tBytes* bytes;
  int32_t domain;
  uint8_t bus;
  uint32_t rootIndex;
  uint32_t largestSubordinate;
  bool complete;
};

int32_t visitBridge(const nQXKAL100_tPCIBridge* bridge, void* context) {
  tWalk& walk = *static_cast<tWalk*>(context);
  // Once the path is complete, later bridges must neither add bytes nor move the root index.
  if (walk.complete) return 0;
  if (bridge->domain != walk.domain) return 1;
  // A bridge on a bus at or beyond every bus seen so far begins a new bus hierarchy.
  if (bridge->bus >= walk.largestSubordinate && walk.largestSubordinate != 0) ++walk.rootIndex;
  // With 3 as the largest so far, a bridge on bus 1 stays in the hierarchy, while one on bus 64
  // raises the root index.
  if (bridge->subordinateBus > walk.largestSubordinate) walk.largestSubordinate = bridge->subordinateBus;
  // A bridge is above the function when the function's bus lies in its secondary to subordinate
  // range. Equality with the secondary bus means it is the direct parent, which ends the path.
  if (walk.bus >= bridge->secondaryBus && walk.bus <= bridge->subordinateBus) {
    append(*walk.bytes, deviceAndFunction(bridge->device, bridge->function));
    if (walk.bus == bridge->secondaryBus) walk.complete = true;
  }
  return walk.complete ? 0 : 1;
}

} // namespace

void tSlotPath::build(const tPCIFunctionRecord& record, tStatus& status) {
  int32_t domain = nQXKAL240_getPCIDomain(record.owner.pciDevice);
  // A negative domain is treated as domain 0, which also keeps the comparison in the walk and the
  // %04X output meaningful.
  if (domain < 0) domain = 0;
  tBytes bytes;
  tWalk walk = {&bytes, domain, record.bus, 0, 0, false};
  nQXKAL100_enumeratePCIBuses(visitBridge, &walk);
  append(bytes, deviceAndFunction(record.device, record.function));

  char text[kMaxTextSize];
  int32_t length = snPrintf(text, sizeof text, "%04X:%02X", static_cast<uint32_t>(domain), walk.rootIndex);
  for (size_t index = 0; index < bytes.size(); ++index) {
    length += snPrintf(text + length, sizeof text - static_cast<size_t>(length), ":%02X", bytes[index]);
  }
  // The string keeps exactly the text.
  text_.reserve(static_cast<unsigned long>(length));
  if (text_.failed()) {
    status.setCode(kStatusMemoryFull, kComponentName, kStringFile, kStringFailedLine);
    return;
  }
  text_.assign(text, status);
}

} // namespace nQX9713K000::nQXAPAL000
