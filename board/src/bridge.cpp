/*
 * Simulates the bridge's register space: fixed identity words, a movable window onto the flash,
 * and an interrupt controller. Sources put words in a queue, and the delivery thread calls the
 * interrupt sink once, then holds back until the driver acknowledges by writing the master enable
 * bit. The driver fetches the words by reading the queue register. One mutex guards all of this
 * state and is released around the sink call, so that the interrupt routine can access the
 * registers. Window writes go to the flash, and a copy in BAR memory is kept in step with it.
 */
#include "board/bridge.h"

#include <algorithm>

#include <chrono>
#include <cstring>

#include "board/board.h"
#include "board/nor_flash.h"
#include "register_window.h"

namespace board {
namespace {

constexpr uint32_t kMasterDisable = 1u << 30;
constexpr uint32_t kMasterEnable = 1u << 31;

// Control-word bit pairs: (disable, enable).
constexpr uint32_t kSourceA = 8, kSourceB = 10, kSourceC = 26, kSourceD = 28;

} // namespace

// The geographic word packs chassis, slot and a fixed low part: chassis 1 and slot 2 give 0x100 |
// 0x10 | 5 = 0x115.
Bridge::Bridge(const BoardConfig& config, NorFlash& flash)
    : flash_(flash),
      geographic_(static_cast<uint16_t>(((config.chassis & 0xFF) << 8) | ((config.slot & 0x1F) << 3) | 5)),
      fpgaVersion_(config.fpgaVersion), diagnosticWord_(config.diagnosticWord),
      geometry_(config.bridgeGeometry.geometryWord()),
      firstChannelBlock_(config.bridgeGeometry.firstChannelBlock) {
  // Started in the body, after the initializer list, because run() uses the mutex and the state at
  // once.
  thread_ = std::thread([this] { run(); });
}

Bridge::~Bridge() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that the delivery thread cannot miss it between testing its condition
    // and going to sleep. Words still queued are not delivered.
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Bridge::attachBar(uint8_t* bar0, uint64_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  bar_ = bar0;
  barSize_ = size;
  // Forgets the old mapping, so the refresh fills the new memory instead of skipping it or
  // blanking a stale range.
  shown_.valid = false;
  refreshWindowMemory();
}

void Bridge::setDiagnosticWord(uint32_t word) {
  std::lock_guard<std::mutex> lock(mutex_);
  diagnosticWord_ = word;
}

void Bridge::setFpgaVersion(uint32_t version) {
  std::lock_guard<std::mutex> lock(mutex_);
  fpgaVersion_ = version;
}

void Bridge::setInterruptSink(std::function<bool()> sink) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
  }
  // Words may have queued up before there was a sink; they can be signalled now.
  changed_.notify_all();
}

// Maps a BAR offset to a flash address; the caller holds the mutex. The low five bits of the
// control word are the size as a power of two, so 16 means 64 KiB. The access must fit in the
// window completely, and 0x20 bytes into the window is 0x20 bytes past the flash base.
bool Bridge::windowAddress(uint64_t offset, unsigned width, uint32_t& address) const {
  const uint64_t windowOffset = windowControl_ & kWindowPageMask;
  const uint64_t windowSize = uint64_t(1) << (windowControl_ & 0x1F);
  if ((windowControl_ & kWindowEnable) == 0 || offset < windowOffset || offset + width > windowOffset + windowSize) {
    return false;
  }
  address = static_cast<uint32_t>((windowBase_ & kWindowPageMask) + (offset - windowOffset));
  return true;
}

