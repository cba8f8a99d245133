/*
 * Moves a byte stream between a host buffer and an FPGA FIFO by running two engines in step: a
 * bridge DMA channel that walks a descriptor ring over the buffer, and an FPGA-side block driven
 * through its control, status and count registers. A buffer has to be attached with setBuffer
 * before start, which then brings both engines up. From there acquire and available turn the
 * channel's cumulative position into a count for the caller, and release grants the engines more
 * bytes. The channel's position limit follows those grants, because a position read beyond it is
 * treated as a hardware fault. Stop clears the running totals, and the FIFO counts as running
 * until the channel confirms that it has stopped.
 */
#include "fpga_interface/dma/board_fifo.h"

#include "fpga_interface/fpga_status_codes.h"
#include "platform/bridge/bridge_registers.h"
#include "platform/log/qxsdbg.h"
#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "platform/time/timebase.h"
#include "qxkal/kal.h"

namespace qxvyr {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;
using nQX9713K000::nQXAPAL000::kStatusMalformed;
using nQX9713K000::nQXAPAL000::logError;
using nQX9713K000::nQXAPAL000::tPageList;
using nQXAPALS100::tStatus;

constexpr const char kFifoFile[] = "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/fifo/BoardFifoVexl";
constexpr const char kChannelFile[] =
    "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/fifo/FpgaDmaChannelVexl";
// These values go into logs and status codes as the location that belongs to the paths above. They
// are fixed numbers and do not follow edits made here.
constexpr int32_t kDirectionLine = 58;
constexpr int32_t kBufferTooLargeLine = 112;
constexpr int32_t kNoBufferLine = 151;
constexpr int32_t kDisableLine = 163;
constexpr int32_t kLinkReadyLine = 196;
constexpr int32_t kSizeLine = 214;
constexpr int32_t kResetLine = 251;
constexpr int32_t kStopLine = 270;
constexpr int32_t kCountLine = 318;
constexpr int32_t kModeLine = 337;
constexpr int32_t kBaseLine = 402;

// Hardware waits of the DMA engines: at most 1000 ms on the efficient timebase.
constexpr uint64_t kEngineWaitUs = 999000;
constexpr uint64_t k32BitLimit = 0xFFFFFFFFu;

// Sets a hardware-fault code, logging its message first when the status held no error.
void hardwareFault(tStatus& status, const char* file, int32_t line, const char* format, uint32_t value) {
  if (status.isNotFatal()) logError(file, line, format, static_cast<int>(kStatusDmaHardwareFault), value);
  status.setCode(kStatusDmaHardwareFault, kComponentName, file, static_cast<uint64_t>(line));
}

// Reads until (value & bits) != 0 or the engine wait has passed; the last value read is kept.
template <typename Read>
bool pollBits(Read read, uint32_t bits, uint32_t& last) {
  const uint64_t start = nQX9713K000::nQXAPAL000::tTimebaseEfficient::getTicks();
  for (;;) {
    last = read();
    if ((last & bits) != 0) return true;
    // The unsigned difference stays correct even if the tick counter wraps between the two reads.
    if (nQX9713K000::nQXAPAL000::tTimebaseEfficient::getTicks() - start > kEngineWaitUs) {
      // The thread may have been held up between the last read and the clock check, so a bit that
      // was set meanwhile still counts as success.
      last = read();
      return (last & bits) != 0;
    }
  }
}

} // namespace

// ---- BoardFifoVexl --------------------------------------------------------------------------------

BoardFifoVexl::BoardFifoVexl(BoardFifoFactoryVexl& factory, uint32_t number, volatile uint8_t* fpgaBlock,
                             uint64_t fpgaBytesLeft, uint8_t direction, tStatus& status)
    : factory_(factory), fpgaBlock_(fpgaBlock), fpgaBytesLeft_(fpgaBytesLeft),
      map_(factory.getConfiguration(), status), direction_(direction), number_(number) {
  sgl_.initialize(factory.getConfiguration(), factory.getLinkSize(), status);
  if (direction > kHostToTarget) {
    status.setCode(kStatusInvalidParameter, kComponentName, kFifoFile, kDirectionLine);
  }
  // A fatal status, such as the one for a bad direction, makes createChannel return null. The
  // factory then deletes this object, and destroyChannel accepts the null. A channel number
  // already in use yields the same shared channel with its user count raised.
  channel_ = factory.getChannelFactory().createChannel(number, status);
}

