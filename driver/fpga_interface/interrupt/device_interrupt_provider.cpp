/*
 * Connects the PCI device's interrupt to one registered handler. Registering stores the handler
 * and has the connector reserve the interrupt; the resulting record goes into the ISR lock, which
 * code outside the interrupt level shares with the interrupt routine. When an interrupt arrives,
 * the handler is first asked whether it is the device's own and handles it only then.
 * Unregistering gives the interrupt back and forgets the handler.
 */
#include "fpga_interface/interrupt/device_interrupt_provider.h"

#include "fpga_interface/fpga_status_codes.h"
#include "platform/log/qxsdbg.h"
#include "platform/status/status_codes.h"

namespace qxvyr {
namespace {

constexpr const char kProviderFile[] =
    "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/interrupt/DeviceInterruptProviderPrimary";
constexpr int32_t kAlreadyRegisteredLine = 42;

} // namespace

// ---- PciDeviceToInterruptConnectorPrimary ---------------------------------------------------------

PciDeviceToInterruptConnectorPrimary::PciDeviceToInterruptConnectorPrimary(
    nQX9713K000::nQXAPAL000::tPCIDevice& device, nQXAPALS100::tStatus& status)
    : device_(device), lock_(status) {}

PciDeviceToInterruptConnectorPrimary::~PciDeviceToInterruptConnectorPrimary() {}

void PciDeviceToInterruptConnectorPrimary::connectPrimaryInterruptHandler(
    nQX9713K000::nQXAPAL000::iPrimaryInterruptHandler& handler, nQXAPALS100::tStatus& status) {
  nQX9713K000::nQXAPAL000::tInterruptLock* const record =
      device_.reserveInterruptWithLock(&handler, status, getPreferredDeviceIsrFlag());
  lock_.setInterruptRecord(record);
}

// The record leaves the lock (under its mutex) before the interrupt is released, so no outside
// user takes a spin lock that is about to go.
void PciDeviceToInterruptConnectorPrimary::disconnectPrimaryInterruptHandler() {
  nQX9713K000::nQXAPAL000::tInterruptLock* const record = lock_.takeInterruptRecord();
  // Without a record there is nothing to give back, so a disconnect that finds none does nothing.
  if (record != nullptr) device_.relinquishInterruptWithLock(record);
}

IsrLockPrimary& PciDeviceToInterruptConnectorPrimary::getIsrLock() { return lock_; }

// ---- DeviceInterruptProviderPrimary ---------------------------------------------------------------

DeviceInterruptProviderPrimary::DeviceInterruptProviderPrimary(PciDeviceToInterruptConnectorPrimary& connector)
    : connector_(connector) {}

DeviceInterruptProviderPrimary::~DeviceInterruptProviderPrimary() {}

void DeviceInterruptProviderPrimary::registerDeviceIsr(IInterruptHandler& handler, nQXAPALS100::tStatus& status) {
  if (handler_ != nullptr) {
    if (status.isNotFatal()) {
      nQX9713K000::nQXAPAL000::logError(kProviderFile, kAlreadyRegisteredLine,
                                        "Error %d (StatusCode::InternalError): ISR and handler already registered",
                                        static_cast<int>(kStatusInternalError));
    }
    status.setCode(kStatusInternalError, nQX9713K000::nQXAPAL000::kComponentName, kProviderFile,
                   kAlreadyRegisteredLine);
  }
  if (status.isFatal()) return;
  // Stored before the interrupt is reserved, because one may arrive as soon as the reservation
  // stands and would otherwise find no handler. A failed reservation takes it back, leaving the
  // provider free for another attempt.
  handler_ = &handler;
  connector_.connectPrimaryInterruptHandler(*this, status);
  if (status.isFatal()) handler_ = nullptr;
}

void DeviceInterruptProviderPrimary::unregisterDeviceIsr() {
  // The interrupt goes first and the pointer after it, so the handler stays in place while the
  // routine can still be called.
  connector_.disconnectPrimaryInterruptHandler();
  handler_ = nullptr;
}

IIsrLock& DeviceInterruptProviderPrimary::getIsrLock() { return connector_.getIsrLock(); }

bool DeviceInterruptProviderPrimary::recognizeInterrupt() {
  // Read once, so that the null test and both calls use the same pointer. False tells the caller
  // that the interrupt was not taken here.
  IInterruptHandler* const handler = handler_;
  if (handler == nullptr || !handler->recognizeInterrupt()) return false;
  handler->handleInterrupt();
  return true;
}

bool DeviceInterruptProviderPrimary::handleInterrupt() { return recognizeInterrupt(); }

} // namespace qxvyr
