// Zelk synchronisation: the controls of each engine's Zelk block (element 700 under the generation
// and acquisition engines: the Zelk generator 701, the sync pulse generator 702, the trigger
// synchronisers 704 and the fine time-to-digital converter 108), one subsystem object per engine
// that owns them, the per-device resources that find the engines and own their subsystems, and the
// per-session control the zelksync requests call.
//
// Every register access is an instruction through an InstructionTargetMXRM bound to the block's
// element. The block maps' shadows live with the subsystem and are shared by every session of that
// engine; callers serialise every use (the requests run under the device's ioctl mutex).
#pragma once

#include "register_access/places.h"

#include <stdint.h>

#include "engine_control/ftdc/command_control.h"
#include "platform/containers/map.h"
#include "platform/containers/vector.h"
#include "platform/memory/memory.h"
#include "register_access/ifw/instruction_target_mxrm.h"
#include "regmaps/BasicSyncPulseGenRegMap.h"
#include "regmaps/BasicTriggerSyncRegMap.h"
#include "regmaps/BasicZelkGenRegMap.h"

namespace nWQTGenerationRegisters {
class tWQTGenerationRegisters;
}
namespace nWQTAcquisitionRegisters {
class tWQTAcquisitionRegisters;
}

// The request of one trigger's synchronisation.
struct zelksync_TriggerConfiguration {
  uint8_t enable;             // 0 or 1: bit 0 of the synchroniser
  uint8_t select1;            // 0 or 1: bit 1, written inverted
  uint8_t select2;            // 0 or 1: bit 2, written inverted
  uint8_t syncTriggerMaster;  // nonzero: the trigger's bit in the engine's sync-trigger-master mask
};
static_assert(sizeof(zelksync_TriggerConfiguration) == 4);

namespace wqtifwprim {

using tStatus = nQXAPALS100::tStatus;
using qxifw::InstructionTargetMXRM;

inline constexpr uint16_t kGenerationEngineUID = 2400;
inline constexpr uint16_t kAcquisitionEngineUID = 2401;
inline constexpr uint16_t kZelkBlockUID = 700;
inline constexpr uint16_t kZelkGeneratorUID = 701;
inline constexpr uint16_t kSyncPulseGeneratorUID = 702;
inline constexpr uint16_t kTriggerSynchronizerUID = 704;
inline constexpr uint16_t kFtdcUID = 108;

inline constexpr char kZelkGeneratorFile[] = "source/shared/WQTIFWPrimitives/zelksync/ZelkGenerator";
inline constexpr char kTriggerSynchronizerFile[] = "source/shared/WQTIFWPrimitives/zelksync/TriggerSynchronizer";
inline constexpr char kTriggerControlFile[] = "source/shared/WQTIFWPrimitives/zelksync/TriggerSynchronizationControl";
inline constexpr char kZelkAdjusterFile[] = "source/shared/WQTIFWPrimitives/zelksync/ZelkAdjuster";
inline constexpr char kZelkSyncControlFile[] = "source/shared/WQTIFWPrimitives/zelksync/ZelkSyncControl";
inline constexpr char kZelkSyncResourcesFile[] = "source/shared/WQTIFWPrimitives/zelksync/ZelkSyncResources";
inline constexpr char kSubsystemFactoryFile[] = "source/shared/WQTIFWPrimitives/zelksync/ZelkSyncSubsystemFactory";

// A map node that owns its value.
template <class Key, class Value>
struct MapContainer {
  MapContainer(Key k, Value* v) : key(k), value(v) {}
  ~MapContainer() { nQX9713K000::nQXAPAL000::deleteObject(value); }
  MapContainer(const MapContainer&) = delete;
  MapContainer& operator=(const MapContainer&) = delete;

