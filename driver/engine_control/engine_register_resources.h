// The engines' register blocks (generation 2402, acquisition 2403) wherever the subsystem tree holds
// them: for each, its accessor, its register map, its data-path control and, on the acquisition
// side, its scale-by-two control. The trigger controls take the register maps from here.
//
// Built once with the instruction-framework resources; callers hold the device's request
// serialisation.
#pragma once

#include <stdint.h>

#include "engine_control/data_path_controls.h"
#include "engine_control/subsystem_resources_map.h"
#include "engine_control/timer_controls.h"

namespace wqtifwprim {

namespace internal {

// One register block's objects and its construction status. Deleting it deletes the controls,
// then the map, then the accessor.
struct GenRegsRecord {
  qxifw::InstructionTargetMXRM* accessor = nullptr;
  tWQTGenerationRegisters* registers = nullptr;
  GenDataPathControl* dataPath = nullptr;
  tStatus status;
  ~GenRegsRecord();
};

struct AcqRegsRecord {
  qxifw::InstructionTargetMXRM* accessor = nullptr;
  tWQTAcquisitionRegisters* registers = nullptr;
  AcqDataPathControl* dataPath = nullptr;
  DSPScaleDataByTwoControl* scaleByTwo = nullptr;
  tStatus status;
  ~AcqRegsRecord();
};

// What both register factories pass to their data-path controls.
struct EngineInputs {
  qxifw::InstructionTarget* executor;
  RegisterPoller::PollerStore* pollers;
  StatusRegisterCheck::StatusRegisterCheckPoolStore* checkPools;
  rfkyoreserve_impl::DeviceActivityAccessManager* activities;
};

class GenRegsSubsystemResourcesFactory {
public:
  static constexpr uint16_t kElementType = 2402;
  static constexpr uint16_t kVersion = 2;
  static constexpr uint16_t kOldestSupportedVersion = 2;

  explicit GenRegsSubsystemResourcesFactory(const EngineInputs& inputs) : inputs_(inputs) {}
  bool accepts(uint16_t elementType) const { return elementType == kElementType; }
  GenRegsRecord* create(const qxifw::ContextInterface& context, tStatus& status);

private:
  EngineInputs inputs_;
};

class AcqRegsSubsystemResourcesFactory {
public:
  static constexpr uint16_t kElementType = 2403;
  static constexpr uint16_t kVersion = 3;
  static constexpr uint16_t kOldestSupportedVersion = 2;

  explicit AcqRegsSubsystemResourcesFactory(const EngineInputs& inputs) : inputs_(inputs) {}
  bool accepts(uint16_t elementType) const { return elementType == kElementType; }
  AcqRegsRecord* create(const qxifw::ContextInterface& context, tStatus& status);

private:
  EngineInputs inputs_;
};

} // namespace internal

// The getters report a context or path the map does not hold (-52006, an empty path -52005, or the
// path walk's own code) and a block whose construction failed (its code), and then return null.
class GenRegsResources {
public:
  using Map = SubsystemResourcesMap<internal::GenRegsRecord, internal::GenRegsSubsystemResourcesFactory>;

  GenRegsResources(qxifw::InstructionTarget& executor, RegisterPoller::PollerStore* pollers,
                   StatusRegisterCheck::StatusRegisterCheckPoolStore& checkPools,
                   rfkyoreserve_impl::DeviceActivityAccessManager* activities, const qxifw::ContextInterface* root);
  virtual ~GenRegsResources() = default;
  GenRegsResources(const GenRegsResources&) = delete;
  GenRegsResources& operator=(const GenRegsResources&) = delete;

  // Marks the data paths of that subsystem dirty; every block gets its turn and the first error
  // (a block's construction code included) stays.
  virtual void onListInitiate(uint8_t subsystem, tStatus& status);
  virtual tWQTGenerationRegisters* getRegisters(const qxifw::ContextInterface* context, tStatus& status);
  virtual tWQTGenerationRegisters* getRegisters(const qxifw::PathElement* path, uint64_t count, tStatus& status);
  virtual GenDataPathControl* getDataPathControl(const qxifw::PathElement* path, uint64_t count, tStatus& status);

  const Map& getMap() const { return map_; }

private:
  internal::GenRegsSubsystemResourcesFactory factory_;
  Map map_;
};

class AcqRegsResources {
public:
  using Map = SubsystemResourcesMap<internal::AcqRegsRecord, internal::AcqRegsSubsystemResourcesFactory>;

  AcqRegsResources(qxifw::InstructionTarget& executor, RegisterPoller::PollerStore* pollers,
                   StatusRegisterCheck::StatusRegisterCheckPoolStore& checkPools,
                   rfkyoreserve_impl::DeviceActivityAccessManager* activities, const qxifw::ContextInterface* root);
  virtual ~AcqRegsResources() = default;
  AcqRegsResources(const AcqRegsResources&) = delete;
  AcqRegsResources& operator=(const AcqRegsResources&) = delete;

  // As the generation side, and the scale-by-two controls too.
  virtual void onListInitiate(uint8_t subsystem, tStatus& status);
  virtual tWQTAcquisitionRegisters* getRegisters(const qxifw::ContextInterface* context, tStatus& status);
  virtual tWQTAcquisitionRegisters* getRegisters(const qxifw::PathElement* path, uint64_t count, tStatus& status);
  virtual AcqDataPathControl* getDataPathControl(const qxifw::PathElement* path, uint64_t count, tStatus& status);
  virtual DSPScaleDataByTwoControl* getScaleDataByTwoControl(const qxifw::PathElement* path, uint64_t count,
                                                             tStatus& status);

  const Map& getMap() const { return map_; }

private:
  internal::AcqRegsSubsystemResourcesFactory factory_;
  Map map_;
};

} // namespace wqtifwprim
