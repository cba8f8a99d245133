// The list program assembler: compiles register writes, polls, waits, status checks and list
// trigger and event instructions into the 64-bit words the FPGA's list engine runs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "register_access/listmode/list_instruction_inserter.h"
#include "register_access/listmode/list_mode_traits.h"
#include "platform/containers/vector.h"

namespace listmodek::pcode {

enum tOpcode : uint16_t {
  kOpcodeBlock = 0, // block header (flag 0) or filler (flag 1)
  kOpcodeWait = 1,
  kOpcodeWrite = 2,
  kOpcodePoll = 3,
  kOpcodeWaitForListTrigger = 4,
  kOpcodeGenerateListEvent = 5,
  kOpcodeStatusCheck = 6,
  kOpcodeReadyForListTrigger = 7,
};

// One 16-byte list instruction. In the program it is two words: the operand, then the header
// (address in bits 0-31, subsystem 32-39, flag 40-47, opcode 48-63).
struct ListInstruction {
  uint32_t address;
  uint8_t subsystem;
  uint8_t flag;
  uint16_t opcode;
  uint64_t operand;

  constexpr uint64_t headerWord() const {
    return static_cast<uint64_t>(address) | (static_cast<uint64_t>(subsystem) << 32) |
           (static_cast<uint64_t>(flag) << 40) | (static_cast<uint64_t>(opcode) << 48);
  }
  static constexpr ListInstruction fromWords(uint64_t operand, uint64_t header) {
    return ListInstruction{static_cast<uint32_t>(header), static_cast<uint8_t>(header >> 32),
                           static_cast<uint8_t>(header >> 40), static_cast<uint16_t>(header >> 48), operand};
  }
};
static_assert(sizeof(ListInstruction) == 16);

class Assembler : public iListInstructionInserter {
public:
  // The list format this assembler writes, and the oldest one it is compatible with.
  static constexpr uint32_t kListFormatVersion = 1;
  static constexpr uint32_t kOldestCompatibleListFormatVersion = 0;
  // Words reserved at construction, so that an ordinary commit never grows the program, and as
  // many for the last program that a start keeps aside.
  static constexpr size_t kReservedWords = 4096;
  // What a new assembler reserves: kReservedWords, unless a test lowers it to reach the program's
  // growth in a few requests (set before the assembler is made, with no compile running).
  static size_t firstCapacityWords;

  explicit Assembler(tStatus& status);
  ~Assembler() override = default;
  Assembler(const Assembler&) = delete;
  Assembler& operator=(const Assembler&) = delete;

  // iListInstructionInserter
  void insertWrite(uint8_t subsystem, uint32_t address, uint64_t value, tStatus& status) override;
  uint64_t insertRead(uint8_t subsystem, uint32_t address, tStatus& status) override;
  void insertPoll(uint8_t subsystem, uint32_t address, uint32_t timeout, uint64_t mask, uint64_t expected, bool flag,
                  tStatus& status) override;
  void insertWait(uint32_t count, tStatus& status) override;
  void insertStatusCheck(uint8_t subsystem, uint32_t address, uint64_t mask, uint64_t expected, uint8_t checkIndex,
                         bool flag, tStatus& status) override;
  void armPoll(uint32_t timeout, uint64_t mask, uint64_t expected, bool flag, uint64_t valueToReturn,
               tStatus& status) override;
  void disarmPoll() override;
  void armStatusCheck(uint64_t mask, uint64_t expected, uint8_t checkIndex, bool flag, uint64_t valueToReturn,
                      tStatus& status) override;
  void disarmStatusCheck() override;
  bool reaches(uint8_t subsystem) const override { return subsystem_ == 0 || subsystem == subsystem_; }

  // The engine's capability record; loaded once after construction.
  void setTraits(const ListModeTraits& traits) { traits_ = traits; }
  // The subsystem of the list engine: the only one whose registers its list can reach. An
  // instruction for another register subsystem is refused (-52002) and nothing is appended. 0 (a
  // bare assembler) leaves the subsystem unchecked.
  void setSubsystem(uint8_t subsystem) { subsystem_ = subsystem; }
  uint8_t getSubsystem() const { return subsystem_; }
  const ListModeTraits& getTraits() const { return traits_; }

