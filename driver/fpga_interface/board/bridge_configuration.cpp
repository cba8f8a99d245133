/*
 * Brings the bridge registers back to their working values and carries the PCI configuration space
 * over an FPGA reload. The two classes share no state; the order of calls joins them. The saver
 * copies the space before the reload, polls until the device answers again and writes the copy
 * back, and only then is the bridge waited for and configured through the register accessor. One
 * status runs through the sequence: the main steps return at once when it is already fatal, so the
 * first failure stops the later ones from touching the device.
 */
#include "fpga_interface/board/bridge_configuration.h"

#include "fpga_interface/fpga_status_codes.h"
#include "platform/pci/pci_config.h"
#include "platform/status/status_codes.h"
#include "platform/time/pollers.h"
#include "qxkal/kal.h"

namespace wqtvyr {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::tStatus;

constexpr const char kConfigurationFile[] = "source/shared/CBAaVyrShared/ConfigurationSoftVexl";
constexpr const char kSaverFile[] = "source/shared/CBAaVyrShared/PCIeConfigSpaceSaver";

// Offsets from the start of a channel block, not from the bridge's register block: 0x58 here is a
// different register from bridgereg::kState.
constexpr uint32_t kChannelCommand = 0x58;
constexpr uint32_t kChannelControl = 0x54;
constexpr uint32_t kLinkControlBits = 0x8000C000u;
constexpr uint32_t kTimerControlValue = 10;
constexpr uint32_t kWaitForDeviceMs = 2000;
constexpr uint32_t kWaitForDevicePollMs = 20;

// States 1 and 2 mean the bridge is usable; 0 and 3 that it is not yet.
bool isReady(uint32_t state) { return (state & 3) == 1 || (state & 3) == 2; }

} // namespace

// ---- bridge configuration --------------------------------------------------------------------------

ConfigurationSoftVexl::ConfigurationSoftVexl(qxvyr::kernel::IIoAccessor* accessor, uint32_t window0Base,
                                             uint32_t window0Bits, uint32_t window1Base, uint32_t window1Bits,
                                             uint32_t register184Value, bool configureNow, uint32_t readyTimeoutMs,
                                             tStatus& status)
    : accessor_(accessor), window0Base_(window0Base), window0Bits_(window0Bits), window1Base_(window1Base),
      window1Bits_(window1Bits), register184Value_(register184Value), readyTimeoutMs_(readyTimeoutMs) {
  if (configureNow) {
    // A bridge that never becomes ready leaves the status fatal, and configure then returns
    // without writing. As this is a constructor, the virtual call reaches this class's own
    // waitForReady, not an override.
    waitForReady(status);
    configure(status);
  }
}

void ConfigurationSoftVexl::waitForReady(tStatus& status) {
  using nQX9713K000::nQXAPAL000::tSleepEfficientTimeout;
  if (status.isFatal() || readyTimeoutMs_ == 0) return;
  const tSleepEfficientTimeout timeout(readyTimeoutMs_, nQXAPAL200_kTimeUnitMilliseconds, true);
  uint32_t state = accessor_->read32(bridgereg::kState, status);
  while (!isReady(state) && status.isNotFatal() && !timeout.hasExpired()) {
    nQXKAL200_yield();
    state = accessor_->read32(bridgereg::kState, status);
  }
  // After the deadline one last read decides.
  if (!isReady(state) && status.isNotFatal()) state = accessor_->read32(bridgereg::kState, status);
  if (!isReady(state)) status.setCode(qxvyr::kStatusDmaHardwareFault, kComponentName, kConfigurationFile, __LINE__);
}

uint32_t ConfigurationSoftVexl::getDmaChannelCount(tStatus& status) {
  if (status.isFatal()) return 0;
  const uint32_t geometry = accessor_->read32(bridgereg::kGeometry, status);
  if (status.isFatal()) return 0;
  // The exponent has 4 bits, so the count runs from 1 to 32768: a geometry of 0x00300000 gives 1
  // << 3 = 8 channels. A result of 0 therefore only ever means an error.
  return 1u << ((geometry >> 20) & 0xF);
}

