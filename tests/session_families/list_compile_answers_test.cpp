// What a compile answers on the started device is what its list plays: a settling wait's time-out
// reaches the poll as the caller gave it, or is refused; a request that fails for want of memory
// appends nothing and a stop that fails leaves the compile open; the status checks read the
// register again once no list runs on the engine, whoever started, replaced, aborted or closed it;
// and a request to a block of the other engine is refused rather than captured.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "board/fpga/list_engine.h"
#include "kalsim/kalsim.h"
#include "register_access/listmode/pcode/assembler.h"
#include "session_families/list_device.h"

namespace {

namespace ops = nQX9713K000::nRequests;
using kalsim::user::File;
using listdevice::callerPath;
using listdevice::instructionsOf;
using listdevice::kAcq;
using listdevice::kAcquisitionList;
using listdevice::kGen;
using listdevice::kGenerationList;
using listmodek::pcode::Assembler;
using listmodek::pcode::ListInstruction;

constexpr int32_t kMemoryFull = -52000;
constexpr int32_t kNotProvided = -52002;
constexpr int32_t kInvalid = -52005;
constexpr int32_t kNotCompiling = -52017;
constexpr int32_t kWaitTooLong = -1074097810; // the manager's own limit: the µs do not fit 32 bits

class CompileAnswers : public listdevice::ListDeviceTest {
protected:
  void TearDown() override {
    Assembler::firstCapacityWords = Assembler::kReservedWords;
    kalsim::faults::clearAll();
    ListDeviceTest::TearDown();
  }

  std::vector<ListInstruction> polls(const std::vector<uint64_t>& words) {
    std::vector<ListInstruction> found;
    for (const ListInstruction& i : instructionsOf(words)) {
      if (i.opcode == listmodek::pcode::kOpcodePoll) found.push_back(i);
    }
    return found;
  }
  board::fpga::ListEngine::RunResult play(uint8_t subsystem, const std::vector<uint64_t>& words) {
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    return board->fpga().listEngines().engine(subsystem)->run(words);
  }
  ops::DataPathStatus generationStatus(File& on) {
    ops::datapath_checkStatus::Response reply;
    EXPECT_EQ(send<ops::datapath_checkStatus>(on, {1, 0}, reply), 0);
    return reply.record;
  }
};

// The wait's time-out × 1000 µs × the engine's ticks a µs is the poll's time-out when it fits 32
// bits; otherwise -52005 and nothing appended. At 40 ticks a µs (the generation list, the engine's
// default) and at 1 (the acquisition list, its engine reporting 1).
TEST_F(CompileAnswers, ASettlingWaitCompilesTheCallersTimeOutOrIsRefused) {
  struct Row {
    uint32_t ms;
    int32_t code;
  };
  struct Engine {
    const char* name;
    const std::vector<uint32_t>* list;
    uint8_t subsystem;
    uint32_t instance;  // of the engine's settling service
    uint8_t tickFactor; // what the engine reports; 0: the default of 40
    uint64_t ticksPerUs;
    std::vector<Row> rows;
  };
  const Engine engines[] = {
      {"generation, 40 ticks a us", &kGenerationList, kGen, 1, 0, 40,
       {{10, 0}, {10000, 0}, {10001, 0}, {60000, 0}, {107374, 0}, {107375, kInvalid}, {4294967, kInvalid}}},
      {"acquisition, 1 tick a us", &kAcquisitionList, kAcq, 0, 1, 1,
       {{10, 0}, {10000, 0}, {10001, 0}, {60000, 0}, {107374, 0}, {107375, 0}, {4294967, 0},
        {4294968, kWaitTooLong}}},
  };
  for (const Engine& engine : engines) {
    SCOPED_TRACE(engine.name);
    {
      // Read by the engine's assembler when its first session binds.
      std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
      board::fpga::ListEngineCapabilities capabilities;
      capabilities.tickFactor = engine.tickFactor;
      board->fpga().listEngines().setCapabilities(capabilities);
    }
    File f;
    ASSERT_EQ(f.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(bindList(f, *engine.list), 0);
    for (const Row& row : engine.rows) {
      SCOPED_TRACE(row.ms);
      ASSERT_EQ(send<ops::listmode_startCommitSnooping>(f, {0}), 0);
      ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(f, {0, 0}), 0);
      EXPECT_EQ(send<ops::IQConfigV1_waitUntilSettled>(f, {engine.instance, 0, row.ms, 0, 0}), row.code);
      ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(f, {0}), 0);
      const std::vector<uint64_t> words = fetch(f);
      const std::vector<ListInstruction> found = polls(words);
      if (row.code != 0) {
        EXPECT_TRUE(instructionsOf(words).empty()) << "a refused wait appended to the list";
      } else {
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].subsystem, engine.subsystem);
        EXPECT_EQ(found[0].operand & 0xFFFFFFFFu, uint64_t{row.ms} * 1000 * engine.ticksPerUs);
      }
      EXPECT_TRUE(play(engine.subsystem, words).ok);
    }
    f.close();
  }
}

