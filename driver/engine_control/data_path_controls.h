// The data-path controls of the two instrument engines: their messages, the DSP status check, the
// done flag and the delays of the signal chain, on the engine register maps. Each engine is
// registered with the device-activity registry under its name while its control lives.
//
// The engine register resources own the controls; callers hold the device's request serialisation.
// The maps are borrowed and shared with the trigger, peer-to-peer and scale-by-two controls.
#pragma once

#include "register_access/places.h"

#include <stdint.h>

#include "engine_control/data_path_control_interface.h"
#include "platform/containers/basic_string.h"
#include "register_access/listmode/read_resources/register_poller.h"
#include "register_access/listmode/read_resources/status_register_check.h"
#include "regmaps/WQTAcquisitionRegisters.h"
#include "regmaps/WQTGenerationRegisters.h"
#include "routing_reservation/reservation/device_activity_access_manager.h"

namespace wqtifwprim {

struct GenerationSteps;

using tStatus = nQXAPALS100::tStatus;
using nWQTAcquisitionRegisters::tWQTAcquisitionRegisters;
using nWQTGenerationRegisters::tWQTGenerationRegisters;

inline constexpr char kGenDataPathControlFile[] = "source/shared/WQTIFWPrimitives/dsp/GenDataPathControl";
inline constexpr char kAcqDataPathControlFile[] = "source/shared/WQTIFWPrimitives/dsp/AcqDataPathControl";
inline constexpr char kAcqGenSharedControlFile[] = "source/shared/WQTIFWPrimitives/trigger/AcqGenSharedControl";

// The formats the controls exchange their delays in.
inline constexpr qxfxptype::Configuration kAnalogFrontEndDelayFormat{false, 64, 32};
inline constexpr qxfxptype::Configuration kGroupDelayFormat{false, 64, 32};
inline constexpr qxfxptype::Configuration kMarkerOffsetFormat{true, 32, 16};
inline constexpr qxfxptype::Configuration kPostRouteEventDelayFormat{false, 32, 16};
inline constexpr qxfxptype::Configuration kPreRouteTriggerDelayFormat{false, 32, 16};
inline constexpr qxfxptype::Configuration kTriggerOffsetFormat{true, 32, 16};
inline constexpr qxfxptype::Configuration kFpgaDelayFormat{false, 16, 8};  // PFI0 and routing delays
inline constexpr qxfxptype::Configuration kTimestampFormat{false, 64, 0};

// Message waits and their poll instructions last this long.
inline constexpr uint32_t kMessageWaitMs = 1000;

// What both engines share: the DSP group and pipeline delays, the analog front-end delay and the
// registers marked dirty for it. Map is one of the two engine maps.
template <class Map>
class AcqGenSharedControl {
public:
  explicit AcqGenSharedControl(Map& map) : map_(map), analogFrontEndDelayFormat_(kAnalogFrontEndDelayFormat) {}
  virtual ~AcqGenSharedControl() = default;
  AcqGenSharedControl(const AcqGenSharedControl&) = delete;
  AcqGenSharedControl& operator=(const AcqGenSharedControl&) = delete;

  virtual qxfxptype::Number readDSPGroupDelay(tStatus& status);
  virtual uint32_t readDSPPipelineDelay(tStatus& status);
  virtual qxfxptype::Configuration getAnalogFrontEndDelayFxpConfig(tStatus& status);
  // A number in another format gives -52005 and writes nothing.
  virtual void programAnalogFrontEndDelay(const qxfxptype::Number& delay, tStatus& status);
  virtual void markDirty();

private:
  Map& map_;
  qxfxptype::Configuration analogFrontEndDelayFormat_;
};

// One engine as a device activity: idle when its done flag is set. Registers with the registry when
// built, unregisters when destroyed.
class DeviceActivityAccess : public rfkyoreserve::iDeviceActivityAccess {
public:
  DeviceActivityAccess(const char* name, datapathki::DataPathControlInterface& owner,
                       rfkyoreserve_impl::DeviceActivityAccessManager* manager, tStatus& status);
  ~DeviceActivityAccess() override;
  DeviceActivityAccess(const DeviceActivityAccess&) = delete;
  DeviceActivityAccess& operator=(const DeviceActivityAccess&) = delete;

