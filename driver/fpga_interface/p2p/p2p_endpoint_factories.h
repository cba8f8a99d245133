// The endpoint factories: each owns the slots of one endpoint kind, one per FIFO number, creates and
// destroys the endpoints, and fans the FPGA's peer-to-peer interrupt out to them.
//
// Slots change under the interrupt manager's ISR lock, which the interrupt routine holds while it
// runs the fan-out; creation and destruction run under the FPGA reader-writer lock held as a
// writer. A factory registers an endpoint with the glue once it is fully built, and unregisters it
// before it is torn down, so that no call of the stream kernel reaches a half-built or
// half-destroyed endpoint.
#pragma once

#include <stdint.h>

#include "fpga_interface/dma/vexl_dma_channel.h"
#include "fpga_interface/interrupt/interrupt_manager.h"
#include "fpga_interface/p2p/p2p_sink_endpoint.h"
#include "fpga_interface/p2p/p2p_source_endpoint.h"
#include "fpga_interface/p2p/peer_device.h"
#include "platform/bridge/mapped_region.h"
#include "platform/containers/vector.h"
#include "platform/dma/dma_configuration.h"
#include "platform/status/status.h"

namespace qxvyr {

// 1 << (bits 20-23 of the bridge's geometry register): the FIFO numbers a bridge serves.
uint32_t p2pSlotCount(const nQX9713K000::nQXAPAL000::tMappedRegion& bridgeWindow);

class P2PSinkEndpointFactory {
public:
  P2PSinkEndpointFactory(PeerDevice& peer, const nQX9713K000::nQXAPAL000::tMappedRegion& bridgeWindow,
                         const nQX9713K000::nQXAPAL000::tMappedRegion& fpgaWindow, uint64_t fpgaWindowBusAddress,
                         InterruptManagerBase& interrupts, nQXAPALS100::tStatus& status);
  // Destroys the sinks still in their slots and the bridge control.
  virtual ~P2PSinkEndpointFactory();
  P2PSinkEndpointFactory(const P2PSinkEndpointFactory&) = delete;
  P2PSinkEndpointFactory& operator=(const P2PSinkEndpointFactory&) = delete;

  // In the interrupt routine: every sink's handleFpgaIpInterrupt.
  virtual void handleFpgaIpInterrupt();
  // The sink of a FIFO. -52005 and null for a number not below the slot count or taken, a register
  // offset of all ones or whose block passes the FPGA window, and a window outside the board
  // window that holds it.
  virtual P2PSinkEndpointVexl* createEndpoint(uint32_t fifo, uint32_t registerOffset, uint32_t capacity,
                                              uint32_t windowOffset, uint32_t windowSize,
                                              nQXAPALS100::tStatus& status);
  virtual void destroyEndpoint(P2PSinkEndpointVexl* endpoint);

  uint32_t getSlotCount() const { return static_cast<uint32_t>(slots_.size()); }
  P2PSinkEndpointVexl* getEndpoint(uint32_t fifo) const { return fifo < slots_.size() ? slots_[fifo] : nullptr; }
  P2PSinkBridgeControl* getBridgeControl() const { return bridge_; }
  uint32_t getLiveSinks() const { return liveSinks_; }

protected:
  // Whether [offset, offset + size) lies in the board window that holds the sink windows.
  virtual bool windowFits(uint32_t windowOffset, uint32_t windowSize) const;
  // Builds the sink over its register block.
  virtual P2PSinkEndpointVexl* construct(uint32_t registerOffset, uint32_t capacity, uint32_t windowOffset,
                                         uint32_t windowSize, const nQX9713K000::nQXAPAL000::tMappedRegion& block,
                                         nQXAPALS100::tStatus& status);

