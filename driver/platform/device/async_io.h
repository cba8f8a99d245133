// Asynchronous I/O records and the intrusive lists of them that the device and each session keep.
#pragma once

#include <stdint.h>

#include "platform/status/status.h"

namespace nQX9713K000::nQXAPAL000 {

class tAsyncIO;
class tDeviceCore;
class tSession;

// A link of an intrusive doubly linked list; a list head is a link whose owner is null. A link in
// no list is linked to itself.
struct tAsyncIOLink {
  tAsyncIOLink* next;
  tAsyncIOLink* previous;
  tAsyncIO* owner;

  void initialize(tAsyncIO* record) {
    next = this;
    previous = this;
    owner = record;
  }
  bool isEmpty() const { return next == this; }
  void insertTail(tAsyncIOLink& link) {
    link.previous = previous;
    link.next = this;
    previous->next = &link;
    previous = &link;
  }
  void unlink() {
    previous->next = next;
    next->previous = previous;
    next = this;
    previous = this;
  }
};

class tAsyncIO {
public:
  static constexpr uint32_t kStatePending = 1;

  tAsyncIO(tDeviceCore* device, tSession* session) : device_(device), session_(session), state_(0), cancelled_(false), completing_(false) {
    deviceLink_.initialize(this);
    sessionLink_.initialize(this);
  }
  virtual ~tAsyncIO() {}

  virtual void startCallback() {}
  // Asked under the device's asynchronous-I/O lock: true when the record may be completed now.
  virtual bool cancel() { return false; }
  virtual void completeCallback(tStatus* status) { (void)status; }

  tDeviceCore* getDevice() const { return device_; }
  tSession* getSession() const { return session_; }
  tStatus& getStatus() { return status_; }

private:
  friend class tDeviceCore;
  tAsyncIOLink deviceLink_;
  tAsyncIOLink sessionLink_;
  tStatus status_;
  tDeviceCore* device_;
  tSession* session_;
  uint32_t state_;
  bool cancelled_;
  bool completing_;
};

} // namespace nQX9713K000::nQXAPAL000
