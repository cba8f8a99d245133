#include "board/dma_engine.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "board/bridge.h"
#include "kalsim/dma.h"

namespace board {
namespace {

constexpr uint32_t kCommandStart = 1, kCommandStartFlagged = 5, kCommandStop = 2, kCommandArm = 0x2000000;
constexpr uint32_t kControlReset = 0x1;
constexpr uint32_t kStoppedBit = 0x2;
constexpr uint32_t kEventPosition = 0x2000000;
constexpr uint32_t kEventDone = 0x4000000 | 0x8000;
constexpr uint32_t kControlDoneEvent = 0x8000;

// Link header and descriptors.
constexpr uint32_t kHeaderSize = 16, kDescriptorSize = 16, kShortDescriptorSize = 8;
constexpr uint32_t kFlagNoNext = 0x80000000u;
constexpr uint32_t kLargestLink = 1u << 20;
// Descriptors looked at without finding a byte to move before the ring counts as broken.
constexpr uint64_t kEmptyWalkLimit = 1u << 20;

// The most one step moves, so that channels take turns; and the most a channel with credit
// without limit moves in one run.
constexpr uint64_t kStepLimit = 1u << 20;
constexpr uint64_t kUnlimitedRunBudget = 4u << 20;
constexpr auto kLeftoverPause = std::chrono::microseconds(200);

uint32_t load32(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
uint64_t load64(const uint8_t* p) {
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

} // namespace

// One FPGA FIFO block in the FPGA window.
class DmaEngine::FifoWindow : public RegisterBlock {
public:
  FifoWindow(DmaEngine& engine, uint32_t registerBase) : engine_(engine), base_(registerBase) {}
  bool read(uint64_t offset, unsigned width, uint32_t& value) override {
    if (width != 4) return false;
    value = engine_.fifoRead(base_, static_cast<uint32_t>(offset));
    return true;
  }
  bool write(uint64_t offset, unsigned width, uint32_t value) override {
    if (width != 4) return false;
    engine_.fifoWrite(base_, static_cast<uint32_t>(offset), value);
    return true;
  }

private:
  DmaEngine& engine_;
  uint32_t base_;
};

DmaEngine::DmaEngine(const BridgeGeometry& geometry, const DmaEngineConfig& config, fpga::DmaFifos fifos,
                     PciFunction& pci, uint64_t fpgaWindow, Bridge& bridge)
    : geometry_(geometry), config_(config), pci_(pci), bridge_(bridge), fpgaWindow_(fpgaWindow),
      fifos_(std::move(fifos)), channels_(geometry.channelCount()) {
  for (uint32_t number = 0; number < channels_.size(); ++number) channels_[number].fifo = fifos_.byNumber(number);
  const uint64_t blocks = uint64_t(geometry_.channelCount()) << geometry_.channelStrideLog2;
  pci_.addRegisterBlock(0, geometry_.firstChannelBlock, blocks, this);
  for (const fpga::DmaFifos::Fifo& fifo : fifos_.all()) {
    windows_.push_back(std::make_unique<FifoWindow>(*this, fifo.config.registerBase));
    pci_.addRegisterBlock(0, fpgaWindow_ + fifo.config.registerBase, fpga::DmaFifos::kBlockSize, windows_.back().get());
  }
  thread_ = std::thread([this] { run(); });
}

DmaEngine::~DmaEngine() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  pendingChanged_.notify_all();
  thread_.join();
  for (auto& window : windows_) pci_.removeRegisterBlock(window.get());
  pci_.removeRegisterBlock(this);
}

uint64_t DmaEngine::blockOffset(uint32_t number) const {
  return geometry_.firstChannelBlock + (uint64_t(number) << geometry_.channelStrideLog2);
}

void DmaEngine::storePosition(uint32_t number, uint64_t position) {
  __atomic_store_n(reinterpret_cast<uint64_t*>(pci_.bar0() + blockOffset(number) + kPosition), position, __ATOMIC_RELEASE);
}

// ---- channel registers ----------------------------------------------------------------------------

bool DmaEngine::read(uint64_t offset, unsigned width, uint32_t& value) {
  if (width != 4) return false;
  const uint32_t number = static_cast<uint32_t>(offset >> geometry_.channelStrideLog2);
  const uint32_t reg = static_cast<uint32_t>(offset & ((uint64_t(1) << geometry_.channelStrideLog2) - 1));
  std::lock_guard<std::mutex> lock(mutex_);
  const Channel& channel = channels_[number];
  switch (reg) {
  case kCommand:
    value = channel.stopped ? kStoppedBit : 0;
    return true;
  case kStatus:
    value = channel.status;
    return true;
  default:
    return false; // the rest reads from the block's memory
  }
}

// Control and command values land in the block's memory as well.
bool DmaEngine::write(uint64_t offset, unsigned width, uint32_t value) {
  if (width != 4) return false;
  const uint32_t number = static_cast<uint32_t>(offset >> geometry_.channelStrideLog2);
  const uint32_t reg = static_cast<uint32_t>(offset & ((uint64_t(1) << geometry_.channelStrideLog2) - 1));
  std::lock_guard<std::mutex> lock(mutex_);
  Channel& channel = channels_[number];
  if (reg == kControl) {
    channel.controlWrites.push_back(value);
    channel.control = value;
    if ((value & kControlReset) != 0) {
      // A reset takes the channel back to its idle state, without an event.
      channel.running = false;
      channel.armed = false;
      channel.status = 0;
      if (!config_.channelNeverStops || channel.starts == 0) channel.stopped = true;
    }
  } else if (reg == kCommand) {
    channel.commands.push_back(value);
    channelCommand(number, value);
    runLocked();
  } else if (reg == kStatus) {
    return true; // read-only
  }
  return false;
}

void DmaEngine::channelCommand(uint32_t number, uint32_t command) {
  Channel& channel = channels_[number];
  const uint8_t* block = pci_.bar0() + blockOffset(number);
  if (command == kCommandStart || command == kCommandStartFlagged) {
    channel.linkAddress = load64(block + kLinkAddress);
    channel.linkSize = load32(block + kLinkSize);
    ++channel.starts;
    channel.running = true;
    channel.stopped = false;
    channel.armed = false;
    channel.broken = false;
    channel.position = 0;
    channel.segmentLeft = 0;
    channel.status = kStatusLinkReady;
    publishPosition(number, channel);
    if (!loadLink(channel, channel.linkAddress, channel.linkSize)) fail(channel);
  } else if (command == kCommandStop) {
    stopChannel(number);
  } else if (command == kCommandArm) {
    channel.stopPosition = load64(block + kThreshold);
    channel.armed = true;
    publishPosition(number, channel);
  }
}

void DmaEngine::stopChannel(uint32_t number) {
  Channel& channel = channels_[number];
  if (!channel.running) return;
  channel.running = false;
  if (config_.channelNeverStops) return;
  channel.stopped = true;
  channel.status |= kStatusDone;
  bridge_.raiseDmaEvent(number, kEventDone);
}

void DmaEngine::fail(Channel& channel) {
  channel.broken = true;
  channel.segmentLeft = 0;
  channel.status |= kStatusHostMemoryError;
}

// The position goes to the block's memory as one 64-bit store after the data it counts, as the
// device's writes arrive in order: the driver's 64-bit load reads it whole, and the data with it,
// while this thread runs on. An armed threshold that it has reached raises the position event.
void DmaEngine::publishPosition(uint32_t number, Channel& channel) {
  uint64_t shown = channel.position;
  switch (config_.positionFault) {
  case PositionFault::None: break;
  case PositionFault::Backwards: shown = shown > 4096 ? shown - 4096 : 0; break;
  case PositionFault::BeyondBuffer: shown += uint64_t(1) << 40; break;
  case PositionFault::AllOnes: shown = ~uint64_t(0); break;
  }
  storePosition(number, shown);
  if (channel.armed && channel.position >= channel.stopPosition) {
    channel.armed = false;
    bridge_.raiseDmaEvent(number, kEventPosition);
  }
}

// ---- the walk ---------------------------------------------------------------------------------------

bool DmaEngine::loadLink(Channel& channel, uint64_t address, uint32_t size) {
  if (config_.hostMemoryError || size < kHeaderSize || size > kLargestLink) return false;
  channel.link.resize(size);
  if (!kalsim::dma::readBus(address, channel.link.data(), size)) return false;
  channel.linkAt = address;
  channel.cursor = kHeaderSize;
  return true;
}

bool DmaEngine::nextSegment(Channel& channel) {
  for (uint64_t looked = 0; looked < kEmptyWalkLimit; ++looked) {
    const uint8_t* link = channel.link.data();
    const uint32_t size = static_cast<uint32_t>(channel.link.size());
    if (channel.cursor + kShortDescriptorSize > size) {
      const uint32_t nextSize = load32(link);
      if (nextSize == 0 || (load32(link + 4) & kFlagNoNext) != 0) return false; // an open chain has ended
      if (!loadLink(channel, load64(link + 8), nextSize)) {
        fail(channel);
        return false;
      }
      continue;
    }
    const uint8_t* descriptor = link + channel.cursor;
    if (load32(descriptor + 4) != 0) {
      channel.cursor += kShortDescriptorSize; // carries no segment
      continue;
    }
    if (channel.cursor + kDescriptorSize > size) {
      channel.cursor = size;
      continue;
    }
    channel.cursor += kDescriptorSize;
    const uint32_t count = load32(descriptor);
    if (count == 0) continue;
    channel.segmentAddress = load64(descriptor + 8);
    channel.segmentLeft = count;
    return true;
  }
  fail(channel);
  return false;
}

// The step of an attached source that used up its credit raises the done event.
uint64_t DmaEngine::step(uint32_t number, Channel& channel, uint64_t limit) {
  if (channel.broken) return 0;
  fpga::DmaFifos::Fifo* fifo = channel.fifo;
  ChannelSource* source = channel.source;
  const uint64_t credit = source != nullptr ? source->credit() : fifos_.credit(*fifo);
  if (credit == 0) return 0;
  if (channel.segmentLeft == 0 && !nextSegment(channel)) return 0;
  const uint64_t count = std::min({credit, channel.segmentLeft, limit});
  uint8_t* host = config_.hostMemoryError ? nullptr : kalsim::dma::busToHost(channel.segmentAddress, count);
  if (host == nullptr) {
    fail(channel);
    return 0;
  }
  uint64_t moved = 0;
  if (source != nullptr) {
    moved = source->produce(host, count);
  } else {
    moved = fifo->config.hostToTarget ? fifos_.accept(*fifo, host, count) : fifos_.produce(*fifo, host, count);
  }
  channel.segmentAddress += moved;
  channel.segmentLeft -= moved;
  channel.position += moved;
  moved_ += moved;
  if (moved == 0) return 0;
  publishPosition(number, channel);
  if (source != nullptr && source->credit() == 0) {
    if ((channel.control & kControlDoneEvent) != 0) bridge_.raiseDmaEvent(number, kControlDoneEvent);
  }
  return moved;
}

void DmaEngine::runLocked() {
  running_.clear();
  for (uint32_t number = 0; number < channels_.size(); ++number) {
    Channel& channel = channels_[number];
    channel.budgetSpent = 0;
    if (channel.running && (channel.fifo != nullptr || channel.source != nullptr) && !channel.broken) {
      running_.push_back(number);
    }
  }
  bool leftover = false;
  for (bool progress = !running_.empty(); progress;) {
    progress = false;
    for (uint32_t number : running_) {
      Channel& channel = channels_[number];
      if (!channel.running) continue;
      const bool unlimited = channel.source == nullptr && channel.fifo->enabled && channel.fifo->wholeBuffer;
      uint64_t limit = kStepLimit;
      if (unlimited) {
        if (channel.budgetSpent >= kUnlimitedRunBudget) {
          leftover = true;
          continue;
        }
        limit = std::min(limit, kUnlimitedRunBudget - channel.budgetSpent);
      }
      const uint64_t moved = step(number, channel, limit);
      if (unlimited) channel.budgetSpent += moved;
      progress = progress || moved != 0;
    }
  }
  if (leftover) {
    pending_ = true;
    pendingChanged_.notify_all();
  }
}

void DmaEngine::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    pendingChanged_.wait(lock, [this] { return stopping_ || pending_; });
    if (stopping_) return;
    pending_ = false;
    lock.unlock();
    std::this_thread::sleep_for(kLeftoverPause);
    lock.lock();
    if (stopping_) return;
    runLocked();
  }
}

