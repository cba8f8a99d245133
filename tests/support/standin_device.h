// The device the board object is instantiated on until the device core exists: a PCI device with
// what the board object asks of its device and no more. Its hooks around an FPGA programming, its
// status bookkeeping and its shutdown recovery record their calls; it has the ioctl and reset
// mutexes, the generation and reset counters, the device error code, and the shutdown interrupt
// thread, started when the device is built and stopped (flag, gate, join) before the board object
// goes. For the FPGA-session front it gives its operation references, the ioctl mutex, the start
// counter, the device error code and the personality version check against two board capability
// versions, and the front and collection that the FPGA-session interface's requests reach. Shared by
// the tests, the benchmarks and the command-line program; no test framework.
//
// Code that derives from the driver's classes builds without type information, as the driver does.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "fpga_interface/board/rf_vyr_fpga_manager.h"
#include "fpga_interface/session/atomic_vyr.h"
#include "fpga_interface/shutdown/shutdown_interrupt.h"
#include "platform/numeric/version.h"
#include "platform/pci/pci_device.h"
#include "platform/sync/mutex.h"
#include "platform/sync/thread.h"

namespace qxtest {

class StandInDevice;
using StandInFpgaManager = wqtvyr::RfVyrFpgaManager<StandInDevice>;

class StandInDevice : public nQX9713K000::nQXAPAL000::tPCIDevice, public qxvyr::FpgaSessionDevice {
public:
  using tStatus = nQXAPALS100::tStatus;

  // The flash offset and wait the recovery reprograms from, as the device passes them.
  static constexpr uint32_t kRecoveryWaitNs = 701000000;

  StandInDevice(const nQX9713K000::nQXAPAL000::tPCIFunctionRecord& record, tStatus& status)
      : tPCIDevice(record, status), ioctlMutex_(status), resetMutex_(status), shutdownThread_(status) {
    shutdownController_.start(&shutdownThread_, status);
  }
  ~StandInDevice() override { stopShutdownThread(); }

  // ---- what the board object calls ----
  void checkDriverStatus(uint32_t level, tStatus& status) {
    record("checkDriverStatus " + std::to_string(level));
    if (level < 2) return;
    if (manager_ != nullptr) {
      manager_->getStatus(status);
      manager_->getCpldManager().getStatus(status);
    }
    status.merge(basecardStatus);
    if (errorCode_ < 0) status.setCode(errorCode_, "qx9713k", "source/qx9713k/tDeviceRfVyr", 1);
  }
  void prepareForFpgaProgramming(tStatus& status) {
    record("prepareForFpgaProgramming");
    if (status.isFatal()) return;
    ++generation_;
    if (prepareFails != 0) status.setCode(prepareFails, "qx9713k", "source/qx9713k/tDeviceRfVyr", 2);
  }
  void restoreAfterFpgaProgramming(tStatus& status) {
    record("restoreAfterFpgaProgramming");
    if (status.isFatal()) return;
    if (restoreFails != 0) status.setCode(restoreFails, "qx9713k", "source/qx9713k/tDeviceRfVyr", 3);
  }
  void recoverFromFpgaShutdown(int32_t code, tStatus& status) {
    nQX9713K000::nQXAPAL000::tAutoLock<nQX9713K000::nQXAPAL000::tMutex> reset(resetMutex_);
    record("recoverFromFpgaShutdown " + std::to_string(code));
    errorCode_ = code;
    raiseStartCount();
    ++generation_;
    if (manager_ != nullptr) {
      lastRecoveryResult = manager_->programFpgaFromFlashOffset(recoveryFlashOffset, false, kRecoveryWaitNs, status);
    }
    std::lock_guard<std::mutex> lock(recordLock_);
    lastRecoveryStatus = status;
    ++recoveries_;
  }
  void recordFatalStatus(tStatus& status) {
    record("recordFatalStatus");
    fatalStatus.merge(status);
    errorCode_ = static_cast<int32_t>(fatalStatus.getCode());
    updateOverallStatus();
  }
  void updateOverallStatus() {
    record("updateOverallStatus");
    tStatus overall;
    if (manager_ == nullptr) {
      overall.setCode(-52003, "qx9713k", "source/qx9713k/tDeviceRfVyr", 4);
    } else {
      manager_->getStatus(overall);
      manager_->getCpldManager().getStatus(overall);
    }
    overall.merge(basecardStatus);
    overall.merge(fatalStatus);
    std::lock_guard<std::mutex> lock(recordLock_);
    overallStatus = overall;
  }
  nQX9713K000::nQXAPAL000::tMutex& getIoctlMutex() override { return ioctlMutex_; }
  nQX9713K000::nQXAPAL000::tMutex& getResetMutex() { return resetMutex_; }
  qxvyr::BoardShutdownInterruptThread& getShutdownInterruptThread() { return shutdownThread_; }

