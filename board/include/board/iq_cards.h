// The CPLDs of the four IQ daughter cards as the register window shows them. Behind the receive
// daughter-card endpoint lie the IQ input card (bus 0x1C000) and the external-calibration card
// (0x1E000), behind the transmit one the IQ output card (0x20000) and the IQ calibration card
// (0x22000); each card takes 0x1000 bytes of its endpoint's window.
//
// - A card answers reads only as the read requests of its endpoint (the interface at 0x1FFC0 or
//   0x23FC0); any other read of a card's range returns all ones. Writes reach the cards directly.
// - Read-only words with defaults in the configuration: the signal-path status (bits 1:0) at
//   0x1C30C and 0x2030C and the LM95071 output word at card + 0xC4 (the reading in bits 15:2, in
//   1/32 degree Celsius).
// - The band-gap DAC's read-back at card + 0x380 echoes the data field (bits 19:4) last written
//   there.
// - Power: the status words at card + 0xA4 and + 0xA8 report the levels of their control words. A
//   nibble of a control word with a pulse bit (its bit 3) takes its level bits when the pulse
//   arrives and shows its level bit (bit 2) in the status at the pulse's position too; a nibble
//   without one follows each write. Bit 16 of the IQ output card's status at + 0xAC is set once the
//   clocking power control is written with bits 2 and 3 set, and its bit 2 follows bit 2. The IQ
//   calibration card's power status (0x220A0) shows bit 2 as the pulse on bit 3 latched it, and bit 3
//   once a pulse arrived.
// - The calibration synthesizer's lock reads in bit 12 of 0x220C0 (a knob unlocks it). Its MAX2871
//   register 6 (0x22118) reads the die identifier in bits 28-31 once R5's MUX MSB (bit 18 of
//   0x22114) is set, R2's MUX (bits 26-28 of 0x22108) is 4 and 6 was written to register 6.
// - The calibration card's LMK04828 (0x22300, 4 bytes per chip address) answers its identity at
//   0x004, 0x005 and 0x006: 0xD0, 0x5B (a knob) and 0x20.
// - The multimeters at 0x1E200 and 0x22200 and the board calibration at 0x22280: a pulse on bit 31
//   clears done (status bit 0); a pulse on bit 28 starts an acquisition, after which status bit 0
//   reads 1, bit 1 reads 0 and the results hold the configured values. A converter takes its sample
//   count and its input selection from the word written with their take pulses (the board
//   calibration: count bits 7:0 with bit 15, selection bits 23:16 with bit 24; a multimeter: count
//   bits 16:0 with bit 17, selection bit 23 with bit 24) and holds them until the next such pulse.
// - The pulse bits of the read-write registers clear themselves: they read back 0 and are counted.
// Every other register is plain storage, or, where a write side and a read side share an offset,
// the two words board::BasecardRegisters keeps.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "board/fpga/fpga.h"
#include "board/pci_function.h"

namespace board {

enum class IqCard { Input, ExternalCalibration, Output, Calibration, Count };

// What the cards report; the defaults are this board's own.
struct IqCardsConfig {
  // The signal-path status words of the IQ input and output cards; bits 1:0 are the cards' strap
  // bits, both 0 for variant 0 (see setIqDaughterCardVariant).
  uint32_t inputSignalPathStatus = 0;
  uint32_t outputSignalPathStatus = 0;
  // The LM95071 output words of the IQ input and output cards: 30.5 and 32.25 degrees.
  uint32_t inputTemperatureWord = 976u << 2;
  uint32_t outputTemperatureWord = 1032u << 2;
  bool calibrationSynthesizerLocked = true;
  // The four results an acquisition of each multimeter leaves: results 0 and 1 are 59-bit, results
  // 2 and 3 46-bit two's-complement values, split into a high and a low word.
  std::array<int64_t, 4> calibrationDmmResults{-1234567, -7654321, -4321, -1234};
  std::array<int64_t, 4> externalDmmResults{-2345678, -8765432, -5432, -2345};
  // The 24-bit result a board-calibration acquisition leaves (0xFFF800 is -2048 as a signed value).
  uint32_t boardCalibrationResult = 0xFFF800;
  // The MAX2871's die identifier (bits 28-31 of its register 6 when the readback is selected); -1:
  // the capability record's calSynthRevision.
  int calibrationSynthesizerDieId = -1;
  // The calibration card's LMK04828 at chip address 0x005 (0x004 and 0x006 answer 0xD0 and 0x20).
  uint8_t calibrationLmkProductIdLow = 0x5B;
  // Faults: the calibration card's power status never shows power good; no multimeter finishes.
  bool calibrationPowerGoodNeverSeen = false;
  bool dmmNeverDone = false;
  // The auxiliary interfaces of the IQ input and output CPLDs: version (+0x4) and oldest compatible
  // version (+0x8); a fault makes the IQ input CPLD's scratch (+0xC) read back 2, then 4.
  uint32_t cpldVersion = 0x17033115;
  uint32_t cpldOldestCompatibleVersion = 0x12072712;
  bool inputScratchFault = false;
};

class IqCards {
public:
  // Bus addresses (BAR offset - 0x10000).
  static constexpr uint32_t kCardSize = 0x1000;
  static uint32_t base(IqCard card);
  // The endpoint whose read requests reach a bus address of a card; false outside the cards.
  static bool endpointOf(uint32_t busAddress, fpga::Endpoint& endpoint);

