/*
 * Simulates the register ranges of four IQ daughter cards, with their power controls, meters,
 * synthesizer, clock chip and auxiliary registers. A Window per card turns PCI offsets into bus
 * addresses and hands them to read() and write(), which return true when they have dealt with the
 * access and false to leave it to the storage behind the BAR. Many writes are only observed: they
 * update latches, counters or readback state, and later reads compute their answer from these and
 * the config. Reads return data only while the FPGA serves a read request for the card's endpoint.
 * lock_ guards the shared state and is taken after the FPGA's lock.
 */
#include "board/iq_cards.h"

#include <cstdio>
#include <iterator>

#include "board/fpga/layout.h"

namespace board {

namespace {

constexpr const char* kCardNames[] = {"IQ input card", "external-calibration card", "IQ output card",
                                      "IQ calibration card"};
static_assert(std::size(kCardNames) == static_cast<size_t>(IqCard::Count));

// The read-write registers with pulse bits, and their pulse bits.
struct PulseRegister {
  uint32_t address;
  uint32_t mask;
};
// Mask bits are counted when written as 1 and never stored, so they read back as 0. The other bits
// read back as written, except the synthesizer lock bit, which comes from the config.
constexpr PulseRegister kPulseRegisters[] = {
    {0x1C304, 0x20A02},    {0x1C308, 0xA},       // IQ input: amplifier routing, IQ control
    {0x1E0C0, 0x4},        {0x1E200, 0x95020000}, // external calibration: source routing, multimeter
    {0x20304, 0x20A10},    {0x20308, 0xA},       // IQ output: amplifier routing, IQ control
    {0x220C0, 0x81020222}, {0x220C4, 0x24},      // IQ calibration: synthesizer clock, source routing
    {0x22200, 0x95020000}, {0x22280, 0x91008000}, // IQ calibration: multimeter, board calibration
};

constexpr uint32_t kSynthesizerControl = 0x220C0;
constexpr uint32_t kSynthesizerLock = 1u << 12;
constexpr uint32_t kClockingPower = 0x200AC;
constexpr uint32_t kCalibrationPower = 0x220A0;
constexpr uint32_t kSynthesizerR2 = 0x22108;
constexpr uint32_t kSynthesizerR5 = 0x22114;
constexpr uint32_t kSynthesizerR6 = 0x22118;
constexpr uint32_t kLmkIdentity = 0x22300 + 4 * 0x004;  // 0x004 to 0x006
constexpr uint32_t kClear = 1u << 31;
constexpr uint32_t kStart = 1u << 28;

// Offsets in a card.
constexpr uint32_t kSignalPathStatus = 0x30C;
constexpr uint32_t kTemperature = 0xC4;
constexpr uint32_t kBandGap = 0x380;
constexpr uint32_t kAuxVersion = 0x4;
constexpr uint32_t kAuxOldest = 0x8;
constexpr uint32_t kAuxScratch = 0xC;
constexpr uint32_t kAuxSetup = 0x10;
constexpr uint32_t kAuxReset = 1u << 4;
constexpr uint32_t kLmkRegister0 = 0x22300;
constexpr uint32_t kLmkReset = 1u << 7;
constexpr uint32_t kMainPower = 0xA4;
constexpr uint32_t kDcDcPower = 0xA8;

// Keeps the low bits of the two's complement form: -1 in 14 bits is 0x3FFF. bits must be below 64,
// or the shift is undefined.
uint32_t lowBits(int64_t value, unsigned bits) {
  return static_cast<uint32_t>(static_cast<uint64_t>(value) & ((uint64_t{1} << bits) - 1));
}

} // namespace

// One card's range of the register window: reads only through its endpoint's read requests.
class IqCards::Window : public RegisterBlock {
public:
  Window(IqCards& cards, uint32_t base, fpga::Endpoint endpoint) : cards_(cards), base_(base), endpoint_(endpoint) {}

