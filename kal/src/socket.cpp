// Kernel sockets: buffers the driver makes and sends, and the listening ports of user mode.
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "kalsim/kalsim.h"
#include "kalsim/user.h"

// Holds only the size limit for a send; the message bytes go from the caller straight into the
// port's queue.
struct nQXKAL250_tSocketBuffer {
  uint32_t size;
};

namespace kalsim::user {
namespace {
std::mutex gSocketLock;
std::map<uint32_t, std::deque<Message>> gPorts;
// Buffers created but not yet released or sent. Pointers are looked up here before they are
// dereferenced or deleted.
std::set<const nQXKAL250_tSocketBuffer*> gBuffers;
uint32_t gNextPort = 1000;
} // namespace

uint32_t openPort() {
  std::lock_guard<std::mutex> guard(gSocketLock);
  const uint32_t port = gNextPort++;
  // Indexing inserts an empty queue, and that entry is what makes the port open to senders.
  gPorts[port];
  return port;
}

void closePort(uint32_t port) {
  std::lock_guard<std::mutex> guard(gSocketLock);
  // Messages still unread are discarded with the queue.
  gPorts.erase(port);
}

std::optional<Message> receive(uint32_t port) {
  std::lock_guard<std::mutex> guard(gSocketLock);
  auto found = gPorts.find(port);
  // A closed port and an empty queue give the same answer, and the call never waits for a message.
  if (found == gPorts.end() || found->second.empty()) return std::nullopt;
  Message message = std::move(found->second.front());
  found->second.pop_front();
  return message;
}

size_t pending(uint32_t port) {
  std::lock_guard<std::mutex> guard(gSocketLock);
  auto found = gPorts.find(port);
  return found == gPorts.end() ? 0 : found->second.size();
}

uint64_t heldSocketBuffers() {
  std::lock_guard<std::mutex> guard(gSocketLock);
  return gBuffers.size();
}

} // namespace kalsim::user

namespace usr = kalsim::user;

extern "C" {

nQXKAL250_tSocketBuffer* nQXKAL250_createKernelSocketBuffer(uint32_t size) {
  if (size == 0 || kalsim::faults::shouldFail(kalsim::FaultPoint::SocketBuffer)) return nullptr;
  auto* buffer = new nQXKAL250_tSocketBuffer{size};
  std::lock_guard<std::mutex> guard(usr::gSocketLock);
  usr::gBuffers.insert(buffer);
  return buffer;
}

void nQXKAL250_releaseKernelSocketBuffer(nQXKAL250_tSocketBuffer* buffer) {
  if (buffer == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(usr::gSocketLock);
    // The erase decides who deletes: if two threads release the same buffer, one removes the entry
    // and the other returns here.
    if (usr::gBuffers.erase(buffer) == 0) return;
  }
  delete buffer;
}

// Takes over the buffer only on success. Each earlier return leaves it with the caller, who must
// still release it or send it again.
nQXKAL_tStatus nQXKAL250_kernelSocketSend(nQXKAL250_tSocketBuffer* buffer, uint32_t port, uint32_t kind,
                                          const void* message, uint32_t size) {
  if (message == nullptr && size > 0) return nQXKAL_kStatusInvalidParameter;
  int32_t code = 0;
  if (kalsim::faults::shouldFail(kalsim::FaultPoint::SocketSend, &code)) return code;
  {
    std::lock_guard<std::mutex> guard(usr::gSocketLock);
    // Membership is tested first so that size is not read through an unknown pointer. With a
    // buffer of 16, a message of 16 bytes passes and one of 17 is refused.
    if (usr::gBuffers.count(buffer) == 0 || size > buffer->size) return nQXKAL_kStatusInvalidParameter;
    auto found = usr::gPorts.find(port);
    if (found == usr::gPorts.end()) return nQXKAL_kStatusNotPresent;
    const auto* bytes = static_cast<const uint8_t*>(message);
    found->second.push_back(usr::Message{kind, std::vector<uint8_t>(bytes, bytes + size)});
    usr::gBuffers.erase(buffer);
  }
  delete buffer;
  return 0;
}

} // extern "C"
