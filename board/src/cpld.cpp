/*
 * Emulates a CPLD that takes commands through an output register and receives an FPGA image as a
 * byte stream. A DMA control write starts a load and announces its word count, consume() builds
 * words from the bytes, and parseWord() runs them through a state machine that records the tag,
 * the counts and the first problem. A reconfigure command then passes the recorded tag to the
 * reload object, provided the load is complete, well formed and not yet used. One mutex covers the
 * state and is released before the reload is called.
 */
#include "board/cpld.h"

#include <algorithm>

#include "board/fpga_reload.h"
#include "bitstream_words.h"
#include "register_window.h"

namespace board {
namespace {

constexpr uint32_t kBlockSize = 0x1C; // 0x140-0x15B

// Stream words.
constexpr uint32_t kPad = 0xFFFFFFFFu, kBusWidth1 = 0x000000BBu, kBusWidth2 = 0x11220044u;
constexpr uint32_t kTagHeaderWords = 8;
constexpr uint32_t kTagMaxWords = 4096;
// Configuration registers a type-1 packet addresses.
constexpr uint32_t kRegisterFrameData = 0x02, kRegisterCommand = 0x04;
constexpr uint32_t kCommandDesynchronise = 0x0D;

// The register offset inside the private block of an offset inside this one.
uint32_t registerAt(uint64_t offset) { return static_cast<uint32_t>(0x140 + offset); }

constexpr uint8_t kStart1 = 0xFF, kStart2 = 0xAA, kReconfigure = 0x03, kReconfigureFromFlash = 0x30;

} // namespace

Cpld::Cpld(PciFunction& pci, const CpldConfig& config, FpgaReload& reload)
    : pci_(pci), reload_(reload), config_(config) {
  pci_.addRegisterBlock(0, kRegisterWindow + kBusBase, kBlockSize, this);
}

Cpld::~Cpld() { pci_.removeRegisterBlock(this); }

bool Cpld::read(uint64_t offset, unsigned width, uint32_t& value) {
  if (width != 4) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  switch (registerAt(offset)) {
  case kReadData:
    value = config_.neverAnswers ? 0 : answer_;
    return true;
  case kStatus:
    value = ready_ ? 1 : 0;
    return true;
  case kDmaControl:
    // The count reads back live: it falls as words are taken, and the active bit clears with the
    // last one.
    value = (loading_ ? kDmaActive : 0) | remaining_;
    return true;
  case kDataFormat:
    value = dataFormat_;
    return true;
  default:
    return false; // scratch and burst registers: plain storage
  }
}

bool Cpld::write(uint64_t offset, unsigned width, uint32_t value) {
  if (width != 4) return false;
  uint8_t reconfigure = 0;
  bool wellFormed = false;
  uint32_t version = 0, oldest = 0;
  TagPersonality personality;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (registerAt(offset)) {
    case kOutput:
      outputWrites_.push_back(value);
      command(value);
      reconfigure = static_cast<uint8_t>(value >> 16);
      if (reconfigure == kReconfigure) {
        ++reconfigureCommands_;
        // A load serves one reload only. A command that comes during a load, after its use or
        // after a malformed image is counted as refused and starts nothing.
        wellFormed = !loading_ && !loadUsed_ && load_.wellFormed();
        if (!wellFormed) ++refused_;
        version = load_.tagVersion;
        oldest = load_.tagOldestCompatibleVersion;
        // Copied out while the lock is held, because a new load could replace load_ once it is
        // released.
        std::copy(std::begin(load_.tagSignature), std::end(load_.tagSignature), personality.signature.begin());
        personality.layout = load_.tagLayout;
      }
      break;
    case kDmaControl:
      // A write without the active bit is ignored, so it does not stop a running load.
      if ((value & kDmaActive) != 0) startLoad(value);
      break;
    case kDataFormat:
      dataFormat_ = value & 1;
      break;
    case kReadData:
    case kStatus:
      break; // read-only
    default:
      return false;
    }
  }
  // The reload takes its own lock and resets the CPLD: outside the CPLD's.
  if (reconfigure == kReconfigure && wellFormed) reload_.begin(version, oldest, "CPLD command 0x03 after a load", &personality);
  if (reconfigure == kReconfigureFromFlash) reload_.warmBootFromRegisters();
  return true;
}

