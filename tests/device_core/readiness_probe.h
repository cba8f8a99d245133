// Sets a device's readiness statuses the way the stages and the board object would (a friend of
// the device).
#pragma once

#include <cstdint>

#include "device_core/device.h"

namespace nQX9713K000 {
// Sets the readiness statuses the way the stages and the board object would.
class DeviceReadinessProbe {
public:
  static void set(tDeviceRfVyr& device, int64_t hardware, int64_t basecard, int64_t iq, int64_t fpga, int64_t fatal,
                  int32_t errorCode) {
    const auto code = [](nQXAPALS100::tStatus& status, int64_t value) {
      status = nQXAPALS100::tStatus();
      if (value != 0) status.setCode(value, "test", __FILE__, __LINE__);
    };
    code(device.hardwareStatus_, hardware);
    code(device.basecardStatus_, basecard);
    code(device.iqDaughterCardStatus_, iq);
    code(device.instrumentFpgaStatus_, fpga);
    code(device.fatalStatus_, fatal);
    device.deviceErrorCode_ = errorCode;
    code(device.overallStatus_, 0);
    const nQXAPALS100::tStatus* stages[] = {&device.hardwareStatus_, &device.basecardStatus_,
                                            &device.iqDaughterCardStatus_, &device.instrumentFpgaStatus_,
                                            &device.fatalStatus_};
    for (const nQXAPALS100::tStatus* stage : stages) device.overallStatus_.merge(*stage);
  }
};
} // namespace nQX9713K000
