/*
 * Simulates the register blocks of peer-to-peer FIFOs and the data side of the source FIFOs.
 * Driver accesses pass through a Window into read() and write(), which find the FIFO by its
 * register base. Credit written to a source lets the DMA engine pull pattern bytes from its
 * Source, while enabling a sink posts its window size to a bus address the driver has programmed.
 * FIFO state is guarded by mutex_, and calls to the bridge, the bus and the DMA engine are made
 * after it is released.
 */
#include "board/fpga/peer_fifos.h"

#include <algorithm>

#include "board/bridge.h"
#include "board/fpga/dma_fifos.h"
#include "kalsim/dma.h"

namespace board::fpga {
namespace {

// Commands are compared as whole values, so a write that combines two of these bits does nothing.
constexpr uint32_t kCommandEnable = 0x2, kCommandDisable = 0x4, kCommandConfigure = 0x20;

// The strobe pairs of the enable register: (enable, disable) for each status-bit position.
struct Strobe {
  uint32_t enable;
  uint32_t disable;
  uint32_t bit;
};
constexpr Strobe kStrobePairs[] = {{0x1, 0x2, 0}, {0x4, 0x8, 2}, {0x10, 0x20, 4}, {0x40, 0x80, 6}, {0x100, 0x200, 8}};

} // namespace

std::vector<PeerFifoConfig> defaultPeerFifos() {
  return {
      {PeerKind::Source, 8, 0x4000, 4096, 0, 0},
      {PeerKind::Sink, 8, 0x4040, 4096, 0x80000, 0x10000},
      {PeerKind::Sink, 9, 0x4080, 4096, 0x90000, 0x10000},
  };
}

// One FIFO's register block.
class PeerFifos::Window : public RegisterBlock {
public:
  Window(PeerFifos& owner, uint32_t registerBase) : owner_(owner), base_(registerBase) {}
  bool read(uint64_t offset, unsigned width, uint32_t& value) override {
    // Accesses other than 32 bits wide are refused before they reach the owner, so they are not
    // logged.
    return width == 4 && owner_.read(base_, static_cast<uint32_t>(offset), value);
  }
  bool write(uint64_t offset, unsigned width, uint32_t value) override {
    return width == 4 && owner_.write(base_, static_cast<uint32_t>(offset), value);
  }

private:
  PeerFifos& owner_;
  uint32_t base_;
};

// A source FIFO as the FPGA side of its bridge channel.
class PeerFifos::Source : public ChannelSource {
public:
  Source(PeerFifos& owner, uint32_t registerBase) : owner_(owner), base_(registerBase) {}
  // Credit reads as 0 while the FIFO is disabled, but the stored amount survives and counts again
  // after an enable.
  uint64_t credit() override {
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    const Fifo* fifo = owner_.byBase(base_);
    return fifo != nullptr && fifo->enabled ? fifo->credit : 0;
  }
  // Hands out at most the remaining credit and continues the pattern where the last call stopped.
  // With 4096 bytes of credit, two requests for 3000 yield 3000 and then 1096.
  uint64_t produce(uint8_t* bytes, uint64_t count) override {
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    Fifo* fifo = owner_.byBase(base_);
    if (fifo == nullptr || !fifo->enabled) return 0;
    const uint64_t n = std::min(count, fifo->credit);
    fillPattern(fifo->streamOffset, bytes, n);
    fifo->streamOffset += n;
    fifo->credit -= n;
    return n;
  }
  uint32_t base() const { return base_; }

private:
  PeerFifos& owner_;
  uint32_t base_;
};

PeerFifos::PeerFifos(const PeerToPeerConfig& config, PciFunction& pci, uint64_t fpgaWindow, Bridge& bridge,
                     DmaEngine& engine)
    : pci_(pci), bridge_(bridge), engine_(engine), neverReportsDisabled_(config.neverReportsDisabled) {
  for (const PeerFifoConfig& fifo : config.fifos) {
    fifos_.push_back(Fifo{});
    fifos_.back().config = fifo;
  }
  // The list is complete before this loop, because a block can be accessed as soon as it is
  // registered and its lookups go through fifos_.
  for (const Fifo& fifo : fifos_) {
    windows_.push_back(std::make_unique<Window>(*this, fifo.config.registerBase));
    pci_.addRegisterBlock(0, fpgaWindow + fifo.config.registerBase, kBlockSize, windows_.back().get());
    if (fifo.config.kind != PeerKind::Source) continue;
    sources_.push_back(std::make_unique<Source>(*this, fifo.config.registerBase));
    engine_.attachSource(fifo.config.number, sources_.back().get());
  }
}

// Both the engine and the PCI function hold raw pointers into sources_ and windows_, so they are
// detached before those vectors are destroyed. The number used is the current one, which
// setNumber() may have changed.
PeerFifos::~PeerFifos() {
  for (const Fifo& fifo : fifos_) {
    if (fifo.config.kind == PeerKind::Source) engine_.attachSource(fifo.config.number, nullptr);
  }
  for (auto& window : windows_) pci_.removeRegisterBlock(window.get());
}

// Callers hold mutex_. The first match wins, so register bases have to be distinct.
PeerFifos::Fifo* PeerFifos::byBase(uint32_t registerBase) {
  for (Fifo& fifo : fifos_) {
    if (fifo.config.registerBase == registerBase) return &fifo;
  }
  return nullptr;
}

// Turns the interrupt level into an edge and returns true when a new request is due. If bit 0 is
// already pending and enabled, adding an enabled bit 2 raises nothing further; the level must drop
// first. Callers hold mutex_ and signal the bridge after releasing it.
bool PeerFifos::evaluate(Fifo& fifo) {
  const bool asserted = (fifo.pending & fifo.enables) != 0;
  const bool rose = asserted && !fifo.asserted;
  fifo.asserted = asserted;
  if (rose) ++fifo.requests;
  return rose;
}

bool PeerFifos::read(uint32_t registerBase, uint32_t offset, uint32_t& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  Fifo* fifo = byBase(registerBase);
  if (fifo == nullptr || offset % 4 != 0 || offset >= kBlockSize) return false;
  switch (offset) {
  case kCommand:
    value = 0; // write-only
    break;
  case kStatus:
    // The mode hides the bit from the driver here, while the stored status is left alone.
    value = neverReportsDisabled_ ? fifo->status & ~kStatusDisabled : fifo->status;
    break;
  case kSatcr:
    // A source reports its unspent credit, capped at 32 bits, where a sink returns the value last
    // written.
    value = fifo->config.kind == PeerKind::Source ? static_cast<uint32_t>(std::min<uint64_t>(fifo->credit, 0xFFFFFFFFu))
                                                  : fifo->registers[offset / 4];
    break;
  case kInterruptStatus:
    value = fifo->pending;
    break;
  case kInterruptEnables:
    value = fifo->enables;
    break;
  default:
    value = fifo->registers[offset / 4];
  }
  fifo->accesses.push_back(Access{false, offset, value});
  return true;
}

// Changes the state under the lock and notes what has to follow in request, grant and run. Those
// actions happen at the end, once the lock is gone.
bool PeerFifos::write(uint32_t registerBase, uint32_t offset, uint32_t value) {
  bool request = false, run = false;
  uint64_t grantAddress = 0;
  uint32_t grant = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Fifo* fifo = byBase(registerBase);
    if (fifo == nullptr || offset % 4 != 0 || offset >= kBlockSize) return false;
    fifo->accesses.push_back(Access{true, offset, value});
    const bool source = fifo->config.kind == PeerKind::Source;
    switch (offset) {
    case kCommand:
      if (value == kCommandDisable) {
        fifo->enabled = false;
        if (!neverReportsDisabled_) fifo->status |= kStatusDisabled;
      } else if (value == kCommandEnable) {
        fifo->enabled = true;
        fifo->status &= ~kStatusDisabled;
        run = source;
        // Joins the two address halves: high 0x1 and low 0x2000 give 0x100002000. They must be
        // programmed before the enable, since an address of 0 means no grant is posted.
        grantAddress = (uint64_t(fifo->registers[kSatcrHigh / 4]) << 32) | fifo->registers[kSatcrLow / 4];
        if (!source && grantAddress != 0) {
          grant = fifo->config.windowSize;
          ++fifo->grants;
        }
      } else if (value == kCommandConfigure && source) {
        // Configuring a source restarts its pattern at offset 0 and drops unspent credit.
        fifo->streamOffset = 0;
        fifo->credit = 0;
      }
      break;
    case kStatus:
      break; // read-only
    case kSatcr:
      if (source) {
        // Credit adds up over writes. The engine is serviced even when the FIFO is disabled, in
        // which case its source offers 0 bytes.
        fifo->credit += value;
        run = true;
      } else {
        fifo->registers[offset / 4] = value;
      }
      break;
    case kInterruptStatus:
      // Writing a 1 clears that pending bit. Evaluating again lets the level drop, so that the
      // next bit counts as a new edge.
      fifo->pending &= ~value;
      request = evaluate(*fifo);
      break;
    case kInterruptEnables:
      // A value of 0x10 sets enable bit 4 and 0x20 clears it. Disable is applied second, so it
      // wins when both strobes of a pair are written, and bits without a strobe stay unchanged.
      for (const Strobe& strobe : kStrobePairs) {
        if ((value & strobe.enable) != 0) fifo->enables |= 1u << strobe.bit;
        if ((value & strobe.disable) != 0) fifo->enables &= ~(1u << strobe.bit);
      }
      request = evaluate(*fifo);
      break;
    default:
      fifo->registers[offset / 4] = value;
    }
  }
  // Without the lock: the driver is inside a register access, perhaps under its own locks, so the
  // board thread signals the request; the grant and the engine come back into this model.
  if (request) bridge_.raiseFpgaInterrupt();
  if (grant != 0) kalsim::dma::writeBusWord(grantAddress, grant);
  if (run) engine_.service();
  return true;
}

