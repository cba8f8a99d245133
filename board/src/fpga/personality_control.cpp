/*
 * Simulates the control, reset, scratch and HMB registers of an FPGA personality and records how a
 * driver uses them. Each range has a Window that passes its kind to access(), which answers reset
 * and HMB accesses itself but returns false for control and scratch after noting them. Enabling an
 * HMB buffer makes the model write a known byte pattern to the bus address the driver has
 * programmed. reload() moves all ranges to a new layout and starts a reset period. Registers, logs
 * and counters are guarded by mutex_.
 */
#include "board/fpga/personality_control.h"

#include <algorithm>

#include "kalsim/dma.h"
#include "kalsim/kalsim.h"

namespace board::fpga {
namespace {

// The configured signature selects how buffers are enabled: the first through kSingleEnable, the
// second through kStrobes. The other register then has no enabling effect.
constexpr uint32_t kSingleBufferSignature = 0x0DDBA111;
constexpr uint32_t kRegionSignature = 0xDEBBB0FF;
// HMB registers, offsets in the block.
constexpr uint32_t kSignature = 0x00, kSingleEnable = 0x04, kRegionCount = 0x08, kSingleLow = 0x0C,
                   kSingleHigh = 0x10, kStrobes = 0x14, kCapabilities = 0x18, kPageOffset = 0x1C, kAuxLow = 0x20,
                   kAuxHigh = 0x24, kRegionBase = 0x100;
// Writes to kStrobes take these action bits, while reads return the two state bits defined below.
constexpr uint32_t kEnableRegions = 0x1, kDisableRegions = 0x2, kEnableAux = 0x10, kDisableAux = 0x20;
constexpr uint32_t kRegionsEnabledBit = 0x4, kAuxEnabledBit = 0x40;

} // namespace

// The order of the words is a contract with applyLayoutWords(). A missing HMB block is marked by
// kNoHmbBlock in place of its base, and settings not listed here, such as the scratch range, are
// not carried.
std::vector<uint32_t> layoutWords(const PersonalityControlConfig& config) {
  const HmbBlockConfig& hmb = config.hmb;
  return {kLayoutMagic,   config.controlOffset, config.resetOffset, config.reloadResetMs,
          hmb.present ? hmb.base : kNoHmbBlock, hmb.signature, hmb.capabilities, hmb.registerPageOffset};
}

void applyLayoutWords(const std::vector<uint32_t>& words, PersonalityControlConfig& config) {
  // A list that is too short or has the wrong first word leaves the configuration untouched, and
  // extra words are ignored.
  if (words.size() < kLayoutWordCount || words[0] != kLayoutMagic) return;
  config.controlOffset = words[1];
  config.resetOffset = words[2];
  config.reloadResetMs = words[3];
  config.hmb.present = words[4] != kNoHmbBlock;
  // Without a block the earlier base is kept, so the marker never ends up as an address.
  if (config.hmb.present) config.hmb.base = words[4];
  config.hmb.signature = words[5];
  config.hmb.capabilities = words[6];
  config.hmb.registerPageOffset = words[7];
}

// Offsets 0 and 1 give 0xA7 and 0xB4. The product alone would repeat every 256 bytes; mixing in
// the higher offset bits makes offset 256 give 0xA6, so a misplaced page can be told apart.
uint8_t hmbPatternByte(uint64_t offset) { return static_cast<uint8_t>((offset * 13 + 0xA7) ^ (offset >> 8)); }

class PersonalityControl::Window : public RegisterBlock {
public:
  Window(PersonalityControl& owner, Kind kind) : owner_(owner), kind_(kind) {}
  bool read(uint64_t offset, unsigned width, uint32_t& value) override {
    // Scratch takes accesses of any width because they are just counted; the other ranges insist
    // on 32 bits.
    if (width != 4 && kind_ != Kind::Scratch) return false;
    return owner_.access(kind_, static_cast<uint32_t>(offset), false, value);
  }
  bool write(uint64_t offset, unsigned width, uint32_t value) override {
    if (width != 4 && kind_ != Kind::Scratch) return false;
    return owner_.access(kind_, static_cast<uint32_t>(offset), true, value);
  }

private:
  PersonalityControl& owner_;
  Kind kind_;
};

PersonalityControl::PersonalityControl(const PersonalityControlConfig& config, PciFunction& pci, uint64_t fpgaWindow)
    : config_(config), pci_(pci), fpgaWindow_(fpgaWindow) {
  attach();
}

PersonalityControl::~PersonalityControl() { detach(); }

// Positions come from config_, so a new layout must be in place before this is called.
void PersonalityControl::attach() {
  const auto add = [&](Kind kind, uint32_t offset, uint64_t size) {
    windows_.push_back(std::make_unique<Window>(*this, kind));
    pci_.addRegisterBlock(0, fpgaWindow_ + offset, size, windows_.back().get());
  };
  add(Kind::Control, config_.controlOffset, 4);
  add(Kind::Reset, config_.resetOffset, 4);
  if (config_.scratchSize != 0) add(Kind::Scratch, config_.scratchOffset, config_.scratchSize);
  if (config_.hmb.present) add(Kind::Hmb, config_.hmb.base, kHmbBlockSize);
}

void PersonalityControl::detach() {
  // The PCI function holds raw pointers, so the windows are removed there before being destroyed.
  for (auto& window : windows_) pci_.removeRegisterBlock(window.get());
  windows_.clear();
}

void PersonalityControl::reload(const PersonalityControlConfig& layout) {
  // Blocks are moved with no lock held: the PCI function takes its own.
  detach();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The new layout, not the old one, decides whether the HMB registers and enable states
    // survive.
    const bool keep = layout.hmb.keepsSettingsOnReload;
    config_ = layout;
    // Milliseconds become nanoseconds. The product is made in 64 bits because 32 bits would
    // overflow from 4295 ms on.
    resetUntilNs_ = kalsim::clock::peekNs() + uint64_t(config_.reloadResetMs) * 1000000u;
    if (!keep) {
      std::fill(std::begin(hmbRegs_), std::end(hmbRegs_), 0u);
      regionsEnabled_ = false;
      auxEnabled_ = false;
    }
  }
  attach();
}