  PeerDevice& peer_;
  nQX9713K000::nQXAPAL000::tMappedRegion bridgeWindow_;
  nQX9713K000::nQXAPAL000::tMappedRegion fpgaWindow_;
  uint64_t fpgaWindowBusAddress_;
  P2PSinkBridgeControl* bridge_ = nullptr;
  InterruptManagerBase& interrupts_;
  qxhtl::Vector<P2PSinkEndpointVexl*> slots_;
  uint32_t liveSinks_ = 0;
};

// Sinks whose windows lie in the bridge's soft window: softOffset bytes into the bridge window, up
// to 0x80000 bytes long (no further than the bridge window reaches).
class P2PSinkEndpointFactorySoftVexl : public P2PSinkEndpointFactory {
public:
  static constexpr uint64_t kSoftWindowSize = 0x80000;

  P2PSinkEndpointFactorySoftVexl(PeerDevice& peer, const nQX9713K000::nQXAPAL000::tMappedRegion& bridgeWindow,
                                 const nQX9713K000::nQXAPAL000::tMappedRegion& fpgaWindow,
                                 uint64_t fpgaWindowBusAddress, InterruptManagerBase& interrupts,
                                 uint64_t softWindowBusAddress, uint32_t softOffset, nQXAPALS100::tStatus& status);

protected:
  bool windowFits(uint32_t windowOffset, uint32_t windowSize) const override;
  P2PSinkEndpointVexl* construct(uint32_t registerOffset, uint32_t capacity, uint32_t windowOffset,
                                 uint32_t windowSize, const nQX9713K000::nQXAPAL000::tMappedRegion& block,
                                 nQXAPALS100::tStatus& status) override;

private:
  uint64_t softWindowBusAddress_;
  uint32_t softOffset_;
};

class P2PSourceEndpointFactory {
public:
  P2PSourceEndpointFactory(PeerDevice& peer, VexlDmaChannelFactory& channels,
                           const nQX9713K000::nQXAPAL000::tMappedRegion& bridgeWindow,
                           const nQX9713K000::nQXAPAL000::tMappedRegion& fpgaWindow, uint64_t fpgaWindowBusAddress,
                           nQX9713K000::nQXAPAL000::tDMAConfiguration* configuration,
                           InterruptManagerBase& interrupts, nQXAPALS100::tStatus& status);
  // Destroys the sources still in their slots.
  virtual ~P2PSourceEndpointFactory();
  P2PSourceEndpointFactory(const P2PSourceEndpointFactory&) = delete;
  P2PSourceEndpointFactory& operator=(const P2PSourceEndpointFactory&) = delete;

  virtual void handleFpgaIpInterrupt();
  // The source of a FIFO, streaming through the bridge DMA channel of the same number. -52005 and
  // null for a number not below the slot count or taken, and a register offset of all ones or
  // whose block passes the FPGA window.
  virtual P2PSourceEndpointVexl* createEndpoint(uint32_t fifo, uint32_t registerOffset, uint32_t capacity,
                                                nQXAPALS100::tStatus& status);
  virtual void destroyEndpoint(P2PSourceEndpointVexl* endpoint);

  uint32_t getSlotCount() const { return static_cast<uint32_t>(slots_.size()); }
  uint32_t getLinkSize() const { return linkSize_; }
  P2PSourceEndpointVexl* getEndpoint(uint32_t fifo) const { return fifo < slots_.size() ? slots_[fifo] : nullptr; }

private:
  PeerDevice& peer_;
  VexlDmaChannelFactory& channelFactory_;
  nQX9713K000::nQXAPAL000::tMappedRegion bridgeWindow_;
  nQX9713K000::nQXAPAL000::tMappedRegion fpgaWindow_;
  uint64_t fpgaWindowBusAddress_;
  uint32_t linkSize_ = 0;
  nQX9713K000::nQXAPAL000::tDMAConfiguration* configuration_;
  InterruptManagerBase& interrupts_;
  qxhtl::Vector<VexlDmaChannel*> channels_;
  qxhtl::Vector<P2PSourceEndpointVexl*> slots_;
};

} // namespace qxvyr
