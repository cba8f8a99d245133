// The board's two data converters and the FPGA interfaces that carry them, as the register window
// shows them:
// - the DAC38J84 at bus 0x14000, one 32-bit word per chip register (chip register N at 0x14000 +
//   4 N): plain storage, except the read-only identification register 0x7F and the eight
//   lane-error registers 0x64 to 0x6B, which report what was written plus the errors the board
//   raises;
// - the transmit-baseband DAC interface at 0x16000, 0x16020 and 0x16030: storage, with the DAC alarm
//   (bit 16 of 0x16020) following the board;
// - the AD9695, an 8-bit chip register file behind the 0x2000-byte ADC window at 0x18000: bus
//   0x18000 + x is chip register (W + x) / 4, W being bits 0-23 of the ADC window control at
//   0x1A008. The identification (0x004, 0x005) and grade (0x006) registers are read-only; the
//   pulse bits of 0x000 (0x81), 0x001 (0x02), 0x00F (0x01) and 0x274 (0x10) are counted as they
//   arrive and read 0;
// - the receive-baseband ADC interface at 0x1A000 to 0x1A033: storage, with the pulse bits 28 and 29
//   of the window control counted as they arrive and read 0.
// Reads through an endpoint's read-request interface reach the same registers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "board/pci_function.h"

namespace board {

// What the converters report; the defaults are this board's own.
struct ConverterConfig {
  // What the DAC's read-only chip register 0x7F reports; unset, bits 3-4 and 0-2 of the capability
  // record's types 3 and 4 (the chip the record describes).
  std::optional<uint32_t> dacIdentity;
  // Error bits each lane-error register (lanes 0 to 7) reports on top of the word last written.
  std::array<uint32_t, 8> dacLaneErrors{};
  // The DAC alarm: bit 16 of the transmit-baseband DAC control register.
  bool dacAlarm = false;
  // DAC register 108 (alarms) echoes what was written, except: its PLL alarm (bit 0) stays up, and
  // these of bits 2 and 12 read 1.
  bool dacPllAlarmStuck = false;
  uint32_t dacAlarmBits = 0;
  // The ADC's read-only identification (chip registers 0x004, 0x005; unset, the low and high byte
  // of the capability record's type 2) and grade (0x006).
  std::optional<uint8_t> adcChipIdLow;
  std::optional<uint8_t> adcChipIdHigh;
  uint8_t adcChipGrade = 0x42;
  // The ADC's scratch pad (0x00A) reads back what was written, inverted.
  bool adcScratchBroken = false;
  // The ADC loses its registers when the FPGA reloads (it keeps them by default).
  bool adcLosesRegistersOnReload = false;
  // Chip registers as the ADC holds them at power-on (others read 0): the three the FIR filter's
  // set-up reads under windows 0x3480, 0x3484 and 0x345C.
  std::map<uint32_t, uint8_t> adcPresets = {{0xD20, 0x06}, {0xD21, 0x12}, {0xD17, 0x00}};
};

class Converters {
public:
  // Bus addresses (BAR offset - 0x10000).
  static constexpr uint32_t kDac = 0x14000;
  static constexpr uint32_t kDacSize = 0x200;
  static constexpr uint32_t kTxInterface = 0x16000;
  static constexpr uint32_t kTxInterfaceSize = 0x34;
  static constexpr uint32_t kAdcWindow = 0x18000;
  static constexpr uint32_t kAdcWindowSize = 0x2000;
  static constexpr uint32_t kRxInterface = 0x1A000;
  static constexpr uint32_t kRxInterfaceSize = 0x34;
  static constexpr uint32_t kAdcWindowControl = 0x8;  // in the receive-baseband interface

  // dacRecordIdentity and adcRecordId: the identities the capability record describes.
  Converters(PciFunction& pci, const ConverterConfig& config, uint32_t dacRecordIdentity = 0x0A,
             uint16_t adcRecordId = 0x00DE);
  ~Converters();
  Converters(const Converters&) = delete;
  Converters& operator=(const Converters&) = delete;

  // The knobs, changed while the board runs.
  void setDacAlarm(bool alarm);
  void setDacLaneErrors(unsigned lane, uint32_t bits);

  // The DAC's chip register as written (the BAR memory's word).
  uint32_t dacRegister(uint32_t chip) const;
  // The ADC's chip register at chipAddress as the chip holds it (0 where never written), and a way
  // to preset it.
  uint8_t adcRegister(uint32_t chipAddress) const;
  void setAdcRegister(uint32_t chipAddress, uint8_t value);
  // The window field W of the ADC window control.
  uint32_t adcWindow() const;
  // Pulses that arrived at a pulse bit of the ADC (chip address, bit mask of one bit), and at bit 28
  // or 29 of the ADC window control (mask 0x10000000 or 0x20000000).
  uint64_t adcPulses(uint32_t chipAddress, uint8_t bit) const;
  uint64_t windowControlPulses(uint32_t bit) const;

  // What the board sets at a bus address, "identification of the DAC38J84"; empty where the
  // converters hold what was written. The ADC window's words are named for what W shows now.
  std::string describe(uint32_t busAddress) const;
  // The transmit and receive interfaces back to their power-on words (an FPGA reload); the chips
  // keep theirs (the ADC loses its with adcLosesRegistersOnReload).
  void resetInterfaces();

private:
  class Dac;
  class TxInterface;
  class AdcWindow;
  class RxInterface;

  uint32_t barWord(uint32_t busAddress) const;

  PciFunction& pci_;
  ConverterConfig config_;
  mutable std::mutex lock_;
  std::map<uint32_t, uint8_t> adcRegisters_;
  std::map<std::pair<uint32_t, uint8_t>, uint64_t> adcPulses_;
  std::array<uint32_t, kRxInterfaceSize / 4> rxInterface_{};
  uint64_t windowControlPulses_[2] = {0, 0};
  std::vector<std::unique_ptr<RegisterBlock>> blocks_;
};

} // namespace board
