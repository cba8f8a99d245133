/*
 * Carries one stream from the FPGA's FIFO to a peer. SetDestination only stores the target;
 * Configure turns it into the descriptor list, and Start hands the first link to the DMA channel
 * and enables the FIFO, so the three must come in that order. Stop and Unconfigure undo the last
 * two, and the flags they clear tell giveBackStream what is still open. While a stream runs, the
 * FIFO's interrupts and the channel's done event become events of the stream kernel.
 */
#include "fpga_interface/p2p/p2p_source_endpoint.h"

#include "fpga_interface/fpga_status_codes.h"

namespace qxvyr {
namespace {

using nQXAPALS100::tStatus;
using namespace p2pfifo;

// Source attributes.
constexpr uint32_t kAttributeNotification = 1, kAttributeSpace = 2, kAttributeCapacity = 3,
                   kAttributeSourceFlag = 4, kAttributeInterrupt = 5;

// The channel's notification: the mask that selects the address and size registers.
constexpr uint32_t kNotificationMask = 0x800000;
// The channel's control while the source runs: its done event.
constexpr uint32_t kControlDoneEvent = 0x8000;
constexpr uint32_t kEventDone = 0x8000;
constexpr uint32_t kExchangeFlag = 0x80000000u;

// Interrupt status bit, its acknowledge, the mask write that disables it, and the event.
constexpr P2PInterruptRow kSourceInterrupts[] = {
    {0, 1, kDisableBit0, 1},
    {8, 0, kDisableBit8, 0},
    {4, 0, kDisableBit4, 2},
};

int32_t nullOutput() { return static_cast<int32_t>(kStatusNullOutput); }

} // namespace

P2PSourceEndpointVexl::P2PSourceEndpointVexl(uint64_t registerBlockBusAddress, uint32_t capacity, uint16_t deviceId,
                                             const nQX9713K000::nQXAPAL000::tMappedRegion& registerBlock,
                                             VexlDmaChannel* channel,
                                             nQX9713K000::nQXAPAL000::tDMAConfiguration* configuration,
                                             uint32_t linkSize, tStatus& status)
    : P2PEndpoint(deviceId), capacity_(capacity), registerBlockBusAddress_(registerBlockBusAddress),
      registers_(registerBlock), channel_(channel) {
  sgl_.initialize(configuration, linkSize, status);
}

P2PSourceEndpointVexl::~P2PSourceEndpointVexl() {
  if (listening_) channel_->registerInterruptCallback(nullptr);
}

int32_t P2PSourceEndpointVexl::Reserve() {
  if (reserved_) return static_cast<int32_t>(kStatusReservedByOther);
  reserved_ = true;
  return 0;
}

int32_t P2PSourceEndpointVexl::Unreserve() {
  reserved_ = false;
  return 0;
}

int32_t P2PSourceEndpointVexl::Configure() {
  tStatus status;
  // The list starts empty each time, so a second Configure does not append to the segment of the
  // stream before. A fatal status returns before any register is written.
  sgl_.reset();
  sgl_.addSegment(destination_, destinationSize_, status, false);
  sgl_.finish(status);
  if (status.isFatal()) return static_cast<int32_t>(status.getCode());
  // Interrupt bit 4 is enabled between Configure and Start and again between Stop and Unconfigure;
  // while the source runs, bit 8 takes its place.
  registers_.maskWrite(kEnableBit4);
  channel_->reactivate();
  registers_.write(kCommand, kCommandConfigure);
  configured_ = true;
  return 0;
}

int32_t P2PSourceEndpointVexl::Start() {
  // The listener is in place before the done event is enabled and the channel started, so that an
  // early event finds it.
  channel_->registerInterruptCallback(this);
  listening_ = true;
  channel_->setControl(kControlDoneEvent);
  registers_.maskWrite(kEnableBit8);
  registers_.maskWrite(kDisableBit4);
  // The upper half of the word read moves down and bit 31 is set: 0x00120034 is answered with
  // 0x80000012.
  registers_.write(kExchangeOut, (registers_.read(kExchangeIn) >> 16) | kExchangeFlag);
  // The channel runs before the FIFO is enabled, so the first data already has a descriptor to go
  // to.
  channel_->start(sgl_.getFirstLink(), false);
  registers_.write(kCommand, kCommandEnable);
  return 0;
}

int32_t P2PSourceEndpointVexl::Stop() {
  // The done event is switched off before its listener is removed. The returned code is that of
  // disableChannel alone; listening_ is already false by then, even if it fails.
  channel_->setControl(0);
  channel_->registerInterruptCallback(nullptr);
  listening_ = false;
  registers_.maskWrite(kDisableBit8);
  registers_.maskWrite(kDisableBit6);
  registers_.maskWrite(kEnableBit4);
  tStatus status;
  registers_.disableChannel(status);
  return static_cast<int32_t>(status.getCode());
}

int32_t P2PSourceEndpointVexl::Unconfigure() {
  registers_.maskWrite(kDisableBit4);
  registers_.write(kCommand, kCommandUnconfigure);
  configured_ = false;
  return 0;
}

void P2PSourceEndpointVexl::giveBackStream() {
  // Stop comes first because it enables interrupt bit 4 again, which Unconfigure then disables.
  // Their codes are dropped.
  if (listening_) Stop();
  if (configured_) Unconfigure();
  reserved_ = false;
}

int32_t P2PSourceEndpointVexl::Flush() {
  registers_.maskWrite(kDisableBit8);
  // A FIFO that already reports itself disabled gets no flush command. The call does not wait for
  // the flush to end.
  if ((registers_.read(kStatus) & kStatusDisabled) == 0) registers_.write(kCommand, kCommandFlush);
  return 0;
}

int32_t P2PSourceEndpointVexl::SetAttribute(nQXP2P::tSourcePeerEndpointAttribute attribute, uint32_t value) {
  switch (attribute) {
  case kAttributeNotification:
    if (value != 0) {
      // The address and size are taken as they stand now; a later SetNotificationAddress counts
      // only once this attribute is set again.
      channel_->configureNotification(kNotificationMask, 0, notification_, notificationSize_, 0);
    } else {
      channel_->configureNotification(0, 0, 0, 0, 0);
    }
    return 0;
  case kAttributeInterrupt:
    // Status bit 0 is acknowledged before the mask changes, so that an earlier occurrence does not
    // interrupt as soon as the bit is enabled.
    registers_.write(kInterruptStatus, 1);
    registers_.maskWrite(value != 0 ? kEnableBit0 : kDisableBit0);
    return 0;
  default:
    return static_cast<int32_t>(kStatusUnsupportedMode);
  }
}

int32_t P2PSourceEndpointVexl::GetAttribute(nQXP2P::tSourcePeerEndpointAttribute attribute, uint32_t* value) {
  if (value == nullptr) return nullOutput();
  switch (attribute) {
  // Free space is what the count leaves of the capacity: 1024 with a count of 24 gives 1000.
  case kAttributeSpace:
    *value = capacity_ - registers_.read(kCount);
    return 0;
  case kAttributeCapacity:
    *value = capacity_;
    return 0;
  case kAttributeSourceFlag:
    *value = (registers_.read(kStatus) & kStatusSourceFlag) != 0 ? 1 : 0;
    // Reading a set flag also acknowledges it, so one occurrence is reported to one reader.
    if (*value != 0) registers_.write(kCommand, kCommandAcknowledgeSource);
    return 0;
  default:
    return static_cast<int32_t>(kStatusUnsupportedMode);
  }
}

int32_t P2PSourceEndpointVexl::SetDestination(uintptr_t address, uint32_t size) {
  destination_ = address;
  destinationSize_ = size;
  return 0;
}

int32_t P2PSourceEndpointVexl::GetSATCRPhysicalAddress(uintptr_t* address) {
  if (address == nullptr) return nullOutput();
  *address = registerBlockBusAddress_ + kSatcr;
  return 0;
}

int32_t P2PSourceEndpointVexl::SetNotificationAddress(uintptr_t address, uint32_t size) {
  notification_ = address;
  notificationSize_ = size;
  return 0;
}

void P2PSourceEndpointVexl::handleFpgaIpInterrupt() {
  runInterruptTable(registers_, kSourceInterrupts, sizeof kSourceInterrupts / sizeof kSourceInterrupts[0],
                    loadEndpointId(), qxstreamkNotifySourceEndpointEventOccurred);
}

void P2PSourceEndpointVexl::handleDmaInterrupt(uint32_t, uint32_t flags) {
  const nQXP2P::tEndpointId id = loadEndpointId();
  // Identifier 0 means the endpoint is not registered, so there is nobody to notify.
  if (id == 0 || (flags & kEventDone) == 0) return;
  if ((registers_.read(kStatus) & kStatusBit7) != 0) {
    registers_.write(kCommand, kCommandAcknowledgeBit7);
    // 0x100 is interrupt status bit 8, whose table row reports the same event 0. Clearing it here
    // keeps that event from being reported a second time.
    registers_.write(kInterruptStatus, 0x100);
    qxstreamkNotifySourceEndpointEventOccurred(&id, qxstreamk_tEndpointEvent{0, 0});
  }
  // Event 3 follows in either case; its second value is 1 when status bit 8 was set and 0
  // otherwise.
  if ((registers_.read(kStatus) & kStatusBit8) != 0) {
    registers_.write(kCommand, kCommandAcknowledgeBit8);
    qxstreamkNotifySourceEndpointEventOccurred(&id, qxstreamk_tEndpointEvent{3, 1});
  } else {
    qxstreamkNotifySourceEndpointEventOccurred(&id, qxstreamk_tEndpointEvent{3, 0});
  }
}

} // namespace qxvyr
