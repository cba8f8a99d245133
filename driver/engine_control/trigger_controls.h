// The trigger controls of the two engines on their register maps (borrowed from the engine register
// resources), and the trigger resources that hold one control per engine register block of the
// tree. All trigger settings live in the maps' shadows, shared with the other controls of the
// same maps. Callers hold the device's request serialisation.
#pragma once

#include <stdint.h>

#include "engine_control/engine_register_resources.h"
#include "engine_control/subsystem_resources_map.h"
#include "engine_control/trigger_control_interface.h"
#include "regmaps/WQTSharedRegisters.h"

namespace wqtifwprim {

inline constexpr char kGenTriggerControlFile[] = "source/shared/WQTIFWPrimitives/trigger/GenTriggerControl";
inline constexpr char kAcqTriggerControlFile[] = "source/shared/WQTIFWPrimitives/trigger/AcqTriggerControl";
inline constexpr char kTriggerSubsystemResourcesFactoryFile[] =
    "source/shared/WQTIFWPrimitives/trigger/TriggerSubsystemResourcesFactory";

inline constexpr qxfxptype::Configuration kExportPulseWidthFormat{false, 32, 16};
inline constexpr qxfxptype::Configuration kRFBlankingMarkerOffsetFormat{true, 32, 16};

// Triggers 1 to 7; export signals 1-6 and 101-108; markers 103-106.
class GenTriggerControl : public trigki::TriggerControlInterface {
public:
  static constexpr uint16_t kLargestRFBlankingDelay = 1023;

  explicit GenTriggerControl(tWQTGenerationRegisters& map);
  ~GenTriggerControl() override = default;

  void programTrigger(int32_t trigger, const trigki::TriggerConfiguration& configuration, tStatus& status) override;
  void getExportPulseWidthFxpConfig(qxfxptype::Configuration& format, tStatus& status) override;
  void programExportPulseWidth(uint32_t signal, const qxfxptype::Number& width, tStatus& status) override;
  void programMarkerBehavior(uint32_t marker, const trigki::MarkerBehavior& behavior, tStatus& status) override;
  void programSettledGatesReadyForAdvance(bool ready, tStatus& status) override;
  void programRFBlankingMarkerMask(uint8_t mask, tStatus& status) override;
  void getRFBlankingMarkerOffsetFxpConfig(qxfxptype::Configuration& format, tStatus& status) override;
  void programRFBlankingMarkerOffsetInDACSamples(const qxfxptype::Number& offset, tStatus& status) override;
  void getRFUnblankingMarkerOffsetFxpConfig(qxfxptype::Configuration& format, tStatus& status) override;
  void programRFUnblankingMarkerOffsetInDACSamples(const qxfxptype::Number& offset, tStatus& status) override;
  void programRFBlankingDelayInDataClockTicks(uint16_t ticks, tStatus& status) override;
  void programTriggerDelay(int32_t trigger, uint64_t delay, tStatus& status) override;
  void programTriggerHoldOffValues(uint64_t startToReference, uint64_t referenceToReference, tStatus& status) override;
  void getTriggerHoldOffTraits(uint32_t& traits, tStatus& status) override;
  void programTriggerHoldOff(const trigki::TriggerHoldOff& holdOff, tStatus& status) override;
  void programAdditionalGroupDelay(int32_t trigger, bool enable, tStatus& status) override;
  void programBypassTriggerTimestampRecovery(int32_t trigger, bool bypass, tStatus& status) override;
  void sendSoftwareTrigger(int32_t trigger, tStatus& status) override;
  void markDirty(tStatus& status) override;

private:
  tWQTGenerationRegisters& map_;
  qxfxptype::Configuration blankingOffsetFormat_;
  qxfxptype::Configuration unblankingOffsetFormat_;
  qxfxptype::Configuration exportPulseWidthFormat_;
};

// Triggers -1 to -5; export signals -1 to -4, -101 to -107 and, on the shared map, -110 to -117
// (which do nothing without one). Building it writes the additional group delays (on for trigger
// -1, off for -2 and -3) and, with a shared map, the register trigger event's export width 8.
class AcqTriggerControl : public trigki::TriggerControlInterface {
public:
  // version: the acquisition register element's version (hold-off modes from 3 on).
  AcqTriggerControl(tWQTAcquisitionRegisters& map, nWQTSharedRegisters::tWQTSharedRegisters* shared, uint16_t version,
                    tStatus& status);
  ~AcqTriggerControl() override = default;