BoardFifoVexl::~BoardFifoVexl() {
  if (running_) {
    // Stop returns at once on a fatal status, so it gets a fresh one; a destructor has no caller
    // to report to.
    tStatus scratch;
    stop(scratch);
  }
  // The channel factory counts users, so the channel is deleted when its last FIFO hands it back.
  factory_.getChannelFactory().destroyChannel(channel_);
  channel_ = nullptr;
  map_.unmap();
  map_.releaseSGL();
}

void BoardFifoVexl::writeFpga(uint32_t offset, uint32_t value) { nQXKAL100_memoryWrite32(fpgaBlock_ + offset, value); }

uint32_t BoardFifoVexl::readFpga(uint32_t offset) { return nQXKAL100_memoryRead32(fpgaBlock_ + offset); }

bool BoardFifoVexl::pollFpga(uint32_t bits, uint32_t& last) {
  return pollBits([this] { return readFpga(fpgafifo::kStatus); }, bits, last);
}

// Also serves as the rollback when mapping or ring building fails halfway. The zero size is what
// makes a later start refuse to run.
void BoardFifoVexl::detachBuffer() {
  map_.unmap();
  map_.releaseSGL();
  sgl_.reset();
  bufferSize_ = 0;
}

// The engines would go on walking pages that are about to be unmapped: a buffer change stops them.
// A channel that does not confirm its stop keeps its buffer mapped, and the caller gets -63150.
void BoardFifoVexl::setBuffer(const tPageList* pages, tStatus& status) {
  // A counted buffer must fit the 32-bit count register: 0xFFFFFFFF bytes pass, 0x100000000 are
  // refused. Whole-buffer mode hands the buffer over with a control bit, so the limit does not
  // apply.
  if (pages != nullptr && pages->getSize() > k32BitLimit && !isWholeBufferMode()) {
    status.setCode(kStatusBufferTooLarge, kComponentName, kFifoFile, kBufferTooLargeLine);
  }
  if (status.isFatal()) return;
  if (running_) {
    tStatus stopped;
    stop(stopped);
    // The running flag decides here, not the status: an FPGA-side timeout that still ended with a
    // stopped channel does not block the buffer change.
    if (running_) {
      status.merge(stopped);
      return;
    }
  }
  detachBuffer();
  if (pages == nullptr) return;
  map_.map(*pages, 0, pages->getSize(), direction_ == kTargetToHost ? 1 : 0, status);
  map_.resetSGLIterator();
  sgl_.addSegmentsFromDMAMap(map_, status);
  sgl_.finish(status);
  // A failed map or ring leaves the FIFO with no buffer at all; the previous one is already gone
  // by now.
  if (status.isFatal()) {
    detachBuffer();
    return;
  }
  // Set last, so a nonzero size means that the mapping and the ring are both complete.
  bufferSize_ = pages->getSize();
}

// Hands the ring's first link to the channel and waits for it to report ready. A timeout is left
// in status, and start reacts to it by stopping both engines.
void BoardFifoVexl::startBridge(tStatus& status) {
  channel_->start(sgl_.getFirstLink(), false);
  channel_->drainStart();
  uint32_t last = 0;
  if (!pollBits([this] { return channel_->readStatus(); }, vexlchannel::kStatusLinkReady, last)) {
    hardwareFault(status, kChannelFile, kLinkReadyLine,
                  "Error %d (StatusCode::HardwareFault): Timed out waiting for the VEXL link ready. %#x.", last);
  }
}