void ConfigurationSoftVexl::configure(tStatus& status) {
  if (status.isFatal()) return;
  // No register is written until the identity matches, so a device that does not answer as this
  // bridge is left alone.
  if (readIdRegister(status) != bridgereg::kIdentityValue) {
    status.setCode(qxvyr::kStatusDmaHardwareFault, kComponentName, kConfigurationFile, __LINE__);
    return;
  }
  // windowWord keeps bits 8-31 of the base, takes the low 5 bits of the size argument and sets bit
  // 7: base 0x12345678 with bits 0x14 gives 0x12345694.
  accessor_->write32(bridgereg::kWindow0, windowWord(window0Base_, window0Bits_), status);
  accessor_->write32(bridgereg::kWindow1, windowWord(window1Base_, window1Bits_), status);
  // The low byte of the caller's value is replaced by 1: 0x12345678 is written as 0x12345601.
  accessor_->write32(bridgereg::kRegister184, (register184Value_ & ~0xFFu) | 1u, status);
  accessor_->write32(bridgereg::kTimerControl, kTimerControlValue, status);
  // Read first so that only bits 14, 15 and 31 are forced on and the others keep their value.
  const uint32_t link = accessor_->read32(bridgereg::kLinkControl, status);
  accessor_->write32(bridgereg::kLinkControl, link | kLinkControlBits, status);

  // Blocks lie a power of two apart. With the first at 0x1000 and strideBits 8, channel 3 is at
  // 0x1000 + (3 << 8) = 0x1300.
  const uint32_t strideBits = (accessor_->read32(bridgereg::kGeometry, status) >> 16) & 0xF;
  const uint32_t first = accessor_->read32(bridgereg::kFirstChannelBlock, status);
  const uint32_t count = getDmaChannelCount(status);
  if (status.isFatal()) return;
  // The count is at most 1 << 15; a block the bridge places beyond 32-bit offsets is not wrapped
  // onto other registers (the accessor refuses offsets outside its window).
  for (uint32_t channel = 0; channel < count; ++channel) {
    const uint64_t wide = uint64_t(first) + (uint64_t(channel) << strideBits);
    // The limit also leaves room for the offsets added below: 0xFFFFFF00 + 0x58 still fits 32
    // bits. Channels before the refused one have already been written.
    if (wide > 0xFFFFFF00u) {
      status.setCode(qxvyr::kStatusDmaHardwareFault, kComponentName, kConfigurationFile, __LINE__);
      return;
    }
    const uint32_t block = static_cast<uint32_t>(wide);
    accessor_->write32(block + kChannelControl, 1, status);
    accessor_->write32(block + kChannelCommand, 2, status);
    accessor_->write32(block + 0x00, 0, status);
    accessor_->write32(block + 0x08, 0, status);
  }
}

uint32_t ConfigurationSoftVexl::readIdRegister(tStatus& status) {
  return accessor_->read32(bridgereg::kIdentity, status);
}

// ---- configuration-space saver ------------------------------------------------------------------

PCIeConfigSpaceSaver::PCIeConfigSpaceSaver(nQX9713K000::nQXAPAL000::tPCIDevice& device, tStatus& status)
    : saved_{}, device_(device), handle_(device.createConfigSpaceHandle(status)) {}

PCIeConfigSpaceSaver::~PCIeConfigSpaceSaver() {
  nQX9713K000::nQXAPAL000::tPCIDevice::destroyConfigSpaceHandle(handle_);
}

void PCIeConfigSpaceSaver::save(tStatus& status) {
  using nQX9713K000::nQXAPAL000::readConfig32;
  if (status.isFatal()) return;
  uint32_t index = 0;
  // The index doubles as the result: kWords means a full copy. A failure at word 64 (byte 256)
  // keeps words 0-63 and zeroes the rest; without a handle the loop never runs and the whole copy
  // is zeroed.
  for (; index < kWords && handle_ != nullptr; ++index) {
    tStatus read;
    const uint32_t word = readConfig32(*handle_, 4 * index, read);
    if (read.isFatal()) break;
    saved_[index] = word;
  }
  if (index == kWords) return;
  status.setCode(nQX9713K000::nQXAPAL000::kStatusKernelFailure, kComponentName, kSaverFile, __LINE__);
  for (; index < kWords; ++index) saved_[index] = 0;
}

