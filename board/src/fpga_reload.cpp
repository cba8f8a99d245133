/*
 * Simulates an FPGA that drops off the bus, reloads its bitstream and comes back with its
 * registers at power-on values. A reload starts in begin(), called directly or through a warm
 * boot, which notes what will come back and when, and marks the bridge gone. No timer ends it: the
 * next call of absent(), from a bridge register access or the PCI presence check, sees that the
 * time has passed and runs completeLocked(). One recursive mutex guards the state, because
 * register handlers hold it while they call methods that lock it again.
 */
#include "board/fpga_reload.h"

#include <cstring>

#include "board/bridge.h"
#include "board/cpld.h"
#include "board/dma_engine.h"
#include "board/nor_flash.h"
#include "kalsim/kalsim.h"
#include "bitstream_words.h"
#include "register_window.h"

namespace board {
namespace {

// Bridge registers the driver configures.
constexpr uint32_t kIdentity = 0x00, kState = 0x58, kTimerControl = 0x90, kLinkControl = 0xA4, kWindow0 = 0x100,
                   kWindow1 = 0x104, kRegister184 = 0x184;
// Warm-boot registers, offsets in the private block.
constexpr uint32_t kStartAddress = 0x100, kTimer = 0x104, kGo = 0x108;

// A raw-form bitstream at a flash address: padding and the bus-width pattern up to the sync word
// within its first words; the tag, when the frame data carries one.
constexpr uint32_t kLookedAtWords = 64;

uint32_t bigEndian(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// One 32-bit register of the reload's, attached at its BAR offset.
class FpgaRegister final : public RegisterBlock {
public:
  // The two handlers are plain function pointers, so the lambdas passed in must capture nothing;
  // they get the reload and the key as arguments instead.
  FpgaRegister(PciFunction& pci, FpgaReload& reload, uint64_t barOffset, uint32_t key,
               bool (*read)(FpgaReload&, uint32_t, uint32_t&), bool (*write)(FpgaReload&, uint32_t, uint32_t))
      : pci_(pci), reload_(reload), key_(key), read_(read), write_(write) {
    pci_.addRegisterBlock(0, barOffset, 4, this);
  }
  ~FpgaRegister() override { pci_.removeRegisterBlock(this); }
  // Only a whole 32-bit access at offset 0 reaches the handler. Other accesses return false, the
  // same answer a handler gives to leave the access to the storage behind the BAR.
  bool read(uint64_t offset, unsigned width, uint32_t& value) override {
    return width == 4 && offset == 0 && read_(reload_, key_, value);
  }
  bool write(uint64_t offset, unsigned width, uint32_t value) override {
    return width == 4 && offset == 0 && write_(reload_, key_, value);
  }

private:
  PciFunction& pci_;
  FpgaReload& reload_;
  uint32_t key_;
  bool (*read_)(FpgaReload&, uint32_t, uint32_t&);
  bool (*write_)(FpgaReload&, uint32_t, uint32_t);
};

} // namespace

// The classes FpgaReload declares hold this file's registers. Only this file defines them, so the
// warning that a class of external linkage uses a type of an anonymous namespace (raised once the
// file is compiled as part of a batch) does not apply here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

// The registers a reload resets, with their values.
class FpgaReload::BridgeControl {
public:
  uint32_t identity = kIdentityValue;
  uint32_t state = kBridgeReadyState;
  uint32_t timerControl = 0;
  uint32_t linkControl = kLinkControlPowerOn;
  uint32_t window0 = 0, window1 = 0, register184 = 0;
  std::vector<std::unique_ptr<FpgaRegister>> registers;