  bool read(uint64_t offset, unsigned width, uint32_t& value) override {
    // Held through the whole read, so the read request being served cannot change between the
    // check and the answer.
    std::lock_guard<std::recursive_mutex> guard(cards_.fpga_.lock());
    if (width != 4 || !cards_.fpga_.servingReadRequest(endpoint_)) {
      // A refused read succeeds with all ones in its width, 0xFF for one byte. Width 4 is handled
      // apart because shifting a 32-bit value by 32 is undefined.
      value = width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1);
      return true;
    }
    return cards_.read(base_ + static_cast<uint32_t>(offset), value);
  }
  // Writes need no read request, only full width.
  bool write(uint64_t offset, unsigned width, uint32_t value) override {
    return width == 4 && cards_.write(base_ + static_cast<uint32_t>(offset), value);
  }

private:
  IqCards& cards_;
  uint32_t base_;
  fpga::Endpoint endpoint_;
};

uint32_t IqCards::base(IqCard card) {
  switch (card) {
  case IqCard::Input: return 0x1C000;
  case IqCard::ExternalCalibration: return 0x1E000;
  case IqCard::Output: return 0x20000;
  case IqCard::Calibration: return 0x22000;
  default: return 0;
  }
}

// Maps an address to its card's endpoint: the input and external-calibration cards share the
// receive side, the other two the transmit side. Outside all cards it returns false and leaves
// endpoint as it was.
bool IqCards::endpointOf(uint32_t busAddress, fpga::Endpoint& endpoint) {
  for (size_t c = 0; c < static_cast<size_t>(IqCard::Count); ++c) {
    const IqCard card = static_cast<IqCard>(c);
    if (busAddress < base(card) || busAddress - base(card) >= kCardSize) continue;
    endpoint = card == IqCard::Input || card == IqCard::ExternalCalibration ? fpga::Endpoint::RxDaughterCard
                                                                             : fpga::Endpoint::TxDaughterCard;
    return true;
  }
  return false;
}

IqCards::IqCards(PciFunction& pci, fpga::Fpga& fpga, const IqCardsConfig& config)
    : pci_(pci), fpga_(fpga), config_(config) {
  // The entry must exist from the start, since read() recognises a pulse register by finding it in
  // this map.
  for (const PulseRegister& r : kPulseRegisters) pulseRegisters_[r.address] = 0;
  // Control address and number of result words: a multimeter has four results of two words each,
  // the board calibration a single word.
  meters_.push_back({0x1E200, 8});
  meters_.push_back({0x22200, 8});
  meters_.push_back({0x22280, 1});
  const uint32_t input = base(IqCard::Input);
  const uint32_t output = base(IqCard::Output);
  // Address, pulse mask and status mask, as used by write() and powerStatus().
  power_.push_back({input + kMainPower, 0x888888, 0xC44CCC});
  power_.push_back({input + kDcDcPower, 0x88, 0x77});
  power_.push_back({output + kMainPower, 0x888888, 0xC44CCC});
  power_.push_back({output + kDcDcPower, 0x888, 0xB737});
  for (size_t c = 0; c < static_cast<size_t>(IqCard::Count); ++c) {
    const IqCard card = static_cast<IqCard>(c);
    fpga::Endpoint endpoint = fpga::Endpoint::Count;
    endpointOf(base(card), endpoint);
    windows_.push_back(std::make_unique<Window>(*this, base(card), endpoint));
    pci_.addRegisterBlock(0, fpga::kRegisterWindow + base(card), kCardSize, windows_.back().get());
  }
}

// The windows are registered by raw pointer, so they are removed before the vector frees them.
IqCards::~IqCards() {
  for (auto& window : windows_) pci_.removeRegisterBlock(window.get());
}

void IqCards::setSignalPathStatus(IqCard card, uint32_t status) {
  // Only Input is told apart; any other card sets the output card's value. The temperature setter
  // does the same, and setDmmResults() treats all but Calibration as external.
  std::lock_guard<std::mutex> guard(lock_);
  (card == IqCard::Input ? config_.inputSignalPathStatus : config_.outputSignalPathStatus) = status;
}

void IqCards::setTemperatureWord(IqCard card, uint32_t word) {
  std::lock_guard<std::mutex> guard(lock_);
  (card == IqCard::Input ? config_.inputTemperatureWord : config_.outputTemperatureWord) = word;
}

void IqCards::setSynthesizerLocked(bool locked) {
  std::lock_guard<std::mutex> guard(lock_);
  config_.calibrationSynthesizerLocked = locked;
}

