// Two clients of the instrument interface on threads, on the started device: client A compiles on
// the generation engine's list engine from two threads, client B commits the same gain block
// directly and sends a list event of its own. B's commit is held inside its request (holding the
// ioctl mutex) while A's two requests and B's event wait for the mutex; whatever order they then take,
// A's program holds A's steps and event only and plays back to the gains A committed, and B's commit
// reached the block.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "board/fpga/list_engine.h"
#include "device_core/activity_hold.h"
#include "kalsim/kalsim.h"
#include "session_families/list_device.h"
#include "support/eventually.h"

namespace {

namespace ops = nQX9713K000::nRequests;
using listdevice::kGenerationList;

class TwoListClientsOnThreads : public listdevice::ListDeviceTest {};

TEST_F(TwoListClientsOnThreads, ADirectCommitHeldWhileTheCompilingClientsThreadsWait) {
  constexpr int64_t kHalf = 0x100000, kQuarter = 0x80000, kEighth = 0x40000;
  constexpr uint64_t kQuarterEighthWord = 0x80000ull | (0x40000ull << 24);
  kalsim::user::File a;
  kalsim::user::File b;
  ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(bindList(a, kGenerationList), 0);
  ASSERT_EQ(bindList(b, kGenerationList), 0);
  bindGain(a);
  bindGain(b);
  const std::vector<uint64_t> before = gainRegisters();
  ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
  ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {0, 0}), 0);
  ASSERT_EQ(commitGain(a, kHalf, kHalf), 0);
  ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {1, 0}), 0);
  ASSERT_EQ(send<ops::digitalgain_deployGainSettings>(a, {0, gain(kQuarter), gain(kEighth), 0}), 0);

  // B's commit, held at its first platform activity while it owns the ioctl mutex.
  qxtest::HoldAtActivity hold([&] { return device->getIoctlMutex().getOwner() == nQXKAL100_getThreadHandle(); });
  std::thread direct([&] {
    hold.watch(nQXKAL100_getThreadHandle());
    EXPECT_EQ(commitGain(b, kQuarter, kEighth), 0);
  });
  ASSERT_TRUE(hold.waitUntilHeld());

  std::atomic<nQXKAL100_tThread*> waiting[3] = {};
  std::thread commit([&] {
    waiting[0] = nQXKAL100_getThreadHandle();
    EXPECT_EQ(send<ops::digitalgain_sendMessage>(a, {0, 1, 0}), 0);
  });
  std::thread event([&] {
    waiting[1] = nQXKAL100_getThreadHandle();
    EXPECT_EQ(send<ops::listmode_generateListEvent>(a, {5, 0}), 0);
  });
  std::thread stranger([&] {
    waiting[2] = nQXKAL100_getThreadHandle();
    EXPECT_EQ(send<ops::listmode_generateListEvent>(b, {6, 0}), -52017);
  });
  for (auto& thread : waiting) {
    EXPECT_TRUE(qxtest::eventually([&] { return thread != nullptr && kalsim::threads::waitsForMutex(thread); }));
  }
  hold.letGo();
  direct.join();
  commit.join();
  event.join();
  stranger.join();

  EXPECT_EQ(gainRegisters()[0], kQuarterEighthWord) << "B's direct commit was lost to A's compile";
  ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
  const std::vector<uint64_t> program = fetch(a);
  setGainRegisters(before);
  const auto replay = run(program);
  ASSERT_TRUE(replay.ok) << replay.error;
  EXPECT_EQ(replay.writes, 2u);
  EXPECT_EQ(replay.eventsGenerated, std::vector<uint8_t>{5});
  EXPECT_EQ(gainRegisters()[0], kQuarterEighthWord);
  a.close();
  b.close();
}

} // namespace

// Two clients of the generation engine's list on threads: A's list of DAC coarse gain 10 runs and the
// board plays it over and over while A reads its state; C, on its own thread, puts gain 5 on the
// DAC directly, then compiles gain 5, again and again. Wherever a play lands against C's requests,
// each of C's programs writes the gain, and C's last one, played over A's list, leaves 5 on the DAC.
namespace compilebesidelist {

namespace ops = nQX9713K000::nRequests;
using kalsim::user::File;
using listdevice::kGen;
using listdevice::kGenerationList;

constexpr uint32_t kGainField = 0xF000; // the coarse gain in the DAC's register 3

class CompileBesideAListOnThreads : public listdevice::ListDeviceTest {
protected:
  int32_t dacGain(File& f, uint32_t gain) {
    const struct {
      uint32_t gain;
      ops::ComponentUID uid;
    } record{gain, {1, 26, 0}};
    int32_t code = send<ops::BasecardConfigV1_setGains>(f, {qxtest::callerAddress(&record), 1, 0});
    // Type 1 raises the gain, type 6 lowers it.
    for (const uint32_t type : {1u, 6u}) {
      uint32_t id = 8;
      if (code == 0) code = send<ops::BasecardConfigV1_sendMessage>(f, {1, qxtest::callerAddress(&id), 1, type, 0});
    }
    return code;
  }
  uint32_t dacGainOnTheCard() {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    return (board->converters().dacRegister(3) & kGainField) >> 12;
  }
  std::vector<uint64_t> compileGain(File& f, uint32_t gain) {
    EXPECT_EQ(send<ops::listmode_startCommitSnooping>(f, {0}), 0);
    EXPECT_EQ(send<ops::listmode_setListStepUnderCompile>(f, {0, 0}), 0);
    EXPECT_EQ(dacGain(f, gain), 0);
    EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(f, {0}), 0);
    return fetch(f);
  }
};

TEST_F(CompileBesideAListOnThreads, EachProgramWritesItsGainWhileTheOtherClientsListPlays) {
  constexpr int kRounds = 20;
  File a, c;
  ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(c.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(bindList(a, kGenerationList), 0);
  ASSERT_EQ(bindList(c, kGenerationList), 0);
  const std::vector<uint64_t> listed = compileGain(a, 10);
  ASSERT_FALSE(listdevice::instructionsOf(listed).empty());
  ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);

  std::atomic<bool> done{false};
  std::thread plays([&] {
    while (!done.load()) {
      board::fpga::ListEngine::RunResult played;
      {
        std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
        played = board->fpga().listEngines().engine(kGen)->play(listed);
      }
      EXPECT_TRUE(played.ok) << played.error;
      ops::listmode_readListIsDone::Response state;
      EXPECT_EQ(send<ops::listmode_readListIsDone>(a, {0}, state), 0);
      EXPECT_EQ(state.flag, 0);
    }
  });
  std::vector<uint64_t> program;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(dacGain(c, 5), 0);
    program = compileGain(c, 5);
    EXPECT_FALSE(listdevice::instructionsOf(program).empty()) << "the compile trusted a record the list may have changed";
  }
  done = true;
  plays.join();

  // C's initiate replaces A's list; its program, played, leaves gain 5.
  ASSERT_EQ(send<ops::listmode_initiate>(c, {0}), 0);
  {
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    const board::fpga::ListEngine::RunResult played = board->fpga().listEngines().engine(kGen)->run(program);
    ASSERT_TRUE(played.ok) << played.error;
  }
  EXPECT_EQ(dacGainOnTheCard(), 5u);
  EXPECT_EQ(send<ops::listmode_abort>(c, {0}), 0);
  a.close();
  c.close();
}

} // namespace compilebesidelist
