/*
 * Models power rails that become good some time after they are switched on, and endpoint links
 * that come up after a two-step setup, as register blocks on a PCI function. Register writes
 * change the state under a lock; no timer runs, and a status read compares the simulated clock
 * with a stored due time instead. The owning objects attach their blocks on construction and
 * detach them on destruction, and their accessors look at the same state under the same lock. For
 * a link, the upstream setup has to be written before the CPLD's slave setup.
 */
#include "board/bring_up.h"

#include <iterator>

#include "kalsim/kalsim.h"
#include "register_window.h"

namespace board {

namespace {

constexpr uint32_t kRailOffsets[] = {0x00, 0x04, 0x08, 0x0C, 0x18};

} // namespace

// ---- PowerControl -----------------------------------------------------------------------------

class PowerControl::Block : public RegisterBlock {
public:
  // The configuration is copied, but the basecard registers are held by reference and must outlive
  // this block.
  Block(const PowerControlConfig& config, const BasecardRegisters& shared) : config_(config), shared_(shared) {}

  bool read(uint64_t offset, unsigned width, uint32_t& value) override {
    if (!wholeWord(offset, width)) return false;
    if (offset != kStartupStatus && railIndex(offset) < 0) return false;
    uint64_t readSide = 0;
    // Called before lock_ is taken, so the other object's code does not run under this lock.
    shared_.readSide(static_cast<uint32_t>(kBase + offset), readSide);
    std::lock_guard<std::mutex> guard(lock_);
    const uint32_t model = offset == kStartupStatus ? (config_.startupSupplies & 0xF)
                                                    : statusLocked(static_cast<uint32_t>(offset));
    value = static_cast<uint32_t>(readSide) | model;
    return true;
  }

  bool write(uint64_t offset, unsigned width, uint32_t value) override {
    if (!wholeWord(offset, width)) return false;
    std::lock_guard<std::mutex> guard(lock_);
    const int rail = railIndex(offset);
    if (rail < 0 && offset != kStartupStatus) return false;
    const uint64_t now = kalsim::clock::peekNs();
    // Recorded before the rail check, so writes to the startup status appear in writes() too,
    // though they switch nothing.
    writes.push_back({static_cast<uint32_t>(kBase + offset), value});
    lastWriteNs = now;
    if (rail < 0) return false;
    // Bit 3 of a nibble is the strobe, bit 2 the wanted state. With 0xC8, field 0 holds 0x8 and
    // goes off, field 1 holds 0xC and goes on, and fields 2 to 7 hold 0 and are left alone.
    for (unsigned field = 0; field < 8; ++field) {
      const uint32_t nibble = (value >> (4 * field)) & 0xF;
      if ((nibble & 0x8) == 0) continue;  // no strobe: the rail keeps its state
      Rail& r = rails_[rail][field];
      r.on = (nibble & 0x4) != 0;
      // A strobe restarts the ramp even for a rail that is already on, so it stops reading as good
      // until the delay has passed again.
      r.goodAt = now + config_.rampDelayNs;
    }
    return false;  // on to the write side
  }

  // The caller must hold lock_.
  uint32_t statusLocked(uint32_t offset) const {
    const int rail = railIndex(offset);
    if (rail < 0) return 0;
    const uint64_t now = kalsim::clock::peekNs();
    uint32_t word = 0;
    for (unsigned field = 0; field < 8; ++field) {
      const Rail& r = rails_[rail][field];
      // The good bit sits where the strobe was written: field 2 reports in bit 11.
      // railNeverGoodBit is this bit number, not the field number.
      const uint32_t bit = 4 * field + 3;
      const bool neverGood = config_.railNeverGoodOffset == offset && config_.railNeverGoodBit == bit;
      if (r.on && now >= r.goodAt && !neverGood) word |= 1u << bit;
    }
    return word;
  }

  static int railIndex(uint64_t offset) {
    for (int i = 0; i < 5; ++i) {
      if (kRailOffsets[i] == offset) return i;
    }
    return -1;
  }

