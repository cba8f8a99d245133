// Two clients of one list engine on threads: A compiles an initiate and an abort over and over, then
// aborts outside its compile; B aborts and starts its list over and over. B's list runs when A's first
// compile aborts, and B's thread begins once that compile is done; after that they take the ioctl
// mutex in whatever order. Every compiled abort is refused, none takes B's list, and once B's last
// list is aborted no list runs and the status checks read their register.
#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <thread>

#include "board/fpga/list_engine.h"
#include "kalsim/kalsim.h"
#include "register_access/listmode/listmode_codes.h"
#include "register_access/listmode/pcode/assembler.h"
#include "session_families/list_device.h"

namespace {

namespace ops = nQX9713K000::nRequests;
using kalsim::user::File;
using listdevice::instructionsOf;
using listdevice::kGen;
using listdevice::kGenerationList;

class ListControlOnThreads : public listdevice::ListDeviceTest {};

TEST_F(ListControlOnThreads, CompiledAbortsBesideAnotherClientsListsOnThreads) {
  constexpr int kRounds = 30;
  File a, b;
  ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(bindList(a, kGenerationList), 0);
  ASSERT_EQ(bindList(b, kGenerationList), 0);
  const uint32_t address = compileCheck(a);
  ASSERT_NE(address, 0u) << "no status check compiled";
  ASSERT_EQ(send<ops::listmode_initiate>(b, {0}), 0);

  std::latch firstCompileDone(1);
  std::thread first([&] {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
      EXPECT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {0, 0}), 0);
      EXPECT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
      EXPECT_EQ(send<ops::listmode_abort>(a, {0}), listmodek::kStatusReadDuringCompile);
      EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
      if (i == 0) firstCompileDone.count_down();
      EXPECT_EQ(send<ops::listmode_abort>(a, {0}), 0);
    }
  });
  std::thread second([&] {
    firstCompileDone.wait();
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_EQ(send<ops::listmode_abort>(b, {0}), 0);
      EXPECT_EQ(send<ops::listmode_initiate>(b, {0}), 0);
    }
  });
  first.join();
  second.join();
  {
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    EXPECT_TRUE(board->fpga().listEngines().engine(kGen)->running()) << "A took B's last list";
  }
  EXPECT_EQ(send<ops::listmode_abort>(b, {0}), 0);
  {
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    EXPECT_FALSE(board->fpga().listEngines().engine(kGen)->running());
    board->fpga().engine().poke(kGen, address, 1);
  }
  ops::datapath_checkStatus::Response reply;
  EXPECT_EQ(send<ops::datapath_checkStatus>(b, {1, 0}, reply), 0);
  EXPECT_EQ(reply.record.bit0, 1) << "the checks stayed under a list that no longer runs";
  a.close();
  b.close();
}

} // namespace