void PersonalityControl::setResetHoldMs(uint32_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_.resetHoldMs = ms;
}

bool PersonalityControl::access(Kind kind, uint32_t offset, bool write, uint32_t& value) {
  // hmbAccess() takes mutex_ itself, so this branch has to come before the lock.
  if (kind == Kind::Hmb) return hmbAccess(offset, write, value);
  std::lock_guard<std::mutex> lock(mutex_);
  switch (kind) {
  case Kind::Control:
    if (!write) return false;  // reads back what was written
    // An abort pulse is a 4 directly followed by a 0: the writes 4, 0 count one, 4, 5, 0 none. The
    // test looks at the previous write and so must precede the push.
    if (value == 0 && !controlWrites_.empty() && controlWrites_.back() == 4) ++abortPulses_;
    controlWrites_.push_back(value);
    return false;
  case Kind::Reset:
    if (write) {
      resetWrites_.push_back(value);
      // Each write with bit 0 set restarts the hold time from now. Writing 0 does not end a reset;
      // it ends when the simulated clock reaches the limit.
      if ((value & 1) != 0) resetUntilNs_ = kalsim::clock::peekNs() + uint64_t(config_.resetHoldMs) * 1000000u;
    } else {
      ++resetReads_;
      value = kalsim::clock::peekNs() < resetUntilNs_ ? 1 : 0;
    }
    return true;
  case Kind::Scratch:
    ++(write ? scratchWrites_ : scratchReads_);
    return false;
  default:
    return false;
  }
}

bool PersonalityControl::hmbAccess(uint32_t offset, bool write, uint32_t& value) {
  bool pattern = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const HmbBlockConfig& hmb = config_.hmb;
    if (!write) {
      switch (offset) {
      // Identity registers are answered from the configuration, other offsets with the value last
      // written.
      case kSignature: value = hmb.signature; break;
      case kStrobes: value = (regionsEnabled_ ? kRegionsEnabledBit : 0) | (auxEnabled_ ? kAuxEnabledBit : 0); break;
      case kCapabilities: value = hmb.capabilities; break;
      case kPageOffset: value = hmb.registerPageOffset; break;
      default: value = hmbRegs_[offset / 4]; break;
      }
      return true;
    }
    hmbWrites_.push_back({offset, value});
    if (offset == kStrobes) {
      if (hmb.signature == kRegionSignature) {
        // Disable is applied after enable, so a strobe carrying both leaves the regions off.
        if ((value & kEnableRegions) != 0) pattern = regionsEnabled_ = true;
        if ((value & kDisableRegions) != 0) regionsEnabled_ = false;
        if ((value & kEnableAux) != 0) auxEnabled_ = true;
        if ((value & kDisableAux) != 0) auxEnabled_ = false;
      }
    } else {
      // Writes to the three identity registers are logged but not stored.
      if (offset != kSignature && offset != kCapabilities && offset != kPageOffset) hmbRegs_[offset / 4] = value;
      if (offset == kSingleEnable && hmb.signature == kSingleBufferSignature) {
        // Each write with bit 0 set writes the pattern again, even if the buffer was already
        // enabled. The address registers must be programmed first.
        regionsEnabled_ = (value & 1) != 0;
        pattern = regionsEnabled_;
      }
    }
  }
  // Runs after the lock is released, since writePattern() takes the same non-recursive mutex.
  if (pattern) writePattern();
  return true;
}

