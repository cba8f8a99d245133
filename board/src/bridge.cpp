#include "board/bridge.h"

#include <algorithm>

#include <chrono>
#include <cstring>

#include "board/board.h"

namespace board {
namespace {

constexpr uint32_t kMasterDisable = 1u << 30;
constexpr uint32_t kMasterEnable = 1u << 31;
constexpr uint32_t kWindowEnable = 0x80;
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// Control-word bit pairs: (disable, enable).
constexpr uint32_t kSourceA = 8, kSourceB = 10, kSourceC = 26, kSourceD = 28;

uint64_t load64(const uint8_t* p) {
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

} // namespace

Bridge::Bridge(const BoardConfig& config) : internal_(kInternalSize, 0) {
  buildCapabilities(config);
  thread_ = std::thread([this] { run(); });
}

Bridge::~Bridge() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Bridge::attachBar(uint8_t* bar0, uint64_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  bar_ = bar0;
  barSize_ = size;
}

void Bridge::setInterruptSink(std::function<bool()> sink) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
  }
  changed_.notify_all();
}

// The board's capability list: a serial number, the geographic address (a 16-bit register in the
// internal space, the slot in bits 3-7) and the device-specific bytes.
void Bridge::buildCapabilities(const BoardConfig& config) {
  constexpr uint32_t kSelector = 0x100;
  constexpr uint32_t kSerial = 0x200, kGeographic = 0x240, kSpecific = 0x280;
  writeInternal32(kPointerAddress, kSelector);
  writeInternal32(kSelector, 0); // bit 0 clear: the list starts at the word at 0x10
  writeInternal32(kListStart0Address, kSerial);
  writeInternal32(kListStart1Address, 0);

  writeInternal32(kSerial, (4u << 16) | (kGeographic - kSerial) | 2); // next: relative
  writeInternal32(kSerial + 4, config.serialNumber);
  writeInternal32(kSerial + 8, 0);

  writeInternal32(kGeographic, (0x4741u << 16) | kSpecific); // next: absolute
  writeInternal32(kGeographic + 4, kGeographicRegister);
  writeInternal32(kGeographic + 8, 4u | (2u << 8) | (3u << 16)); // windowed, 16-bit, shift 3
  const uint16_t geographic = static_cast<uint16_t>(((config.chassis & 0xFF) << 8) | ((config.slot & 0x1F) << 3) | 5);
  writeInternal(kGeographicRegister, &geographic, sizeof geographic);

  writeInternal32(kSpecific, 1u << 16); // the last record
  writeInternal32(kSpecific + 4, static_cast<uint32_t>(config.deviceSpecific.size()));
  writeInternal(kSpecific + 8, config.deviceSpecific.data(), config.deviceSpecific.size());
}

// ---- register access ------------------------------------------------------------------------------

bool Bridge::windowRead(uint64_t offset, unsigned width, uint32_t& value) {
  const uint32_t windowOffset = windowControl_ & 0xFFFFFF00u;
  const uint64_t windowSize = uint64_t(1) << (windowControl_ & 0x1F);
  if (offset < windowOffset || offset + width > windowOffset + windowSize) return false;
  if ((windowControl_ & kWindowEnable) == 0) {
    value = kAllOnes >> (32 - 8 * width);
    return true;
  }
  const uint64_t address = uint64_t(windowBase_) + (offset - windowOffset);
  windowReads_.push_back({static_cast<uint32_t>(address), width});
  value = 0;
  if (address + width <= internal_.size()) std::memcpy(&value, &internal_[address], width);
  else value = kAllOnes >> (32 - 8 * width);
  return true;
}