  qxitl_RBNode node{};
  Key key;
  Value* value;  // may be null
};

// A block's instruction accessor (acknowledged writes) and its map on it, every register present.
template <class Accessor, class RegMap>
class ZelkSyncRegisters {
public:
  ZelkSyncRegisters(qxifw::InstructionTarget& target, const qxifw::ContextInterface& context)
      : accessor_(target, context, true), map_(&accessor_, 0, 0, 0xFFFFFFFF) {}
  virtual ~ZelkSyncRegisters() = default;
  ZelkSyncRegisters(const ZelkSyncRegisters&) = delete;
  ZelkSyncRegisters& operator=(const ZelkSyncRegisters&) = delete;
  virtual RegMap& getRegisters() { return map_; }

private:
  Accessor accessor_;
  RegMap map_;
};

// A block's registers and the control bound to its map.
template <class Controller, class Registers>
class ZelkSyncResource {
public:
  ZelkSyncResource(qxifw::InstructionTarget& target, const qxifw::ContextInterface& context)
      : registers_(target, context), controller_(registers_.getRegisters()) {}
  virtual ~ZelkSyncResource() = default;
  ZelkSyncResource(const ZelkSyncResource&) = delete;
  ZelkSyncResource& operator=(const ZelkSyncResource&) = delete;
  virtual Controller& getResourceController() { return controller_; }

private:
  Registers registers_;
  Controller controller_;
};

class ZelkGenerator {
public:
  using tRegMap = basiczelkgenregmap::tBasicZelkGenRegMap;
  explicit ZelkGenerator(tRegMap& map) : map_(map) {}
  virtual ~ZelkGenerator() = default;
  // Register 2 := high << 32 | low.
  virtual void configure(uint32_t high, uint32_t low, tStatus& status);
  virtual void setEnable(bool enable, tStatus& status);
  // Writes the count and the start pulse, then waits for the done bit: timeout -1 or above the
  // longest caller wait waits that long; below -1 is refused. A count of 0 does nothing.
  virtual void applyCoarseAdjustment(uint32_t count, int32_t timeoutMs, tStatus& status);
  virtual void reset(tStatus& status);
  // From the shadow.
  virtual void getConfiguration(uint32_t& high, uint32_t& low, tStatus& status);

private:
  tRegMap& map_;
};

class SyncPulseGenerator {
public:
  using tRegMap = basicsyncpulsegenregmap::tBasicSyncPulseGenRegMap;
  explicit SyncPulseGenerator(tRegMap& map) : map_(map) {}
  virtual ~SyncPulseGenerator() = default;
  virtual void sendSyncPulse(tStatus& status);

private:
  tRegMap& map_;
};

class TriggerSynchronizer {
public:
  using tRegMap = basictriggersyncregmap::tBasicTriggerSyncRegMap;
  explicit TriggerSynchronizer(tRegMap& map) : map_(map) {}
  virtual ~TriggerSynchronizer() = default;
  virtual void setEnable(bool enable, tStatus& status);
  // Each selection 0 or 1, written inverted to bits 1 and 2; another value is refused and taken as 0.
  virtual void setModes(uint32_t select1, uint32_t select2, tStatus& status);

private:
  tRegMap& map_;
};

// What the session control needs of an engine's adjuster and trigger control, whatever the engine.
class ZelkAdjusterInterface {
public:
  virtual ~ZelkAdjusterInterface() = default;
  virtual void applyMediumAdjustment(uint32_t value, tStatus& status) = 0;
};

class TriggerSynchronizationControlInterface {
public:
  virtual ~TriggerSynchronizationControlInterface() = default;
  virtual void configureTriggerSynchronization(uint32_t trigger, const zelksync_TriggerConfiguration& configuration,
                                               tStatus& status) = 0;
};

// Bits 0-7 of the engine's sync sample delay register.
template <class EngineRegisters>
class ZelkAdjuster : public ZelkAdjusterInterface {
public:
  explicit ZelkAdjuster(EngineRegisters& engine) : engine_(engine) {}
  void applyMediumAdjustment(uint32_t value, tStatus& status) override;

private:
  EngineRegisters& engine_;
};

template <class EngineRegisters>
class TriggerSynchronizationControl : public TriggerSynchronizationControlInterface {
public:
  using Resource = ZelkSyncResource<TriggerSynchronizer,
                                    ZelkSyncRegisters<InstructionTargetMXRM, basictriggersyncregmap::tBasicTriggerSyncRegMap>>;
  using Container = MapContainer<uint32_t, Resource>;

