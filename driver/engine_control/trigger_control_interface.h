// What the trig requests call on an engine's trigger control, and the records they carry. An
// operation the engine does not have reports -52005.
#pragma once

#include <stdint.h>

#include "platform/numeric/fixed_point.h"
#include "platform/status/status.h"

namespace trigki {

using tStatus = nQXAPALS100::tStatus;

// 20 bytes.
struct TriggerConfiguration {
  uint32_t type;       // 0-4; on the generation engine above 4: the peer-to-peer fullness trigger
  uint32_t edge;       // bit 0
  uint32_t level;      // bit 0
  uint16_t minimumPulseDuration;
  uint16_t padding;
  uint32_t fullnessLevel;
};
static_assert(sizeof(TriggerConfiguration) == 20);

// 8 bytes.
struct MarkerBehavior {
  uint32_t behavior;  // low 8 bits
  uint32_t option;    // bit 0
};
static_assert(sizeof(MarkerBehavior) == 8);

// 32 bytes.
struct TriggerHoldOff {
  uint64_t startToReferenceHoldOff;
  uint8_t startToReferenceMode;  // 0, 1 or 2
  uint8_t padding0[7];
  uint64_t referenceToReferenceHoldOff;
  uint8_t referenceToReferenceMode;
  uint8_t padding1[7];
};
static_assert(sizeof(TriggerHoldOff) == 32);

// Every operation does nothing when the status already holds an error.
class TriggerControlInterface {
public:
  virtual ~TriggerControlInterface() = default;
  virtual void programTrigger(int32_t trigger, const TriggerConfiguration& configuration, tStatus& status) = 0;
  virtual void getExportPulseWidthFxpConfig(qxfxptype::Configuration& format, tStatus& status) = 0;
  virtual void programExportPulseWidth(uint32_t signal, const qxfxptype::Number& width, tStatus& status) = 0;
  virtual void programMarkerBehavior(uint32_t marker, const MarkerBehavior& behavior, tStatus& status) = 0;
  virtual void programSettledGatesReadyForAdvance(bool ready, tStatus& status) = 0;
  virtual void programRFBlankingMarkerMask(uint8_t mask, tStatus& status) = 0;
  virtual void getRFBlankingMarkerOffsetFxpConfig(qxfxptype::Configuration& format, tStatus& status) = 0;
  virtual void programRFBlankingMarkerOffsetInDACSamples(const qxfxptype::Number& offset, tStatus& status) = 0;
  virtual void getRFUnblankingMarkerOffsetFxpConfig(qxfxptype::Configuration& format, tStatus& status) = 0;
  virtual void programRFUnblankingMarkerOffsetInDACSamples(const qxfxptype::Number& offset, tStatus& status) = 0;
  virtual void programRFBlankingDelayInDataClockTicks(uint16_t ticks, tStatus& status) = 0;
  virtual void programTriggerDelay(int32_t trigger, uint64_t delay, tStatus& status) = 0;
  virtual void programTriggerHoldOffValues(uint64_t startToReference, uint64_t referenceToReference,
                                           tStatus& status) = 0;
  virtual void getTriggerHoldOffTraits(uint32_t& traits, tStatus& status) = 0;
  virtual void programTriggerHoldOff(const TriggerHoldOff& holdOff, tStatus& status) = 0;
  virtual void programAdditionalGroupDelay(int32_t trigger, bool enable, tStatus& status) = 0;
  virtual void programBypassTriggerTimestampRecovery(int32_t trigger, bool bypass, tStatus& status) = 0;
  virtual void sendSoftwareTrigger(int32_t trigger, tStatus& status) = 0;
  // Marks the engine's trigger registers dirty, so the next update of each reaches the hardware.
  virtual void markDirty(tStatus& status) = 0;
};

} // namespace trigki
