/*
 * Drives the DMA channel registers of a peer-to-peer FIFO, turns its interrupts into endpoint
 * events and ties an endpoint to the stream kernel. Registration yields an identifier that the
 * later stream calls pass back; it is stored atomically, and 0 stands for no registration, which
 * also makes the interrupt table do nothing. Unregistering clears it again, at the latest in the
 * destructor. Results of the stream kernel are put into the caller's status together with a fixed
 * source location.
 */
#include "fpga_interface/p2p/p2p_endpoint.h"

#include "fpga_interface/fpga_status_codes.h"
#include "fpga_interface/p2p/stream_kernel_glue.h"
#include "platform/log/qxsdbg.h"
#include "platform/time/timebase.h"

namespace qxvyr {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQXAPALS100::tStatus;

// These paths and the line constants below are what a status reports as its location. They are
// literals, so moving code in this file does not change them.
constexpr const char kEndpointFile[] = "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/p2p/P2PEndpoint";
constexpr const char kChannelFile[] =
    "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/fifo/FpgaDmaChannelVexl";
constexpr int32_t kDisableLine = 163;
constexpr uint64_t kRegisterLine = 88;
constexpr uint64_t kUnregisterLine = 97;
constexpr uint64_t kDisableStreamLine = 131;
constexpr uint64_t kRemoveLine = 140;

// The channel must report itself disabled within this many microseconds.
constexpr uint64_t kDisableWaitUs = 999000;

} // namespace

// ---- the register block -----------------------------------------------------------------------------

uint32_t P2PFifoRegisters::read(uint32_t offset) const { return nQXKAL100_memoryRead32(block_.kernelAddress + offset); }

void P2PFifoRegisters::write(uint32_t offset, uint32_t value) const {
  nQXKAL100_memoryWrite32(block_.kernelAddress + offset, value);
}

// The read makes the posted write reach the device before this returns, so the new mask is in
// force when the caller goes on.
void P2PFifoRegisters::maskWrite(uint32_t strobes) const {
  write(p2pfifo::kInterruptEnables, strobes);
  (void)read(p2pfifo::kInterruptStatus);
}

void P2PFifoRegisters::disableChannel(tStatus& status) const {
  using nQX9713K000::nQXAPAL000::tTimebaseEfficient;
  write(p2pfifo::kCommand, p2pfifo::kCommandDisable);
  // The clock starts after the command is written. The unsigned difference stays right even if the
  // tick counter wraps.
  const uint64_t start = tTimebaseEfficient::getTicks();
  while ((read(p2pfifo::kStatus) & p2pfifo::kStatusDisabled) == 0) {
    if (tTimebaseEfficient::getTicks() - start <= kDisableWaitUs) continue;
    // The thread may have been held up between the poll and the clock read, so the status gets one
    // last look before the channel is declared faulty.
    if ((read(p2pfifo::kStatus) & p2pfifo::kStatusDisabled) != 0) return;
    if (status.isNotFatal()) {
      nQX9713K000::nQXAPAL000::logError(
          kChannelFile, kDisableLine,
          "Error %d (StatusCode::HardwareFault): Timed out waiting for the FPGA to disable DMA channel",
          static_cast<int>(kStatusDmaHardwareFault));
    }
    status.setCode(kStatusDmaHardwareFault, kComponentName, kChannelFile, kDisableLine);
    return;
  }
}

void runInterruptTable(const P2PFifoRegisters& registers, const P2PInterruptRow* rows, size_t count,
                       nQXP2P::tEndpointId endpointId, P2PEventNotifier notify) {
  // Returning before the read leaves the interrupt status untouched, with its bits still pending.
  if (endpointId == 0) return;
  const uint32_t pending = registers.read(p2pfifo::kInterruptStatus);
  // Only the bits just read are cleared; one raised after the read stays pending for the next
  // interrupt.
  registers.write(p2pfifo::kInterruptStatus, pending);
  for (size_t i = 0; i < count; ++i) {
    const P2PInterruptRow& row = rows[i];
    // With pending 0x110, bits 4 and 8 are set, so only rows with those status bits go on, in
    // table order and not in bit order.
    if ((pending & (1u << row.statusBit)) == 0) continue;
    if (row.acknowledge != 0) registers.write(p2pfifo::kInterruptStatus, row.acknowledge);
    // The bit is masked before the event goes out. In the other order, an operation that enables
    // it again in answer to the event could be undone by this write.
    registers.maskWrite(row.maskWrite);
    notify(&endpointId, qxstreamk_tEndpointEvent{row.event, 0});
  }
}

