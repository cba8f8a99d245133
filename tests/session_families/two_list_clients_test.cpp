// Two clients (two user files of the instrument interface) on the generation engine's list engine
// of the started device: each client's list requests act on its own compile, another client's
// direct commits neither go into a compile nor get lost to it, a close or an abort ends only the list
// its own client initiated, and list settings are committed as their own client deployed them.
// Another client's initiate that fails at the engine, or whose answer is lost, over a client's list
// that runs, on the generation and the acquisition engines: the list's client still ends the
// engine's list at its abort, and the other client's retry does what one initiate does.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "board/fpga/list_engine.h"
#include "kalsim/kalsim.h"
#include "register_access/listmode/pcode/assembler.h"
#include "session_families/list_device.h"

namespace {

namespace ops = nQX9713K000::nRequests;
using listdevice::instructionsOf;
using listdevice::kGenerationList;
using listmodek::pcode::ListInstruction;

constexpr int32_t kNoCompile = -52017;
// The gain pairs the clients commit and the block word each makes (first component in bits
// 0-23, second in 24-47).
constexpr int64_t kHalf = 0x100000;
constexpr uint64_t kHalfWord = 0x100000ull | (0x100000ull << 24);
constexpr int64_t kQuarter = 0x80000, kEighth = 0x40000;
constexpr uint64_t kQuarterEighthWord = 0x80000ull | (0x40000ull << 24);

// The block values of a program's headers, in order.
std::vector<uint32_t> blockValues(const std::vector<uint64_t>& words) {
  std::vector<uint32_t> values;
  for (size_t i = 0; i + 1 < words.size(); i += 2) {
    const ListInstruction instruction = ListInstruction::fromWords(words[i], words[i + 1]);
    if (instruction.opcode == listmodek::pcode::kOpcodeBlock && instruction.flag == 0)
      values.push_back(static_cast<uint32_t>(instruction.operand >> 32));
  }
  return values;
}

class TwoListClients : public listdevice::ListDeviceTest {
protected:
  void SetUp() override {
    ListDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(bindList(a, kGenerationList), 0);
  }
  void TearDown() override {
    if (a.isOpen()) a.close();
    if (b.isOpen()) b.close();
    ListDeviceTest::TearDown();
  }

  struct Engine {
    uint64_t initiates;
    uint64_t aborts;
    bool running;
  };
  Engine engine() {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    return {list->initiateCount(), list->abortCount(), list->running()};
  }

