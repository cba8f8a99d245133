// A client's list control inside its own compile, and the status checks under another client's list
// after a reset, a stop and start or a power cycle, on the started device. An abort inside the
// client's compile is refused before anything goes into the program or reaches the engine, whoever's
// list runs; an initiate inside it never makes the engine's list the client's to end; the checks of
// an engine stand under whichever client's list runs on it, however the engine's list resources were
// built anew.
#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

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
using listmodek::pcode::ListInstruction;

constexpr int32_t kReadDuringCompile = listmodek::kStatusReadDuringCompile;
constexpr int32_t kNoEngineObjects = -52010;
// The generation list engine's control register (its base 0x200, register 3); bit 2 is the abort
// strobe.
constexpr uint32_t kListControl = 0x203;
constexpr uint64_t kAbortStrobe = 1u << 2;

class ListControlInCompile : public listdevice::ListDeviceTest {
protected:
  // The board's generation list engine: how many initiates reached it, and whether a list runs.
  std::pair<uint64_t, bool> engine() {
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    const board::fpga::ListEngine* e = board->fpga().listEngines().engine(kGen);
    return std::make_pair(e->initiateCount(), e->running());
  }
  // How many abort strobes reached the board's generation list engine.
  uint64_t aborts() {
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    return board->fpga().listEngines().engine(kGen)->abortCount();
  }
  // Whether a new client's status check of the generation data path reads the register (set first).
  bool reads(uint32_t address) {
    {
      std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
      board->fpga().engine().poke(kGen, address, 1);
    }
    File c;
    EXPECT_EQ(c.open("qx9713k_qx9713k"), 0);
    ops::datapath_checkStatus::Response reply;
    EXPECT_EQ(send<ops::datapath_checkStatus>(c, {1, 0}, reply), 0);
    c.close();
    return reply.record.bit0 == 1;
  }
  // Takes the device through the state `via` (0: stopped, 3: powered down) and back to running.
  void restart(uint32_t via) {
    nQXAPALS100::tStatus status;
    const nQX9713K000::nQXAPAL000::tEventDescriptor none;
    ASSERT_TRUE(device->transitionTo(none, 2, 1, false, status));
    ASSERT_TRUE(device->transitionTo(none, via, 1, false, status));
    ASSERT_TRUE(device->transitionTo(none, 1, 0, false, status));
    ASSERT_EQ(status.getCode(), 0);
  }
};

// A's abort inside its own compile, after A's own list started or an initiate in the compile, alone or
// beside B's list: -1074100383 in every row, nothing of it in the program, and whatever list ran
// still runs with the checks under it. A's abort after the stop then ends A's list and leaves B's.
TEST_F(ListControlInCompile, AnAbortInsideItsOwnCompileIsRefusedBeforeAnyWrite) {
  const struct {
    const char* name;
    bool aRuns;              // A's own list started before the compile
    bool initiateInCompile;  // an initiate before the abort, in the compile
    bool bRuns;              // B's list started after A's, before the compile
  } rows[] = {{"A's own list runs", true, false, false},
              {"A's own list runs, an initiate first in the compile", true, true, false},
              {"an initiate in the compile, no list runs", false, true, false},
              {"an initiate in the compile, beside B's list", false, true, true},
              {"A's own list replaced by B's", true, false, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    File a, b;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(bindList(a, kGenerationList), 0);
    ASSERT_EQ(bindList(b, kGenerationList), 0);
    const uint32_t address = compileCheck(a);
    ASSERT_NE(address, 0u) << "no status check compiled";
    if (row.aRuns) {
      ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
    }
    if (row.bRuns) {
      ASSERT_EQ(send<ops::listmode_initiate>(b, {0}), 0);
    }
    const bool runs = row.aRuns || row.bRuns;
    ASSERT_EQ(engine().second, runs);

    ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
    ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {0, 0}), 0);
    if (row.initiateInCompile) {
      EXPECT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
    }
    const auto before = engine();
    EXPECT_EQ(send<ops::listmode_abort>(a, {0}), kReadDuringCompile);
    ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
    size_t controlWrites = 0;
    for (const ListInstruction& i : instructionsOf(fetch(a))) {
      if (i.address != kListControl) continue;
      ++controlWrites;
      EXPECT_EQ(i.operand & kAbortStrobe, 0u) << "the abort's strobe went into the program";
    }
    if (!row.initiateInCompile) {
      EXPECT_EQ(controlWrites, 0u) << "the abort wrote the list control";
    }
    EXPECT_EQ(engine(), before) << "the compile's abort reached the engine";
    EXPECT_EQ(reads(address), !runs) << "after the compile";

    EXPECT_EQ(send<ops::listmode_abort>(a, {0}), 0);
    EXPECT_EQ(engine().second, row.bRuns) << "after A's abort outside the compile";
    EXPECT_EQ(reads(address), !row.bRuns) << "after A's abort outside the compile";
    if (row.bRuns) {
      EXPECT_EQ(send<ops::listmode_abort>(b, {0}), 0);
    }
    a.close();
    b.close();
    EXPECT_FALSE(engine().second);
    EXPECT_TRUE(reads(address)) << "once both clients are gone";
  }
}

