/*
 * Backs the bus addresses where reads and writes reach different registers. Each listed offset
 * gets a cell with separate read and write words, so a value software writes does not come back
 * when it reads. Bus accesses and the simulator's own accessors meet in these cells under one
 * shared mutex.
 */
#include "board/basecard_registers.h"

namespace board {

namespace {

const BasecardRegisters::SharedOffset kSharedOffsets[] = {
#include "basecard_shared_offsets.inc"
};

} // namespace

// One shared offset: a write word and a read word (each 64 bits wide, of which a 32-bit register
// uses the low half).
class BasecardRegisters::Cell : public RegisterBlock {
public:
  Cell(const SharedOffset& shape, std::mutex& lock) : shape(shape), lock_(lock) {}

  bool read(uint64_t offset, unsigned width, uint32_t& value) override {
    // Only aligned 32-bit accesses inside the cell are accepted, so a 64-bit cell is reached in
    // halves at offsets 0 and 4.
    if (width != 4 || offset % 4 != 0 || offset >= shape.width) return false;
    std::lock_guard<std::mutex> guard(lock_);
    value = static_cast<uint32_t>(readWord >> (8 * offset));
    return true;
  }
  bool write(uint64_t offset, unsigned width, uint32_t value) override {
    if (width != 4 || offset % 4 != 0 || offset >= shape.width) return false;
    std::lock_guard<std::mutex> guard(lock_);
    // At offset 4 the mask is 0xFFFFFFFF00000000, so writing the high half keeps the low one.
    const uint64_t half = uint64_t{0xFFFFFFFF} << (8 * offset);
    writeWord = (writeWord & ~half) | (static_cast<uint64_t>(value) << (8 * offset));
    // Counts accesses, so a 64-bit register written in two halves adds two.
    ++writes;
    return true;
  }

  const SharedOffset shape;
  uint64_t readWord = 0;
  uint64_t writeWord = 0;
  uint64_t writes = 0;

private:
  std::mutex& lock_;
};

const std::vector<BasecardRegisters::SharedOffset>& BasecardRegisters::sharedOffsets() {
  static const std::vector<SharedOffset> all(std::begin(kSharedOffsets), std::end(kSharedOffsets));
  return all;
}

BasecardRegisters::BasecardRegisters(PciFunction& pci) : pci_(pci) {
  for (const SharedOffset& shape : sharedOffsets()) {
    // Cells live on the heap, so the pointer handed to the PCI function stays valid when the
    // vector grows.
    cells_.push_back(std::make_unique<Cell>(shape, lock_));
    pci_.addRegisterBlock(0, kRegisterWindow + shape.busAddress, shape.width, cells_.back().get());
  }
}

BasecardRegisters::~BasecardRegisters() {
  // Withdrawn first, as the cells are freed right after this body.
  for (auto& cell : cells_) pci_.removeRegisterBlock(cell.get());
}

// Needs no lock, because shapes are constant and the list is filled in the constructor. Only a
// cell's first address matches, not that of its upper half.
BasecardRegisters::Cell* BasecardRegisters::find(uint32_t busAddress) const {
  for (const auto& cell : cells_) {
    if (cell->shape.busAddress == busAddress) return cell.get();
  }
  return nullptr;
}

bool BasecardRegisters::setReadSide(uint32_t busAddress, uint64_t value) {
  Cell* cell = find(busAddress);
  if (cell == nullptr) return false;
  std::lock_guard<std::mutex> guard(lock_);
  // A 32-bit cell drops the upper half, so readSide returns just what the bus can read.
  cell->readWord = cell->shape.width == 8 ? value : (value & 0xFFFFFFFFu);
  return true;
}

bool BasecardRegisters::readSide(uint32_t busAddress, uint64_t& value) const {
  Cell* cell = find(busAddress);
  if (cell == nullptr) return false;
  std::lock_guard<std::mutex> guard(lock_);
  value = cell->readWord;
  return true;
}

bool BasecardRegisters::writeSide(uint32_t busAddress, uint64_t& value) const {
  Cell* cell = find(busAddress);
  if (cell == nullptr) return false;
  std::lock_guard<std::mutex> guard(lock_);
  value = cell->writeWord;
  return true;
}

uint64_t BasecardRegisters::writeCount(uint32_t busAddress) const {
  Cell* cell = find(busAddress);
  if (cell == nullptr) return 0;
  std::lock_guard<std::mutex> guard(lock_);
  return cell->writes;
}

} // namespace board