void DmaEngine::service() {
  std::lock_guard<std::mutex> lock(mutex_);
  runLocked();
}

// ---- FPGA FIFO blocks -------------------------------------------------------------------------------

uint32_t DmaEngine::fifoRead(uint32_t registerBase, uint32_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  fpga::DmaFifos::Fifo* fifo = fifos_.byBase(registerBase);
  return fifo != nullptr ? fifos_.read(*fifo, offset) : 0;
}

void DmaEngine::fifoWrite(uint32_t registerBase, uint32_t offset, uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  fpga::DmaFifos::Fifo* fifo = fifos_.byBase(registerBase);
  if (fifo == nullptr) return;
  bool resetEnds = false;
  fifos_.write(*fifo, offset, value, resetEnds);
  if (resetEnds && fifo->config.number < channels_.size()) stopChannel(fifo->config.number);
  runLocked();
}

void DmaEngine::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint32_t number = 0; number < channels_.size(); ++number) {
    Channel& channel = channels_[number];
    channel.running = false;
    channel.stopped = true;
    channel.armed = false;
    channel.broken = false;
    channel.status = 0;
    channel.position = 0;
    channel.segmentLeft = 0;
    channel.link.clear();
    storePosition(number, 0);
    if (fpga::DmaFifos::Fifo* fifo = fifos_.byNumber(number)) {
      fifo->enabled = false;
      fifo->wholeBuffer = false;
      fifo->credit = 0;
      fifo->streamOffset = 0;
      fifo->status = fpga::DmaFifos::kStatusDisabled;
    }
  }
  running_.clear();
}

