#include "board/fpga/dma_fifos.h"

#include <algorithm>
#include <cstring>

namespace board::fpga {
namespace {

constexpr uint32_t kControlReset = 0x1;
constexpr uint32_t kControlEnable = 0x2;
constexpr uint32_t kControlDisable = 0x4;
constexpr uint32_t kControlClear = 0x10;
constexpr uint32_t kControlLeaveWholeBuffer = 0x200;
constexpr uint32_t kControlWholeBuffer = 0x400;
constexpr uint64_t kUnlimited = ~uint64_t(0);

// The pattern's 32-bit word at word index w.
uint32_t patternWord(uint64_t w) {
  uint32_t x = static_cast<uint32_t>(w * 2654435761u) ^ static_cast<uint32_t>(w >> 13) ^ 0x5A3C96E1u;
  x ^= x >> 15;
  return x;
}

} // namespace

uint8_t patternByte(uint64_t offset) { return static_cast<uint8_t>(patternWord(offset / 4) >> (8 * (offset % 4))); }

void fillPattern(uint64_t offset, uint8_t* bytes, uint64_t count) {
  uint64_t i = 0;
  for (; i < count && (offset + i) % 4 != 0; ++i) bytes[i] = patternByte(offset + i);
  for (; i + 4 <= count; i += 4) {
    const uint32_t word = patternWord((offset + i) / 4);
    std::memcpy(bytes + i, &word, 4);
  }
  for (; i < count; ++i) bytes[i] = patternByte(offset + i);
}

std::vector<DmaFifoConfig> defaultDmaFifos() {
  return {
      {0, 0x1000, false, StreamKind::PatternSource},
      {1, 0x1010, true, StreamKind::CheckingSink},
      {2, 0x1020, true, StreamKind::Loopback, 3},
      {3, 0x1030, false, StreamKind::LoopbackOut},
      {61, 0x30000, true, StreamKind::Consumer},
  };
}

DmaFifos::DmaFifos(const std::vector<DmaFifoConfig>& fifos, uint32_t loopbackDepth)
    : loop_(std::max<uint32_t>(loopbackDepth, 1)) {
  for (const DmaFifoConfig& config : fifos) {
    Fifo fifo;
    fifo.config = config;
    fifos_.push_back(fifo);
  }
}

DmaFifos::Fifo* DmaFifos::byNumber(uint32_t number) {
  for (Fifo& fifo : fifos_) {
    if (fifo.config.number == number) return &fifo;
  }
  return nullptr;
}

DmaFifos::Fifo* DmaFifos::byBase(uint32_t registerBase) {
  for (Fifo& fifo : fifos_) {
    if (fifo.config.registerBase == registerBase) return &fifo;
  }
  return nullptr;
}

uint32_t DmaFifos::read(Fifo& fifo, uint32_t offset) const {
  if (offset != kStatus) return 0;
  return neverReportsDisabled_ ? fifo.status & ~kStatusDisabled : fifo.status;
}

void DmaFifos::write(Fifo& fifo, uint32_t offset, uint32_t value, bool& resetEnds) {
  resetEnds = false;
  if (offset == kCount) {
    fifo.countWrites.push_back(value);
    fifo.credit += value;
    return;
  }
  if (offset != kControl) return;
  fifo.controlWrites.push_back(value);
  if (value & kControlDisable) {
    fifo.enabled = false;
    fifo.status |= kStatusDisabled;
  }
  if (value & kControlReset) {
    fifo.credit = 0;
    fifo.wholeBuffer = false;
    fifo.streamOffset = 0;
    fifo.status |= kStatusResetDone;
    if (fifo.config.stream == StreamKind::Loopback) loopRead_ = loopFill_ = 0;
    resetEnds = !fifo.config.hostToTarget;
  }
  if (value & kControlClear) fifo.credit = 0;
  if (value & kControlEnable) {
    fifo.enabled = true;
    fifo.status &= ~(kStatusDisabled | kStatusResetDone);
  }
  if (value & kControlLeaveWholeBuffer) fifo.wholeBuffer = false;
  if (value & kControlWholeBuffer) fifo.wholeBuffer = true;
}

uint64_t DmaFifos::credit(const Fifo& fifo) const {
  if (!fifo.enabled) return 0;
  return fifo.wholeBuffer ? kUnlimited : fifo.credit;
}

void DmaFifos::take(Fifo& fifo, uint64_t count) {
  if (!fifo.wholeBuffer) fifo.credit -= std::min(fifo.credit, count);
  fifo.streamOffset += count;
}

uint64_t DmaFifos::accept(Fifo& fifo, const uint8_t* bytes, uint64_t count) {
  count = std::min(count, credit(fifo));
  switch (fifo.config.stream) {
  case StreamKind::CheckingSink: {
    uint8_t expected[4096];
    for (uint64_t done = 0; done < count;) {
      const uint64_t piece = std::min<uint64_t>(sizeof expected, count - done);
      fillPattern(fifo.streamOffset + done, expected, piece);
      if (std::memcmp(expected, bytes + done, piece) != 0) {
        for (uint64_t i = 0; i < piece; ++i) {
          if (bytes[done + i] != expected[i] && fifo.mismatches++ == 0) {
            fifo.firstMismatch = fifo.streamOffset + done + i;
          }
        }
      }
      done += piece;
    }
    break;
  }
  case StreamKind::Loopback: {
    count = std::min<uint64_t>(count, loop_.size() - loopFill_);
    const uint64_t write = (loopRead_ + loopFill_) % loop_.size();
    const uint64_t first = std::min<uint64_t>(count, loop_.size() - write);
    std::memcpy(loop_.data() + write, bytes, first);
    std::memcpy(loop_.data(), bytes + first, count - first);
    loopFill_ += count;
    break;
  }
  case StreamKind::Consumer:
    count = consumer_ ? std::min(count, consumer_(bytes, count)) : count;
    fifo.consumed += count;
    break;
  default:
    return 0; // a target-to-host stream takes nothing
  }
  take(fifo, count);
  return count;
}

uint64_t DmaFifos::produce(Fifo& fifo, uint8_t* bytes, uint64_t count) {
  count = std::min(count, credit(fifo));
  switch (fifo.config.stream) {
  case StreamKind::PatternSource:
    fillPattern(fifo.streamOffset, bytes, count);
    break;
  case StreamKind::LoopbackOut: {
    count = std::min(count, loopFill_);
    const uint64_t first = std::min<uint64_t>(count, loop_.size() - loopRead_);
    std::memcpy(bytes, loop_.data() + loopRead_, first);
    std::memcpy(bytes + first, loop_.data(), count - first);
    loopRead_ = (loopRead_ + count) % loop_.size();
    loopFill_ -= count;
    break;
  }
  default:
    return 0; // a host-to-target stream gives nothing
  }
  take(fifo, count);
  return count;
}

} // namespace board::fpga
