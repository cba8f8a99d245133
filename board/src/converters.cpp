/*
 * Models a DAC and an ADC behind four register blocks on a PCI function. The DAC side leaves its
 * words in the BAR memory and steps in only where a configured value or a read-only register is
 * involved, while the ADC side keeps a map of chip registers and its own interface words. The ADC
 * is reached through a movable window: the window control written through RxInterface decides
 * which chip registers AdcWindow addresses next. Blocks and accessors share the owner's lock, and
 * the owner detaches the blocks when it is destroyed.
 */
#include "board/converters.h"

#include <cstring>

#include "register_window.h"

namespace board {

namespace {

// DAC chip registers with a behaviour of their own.
constexpr uint32_t kDacIdentity = 0x7F;
constexpr uint32_t kDacFirstLaneError = 0x64;
constexpr uint32_t kDacLanes = 8;
constexpr uint32_t kDacAlarms = 108;
// Masks dacAlarmBits to bits 2 and 12 (0x1004); other configured bits have no effect.
constexpr uint32_t kDacRaisableAlarms = (1u << 2) | (1u << 12);

// The DAC interface's control register and its alarm bit.
constexpr uint32_t kTxDacControl = 0x20;
constexpr uint32_t kTxDacAlarm = 1u << 16;

// ADC chip registers with a behaviour of their own.
constexpr uint32_t kAdcChipIdLow = 0x004;
constexpr uint32_t kAdcChipIdHigh = 0x005;
constexpr uint32_t kAdcChipGrade = 0x006;
constexpr uint32_t kAdcScratchPad = 0x00A;
struct AdcPulse {
  uint32_t chipAddress;
  uint8_t mask;
};
// Bits that are counted instead of stored. Mask 0x81 at 0x000 covers bits 0 and 7, each with its
// own counter.
constexpr AdcPulse kAdcPulses[] = {{0x000, 0x81}, {0x001, 0x02}, {0x00F, 0x01}, {0x274, 0x10}};

constexpr uint32_t kWindowField = 0x00FFFFFF;
constexpr uint32_t kWindowControlPulses = 0x30000000;

// Width 1 gives 0xFF and width 2 gives 0xFFFF. Width 4 is handled apart because shifting a 32-bit
// value by 32 is undefined.
uint32_t lanes(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1); }

} // namespace

// The DAC: the BAR memory holds its words; the identification register and the lane-error registers
// answer for themselves.
class Converters::Dac : public RegisterBlock {
public:
  explicit Dac(Converters& owner) : owner_(owner) {}
  bool read(uint64_t offset, unsigned width, uint32_t& value) override {
    if (width != 4) return false;
    const uint32_t chip = static_cast<uint32_t>(offset / 4);
    std::lock_guard<std::mutex> guard(owner_.lock_);
    if (chip == kDacIdentity) {
      value = *owner_.config_.dacIdentity;
      return true;
    }
    if (chip == kDacAlarms) {
      // The configured alarms are ORed onto the stored word, so writing 0 to the register does not
      // clear them.
      value = owner_.barWord(kDac + static_cast<uint32_t>(offset)) | (owner_.config_.dacPllAlarmStuck ? 1u : 0u) |
              (owner_.config_.dacAlarmBits & kDacRaisableAlarms);
      return true;
    }
    if (chip >= kDacFirstLaneError && chip < kDacFirstLaneError + kDacLanes) {
      value = owner_.barWord(kDac + static_cast<uint32_t>(offset)) | owner_.config_.dacLaneErrors[chip - kDacFirstLaneError];
      return true;
    }
    return false;
  }
  bool write(uint64_t offset, unsigned width, uint32_t) override {
    return width == 4 && offset / 4 == kDacIdentity;  // dropped: read-only
  }

private:
  Converters& owner_;
};

// The DAC interface: storage in the BAR memory; the alarm bit of the DAC control follows the board.
class Converters::TxInterface : public RegisterBlock {
public:
  explicit TxInterface(Converters& owner) : owner_(owner) {}
  bool read(uint64_t offset, unsigned width, uint32_t& value) override {
    if (width != 4 || offset != kTxDacControl) return false;
    std::lock_guard<std::mutex> guard(owner_.lock_);
    // The stored bit 16 is masked out first, so what software wrote there does not read back;
    // dacAlarm alone decides it.
    value = (owner_.barWord(kTxInterface + kTxDacControl) & ~kTxDacAlarm) | (owner_.config_.dacAlarm ? kTxDacAlarm : 0);
    return true;
  }
  bool write(uint64_t, unsigned, uint32_t) override { return false; }

private:
  Converters& owner_;
};

