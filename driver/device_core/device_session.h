// The session of one open of the instrument or the cooling interface: the platform's session with a
// routing session (which carries the user notifier), the contexts that requests bind (the DSP
// kernels' sessions, Zelk synchronisation context, list-mode session, trigger and timer controls,
// reservation client, instruction target) and the device generation it was opened in.
// A session of an older generation loses its contexts on its next guarded request or when it
// closes: what they pointed into was rebuilt.
//
// Requests reach the contexts under the device's ioctl mutex; the device destroys the session under
// the same mutex.
#pragma once

#include <stdint.h>

#include "dsp_kernels/caldsp/interfaces.h"
#include "dsp_kernels/kernels/equalizer_kernel.h"
#include "dsp_kernels/kernels/forwarding_kernels.h"
#include "engine_control/timer_controls.h"
#include "engine_control/trigger_control_interface.h"
#include "engine_control/zelksync/zelk_sync.h"
#include "platform/containers/vector.h"
#include "platform/device/session.h"
#include "platform/status/status.h"
#include "register_access/ififo/ifw_target.h"
#include "register_access/listmode/session.h"
#include "routing_reservation/reservation/reservation_client.h"
#include "routing_reservation/routing/routing_session.h"

namespace nQX9713K000 {

// The session was opened under an older device generation.
inline constexpr int64_t kStatusStaleSessionCode = -1074097799;

class tDeviceRfVyrSession : public nQXAPAL000::tSession {
public:
  // Builds the routing session on the manager and remembers the generation counter's value.
  tDeviceRfVyrSession(nQXAPAL000::tDeviceInterface* interface, qxark::RoutingResourcesManager& routing,
                      const uint32_t* generation, nQXAPALS100::tStatus& status);
  // A stale session tears its contexts down first; every context left is deleted.
  ~tDeviceRfVyrSession() override;

  // ---- What the entry guard uses ----
  const uint32_t* getDeviceGeneration() const { return deviceGeneration; }
  uint32_t getSavedGeneration() const { return savedGeneration; }
  listmodek::Session* getListModeSession() const { return listModeSession; }
  // Deletes every context (the list-mode session first, as at a close, or, when the session is
  // stale, invalidated with the code so that it touches nothing); the trigger and timer
  // controls and the instruction target (not owned) are forgotten: what they belong to is rebuilt
  // with every FPGA programming.
  void tearDownStaleContexts(int32_t code);

  bool isStale() const { return __atomic_load_n(deviceGeneration, __ATOMIC_SEQ_CST) != savedGeneration; }
  qxark::RoutingSession& getRoutingSession() { return routingSession; }

  qxark::RoutingSession routingSession;
  // The DSP kernels' sessions, each owned.
  qxhtl::Vector<equalizerk::EqualizerSession*> equalizerSessions;
  qxdspcontrol::v1::resampler::CommandControlInterface* resamplerSession;
  qxhtl::Vector<qxdspcontrol::v1::freqShift::CommandControlInterface*> freqShiftSessions;
  qxhtl::Vector<qxdspcontrol::v1::iqGain::CommandControlInterface*> digitalGainSessions;
  qxdspcontrol::v1::iqImpairments::CommandControlInterface* impairmentsSession;
  qxdspcontrol::v1::iqDataTrigger::CommandControlInterface* iqDataTriggerSession;
  qxhtl::Vector<qxdspcontrol::v1::iqOffset::CommandControlInterface*> digitalOffsetSessions;
  caldspk::CalInDSPCommandControlInterface* calInDspSession;
  caldspk::CalOutDSPCommandControlInterface* calOutDspSession;
  wqtifwprim::ZelkSyncControl* zelkSyncContext;               // owned
  listmodek::Session* listModeSession;                        // owned
  trigki::TriggerControlInterface* triggerSession;            // not owned: the engine resources'
  wqtifwprim::TimerControl* timerSession;                     // not owned: the engine resources'
  rfkyoreserve_impl::ReservationClient* reservationDescriptor; // owned
  uint32_t reservationClientID;
  qxifw::InstructionTarget* instructionTarget;                // not owned
  const uint32_t* deviceGeneration;
  uint32_t savedGeneration;
  uint32_t visaInitializeCount; // the VISA dispatcher's uses this session holds
};

} // namespace nQX9713K000
