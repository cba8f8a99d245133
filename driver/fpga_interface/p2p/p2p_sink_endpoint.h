// Peer-to-peer sinks: a peer writes into a memory window of this board and the FPGA consumes it.
// The window lies in the FPGA window (P2PSinkEndpointVexl) or in the soft window of the bridge
// (P2PSinkEndpointSoftVexl). The sinks of one board share the bridge's peer-to-peer control.
//
// The stream kernel calls the stream operations on its own thread without a lock of the
// endpoint's; mapping runs on a session's thread; handleFpgaIpInterrupt runs in the interrupt
// routine and touches only the register block and the identifier.
#pragma once

#include <stdint.h>

#include "fpga_interface/interrupt/interrupt_handlers.h"
#include "fpga_interface/p2p/p2p_endpoint.h"
#include "platform/bridge/mapped_region.h"
#include "platform/device/event_descriptor.h"
#include "platform/device/user_memory_map.h"
#include "platform/status/status.h"
#include "platform/sync/mutex.h"

namespace qxvyr {

// The bridge's peer-to-peer setting in its register 0xA4: applied while at least one sink runs,
// and the bits it replaced put back when the last one stops.
class P2PSinkBridgeControl {
public:
  static constexpr uint32_t kVersionRegister = 0x04;
  static constexpr uint32_t kControlRegister = 0xA4;
  static constexpr uint32_t kNewerBridge = 0x14052116; // versions above it take setting 14
  static constexpr uint32_t kKeptBits = 0xFFF0F000u;
  static constexpr uint32_t kEnable = 0x80000;

  // Setting 6, or 14 on a newer bridge; -52000 when no mutex can be made.
  P2PSinkBridgeControl(const nQX9713K000::nQXAPAL000::tMappedRegion& bridgeWindow, nQXAPALS100::tStatus& status);
  ~P2PSinkBridgeControl() {}

  void acquire();
  void release();
  uint32_t getSetting() const { return setting_; }
  uint32_t getUsers() const { return users_; }

private:
  nQX9713K000::nQXAPAL000::tMappedRegion window_;
  uint32_t users_ = 0;
  uint32_t setting_ = 6;
  uint32_t saved_ = 0;
  nQX9713K000::nQXAPAL000::tMutex mutex_;
};

class P2PSinkEndpointVexl : public P2PEndpoint<nQXP2P::iSinkPeerEndpoint>, public IFpgaIpInterruptHandler {
public:
  // registerBlock: the FPGA window from the FIFO's register offset on. The bridge control is the
  // factory's.
  P2PSinkEndpointVexl(uint64_t fpgaWindowBusAddress, uint64_t registerBlockBusAddress, uint32_t capacity,
                      uint32_t windowOffset, uint32_t windowSize, uint16_t deviceId,
                      const nQX9713K000::nQXAPAL000::tMappedRegion& registerBlock, P2PSinkBridgeControl* bridge);
  ~P2PSinkEndpointVexl() override {}

  int32_t Reserve() override { return 0; }
  int32_t Configure() override;
  int32_t Start() override;
  int32_t Stop() override;
  int32_t Unconfigure() override;
  int32_t Unreserve() override { return 0; }
  int32_t SetAttribute(nQXP2P::tSinkPeerEndpointAttribute attribute, uint32_t value) override;
  int32_t GetAttribute(nQXP2P::tSinkPeerEndpointAttribute attribute, uint32_t* value) override;
  int32_t SetSourceSATCRPhysicalAddress(uintptr_t address) override;
  int32_t GetBufferAddress(uintptr_t* address, uint32_t* size) override;
  int32_t GetNotificationAddress(uintptr_t* address, uint32_t* size) override;
  void handleFpgaIpInterrupt() override;

  // Once the stream kernel no longer knows the endpoint (it was unregistered): what a stream left
  // on it is given back as its Stop and Unconfigure would (the bridge setting among it), so that the
  // next stream finds it free.
  void giveBackStream();
  bool isStarted() const { return started_; }

  // Maps the window into the caller: the mapping's size must be the window's (-52003), and one
  // mapping at a time (-63082). Only a mapping that succeeded counts as one.
  void mapWindow(const nQX9713K000::nQXAPAL000::tEventDescriptor& context,
                 nQX9713K000::nQXAPAL000::tUserMemoryMap& map, nQXAPALS100::tStatus& status);
  // Only a mapping this sink made: the sink of an earlier set of endpoints made the others.
  void unmapWindow(const nQX9713K000::nQXAPAL000::tUserMemoryMap& map);
  bool isMapped() const { return __atomic_load_n(&mapped_, __ATOMIC_ACQUIRE); }

protected:
  uint32_t capacity_;
  uint32_t windowOffset_;
  uint32_t windowSize_;
  uint64_t fpgaWindowBusAddress_;
  uint64_t registerBlockBusAddress_;
  uint64_t sourceSatcr_ = 0;
  P2PFifoRegisters registers_;
  P2PSinkBridgeControl* bridge_;
  bool configured_ = false; // from Configure to Unconfigure
  bool started_ = false;    // from a Start that succeeded to Stop: the bridge setting is held
  bool mapped_ = false; // claimed and given back atomically (mapWindow runs beside other sessions)
  // Unique among the sinks of the driver's life: the mapping it made carries it.
  const uint64_t identity_;
};

class P2PSinkEndpointSoftVexl : public P2PSinkEndpointVexl {
public:
  P2PSinkEndpointSoftVexl(uint64_t fpgaWindowBusAddress, uint64_t registerBlockBusAddress, uint32_t capacity,
                          uint32_t windowOffset, uint32_t windowSize, uint16_t deviceId,
                          const nQX9713K000::nQXAPAL000::tMappedRegion& registerBlock, P2PSinkBridgeControl* bridge,
                          uint64_t softWindowBusAddress, uint32_t softOffset);
  // The window lies in the bridge's soft window: its offset counts from the soft offset.
  int32_t GetBufferAddress(uintptr_t* address, uint32_t* size) override;

private:
  uint64_t softWindowBusAddress_;
  uint32_t softOffset_;
};

} // namespace qxvyr