  void programTrigger(int32_t trigger, const trigki::TriggerConfiguration& configuration, tStatus& status) override;
  void getExportPulseWidthFxpConfig(qxfxptype::Configuration& format, tStatus& status) override;
  void programExportPulseWidth(uint32_t signal, const qxfxptype::Number& width, tStatus& status) override;
  void programMarkerBehavior(uint32_t marker, const trigki::MarkerBehavior& behavior, tStatus& status) override;
  void programSettledGatesReadyForAdvance(bool ready, tStatus& status) override;
  void programRFBlankingMarkerMask(uint8_t mask, tStatus& status) override;
  void getRFBlankingMarkerOffsetFxpConfig(qxfxptype::Configuration& format, tStatus& status) override;
  void programRFBlankingMarkerOffsetInDACSamples(const qxfxptype::Number& offset, tStatus& status) override;
  void getRFUnblankingMarkerOffsetFxpConfig(qxfxptype::Configuration& format, tStatus& status) override;
  void programRFUnblankingMarkerOffsetInDACSamples(const qxfxptype::Number& offset, tStatus& status) override;
  void programRFBlankingDelayInDataClockTicks(uint16_t ticks, tStatus& status) override;
  void programTriggerDelay(int32_t trigger, uint64_t delay, tStatus& status) override;
  void programTriggerHoldOffValues(uint64_t startToReference, uint64_t referenceToReference, tStatus& status) override;
  void getTriggerHoldOffTraits(uint32_t& traits, tStatus& status) override;
  void programTriggerHoldOff(const trigki::TriggerHoldOff& holdOff, tStatus& status) override;
  void programAdditionalGroupDelay(int32_t trigger, bool enable, tStatus& status) override;
  void programBypassTriggerTimestampRecovery(int32_t trigger, bool bypass, tStatus& status) override;
  void sendSoftwareTrigger(int32_t trigger, tStatus& status) override;
  void markDirty(tStatus& status) override;

private:
  tWQTAcquisitionRegisters& map_;
  nWQTSharedRegisters::tWQTSharedRegisters* shared_;
  qxfxptype::Configuration exportPulseWidthFormat_;
  uint16_t version_;
};

namespace internal {

// Builds the trigger control of a 2402 or 2403 context on the register map of that context. It keeps
// a status of its own: a failed control ends the walk and is reported by every later use of the
// trigger resources.
class TriggerSubsystemResourcesFactory {
public:
  TriggerSubsystemResourcesFactory(AcqRegsResources* acquisition, GenRegsResources* generation,
                                   nWQTSharedRegisters::tWQTSharedRegisters* shared)
      : acquisition_(acquisition), generation_(generation), shared_(shared) {}
  virtual ~TriggerSubsystemResourcesFactory() = default;

  virtual trigki::TriggerControlInterface* create(const qxifw::ContextInterface& context, tStatus& status);
  bool isSupported(uint16_t elementType) const { return elementType == 2402 || elementType == 2403; }
  bool accepts(uint16_t elementType) const { return isSupported(elementType); }
  const tStatus& getStatus() const { return status_; }

private:
  AcqRegsResources* acquisition_;
  GenRegsResources* generation_;
  nWQTSharedRegisters::tWQTSharedRegisters* shared_;
  tStatus status_;
};

} // namespace internal

class TriggerResources {
public:
  using Map = SubsystemResourcesMap<trigki::TriggerControlInterface, internal::TriggerSubsystemResourcesFactory>;

  TriggerResources(AcqRegsResources* acquisition, GenRegsResources* generation,
                   nWQTSharedRegisters::tWQTSharedRegisters* shared, const qxifw::ContextInterface* root);
  virtual ~TriggerResources() = default;
  TriggerResources(const TriggerResources&) = delete;
  TriggerResources& operator=(const TriggerResources&) = delete;

  // Marks the controls of that subsystem dirty, each with a fresh status merged in order.
  virtual void onListInitiate(uint8_t subsystem, tStatus& status);
  // The control of the engine register block at path, borrowed: an empty path gives -52005, a
  // context without a control -52006, a path that does not resolve its walk's code.
  virtual trigki::TriggerControlInterface* createTriggerSession(const qxifw::PathElement* path, uint64_t count,
                                                                 tStatus& status);

  const Map& getMap() const { return map_; }
  const tStatus& getFactoryStatus() const { return factory_.getStatus(); }

private:
  internal::TriggerSubsystemResourcesFactory factory_;
  Map map_;
};

class TriggerResourcesFactory {
public:
  virtual ~TriggerResourcesFactory() = default;
  // Null when the status holds an error or the resources cannot be allocated.
  virtual TriggerResources* create(AcqRegsResources* acquisition, GenRegsResources* generation,
                                   nWQTSharedRegisters::tWQTSharedRegisters* shared,
                                   const qxifw::ContextInterface* root, tStatus& status);
};

} // namespace wqtifwprim
