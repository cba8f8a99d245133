// A small device and session that stand in for the board's device object around the request
// interface: the device has the ioctl mutex, readiness statuses per level and a generation counter,
// the session remembers the generation it was opened in, may hold a list-mode session and one other
// context and an instruction target, and counts its stale teardowns; the device hands out the
// instruction target a test gives it. The device carries the three device interfaces and the
// test table's interface; RequestRig loads the driver, starts the device and registers them.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "kalsim/kalsim.h"
#include "platform/device/device.h"
#include "platform/device/session.h"
#include "platform/status/status_codes.h"
#include "platform/sync/mutex.h"
#include "register_access/ifw/instruction_target.h"
#include "register_access/listmode/session.h"
#include "request_interface/interfaces.h"
#include "request_interface/test_operations_interfaces.h"

namespace qxtest {

using nQX9713K000::DriverStatusLevel;
using nQX9713K000::nQXAPAL000::tDevice;
using nQX9713K000::nQXAPAL000::tDeviceCore;
using nQX9713K000::nQXAPAL000::tDeviceInterface;
using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tMutex;
using nQX9713K000::nQXAPAL000::tSession;
using nQX9713K000::nQXAPAL000::tStatus;

// What happened to a list-mode session, kept by the test beyond the session's deletion.
struct ListSessionLog {
  int resumes = 0;
  int suspends = 0;
  int32_t invalidatedWith = 0;
  bool destroyed = false;
  int64_t resumeFailure = 0; // a code resumeCommitSnooping sets, 0 for none
};

// A list-mode session without an engine: it records what the guard calls.
class RecordingListSession : public listmodek::Session {
public:
  RecordingListSession(ListSessionLog& log, tStatus& status) : Session(0, nullptr, nullptr, status), log_(log) {}
  ~RecordingListSession() override { log_.destroyed = true; }
  void invalidate(int32_t code) override {
    log_.invalidatedWith = code;
    Session::invalidate(code);
  }
  void resumeCommitSnooping(tStatus& status) override {
    ++log_.resumes;
    if (log_.resumeFailure != 0) status.setCode(log_.resumeFailure, "qxtest", "support/request_device.h", __LINE__);
  }
  void suspendCommitSnooping() override { ++log_.suspends; }

private:
  ListSessionLog& log_;
};

class RequestSession : public tSession {
public:
  RequestSession(tDeviceInterface* interface, const uint32_t* generation, tStatus& status)
      : tSession(interface, status), deviceGeneration_(generation), savedGeneration_(*generation) {}
  ~RequestSession() override {
    delete listModeSession;
    delete context;
  }

  const uint32_t* getDeviceGeneration() const { return deviceGeneration_; }
  uint32_t getSavedGeneration() const { return savedGeneration_; }
  listmodek::Session* getListModeSession() const { return listModeSession; }
  void tearDownStaleContexts(int32_t code) {
    ++teardowns;
    lastTeardownCode = code;
    if (listModeSession != nullptr) listModeSession->invalidate(code);
    instructionTarget = nullptr;
    delete context;
    context = nullptr;
    delete listModeSession;
    listModeSession = nullptr;
  }

  listmodek::Session* listModeSession = nullptr;
  int* context = nullptr; // stands for the family contexts a session owns
  qxifw::InstructionTarget* instructionTarget = nullptr; // chosen by the session, not owned
  int teardowns = 0;
  int32_t lastTeardownCode = 0;

private:
  const uint32_t* deviceGeneration_;
  uint32_t savedGeneration_;
};

class RequestDevice : public tDevice {
public:
  using tRequestSession = RequestSession;
  struct IoctlCollection {
    explicit IoctlCollection(RequestDevice* owner) : device(owner) {}
    // As the device chooses: only selectors 0, 0 (else -52005), -52020 when it has no target.
    qxifw::InstructionTarget* selectInstructionTarget(uint32_t first, uint32_t second, tStatus& status) const {
      if (first != 0 || second != 0) {
        status.setCode(-52005, "qxtest", "support/request_device.h", __LINE__);
        return nullptr;
      }
      if (device->instructionTarget == nullptr) status.setCode(-52020, "qxtest", "support/request_device.h", __LINE__);
      return device->instructionTarget;
    }
    RequestDevice* device;
  };
  using Instrument = nQX9713K000::tInterfaceTemplate_qx9713k<RequestDevice, tSession>;
  using FpgaSessions = nQX9713K000::tInterfaceTemplate_atomicvyrddkwqt<RequestDevice, tSession>;
  using Cooling = nQX9713K000::tInterfaceTemplate_pxiCooling<RequestDevice, tSession>;
  using Test = nReqTest::tInterfaceTemplate_reqtest<RequestDevice, tSession>;

  explicit RequestDevice(tStatus& status)
      : tDevice(status), ioctlMutex(status), instrument(this), fpgaSessions(this), cooling(this), test(this),
        interfaces{&instrument, &fpgaSessions, &cooling, &test, nullptr} {}

