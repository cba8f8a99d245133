// Whether a settling timer takes the PLL counter in is a compile's own: the calibration synthesizer
// programmed in one client's acquisition compile (its settling lies on the acquisition engine's
// timers) changes neither another client's direct settled test nor another compile's answer, and
// another client's direct programming changes nothing in the compile's settle wait.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "board/fpga/instruction_engine.h"
#include "device_core/activity_hold.h"
#include "kalsim/kalsim.h"
#include "session_families/list_device.h"
#include "support/eventually.h"

namespace listsettlingplaces {

namespace ops = nQX9713K000::nRequests;
using File = kalsim::user::File;
using listdevice::kAcq;

// The acquisition timer block's settled flags: settling timer 1 (the synthesizer's first timer) and
// PLL counter A beside it.
constexpr uint64_t kTimerSettled = 0x421;
constexpr uint64_t kPllSettled = 0x431;
constexpr int32_t kMemoryFull = -52000;

// A settled flag the test sets, counting its reads.
class Flag : public board::fpga::RegisterDevice {
public:
  board::fpga::Outcome read(uint64_t) override {
    ++reads;
    return board::fpga::Outcome{false, settled ? 1u : 0u};
  }
  board::fpga::Outcome write(uint64_t, uint64_t) override { return board::fpga::Outcome{}; }
  bool settled = true;
  int reads = 0;
};

// What a case looks at: the answer of the request it probes with, the settled answer and the flags'
// reads of a direct settled test, and the polls of a compiled settle wait on each flag.
struct Seen {
  int32_t code = 0;
  int settled = -1;
  int timerReads = 0;
  int pllReads = 0;
  int timerPolls = 0;
  int pllPolls = 0;
  bool operator==(const Seen&) const = default;
};

std::string text(const Seen& s) {
  return "code " + std::to_string(s.code) + ", settled " + std::to_string(s.settled) + ", reads " +
         std::to_string(s.timerReads) + "/" + std::to_string(s.pllReads) + ", polls " + std::to_string(s.timerPolls) +
         "/" + std::to_string(s.pllPolls);
}

void PrintTo(const Seen& s, std::ostream* os) { *os << text(s); }

enum class Output { None, Off, On };
// B's settled test {0, 0}, A's settle wait in its compile, or B's generation compile of the
// synthesizer with its output off.
enum class Probe { BIsSettled, AWait, BGenerationCompile };

class ListSettlingPlaces : public listdevice::ListDeviceTest {
protected:
  void SetUp() override {
    ListDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    board->fpga().engine().attachDevice(kAcq, kTimerSettled, 1, &timer);
    board->fpga().engine().attachDevice(kAcq, kPllSettled, 1, &pll);
  }
  void TearDown() override {
    {
      std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
      board->fpga().engine().attachDevice(kAcq, kTimerSettled, 1, nullptr);
      board->fpga().engine().attachDevice(kAcq, kPllSettled, 1, nullptr);
    }
    ListDeviceTest::TearDown();
  }

  // The calibration synthesizer's configuration, a new integer divider each time so that every
  // programming writes the synthesizer and settles.
  int32_t configure(File& f, bool outputOn) {
    const listdevice::CalSynthProgram synth(static_cast<uint16_t>(81 + divider_++ % 64), 6, 0, 2,
                                            static_cast<uint8_t>(outputOn ? 1 : 0));
    return send<ops::IQConfigV1_setSynthConfiguration>(f, synth.configuration());
  }
  // Its programming (message 1); with `lost`, the answer cannot reach the caller (what the call
  // reports, not 0).
  int32_t message(File& f, bool lost = false) {
    uint32_t id = 259;
    using Op = ops::IQConfigV1_sendMessage;
    Op::Request request{0, qxtest::callerAddress(&id), 1, 1, 0};
    if (!lost) return send<Op>(f, request);
    Op::Response response{};
    kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1);
    const int32_t call = f.request(Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize);
    kalsim::faults::clearAll();
    return call != 0 ? call : response.status;
  }
  // The settle polls of f's program on the acquisition engine: of the settling timer, of the PLL
  // counter.
  std::array<int, 2> settlePolls(File& f) {
    std::array<int, 2> polls{};
    for (const listdevice::ListInstruction& i : listdevice::instructionsOf(fetch(f))) {
      if (i.opcode != listmodek::pcode::kOpcodePoll || i.subsystem != kAcq) continue;
      if (i.address == kTimerSettled) ++polls[0];
      if (i.address == kPllSettled) ++polls[1];
    }
    return polls;
  }
  int32_t program(File& f, bool outputOn) {
    const int32_t code = configure(f, outputOn);
    return code != 0 ? code : message(f);
  }
  int32_t startCompile(File& f, const std::vector<uint32_t>& list) {
    int32_t code = bindList(f, list);
    if (code == 0) code = send<ops::listmode_startCommitSnooping>(f, {0});
    return code != 0 ? code : send<ops::listmode_setListStepUnderCompile>(f, {0, 0});
  }
  void countsFromNow() {
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    timer.reads = pll.reads = 0;
  }