  // One synchroniser per element, filed under the element's instance.
  TriggerSynchronizationControl(EngineRegisters& engine, qxifw::InstructionTarget& target,
                                const qxhtl::Vector<const qxifw::ContextInterface*>& synchronizers, tStatus& status);
  ~TriggerSynchronizationControl() override;
  TriggerSynchronizationControl(const TriggerSynchronizationControl&) = delete;
  TriggerSynchronizationControl& operator=(const TriggerSynchronizationControl&) = delete;

  void configureTriggerSynchronization(uint32_t trigger, const zelksync_TriggerConfiguration& configuration,
                                       tStatus& status) override;

private:
  using Map = qxitl::Map<uint32_t, Container, &Container::key, &Container::node>;
  EngineRegisters& engine_;
  Map synchronizers_;
};

class ZelkSyncControl;

class ZelkSyncSubsystemInterface {
public:
  virtual ~ZelkSyncSubsystemInterface() = default;
  // A new session control on this engine's blocks, or null.
  virtual ZelkSyncControl* createZelkSyncSession(tStatus& status) = 0;
};

// One engine's Zelk blocks: the generator, the sync pulse generator, the converter (none when built
// without), the medium adjustment and the trigger synchronisers.
template <class EngineRegisters>
class ZelkSyncSubsystem : public ZelkSyncSubsystemInterface {
public:
  using GeneratorResource =
      ZelkSyncResource<ZelkGenerator, ZelkSyncRegisters<InstructionTargetMXRM, basiczelkgenregmap::tBasicZelkGenRegMap>>;
  using PulseResource = ZelkSyncResource<
      SyncPulseGenerator, ZelkSyncRegisters<InstructionTargetMXRM, basicsyncpulsegenregmap::tBasicSyncPulseGenRegMap>>;

  // ftdc: element 108, or null for none.
  ZelkSyncSubsystem(qxifw::InstructionTarget& target, EngineRegisters& engine, const qxifw::ContextInterface& generator,
                    const qxifw::ContextInterface& pulse, const qxifw::ContextInterface* ftdc,
                    const qxhtl::Vector<const qxifw::ContextInterface*>& synchronizers, tStatus& status);
  ~ZelkSyncSubsystem() override;
  ZelkSyncSubsystem(const ZelkSyncSubsystem&) = delete;
  ZelkSyncSubsystem& operator=(const ZelkSyncSubsystem&) = delete;

  ZelkSyncControl* createZelkSyncSession(tStatus& status) override;
  qxftdc::CommandControl* getFtdc() const { return ftdc_; }

private:
  GeneratorResource generator_;
  PulseResource pulse_;
  qxftdc::CommandControl* ftdc_ = nullptr;
  ZelkAdjuster<EngineRegisters> adjuster_;
  TriggerSynchronizationControl<EngineRegisters> triggers_;
};

// Builds the subsystem of one engine element.
class ZelkSyncSubsystemFactory {
public:
  ZelkSyncSubsystemFactory(nWQTGenerationRegisters::tWQTGenerationRegisters& generation,
                           nWQTAcquisitionRegisters::tWQTAcquisitionRegisters& acquisition)
      : generation_(generation), acquisition_(acquisition) {}
  virtual ~ZelkSyncSubsystemFactory() = default;
  virtual bool isSupported(uint16_t UID) const { return UID == kGenerationEngineUID || UID == kAcquisitionEngineUID; }
  // Null (the status set) when the engine or one of its blocks is missing or incompatible, or when
  // the converter is required (withoutFtdc false) and missing.
  virtual ZelkSyncSubsystemInterface* create(qxifw::InstructionTarget& target, const qxifw::ContextInterface& engine,
                                             bool withoutFtdc, tStatus& status);

private:
  nWQTGenerationRegisters::tWQTGenerationRegisters& generation_;
  nWQTAcquisitionRegisters::tWQTAcquisitionRegisters& acquisition_;
};

// The per-device resources: one node per engine element found under the root, owning its subsystem
// (or null when that engine's subsystem failed; the failure stays in the resources' own status,
// which every session creation reports).
class ZelkSyncResources {
public:
  ZelkSyncResources(qxifw::InstructionTarget& target, const qxifw::ContextInterface& root,
                    ZelkSyncSubsystemFactory& factory, bool withoutFtdc, tStatus& status);
  virtual ~ZelkSyncResources();
  ZelkSyncResources(const ZelkSyncResources&) = delete;
  ZelkSyncResources& operator=(const ZelkSyncResources&) = delete;

