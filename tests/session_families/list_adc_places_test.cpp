// The ADC chip's FIR filter and digital offset, reached as DSP blocks of the acquisition engine's
// baseband (2401.0/1699.0/1701.0): B sends directly while A compiles on either engine's list. What
// each stages and what the chip was last given stay their own place's: the acquisition list takes
// the chip's accesses in, the generation list's reach the chip.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "kalsim/kalsim.h"
#include "session_families/list_device.h"

namespace listadcplaces {

namespace ops = nQX9713K000::nRequests;
using listdevice::kAcquisitionList;
using listdevice::kGenerationList;
using File = kalsim::user::File;
using Snapshot = std::map<uint32_t, uint8_t>;

const std::vector<uint32_t> kBaseband = listdevice::callerPath({{2401, 0}, {1699, 0}, {1701, 0}});

ops::Number number(int64_t raw, uint8_t isSigned, uint8_t word, int16_t integer) {
  ops::Number n{};
  n.raw = raw;
  n.format = {isSigned, word, integer};
  return n;
}

// One of the two blocks: its binding, a deploy of one of two distinct values (0 or 1), its commit.
struct AdcBlock {
  const char* name;
  std::function<int32_t(File&)> bind;
  std::function<int32_t(File&, int)> deploy;
  std::function<int32_t(File&)> commit;
};

class ListAdcPlaces : public listdevice::ListDeviceTest {
protected:
  // The chip's registers the two blocks write: the offset adjustment and the filter's banks.
  Snapshot chip() {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    Snapshot bytes;
    for (uint32_t r = 0xA00; r < 0xB00; ++r) bytes[r] = board->converters().adcRegister(r);
    for (uint32_t r = 0xE00; r < 0xF40; ++r) bytes[r] = board->converters().adcRegister(r);
    return bytes;
  }

  std::vector<AdcBlock> blocks() {
    const auto bindWith = [this](auto op) {
      return [this, op](File& f) {
        return send<decltype(op)>(f, {qxtest::callerAddress(kBaseband.data()), static_cast<uint32_t>(kBaseband.size()), 0});
      };
    };
    return {
        {"FIR filter", bindWith(ops::equalizer_setSessionContext{}),
         [this](File& f, int v) {
           // 4 sets of 24 taps in the filter's 16-bit format.
           std::vector<ops::Number> taps(96);
           for (size_t i = 0; i < taps.size(); ++i) taps[i] = number(static_cast<int64_t>(100 * v + i + 1), 1, 16, 1);
           return send<ops::equalizer_deploySettings>(
               f, {0, 96, qxtest::callerAddress(taps.data()), number(0x4000, 1, 16, 1), 0});
         },
         [this](File& f) { return send<ops::equalizer_sendMessage>(f, {0, 0, 0}); }},
        {"digital offset", bindWith(ops::digitaloffset_setSessionContext{}),
         [this](File& f, int v) {
           return send<ops::digitaloffset_deployOffsetSettings>(
               f, {0, number(20 + 3 * v, 1, 10, -3), number(-20 - 3 * v, 1, 10, -3), 0});
         },
         [this](File& f) { return send<ops::digitaloffset_sendMessage>(f, {0, 1, 0}); }},
    };
  }

  static Snapshot changed(const Snapshot& first, const Snapshot& second) {
    Snapshot d;
    for (const auto& [r, value] : second)
      if (first.at(r) != value) d[r] = value;
    return d;
  }
  static Snapshot only(const Snapshot& from, const Snapshot& keys) {
    Snapshot picked;
    for (const auto& [r, value] : keys) picked[r] = from.at(r);
    return picked;
  }

  // Two orders: B committed v0 directly; A compiles v1 at step 0. Then
  //  - restage: B stages and commits v1: the chip holds v1 (A's compile did not mark it written for B);
  //  - otherwise B commits what it staged (v0) again: the chip holds v0 (A's write, where it reached
  //    the chip, did not replace B's staged value).
  void check(const AdcBlock& block, const std::vector<uint32_t>& list, bool restage) {
    File a;
    File b;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(bindList(a, list), 0);
    ASSERT_EQ(block.bind(a), 0);
    ASSERT_EQ(block.bind(b), 0);
    ASSERT_EQ(block.deploy(b, 1), 0);
    ASSERT_EQ(block.commit(b), 0);
    const Snapshot second = chip();
    ASSERT_EQ(block.deploy(b, 0), 0);
    ASSERT_EQ(block.commit(b), 0);
    const Snapshot first = chip();
    const Snapshot moved = changed(first, second);
    ASSERT_FALSE(moved.empty()) << "the two values leave the same registers";

    ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
    ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {0, 0}), 0);
    ASSERT_EQ(block.deploy(a, 1), 0);
    ASSERT_EQ(block.commit(a), 0);
    ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
    if (&list == &kAcquisitionList) {
      EXPECT_EQ(only(chip(), moved), only(first, moved)) << "the acquisition list's compile reached the chip";
    }
    if (restage) {
      ASSERT_EQ(block.deploy(b, 1), 0);
      ASSERT_EQ(block.commit(b), 0);
      EXPECT_EQ(only(chip(), moved), moved) << "B's direct commit was lost to A's compile";
    } else {
      ASSERT_EQ(block.commit(b), 0);
      EXPECT_EQ(only(chip(), moved), only(first, moved)) << "B's staged value was replaced by A's compile";
    }
  }
};

TEST_F(ListAdcPlaces, ACompileKeepsWhatItStagedAndWroteToItsList) {
  for (const AdcBlock& block : blocks()) {
    for (const std::vector<uint32_t>* list : {&kAcquisitionList, &kGenerationList}) {
      for (const bool restage : {true, false}) {
        SCOPED_TRACE(testing::Message() << block.name << (list == &kAcquisitionList ? ", acquisition" : ", generation")
                                        << " list, B " << (restage ? "commits A's value" : "commits its own staged value"));
        check(block, *list, restage);
      }
    }
  }
}