// The ADC window: word x of the window is chip register (W + x) / 4, its value in the low byte.
class Converters::AdcWindow : public RegisterBlock {
public:
  explicit AdcWindow(Converters& owner) : owner_(owner) {}
  bool read(uint64_t offset, unsigned width, uint32_t& value) override {
    std::lock_guard<std::mutex> guard(owner_.lock_);
    const uint32_t chip = chipAddress(offset);
    uint32_t word = 0;
    switch (chip) {
    case kAdcChipIdLow: word = *owner_.config_.adcChipIdLow; break;
    case kAdcChipIdHigh: word = *owner_.config_.adcChipIdHigh; break;
    case kAdcChipGrade: word = owner_.config_.adcChipGrade; break;
    default: {
      const auto found = owner_.adcRegisters_.find(chip);
      word = found == owner_.adcRegisters_.end() ? 0 : found->second;
      // The cast cuts the inversion back to one byte: a stored 0x5A reads as 0xA5, with the upper
      // 24 bits still 0.
      if (chip == kAdcScratchPad && owner_.config_.adcScratchBroken) word = static_cast<uint8_t>(~word);
    }
    }
    value = (word >> (8 * (offset % 4))) & lanes(width);
    return true;
  }
  bool write(uint64_t offset, unsigned, uint32_t value) override {
    if (offset % 4 != 0) return true;  // only the low byte of a word reaches the chip
    std::lock_guard<std::mutex> guard(owner_.lock_);
    const uint32_t chip = chipAddress(offset);
    // The identity registers drop writes, yet the access counts as handled.
    if (chip == kAdcChipIdLow || chip == kAdcChipIdHigh || chip == kAdcChipGrade) return true;
    uint8_t byte = static_cast<uint8_t>(value);
    // Counts the pulse bits that are set, then strips them before the byte is stored. Writing 0x83
    // to 0x000 counts 0x01 and 0x80 and stores 0x02.
    for (const AdcPulse& pulse : kAdcPulses) {
      if (pulse.chipAddress != chip) continue;
      // Ends after 0x80, when the shifted bit falls out of the uint8_t and leaves 0.
      for (uint8_t bit = 1; bit != 0; bit = static_cast<uint8_t>(bit << 1)) {
        if (pulse.mask & byte & bit) ++owner_.adcPulses_[{chip, bit}];
      }
      byte = static_cast<uint8_t>(byte & ~pulse.mask);
    }
    owner_.adcRegisters_[chip] = byte;
    return true;
  }

private:
  // Rounds the offset down to a word, adds the window base and divides by 4: window 0x1000 and
  // offset 0x2A give 0x1028 / 4 = 0x40A. The caller must hold lock_, since the base comes from
  // rxInterface_.
  uint32_t chipAddress(uint64_t offset) const {
    const uint32_t window = owner_.rxInterface_[kAdcWindowControl / 4] & kWindowField;
    return (window + static_cast<uint32_t>(offset & ~uint64_t{3})) / 4;
  }
  Converters& owner_;
};

// The ADC interface: its own words; the pulse bits of the window control are counted, not kept.
class Converters::RxInterface : public RegisterBlock {
public:
  explicit RxInterface(Converters& owner) : owner_(owner) {}
  bool read(uint64_t offset, unsigned width, uint32_t& value) override {
    std::lock_guard<std::mutex> guard(owner_.lock_);
    value = (owner_.rxInterface_[offset / 4] >> (8 * (offset % 4))) & lanes(width);
    return true;
  }
  bool write(uint64_t offset, unsigned width, uint32_t value) override {
    std::lock_guard<std::mutex> guard(owner_.lock_);
    const uint32_t shift = 8 * (offset % 4);
    const uint32_t mask = lanes(width) << shift;
    // Replaces only the bytes written: the byte 0xAB at offset 1 has shift 8 and mask 0xFF00, and
    // the other 24 bits stay as stored.
    uint32_t word = (owner_.rxInterface_[offset / 4] & ~mask) | ((value << shift) & mask);
    if (offset / 4 == kAdcWindowControl / 4) {
      if (word & 0x10000000) ++owner_.windowControlPulses_[0];
      if (word & 0x20000000) ++owner_.windowControlPulses_[1];
      // Without this, a later byte write to the same word would merge the old pulse bits back in
      // and count them again.
      word &= ~kWindowControlPulses;
    }
    owner_.rxInterface_[offset / 4] = word;
    return true;
  }

private:
  Converters& owner_;
};

