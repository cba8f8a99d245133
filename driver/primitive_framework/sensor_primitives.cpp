/*
 * Reads die temperature, board temperatures and power from register maps, and sets up the power
 * monitors. The temperature readers add raw samples in 64 bits to the caller's running sum and
 * store it only if it fits 32 bits; the scale is set only on success, so callers must check status
 * before dividing. The power monitors are written one register at a time, with a bounded wait for
 * idle around each write.
 */
#include "primitive_framework/sensor_primitives.h"

#include "platform/status/status_codes.h"
#include "platform/time/pollers.h"
#include "primitive_framework/code_on_timeout.h"
#include "primitive_framework/primitive_codes.h"

namespace cbak {

using namespace nQX9713K000::nQXAPAL000;

namespace {

// Written as a subtraction because 2147483648 does not fit a 32-bit int literal.
constexpr int64_t kInt32Min = -2147483647 - 1;
constexpr int64_t kInt32Max = 2147483647;

bool fits32(int64_t value) { return value >= kInt32Min && value <= kInt32Max; }

} // namespace

void S7XADCTemperatureSensorPrimitive::readTemperature(uint32_t count, int32_t* sum, int32_t* scale,
                                                       tStatus& status) {
  if (status.isFatal()) return;
  // From a zero start, 56 samples of the highest code, 37798209 each, still fit 32 bits, and 57 do
  // not.
  if (count > kMaximumSamples) {
    status.setCode(kStatusTooManySamples, kComponentName, kSourceFile, __LINE__);
    return;
  }
  // The sum stays as it was and the scale is zero, so a caller must not divide by it.
  if (count == 0) {
    *scale = 0;
    return;
  }
  // Added in 64 bits: the sum fits 32 bits only when the caller's start and the samples allow.
  int64_t total = *sum;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t value = xadc_->temperatureReg.readRegister(status);
    // A failed read ends the loop but not the method: samples added so far still go into *sum,
    // while *scale stays untouched.
    if (status.isFatal()) break;
    // The 12-bit code sits in bits 4-15; the other bits are no part of it.
    const uint32_t code = (value >> 4) & 0xFFF;
    // Degrees Celsius times 163840, where 44752896 is 273.15 at that scale. Code 2423 gives
    // 4092361, about 24.98 degrees.
    total += static_cast<int64_t>(code) * 20159 - 44752896;
  }
  // Still needed below the sample limit: 48 samples of code 0 add up to -2148139008, just under
  // the range. An earlier read error is kept.
  if (!fits32(total)) {
    if (status.isNotFatal()) status.setCode(kStatusTooManySamples, kComponentName, kSourceFile, __LINE__);
    return;
  }
  *sum = static_cast<int32_t>(total);
  if (status.isNotFatal()) *scale = static_cast<int32_t>(count * static_cast<uint32_t>(kScalePerSample));
}

void BasecardTemperatureSensorPrimitive::readTemperature(uint32_t channel, uint32_t count, int32_t* sum,
                                                         int32_t* scale, tStatus& status) {
  if (status.isFatal()) return;
  if (count > kMaximumSamples) {
    status.setCode(kStatusTooManySamples, kComponentName, kSourceFile, __LINE__);
    return;
  }
  static constexpr int32_t kLow = -40 * 256;
  static constexpr int32_t kHigh[kChannels] = {125 * 256, 125 * 256, 125 * 256, 127 * 256};
  int64_t total = *sum;
  // With a count of 0 the loop never runs, so an unknown channel goes unreported and the scale
  // becomes 0.
  for (uint32_t i = 0; i < count && status.isNotFatal(); ++i) {
    uint32_t word = 0;
    switch (channel) {
    case 0: word = health_->healthReg00.readRegister(status); break;
    case 1: word = health_->healthReg04.readRegister(status); break;
    case 2: word = health_->healthReg08.readRegister(status); break;
    case 3: word = health_->healthReg2C.readRegister(status); break;
    default: status.setCode(kStatusUnknownSensorChannel, kComponentName, kSourceFile, __LINE__); break;
    }
    // Also keeps an unknown channel from indexing kHigh, which has four entries.
    if (status.isFatal()) break;
    // The low half is a signed count of 1/256 degree: 0x1980 is 6528, or 25.5 degrees, and 0xF600
    // is -2560, or -10.
    const int32_t reading = static_cast<int16_t>(word & 0xFFFF);
    if (reading < kLow || reading > kHigh[channel]) {
      status.setCode(kStatusHardwareFault, kComponentName, kSourceFile, __LINE__);
      break;
    }
    total += reading;
  }
  if (!fits32(total)) {
    if (status.isNotFatal()) status.setCode(kStatusTooManySamples, kComponentName, kSourceFile, __LINE__);
    return;
  }
  *sum = static_cast<int32_t>(total);
  if (status.isNotFatal()) *scale = static_cast<int32_t>(count * 256u);
}

void PowerSensorPrimitive::readPowerConsumption(int32_t* power, tStatus& status) {
  if (status.isFatal()) return;
  const uint32_t value = health_->healthReg20.readRegister(status);
  *power = static_cast<int32_t>((value & 0x1FFFF) * 15);
}

namespace {

struct MonitorsIdle {
  nPowerMonitorRegMap::tPowerMonitorRegMap& monitors;
  // Bit 0 set means idle, so the poll waits for a one.
  bool idle(tStatus& status) { return (monitors.transactionStatus.readRegister(status) & 1) != 0; }
};

} // namespace

void PowerSensorPrimitive::waitUntilIdle(tStatus& status) {
  // The poller holds this object's address, so it has to live until the poll returns.
  CodeOnTimeout timedOut(kStatusTimeout, kSourceFile, __LINE__);
  // 20 us busy steps between reads, at most 1000 ms.
  const tSpinPrecisePoller poller(20, 20, kStatusTimeout, &timedOut);
  MonitorsIdle monitors{*monitors_};
  poller.poll(monitors, &MonitorsIdle::idle, 1u, 1u, 1000000, true, tSpinPrecisePoller::kConditionEqualsExpected,
              status);
}

void PowerSensorPrimitive::initialize(tStatus& status) {
  if (status.isFatal()) return;
  // Each wait between two writes both finishes the earlier one and clears the way for the next;
  // the last lets the final calibration write complete before returning.
  waitUntilIdle(status);
  monitors_->configuration_20.writeRegister(kMonitorConfiguration, status, false);
  waitUntilIdle(status);
  monitors_->calibration_34.writeRegister(kMonitorCalibration, status, false);
  waitUntilIdle(status);
  monitors_->configuration_40.writeRegister(kMonitorConfiguration, status, false);
  waitUntilIdle(status);
  monitors_->calibration_54.writeRegister(kMonitorCalibration, status, false);
  waitUntilIdle(status);
}

} // namespace cbak