// ---- the endpoint base ------------------------------------------------------------------------------

template <typename tInterface> P2PEndpoint<tInterface>::~P2PEndpoint() {
  // The status is local because a destructor has nobody to report to. An endpoint that was already
  // unregistered passes through without a call.
  tStatus dropped;
  unregisterEndpoint(dropped);
}

template <typename tInterface> int32_t P2PEndpoint<tInterface>::GetCapabilities(uint32_t* capabilities) {
  if (capabilities == nullptr) return static_cast<int32_t>(kStatusNullOutput);
  *capabilities = 1;
  return 0;
}

template <typename tInterface>
int32_t P2PEndpoint<tInterface>::GetP2PVersion(nQXP2P::tPeerEndpointP2PVersion* current,
                                               nQXP2P::tPeerEndpointP2PVersion* oldest) {
  // Both pointers are checked before anything is written, so a refused call leaves neither output
  // changed.
  if (current == nullptr || oldest == nullptr) return static_cast<int32_t>(kStatusNullOutput);
  return nQXP2P::reportVersions(current, oldest);
}

template <typename tInterface> void P2PEndpoint<tInterface>::disableEndpoint(tStatus& status) {
  if (!status.isClean()) return;
  const nQXP2P::tEndpointId id = loadEndpointId();
  status.setCode(qxstreamkDisableStreamFromPeerDriver(&id), kComponentName, kEndpointFile, kDisableStreamLine);
}

// Unlike disableEndpoint, this does not look at the status first, so the removal is attempted even
// after an earlier failure.
template <typename tInterface> void P2PEndpoint<tInterface>::postShutdown(tStatus& status) {
  const nQXP2P::tEndpointId id = loadEndpointId();
  status.setCode(qxstreamkRemoveEndpointFromAllActiveStreams(&id), kComponentName, kEndpointFile, kRemoveLine);
}

template <typename tInterface> nQXP2P::tEndpointId P2PEndpoint<tInterface>::getEndpointId() { return loadEndpointId(); }

template <typename tInterface> void P2PEndpoint<tInterface>::registerEndpoint(tStatus& status) {
  if (status.isFatal()) return;
  const uint16_t device = deviceId_;
  nQXP2P::tEndpointId id = 0;
  // The cast hands over the address of the iPeerEndpoint base, which sinks and sources have in
  // common.
  const int32_t code = qxstreamkiRegisterEndpoint(&device, static_cast<nQXP2P::iPeerEndpoint*>(this), &id);
  // A refused registration leaves nothing registered: the next reset registers it again rather than
  // unregistering an endpoint the stream kernel never took.
  const bool refused = code < 0;
  // Only a negative code refuses; 0 or a positive code keeps the identifier. The release store
  // pairs with the acquire load in loadEndpointId.
  __atomic_store_n(&endpointId_, refused ? 0u : id, __ATOMIC_RELEASE);
  registered_ = !refused;
  status.setCode(code, kComponentName, kEndpointFile, kRegisterLine);
}

template <typename tInterface> void P2PEndpoint<tInterface>::unregisterEndpoint(tStatus& status) {
  // A fatal status does not stop the cleanup. Flag and identifier are cleared whatever the stream
  // kernel answers, so a second call does nothing and a failed one is not repeated.
  if (!registered_) return;
  const nQXP2P::tEndpointId id = loadEndpointId();
  const int32_t code = qxstreamkiUnregisterEndpoint(&id);
  __atomic_store_n(&endpointId_, 0u, __ATOMIC_RELEASE);
  registered_ = false;
  status.setCode(code, kComponentName, kEndpointFile, kUnregisterLine);
}

// The member bodies exist only in this file and the header declares both instantiations extern, so
// another interface type needs a line in each place.
template class P2PEndpoint<nQXP2P::iSinkPeerEndpoint>;
template class P2PEndpoint<nQXP2P::iSourcePeerEndpoint>;

} // namespace qxvyr