// Configured identities win, and unset ones come from the records; ADC ID 0x1234 splits into low
// byte 0x34 and high byte 0x12. Afterwards all three hold a value, which the read paths rely on
// when they dereference them. Presets are loaded before the blocks are attached, so the first
// access already finds them.
Converters::Converters(PciFunction& pci, const ConverterConfig& config, uint32_t dacRecordIdentity,
                       uint16_t adcRecordId)
    : pci_(pci), config_(config) {
  if (!config_.dacIdentity) config_.dacIdentity = dacRecordIdentity;
  if (!config_.adcChipIdLow) config_.adcChipIdLow = static_cast<uint8_t>(adcRecordId);
  if (!config_.adcChipIdHigh) config_.adcChipIdHigh = static_cast<uint8_t>(adcRecordId >> 8);
  for (const auto& [chip, value] : config_.adcPresets) adcRegisters_[chip] = value;
  const auto attach = [&](std::unique_ptr<RegisterBlock> block, uint32_t busAddress, uint32_t size) {
    // The raw pointer is taken before the move empties block; the object itself stays at its
    // address.
    pci_.addRegisterBlock(0, kRegisterWindow + busAddress, size, block.get());
    blocks_.push_back(std::move(block));
  };
  attach(std::make_unique<Dac>(*this), kDac, kDacSize);
  attach(std::make_unique<TxInterface>(*this), kTxInterface, kTxInterfaceSize);
  attach(std::make_unique<AdcWindow>(*this), kAdcWindow, kAdcWindowSize);
  attach(std::make_unique<RxInterface>(*this), kRxInterface, kRxInterfaceSize);
}

Converters::~Converters() {
  for (auto& block : blocks_) pci_.removeRegisterBlock(block.get());
}

// Takes no lock: callers hold lock_ already, and one thread must not lock a std::mutex twice.
uint32_t Converters::barWord(uint32_t busAddress) const {
  uint32_t value;
  std::memcpy(&value, pci_.bar0() + kRegisterWindow + busAddress, 4);
  return value;
}

void Converters::setDacAlarm(bool alarm) {
  std::lock_guard<std::mutex> guard(lock_);
  config_.dacAlarm = alarm;
}

void Converters::setDacLaneErrors(unsigned lane, uint32_t bits) {
  std::lock_guard<std::mutex> guard(lock_);
  if (lane < kDacLanes) config_.dacLaneErrors[lane] = bits;
}

// Gives the word as it stands in the BAR memory, without the identity, alarms and lane errors that
// a register read brings in. Chip addresses past the DAC's range give 0.
uint32_t Converters::dacRegister(uint32_t chip) const {
  std::lock_guard<std::mutex> guard(lock_);
  return chip < kDacSize / 4 ? barWord(kDac + 4 * chip) : 0;
}

uint8_t Converters::adcRegister(uint32_t chipAddress) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = adcRegisters_.find(chipAddress);
  return found == adcRegisters_.end() ? 0 : found->second;
}

// Goes past the pulse counting and the read-only check. Window reads of 0x004 to 0x006 are
// answered from the configuration and do not show a value set here.
void Converters::setAdcRegister(uint32_t chipAddress, uint8_t value) {
  std::lock_guard<std::mutex> guard(lock_);
  adcRegisters_[chipAddress] = value;
}

uint32_t Converters::adcWindow() const {
  std::lock_guard<std::mutex> guard(lock_);
  return rxInterface_[kAdcWindowControl / 4] & kWindowField;
}

// The bit is given as a mask, such as 0x80 for bit 7, not as a bit number.
uint64_t Converters::adcPulses(uint32_t chipAddress, uint8_t bit) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = adcPulses_.find({chipAddress, bit});
  return found == adcPulses_.end() ? 0 : found->second;
}

uint64_t Converters::windowControlPulses(uint32_t bit) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (bit == 0x10000000) return windowControlPulses_[0];
  if (bit == 0x20000000) return windowControlPulses_[1];
  return 0;
}

// In the ADC window the answer depends on where the window stands at the time of the call, so the
// same bus address can change its meaning.
std::string Converters::describe(uint32_t busAddress) const {
  if (busAddress == kDac + 4 * kDacIdentity) return "identification of the DAC38J84";
  if (busAddress == kTxInterface + kTxDacControl) return "DAC alarm (bit 16)";
  if (busAddress < kAdcWindow || busAddress - kAdcWindow >= kAdcWindowSize || busAddress % 4 != 0) return "";
  std::lock_guard<std::mutex> guard(lock_);
  const uint32_t window = rxInterface_[kAdcWindowControl / 4] & kWindowField;
  switch ((window + busAddress - kAdcWindow) / 4) {
  case kAdcChipIdLow: return "chip ID (low byte) of the AD9695";
  case kAdcChipIdHigh: return "chip ID (high byte) of the AD9695";
  case kAdcChipGrade: return "grade of the AD9695";
  default: return "";
  }
}

// Also moves the ADC window back to 0. The pulse counters are kept. If the ADC registers are lost,
// the presets go with them, since only the constructor loads those.
void Converters::resetInterfaces() {
  std::lock_guard<std::mutex> guard(lock_);
  std::memset(pci_.bar0() + kRegisterWindow + kTxInterface, 0, kTxInterfaceSize);
  rxInterface_ = {};
  if (config_.adcLosesRegistersOnReload) adcRegisters_.clear();
}

} // namespace board