  // Finds the writable registers only. Identity and state give nullptr, which the write handler
  // uses to drop writes to them, so the read handler must deal with those two before it
  // dereferences the result.
  uint32_t* word(uint32_t offset) {
    switch (offset) {
    case kTimerControl: return &timerControl;
    case kLinkControl: return &linkControl;
    case kWindow0: return &window0;
    case kWindow1: return &window1;
    case kRegister184: return &register184;
    default: return nullptr;
    }
  }
  // Leaves identity as it is, so a value set by setBridgeIdentity() or by the wrong-identity
  // option outlasts later reloads.
  void powerOn() {
    state = kBridgeReadyState;
    timerControl = 0;
    linkControl = kLinkControlPowerOn;
    window0 = window1 = register184 = 0;
  }
};

class FpgaReload::WarmBootRegisters {
public:
  uint32_t startAddress = 0;
  uint32_t timer = 0;
  std::vector<std::unique_ptr<FpgaRegister>> registers;
};

class FpgaReload::InterruptStatus {
public:
  uint32_t causes = 0;
  std::unique_ptr<FpgaRegister> reg;
};

#pragma GCC diagnostic pop

FpgaReload::FpgaReload(PciFunction& pci, Bridge& bridge, DmaEngine& dma, IdentityRegisters& identities,
                       NorFlash& flash, const ReloadConfig& config, uint32_t powerOnVersion,
                       uint32_t powerOnOldestCompatibleVersion)
    : pci_(pci), bridge_(bridge), dma_(dma), identities_(identities), flash_(flash), config_(config),
      powerOnVersion_(powerOnVersion), powerOnOldest_(powerOnOldestCompatibleVersion), version_(powerOnVersion),
      oldest_(powerOnOldestCompatibleVersion), bridgeControl_(std::make_unique<BridgeControl>()),
      warmBootRegisters_(std::make_unique<WarmBootRegisters>()), interruptStatus_(std::make_unique<InterruptStatus>()) {
  const auto bridgeRead = [](FpgaReload& self, uint32_t offset, uint32_t& value) {
    std::lock_guard<std::recursive_mutex> lock(self.mutex_);
    // Called for its side effect: a reload whose time is up completes here, so the read below sees
    // the fresh values and not all ones.
    self.absent();
    BridgeControl& control = *self.bridgeControl_;
    if (offset == kIdentity) {
      value = self.inProgress_ ? kAllOnes : control.identity;
    } else if (offset == kState) {
      value = self.inProgress_ ? kAllOnes : control.state;
    } else {
      value = self.inProgress_ ? kAllOnes : *control.word(offset);
    }
    return true;
  };
  const auto bridgeWrite = [](FpgaReload& self, uint32_t offset, uint32_t value) {
    std::lock_guard<std::recursive_mutex> lock(self.mutex_);
    self.absent();
    uint32_t* word = self.bridgeControl_->word(offset);
    if (word == nullptr || self.inProgress_) return true; // identity and state are read-only
    *word = value;
    // Reached only for accepted writes, so the log leaves out those dropped during a reload.
    if (offset == kLinkControl) self.linkControlWrites_.push_back(value);
    return true;
  };
  for (uint32_t offset : {kIdentity, kState, kTimerControl, kLinkControl, kWindow0, kWindow1, kRegister184}) {
    bridgeControl_->registers.push_back(
        std::make_unique<FpgaRegister>(pci_, *this, offset, offset, bridgeRead, bridgeWrite));
  }

  // Reading the go register is what triggers the warm boot. The read itself still succeeds with 0,
  // even when no image is found.
  const auto warmBootRead = [](FpgaReload& self, uint32_t offset, uint32_t& value) {
    if (offset != kGo) return false; // the others read back from storage
    value = 0;
    self.warmBootFromRegisters();
    return true;
  };
  // Keeps a copy of the start address and timer for the next warm boot. A write to the go register
  // changes nothing here.
  const auto warmBootWrite = [](FpgaReload& self, uint32_t offset, uint32_t value) {
    std::lock_guard<std::recursive_mutex> lock(self.mutex_);
    if (offset == kStartAddress) self.warmBootRegisters_->startAddress = value;
    if (offset == kTimer) self.warmBootRegisters_->timer = value;
    return false; // the value lands in storage as well
  };
  for (uint32_t offset : {kStartAddress, kTimer, kGo}) {
    warmBootRegisters_->registers.push_back(std::make_unique<FpgaRegister>(
        pci_, *this, kRegisterWindow + kPrivateBlockBus + offset, offset, warmBootRead, warmBootWrite));
  }

  const auto statusRead = [](FpgaReload& self, uint32_t, uint32_t& value) {
    std::lock_guard<std::recursive_mutex> lock(self.mutex_);
    value = self.interruptStatus_->causes;
    return true;
  };
  const auto statusWrite = [](FpgaReload& self, uint32_t, uint32_t value) {
    std::lock_guard<std::recursive_mutex> lock(self.mutex_);
    // Write one to clear: with causes 0x5, writing 0x4 leaves 0x1, and writing 0 changes nothing.
    self.interruptStatus_->causes &= ~value;
    return true;
  };
  interruptStatus_->reg = std::make_unique<FpgaRegister>(pci_, *this, kRegisterWindow + kInterruptStatusBus, 0,
                                                         statusRead, statusWrite);
  // Each presence check may therefore also complete a reload that is due.
  pci_.setPresence([this] { return !absent(); });
}

// The presence callback holds this object's pointer, so it has to be removed before the object is
// gone.
FpgaReload::~FpgaReload() { pci_.setPresence(nullptr); }

void FpgaReload::setCpld(Cpld* cpld) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  cpld_ = cpld;
}

void FpgaReload::setPersonalityListener(std::function<void(const TagPersonality*)> listener) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  personalityListener_ = std::move(listener);
}

