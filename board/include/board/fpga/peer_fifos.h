// The FPGA side of the personality's peer-to-peer FIFOs: one 0x2C-byte register block per FIFO at
// its register base in the FPGA window.
//
//   +0x00 command (write): 4 disables (status bit 1 set), 2 enables (bit 1 clear); a source's 0x20
//         starts its stream over (stream offset and credit 0); every value is kept
//   +0x04 status: bit 1 disabled; bits 4, 5, 7 and 8 only as a test sets them
//   +0x08 a source's SATCR: a write adds that many bytes of credit, a read gives what is left
//   +0x0C interrupt status: bits a test raises; writing 1 bits clears them
//   +0x10 interrupt enable strobes, one pair per status bit: 0x1/0x2 bit 0, 0x4/0x8 bit 2,
//         0x10/0x20 bit 4, 0x40/0x80 bit 6, 0x100/0x200 bit 8
//   +0x14 count (as a test sets it), +0x18/+0x1C a sink's source SATCR bus address, +0x24 (as a
//         test sets it), +0x28 and the rest: storage
//
// While interrupt status AND enables is not 0 the FIFO asks for the FPGA interrupt (bridge source
// 0x200), once each time that comes true. A source streams the pattern (fpga::patternByte) through
// the bridge DMA channel with its number while enabled and holding credit. A sink, when enabled
// with a source SATCR address set, grants its window size as credit there: a 32-bit write to that
// bus address, which reaches this board's own source when the stream runs on one board.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "board/dma_engine.h"
#include "board/pci_function.h"

namespace board {

class Bridge;

namespace fpga {

enum class PeerKind { Sink, Source };

struct PeerFifoConfig {
  PeerKind kind = PeerKind::Source;
  uint32_t number = 0;       // FIFO number; a source's stream goes through the bridge channel of that number
  uint32_t registerBase = 0; // offset of its block in the FPGA window
  uint32_t capacity = 0;     // what the personality's description says
  // Sinks: the memory window the description gives (for a soft sink a BAR offset from 0x80000 on)
  // and its size, the credit the sink grants.
  uint32_t windowOffset = 0;
  uint32_t windowSize = 0;
};

// A source on FIFO 8 at 0x4000, and two sinks: FIFO 8 at 0x4040 with 64 KiB of the soft window at
// BAR 0x80000, FIFO 9 at 0x4080 with the next 64 KiB.
std::vector<PeerFifoConfig> defaultPeerFifos();

struct PeerToPeerConfig {
  std::vector<PeerFifoConfig> fifos = defaultPeerFifos();
  // Knob: a FIFO's disable never shows in its status.
  bool neverReportsDisabled = false;
};

class PeerFifos {
public:
  static constexpr uint32_t kBlockSize = 0x2C;
  static constexpr uint32_t kCommand = 0x00, kStatus = 0x04, kSatcr = 0x08, kInterruptStatus = 0x0C,
                            kInterruptEnables = 0x10, kCount = 0x14, kSatcrLow = 0x18, kSatcrHigh = 0x1C,
                            kExchangeIn = 0x24, kExchangeOut = 0x28;
  static constexpr uint32_t kStatusDisabled = 0x2;
  // The status bits a test may set.
  static constexpr uint32_t kSettableStatus = 0x2 | 0x10 | 0x20 | 0x80 | 0x100;

  struct Access {
    bool write;
    uint32_t offset;
    uint32_t value; // written, or read
    bool operator==(const Access& other) const {
      return write == other.write && offset == other.offset && value == other.value;
    }
  };

  // What a FIFO's block holds and what reached it.
  struct Fifo {
    PeerFifoConfig config;
    uint32_t registers[kBlockSize / 4] = {};
    uint32_t status = kStatusDisabled;
    uint32_t pending = 0;
    uint32_t enables = 0; // status-bit positions
    bool enabled = false;
    bool asserted = false;
    uint64_t credit = 0;
    uint64_t streamOffset = 0;
    uint64_t grants = 0;  // sinks: credit grants written
    uint64_t requests = 0; // FPGA interrupt requests raised
    std::vector<Access> accesses;
  };

  // Attaches the blocks at fpgaWindow + their bases in BAR 0 and the sources to the engine.
  PeerFifos(const PeerToPeerConfig& config, PciFunction& pci, uint64_t fpgaWindow, Bridge& bridge, DmaEngine& engine);
  ~PeerFifos();
  PeerFifos(const PeerFifos&) = delete;
  PeerFifos& operator=(const PeerFifos&) = delete;

  // ---- tests ----
  // A copy of the FIFO whose block is at registerBase (a default Fifo when none is).
  Fifo fifo(uint32_t registerBase) const;
  std::vector<PeerFifoConfig> fifos() const;
  void clearAccesses(uint32_t registerBase);
  // Sets or clears settable status bits.
  void setStatusBits(uint32_t registerBase, uint32_t bits, bool set);
  void setCount(uint32_t registerBase, uint32_t count);
  void setExchange(uint32_t registerBase, uint32_t value);
  // Raises interrupt status bits. A request this raises reaches the driver's interrupt routine on
  // the calling thread (Bridge::raiseFpgaInterruptHere): call it holding none of the driver's locks.
  void raiseInterrupts(uint32_t registerBase, uint32_t bits);
  // Gives a source another FIFO number, and with it another bridge channel.
  void setNumber(uint32_t registerBase, uint32_t number);
  void setNeverReportsDisabled(bool never);

private:
  class Window;
  class Source;

  bool read(uint32_t registerBase, uint32_t offset, uint32_t& value);
  bool write(uint32_t registerBase, uint32_t offset, uint32_t value);
  Fifo* byBase(uint32_t registerBase);
  // Under the lock: true when the FIFO's request condition has just come true.
  bool evaluate(Fifo& fifo);

  mutable std::mutex mutex_;
  PciFunction& pci_;
  Bridge& bridge_;
  DmaEngine& engine_;
  bool neverReportsDisabled_;
  std::vector<Fifo> fifos_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<std::unique_ptr<Source>> sources_;
};

} // namespace fpga
} // namespace board