  // Opens a list; its words replace the last program's. With keepLast the last program's words are
  // copied aside first, for putBackLastProgram, until the list closes: storage for them is taken
  // before anything changes (-52000 when there is none, with the program as it was).
  void beginList(tStatus& status, bool keepLast = false);
  // Closes the list. When the last block's filler cannot be appended (-52000) the list stays open,
  // unchanged, for a retry.
  void endList(tStatus& status);
  // Closes an open list without finishing it (a cancelled compile) and drops its words.
  void abandonList();
  // Closes an open list without finishing it and puts back the program it replaced, when its
  // beginList kept it (else as abandonList). The program's storage held those words before, so
  // nothing here can fail.
  void putBackLastProgram();
  // Closes the open block and opens the next one with value (the list step number).
  void beginBlock(uint32_t value, tStatus& status);

  // Where an open list stands: its length and its open block. A request refused in mid-compile
  // takes the program back to the mark it took at its start: every word it appended goes, and the
  // mark's block is the open one again (its count is written when it closes).
  struct tMark {
    size_t length = 0;
    size_t blockHeader = 0;
  };
  tMark mark() const { return tMark{program_.size(), blockHeaderIndex_}; }
  // No storage is given back, so nothing here can fail. A mark past the program's end (taken in
  // another list) changes nothing.
  void takeBack(const tMark& mark);
  // Opens the list that endList closed again, taken back to a mark taken before it closed: a stop
  // that was refused after it closed the list.
  void reopenList(const tMark& mark) {
    if (listOpen_ || mark.blockHeader >= mark.length || mark.length > program_.size()) return;
    listOpen_ = true;
    takeBack(mark);
  }

  void insertWaitForListTrigger(uint8_t index, tStatus& status);
  void insertGenerateListEvent(uint8_t index, tStatus& status);
  void insertReadyForListTrigger(uint8_t index, tStatus& status);

  // The program words and their count; they stay readable after endList until the next beginList.
  const uint64_t* getProgram(uint64_t& lengthInWords) const {
    lengthInWords = program_.size();
    return program_.data();
  }
  const uint64_t* getProgramWords() const { return program_.data(); }
  uint64_t getProgramLength() const { return program_.size(); }
  uint64_t getProgramCapacity() const { return program_.capacity(); }

  bool isListOpen() const { return listOpen_; }
  bool isPollArmed() const { return pollArmed_; }
  bool isStatusCheckArmed() const { return statusCheckArmed_; }

private:
  // An instruction's two words, appended whole or not at all.
  void emitInstruction(const ListInstruction& instruction, tStatus& status);
  // Storage for `words` more words, taken before any of them is appended (-52000 when there is none).
  bool makeRoom(size_t words, tStatus& status);
  // Closes the open block, with room for `followingWords` after it taken at the same time: the
  // block's filler and what follows are appended whole or not at all.
  bool closeBlock(size_t followingWords, tStatus& status);
  // False, with -52002, for a register instruction outside the list engine's subsystem.
  bool checkSubsystem(uint8_t subsystem, uint32_t address, tStatus& status, uint64_t line);
  // Checks a one-bit mask and an expected value of 0 or the mask; the bit's position.
  bool checkBit(uint64_t mask, uint64_t expected, uint32_t& position, tStatus& status, uint64_t line);
  // count × tick factor, when it fits in 32 bits.
  bool scaleByTickFactor(uint32_t count, uint32_t& ticks, tStatus& status, uint64_t line);
  bool checkTriggerOrEventIndex(uint8_t index, uint8_t highest, tStatus& status, uint64_t line);

  ListModeTraits traits_;
  uint8_t subsystem_ = 0;
  qxhtl::Vector<uint64_t> program_;
  // The program the open list replaced, while its beginList keeps it.
  qxhtl::Vector<uint64_t> last_;
  bool lastKept_ = false;
  bool listOpen_;
  size_t blockHeaderIndex_;

  bool pollArmed_;
  uint32_t pollTimeout_;
  uint64_t pollMask_;
  uint64_t pollExpected_;
  bool pollFlag_;
  uint64_t pollValueToReturn_;

  bool statusCheckArmed_;
  uint64_t statusCheckMask_;
  uint64_t statusCheckExpected_;
  uint8_t statusCheckIndex_;
  bool statusCheckFlag_;
  uint64_t statusCheckValueToReturn_;
};

} // namespace listmodek::pcode
