// The basecard's health sensors: the FPGA die temperature (XADC), four board temperature channels
// of the health map, and the module's power consumption with the set-up of the power monitors that
// measure it. Temperatures come back as a sum and a scale (degrees = sum / scale) so that callers
// can average; the sum is the caller's, added to. The maps belong to the register-map collection.
#pragma once

#include <stdint.h>

#include "primitive_framework/primitive.h"
#include "regmaps/HealthRegMap.h"
#include "regmaps/PowerMonitorRegMap.h"
#include "regmaps/S7XADCRegMap.h"

namespace cbak {

class S7XADCTemperatureSensorPrimitive : public iPrimitive {
public:
  static constexpr char kSourceFile[] = "source/shared/cbak/CBA2Sensor/S7XADCTemperatureSensorPrimitive";
  static constexpr uint32_t kMaximumSamples = 56;
  static constexpr int32_t kScalePerSample = 163840;

  explicit S7XADCTemperatureSensorPrimitive(nS7XADCRegMap::tS7XADCRegMap* xadc) : iPrimitive(0), xadc_(xadc) {}
  ~S7XADCTemperatureSensorPrimitive() override = default;

  // Adds count samples to *sum and sets *scale. More than 56 samples, or a sum that leaves 32 bits:
  // -1074097810 with *sum and *scale as they were.
  virtual void readTemperature(uint32_t count, int32_t* sum, int32_t* scale, tStatus& status);

private:
  nS7XADCRegMap::tS7XADCRegMap* xadc_;
};

class BasecardTemperatureSensorPrimitive : public iPrimitive {
public:
  static constexpr char kSourceFile[] = "source/shared/cbak/CBA2Sensor/BasecardTemperatureSensorPrimitive";
  static constexpr uint32_t kMaximumSamples = 894784;
  static constexpr uint32_t kChannels = 4;

  explicit BasecardTemperatureSensorPrimitive(nHealthRegMap::tHealthRegMap* health)
      : iPrimitive(0), health_(health) {}
  ~BasecardTemperatureSensorPrimitive() override = default;

  // Channels 0-3 (-1074098126 otherwise); a reading outside the channel's range gives -52018 and
  // leaves the samples added before it in *sum.
  virtual void readTemperature(uint32_t channel, uint32_t count, int32_t* sum, int32_t* scale, tStatus& status);

private:
  nHealthRegMap::tHealthRegMap* health_;
};

class PowerSensorPrimitive : public iPrimitive {
public:
  static constexpr char kSourceFile[] = "source/shared/cbak/CBA2Sensor/PowerSensorPrimitive";
  static constexpr uint32_t kMonitorConfiguration = 0x557;
  static constexpr uint32_t kMonitorCalibration = 0xD554;

  PowerSensorPrimitive(nHealthRegMap::tHealthRegMap* health, nPowerMonitorRegMap::tPowerMonitorRegMap* monitors)
      : iPrimitive(0), health_(health), monitors_(monitors) {}
  ~PowerSensorPrimitive() override = default;

  // The 17-bit reading times 15; a failed read gives the last shadow's.
  virtual void readPowerConsumption(int32_t* power, tStatus& status);
  // Configures and calibrates both monitors, waiting for them to be idle around each write.
  virtual void initialize(tStatus& status);

private:
  void waitUntilIdle(tStatus& status);

  nHealthRegMap::tHealthRegMap* health_;
  nPowerMonitorRegMap::tPowerMonitorRegMap* monitors_;
};

} // namespace cbak
