/*
 * Checks FIFO descriptions against what the bridge and the FPGA window can hold, then builds
 * peer-to-peer endpoints into slots indexed by FIFO number. Both factories take the same path:
 * slotFree validates the number and finds the register block, the endpoint is built and
 * registered, and only then does it enter its slot under the ISR lock. Destruction goes through
 * releaseSlot, which withdraws the endpoint from the stream kernel before it clears the slot and
 * deletes the object. The sinks of a factory share one bridge control, while each source is paired
 * with a DMA channel of its own.
 */
#include "fpga_interface/p2p/p2p_endpoint_factories.h"

#include "platform/bridge/bridge_registers.h"
#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"

namespace qxvyr {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;
using nQX9713K000::nQXAPAL000::tMappedRegion;
using nQXAPALS100::tStatus;
namespace registers = nQX9713K000::nQXAPAL000::nVEXLRegisters;

constexpr const char kSinkFactoryFile[] =
    "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/p2p/P2PSinkEndpointFactory";
constexpr const char kSourceFactoryFile[] =
    "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/p2p/P2PSourceEndpointFactory";
// The three refusals carry the same status code, so these numbers tell them apart: 77 for the
// slot, 81 for the register block, 85 for the sink window.
constexpr uint64_t kSlotLine = 77;
constexpr uint64_t kBlockLine = 81;
constexpr uint64_t kWindowLine = 85;

// A null mapping gives 0 instead of a read through it, which p2pSlotCount then turns into 1 << 0 =
// 1 slot.
uint32_t geometry(const tMappedRegion& bridgeWindow) {
  return bridgeWindow.kernelAddress != nullptr ? nQXKAL100_memoryRead32(bridgeWindow.kernelAddress + registers::kGeometry)
                                               : 0;
}

// The FIFO's register block: the FPGA window from the register offset on, when the whole block
// lies in it on a 32-bit boundary (its registers are reached 32 bits at a time).
bool registerBlock(const tMappedRegion& fpgaWindow, uint32_t registerOffset, tMappedRegion& block) {
  // The sum is taken in 64 bits because it could wrap in 32: offset 0xFFFFFFF0 plus a block of,
  // say, 0x40 bytes would come out as 0x30 and pass. A block that ends exactly at the window's end
  // is accepted.
  if (registerOffset == 0xFFFFFFFFu || registerOffset % 4 != 0 ||
      uint64_t(registerOffset) + p2pfifo::kBlockSize > fpgaWindow.size) {
    return false;
  }
  block = tMappedRegion{fpgaWindow.kernelAddress + registerOffset, fpgaWindow.size - registerOffset};
  return true;
}

// Whether an endpoint may take a FIFO's slot: the slot is there and free, and the register block
// lies in the FPGA window (then block is set). -52005 otherwise.
template <typename T>
bool slotFree(const qxhtl::Vector<T*>& slots, uint32_t fifo, const tMappedRegion& fpgaWindow, uint32_t registerOffset,
              tMappedRegion& block, const char* file, tStatus& status) {
  // The range test has to come first, since it guards the indexing; with an empty vector it
  // refuses every number.
  if (fifo >= slots.size() || slots[fifo] != nullptr) {
    status.setCode(kStatusInvalidParameter, kComponentName, file, kSlotLine);
  } else if (!registerBlock(fpgaWindow, registerOffset, block)) {
    status.setCode(kStatusInvalidParameter, kComponentName, file, kBlockLine);
  }
  return status.isNotFatal();
}

// Unregisters the endpoint, which then gives back what a stream left on it (a stream whose other end
// is on another device is taken down there alone: the sink's bridge setting would stay), empties its
// slot under the ISR lock and deletes it; its slot, or the slot count when it has none (and nothing
// happens).
template <typename T> size_t releaseSlot(qxhtl::Vector<T*>& slots, T* endpoint, InterruptManagerBase& interrupts) {
  // A null endpoint must not match the empty slots, which hold null too, so it runs to the end and
  // counts as not found. The destructors rely on this when they pass every slot unchecked.
  size_t slot = 0;
  while (slot < slots.size() && (endpoint == nullptr || slots[slot] != endpoint)) ++slot;
  if (slot == slots.size()) return slot;
  tStatus dropped;
  endpoint->unregisterEndpoint(dropped);
  endpoint->giveBackStream();
  {
    // The lock covers only this store. Once the slot is null the interrupt fan-out cannot reach
    // the endpoint any more, so the delete can run outside the lock.
    IsrLockOutside locked(interrupts.getIsrLock());
    slots[slot] = nullptr;
  }
  nQX9713K000::nQXAPAL000::deleteObject(endpoint);
  return slot;
}

} // namespace

