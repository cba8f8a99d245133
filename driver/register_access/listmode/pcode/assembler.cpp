/*
 * Builds a list program in program_ as pairs of 64-bit words, an operand followed by its header
 * word. beginList opens the list with a block header, the insert methods check their arguments and
 * append through emitInstruction, beginBlock closes one block and opens the next, and endList
 * closes the last. A block's instruction count is known only when it closes, so closeBlock writes
 * it back into the header at blockHeaderIndex_. A register read has no value during a compile:
 * insertRead turns it into the poll or status check armed beforehand and returns the value given
 * when arming.
 */
#include "register_access/listmode/pcode/assembler.h"

#include "platform/log/qxsdbg.h"
#include "platform/numeric/version.h"
#include "platform/status/status_codes.h"
#include "register_access/listmode/listmode_codes.h"

namespace listmodek::pcode {

namespace {

constexpr char kFile[] = "deps/listmodek/includes/listmodek/pcode/Assembler";

using namespace nQX9713K000::nQXAPAL000;

void fail(tStatus& status, int64_t code, uint64_t line) { status.setCode(code, kComponentName, kFile, line); }

constexpr uint64_t kMax32 = 0xFFFFFFFFull;

} // namespace

// Storage for both vectors is requested here, so a failure shows in status before any list is
// begun.
Assembler::Assembler(tStatus& status)
    : traits_(), program_(), listOpen_(false), blockHeaderIndex_(0), pollArmed_(false), pollTimeout_(0),
      pollMask_(0), pollExpected_(0), pollFlag_(false), pollValueToReturn_(0), statusCheckArmed_(false),
      statusCheckMask_(0), statusCheckExpected_(0), statusCheckIndex_(0), statusCheckFlag_(false),
      statusCheckValueToReturn_(0) {
  program_.reserve(firstCapacityWords, status);
  last_.reserve(firstCapacityWords, status);
}

size_t Assembler::firstCapacityWords = Assembler::kReservedWords;

// Size never exceeds capacity, so the subtraction cannot wrap. Growth is asked for the total
// needed, size + words, and the capacity is measured again afterwards before success is reported.
bool Assembler::makeRoom(size_t words, tStatus& status) {
  if (status.isFatal()) return false;
  const size_t size = program_.size();
  if (program_.capacity() - size >= words) return true;
  program_.reserve(qxhtl::internal::grownCapacity(program_.capacity(), size + words), status);
  if (status.isNotFatal() && program_.capacity() - size < words) fail(status, kStatusMemoryFull, __LINE__);
  return status.isNotFatal();
}

void Assembler::emitInstruction(const ListInstruction& instruction, tStatus& status) {
  if (status.isFatal()) return;
  if (!listOpen_) {
    fail(status, kStatusWrongState, __LINE__);
    return;
  }
  // Room for both words is taken before the first is pushed; otherwise a failed second push would
  // leave an operand without its header and shift every later pair.
  if (!makeRoom(2, status)) return;
  program_.push_back(instruction.operand, status);
  program_.push_back(instruction.headerWord(), status);
}

// Must run while listOpen_ is still true, because the filler goes through emitInstruction, which
// refuses a closed list. It can run again on the same block: the count is worked out afresh and
// overwrites the old one.
bool Assembler::closeBlock(size_t followingWords, tStatus& status) {
  if (status.isFatal()) return false;
  // The 2 is the block header's own pair. With the header at index 0 and three instructions the
  // size is 8, so (8 - 2 - 0) / 2 = 3.
  uint64_t count = (program_.size() - 2 - blockHeaderIndex_) / 2;
  if (count > kMax32) {
    fail(status, kStatusMemoryFull, __LINE__);
    return false;
  }
  // An empty block needs 2 more words for its filler; these and the caller's following words are
  // requested together, so a refusal comes before anything is appended.
  if (!makeRoom((count == 0 ? 2 : 0) + followingWords, status)) return false;
  // A block is not left with a count of zero: a block opcode with flag 1 fills it and counts as
  // its one instruction.
  if (count == 0) {
    emitInstruction(ListInstruction{0, 0, 1, kOpcodeBlock, 0}, status);
    if (status.isFatal()) return false;
    count = 1;
  }
  // The index points at the header pair's operand. Its low 32 bits take the count and its high 32
  // bits keep the value given to beginBlock. The reference is taken after the filler is appended,
  // when the storage no longer moves.
  uint64_t& header = program_[blockHeaderIndex_];
  header = (header & ~kMax32) | count;
  return true;
}

// The line passed in is the caller's, so the status names the insert method that was refused,
// while the log entry carries this function's own line.
bool Assembler::checkSubsystem(uint8_t subsystem, uint32_t address, tStatus& status, uint64_t line) {
  if (reaches(subsystem)) return true;
  logError(kFile, __LINE__, "List compile: register 0x%X of ifw subsystem 0x%X is outside list subsystem 0x%X",
           static_cast<unsigned>(address), static_cast<unsigned>(subsystem), static_cast<unsigned>(subsystem_));
  fail(status, kStatusNotSupported, line);
  return false;
}

// The checks and storage requests come first, so a failure in them leaves the list closed and
// program_ with its previous words.
void Assembler::beginList(tStatus& status, bool keepLast) {
  if (status.isFatal()) return;
  if (listOpen_) {
    fail(status, kStatusAlreadyActive, __LINE__);
    return;
  }
  if (traits_.listModeSupported == 0) {
    fail(status, kStatusListModeNotSupported, __LINE__);
    return;
  }
  const tVersionCompatibility compatibility(kListFormatVersion, kOldestCompatibleListFormatVersion,
                                            traits_.listFormatVersion, traits_.oldestCompatibleListFormatVersion,
                                            static_cast<int32_t>(kStatusListEngineTooOld),
                                            static_cast<int32_t>(kStatusListSoftwareTooOld),
                                            static_cast<int32_t>(kStatusInvalidParameter),
                                            static_cast<int32_t>(kStatusHardwareFault));
  // The two format ranges, this assembler's and the engine's, are compared in the constructor; a
  // nonzero result becomes the status as it is.
  if (compatibility.getStatus() != 0) {
    fail(status, compatibility.getStatus(), __LINE__);
    return;
  }
  // The first header's room before the last program's words go.
  if (program_.capacity() < 2) {
    // A firstCapacityWords below 2 is raised to 2, the size of the block header pair.
    program_.reserve(firstCapacityWords > 2 ? firstCapacityWords : 2, status);
    if (status.isNotFatal() && program_.capacity() < 2) fail(status, kStatusMemoryFull, __LINE__);
    if (status.isFatal()) return;
  }
  // The copy must precede the erase of program_ below. If it fails, last_ may have lost its former
  // words, but program_ is untouched.
  if (keepLast) {
    last_.erase(last_.begin(), last_.end());
    last_.insert_(last_.end(), program_.begin(), program_.end(), status);
    if (status.isFatal()) return;
  }
  lastKept_ = keepLast;
  // Set before the header is emitted, since emitInstruction refuses to append to a closed list.
  listOpen_ = true;
  program_.erase(program_.begin(), program_.end());
  blockHeaderIndex_ = 0;
  emitInstruction(ListInstruction{0, 0, 0, kOpcodeBlock, 0}, status);
}

void Assembler::endList(tStatus& status) {
  if (status.isFatal()) return;
  if (!listOpen_) {
    fail(status, kStatusWrongState, __LINE__);
    return;
  }
  // listOpen_ is cleared only after the block has closed, so that the filler can still be appended
  // and a failed close can be tried again.
  if (!closeBlock(0, status)) return;
  listOpen_ = false;
  lastKept_ = false;
  blockHeaderIndex_ = 0;
}

void Assembler::abandonList() {
  listOpen_ = false;
  lastKept_ = false;
  blockHeaderIndex_ = 0;
  program_.erase(program_.begin(), program_.end());
}

void Assembler::putBackLastProgram() {
  if (!listOpen_) return;
  // Read before abandonList, which clears lastKept_.
  const bool kept = lastKept_;
  abandonList();
  if (!kept) return;
  tStatus status;
  program_.insert_(program_.end(), last_.begin(), last_.end(), status);
}

// The mark is ignored unless its block header lies inside the kept words. If that block was closed
// after the mark was taken, its header still holds the old count, which closeBlock replaces at the
// next close.
void Assembler::takeBack(const tMark& m) {
  if (!listOpen_ || m.length > program_.size() || m.blockHeader >= m.length) return;
  program_.erase(program_.begin() + m.length, program_.end());
  blockHeaderIndex_ = m.blockHeader;
}

void Assembler::beginBlock(uint32_t value, tStatus& status) {
  if (status.isFatal()) return;
  if (!listOpen_) {
    fail(status, kStatusWrongState, __LINE__);
    return;
  }
  // The new block's header has its room taken with the old block's filler.
  if (!closeBlock(2, status)) return;
  // Taken after closeBlock, which may have added a filler. If the first block is empty, its filler
  // occupies words 2 and 3 and the new header starts at 4, not 2.
  const size_t index = program_.size();
  // The value goes in the upper half and the count starts at 0: a value of 5 gives 0x500000000
  // until the block closes.
  emitInstruction(ListInstruction{0, 0, 0, kOpcodeBlock, static_cast<uint64_t>(value) << 32}, status);
  if (status.isNotFatal()) blockHeaderIndex_ = index;
}

void Assembler::insertWrite(uint8_t subsystem, uint32_t address, uint64_t value, tStatus& status) {
  if (status.isFatal() || !checkSubsystem(subsystem, address, status, __LINE__)) return;
  emitInstruction(ListInstruction{address, subsystem, 0, kOpcodeWrite, value}, status);
}

// Clearing the lowest set bit leaves zero only for a one-bit mask: 0x10 & 0x0F is 0 and gives
// position 4, while 0x18 & 0x17 is 0x10 and is refused. Zero must be refused first, because
// __builtin_ctzll is undefined for it.
bool Assembler::checkBit(uint64_t mask, uint64_t expected, uint32_t& position, tStatus& status, uint64_t line) {
  if (mask == 0 || (mask & (mask - 1)) != 0 || (expected != 0 && expected != mask)) {
    fail(status, kStatusInvalidParameter, line);
    return false;
  }
  position = static_cast<uint32_t>(__builtin_ctzll(mask));
  return true;
}

bool Assembler::scaleByTickFactor(uint32_t count, uint32_t& ticks, tStatus& status, uint64_t line) {
  // Widened before multiplying so that an excess is seen instead of wrapping: 0x80000000 with a
  // factor of 2 gives 0x100000000, which is refused.
  const uint64_t scaled = static_cast<uint64_t>(count) * traits_.tickFactor;
  if (scaled > kMax32) {
    fail(status, kStatusInvalidParameter, line);
    return false;
  }
  ticks = static_cast<uint32_t>(scaled);
  return true;
}

void Assembler::insertPoll(uint8_t subsystem, uint32_t address, uint32_t timeout, uint64_t mask, uint64_t expected,
                           bool flag, tStatus& status) {
  if (status.isFatal()) return;
  uint32_t position = 0;
  uint32_t ticks = 0;
  if (!checkSubsystem(subsystem, address, status, __LINE__)) return;
  if (!checkBit(mask, expected, position, status, __LINE__)) return;
  if (!scaleByTickFactor(timeout, ticks, status, __LINE__)) return;
  // Ticks fill bits 0-31, the bit position 32-37 and the expected level bit 38, with the constant
  // 3 from bit 40. For 100 ticks, mask 0x10 and expected 0x10 the operand is 0x34400000064.
  const uint64_t operand = static_cast<uint64_t>(ticks) | (static_cast<uint64_t>(position) << 32) |
                           (static_cast<uint64_t>(expected != 0 ? 1 : 0) << 38) | (static_cast<uint64_t>(3) << 40);
  emitInstruction(ListInstruction{address, subsystem, static_cast<uint8_t>(flag ? 1 : 0), kOpcodePoll, operand},
                  status);
}

void Assembler::insertStatusCheck(uint8_t subsystem, uint32_t address, uint64_t mask, uint64_t expected,
                                  uint8_t checkIndex, bool flag, tStatus& status) {
  if (status.isFatal()) return;
  uint32_t position = 0;
  if (!checkSubsystem(subsystem, address, status, __LINE__)) return;
  if (!checkBit(mask, expected, position, status, __LINE__)) return;
  // The bit position fills bits 0-5, the expected level bit 6 and the low five bits of checkIndex
  // bits 7-11. Mask 0x8, expected 0 and index 2 give 0x103.
  const uint64_t operand = static_cast<uint64_t>(position) | (static_cast<uint64_t>(expected != 0 ? 1 : 0) << 6) |
                           (static_cast<uint64_t>(checkIndex & 0x1F) << 7);
  emitInstruction(
      ListInstruction{address, subsystem, static_cast<uint8_t>(flag ? 1 : 0), kOpcodeStatusCheck, operand}, status);
}

void Assembler::insertWait(uint32_t count, tStatus& status) {
  if (status.isFatal()) return;
  uint32_t ticks = 0;
  if (!scaleByTickFactor(count, ticks, status, __LINE__)) return;
  emitInstruction(ListInstruction{0, 0, 1, kOpcodeWait, ticks}, status);
}

// The highest index itself is accepted. A larger one is reported as an engine that is too old, not
// as an invalid parameter.
bool Assembler::checkTriggerOrEventIndex(uint8_t index, uint8_t highest, tStatus& status, uint64_t line) {
  if (index > highest) {
    fail(status, kStatusListEngineTooOld, line);
    return false;
  }
  return true;
}

void Assembler::insertWaitForListTrigger(uint8_t index, tStatus& status) {
  if (status.isFatal()) return;
  if (!checkTriggerOrEventIndex(index, traits_.highestListTriggerIndex, status, __LINE__)) return;
  // The index sits in bits 32-35 and bit 39 is set as well, so index 3 gives 0x8300000000.
  const uint64_t operand = (static_cast<uint64_t>(index & 0xF) << 32) | (1ull << 39);
  emitInstruction(ListInstruction{0, 0, 1, kOpcodeWaitForListTrigger, operand}, status);
}

void Assembler::insertReadyForListTrigger(uint8_t index, tStatus& status) {
  if (status.isFatal()) return;
  // An engine with list format version 0 is refused this instruction whatever the index.
  if (traits_.listFormatVersion == 0) {
    fail(status, kStatusListEngineTooOld, __LINE__);
    return;
  }
  if (!checkTriggerOrEventIndex(index, traits_.highestListTriggerIndex, status, __LINE__)) return;
  const uint64_t operand = static_cast<uint64_t>(index & 0xF) << 32;
  emitInstruction(ListInstruction{0, 0, 1, kOpcodeReadyForListTrigger, operand}, status);
}

void Assembler::insertGenerateListEvent(uint8_t index, tStatus& status) {
  if (status.isFatal()) return;
  if (!checkTriggerOrEventIndex(index, traits_.highestListEventIndex, status, __LINE__)) return;
  const uint64_t operand = static_cast<uint64_t>(index & 0xF) << 32;
  emitInstruction(ListInstruction{0, 0, 1, kOpcodeGenerateListEvent, operand}, status);
}

// Only stores the arguments. The mask, expected value and timeout are checked by insertPoll when a
// read uses them, so a bad mask fails at that read and not here.
void Assembler::armPoll(uint32_t timeout, uint64_t mask, uint64_t expected, bool flag, uint64_t valueToReturn,
                        tStatus& status) {
  if (status.isFatal()) return;
  if (pollArmed_) {
    fail(status, kStatusAlreadyActive, __LINE__);
    return;
  }
  pollTimeout_ = timeout;
  pollMask_ = mask;
  pollExpected_ = expected;
  pollFlag_ = flag;
  pollValueToReturn_ = valueToReturn;
  pollArmed_ = true;
}

void Assembler::disarmPoll() { pollArmed_ = false; }

// May be armed while a poll is armed; the conflict is reported by the next insertRead.
void Assembler::armStatusCheck(uint64_t mask, uint64_t expected, uint8_t checkIndex, bool flag,
                               uint64_t valueToReturn, tStatus& status) {
  if (status.isFatal()) return;
  if (statusCheckArmed_) {
    fail(status, kStatusAlreadyActive, __LINE__);
    return;
  }
  statusCheckMask_ = mask;
  statusCheckExpected_ = expected;
  statusCheckIndex_ = checkIndex;
  statusCheckFlag_ = flag;
  statusCheckValueToReturn_ = valueToReturn;
  statusCheckArmed_ = true;
}

void Assembler::disarmStatusCheck() { statusCheckArmed_ = false; }

// Reading does not disarm: each further read appends another poll or check until the matching
// disarm call. The returned value is the one stored at arming, also when the append failed, so the
// caller must look at status.
uint64_t Assembler::insertRead(uint8_t subsystem, uint32_t address, tStatus& status) {
  if (status.isFatal()) return 0;
  if (pollArmed_ && statusCheckArmed_) {
    fail(status, kStatusMalformed, __LINE__);
    return 0;
  }
  if (pollArmed_) {
    insertPoll(subsystem, address, pollTimeout_, pollMask_, pollExpected_, pollFlag_, status);
    return pollValueToReturn_;
  }
  if (statusCheckArmed_) {
    insertStatusCheck(subsystem, address, statusCheckMask_, statusCheckExpected_, statusCheckIndex_,
                      statusCheckFlag_, status);
    return statusCheckValueToReturn_;
  }
  // With nothing armed there is no instruction that could stand for the read, so the compile
  // fails.
  logError(kFile, __LINE__, "Fatal error: attempted read during list compile. ifw subsystem:0x%Xaddress:0x%X",
           static_cast<unsigned>(subsystem), static_cast<unsigned>(address));
  fail(status, kStatusReadDuringCompile, __LINE__);
  return 0;
}

} // namespace listmodek::pcode