// Fills the start of region 0 with the pattern. Address and length are fetched under separate
// locks, and the bus write is made with none held.
void PersonalityControl::writePattern() {
  const uint64_t address = hmbRegionAddress(0);
  uint32_t count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    count = config_.hmb.patternBytes;
  }
  std::vector<uint8_t> bytes(count);
  for (uint32_t i = 0; i < count; ++i) bytes[i] = hmbPatternByte(i);
  // A length of 0 skips the bus and counts as a successful write.
  const bool reached = count == 0 || kalsim::dma::writeBus(address, bytes.data(), count);
  std::lock_guard<std::mutex> lock(mutex_);
  ++(reached ? patternWrites_ : patternFaults_);
}

std::vector<uint32_t> PersonalityControl::controlWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return controlWrites_;
}

uint32_t PersonalityControl::abortPulses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return abortPulses_;
}

std::vector<uint32_t> PersonalityControl::resetWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resetWrites_;
}

uint64_t PersonalityControl::resetReads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resetReads_;
}

// Unlike a driver's read of the reset register, this does not add to resetReads_.
bool PersonalityControl::inReset() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kalsim::clock::peekNs() < resetUntilNs_;
}

uint64_t PersonalityControl::scratchWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return scratchWrites_;
}

uint64_t PersonalityControl::scratchReads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return scratchReads_;
}

void PersonalityControl::clearCounts() {
  std::lock_guard<std::mutex> lock(mutex_);
  // This also forgets a preceding 4, so a 0 written next is not counted as an abort pulse. The HMB
  // log has its own clear.
  controlWrites_.clear();
  resetWrites_.clear();
  abortPulses_ = 0;
  resetReads_ = scratchWrites_ = scratchReads_ = 0;
}

std::vector<PersonalityControl::HmbWrite> PersonalityControl::hmbWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hmbWrites_;
}

void PersonalityControl::clearHmbWrites() {
  std::lock_guard<std::mutex> lock(mutex_);
  hmbWrites_.clear();
}

bool PersonalityControl::hmbRegionsEnabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return regionsEnabled_;
}

bool PersonalityControl::hmbAuxEnabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return auxEnabled_;
}

// Returns 0 for a region that does not exist in the configured scheme. The single-buffer scheme
// has just region 0.
uint64_t PersonalityControl::hmbRegionAddress(uint32_t region) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (config_.hmb.signature == kSingleBufferSignature) {
    return region == 0 ? (uint64_t(hmbRegs_[kSingleHigh / 4]) << 32) | hmbRegs_[kSingleLow / 4] : 0;
  }
  if (region >= 32) return 0;
  // Region entries are 16 bytes apart with the low address half first: region 2 starts at 0x120,
  // which is word 72, and its high half is word 73.
  const uint32_t at = (kRegionBase + 16 * region) / 4;
  return (uint64_t(hmbRegs_[at + 1]) << 32) | hmbRegs_[at];
}

uint64_t PersonalityControl::hmbAuxAddress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return (uint64_t(hmbRegs_[kAuxHigh / 4]) << 32) | hmbRegs_[kAuxLow / 4];
}

// This is the count as the driver wrote it; hmbRegionAddress() does not use it as a limit.
uint32_t PersonalityControl::hmbRegionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hmbRegs_[kRegionCount / 4];
}

uint32_t PersonalityControl::hmbPatternWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return patternWrites_;
}

uint32_t PersonalityControl::hmbPatternFaults() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return patternFaults_;
}

} // namespace board::fpga
