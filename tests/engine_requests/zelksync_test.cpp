// The zelksync family as requests on the simulated FPGA: the session's owned context, the
// converter's traits through caller memory, the capped waits and the operations not provided.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "engine_requests/engine_device.h"

namespace {

using namespace engreq;

class ZelkSyncTest : public EngineRequestTest {
public:
  // Shared by the tests below because a bind both sets and clears the session's context, and the
  // other operations depend on that state.
  int64_t bindZelk(const CallerPath& path) {
    return bind<req::zelksync_setSessionContext>(kZelkSetSessionContext, path);
  }
  int64_t configure(uint32_t first, uint32_t second) {
    req::zelksync_configureZelk::Request r{};
    r.setting0 = first;
    r.setting1 = second;
    return send<req::zelksync_configureZelk>(0x00204C00, r).status;
  }
  int64_t coarse(int32_t steps, int32_t timeout) {
    req::zelksync_applyCoarseAdjustment::Request r{};
    r.steps = steps;
    r.timeout = timeout;
    return send<req::zelksync_applyCoarseAdjustment>(0x00204C06, r).status;
  }
  int64_t queryTraits(void* buffer) {
    req::zelksync_queryFTDCTraits::Request r{};
    // The caller's pointer travels as a 64-bit integer and the handler writes through it, so the
    // buffer has to stay alive until send returns and must hold the whole record.
    r.traits = reinterpret_cast<uint64_t>(buffer);
    return send<req::zelksync_queryFTDCTraits>(0x00204C09, r).status;
  }
};

// Caller memory the pulse operations must leave alone.
struct Untouched {
  // A fixed non-zero pattern makes a stray write visible, including one that merely clears memory.
  // intact() later compares the whole 256 bytes with it.
  Untouched() { std::memset(bytes, 0x5A, sizeof bytes); }
  bool intact() const {
    for (uint8_t b : bytes)
      if (b != 0x5A) return false;
    return true;
  }
  uint64_t address() const { return reinterpret_cast<uint64_t>(bytes); }
  uint8_t bytes[256];
};

TEST_F(ZelkSyncTest, EveryOperationNeedsABoundContext) {
  Untouched memory;
  // The order matters: the second half of the test picks the four pulse operations by index, 10 to
  // 13. An operation added before them shifts those indexes.
  const std::pair<std::string, std::function<int64_t()>> operations[] = {
      {"configureZelk", [&] { return configure(1, 2); }},
      {"configureTriggerSynchronization",
       [&] { return int64_t{send<req::zelksync_configureTriggerSynchronization>(0x00204C01, {}).status}; }},
      {"enableTDC", [&] { return int64_t{sendPlain<req::zelksync_enableTDC>(0x00204C02).status}; }},
      {"disableTDC", [&] { return int64_t{sendPlain<req::zelksync_disableTDC>(0x00204C03).status}; }},
      {"sendSyncPulse", [&] { return int64_t{sendPlain<req::zelksync_sendSyncPulse>(0x00204C04).status}; }},
      {"fetchFTDCMeasurement",
       [&] { return int64_t{send<req::zelksync_fetchFTDCMeasurement>(0x00204C05, {}).status}; }},
      {"applyCoarseAdjustment", [&] { return coarse(1, -1); }},
      {"applyMediumAdjustment",
       [&] { return int64_t{send<req::zelksync_applyMediumAdjustment>(0x00204C07, {}).status}; }},
      {"queryFTDCTraits", [&] { return queryTraits(memory.bytes); }},
      {"queryTDCType", [&] {
         const auto reply = sendPlain<req::zelksync_queryTDCType>(0x00204C0A);
         // Type 4 is the answer to a refused query and holds only while nothing is bound; a bound
         // session answers 0. This entry therefore cannot be run again after the bind below.
         EXPECT_EQ(reply.type, 4u);
         return int64_t{reply.status};
       }},
      {"getPulseInjectionMeasurementCount",
       [&] { return int64_t{sendPlain<req::zelksync_getPulseInjectionMeasurementCount>(0x00204C0B).status}; }},
      {"fetchPulseInjectionMeasurements", [&] {
         req::zelksync_fetchPulseInjectionMeasurements::Request r{};
         r.measurements = memory.address();
         r.count = 8;
         return int64_t{send<req::zelksync_fetchPulseInjectionMeasurements>(0x00204C0C, r).status};
       }},
      {"fetchPulseStretcherMeasurement",
       [&] { return int64_t{send<req::zelksync_fetchPulseStretcherMeasurement>(0x00204C0D, {}).status}; }},
      {"getPulseStretcherCalibrationReadings", [&] {
         req::zelksync_getPulseStretcherCalibrationReadings::Request r{};
         // Inputs and readings point at the same buffer, so a write through either address would
         // break the pattern.
         r.inputs = memory.address();
         r.readings = memory.address();
         r.count = 8;
         return int64_t{send<req::zelksync_getPulseStretcherCalibrationReadings>(0x00204C0E, r).status};
       }},
  };
  for (const auto& [name, run] : operations) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run(), kNotBound);
  }
  // Checked once after the loop, since neither the memory nor the trace is reset between
  // operations: a single write by one of the fourteen would still show here.
  EXPECT_TRUE(memory.intact());
  EXPECT_TRUE(ops().empty());

  // Bound: the pulse operations are not provided, and still leave caller memory alone.
  ASSERT_EQ(bindZelk(kGenEngine), 0);
  for (size_t i = 10; i < 14; ++i) {
    SCOPED_TRACE(operations[i].first);
    EXPECT_EQ(operations[i].second(), kNotProvided);
  }
  EXPECT_TRUE(memory.intact());
  EXPECT_TRUE(ops().empty());
}