  // A new session control for the engine at the end of path, or null.
  virtual ZelkSyncControl* createSession(const qxhtl::Vector<qxifw::PathElement>& path, tStatus& status);

  const tStatus& getConstructionStatus() const { return status_; }

private:
  using Container = MapContainer<const qxifw::ContextInterface*, ZelkSyncSubsystemInterface>;
  using Map = qxitl::Map<const qxifw::ContextInterface*, Container, &Container::key, &Container::node>;

  const qxifw::ContextInterface& root_;
  Map subsystems_;
  tStatus status_;
};

class ZelkSyncResourcesFactory {
public:
  ZelkSyncResourcesFactory(nWQTGenerationRegisters::tWQTGenerationRegisters& generation,
                           nWQTAcquisitionRegisters::tWQTAcquisitionRegisters& acquisition)
      : generation_(generation), acquisition_(acquisition) {}
  virtual ~ZelkSyncResourcesFactory() = default;
  // New resources (their own status holds what failed in an engine), or null when they could not be
  // allocated or the status already held an error.
  virtual ZelkSyncResources* create(qxifw::InstructionTarget& target, const qxifw::ContextInterface& root,
                                    bool withoutFtdc, tStatus& status);

private:
  nWQTGenerationRegisters::tWQTGenerationRegisters& generation_;
  nWQTAcquisitionRegisters::tWQTAcquisitionRegisters& acquisition_;
};

// One session's control of an engine's Zelk blocks; it borrows them from the subsystem and must not
// outlive the resources.
class ZelkSyncControl {
public:
  ZelkSyncControl(ZelkGenerator& generator, SyncPulseGenerator& pulse, TriggerSynchronizationControlInterface& triggers,
                  qxftdc::CommandControl* ftdc, ZelkAdjusterInterface& adjuster)
      : generator_(generator), pulse_(pulse), triggers_(triggers), ftdc_(ftdc), adjuster_(adjuster) {}
  virtual ~ZelkSyncControl() = default;
  ZelkSyncControl(const ZelkSyncControl&) = delete;
  ZelkSyncControl& operator=(const ZelkSyncControl&) = delete;

  virtual void configureZelk(uint32_t high, uint32_t low, tStatus& status);
  virtual void configureTriggerSynchronization(uint32_t trigger, const zelksync_TriggerConfiguration& configuration,
                                               tStatus& status);
  virtual void enableTDC(tStatus& status);
  virtual void disableTDC(tStatus& status);
  virtual void sendSyncPulse(tStatus& status);
  virtual void fetchFTDCMeasurement(int32_t timeoutMs, qxfxptype::Number& first, qxfxptype::Number& second,
                                    uint64_t& third, tStatus& status);
  virtual void applyCoarseAdjustment(uint32_t count, int32_t timeoutMs, tStatus& status);
  virtual void applyMediumAdjustment(uint32_t value, tStatus& status);
  virtual void queryFTDCTraits(void* traits, tStatus& status);
  // 0; 4 when called with an error.
  virtual uint32_t queryTDCType(tStatus& status);
  // Not provided: -52002.
  virtual uint32_t getPulseInjectionMeasurementCount(tStatus& status);
  virtual void fetchPulseInjectionMeasurements(void* measurements, uint32_t& count0, uint32_t& count1, tStatus& status);
  virtual void fetchPulseStretcherMeasurement(uint64_t& value0, uint64_t& value1, uint64_t& value2, tStatus& status);
  virtual void getPulseStretcherCalibrationReadings(const void* inputs, void* readings, uint32_t count,
                                                    tStatus& status);

  bool isConfigured() const { return *configured_; }

private:
  // The converter, or null with -52010.
  qxftdc::CommandControl* ftdc(tStatus& status);

  ZelkGenerator& generator_;
  SyncPulseGenerator& pulse_;
  TriggerSynchronizationControlInterface& triggers_;
  qxftdc::CommandControl* ftdc_;
  ZelkAdjusterInterface& adjuster_;
  arm::places::Placed<bool> configured_; // per place
};

} // namespace wqtifwprim
