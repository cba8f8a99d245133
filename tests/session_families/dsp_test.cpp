// The DSP kernel families as requests over the stand-in device and the simulated FPGA's DSP blocks:
// binding and rebinding, the messages each family takes, caller arrays, the indexed collections and
// their limit, the equalizer's traits record, and kernel sessions lost to a reprogramming.
#include <gtest/gtest.h>

#include <vector>

#include "session_families/engine_device.h"

namespace {

namespace ops = nQX9713K000::nRequests;
using sftest::CallerPath;

constexpr uint8_t kDspGen = ertest::kGen;
constexpr uint8_t kDspAcq = ertest::kAcq;

// Each path is a list of number and index pairs, read from the outside in. Paths starting with
// 2400 reach the generation side and those with 2401 the acquisition side, while the last pair
// picks the DSP block, so 1615 names an equalizer on both sides.
const CallerPath kGenResampler = {{2400, 0}, {1620, 0}, {1617, 0}};
const CallerPath kGenEqualizer = {{2400, 0}, {1620, 0}, {1615, 0}};
const CallerPath kAcqEqualizer = {{2401, 0}, {1620, 0}, {1615, 0}};
const CallerPath kGenShift = {{2400, 0}, {1620, 0}, {1616, 0}};
const CallerPath kGenGain = {{2400, 0}, {1620, 0}, {1613, 0}};
const CallerPath kGenOffset = {{2400, 0}, {1620, 0}, {1614, 0}};
const CallerPath kAcqImpairments = {{2401, 0}, {1620, 0}, {1618, 0}};
const CallerPath kAcqTrigger = {{2401, 0}, {1620, 0}, {1619, 0}};
// The same three pairs as kGenCalOut: the calibration input and output requests bind to one block.
const CallerPath kGenCalIn = {{2400, 0}, {1620, 0}, {1682, 0}};
const CallerPath kGenCalOut = {{2400, 0}, {1620, 0}, {1682, 0}};
// IndexesFollowTheSuccessfulBinds needs a path whose bind fails, so the last pair must match no
// block in the default tree.
const CallerPath kNowhere = {{2400, 0}, {1620, 0}, {1699, 7}};
constexpr uint64_t kAcqTriggerBase = 0x1040;

// Builds a fixed-point value from its raw bits. With a signed 18-bit word and 1 integer bit, 17
// fraction bits remain, so raw 0x10000 is 65536 / 131072 = 0.5. Fields not set here stay zero.
ops::Number number(int64_t raw, uint8_t isSigned, uint8_t word, int16_t integer) {
  ops::Number n{};
  n.raw = raw;
  n.format = {isSigned, word, integer};
  return n;
}

class DspRequests : public sftest::EngineRequestTest {
protected:
  // Sends the bind with an incoming status of 0 and returns the whole answer, because the indexed
  // families also report the new session's index in the response.
  template <class Op>
  auto bind(const CallerPath& path) {
    return send<Op>({path.address(), path.count(), 0});
  }
};

TEST_F(DspRequests, BeforeABindEveryOperationAnswersNotInitialisedWithZeroOutputs) {
  struct Case {
    const char* name;
    int32_t status;
    std::vector<uint8_t> output;
  };
  // Collects the response bytes that lie before its status member. This covers the outputs only as
  // long as a response declares them ahead of status; one that starts with status gives an empty
  // vector. Since send fills the response with 0xA5 first, a zero found here was written by the
  // request.
  auto bytes = [](const auto& response) {
    const auto* first = reinterpret_cast<const uint8_t*>(&response);
    return std::vector<uint8_t>(first, reinterpret_cast<const uint8_t*>(&response.status));
  };
  auto row = [&](const char* name, const auto& sent) { return Case{name, sent.status, bytes(sent.response)}; };
  const Case cases[] = {
      row("resampler type", send<ops::resampler_getType>({0})),
      row("resampler range", send<ops::resampler_getIntegerFactorSupportedRange>({0})),
      row("resampler message", send<ops::resampler_sendMessage>({1, 0})),
      row("impairments formats", send<ops::impairments_getFxpConfigs>({0})),
      row("trigger format", send<ops::iqDataTrigger_getPowerEdgeFxpConfigs>({0})),
      row("calibration input overflow", send<ops::calindsp_getFIFOOverflowStatus>({0})),
      row("calibration output reset", send<ops::caloutdsp_resetFrequencyShift>({0})),
      row("equalizer traits", send<ops::equalizer_getTraits>({0, 0})),
      row("shift format", send<ops::freqshift_getPhaseFxpConfig>({0, 0})),
      row("gain formats", send<ops::digitalgain_getFxpConfigs>({0, 0})),
      row("offset message", send<ops::digitaloffset_sendMessage>({0, 1, 0})),
  };
  // The expected vector takes its length from the output itself, so responses of any size are
  // compared with zeros, and an empty output passes on its status alone.
  for (const Case& c : cases) {
    EXPECT_EQ(c.status, -52010) << c.name;
    EXPECT_EQ(c.output, std::vector<uint8_t>(c.output.size(), 0)) << c.name;
  }
}

// All seven families are bound first, because an unbound one would answer -52010 and hide whether
// the message number itself was refused with -52005.
TEST_F(DspRequests, EachFamilyTakesItsOwnMessages) {
  ASSERT_EQ(bind<ops::resampler_setSessionContext>(kGenResampler).status, 0);
  ASSERT_EQ(bind<ops::impairments_setSessionContext>(kAcqImpairments).status, 0);
  ASSERT_EQ(bind<ops::iqDataTrigger_setSessionContext>(kAcqTrigger).status, 0);
  ASSERT_EQ(bind<ops::equalizer_setSessionContext>(kGenEqualizer).status, 0);
  ASSERT_EQ(bind<ops::freqshift_setSessionContext>(kGenShift).status, 0);
  ASSERT_EQ(bind<ops::digitalgain_setSessionContext>(kGenGain).status, 0);
  ASSERT_EQ(bind<ops::digitaloffset_setSessionContext>(kGenOffset).status, 0);
  struct Case {
    const char* name;
    int32_t status;
    int32_t expected;
  };
  // Single-session families take the message number first; the indexed ones take a session index
  // before it, so {0, 3, 0} is message 3 to session 0. The trigger's message 0 is absent here
  // because it is sent further down, after settings have been staged for it.
  const Case cases[] = {
      {"resampler 0", status<ops::resampler_sendMessage>({0, 0}), -52005},
      {"resampler 1", status<ops::resampler_sendMessage>({1, 0}), 0},
      {"impairments 0", status<ops::impairments_sendMessage>({0, 0}), -52005},
      {"impairments 1", status<ops::impairments_sendMessage>({1, 0}), 0},
      {"trigger 1", status<ops::iqDataTrigger_sendMessage>({1, 0}), -52005},
      {"equalizer 1", status<ops::equalizer_sendMessage>({0, 1, 0}), -52005},
      {"equalizer 0", status<ops::equalizer_sendMessage>({0, 0, 0}), 0},
      {"shift 2", status<ops::freqshift_sendMessage>({0, 2, 0}), -52005},
      {"shift 1", status<ops::freqshift_sendMessage>({0, 1, 0}), 0},
      {"gain 3", status<ops::digitalgain_sendMessage>({0, 3, 0}), -52005},
      {"gain 2", status<ops::digitalgain_sendMessage>({0, 2, 0}), 0},
      {"gain 1", status<ops::digitalgain_sendMessage>({0, 1, 0}), 0},
      {"offset 2", status<ops::digitaloffset_sendMessage>({0, 2, 0}), -52005},
      {"offset 1", status<ops::digitaloffset_sendMessage>({0, 1, 0}), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.name;

  // The trigger's message 0 commits the staged power edge: (flag << 63 | value) and the threshold.
  ops::PowerEdgeSettings edge{};
  edge.flag = 1;
  edge.value = 0x1234;
  edge.threshold = number(0x55, 0, 36, 2);
  ASSERT_EQ(status<ops::iqDataTrigger_deployPowerEdgeSettings>({edge, 0}), 0);
  ASSERT_EQ(status<ops::iqDataTrigger_sendMessage>({0, 0}), 0);
  // The flag sits in the top bit above the value, so register 0x1040 + 16 = 0x1050 must read
  // 0x8000000000001234. The raw threshold follows in 0x1051.
  EXPECT_EQ(side->at(kDspAcq, kAcqTriggerBase + 16), (1ull << 63) | 0x1234);
  EXPECT_EQ(side->at(kDspAcq, kAcqTriggerBase + 17), 0x55u);
  // A foreign format is refused.
  edge.threshold = number(0x55, 1, 36, 2);
  // Only the signedness differs from the threshold accepted above, so the refusal can come from
  // nothing but the format.
  EXPECT_EQ(status<ops::iqDataTrigger_deployPowerEdgeSettings>({edge, 0}), -52005);
}

TEST_F(DspRequests, ABindThatFailsDropsTheSessionHeldBefore) {
  ASSERT_EQ(bind<ops::resampler_setSessionContext>(kGenResampler).status, 0);
  // Shows that the first session really answers, with a type other than 0; otherwise the -52010
  // after the failed bind would not prove that anything was dropped.
  const auto type = send<ops::resampler_getType>({0});
  EXPECT_EQ(type.status, 0);
  EXPECT_NE(type.response.type, 0u);

  // A null path address with a count of 3. The bind fails and the earlier session is gone too, so
  // a caller can't fall back on the old binding after a failed rebind.
  EXPECT_NE(status<ops::resampler_setSessionContext>({0, 3, 0}), 0);
  EXPECT_EQ(session->resamplerSession, nullptr);
  EXPECT_EQ(status<ops::resampler_getType>({0}), -52010);

  ASSERT_EQ(bind<ops::calindsp_setSessionContext>(kGenCalIn).status, 0);
  // A path to a block of another kind.
  EXPECT_EQ(bind<ops::calindsp_setSessionContext>(kGenGain).status, -52005);
  EXPECT_EQ(session->calInDspSession, nullptr);
  // A path longer than one request may copy.
  EXPECT_EQ(status<ops::caloutdsp_setSessionContext>({kGenCalOut.address(), (16u << 20) / 4 + 1, 0}), -52005);
}

TEST_F(DspRequests, TraitsRecordsStartFromTheCallersRecord) {
  ops::calindsp_getTraits::Request request{};
  // The pattern differs from the 0xA5 that send puts in the response, so finding 0x5C there proves
  // the bytes were copied from the request.
  std::memset(&request.traits, 0x5C, sizeof request.traits);
  // A request that arrives with an error keeps it. Nothing is bound yet, but the answer is -9 and
  // not -52010, so the incoming status is looked at before the session.
  request.status = -9;
  const auto refused = send<ops::calindsp_getTraits>(request);
  EXPECT_EQ(refused.status, -9);
  EXPECT_EQ(std::memcmp(&refused.response.traits, &request.traits, sizeof request.traits), 0);

  ASSERT_EQ(bind<ops::calindsp_setSessionContext>(kGenCalIn).status, 0);
  // The same request with its status cleared now runs against the bound block, and the kernel's
  // formats replace the 0x5C bytes.
  request.status = 0;
  const auto traits = send<ops::calindsp_getTraits>(request);
  EXPECT_EQ(traits.status, 0);
  EXPECT_EQ(traits.response.traits.format0.wordLength, 48u);
}

// The calibration block reports an overflow; a read of it that fails answers no flag, not the one
// read before.
TEST_F(DspRequests, AFailedOverflowReadAnswersNoFlag) {
  // SetUp has already started a device on the default tree. It has to be stopped before the tree
  // is changed, since the simulated side is built from the tree in startDevice.
  stopDevice();
  board::fpga::Element tree = board::fpga::defaultTree();
  // findElement returns a pointer to const, but the tree is this test's own mutable copy, so
  // casting the const away is legal. The pointer leads into that tree and must not be used once
  // the tree is moved into startDevice.
  auto* block = const_cast<board::fpga::Element*>(board::fpga::findElement(tree, {{2400, 0}, {1620, 0}, {1682, 0}}));
  ASSERT_NE(block, nullptr);
  block->presets.emplace_back(2, 1);
  startDevice(std::move(tree));
  ASSERT_EQ(bind<ops::calindsp_setSessionContext>(kGenCalIn).status, 0);
  const auto read = send<ops::calindsp_getFIFOOverflowStatus>({0});
  ASSERT_EQ(read.status, 0);
  EXPECT_EQ(read.response.overflow, 1u);

  // Clearing the recorded calls first makes the read count below cover the failing request alone.
  // The fault is switched off right after the request so that later accesses, including those at
  // teardown, run normally.
  side->engine.target.clear();
  side->engine.target.failAtCall = 1;
  const auto failed = send<ops::calindsp_getFIFOOverflowStatus>({0});
  side->engine.target.failAtCall = 0;
  EXPECT_EQ(failed.status, -52018);
  EXPECT_EQ(failed.response.overflow, 0u);
  EXPECT_EQ(side->engine.target.reads().size(), 1u) << "the read reached the block";
}

TEST_F(DspRequests, SupportedRatiosFillTheCallersCapacity) {
  // The generation resampler lists three ratios: 1/2, 3/4, 5/8.
  stopDevice();
  board::fpga::Element tree = board::fpga::defaultTree();
  auto* block = const_cast<board::fpga::Element*>(board::fpga::findElement(tree, {{2400, 0}, {1620, 0}, {1617, 0}}));
  ASSERT_NE(block, nullptr);
  // Replaces the block's presets instead of adding to them. Entries 5 to 7 pack one ratio each,
  // numerator in the upper 32 bits and denominator in the lower: (5 << 32) | 8 comes back as 5/8.
  block->presets = {{0, 7}, {1, 1}, {2, 1}, {3, 0}, {4, 3}, {5, (1ull << 32) | 2}, {6, (3ull << 32) | 4},
                    {7, (5ull << 32) | 8}};
  startDevice(std::move(tree));
  ASSERT_EQ(bind<ops::resampler_setSessionContext>(kGenResampler).status, 0);

  // A null address with capacity 0 only asks for the count. The same null address with a capacity
  // of 3 is refused, as there would be nowhere to write.
  const auto counted = send<ops::resampler_getSupportedRatios>({0, 0, 0});
  EXPECT_EQ(counted.status, 0);
  EXPECT_EQ(counted.response.count, 3u);
  EXPECT_EQ(status<ops::resampler_getSupportedRatios>({0, 3, 0}), -52005);

  // Nine records are allocated but a capacity of 8 is passed, so the ninth is a guard that must
  // keep its 9/9.
  std::vector<ops::Rational> ratios(9, ops::Rational{9, 9});
  const auto listed =
      send<ops::resampler_getSupportedRatios>({reinterpret_cast<uint64_t>(ratios.data()), 8, 0});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.response.count, 3u);
  // Three ratios from the block, then 1/1 in the five unused places up to the capacity of 8, then
  // the untouched guard. The reported count stays 3, the number of real ratios.
  const uint32_t expected[9][2] = {{1, 2}, {3, 4}, {5, 8}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {9, 9}};
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(ratios[i].numerator, expected[i][0]) << i;
    EXPECT_EQ(ratios[i].denominator, expected[i][1]) << i;
  }
}

TEST_F(DspRequests, IndexesFollowTheSuccessfulBinds) {
  EXPECT_EQ(bind<ops::freqshift_setSessionContext>(kGenShift).response.index, 0u);
  // A failed bind answers index 0, which is also a valid index, so only the status tells them
  // apart. It uses up no index: the next successful bind gets 1.
  const auto failed = bind<ops::freqshift_setSessionContext>(kNowhere);
  EXPECT_NE(failed.status, 0);
  EXPECT_EQ(failed.response.index, 0u);
  EXPECT_EQ(bind<ops::freqshift_setSessionContext>(kGenShift).response.index, 1u);
  EXPECT_EQ(session->freqShiftSessions.size(), 2u);

  ASSERT_EQ(bind<ops::digitaloffset_setSessionContext>(kGenOffset).status, 0);
  ASSERT_EQ(bind<ops::digitaloffset_setSessionContext>(kGenOffset).status, 0);
  const ops::Number half = number(0x10000, 1, 18, 1);
  // Two offset sessions exist, at indexes 0 and 1. Index 2 checks the first place past the end and
  // 5 one well beyond it.
  EXPECT_EQ(status<ops::digitaloffset_deployOffsetSettings>({5, half, half, 0}), -52010);
  EXPECT_EQ(status<ops::digitaloffset_deployOffsetSettings>({2, half, half, 0}), -52010);
  EXPECT_EQ(status<ops::digitaloffset_deployOffsetSettings>({1, half, half, 0}), 0);
  EXPECT_EQ(status<ops::digitaloffset_deployOffsetSettings>({1, number(1, 1, 18, 2), half, 0}), -52005);

  // Shift and offset sessions are bound by now, yet gain index 0 is still unbound: each family
  // counts its own sessions.
  const auto formats = send<ops::digitalgain_getFxpConfigs>({0, 0});
  EXPECT_EQ(formats.status, -52010);
  ASSERT_EQ(bind<ops::digitalgain_setSessionContext>(kGenGain).status, 0);
  const auto gain = send<ops::digitalgain_getFxpConfigs>({0, 0});
  EXPECT_EQ(gain.status, 0);
  EXPECT_EQ(gain.response.format0.signedness, 1u);
  EXPECT_EQ(gain.response.format0.wordLength, 24u);
  EXPECT_EQ(gain.response.format0.integerWordLength, 3);
  EXPECT_EQ(gain.response.format1.wordLength, 24u);
}

TEST_F(DspRequests, AFamilyHoldsAtMost256KernelSessions) {
  for (uint32_t i = 0; i < 256; ++i) {
    const auto bound = bind<ops::digitalgain_setSessionContext>(kGenGain);
    ASSERT_EQ(bound.status, 0);
    ASSERT_EQ(bound.response.index, i);
  }
  // Taken with the family full, so an equal count after the refused bind shows that the 257th
  // attempt left no allocation behind.
  const uint64_t heap = kalsim::heap::outstandingBlocks();
  const auto refused = bind<ops::digitalgain_setSessionContext>(kGenGain);
  EXPECT_EQ(refused.status, -52002);
  EXPECT_EQ(refused.response.index, 0u);
  EXPECT_EQ(session->digitalGainSessions.size(), 256u);
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), heap);
  EXPECT_EQ(status<ops::digitalgain_sendMessage>({255, 1, 0}), 0);
}

