// The root of the device classes: the plug-and-play state machine, the I/O gate, the counts of
// open sessions and outstanding operations with the waits that drain them, the pending
// asynchronous I/O and the device's DMA configuration.
#pragma once

#include <stdint.h>

#include "platform/device/async_io.h"
#include "platform/device/event_descriptor.h"
#include "platform/device/io_notifier.h"
#include "platform/device/property.h"
#include "platform/dma/dma_configuration.h"
#include "platform/status/status.h"
#include "platform/sync/event.h"
#include "qxkal/kal.h"

namespace nQX9713K000::nQXAPAL000 {

class tDeviceInterface;
class tSession;
class tUserBuffer;
class tUserMemoryMap;

class tDeviceCore {
public:
  enum tPnPState : uint32_t {
    kPnPStateNotStarted = 0,  // created or stopped; hardware not in use
    kPnPStateReady = 1,       // started; serves requests
    kPnPStateIOSuspended = 2, // quiesced; new operations wait or are refused
    kPnPStateSleep = 3,       // powered down
    kPnPStateNotPresent = 4,  // removed; final
  };

  enum tIOGate : uint32_t {
    kIOGateClosed = 0, // new operations fail with -52022
    kIOGatePaused = 1, // new operations wait
    kIOGateOpen = 2,   // new operations enter
  };

  static constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

  // The state's name ("invalid" for a value outside the five).
  static const char* getStateName(uint32_t state);

  // State 0, gate closed, counts 0, both events auto-reset and signalled, DMA not configured.
  // -52000 when one of the locks cannot be created.
  explicit tDeviceCore(tStatus& status);
  virtual ~tDeviceCore();
  tDeviceCore(const tDeviceCore&) = delete;
  tDeviceCore& operator=(const tDeviceCore&) = delete;

  // ---- Virtual operations, in their order -------------------------------------------------------
  // Null-terminated.
  virtual tDeviceInterface** getDeviceInterfaces();
  virtual tPropertyEntry** getDeviceProperties();
  virtual tSession* createSession(const tEventDescriptor& descriptor, tDeviceInterface* interface, tStatus& status);
  // The session is about to close: marks it closing and cancels its pending asynchronous I/O.
  virtual void cancelSessionIO(const tEventDescriptor& descriptor);
  virtual void destroySession(const tEventDescriptor& descriptor, tSession* session);
  virtual uint64_t read(const tEventDescriptor& descriptor, tUserBuffer& buffer, tStatus& status);
  virtual uint64_t write(const tEventDescriptor& descriptor, tUserBuffer& buffer, tStatus& status);
  virtual uint64_t ioControl(const tEventDescriptor& descriptor, uint32_t code, tUserBuffer& input,
                             tUserBuffer& output, tStatus& status);
  virtual void mapMemory(const tEventDescriptor& descriptor, tUserMemoryMap& map, tStatus& status);
  virtual void unmapMemory(const tEventDescriptor& descriptor, tUserMemoryMap& map);
  virtual void start(const tEventDescriptor& descriptor, tStatus& status);
  virtual void stop(const tEventDescriptor& descriptor);
  // True when the device may leave state 1.
  virtual bool quiesce(const tEventDescriptor& descriptor, uint32_t mode, bool refuseIfOpen);
  virtual void resumeIO(const tEventDescriptor& descriptor);
  virtual void powerDown(const tEventDescriptor& descriptor);
  virtual void powerUp(const tEventDescriptor& descriptor);
  virtual void remove(const tEventDescriptor& descriptor);
  virtual void enumerateChildren(const tEventDescriptor& descriptor);
  virtual void createIONotifier(const tEventDescriptor& descriptor, uint32_t notifierId,
                                const tIONotifierParams& params, tStatus& status);
  virtual void destroyIONotifier(const tEventDescriptor& descriptor, uint32_t notifierId);
  // Provided by the bus-specific device class.
  virtual void readLinkInformation(const tEventDescriptor& descriptor, tStatus& status) = 0;
  virtual void busHook() = 0;
  virtual void configureDMA(tDMAConfiguration::tDMAType type, tStatus& status);
  // True when an operation reference was taken (for the session too, when one is given).
  virtual bool acquireOperation(tSession* session, tStatus& status, uint32_t timeout);
  virtual void releaseOperation(tSession* session);
  virtual void acquireAsyncIOLock();
  virtual void releaseAsyncIOLock();
  // The device leaves service (a stop or a power-down follows): before the quiesce when the same
  // transition runs it (unless that may refuse), else before the outstanding operations are
  // drained. A derived device ends the waits of its own that would hold the quiesce or the drain.
  // Nothing by default.
  virtual void leaveService(const tEventDescriptor& descriptor);

