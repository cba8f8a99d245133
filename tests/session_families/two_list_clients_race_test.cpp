// Two clients of the instrument interface on threads, on the started device: client A compiles on
// the generation engine's list engine from two threads, client B commits the same gain block
// directly and sends a list event of its own. B's commit is held inside its request (holding the
// ioctl mutex) while A's two requests and B's event wait for the mutex; whatever order they then take,
// A's program holds A's steps and event only and plays back to the gains A committed, and B's commit
// reached the block.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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
