// The calibration DSP kernels: the records their requests carry and the interfaces of their
// command controls. The input side (CalIn) configures and starts measurements at up to a few
// frequency shifts; the output side (CalOut) sets the output settings. Both act at once: they
// have no commit. What their register shadows hold is forgotten by markDirty (the blocks' own
// command controls), so that their next writes go out in full.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/numeric/fixed_point.h"
#include "platform/status/status.h"

namespace caldspk {

using tStatus = nQXAPALS100::tStatus;

inline constexpr uint32_t kMaxFrequencyShifts = 8;

// What configureMeasurement takes, as the request carries it.
struct MeasurementSettings {
  uint64_t frequencyShifts[kMaxFrequencyShifts]; // raw values in the frequency-shift format
  uint8_t frequencyShiftCount;                   // 1 to the traits' maxFrequencyShiftCount
  uint8_t reserved0;
  uint16_t parameterA;     // version 1 layout
  uint32_t parameterAWide; // version 2 layout
  uint8_t parameterB;
  bool flagC; // version 1 layout
  uint8_t reserved1[6];
};
static_assert(sizeof(MeasurementSettings) == 80);
static_assert(offsetof(MeasurementSettings, frequencyShiftCount) == 64);
static_assert(offsetof(MeasurementSettings, parameterA) == 66);
static_assert(offsetof(MeasurementSettings, parameterAWide) == 68);
static_assert(offsetof(MeasurementSettings, parameterB) == 72);
static_assert(offsetof(MeasurementSettings, flagC) == 73);

struct CalInDSPTraits {
  uint32_t versionIndex; // 0 for the version 1 layout, 1 for version 2
  uint8_t capabilityA;
  uint8_t capabilityB;
  qxfxptype::Configuration frequencyShiftFormat;
  qxfxptype::Configuration secondFormat;
  uint8_t reserved[2];
  uint32_t parameterALimit;
  uint8_t maxFrequencyShiftCount;
  bool capabilityFlagA;
  bool capabilityFlagB;
  bool capabilityFlagC;
};
static_assert(sizeof(CalInDSPTraits) == 24);
static_assert(offsetof(CalInDSPTraits, capabilityA) == 4);
static_assert(offsetof(CalInDSPTraits, frequencyShiftFormat) == 6);
static_assert(offsetof(CalInDSPTraits, secondFormat) == 10);
static_assert(offsetof(CalInDSPTraits, parameterALimit) == 16);
static_assert(offsetof(CalInDSPTraits, maxFrequencyShiftCount) == 20);
static_assert(offsetof(CalInDSPTraits, capabilityFlagC) == 23);

// What configureOutputSettings takes: only the low 16 bits of each raw value are used, and the
// formats are not looked at.
struct OutputSettings {
  qxfxptype::Number outputFirst;
  qxfxptype::Number outputSecond;
  bool outputFlag;
};
static_assert(sizeof(OutputSettings) == 40);
static_assert(offsetof(OutputSettings, outputFlag) == 32);

struct CalOutDSPTraits {
  uint8_t capabilityA;
  bool capabilityFlag;
};
static_assert(sizeof(CalOutDSPTraits) == 2);

// Every operation does nothing when the status already holds an error.
class CalInDSPCommandControlInterface {
public:
  virtual ~CalInDSPCommandControlInterface() = default;
  virtual void configureMeasurement(const MeasurementSettings& settings, tStatus& status) = 0;
  virtual void resetFrequencyShift(tStatus& status) = 0;
  virtual void startMeasurement(tStatus& status) = 0;
  virtual void setRawIQDebugEnable(bool enable, tStatus& status) = 0;
  virtual void getTraits(CalInDSPTraits& traits, tStatus& status) = 0;
  virtual void reUseCapturedData(bool reUse, tStatus& status) = 0;
  virtual void clearErrors(tStatus& status) = 0;
  virtual bool getFIFOOverflowStatus(tStatus& status) = 0;
  virtual void markDirty(tStatus& status) { (void)status; }
};

class CalOutDSPCommandControlInterface {
public:
  virtual ~CalOutDSPCommandControlInterface() = default;
  virtual void configureOutputSettings(const OutputSettings& settings, tStatus& status) = 0;
  virtual void resetFrequencyShift(tStatus& status) = 0;
  virtual void getTraits(CalOutDSPTraits& traits, tStatus& status) = 0;
  virtual void markDirty(tStatus& status) { (void)status; }
};

} // namespace caldspk
