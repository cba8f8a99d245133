// A request refused in mid-compile leaves nothing in the list: with the program's first capacity at
// 8 words and each allocation of a commit that appends several instructions failing in turn, a
// commit answers -52000 with the list as it was before it (whatever it had appended, and whatever it
// wrote after its failure), a retry in the same compile gives the unfaulted program (the compile's
// shadows and staged settings are those the first try started from), and a compile stopped without
// the retry plays nothing of the refused commit.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "board/fpga/list_engine.h"
#include "kalsim/kalsim.h"
#include "register_access/listmode/pcode/assembler.h"
#include "session_families/list_device.h"

namespace listrefused {

namespace ops = nQX9713K000::nRequests;
using File = kalsim::user::File;
using listdevice::callerPath;
using listdevice::kAcq;
using listdevice::kAcquisitionList;
using listdevice::kGen;
using listdevice::kGenerationList;
using listmodek::pcode::Assembler;
using Snapshot = std::map<uint64_t, uint64_t>;

constexpr int32_t kMemoryFull = -52000;
constexpr size_t kFirstCapacity = 8; // words: the first block's header and three instructions

ops::Number number(int64_t raw, uint8_t isSigned, uint8_t word, int16_t integer) {
  ops::Number n{};
  n.raw = raw;
  n.format = {isSigned, word, integer};
  return n;
}

// A family's commit on one list: the contexts its client binds, what it stages in the compile
// before the commit (unfaulted), and the commit, which appends several instructions.
struct Family {
  std::string name;
  const std::vector<uint32_t>* list;
  uint8_t subsystem;
  std::function<int32_t(File&)> bind;
  std::function<int32_t(File&)> stage;
  std::function<int32_t(File&)> commit;
  // The board plays the engine's own registers; the ADC chip's and the IQ cards' accesses are
  // compared as program words.
  bool plays;
};

class RefusedRequest : public listdevice::ListDeviceTest {
protected:
  void TearDown() override {
    Assembler::firstCapacityWords = Assembler::kReservedWords;
    kalsim::faults::clearAll();
    ListDeviceTest::TearDown();
  }

  template <class Op>
  std::function<int32_t(File&)> binding(const std::vector<uint32_t>& path) {
    return [this, path](File& f) {
      return send<Op>(f, {qxtest::callerAddress(path.data()), static_cast<uint32_t>(path.size()), 0});
    };
  }