  Flag timer;
  Flag pll;

private:
  unsigned divider_ = 0;
};

// Each case is run with and without the other client's step between (A's programming in its compile,
// or B's direct programming while A compiles): what the probe sees is the same, and as expected.
TEST_F(ListSettlingPlaces, WhetherTheSettlingTakesThePllCounterInIsEachPlacesOwn) {
  enum class Between { AsProgramming, BsDirectProgramming };
  const struct Case {
    const char* name;
    Output bBefore;    // B's direct programming before A's compile opens
    bool aOutputOn;    // A's programming in its acquisition compile
    Between between;   // the step run or left out
    Probe probe;
    bool timerSettled;
    bool pllSettled;
    Seen expected;
  } cases[] = {
      {"B's settled test after A's unplayed compile with the output on", Output::None, true, Between::AsProgramming,
       Probe::BIsSettled, true, false, {0, 1, 1, 0, 0, 0}},
      {"B's card takes the PLL counter in, A's compile turns the output off", Output::On, false,
       Between::AsProgramming, Probe::BIsSettled, true, false, {0, 0, 1, 1, 0, 0}},
      {"A's settle wait after B's direct programming with the output off", Output::None, true,
       Between::BsDirectProgramming, Probe::AWait, true, true, {0, -1, 0, 0, 1, 1}},
      {"B's generation compile with the output off after A's unplayed compile with it on", Output::None, true,
       Between::AsProgramming, Probe::BGenerationCompile, true, true, {0, -1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // A's compile still open at the probe, or stopped and never played (a wait is A's own probe).
    for (const bool aStops : {false, true}) {
      if (aStops && c.probe == Probe::AWait) continue;
      for (const bool between : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (aStops ? ", A's compile stopped" : ", A's compile open") +
                     (between ? "" : ", without the step between"));
        File a;
        File b;
        ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
        ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
        // Every case starts from a card whose settling leaves the PLL counter out.
        ASSERT_EQ(program(b, false), 0);
        if (c.bBefore != Output::None) {
          ASSERT_EQ(program(b, c.bBefore == Output::On), 0);
        }
        ASSERT_EQ(startCompile(a, listdevice::kAcquisitionList), 0);
        const bool aProgrammes = c.between != Between::AsProgramming || between;
        if (aProgrammes) {
          ASSERT_EQ(program(a, c.aOutputOn), 0);
        }
        if (c.between == Between::BsDirectProgramming && between) {
          ASSERT_EQ(program(b, false), 0);
        }
        if (aStops) {
          ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
        }
        {
          std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
          timer.settled = c.timerSettled;
          pll.settled = c.pllSettled;
        }
        countsFromNow();

        Seen seen;
        switch (c.probe) {
        case Probe::BIsSettled: {
          uint8_t settled = 0xEE;
          seen.code = send<ops::IQConfigV1_isSettled>(b, {0, 0, qxtest::callerAddress(&settled), 0});
          seen.settled = settled;
          break;
        }
        case Probe::AWait: {
          seen.code = send<ops::IQConfigV1_waitUntilSettled>(a, {0, 0, 10, 0, 0});
          ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
          for (const listdevice::ListInstruction& i : listdevice::instructionsOf(fetch(a))) {
            if (i.opcode != listmodek::pcode::kOpcodePoll || i.subsystem != kAcq) continue;
            if (i.address == kTimerSettled) ++seen.timerPolls;
            if (i.address == kPllSettled) ++seen.pllPolls;
          }
          break;
        }
        case Probe::BGenerationCompile: {
          ASSERT_EQ(startCompile(b, listdevice::kGenerationList), 0);
          seen.code = program(b, false);
          EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(b, {0}), 0);
          break;
        }
        }
        kalsim::activity::notify();
        {
          std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
          seen.timerReads = timer.reads;
          seen.pllReads = pll.reads;
        }
        EXPECT_EQ(seen, c.expected);
        if (!aStops && c.probe != Probe::AWait) {
          EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
        }
      }
    }
  }
}