// A request whose words need the program to grow, with each allocation of it failing in turn: it
// answers -52000 with nothing appended (after a stop that failed the program is not handed out),
// and its retry finishes a program that is the unfaulted one and plays; or it answers 0 and so does
// everything after. The first capacity is 7 words: after step 0 the program holds 6, so an
// instruction's second word, or a filler's, is the first that does not fit.
TEST_F(CompileAnswers, AFailedGrowthAppendsNothingAndTheProgramStaysPlayable) {
  Assembler::firstCapacityWords = 7;
  using Request = std::function<int32_t(File&)>;
  const Request event = [this](File& f) { return send<ops::listmode_generateListEvent>(f, {3, 0}); };
  const Request step1 = [this](File& f) { return send<ops::listmode_setListStepUnderCompile>(f, {1, 0}); };
  const Request stop = [this](File& f) { return send<ops::listmode_stopCommitSnooping>(f, {0}); };
  struct Row {
    const char* name;
    Request grows; // the request that crosses the growth step
    bool isStop;
  };
  const Row rows[] = {{"an event's second word", event, false},
                      {"the filler of an empty step 0 and step 1's header", step1, false},
                      {"the stop's filler of an empty step 0", stop, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint64_t> unfaulted;
    bool fired = true;
    int refused = 0;
    for (uint64_t n = 0; fired && n < 64; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      {
        // A reset builds the engine's assembler afresh, with the first capacity.
        File r;
        ASSERT_EQ(r.open("qx9713k_qx9713k"), 0);
        ASSERT_EQ(send<ops::rfplat_resetDevice>(r, {0}), 0);
      }
      File f;
      ASSERT_EQ(f.open("qx9713k_qx9713k"), 0);
      ASSERT_EQ(bindList(f, kGenerationList), 0);
      ASSERT_EQ(send<ops::listmode_startCommitSnooping>(f, {0}), 0);
      ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(f, {0, 0}), 0);
      kalsim::faults::clearAll();
      if (n != 0) kalsim::faults::failNth(kalsim::FaultPoint::Allocation, n);
      const int32_t answered = row.grows(f);
      fired = n == 0 || kalsim::faults::calls(kalsim::FaultPoint::Allocation) >= n;
      kalsim::faults::clearAll();
      if (answered != 0) {
        ++refused;
        EXPECT_EQ(answered, kMemoryFull);
        if (row.isStop) {
          uint32_t length = 0;
          EXPECT_EQ(programSize(f, length), kNotCompiling) << "a program handed out after its stop failed";
        }
        EXPECT_EQ(row.grows(f), 0) << "the retry";
      }
      if (!row.isStop) {
        ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(f, {0}), 0);
      }
      const std::vector<uint64_t> words = fetch(f);
      const auto played = play(kGen, words);
      EXPECT_TRUE(played.ok) << played.error;
      if (n == 0) unfaulted = words;
      EXPECT_EQ(words, unfaulted);
      f.close();
    }
    EXPECT_FALSE(fired) << "more allocations than the test tries";
    EXPECT_GT(refused, 0) << "no failed allocation reached the request";
  }
}