// The window's BAR memory follows the flash: refilled when the window moves or the flash's view
// changes; memory a window no longer covers reads all ones.
void Bridge::refreshWindowMemory() {
  if (bar_ == nullptr) return;
  const bool enabled = (windowControl_ & kWindowEnable) != 0;
  const uint64_t offset = windowControl_ & kWindowPageMask;
  const uint64_t size = uint64_t(1) << (windowControl_ & 0x1F);
  const uint32_t base = windowBase_ & kWindowPageMask;
  // A window reaching past the BAR or the register space gets no memory copy at all, not a clipped
  // one.
  const bool fits = enabled && offset + size <= std::min(barSize_, kRegisterSpace);
  const uint64_t changes = flash_.changes();
  // Refilling copies the whole window, so it is skipped while neither the mapping nor the flash's
  // change count has moved.
  if (shown_.valid && fits && shown_.offset == offset && shown_.size == size && shown_.base == base &&
      shown_.changes == changes) {
    return;
  }
  // Only a range that is given up or resized needs blanking; if just the flash base changed, the
  // refill below overwrites it.
  if (shown_.valid && (!fits || shown_.offset != offset || shown_.size != size)) {
    std::memset(bar_ + shown_.offset, 0xFF, shown_.size);
  }
  shown_ = Shown{};
  if (!fits) return;
  flash_.view(base, bar_ + offset, size);
  shown_ = Shown{true, offset, size, base, changes};
}

bool Bridge::read(uint64_t offset, unsigned width, uint32_t& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (gone_) {
    // A device that is gone reads as all ones at the width of the access: two bytes give 0xFFFF.
    value = kAllOnes >> (32 - 8 * width);
    return true;
  }
  uint32_t address = 0;
  // The window is tested before the registers, here and in write(), so an enabled window hides any
  // register it lies over.
  if (windowAddress(offset, width, address)) {
    // The log keeps the first reads and ignores later ones once full, until clearWindowReads.
    if (windowReads_.size() < kWindowReadsKept) windowReads_.push_back({address, width});
    value = flash_.read(address, width);
    return true;
  }
  if (offset == kGeographicRegister && (width == 2 || width == 4)) {
    value = geographic_;
    return true;
  }
  if (width != 4) return false;
  switch (offset) {
  case kIdentity:
    value = kIdentityValue;
    return true;
  case kFpgaVersion:
    value = fpgaVersion_;
    return true;
  case kDiagnostic:
    value = diagnosticWord_;
    return true;
  case kGeometry:
    value = geometry_;
    return true;
  case kFirstChannelBlockRegister:
    value = firstChannelBlock_;
    return true;
  case kBridgeState:
    value = kReadyState;
    return true;
  case kInterruptControl:
    value = 0; // write-only
    return true;
  case kInterruptStatus:
    // Reading the status takes nothing from the queue; it reports pending words only while the
    // output is enabled.
    value = (outputEnabled_ && !queue_.empty()) ? 0x80000000u : 0;
    return true;
  case kInterruptQueue:
    // Each read removes one word, and an empty queue gives all ones. With automaticMore_ and two
    // words queued, the first read carries kSourceMore, the second does not add it, and the third
    // returns all ones.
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
    uint32_t address = 0;
    if (windowAddress(offset, width, address)) {
      flash_.write(address, width, value);
      // The write may have changed what the flash shows, so the memory copy is brought up to date
      // before the lock is released.
      refreshWindowMemory();
      return true;
    }
    if (width != 4) return false;
    switch (offset) {
    case kInterruptControl:
      interruptControlWritten(value);
      // Decided under the mutex, but the notification waits until it is released, so the woken
      // thread does not run straight into a held lock.
      notify = worthWaking();
      break;
    case kWindowControl:
      windowControl_ = value;
      refreshWindowMemory();
      break;
    case kWindowBase:
      windowBase_ = value;
      ++windowBaseWrites_;
      refreshWindowMemory();
      break;
    case kIdentity:
    case kFpgaVersion:
    case kDiagnostic:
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

// Applies a control word; the caller holds the mutex. Each source has a disable bit with its
// enable bit just above, and clear bits change nothing. Enable is handled second and wins if both
// are set: 0x300 leaves bit 9 of enables_ set. The master pair follows the same order.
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
    // An event from a disabled source is counted and lost, not kept until the source is enabled.
    if (!sourceEnabled(kSourceFpgaIrq)) {
      ++dropped_;
      return;
    }
    queue_.push_back(kSourceFpgaIrq);
  }
  changed_.notify_all();
}

// Delivers on the caller's thread, so if the bridge may signal, the sink has already run when this
// returns. Otherwise the word stays queued for the delivery thread.
void Bridge::raiseFpgaInterruptHere() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!sourceEnabled(kSourceFpgaIrq)) {
    ++dropped_;
    return;
  }
  queue_.push_back(kSourceFpgaIrq);
  if (shouldSignal()) deliver(lock);
  // The sink may have acknowledged while more words wait, or someone may be waiting for quiet;
  // either needs a wake-up.
  const bool wake = worthWaking();
  lock.unlock();
  if (wake) changed_.notify_all();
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
  // The channel takes the low 14 bits; event bits that would overlap it or the more flag are
  // removed.
  queueSourceWord(kSourceDma | (eventBits & ~(kSourceMore | 0x3FFFu)) | (channel & 0x3FFF));
}