void IqCards::setDmmResults(IqCard card, const std::array<int64_t, 4>& results) {
  std::lock_guard<std::mutex> guard(lock_);
  (card == IqCard::Calibration ? config_.calibrationDmmResults : config_.externalDmmResults) = results;
}

void IqCards::setBoardCalibrationResult(uint32_t result) {
  std::lock_guard<std::mutex> guard(lock_);
  config_.boardCalibrationResult = result;
}

uint64_t IqCards::pulses(uint32_t busAddress, unsigned bit) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = pulses_.find({busAddress, bit});
  return it == pulses_.end() ? 0 : it->second;
}

uint64_t IqCards::acquisitions(uint32_t busAddress) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = acquisitions_.find(busAddress);
  return it == acquisitions_.end() ? 0 : it->second;
}

// Wants the control address itself, not a status or result address. Unknown addresses give a
// default setting.
IqCards::ConverterSetting IqCards::converterSetting(uint32_t busAddress) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const Acquisition& meter : meters_) {
    if (meter.control == busAddress) return meter.taken;
  }
  return {};
}

// Finds the meter whose control, status or result words cover the address. With 8 result words,
// the meter at 0x1E200 reaches up to 0x1E224.
IqCards::Acquisition* IqCards::acquisitionAt(uint32_t busAddress) {
  for (Acquisition& meter : meters_) {
    if (busAddress >= meter.control && busAddress - meter.control <= 4 * (meter.resultWords + 1)) return &meter;
  }
  return nullptr;
}

// An acquisition finishes at once: results are copied from the config here, so later changes to
// the config show only after the next start. With dmmNeverDone the status stays 0 although the
// results are loaded.
void IqCards::startAcquisition(Acquisition& meter) {
  ++acquisitions_[meter.control];
  meter.done = !config_.dmmNeverDone;
  meter.loaded = true;
  if (meter.resultWords == 1) {
    meter.results[0] = config_.boardCalibrationResult & 0xFFFFFF;
    return;
  }
  const auto& results = meter.control == 0x22200 ? config_.calibrationDmmResults : config_.externalDmmResults;
  for (unsigned r = 0; r < 4; ++r) {
    // Each result is split into a high word of 27 bits for the first two results or 14 bits for
    // the last two, and a low word of 32. A result of -1 in the first gives 0x7FFFFFF and
    // 0xFFFFFFFF.
    const unsigned highBits = r < 2 ? 27 : 14;
    meter.results[2 * r] = lowBits(results[r] >> 32, highBits);
    meter.results[2 * r + 1] = lowBits(results[r], 32);
  }
}

// Takes the count and the selection separately, each only when its own take bit is set; otherwise
// the earlier setting stays. On a multimeter 0x20010 sets the count to 0x10 and leaves the
// selection alone.
void IqCards::takeSetting(Acquisition& meter, uint32_t value) {
  const bool boardCalibration = meter.resultWords == 1;
  const uint32_t countMask = boardCalibration ? 0xFFu : 0x1FFFFu;
  const uint32_t takeCount = boardCalibration ? 1u << 15 : 1u << 17;
  const uint32_t selectionMask = boardCalibration ? 0xFF0000u : 1u << 23;
  if (value & takeCount) meter.taken.count = value & countMask;
  if (value & (1u << 24)) meter.taken.selection = value & selectionMask;
}

uint32_t IqCards::powerStatus(const PowerControl& power) {
  // A nibble with a pulse bit shows its level (bit 2) at the pulse's position (bit 3) too.
  const uint32_t levels = power.latched & (power.pulseMask >> 1);
  return ((power.latched & ~power.pulseMask) | (levels << 1)) & power.statusMask;
}