// Starts a reload, or replaces the one under way: the pending values are overwritten and the
// return time moves. started_ then counts both while completed_ will count one.
void FpgaReload::begin(uint32_t version, uint32_t oldestCompatibleVersion, const std::string& cause,
                       const TagPersonality* personality) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  pendingHasPersonality_ = personality != nullptr;
  // Copied, because the caller's personality may no longer exist when the reload completes.
  pendingPersonality_ = personality != nullptr ? *personality : TagPersonality{};
  inProgress_ = true;
  ++started_;
  cause_ = cause;
  pendingVersion_ = version;
  pendingOldest_ = oldestCompatibleVersion;
  // Widened before multiplying, since in 32 bits anything above 4294 ms would overflow. An absence
  // of 100 ms adds 100000000 ns.
  backAtNs_ = kalsim::clock::peekNs() + uint64_t(config_.absentMs) * 1000000u;
  bridge_.setGone(true);
}

// Tells whether the FPGA is off the bus, and completes the reload once the clock has reached
// backAtNs_. With neverReturns set it stays absent whatever the clock says; clearing that option
// lets the next call complete an overdue reload.
bool FpgaReload::absent() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!inProgress_) return false;
  if (config_.neverReturns || kalsim::clock::peekNs() < backAtNs_) return true;
  completeLocked();
  return false;
}

// Brings the FPGA back; the caller must hold mutex_. Pending versions become current, and what the
// reload wipes is reset here, including the bridge, DMA engine and CPLD.
void FpgaReload::completeLocked() {
  // Cleared first, so that if anything called below asks absent() on this thread, it returns at
  // once and does not complete the reload a second time.
  inProgress_ = false;
  ++completed_;
  version_ = pendingVersion_;
  oldest_ = pendingOldest_;
  bridgeControl_->powerOn();
  if (config_.wrongIdentity) bridgeControl_->identity = kWrongIdentityValue;
  // Counts reloads that lost at least one pending cause, not the number of cause bits lost.
  if (interruptStatus_->causes != 0) ++causesWiped_;
  interruptStatus_->causes = 0;
  if (!config_.keepsScratch) std::memset(pci_.bar0() + kRegisterWindow + kScratchBus, 0, 4);
  pci_.resetConfigSpace();
  bridge_.resetWindow();
  bridge_.resetInterruptController();
  // The bridge is reset while it is still marked gone and is released only afterwards.
  bridge_.setGone(false);
  dma_.reset();
  identities_.setFpgaVersions(version_, oldest_);
  bridge_.setFpgaVersion(version_);
  if (cpld_ != nullptr) cpld_->reset();
  // Called on each completion, with nullptr when the new image brought no personality. The pointer
  // refers to a member that the next begin() overwrites, so a listener that needs it later must
  // copy it.
  if (personalityListener_) personalityListener_(pendingHasPersonality_ ? &pendingPersonality_ : nullptr);
}

void FpgaReload::warmBootFromRegisters() {
  uint32_t address = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    address = warmBootRegisters_->startAddress;
  }
  // The register holds half the byte address: 0x00100000 starts the image at flash byte
  // 0x00200000.
  warmBoot(static_cast<uint32_t>(uint64_t(address) * 2));
}

// Records the attempt whether or not an image is there, and starts a reload only when one is
// found. Otherwise the FPGA stays present with its current versions.
void FpgaReload::warmBoot(uint32_t flashAddress) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  WarmBoot boot;
  boot.timer = warmBootRegisters_->timer;
  boot.startAddress = warmBootRegisters_->startAddress;
  boot.flashAddress = flashAddress;
  // These stand when the image carries no tag, so an untagged image comes back with the power-on
  // versions.
  uint32_t version = powerOnVersion_, oldest = powerOnOldest_;
  boot.imageFound = flashImageAt(flashAddress, version, oldest);
  warmBoots_.push_back(boot);
  if (boot.imageFound) begin(version, oldest, "warm boot from flash");
}

