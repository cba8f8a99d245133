// The FPGA side of the personality's DMA FIFOs: one 12-byte register block per FIFO at its register
// base in the FPGA window (control, status, count), and the stream behind it that produces or
// consumes the data the bridge's DMA channel moves.
//
// Control (write): 4 disables (status bit 1), 1 resets (status bit 0; credit and stream offset back
// to 0), 0x10 clears the credit, 2 enables (both status bits clear), 0x400 hands over the whole
// buffer (credit without limit), 0x200 leaves that mode. Count (write): adds bytes of credit, space
// for a target-to-host FIFO, data for a host-to-target one.
//
// The state has no lock of its own: the DMA engine that owns it serialises every access.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace board::fpga {

enum class StreamKind {
  PatternSource, // target-to-host: the pattern bytes from stream offset 0
  CheckingSink,  // host-to-target: compares what arrives with the pattern
  Loopback,      // host-to-target into its peer, a target-to-host FIFO, through a bounded buffer
  LoopbackOut,   // the target-to-host end of a loopback pair
  Consumer,      // host-to-target into a hook (the CPLD's bitstream load)
};

struct DmaFifoConfig {
  uint32_t number = 0;       // bridge DMA channel that serves the FIFO
  uint32_t registerBase = 0; // offset of its block in the FPGA window
  bool hostToTarget = false;
  StreamKind stream = StreamKind::PatternSource;
  uint32_t peer = 0;     // Loopback: the number of its LoopbackOut FIFO
};

// The byte at stream offset i of the pattern streams.
uint8_t patternByte(uint64_t offset);
// Fills bytes with the pattern from stream offset on.
void fillPattern(uint64_t offset, uint8_t* bytes, uint64_t count);

// What a consumer hook does with the bytes it is offered: how many it took.
using ConsumerHook = std::function<uint64_t(const uint8_t* bytes, uint64_t count)>;

class DmaFifos {
public:
  static constexpr uint32_t kBlockSize = 12;
  static constexpr uint32_t kControl = 0x0, kStatus = 0x4, kCount = 0x8;
  static constexpr uint32_t kStatusResetDone = 0x1, kStatusDisabled = 0x2;

  struct Fifo {
    DmaFifoConfig config;
    std::vector<uint32_t> controlWrites;
    std::vector<uint32_t> countWrites;
    uint32_t status = kStatusDisabled;
    bool enabled = false;
    bool wholeBuffer = false;
    uint64_t credit = 0;
    uint64_t streamOffset = 0; // bytes through the stream since the last reset
    uint64_t mismatches = 0;   // CheckingSink
    uint64_t firstMismatch = ~uint64_t(0);
    uint64_t consumed = 0;     // Consumer: bytes the hook took
  };

  DmaFifos(const std::vector<DmaFifoConfig>& fifos, uint32_t loopbackDepth);

  const std::vector<Fifo>& all() const { return fifos_; }
  Fifo* byNumber(uint32_t number);
  Fifo* byBase(uint32_t registerBase);

  // Register accesses of a FIFO's block (offset inside it). A reset of a target-to-host FIFO ends
  // its stream: resetEnds tells the caller to stop the channel.
  uint32_t read(Fifo& fifo, uint32_t offset) const;
  void write(Fifo& fifo, uint32_t offset, uint32_t value, bool& resetEnds);

  // Bytes the FPGA side lets through now (credit, whole buffer without limit).
  uint64_t credit(const Fifo& fifo) const;
  // Host-to-target: takes up to count bytes; target-to-host: gives up to count bytes. Either
  // returns how many moved and takes them from the credit.
  uint64_t accept(Fifo& fifo, const uint8_t* bytes, uint64_t count);
  uint64_t produce(Fifo& fifo, uint8_t* bytes, uint64_t count);

  // Knob: the disable never shows in the status.
  void setNeverReportsDisabled(bool never) { neverReportsDisabled_ = never; }
  void setConsumerHook(ConsumerHook hook) { consumer_ = std::move(hook); }
  uint64_t loopbackFill() const { return loopFill_; }

private:
  void take(Fifo& fifo, uint64_t count);

  std::vector<Fifo> fifos_;
  bool neverReportsDisabled_ = false;
  ConsumerHook consumer_;
  // The loopback pair's buffer: a ring of loopDepth bytes.
  std::vector<uint8_t> loop_;
  uint64_t loopRead_ = 0;
  uint64_t loopFill_ = 0;
};

// The FIFOs of the default personality: a pattern source on FIFO 0, a checking sink on FIFO 1, a
// loopback pair from FIFO 2 into FIFO 3, and FIFO 61 that carries the CPLD's bitstream load.
std::vector<DmaFifoConfig> defaultDmaFifos();

} // namespace board::fpga
