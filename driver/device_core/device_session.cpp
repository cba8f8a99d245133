#include "device_core/device_session.h"

#include "device_core/ioctl_collection.h"
#include "request_interface/engine/engine_family.h"

namespace nQX9713K000 {
namespace {

template <typename T>
void deleteOne(T*& context) {
  delete context;
  context = nullptr;
}

// Deletes every element; the storage stays for the session's next contexts.
template <typename T>
void deleteAll(qxhtl::Vector<T*>& contexts) {
  for (size_t index = 0; index < contexts.size(); ++index) delete contexts[index];
  nQXAPALS100::tStatus shrinking; // a smaller size allocates nothing
  contexts.resize(0, nullptr, shrinking);
}

template <class Collection>
concept tHandsOutEngineResources = requires(Collection& collection) { collection.getInstructionFrameworkResources(); };

} // namespace

// The engine request families bind and use their contexts in this session; once the collection
// hands the engine resources out, it must hand out everything they call as well.
static_assert(nEngineFamilies::tEngineSession<tDeviceRfVyrSession>);
static_assert(!tHandsOutEngineResources<IoctlCollection> || (nEngineFamilies::tDataPathCollection<IoctlCollection> &&
                                                             nEngineFamilies::tZelkCollection<IoctlCollection>));

tDeviceRfVyrSession::tDeviceRfVyrSession(nQXAPAL000::tDeviceInterface* interface,
                                         qxark::RoutingResourcesManager& routing, const uint32_t* generation,
                                         nQXAPALS100::tStatus& status)
    : tSession(interface, status), routingSession(&routing, status), equalizerSessions(), resamplerSession(nullptr),
      freqShiftSessions(), digitalGainSessions(), impairmentsSession(nullptr), iqDataTriggerSession(nullptr),
      digitalOffsetSessions(), calInDspSession(nullptr), calOutDspSession(nullptr), zelkSyncContext(nullptr),
      listModeSession(nullptr), triggerSession(nullptr), timerSession(nullptr), reservationDescriptor(nullptr),
      reservationClientID(0), instructionTarget(nullptr), deviceGeneration(generation),
      savedGeneration(__atomic_load_n(generation, __ATOMIC_SEQ_CST)), visaInitializeCount(0) {}

void tDeviceRfVyrSession::tearDownStaleContexts(int32_t code) {
  // Only a stale session's list-mode session goes untouched: what its listeners reach was rebuilt.
  // One of the current generation goes first, as at a close: it cancels its compile and ends its
  // list while the contexts are still there.
  if (isStale()) {
    if (listModeSession != nullptr) listModeSession->invalidate(code);
  } else {
    deleteOne(listModeSession);
  }
  deleteAll(equalizerSessions);
  deleteOne(resamplerSession);
  deleteAll(freqShiftSessions);
  deleteAll(digitalGainSessions);
  deleteOne(impairmentsSession);
  deleteOne(iqDataTriggerSession);
  deleteAll(digitalOffsetSessions);
  deleteOne(calInDspSession);
  deleteOne(calOutDspSession);
  deleteOne(zelkSyncContext);
  deleteOne(listModeSession);
  triggerSession = nullptr;
  timerSession = nullptr;
  deleteOne(reservationDescriptor);
  instructionTarget = nullptr;
}

tDeviceRfVyrSession::~tDeviceRfVyrSession() {
  if (isStale()) {
    tearDownStaleContexts(static_cast<int32_t>(kStatusStaleSessionCode));
  } else {
    delete reservationDescriptor;
    reservationDescriptor = nullptr;
  }
  deleteOne(listModeSession);
  deleteOne(zelkSyncContext);
  deleteOne(calOutDspSession);
  deleteOne(calInDspSession);
  deleteAll(digitalOffsetSessions);
  deleteOne(iqDataTriggerSession);
  deleteOne(impairmentsSession);
  deleteAll(digitalGainSessions);
  deleteAll(freqShiftSessions);
  deleteOne(resamplerSession);
  deleteAll(equalizerSessions);
  // The vectors free their storage; the routing session shuts its notifier down and leaves the
  // manager as it goes.
}

} // namespace nQX9713K000