// Queues the word without checking the source enables, so nothing is dropped here.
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

// Held words keep collecting in the queue; releasing the hold wakes the thread to signal them.
void Bridge::holdInterrupts(bool hold) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = hold;
  }
  changed_.notify_all();
}

// At most one interrupt is outstanding: further words wait in the queue until the driver
// acknowledges. The caller holds the mutex.
bool Bridge::shouldSignal() const {
  return sink_ && !held_ && !gone_ && outputEnabled_ && !outstanding_ && !queue_.empty();
}

void Bridge::deliver(std::unique_lock<std::mutex>& lock) {
  // Set before unlocking, so no other thread signals the same words and an acknowledgement made
  // during the sink call is not overwritten afterwards.
  outstanding_ = true;
  signalling_ = true;
  ++signalled_;
  // A copy, because sink_ may be replaced while the lock is released.
  std::function<bool()> sink = sink_;
  lock.unlock();
  const bool claimed = sink();
  lock.lock();
  signalling_ = false;
  if (claimed) ++claimed_;
}

void Bridge::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || shouldSignal(); });
    if (stopping_) return;
    deliver(lock);
    // signalling_ has just become false, which may be what waitUntilQuiet is waiting for.
    if (quietWaiters_ != 0) changed_.notify_all();
  }
}

// The delivery thread sleeps until there is something to signal: the many writes of the control
// register in every interrupt routine wake it only then, or when someone waits for quiet.
bool Bridge::worthWaking() const { return stopping_ || quietWaiters_ != 0 || shouldSignal(); }

// Returns false on timeout. Quiet means that no delivery is running or due, not that the queue is
// empty: held or unacknowledged words also count as quiet.
bool Bridge::waitUntilQuiet(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counting the waiter makes worthWaking() true, so control writes notify even when there is
  // nothing to signal.
  ++quietWaiters_;
  const bool quiet = changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                       [this] { return !signalling_ && !shouldSignal(); });
  --quietWaiters_;
  return quiet;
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

void Bridge::setGone(bool gone) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The queue and enables are kept, so signalling can resume when the device comes back.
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

void Bridge::resetWindow() {
  std::lock_guard<std::mutex> lock(mutex_);
  windowControl_ = 0;
  windowBase_ = 0;
  // With the window disabled, this blanks the BAR memory it used to cover.
  refreshWindowMemory();
}

// Pending words are discarded and each source must be enabled again; the counters and the log of
// control writes are kept.
void Bridge::resetInterruptController() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
    enables_ = 0;
    outputEnabled_ = false;
    outstanding_ = false;
  }
  // An emptied queue can end a wait for quiet.
  changed_.notify_all();
}

uint64_t Bridge::windowBaseWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return windowBaseWrites_;
}

} // namespace board
