/*
 * Holds the currently registered driver record and bus driver record, drives a module through load
 * and unload, and returns the simulator's settings to their starting values. ModuleShell passes
 * its own record to the entry function, while the register functions store the caller's pointer in
 * an atomic global that the getters read. Nothing is copied, so a record must outlive its
 * registration.
 */
#include <atomic>
#include <cstring>

#include "kalsim/bus.h"
#include "kalsim/dma.h"
#include "kalsim/idle_tracker.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "kalsim/stream.h"

namespace kalsim::bus::detail {
void removeDevicesOf(nQXKAL200_tDriverRecord* record);
}

extern "C" int32_t nQXAPAL200_driverEntry(nQXKAL200_tDriverRecord* record);

namespace kalsim {
namespace {
std::atomic<nQXKAL200_tDriverRecord*> gDriver{nullptr};
std::atomic<nBDS_tDriverRecord*> gBusDriver{nullptr};
int gKernelDriverHandle = 0;
} // namespace

nQXKAL200_tDriverRecord* registeredDriver() { return gDriver; }
nBDS_tDriverRecord* registeredBusDriver() { return gBusDriver; }

ModuleShell::ModuleShell() { std::memset(&record_, 0, sizeof record_); record_.recordSize = sizeof record_; }

ModuleShell::~ModuleShell() {
  if (loaded_) unload();
}

int32_t ModuleShell::load() {
  const int32_t result = nQXAPAL200_driverEntry(&record_);
  // Zero and positive results count as loaded, so a result of 1 still leads to an unload later; a
  // negative one makes unload() do nothing.
  loaded_ = result >= 0;
  return result;
}

void ModuleShell::unload() {
  if (!loaded_) return;
  // Cleared before the callback, so a repeated unload() or the destructor does not run it again.
  loaded_ = false;
  if (record_.unload != nullptr) record_.unload(&record_);
}

// Leaves both registered driver pointers as they are; a loaded module still has to be unloaded
// separately.
void reset() {
  clock::setMode(TimeMode::Real);
  clock::setReadStepNs(1000);
  clock::resetSleeps();
  faults::clearAll();
  log::clear();
  setHaltHandler(nullptr);
  threads::clearInterrupts();
  pci::resetSettings();
  dma::resetSettings();
  bus::resetSettings();
  idleTracker::reset();
  stream::reset();
  waitcheck::setMode(waitcheck::Mode::Halt);
  waitcheck::clear();
}

} // namespace kalsim

extern "C" {

int32_t nQXKAL200_registerDriver(nQXKAL200_tDriverRecord* record) {
  int32_t code = 0;
  if (record == nullptr) return nQXKAL_kStatusInvalidParameter;
  if (kalsim::faults::shouldFail(kalsim::FaultPoint::DriverRegistration, &code)) return code;
  record->kernelDriver = &kalsim::gKernelDriverHandle;
  kalsim::gDriver = record;
  return 0;
}

void nQXKAL200_unregisterDriver(nQXKAL200_tDriverRecord* record) {
  if (record != nullptr && kalsim::gDriver == record) {
    // Devices go first, while the record is still registered and its handle still set. A record
    // other than the current one is ignored.
    kalsim::bus::detail::removeDevicesOf(record);
    record->kernelDriver = nullptr;
    kalsim::gDriver = nullptr;
  }
}

int32_t nBDS_registerDriver(nBDS_tDriverRecord* record) {
  int32_t code = 0;
  if (record == nullptr) return nQXKAL_kStatusInvalidParameter;
  if (kalsim::faults::shouldFail(kalsim::FaultPoint::BusRegistration, &code)) return code;
  kalsim::gBusDriver = record;
  return 0;
}

void nBDS_unregisterDriver(nBDS_tDriverRecord* record) {
  if (kalsim::gBusDriver == record) kalsim::gBusDriver = nullptr;
}

} // extern "C"