  tDeviceInterface** getDeviceInterfaces() override { return interfaces; }
  tSession* createSession(const tEventDescriptor&, tDeviceInterface* interface, tStatus& status) override {
    return new RequestSession(interface, &generation, status);
  }
  void destroySession(const tEventDescriptor&, tSession* session) override {
    delete static_cast<RequestSession*>(session);
  }
  void start(const tEventDescriptor&, tStatus&) override { setGate(kIOGateOpen); }
  void readLinkInformation(const tEventDescriptor&, tStatus&) override {}
  void busHook() override {}

  // ---- What the entry guard uses ----
  tMutex& getIoctlMutex() { return ioctlMutex; }
  // Nothing when every stage is clean or the status holds an error; a fatal status fails every
  // level; level 0 merges nothing, levels 1 to 4 their stage.
  void checkDriverStatus(DriverStatusLevel level, tStatus& status) {
    statusChecks.fetch_add(1);
    lastLevel = level;
    if (status.isFatal()) return;
    bool clean = fatal.isClean();
    for (const tStatus& stage : stages) clean = clean && stage.isClean();
    if (clean) return;
    if (fatal.isFatal()) {
      status.merge(fatal);
      return;
    }
    if (level >= 1 && level <= 4) status.merge(stages[level]);
  }

  // ---- Test controls ----
  void setGate(uint32_t gate) {
    setIOGate(gate);
    releaseGateEvent();
  }
  void failStage(uint32_t level, int64_t code) {
    stages[level] = tStatus();
    stages[level].setCode(code, "qxtest", "support/request_device.h", __LINE__);
  }
  // A reset or a reprogramming under the open sessions.
  void advanceGeneration() { __atomic_add_fetch(&generation, 1, __ATOMIC_SEQ_CST); }

  tMutex ioctlMutex;
  uint32_t generation = 1;
  qxifw::InstructionTarget* instructionTarget = nullptr; // what selectInstructionTarget hands out
  tStatus stages[5];
  tStatus fatal;
  std::atomic<int> statusChecks{0};
  DriverStatusLevel lastLevel = nQX9713K000::kDriverStatusNone;

  Instrument instrument;
  FpgaSessions fpgaSessions;
  Cooling cooling;
  Test test;
  tDeviceInterface* interfaces[5];
};

} // namespace qxtest

// Instantiated once, in support/request_device.cpp.
extern template class nQX9713K000::tInterfaceTemplate_qx9713k<qxtest::RequestDevice, qxtest::tSession>;
extern template class nQX9713K000::tInterfaceTemplate_atomicvyrddkwqt<qxtest::RequestDevice, qxtest::tSession>;
extern template class nQX9713K000::tInterfaceTemplate_pxiCooling<qxtest::RequestDevice, qxtest::tSession>;
extern template class nReqTest::tInterfaceTemplate_reqtest<qxtest::RequestDevice, qxtest::tSession>;

namespace qxtest {

// A loaded driver and a started request device whose interfaces are registered with the kernel
// layer, so that user files reach them through the driver record.
class RequestRig {
public:
  RequestRig() = default;
  ~RequestRig() { stop(); }
  RequestRig(const RequestRig&) = delete;
  RequestRig& operator=(const RequestRig&) = delete;

  // False when the driver did not load or the device did not start.
  bool start() {
    if (shell.load() != 0) return false;
    tStatus status;
    device = new RequestDevice(status);
    if (status.isFatal()) return false;
    tDeviceCore::tPnPState ready = tDeviceCore::kPnPStateReady;
    if (!device->transitionTo(tEventDescriptor(), ready, 0, false, status) || status.isFatal()) return false;
    for (tDeviceInterface** interface = device->interfaces; *interface != nullptr; ++interface) {
      void* handle = nQXKAL240_registerDeviceInterface(kalsim::registeredDriver()->kernelDriver, nullptr,
                                                       (*interface)->getName(), 0, *interface);
      if (handle == nullptr) return false;
      (*interface)->setRegistrationHandle(handle);
    }
    return true;
  }

  // A session opened on the interface without a user file.
  RequestSession* open(tDeviceInterface& interface) {
    tStatus status;
    tSession* session = device->openSession(tEventDescriptor(), &interface, status);
    if (status.isFatal()) return nullptr;
    sessions.push_back(session);
    return static_cast<RequestSession*>(session);
  }

  void stop() {
    if (device != nullptr) {
      for (tSession* session : sessions) device->closeSession(tEventDescriptor(session), session);
      sessions.clear();
      tDevice::stopDeviceCallback(device);
      tDevice::destroyDeviceCallback(device);
      device = nullptr;
    }
    if (shell.loaded()) shell.unload();
  }

  kalsim::ModuleShell shell;
  RequestDevice* device = nullptr;
  std::vector<tSession*> sessions;
};

} // namespace qxtest
