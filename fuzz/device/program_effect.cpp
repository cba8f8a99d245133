// The replay judge's program rule: what a compile's program does (program_effect.h).
#include "program_effect.h"

#include <cstdio>
#include <unordered_map>

namespace qxdevfuzz {
namespace {

// A program's instructions, block by block, as the list engine reads them (fillers left out: a
// block that gains an instruction may pad otherwise).
struct ProgramInstruction {
  uint64_t operand;
  uint64_t header;
  uint16_t opcode() const { return static_cast<uint16_t>(header >> 48); }
  uint8_t subsystem() const { return static_cast<uint8_t>(header >> 32); }
  uint32_t address() const { return static_cast<uint32_t>(header); }
  bool operator==(const ProgramInstruction&) const = default;
};
struct ProgramBlock {
  uint64_t step;
  std::vector<ProgramInstruction> instructions;
};
constexpr uint16_t kProgramWrite = 2;

bool programBlocks(const std::vector<uint64_t>& words, std::vector<ProgramBlock>& out) {
  if (words.size() % 2 != 0) return false;
  for (size_t at = 0; at < words.size(); at += 2) {
    const ProgramInstruction instruction{words[at], words[at + 1]};
    const uint8_t flag = static_cast<uint8_t>(instruction.header >> 40);
    if (instruction.opcode() == 0 && flag == 0) {
      out.push_back({instruction.operand >> 32, {}});
      continue;
    }
    if (out.empty()) return false;
    if (instruction.opcode() != 0) out.back().instructions.push_back(instruction);
  }
  return true;
}

std::string describeInstruction(const ProgramInstruction& instruction) {
  char text[120];
  std::snprintf(text, sizeof text, "opcode %u at subsystem %u register %#x, operand %#llx", instruction.opcode(),
                instruction.subsystem(), instruction.address(), static_cast<unsigned long long>(instruction.operand));
  return text;
}

} // namespace

// What a compile's program does played over the card, against the same compile's program in the run
// without the other clients' direct requests ("bare"); empty where it does the same. The program
// holds every instruction of the bare one, in order, at the same list steps. It may hold more writes:
// where another client's direct write left the card otherwise than in the bare run (reached), the
// compile's copy of that register is unknown, and its program writes it again. Such a write must
// leave what the compile asked: the bare program's value where it writes the register, else the
// card's in the bare run (the compile asked what the card held, so its program wrote nothing there).
// A write to a register the card's places do not show (a bus window's) is allowed where the other
// clients' requests left a place behind the windows otherwise (a converter chip's or a bus address's,
// not an engine register's); where the bare program writes that register too, it must leave the bare
// program's value. Anything else the program gains, a poll, a write to a register nobody else
// wrote, a write of another value, or an instruction it drops, is a fault.
std::string programEffectDiffers(const std::vector<uint64_t>& with, const std::vector<uint64_t>& bare,
                                 const std::vector<std::pair<uint64_t, uint64_t>>& bareCard,
                                 const std::set<uint64_t>& reached) {
  std::vector<ProgramBlock> withBlocks, bareBlocks;
  if (!programBlocks(with, withBlocks) || !programBlocks(bare, bareBlocks)) {
    return with == bare ? "" : "a program the list engine cannot read";
  }
  if (withBlocks.size() != bareBlocks.size()) {
    return std::to_string(withBlocks.size()) + " list steps with the others' requests, " +
           std::to_string(bareBlocks.size()) + " without";
  }
  std::unordered_map<uint64_t, uint64_t> card;
  for (const auto& [place, word] : bareCard) card.emplace(place, word);
  bool windowsApart = false;
  for (const uint64_t place : reached) windowsApart = windowsApart || place >> 56 != kEngineRegion;
  // Each register's last write so far, in either program.
  std::unordered_map<uint64_t, uint64_t> withLeft, bareLeft;
  for (size_t block = 0; block < withBlocks.size(); ++block) {
    const std::string where = "list step " + std::to_string(block) + ": ";
    if (withBlocks[block].step != bareBlocks[block].step) return where + "another step number";
    const std::vector<ProgramInstruction>& mine = withBlocks[block].instructions;
    const std::vector<ProgramInstruction>& theirs = bareBlocks[block].instructions;
    std::vector<ProgramInstruction> gained;
    size_t next = 0;
    for (const ProgramInstruction& instruction : mine) {
      if (next < theirs.size() && instruction == theirs[next]) {
        ++next;
      } else {
        gained.push_back(instruction);
      }
      if (instruction.opcode() == kProgramWrite) {
        withLeft[enginePlace(instruction.subsystem(), instruction.address())] = instruction.operand;
      }
    }
    for (const ProgramInstruction& instruction : theirs) {
      if (instruction.opcode() == kProgramWrite) {
        bareLeft[enginePlace(instruction.subsystem(), instruction.address())] = instruction.operand;
      }
    }
    if (next < theirs.size()) return where + "drops " + describeInstruction(theirs[next]);
    for (const ProgramInstruction& instruction : gained) {
      if (instruction.opcode() != kProgramWrite) return where + "gains " + describeInstruction(instruction);
      const uint64_t place = enginePlace(instruction.subsystem(), instruction.address());
      const auto shown = card.find(place);
      const auto bareWrote = bareLeft.find(place);
      if (shown == card.end()) {
        if (!windowsApart) {
          return where + "gains " + describeInstruction(instruction) + ", and nobody else wrote behind a bus window";
        }
        if (bareWrote != bareLeft.end() && withLeft[place] != bareWrote->second) {
          char text[120];
          std::snprintf(text, sizeof text, ", leaving %#llx where the compile asked %#llx",
                        static_cast<unsigned long long>(withLeft[place]), static_cast<unsigned long long>(bareWrote->second));
          return where + "gains " + describeInstruction(instruction) + text;
        }
        continue;
      }
      if (reached.count(place) == 0) {
        return where + "gains " + describeInstruction(instruction) + ", a register no other client wrote";
      }
      const uint64_t asked = bareWrote != bareLeft.end() ? bareWrote->second : shown->second;
      if (withLeft[place] != asked) {
        char text[120];
        std::snprintf(text, sizeof text, ", leaving %#llx where the compile asked %#llx",
                      static_cast<unsigned long long>(withLeft[place]), static_cast<unsigned long long>(asked));
        return where + "gains " + describeInstruction(instruction) + text;
      }
    }
  }
  return "";
}


} // namespace qxdevfuzz
