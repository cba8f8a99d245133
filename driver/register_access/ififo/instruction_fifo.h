// One instruction FIFO of the FPGA: a ring of 64-bit words in the BAR, filled under credits that
// the FPGA grants, and one result record in host memory that the FPGA overwrites for every word
// that produces a result. The FIFO does not interpret the words; its users choose their format.
#pragma once

#include <stdint.h>

#include "platform/dma/page_list.h"
#include "platform/status/status.h"
#include "register_access/ififo/mapped_bar.h"
#include "regmaps/QxififoInstructionFifoRegMap.h"

namespace qxififo {

using tStatus = nQXAPALS100::tStatus;

inline constexpr int64_t kStatusBadGeometry = -1074101871;     // invalid block geometry, or the reset did not end
inline constexpr int64_t kStatusCreditTimeout = -1074101870;   // no credit within the timeout
inline constexpr int64_t kStatusResultTimeout = -1074101869;   // no result record within the timeout
inline constexpr int64_t kStatusBadSignature = -1074101868;    // the block does not identify itself
inline constexpr int64_t kStatusIncompatible = -1074101867;    // incompatible block version

struct InstructionFifoParameters {
  uint64_t blockOffset; // the block's offset in the BAR
  uint64_t barSize;
};

class InstructionFifo {
public:
  static constexpr uint32_t kSignature = 0x0123F1F0;
  static constexpr uint32_t kResultRecordSize = 10;
  static constexpr uint64_t kRegisterStride = 0x40;
  // The block's registers: the description, then eight FIFOs' registers.
  static constexpr uint64_t kBlockSize = 0x20 + 8 * kRegisterStride;
  // A result wait polls without yielding for this long (nanoseconds, on the monotonic counter), then
  // yields between polls. The efficient timebase's ticks are far too coarse for so short a phase.
  static constexpr uint64_t kBusyPollNs = 2000;

  // Validates, resets and starts FIFO fifoNumber of the block. The outcome stays in the FIFO: a
  // failed FIFO refuses every later operation with its construction code.
  InstructionFifo(const InstructionFifoParameters& parameters, volatile uint8_t* mappedBarBase, uint64_t fifoNumber,
                  tStatus& status);
  // Gives back the credits it holds, stops the FIFO and frees the result record.
  ~InstructionFifo();
  InstructionFifo(const InstructionFifo&) = delete;
  InstructionFifo& operator=(const InstructionFifo&) = delete;

  // Stores one word, waiting up to timeoutMs for a credit. The word's sequence number when it
  // produces a result, else 0.
  uint8_t push(uint64_t word, uint32_t timeoutMs, tStatus& status, bool producesResult);
  // Stores count words under one deadline: it waits until its credits cover every word before it
  // stores the first, so a timeout leaves none of them in the ring; aligned groups of 8 share one
  // barrier. More words than the ring holds are refused (-52005). The last word's sequence number
  // when it produces a result and everything succeeded, else 0.
  uint8_t pushMany(const uint64_t* words, uint64_t count, uint32_t timeoutMs, tStatus& status,
                   bool lastProducesResult);
  // Waits until the result record carries sequence; its status byte goes to statusByte and its data
  // is returned. 0 on a timeout or an earlier error.
  uint64_t waitForResult(uint8_t sequence, uint8_t& statusByte, uint32_t timeoutMs, tStatus& status);

  // The FIFO's instruction capacity, at most the ring's word count.
  uint32_t getInstructionsPerFifo() const { return instructionsPerFifo_; }

  void reset(tStatus& status);
  void start(tStatus& status);
  void checkSignature(tStatus& status);
  void checkVersion(tStatus& status);

  // For tests and diagnostics.
  uint32_t getCredits() const { return credits_; }
  uint32_t getWriteIndex() const { return writeIndex_; }
  uint8_t getReadSequence() const { return readSequence_; }
  uint64_t getFifoNumber() const { return fifoNumber_; }
  const tStatus& getStickyStatus() const { return sticky_; }
  tInstructionFifoRegMap& getRegisterMap() { return map_; }

private:
  class Deadline;
  uint32_t waitForCredits(const Deadline& deadline, tStatus& status);
  void readGeometry(tStatus& status);
  void createResultRecord(tStatus& status);
  void checkGeometry(tStatus& status);
  void storeWord(uint64_t word);
  // Adds credits the block granted, up to the ring's word count: a block that grants more than its
  // ring holds must not make the driver overwrite words it has not consumed.
  void addCredits(uint32_t granted);
  // Waits under deadline until the credits cover count words.
  bool takeCredits(uint64_t count, const Deadline& deadline, tStatus& status);
  tInstructionFifoRegMap::tIFifoCtrlRegT& control() { return map_.iFifoCtrlRegT[fifoNumber_]; }
  tInstructionFifoRegMap::tIFifoStatusRegT& statusRegister() { return map_.iFifoStatusRegT[fifoNumber_]; }
  tInstructionFifoRegMap::tIFifoRequestCreditsT& requestCredits() { return map_.iFifoRequestCreditsT[fifoNumber_]; }

  MappedBar bar_;
  uint64_t barSize_;
  tInstructionFifoRegMap map_;
  uint64_t fifoNumber_;
  uint32_t instructionsPerFifo_;
  uint32_t fullCreditLevel_;
  uint32_t ringSize_;
  uint32_t ringMask_;
  uint32_t ringOffset_;
  uint64_t ringStart_;
  uint32_t numberOfFifos_;
  bool identified_; // the block answered with its signature and a compatible version, inside the BAR
  nQX9713K000::nQXAPAL000::tPageList resultPages_;
  void* resultMapping_;
  volatile uint64_t* ring_;
  volatile uint64_t* resultData_;
  volatile uint8_t* resultStatus_;
  volatile uint8_t* resultSentinel_;
  tStatus sticky_;
  uint32_t writeIndex_;
  uint32_t credits_;
  uint8_t readSequence_;
};

} // namespace qxififo