TEST_F(ZelkSyncTest, BindingReplacesAndAFailedBindLeavesTheSessionUnbound) {
  struct Case {
    const char* name;
    CallerPath path;
    int64_t code;
  };
  // The rows run on one session, and each failing row follows a successful bind. That way a
  // failure has an old context to drop, and the row after it shows that the session can be bound
  // again.
  const Case cases[] = {
      {"generation engine", kGenEngine, 0},
      {"acquisition engine", kAcqEngine, 0},
      {"empty path", CallerPath{}, kInvalid},
      {"acquisition engine again", kAcqEngine, 0},
      {"an element not in the tree", CallerPath{{2400, 3}}, kNotInTree},
      {"generation engine again", kGenEngine, 0},
      {"not an engine", kTimerEvents, kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bindZelk(c.path), c.code);
    // After a failure the context must be null. Keeping the previous one would let later requests
    // run on an engine the caller had just tried to leave.
    EXPECT_EQ(session->zelkSyncContext != nullptr, c.code == 0);
  }
  // Without engine resources the bind fails and drops what was bound.
  ASSERT_EQ(bindZelk(kGenEngine), 0);
  device->holder = nullptr;
  EXPECT_EQ(bindZelk(kGenEngine), kNotBound);
  EXPECT_EQ(session->zelkSyncContext, nullptr);
  EXPECT_TRUE(ops().empty());
}

TEST_F(ZelkSyncTest, ConfigureZelkWritesOnlyForNewSettings) {
  ASSERT_EQ(bindZelk(kGenEngine), 0);
  EXPECT_EQ(configure(5, 6), 0);
  const std::vector<Op> first = ops();
  ASSERT_FALSE(first.empty());
  bool configured = false;
  for (const Op& op : first) {
    EXPECT_EQ(op.subsystem, kGen);
    EXPECT_GE(op.address, 0x800u) << "the Zelk generator";
    EXPECT_LT(op.address, 0x840u);
    // The two settings share one 64-bit word: 5 and 6 give 0x0000000500000006. The first is
    // widened before the shift, because shifting a 32-bit value by 32 is undefined.
    configured = configured || (op.write && op.data == ((uint64_t{5} << 32) | 6));
  }
  EXPECT_TRUE(configured) << "first setting in bits 32-63";
  EXPECT_EQ(configure(5, 6), 0);
  EXPECT_TRUE(ops().empty());
  // Changing just the second setting is enough for a new write; the pair is compared as a whole
  // with what was last configured.
  EXPECT_EQ(configure(5, 7), 0);
  EXPECT_FALSE(ops().empty());
}

