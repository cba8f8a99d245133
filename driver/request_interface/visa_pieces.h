// What a VISA block does between two of its pieces: the request lets the device's ioctl mutex go to
// whoever waits for it and takes it back, then ends the block when a transition of the device began
// or ran meanwhile. The block keeps its operation reference all along, so its session and the device
// stay; a transition's drain waits for that reference, which goes when the block ends.
#pragma once

#include <stdint.h>

#include "platform/device/device_core.h"
#include "platform/status/status.h"
#include "platform/sync/mutex.h"
#include "qxkal/kal_time.h"

namespace nQX9713K000 {

// Runs between two pieces of a block (never before the first or after the last): false, with the
// status set, ends the block there.
struct tBetweenPieces {
  bool (*pass)(void* context, nQXAPAL000::tStatus& status);
  void* context;
};

// A block that a transition of the device ended between two pieces: the code of the FPGA waits a
// transition ends.
inline constexpr int64_t kStatusBlockEndedByTransition = -1074097799;

// The step of a block served on Device (getIoctlMutex, getGeneration, getIOGate, getGateCloses). The
// generation moves at a reset, a recovery, a reprogramming, a start, a stop and the power transitions
// (a reset moves it before it drains); the gate leaves open at a reset, a recovery, a quiesce, a stop
// and a power-down, before they drain. Either ends the block, and so does a gate that left open and
// opened again meanwhile (a quiesce and its resume, which move no generation), or that was not open
// as the block began (a quiesce that set it after the request came in waits for the mutex, and does
// its work between two pieces).
template <class Device>
class tPiecesOnDevice {
public:
  explicit tPiecesOnDevice(Device& device)
      : device_(&device), generation_(device.getGeneration()), gateCloses_(device.getGateCloses()),
        gateWasOpen_(device.getIOGate() == nQXAPAL000::tDeviceCore::kIOGateOpen), between_{&pass, this} {}
  tPiecesOnDevice(const tPiecesOnDevice&) = delete;
  tPiecesOnDevice& operator=(const tPiecesOnDevice&) = delete;

  const tBetweenPieces* between() const { return &between_; }

private:
  static bool pass(void* context, nQXAPAL000::tStatus& status) {
    auto& self = *static_cast<tPiecesOnDevice*>(context);
    nQXAPAL000::tMutex& mutex = self.device_->getIoctlMutex();
    // Only a request that took the mutex itself lets it go: a thread that held it before keeps it.
    if (mutex.getOwner() == nQXKAL100_getThreadHandle() && mutex.getDepth() == 1) mutex.yieldToWaiters();
    if (self.gateWasOpen_ && self.device_->getGeneration() == self.generation_ &&
        self.device_->getIOGate() == nQXAPAL000::tDeviceCore::kIOGateOpen &&
        self.device_->getGateCloses() == self.gateCloses_) {
      return true;
    }
    status.setCode(kStatusBlockEndedByTransition, nQXAPAL000::kComponentName, "source/qx9713k/IoctlCollection",
                   __LINE__);
    return false;
  }

  Device* device_;
  uint32_t generation_;
  uint32_t gateCloses_;
  bool gateWasOpen_;
  tBetweenPieces between_;
};

} // namespace nQX9713K000
