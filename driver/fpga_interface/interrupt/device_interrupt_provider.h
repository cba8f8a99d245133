// The device's primary interrupt handler, forwarding to one registered interrupt handler, and
// the connector that reserves the PCI device's interrupt for it and owns the ISR lock.
#pragma once

#include "fpga_interface/interrupt/interrupt_handlers.h"
#include "fpga_interface/interrupt/isr_lock.h"
#include "platform/pci/interrupt_handler.h"
#include "platform/pci/pci_device.h"
#include "platform/status/status.h"

namespace qxvyr {

class PciDeviceToInterruptConnectorPrimary {
public:
  PciDeviceToInterruptConnectorPrimary(nQX9713K000::nQXAPAL000::tPCIDevice& device, nQXAPALS100::tStatus& status);
  virtual ~PciDeviceToInterruptConnectorPrimary();
  PciDeviceToInterruptConnectorPrimary(const PciDeviceToInterruptConnectorPrimary&) = delete;
  PciDeviceToInterruptConnectorPrimary& operator=(const PciDeviceToInterruptConnectorPrimary&) = delete;

  // Reserves the device's interrupt with a routine that calls handler under the ISR lock.
  virtual void connectPrimaryInterruptHandler(nQX9713K000::nQXAPAL000::iPrimaryInterruptHandler& handler,
                                              nQXAPALS100::tStatus& status);
  virtual void disconnectPrimaryInterruptHandler();
  virtual IsrLockPrimary& getIsrLock();
  virtual uint32_t getPreferredDeviceIsrFlag() const { return 2; }

  nQX9713K000::nQXAPAL000::tPCIDevice& getDevice() const { return device_; }

private:
  nQX9713K000::nQXAPAL000::tPCIDevice& device_;
  IsrLockPrimary lock_;
};

class IDeviceInterruptProvider {
public:
  virtual ~IDeviceInterruptProvider() = default;
  virtual void registerDeviceIsr(IInterruptHandler& handler, nQXAPALS100::tStatus& status) = 0;
  virtual void unregisterDeviceIsr() = 0;
  virtual IIsrLock& getIsrLock() = 0;
  virtual bool recognizeInterrupt() = 0;
};

class DeviceInterruptProviderPrimary : public IDeviceInterruptProvider,
                                       public nQX9713K000::nQXAPAL000::iPrimaryInterruptHandler {
public:
  explicit DeviceInterruptProviderPrimary(PciDeviceToInterruptConnectorPrimary& connector);
  ~DeviceInterruptProviderPrimary() override;

  // One handler per provider: a second one is refused with -61499.
  void registerDeviceIsr(IInterruptHandler& handler, nQXAPALS100::tStatus& status) override;
  void unregisterDeviceIsr() override;
  IIsrLock& getIsrLock() override;
  // At interrupt level: the handler recognises the interrupt and, when it is the device's, handles it.
  bool recognizeInterrupt() override;
  // The PCI device's interrupt routine calls this, under the ISR lock.
  bool handleInterrupt() override;

  IInterruptHandler* getHandler() const { return handler_; }

private:
  PciDeviceToInterruptConnectorPrimary& connector_;
  IInterruptHandler* handler_ = nullptr;
};

} // namespace qxvyr
