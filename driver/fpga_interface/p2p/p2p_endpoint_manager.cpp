/*
 * Walks a personality's FIFO list, has the matching factory build each peer-to-peer endpoint, and
 * keeps the resulting pointers in two lists indexed by FIFO number. The factories own the
 * endpoints; the lists here serve lookup and the calls that go to all endpoints. createEndpoints
 * fills the lists once, and destroyEndpoints must empty them before it will do so again. In
 * between, unregisterEndpoints and registerEndpoints can take the endpoints out of the stream
 * kernel and put them back without rebuilding them.
 */
#include "fpga_interface/p2p/p2p_endpoint_manager.h"

#include "platform/status/status_codes.h"

namespace qxvyr {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;
using nQXAPALS100::tStatus;

constexpr const char kManagerFile[] =
    "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/p2p/P2PEndpointManager";
constexpr uint64_t kNoEndpointLine = 118;
constexpr uint64_t kNoSinkLine = 203;

// Calls visit on every endpoint in the slots, in FIFO order.
template <typename T, typename Visit> void forEach(const qxhtl::Vector<T*>& slots, Visit visit) {
  for (T* endpoint : slots) {
    if (endpoint != nullptr) visit(*endpoint);
  }
}

} // namespace

P2PEndpointManager::P2PEndpointManager(P2PSourceEndpointFactory& sources, P2PSinkEndpointFactory& sinks,
                                       uint32_t slotCount, tStatus& status)
    : sourceFactory_(sources), sinkFactory_(sinks) {
  if (status.isFatal()) return;
  sinks_.resize(slotCount, nullptr, status);
  sources_.resize(slotCount, nullptr, status);
}

P2PEndpointManager::~P2PEndpointManager() { destroyEndpoints(); }

void P2PEndpointManager::createEndpoints(const FifoInfoList& fifos, tStatus& status) {
  // A second call leaves the endpoints and the status as they are; new descriptions take effect
  // only after destroyEndpoints.
  if (!empty_) return;
  // There is no early exit on failure: once status is fatal the factories return null at once, so
  // the remaining entries create nothing. A source and a sink may share a number, as each kind has
  // its own list.
  for (const FifoInfo& fifo : fifos) {
    const uint32_t number = fifo.getFifoNumber();
    if (fifo.getFifoKind() == ResourceDescriptor::kPeerSource) {
      P2PSourceEndpointVexl* source =
          sourceFactory_.createEndpoint(number, fifo.getRegisterOffset(), fifo.getCapacity(), status);
      if (source != nullptr && number < sources_.size()) sources_[number] = source;
    } else if (fifo.getFifoKind() == ResourceDescriptor::kPeerSink) {
      P2PSinkEndpointVexl* sink = sinkFactory_.createEndpoint(number, fifo.getRegisterOffset(), fifo.getCapacity(),
                                                              fifo.getSinkWindowOffset(), fifo.getSinkWindowSize(),
                                                              status);
      if (sink != nullptr && number < sinks_.size()) sinks_[number] = sink;
    }
  }
  if (status.isFatal()) {
    destroyEndpoints();
  } else {
    empty_ = false;
  }
}

uint32_t P2PEndpointManager::getP2PEndpointId(uint32_t fifo, tStatus& status) {
  if (status.isFatal()) return 0;
  if (P2PSourceEndpointVexl* source = getSource(fifo)) return source->getEndpointId();
  if (P2PSinkEndpointVexl* sink = getSink(fifo)) return sink->getEndpointId();
  status.setCode(kStatusInvalidParameter, kComponentName, kManagerFile, kNoEndpointLine);
  return 0;
}

void P2PEndpointManager::destroyEndpoints() {
  // Taking the pointer by reference lets the loop null the list entry itself. A repeated call then
  // finds nothing to destroy, as when the destructor follows an explicit destroyEndpoints.
  for (P2PSourceEndpointVexl*& source : sources_) {
    if (source != nullptr) sourceFactory_.destroyEndpoint(source);
    source = nullptr;
  }
  for (P2PSinkEndpointVexl*& sink : sinks_) {
    if (sink != nullptr) sinkFactory_.destroyEndpoint(sink);
    sink = nullptr;
  }
  empty_ = true;
}

void P2PEndpointManager::unregisterEndpoints(tStatus& status) {
  // The stream kernel calls an endpoint no more once its unregistration has begun, so it cannot take
  // a stream in flight down on it: the endpoint gives back what the stream left, whatever the stream
  // kernel answered (the glue has dropped it either way).
  auto unregister = [&](auto& endpoint) {
    // A fresh status for each endpoint keeps one endpoint's failure out of the next one's calls;
    // merge then passes the result to the caller.
    tStatus own;
    endpoint.unregisterEndpoint(own);
    endpoint.giveBackStream();
    status.merge(own);
  };
  forEach(sources_, unregister);
  forEach(sinks_, unregister);
}

void P2PEndpointManager::registerEndpoints(tStatus& status) {
  auto reregister = [&](auto& endpoint) {
    // The factories register endpoints at creation, so this has work to do only after
    // unregisterEndpoints or for an endpoint that is unregistered for another reason.
    if (!endpoint.isRegistered()) endpoint.registerEndpoint(status);
  };
  forEach(sources_, reregister);
  forEach(sinks_, reregister);
}

void P2PEndpointManager::disableStreams(const tStatus& status) {
  if (status.isFatal()) return;
  auto disable = [](auto& endpoint) {
    // The result is dropped, so a stream that cannot be disabled does not keep the others from
    // being asked.
    tStatus own;
    endpoint.disableEndpoint(own);
  };
  forEach(sources_, disable);
  forEach(sinks_, disable);
}

void P2PEndpointManager::mapEndpoint(const nQX9713K000::nQXAPAL000::tEventDescriptor& context,
                                     nQX9713K000::nQXAPAL000::tUserMemoryMap& map, uint32_t fifo, tStatus& status) {
  if (status.isFatal()) return;
  P2PSinkEndpointVexl* sink = getSink(fifo);
  if (sink == nullptr) {
    status.setCode(kStatusInvalidParameter, kComponentName, kManagerFile, kNoSinkLine);
    return;
  }
  sink->mapWindow(context, map, status);
}

void P2PEndpointManager::unmapEndpoint(uint32_t fifo, const nQX9713K000::nQXAPAL000::tUserMemoryMap& map) {
  // The FIFO may have a new sink since the mapping was made; unmapWindow compares identities and
  // ignores a mapping that is not its own.
  if (P2PSinkEndpointVexl* sink = getSink(fifo)) sink->unmapWindow(map);
}

void P2PEndpointManager::handleFpgaIpInterrupt() {
  // The fan-out uses the factories' slots, not the lists here, because only the slots change under
  // the ISR lock.
  sourceFactory_.handleFpgaIpInterrupt();
  sinkFactory_.handleFpgaIpInterrupt();
}

} // namespace qxvyr