// A's programming with the output on refused in its compile, by an allocation failing (each in
// turn) or by its answer lost, leaves its place's settling as before: its settle wait then polls
// the timer alone.
TEST_F(ListSettlingPlaces, ARefusedProgrammingLeavesTheCompilesSettlingAsItWas) {
  int refused = 0;
  bool fired = true;
  // n counts the allocation that fails; 0 loses the answer instead.
  for (uint64_t n = 0; fired && n < 64; ++n) {
    SCOPED_TRACE(n == 0 ? std::string("the answer lost") : "allocation " + std::to_string(n));
    File a;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(program(a, false), 0);
    ASSERT_EQ(startCompile(a, listdevice::kAcquisitionList), 0);
    int32_t answered = 0;
    if (n == 0) {
      ASSERT_EQ(configure(a, true), 0);
      answered = message(a, true);
      ASSERT_NE(answered, 0);
    } else {
      kalsim::faults::clearAll();
      kalsim::faults::failNth(kalsim::FaultPoint::Allocation, n);
      answered = program(a, true);
      fired = kalsim::faults::calls(kalsim::FaultPoint::Allocation) >= n;
      kalsim::faults::clearAll();
      if (answered == 0) continue;
      EXPECT_EQ(answered, kMemoryFull);
    }
    ++refused;
    EXPECT_EQ(send<ops::IQConfigV1_waitUntilSettled>(a, {0, 0, 10, 0, 0}), 0);
    ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
    const std::array<int, 2> polls = settlePolls(a);
    EXPECT_EQ(polls[0], 1);
    EXPECT_EQ(polls[1], 0) << "the refused programming left the PLL counter in its compile's settling";
  }
  EXPECT_GE(refused, 2);
}

// A's acquisition list, compiled with the synthesizer's output on or off, plays to its end over a
// card whose settling B's direct programming left the other way: the card's settling is then the
// list's, and B's direct settled test takes the PLL counter in exactly when the list left it in,
// however the list's end is seen. B's direct programming afterwards makes the setting B's again.
TEST_F(ListSettlingPlaces, AfterAListPlayedTheDirectSettledTestFollowsTheCardsSettling) {
  enum class End { ReadDone, Abort, Unread };
  const struct {
    bool listOutputOn;
    End end;
  } cases[] = {{true, End::ReadDone}, {true, End::Abort}, {true, End::Unread},
               {false, End::ReadDone}, {false, End::Abort}, {false, End::Unread}};
  constexpr uint64_t kConfigure = 0x425; // settling timer 1's Configure
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.listOutputOn ? "the list turns the output on" : "the list turns the output off") +
                 (c.end == End::ReadDone ? ", its end read" : c.end == End::Abort ? ", aborted" : ", its end unread"));
    File a;
    File b;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(program(b, !c.listOutputOn), 0);
    ASSERT_EQ(startCompile(a, listdevice::kAcquisitionList), 0);
    ASSERT_EQ(program(a, c.listOutputOn), 0);
    ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
    const std::vector<uint64_t> listed = fetch(a);
    ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
    board::fpga::ListEngine::RunResult played;
    {
      std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
      played = board->fpga().listEngines().engine(kAcq)->run(listed);
    }
    ASSERT_TRUE(played.ok) << played.error;
    if (c.end == End::ReadDone) {
      ops::listmode_readListIsDone::Response done;
      ASSERT_EQ(send<ops::listmode_readListIsDone>(a, {0}, done), 0);
      ASSERT_EQ(done.flag, 1);
    } else if (c.end == End::Abort) {
      ASSERT_EQ(send<ops::listmode_abort>(a, {0}), 0);
    }
    {
      kalsim::activity::notify();
      std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
      ASSERT_EQ((board->fpga().engine().peek(kAcq, kConfigure) >> 8) & 1, c.listOutputOn ? 1u : 0u)
          << "the list left the card's settling as it was";
      timer.settled = true;
      pll.settled = false;
    }
    for (const bool bProgramsAgain : {false, true}) {
      SCOPED_TRACE(bProgramsAgain ? "after B's direct programming" : "right after the list");
      if (bProgramsAgain) {
        ASSERT_EQ(program(b, !c.listOutputOn), 0);
      }
      const bool included = c.listOutputOn != bProgramsAgain;
      countsFromNow();
      uint8_t settled = 0xEE;
      ASSERT_EQ(send<ops::IQConfigV1_isSettled>(b, {0, 0, qxtest::callerAddress(&settled), 0}), 0);
      kalsim::activity::notify();
      std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
      EXPECT_EQ(settled, included ? 0 : 1);
      EXPECT_EQ(timer.reads, 1);
      EXPECT_EQ(pll.reads, included ? 1 : 0);
      EXPECT_EQ((board->fpga().engine().peek(kAcq, kConfigure) >> 8) & 1, included ? 1u : 0u);
    }
  }
}

