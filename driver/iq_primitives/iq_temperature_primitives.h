// The IQ daughter cards' temperature sensors: a TMP112 behind the card's temperature-monitor engine
// (variant 0) or an LM95071 behind its CPLD (variant 1). A reading is a sum and a divisor; the
// caller presets them (0 and 1) and the primitive adds to the sum.
//
// No lock: reads run under the device's ioctl mutex, initialisation on the bring-up paths.
#pragma once

#include <stdint.h>

#include "primitive_framework/primitive.h"
#include "regmaps/IqTempMonitorRegMap.h"
#include "regmaps/TemperatureRegMap.h"

namespace wqtiqk {

// The most samples one read may take; so many LM95071 readings at +150 degrees still fit the sum.
inline constexpr uint32_t kMaximumTemperatureSamples = 49052;

class TMP112SensorPrimitive : public cbak::iPrimitive {
public:
  using tStatus = cbak::tStatus;
  using tMap = nIqTempMonitorRegMap::tIqTempMonitorRegMap;
  static constexpr char kSourceFile[] = "source/qx9713k/primitives/TMP112Sensor/TMP112SensorPrimitive";
  static constexpr uint32_t kSensorAddress = 0x48;
  static constexpr uint32_t kWaitMs = 1000;
  static constexpr int32_t kFailedSum = static_cast<int32_t>(0x80000000u);

  explicit TMP112SensorPrimitive(tMap* map);
  ~TMP112SensorPrimitive() override = default;

  // Whole degrees per sample, rounded toward zero; the divisor is count. A count of 0 or above
  // the maximum: -1074097810 with divisor 1. After an error in a sample the sum is kFailedSum.
  virtual void readTemperature(uint32_t count, int32_t* sum, int32_t* divisor, tStatus& status);

  // Sets the engine up unless it runs already, then waits up to 1000 ms for it (-52024).
  void initialize(tStatus& status);

  // One reading word converted to whole degrees.
  static int32_t degreesOf(uint32_t reading);

private:
  tMap* map_;
};

class LM95071TemperatureSensorPrimitive : public cbak::iPrimitive {
public:
  using tStatus = cbak::tStatus;
  using tMap = nTemperatureRegMap::tTemperatureRegMap;
  static constexpr char kSourceFile[] = "source/qx9713k/primitives/LM95071Sensor/LM95071TemperatureSensorPrimitive";
  static constexpr int32_t kLowest = -1280;  // -40 degrees in 1/32 degree
  static constexpr int32_t kHighest = 4800;  // +150 degrees

  explicit LM95071TemperatureSensorPrimitive(tMap* map);
  ~LM95071TemperatureSensorPrimitive() override = default;

  virtual void initialize(tStatus& status);
  // Sum in 1/32 degree, divisor count * 32. A count of 0 or above the maximum: -1074097810 with
  // divisor 1; a reading outside -40..+150 degrees: -52018, the samples before it kept.
  virtual void readTemperature(uint32_t count, int32_t* sum, int32_t* divisor, tStatus& status);
  virtual void setEnabled(bool enable, tStatus& status);

private:
  tMap* map_;
};

} // namespace wqtiqk
