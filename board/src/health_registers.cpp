/*
 * Answers the PCI reads and writes of a board's health registers, such as temperatures, power
 * readings and their control words. The constructor builds one Word per register from the config
 * and then registers them all as 4-byte blocks in the register window. A read returns either the
 * stored value or one computed on the spot, and a write keeps what it is given apart from pulse
 * bits, which are counted. Tests change readings and look at writes through the same Words, under
 * one shared mutex.
 */
#include "board/health_registers.h"

#include <cstdio>
#include <functional>
#include <iterator>

#include "pulse_word.h"

namespace board {

// One modelled 32-bit register: a write side kept as storage less its pulse bits, and a read side
// that is the write side unless the model computes it; a read-only word ignores writes.
class HealthRegisters::Word : public RegisterBlock {
public:
  Word(uint32_t busAddress, std::mutex& lock) : busAddress(busAddress), lock_(lock) {}

  bool read(uint64_t offset, unsigned width, uint32_t& value) override {
    const uint32_t lanes = lanesOf(offset, width);
    if (lanes == 0) return false;
    std::lock_guard<std::mutex> guard(lock_);
    // The selected byte lanes are moved down to bit 0, so a 16-bit read at offset 2 shifts by 16.
    // No lanes means the access is refused.
    value = (readSide() & lanes) >> (8 * (offset % 4));
    return true;
  }
  bool write(uint64_t offset, unsigned width, uint32_t value) override {
    const uint32_t lanes = lanesOf(offset, width);
    if (lanes == 0) return false;
    std::lock_guard<std::mutex> guard(lock_);
    // A write to a read-only word still returns true: it is taken and dropped, not passed on.
    if (!readOnly) storeWithPulses(stored, value << (8 * (offset % 4)), lanes, pulseMask, 0, deliveries);
    return true;
  }
  // Call with the lock held, as a computed value may read another Word's stored field.
  uint32_t readSide() const { return computed ? computed() : stored; }