bool Bridge::read(uint64_t offset, unsigned width, uint32_t& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (gone_) {
    value = kAllOnes >> (32 - 8 * width);
    return true;
  }
  if (windowRead(offset, width, value)) return true;
  if (width != 4) return false;
  switch (offset) {
  case kIdentity:
    value = kIdentityValue;
    return true;
  case kGeometry:
    value = (kChannelCountLog2 << 20) | (kChannelStrideLog2 << 16) | (kLinkSizeLog2 << 12);
    return true;
  case kFirstChannelBlockRegister:
    value = kFirstChannelBlock;
    return true;
  case kBridgeState:
    value = kReadyState;
    return true;
  case kInterruptControl:
    value = 0; // write-only
    return true;
  case kInterruptStatus:
    value = (outputEnabled_ && !queue_.empty()) ? 0x80000000u : 0;
    return true;
  case kInterruptQueue:
    ++queueReads_;
    if (queue_.empty()) {
      value = kAllOnes;
    } else {
      value = queue_.front();
      queue_.pop_front();
      if (automaticMore_ && !queue_.empty()) value |= kSourceMore;
    }
    return true;
  case kWindowControl:
    value = windowControl_;
    return true;
  case kWindowBase:
    value = windowBase_;
    return true;
  default:
    return false;
  }
}

bool Bridge::write(uint64_t offset, unsigned width, uint32_t value) {
  bool notify = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (width == 4 && offset >= kFirstChannelBlock &&
        offset < kFirstChannelBlock + (uint64_t(kChannelCount) << kChannelStrideLog2)) {
      const uint64_t relative = offset - kFirstChannelBlock;
      return channelWrite(static_cast<uint32_t>(relative >> kChannelStrideLog2),
                          static_cast<uint32_t>(relative & ((1u << kChannelStrideLog2) - 1)), value);
    }
    if (width != 4) return false;
    switch (offset) {
    case kInterruptControl:
      interruptControlWritten(value);
      notify = true;
      break;
    case kWindowControl:
      windowControl_ = value;
      break;
    case kWindowBase:
      windowBase_ = value;
      ++windowBaseWrites_;
      break;
    case kIdentity:
    case kGeometry:
    case kFirstChannelBlockRegister:
    case kBridgeState:
    case kInterruptStatus:
    case kInterruptQueue:
      break; // read-only
    default:
      return false;
    }
  }
  if (notify) changed_.notify_all();
  return true;
}

void Bridge::interruptControlWritten(uint32_t value) {
  controlWrites_.push_back(value);
  const uint32_t pairs[] = {kSourceA, kSourceB, kSourceC, kSourceD};
  for (uint32_t low : pairs) {
    if (value & (1u << low)) enables_ &= ~(1u << (low + 1));
    if (value & (1u << (low + 1))) enables_ |= 1u << (low + 1);
  }
  if (value & kMasterDisable) outputEnabled_ = false;
  if (value & kMasterEnable) {
    outputEnabled_ = true;
    outstanding_ = false; // acknowledged: the bridge may signal again
  }
}

bool Bridge::channelWrite(uint32_t number, uint32_t offset, uint32_t value) {
  Channel& channel = channels_[number];
  const uint64_t block = kFirstChannelBlock + (uint64_t(number) << kChannelStrideLog2);
  if (offset == kChannelControl) {
    channel.controlWrites.push_back(value);
  } else if (offset == kChannelCommand) {
    channel.commands.push_back(value);
    if ((value == 1 || value == 5) && bar_ != nullptr) {
      channel.linkAddress = load64(bar_ + block + kChannelLinkAddress);
      uint32_t size;
      std::memcpy(&size, bar_ + block + kChannelLinkSize, sizeof size);
      channel.linkSize = size;
      ++channel.starts;
    } else if (value == 0x2000000 && bar_ != nullptr) {
      channel.stopPosition = load64(bar_ + block + kChannelStopPosition);
    }
  }
  return false; // the value lands in the block's memory as well
}

// ---- interrupt sources ----------------------------------------------------------------------------

bool Bridge::sourceEnabled(uint32_t word) const {
  if ((word & kSourceDma) != 0) return true; // channel events follow the channel's own settings
  if ((word & kSourceFpgaIrq) != 0 && (enables_ & (1u << (kSourceA + 1))) != 0) return true;
  if ((word & kSourceShutdown) != 0 && (enables_ & (1u << (kSourceB + 1))) != 0) return true;
  return false;
}