void PCIeConfigSpaceSaver::restore(tStatus& status) {
  using nQX9713K000::nQXAPAL000::writeConfig32;
  // When the status from save is carried on to here, a failed save ends the restore, so its zeroed
  // words never reach the device.
  if (status.isFatal()) return;
  if (handle_ == nullptr) {
    status.setCode(nQX9713K000::nQXAPAL000::kStatusKernelFailure, kComponentName, kSaverFile, __LINE__);
    return;
  }
  for (uint32_t index = 0; index < kWords; ++index) {
    tStatus written;
    writeConfig32(*handle_, 4 * index, saved_[index], written);
    // Stops at the first failed write: the words before it are already restored, the later ones
    // are not.
    if (written.isFatal()) {
      status.setCode(nQX9713K000::nQXAPAL000::kStatusKernelFailure, kComponentName, kSaverFile, __LINE__);
      return;
    }
  }
  tStatus read;
  const uint16_t subsystemId = readSubsystemId(read);
  if (read.isFatal()) {
    status.setCode(nQX9713K000::nQXAPAL000::kStatusKernelFailure, kComponentName, kSaverFile, __LINE__);
    return;
  }
  // The writes can succeed and this still fail: the ID read back from the device is compared with
  // the one in its record.
  if (subsystemId != device_.getRecord().subsystemId) {
    status.setCode(nQX9713K000::nQXAPAL000::kStatusHardwareFault, kComponentName, kSaverFile, __LINE__);
  }
}

void PCIeConfigSpaceSaver::waitForDevice(tStatus& status) {
  using nQX9713K000::nQXAPAL000::tSpinPreciseTimeout;
  if (status.isFatal()) return;
  const tSpinPreciseTimeout deadline(kWaitForDeviceMs, nQXAPAL200_kTimeUnitMilliseconds, true);
  for (;;) {
    tStatus scratch; // a failed read counts as a device that has not answered yet
    // A matching value counts only if the read itself succeeded. Without a handle no read can
    // succeed, so the wait runs to its deadline.
    if (readSubsystemId(scratch) == device_.getRecord().subsystemId && scratch.isNotFatal()) return;
    if (deadline.hasExpired()) {
      status.setCode(nQX9713K000::nQXAPAL000::kStatusHardwareFault, kComponentName, kSaverFile, __LINE__);
      return;
    }
    // A pause of 20 ms, cut short by the deadline: one spin on whichever ends first, so each turn
    // reads the counter once. The pause starts before the deadline's remaining time is read, and a
    // cut pause lasts exactly that time (without the tick of 1 ns a timeout adds), so it ends no
    // later than the deadline.
    tSpinPreciseTimeout pause(kWaitForDevicePollMs, nQXAPAL200_kTimeUnitMilliseconds, true);
    const uint64_t remainingNs = deadline.getRemainingTime(nQXAPAL200_kTimeUnitNanoseconds);
    if (remainingNs == 0) continue; // passed already: one last look, then the deadline's code
    // Subtracting 1 cannot underflow, as 0 was handled above. With 5,000,000 ns left the pause is
    // set to 4,999,999, and the added tick makes it end on the deadline.
    if (remainingNs < pause.getAmount()) pause.setAmount(remainingNs - 1, nQXAPAL200_kTimeUnitNanoseconds);
    while (!pause.hasExpired()) {
    }
  }
}

uint16_t PCIeConfigSpaceSaver::readSubsystemId(tStatus& status) {
  if (handle_ == nullptr) {
    status.setCode(nQX9713K000::nQXAPAL000::kStatusKernelFailure, kComponentName, kSaverFile, __LINE__);
    // All ones is also what a configuration read of an absent PCI device normally returns; callers
    // must go by the status, not by this value.
    return 0xFFFF;
  }
  return nQX9713K000::nQXAPAL000::readConfig16(*handle_, kSubsystemIdOffset, status);
}

} // namespace wqtvyr