// A field value of 3 gives 1 << 3 = 8 slots; the four-bit field caps the result at 1 << 15 =
// 32768.
uint32_t p2pSlotCount(const tMappedRegion& bridgeWindow) {
  return uint32_t(1) << registers::geometryChannelCountLog2(geometry(bridgeWindow));
}

// ---- sinks ----------------------------------------------------------------------------------------

P2PSinkEndpointFactory::P2PSinkEndpointFactory(PeerDevice& peer, const tMappedRegion& bridgeWindow,
                                               const tMappedRegion& fpgaWindow, uint64_t fpgaWindowBusAddress,
                                               InterruptManagerBase& interrupts, tStatus& status)
    : peer_(peer), bridgeWindow_(bridgeWindow), fpgaWindow_(fpgaWindow), fpgaWindowBusAddress_(fpgaWindowBusAddress),
      interrupts_(interrupts) {
  bridge_ = nQX9713K000::nQXAPAL000::createObject<P2PSinkBridgeControl>(status, bridgeWindow_, status);
  if (status.isFatal()) return;
  slots_.resize(p2pSlotCount(bridgeWindow_), nullptr, status);
}

P2PSinkEndpointFactory::~P2PSinkEndpointFactory() {
  for (P2PSinkEndpointVexl* endpoint : slots_) destroyEndpoint(endpoint);
  // If sinks were left, destroying the last of them has already deleted the control and nulled
  // bridge_. This delete is for a factory that had no live sink.
  nQX9713K000::nQXAPAL000::deleteObject(bridge_);
  bridge_ = nullptr;
}

void P2PSinkEndpointFactory::handleFpgaIpInterrupt() {
  // The pointers stay valid for the whole loop because releaseSlot needs the ISR lock, held by the
  // caller, to clear a slot before it deletes the endpoint.
  for (P2PSinkEndpointVexl* endpoint : slots_) {
    if (endpoint != nullptr) endpoint->handleFpgaIpInterrupt();
  }
}

bool P2PSinkEndpointFactory::windowFits(uint32_t windowOffset, uint32_t windowSize) const {
  return uint64_t(windowOffset) + windowSize <= fpgaWindow_.size;
}

P2PSinkEndpointVexl* P2PSinkEndpointFactory::construct(uint32_t registerOffset, uint32_t capacity,
                                                       uint32_t windowOffset, uint32_t windowSize,
                                                       const tMappedRegion& block, tStatus& status) {
  return nQX9713K000::nQXAPAL000::createObject<P2PSinkEndpointVexl>(
      status, fpgaWindowBusAddress_, fpgaWindowBusAddress_ + registerOffset, capacity, windowOffset, windowSize,
      peer_.getDeviceId(), block, bridge_);
}