  std::vector<Family> families() {
    std::vector<Family> table;
    for (const bool generation : {true, false}) {
      const std::vector<uint32_t>* list = generation ? &kGenerationList : &kAcquisitionList;
      const uint8_t subsystem = generation ? kGen : kAcq;
      const uint16_t engine = generation ? 2400 : 2401;
      const std::string on = generation ? ", generation list" : ", acquisition list";
      table.push_back({"equalizer commit" + on, list, subsystem,
                       binding<ops::equalizer_setSessionContext>(callerPath({{engine, 0}, {1620, 0}, {1615, 0}})),
                       [this](File& f) {
                         std::vector<ops::Number> coefficients(128);
                         for (size_t i = 0; i < coefficients.size(); ++i)
                           coefficients[i] = number(static_cast<int64_t>(i + 1), 1, 18, 1);
                         return send<ops::equalizer_deploySettings>(
                             f, {0, 128, qxtest::callerAddress(coefficients.data()), number(3ll << 32, 0, 64, 32), 0});
                       },
                       [this](File& f) { return send<ops::equalizer_sendMessage>(f, {0, 0, 0}); }, true});
      table.push_back({"impairments commit" + on, list, subsystem,
                       binding<ops::impairments_setSessionContext>(callerPath({{engine, 0}, {1620, 0}, {1618, 0}})),
                       [this](File& f) {
                         ops::impairments_deployImpairmentsSettings::Request r{};
                         for (int i = 0; i < 8; ++i) r.settings[i] = number(i + 2, 1, 18, 1);
                         return send<ops::impairments_deployImpairmentsSettings>(f, r);
                       },
                       [this](File& f) { return send<ops::impairments_sendMessage>(f, {1, 0}); }, true});
    }
    table.push_back({"waveform-generation commit, generation list", &kGenerationList, kGen, nullptr,
                     [this](File& f) {
                       ops::wgen_deploySettings2::Request deploy{};
                       deploy.settings.register14 = 63;
                       deploy.settings.register13 = 31;
                       deploy.settings.register12 = 500;
                       return send<ops::wgen_deploySettings2>(f, deploy);
                     },
                     [this](File& f) { return send<ops::wgen_commit>(f, {0, 0}); }, true});
    table.push_back({"multi-record acquisition commit, acquisition list", &kAcquisitionList, kAcq, nullptr,
                     [this](File& f) {
                       ops::mra_deployAcquisitionSettings::Request deploy{};
                       deploy.settings.register3 = 0x45;
                       return send<ops::mra_deployAcquisitionSettings>(f, deploy);
                     },
                     [this](File& f) { return send<ops::mra_commitAcquisitionSettings>(f, {0, 0}); }, true});
    const std::vector<uint32_t> adc = callerPath({{2401, 0}, {1699, 0}, {1701, 0}});
    table.push_back({"ADC FIR filter commit, acquisition list", &kAcquisitionList, kAcq,
                     binding<ops::equalizer_setSessionContext>(adc),
                     [this](File& f) {
                       // 4 sets of 24 taps in the filter's 16-bit format.
                       std::vector<ops::Number> taps(96);
                       for (size_t i = 0; i < taps.size(); ++i) taps[i] = number(static_cast<int64_t>(i + 7), 1, 16, 1);
                       return send<ops::equalizer_deploySettings>(
                           f, {0, 96, qxtest::callerAddress(taps.data()), number(0x4000, 1, 16, 1), 0});
                     },
                     [this](File& f) { return send<ops::equalizer_sendMessage>(f, {0, 0, 0}); }, false});
    table.push_back({"ADC digital offset commit, acquisition list", &kAcquisitionList, kAcq,
                     binding<ops::digitaloffset_setSessionContext>(adc),
                     [this](File& f) {
                       return send<ops::digitaloffset_deployOffsetSettings>(
                           f, {0, number(23, 1, 10, -3), number(-23, 1, 10, -3), 0});
                     },
                     [this](File& f) { return send<ops::digitaloffset_sendMessage>(f, {0, 1, 0}); }, false});
    table.push_back({"IQ message resetting components 256, 264, 265, acquisition list", &kAcquisitionList, kAcq,
                     nullptr, [](File&) { return 0; },
                     [this](File& f) {
                       const uint32_t ids[3] = {256, 264, 265};
                       return send<ops::IQConfigV1_sendMessage>(f, {0, qxtest::callerAddress(ids), 3, 8, 0});
                     },
                     false});
    return table;
  }

  // The engine's own registers and its DSP blocks.
  Snapshot engineRegisters(uint8_t subsystem) {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    Snapshot words;
    for (uint64_t r = 0; r < 0x200; ++r) words[r] = board->fpga().engine().peek(subsystem, r);
    for (uint64_t r = 0x1000; r < 0x1280; ++r) words[r] = board->fpga().engine().peek(subsystem, r);
    return words;
  }
  void play(const Family& family, const std::vector<uint64_t>& words) {
    if (!family.plays) return;
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    const auto played = board->fpga().listEngines().engine(family.subsystem)->run(words);
    EXPECT_TRUE(played.ok) << played.error;
  }

  // A fresh engine assembler (a reset builds it with the first capacity), a client bound to the
  // family's list and contexts, its compile opened at step 0 with the family's settings staged.
  void open(const Family& family, File& f) {
    {
      File r;
      ASSERT_EQ(r.open("qx9713k_qx9713k"), 0);
      ASSERT_EQ(send<ops::rfplat_resetDevice>(r, {0}), 0);
    }
    ASSERT_EQ(f.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(bindList(f, *family.list), 0);
    if (family.bind) {
      ASSERT_EQ(family.bind(f), 0);
    }
    ASSERT_EQ(send<ops::listmode_startCommitSnooping>(f, {0}), 0);
    ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(f, {0, 0}), 0);
    ASSERT_EQ(family.stage(f), 0);
  }
  std::vector<uint64_t> stop(File& f) {
    EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(f, {0}), 0);
    return fetch(f);
  }

