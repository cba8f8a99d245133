// The board as a device of the stream kernel: it starts the glue and registers itself for as long
// as it lives, and reports the board's PCI location.
#pragma once

#include <stdint.h>

#include "fpga_interface/p2p/peer_interfaces.h"
#include "platform/status/status.h"

namespace qxvyr {

class PeerDevice : public nQXP2P::iPeerDevice {
public:
  PeerDevice(uint8_t bus, uint8_t device, uint8_t function, nQXAPALS100::tStatus& status);
  // Unregisters the device (and with it any endpoint still registered) and lets go of the glue.
  ~PeerDevice() override;
  PeerDevice(const PeerDevice&) = delete;
  PeerDevice& operator=(const PeerDevice&) = delete;

  int32_t GetDeviceInfo(nQXP2P::tP2PDeviceInfo* info) override;
  // The stream kernel's identifier of the board, 0 while it is not registered.
  uint16_t getDeviceId() const { return deviceId_; }

private:
  uint8_t bus_;
  uint8_t device_;
  uint8_t function_;
  uint16_t deviceId_ = 0;
  bool glueStarted_ = false;
};

} // namespace qxvyr