  const uint32_t busAddress;
  uint32_t stored = 0;
  uint32_t pulseMask = 0;
  bool readOnly = false;
  std::function<uint32_t()> computed;
  std::string what;  // what the board sets here, for the program's dump
  // Pulses counted per bit number, filled by storeWithPulses and read by pulses().
  uint64_t deliveries[32] = {};

private:
  std::mutex& lock_;
};

HealthRegisters::HealthRegisters(PciFunction& pci, const HealthConfig& config) : pci_(pci) {
  auto reading = [&](uint32_t busAddress, uint32_t word, const char* what) {
    Word& w = add(busAddress);
    w.readOnly = true;
    w.stored = word;
    w.what = what;
  };
  reading(kXadcTemperature, uint32_t{config.xadcTemperatureCode & 0xFFFu} << 4, "XADC temperature code");
  // The cast to 16 bits keeps the two's complement form with the upper half clear: -1 degree is
  // -256, which reads 0x0000FF00.
  const uint32_t temperatureOffsets[] = {0x00, 0x04, 0x08, 0x2C};
  for (size_t i = 0; i < std::size(temperatureOffsets); ++i) {
    reading(kHealthReadings + temperatureOffsets[i], static_cast<uint16_t>(config.temperatures[i]),
            "health temperature (1/256 degree)");
  }
  reading(kHealthReadings + 0x20, config.power & 0x1FFFF, "health power reading");

  const struct {
    uint32_t busAddress;
    uint32_t pulse;
  } pulses[] = {{0x250A4, 0x8000}, {0x250B4, 0x8000}, {0x250C4, 0x8000}, {0x25020, 0x8000},   {0x25040, 0x8000},
                {0x25100, 0x10000}, {0x25108, 0x30000000}, {0x1F100, 0x80010000}, {0x23100, 0x80010000}};
  for (const auto& p : pulses) add(p.busAddress).pulseMask = p.pulse;

  // The power monitor's transaction control and status share 0x25004.
  Word& powerStatus = add(kPowerMonitorStatus);
  const uint32_t status = config.powerMonitorStatus;
  // Reads give the configured status while writes go to stored, so written() can still show the
  // control word last written.
  powerStatus.computed = [status] { return status; };
  powerStatus.what = "power monitor transaction status";

  for (unsigned card = 0; card < 2; ++card) {
    const uint32_t cpld = kIqCardCplds[card];
    Word& setup = add(cpld + 0xD0);
    Word& transaction = add(cpld + 0xD4);
    const bool neverReady = config.iqTmp112NeverReady;
    // Ready depends on the low seven bits of the setup word, so 0x48 and 0xC8 both give 1. Holding
    // setup by reference works because each Word has its own heap allocation, which does not move
    // when words_ grows.
    transaction.computed = [&setup, neverReady] { return !neverReady && (setup.stored & 0x7F) == 0x48 ? 1u : 0u; };
    transaction.what = "TMP112 engine status (ready once 0x48 is the sensor address)";
    add(cpld + 0xD8).computed = [] { return 0u; };
    Word& temperature = add(cpld + 0xE0);
    // Bit 16 marks the value valid and the 12-bit reading sits in bits 4 to 15. For 25 degrees,
    // 400 sixteenths or 0x190, the word is 0x11900.
    temperature.stored = (config.iqTmp112NeverValid ? 0 : 0x10000u) |
                         ((static_cast<uint32_t>(config.iqCardTemperatures[card]) & 0xFFFu) << 4);
    temperature.readOnly = true;
    temperature.what = "TMP112 temperature (1/16 degree, valid)";
    add(cpld + 0xE4).pulseMask = 0x8000;
  }
  // Done last, when each Word is fully set up, since accesses can arrive once it is registered.
  for (auto& word : words_) pci_.addRegisterBlock(0, kRegisterWindow + word->busAddress, 4, word.get());
}

HealthRegisters::~HealthRegisters() {
  for (auto& word : words_) pci_.removeRegisterBlock(word.get());
}

HealthRegisters::Word& HealthRegisters::add(uint32_t busAddress) {
  words_.push_back(std::make_unique<Word>(busAddress, lock_));
  return *words_.back();
}

HealthRegisters::Word* HealthRegisters::find(uint32_t busAddress) const {
  for (const auto& word : words_) {
    if (word->busAddress == busAddress) return word.get();
  }
  return nullptr;
}

// Accepts only read-only words and returns false for an unknown or writable address. words_ and
// readOnly do not change after construction, so both are looked at before locking.
bool HealthRegisters::setReading(uint32_t busAddress, uint32_t word) {
  Word* w = find(busAddress);
  if (w == nullptr || !w->readOnly) return false;
  std::lock_guard<std::mutex> guard(lock_);
  w->stored = word;
  return true;
}

void HealthRegisters::setIqCardTemperature(unsigned card, int16_t sixteenths) {
  if (card >= 2) return;
  // Sets the valid bit whatever the config said at the start. A value of -1 becomes 0x1FFF0.
  setReading(kIqCardCplds[card] + 0xE0, 0x10000u | ((static_cast<uint32_t>(sixteenths) & 0xFFFu) << 4));
}

uint64_t HealthRegisters::pulses(uint32_t busAddress, unsigned bit) const {
  const Word* w = find(busAddress);
  if (w == nullptr || bit >= 32) return 0;
  std::lock_guard<std::mutex> guard(lock_);
  return w->deliveries[bit];
}

// Gives the stored side even where reads are computed. The pulse bits are not in it; ask pulses()
// for those.
bool HealthRegisters::written(uint32_t busAddress, uint32_t& value) const {
  const Word* w = find(busAddress);
  if (w == nullptr) return false;
  std::lock_guard<std::mutex> guard(lock_);
  value = w->stored;
  return true;
}

std::string HealthRegisters::describe(uint32_t busAddress) const {
  const Word* w = find(busAddress);
  return w == nullptr ? "" : w->what;
}

} // namespace board