// A compiles a status check (with an initiate in a second compile); then the row's event; then B,
// bound afresh, starts a list without ever compiling. While B's list runs the checks leave the
// register alone, whatever A's session does or whether it is still valid; B's abort reads it again.
TEST_F(ListControlInCompile, TheChecksStandUnderAnotherClientsListAfterTheListResourcesAreBuiltAnew) {
  enum class Event { None, AStartsAndAborts, Reset, StopStart, PowerCycleThenReset };
  const struct {
    const char* name;
    Event event;
  } rows[] = {{"nothing between", Event::None},
              {"A's own list started and aborted between", Event::AStartsAndAborts},
              {"a reset between", Event::Reset},
              {"a stop and start between", Event::StopStart},
              {"a power cycle and a reset between", Event::PowerCycleThenReset}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    File a;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(bindList(a, kGenerationList), 0);
    const uint32_t address = compileCheck(a);
    ASSERT_NE(address, 0u) << "no status check compiled";
    ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
    EXPECT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
    ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
    EXPECT_TRUE(reads(address)) << "after A's compiled initiate";
    switch (row.event) {
    case Event::None:
      break;
    case Event::AStartsAndAborts: {
      const uint64_t initiates = engine().first;
      EXPECT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
      EXPECT_EQ(engine(), std::make_pair(initiates + 1, true));
      EXPECT_FALSE(reads(address)) << "while A's list runs";
      EXPECT_EQ(send<ops::listmode_abort>(a, {0}), 0);
      EXPECT_FALSE(engine().second);
      EXPECT_TRUE(reads(address)) << "after A's list is aborted";
      break;
    }
    case Event::Reset:
      EXPECT_EQ(send<ops::rfplat_resetDevice>(a, {0}), 0);
      break;
    case Event::StopStart:
      restart(0);
      break;
    case Event::PowerCycleThenReset: {
      restart(3);
      File c;
      ASSERT_EQ(c.open("qx9713k_qx9713k"), 0);
      // The engine objects went with the FPGA the power-down replaced; the next reset builds them.
      EXPECT_EQ(bindList(c, kGenerationList), kNoEngineObjects);
      EXPECT_EQ(send<ops::rfplat_resetDevice>(c, {0}), 0);
      c.close();
      break;
    }
    }
    File b;
    ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(bindList(b, kGenerationList), 0);
    ASSERT_EQ(send<ops::listmode_initiate>(b, {0}), 0);
    ASSERT_TRUE(engine().second);
    EXPECT_FALSE(reads(address)) << "while B's list runs";
    send<ops::listmode_abort>(a, {0}); // a stale session after a reset: either way B's list stays
    EXPECT_TRUE(engine().second) << "A's abort stopped B's list";
    EXPECT_FALSE(reads(address)) << "after A's abort, B's list runs";
    a.close();
    EXPECT_TRUE(engine().second) << "A's close stopped B's list";
    EXPECT_FALSE(reads(address)) << "after A's close, B's list runs";
    EXPECT_EQ(send<ops::listmode_abort>(b, {0}), 0);
    EXPECT_FALSE(engine().second);
    EXPECT_TRUE(reads(address)) << "once B's list is aborted";
    b.close();
    EXPECT_TRUE(reads(address)) << "once both are gone";
  }
}

// A's initiate inside its own compile starts no list, so A's close strobes no abort: not after B's
// list ended, nor while B's list runs, with A's compile open or stopped. A list A's own direct initiate
// started before the compile is still A's, and A's close ends it.
TEST_F(ListControlInCompile, AnInitiateInsideTheCompileLeavesTheCloseNoListToEnd) {
  const struct {
    const char* name;
    bool aRuns;          // A's own list started before the compile
    bool abortInCompile; // A's abort in the compile, after the initiate there (refused)
    bool bInitiates;     // B starts a list after A's initiate in the compile
    bool bAborts;        // and ends it before A's close
    bool stopFirst;      // A stops its compile before the close
  } rows[] = {{"B's list ended", false, false, true, true, false},
              {"B's list ended, A's abort in the compile refused", false, true, true, true, false},
              {"B's list ended, A's compile stopped", false, false, true, true, true},
              {"B's list still runs", false, false, true, false, false},
              {"B's list still runs, A's compile stopped", false, true, true, false, true},
              {"A's own list from before the compile", true, false, false, false, false},
              {"A's own list from before the compile, A's compile stopped", true, true, false, false, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    File a, b;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(bindList(a, kGenerationList), 0);
    ASSERT_EQ(bindList(b, kGenerationList), 0);
    if (row.aRuns) {
      ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
    }
    ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
    ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
    if (row.abortInCompile) {
      EXPECT_EQ(send<ops::listmode_abort>(a, {0}), kReadDuringCompile);
    }
    if (row.bInitiates) {
      ASSERT_EQ(send<ops::listmode_initiate>(b, {0}), 0);
    }
    if (row.bAborts) {
      ASSERT_EQ(send<ops::listmode_abort>(b, {0}), 0);
    }
    if (row.stopFirst) {
      ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
    }
    const bool bRuns = row.bInitiates && !row.bAborts;
    ASSERT_EQ(engine().second, row.aRuns || bRuns);
    const uint64_t before = aborts();
    a.close();
    EXPECT_EQ(aborts(), before + (row.aRuns ? 1 : 0)) << "A's close";
    EXPECT_EQ(engine().second, bRuns) << "after A's close";
    b.close();
    EXPECT_FALSE(engine().second);
  }
}

} // namespace