void Bridge::raiseFpgaInterrupt() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!sourceEnabled(kSourceFpgaIrq)) {
      ++dropped_;
      return;
    }
    queue_.push_back(kSourceFpgaIrq);
  }
  changed_.notify_all();
}

void Bridge::raiseShutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!sourceEnabled(kSourceShutdown)) {
      ++dropped_;
      return;
    }
    queue_.push_back(kSourceShutdown);
  }
  changed_.notify_all();
}

void Bridge::raiseDmaEvent(uint32_t channel, uint32_t eventBits) {
  queueSourceWord(kSourceDma | (eventBits & ~(kSourceMore | 0x3FFFu)) | (channel & 0x3FFF));
}

void Bridge::queueSourceWord(uint32_t word) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(word);
  }
  changed_.notify_all();
}

void Bridge::setAutomaticMore(bool automatic) {
  std::lock_guard<std::mutex> lock(mutex_);
  automaticMore_ = automatic;
}

void Bridge::holdInterrupts(bool hold) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = hold;
  }
  changed_.notify_all();
}

bool Bridge::shouldSignal() const {
  return sink_ && !held_ && !gone_ && outputEnabled_ && !outstanding_ && !queue_.empty();
}

void Bridge::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || shouldSignal(); });
    if (stopping_) return;
    outstanding_ = true;
    signalling_ = true;
    ++signalled_;
    std::function<bool()> sink = sink_;
    lock.unlock();
    const bool claimed = sink();
    lock.lock();
    signalling_ = false;
    if (claimed) ++claimed_;
    changed_.notify_all();
  }
}

bool Bridge::waitUntilQuiet(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return !signalling_ && !shouldSignal(); });
}

// ---- observation ----------------------------------------------------------------------------------

std::vector<uint32_t> Bridge::interruptControlWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return controlWrites_;
}

void Bridge::clearInterruptControlWrites() {
  std::lock_guard<std::mutex> lock(mutex_);
  controlWrites_.clear();
}

bool Bridge::outputEnabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outputEnabled_;
}

uint32_t Bridge::sourceEnables() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enables_;
}

size_t Bridge::queuedWords() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

uint64_t Bridge::interruptsSignalled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return signalled_;
}

uint64_t Bridge::interruptsClaimed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return claimed_;
}

uint64_t Bridge::queueReads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queueReads_;
}

uint64_t Bridge::wordsDropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

Bridge::Channel Bridge::channel(uint32_t number) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return number < kChannelCount ? channels_[number] : Channel{};
}

void Bridge::setChannelPosition(uint32_t number, uint64_t position) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bar_ == nullptr || number >= kChannelCount) return;
  const uint64_t block = kFirstChannelBlock + (uint64_t(number) << kChannelStrideLog2);
  std::memcpy(bar_ + block + kChannelPosition, &position, sizeof position);
}

void Bridge::setGone(bool gone) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gone_ = gone;
  }
  changed_.notify_all();
}

std::vector<Bridge::WindowRead> Bridge::windowReads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return windowReads_;
}

void Bridge::clearWindowReads() {
  std::lock_guard<std::mutex> lock(mutex_);
  windowReads_.clear();
}

uint32_t Bridge::windowControl() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return windowControl_;
}

uint32_t Bridge::windowBase() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return windowBase_;
}

uint64_t Bridge::windowBaseWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return windowBaseWrites_;
}

uint32_t Bridge::readInternal32(uint32_t address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t value = 0;
  if (uint64_t(address) + 4 <= internal_.size()) std::memcpy(&value, &internal_[address], 4);
  return value;
}

void Bridge::writeInternal32(uint32_t address, uint32_t value) { writeInternal(address, &value, sizeof value); }

void Bridge::writeInternal(uint32_t address, const void* data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (uint64_t(address) + size <= internal_.size() && size != 0) std::memcpy(&internal_[address], data, size);
}

void Bridge::clearInternal() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::fill(internal_.begin(), internal_.end(), 0);
}

} // namespace board