TEST_F(ZelkSyncTest, ConverterTraitsThroughTheCallersBuffer) {
  ASSERT_EQ(bindZelk(kGenEngine), 0);
  struct Case {
    const char* name;
    uint32_t size, version;
    int64_t code;
  };
  // The table also fixes which check wins. An unsupported version is reported as not provided even
  // with a size of 2^32 - 1, while with version 1 the wrong sizes are told apart: 8 is invalid, 40
  // and 64 are too small. Of the sizes tried, 48 alone is accepted.
  const Case cases[] = {
      {"48, version 1", 48, 1, 0},
      {"version 2", 48, 2, kNotProvided},
      {"size 8", 8, 1, kInvalid},
      {"size 40", 40, 1, kTooSmall},
      {"size 64", 64, 1, kTooSmall},
      {"size 2^32 - 1, version 2", 0xFFFFFFFF, 2, kNotProvided},
      {"size 2^32 - 1", 0xFFFFFFFF, 1, kTooSmall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer is 64 bytes long, 16 more than the record, so a write past byte 47 lands in the
    // pattern. Its first two words are input as well as output: the caller's size and version.
    uint32_t buffer[16];
    std::memset(buffer, 0x5A, sizeof buffer);
    buffer[0] = c.size;
    buffer[1] = c.version;
    uint32_t before[16];
    std::memcpy(before, buffer, sizeof buffer);
    EXPECT_EQ(queryTraits(buffer), c.code);
    if (c.code != 0) {
      EXPECT_EQ(std::memcmp(before, buffer, sizeof buffer), 0) << "nothing written back";
      continue;
    }
    // The board's converter: registers 6 to 9 as read when it was built.
    EXPECT_EQ(buffer[0], 48u);
    EXPECT_EQ(buffer[1], 1u);
    uint64_t register9 = 0;
    // The 64-bit value starts at word 4, byte 16 of the record. It is copied out because an array
    // of 32-bit words may not be read through a 64-bit pointer.
    std::memcpy(&register9, &buffer[4], sizeof register9);
    EXPECT_EQ(register9, 0x0909090909090909u);
    EXPECT_EQ(buffer[6], 6u);
    EXPECT_EQ(buffer[7], 0x16u);
    EXPECT_EQ(buffer[10], 8u);
    EXPECT_EQ(buffer[11], 0x18u);
    EXPECT_EQ(buffer[12], 0x5A5A5A5Au) << "nothing past the record";
  }
  EXPECT_TRUE(ops().empty()) << "the traits were read when the converter was built";
}

TEST_F(ZelkSyncTest, TypesAdjustmentsAndMeasurements) {
  ASSERT_EQ(bindZelk(kGenEngine), 0);
  const auto type = sendPlain<req::zelksync_queryTDCType>(0x00204C0A);
  EXPECT_EQ(type.status, 0);
  EXPECT_EQ(type.type, 0u);
  // An error the caller already carries is passed back unchanged, and the type is then 4 although
  // the session is bound.
  const auto refused = sendPlain<req::zelksync_queryTDCType>(0x00204C0A, -3);
  EXPECT_EQ(refused.status, -3);
  EXPECT_EQ(refused.type, 4u);

  // Zero steps with a timeout of -1 succeed without touching the board. A timeout of -2 is refused
  // for zero steps too, so the timeout is checked before the step count can end the request early.
  EXPECT_EQ(coarse(0, -1), 0);
  EXPECT_EQ(coarse(0, -2), kInvalid);
  EXPECT_EQ(coarse(3, -2), kInvalid);
  EXPECT_TRUE(ops().empty());

  req::zelksync_applyMediumAdjustment::Request medium{};
  medium.adjustment = 256;
  EXPECT_EQ(send<req::zelksync_applyMediumAdjustment>(0x00204C07, medium).status, kInvalid);
  EXPECT_TRUE(ops().empty());

  // A negative converter timeout: refused, the caller's values back.
  req::zelksync_fetchFTDCMeasurement::Request fetch{};
  fetch.timeout = -1;
  // Distinct values, so that the reply shows each field came back in its own place.
  fetch.value0.raw = 11;
  fetch.value2 = 33;
  const auto notFetched = send<req::zelksync_fetchFTDCMeasurement>(0x00204C05, fetch);
  EXPECT_EQ(notFetched.status, kInvalid);
  EXPECT_EQ(notFetched.value0.raw, 11);
  EXPECT_EQ(notFetched.value2, 33u);
  // Enabled, the board's converter is done at once: its results as unsigned 36.7 numbers.
  EXPECT_EQ(sendPlain<req::zelksync_enableTDC>(0x00204C02).status, 0);
  // The request still carries 11 and 33, which the results must replace. With 36 bits of which 7
  // are integer, 29 bits are fraction, so the raw 0x123456789 stands for about 9.1.
  fetch.timeout = 100;
  const auto fetched = send<req::zelksync_fetchFTDCMeasurement>(0x00204C05, fetch);
  EXPECT_EQ(fetched.status, 0);
  EXPECT_EQ(fetched.value0.raw, 0x123456789);
  EXPECT_EQ(fetched.value0.format.signedness, 0);
  EXPECT_EQ(fetched.value0.format.wordLength, 36);
  EXPECT_EQ(fetched.value0.format.integerWordLength, 7);
  EXPECT_EQ(fetched.value2, 0x1122334455667788u);
}

TEST_F(ZelkSyncTest, ACoarseAdjustmentThatNeverEndsStopsAtTheCallerWaitCap) {
  board::fpga::EngineBlocksConfig config;
  // With the second member true the done bit does not rise, however often it is polled.
  config.coarseZelkAdjustDone = {0, true};
  useEngines(board::fpga::defaultTree(), config);
  // Simulated time moves with each clock read, so a wait of ten seconds ends after roughly ten
  // thousand reads and takes no real time to speak of.
  kalsim::clock::setReadStepNs(1000000);  // 1 ms per clock read
  ASSERT_EQ(bindZelk(kGenEngine), 0);
  for (int32_t timeout : {-1, INT_MAX}) {
    SCOPED_TRACE(timeout);
    const uint64_t before = kalsim::clock::peekNs();
    EXPECT_EQ(coarse(2, timeout), kTimeout);
    const uint64_t waitedMs = (kalsim::clock::peekNs() - before) / 1000000;
    // Both timeouts must end at the same cap of about 10000 ms. The window is wider above than
    // below because the clock reads around the wait itself also advance time by 1 ms each.
    EXPECT_GE(waitedMs, 9990u);
    EXPECT_LT(waitedMs, 10100u);
    ops();
  }
}

// Configuration and adjustments need only the basecard; the bind, the converter's traits and the
// type need the instrument FPGA, and a request refused by its readiness drops the session's contexts.
TEST_F(ZelkSyncTest, LevelsOfTheOperations) {
  ASSERT_EQ(bindZelk(kGenEngine), 0);
  // The readiness error is set after the bind, so the session has a context and the next two
  // requests show what still works with the instrument FPGA not ready.
  device->instrumentFpga.setCode(-1074097950, "test", "test", 1);
  EXPECT_EQ(configure(5, 6), 0);
  EXPECT_FALSE(ops().empty());
  EXPECT_EQ(sendPlain<req::zelksync_sendSyncPulse>(0x00204C04).status, 0);
  EXPECT_FALSE(ops().empty());
  EXPECT_EQ(bindZelk(kAcqEngine), -1074097950);
  EXPECT_EQ(session->zelkSyncContext, nullptr);
  // The pair 5, 7 is new and would be written on a bound session, so the refusal comes from the
  // context the failed bind dropped.
  EXPECT_EQ(configure(5, 7), kNotBound);

  // A fresh status object clears the error, which allows the bind that the second half starts
  // from.
  device->instrumentFpga = tStatus();
  ASSERT_EQ(bindZelk(kGenEngine), 0);
  device->instrumentFpga.setCode(-1074097950, "test", "test", 1);
  const auto type = sendPlain<req::zelksync_queryTDCType>(0x00204C0A);
  EXPECT_EQ(type.status, -1074097950);
  EXPECT_EQ(type.type, 4u);
  // Even a plain query drops the context when readiness refuses it, and it reports type 4 like any
  // other refusal.
  EXPECT_EQ(session->zelkSyncContext, nullptr);
  EXPECT_TRUE(ops().empty());
}

} // namespace
