// Peer-to-peer and user generation, timer events, power regulation and scale-by-two on the
// simulated FPGA, as exact instruction traces.
#include <gtest/gtest.h>

#include <functional>

#include "engine_control/p2p_controls.h"
#include "engine_rig.h"
#include "kalsim/kalsim.h"
#include "support/platform_fixture.h"

namespace {

using namespace ertest;
using board::fpga::AwaitedBit;
using wqtifwprim::AcqP2PControl;
using wqtifwprim::GenP2PControl;
using wqtifwprim::UserGenControl;

// Traces carry the subsystem number with the address, so the root's blocks are checked against 0
// while the engines use kGen (1) and kAcq (2).
constexpr uint8_t kRoot = 0;
constexpr uint64_t kTimerEvents = 0x300;  // the timer-event block in the root's subsystem
constexpr uint64_t kPower = 0x240;        // power regulation

// Builds a new rig, both register resources and their register maps before a test, so register
// values and soft copies do not carry over between tests. genMap and acqMap are plain pointers
// obtained from the resources. The fixture never deletes them, and they are not for use after
// TearDown.
class EngineControlTest : public qxtest::VirtualTimeTest {
protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    rig.emplace();
    generation = rig->build<wqtifwprim::GenRegsResources>();
    acquisition = rig->build<wqtifwprim::AcqRegsResources>();
    tStatus status;
    genMap = generation->getRegisters(kGenRegs.data(), kGenRegs.size(), status);
    acqMap = acquisition->getRegisters(kAcqRegs.data(), kAcqRegs.size(), status);
    ASSERT_EQ(status.getCode(), 0);
    // Drops the instructions that set-up itself issued, so a test's first trace holds only what
    // the test caused.
    rig->ops();
  }
  void TearDown() override {
    // The resources were built over the rig's target and hold pointers to its poller store and
    // activity registry, so they must go before the rig.
    generation.reset();
    acquisition.reset();
    rig.reset();
    VirtualTimeTest::TearDown();
  }

  // Optional so that SetUp can build the rig after the base set-up and TearDown can destroy it
  // before the base tear-down.
  std::optional<EngineRig> rig;
  DriverPtr<wqtifwprim::GenRegsResources> generation;
  DriverPtr<wqtifwprim::AcqRegsResources> acquisition;
  nWQTGenerationRegisters::tWQTGenerationRegisters* genMap = nullptr;
  nWQTAcquisitionRegisters::tWQTAcquisitionRegisters* acqMap = nullptr;
};

