// The endpoint manager: turns a personality's peer-to-peer FIFO descriptions into endpoints, keeps
// both endpoint lists by FIFO number, registers and unregisters them around FPGA downloads and
// resets, disables their streams, answers their identifiers, maps sink windows, and listens to
// the FPGA's interrupt for them.
//
// Creation, destruction, registration and unregistration run under the FPGA reader-writer lock
// held as a writer; mapping under it held as a reader; handleFpgaIpInterrupt in the interrupt
// routine after the IRQ handler.
#pragma once

#include <stdint.h>

#include "fpga_interface/interrupt/interrupt_handlers.h"
#include "fpga_interface/p2p/p2p_endpoint_factories.h"
#include "fpga_interface/personality/personality_records.h"
#include "platform/containers/vector.h"
#include "platform/device/event_descriptor.h"
#include "platform/device/user_memory_map.h"
#include "platform/status/status.h"

namespace qxvyr {

class IP2PEndpointManager {
public:
  virtual ~IP2PEndpointManager() {}
  // Creates the endpoints of the descriptions (only while no endpoints exist); a failure leaves none.
  virtual void createEndpoints(const FifoInfoList& fifos, nQXAPALS100::tStatus& status) = 0;
  // The stream-kernel identifier of a FIFO's endpoint, the source first; -52005 and 0 when none.
  virtual uint32_t getP2PEndpointId(uint32_t fifo, nQXAPALS100::tStatus& status) = 0;
  // Destroys the endpoints; each leaves the stream kernel and gives back what a stream left on it first.
  virtual void destroyEndpoints() = 0;
  // Unregisters every registered endpoint; each then gives back what a stream left on it.
  virtual void unregisterEndpoints(nQXAPALS100::tStatus& status) = 0;
  virtual void registerEndpoints(nQXAPALS100::tStatus& status) = 0;
  // Asks the stream kernel to disable every endpoint's stream; the results are not reported.
  virtual void disableStreams(const nQXAPALS100::tStatus& status) = 0;
  // Maps the window of a FIFO's sink (-52005 when the FIFO has none).
  virtual void mapEndpoint(const nQX9713K000::nQXAPAL000::tEventDescriptor& context,
                           nQX9713K000::nQXAPAL000::tUserMemoryMap& map, uint32_t fifo,
                           nQXAPALS100::tStatus& status) = 0;
  // Unmaps the window of a FIFO's sink when the mapping is that sink's (not an earlier one's).
  virtual void unmapEndpoint(uint32_t fifo, const nQX9713K000::nQXAPAL000::tUserMemoryMap& map) = 0;
  virtual void handleFpgaIpInterrupt() = 0;
};

class P2PEndpointManager : public IP2PEndpointManager, public IFpgaIpInterruptHandler {
public:
  P2PEndpointManager(P2PSourceEndpointFactory& sources, P2PSinkEndpointFactory& sinks, uint32_t slotCount,
                     nQXAPALS100::tStatus& status);
  // Destroys the endpoints that are left.
  ~P2PEndpointManager() override;
  P2PEndpointManager(const P2PEndpointManager&) = delete;
  P2PEndpointManager& operator=(const P2PEndpointManager&) = delete;

  void createEndpoints(const FifoInfoList& fifos, nQXAPALS100::tStatus& status) override;
  uint32_t getP2PEndpointId(uint32_t fifo, nQXAPALS100::tStatus& status) override;
  void destroyEndpoints() override;
  void unregisterEndpoints(nQXAPALS100::tStatus& status) override;
  void registerEndpoints(nQXAPALS100::tStatus& status) override;
  void disableStreams(const nQXAPALS100::tStatus& status) override;
  void mapEndpoint(const nQX9713K000::nQXAPAL000::tEventDescriptor& context,
                   nQX9713K000::nQXAPAL000::tUserMemoryMap& map, uint32_t fifo,
                   nQXAPALS100::tStatus& status) override;
  void unmapEndpoint(uint32_t fifo, const nQX9713K000::nQXAPAL000::tUserMemoryMap& map) override;
  void handleFpgaIpInterrupt() override;

  bool isEmpty() const { return empty_; }
  P2PSourceEndpointVexl* getSource(uint32_t fifo) const { return fifo < sources_.size() ? sources_[fifo] : nullptr; }
  P2PSinkEndpointVexl* getSink(uint32_t fifo) const { return fifo < sinks_.size() ? sinks_[fifo] : nullptr; }

private:
  P2PSourceEndpointFactory& sourceFactory_;
  P2PSinkEndpointFactory& sinkFactory_;
  qxhtl::Vector<P2PSourceEndpointVexl*> sources_;
  qxhtl::Vector<P2PSinkEndpointVexl*> sinks_;
  bool empty_ = true;
};

} // namespace qxvyr