  mutable std::mutex lock_;
  std::vector<Write> writes;
  uint64_t lastWriteNs = 0;

private:
  struct Rail {
    bool on = false;
    uint64_t goodAt = 0;
  };
  PowerControlConfig config_;
  const BasecardRegisters& shared_;
  Rail rails_[5][8];
};

PowerControl::PowerControl(PciFunction& pci, const PowerControlConfig& config, const BasecardRegisters& shared)
    : block_(std::make_unique<Block>(config, shared)), pci_(pci) {
  pci_.addRegisterBlock(0, kRegisterWindow + kBase, 0x20, block_.get());
}

// The PCI function holds only a raw pointer, so the block is detached before block_ frees it.
PowerControl::~PowerControl() { pci_.removeRegisterBlock(block_.get()); }

std::vector<PowerControl::Write> PowerControl::writes() const {
  std::lock_guard<std::mutex> guard(block_->lock_);
  return block_->writes;
}

uint64_t PowerControl::lastWriteNs() const {
  std::lock_guard<std::mutex> guard(block_->lock_);
  return block_->lastWriteNs;
}

uint32_t PowerControl::status(uint32_t offset) const {
  std::lock_guard<std::mutex> guard(block_->lock_);
  return block_->statusLocked(offset);
}

// ---- EndpointLinks ----------------------------------------------------------------------------

namespace {

constexpr size_t kCplds = static_cast<size_t>(LinkedCpld::Count);
// These three tables are indexed by LinkedCpld and must keep its order. Entries 1 and 2 share one
// upstream address, as do 3 and 4, so five CPLDs feed three links.
constexpr uint32_t kCpldBases[kCplds] = {0x10800, 0x1C000, 0x1E000, 0x20000, 0x22000};
constexpr uint32_t kUpstream[kCplds] = {0x10380, 0x1F000, 0x1F000, 0x23000, 0x23000};
constexpr uint32_t kOwnPorts[kCplds] = {1, 1, 2, 1, 2};
constexpr uint32_t kBusExpansions[] = {0x10380, 0x1F000, 0x23000};
constexpr uint32_t kSlaveSetup = 0x10;

} // namespace

class EndpointLinks::Blocks {
public:
  explicit Blocks(const EndpointLinksConfig& config) : config(config) {}

  struct Link {
    uint32_t setup = 0;
    uint64_t statusReads = 0;
    bool up = false;
    uint32_t port = 0;
    uint64_t upAt = 0;
  };

  // The bus expansion's setup (+0) and status (+4).
  class Expansion : public RegisterBlock {
  public:
    Expansion(Blocks& owner, size_t index) : owner_(owner), index_(index) {}
    bool read(uint64_t offset, unsigned width, uint32_t& value) override {
      if (!wholeWord(offset, width)) return false;
      std::lock_guard<std::mutex> guard(owner_.lock);
      Link& link = owner_.links[index_];
      // Only reads through the register count; EndpointLinks::status() gives the same value
      // without raising the counter.
      if (offset != 0) ++link.statusReads;
      value = offset == 0 ? link.setup : owner_.statusLocked(index_);
      return true;
    }
    bool write(uint64_t offset, unsigned width, uint32_t value) override {
      if (!wholeWord(offset, width)) return false;
      std::lock_guard<std::mutex> guard(owner_.lock);
      if (offset == 0) {
        Link& link = owner_.links[index_];
        link.setup = value;
        // Setting bit 0 again does not bring the link back; a CPLD's slave setup must be written
        // once more.
        if ((value & 1) == 0) link.up = false;
      }
      return true;
    }

  private:
    Blocks& owner_;
    size_t index_;
  };

  // A CPLD's slave setup: seen, then passed on to the card or the basecard registers.
  class SlaveSetup : public RegisterBlock {
  public:
    SlaveSetup(Blocks& owner, size_t cpld) : owner_(owner), cpld_(cpld) {}
    bool read(uint64_t, unsigned, uint32_t&) override { return false; }
    bool write(uint64_t offset, unsigned width, uint32_t value) override {
      if (!wholeWord(offset, width) || (value & 1) == 0) return false;
      std::lock_guard<std::mutex> guard(owner_.lock);
      if (owner_.config.absent[cpld_]) return false;
      // The index needs no check, because each address in kUpstream is also listed in
      // kBusExpansions.
      Link& link = owner_.links[expansionIndex(kUpstream[cpld_])];
      // The upstream side must already have bits 0, 4 and 8 set: 0x111 passes, while with 0x011
      // the slave setup leaves the link as it was.
      if ((link.setup & 0x111) != 0x111) return false;
      link.up = true;
      // A configured port of 0 selects the CPLD's own port. Where two CPLDs share an expansion,
      // the later slave setup replaces the port and restarts the delay.
      link.port = owner_.config.port[cpld_] != 0 ? owner_.config.port[cpld_] : kOwnPorts[cpld_];
      link.upAt = kalsim::clock::peekNs() + owner_.config.linkDelayNs;
      return false;
    }

