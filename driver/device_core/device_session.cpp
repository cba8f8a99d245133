#include "device_core/device_session.h"

namespace nQX9713K000 {

tDeviceRfVyrSession::tDeviceRfVyrSession(nQXAPAL000::tDeviceInterface* interface,
                                         qxark::RoutingResourcesManager& routing, const uint32_t* generation,
                                         nQXAPALS100::tStatus& status)
    : tSession(interface, status), routingSession(&routing, status), listModeSession(nullptr),
      reservationDescriptor(nullptr), reservationClientID(0), instructionTarget(nullptr),
      deviceGeneration(generation), savedGeneration(__atomic_load_n(generation, __ATOMIC_SEQ_CST)) {}

void tDeviceRfVyrSession::tearDownStaleContexts(int32_t code) {
  if (listModeSession != nullptr) listModeSession->invalidate(code);
  delete listModeSession;
  listModeSession = nullptr;
  delete reservationDescriptor;
  reservationDescriptor = nullptr;
  instructionTarget = nullptr;
}

tDeviceRfVyrSession::~tDeviceRfVyrSession() {
  if (isStale()) {
    tearDownStaleContexts(static_cast<int32_t>(kStatusStaleSessionCode));
  } else {
    delete reservationDescriptor;
    reservationDescriptor = nullptr;
  }
  delete listModeSession;
  // The routing session shuts its notifier down and leaves the manager as it goes.
}

} // namespace nQX9713K000