void DmaEngine::attachSource(uint32_t number, ChannelSource* source) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (number < channels_.size()) channels_[number].source = source;
}

// ---- knobs and observation --------------------------------------------------------------------------

void DmaEngine::setHostMemoryError(bool error) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_.hostMemoryError = error;
  runLocked();
}

void DmaEngine::setChannelNeverStops(bool never) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_.channelNeverStops = never;
}

void DmaEngine::setPositionFault(PositionFault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_.positionFault = fault;
}

void DmaEngine::setFifoNeverReportsDisabled(bool never) {
  std::lock_guard<std::mutex> lock(mutex_);
  fifos_.setNeverReportsDisabled(never);
}

void DmaEngine::setConsumerHook(fpga::ConsumerHook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  fifos_.setConsumerHook(std::move(hook));
}

DmaEngine::Channel DmaEngine::channel(uint32_t number) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return number < channels_.size() ? channels_[number] : Channel{};
}

fpga::DmaFifos::Fifo DmaEngine::fifo(uint32_t number) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const fpga::DmaFifos::Fifo& fifo : fifos_.all()) {
    if (fifo.config.number == number) return fifo;
  }
  return fpga::DmaFifos::Fifo{};
}

void DmaEngine::setChannelPosition(uint32_t number, uint64_t position) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (number >= channels_.size()) return;
  channels_[number].position = position;
  publishPosition(number, channels_[number]);
}

uint64_t DmaEngine::bytesMoved() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return moved_;
}

} // namespace board
