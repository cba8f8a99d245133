/*
 * Models the JESD transceiver control block as an array of 32-bit words in BAR 0. A bus access
 * becomes byte lanes of one word; writes store through storeWithPulses and then trigger side
 * effects, while reads lay the model's live status over the stored bits. Completed reset pairs
 * mark the lanes done, and a sync request then decides whether the links come up. One lock guards
 * this state, and readLocked, writeLocked, resetWrite and sysrefEvent expect the caller to hold
 * it.
 */
#include "board/transceiver_control.h"

#include "pulse_word.h"

namespace board {

namespace {

// The write-one pulse bits of each word of the block (word index = register offset / 4).
constexpr uint32_t pulseMaskOf(uint32_t index) {
  switch (index * 4) {
  case 0x00: return 0x00010000; // QPLL clear-sticky
  case 0x10: return 0x00010000; // CPLL control 3
  case 0x4C: return 0x00000001; // receiver LPM update strobe
  case 0x60: return 0x00000003; // transmitter pulses
  case 0x6C: return 0x40000000; // LMK sync request
  case 0x74: return 0x00000310; // test control
  default: return 0;
  }
}

constexpr uint32_t kTxReset = 0x20 / 4;
constexpr uint32_t kRxReset = 0x24 / 4;
constexpr uint32_t kReceiver = 0x40 / 4;
constexpr uint32_t kTransmitter = 0x60 / 4;
constexpr uint32_t kLmkSync = 0x6C / 4;
constexpr uint32_t kCapture = 0x78 / 4;
constexpr uint32_t kLanesDone = 0xFu << 16;
constexpr uint32_t kResetStatus = 0xFFu << 16;
constexpr uint32_t kTxLinkBit = 1u << 10;
constexpr uint32_t kReceiverLinked = (1u << 2) | (1u << 3) | (1u << 4);
constexpr uint32_t kReceiverError = 1u << 21;

// The bits a block reports itself, per word.
constexpr uint32_t statusMaskOf(uint32_t index) {
  // storeWithPulses gets these as its fixed bits, so writing 1 to one leaves the stored word
  // unchanged there.
  switch (index) {
  case 0: return TransceiverControl::kQPllLockBits | TransceiverControl::kQPllStickyBits;
  case kTxReset:
  case kRxReset: return kResetStatus;
  case kReceiver: return kReceiverLinked | kReceiverError;
  case kTransmitter: return kTxLinkBit;
  default: return 0;
  }
}

} // namespace

// The block as the BAR sees it: accesses of 8, 16 and 32 bits on their natural alignment, each a
// byte lane view of one 32-bit register.
class TransceiverControl::Block : public RegisterBlock {
public:
  explicit Block(TransceiverControl& model) : model_(model) {}