P2PSinkEndpointVexl* P2PSinkEndpointFactory::createEndpoint(uint32_t fifo, uint32_t registerOffset,
                                                            uint32_t capacity, uint32_t windowOffset,
                                                            uint32_t windowSize, tStatus& status) {
  if (status.isFatal()) return nullptr;
  tMappedRegion block{};
  // All checks run before anything is built, so a refusal needs no cleanup. The window is tested
  // only after the slot and block have passed, which keeps the line number of the first refusal.
  if (slotFree(slots_, fifo, fpgaWindow_, registerOffset, block, kSinkFactoryFile, status) &&
      !windowFits(windowOffset, windowSize)) {
    status.setCode(kStatusInvalidParameter, kComponentName, kSinkFactoryFile, kWindowLine);
  }
  if (status.isFatal()) return nullptr;
  // destroyEndpoint deletes the control together with the last sink, so the next sink to arrive
  // needs a new one. It must exist before construct, which hands bridge_ to the sink.
  if (bridge_ == nullptr && liveSinks_ == 0) {
    bridge_ = nQX9713K000::nQXAPAL000::createObject<P2PSinkBridgeControl>(status, bridgeWindow_, status);
    if (status.isFatal()) return nullptr;
  }
  P2PSinkEndpointVexl* endpoint = construct(registerOffset, capacity, windowOffset, windowSize, block, status);
  // Registration comes before the slot is filled: if it fails, the endpoint is deleted without
  // ever having been visible to the interrupt routine or getEndpoint.
  if (endpoint != nullptr) endpoint->registerEndpoint(status);
  if (status.isFatal()) {
    nQX9713K000::nQXAPAL000::deleteObject(endpoint);
    return nullptr;
  }
  IsrLockOutside locked(interrupts_.getIsrLock());
  slots_[fifo] = endpoint;
  ++liveSinks_;
  return endpoint;
}

void P2PSinkEndpointFactory::destroyEndpoint(P2PSinkEndpointVexl* endpoint) {
  if (releaseSlot(slots_, endpoint, interrupts_) == slots_.size()) return;
  // The control may go only after releaseSlot is done, because giving back a running stream calls
  // release on it. A pointer found in no slot returned above, so the count stays in step with the
  // slots.
  if (--liveSinks_ == 0) {
    nQX9713K000::nQXAPAL000::deleteObject(bridge_);
    bridge_ = nullptr;
  }
}

P2PSinkEndpointFactorySoftVexl::P2PSinkEndpointFactorySoftVexl(PeerDevice& peer, const tMappedRegion& bridgeWindow,
                                                               const tMappedRegion& fpgaWindow,
                                                               uint64_t fpgaWindowBusAddress,
                                                               InterruptManagerBase& interrupts,
                                                               uint64_t softWindowBusAddress, uint32_t softOffset,
                                                               tStatus& status)
    : P2PSinkEndpointFactory(peer, bridgeWindow, fpgaWindow, fpgaWindowBusAddress, interrupts, status),
      softWindowBusAddress_(softWindowBusAddress), softOffset_(softOffset) {}

// Window offsets count from the start of the bridge window. With a bridge window of 0x100000 and
// softOffset_ 0xC0000, reach and room are 0x40000; a window at 0xC1000 of 0x1000 bytes ends 0x2000
// into the soft window and fits. Testing windowOffset against softOffset_ first keeps the
// subtraction from wrapping.
bool P2PSinkEndpointFactorySoftVexl::windowFits(uint32_t windowOffset, uint32_t windowSize) const {
  const uint64_t reach = bridgeWindow_.size > softOffset_ ? bridgeWindow_.size - softOffset_ : 0;
  const uint64_t room = reach < kSoftWindowSize ? reach : kSoftWindowSize;
  return windowOffset >= softOffset_ && uint64_t(windowOffset - softOffset_) + windowSize <= room;
}

P2PSinkEndpointVexl* P2PSinkEndpointFactorySoftVexl::construct(uint32_t registerOffset, uint32_t capacity,
                                                               uint32_t windowOffset, uint32_t windowSize,
                                                               const tMappedRegion& block, tStatus& status) {
  return nQX9713K000::nQXAPAL000::createObject<P2PSinkEndpointSoftVexl>(
      status, fpgaWindowBusAddress_, fpgaWindowBusAddress_ + registerOffset, capacity, windowOffset, windowSize,
      peer_.getDeviceId(), block, bridge_, softWindowBusAddress_, softOffset_);
}