// A's acquisition compile programs the synthesizer with its output on; C's acquisition list, which
// turns it off, then starts while A compiles (A's place forgets what that list reaches): A's own
// program set the PLL counter in, so its settle wait still polls both flags.
TEST_F(ListSettlingPlaces, AListStartedDuringACompileLeavesTheCompilesOwnSettling) {
  File a;
  File c;
  ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(c.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(startCompile(c, listdevice::kAcquisitionList), 0);
  ASSERT_EQ(program(c, false), 0);
  ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(c, {0}), 0);
  ASSERT_EQ(startCompile(a, listdevice::kAcquisitionList), 0);
  ASSERT_EQ(program(a, true), 0);
  ASSERT_EQ(send<ops::listmode_initiate>(c, {0}), 0);
  ASSERT_EQ(send<ops::IQConfigV1_waitUntilSettled>(a, {0, 0, 10, 0, 0}), 0);
  ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
  const std::array<int, 2> polls = settlePolls(a);
  EXPECT_EQ(polls[0], 1);
  EXPECT_EQ(polls[1], 1) << "C's list made A's own settling unknown";
  EXPECT_EQ(send<ops::listmode_abort>(c, {0}), 0);
}

class SettlingPlacesOnThreads : public ListSettlingPlaces {};

// A's programming with the output on, in its acquisition compile, held inside its request while B's
// direct settled test and C's generation compile of the synthesizer with the output off wait for
// the ioctl mutex: whichever order they then take, B's test leaves the PLL counter out, C's compile
// answers 0, and A's settle wait still polls both flags.
TEST_F(SettlingPlacesOnThreads, ACompilesProgrammingHeldWhileADirectTestAndAnotherCompileWait) {
  File a;
  File b;
  File c;
  ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(c.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(program(b, false), 0);
  ASSERT_EQ(startCompile(a, listdevice::kAcquisitionList), 0);
  ASSERT_EQ(startCompile(c, listdevice::kGenerationList), 0);
  {
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    timer.settled = true;
    pll.settled = false;
  }
  countsFromNow();

  qxtest::HoldAtActivity hold([&] { return device->getIoctlMutex().getOwner() == nQXKAL100_getThreadHandle(); });
  std::thread compile([&] {
    hold.watch(nQXKAL100_getThreadHandle());
    EXPECT_EQ(program(a, true), 0);
  });
  ASSERT_TRUE(hold.waitUntilHeld());
  std::atomic<nQXKAL100_tThread*> waiting[2] = {};
  uint8_t settled = 0xEE;
  std::thread direct([&] {
    waiting[0] = nQXKAL100_getThreadHandle();
    EXPECT_EQ(send<ops::IQConfigV1_isSettled>(b, {0, 0, qxtest::callerAddress(&settled), 0}), 0);
  });
  std::thread other([&] {
    waiting[1] = nQXKAL100_getThreadHandle();
    EXPECT_EQ(program(c, false), 0);
  });
  for (auto& thread : waiting) {
    EXPECT_TRUE(qxtest::eventually([&] { return thread != nullptr && kalsim::threads::waitsForMutex(thread); }));
  }
  hold.letGo();
  compile.join();
  direct.join();
  other.join();
  EXPECT_EQ(settled, 1);

  EXPECT_EQ(send<ops::IQConfigV1_waitUntilSettled>(a, {0, 0, 10, 0, 0}), 0);
  ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
  const std::array<int, 2> polls = settlePolls(a);
  EXPECT_EQ(polls[0], 1);
  EXPECT_EQ(polls[1], 1);
  EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(c, {0}), 0);
  kalsim::activity::notify();
  std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
  EXPECT_EQ(timer.reads, 1);
  EXPECT_EQ(pll.reads, 0) << "B's settled test took A's compile's PLL counter in";
}

} // namespace listsettlingplaces