  kalsim::user::File a;
  kalsim::user::File b;
};

// B, which started no compile, sends an event, a step and a trigger wait while A
// compiles. Each is refused (-52017, no compile of B's own), B sees no program, and A's program
// holds only A's instructions. Once A has stopped, B still sees none of A's program; once B has
// compiled one of its own, A's program is gone and A is told so.
TEST_F(TwoListClients, AClientThatIsNotCompilingAddsNothingToAnothersProgramAndSeesNoneOfIt) {
  ASSERT_EQ(bindList(b, kGenerationList), 0);
  ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
  ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {0, 0}), 0);
  ASSERT_EQ(send<ops::listmode_waitForListTrigger>(a, {1, 0}), 0);

  EXPECT_EQ(send<ops::listmode_generateListEvent>(b, {7, 0}), kNoCompile);
  EXPECT_EQ(send<ops::listmode_setListStepUnderCompile>(b, {5, 0}), kNoCompile);
  EXPECT_EQ(send<ops::listmode_setListStepUnderCompile>(b, {0, 0}), kNoCompile);
  EXPECT_EQ(send<ops::listmode_waitForListTrigger>(b, {9, 0}), kNoCompile);
  EXPECT_EQ(send<ops::listmode_readyForListTrigger>(b, {3, 0}), kNoCompile);
  EXPECT_EQ(send<ops::listmode_setListStepUnderCompile>(b, {0x100000000ull, 0}), -52005);
  uint32_t words = 99;
  EXPECT_EQ(programSize(b, words), 0);
  EXPECT_EQ(words, 0u) << "B sees A's unfinished program";
  std::vector<uint64_t> untouched(4, 0xEEEEEEEEEEEEEEEEull);
  EXPECT_EQ(send<ops::listmode_getBufferContents>(b, {qxtest::callerAddress(untouched.data()), 4, 0}), 0);
  EXPECT_EQ(untouched, std::vector<uint64_t>(4, 0xEEEEEEEEEEEEEEEEull));
  EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(b, {0}), 0) << "B has no compile to stop";

  ASSERT_EQ(send<ops::listmode_generateListEvent>(a, {2, 0}), 0) << "A's compile is still open";
  ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
  const std::vector<uint64_t> program = fetch(a);
  EXPECT_EQ(blockValues(program), (std::vector<uint32_t>{0, 0}));
  const std::vector<ListInstruction> instructions = instructionsOf(program);
  ASSERT_EQ(instructions.size(), 2u);
  EXPECT_EQ(instructions[0].opcode, listmodek::pcode::kOpcodeWaitForListTrigger);
  EXPECT_EQ(instructions[0].operand, (1ull << 32) | (1ull << 39));
  EXPECT_EQ(instructions[1].opcode, listmodek::pcode::kOpcodeGenerateListEvent);
  EXPECT_EQ(instructions[1].operand, 2ull << 32);
  EXPECT_EQ(programSize(b, words), 0);
  EXPECT_EQ(words, 0u) << "B sees A's finished program";

  // B's own compile replaces the engine's program: B fetches its own, A is told it has none left.
  ASSERT_EQ(send<ops::listmode_startCommitSnooping>(b, {0}), 0);
  EXPECT_EQ(send<ops::listmode_generateListEvent>(a, {7, 0}), kNoCompile);
  ASSERT_EQ(send<ops::listmode_generateListEvent>(b, {4, 0}), 0);
  ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(b, {0}), 0);
  const std::vector<ListInstruction> own = instructionsOf(fetch(b));
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].operand, 4ull << 32);
  EXPECT_EQ(programSize(a, words), kNoCompile);
  EXPECT_EQ(words, 0u);
  std::vector<uint64_t> buffer(64, 0xEEEEEEEEEEEEEEEEull);
  EXPECT_EQ(send<ops::listmode_getBufferContents>(a, {qxtest::callerAddress(buffer.data()), 64, 0}), kNoCompile);
  EXPECT_EQ(buffer, std::vector<uint64_t>(64, 0xEEEEEEEEEEEEEEEEull));
}

// A compiles gain 0.5/0.5 at step 0 and 0.25/0.125 at step 1 of the gain block;
// between the steps B commits 0.25/0.125 directly. Played back, A's list makes both steps' writes
// and leaves the block at step 1's gain; B's commit reached the block.
TEST_F(TwoListClients, AnotherClientsDirectCommitBetweenTheStepsLeavesTheListItsWrites) {
  const std::vector<uint64_t> before = gainRegisters();
  bindGain(a);
  bindGain(b);
  ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
  ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {0, 0}), 0);
  ASSERT_EQ(commitGain(a, kHalf, kHalf), 0);
  ASSERT_EQ(commitGain(b, kQuarter, kEighth), 0);
  EXPECT_EQ(gainRegisters()[0], kQuarterEighthWord) << "B's direct commit did not reach the block";
  ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {1, 0}), 0);
  ASSERT_EQ(commitGain(a, kQuarter, kEighth), 0);
  ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
  const std::vector<uint64_t> program = fetch(a);

  setGainRegisters(before);
  const auto replay = run(program);
  ASSERT_TRUE(replay.ok) << replay.error;
  EXPECT_EQ(replay.writes, 2u) << "a step's write was left out of the list";
  EXPECT_EQ(gainRegisters()[0], kQuarterEighthWord);
}

