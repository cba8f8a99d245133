/*
 * Models a few board registers by laying small blocks over BAR 0, one per address range. A block
 * answers the reads it has a value for and returns false for the rest, and it notes shutdown
 * writes without claiming them. The blocks keep no register values themselves: they use their
 * owner's state under its lock, which the counters and the setter take too.
 */
#include "board/start_registers.h"

#include "register_window.h"

namespace board {

class StartRegisters::Block : public RegisterBlock {
public:
  Block(StartRegisters& owner, uint32_t busAddress) : owner_(owner), busAddress_(busAddress) {}
  uint32_t busAddress() const { return busAddress_; }

  bool read(uint64_t offset, unsigned width, uint32_t& value) override {
    if (width != 4) return false;
    const uint32_t address = busAddress_ + static_cast<uint32_t>(offset);
    std::lock_guard<std::mutex> guard(owner_.lock_);
    if (address == kDramStatus || address == kDramStatus + 4) {
      ++owner_.dramReads_;
      value = address == kDramStatus ? owner_.config_.dram0Status : owner_.config_.dram1Status;
      return true;
    }
    if (address == kControlCpldScratch && owner_.config_.basecardScratchFault) {
      // The post-increment makes the first read give 2, the next 4, then 2 again.
      value = (owner_.scratchReads_++ % 2) == 0 ? 2 : 4;
      return true;
    }
    if (address == kBasecardStrap) {
      value = owner_.strap_;
      return true;
    }
    return false;
  }
  bool write(uint64_t offset, unsigned width, uint32_t value) override {
    const uint32_t address = busAddress_ + static_cast<uint32_t>(offset);
    if (width == 4 && address == kShutdownRegister) {
      std::lock_guard<std::mutex> guard(owner_.lock_);
      owner_.shutdownWrites_.push_back(value);
    }
    return false; // stored as before
  }

private:
  StartRegisters& owner_;
  uint32_t busAddress_;
};

// The strap holds the low four bits inverted, so revision 3 reads as 0xC; a basecardStrap of 0 or
// more replaces the revision.
StartRegisters::StartRegisters(PciFunction& pci, const StartConfig& config, uint32_t basecardRevision)
    : pci_(pci), config_(config),
      strap_(~static_cast<uint32_t>(config.basecardStrap >= 0 ? config.basecardStrap : basecardRevision) & 0xFu) {
  // The 8 bytes at kDramStatus cover both status words, so offset 4 reaches the second.
  const struct {
    uint32_t busAddress;
    uint64_t size;
  } places[] = {{kDramStatus, 8}, {kShutdownRegister, 4}, {kControlCpldScratch, 4}, {kBasecardStrap, 4}};
  for (const auto& place : places) {
    blocks_.push_back(std::make_unique<Block>(*this, place.busAddress));
    pci_.addRegisterBlock(0, kRegisterWindow + place.busAddress, place.size, blocks_.back().get());
  }
}

StartRegisters::~StartRegisters() {
  // Blocks refer to this object, so they leave the BAR before blocks_ is freed.
  for (const auto& block : blocks_) pci_.removeRegisterBlock(block.get());
}

std::vector<uint32_t> StartRegisters::shutdownRegisterWrites() const {
  std::lock_guard<std::mutex> guard(lock_);
  return shutdownWrites_;
}

uint64_t StartRegisters::dramStatusReads() const {
  std::lock_guard<std::mutex> guard(lock_);
  return dramReads_;
}

void StartRegisters::setDramStatus(uint32_t dram0, uint32_t dram1) {
  std::lock_guard<std::mutex> guard(lock_);
  config_.dram0Status = dram0;
  config_.dram1Status = dram1;
}

} // namespace board