bool IqCards::read(uint32_t busAddress, uint32_t& value) {
  std::lock_guard<std::mutex> guard(lock_);
  // Looked up first, which also keeps a meter's control word away from the meter code below, where
  // word 0 would index before the results.
  const auto pulse = pulseRegisters_.find(busAddress);
  if (pulse != pulseRegisters_.end()) {
    value = pulse->second;
    if (busAddress == kSynthesizerControl) {
      value = (value & ~kSynthesizerLock) | (config_.calibrationSynthesizerLocked ? kSynthesizerLock : 0);
    }
    return true;
  }
  const uint32_t input = base(IqCard::Input);
  const uint32_t output = base(IqCard::Output);
  if (busAddress == input + kAuxVersion || busAddress == output + kAuxVersion) {
    value = config_.cpldVersion;
    return true;
  }
  if (busAddress == input + kAuxOldest || busAddress == output + kAuxOldest) {
    value = config_.cpldOldestCompatibleVersion;
    return true;
  }
  if (busAddress == input + kAuxScratch && config_.inputScratchFault) {
    // With the fault on, successive reads alternate between 2 and 4, whatever was written.
    value = (scratchReads_++ % 2) == 0 ? 2 : 4;
    return true;
  }
  if (busAddress == input + kSignalPathStatus || busAddress == output + kSignalPathStatus) {
    value = busAddress == input + kSignalPathStatus ? config_.inputSignalPathStatus : config_.outputSignalPathStatus;
    return true;
  }
  if (busAddress == input + kTemperature || busAddress == output + kTemperature) {
    value = busAddress == input + kTemperature ? config_.inputTemperatureWord : config_.outputTemperatureWord;
    return true;
  }
  if (busAddress == input + kBandGap || busAddress == output + kBandGap) {
    value = bandGapData_[busAddress == input + kBandGap ? 0 : 1];
    return true;
  }
  for (const PowerControl& power : power_) {
    if (busAddress == power.address) {
      value = powerStatus(power);
      return true;
    }
  }
  if (busAddress == kClockingPower || busAddress == kCalibrationPower) {
    value = busAddress == kClockingPower ? clockingPowerStatus_ : calibrationPowerStatus_;
    return true;
  }
  if (busAddress >= kLmkIdentity && busAddress < kLmkIdentity + 12) {
    const uint32_t identity[] = {0xD0, config_.calibrationLmkProductIdLow, 0x20};
    value = identity[(busAddress - kLmkIdentity) / 4];
    return true;
  }
  // The die id appears only while R6 was last written as 6, bit 18 of R5 is set and bits 26 to 28
  // of R2 hold 4, as in 0x10000000. If one of these is missing, the read falls through to storage.
  if (busAddress == kSynthesizerR6 && readbackRequested_ && (synthesizerR5_ & (1u << 18)) != 0 &&
      ((synthesizerR2_ >> 26) & 7) == 4) {
    // The low four bits go to the top of the word: a die id of 5 reads 0x50000000.
    value = static_cast<uint32_t>(config_.calibrationSynthesizerDieId & 0xF) << 28;
    return true;
  }
  if (Acquisition* meter = acquisitionAt(busAddress)) {
    const uint32_t word = (busAddress - meter->control) / 4;  // 1 status, 2.. results
    // Result words read 0 until the first start, and afterwards keep the last results even when
    // the done flag has been cleared.
    value = word == 1 ? (meter->done ? 0x1u : 0x0u) : (meter->loaded ? meter->results[word - 2] : 0);
    return true;
  }
  return false;
}