// The other way round: the compile's step leaves what the block holds as it was, so B's direct
// commit of the same gain must still reach the block, and so must A's own commit of it once the
// compile has stopped. With nothing between its requests, A's compile stays minimal: a step that
// commits the gain the step before committed adds no write.
TEST_F(TwoListClients, ACompileLeavesDirectCommitsOfTheSameGainTheirWrites) {
  const std::vector<uint64_t> before = gainRegisters();
  ASSERT_NE(before[0], kHalfWord);
  bindGain(a);
  bindGain(b);
  ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
  ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {0, 0}), 0);
  ASSERT_EQ(commitGain(a, kHalf, kHalf), 0);
  ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {1, 0}), 0);
  ASSERT_EQ(commitGain(a, kHalf, kHalf), 0);
  EXPECT_EQ(gainRegisters(), before) << "the compile reached the block";
  ASSERT_EQ(commitGain(b, kHalf, kHalf), 0);
  EXPECT_EQ(gainRegisters()[0], kHalfWord) << "B's direct commit was lost to A's compile";
  ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
  const std::vector<uint64_t> program = fetch(a);
  const auto replay = run(program);
  ASSERT_TRUE(replay.ok) << replay.error;
  EXPECT_EQ(replay.writes, 1u) << "step 1 repeats step 0's gain: nothing to write";

  // A's own direct commit after its compile: the block is put back first.
  setGainRegisters(before);
  ASSERT_EQ(commitGain(b, kQuarter, kEighth), 0);
  ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
  ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {0, 0}), 0);
  ASSERT_EQ(commitGain(a, kHalf, kHalf), 0);
  ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
  ASSERT_EQ(commitGain(a, kHalf, kHalf), 0);
  EXPECT_EQ(gainRegisters()[0], kHalfWord) << "A's direct commit after its compile was lost";
}

// A initiates, then B initiates, then A closes: the engine goes on with B's list.
// A's abort in place of the close leaves it too. B's own close, or A's close while A's list is the
// one running, aborts as before.
TEST_F(TwoListClients, AClientsCloseOrAbortLeavesTheListAnotherClientInitiatedSince) {
  ASSERT_EQ(bindList(b, kGenerationList), 0);
  struct Case {
    const char* what;
    bool close; // else abort
  };
  for (const Case& c : {Case{"close", true}, Case{"abort", false}}) {
    SCOPED_TRACE(c.what);
    if (!a.isOpen()) {
      ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
      ASSERT_EQ(bindList(a, kGenerationList), 0);
    }
    ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
    ASSERT_EQ(send<ops::listmode_initiate>(b, {0}), 0);
    const Engine started = engine();
    ASSERT_TRUE(started.running);
    if (c.close) {
      a.close();
    } else {
      EXPECT_EQ(send<ops::listmode_abort>(a, {0}), 0);
    }
    const Engine after = engine();
    EXPECT_EQ(after.aborts, started.aborts) << "A aborted B's list";
    EXPECT_TRUE(after.running);
    ASSERT_EQ(send<ops::listmode_abort>(b, {0}), 0);
    EXPECT_EQ(engine().aborts, started.aborts + 1);
    EXPECT_FALSE(engine().running);
  }

  // A's list is the one running: A's close aborts it.
  ASSERT_EQ(send<ops::listmode_initiate>(b, {0}), 0);
  ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
  const uint64_t aborts = engine().aborts;
  a.close();
  EXPECT_EQ(engine().aborts, aborts + 1);
  EXPECT_FALSE(engine().running);
  EXPECT_EQ(send<ops::listmode_abort>(b, {0}), 0) << "B's list was ended by A's initiate";
  EXPECT_EQ(engine().aborts, aborts + 1);
}

// List settings are staged per client: B's deploy between A's deploy and A's commit does not
// change what A's commit writes, nor does a deploy of A's that was refused.
TEST_F(TwoListClients, ACommitWritesTheListSettingsItsClientDeployed) {
  ASSERT_EQ(bindList(b, kGenerationList), 0);
  ASSERT_EQ(send<ops::listmode_deployListSettings>(a, {7, 9, 0}), 0);
  ASSERT_EQ(send<ops::listmode_deployListSettings>(b, {1, 2, 0}), 0);
  EXPECT_EQ(send<ops::listmode_deployListSettings>(a, {0x100000000ull, 3, 0}), -52005);
  ASSERT_EQ(send<ops::listmode_commit>(a, {0}), 0);
  auto settings = [&] {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    return list->value(board::fpga::ListEngine::kSettings);
  };
  EXPECT_EQ(settings(), 7u | (9ull << 32));
  ASSERT_EQ(send<ops::listmode_commit>(b, {0}), 0);
  EXPECT_EQ(settings(), 1u | (2ull << 32));
}

using board::fpga::ListEngine;