// B's direct requests while A's compile is open: B deploys v2 (and commits it, or leaves it staged),
// between A's commit of v1 at step 0 and A's commit of what it staged at step 1. B's commit answers 0
// and reaches the chip on either list, what B only staged stays B's, and A's program is word for word
// what A compiles from the same start without B.
TEST_F(ListAdcPlaces, ADirectClientsRequestsDuringACompileReachTheChipAndStayOutOfTheList) {
  for (const bool bCommits : {true, false}) {
    for (const AdcBlock& block : blocks()) {
      for (const std::vector<uint32_t>* list : {&kAcquisitionList, &kGenerationList}) {
        SCOPED_TRACE(testing::Message() << (bCommits ? "B commits, " : "B only stages, ") << block.name
                                        << (list == &kAcquisitionList ? ", acquisition" : ", generation") << " list");
        std::vector<uint64_t> programs[2];
        for (const bool withB : {false, true}) {
          SCOPED_TRACE(withB ? "with B's requests" : "without B's requests");
          File a;
          File b;
          ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
          ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
          ASSERT_EQ(bindList(a, *list), 0);
          ASSERT_EQ(block.bind(a), 0);
          ASSERT_EQ(block.bind(b), 0);
          // The same start each time: v2 on the chip, then v0 committed over it.
          ASSERT_EQ(block.deploy(b, 2), 0);
          ASSERT_EQ(block.commit(b), 0);
          const Snapshot second = chip();
          ASSERT_EQ(block.deploy(b, 0), 0);
          ASSERT_EQ(block.commit(b), 0);
          const Snapshot first = chip();
          const Snapshot moved = changed(first, second);
          ASSERT_FALSE(moved.empty()) << "the two values leave the same registers";

          ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
          ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {0, 0}), 0);
          ASSERT_EQ(block.deploy(a, 1), 0);
          ASSERT_EQ(block.commit(a), 0);
          if (withB) {
            ASSERT_EQ(block.deploy(b, 2), 0);
            if (bCommits) {
              ASSERT_EQ(block.commit(b), 0);
              EXPECT_EQ(only(chip(), moved), moved) << "B's direct commit did not reach the chip";
            }
          }
          ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {1, 0}), 0);
          ASSERT_EQ(block.commit(a), 0);
          ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
          programs[withB ? 1 : 0] = fetch(a);
        }
        EXPECT_FALSE(programs[0].empty());
        EXPECT_EQ(programs[1], programs[0]) << "B's direct requests changed A's program";
      }
    }
  }
}

// The FPGA equalizer's list place takes the hardware's coefficients when A's compile first reaches
// the block: with each allocation of A's commit failing in turn, the commit answers the failure or
// succeeds in full, and the list played back leaves in the block only what B deployed.
TEST_F(ListAdcPlaces, AnEqualizerCommitInACompileWithAnAllocationFailingWritesOnlyDeployedCoefficients) {
  const std::vector<uint32_t> equalizer = listdevice::callerPath({{2400, 0}, {1620, 0}, {1615, 0}});
  const auto bind = [&](File& f) {
    return send<ops::equalizer_setSessionContext>(
        f, {qxtest::callerAddress(equalizer.data()), static_cast<uint32_t>(equalizer.size()), 0});
  };
  const auto banks = [&] {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    std::map<uint64_t, std::vector<uint64_t>> loaded;
    for (const auto& model : board->fpga().dspBlocks().equalizers())
      if (model->subsystem() == listdevice::kGen) loaded = model->banks();
    return loaded;
  };
  File b;
  ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(bind(b), 0);
  std::vector<ops::Number> coefficients(128);
  for (size_t i = 0; i < coefficients.size(); ++i) coefficients[i] = number(static_cast<int64_t>(i + 7), 1, 18, 1);
  ASSERT_EQ(send<ops::equalizer_deploySettings>(
                b, {0, 128, qxtest::callerAddress(coefficients.data()), number(1ll << 32, 0, 64, 32), 0}),
            0);
  ASSERT_EQ(send<ops::equalizer_sendMessage>(b, {0, 0, 0}), 0);
  const auto deployed = banks();
  ASSERT_EQ(deployed.size(), 4u);

  bool fired = true;
  for (uint64_t nth = 1; fired; ++nth) {
    SCOPED_TRACE(testing::Message() << "allocation " << nth << " of the commit failing");
    File a;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(bindList(a, kGenerationList), 0);
    ASSERT_EQ(bind(a), 0);
    ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
    ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {0, 0}), 0);
    kalsim::faults::clear(kalsim::FaultPoint::Allocation);
    kalsim::faults::failNth(kalsim::FaultPoint::Allocation, nth);
    const int32_t committed = send<ops::equalizer_sendMessage>(a, {0, 0, 0});
    fired = kalsim::faults::calls(kalsim::FaultPoint::Allocation) >= nth;
    kalsim::faults::clear(kalsim::FaultPoint::Allocation);
    ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
    if (!fired) {
      EXPECT_EQ(committed, 0);
    }
    const std::vector<uint64_t> program = fetch(a);
    board::fpga::ListEngine::RunResult replay;
    {
      std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
      replay = board->fpga().listEngines().engine(listdevice::kGen)->run(program);
    }
    ASSERT_TRUE(replay.ok) << replay.error;
    EXPECT_EQ(banks(), deployed) << "the list wrote coefficients nobody deployed (the commit answered " << committed
                                 << ")";
    ASSERT_LT(nth, 64u);
  }
}

} // namespace listadcplaces
