// The bridge interrupt manager: takes the board's interrupt, reads the bridge's source words and
// calls the handler registered for each source, then acknowledges.
#pragma once

#include <stdint.h>

#include "fpga_interface/interrupt/device_interrupt_provider.h"
#include "fpga_interface/interrupt/interrupt_handlers.h"
#include "platform/bridge/vexl_interrupt_manager.h"
#include "platform/status/status.h"
#include "register_access/accessors/io_accessor_mapped.h"

namespace qxvyr {

class InterruptManagerBase {
public:
  explicit InterruptManagerBase(IDeviceInterruptProvider& provider);
  // Unregisters the device ISR from the provider.
  virtual ~InterruptManagerBase();
  InterruptManagerBase(const InterruptManagerBase&) = delete;
  InterruptManagerBase& operator=(const InterruptManagerBase&) = delete;

  virtual void registerIsr(nQXAPALS100::tStatus& status) = 0;
  virtual void unregisterIsr();
  // Each slot takes one handler: setting an occupied slot to another handler gives -52005; null
  // clears it. Changes are made under the ISR lock.
  virtual void setIrqHandler(IFpgaIpInterruptHandler* handler, nQXAPALS100::tStatus& status);
  virtual void setP2PHandler(IFpgaIpInterruptHandler* handler, nQXAPALS100::tStatus& status);
  virtual void setDmaHandler(IBoardDmaInterruptHandler* handler, nQXAPALS100::tStatus& status);
  virtual void setShutdownHandler(IBoardSpecificInterruptHandler* handler, nQXAPALS100::tStatus& status);
  virtual void setStatusPageHandler(IStatusPageInterruptHandler* handler, nQXAPALS100::tStatus& status);
  // Enables exactly the sources that have handlers.
  virtual void updateInterruptEnables(nQXAPALS100::tStatus& status);
  virtual void disableInterrupts(nQXAPALS100::tStatus& status);
  // As updateInterruptEnables, with the shutdown source off. True when the shutdown source was set
  // up again (enabled with its handler) after the last shutdown event was passed to that handler:
  // the event the shutdown handler woke for came before that set-up, which the mask now undoes.
  virtual bool maskShutdownInterrupt(nQXAPALS100::tStatus& status);
  virtual IIsrLock& getIsrLock();
  // A shutdown event found outside the interrupt routine (its cause was latched while no event could
  // reach the shutdown handler): passed to that handler under the ISR lock, as the routine passes
  // one. Nothing without a shutdown handler.
  void passShutdownEvent();
  virtual void setInterruptEnables(bool fpgaIrq, bool dma, bool shutdown, bool statusPage,
                                   nQXAPALS100::tStatus& status) = 0;

  IBoardDmaInterruptHandler* getDmaHandler() const { return dmaHandler_; }
  IFpgaIpInterruptHandler* getIrqHandler() const { return irqHandler_; }
  IFpgaIpInterruptHandler* getP2PHandler() const { return p2pHandler_; }
  IBoardSpecificInterruptHandler* getShutdownHandler() const { return shutdownHandler_; }
  IStatusPageInterruptHandler* getStatusPageHandler() const { return statusPageHandler_; }

protected:
  template <typename tHandler> void setHandler(tHandler*& slot, tHandler* handler, nQXAPALS100::tStatus& status);
  // Returns maskShutdownInterrupt's answer, taken under the ISR lock.
  bool applyEnables(bool shutdown, nQXAPALS100::tStatus& status);
  // Under the interrupt routine: the shutdown event passed on now came after the last set-up.
  void noteShutdownEvent() {
    __atomic_store_n(&shutdownSetupsAtEvent_, __atomic_load_n(&shutdownSetups_, __ATOMIC_SEQ_CST), __ATOMIC_SEQ_CST);
  }

  IBoardDmaInterruptHandler* dmaHandler_ = nullptr;
  IFpgaIpInterruptHandler* irqHandler_ = nullptr;
  IFpgaIpInterruptHandler* p2pHandler_ = nullptr;
  IBoardSpecificInterruptHandler* shutdownHandler_ = nullptr;
  IStatusPageInterruptHandler* statusPageHandler_ = nullptr;
  IDeviceInterruptProvider& provider_;
  // Times the shutdown source was enabled with a handler, and that count when the last shutdown event
  // was passed on (0: none yet).
  uint64_t shutdownSetups_ = 0;
  uint64_t shutdownSetupsAtEvent_ = 0;
};

// The bridge controller for an MSI: masks the output when the interrupt arrives and enables it
// again on the acknowledge.
class ApalVexlInterruptManagerMsi : public nQX9713K000::nQXAPAL000::tVEXLInterruptManager {
public:
  ApalVexlInterruptManagerMsi(const nQX9713K000::nQXAPAL000::tMappedRegion& window, bool msi);
  ~ApalVexlInterruptManagerMsi() override;
  bool recognizeInterrupt() override;
  void acknowledgeInterrupts() override;
};

class InterruptManagerVexl : public InterruptManagerBase, public IInterruptHandler {
public:
  // Longest run of source words taken in one pass; the acknowledge at its end makes the bridge
  // signal again for what is left.
  static constexpr uint32_t kMaximumWordsPerPass = 4096;

  // Builds the bridge controller over the accessor's window: the MSI one when the device's
  // interrupt is an MSI, else the plain one.
  InterruptManagerVexl(IDeviceInterruptProvider& provider, nQX9713K000::nQXAPAL000::tPCIDevice& device,
                       bool useStatusPage, IoAccessorMappedLittleEndian& bridgeAccessor,
                       nQXAPALS100::tStatus& status);
  ~InterruptManagerVexl() override;

  void registerIsr(nQXAPALS100::tStatus& status) override;
  void setInterruptEnables(bool fpgaIrq, bool dma, bool shutdown, bool statusPage,
                           nQXAPALS100::tStatus& status) override;
  bool recognizeInterrupt() override;
  // The demultiplexer.
  void handleInterrupt() override;
  virtual void deactivate();
  virtual void reactivate();

  nQX9713K000::nQXAPAL000::tVEXLInterruptManager* getController() const { return controller_; }

private:
  nQX9713K000::nQXAPAL000::tVEXLInterruptManager* controller_ = nullptr;
  bool useStatusPage_;
};

} // namespace qxvyr