// Bits 16 to 23 hold the code, bits 0 to 15 the datum. The previous answer is cleared first, so a
// code without an answer reads back as 0. To become ready, 0x00FFFFFF must be followed directly by
// 0x00AAAAAA; a different command in between clears firstStartWord_.
void Cpld::command(uint32_t word) {
  const uint8_t code = static_cast<uint8_t>(word >> 16);
  const uint16_t datum = static_cast<uint16_t>(word);
  answer_ = 0;
  if (code == kStart1 && datum == 0xFFFF) {
    firstStartWord_ = true;
    return;
  }
  if (code == kStart2 && datum == 0xAAAA && firstStartWord_) ready_ = !config_.neverReady;
  firstStartWord_ = false;
  uint32_t answer = 0;
  switch (code) {
  case 0x09: answer = config_.version >> 16; break;
  case 0x0A: answer = config_.version & 0xFFFF; break;
  case 0x0B: answer = config_.oldestCompatibleVersion >> 16; break;
  case 0x0C: answer = config_.oldestCompatibleVersion & 0xFFFF; break;
  default: return;
  }
  // Bit 31 tells an answer of 0 from no answer. With version 0x00020005, code 0x09 gives
  // 0x80000002 and code 0x0A gives 0x80000005.
  answer_ = 0x80000000u | answer;
}

// Discards the previous record and restarts the parser, including the bytes of a half-received
// word, which would otherwise shift the new stream. With a count of 0 loading_ stays false, and
// words that still arrive count as overflow.
void Cpld::startLoad(uint32_t control) {
  load_ = CpldLoad{};
  loadUsed_ = false;
  load_.announcedWords = control & kWordCountMask;
  remaining_ = load_.announcedWords;
  loading_ = remaining_ != 0;
  ++loadsStarted_;
  phase_ = Phase::Preamble;
  partialCount_ = 0;
  pendingRegister_ = 0;
  packetWordsLeft_ = 0;
  tagWords_ = 0;
}

void Cpld::fail(const std::string& problem) {
  // Later problems do not replace the first one; an empty text means none so far.
  if (load_.problem.empty()) load_.problem = problem;
}

// Returns the number of bytes taken: 0 while draining is switched off, otherwise the full count,
// even for words past the announced end. A word split between two calls waits in partial_.
uint64_t Cpld::consume(const uint8_t* bytes, uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (config_.neverDrains) return 0;
  for (uint64_t i = 0; i < count; ++i) {
    // The bulk of an image is frame data, whose words only count: whole words of it are counted
    // at once rather than taken apart a byte at a time.
    if (partialCount_ == 0 && loading_ && phase_ == Phase::FrameData && load_.receivedWords != 0) {
      // Limited by the buffer, the announced count and the frame. With 10 bytes left, 5 words
      // announced and 100 frame words open, 2 words are counted here and the last 2 bytes go
      // through partial_.
      uint64_t words = (count - i) / 4;
      if (words > remaining_) words = remaining_;
      if (words > load_.frameWords - load_.frameReceived) words = load_.frameWords - load_.frameReceived;
      if (words != 0) {
        load_.receivedWords += words;
        remaining_ -= static_cast<uint32_t>(words);
        if (remaining_ == 0) loading_ = false;
        load_.frameReceived += words;
        if (load_.frameReceived == load_.frameWords) phase_ = Phase::Packets;
        i += words * 4;
        if (i == count) break;
      }
    }
    partial_[partialCount_++] = bytes[i];
    if (partialCount_ < 4) continue;
    partialCount_ = 0;
    // The first byte is the highest: 30 00 80 01 becomes 0x30008001.
    const uint32_t word = (uint32_t(partial_[0]) << 24) | (uint32_t(partial_[1]) << 16) | (uint32_t(partial_[2]) << 8) |
                          uint32_t(partial_[3]);
    if (!loading_) {
      ++load_.overflowWords;
      fail("words after the announced count");
      continue;
    }
    // The data format counts from the first word on.
    if (load_.receivedWords++ == 0) load_.formatSet = (dataFormat_ & 1) != 0;
    if (--remaining_ == 0) loading_ = false;
    parseWord(word);
  }
  return count;
}