  // The client is not looked at.
  bool isIdle(rfkyoreserve::ReservationClientID client, tStatus& status) override;
  const char* getName() override;

  bool isRegistered() const { return registered_; }
  rfkyoreserve::DeviceActivityContextID getContextID() const { return id_; }

private:
  qxhtl::String name_;
  datapathki::DataPathControlInterface& owner_;
  rfkyoreserve_impl::DeviceActivityAccessManager* manager_;
  rfkyoreserve::DeviceActivityContextID id_;
  bool registered_ = false;
};

class GenDataPathControl : public datapathki::DataPathControlInterface {
public:
  static constexpr uint32_t kLargestMessage = 7;
  static constexpr uint16_t kFineStepsPerCoarseStep = 8;

  // Reads the data-delay maximum (register 38) and the routing and PFI0 delays (register 71).
  GenDataPathControl(tWQTGenerationRegisters& map, uint8_t subsystem, RegisterPoller::PollerStore* pollers,
                     StatusRegisterCheck::StatusRegisterCheckPoolStore& checkPools,
                     rfkyoreserve_impl::DeviceActivityAccessManager* activities, tStatus& status);
  ~GenDataPathControl() override = default;

  void sendMessages(const uint32_t* messages, uint32_t count, tStatus& status) override;
  void checkStatus(datapathki::StatusCheckResult& result, tStatus& status) override;
  void clearStatus(bool bit0, bool bit1, bool bit2, tStatus& status) override;
  bool isDone(tStatus& status) override;
  qxfxptype::Number readDSPGroupDelay(tStatus& status) override;
  uint32_t readDSPPipelineDelay(tStatus& status) override;
  void readDataDelayRange(int16_t& minimum, int16_t& maximum, tStatus& status) override;
  void programDataDelay(int16_t delay, tStatus& status) override;
  void programDSPIgnoreOverflow(bool ignore, tStatus& status) override;
  qxfxptype::Configuration getAnalogFrontEndDelayFxpConfig(tStatus& status) override;
  void programAnalogFrontEndDelay(const qxfxptype::Number& delay, tStatus& status) override;
  qxfxptype::Number getPFI0FpgaDelay(tStatus& status) override;
  qxfxptype::Number getRoutingDelay(tStatus& status) override;
  void markDirty() override;

  virtual void programEqBypass(bool bypass, tStatus& status);
  virtual qxfxptype::Configuration getMarkerOffsetFxpConfig(tStatus& status);
  // A smaller offset than the one before also strobes register 74.
  virtual void programMarkerOffset(const qxfxptype::Number& offset, tStatus& status);
  virtual qxfxptype::Configuration getPostRouteEventDelayFxpConfig(tStatus& status);
  virtual void programPostRouteEventDelay(const qxfxptype::Number& delay, tStatus& status);
  virtual void initializeDataPath(tStatus& status);
  virtual void programTxBufferPathDelay(uint64_t delay, tStatus& status);

  uint8_t getSubsystem() const { return subsystem_; }
  uint16_t getDataDelayMaximum() const { return dataDelayMaximum_; }
  bool hasSavedDataDelay() const { return saved_->valid; }
  const DeviceActivityAccess& getActivity() const { return activity_; }

private:
  friend struct GenerationSteps;
  // Message 6 keeps register 39 unless a delay is already kept; message 7 writes a kept delay back.
  // A programDataDelay in between replaces the kept delay.
  void saveDataDelay();
  // Clamps and writes register 39, leaving a kept delay alone (message 6's delay of 0).
  void writeDataDelay(int16_t delay, tStatus& status);
  void restoreDataDelay(tStatus& status);

  tWQTGenerationRegisters& map_;
  uint8_t subsystem_;
  RegisterPoller::PollerStore* pollers_;
  StatusRegisterCheck::AutoReservationStatusRegisterCheck check_;
  AcqGenSharedControl<tWQTGenerationRegisters> shared_;
  uint16_t dataDelayMaximum_ = 0;
  uint16_t dataDelayStepCount_ = 0;
  // Register 39 as message 6 found it, kept until a message 7 has written it back. The flag tells
  // a saved delay of 0 from nothing saved.
  // Per place: the delay message 6 keeps for message 7.
  struct SavedDelay {
    uint64_t value = 0;
    bool valid = false;
  };
  arm::places::Placed<SavedDelay> saved_;
  qxfxptype::Configuration markerOffsetFormat_;
  qxfxptype::Configuration postRouteEventDelayFormat_;
  qxfxptype::Configuration pfi0FpgaDelayFormat_;
  qxfxptype::Configuration routingDelayFormat_;
  DeviceActivityAccess activity_;
};

class AcqDataPathControl : public datapathki::DataPathControlInterface {
public:
  static constexpr uint32_t kLargestMessage = 9;