// ---- tests ----------------------------------------------------------------------------------------

PeerFifos::Fifo PeerFifos::fifo(uint32_t registerBase) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Fifo& fifo : fifos_) {
    if (fifo.config.registerBase == registerBase) return fifo;
  }
  return Fifo{};
}

std::vector<PeerFifoConfig> PeerFifos::fifos() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PeerFifoConfig> all;
  for (const Fifo& fifo : fifos_) all.push_back(fifo.config);
  return all;
}

void PeerFifos::clearAccesses(uint32_t registerBase) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Fifo* fifo = byBase(registerBase)) fifo->accesses.clear();
}

void PeerFifos::setStatusBits(uint32_t registerBase, uint32_t bits, bool set) {
  std::lock_guard<std::mutex> lock(mutex_);
  Fifo* fifo = byBase(registerBase);
  if (fifo == nullptr) return;
  // Bits outside kSettableStatus are dropped, so a caller cannot change them this way.
  bits &= kSettableStatus;
  fifo->status = set ? fifo->status | bits : fifo->status & ~bits;
}

void PeerFifos::setCount(uint32_t registerBase, uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Fifo* fifo = byBase(registerBase)) fifo->registers[kCount / 4] = count;
}

void PeerFifos::setExchange(uint32_t registerBase, uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Fifo* fifo = byBase(registerBase)) fifo->registers[kExchangeIn / 4] = value;
}