void BoardFifoVexl::start(tStatus& status) {
  if (bufferSize_ == 0) status.setCode(kStatusMalformed, kComponentName, kFifoFile, kNoBufferLine);
  if (status.isFatal()) return;

  // The FPGA side must confirm that it is disabled before it is cleared and the channel is
  // prepared. A timeout here returns with the running flag untouched, as the bridge has not been
  // started.
  writeFpga(fpgafifo::kControl, fpgafifo::kControlDisable);
  uint32_t last = 0;
  if (!pollFpga(fpgafifo::kStatusDisabled, last)) {
    if (status.isNotFatal()) {
      logError(kChannelFile, kDisableLine,
               "Error %d (StatusCode::HardwareFault): Timed out waiting for the FPGA to disable DMA channel",
               static_cast<int>(kStatusDmaHardwareFault));
    }
    status.setCode(kStatusDmaHardwareFault, kComponentName, kChannelFile, kDisableLine);
    return;
  }
  writeFpga(fpgafifo::kControl, fpgafifo::kControlClear);
  // The engine may move the buffer's worth (or run on, with the whole buffer handed over).
  channel_->resetPositionBounds(isWholeBufferMode() ? VexlDmaChannel::kNoPositionLimit : bufferSize_);
  channel_->reactivate();
  channel_->writeCommand(vexlchannel::kCommandPrepareStart);

  // The order depends on the direction. For target-to-host the bridge must be ready before the
  // FPGA is enabled to produce data; for host-to-target the FPGA is enabled first, so that it can
  // take what the bridge delivers.
  if (direction_ == kTargetToHost) {
    startBridge(status);
    if (status.isNotFatal()) {
      writeFpga(fpgafifo::kControl, fpgafifo::kControlEnable);
      if (isWholeBufferMode()) {
        channel_->setPositionLimit(VexlDmaChannel::kNoPositionLimit);
        writeFpga(fpgafifo::kControl, fpgafifo::kControlWholeBufferReleased);
        wholeBufferSent_ = true;
      } else if (bufferSize_ > k32BitLimit) {
        // Reached when a large buffer was attached in whole-buffer mode and the mode was changed
        // to counted before the start.
        status.setCode(kStatusInvalidParameter, kComponentName, kFifoFile, kSizeLine);
      } else {
        // Grants the whole empty buffer as room to fill. With 4096 bytes the count is 4096, and a
        // later release of 1024 moves the position limit from 4096 to 5120.
        writeFpga(fpgafifo::kCount, static_cast<uint32_t>(bufferSize_));
      }
    }
  } else {
    writeFpga(fpgafifo::kControl, fpgafifo::kControlEnable);
    startBridge(status);
  }

  // Set before the failure check, because stop clears it only once the channel confirms. A failed
  // start whose channel will not stop therefore still counts as running, and setBuffer will not
  // unmap its pages unasked.
  running_ = true;
  if (status.isFatal()) {
    // Stop would ignore the fatal status, so it runs on a fresh one and the caller keeps the error
    // that made the start fail.
    tStatus fresh;
    stop(fresh);
  }
}

void BoardFifoVexl::stop(tStatus& status) {
  if (status.isFatal()) return;
  // Collects FPGA-side timeouts. They are logged and steer the steps below, but the caller's
  // status changes only when the channel fails to confirm its stop.
  tStatus scratch;
  uint32_t last = 0;
  writeFpga(fpgafifo::kControl, fpgafifo::kControlDisable);
  if (!pollFpga(fpgafifo::kStatusDisabled, last)) {
    logError(kChannelFile, kDisableLine,
             "Error %d (StatusCode::HardwareFault): Timed out waiting for the FPGA to disable DMA channel",
             static_cast<int>(kStatusDmaHardwareFault));
    scratch.setCode(kStatusDmaHardwareFault, kComponentName, kChannelFile, kDisableLine);
  }
  released_ = 0;
  wholeBufferSent_ = false;
  // Counts begin again with the next start. A floor kept from this run would make
  // readCheckedPosition take the new, lower positions for a fault.
  channel_->forgetPositionFloor();
  if (scratch.isClean()) {
    writeFpga(fpgafifo::kControl, fpgafifo::kControlReset);
    if (!pollFpga(fpgafifo::kStatusResetDone, last)) {
      logError(kChannelFile, kResetLine,
               "Error %d (StatusCode::HardwareFault): Timed out waiting for the FPGA to reset DMA channel",
               static_cast<int>(kStatusDmaHardwareFault));
      scratch.setCode(kStatusDmaHardwareFault, kComponentName, kChannelFile, kResetLine);
    }
  }
  // A target-to-host channel ends with the FPGA's reset; a host-to-target one is told to stop.
  if (direction_ == kHostToTarget || scratch.isFatal()) {
    // Also sent for target-to-host when the FPGA did not confirm its disable or reset, since the
    // channel's end can then not be left to that reset.
    channel_->writeCommand(nQX9713K000::nQXAPAL000::nVEXLRegisters::kCommandStop);
  }
  // Until the channel says it has stopped it may still walk the ring: the FIFO counts as running.
  if (!pollBits([this] { return channel_->readCommand(); }, vexlchannel::kCommandStopped, last)) {
    hardwareFault(status, kChannelFile, kStopLine,
                  "Error %d (StatusCode::HardwareFault): Timed out waiting for the VEXL DMA channel to stop. %#x.",
                  last);
    return;
  }
  running_ = false;
}