  // engineVersion: the acquisition register element's version (timestamp kind, reference
  // timestamp report). Reads register 38 for the routing and PFI0 delays.
  AcqDataPathControl(tWQTAcquisitionRegisters& map, uint8_t subsystem, uint16_t engineVersion,
                     RegisterPoller::PollerStore* pollers, StatusRegisterCheck::StatusRegisterCheckPoolStore& checkPools,
                     rfkyoreserve_impl::DeviceActivityAccessManager* activities, tStatus& status);
  ~AcqDataPathControl() override = default;

  void sendMessages(const uint32_t* messages, uint32_t count, tStatus& status) override;
  void checkStatus(datapathki::StatusCheckResult& result, tStatus& status) override;
  void clearStatus(bool bit0, bool bit1, bool bit2, tStatus& status) override;
  bool isDone(tStatus& status) override;
  qxfxptype::Number readDSPGroupDelay(tStatus& status) override;
  uint32_t readDSPPipelineDelay(tStatus& status) override;
  // Not on this engine: -52002.
  void readDataDelayRange(int16_t& minimum, int16_t& maximum, tStatus& status) override;
  void programDataDelay(int16_t delay, tStatus& status) override;
  // Not on this engine: -52005.
  void programDSPIgnoreOverflow(bool ignore, tStatus& status) override;
  qxfxptype::Configuration getAnalogFrontEndDelayFxpConfig(tStatus& status) override;
  void programAnalogFrontEndDelay(const qxfxptype::Number& delay, tStatus& status) override;
  qxfxptype::Number getPFI0FpgaDelay(tStatus& status) override;
  qxfxptype::Number getRoutingDelay(tStatus& status) override;
  void markDirty() override;

  virtual qxfxptype::Configuration getPreRouteTriggerDelayFxpConfig(tStatus& status);
  virtual qxfxptype::Configuration getTriggerOffsetFxpConfig(tStatus& status);
  // Kind 1 below engine version 3, else 2.
  virtual void getTimestampTraits(uint32_t& kind, qxfxptype::Configuration& format, tStatus& status);
  virtual void programPreRouteTriggerDelay(const qxfxptype::Number& delay, tStatus& status);
  virtual void programStartTriggerOffset(const qxfxptype::Number& offset, tStatus& status);
  virtual void programReferenceTriggerOffset(const qxfxptype::Number& offset, tStatus& status);
  virtual void programAdvanceTriggerOffset(const qxfxptype::Number& offset, tStatus& status);
  virtual void programAsyncReferenceTimestampOffset(const qxfxptype::Number& offset, tStatus& status);
  virtual void programTimestampFlag(uint32_t flag, tStatus& status);
  // -52002 below engine version 3.
  virtual void programReportAyncReferenceTimestamp(bool report, tStatus& status);
  virtual void programRxBufferPathDelay(uint64_t delay, tStatus& status);

  uint8_t getSubsystem() const { return subsystem_; }
  uint16_t getEngineVersion() const { return engineVersion_; }
  const DeviceActivityAccess& getActivity() const { return activity_; }

private:
  tWQTAcquisitionRegisters& map_;
  uint8_t subsystem_;
  RegisterPoller::PollerStore* pollers_;
  StatusRegisterCheck::AutoReservationStatusRegisterCheck checks_[3];
  AcqGenSharedControl<tWQTAcquisitionRegisters> shared_;
  qxfxptype::Configuration preRouteTriggerDelayFormat_;
  qxfxptype::Configuration triggerOffsetFormat_;
  qxfxptype::Configuration pfi0FpgaDelayFormat_;
  qxfxptype::Configuration routingDelayFormat_;
  qxfxptype::Configuration timestampFormat_;
  uint16_t engineVersion_;
  DeviceActivityAccess activity_;
};

} // namespace wqtifwprim