TEST_F(DspRequests, EqualizerTraitsComeFieldByFieldFromTheKernel) {
  ASSERT_EQ(bind<ops::equalizer_setSessionContext>(kGenEqualizer).status, 0);
  ASSERT_EQ(bind<ops::equalizer_setSessionContext>(kAcqEqualizer).status, 0);
  // Unlike the calibration bind, this one succeeds on a block of another kind and takes index 2.
  // The absence shows only when the traits are asked for, as -52010 with zero fields.
  ASSERT_EQ(bind<ops::equalizer_setSessionContext>(kGenGain).status, 0); // no equalizer there
  struct Case {
    const char* name;
    uint32_t index;
    int32_t status;
    uint32_t kind, taps;
    uint64_t coefficients;
  };
  // The index follows the order of the binds above. The coefficient count is sets times taps: 4 *
  // 32 = 128 and 2 * 64 = 128.
  const Case cases[] = {
      {"four sets of 32", 0, 0, 0, 32, 128},
      {"two sets of 64", 1, 0, 1, 64, 128},
      {"no equalizer at the path", 2, -52010, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto traits = send<ops::equalizer_getTraits>({c.index, 0});
    EXPECT_EQ(traits.status, c.status);
    EXPECT_EQ(traits.response.traits.kind, c.kind);
    EXPECT_EQ(traits.response.traits.taps, c.taps);
    EXPECT_EQ(traits.response.traits.coefficients, c.coefficients);
  }

  const auto formats = send<ops::equalizer_getFixedPointConfiguration>({0, 0});
  EXPECT_EQ(formats.status, 0);
  EXPECT_EQ(formats.response.coefficients.wordLength, 18u);
  EXPECT_EQ(formats.response.secondSetting.wordLength, 64u);

  // The expected count is taken; one short is refused by the kernel.
  std::vector<ops::Number> coefficients(128, number(1, 1, 18, 1));
  const ops::Number second = number(1ll << 32, 0, 64, 32);
  // The array really holds 128 values, so a count of 127 stays within it and only the kernel's
  // check of the count can refuse it.
  EXPECT_EQ(status<ops::equalizer_deploySettings>(
                {0, 127, reinterpret_cast<uint64_t>(coefficients.data()), second, 0}),
            -52005);
  EXPECT_EQ(status<ops::equalizer_deploySettings>(
                {0, 128, reinterpret_cast<uint64_t>(coefficients.data()), second, 0}),
            0);
  EXPECT_EQ(status<ops::equalizer_sendMessage>({0, 0, 0}), 0);
  EXPECT_EQ(status<ops::equalizer_deploySettings>({0, 128, 0, second, 0}), -52005);
  // More coefficients than one request may copy are refused before anything is read.
  EXPECT_EQ(status<ops::equalizer_deploySettings>(
                {0, (16u << 20) / 16 + 1, reinterpret_cast<uint64_t>(coefficients.data()), second, 0}),
            -52005);
}

TEST_F(DspRequests, AReprogrammingDeletesEveryKernelSessionAtTheNextRequest) {
  ASSERT_EQ(bind<ops::resampler_setSessionContext>(kGenResampler).status, 0);
  ASSERT_EQ(bind<ops::impairments_setSessionContext>(kAcqImpairments).status, 0);
  ASSERT_EQ(bind<ops::caloutdsp_setSessionContext>(kGenCalOut).status, 0);
  ASSERT_EQ(bind<ops::equalizer_setSessionContext>(kGenEqualizer).status, 0);
  ASSERT_EQ(bind<ops::freqshift_setSessionContext>(kGenShift).status, 0);
  ASSERT_EQ(bind<ops::digitalgain_setSessionContext>(kGenGain).status, 0);
  ASSERT_EQ(bind<ops::digitaloffset_setSessionContext>(kGenOffset).status, 0);
  const uint64_t heapBound = kalsim::heap::outstandingBlocks();

  // Advances the device's generation while all the sessions are still bound. The gain message that
  // follows would otherwise be accepted; instead it fails and clears the sessions of the other
  // families along with its own.
  device->advanceGeneration();
  EXPECT_EQ(status<ops::digitalgain_sendMessage>({0, 1, 0}), -1074097799);
  EXPECT_EQ(session->resamplerSession, nullptr);
  EXPECT_EQ(session->impairmentsSession, nullptr);
  EXPECT_EQ(session->calOutDspSession, nullptr);
  EXPECT_EQ(session->equalizerSessions.size(), 0u);
  EXPECT_EQ(session->freqShiftSessions.size(), 0u);
  EXPECT_EQ(session->digitalGainSessions.size(), 0u);
  EXPECT_EQ(session->digitalOffsetSessions.size(), 0u);
  EXPECT_LT(kalsim::heap::outstandingBlocks(), heapBound);
}

} // namespace
