// The bridge's DMA engine: the channel register blocks, and for each started channel the walk over
// its descriptor ring in host memory, moving bytes between the host pages (bus addresses the
// platform layer translates) and the FPGA side of the FIFO with the channel's number.
//
// Channel block (offsets in the block):
//   0x48/0x50 first link (64-bit address, size); 0x54 control; 0x58 command on write (1 or 5 start,
//   2 stop, 0x2000000 arms the position notification at the 64-bit threshold at 0x90), bit 1
//   "stopped" on read; 0x60 status (0x4000 link ready, 0x8000 | 0x4000000 done, 0x8000000 host
//   memory error); 0xA0 the position, bytes moved since the start.
// 64-bit loads and stores reach the BAR memory without a model seeing them: the engine reads the
// link and threshold registers from the memory when a command arrives, and keeps the position
// current there.
//
// A step moves min(FPGA credit, what is left of the current descriptor's segment) bytes, and the
// engine runs whenever a register of a channel or of an FPGA FIFO block is written, until nothing
// can move. Credit without limit (whole-buffer mode) moves a bounded amount per run; a board
// thread goes on with it while the driver is blocked in a wait. Events go to the bridge's queue:
// 0x10000000 | 0x2000000 | n when the position reaches the armed threshold, 0x10000000 | 0x4000000
// | 0x8000 | n when a running channel stops, 0x10000000 | 0x8000 | n when an attached source's
// credit is used up.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "board/fpga/dma_fifos.h"
#include "board/pci_function.h"

namespace board {

class Bridge;

// Where the bridge's channel blocks lie and how many it has; the geometry register reports it.
struct BridgeGeometry {
  uint32_t linkSizeLog2 = 12;
  uint32_t channelStrideLog2 = 8;
  uint32_t channelCountLog2 = 6;
  uint32_t firstChannelBlock = 0x2000; // below the flash window at 0x8000
  uint32_t geometryWord() const { return (channelCountLog2 << 20) | (channelStrideLog2 << 16) | (linkSizeLog2 << 12); }
  uint32_t channelCount() const { return 1u << channelCountLog2; }
};

// The FPGA side of a channel that is not one of the personality's DMA FIFOs: a peer-to-peer source
// that produces its stream while it holds credit. The engine calls it with its lock held: it may
// take a lock of its own but must not call into the engine.
class ChannelSource {
public:
  virtual ~ChannelSource() = default;
  // Bytes it lets through now.
  virtual uint64_t credit() = 0;
  // Fills up to count bytes and takes them from the credit; how many it gave.
  virtual uint64_t produce(uint8_t* bytes, uint64_t count) = 0;
};

// What a channel's position word shows instead of the bytes moved (events still follow the truth).
enum class PositionFault : uint8_t {
  None,
  Backwards,    // 4096 bytes behind the truth
  BeyondBuffer, // 2^40 bytes past the truth
  AllOnes,
};

// Knobs of the engine.
struct DmaEngineConfig {
  bool hostMemoryError = false; // every host memory access fails (status 0x8000000)
  bool channelNeverStops = false;
  PositionFault positionFault = PositionFault::None;
};

class DmaEngine final : public RegisterBlock {
public:
  static constexpr uint32_t kLinkAddress = 0x48, kLinkSize = 0x50, kControl = 0x54, kCommand = 0x58;
  static constexpr uint32_t kStatus = 0x60, kThreshold = 0x90, kPosition = 0xA0;
  static constexpr uint32_t kStatusLinkReady = 0x4000, kStatusDone = 0x8000 | 0x4000000;
  static constexpr uint32_t kStatusHostMemoryError = 0x8000000;