bool IqCards::write(uint32_t busAddress, uint32_t value) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const PulseRegister& r : kPulseRegisters) {
    if (r.address != busAddress) continue;
    for (unsigned bit = 0; bit < 32; ++bit) {
      if (value & r.mask & (1u << bit)) ++pulses_[{busAddress, bit}];
    }
    pulseRegisters_[busAddress] = value & ~r.mask;
    if (Acquisition* meter = acquisitionAt(busAddress)) {
      // The order matters when one write carries several commands: clear comes first so that a
      // start in the same write can set done again, and the setting is taken before the
      // acquisition begins.
      if (value & kClear) meter->done = false;
      takeSetting(*meter, value);
      if (value & kStart) startAcquisition(*meter);
    }
    return true;
  }
  // The writes below are observed; the write side keeps what was written.
  for (size_t c = 0; c < cpldResets_.size(); ++c) {
    if (busAddress == base(static_cast<IqCard>(c)) + kAuxSetup && (value & kAuxReset)) ++cpldResets_[c];
  }
  if (busAddress == kLmkRegister0 && (value & kLmkReset)) ++lmkResetPulses_;
  for (PowerControl& power : power_) {
    if (busAddress != power.address) continue;
    for (unsigned nibble = 0; nibble < 8; ++nibble) {
      const uint32_t pulse = 0x8u << (4 * nibble);
      // A nibble with a pulse bit has three level bits, latched only when the pulse is written as
      // 1; one without takes all four bits on each write. With pulse mask 0x88, writing 0x4C
      // latches 4 in the low nibble and keeps the high one.
      const uint32_t level = (power.pulseMask & pulse) ? (0x7u << (4 * nibble)) : (0xFu << (4 * nibble));
      if ((power.pulseMask & pulse) && !(value & pulse)) continue;
      power.latched = (power.latched & ~level) | (value & level);
    }
    return false;
  }
  if (busAddress == kClockingPower) {
    // Bit 16 of the status needs bits 2 and 3 written together: 0xC gives 0x10004, 0x4 gives 0x4
    // and 0x8 gives 0.
    clockingPowerStatus_ = (value & 0x4) | ((value & 0xC) == 0xC ? 0x10000u : 0);
  } else if (busAddress == kCalibrationPower && (value & 0x8)) {
    calibrationPowerStatus_ = (value & 0x4) | (config_.calibrationPowerGoodNeverSeen ? 0 : 0x8);
  } else if (busAddress == kSynthesizerR5) {
    synthesizerR5_ = value;
  } else if (busAddress == kSynthesizerR2) {
    synthesizerR2_ = value;
  } else if (busAddress == kSynthesizerR6) {
    // Any value other than 6 ends the readback.
    readbackRequested_ = value == 6;
  } else if (busAddress == base(IqCard::Input) + kBandGap || busAddress == base(IqCard::Output) + kBandGap) {
    // Bits 4 to 19 are kept for the read-back; the rest are dropped.
    bandGapData_[busAddress == base(IqCard::Input) + kBandGap ? 0 : 1] = value & 0xFFFF0;
  }
  return false;
}

uint64_t IqCards::cpldResets(IqCard card) const {
  std::lock_guard<std::mutex> guard(lock_);
  return cpldResets_[static_cast<size_t>(card)];
}

uint64_t IqCards::lmkResetPulses() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lmkResetPulses_;
}

// Names the read-only or computed side of a register for display. Addresses without such a
// description, including the meters' control words, give an empty string.
std::string IqCards::describe(uint32_t busAddress) const {
  for (size_t c = 0; c < static_cast<size_t>(IqCard::Count); ++c) {
    const uint32_t cardBase = base(static_cast<IqCard>(c));
    if (busAddress < cardBase || busAddress - cardBase >= kCardSize) continue;
    const std::string card = kCardNames[c];
    const uint32_t offset = busAddress - cardBase;
    const bool ioCard = c == static_cast<size_t>(IqCard::Input) || c == static_cast<size_t>(IqCard::Output);
    if (ioCard && offset == kSignalPathStatus) return "signal-path status of the " + card;
    if (ioCard && offset == kTemperature) return "LM95071 reading of the " + card;
    if (ioCard && offset == kBandGap) return "band-gap DAC read-back of the " + card;
    if (ioCard && offset == kMainPower) return "main power status of the " + card;
    if (ioCard && offset == kDcDcPower) return "DC-DC switching power status of the " + card;
    if (busAddress == kClockingPower) return "clocking power status of the " + card;
    if (busAddress == kCalibrationPower) return "power status of the " + card;
    if (busAddress == kSynthesizerControl) return "synthesizer lock (bit 12) of the " + card;
    for (const Acquisition& meter : meters_) {
      if (busAddress < meter.control + 4 || busAddress - meter.control > 4 * (meter.resultWords + 1)) continue;
      const char* what = meter.resultWords == 1 ? "board-calibration" : "multimeter";
      const uint32_t word = (busAddress - meter.control) / 4;
      if (word == 1) return std::string(what) + " status of the " + card;
      char text[48];
      if (meter.resultWords == 1) {
        std::snprintf(text, sizeof text, "%s result", what);
      } else {
        // Even words are the high halves: 0x1E208 is word 2, result 0 high, and 0x1E20C is word 3,
        // result 0 low.
        std::snprintf(text, sizeof text, "%s result %u %s word", what, (word - 2) / 2, word % 2 == 0 ? "high" : "low");
      }
      return std::string(text) + " of the " + card;
    }
  }
  return "";
}

} // namespace board
