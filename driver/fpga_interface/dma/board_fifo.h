// A board FIFO: one DMA FIFO of the FPGA personality, driving the bridge DMA channel that walks the
// descriptor ring over the host buffer and the FPGA-side channel that produces or consumes the
// stream; and the factory that builds board FIFOs over the bridge's channels.
//
// Counts are cumulative bytes since the start. A board FIFO's operations are serialised by its
// owner (the FPGA FIFO's mutex, or the CPLD load that runs alone); only abortWaits, interruptWaits,
// wakeWaiters and clearAbort may come from another thread. An acquire that is handed its owner's
// mutex lets it go while it sleeps: the owner's other operations (not another acquire) may run
// meanwhile.
#pragma once

#include <stdint.h>

#include "fpga_interface/dma/vexl_dma_channel.h"
#include "platform/bridge/mapped_region.h"
#include "platform/bridge/vexl_sgl.h"
#include "platform/dma/dma_configuration.h"
#include "platform/dma/page_list.h"
#include "platform/dma/standard_dma_map.h"
#include "platform/status/status.h"

namespace qxvyr {

class BoardFifoFactoryVexl;

// Registers of the FPGA-side DMA channel of one FIFO, at the FIFO's register base in the FPGA window.
namespace fpgafifo {
inline constexpr uint32_t kControl = 0x0;
inline constexpr uint32_t kStatus = 0x4;
inline constexpr uint32_t kCount = 0x8;
inline constexpr uint32_t kBlockSize = 12;

inline constexpr uint32_t kControlEnable = 0x2;
inline constexpr uint32_t kControlReset = 0x1;
inline constexpr uint32_t kControlDisable = 0x4;
inline constexpr uint32_t kControlClear = 0x10;
inline constexpr uint32_t kControlLeaveWholeBuffer = 0x200;
inline constexpr uint32_t kControlWholeBufferReleased = 0x400;

inline constexpr uint32_t kStatusResetDone = 0x1;
inline constexpr uint32_t kStatusDisabled = 0x2;
} // namespace fpgafifo

class BoardFifoVexl {
public:
  enum Direction : uint8_t { kTargetToHost = 0, kHostToTarget = 1 };
  enum Mode : uint32_t { kModeWholeBuffer = 1, kModeCounted = 2 };

  // Built by the factory: the FPGA block must lie in the FPGA window (the factory checks it). A
  // direction above 1 gives -52005.
  BoardFifoVexl(BoardFifoFactoryVexl& factory, uint32_t number, volatile uint8_t* fpgaBlock, uint64_t fpgaBytesLeft,
                uint8_t direction, nQXAPALS100::tStatus& status);
  // Stops the engines when they still run, then returns the channel and frees the ring and map.
  virtual ~BoardFifoVexl();
  BoardFifoVexl(const BoardFifoVexl&) = delete;
  BoardFifoVexl& operator=(const BoardFifoVexl&) = delete;

  // Maps pages (its size and offset in the first page name the buffer) and builds the ring over
  // them; null detaches the buffer. Engines still running on the old buffer are stopped first; when
  // the channel does not confirm the stop, the old buffer stays mapped (-63150).
  virtual void setBuffer(const nQX9713K000::nQXAPAL000::tPageList* pages, nQXAPALS100::tStatus& status);
  virtual void start(nQXAPALS100::tStatus& status);
  // The FIFO stays running until the bridge channel confirms the stop.
  virtual void stop(nQXAPALS100::tStatus& status);
  // The count available to the caller once target is reachable: data for target-to-host, space
  // (buffer size plus position) for host-to-target. The owner's mutex, when given, is let go while
  // the wait sleeps (the channel's waitForPosition).
  virtual uint64_t acquire(uint64_t target, uint32_t timeoutMs, bool& timedOut, nQXAPALS100::tStatus& status,
                           nQX9713K000::nQXAPAL000::tMutex* releasedAsleep = nullptr);
  // The count available now, without waiting or arming the channel; an abort in force is reported
  // as a wait would report it.
  uint64_t available(nQXAPALS100::tStatus& status);
  virtual void release(uint64_t count, nQXAPALS100::tStatus& status);
  virtual void setMode(uint32_t mode, nQXAPALS100::tStatus& status);
  // The channel's waits end with the code; a FIFO in whole-buffer mode is also told to leave it
  // (a control write), so that its stream can stop.
  virtual void abortWaits(int32_t code);
  // The channel's waits end with the code as abortWaits ends them, and nothing is written: the FPGA
  // side's mode and its stream run on.
  virtual void interruptWaits(int32_t code);
  // Wakes an acquire asleep without an abort: it returns short of its target.
  virtual void wakeWaiters();
  virtual void clearAbort();

