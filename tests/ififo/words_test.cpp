// The words the instruction FIFOs carry, against known encodings.
#include <vector>

#include <gtest/gtest.h>

#include "register_access/ififo/instruction_words.h"
#include "register_access/ifw/instruction_target.h"

namespace {

// Instruction and register-access words are compared bit for bit with literal encodings, and
// failure results with the codes they turn into. The helpers return just as many words as the
// encoder reports, so a missing or surplus prefix word fails the comparison too.
std::vector<uint64_t> read(uint8_t subsystem, uint64_t address) {
  uint64_t words[2] = {};
  return std::vector<uint64_t>(words, words + qxififo::encodeRead(subsystem, address, words));
}

std::vector<uint64_t> write(uint8_t subsystem, uint64_t address, uint64_t data, bool acknowledge) {
  uint64_t words[2] = {};
  return std::vector<uint64_t>(words, words + qxififo::encodeWrite(subsystem, address, data, acknowledge, words));
}

TEST(InstructionWords, InstructionFrameworkEncodings) {
  using W = std::vector<uint64_t>;
  EXPECT_EQ(read(0x12, 0x1234), (W{0x0312340000000012ull}));
  // Address bits above 15 go into a prefix word: 0x12345 splits into 1 and 0x2345.
  EXPECT_EQ(read(0x12, 0x12345), (W{0x0700010000000012ull, 0x0323450000000012ull}));
  EXPECT_EQ(read(0xFF, 0xFFFF), (W{0x03FFFF00000000FFull}));
  EXPECT_EQ(read(1, 0xFFFFFFFF), (W{0x07FFFF0000000001ull, 0x03FFFF0000000001ull}));
  EXPECT_EQ(write(3, 0x10, 0xAABBCCDD, false), (W{0x000010AABBCCDD03ull}));
  EXPECT_EQ(write(3, 0x10, 0xAABBCCDD, true), (W{0x010010AABBCCDD03ull}));
  // Data wider than 32 bits is split the same way, here into 1 in the prefix and 2 in the write.
  EXPECT_EQ(write(3, 0x20, 0x100000002ull, false), (W{0x0400000000000103ull, 0x0000200000000203ull}));
  // A long address alone also needs the prefix; its data field is then zero.
  EXPECT_EQ(write(7, 0xABCD1234, 5, true), (W{0x04ABCD0000000007ull, 0x0112340000000507ull}));
  EXPECT_EQ(write(0, 0, 0xFFFFFFFFFFFFFFFFull, false), (W{0x040000FFFFFFFF00ull, 0x000000FFFFFFFF00ull}));
  EXPECT_EQ(qxififo::kResetWord, 0x0800000000000000ull);
}

TEST(InstructionWords, RegisterAccessEncodings) {
  // The low half holds the address divided by 4, 0x10024 / 4 = 0x4009, and a read also sets bit
  // 31.
  EXPECT_EQ(qxififo::encodeRegisterWrite(0x10000 + 0x24, 0x12345678), 0x1234567800004009ull);
  EXPECT_EQ(qxififo::encodeRegisterRead(0x10000 + 0x24), 0x0000000080004009ull);
  EXPECT_EQ(qxififo::encodeRegisterRead(0x1FFFFFFFCull), 0x00000000FFFFFFFFull);
}

TEST(InstructionWords, FailureCodes) {
  // Only the low 32 bits count. Taken as signed, a negative value is itself the code, 1 has a code
  // of its own, and the other values tested share one.
  EXPECT_EQ(qxifw::instructionFailureCode(0xFFFF8001), -32767);
  EXPECT_EQ(qxifw::instructionFailureCode(0xFFFFFFFF00000001ull), -1074101879);
  EXPECT_EQ(qxifw::instructionFailureCode(1), -1074101879);
  EXPECT_EQ(qxifw::instructionFailureCode(5), -1074101874);
  EXPECT_EQ(qxifw::instructionFailureCode(0), -1074101874);
}

} // namespace
