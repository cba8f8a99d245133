#include "platform/pci/slot_path.h"

#include "platform/log/qxsdbg.h"
#include "platform/runtime/text.h"
#include "platform/status/status_codes.h"
#include "qxkal/kal.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {

constexpr const char kArrayFile[] = "deps/qxapal/includes/qxapal/protons/containers/tArray";
constexpr const char kStringFile[] = "deps/qxapal/includes/qxapal/protons/containers/tBasicString";

struct tWalk {
  tSlotPath* path;
  int32_t domain;
  uint8_t bus;
  uint32_t rootIndex;
  uint32_t largestSubordinate;
  bool complete;
};

int32_t visitBridge(const nQXKAL100_tPCIBridge* bridge, void* context) {
  tWalk& walk = *static_cast<tWalk*>(context);
  if (walk.complete) return 0;
  if (bridge->domain != walk.domain) return 1;
  // A bridge on a bus at or beyond every bus seen so far begins a new bus hierarchy.
  if (bridge->bus >= walk.largestSubordinate && walk.largestSubordinate != 0) ++walk.rootIndex;
  if (bridge->subordinateBus > walk.largestSubordinate) walk.largestSubordinate = bridge->subordinateBus;
  if (walk.bus >= bridge->secondaryBus && walk.bus <= bridge->subordinateBus) {
    walk.path->append(static_cast<uint8_t>(bridge->device * 8 + bridge->function % 8));
    if (walk.bus == bridge->secondaryBus) walk.complete = true;
  }
  return walk.complete ? 0 : 1;
}

} // namespace

void tSlotPath::append(uint8_t byte) {
  if (count_ + 1 > kMaxBytes) fatalAssert(kArrayFile, 456, "ASSERT(_size+n <= kMaxSize)", "tArray overflow");
  bytes_[count_++] = byte;
}

void tSlotPath::clear() {
  delete[] text_;
  text_ = nullptr;
  count_ = 0;
}

void tSlotPath::build(const tPCIFunctionRecord& record, tStatus& status) {
  clear();
  int32_t domain = nQXKAL240_getPCIDomain(record.owner.pciDevice);
  if (domain < 0) domain = 0;
  tWalk walk = {this, domain, record.bus, 0, 0, false};
  nQXKAL100_enumeratePCIBuses(visitBridge, &walk);
  append(static_cast<uint8_t>(record.device * 8 + record.function % 8));

  const size_t size = 8 + 3 * static_cast<size_t>(count_) + 1;
  text_ = new char[size];
  if (text_ == nullptr) {
    status.setCode(kStatusMemoryFull, kComponentName, kStringFile, 1634);
    return;
  }
  int32_t length = snPrintf(text_, size, "%04X:%02X", static_cast<uint32_t>(domain), walk.rootIndex);
  for (uint32_t index = 0; index < count_ && length > 0; ++index) {
    length += snPrintf(text_ + length, size - static_cast<size_t>(length), ":%02X", bytes_[index]);
  }
}

} // namespace nQX9713K000::nQXAPAL000