  // Allocation n of the family's commit fails (0: none). A refused commit leaves the open list as it
  // was; then it is retried (the program is the unfaulted one) or not (the program is the compile
  // without it, and its play leaves the engine's registers as they were).
  void check(const Family& family) {
    std::vector<uint64_t> without;
    {
      File f;
      open(family, f);
      without = stop(f);
    }
    std::vector<uint64_t> unfaulted;
    int refused = 0;
    bool fired = true;
    for (uint64_t n = 0; fired && n < 64; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      File f;
      open(family, f);
      if (HasFatalFailure()) return;
      const std::vector<uint64_t> before = fetch(f);
      kalsim::faults::clearAll();
      if (n != 0) kalsim::faults::failNth(kalsim::FaultPoint::Allocation, n);
      const int32_t answered = family.commit(f);
      fired = n == 0 || kalsim::faults::calls(kalsim::FaultPoint::Allocation) >= n;
      kalsim::faults::clearAll();
      if (answered == 0) {
        const std::vector<uint64_t> words = stop(f);
        if (n == 0) {
          unfaulted = words;
          ASSERT_GE(listdevice::instructionsOf(words).size(), listdevice::instructionsOf(without).size() + 2)
              << "the commit appends fewer than two instructions";
        }
        EXPECT_EQ(words, unfaulted) << "a commit that absorbed the failure";
        play(family, words);
        continue;
      }
      ++refused;
      EXPECT_EQ(answered, kMemoryFull);
      EXPECT_EQ(fetch(f), before) << "the refused commit left words in the list";
      if (refused % 2 == 1) {
        EXPECT_EQ(family.commit(f), 0) << "the retry";
        const std::vector<uint64_t> words = stop(f);
        EXPECT_EQ(words, unfaulted) << "the retry's program";
        play(family, words);
      } else {
        const std::vector<uint64_t> words = stop(f);
        EXPECT_EQ(words, without) << "the program without a retry";
        if (family.plays) {
          const Snapshot registers = engineRegisters(family.subsystem);
          play(family, words);
          EXPECT_EQ(engineRegisters(family.subsystem), registers) << "the list played a write of the refused commit";
        }
      }
    }
    EXPECT_FALSE(fired) << "more allocations than the test tries";
    EXPECT_GT(refused, 0) << "no failed allocation reached the commit";
  }
};

TEST_F(RefusedRequest, AFamilysCommitRefusedPartwayLeavesTheListAsBefore) {
  Assembler::firstCapacityWords = kFirstCapacity;
  for (const Family& family : families()) {
    SCOPED_TRACE(family.name);
    check(family);
  }
}

// A request whose work went through but whose answer cannot be copied back to its caller: the call
// fails, so the request is refused whole and leaves the list as it was; the retry gives the program
// of a request that was answered.
TEST_F(RefusedRequest, ARequestWhoseAnswerCannotReachItsCallerLeavesTheListAsBefore) {
  struct Case {
    const char* name;
    Family family;
    std::function<int32_t(File&)> unanswered;
  };
  const auto unanswered = [](auto op, auto request) {
    return [request](File& f) mutable {
      using Op = decltype(op);
      typename Op::Response response{};
      kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1);
      const int32_t call = f.request(Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize);
      kalsim::faults::clearAll();
      return call;
    };
  };
  std::vector<Case> cases;
  for (const Family& family : families()) {
    if (family.name == "waveform-generation commit, generation list") {
      cases.push_back({"waveform-generation commit", family, unanswered(ops::wgen_commit{}, ops::wgen_commit::Request{0, 0})});
    }
  }
  cases.push_back({"initiate inside the compile",
                   {"initiate", &kGenerationList, kGen, nullptr, [](File&) { return 0; },
                    [this](File& f) { return send<ops::listmode_initiate>(f, {0}); }, true},
                   unanswered(ops::listmode_initiate{}, ops::listmode_initiate::Request{0})});
  ASSERT_EQ(cases.size(), 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> answered;
    {
      File f;
      open(c.family, f);
      ASSERT_EQ(c.family.commit(f), 0);
      answered = stop(f);
    }
    File f;
    open(c.family, f);
    const std::vector<uint64_t> before = fetch(f);
    EXPECT_NE(c.unanswered(f), 0);
    EXPECT_EQ(fetch(f), before) << "words of a call that failed";
    EXPECT_EQ(c.family.commit(f), 0) << "the retry";
    EXPECT_EQ(stop(f), answered) << "the retry's program";
  }
}

} // namespace listrefused
