/*
 * Starts two kinds of temperature sensor through shadowed registers and sums their samples for a
 * caller who divides by the returned divisor. The TMP112 path waits for a ready flag in initialize
 * and for a valid flag before each sample; the LM95071 path enables its sensor and then reads
 * without polling. A status that is already fatal makes the initialize, enable and read calls
 * return at once, so they can be chained and the status checked at the end.
 */
#include "iq_primitives/iq_temperature_primitives.h"

#include "iq_primitives/iq_register_steps.h"
#include "qxkal/kal.h"
#include "platform/time/pollers.h"
#include "primitive_framework/primitive_codes.h"

namespace wqtiqk {

namespace {

using namespace nQX9713K000::nQXAPAL000;
using tSpinEfficientTimeout = tTimeout<tTimeWasterSpin, tTimebaseEfficient>;

constexpr uint32_t kReady = 0x1;
constexpr uint32_t kValid = 0x10000;

} // namespace

TMP112SensorPrimitive::TMP112SensorPrimitive(tMap* map) : iPrimitive(cbak::providedMessages<>()), map_(map) {}

// Bits 4-15 hold a 12-bit two's complement value in 1/16 degree. A negative value is divided as a
// magnitude, so both signs round toward zero: 0x1900 gives 400 / 16 = 25, 0xE700 gives -(400 / 16)
// = -25 and 0xFF80 gives 0.
int32_t TMP112SensorPrimitive::degreesOf(uint32_t reading) {
  const uint32_t t = (reading >> 4) & 0xFFF;
  if ((t & 0x800) != 0) return -static_cast<int32_t>(((~t + 1) & 0xFFF) / 16);
  return static_cast<int32_t>(t / 16);
}

void TMP112SensorPrimitive::initialize(tStatus& status) {
  if (status.isFatal()) return;
  auto& ready = map_->transactionStatus;
  ready.refresh(status);
  // An engine that is already ready keeps its setup; the sensor address is not written again.
  if (status.isFatal() || (ready.shadow & kReady) != 0) return;
  setBits(map_->tempMonitorSetup, 0x7F, kSensorAddress);
  writeIfDirty(map_->tempMonitorSetup, status);
  if (status.isFatal()) return;
  const tSpinEfficientTimeout deadline(kWaitMs, nQXAPAL200_kTimeUnitMilliseconds, true);
  for (;;) {
    // The deadline is taken before the read: a ready flag seen on the last read still counts.
    const bool expired = deadline.hasExpired();
    ready.refresh(status);
    if (status.isFatal() || (ready.shadow & kReady) != 0) return;
    if (expired) {
      refuse(status, kStatusDeviceState, kSourceFile, __LINE__);
      return;
    }
    nQXKAL200_yield();
  }
}

void TMP112SensorPrimitive::readTemperature(uint32_t count, int32_t* sum, int32_t* divisor, tStatus& status) {
  if (status.isFatal()) return;
  *divisor = 1;
  // Refused before *sum is touched, so the caller's preset survives.
  if (count == 0 || count > kMaximumTemperatureSamples) {
    refuse(status, cbak::kStatusTooManySamples, kSourceFile, __LINE__);
    return;
  }
  *divisor = static_cast<int32_t>(count);
  auto& reading = map_->temperature_E0;
  for (uint32_t i = 0; i < count && status.isNotFatal(); ++i) {
    // Each sample gets its own full wait; the time is not shared across count.
    const tSpinEfficientTimeout deadline(kWaitMs, nQXAPAL200_kTimeUnitMilliseconds, true);
    for (;;) {
      const bool expired = deadline.hasExpired();
      reading.refresh(status);
      if (status.isFatal() || (reading.shadow & kValid) != 0) break;
      if (expired) {
        refuse(status, kStatusDeviceState, kSourceFile, __LINE__);
        break;
      }
    }
    if (status.isNotFatal()) *sum += degreesOf(reading.shadow);
  }
  // Replaces the samples added so far, so a partial sum cannot pass for a result.
  if (status.isFatal()) *sum = kFailedSum;
}

LM95071TemperatureSensorPrimitive::LM95071TemperatureSensorPrimitive(tMap* map)
    : iPrimitive(cbak::providedMessages<>()), map_(map) {}

void LM95071TemperatureSensorPrimitive::initialize(tStatus& status) {
  if (status.isFatal()) return;
  // Makes the write in setEnabled go out even when the shadow already holds the enable value.
  markDirty(map_->temperatureControl);
  setEnabled(true, status);
}

void LM95071TemperatureSensorPrimitive::setEnabled(bool enable, tStatus& status) {
  if (status.isFatal()) return;
  setBits(map_->temperatureControl, 0xFF, enable ? 0x00 : 0xFF);
  writeIfDirty(map_->temperatureControl, status);
}

void LM95071TemperatureSensorPrimitive::readTemperature(uint32_t count, int32_t* sum, int32_t* divisor,
                                                        tStatus& status) {
  if (status.isFatal()) return;
  *divisor = 1;
  if (count == 0 || count > kMaximumTemperatureSamples) {
    refuse(status, cbak::kStatusTooManySamples, kSourceFile, __LINE__);
    return;
  }
  auto& reading = map_->temperatureReading;
  for (uint32_t i = 0; i < count; ++i) {
    reading.refresh(status);
    if (status.isFatal()) break;
    // Bits 2-15, sign-extended.
    const int32_t v = static_cast<int16_t>(static_cast<uint16_t>(reading.shadow)) >> 2;
    // v is in 1/32 degree: a shadow of 0x0C80 becomes 800, which is 25 degrees. Both limits
    // themselves are accepted.
    if (v < kLowest || v > kHighest) {
      refuse(status, kStatusHardwareFault, kSourceFile, __LINE__);
      break;
    }
    *sum += v;
  }
  *divisor = static_cast<int32_t>(count * 32);
}

} // namespace wqtiqk
