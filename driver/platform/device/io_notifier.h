// Sends event messages to a user-mode listener over a kernel socket. Every message is 48 bytes:
// the cookie (8), the payload length (4), up to 32 payload bytes and 4 bytes without meaning.
#pragma once

#include <stdint.h>

#include "platform/status/status.h"
#include "qxkal/kal.h"

namespace nQX9713K000::nQXAPAL000 {

struct tIONotifierParams {
  uint64_t cookie;
  uint32_t port;
};

struct tIONotifierMessage {
  uint64_t cookie;
  uint32_t length;
  uint8_t payload[32];
  uint8_t unused[4];
};
static_assert(sizeof(tIONotifierMessage) == 48);

class tIONotifier {
public:
  static constexpr uint32_t kMessageSize = sizeof(tIONotifierMessage);
  static constexpr uint32_t kMaxPayload = 32;
  static constexpr uint32_t kKindEvent = 1;
  static constexpr uint32_t kKindFinal = 2;

  tIONotifier() : cookie_(0), reserved_(nullptr), port_(0) {}

  // Reserves the buffer of the final message and keeps the cookie and port. -52000 when no buffer
  // can be had. On an initialised notifier it keeps the buffer it holds and takes the new cookie and
  // port.
  virtual void initialize(const tIONotifierParams& params, tStatus& status);
  // Sends the final message (length 0) in the reserved buffer and forgets the buffer; the kernel
  // layer's result of the send. Nothing is sent when the notifier is not initialised.
  virtual int32_t shutdown();
  virtual ~tIONotifier() {}
  // Sends one event with length payload bytes (at most 32, else -52005 and nothing is sent).
  virtual void notify(const void* payload, uint32_t length, tStatus& status);

  bool isInitialized() const { return reserved_ != nullptr; }
  uint64_t getCookie() const { return cookie_; }
  uint32_t getPort() const { return port_; }

private:
  uint64_t cookie_;
  nQXKAL250_tSocketBuffer* reserved_;
  uint32_t port_;
};

} // namespace nQX9713K000::nQXAPAL000
