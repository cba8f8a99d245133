/*
 * Drives the sink end of a peer-to-peer stream through the FIFO's register block, and sets the
 * bridge up while sinks run. The stream path is Configure, Start, Stop, Unconfigure, with
 * configured_ and started_ recording how far it got so that giveBackStream can undo the rest. The
 * other path is mapWindow and unmapWindow, which put the sink's window into a user mapping and are
 * guarded by the atomic mapped_ flag. Running streams share one P2PSinkBridgeControl, whose user
 * count decides when the bridge register is changed and restored.
 */
#include "fpga_interface/p2p/p2p_sink_endpoint.h"

#include "fpga_interface/fpga_status_codes.h"
#include "platform/status/status_codes.h"

namespace qxvyr {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::tAutoLock;
using nQX9713K000::nQXAPAL000::tMutex;
using nQXAPALS100::tStatus;
using namespace p2pfifo;

constexpr const char kSinkFile[] =
    "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/p2p/P2PSinkEndpointVexl";
constexpr uint64_t kSizeLine = 402;
constexpr uint64_t kMappedLine = 407;

// Sink attributes.
constexpr uint32_t kAttributeCount = 1, kAttributeCapacity = 2, kAttributeSinkFlag = 3, kAttributeInterrupt = 4;

// Interrupt status bit, its acknowledge, the mask write that disables it, and the event.
constexpr P2PInterruptRow kSinkInterrupts[] = {
    {0, 1, kDisableBit0, 1},
    {2, 4, kDisableBit2, 0},
    {6, 0, kDisableBit6, 3},
    {4, 0, kDisableBit4, 2},
};

int32_t nullOutput() { return static_cast<int32_t>(kStatusNullOutput); }

// Numbers sinks 1, 2, 3 and so on, and does not reuse a number when a sink is destroyed, so a
// mapping left from an earlier sink cannot match a later one. Relaxed order is enough because only
// uniqueness matters.
uint64_t nextSinkIdentity() {
  static uint64_t last = 0;
  return __atomic_add_fetch(&last, 1, __ATOMIC_RELAXED);
}

} // namespace

// ---- the bridge's peer-to-peer control ----------------------------------------------------------

P2PSinkBridgeControl::P2PSinkBridgeControl(const nQX9713K000::nQXAPAL000::tMappedRegion& bridgeWindow,
                                           tStatus& status)
    : window_(bridgeWindow), mutex_(status) {
  if (status.isFatal()) return;
  // Only a version strictly above kNewerBridge switches to 14; otherwise setting_ keeps its
  // initial value. This is settled before the first acquire can write it.
  if (nQXKAL100_memoryRead32(window_.kernelAddress + kVersionRegister) > kNewerBridge) setting_ = 14;
}

// Only the first user touches the register. With two sinks, the first Start takes users_ from 0 to
// 1, saves the bits outside kKeptBits and writes the setting; the second only counts to 2. The
// first Stop counts back to 1, and the second writes saved_ back. The mutex keeps the count and
// the register in step.
void P2PSinkBridgeControl::acquire() {
  tAutoLock<tMutex> locked(mutex_);
  if (users_ == 0) {
    const uint32_t value = nQXKAL100_memoryRead32(window_.kernelAddress + kControlRegister);
    saved_ = value & ~kKeptBits;
    nQXKAL100_memoryWrite32(window_.kernelAddress + kControlRegister, (value & kKeptBits) | kEnable | setting_);
  }
  ++users_;
}

void P2PSinkBridgeControl::release() {
  tAutoLock<tMutex> locked(mutex_);
  // Without this check an extra release would wrap the unsigned count.
  if (users_ == 0) return;
  if (users_ == 1) {
    // The register is read again so that changes made to the kKeptBits part since acquire survive;
    // only the other bits go back to their saved values.
    const uint32_t value = nQXKAL100_memoryRead32(window_.kernelAddress + kControlRegister);
    nQXKAL100_memoryWrite32(window_.kernelAddress + kControlRegister, (value & kKeptBits) | saved_);
  }
  --users_;
}

// ---- the sink -------------------------------------------------------------------------------------

P2PSinkEndpointVexl::P2PSinkEndpointVexl(uint64_t fpgaWindowBusAddress, uint64_t registerBlockBusAddress,
                                         uint32_t capacity, uint32_t windowOffset, uint32_t windowSize,
                                         uint16_t deviceId,
                                         const nQX9713K000::nQXAPAL000::tMappedRegion& registerBlock,
                                         P2PSinkBridgeControl* bridge)
    : P2PEndpoint(deviceId), capacity_(capacity), windowOffset_(windowOffset), windowSize_(windowSize),
      fpgaWindowBusAddress_(fpgaWindowBusAddress), registerBlockBusAddress_(registerBlockBusAddress),
      registers_(registerBlock), bridge_(bridge), identity_(nextSinkIdentity()) {}

