// What the peer-to-peer sink and source endpoints share: the register block of the FIFO's FPGA DMA
// channel, the interrupt tables that turn its interrupt status into stream-kernel events, and the
// endpoint base with its registration at the glue.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "fpga_interface/p2p/peer_interfaces.h"
#include "platform/bridge/mapped_region.h"
#include "platform/status/status.h"
#include "qxkal/kal.h"

namespace qxvyr {

// The register block of a peer-to-peer FIFO's FPGA DMA channel, at the FIFO's register offset in
// the FPGA window (32-bit registers).
namespace p2pfifo {
inline constexpr uint32_t kCommand = 0x00;          // write-only
inline constexpr uint32_t kStatus = 0x04;
inline constexpr uint32_t kSatcr = 0x08;            // sources: its bus address is handed to the sink
inline constexpr uint32_t kInterruptStatus = 0x0C;  // writing 1 bits clears them
inline constexpr uint32_t kInterruptEnables = 0x10; // strobes
inline constexpr uint32_t kCount = 0x14;
inline constexpr uint32_t kSatcrLow = 0x18;         // sinks: the source's SATCR bus address
inline constexpr uint32_t kSatcrHigh = 0x1C;
inline constexpr uint32_t kExchangeIn = 0x24;       // sources: read by Start (bits 16-31)
inline constexpr uint32_t kExchangeOut = 0x28;      // sources: written by Start
inline constexpr uint32_t kBlockSize = 0x2C;

inline constexpr uint32_t kCommandEnable = 0x2, kCommandDisable = 0x4, kCommandFlush = 0x8, kCommandConfigure = 0x20,
                          kCommandUnconfigure = 0x40, kCommandAcknowledgeSource = 0x80,
                          kCommandAcknowledgeSink = 0x100, kCommandUnmap = 0x200, kCommandMap = 0x400,
                          kCommandAcknowledgeBit7 = 0x800, kCommandAcknowledgeBit8 = 0x1000;

inline constexpr uint32_t kStatusDisabled = 1u << 1, kStatusSourceFlag = 1u << 4, kStatusSinkFlag = 1u << 5,
                          kStatusBit7 = 1u << 7, kStatusBit8 = 1u << 8;

// Interrupt enable strobes: an enable and a disable per interrupt status bit.
inline constexpr uint32_t kEnableBit0 = 0x1, kDisableBit0 = 0x2, kEnableBit2 = 0x4, kDisableBit2 = 0x8,
                          kEnableBit4 = 0x10, kDisableBit4 = 0x20, kEnableBit6 = 0x40, kDisableBit6 = 0x80,
                          kEnableBit8 = 0x100, kDisableBit8 = 0x200;
} // namespace p2pfifo

class P2PFifoRegisters {
public:
  P2PFifoRegisters(const nQX9713K000::nQXAPAL000::tMappedRegion& block) : block_(block) {}

  uint32_t read(uint32_t offset) const;
  void write(uint32_t offset, uint32_t value) const;
  // A strobe write to the enables, followed by a read of the interrupt status.
  void maskWrite(uint32_t strobes) const;
  // Writes the disable command and polls, without sleeping, until the status reports the channel
  // disabled; after more than 999 ms on the efficient timebase -63150, logged when the status held
  // no error.
  void disableChannel(nQXAPALS100::tStatus& status) const;

private:
  nQX9713K000::nQXAPAL000::tMappedRegion block_;
};

// One row of an endpoint's interrupt table: for a set status bit, the acknowledge written to the
// interrupt status (0 for none), the mask write that disables the bit, and the event sent.
struct P2PInterruptRow {
  uint32_t statusBit;
  uint32_t acknowledge;
  uint32_t maskWrite;
  uint32_t event;
};

using P2PEventNotifier = int32_t (*)(const uint32_t* endpointId, qxstreamk_tEndpointEvent event);

// In the interrupt routine: unless the identifier is 0, takes every pending bit, then for each row
// whose bit was set disables it and notifies its event. A source of interrupts thus fires once and
// stays off until an operation enables it again.
void runInterruptTable(const P2PFifoRegisters& registers, const P2PInterruptRow* rows, size_t count,
                       nQXP2P::tEndpointId endpointId, P2PEventNotifier notify);

// The base of both endpoint kinds over the interface they implement.
template <typename tInterface> class P2PEndpoint : public tInterface {
public:
  int32_t GetCapabilities(uint32_t* capabilities) override;
  int32_t GetP2PVersion(nQXP2P::tPeerEndpointP2PVersion* current, nQXP2P::tPeerEndpointP2PVersion* oldest) override;
  // Asks the stream kernel to disable the endpoint's stream (when the status is clean).
  virtual void disableEndpoint(nQXAPALS100::tStatus& status);
  // Takes the endpoint out of every active stream.
  virtual void postShutdown(nQXAPALS100::tStatus& status);
  virtual nQXP2P::tEndpointId getEndpointId();
  virtual void handleFpgaIpInterrupt() = 0;

  // Registers the endpoint at the glue (the registered flag is set once it was tried). Its factory
  // does it once the endpoint is fully built.
  void registerEndpoint(nQXAPALS100::tStatus& status);
  // Unregisters it when registered; the flag and the identifier are cleared.
  void unregisterEndpoint(nQXAPALS100::tStatus& status);
  bool isRegistered() const { return registered_; }
  uint16_t getDeviceId() const { return deviceId_; }

protected:
  explicit P2PEndpoint(uint16_t deviceId) : deviceId_(deviceId), endpointId_(0), registered_(false) {}
  // Unregisters an endpoint still registered (its result dropped).
  ~P2PEndpoint() override;
  nQXP2P::tEndpointId loadEndpointId() const { return __atomic_load_n(&endpointId_, __ATOMIC_ACQUIRE); }

private:
  uint16_t deviceId_;
  nQXP2P::tEndpointId endpointId_;
  bool registered_;
};

extern template class P2PEndpoint<nQXP2P::iSinkPeerEndpoint>;
extern template class P2PEndpoint<nQXP2P::iSourcePeerEndpoint>;

} // namespace qxvyr
