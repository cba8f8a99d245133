// The health blocks of the basecard FPGA and the TMP112 engines of the IQ cards, as the driver's
// health maps see them on the register bus:
// - read-only readings a test can change: the XADC's temperature code (bits 4-15 of 0x10400), the
//   health temperatures in 1/256 degree Celsius (0x102C0, 0x102C4, 0x102C8, 0x102EC) and the 17-bit
//   power reading (0x102E0);
// - the power monitor's transaction status (read side of 0x25004), bit 0 up from the start;
// - self-clearing pulse bits on read-write registers: bit 15 of the sensor and power configurations
//   (0x250A4, 0x250B4, 0x250C4, 0x25020, 0x25040), bit 16 of 0x25100, bits 28-29 of 0x25108, bits
//   16 and 31 of each daughter card's health query control (0x1F100, 0x23100) and bit 15 of each IQ
//   card's TMP112 configuration; they read back 0 and every delivery is counted;
// - each IQ card's TMP112 engine (from its CPLD base + 0xD0; 0x1C000 input card, 0x20000 output
//   card): the transaction status (read side of +0xD4) has bit 0 up once 0x48 is in the set-up's
//   address field (+0xD0), the second status word (read side of +0xD8) reads 0, and the
//   temperature word (+0xE0) carries the data-valid bit 16 and the card's reading in bits 4-15.
// Every other health register is storage.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/pci_function.h"

namespace board {

struct HealthConfig {
  // The XADC's 12-bit temperature code (about 25 degrees Celsius).
  uint16_t xadcTemperatureCode = 0x977;
  // The health temperatures at 0x102C0, 0x102C4, 0x102C8 and 0x102EC, in 1/256 degree Celsius.
  std::array<int16_t, 4> temperatures{{35 * 256, 36 * 256, 37 * 256, 41 * 256}};
  // The 17-bit power reading at 0x102E0.
  uint32_t power = 0x0ABCD;
  // The power monitor's transaction status.
  uint32_t powerMonitorStatus = 0x1;
  // The TMP112 readings of the IQ input and output cards, 12-bit two's complement in 1/16 degree.
  std::array<int16_t, 2> iqCardTemperatures{{30 * 16, 32 * 16}};
  // Faults of both TMP112 engines: never ready after the set-up; readings never valid.
  bool iqTmp112NeverReady = false;
  bool iqTmp112NeverValid = false;
};

class HealthRegisters {
public:
  // BAR offset of bus address 0.
  static constexpr uint64_t kRegisterWindow = 0x10000;
  static constexpr uint32_t kXadcTemperature = 0x10400;
  static constexpr uint32_t kHealthReadings = 0x102C0;
  static constexpr uint32_t kPowerMonitorStatus = 0x25004;
  static constexpr uint32_t kIqCardCplds[2] = {0x1C000, 0x20000};

  HealthRegisters(PciFunction& pci, const HealthConfig& config);
  ~HealthRegisters();
  HealthRegisters(const HealthRegisters&) = delete;
  HealthRegisters& operator=(const HealthRegisters&) = delete;

  // A read-only reading at its bus address (the XADC temperature word, a health reading); false
  // where the board keeps no reading.
  bool setReading(uint32_t busAddress, uint32_t word);
  // The TMP112 reading of IQ card 0 (input) or 1 (output), in 1/16 degree.
  void setIqCardTemperature(unsigned card, int16_t sixteenths);
  // Deliveries of the pulse at bit of the register at busAddress.
  uint64_t pulses(uint32_t busAddress, unsigned bit) const;
  // What the write side of a register holds (pulse bits never stay); false where the board keeps
  // no model of the register.
  bool written(uint32_t busAddress, uint32_t& value) const;
  // What the board sets at busAddress, "XADC temperature code"; empty elsewhere.
  std::string describe(uint32_t busAddress) const;

private:
  class Word;
  Word* find(uint32_t busAddress) const;
  Word& add(uint32_t busAddress);

  PciFunction& pci_;
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<Word>> words_;
};

} // namespace board
