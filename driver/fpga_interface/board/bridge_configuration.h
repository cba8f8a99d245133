// The bridge's configuration, rebuilt at start-up and after every FPGA reload (a reload resets it),
// and the copy of the device's PCI configuration space kept across a reload.
//
// Neither takes a lock: the board object calls them during start-up and while it programs the FPGA
// under the device's ioctl mutex.
#pragma once

#include <stdint.h>

#include "platform/pci/pci_device.h"
#include "platform/status/status.h"
#include "register_access/io_accessor.h"

namespace wqtvyr {

// Bridge registers, byte offsets in the bridge's register block at the bottom of BAR 0.
namespace bridgereg {
inline constexpr uint32_t kIdentity = 0x00;
inline constexpr uint32_t kGeometry = 0x0C;
inline constexpr uint32_t kFirstChannelBlock = 0x1C;
inline constexpr uint32_t kState = 0x58;
inline constexpr uint32_t kTimerControl = 0x90;
inline constexpr uint32_t kLinkControl = 0xA4;
inline constexpr uint32_t kWindow0 = 0x100;
inline constexpr uint32_t kWindow1 = 0x104;
inline constexpr uint32_t kRegister184 = 0x184;
inline constexpr uint32_t kIdentityValue = 0xC0107AD0u;
} // namespace bridgereg

class ConfigurationSoftVexl {
public:
  // With configureNow set, waits for the bridge and configures it at once.
  ConfigurationSoftVexl(qxvyr::kernel::IIoAccessor* accessor, uint32_t window0Base, uint32_t window0Bits,
                        uint32_t window1Base, uint32_t window1Bits, uint32_t register184Value, bool configureNow,
                        uint32_t readyTimeoutMs, nQXAPALS100::tStatus& status);

  // Waits (yielding) until the bridge reports state 1 or 2; -63150 when it still does not after the
  // timeout. A timeout of 0 checks nothing.
  virtual void waitForReady(nQXAPALS100::tStatus& status);
  // 1 << bits 20-23 of the geometry register; 0 when the status holds an error.
  virtual uint32_t getDmaChannelCount(nQXAPALS100::tStatus& status);

  // Checks the identity, programs the two windows and the control registers, and puts every DMA
  // channel block into its idle state.
  void configure(nQXAPALS100::tStatus& status);
  uint32_t readIdRegister(nQXAPALS100::tStatus& status);

  uint32_t getReadyTimeoutMs() const { return readyTimeoutMs_; }

private:
  static uint32_t windowWord(uint32_t base, uint32_t bits) { return (base & ~0xFFu) | (bits & 0x1Fu) | 0x80u; }

  qxvyr::kernel::IIoAccessor* accessor_;
  uint32_t window0Base_;
  uint32_t window0Bits_;
  uint32_t window1Base_;
  uint32_t window1Bits_;
  uint32_t register184Value_;
  uint32_t readyTimeoutMs_;
};

class PCIeConfigSpaceSaver {
public:
  static constexpr uint32_t kWords = 1024;
  static constexpr uint32_t kSubsystemIdOffset = 0x2E;

  // The copy starts zeroed; the configuration-space handle is made here (its failure goes to the
  // status, and every later access then fails with -52008).
  PCIeConfigSpaceSaver(nQX9713K000::nQXAPAL000::tPCIDevice& device, nQXAPALS100::tStatus& status);
  ~PCIeConfigSpaceSaver();
  PCIeConfigSpaceSaver(const PCIeConfigSpaceSaver&) = delete;
  PCIeConfigSpaceSaver& operator=(const PCIeConfigSpaceSaver&) = delete;

  // Copies all 1024 words; after a failed read that word and the rest are stored as 0.
  void save(nQXAPALS100::tStatus& status);
  // Writes the words back from offset 0 up, then checks the subsystem ID (-52018 when it differs).
  void restore(nQXAPALS100::tStatus& status);
  // Polls the subsystem ID every 20 ms until it is the device's again; -52018 after 2000 ms.
  void waitForDevice(nQXAPALS100::tStatus& status);

  const uint32_t* getSavedWords() const { return saved_; }

private:
  uint16_t readSubsystemId(nQXAPALS100::tStatus& status);

  uint32_t saved_[kWords];
  nQX9713K000::nQXAPAL000::tPCIDevice& device_;
  nQX9713K000::nQXAPAL000::tPCIFunctionRecord* handle_;
};

} // namespace wqtvyr