  IqCards(PciFunction& pci, fpga::Fpga& fpga, const IqCardsConfig& config);
  ~IqCards();
  IqCards(const IqCards&) = delete;
  IqCards& operator=(const IqCards&) = delete;

  // The knobs, changed while the board runs.
  void setSignalPathStatus(IqCard card, uint32_t status);
  void setTemperatureWord(IqCard card, uint32_t word);
  void setSynthesizerLocked(bool locked);
  void setDmmResults(IqCard card, const std::array<int64_t, 4>& results);
  void setBoardCalibrationResult(uint32_t result);

  // Pulses that arrived at a bit of a read-write register, and acquisitions started at a
  // multimeter's control register.
  uint64_t pulses(uint32_t busAddress, unsigned bit) const;
  uint64_t acquisitions(uint32_t busAddress) const;
  // The sample count and the input selection a converter took last (its control register's bus
  // address); both 0 before any take pulse.
  struct ConverterSetting {
    uint32_t count = 0;
    uint32_t selection = 0;
  };
  ConverterSetting converterSetting(uint32_t busAddress) const;
  // What a read of a card register the board answers itself gives (a register with pulse bits
  // without its pulses, a read-back, a status); false where a card register holds what was written.
  bool answer(uint32_t busAddress, uint32_t& word) { return read(busAddress, word); }
  // Writes of a card's auxiliary setup (+0x10) with the reset bit (4) set, and the pulses of bit 7
  // of the calibration card's LMK04828 register 0.
  uint64_t cpldResets(IqCard card) const;
  uint64_t lmkResetPulses() const;
  // What the board reports at a bus address ("signal-path status of the IQ output card"); empty where
  // a card register holds what was written.
  std::string describe(uint32_t busAddress) const;

private:
  class Window;
  struct Acquisition {
    uint32_t control;                 // the control register's bus address
    uint32_t resultWords;             // result words after the status word
    bool done = false;
    bool loaded = false;
    std::array<uint32_t, 8> results{};
    ConverterSetting taken{};
  };
  struct PowerControl {
    uint32_t address;
    uint32_t pulseMask;
    uint32_t statusMask;
    uint32_t latched = 0;
  };

  bool read(uint32_t busAddress, uint32_t& value);
  bool write(uint32_t busAddress, uint32_t value);
  Acquisition* acquisitionAt(uint32_t busAddress);
  void startAcquisition(Acquisition& acquisition);
  static void takeSetting(Acquisition& meter, uint32_t value);
  static uint32_t powerStatus(const PowerControl& power);

  PciFunction& pci_;
  fpga::Fpga& fpga_;
  IqCardsConfig config_;
  mutable std::mutex lock_;
  std::map<uint32_t, uint32_t> pulseRegisters_;  // a read-write pulse register's word, pulses cleared
  std::map<std::pair<uint32_t, unsigned>, uint64_t> pulses_;
  std::map<uint32_t, uint64_t> acquisitions_;
  std::vector<Acquisition> meters_;
  std::vector<PowerControl> power_;
  std::array<uint32_t, 2> bandGapData_{};  // input, output
  uint32_t clockingPowerStatus_ = 0;
  uint32_t calibrationPowerStatus_ = 0;
  uint32_t synthesizerR5_ = 0;
  uint32_t synthesizerR2_ = 0;
  bool readbackRequested_ = false;
  std::array<uint64_t, static_cast<size_t>(IqCard::Count)> cpldResets_{};
  uint64_t lmkResetPulses_ = 0;
  uint64_t scratchReads_ = 0;
  std::vector<std::unique_ptr<Window>> windows_;
};

} // namespace board