// Checks the first 64 words for an image. Padding of all ones may precede the bus-width words, at
// least one of which must come before the sync word; any other word before sync means no image.
// version and oldest change only if a tag is found.
bool FpgaReload::flashImageAt(uint32_t address, uint32_t& version, uint32_t& oldest) const {
  // The sum is made in 64 bits so that an address near the top of the range cannot wrap and pass
  // the check. Fewer than 256 bytes left counts as no image.
  if (uint64_t(address) + 4 * kLookedAtWords > flash_.size()) return false;
  const std::vector<uint8_t> head = flash_.peek(address, 4 * kLookedAtWords);
  bool busWidth = false;
  for (uint32_t i = 0; i < kLookedAtWords; ++i) {
    const uint32_t word = bigEndian(&head[4 * i]);
    if (word == 0x000000BBu || word == 0x11220044u) {
      busWidth = true;
    } else if (word == kSync) {
      if (!busWidth) return false;
      // The tag, when the frame-data packet (a type-2 header after the type-1 one) starts with it.
      for (uint32_t j = i + 1; j + 4 < kLookedAtWords; ++j) {
        // The top three bits give the packet type: 0x50000000 >> 29 is 2. With that header at word
        // j, the tag magic is at j + 1, the version at j + 3 and the oldest compatible version at
        // j + 4.
        if ((bigEndian(&head[4 * j]) >> 29) == 2 && bigEndian(&head[4 * (j + 1)]) == kTagMagic) {
          version = bigEndian(&head[4 * (j + 3)]);
          oldest = bigEndian(&head[4 * (j + 4)]);
          break;
        }
      }
      return true;
    } else if (word != kAllOnes) {
      return false;
    }
  }
  return false;
}

void FpgaReload::injectShutdown(uint32_t causes) {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    interruptStatus_->causes |= causes;
  }
  // Raised after the causes are set, so a handler that reads the status finds them, and outside
  // the lock, so mutex_ is not held while the bridge acts on it.
  bridge_.raiseShutdown();
}

// Affects the next begin(); a reload already under way keeps the return time it computed.
void FpgaReload::setAbsentMs(uint32_t ms) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  config_.absentMs = ms;
}

void FpgaReload::setNeverReturns(bool never) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  config_.neverReturns = never;
}

void FpgaReload::setKeepsScratch(bool keeps) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  config_.keepsScratch = keeps;
}

void FpgaReload::setWrongIdentity(bool wrong) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  config_.wrongIdentity = wrong;
}

// Lasts until the next completed reload, where powerOn() puts the ready state back.
void FpgaReload::setBridgeState(uint32_t state) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  bridgeControl_->state = state;
}

void FpgaReload::setBridgeIdentity(uint32_t value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  bridgeControl_->identity = value;
}

uint32_t FpgaReload::reloads() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return completed_;
}

uint32_t FpgaReload::reloadsStarted() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return started_;
}

// Reports the flag without looking at the clock. It can stay true after the absence is over, until
// something calls absent().
bool FpgaReload::inProgress() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return inProgress_;
}

std::string FpgaReload::lastCause() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return cause_;
}

std::vector<WarmBoot> FpgaReload::warmBoots() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return warmBoots_;
}

uint32_t FpgaReload::interruptStatus() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return interruptStatus_->causes;
}

uint32_t FpgaReload::causesWiped() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return causesWiped_;
}

// Reads the kept value directly, so it neither completes a reload nor turns to all ones during
// one. Offsets that word() does not know, identity and state among them, give 0.
uint32_t FpgaReload::bridgeRegister(uint32_t offset) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const uint32_t* word = bridgeControl_->word(offset);
  return word != nullptr ? *word : 0;
}

std::vector<uint32_t> FpgaReload::linkControlWrites() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return linkControlWrites_;
}

void FpgaReload::clearLinkControlWrites() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  linkControlWrites_.clear();
}

uint32_t FpgaReload::fpgaVersion() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return version_;
}

uint32_t FpgaReload::fpgaOldestCompatibleVersion() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return oldest_;
}

} // namespace board