// Stands in front of a list engine on the FPGA's bus and fails one write of its control register,
// counted from when it is armed: that write never reaches the engine.
class FailingListControl : public board::fpga::RegisterDevice {
public:
  explicit FailingListControl(ListEngine& list) : list_(list) {}
  board::fpga::Outcome read(uint64_t offset) override { return list_.read(offset); }
  board::fpga::Outcome write(uint64_t offset, uint64_t data) override {
    if (offset == ListEngine::kControl && failing_ != 0 && ++writes_ == failing_) return board::fpga::Outcome{true, 1};
    return list_.write(offset, data);
  }
  void arm(uint64_t nth) {
    failing_ = nth;
    writes_ = 0;
  }

private:
  ListEngine& list_;
  uint64_t failing_ = 0;
  uint64_t writes_ = 0;
};

// Puts a failing control in front of a list engine while it lives.
class InFront {
public:
  InFront(board::fpga::Fpga& fpga, ListEngine& list) : fpga_(fpga), list_(list), control_(list) {
    std::lock_guard<std::recursive_mutex> guard(fpga_.lock());
    fpga_.engine().attachDevice(list_.subsystem(), list_.base(), ListEngine::kRegisterCount, &control_);
  }
  ~InFront() {
    std::lock_guard<std::recursive_mutex> guard(fpga_.lock());
    fpga_.engine().attachDevice(list_.subsystem(), list_.base(), ListEngine::kRegisterCount, &list_);
  }
  InFront(const InFront&) = delete;
  InFront& operator=(const InFront&) = delete;
  FailingListControl& control() { return control_; }

private:
  board::fpga::Fpga& fpga_;
  ListEngine& list_;
  FailingListControl control_;
};

class UnansweredInitiate : public listdevice::ListDeviceTest {
protected:
  struct Engine {
    uint64_t initiates;
    uint64_t aborts;
    bool running;
  };
  Engine engineOf(uint8_t subsystem) {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    const ListEngine* e = board->fpga().listEngines().engine(subsystem);
    return {e->initiateCount(), e->abortCount(), e->running()};
  }
  // Whether the engine's status checks stand under a list, and whether any engine counts one
  // playing (what makes every request read the engines first).
  bool listPlays(uint8_t subsystem) { return device->getInstructionFrameworkResources()->listPlays(subsystem); }
  bool anyListPlays() { return device->getInstructionFrameworkResources()->anyListPlays(); }

  // B's initiate with the nth write of the engine's control register failing, or with its answer
  // lost (nth 0).
  int32_t faultyInitiate(kalsim::user::File& b, FailingListControl& control, uint64_t nth) {
    if (nth == 0) {
      ops::listmode_initiate::Request request{0};
      ops::listmode_initiate::Response response{};
      kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1);
      const int32_t code = b.request(ops::listmode_initiate::kCode, &request, ops::listmode_initiate::kRequestSize,
                                     &response, ops::listmode_initiate::kResponseSize);
      kalsim::faults::clearAll();
      return code != 0 ? code : response.status;
    }
    {
      std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
      control.arm(nth);
    }
    const int32_t code = send<ops::listmode_initiate>(b, {0});
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    control.arm(0);
    return code;
  }
};