  // ---- the stand-in's own ----
  void setManager(StandInFpgaManager* manager) { manager_ = manager; }
  StandInFpgaManager* getManager() const { return manager_; }
  // The shutdown thread's handle (to see it blocked at its gate).
  nQXKAL100_tThread* getShutdownThreadHandle() const { return shutdownController_.getHandle(); }
  // Stops and joins the shutdown thread (once): the board object may go afterwards.
  void stopShutdownThread() {
    if (!shutdownController_.isRunning()) return;
    shutdownThread_.requestStop();
    shutdownController_.join();
  }
  // Stops the thread, then deletes the board object, in the order the device keeps.
  void destroyManager() {
    stopShutdownThread();
    delete manager_;
    manager_ = nullptr;
  }

  uint32_t getGeneration() const { return generation_; }
  // Recoveries that have run to their end.
  uint32_t getRecoveries() const { return recoveries_; }
  uint32_t getResetCounter() const { return __atomic_load_n(&startCount_, __ATOMIC_SEQ_CST); }
  int32_t getErrorCode() const { return errorCode_; }

  // ---- what the FPGA-session front calls ----
  nQX9713K000::nQXAPAL000::tDeviceCore& getOperationCore() override { return *this; }
  const uint32_t* getStartCounter() override { return &startCount_; }
  int32_t getDeviceErrorCode() override { return errorCode_; }
  void checkPersonalityVersion(uint32_t version, uint32_t oldest, tStatus& status) override {
    if (status.isFatal()) return;
    const nQX9713K000::nQXAPAL000::tVersionCompatibility check(version, oldest, boardVersion, boardOldestCompatible,
                                                              -1074100382, -1074100381, -52003, -52018);
    if (check.getStatus() != 0) status.setCode(check.getStatus(), "qx9713k", "source/qx9713k/IoctlCollection", 5);
  }
  // The device's I/O gate opened, as its start leaves it: operation references are granted.
  void openIOGate() {
    setIOGate(kIOGateOpen);
    releaseGateEvent();
  }
  // The gate as a transition leaves it: closed (references refused) or paused (they wait).
  void setGate(uint32_t gate) {
    setIOGate(gate);
    releaseGateEvent();
  }
  // What a device start, reset or recovery does to the sessions' counter.
  void raiseStartCount() { __atomic_add_fetch(&startCount_, 1, __ATOMIC_SEQ_CST); }
  void setErrorCode(int32_t code) { errorCode_ = code; }
  // The board's two 8-bit capability versions a personality's pair is checked against.
  uint32_t boardVersion = 3;
  uint32_t boardOldestCompatible = 1;
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(recordLock_);
    return calls_;
  }
  void clearCalls() {
    std::lock_guard<std::mutex> lock(recordLock_);
    calls_.clear();
  }

  // What the FPGA-session interface's requests reach through their collection.
  struct IoctlCollection {
    explicit IoctlCollection(StandInDevice* owner) : device(owner) {}
    qxvyr::AtomicVyrInterface<wqtvyr::AtomicVyrSession>* getAtomicVyrInterface() const {
      return &device->atomicVyrInterface;
    }
    void applyDeviceErrorToSession(wqtvyr::AtomicVyrSession* session) const {
      if (session != nullptr) wqtvyr::applyDeviceErrorToSession(*device, *session);
    }
    StandInDevice* device;
  };
  qxvyr::AtomicVyrInterface<wqtvyr::AtomicVyrSession> atomicVyrInterface{this};

  // Knobs and results a test reads.
  tStatus basecardStatus;
  int64_t prepareFails = 0;
  int64_t restoreFails = 0;
  uint32_t recoveryFlashOffset = 0;
  uint32_t lastRecoveryResult = 0;
  tStatus lastRecoveryStatus;
  tStatus fatalStatus;
  tStatus overallStatus;

private:
  void record(const std::string& call) {
    std::lock_guard<std::mutex> lock(recordLock_);
    calls_.push_back(call);
  }

  nQX9713K000::nQXAPAL000::tMutex ioctlMutex_;
  nQX9713K000::nQXAPAL000::tMutex resetMutex_;
  std::atomic<uint32_t> generation_{0};
  uint32_t startCount_ = 0;
  std::atomic<int32_t> errorCode_{0};
  std::atomic<uint32_t> recoveries_{0};
  qxvyr::BoardShutdownInterruptThread shutdownThread_;
  nQX9713K000::nQXAPAL000::tThreadController shutdownController_;
  StandInFpgaManager* manager_ = nullptr;
  mutable std::mutex recordLock_;
  std::vector<std::string> calls_;
};

} // namespace qxtest
