// Timer events, power regulation and the acquisition engine's scale-by-two switch: three small
// controls of the instrument FPGA, each on its register block through instructions with
// acknowledged writes. Callers hold the device's request serialisation.
#pragma once

#include <stdint.h>

#include "engine_control/subsystem_resources_map.h"
#include "platform/numeric/fixed_point.h"
#include "register_access/ifw/instruction_target_mxrm.h"
#include "register_access/places.h"
#include "regmaps/WQTAcquisitionRegisters.h"
#include "regmaps/WQTPowerRegulationRegisters.h"
#include "regmaps/WQTTimerEventRegisters.h"

namespace wqtifwprim {

inline constexpr char kTimerControlFile[] = "source/shared/WQTIFWPrimitives/timer/TimerControl";

// What a client deploys to a timer-event block before its messages.
struct TimerSettings {
  qxfxptype::Number firstTime;
  qxfxptype::Number secondTime;
  uint8_t flagA;  // message 2 strobes command bits 0 and 1
  uint8_t flagB;  // message 1 also strobes command bit 0
  uint8_t flagC;  // written to register 4
};

// One timer-event block (element 2405). Owns its accessor and map.
class TimerControl {
public:
  // Builds the accessor and the map; the caller has checked the element's version.
  TimerControl(qxifw::InstructionTarget& executor, const qxifw::ContextInterface& context, tStatus& status);
  virtual ~TimerControl();
  TimerControl(const TimerControl&) = delete;
  TimerControl& operator=(const TimerControl&) = delete;

  // traits[0] = 1.
  virtual void getTraits(uint8_t traits[4], tStatus& status);
  // Keeps the settings; no register access.
  virtual void deployTimerSettings(const TimerSettings& settings, tStatus& status);
  // 1 commits the settings, 2 and 3 strobe the command register; others give -52005.
  virtual void sendMessage(uint32_t message, tStatus& status);
  // The next commit rewrites both time values.
  virtual void markDirty(tStatus& status);
  // What deploys staged for the next commit, in the live place; a deploy that is refused or whose
  // answer is lost puts it back, so no later commit writes it.
  using Staged = TimerSettings;
  Staged staged() const { return *settings_; }
  void restage(const Staged& staged) { *settings_ = staged; }

  nWQTTimerEventRegisters::tWQTTimerEventRegisters* getRegisters() const { return map_; }

private:
  qxifw::InstructionTargetMXRM* accessor_ = nullptr;
  nWQTTimerEventRegisters::tWQTTimerEventRegisters* map_ = nullptr;
  arm::places::Placed<TimerSettings> settings_; // per place
};

namespace internal {

// One timer-event block's record: its construction status and its control.
struct TimerSubsystemResources {
  tStatus status;
  TimerControl* control = nullptr;
  ~TimerSubsystemResources();
};

class TimerSubsystemResourcesFactory {
public:
  static constexpr uint16_t kElementType = 2405;
  static constexpr uint16_t kVersion = 1;
  static constexpr uint16_t kOldestSupportedVersion = 1;

  explicit TimerSubsystemResourcesFactory(qxifw::InstructionTarget& executor) : executor_(executor) {}
  bool accepts(uint16_t elementType) const { return elementType == kElementType; }
  TimerSubsystemResources* create(const qxifw::ContextInterface& context, tStatus& status);

private:
  qxifw::InstructionTarget& executor_;
};

} // namespace internal

// The timer-event resources: one control per timer-event block of the tree.
class TimerResourcesFactory {
public:
  TimerResourcesFactory(qxifw::InstructionTarget& executor, const qxifw::ContextInterface* root);
  virtual ~TimerResourcesFactory() = default;

  // An empty path gives -52005; a path that names no timer-event block gives null without a code.
  virtual TimerControl* createTimerSession(const qxifw::PathElement* path, uint64_t count, tStatus& status);
  // Marks the controls of that subsystem dirty; a failed block reports its construction code.
  virtual void onListInitiate(uint8_t subsystem, tStatus& status);

  using Map = SubsystemResourcesMap<internal::TimerSubsystemResources, internal::TimerSubsystemResourcesFactory>;
  const Map& getMap() const { return map_; }

private:
  internal::TimerSubsystemResourcesFactory factory_;
  Map map_;
};

// Power regulation of element {2406, 2407}. Every write is sent, changed or not.
class PowerRegulation {
public:
  static constexpr uint16_t kVersion = 1;
  static constexpr uint16_t kOldestSupportedVersion = 1;

  PowerRegulation(qxifw::InstructionTarget& executor, const qxifw::ContextInterface& context, tStatus& status);
  virtual ~PowerRegulation() = default;

  // Off: register 1 = 0, then the enable bit (register 2 bit 32) cleared.
  virtual void setEnable(bool enable, tStatus& status);
  virtual void setControlValue(uint32_t value, tStatus& status);
  virtual void setControlByte(uint8_t value, tStatus& status);
  virtual void setSecondValue(uint32_t value, tStatus& status);
  // Register 6; after a failed read, the last value read.
  virtual uint64_t readValue(tStatus& status);

  qxwqtpowerregulationregmap::tWQTPowerRegulationRegisters& getRegisters() { return map_; }

private:
  qxifw::InstructionTargetMXRM accessor_;
  qxwqtpowerregulationregmap::tWQTPowerRegulationRegisters map_;
};

// The acquisition engine's scale-by-two switch: register 68 bit 0, on the borrowed map.
class DSPScaleDataByTwoControl {
public:
  explicit DSPScaleDataByTwoControl(nWQTAcquisitionRegisters::tWQTAcquisitionRegisters& map) : map_(map) {}
  virtual ~DSPScaleDataByTwoControl() = default;

  // Written when changed or dirty.
  virtual void setScaleDataByTwo(bool scale, tStatus& status);
  virtual void markDirty();

private:
  nWQTAcquisitionRegisters::tWQTAcquisitionRegisters& map_;
};

} // namespace wqtifwprim