// The configuration logic: padding and the bus-width pattern before the sync word, then type-1
// packets (header bits 29-31 = 1, opcode 27-28, register 13-17, count 0-10) and type-2 packets
// (bits 29-31 = 2, count 0-26) for the register of the last type-1 packet. The frame data starts
// with the image's tag. A desynchronise command ends the stream; what follows is ignored (and
// counted).
void Cpld::parseWord(uint32_t word) {
  switch (phase_) {
  case Phase::Preamble:
    if (word == kSync) {
      load_.syncSeen = true;
      phase_ = Phase::Packets;
    } else if (word == kBusWidth1 || word == kBusWidth2) {
      load_.busWidthSeen = true;
    } else if (word != kPad) {
      fail("a word before the sync word is neither padding nor the bus-width pattern");
    }
    return;
  case Phase::Packets: {
    // Payload words are only counted off, except that a desynchronise in a command packet ends the
    // stream.
    if (packetWordsLeft_ != 0) {
      --packetWordsLeft_;
      if (pendingRegister_ == kRegisterCommand && word == kCommandDesynchronise) {
        load_.desynchronised = true;
        phase_ = Phase::Desynchronised;
      }
      return;
    }
    const uint32_t type = word >> 29;
    if (type == 1) {
      // For example, 0x30008001 is type 1 with opcode 2, register 4 and count 1, so the next word
      // is a command.
      pendingRegister_ = (word >> 13) & 0x1F;
      packetWordsLeft_ = word & 0x7FF;
      if (((word >> 27) & 3) == 0) packetWordsLeft_ = 0; // a no-op carries nothing
      // A nonzero count starts the frame data at once. With a count of 0, as in 0x30004000, the
      // register is only remembered, and a following type-2 header such as 0x50000064 supplies the
      // length, here 100 words.
      if (pendingRegister_ == kRegisterFrameData && packetWordsLeft_ != 0) {
        load_.frameWords = packetWordsLeft_;
        packetWordsLeft_ = 0;
        phase_ = Phase::Tag;
      }
    } else if (type == 2) {
      if (pendingRegister_ != kRegisterFrameData) {
        fail("a type-2 packet for a register other than the frame data");
        return;
      }
      load_.frameWords = word & 0x07FFFFFF;
      phase_ = load_.frameWords != 0 ? Phase::Tag : Phase::Packets;
    } else {
      fail("a word that is no packet header");
    }
    return;
  }
  case Phase::Tag:
    ++load_.frameReceived;
    // Words count from 1: magic, tag length, two versions, four signature words for indexes 0 to
    // 3, then the layout. A tag length of 10 leaves words 9 and 10 for the layout.
    if (load_.frameReceived == 1) {
      if (word != kTagMagic) fail("the frame data does not start with the image tag");
    } else if (load_.frameReceived == 2) {
      tagWords_ = word;
      if (word < kTagHeaderWords || word > kTagMaxWords || word > load_.frameWords) {
        fail("the image tag's length is wrong");
      }
    } else if (load_.frameReceived == 3) {
      load_.tagVersion = word;
    } else if (load_.frameReceived == 4) {
      load_.tagOldestCompatibleVersion = word;
    } else if (load_.frameReceived <= kTagHeaderWords) {
      load_.tagSignature[load_.frameReceived - 5] = word;
    } else if (load_.frameReceived <= tagWords_) {
      load_.tagLayout.push_back(word);
    }
    if (load_.frameReceived >= kTagHeaderWords && load_.frameReceived >= tagWords_) {
      // A problem found anywhere earlier in the stream, even before the sync word, makes the tag
      // invalid.
      load_.tagValid = load_.problem.empty();
      phase_ = load_.frameReceived == load_.frameWords ? Phase::Packets : Phase::FrameData;
    }
    return;
  case Phase::FrameData:
    if (++load_.frameReceived == load_.frameWords) phase_ = Phase::Packets;
    return;
  case Phase::Desynchronised:
    ++load_.wordsAfterDesync;
    // Zeros and 0x20000000, the header of an empty no-op packet, are expected as filler; other
    // words are counted separately.
    if (word != 0 && word != 0x20000000u) ++load_.nonZeroAfterDesync;
    return;
  }
}

// Breaks off a running load and makes a new start sequence necessary. The settings, the log of
// output writes and the counters survive.
void Cpld::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  ready_ = false;
  firstStartWord_ = false;
  answer_ = 0;
  dataFormat_ = 0;
  loading_ = false;
  remaining_ = 0;
  // Until startLoad() clears this flag, a further reconfigure command is refused.
  loadUsed_ = true; // the record of the last load stays; a reload used it
  phase_ = Phase::Preamble;
  partialCount_ = 0;
}

// An answer already waiting keeps the old version; the next version command uses the new one.
void Cpld::setVersions(uint32_t version, uint32_t oldestCompatibleVersion) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_.version = version;
  config_.oldestCompatibleVersion = oldestCompatibleVersion;
}

void Cpld::setNeverReady(bool never) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_.neverReady = never;
  // Lifting the setting later does not restore ready_; the start sequence must be sent again.
  if (never) ready_ = false;
}

// Affects only the read: answer_ is still updated, so the last answer shows once the setting is
// lifted.
void Cpld::setNeverAnswers(bool never) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_.neverAnswers = never;
}

// While set, consume() takes nothing, so the remaining count stands still and a started load stays
// active.
void Cpld::setNeverDrains(bool never) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_.neverDrains = never;
}

std::vector<uint32_t> Cpld::outputWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outputWrites_;
}

// Returns a copy, which can show a load still in progress.
CpldLoad Cpld::lastLoad() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return load_;
}

uint32_t Cpld::loadsStarted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loadsStarted_;
}

uint32_t Cpld::reconfigureCommands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reconfigureCommands_;
}

uint32_t Cpld::reconfigurationsRefused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refused_;
}

bool Cpld::ready() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ready_;
}

} // namespace board