  private:
    Blocks& owner_;
    size_t cpld_;
  };

  static size_t expansionIndex(uint32_t busAddress) {
    for (size_t i = 0; i < std::size(kBusExpansions); ++i) {
      if (kBusExpansions[i] == busAddress) return i;
    }
    // One past the last index stands for an unknown address; statusLocked and the accessors turn
    // it into 0.
    return std::size(kBusExpansions);
  }

  uint32_t statusLocked(size_t index) const {
    if (index >= std::size(kBusExpansions)) return 0;
    const Link& link = links[index];
    if (!link.up || kalsim::clock::peekNs() < link.upAt) return 0;
    // The port starts at bit 4 and bit 0 says the link is up, so port 2 reads as 0x21.
    return (link.port << 4) | 1;
  }

  EndpointLinksConfig config;
  mutable std::mutex lock;
  Link links[std::size(kBusExpansions)];
  std::vector<std::unique_ptr<RegisterBlock>> blocks;
};

uint32_t EndpointLinks::cpldBase(LinkedCpld cpld) { return kCpldBases[static_cast<size_t>(cpld)]; }
uint32_t EndpointLinks::busExpansion(LinkedCpld cpld) { return kUpstream[static_cast<size_t>(cpld)]; }
uint32_t EndpointLinks::ownPort(LinkedCpld cpld) { return kOwnPorts[static_cast<size_t>(cpld)]; }

EndpointLinks::EndpointLinks(PciFunction& pci, const EndpointLinksConfig& config)
    : blocks_(std::make_unique<Blocks>(config)), pci_(pci) {
  for (size_t i = 0; i < std::size(kBusExpansions); ++i) {
    blocks_->blocks.push_back(std::make_unique<Blocks::Expansion>(*blocks_, i));
    pci_.addRegisterBlock(0, kRegisterWindow + kBusExpansions[i], 8, blocks_->blocks.back().get());
  }
  for (size_t c = 0; c < kCplds; ++c) {
    blocks_->blocks.push_back(std::make_unique<Blocks::SlaveSetup>(*blocks_, c));
    pci_.addRegisterBlock(0, kRegisterWindow + kCpldBases[c] + kSlaveSetup, 4, blocks_->blocks.back().get());
  }
}

EndpointLinks::~EndpointLinks() {
  for (auto& block : blocks_->blocks) pci_.removeRegisterBlock(block.get());
}

void EndpointLinks::dropLinks() {
  std::lock_guard<std::mutex> guard(blocks_->lock);
  for (Blocks::Link& link : blocks_->links) link.up = false;
}

uint32_t EndpointLinks::setup(uint32_t busExpansion) const {
  std::lock_guard<std::mutex> guard(blocks_->lock);
  const size_t index = Blocks::expansionIndex(busExpansion);
  return index < std::size(kBusExpansions) ? blocks_->links[index].setup : 0;
}

uint64_t EndpointLinks::statusReads(uint32_t busExpansion) const {
  std::lock_guard<std::mutex> guard(blocks_->lock);
  const size_t index = Blocks::expansionIndex(busExpansion);
  return index < std::size(kBusExpansions) ? blocks_->links[index].statusReads : 0;
}

uint32_t EndpointLinks::status(uint32_t busExpansion) const {
  std::lock_guard<std::mutex> guard(blocks_->lock);
  return blocks_->statusLocked(Blocks::expansionIndex(busExpansion));
}

// Unlike dropLinks(), this also clears the setup, so both steps are needed to bring a link back.
// The read counters are kept.
void EndpointLinks::resetBusExpansions() {
  std::lock_guard<std::mutex> guard(blocks_->lock);
  for (Blocks::Link& link : blocks_->links) {
    link.setup = 0;
    link.up = false;
  }
}

} // namespace board
