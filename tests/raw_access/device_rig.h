// The device on a simulated board, offered through the bus services, with user files on its
// instrument interface: the VISA and register-map families end to end.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "device_core/device.h"
#include "kalsim/user.h"
#include "request_interface/interfaces.h"
#include "support/device_on_bus.h"

namespace nQX9713K000 {
// Sets what the guard and the sessions read of the device.
class DeviceReadinessProbe {
public:
  static void clearStages(tDeviceRfVyr& device) {
    nQXAPALS100::tStatus* stages[] = {&device.hardwareStatus_, &device.basecardStatus_,
                                      &device.iqDaughterCardStatus_, &device.instrumentFpgaStatus_,
                                      &device.fatalStatus_, &device.overallStatus_};
    for (nQXAPALS100::tStatus* stage : stages) *stage = nQXAPALS100::tStatus();
  }
  // Every session opened so far is from an older generation.
  static void advanceGeneration(tDeviceRfVyr& device) { __atomic_add_fetch(&device.generation_, 1, __ATOMIC_SEQ_CST); }
};
} // namespace nQX9713K000

namespace qxtest {

inline constexpr const char* kInstrumentInterface = "qx9713k_qx9713k";

// The VISA and register-map families' tests add the board themselves (some change its shape).
class DeviceRig : public DeviceOnBusTest {};

} // namespace qxtest