  // ---- The state machine and the counts ---------------------------------------------------------
  bool transitionTo(const tEventDescriptor& descriptor, uint32_t target, uint32_t quiesceMode, bool refuseIfOpen,
                    tStatus& status);
  tSession* openSession(const tEventDescriptor& descriptor, tDeviceInterface* interface, tStatus& status);
  // Waits until the session has no outstanding operation, then lets the device destroy it.
  void closeSession(const tEventDescriptor& descriptor, tSession* session);
  void waitForOutstandingOperations(bool interruptible, tStatus& status, uint32_t timeout);
  // For an entry on a thread whose outer entry holds a reference: at a paused gate the reference is
  // taken without waiting (the transition that paused it waits for the outer one anyway); a closed
  // gate refuses (-52022). With no reference outstanding it is an ordinary acquireOperation.
  bool acquireNestedOperation(tSession* session, tStatus& status, uint32_t timeout);
  void cancelAllAsyncIO();
  void cancelSessionAsyncIO(tSession* session);

  uint32_t getState() const { return __atomic_load_n(&state_, __ATOMIC_SEQ_CST); }
  uint32_t getPreviousState() const { return __atomic_load_n(&previousState_, __ATOMIC_SEQ_CST); }
  uint32_t getIOGate() const { return __atomic_load_n(&ioGate_, __ATOMIC_SEQ_CST); }
  // How many times the gate was set to anything but open: a caller that finds it moved knows that
  // the gate left open meanwhile, even when it has opened again since.
  uint32_t getGateCloses() const { return __atomic_load_n(&gateCloses_, __ATOMIC_SEQ_CST); }
  uint32_t getOpenCount() const { return __atomic_load_n(&openCount_, __ATOMIC_SEQ_CST); }
  uint32_t getOperationCount() const { return __atomic_load_n(&operationCount_, __ATOMIC_SEQ_CST); }
  bool getDeviceFlag() const { return deviceFlag_; }
  void setDeviceFlag(bool flag) { deviceFlag_ = flag; }
  tDMAConfiguration& getDMAConfiguration() { return dmaConfiguration_; }

protected:
  // For derived devices that drive the gate themselves: set it, and wake the gate's waiters.
  // The gate moves before its count: whoever reads the count and then the gate never sees the count
  // of a close whose gate still reads open.
  void setIOGate(uint32_t gate) {
    __atomic_store_n(&ioGate_, gate, __ATOMIC_SEQ_CST);
    if (gate != kIOGateOpen) __atomic_add_fetch(&gateCloses_, 1, __ATOMIC_SEQ_CST);
  }
  void releaseGateEvent() { gateEvent_.release(); }

private:
  void setState(uint32_t state);
  // Cancels the pending records of one list (the device's or a session's). Under the lock.
  void cancelList(tAsyncIOLink& head);

  nQXKAL100_tSpinLock* asyncIOLock_;
  nQXKAL110_tInterruptState asyncIOLockState_;
  uint32_t state_;
  uint32_t previousState_;
  tEvent drainedEvent_;
  uint32_t openCount_;
  uint32_t operationCount_;
  tAsyncIOLink asyncIO_;
  tEvent gateEvent_;
  uint32_t ioGate_;
  uint32_t gateCloses_;
  bool deviceFlag_;
  tDMAConfiguration dmaConfiguration_;
};

} // namespace nQX9713K000::nQXAPAL000
