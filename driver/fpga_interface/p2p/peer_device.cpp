/*
 * Ties the board's registration with the stream kernel to the object's lifetime: the constructor
 * starts the glue and then registers, and the destructor undoes both in reverse.
 */
#include "fpga_interface/p2p/peer_device.h"

#include "fpga_interface/fpga_status_codes.h"
#include "fpga_interface/p2p/stream_kernel_glue.h"

namespace qxvyr {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;

constexpr const char kDeviceFile[] = "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/p2p/PeerDevice";
constexpr uint64_t kUnavailableLine = 41;
constexpr uint64_t kRegisterLine = 45;

} // namespace

PeerDevice::PeerDevice(uint8_t bus, uint8_t device, uint8_t function, nQXAPALS100::tStatus& status)
    : bus_(bus), device_(device), function_(function) {
  if (status.isFatal()) return;
  qxstreamkiModuleInit();
  // Set before anything can fail, so that the destructor matches this qxstreamkiModuleInit with
  // one qxstreamkiModuleExit even when registration did not succeed.
  glueStarted_ = true;
  if (!qxstreamkiIsAvailable()) {
    status.setCode(kStatusUnsupported, kComponentName, kDeviceFile, kUnavailableLine);
    return;
  }
  status.setCode(qxstreamkiRegisterDevice(this, &deviceId_), kComponentName, kDeviceFile, kRegisterLine);
}

PeerDevice::~PeerDevice() {
  if (!glueStarted_) return;
  // After a failed registration the identifier is 0 and only the glue is let go.
  if (deviceId_ != 0) {
    qxstreamkiUnregisterDevice(&deviceId_);
    deviceId_ = 0;
  }
  qxstreamkiModuleExit();
}

int32_t PeerDevice::GetDeviceInfo(nQXP2P::tP2PDeviceInfo* info) {
  if (info == nullptr) return static_cast<int32_t>(kStatusNullOutput);
  info->bus = bus_;
  info->device = device_;
  info->function = function_;
  return 0;
}

} // namespace qxvyr
