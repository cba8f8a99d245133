/*
 * Models three sets of clock registers in BAR 0: a read-only identity, a reference clock select,
 * and an FPGA clocking status and control pair. The register blocks hold no lock of their own;
 * they work on the owner's state under its mutex, and lmkWord and the functions ending in Locked
 * expect the caller to hold it. A set control sequence starts a lock, and each status read then
 * works out from simulated time whether the lock is in effect. Ready and rearm writes to the
 * status register change flags that show only while locked. The setters inject faults through the
 * stored configuration.
 */
#include "board/basecard_clock.h"

#include <cstring>

#include "board/basecard_registers.h"
#include "kalsim/kalsim.h"
#include "register_window.h"

namespace board {

namespace {

constexpr uint32_t kSelectKept = 0x30F;
// The strobe lies outside kSelectKept, so it is counted but never reads back: writing 0x31F stores
// 0x30F and adds one strobe.
constexpr uint32_t kSelectStrobe = 1u << 4;
constexpr uint32_t kSyncDisable = 0x144;

constexpr uint32_t kLockedBits = (1u << 1) | (1u << 2);
constexpr uint32_t kLossBit = 1u << 8;
constexpr uint32_t kReadyPulse = 1u << 11;
constexpr uint32_t kArmedFlags = (1u << 16) | (1u << 17) | (1u << 18);
constexpr uint32_t kLockFlag = 1u << 17;
constexpr uint32_t kReadyBit = 1u << 19;
constexpr uint32_t kFixedBits = (1u << 28) | (1u << 29);
// Status bits that the model works out itself. They are masked out of every stored status write,
// so software cannot fake a lock by writing the lock bits.
constexpr uint32_t kOwnedBits = kLockedBits | kLossBit | kReadyPulse | kArmedFlags | kReadyBit | kFixedBits;

} // namespace

// The identity registers 0x004-0x006: read-only.
class BasecardClock::Lmk : public RegisterBlock {
public:
  explicit Lmk(BasecardClock& owner) : owner_(owner) {}
  bool read(uint64_t offset, unsigned width, uint32_t& value) override {
    if (!wholeWord(offset, width)) return false;
    std::lock_guard<std::mutex> guard(owner_.lock_);
    // Configured values override the identifiers given to the constructor. The product is split
    // over two words, high byte first: 0x1234 reads as 0x12, then 0x34, then the revision.
    const uint16_t product = owner_.config_.lmkProductId.value_or(owner_.productId_);
    const uint8_t revision = owner_.config_.lmkRevision.value_or(owner_.revision_);
    switch (offset / 4) {
    case 0: value = product >> 8; break;
    case 1: value = product & 0xFF; break;
    default: value = revision; break;
    }
    return true;
  }
  // The value is dropped, so the identity stays as configured; only the access check decides the
  // result.
  bool write(uint64_t offset, unsigned width, uint32_t) override { return wholeWord(offset, width); }

private:
  BasecardClock& owner_;
};

// The reference clock select.
class BasecardClock::ClockingControl : public RegisterBlock {
public:
  explicit ClockingControl(BasecardClock& owner) : owner_(owner) {}
  bool read(uint64_t offset, unsigned width, uint32_t& value) override {
    if (!wholeWord(offset, width)) return false;
    std::lock_guard<std::mutex> guard(owner_.lock_);
    value = select_;
    return true;
  }
  bool write(uint64_t offset, unsigned width, uint32_t value) override {
    if (!wholeWord(offset, width)) return false;
    std::lock_guard<std::mutex> guard(owner_.lock_);
    select_ = value & kSelectKept;
    if (value & kSelectStrobe) ++owner_.selectStrobes_;
    return true;
  }

private:
  BasecardClock& owner_;
  uint32_t select_ = 0;
};

// The FPGA clocking status (+0) and control (+4).
class BasecardClock::FpgaClocking : public RegisterBlock {
public:
  explicit FpgaClocking(BasecardClock& owner) : owner_(owner) {}
  bool read(uint64_t offset, unsigned width, uint32_t& value) override {
    if (!wholeWord(offset, width)) return false;
    std::lock_guard<std::mutex> guard(owner_.lock_);
    value = offset == 0 ? owner_.statusLocked() : owner_.control_;
    return true;
  }
  bool write(uint64_t offset, unsigned width, uint32_t value) override {
    if (!wholeWord(offset, width)) return false;
    std::lock_guard<std::mutex> guard(owner_.lock_);
    BasecardClock& o = owner_;
    if (offset == 0) {
      // Bits the model does not own are kept and read back as written.
      o.stored_ = value & ~kOwnedBits;
      if (value & kReadyPulse) {
        ++o.readyPulses_;
        // The ready bit sticks only if the clocks are locked at the moment of the pulse. A pulse
        // sent before the lock delay has passed is counted but leaves no mark, so it has to be
        // repeated.
        if ((o.statusLocked() & kLockedBits) == kLockedBits) o.flags_ |= kReadyBit;
      }
      // Any one of the three armed bits is enough to rearm all of them.
      if (value & kArmedFlags) o.rearmLocked();
      return true;
    }
    // The old value is needed below, because a lock depends on the transition and not just on the
    // new value.
    const uint32_t previous = o.control_;
    o.control_ = value;
    // Only 0x202 followed directly by 0x20 starts a lock, and only while the low byte of LMK word
    // 0x144 is 0xFF. Writing 0x20 after any other value leaves the lock state as it was. The 0x202
    // step itself has bits 5, 12 and 13 clear, so it first drops an earlier lock.
    if (previous == 0x202 && value == 0x20 && (o.lmkWord(kSyncDisable) & 0xFF) == 0xFF &&
        !o.config_.fpgaClocksNeverLock) {
      o.lockLocked();
    } else if ((value & 0x20) == 0 && (value & 0x3000) == 0) {
      // The transceiver side's resets (bits 12 and 13, the JESD bring-up's) leave the clocks locked.
      o.locked_ = false;
      o.flags_ = 0;
    }
    return true;
  }

private:
  BasecardClock& owner_;
};

BasecardClock::BasecardClock(PciFunction& pci, BasecardRegisters& registers, const BasecardClockConfig& config,
                             uint16_t productId, uint8_t revision)
    : pci_(pci), registers_(registers), config_(config), productId_(productId), revision_(revision),
      lmk_(std::make_unique<Lmk>(*this)), clocking_(std::make_unique<ClockingControl>(*this)),
      fpga_(std::make_unique<FpgaClocking>(*this)) {
  // Byte offset 0x10 is word 4 of the chip's area, since each chip register takes one 32-bit word.
  pci_.addRegisterBlock(0, kRegisterWindow + kLmk + 0x10, 0xC, lmk_.get());
  pci_.addRegisterBlock(0, kRegisterWindow + kReferenceClockSelect, 4, clocking_.get());
  pci_.addRegisterBlock(0, kRegisterWindow + kClockingStatus, 8, fpga_.get());
  // The lock detector's address belongs to a cell of BasecardRegisters, so the settled time is
  // placed there as the value software reads.
  registers_.setReadSide(kLockDetector, config_.settledTime);
}

// The PCI function holds plain pointers to the blocks, so they are withdrawn before the unique
// pointers free them.
BasecardClock::~BasecardClock() {
  pci_.removeRegisterBlock(fpga_.get());
  pci_.removeRegisterBlock(clocking_.get());
  pci_.removeRegisterBlock(lmk_.get());
}

// Reads the chip register from BAR memory, where software's writes to it land; register 0x144 lies
// 0x510 bytes into the chip's area.
uint32_t BasecardClock::lmkWord(uint32_t chip) const {
  uint32_t word = 0;
  std::memcpy(&word, pci_.bar0() + kRegisterWindow + kLmk + 4 * chip, sizeof word);
  return word;
}

// No event marks the end of the lock delay; the time is compared on each call. With a 100 ns delay
// started at 1000, the lock bits appear from 1100 on. The loss bit shows even without a lock,
// while the armed and ready flags stay hidden until then.
uint32_t BasecardClock::statusLocked() const {
  const bool locked = locked_ && kalsim::clock::peekNs() >= lockedAt_;
  uint32_t value = (stored_ & ~kOwnedBits) | (config_.clockingStatusFixed & kFixedBits) | (flags_ & kLossBit);
  if (locked) value |= kLockedBits | (flags_ & (kArmedFlags | kReadyBit));
  return value;
}

void BasecardClock::lockLocked() {
  locked_ = true;
  lockedAt_ = kalsim::clock::peekNs() + config_.fpgaLockDelayNs;
  // Assigning rather than merging clears an earlier loss, the ready bit and bit 16, which only a
  // rearm sets. With fpgaLockLost the flags go from 0x60000 to 0x40100.
  flags_ = (1u << 17) | (1u << 18);
  ++locks_;
  if (config_.fpgaLockLost) flags_ = (flags_ | kLossBit) & ~kLockFlag;
}

void BasecardClock::rearmLocked() {
  // The loss is cleared even when nothing is locked, but the armed flags need a lock that has at
  // least been started.
  flags_ &= ~kLossBit;
  if (!locked_) return;
  flags_ |= kArmedFlags;
  if (config_.fpgaLockLost) flags_ = (flags_ | kLossBit) & ~kLockFlag;
}

void BasecardClock::setSettledTime(uint16_t time) {
  std::lock_guard<std::mutex> guard(lock_);
  config_.settledTime = time;
  // The clock's mutex is held while setReadSide takes the cells' mutex, so code holding the latter
  // must not call into the clock.
  registers_.setReadSide(kLockDetector, time);
}

// Checked only when a lock would start; clocks that are already locked stay locked.
void BasecardClock::setFpgaClocksNeverLock(bool never) {
  std::lock_guard<std::mutex> guard(lock_);
  config_.fpgaClocksNeverLock = never;
}

// Takes effect at the next lock or rearm, unlike loseFpgaLock, which changes the flags at once.
void BasecardClock::setFpgaLockLost(bool lost) {
  std::lock_guard<std::mutex> guard(lock_);
  config_.fpgaLockLost = lost;
}

void BasecardClock::setClockingStatusFixed(uint32_t bits) {
  std::lock_guard<std::mutex> guard(lock_);
  config_.clockingStatusFixed = bits;
}

void BasecardClock::loseFpgaLock() {
  std::lock_guard<std::mutex> guard(lock_);
  flags_ = (flags_ | kLossBit) & ~kLockFlag;
}

// Returns the FPGA side to its unlocked state. The counters, the configuration and the reference
// clock select are kept.
void BasecardClock::resetFpga() {
  std::lock_guard<std::mutex> guard(lock_);
  control_ = 0;
  stored_ = 0;
  locked_ = false;
  flags_ = 0;
}

bool BasecardClock::fpgaLocked() const {
  std::lock_guard<std::mutex> guard(lock_);
  return (statusLocked() & kLockedBits) == kLockedBits;
}

uint32_t BasecardClock::clockingStatus() const {
  std::lock_guard<std::mutex> guard(lock_);
  return statusLocked();
}

uint64_t BasecardClock::selectStrobes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return selectStrobes_;
}

uint64_t BasecardClock::readyPulses() const {
  std::lock_guard<std::mutex> guard(lock_);
  return readyPulses_;
}

uint64_t BasecardClock::locks() const {
  std::lock_guard<std::mutex> guard(lock_);
  return locks_;
}

} // namespace board
