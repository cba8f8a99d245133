/*
 * Brings the converter links up in a fixed order: clocking first, then the transceiver resets, the
 * transmitter, the SYSREF alignment, and finally the checks of the transmit and receive links. The
 * alignment step depends on what the bring-up did before it, since it runs while the receiver is
 * held and replaces the wide-open capture setting with the configured window. Small helpers merge
 * bit fields into the value each register object holds, so successive steps on one register build
 * on each other. Failed checks share one status code and differ by the line they report.
 */
#include "primitive_framework/jesd_initialization.h"

#include "platform/time/pollers.h"

namespace cbak {

using namespace nQX9713K000::nQXAPAL000;

namespace {

using tResetLimit = tTimeout<tTimeWasterSpin, tTimebaseEfficient>;

void pauseMs(uint32_t ms) { tSpinPreciseTimeout(ms, nQXAPAL200_kTimeUnitMilliseconds, true).waitForTimeout(); }

// Bits outside the mask come from getRegister and not from a new readRegister, so they are only as
// current as the value the register object holds. Bits of value outside the mask are dropped.
template <class Register>
void setBits(Register& reg, uint32_t mask, uint32_t value, tStatus& status) {
  reg.setRegister(static_cast<typename Register::tWord>((reg.getRegister() & ~mask) | (value & mask)), status);
}

template <class Register>
void writeBits(Register& reg, uint32_t mask, uint32_t value, bool force, tStatus& status) {
  setBits(reg, mask, value, status);
  reg.flush(status, force);
}

template <class Register>
void writeWhole(Register& reg, uint32_t value, bool force, tStatus& status) {
  reg.setRegister(static_cast<typename Register::tWord>(value), status);
  reg.flush(status, force);
}

constexpr uint32_t kClockingReady = 1u << 19;
constexpr uint32_t kClockingPulse = 1u << 11;
constexpr uint32_t kReceiverHold = 1u << 1;
constexpr uint32_t kReceiverLinked = (1u << 2) | (1u << 3) | (1u << 4);
constexpr uint32_t kReceiverError = 1u << 21;
constexpr uint32_t kTransmitterLinked = 1u << 10;
constexpr uint32_t kTxElectricalIdle = 1u << 24;

// Needs bits 2, 3 and 4 all set and bit 21 clear: 0x1C is ready, 0x0C lacks one bit, and 0x20001C
// is refused for the error bit.
bool receiverReady(uint32_t value) { return (value & kReceiverError) == 0 && (value & kReceiverLinked) == kReceiverLinked; }

} // namespace

// The maps and the ADC interface are kept as references and must outlive this object; the
// configuration is copied.
JesdInitialization::JesdInitialization(const JesdConfiguration& configuration,
                                       nJesdMgtControlRegMap::tJesdMgtControlRegMap& jesd,
                                       nDac38j84RegMap::tDac38j84RegMap& dac, nLmk04828RegMap::tLmk04828RegMap& lmk,
                                       nCoreBasebandRegMap::tCoreBasebandRegMap& core, iAdcJesdInterface& adc,
                                       uint8_t sysrefCaptureHigh, uint8_t sysrefCaptureLow)
    : iPrimitive(0), dac_(dac), jesd_(jesd), lmk_(lmk), core_(core), adc_(adc),
      sysrefCaptureHigh_(sysrefCaptureHigh), sysrefCaptureLow_(sysrefCaptureLow), configuration_(configuration) {}

// The caller passes its own __LINE__, which is what tells one failed check from another under the
// shared code.
void JesdInitialization::fail(tStatus& status, uint64_t line) {
  status.setCode(kStatusLinkDown, kComponentName, kSourceFile, line);
}

void JesdInitialization::initialize(tStatus& status) {
  if (status.isFatal()) return;
  bringUpLink(true, status);
  jesd_.lmkSyncControl.refresh(status);
}

// Pulses the reset again on every pass instead of only polling, and always makes at least one pass
// because the limit is tested last. Done flags sit 16 bits above the lane mask, so mask 0x0F waits
// for 0x000F0000. A false result means either a timeout or a failed status, so callers test the
// status first and keep the earlier error.
template <class ResetRegister>
bool JesdInitialization::resetLanes(ResetRegister& reg, uint8_t laneMask, bool force, tStatus& status) {
  const tResetLimit limit(kResetLimitMs, nQXAPAL200_kTimeUnitMilliseconds, true);
  const uint32_t done = static_cast<uint32_t>(laneMask) << 16;
  for (;;) {
    writeWhole(reg, 0x10, force, status);
    writeWhole(reg, 0x20, force, status);
    pauseMs(2);
    uint32_t value = reg.readRegister(status);
    if (status.isFatal()) return false;
    if ((value & done) == done) return true;
    // One more read after the limit accepts lanes that finished since the last one.
    if (limit.hasExpired()) {
      value = reg.readRegister(status);
      return status.isNotFatal() && (value & done) == done;
    }
  }
}

void JesdInitialization::bringUpLink(bool force, tStatus& status) {
  if (status.isFatal()) return;
  const JesdConfiguration& c = configuration_;
  // 1-2: the DAC's lanes held, the transceiver PLLs set up.
  writeBits(dac_.config74, 0x1F, 0, force, status);
  jesd_.mgtPllPowerDownControl.refresh(status);
  // Bits 4-15 are outside the mask and keep the value held after the refresh. The board's
  // settings, 0xFFFF and 0x0E, give 0xFFFF000E in the masked bits.
  writeBits(jesd_.mgtPllPowerDownControl, 0xFFFF000F, (uint32_t{c.pllPowerDownHigh} << 16) | (c.pllPowerDownLow & 0xFu),
            force, status);
  // 3-6: transmitter reset pulse, FPGA clocking reset.
  writeBits(jesd_.mgtTransmitterControl, 0x2, 0x2, force, status);
  jesd_.mgtTransmitterControl.refresh(status);
  pauseMs(1);
  writeWhole(core_.fpgaClockingControl, 0x1000, force, status);
  writeWhole(core_.fpgaClockingControl, 0x2000, force, status);
  core_.fpgaClockingControl.refresh(status);
  pauseMs(5);
  // 7: the clocking must be ready before anything else is touched.
  writeBits(core_.clockingStatus, kClockingPulse, kClockingPulse, force, status);
  const uint32_t clocking = core_.clockingStatus.readRegister(status);
  if (status.isFatal()) return;
  if ((clocking & kClockingReady) == 0) {
    fail(status, __LINE__);
    return;
  }
  // 8-10: capture armed wide open, receiver held, transmit lanes in electrical idle.
  writeWhole(jesd_.sysRefCaptureControl, 0xFF000080, force, status);
  writeBits(jesd_.mgtReceiverControl, kReceiverHold, kReceiverHold, force, status);
  writeWhole(jesd_.mgtTxTransceiverControl, kTxElectricalIdle | (7u << 16), force, status);
  // 11-12: the transceiver resets.
  const bool txDone = resetLanes(jesd_.mgtTxResetControl, c.txLaneMask, force, status);
  // Only bit 24 is cleared; the 7 in bits 16-18 stays. This comes before the txDone test, so
  // electrical idle is lifted on a lane timeout too.
  writeBits(jesd_.mgtTxTransceiverControl, kTxElectricalIdle, 0, force, status);
  if (status.isFatal()) return;
  if (!txDone) {
    fail(status, __LINE__);
    return;
  }
  const bool rxDone = resetLanes(jesd_.mgtRxResetControl, c.rxLaneMask, force, status);
  if (status.isFatal()) return;
  if (!rxDone) {
    fail(status, __LINE__);
    return;
  }
  // 13-16: the transmitter started, SYSREF, the receiver released.
  jesd_.mgtTransmitterControl.setRegister(0x1001, status);
  jesd_.mgtTransmitterControl.flush(status, force);
  jesd_.mgtTransmitterControl.refresh(status);
  pauseMs(3);
  alignSysref(force, status);
  // The hold is lifted only after the alignment, so the receiver starts against the SYSREF event
  // just captured.
  writeBits(jesd_.mgtReceiverControl, kReceiverHold, 0, force, status);
  jesd_.mgtReceiverControl.refresh(status);
  // 17: the transmit link.
  if (status.isNotFatal()) {
    const tSpinPreciseTimeout limit(kLinkLimitMs, nQXAPAL200_kTimeUnitMilliseconds, true);
    for (;;) {
      // The elapsed time is taken before the read, so a timeout is declared only when a read begun
      // at or after the limit still shows no link.
      const uint64_t elapsed = limit.getElapsedTime();
      const uint32_t value = jesd_.mgtTransmitterControl.readRegister(status);
      if (status.isFatal()) break;
      if ((value & kTransmitterLinked) != 0) break;
      pauseMs(1);
      if (elapsed >= limit.getAmount()) {
        fail(status, __LINE__);
        break;
      }
    }
  }
  // 18-20: the DAC's errors cleared, the transmitter switched to data.
  writeWhole(dac_.config108, 0, force, status);
  // All eight lanes are cleared, whichever ones are checked later, so errors left from the
  // bring-up do not count against the link.
  for (uint32_t lane = 0; lane < 8; ++lane) writeWhole(dac_.laneError[lane], 0, force, status);
  dac_.laneError[7].refresh(status);
  // Swaps bit 12 for bit 13 in a single write: a held 0x1001 becomes 0x2001, and bit 0 keeps its
  // value.
  writeBits(jesd_.mgtTransmitterControl, (1u << 12) | (1u << 13), 1u << 13, force, status);
  jesd_.mgtTransmitterControl.refresh(status);
  pauseMs(5);
  // 21: the checked lanes must be clean.
  if (status.isNotFatal()) {
    // Errors are gathered over all enabled lanes and reported once, so the status does not say
    // which lane failed.
    bool laneError = false;
    for (uint32_t lane = 0; lane < 8; ++lane) {
      if (c.laneCheckEnable[lane] == 0) continue;
      if (dac_.laneError[lane].readRegister(status) != 0) laneError = true;
    }
    if (status.isNotFatal() && laneError) fail(status, __LINE__);
  }
  // 22: the receive link.
  const tSpinPreciseTimeout limit(kLinkLimitMs, nQXAPAL200_kTimeUnitMilliseconds, true);
  for (;;) {
    uint32_t value = jesd_.mgtReceiverControl.readRegister(status);
    // Readiness is judged on the value read before the pause, so success also returns about 1 ms
    // after the link was seen. At the limit a new read decides.
    bool ready = status.isNotFatal() && receiverReady(value);
    pauseMs(1);
    if (ready) return;
    if (limit.hasExpired()) {
      value = jesd_.mgtReceiverControl.readRegister(status);
      if (status.isNotFatal() && !receiverReady(value)) fail(status, __LINE__);
      return;
    }
  }
}

// The order matters: the SYSREF source is set up first, both converters are armed and the capture
// window is written before the SYNC request, and disarming follows the request. Moving the request
// earlier would let the event pass before the receiving ends were prepared for it.
void JesdInitialization::alignSysref(bool force, tStatus& status) {
  if (status.isNotFatal()) {
    // 1-5: the LMK04828's SYSREF path set for one pulsed event, outputs 4, 1, 0 off.
    writeWhole(lmk_.syncParameters, 0x50, force, status);
    writeBits(lmk_.sysrefMuxControl, 0x7, 0x2, force, status);
    writeBits(lmk_.sysrefPulseCount, 0x3, 0, force, status);
    writeBits(lmk_.clkOutControl5_498, 0x1, 0, force, status);
    writeBits(lmk_.clkOutControl5_438, 0x1, 0, force, status);
    writeBits(lmk_.clkOutControl5_418, 0x1, 0, force, status);
    // Changes only the low two bits, turning the 0x50 written above into 0x52 once the mux, pulse
    // count and output groups are set.
    writeBits(lmk_.syncParameters, 0x3, 0x2, force, status);
    lmk_.syncParameters.refresh(status);
  }
  // 6-11: both converters armed, the capture window set, the SYNC requested, the DAC disarmed.
  adc_.armSysrefCapture(status, force);
  writeWhole(dac_.config92, 0x1, force, status);
  writeBits(dac_.config74, 0x1F, 0x1, force, status);
  dac_.config74.refresh(status);
  // Replaces the whole register, including the wide-open value from the bring-up. With top 2, high
  // 3 and low 5 the result is 0x02030500; larger inputs are cut to their field widths.
  writeWhole(jesd_.sysRefCaptureControl,
             (uint32_t{configuration_.sysrefCaptureTop} & 0xFu) << 24 | (uint32_t{sysrefCaptureHigh_} & 0x1Fu) << 16 |
                 (uint32_t{sysrefCaptureLow_} & 0x1Fu) << 8,
             force, status);
  jesd_.sysRefCaptureControl.refresh(status);
  writeBits(jesd_.lmkSyncControl, 0x83FF03FF,
            (1u << 31) | (uint32_t{configuration_.lmkSyncHigh} << 16) | configuration_.lmkSyncLow, force, status);
  jesd_.lmkSyncControl.refresh(status);
  // The request bit is written separately, after the sync values are in place. With the board's
  // values the masked fields hold 0x80020007 first, and bit 30 is then added.
  writeBits(jesd_.lmkSyncControl, 1u << 30, 1u << 30, force, status);
  jesd_.lmkSyncControl.refresh(status);
  writeBits(dac_.config92, 0x7, 0, force, status);
  dac_.config92.refresh(status);
  adc_.disarmSysrefCapture(status, force);
  // 13: the outputs back on, SYSREF outputs idle low.
  nLmk04828RegMap::tLmk04828RegMap::tClkOutControl5* const groups[] = {
      &lmk_.clkOutControl5_418, &lmk_.clkOutControl5_438, &lmk_.clkOutControl5_498, &lmk_.clkOutControl5_4B8,
      &lmk_.clkOutControl5_4D8};
  // Sets bits 0 and 1 and clears bit 2 in five groups, which include the three whose bit 0 was
  // cleared before the event.
  for (auto* group : groups) writeBits(*group, 0x7, 0x3, force, status);
  lmk_.clkOutControl5_4D8.refresh(status);
}

} // namespace cbak