// A compiles a status check of the generation data path and initiates; what follows is the row's.
// While a list runs on the engine the check leaves the register alone (bit 0 reads 0); once none
// runs, a check from a new client reads it again (bit 0 set: 1).
TEST_F(CompileAnswers, TheStatusChecksReadTheRegisterAgainOnceNoListRuns) {
  enum class Order { AAlone, BOverAAbortsAFirst, BOverAAbortsBFirst, BothClose, ResetWhileBRuns };
  const struct {
    const char* name;
    Order order;
  } rows[] = {{"A alone", Order::AAlone},
              {"B over A, A aborts first", Order::BOverAAbortsAFirst},
              {"B over A, B aborts first", Order::BOverAAbortsBFirst},
              {"B over A, both close", Order::BothClose},
              {"B over A, a reset while B's list runs", Order::ResetWhileBRuns}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    File a;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(bindList(a, kGenerationList), 0);
    const uint32_t address = compileCheck(a);
    ASSERT_NE(address, 0u) << "no status check compiled";
    {
      std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
      board->fpga().engine().poke(kGen, address, 1);
    }
    ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
    EXPECT_EQ(generationStatus(a).bit0, 0) << "read while A's list runs";

    File b;
    ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
    if (row.order != Order::AAlone) {
      ASSERT_EQ(bindList(b, kGenerationList), 0);
      ASSERT_EQ(send<ops::listmode_initiate>(b, {0}), 0);
      EXPECT_EQ(generationStatus(b).bit0, 0) << "read while B's list runs";
    }
    switch (row.order) {
    case Order::AAlone:
      EXPECT_EQ(send<ops::listmode_abort>(a, {0}), 0);
      break;
    case Order::BOverAAbortsAFirst:
      EXPECT_EQ(send<ops::listmode_abort>(a, {0}), 0);
      EXPECT_EQ(generationStatus(a).bit0, 0) << "read while B's list still runs";
      EXPECT_EQ(send<ops::listmode_abort>(b, {0}), 0);
      break;
    case Order::BOverAAbortsBFirst:
      EXPECT_EQ(send<ops::listmode_abort>(b, {0}), 0);
      EXPECT_EQ(send<ops::listmode_abort>(a, {0}), 0);
      break;
    case Order::BothClose:
      break;
    case Order::ResetWhileBRuns:
      EXPECT_EQ(send<ops::rfplat_resetDevice>(b, {0}), 0);
      break;
    }
    if (row.order != Order::BothClose && row.order != Order::ResetWhileBRuns) {
      EXPECT_EQ(generationStatus(a).bit0, 1) << "A, once no list runs";
      EXPECT_EQ(generationStatus(b).bit0, 1) << "B, once no list runs";
    }
    a.close();
    b.close();
    {
      std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
      board->fpga().engine().poke(kGen, address, 1);
    }
    File c;
    ASSERT_EQ(c.open("qx9713k_qx9713k"), 0);
    EXPECT_EQ(generationStatus(c).bit0, 1) << "a new client";
    c.close();
  }
}

// An initiate that starts no list leaves the status checks reading their register, and takes from
// a list that runs neither its checks' marks nor its abort: inside the client's own compile (where
// the strobes go into the program), with a warning there too, while another client's list runs, or
// with an error the caller passed in. A warning outside a compile starts the list as 0 does.
TEST_F(CompileAnswers, AnInitiateThatStartsNoListLeavesTheStatusChecksReading) {
  const struct {
    const char* name;
    int32_t passed;   // the status the caller sends in
    bool inCompile;   // sent between its client's start and stop
    bool otherRuns;   // another client's list runs before it
    bool starts;
  } rows[] = {{"in its own compile", 0, true, false, false},
              {"in its own compile, with a warning", 10, true, false, false},
              {"in its own compile, beside another client's list", 0, true, true, false},
              {"with an error passed in", kInvalid, false, false, false},
              {"with a warning, outside a compile", 10, false, false, true}};
  const auto engine = [&] {
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    const board::fpga::ListEngine* e = board->fpga().listEngines().engine(kGen);
    return std::make_pair(e->initiateCount(), e->running());
  };
  const auto reads = [&](uint32_t address) {
    {
      std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
      board->fpga().engine().poke(kGen, address, 1);
    }
    File c;
    EXPECT_EQ(c.open("qx9713k_qx9713k"), 0);
    const bool read = generationStatus(c).bit0 == 1;
    c.close();
    return read;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    File a;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(bindList(a, kGenerationList), 0);
    const uint32_t address = compileCheck(a);
    ASSERT_NE(address, 0u) << "no status check compiled";
    ASSERT_TRUE(reads(address)) << "read before any list";

    File b;
    ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
    if (row.otherRuns) {
      ASSERT_EQ(bindList(b, kGenerationList), 0);
      ASSERT_EQ(send<ops::listmode_initiate>(b, {0}), 0);
    }
    const auto before = engine();
    if (row.inCompile) {
      ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
    }
    EXPECT_EQ(send<ops::listmode_initiate>(a, {row.passed}), row.passed);
    if (row.inCompile) {
      ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
    }
    const auto after = engine();
    EXPECT_EQ(after.first - before.first, row.starts ? 1u : 0u) << "initiates that reached the engine";
    const bool runs = row.starts || row.otherRuns;
    EXPECT_EQ(after.second, runs);
    EXPECT_EQ(reads(address), !runs) << "after the initiate";

    const int32_t aborted = send<ops::listmode_abort>(a, {0});
    EXPECT_EQ(aborted, 0);
    EXPECT_EQ(engine().second, row.otherRuns) << "after its client's abort";
    EXPECT_EQ(reads(address), !row.otherRuns) << "after its client's abort";
    if (row.otherRuns) {
      EXPECT_EQ(send<ops::listmode_abort>(b, {0}), 0);
      EXPECT_FALSE(engine().second);
      EXPECT_TRUE(reads(address)) << "once the other client's list is aborted";
    }
    a.close();
    b.close();
    EXPECT_TRUE(reads(address)) << "once both clients are gone";
  }
}

