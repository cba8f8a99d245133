/*
 * Connects the register model to a PCI function. 32-bit accesses to the attached ranges of BAR 0
 * reach the base block, while 64-bit stores land in BAR memory and have the block serviced at
 * once; a kalsim activity listener has it serviced as well. The lock is recursive because
 * requestRead32() holds it during a bus read that can end in Registers::read(), which takes it
 * again.
 */
#include "board/fpga/fpga.h"

#include <cstring>

#include "kalsim/dma.h"
#include "kalsim/kalsim.h"

namespace board::fpga {

// One attached range of the base block's registers.
class Fpga::Registers : public RegisterBlock {
public:
  // Accesses arrive with offsets relative to the range, and the base turns them back into the BAR
  // offsets the block works with.
  Registers(Fpga& fpga, uint64_t base) : fpga_(fpga), base_(base) {}
  bool read(uint64_t offset, unsigned width, uint32_t& value) override {
    if (width != 4) return false;
    std::lock_guard<std::recursive_mutex> guard(fpga_.lock_);
    return fpga_.block_.read32(base_ + offset, value);
  }
  bool write(uint64_t offset, unsigned width, uint32_t value) override {
    if (width != 4) return false;
    std::lock_guard<std::recursive_mutex> guard(fpga_.lock_);
    return fpga_.block_.write32(base_ + offset, value);
  }

private:
  Fpga& fpga_;
  uint64_t base_;
};

Fpga::Fpga(PciFunction& pci, Element tree, RoutingMatrixConfig routing, const EngineBlocksConfig& engineBlocks,
           const ListEngineCapabilities& listEngines)
    : pci_(pci), engine_(std::move(tree)), block_(engine_, *this), routingMatrix_(RoutingMatrix::attachTo(engine_, routing)),
      dspBlocks_(engine_), engineBlocks_(engine_, engineBlocks), listEngines_(engine_, listEngines),
      busBridges_(engine_, *this) {
  // registers_ owns each range object and the PCI function gets a plain pointer, which the
  // destructor has to take back.
  const auto attach = [&](uint64_t offset, uint64_t size) {
    registers_.push_back(std::make_unique<Registers>(*this, offset));
    pci_.addRegisterBlock(0, offset, size, registers_.back().get());
  };
  attach(kInstructionFifoBlock, 0x20 + 0x40 * BaseBlock::kMaxFifos);
  attach(kRegisterPort, 0x40);
  for (size_t e = 0; e < static_cast<size_t>(Endpoint::Count); ++e) attach(readRequestPort(static_cast<Endpoint>(e)), 0x10);
  pci_.setWideStoreHandler(this);
  // Added last, since service() can run from here on and needs the block and its ranges in place.
  listener_ = kalsim::activity::addListener([this] { service(); });
}

Fpga::~Fpga() {
  kalsim::activity::removeListener(listener_);
  pci_.setWideStoreHandler(nullptr);
  for (auto& registers : registers_) pci_.removeRegisterBlock(registers.get());
}

void Fpga::service() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  block_.service();
}

// The store and the run of the rings under one lock: a ring is never read while a word is written.
bool Fpga::store64(unsigned bar, uint64_t offset, uint64_t value) {
  // The whole word must fit: with a BAR of 0x1000 bytes, 0xFF8 is the last offset accepted.
  if (bar != 0 || offset + 8 > pci_.bar0Size()) return false;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::memcpy(pci_.bar0() + offset, &value, sizeof value);
  block_.service();
  return true;
}

bool Fpga::busRead32(uint64_t offset, uint32_t& value) {
  if (offset + 4 > pci_.bar0Size()) return false;
  // Register blocks come first; an access that none of them takes falls through to plain BAR
  // memory.
  if (pci_.memoryRead(0, offset, 4, value)) return true;
  std::memcpy(&value, pci_.bar0() + offset, 4);
  return true;
}

bool Fpga::busWrite32(uint64_t offset, uint32_t value) {
  if (offset + 4 > pci_.bar0Size()) return false;
  if (pci_.memoryWrite(0, offset, 4, value)) return true;
  std::memcpy(pci_.bar0() + offset, &value, 4);
  return true;
}

bool Fpga::requestRead32(Endpoint endpoint, uint64_t offset, uint32_t& value) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The previous requester is put back afterwards, so a request made inside another one does not
  // change the outer one's endpoint.
  const Endpoint outer = requester_;
  requester_ = endpoint;
  const bool done = busRead32(offset, value);
  requester_ = outer;
  return done;
}

bool Fpga::writeHost(uint64_t busAddress, const void* data, uint64_t size) {
  return kalsim::dma::writeBus(busAddress, data, size);
}

} // namespace board::fpga
