// The board's own FPGA tree: every kernel builds over it without an error and finds the blocks the
// tree carries, and each equalizer takes a load of its shape.
#include <gtest/gtest.h>

#include <memory>

#include "dsp_kernels/caldsp/resources.h"
#include "dsp_kernels/kernels/equalizer_kernel.h"
#include "dsp_kernels/kernels/forwarding_kernels.h"
#include "dsp_rig.h"
#include "support/platform_fixture.h"

namespace {

using namespace dsptest;

template <class Map>
uint64_t blocksIn(const Map& map) {
  EXPECT_EQ(map.getConstructionStatus().getCode(), 0);
  uint64_t n = 0;
  map.forEach([&](const qxifw::ContextInterface*, auto*) { ++n; });
  return n;
}

using DefaultTreeTest = qxtest::VirtualTimeTest;

TEST_F(DefaultTreeTest, EveryKernelFindsTheBoardsBlocksAndEachEqualizerLoads) {
  Rig rig(board::fpga::defaultTree());
  const qxifw::ContextInterface& root = *rig.root;
  // Per engine: a resampler, an equalizer, a frequency shift, an offset, a gain, impairments and a
  // calibration block; a second gain block on the generation engine, the data trigger on the
  // acquisition engine.
  EXPECT_EQ(blocksIn(resamplerk::ResamplerResourcesImpl(rig.target, root).getCommandControlMap()), 2u);
  EXPECT_EQ(blocksIn(iqDataTriggerK::IQDataTriggerResourcesImpl(rig.target, root).getCommandControlMap()), 1u);
  EXPECT_EQ(blocksIn(impairmentsk::ImpairmentsResourcesImpl(rig.target, root).getCommandControlMap()), 2u);
  EXPECT_EQ(blocksIn(freqshiftk::FreqShiftResourcesImpl(rig.target, root).getCommandControlMap()), 2u);
  EXPECT_EQ(blocksIn(digitaloffsetk::DigitalOffsetResourcesImpl(rig.target, root).getCommandControlMap()), 2u);
  EXPECT_EQ(blocksIn(digitalgaink::DigitalGainResourcesImpl(rig.target, root).getCommandControlMap()), 3u);
  EXPECT_EQ(blocksIn(caldspk::CalInDSPResourcesImpl(rig.target, root).getCommandControlMap()), 2u);
  EXPECT_EQ(blocksIn(caldspk::CalOutDSPResourcesImpl(rig.target, root).getCommandControlMap()), 2u);

  equalizerk::EqualizerResourcesImpl equalizers(rig.target, root);
  EXPECT_EQ(blocksIn(equalizers.getCommandControlMap()), 2u);
  ASSERT_EQ(rig.models.equalizers().size(), 2u);
  for (uint16_t engineUID : {kGenerationUID, kAcquisitionUID}) {
    tStatus status;
    std::unique_ptr<equalizerk::EqualizerSession> session(
        equalizers.createSession(Path({{engineUID, 0}, {1620, 0}, {1615, 0}}), status));
    ASSERT_NE(session, nullptr);
    equalizerk::EqualizerSessionTraits traits{};
    session->getTraits(traits);
    EXPECT_TRUE(traits.ready);
    rig.target.clear();
    session->sendMessage(0, status);
    EXPECT_EQ(status.getCode(), 0);
    // A four-set load has a bank select per set; a two-set load one word per tap.
    const uint64_t expected = traits.layout == equalizerk::kLayoutFourSets ? 4 * (traits.tapsPerSet + 1) + 1
                                                                           : traits.tapsPerSet + 1;
    EXPECT_EQ(rig.target.boundaries, (std::vector<Boundary>{{Kind::WriteMany, expected, true, kTimeoutMs}}));
  }
}

} // namespace
