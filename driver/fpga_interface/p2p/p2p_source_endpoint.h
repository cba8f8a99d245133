// A peer-to-peer source: the FPGA produces a stream that one of the bridge's DMA channels writes to
// the peer's bus address, through a descriptor list of one segment.
//
// The stream kernel calls the stream operations on its own thread without a lock of the
// endpoint's; handleFpgaIpInterrupt and handleDmaInterrupt run in the interrupt routine and touch
// only the register block and the identifier.
#pragma once

#include <stdint.h>

#include "fpga_interface/dma/vexl_dma_channel.h"
#include "fpga_interface/interrupt/interrupt_handlers.h"
#include "fpga_interface/p2p/p2p_endpoint.h"
#include "platform/bridge/mapped_region.h"
#include "platform/bridge/vexl_sgl.h"
#include "platform/dma/dma_configuration.h"
#include "platform/status/status.h"

namespace qxvyr {

class P2PSourceEndpointVexl : public P2PEndpoint<nQXP2P::iSourcePeerEndpoint>,
                              public IFpgaIpInterruptHandler,
                              public IBoardDmaInterruptHandler {
public:
  // The channel is the factory's; the descriptor list is built on the configuration with the
  // bridge's link size.
  P2PSourceEndpointVexl(uint64_t registerBlockBusAddress, uint32_t capacity, uint16_t deviceId,
                        const nQX9713K000::nQXAPAL000::tMappedRegion& registerBlock, VexlDmaChannel* channel,
                        nQX9713K000::nQXAPAL000::tDMAConfiguration* configuration, uint32_t linkSize,
                        nQXAPALS100::tStatus& status);
  // A source destroyed while it runs is no longer its channel's listener.
  ~P2PSourceEndpointVexl() override;

  // One reservation at a time: -63082 while reserved.
  int32_t Reserve() override;
  int32_t Configure() override;
  int32_t Start() override;
  int32_t Stop() override;
  int32_t Unconfigure() override;
  int32_t Unreserve() override;
  int32_t Flush() override;
  int32_t SetAttribute(nQXP2P::tSourcePeerEndpointAttribute attribute, uint32_t value) override;
  int32_t GetAttribute(nQXP2P::tSourcePeerEndpointAttribute attribute, uint32_t* value) override;
  int32_t SetDestination(uintptr_t address, uint32_t size) override;
  int32_t GetSATCRPhysicalAddress(uintptr_t* address) override;
  int32_t SetNotificationAddress(uintptr_t address, uint32_t size) override;
  void handleFpgaIpInterrupt() override;
  // The channel's events while the source runs: the done event (0x8000) reports the stream's end.
  void handleDmaInterrupt(uint32_t channel, uint32_t flags) override;

  // Once the stream kernel no longer knows the endpoint (it was unregistered): what a stream left
  // on it is given back as its Stop, Unconfigure and Unreserve would, so that the next stream finds
  // it free.
  void giveBackStream();
  bool isReserved() const { return reserved_; }

  VexlDmaChannel* getChannel() const { return channel_; }
  const nQX9713K000::nQXAPAL000::tVEXLSGL& getDescriptorList() const { return sgl_; }

private:
  uint32_t capacity_;
  uint64_t registerBlockBusAddress_;
  uint64_t destination_ = 0;
  uint32_t destinationSize_ = 0;
  uint64_t notification_ = 0;
  uint32_t notificationSize_ = 0;
  P2PFifoRegisters registers_;
  VexlDmaChannel* channel_;
  nQX9713K000::nQXAPAL000::tVEXLSGL sgl_;
  bool reserved_ = false;
  bool configured_ = false; // from Configure to Unconfigure
  bool listening_ = false;  // the channel's listener, from Start to Stop
};

} // namespace qxvyr