TEST_F(UnansweredInitiate, TheRunningListsAbortOrCloseStillEndsTheEnginesListAndARetryIsOneInitiate) {
  const struct {
    const char* name;
    uint8_t subsystem;
    const std::vector<uint32_t>& path;
  } engines[] = {{"generation", listdevice::kGen, listdevice::kGenerationList},
                 {"acquisition", listdevice::kAcq, listdevice::kAcquisitionList}};
  for (const auto& e : engines) {
    ListEngine* list = board->fpga().listEngines().engine(e.subsystem);
    ASSERT_NE(list, nullptr);
    InFront inFront(board->fpga(), *list);
    FailingListControl& control = inFront.control();
    int writeFaults = 0;
    for (const bool bCompiled : {false, true}) {
      for (const bool aCloses : {false, true}) {
        // nth 0: the answer lost; from 1 on, each control write of the initiate failing in turn, until
        // the initiate makes fewer writes.
        for (uint64_t nth = 0;; ++nth) {
          SCOPED_TRACE(std::string(e.name) + (bCompiled ? ", B compiled first" : ", B only bound") +
                       (aCloses ? ", A closes" : ", A aborts") +
                       (nth == 0 ? ", answer lost" : ", control write " + std::to_string(nth) + " failing"));
          kalsim::user::File a, b;
          ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
          ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
          ASSERT_EQ(bindList(a, e.path), 0);
          ASSERT_EQ(bindList(b, e.path), 0);
          if (bCompiled) {
            ASSERT_EQ(send<ops::listmode_startCommitSnooping>(b, {0}), 0);
            ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(b, {0}), 0);
          }
          ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
          const Engine before = engineOf(e.subsystem);
          ASSERT_TRUE(before.running);
          if (faultyInitiate(b, control, nth) == 0) {
            ASSERT_NE(nth, 0u) << "the lost answer was not seen";
            ASSERT_GE(nth, 4u) << "the initiate wrote its control register fewer times than its strobes need";
            send<ops::listmode_abort>(b, {0});
            break;
          }
          if (nth != 0) ++writeFaults;

          // A's list, or B's over it: A's abort or close ends whichever runs, and no list counts as
          // playing.
          EXPECT_TRUE(listPlays(e.subsystem));
          if (aCloses) {
            a.close();
          } else {
            EXPECT_EQ(send<ops::listmode_abort>(a, {0}), 0);
          }
          const Engine aborted = engineOf(e.subsystem);
          EXPECT_EQ(aborted.aborts, before.aborts + 1) << "A left the engine alone";
          EXPECT_FALSE(aborted.running);
          EXPECT_FALSE(listPlays(e.subsystem)) << "the status checks still stand under a list";
          EXPECT_FALSE(anyListPlays()) << "a list still counts as playing";
          EXPECT_EQ(send<ops::listmode_abort>(b, {0}), 0);
          EXPECT_EQ(engineOf(e.subsystem).aborts, aborted.aborts) << "B's abort strobed a stopped engine";

          // B's retry over A's list: as one initiate, the list is B's alone.
          if (aCloses) {
            ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
            ASSERT_EQ(bindList(a, e.path), 0);
          }
          ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
          EXPECT_NE(faultyInitiate(b, control, nth), 0);
          const Engine failed = engineOf(e.subsystem);
          EXPECT_EQ(send<ops::listmode_initiate>(b, {0}), 0);
          const Engine retried = engineOf(e.subsystem);
          EXPECT_EQ(retried.initiates, failed.initiates + 1);
          EXPECT_TRUE(retried.running);
          EXPECT_EQ(send<ops::listmode_abort>(a, {0}), 0);
          EXPECT_EQ(engineOf(e.subsystem).aborts, retried.aborts) << "A's abort ended B's list after B's retry";
          EXPECT_TRUE(listPlays(e.subsystem));
          EXPECT_EQ(send<ops::listmode_abort>(b, {0}), 0);
          EXPECT_EQ(engineOf(e.subsystem).aborts, retried.aborts + 1);
          EXPECT_FALSE(engineOf(e.subsystem).running);
          EXPECT_FALSE(listPlays(e.subsystem));
          EXPECT_FALSE(anyListPlays());
        }
      }
    }
    EXPECT_GE(writeFaults, 16) << "the initiate's strobes were not each failed";
  }
}


// B's initiate fails at the engine over A's running list, each of its strobes failing in turn, and
// B's close then fails to abort: the list that may run is still A's to end, and A's abort stops the
// engine.
TEST_F(UnansweredInitiate, AFailedCloseOfTheFailedInitiateLeavesTheRunningListsAbortEndingTheEngine) {
  InFront inFront(board->fpga(), *list);
  FailingListControl& control = inFront.control();
  int closesFailed = 0;
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("control write " + std::to_string(nth) + " failing");
    kalsim::user::File a, b;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(bindList(a, listdevice::kGenerationList), 0);
    ASSERT_EQ(bindList(b, listdevice::kGenerationList), 0);
    ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
    if (faultyInitiate(b, control, nth) == 0) {
      send<ops::listmode_abort>(b, {0});
      break;
    }
    const Engine before = engineOf(listdevice::kGen);
    {
      std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
      control.arm(1);
    }
    b.close();
    {
      std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
      control.arm(0);
    }
    if (!engineOf(listdevice::kGen).running) continue;
    ++closesFailed;
    EXPECT_EQ(send<ops::listmode_abort>(a, {0}), 0);
    const Engine aborted = engineOf(listdevice::kGen);
    EXPECT_EQ(aborted.aborts, before.aborts + 1) << "A left the engine alone";
    EXPECT_FALSE(aborted.running);
    EXPECT_FALSE(anyListPlays());
  }
  EXPECT_GE(closesFailed, 2) << "no close failed to abort the engine";
}

} // namespace