// The buffer size is read before a wait that may let the owner's mutex go.
uint64_t BoardFifoVexl::acquire(uint64_t target, uint32_t timeoutMs, bool& timedOut, tStatus& status,
                                nQX9713K000::nQXAPAL000::tMutex* releasedAsleep) {
  timedOut = false;
  if (status.isFatal()) return 0;
  if (direction_ == kTargetToHost) return channel_->waitForPosition(target, timeoutMs, timedOut, status, releasedAsleep);
  const uint64_t size = bufferSize_;
  // For host-to-target the whole buffer is free at the start, so a target within its size needs no
  // wait. With 4096 bytes, a target of 1000 returns 4096 plus the position at once.
  if (target <= size) {
    const uint64_t position = channel_->readCheckedPosition();
    if (channel_->reportPositionFault(status)) return 0;
    return size + position;
  }
  // Space beyond the buffer size appears as the engine consumes data. With 4096 bytes, a target of
  // 5000 waits for position 904; if the position read is 1024, the result is 5120. After a timeout
  // or a wake the sum may fall short of the target.
  return size + channel_->waitForPosition(target - size, timeoutMs, timedOut, status, releasedAsleep);
}

uint64_t BoardFifoVexl::available(tStatus& status) {
  // An abort or a position fault goes into status, but a count is still returned. After a bad
  // position read it is based on the last accepted position.
  channel_->reportAbort(status);
  const uint64_t position = channel_->readCheckedPosition();
  channel_->reportPositionFault(status);
  return direction_ == kTargetToHost ? position : bufferSize_ + position;
}

// Raised before the engine is told it may move more.
void BoardFifoVexl::raisePositionLimit(uint64_t count) {
  const uint64_t limit = channel_->getPositionLimit();
  // The sum saturates, so a limit that has already been lifted stays lifted.
  channel_->setPositionLimit(count > VexlDmaChannel::kNoPositionLimit - limit ? VexlDmaChannel::kNoPositionLimit
                                                                              : limit + count);
}

// In whole-buffer mode the release that brings the total to the buffer size, or past it, hands the
// whole buffer over instead of a count.
void BoardFifoVexl::release(uint64_t count, tStatus& status) {
  if (status.isFatal()) return;
  // The total saturates instead of wrapping, as a wrapped total would look smaller than the buffer
  // and miss the handover.
  const uint64_t released = count > UINT64_MAX - released_ ? UINT64_MAX : released_ + count;
  const bool handsOver =
      isWholeBufferMode() && direction_ == kHostToTarget && released >= bufferSize_ && !wholeBufferSent_;
  // A count the register cannot carry is refused before the total or the engine's limit moves.
  if (!handsOver && count > k32BitLimit) {
    status.setCode(kStatusInvalidParameter, kComponentName, kFifoFile, kCountLine);
    return;
  }
  released_ = released;
  // Must come before the register writes below: once the engine may move the new bytes, a position
  // that includes them would otherwise exceed the old limit and be flagged as a fault.
  raisePositionLimit(count);
  if (handsOver) {
    channel_->setPositionLimit(VexlDmaChannel::kNoPositionLimit);
    writeFpga(fpgafifo::kControl, fpgafifo::kControlWholeBufferReleased);
    // Makes the handover happen once. With a 4096-byte buffer and 3072 released, a release of 1024
    // triggers it, and later releases write plain counts until stop or setMode clears the flag.
    wholeBufferSent_ = true;
    return;
  }
  writeFpga(fpgafifo::kCount, static_cast<uint32_t>(count));
}