// The cases share two controls and their registers, so their order matters: a trace depends on the
// bits that earlier cases left set. Moving or removing a row changes the expected words of later
// ones.
TEST_F(EngineControlTest, PeerToPeerWritesAreConditionalAndStrobesOnACleanRegisterCostTwoWrites) {
  AcqP2PControl source(*acqMap);
  GenP2PControl sink(*genMap);
  // W defaults to the generation subsystem, so source rows pass this and sink rows leave it out.
  const uint8_t a = kAcq;
  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, which is why the controls come
    // in as arguments.
    void (*run)(AcqP2PControl&, GenP2PControl&, tStatus&);
    int64_t code;
    std::vector<Op> ops;
  };
  // Strobes keep the other bits of register 96. Once the source is enabled (bit 0), its abort
  // sends 9 and then 1, and writing 0 samples sends 0x21, which is bit 5 beside the enable. On the
  // sink, reading 5 samples sets 0x10, the fullness trigger adds 8 to give 0x18, and switching it
  // off returns to 0x10 without touching the level in register 97.
  const Case cases[] = {
      {"initiate source", [](AcqP2PControl& s, GenP2PControl&, tStatus& st) { s.initiateSource(st); }, 0,
       {W(96, 4, a), W(96, 0, a)}},
      {"initiate sink", [](AcqP2PControl&, GenP2PControl& k, tStatus& st) { k.initiateSink(st); }, 0,
       {W(96, 2), W(96, 0)}},
      {"enable source", [](AcqP2PControl& s, GenP2PControl&, tStatus& st) { s.setEnabled(0, true, st); }, 0,
       {W(96, 1, a)}},
      {"enable it again", [](AcqP2PControl& s, GenP2PControl&, tStatus& st) { s.setEnabled(7, true, st); }, 0, {}},
      {"abort source", [](AcqP2PControl& s, GenP2PControl&, tStatus& st) { s.abortSource(st); }, 0,
       {W(96, 9, a), W(96, 1, a)}},
      {"write -1 samples", [](AcqP2PControl& s, GenP2PControl&, tStatus& st) { s.setNumberOfSamplesToWrite(-1, st); },
       0, {W(97, ~uint64_t{0}, a)}},
      {"write 0 samples", [](AcqP2PControl& s, GenP2PControl&, tStatus& st) { s.setNumberOfSamplesToWrite(0, st); },
       0, {W(96, 0x21, a), W(97, 0, a)}},
      {"read 0 samples", [](AcqP2PControl&, GenP2PControl& k, tStatus& st) { k.setNumberOfSamplesToRead(0, 0, st); },
       0, {}},
      {"read 5 samples", [](AcqP2PControl&, GenP2PControl& k, tStatus& st) { k.setNumberOfSamplesToRead(0, 5, st); },
       0, {W(96, 0x10), W(98, 5)}},
      {"fullness level 2^32",
       [](AcqP2PControl&, GenP2PControl& k, tStatus& st) { k.programEndpointFullnessTrigger(0, int64_t{1} << 32, st); },
       kInvalid, {}},
      {"fullness level 2^32 - 1",
       [](AcqP2PControl&, GenP2PControl& k, tStatus& st) {
         // The largest level accepted. One more, 2^32, is refused in the row above before anything
         // is written.
         k.programEndpointFullnessTrigger(0, 0xFFFFFFFFll, st);
       },
       0, {W(96, 0x18), W(97, 0xFFFFFFFF)}},
      {"fullness trigger off",
       [](AcqP2PControl&, GenP2PControl& k, tStatus& st) { k.programEndpointFullnessTrigger(0, 0, st); }, 0,
       {W(96, 0x10)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new status per case keeps the expected kInvalid of one row from reaching the next.
    tStatus status;
    c.run(source, sink, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(rig->ops(), c.ops);
  }
}

TEST_F(EngineControlTest, PeerToPeerReadings) {
  AcqP2PControl source(*acqMap);
  GenP2PControl sink(*genMap);
  // One word holds two readings: the upper half gives 0x70 for the most samples, the lower half
  // 0x20 for the samples now in the endpoint.
  rig->engine.poke(kAcq, 100, 0x0000007000000020);
  rig->engine.poke(kAcq, 101, 0x8000000000000005);
  tStatus status;
  // The peak reading first strobes bit 4 of register 96 and only then reads register 100.
  EXPECT_EQ(source.getMostSamplesInSource(0, status), 0x70u);
  EXPECT_EQ(rig->ops(), (std::vector<Op>{W(96, 0x10, kAcq), W(96, 0, kAcq), R(100, kAcq)}));
  EXPECT_EQ(source.getSamplesInEndpoint(0, status), 0x20u);
  EXPECT_EQ(source.getEndpointSize(0, status), 0x1000u);
  // The board's presets: endpoint size 0x1000, quantum 4, space 0x800, most space 0x1000.
  EXPECT_EQ(sink.getEndpointSize(0, status), 0x1000u);
  EXPECT_EQ(sink.getSampleQuantum(0, status), 4u);
  EXPECT_EQ(sink.getSpaceAvailableInSink(0, status), 0x800u);
  EXPECT_EQ(sink.getMostSpaceAvailableInSink(0, status), 0x1000u);
  EXPECT_TRUE(sink.getGenerationDone(status));
  EXPECT_FALSE(sink.getP2PStatusFlag(status));
  EXPECT_TRUE(source.checkAcquisitionStatus(status));
  EXPECT_EQ(status.getCode(), 0);
  // With the top bit set the count is negative as a signed number. The call reports kInvalid yet
  // still returns the raw value. It comes after the check for code 0 because it leaves the status
  // in error.
  EXPECT_EQ(source.getSamplesTransferred(0, status), static_cast<int64_t>(0x8000000000000005));
  EXPECT_EQ(status.getCode(), kInvalid);
  rig->ops();

  tStatus failed;
  // With an error already in the status, these calls return fixed answers and issue no
  // instruction: true for generation done, false for the other two.
  failed.setCode(-1, "test", "test", 0);
  EXPECT_TRUE(sink.getGenerationDone(failed));
  EXPECT_FALSE(sink.getP2PStatusFlag(failed));
  EXPECT_FALSE(source.checkAcquisitionStatus(failed));
  EXPECT_TRUE(rig->ops().empty());
}

TEST_F(EngineControlTest, AnAbortedSinkWhoseFifoNeverDrainsTimesOutWithTheStrobesCleared) {
  GenP2PControl sink(*genMap);
  kalsim::clock::setReadStepNs(1'000'000);
  // The second field keeps the FIFO from ever reading empty. The first counts the status reads
  // before it does, as the three reads for AwaitedBit{2, false} below show.
  rig->blocks.setGenerationP2PFifoEmpty(AwaitedBit{0, true});
  const uint64_t start = kalsim::clock::peekNs();
  tStatus status;
  sink.abortSink(status);
  EXPECT_EQ(status.getCode(), kTimeout);
  EXPECT_GE(kalsim::clock::peekNs() - start, 1'000'000'000u);
  std::vector<Op> ops = rig->ops();
  // Guards the iterator range below, and makes sure that at least two status reads follow the four
  // strobe writes.
  ASSERT_GT(ops.size(), 5u);
  // Both strobes, 4 and 0x40, are raised and cleared before the first status read, so a timeout
  // cannot leave one set.
  EXPECT_EQ(std::vector<Op>(ops.begin(), ops.begin() + 4), (std::vector<Op>{W(96, 4), W(96, 0), W(96, 0x40), W(96, 0)}));
  for (size_t i = 4; i < ops.size(); ++i) EXPECT_EQ(ops[i], R(99));
  EXPECT_EQ(rig->engine.peek(kGen, 96), 0u);
  // The soft copy must be clear as well as the board's register: later writes are built from it,
  // so a strobe bit left there would be sent again.
  EXPECT_EQ(genMap->generationP2PControlRegType.getRegister(), 0u);

  rig->blocks.setGenerationP2PFifoEmpty(AwaitedBit{2, false});
  tStatus drained;
  sink.abortSink(drained);
  EXPECT_EQ(drained.getCode(), 0);
  EXPECT_EQ(rig->ops(), (std::vector<Op>{W(96, 4), W(96, 0), W(96, 0x40), W(96, 0), R(99), R(99), R(99)}));
}

// The abort waits sleep between reads of the FIFO status; a FIFO that never drains ends them after
// 1000 ms with -52007. Each sleep is 1 ms and lasts until the second timer tick (4 ms each), so the
// status is read every 5 to 8 ms: about 126 reads, not one per step of the clock.
TEST_F(EngineControlTest, AbortWaitsSleepBetweenReadsOfTheFifoStatus) {
  GenP2PControl sink(*genMap);
  tStatus built;
  UserGenControl user(*genMap, built);
  ASSERT_EQ(built.getCode(), 0);
  rig->blocks.setGenerationP2PFifoEmpty(AwaitedBit{0, true});
  rig->blocks.setGenerationUserFifoEmpty(AwaitedBit{0, true});
  struct Case {
    const char* name;
    // Unlike the table of peer-to-peer writes, these lambdas capture the controls, so a plain
    // function pointer would not do.
    std::function<void(tStatus&)> abort;
    uint64_t statusRegister;
  };
  const Case cases[] = {
      {"peer-to-peer sink", [&](tStatus& status) { sink.abortSink(status); }, 99},
      {"user generation", [&](tStatus& status) { user.abort(status); }, 113},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig->ops();
    const uint64_t sleepsBefore = kalsim::clock::sleepCount();
    const uint64_t sleptBefore = kalsim::clock::sleptNs();
    const uint64_t start = kalsim::clock::peekNs();
    tStatus status;
    c.abort(status);
    EXPECT_EQ(status.getCode(), kTimeout);
    EXPECT_GE(kalsim::clock::peekNs() - start, 1'000'000'000u);
    uint64_t reads = 0;
    for (const Op& op : rig->ops()) reads += op == R(c.statusRegister) ? 1 : 0;
    // With 5 to 8 ms between reads, a wait of 1000 ms gives at least 1000 / 8 = 125 reads and at
    // most 1004 / 5 + 1 = 201.
    EXPECT_GE(reads, 1'000u / 8);
    EXPECT_LE(reads, 1'004u / 5 + 1);
    EXPECT_GE(kalsim::clock::sleepCount() - sleepsBefore, reads - 1) << "a sleep between any two reads";
    EXPECT_GE(kalsim::clock::sleptNs() - sleptBefore, 1'000'000'000u) << "the time passes asleep";
  }
}

TEST_F(EngineControlTest, UserGenerationWritesEverythingForcedAndOnlyWhenAvailable) {
  tStatus status;
  UserGenControl user(*genMap, status);
  // Construction reads the status register once, and bit 0 of that reading decides whether the
  // user generation is available.
  EXPECT_EQ(rig->ops(), (std::vector<Op>{R(113)}));
  user.initiate(status);
  // The repeated 8 shows that writes go out even when the value is unchanged. Bit 3 stays set
  // while bit 0 is strobed.
  EXPECT_EQ(rig->ops(), (std::vector<Op>{W(112, 8), W(112, 8), W(112, 9), W(112, 8)}));
  rig->blocks.setGenerationUserFifoEmpty(AwaitedBit{1, false});
  user.abort(status);
  EXPECT_EQ(status.getCode(), 0);
  // Bit 1 is strobed (0xA), then bit 2 (0xC), with bit 3 held. The status is read until the FIFO
  // is empty, here on the second read, and only then does the final 0 drop bit 3.
  EXPECT_EQ(rig->ops(), (std::vector<Op>{W(112, 8), W(112, 0xA), W(112, 8), W(112, 8), W(112, 0xC), W(112, 8), R(113),
                                         R(113), W(112, 0)}));
  rig->engine.poke(kGen, 113, 1u << 10);
  // Starting from 9, which is neither 0 nor 1, proves that the call writes both outputs, here and
  // in the unavailable case below.
  uint32_t flag = 9, done = 9;
  user.checkGenerationStatus(flag, done, status);
  EXPECT_EQ(rig->ops(), (std::vector<Op>{R(70), R(113)}));
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(done, 1u);
  EXPECT_FALSE(user.isAvailable()) << "bit 0 now reads 0";

  // Once unavailable, the calls do nothing on the bus and raise no error, but the status check
  // still sets both outputs to 0.
  user.initiate(status);
  user.abort(status);
  user.checkGenerationStatus(flag, done, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(rig->ops().empty());
}

TEST_F(EngineControlTest, TimerEventMessagesWriteWhatChangedAndStrobeTheCommand) {
  wqtifwprim::TimerResourcesFactory timers(rig->target, rig->root);
  const qxifw::PathElement path[] = {{2405, 0}};
  tStatus status;
  wqtifwprim::TimerControl* timer = timers.createTimerSession(path, 1, status);
  ASSERT_NE(timer, nullptr);
  const auto at = [](uint64_t offset, uint64_t data) { return W(kTimerEvents + offset, data, kRoot); };
  wqtifwprim::TimerSettings settings{};
  settings.firstTime = qxfxptype::Number(5, qxfxptype::Configuration(false, 64, 32));
  settings.secondTime = qxfxptype::Number(6, qxfxptype::Configuration(false, 64, 32));
  settings.flagC = 1;
  // Deploying only stores the settings. Registers are written when a message is sent.
  timer->deployTimerSettings(settings, status);
  EXPECT_TRUE(rig->ops().empty());
  struct Case {
    const char* name;
    uint8_t flagA, flagB;
    bool markDirty;
    uint32_t message;
    int64_t code;
    std::vector<Op> ops;
  };
  // The rows build on each other. Message 1 writes only what changed, but with flag B set it also
  // sends command 1 at offset 1, even when repeated. Message 2 sends command 3 only if flag A is
  // set, and message 3 sends 4. After a list initiate the two times go out again though unchanged,
  // while offset 4 does not.
  const Case cases[] = {
      {"commit", 0, 0, false, 1, 0, {at(4, 1), at(3, 5), at(2, 6)}},
      {"commit unchanged", 0, 0, false, 1, 0, {}},
      {"commit with flag B", 0, 1, false, 1, 0, {at(1, 1)}},
      {"and again", 0, 1, false, 1, 0, {at(1, 1)}},
      {"message 2, flag A clear", 0, 0, false, 2, 0, {}},
      {"message 2, flag A set", 1, 0, false, 2, 0, {at(1, 3)}},
      {"message 3", 0, 0, false, 3, 0, {at(1, 4)}},
      {"after a list initiate", 0, 0, true, 1, 0, {at(3, 5), at(2, 6)}},
      {"message 4", 0, 0, false, 4, kInvalid, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.flagA = c.flagA;
    settings.flagB = c.flagB;
    tStatus s;
    timer->deployTimerSettings(settings, s);
    if (c.markDirty) {
      timers.onListInitiate(kAcq, s);  // another subsystem: nothing marked
      // The timer block lies in this subsystem, so this call is the one that makes the next commit
      // resend the times.
      timers.onListInitiate(kRoot, s);
    }
    timer->sendMessage(c.message, s);
    EXPECT_EQ(s.getCode(), c.code);
    EXPECT_EQ(rig->ops(), c.ops);
  }
  uint8_t traits[4] = {};
  timer->getTraits(traits, status);
  EXPECT_EQ(traits[0], 1);

  tStatus empty, elsewhere;
  EXPECT_EQ(timers.createTimerSession(path, 0, empty), nullptr);
  EXPECT_EQ(empty.getCode(), kInvalid);
  const qxifw::PathElement shared[] = {{2406, 0}};
  // A path to another kind of element gives null without an error, unlike the empty path, so
  // callers must test the pointer as well as the status.
  EXPECT_EQ(timers.createTimerSession(shared, 1, elsewhere), nullptr);
  EXPECT_EQ(elsewhere.getCode(), 0);
}

TEST_F(EngineControlTest, PowerRegulationSendsEveryWriteAndScaleByTwoOnlyChanges) {
  tStatus status;
  const qxifw::PathElement path[] = {{2406, 0}, {2407, 0}};
  wqtifwprim::PowerRegulation power(rig->target, *qxifw::followPath(rig->root, path, 2, status), status);
  ASSERT_EQ(status.getCode(), 0);
  const auto at = [](uint64_t offset, uint64_t data) { return W(kPower + offset, data, kRoot); };
  power.setEnable(false, status);
  power.setEnable(false, status);
  power.setEnable(true, status);
  power.setControlValue(7, status);
  // The second disable repeats the same pair of writes. Enable is bit 32 of the word at offset 2
  // and the control value sits in its low bits, so the last write is 0x100000007.
  EXPECT_EQ(rig->ops(), (std::vector<Op>{at(1, 0), at(2, 0), at(1, 0), at(2, 0), at(2, uint64_t{1} << 32),
                                         at(2, (uint64_t{1} << 32) | 7)}));
  rig->engine.poke(kRoot, kPower + 6, 0xABCDEF);
  EXPECT_EQ(power.readValue(status), 0xABCDEFu);
  EXPECT_EQ(status.getCode(), 0);
  rig->ops();

  wqtifwprim::DSPScaleDataByTwoControl* scale = acquisition->getScaleDataByTwoControl(kAcqRegs.data(), 2, status);
  ASSERT_NE(scale, nullptr);
  scale->setScaleDataByTwo(false, status);
  scale->setScaleDataByTwo(true, status);
  scale->setScaleDataByTwo(true, status);
  acquisition->onListInitiate(kGen, status);
  scale->setScaleDataByTwo(true, status);
  acquisition->onListInitiate(kAcq, status);
  scale->setScaleDataByTwo(true, status);
  EXPECT_EQ(status.getCode(), 0);
  // Five calls cost two writes. The first false matches the initial state, the first true is sent,
  // and its repeat is not. An initiate of the generation subsystem changes nothing here, while one
  // of the acquisition subsystem makes the same value go out again.
  EXPECT_EQ(rig->ops(), (std::vector<Op>{W(68, 1, kAcq), W(68, 1, kAcq)}));
}

} // namespace