// The calibration DSP's block of each engine, bound with each engine's list: a request in a compile
// of the block's own engine's list is compiled for that subsystem; one to the other engine's block
// is refused (-52002), appends nothing, and the program stays the one compiled without it.
TEST_F(CompileAnswers, ARequestToTheOtherEnginesBlockIsRefusedInACompile) {
  const struct {
    const char* name;
    std::vector<uint32_t> path;
    uint8_t subsystem;
  } blocks[] = {{"generation calibration", callerPath({{2400, 0}, {1620, 0}, {1682, 0}}), kGen},
                {"acquisition calibration", callerPath({{2401, 0}, {1620, 0}, {1681, 0}}), kAcq}};
  const struct {
    const char* name;
    const std::vector<uint32_t>* path;
    uint8_t subsystem;
  } lists[] = {{"generation list", &kGenerationList, kGen}, {"acquisition list", &kAcquisitionList, kAcq}};
  for (const auto& list : lists) {
    for (const auto& block : blocks) {
      SCOPED_TRACE(std::string(block.name) + " in a compile of the " + list.name);
      File f;
      ASSERT_EQ(f.open("qx9713k_qx9713k"), 0);
      ASSERT_EQ(bindList(f, *list.path), 0);
      ASSERT_EQ(send<ops::caloutdsp_setSessionContext>(
                    f, {qxtest::callerAddress(block.path.data()), static_cast<uint32_t>(block.path.size()), 0}),
                0);
      const auto compile = [&](bool withRequest, int32_t& answered) {
        EXPECT_EQ(send<ops::listmode_startCommitSnooping>(f, {0}), 0);
        EXPECT_EQ(send<ops::listmode_setListStepUnderCompile>(f, {0, 0}), 0);
        if (withRequest) {
          ops::caloutdsp_configureOutputSettings::Request r{};
          r.settings.value0.raw = 0x1234;
          r.settings.value0.format = {1, 32, 16};
          r.settings.value1.raw = 2;
          r.settings.value1.format = {1, 32, 16};
          answered = send<ops::caloutdsp_configureOutputSettings>(f, r);
        }
        EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(f, {0}), 0);
        return fetch(f);
      };
      int32_t answered = 0;
      const std::vector<uint64_t> without = compile(false, answered);
      const std::vector<uint64_t> with = compile(true, answered);
      if (block.subsystem == list.subsystem) {
        EXPECT_EQ(answered, 0);
        const std::vector<ListInstruction> instructions = instructionsOf(with);
        EXPECT_FALSE(instructions.empty());
        for (const ListInstruction& i : instructions) EXPECT_EQ(i.subsystem, list.subsystem);
      } else {
        EXPECT_EQ(answered, kNotProvided);
        EXPECT_EQ(with, without);
      }
      const auto played = play(list.subsystem, with);
      EXPECT_TRUE(played.ok) << played.error;
      f.close();
    }
  }
}

} // namespace