void BoardFifoVexl::setMode(uint32_t mode, tStatus& status) {
  if (status.isFatal()) return;
  if (mode == kModeWholeBuffer) {
    // Entering whole-buffer mode writes nothing to the FPGA here; it is told when start or release
    // hands the buffer over.
    channel_->setPositionLimit(VexlDmaChannel::kNoPositionLimit);
    __atomic_store_n(&wholeBuffer_, true, __ATOMIC_SEQ_CST);
  } else if (mode == kModeCounted) {
    __atomic_store_n(&wholeBuffer_, false, __ATOMIC_SEQ_CST);
    writeFpga(fpgafifo::kControl, fpgafifo::kControlLeaveWholeBuffer);
  } else {
    // An unknown mode leaves the current mode and the release totals as they were.
    status.setCode(kStatusUnsupportedMode, kComponentName, kFifoFile, kModeLine);
    return;
  }
  released_ = 0;
  wholeBufferSent_ = false;
}

// From another thread than the owner's, which may be changing the mode: the mode is read once.
void BoardFifoVexl::abortWaits(int32_t code) {
  if (isWholeBufferMode()) writeFpga(fpgafifo::kControl, fpgafifo::kControlLeaveWholeBuffer);
  channel_->abortWaits(code);
}

void BoardFifoVexl::interruptWaits(int32_t code) { channel_->abortWaits(code); }

void BoardFifoVexl::wakeWaiters() { channel_->wakeWaiters(); }

void BoardFifoVexl::clearAbort() { channel_->clearAbort(); }

// ---- BoardFifoFactoryVexl -------------------------------------------------------------------------

BoardFifoFactoryVexl::BoardFifoFactoryVexl(nQX9713K000::nQXAPAL000::tDMAConfiguration* configuration,
                                           const nQX9713K000::nQXAPAL000::tMappedRegion& bridgeWindow,
                                           const nQX9713K000::nQXAPAL000::tMappedRegion& fpgaWindow,
                                           VexlDmaChannelFactory& channels)
    : configuration_(configuration), fpgaWindow_(fpgaWindow), channels_(channels) {
  namespace registers = nQX9713K000::nQXAPAL000::nVEXLRegisters;
  if (bridgeWindow.kernelAddress != nullptr) {
    const uint32_t geometry = nQXKAL100_memoryRead32(bridgeWindow.kernelAddress + registers::kGeometry);
    // A field value of 12, for example, gives a link size of 4096.
    linkSize_ = 1u << registers::geometryLinkSizeLog2(geometry);
  }
}

BoardFifoFactoryVexl::~BoardFifoFactoryVexl() {}

// The base comes from the caller's FIFO description: the block must lie wholly in the FPGA window,
// on a 32-bit boundary as every access to it is.
BoardFifoVexl* BoardFifoFactoryVexl::createBoardFifo(uint32_t number, uint32_t registerBase, uint8_t direction,
                                                     tStatus& status) {
  if (status.isFatal()) return nullptr;
  // The sum is taken in 64 bits so that a high base cannot wrap past the check: 0xFFFFFFFC plus 12
  // gives 0x100000008, not 8.
  if (fpgaWindow_.kernelAddress == nullptr || registerBase == 0xFFFFFFFFu || registerBase % 4 != 0 ||
      uint64_t(registerBase) + fpgafifo::kBlockSize > fpgaWindow_.size) {
    status.setCode(kStatusInvalidParameter, kComponentName, kFifoFile, kBaseLine);
    return nullptr;
  }
  BoardFifoVexl* fifo = new (status, true) BoardFifoVexl(*this, number, fpgaWindow_.kernelAddress + registerBase,
                                                          fpgaWindow_.size - registerBase, direction, status);
  // The constructor reports failure through status, so a half-built FIFO is destroyed here and its
  // channel returned.
  if (status.isFatal()) {
    delete fifo;
    return nullptr;
  }
  return fifo;
}

void BoardFifoFactoryVexl::destroyBoardFifo(BoardFifoVexl* fifo) { delete fifo; }

} // namespace qxvyr
