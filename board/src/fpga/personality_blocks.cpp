/*
 * Simulates two register ranges of an FPGA personality: an interrupt block and a signature
 * register. Enable, arm and pending together form one interrupt level, and each rise of that level
 * asks the bridge for an interrupt, whether a driver write or raiseIrqs() caused it. The signature
 * register hands out four words in turn through a single address. The state of both ranges is
 * guarded by mutex_.
 */
#include "board/fpga/personality_blocks.h"

#include "board/bridge.h"

namespace board::fpga {

// One attached range: the IRQ block or the signature register.
class PersonalityBlocks::Window : public RegisterBlock {
public:
  Window(PersonalityBlocks& owner, bool irq) : owner_(owner), irq_(irq) {}
  bool read(uint64_t offset, unsigned width, uint32_t& value) override {
    if (width != 4) return false;
    return irq_ ? owner_.irqAccess(static_cast<uint32_t>(offset), false, value) : owner_.signatureRead(value);
  }
  bool write(uint64_t offset, unsigned width, uint32_t value) override {
    // The signature register refuses writes, and both ranges refuse accesses that are not 32 bits
    // wide.
    if (width != 4 || !irq_) return false;
    return owner_.irqAccess(static_cast<uint32_t>(offset), true, value);
  }

private:
  PersonalityBlocks& owner_;
  bool irq_;
};

PersonalityBlocks::PersonalityBlocks(const PersonalityConfig& config, PciFunction& pci, uint64_t fpgaWindow,
                                     Bridge& bridge)
    : pci_(pci), bridge_(bridge), signature_(config.signature), acceptAny_(config.acceptAnySignature) {
  windows_.push_back(std::make_unique<Window>(*this, true));
  pci_.addRegisterBlock(0, fpgaWindow + config.irqBase, 16, windows_.back().get());
  windows_.push_back(std::make_unique<Window>(*this, false));
  pci_.addRegisterBlock(0, fpgaWindow + config.signatureOffset, 4, windows_.back().get());
}

PersonalityBlocks::~PersonalityBlocks() {
  // The PCI function holds raw pointers to the windows, so they are removed before windows_ frees
  // them.
  for (auto& window : windows_) pci_.removeRegisterBlock(window.get());
}

bool PersonalityBlocks::irqAccess(uint32_t offset, bool write, uint32_t& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t* reg = offset == kEnable ? &enable_ : offset == kArm ? &arm_ : offset == kPending ? &pending_ : nullptr;
  // Other offsets in the block are still claimed: they read as 0 and swallow writes.
  if (reg == nullptr) {
    if (!write) value = 0;
    return true;
  }
  if (!write) {
    value = *reg;
    return true;
  }
  if (offset == kPending) {
    acknowledges_.push_back(value);
    // Pending is cleared by writing ones, whereas enable and arm are replaced as a whole.
    pending_ &= ~value;
  } else {
    if (offset == kArm) armWrites_.push_back(value);
    *reg = value;
  }
  // The driver is inside a register access, perhaps under its locks: the board thread signals.
  if (evaluate()) bridge_.raiseFpgaInterrupt();
  return true;
}

// Callers hold mutex_. With enable 1 and arm 0x3, pending 0x1 raises a request and adding 0x2 does
// not, because the level is already high. Writing arm to 0 and back to 0x3 with a bit still
// pending raises another.
bool PersonalityBlocks::evaluate() {
  const bool asserted = (enable_ & 1) != 0 && (pending_ & arm_) != 0;
  const bool rose = asserted && !asserted_;
  if (rose) ++raised_;
  asserted_ = asserted;
  return rose;
}

bool PersonalityBlocks::signatureRead(uint32_t& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  value = acceptAny_ ? kAcceptAnySignature[signatureIndex_] : signature_[signatureIndex_];
  // Reading has a side effect: the fifth read returns the first word again, so a reader that stops
  // midway leaves the next one out of step until restartSignature() or reload().
  signatureIndex_ = (signatureIndex_ + 1) % 4;
  return true;
}

void PersonalityBlocks::raiseIrqs(uint32_t bits) {
  bool rose = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Bits stay pending even when unarmed or disabled, and a later write to arm or enable can then
    // raise the request.
    pending_ |= bits;
    rose = evaluate();
  }
  if (rose) bridge_.raiseFpgaInterruptHere();
}

uint32_t PersonalityBlocks::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_;
}

uint32_t PersonalityBlocks::armed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return arm_;
}

bool PersonalityBlocks::enabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return (enable_ & 1) != 0;
}

std::vector<uint32_t> PersonalityBlocks::armWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return armWrites_;
}

std::vector<uint32_t> PersonalityBlocks::acknowledges() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return acknowledges_;
}

uint64_t PersonalityBlocks::requestsRaised() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return raised_;
}

void PersonalityBlocks::setSignature(const std::array<uint32_t, 4>& words) {
  std::lock_guard<std::mutex> lock(mutex_);
  signature_ = words;
}

void PersonalityBlocks::setAcceptAnySignature(bool accept) {
  std::lock_guard<std::mutex> lock(mutex_);
  acceptAny_ = accept;
}

void PersonalityBlocks::restartSignature() {
  std::lock_guard<std::mutex> lock(mutex_);
  signatureIndex_ = 0;
}

// Enable, arm, the signature words and the logs survive. Clearing asserted_ along with pending
// lets the next armed bit count as a rise.
void PersonalityBlocks::reload() {
  std::lock_guard<std::mutex> lock(mutex_);
  signatureIndex_ = 0;
  pending_ = 0;
  asserted_ = false;
}

// Unlike reload(), this keeps the position in the signature sequence.
void PersonalityBlocks::clearPending() {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_ = 0;
  asserted_ = false;
}

} // namespace board::fpga