// The address stored by SetSourceSATCRPhysicalAddress reaches the hardware only here, so it has to
// be set beforehand. It is split into halves, 0x123456780 giving low 0x23456780 and high 0x1, and
// both are written before the configure command.
int32_t P2PSinkEndpointVexl::Configure() {
  registers_.maskWrite(kEnableBit4);
  registers_.write(kSatcrLow, static_cast<uint32_t>(sourceSatcr_));
  registers_.write(kSatcrHigh, static_cast<uint32_t>(sourceSatcr_ >> 32));
  registers_.write(kCommand, kCommandConfigure);
  configured_ = true;
  return 0;
}

// Swaps the interrupts of the configured state for those of the running state: bits 0 and 6 go on,
// bit 4 goes off. The old bit 0 status is acknowledged first so that it is not taken for a new
// event.
int32_t P2PSinkEndpointVexl::Start() {
  registers_.write(kInterruptStatus, 1);
  registers_.maskWrite(kEnableBit0);
  registers_.maskWrite(kEnableBit6);
  bridge_->acquire();
  registers_.maskWrite(kDisableBit4);
  tStatus status;
  registers_.disableChannel(status);
  if (status.isFatal()) {
    // Back to what Configure left: the bridge setting and the interrupt enables.
    bridge_->release();
    registers_.maskWrite(kEnableBit4);
    registers_.maskWrite(kDisableBit6);
    registers_.write(kInterruptStatus, 1);
    registers_.maskWrite(kDisableBit0);
    return static_cast<int32_t>(status.getCode());
  }
  registers_.write(kCommand, kCommandEnable);
  // Set only on success: the failure branch has already released the bridge, and a later
  // giveBackStream must not release it a second time through Stop.
  started_ = true;
  return 0;
}

int32_t P2PSinkEndpointVexl::Stop() {
  registers_.maskWrite(kDisableBit6);
  registers_.write(kInterruptStatus, 1);
  registers_.maskWrite(kDisableBit0);
  registers_.maskWrite(kEnableBit4);
  tStatus status;
  registers_.disableChannel(status);
  // The bridge is released even when the channel could not be disabled, so each successful Start
  // is balanced; the failure is still returned.
  bridge_->release();
  started_ = false;
  return static_cast<int32_t>(status.getCode());
}

int32_t P2PSinkEndpointVexl::Unconfigure() {
  registers_.maskWrite(kDisableBit4);
  registers_.write(kCommand, kCommandUnconfigure);
  configured_ = false;
  return 0;
}

// The order mirrors Start after Configure. Both calls clear their flag whatever the outcome, so a
// second call does nothing.
void P2PSinkEndpointVexl::giveBackStream() {
  if (started_) Stop();
  if (configured_) Unconfigure();
}

int32_t P2PSinkEndpointVexl::SetAttribute(nQXP2P::tSinkPeerEndpointAttribute attribute, uint32_t value) {
  if (attribute != kAttributeInterrupt) return static_cast<int32_t>(kStatusUnsupportedMode);
  // Acknowledging bit 2 (4 = 1 << 2) before the enable changes keeps an event from earlier from
  // being reported as soon as the interrupt is switched on.
  registers_.write(kInterruptStatus, 4);
  registers_.maskWrite(value != 0 ? kEnableBit2 : kDisableBit2);
  return 0;
}

int32_t P2PSinkEndpointVexl::GetAttribute(nQXP2P::tSinkPeerEndpointAttribute attribute, uint32_t* value) {
  if (value == nullptr) return nullOutput();
  switch (attribute) {
  case kAttributeCount:
    *value = registers_.read(kCount);
    return 0;
  case kAttributeCapacity:
    *value = capacity_;
    return 0;
  // Reading this attribute has a side effect: a set flag is acknowledged, so the caller that sees
  // 1 has consumed it.
  case kAttributeSinkFlag:
    *value = (registers_.read(kStatus) & kStatusSinkFlag) != 0 ? 1 : 0;
    if (*value != 0) registers_.write(kCommand, kCommandAcknowledgeSink);
    return 0;
  default:
    return static_cast<int32_t>(kStatusUnsupportedMode);
  }
}

int32_t P2PSinkEndpointVexl::SetSourceSATCRPhysicalAddress(uintptr_t address) {
  sourceSatcr_ = address;
  return 0;
}

