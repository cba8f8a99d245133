// A list program compiled from a sequence of register writes, run by the simulated list engine,
// leaves the FPGA's registers as the same writes done directly do.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "commit_rig.h"
#include "support/platform_fixture.h"

namespace {

using nQXAPALS100::tStatus;

// A reproducible mixture of field, whole-register, 64-bit and pulse writes to the engine map and to
// both blocks of the snooped endpoint, with repeated values that a flush leaves out.
void scriptedWrites(lmtest::CommitRig& rig, uint32_t seed, int count, tStatus& status) {
  // No draw depends on the state of the rig, so two rigs given the same seed and count receive the
  // same writes. Adding or removing a draw shifts everything after it for each seed.
  std::mt19937 random(seed);
  auto next = [&random](uint32_t limit) { return static_cast<uint32_t>(random() % limit); };
  for (int i = 0; i < count; ++i) {
    // This draw is taken on each pass, also when the case chosen below writes to the engine map
    // and leaves the block unused.
    nSnoopBlockRegMap::tSnoopBlockRegMap& block = next(2) == 0 ? rig.endpoint.first : rig.endpoint.second;
    switch (next(10)) {
    case 0: rig.engineMap.control.writeEnable(next(2) != 0, status, false); break;
    case 1: rig.engineMap.control.writeLevel(static_cast<uint16_t>(next(4)), status, false); break;
    case 2: rig.engineMap.config.writeHigh(next(3), status, next(4) == 0); break;
    case 3: rig.engineMap.wide.writeRegister((static_cast<uint64_t>(random()) << 32) | random(), status, false); break;
    case 4: rig.engineMap.trigger.setCount(static_cast<uint8_t>(next(256)), status).writeFire(true, status, true); break;
    case 5: block.value.writeValue(next(3), status, false); break;
    case 6: block.pair.writeLo(static_cast<uint16_t>(next(5)), status, false); break;
    case 7: block.pair.writeHi(static_cast<uint16_t>(next(5)), status, next(3) == 0); break;
    case 8: block.command.setArg(static_cast<uint8_t>(next(256)), status).writeGo(true, status, false); break;
    default: rig.engineMap.config.writeRegister(random(), status, false); break;
    }
  }
}

class ProgramEquivalenceTest : public qxtest::VirtualTimeTest {};

TEST_F(ProgramEquivalenceTest, TheRunProgramLeavesTheStateOfTheDirectWrites) {
  for (uint32_t seed : {1u, 7u, 2024u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    // Fresh rigs for each seed let both sides start from the same register state, with nothing
    // left over from the seed before.
    lmtest::CommitRig compiled;
    lmtest::CommitRig direct;

    tStatus status;
    auto session = compiled.openSession(status);
    session->startCommitSnooping(status);
    session->setListStepUnderCompile(0, status);
    scriptedWrites(compiled, seed, 300, status);
    session->stopCommitSnooping(status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_TRUE(compiled.endpointBar.log().empty());

    // Calls recorded before this point would otherwise be counted among the direct writes compared
    // below.
    direct.board.target.calls.clear();
    scriptedWrites(direct, seed, 300, status);
    ASSERT_EQ(status.getCode(), 0);

    const std::vector<uint64_t> program = compiled.program(*session);
    const auto result = compiled.board.generationList.run(program);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.blocks, 2u);
    // Guards against a comparison that passes because hardly anything was written: of 300 scripted
    // steps, more than 150 must remain once repeated values are left out.
    EXPECT_GT(result.writes, 150u);
    // Direct writes leave by two routes, the engine map through the target and the endpoint blocks
    // through the bar, while the program carries both in one list. Equal totals show that the
    // commit left out as many repeated writes as the direct path did.
    EXPECT_EQ(result.writes, direct.board.target.calls.size() + direct.endpointBar.writes().size());

    for (uint64_t reg = 0; reg < 5; ++reg) {
      SCOPED_TRACE(testing::Message() << "engine register " << reg);
      EXPECT_EQ(compiled.board.engine.peek(lmtest::kGenerationSubsystem, reg),
                direct.board.engine.peek(lmtest::kGenerationSubsystem, reg));
    }
    // The program's endpoint writes land in the simulated engine at the baseband element, the
    // direct ones on the endpoint bar, so one offset is read from two places. Steps of 4 up to
    // 0x30 compare 12 words.
    for (uint32_t offset = 0; offset < 0x30; offset += 4) {
      SCOPED_TRACE(testing::Message() << "endpoint offset " << offset);
      EXPECT_EQ(compiled.board.engine.peek(lmtest::kGenerationSubsystem, lmtest::kBasebandElementBase + offset),
                direct.endpointBar.peek(lmtest::kEndpointBase + offset));
    }
  }
}

} // namespace