// ---- sources --------------------------------------------------------------------------------------

P2PSourceEndpointFactory::P2PSourceEndpointFactory(PeerDevice& peer, VexlDmaChannelFactory& channels,
                                                   const tMappedRegion& bridgeWindow, const tMappedRegion& fpgaWindow,
                                                   uint64_t fpgaWindowBusAddress,
                                                   nQX9713K000::nQXAPAL000::tDMAConfiguration* configuration,
                                                   InterruptManagerBase& interrupts, tStatus& status)
    : peer_(peer), channelFactory_(channels), bridgeWindow_(bridgeWindow), fpgaWindow_(fpgaWindow),
      fpgaWindowBusAddress_(fpgaWindowBusAddress), configuration_(configuration), interrupts_(interrupts) {
  if (status.isFatal()) return;
  linkSize_ = uint32_t(1) << registers::geometryLinkSizeLog2(geometry(bridgeWindow_));
  // Both vectors get the same length because one FIFO number indexes them both: destroyEndpoint
  // uses the slot it gets from releaseSlot to find the channel.
  const uint32_t count = p2pSlotCount(bridgeWindow_);
  channels_.resize(count, nullptr, status);
  slots_.resize(count, nullptr, status);
}

P2PSourceEndpointFactory::~P2PSourceEndpointFactory() {
  for (P2PSourceEndpointVexl* endpoint : slots_) destroyEndpoint(endpoint);
}

void P2PSourceEndpointFactory::handleFpgaIpInterrupt() {
  for (P2PSourceEndpointVexl* endpoint : slots_) {
    if (endpoint != nullptr) endpoint->handleFpgaIpInterrupt();
  }
}

P2PSourceEndpointVexl* P2PSourceEndpointFactory::createEndpoint(uint32_t fifo, uint32_t registerOffset,
                                                                uint32_t capacity, tStatus& status) {
  if (status.isFatal()) return nullptr;
  tMappedRegion block{};
  if (!slotFree(slots_, fifo, fpgaWindow_, registerOffset, block, kSourceFactoryFile, status)) return nullptr;
  // The channel must exist first, since the endpoint is built around it; from here on every
  // failure has to destroy it again.
  VexlDmaChannel* channel = channelFactory_.createChannel(fifo, status);
  if (status.isFatal()) return nullptr;
  P2PSourceEndpointVexl* endpoint = nQX9713K000::nQXAPAL000::createObject<P2PSourceEndpointVexl>(
      status, fpgaWindowBusAddress_ + registerOffset, capacity, peer_.getDeviceId(), block, channel, configuration_,
      linkSize_, status);
  if (endpoint != nullptr) endpoint->registerEndpoint(status);
  if (status.isFatal()) {
    // The endpoint goes before the channel because it was given the channel's pointer.
    nQX9713K000::nQXAPAL000::deleteObject(endpoint);
    channelFactory_.destroyChannel(channel);
    return nullptr;
  }
  IsrLockOutside locked(interrupts_.getIsrLock());
  slots_[fifo] = endpoint;
  channels_[fifo] = channel;
  return endpoint;
}

void P2PSourceEndpointFactory::destroyEndpoint(P2PSourceEndpointVexl* endpoint) {
  // When this returns a real slot, the stream has been given back and the endpoint deleted, so
  // nothing in that slot uses the channel any more. An unknown or null pointer yields the slot
  // count and no channel is touched.
  const size_t slot = releaseSlot(slots_, endpoint, interrupts_);
  if (slot == slots_.size()) return;
  channelFactory_.destroyChannel(channels_[slot]);
  channels_[slot] = nullptr;
}

} // namespace qxvyr
