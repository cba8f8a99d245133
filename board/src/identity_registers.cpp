/*
 * Serves the read-only identity words, three to a block, that tell software which logic and
 * version it is talking to. Each placed identity gets a Block at its bus address, and an FPGA
 * reload changes the versions in all blocks marked as belonging to the FPGA.
 */
#include "board/identity_registers.h"

#include <atomic>

namespace board {

namespace {

constexpr uint32_t kWords = 3;
const char* const kWordNames[kWords] = {"signature", "version", "oldest compatible version"};

} // namespace

// The three words of one block; accesses of 8, 16 and 32 bits read their bytes, writes are dropped.
class IdentityRegisters::Block : public RegisterBlock {
public:
  explicit Block(const Identity& identity)
      : words_{identity.signature, identity.version, identity.oldestCompatibleVersion} {}

  // Collects the value byte by byte, lowest first, so a 32-bit read at offset 2 takes the top half
  // of word 0 and the bottom half of word 1. The access must end within the 12 bytes, as nothing
  // here checks it.
  bool read(uint64_t offset, unsigned width, uint32_t& value) override {
    value = 0;
    for (unsigned i = 0; i < width; ++i) {
      const uint64_t byte = offset + i;
      value |= ((words_[byte / 4].load() >> (8 * (byte % 4))) & 0xFF) << (8 * i);
    }
    return true;
  }
  bool write(uint64_t, unsigned, uint32_t) override { return true; }
  void setVersions(uint32_t version, uint32_t oldest) {
    words_[1] = version;
    words_[2] = oldest;
  }

private:
  // Atomic because reads and setVersions() share no lock.
  std::atomic<uint32_t> words_[kWords];
};

IdentityRegisters::IdentityRegisters(PciFunction& pci, std::vector<Placed> placed)
    : pci_(pci), placed_(std::move(placed)) {
  for (const Placed& p : placed_) {
    blocks_.push_back(std::make_unique<Block>(p.words));
    pci_.addRegisterBlock(0, kRegisterWindow + p.busAddress, 4 * kWords, blocks_.back().get());
  }
}

IdentityRegisters::~IdentityRegisters() {
  for (auto& block : blocks_) pci_.removeRegisterBlock(block.get());
}

void IdentityRegisters::setFpgaVersions(uint32_t version, uint32_t oldestCompatibleVersion) {
  // blocks_ and placed_ have the same order, so one index serves both; the Block holds its own
  // copy of the words and needs its own update.
  for (size_t i = 0; i < placed_.size(); ++i) {
    if (!placed_[i].fpga) continue;
    placed_[i].words.version = version;
    placed_[i].words.oldestCompatibleVersion = oldestCompatibleVersion;
    blocks_[i]->setVersions(version, oldestCompatibleVersion);
  }
}

std::string IdentityRegisters::describe(uint32_t busAddress) const {
  for (const Placed& p : placed_) {
    // Only the first byte of each word has a description; other addresses give an empty string.
    if (busAddress >= p.busAddress && busAddress - p.busAddress < 4 * kWords && (busAddress - p.busAddress) % 4 == 0)
      return std::string(kWordNames[(busAddress - p.busAddress) / 4]) + " of the " + p.block;
  }
  return "";
}

} // namespace board