int32_t P2PSinkEndpointVexl::GetBufferAddress(uintptr_t* address, uint32_t* size) {
  if (address == nullptr || size == nullptr) return nullOutput();
  *address = fpgaWindowBusAddress_ + windowOffset_;
  *size = windowSize_;
  return 0;
}

int32_t P2PSinkEndpointVexl::GetNotificationAddress(uintptr_t* address, uint32_t* size) {
  // The stream kernel gets the bus address of the start of the register block, 4 bytes long, which
  // is one 32-bit register.
  if (address == nullptr || size == nullptr) return nullOutput();
  *address = registerBlockBusAddress_;
  *size = 4;
  return 0;
}

void P2PSinkEndpointVexl::handleFpgaIpInterrupt() {
  runInterruptTable(registers_, kSinkInterrupts, sizeof kSinkInterrupts / sizeof kSinkInterrupts[0],
                    loadEndpointId(), qxstreamkNotifySinkEndpointEventOccurred);
}

void P2PSinkEndpointVexl::mapWindow(const nQX9713K000::nQXAPAL000::tEventDescriptor&,
                                    nQX9713K000::nQXAPAL000::tUserMemoryMap& map, tStatus& status) {
  if (status.isFatal()) return;
  uintptr_t address = 0;
  uint32_t size = 0;
  GetBufferAddress(&address, &size);
  bool unmapped = false;
  // The size is compared before the claim, so a request of the wrong size never marks the sink as
  // mapped. The mapping must cover the window exactly.
  if (map.getSize() != size) {
    status.setCode(nQX9713K000::nQXAPAL000::kStatusMalformed, kComponentName, kSinkFile, kSizeLine);
  } else if (!__atomic_compare_exchange_n(&mapped_, &unmapped, true, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    // The check and the claim are one step: two sessions may map the sink at once under the reader side.
    status.setCode(kStatusReservedByOther, kComponentName, kSinkFile, kMappedLine);
  }
  if (status.isFatal()) return;
  map.mapPhysicalAddress(address, size, 1, status);
  if (status.isFatal()) {
    // Nothing was mapped, so no unmap will come for it: the sink's channel is left as it was.
    __atomic_store_n(&mapped_, false, __ATOMIC_RELEASE);
    return;
  }
  // This path does not touch configured_ or started_, so giveBackStream does not undo it;
  // unmapWindow does.
  registers_.write(kCommand, kCommandMap);
  registers_.write(kCommand, kCommandConfigure);
  registers_.write(kCommand, kCommandEnable);
  // Marks the mapping as this sink's, which is what unmapWindow checks before it acts. A failed
  // mapWindow returns earlier and leaves the map unmarked.
  map.setSource(identity_);
}

void P2PSinkEndpointVexl::unmapWindow(const nQX9713K000::nQXAPAL000::tUserMemoryMap& map) {
  if (map.getSource() != identity_) return;
  tStatus logged;
  // A failure to disable the channel does not stop the unmapping. mapped_ is cleared last, so
  // another session can claim the sink only after its commands have been written.
  registers_.disableChannel(logged);
  registers_.write(kCommand, kCommandUnconfigure);
  registers_.write(kCommand, kCommandUnmap);
  __atomic_store_n(&mapped_, false, __ATOMIC_RELEASE);
}

// ---- the soft sink --------------------------------------------------------------------------------

P2PSinkEndpointSoftVexl::P2PSinkEndpointSoftVexl(uint64_t fpgaWindowBusAddress, uint64_t registerBlockBusAddress,
                                                 uint32_t capacity, uint32_t windowOffset, uint32_t windowSize,
                                                 uint16_t deviceId,
                                                 const nQX9713K000::nQXAPAL000::tMappedRegion& registerBlock,
                                                 P2PSinkBridgeControl* bridge, uint64_t softWindowBusAddress,
                                                 uint32_t softOffset)
    : P2PSinkEndpointVexl(fpgaWindowBusAddress, registerBlockBusAddress, capacity, windowOffset, windowSize, deviceId,
                          registerBlock, bridge),
      softWindowBusAddress_(softWindowBusAddress), softOffset_(softOffset) {}

// windowOffset_ counts from the bridge window, the bus address from the soft window, so
// softOffset_ is taken off: 0xE0000000 + 0xC1000 - 0xC0000 = 0xE0001000. The soft factory's
// windowFits has ensured that windowOffset_ is not below softOffset_.
int32_t P2PSinkEndpointSoftVexl::GetBufferAddress(uintptr_t* address, uint32_t* size) {
  if (address == nullptr || size == nullptr) return nullOutput();
  *address = softWindowBusAddress_ + windowOffset_ - softOffset_;
  *size = windowSize_;
  return 0;
}

} // namespace qxvyr