  uint32_t getNumber() const { return number_; }
  uint8_t getDirection() const { return direction_; }
  uint64_t getBufferSize() const { return bufferSize_; }
  bool isRunning() const { return running_; }
  bool isWholeBufferMode() const { return __atomic_load_n(&wholeBuffer_, __ATOMIC_SEQ_CST); }
  uint64_t getReleased() const { return released_; }
  VexlDmaChannel* getChannel() const { return channel_; }
  const nQX9713K000::nQXAPAL000::tVEXLSGL& getDescriptorList() const { return sgl_; }

private:
  void writeFpga(uint32_t offset, uint32_t value);
  uint32_t readFpga(uint32_t offset);
  // Polls the FPGA status for bits for at most 1000 ms; false (and the last value) on a timeout.
  bool pollFpga(uint32_t bits, uint32_t& last);
  void startBridge(nQXAPALS100::tStatus& status);
  void detachBuffer();
  void raisePositionLimit(uint64_t count);

  BoardFifoFactoryVexl& factory_;
  VexlDmaChannel* channel_ = nullptr;
  volatile uint8_t* fpgaBlock_;
  uint64_t fpgaBytesLeft_;
  uint64_t bufferSize_ = 0;
  nQX9713K000::nQXAPAL000::tVEXLSGL sgl_;
  nQX9713K000::nQXAPAL000::tStandardDMAMap map_;
  uint8_t direction_;
  // Set by the owner, read by abortWaits from any thread: atomic.
  bool wholeBuffer_ = false;
  bool wholeBufferSent_ = false;
  uint64_t released_ = 0;
  uint32_t number_;
  bool running_ = false;
};

class BoardFifoFactoryVexl {
public:
  // The link size is 1 << bits 12-15 of the bridge's geometry register, 0 when the bridge window
  // is not mapped.
  BoardFifoFactoryVexl(nQX9713K000::nQXAPAL000::tDMAConfiguration* configuration,
                       const nQX9713K000::nQXAPAL000::tMappedRegion& bridgeWindow,
                       const nQX9713K000::nQXAPAL000::tMappedRegion& fpgaWindow, VexlDmaChannelFactory& channels);
  virtual ~BoardFifoFactoryVexl();
  BoardFifoFactoryVexl(const BoardFifoFactoryVexl&) = delete;
  BoardFifoFactoryVexl& operator=(const BoardFifoFactoryVexl&) = delete;

  // The FIFO served by bridge channel number with its FPGA block at registerBase in the FPGA
  // window. A base of all ones, one off a 32-bit boundary, or a block that does not fit the window,
  // gives -52005 and null.
  virtual BoardFifoVexl* createBoardFifo(uint32_t number, uint32_t registerBase, uint8_t direction,
                                         nQXAPALS100::tStatus& status);
  virtual void destroyBoardFifo(BoardFifoVexl* fifo);

  nQX9713K000::nQXAPAL000::tDMAConfiguration* getConfiguration() const { return configuration_; }
  uint32_t getLinkSize() const { return linkSize_; }
  VexlDmaChannelFactory& getChannelFactory() const { return channels_; }

private:
  nQX9713K000::nQXAPAL000::tDMAConfiguration* configuration_;
  nQX9713K000::nQXAPAL000::tMappedRegion fpgaWindow_;
  uint32_t linkSize_ = 0;
  VexlDmaChannelFactory& channels_;
};

} // namespace qxvyr