  // What a channel block was given and where its walk stands.
  struct Channel {
    std::vector<uint32_t> controlWrites;
    // The control word as last written, kept under the engine's lock: the written word lands in
    // the block's memory after the lock is let go, so the walk on another thread does not read it there.
    uint32_t control = 0;
    std::vector<uint32_t> commands;
    uint64_t linkAddress = 0; // at the last start
    uint32_t linkSize = 0;    // at the last start
    uint32_t starts = 0;
    uint64_t stopPosition = 0; // the last armed threshold
    bool running = false;
    bool stopped = true;
    bool armed = false;
    uint32_t status = 0;
    uint64_t position = 0;
    // The walk: the current link's bytes and the next descriptor in it, and the segment in hand.
    std::vector<uint8_t> link;
    uint64_t linkAt = 0;
    uint32_t cursor = 0;
    uint64_t segmentAddress = 0;
    uint64_t segmentLeft = 0;
    bool broken = false;      // the walk met memory it cannot reach: no more moves until a start
    uint64_t budgetSpent = 0; // moved under credit without limit in the current run
    fpga::DmaFifos::Fifo* fifo = nullptr; // the FPGA side with the channel's number, if any
    ChannelSource* source = nullptr;       // or a source attached to the channel (it comes first)
  };

  // Attaches the channel blocks (ahead of the bridge's window, which then never sees them) and the
  // FPGA FIFO blocks at fpgaWindow + their bases.
  DmaEngine(const BridgeGeometry& geometry, const DmaEngineConfig& config, fpga::DmaFifos fifos, PciFunction& pci,
            uint64_t fpgaWindow, Bridge& bridge);
  ~DmaEngine() override;
  DmaEngine(const DmaEngine&) = delete;
  DmaEngine& operator=(const DmaEngine&) = delete;

  // Channel block accesses (offset from the first block).
  bool read(uint64_t offset, unsigned width, uint32_t& value) override;
  bool write(uint64_t offset, unsigned width, uint32_t value) override;

  // Runs what can move now (a consumer hook that takes more again calls this). The engine calls
  // nothing of the platform that would come back into it.
  void service();

  // What an FPGA reload does: every channel idle and stopped at position 0, the FPGA side of every
  // FIFO disabled without credit.
  void reset();

  // Attaches a source as the FPGA side of a channel (null detaches it). A channel whose source has
  // used up its credit after moving bytes raises its done event (0x8000) when its control register
  // asks for it (bit 15).
  void attachSource(uint32_t number, ChannelSource* source);

  // ---- knobs ----
  void setHostMemoryError(bool error);
  void setChannelNeverStops(bool never);
  // From the next position the engine stores on.
  void setPositionFault(PositionFault fault);
  void setFifoNeverReportsDisabled(bool never);
  void setConsumerHook(fpga::ConsumerHook hook);

  // ---- what happened ----
  Channel channel(uint32_t number) const;
  fpga::DmaFifos::Fifo fifo(uint32_t number) const;
  // Sets the position a channel reports (in BAR memory, as the engine keeps it).
  void setChannelPosition(uint32_t number, uint64_t position);
  uint64_t bytesMoved() const;
  const BridgeGeometry& geometry() const { return geometry_; }

private:
  class FifoWindow;

  uint64_t blockOffset(uint32_t number) const;
  void storePosition(uint32_t number, uint64_t position);
  void fifoWrite(uint32_t registerBase, uint32_t offset, uint32_t value);
  uint32_t fifoRead(uint32_t registerBase, uint32_t offset);
  void channelCommand(uint32_t number, uint32_t command);
  void stopChannel(uint32_t number);
  void fail(Channel& channel);
  void publishPosition(uint32_t number, Channel& channel);
  // Under the lock: the next segment of the walk; false when the ring is broken (host memory error).
  bool nextSegment(Channel& channel);
  bool loadLink(Channel& channel, uint64_t address, uint32_t size);
  // Under the lock: one step of a channel that has an FPGA side; the bytes moved.
  uint64_t step(uint32_t number, Channel& channel, uint64_t limit);
  void runLocked();
  void run();

  BridgeGeometry geometry_;
  DmaEngineConfig config_;
  PciFunction& pci_;
  Bridge& bridge_;
  uint64_t fpgaWindow_;
  mutable std::mutex mutex_;
  fpga::DmaFifos fifos_;
  std::vector<Channel> channels_;
  std::vector<uint32_t> running_; // numbers of the channels a run looks at
  std::vector<std::unique_ptr<FifoWindow>> windows_;
  uint64_t moved_ = 0;

  // The board thread that carries on with moves left over by a bounded run.
  std::condition_variable pendingChanged_;
  bool pending_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

} // namespace board
