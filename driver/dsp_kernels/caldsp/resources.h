// The calibration DSP kernels' resources and sessions. Each resources object owns its kernel's
// command control map (both layouts side by side) and opens sessions on it; a session holds the
// command control of the one calibration block its path names (not owned) and passes every
// operation on to it. A path that names no calibration block fails the session's creation.
#pragma once

#include <stdint.h>

#include "dsp_kernels/caldsp/command_controls.h"
#include "dsp_kernels/shared/command_control_map.h"
#include "dsp_kernels/shared/create_checked.h"

namespace caldspk {

using CalInDSPMap = dspk::CommandControlMap<CalInDSPCommandControlInterface, internal::CalInDSPCommandControlFactory>;
using CalOutDSPMap =
    dspk::CommandControlMap<CalOutDSPCommandControlInterface, internal::CalOutDSPCommandControlFactory>;

class CalInDSPSessionImpl : public CalInDSPCommandControlInterface {
public:
  CalInDSPSessionImpl(const CalInDSPMap& map, const qxhtl::Vector<dspki::PathElement>& path, tStatus& status);
  ~CalInDSPSessionImpl() override;

  void configureMeasurement(const MeasurementSettings& settings, tStatus& status) override;
  void resetFrequencyShift(tStatus& status) override;
  void startMeasurement(tStatus& status) override;
  void setRawIQDebugEnable(bool enable, tStatus& status) override;
  void getTraits(CalInDSPTraits& traits, tStatus& status) override;
  void reUseCapturedData(bool reUse, tStatus& status) override;
  void clearErrors(tStatus& status) override;
  // False without a command control (-52010).
  bool getFIFOOverflowStatus(tStatus& status) override;

  CalInDSPCommandControlInterface* getCommandControl() const { return commandControl_; }

private:
  CalInDSPCommandControlInterface* forward(tStatus& status) const;
  CalInDSPCommandControlInterface* commandControl_;
};

class CalOutDSPSessionImpl : public CalOutDSPCommandControlInterface {
public:
  CalOutDSPSessionImpl(const CalOutDSPMap& map, const qxhtl::Vector<dspki::PathElement>& path, tStatus& status);
  ~CalOutDSPSessionImpl() override;

  void configureOutputSettings(const OutputSettings& settings, tStatus& status) override;
  void resetFrequencyShift(tStatus& status) override;
  void getTraits(CalOutDSPTraits& traits, tStatus& status) override;

  CalOutDSPCommandControlInterface* getCommandControl() const { return commandControl_; }

private:
  CalOutDSPCommandControlInterface* forward(tStatus& status) const;
  CalOutDSPCommandControlInterface* commandControl_;
};

namespace internal {

// The resources of one calibration kernel: its map, and sessions on it (the map's construction
// error is reported by every creation).
template <class Map, class Session>
class CalDSPResources {
public:
  CalDSPResources(qxifw::InstructionTarget& target, const qxifw::ContextInterface& root) : map_(target, root) {}
  virtual ~CalDSPResources() = default;
  // A new session owned by the caller, or null with the status set.
  virtual Session* createSession(const qxhtl::Vector<dspki::PathElement>& path, tStatus& status) {
    status.merge(map_.getConstructionStatus());
    return qxdspcontrol::createChecked<Session>(status, map_, path);
  }
  const Map& getCommandControlMap() const { return map_; }
  // Every block of the subsystem forgets what its register shadows hold.
  virtual void markDirty(uint8_t subsystem, tStatus& status) { map_.markDirty(subsystem, status); }

private:
  Map map_;
};

} // namespace internal

class CalInDSPResourcesImpl : public internal::CalDSPResources<CalInDSPMap, CalInDSPSessionImpl> {
public:
  CalInDSPResourcesImpl(qxifw::InstructionTarget& target, const qxifw::ContextInterface& root);
  ~CalInDSPResourcesImpl() override;
};

class CalOutDSPResourcesImpl : public internal::CalDSPResources<CalOutDSPMap, CalOutDSPSessionImpl> {
public:
  CalOutDSPResourcesImpl(qxifw::InstructionTarget& target, const qxifw::ContextInterface& root);
  ~CalOutDSPResourcesImpl() override;
};

} // namespace caldspk
