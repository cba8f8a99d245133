/*
 * Brings up one instruction FIFO and then moves words and results through it. Construction checks
 * signature, version and geometry, allocates the result record and resets the FIFO, sharing one
 * status whose outcome is kept in sticky_; pushes and waits merge that before they touch the
 * hardware. A push spends credits, stores at writeIndex_ and, if a result is expected, advances
 * readSequence_. waitForResult polls host memory until the sentinel byte equals that number.
 * Credits, index and sequence are plain members without a lock, so callers must serialise their
 * use of one FIFO.
 */
#include "register_access/ififo/instruction_fifo.h"

#include "platform/log/qxsdbg.h"
#include "platform/numeric/version.h"
#include "platform/status/status_codes.h"
#include "platform/time/pollers.h"
#include "platform/time/timeout.h"
#include "qxkal/kal.h"

namespace qxififo {
namespace {

namespace apal = nQX9713K000::nQXAPAL000;
using apal::kComponentName;
constexpr const char kFile[] = "deps/qxififo/includes/qxififo/InstructionFifo";
// Equals the eight register sets counted in kBlockSize. A higher FIFO number would address
// registers beyond the range that the constructor checks against the BAR, whatever count the block
// reports.
constexpr uint32_t kMaxFifos = 8;
constexpr uint32_t kPageListFlags = 5;
constexpr uint32_t kResetTimeoutMs = 50;
constexpr uint64_t kResetSleepUs = 10000;

void fullBarrier() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

// Formatting uses its own status, so a failure here cannot replace the incompatibility that is
// being reported; the text then becomes an empty, terminated string that can still be logged.
void versionText(uint32_t packed, char (&text)[qxregitools::Version::kTextSize]) {
  tStatus status;
  qxregitools::Version(packed).format(text, status);
  if (status.isFatal()) text[0] = '\0';
}

// Zero needs its own test because 0 & (0 - 1) is also 0. For example 64 & 63 is 0 and passes,
// while 96 & 95 is 64 and fails.
bool isPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

} // namespace

// A deadline of some milliseconds on the efficient timebase.
class InstructionFifo::Deadline {
public:
  explicit Deadline(uint32_t timeoutMs) : timeout_(timeoutMs, nQXAPAL200_kTimeUnitMilliseconds, true) {}
  bool hasExpired() const { return timeout_.hasExpired(); }
  uint32_t remainingMs() const {
    const uint64_t remaining = timeout_.getRemainingTime(nQXAPAL200_kTimeUnitMilliseconds);
    return remaining > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(remaining);
  }

private:
  apal::tTimeout<apal::tTimeWasterSpin, apal::tTimebaseEfficient> timeout_;
};

InstructionFifo::InstructionFifo(const InstructionFifoParameters& parameters, volatile uint8_t* mappedBarBase,
                                 uint64_t fifoNumber, tStatus& status)
    : bar_{mappedBarBase, parameters.barSize}, barSize_(parameters.barSize),
      map_(&bar_, static_cast<uint32_t>(parameters.blockOffset), 0, 0xFFFFFFFF), fifoNumber_(fifoNumber),
      instructionsPerFifo_(0), fullCreditLevel_(0), ringSize_(0), ringMask_(0), ringOffset_(0), ringStart_(0),
      numberOfFifos_(0), identified_(false), resultPages_(), resultMapping_(nullptr), ring_(nullptr),
      resultData_(nullptr), resultStatus_(nullptr), resultSentinel_(nullptr), sticky_(), writeIndex_(0), credits_(0),
      readSequence_(0) {
  // The block's registers must lie in the BAR before any of them is read.
  if (status.isNotFatal() && parameters.blockOffset + kBlockSize > parameters.barSize) {
    // kBlockSize is 0x220, so in a BAR of 0x1000 bytes the highest block offset accepted is 0xDE0.
    apal::logError(kFile, __LINE__, "blockEnd: 0x%lx", static_cast<unsigned long>(parameters.blockOffset + kBlockSize));
    status.setCode(kStatusBadGeometry, kComponentName, kFile, __LINE__);
  }
  checkSignature(status);
  checkVersion(status);
  // Taken before the geometry is read, so that a block which fails a later step is still told to
  // stop by the destructor.
  identified_ = status.isNotFatal();
  readGeometry(status);
  createResultRecord(status);
  sticky_.merge(status);
  checkGeometry(status);
  reset(status);
  // This second merge records geometry and reset failures. Without it a later push with a fresh
  // status would go ahead although ring_ may still be null.
  sticky_.merge(status);
}

void InstructionFifo::checkSignature(tStatus& status) {
  if (status.isFatal()) return;
  const uint32_t signature = map_.iFifoSignatureReg.readRegister(status);
  // The value is compared only after a successful read: a refused access yields all ones and must
  // keep its own code instead of turning into a bad signature.
  if (status.isNotFatal() && signature != kSignature)
    status.setCode(kStatusBadSignature, kComponentName, kFile, __LINE__);
}

void InstructionFifo::checkVersion(tStatus& status) {
  if (status.isFatal()) return;
  const uint32_t version = map_.iFifoVersionReg.readRegister(status);
  const uint32_t oldest = map_.iFifoOldestCompatibleVersionReg.readRegister(status);
  if (status.isFatal()) return;
  // The driver's own version pair is 0.0.0d0 twice.
  const apal::tVersionCompatibility compatibility(0, 0, version, oldest, 0, static_cast<int32_t>(kStatusIncompatible),
                                                  0, static_cast<int32_t>(kStatusIncompatible));
  if (compatibility.getStatus() == 0) return;
  char hardware[qxregitools::Version::kTextSize];
  char hardwareOldest[qxregitools::Version::kTextSize];
  versionText(version, hardware);
  versionText(oldest, hardwareOldest);
  apal::logError(kFile, __LINE__,
                 "Incompatible Instruction Fifo versions: SW: %s, SW Oldest Compatible: %s, HW: %s, HW Oldest "
                 "Compatible: %s",
                 "0.0.0d0", "0.0.0d0", hardware, hardwareOldest);
  status.setCode(kStatusIncompatible, kComponentName, kFile, __LINE__);
}

// Derives the ring's layout without judging it; checkGeometry does that before ring_ is set. A
// ring of 4096 bytes gives 512 words and mask 511. A ring size of 0 wraps the mask to 0xFFFFFFFF,
// but zero words is no power of two, so such a ring is refused.
void InstructionFifo::readGeometry(tStatus& status) {
  // After an error each read keeps its zero shadow.
  map_.iFifoCountsReg.refresh(status);
  map_.iFifoRingSizeReg.refresh(status);
  map_.iFifoRingOffsetReg.refresh(status);
  const auto& counts = map_.iFifoCountsReg;
  // The capacity sizes its users' staging buffers: never more than the ring holds (the geometry
  // check refuses less).
  const uint32_t capacity = 1u << (counts.getIFifoInstrPerFifoLog2() % 32);
  fullCreditLevel_ = static_cast<uint32_t>(counts.getIFifoCreditCount()) - 1;
  ringSize_ = map_.iFifoRingSizeReg.getIFifoRingSize();
  ringMask_ = ringSize_ / 8 - 1;
  instructionsPerFifo_ = capacity < ringSize_ / 8 ? capacity : ringSize_ / 8;
  ringOffset_ = map_.iFifoRingOffsetReg.getIFifoRingOffset();
  // The rings lie back to back, so with 4096-byte rings FIFO 2 starts 8192 bytes after
  // ringOffset_. The sum is formed in 64 bits so that it cannot wrap at 32 bits and slip past the
  // comparison with the BAR size.
  ringStart_ = static_cast<uint64_t>(ringOffset_) + static_cast<uint64_t>(ringSize_) * fifoNumber_;
  numberOfFifos_ = counts.getIFifoFifoCount();
}

void InstructionFifo::createResultRecord(tStatus& status) {
  if (status.isFatal()) return;
  const uint32_t pageSize = nQXKAL100_getPageSize();
  // Rounds up to whole pages: with 4096-byte pages, (10 + 4095) / 4096 is 1.
  const uint64_t pageCount = (kResultRecordSize + pageSize - 1) / pageSize;
  nQXKAL220_tPageList* pages = nQXKAL220_tPageList_createFromAllocation(pageCount, kPageListFlags);
  if (pages == nullptr) {
    status.setCode(apal::kStatusMemoryFull, kComponentName, kFile, __LINE__);
    return;
  }
  // Stored before the mapping is tried, so the destructor frees the pages even when mapping fails.
  resultPages_.set(pages, pageCount * pageSize, 0);
  resultMapping_ = nQXKAL220_tPageList_mapToKernel(pages);
  if (resultMapping_ == nullptr) {
    status.setCode(apal::kStatusMemoryFull, kComponentName, kFile, __LINE__);
    return;
  }
  volatile uint8_t* const record = static_cast<volatile uint8_t*>(resultMapping_) + (resultPages_.getOffset() % pageSize);
  // The record holds data in bytes 0 to 7, status in byte 8 and the sentinel in byte 9, which adds
  // up to kResultRecordSize.
  resultData_ = reinterpret_cast<volatile uint64_t*>(record);
  resultStatus_ = record + 8;
  resultSentinel_ = record + 9;
}

// The block's description must fit what the driver does with it; every failing check is logged.
void InstructionFifo::checkGeometry(tStatus& status) {
  if (status.isFatal()) return;
  bool good = true;
  // The line is a parameter because __LINE__ inside the lambda would report the same place for
  // every check.
  const auto fail = [&](uint64_t line) {
    good = false;
    status.setCode(kStatusBadGeometry, kComponentName, kFile, line);
  };
  const auto& counts = map_.iFifoCountsReg;
  // The block must accept at least as many instructions as the ring has words: a log2 of 8 means
  // 256, which is refused for a ring of 512 words. A larger capacity passes, since readGeometry
  // has already cut it to the ring.
  if (1ull << (counts.getIFifoInstrPerFifoLog2() % 32) < ringSize_ / 8) {
    for (int i = 0; i < 2; ++i)
      apal::logError(kFile, __LINE__, "_regmap.IFifoCountsReg.getIFifoInstrPerFifoLog2Val(status): %u",
                     static_cast<unsigned>(counts.getIFifoInstrPerFifoLog2()));
    fail(__LINE__);
  }
  if (fifoNumber_ >= numberOfFifos_ || fifoNumber_ >= kMaxFifos) {
    apal::logError(kFile, __LINE__, "kNumberOfIFIFOs: %u", static_cast<unsigned>(numberOfFifos_));
    fail(__LINE__);
  }
  if (counts.getIFifoMailboxesPerFifo() == 0) {
    apal::logError(kFile, __LINE__, "numberOfMailboxesPerFifo: %u", 0u);
    fail(__LINE__);
  }
  // The ring is filled by index masking and in aligned groups of 8, and it must lie in the BAR.
  const uint64_t ringWords = ringSize_ / 8;
  // Masking wraps correctly only for powers of two: with 96 words the mask 95 would send index 31
  // back to 0. The multiple of 8 keeps a group that starts on an aligned index inside the ring, so
  // the smallest ring accepted is 64 bytes.
  if (ringSize_ % 8 != 0 || !isPowerOfTwo(ringWords) || ringWords % 8 != 0) {
    apal::logError(kFile, __LINE__, "ringSizeInBytes: %u", static_cast<unsigned>(ringSize_));
    fail(__LINE__);
  }
  if (ringOffset_ % 8 != 0) {
    apal::logError(kFile, __LINE__, "ringOffset: 0x%x", static_cast<unsigned>(ringOffset_));
    fail(__LINE__);
  }
  if (ringStart_ + ringSize_ > barSize_) {
    apal::logError(kFile, __LINE__, "ringEnd: 0x%lx", static_cast<unsigned long>(ringStart_ + ringSize_));
    fail(__LINE__);
  }
  // Once a check has failed the data sizes are not read; the status carries the first failure.
  if (good) {
    map_.iFifoDataSizesReg.refresh(status);
    const auto& dataSizes = map_.iFifoDataSizesReg;
    // These sizes are fixed in the code: createResultRecord places status and sentinel at offsets
    // 8 and 9, and words are stored as 64 bits. Other sizes would put the fields elsewhere.
    const struct {
      const char* label;
      uint32_t value;
      uint32_t expected;
    } checks[] = {{"readDataSizeInBytes: ", dataSizes.getreadDataSizeInBytes(), 8},
                  {"writeDataSizeInBytes: ", dataSizes.getwriteDataSizeInBytes(), 8},
                  {"readStatusSizeInBytes: ", dataSizes.getreadStatusSizeInBytes(), 1},
                  {"sentinelSizeInBytes: ", dataSizes.getsentinelSizeInBytes(), 1}};
    for (const auto& check : checks) {
      if (check.value == check.expected) continue;
      apal::logError(kFile, __LINE__, "%s%u", check.label, static_cast<unsigned>(check.value));
      fail(__LINE__);
    }
  }
  // The only place that sets ring_, so it stays null unless the checks passed.
  if (good) ring_ = reinterpret_cast<volatile uint64_t*>(bar_.base + ringStart_);
}

void InstructionFifo::reset(tStatus& status) {
  status.merge(sticky_);
  if (status.isFatal() || fifoNumber_ >= kMaxFifos) return;
  apal::pollUserClockToggling(statusRegister(), &tInstructionFifoRegMap::tIFifoStatusRegT::readIFifoUserClkNotToggling,
                              status);
  if (status.isFatal()) return;
  // Prepare, stop and reset are flushed one by one, so the block receives three separate commands
  // in this order.
  control().setIFifoResetPrepare(true, status);
  control().flush(status, true);
  control().setIFifoStop(true, status);
  control().flush(status, true);
  control().setIFifoReset(true, status);
  control().flush(status, true);
  if (status.isFatal()) return;
  const Deadline deadline(kResetTimeoutMs);
  bool busy = true;
  for (;;) {
    // Expiry is sampled before the register is read, so the last read happens after the deadline.
    // A thread that slept too long then still sees a reset that has finished meanwhile.
    const bool expired = deadline.hasExpired();
    busy = statusRegister().readIFifoResetBusy(status);
    if (!busy || expired || status.isFatal()) break;
    nQXKAL250_sleepTimeout(kResetSleepUs);
  }
  if (status.isFatal()) return;
  if (busy) {
    apal::logError(kFile, __LINE__, "Instruction FIFO reset timed out!");
    status.setCode(kStatusBadGeometry, kComponentName, kFile, __LINE__);
    return;
  }
  // Index and credits from before the reset no longer match the block; keeping them would store
  // words in the wrong slots or without a grant.
  writeIndex_ = 0;
  credits_ = 0;
  start(status);
}

void InstructionFifo::start(tStatus& status) {
  if (status.isFatal()) return;
  if (resultData_ == nullptr || resultSentinel_ == nullptr) {
    status.setCode(apal::kStatusMemoryFull, kComponentName, kFile, __LINE__);
    return;
  }
  *resultData_ = 0;
  *resultSentinel_ = 0;
  // The cleared sentinel and the zero sequence belong together: the first result gets number 1,
  // which cannot be mistaken for the cleared byte.
  readSequence_ = 0;
  const uint64_t physical = nQXKAL220_tPageList_getPhysicalAddress(resultPages_.getHandle(), 0);
  auto& readPointer = map_.iFifoReadPointerT[fifoNumber_];
  readPointer.setIFifoReadPointer(physical, status);
  readPointer.flush(status, false);
  // The load comes after the pointer has been flushed and before the start, so that the FIFO does
  // not begin to run with an earlier record address.
  control().setIFifoReadPointerLoad(true, status);
  control().flush(status, true);
  control().setIFifoStart(true, status);
  control().flush(status, true);
}

InstructionFifo::~InstructionFifo() {
  // Only a block that identified itself, and only a FIFO it has, is told to stop.
  if (identified_ && fifoNumber_ < numberOfFifos_ && fifoNumber_ < kMaxFifos) {
    if (sticky_.isNotFatal() && credits_ != 0) {
      // A separate status keeps a failed credit return from blocking the stop below.
      tStatus returnStatus;
      auto& returnCredits = map_.iFifoReturnCreditsT[fifoNumber_];
      // Credits go back as a negative number in two's complement: 5 held credits are written as
      // 0xFFFFFFFB.
      returnCredits.setIFifoReturnCredits(static_cast<uint32_t>(-static_cast<int64_t>(credits_)), returnStatus);
      returnCredits.flush(returnStatus, false);
      credits_ = 0;
    }
    tStatus stopStatus;
    control().setIFifoStop(true, stopStatus);
    control().flush(stopStatus, true);
    // A register read completes only after earlier posted writes have reached the device, so the
    // stop has arrived before the record's pages are released.
    if (stopStatus.isNotFatal()) map_.iFifoSignatureReg.refresh(stopStatus);
  }
  if (resultMapping_ != nullptr) nQXKAL220_tPageList_unmapFromKernel(resultPages_.getHandle(), resultMapping_);
  if (!resultPages_.isEmpty()) nQXKAL220_tPageList_destroy(resultPages_.getHandle());
  resultPages_.clear();
}

uint32_t InstructionFifo::waitForCredits(const Deadline& deadline, tStatus& status) {
  for (;;) {
    // The register is read before the deadline is tested, so even a timeout of 0 makes one
    // request. A return of 0 always comes with a fatal status.
    const uint32_t granted = requestCredits().readRegister(status);
    if (status.isNotFatal() && granted != 0) return granted;
    if (deadline.hasExpired()) status.setCode(kStatusCreditTimeout, kComponentName, kFile, __LINE__);
    if (status.isFatal()) return 0;
    nQXKAL200_yield();
  }
}

void InstructionFifo::addCredits(uint32_t granted) {
  const uint64_t ringWords = ringSize_ / 8;
  // Summed in 64 bits so that a huge grant cannot wrap. In a ring of 512 words, 500 held plus 20
  // granted is 520, which is cut to 512.
  const uint64_t credits = static_cast<uint64_t>(credits_) + granted;
  credits_ = static_cast<uint32_t>(credits < ringWords ? credits : ringWords);
}

bool InstructionFifo::takeCredits(uint64_t count, const Deadline& deadline, tStatus& status) {
  // Credits gained before a timeout stay in credits_ for the next call. The count must not exceed
  // the ring's words, because addCredits stops there and the loop could not reach it.
  while (credits_ < count) {
    const uint32_t granted = waitForCredits(deadline, status);
    if (status.isFatal()) return false;
    addCredits(granted);
  }
  return true;
}

// The caller must hold a credit, or the unsigned count would wrap. After index 511 of a 512-word
// ring the mask leads back to 0.
void InstructionFifo::storeWord(uint64_t word) {
  nQXKAL100_memoryWrite64(&ring_[writeIndex_], word);
  fullBarrier();
  --credits_;
  writeIndex_ = (writeIndex_ + 1) & ringMask_;
}

uint8_t InstructionFifo::push(uint64_t word, uint32_t timeoutMs, tStatus& status, bool producesResult) {
  status.merge(sticky_);
  if (status.isFatal()) return 0;
  if (credits_ == 0) {
    const Deadline deadline(timeoutMs);
    if (!takeCredits(1, deadline, status)) return 0;
  }
  storeWord(word);
  if (!producesResult) return 0;
  // Advanced only after the word is stored, so a timeout does not shift the numbering. It wraps
  // from 255 to 0, so 0 can be a real sequence number and only the status tells success from
  // failure.
  readSequence_ = static_cast<uint8_t>(readSequence_ + 1);
  return readSequence_;
}

uint8_t InstructionFifo::pushMany(const uint64_t* words, uint64_t count, uint32_t timeoutMs, tStatus& status,
                                  bool lastProducesResult) {
  status.merge(sticky_);
  if (status.isFatal() || count == 0) return 0;
  if (count > ringSize_ / 8) {
    status.setCode(apal::kStatusInvalidParameter, kComponentName, kFile, __LINE__);
    return 0;
  }
  const Deadline deadline(timeoutMs);
  if (!takeCredits(count, deadline, status)) return 0;
  // Single stores first bring the index to a multiple of 8, then whole groups follow, then the
  // rest. For 20 words from index 5 that is 3 single words, two groups at 8 and 16, and 1 word at
  // 24.
  uint64_t next = 0;
  while (next < count && (writeIndex_ & 7u) != 0) storeWord(words[next++]);
  while (count - next >= 8) {
    for (uint32_t i = 0; i < 8; ++i) nQXKAL100_memoryWrite64(&ring_[writeIndex_ + i], words[next + i]);
    fullBarrier();
    writeIndex_ = (writeIndex_ + 8) & ringMask_;
    credits_ -= 8;
    next += 8;
  }
  while (next < count) storeWord(words[next++]);
  if (!lastProducesResult) return 0;
  // The whole batch advances the sequence by one, so no word but the last may produce a result;
  // otherwise later waits would look for the wrong number.
  readSequence_ = static_cast<uint8_t>(readSequence_ + 1);
  return readSequence_;
}

uint64_t InstructionFifo::waitForResult(uint8_t sequence, uint8_t& statusByte, uint32_t timeoutMs, tStatus& status) {
  status.merge(sticky_);
  if (status.isFatal()) return 0;
  const Deadline deadline(timeoutMs);
  const uint64_t busyPollStart = apal::tTimebasePrecise::getTicks();
  // The test is for equality and there is only one record, so collect a result before pushing the
  // next word that produces one. A timeout here does not change sticky_, so the FIFO still accepts
  // later calls.
  while (*resultSentinel_ != sequence) {
    if (deadline.hasExpired()) {
      status.setCode(kStatusResultTimeout, kComponentName, kFile, __LINE__);
      return 0;
    }
    // Uses the waiting time to top up credits, so that later pushes can often start without asking
    // for them.
    if (credits_ < fullCreditLevel_) {
      const uint32_t granted = requestCredits().readRegister(status);
      if (status.isFatal()) return 0;
      addCredits(granted);
    }
    if (apal::tTimebasePrecise::getTicks() - busyPollStart >= kBusyPollNs) nQXKAL200_yield();
  }
  // Keeps the status and data reads from moving ahead of the sentinel read, which could pair a new
  // sequence number with old data.
  fullBarrier();
  statusByte = *resultStatus_;
  return *resultData_;
}

} // namespace qxififo
