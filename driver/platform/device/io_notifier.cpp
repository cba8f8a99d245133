#include "platform/device/io_notifier.h"

#include "platform/runtime/text.h"
#include "platform/status/status_codes.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {
constexpr const char kFile[] = "deps/qxapal/includes/qxapal/protons/io_notification/linux-2.4K/tIONotifier";
}

void tIONotifier::initialize(const tIONotifierParams& params, tStatus& status) {
  if (status.isFatal()) return;
  if (reserved_ == nullptr) {
    reserved_ = nQXKAL250_createKernelSocketBuffer(kMessageSize);
    if (reserved_ == nullptr) {
      status.setCode(kStatusMemoryFull, kComponentName, kFile, 17);
      return;
    }
  }
  // A warning already in the status is the caller's: the listener is taken all the same.
  cookie_ = params.cookie;
  port_ = params.port;
}

int32_t tIONotifier::shutdown() {
  if (reserved_ == nullptr) return 0;
  tIONotifierMessage message;
  memSet(&message, 0, sizeof message);
  message.cookie = cookie_;
  message.length = 0;
  const int32_t result = nQXKAL250_kernelSocketSend(reserved_, port_, kKindFinal, &message, kMessageSize);
  // A buffer the kernel layer did not take is still ours to free.
  if (result < 0) nQXKAL250_releaseKernelSocketBuffer(reserved_);
  reserved_ = nullptr;
  port_ = 0;
  return result;
}

void tIONotifier::notify(const void* payload, uint32_t length, tStatus& status) {
  if (length > kMaxPayload) status.setCode(kStatusInvalidParameter, kComponentName, kFile, 48);
  if (status.isFatal()) return;
  nQXKAL250_tSocketBuffer* buffer = nQXKAL250_createKernelSocketBuffer(kMessageSize);
  if (buffer == nullptr) {
    status.setCode(kStatusMemoryFull, kComponentName, kFile, 58);
    return;
  }
  tIONotifierMessage message;
  memSet(&message, 0, sizeof message);
  message.cookie = cookie_;
  message.length = length;
  if (length != 0) memCpy(message.payload, payload, length);
  const int32_t result = nQXKAL250_kernelSocketSend(buffer, port_, kKindEvent, &message, kMessageSize);
  translateStatus(result, status, kFile, 70);
  if (result < 0) nQXKAL250_releaseKernelSocketBuffer(buffer); // a buffer that was sent is the kernel layer's
}

} // namespace nQX9713K000::nQXAPAL000