  bool read(uint64_t offset, unsigned width, uint32_t& value) override {
    const uint32_t lanes = lanesOf(offset, width);
    if (lanes == 0 || offset >= kWords * 4) return false;
    std::lock_guard<std::mutex> guard(model_.lock_);
    // A 16-bit read at offset 2 takes lanes 0xFFFF0000 and shifts right by 16, so the value
    // arrives in the low bits.
    value = (model_.readLocked(static_cast<uint32_t>(offset / 4)) & lanes) >> (8 * (offset % 4));
    return true;
  }
  bool write(uint64_t offset, unsigned width, uint32_t value) override {
    const uint32_t lanes = lanesOf(offset, width);
    if (lanes == 0 || offset >= kWords * 4) return false;
    std::lock_guard<std::mutex> guard(model_.lock_);
    model_.writeLocked(static_cast<uint32_t>(offset / 4), value << (8 * (offset % 4)), lanes);
    return true;
  }

private:
  TransceiverControl& model_;
};

// stickyAtPowerOn_ copies sticky_, so sticky_ must be declared before it. The block is registered
// last, once the state it reads is set up.
TransceiverControl::TransceiverControl(PciFunction& pci, const TransceiverConfig& config)
    : config_(config), pci_(pci), qpllLocks_(config.qpllLocks), sticky_(config.stickyRaised & kQPllStickyBits),
      stickyAtPowerOn_(sticky_), block_(std::make_unique<Block>(*this)) {
  pci_.addRegisterBlock(0, kRegisterWindow + kBusBase, kWords * 4, block_.get());
}

TransceiverControl::~TransceiverControl() { pci_.removeRegisterBlock(block_.get()); }

uint32_t TransceiverControl::readLocked(uint32_t index) const {
  uint32_t value = stored_[index];
  if (index == 0) {
    // Each QPLL has a nibble: bit 0 is its reset, bit 1 its lock. For k = 2 a set bit 8 hides the
    // lock at bit 9.
    for (uint32_t k = 0; k < 4; ++k) {
      const bool inReset = (value >> (4 * k)) & 1;
      if (!inReset && ((qpllLocks_ >> k) & 1)) value |= 2u << (4 * k);
    }
    value |= sticky_;
  }
  if (index == kTxReset && tx_.done) value |= kLanesDone;
  if (index == kRxReset && rx_.done) value |= kLanesDone;
  if (index == kTransmitter && txLink_) value |= kTxLinkBit;
  if (index == kReceiver) {
    // Bit 1 only masks the link bits on reads; rxLink_ itself stays as it was.
    if (rxLink_ && (value & 0x2) == 0) value |= kReceiverLinked;
    if (config_.receiverErrorStuck) value |= kReceiverError;
  }
  return value;
}

// Counts a pair when 0x20 follows 0x10. With pairsNeeded 2 the first pair leaves done false and
// the second sets it; with 0 it never completes. A write holding both bits counts as a new start,
// and a 0x20 with no start before it is ignored.
void TransceiverControl::resetWrite(Reset& reset, uint32_t value, uint32_t pairsNeeded) {
  if (value & 0x10) {
    // A new reset: the lanes and both links go down.
    reset.started = true;
    reset.done = false;
    txLink_ = false;
    rxLink_ = false;
    return;
  }
  if ((value & 0x20) && reset.started) {
    reset.started = false;
    ++reset.pairs;
    reset.done = pairsNeeded != 0 && reset.pairs >= pairsNeeded;
  }
}

// Each event decides the links anew, so an invalid one takes them down. With top 1, high 0x0A and
// low 0x05 the compared bits of the capture word must match 0x010A0500. sysrefCheck_ runs last,
// only if the rest holds, and under lock_, so it must not call this object's locking methods.
void TransceiverControl::sysrefEvent() {
  ++sysrefEvents_;
  const uint32_t capture = stored_[kCapture];
  const bool captureSet = ((capture >> 24) & 0xF) == (config_.sysrefCaptureTop & 0xF) &&
                          ((capture >> 16) & 0x1F) == (captureHigh_ & 0x1F) &&
                          ((capture >> 8) & 0x1F) == (captureLow_ & 0x1F);
  const bool valid = tx_.done && rx_.done && captureSet && sysrefCheck_ && sysrefCheck_();
  if (valid) ++validSysrefEvents_;
  const bool up = valid && !config_.linksIgnoreSysref;
  // Bit 12 is sampled here: setting it later raises no link until the next valid event.
  txLink_ = up && (stored_[kTransmitter] & (1u << 12)) != 0;
  rxLink_ = up;
}

void TransceiverControl::writeLocked(uint32_t index, uint32_t value, uint32_t lanes) {
  storeWithPulses(stored_[index], value, lanes, pulseMaskOf(index), statusMaskOf(index), pulseCounts_[index]);
  // Masking with lanes keeps a byte write from acting on bits outside the bytes it carries.
  if (index == 0 && (value & lanes & 0x10000)) sticky_ = 0;
  if (index == kTxReset) resetWrite(tx_, value & lanes, config_.txResetPairs);
  if (index == kRxReset) resetWrite(rx_, value & lanes, config_.rxResetPairs);
  if (index == kLmkSync && (value & lanes & 0x40000000)) sysrefEvent();
}

void TransceiverControl::setSysrefCheck(std::function<bool()> check) {
  std::lock_guard<std::mutex> guard(lock_);
  sysrefCheck_ = std::move(check);
}

void TransceiverControl::setExpectedCapture(uint32_t high, uint32_t low) {
  std::lock_guard<std::mutex> guard(lock_);
  captureHigh_ = high;
  captureLow_ = low;
}

uint64_t TransceiverControl::sysrefEvents() const {
  std::lock_guard<std::mutex> guard(lock_);
  return sysrefEvents_;
}

uint64_t TransceiverControl::validSysrefEvents() const {
  std::lock_guard<std::mutex> guard(lock_);
  return validSysrefEvents_;
}

void TransceiverControl::setQPllLocks(uint32_t mask) {
  std::lock_guard<std::mutex> guard(lock_);
  qpllLocks_ = mask;
}

void TransceiverControl::raiseSticky(uint32_t bits) {
  std::lock_guard<std::mutex> guard(lock_);
  sticky_ |= bits & kQPllStickyBits;
}

uint64_t TransceiverControl::pulses(uint32_t busAddress, unsigned bit) const {
  // The subtraction wraps for an address below kBusBase, so the next line tests the address itself
  // as well.
  const uint32_t offset = busAddress - kBusBase;
  if (busAddress < kBusBase || offset >= kWords * 4 || offset % 4 != 0 || bit >= 32) return 0;
  std::lock_guard<std::mutex> guard(lock_);
  return pulseCounts_[offset / 4][bit];
}

uint32_t TransceiverControl::word(uint32_t busAddress) const {
  const uint32_t offset = busAddress - kBusBase;
  if (busAddress < kBusBase || offset >= kWords * 4 || offset % 4 != 0) return 0;
  std::lock_guard<std::mutex> guard(lock_);
  return readLocked(offset / 4);
}

std::string TransceiverControl::describe(uint32_t busAddress) const {
  return busAddress == kBusBase ? "QPLL lock and sticky status of the JESD transceivers" : "";
}

// Pulse counts, event counts, the lock mask and the expected capture survive; the sticky bits
// return to their value at construction.
void TransceiverControl::reset() {
  std::lock_guard<std::mutex> guard(lock_);
  for (uint32_t& word : stored_) word = 0;
  sticky_ = stickyAtPowerOn_;
  tx_ = Reset{};
  rx_ = Reset{};
  txLink_ = false;
  rxLink_ = false;
}

} // namespace board