void PeerFifos::raiseInterrupts(uint32_t registerBase, uint32_t bits) {
  bool rose = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Fifo* fifo = byBase(registerBase);
    if (fifo == nullptr) return;
    fifo->pending |= bits;
    // The edge is worked out under the lock but signalled after it. Bits that are not enabled stay
    // pending, and enabling them later raises the request from write().
    rose = evaluate(*fifo);
  }
  if (rose) bridge_.raiseFpgaInterruptHere();
}

void PeerFifos::setNumber(uint32_t registerBase, uint32_t number) {
  uint32_t old = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Fifo* fifo = byBase(registerBase);
    if (fifo == nullptr || fifo->config.kind != PeerKind::Source) return;
    old = fifo->config.number;
    fifo->config.number = number;
  }
  // The engine is called without the lock because it can come back into credit() and produce().
  // Detaching before attaching leaves the source attached even if the number is unchanged.
  for (auto& source : sources_) {
    if (source->base() != registerBase) continue;
    engine_.attachSource(old, nullptr);
    engine_.attachSource(number, source.get());
  }
}

// Switching the mode off reveals a disabled bit that was stored earlier, but a disable made while
// the mode was on never stored one.
void PeerFifos::setNeverReportsDisabled(bool never) {
  std::lock_guard<std::mutex> lock(mutex_);
  neverReportsDisabled_ = never;
}

} // namespace board::fpga
