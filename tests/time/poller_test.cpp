#include "platform/time/poller.h"

#include <functional>
#include <vector>

#include "platform/status/status_codes.h"
#include "platform/time/pollers.h"
#include "support/platform_fixture.h"

namespace {

using nQX9713K000::nQXAPAL000::kStatusHardwareFault;
using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;
using nQX9713K000::nQXAPAL000::kStatusResourceNotFound;
using nQX9713K000::nQXAPAL000::kStatusTimeout;
using nQX9713K000::nQXAPAL000::tSleepEfficientPoller;
using nQX9713K000::nQXAPAL000::tSleepPrecisePoller;
using nQX9713K000::nQXAPAL000::tSpinPrecisePoller;
using nQX9713K000::nQXAPAL000::tStatus;
using nQXAPALS100::tExtendedStatus;

constexpr uint64_t kTickNs = uint64_t{kalsim::kTimerIntervalUs} * 1000;

// A register whose predicate answers from a function of the evaluation number (1, 2, ...) and
// notes the virtual time of every evaluation.
class FakeRegister {
public:
  explicit FakeRegister(std::function<bool(size_t, tStatus&)> answer) : answer_(std::move(answer)) {}
  virtual ~FakeRegister() = default;
  virtual bool read(tStatus& status) {
    times.push_back(kalsim::clock::peekNs());
    return answer_(times.size(), status);
  }
  std::vector<uint64_t> times;

private:
  std::function<bool(size_t, tStatus&)> answer_;
};

// The predicate of a derived register type, inherited from its base.
class DerivedRegister : public FakeRegister {
public:
  using FakeRegister::FakeRegister;
};

FakeRegister always(bool value) {
  return FakeRegister([value](size_t, tStatus&) { return value; });
}

class PollerTest : public qxtest::VirtualTimeTest {};

// The three polls of the driver: a predicate that holds at once is evaluated once; one that never
// holds gives up with the poll's code once its time has run out, after one more evaluation.
TEST_F(PollerTest, DriverPollsSucceedAtOnceOrTimeOutWithTheirCode) {
  using namespace nQX9713K000::nQXAPAL000;
  struct Case {
    const char* name;
    void (*poll)(FakeRegister&, tStatus&);
    bool holdingValue;
    int64_t timeoutCode;
    uint64_t timeoutNs;
  };
  const Case cases[] = {
      {"generation FIFO", [](FakeRegister& r, tStatus& s) { pollGenerationFifoEmpty(r, &FakeRegister::read, s); },
       true, kStatusTimeout, 1'000'000'000},
      {"list done", [](FakeRegister& r, tStatus& s) { pollListDone(r, &FakeRegister::read, s); }, true,
       kStatusTimeout, 10'000'000},
      {"user clock", [](FakeRegister& r, tStatus& s) { pollUserClockToggling(r, &FakeRegister::read, s); }, false,
       kStatusHardwareFault, 50'000'000},
  };
  kalsim::clock::setReadStepNs(100'000);  // each clock read moves 0.1 ms
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      FakeRegister reg = always(c.holdingValue);
      tStatus status;
      c.poll(reg, status);
      EXPECT_EQ(status.getCode(), 0);
      EXPECT_EQ(reg.times.size(), 1u);
    }
    {
      FakeRegister reg = always(!c.holdingValue);
      tExtendedStatus status;
      c.poll(reg, status);
      EXPECT_EQ(status.getCode(), c.timeoutCode);
      EXPECT_EQ(status.getLine(), atut::kPollerTimeoutLine);
      ASSERT_GE(reg.times.size(), 2u);
      EXPECT_GE(reg.times.back() - reg.times.front(), c.timeoutNs);
    }
  }
}

// The expiry is decided before each evaluation: the poll evaluates once more after the time has
// run out, and a predicate that first holds then still makes it succeed.
TEST_F(PollerTest, EvaluatesOnceMoreAfterTheTimeHasRunOut) {
  kalsim::clock::setReadStepNs(0);
  const tSpinPrecisePoller poller(0, 0, kStatusTimeout);
  // Each evaluation takes 100 us; the deadline is 250 us (+1 ns): evaluations 1 to 3 start before
  // it, evaluation 4 after it.
  for (const size_t holdsAt : {size_t{4}, size_t{5}}) {
    SCOPED_TRACE(holdsAt);
    FakeRegister reg([holdsAt](size_t evaluation, tStatus&) {
      kalsim::clock::advanceNs(100'000);
      return evaluation == holdsAt;
    });
    tStatus status;
    poller.poll(reg, &FakeRegister::read, 1u, 1u, 250, true, tSpinPrecisePoller::kConditionEqualsExpected, status);
    EXPECT_EQ(status.getCode(), holdsAt == 4 ? int64_t{0} : int64_t{kStatusTimeout});
    EXPECT_EQ(reg.times.size(), 4u);
  }
}

// Sleeps double from the initial sleep up to the maximum: 10, 20, 40, 80, 80, ... microseconds
// (each plus one tick of the timebase).
TEST_F(PollerTest, SleepsDoubleUpToTheMaximum) {
  kalsim::clock::setReadStepNs(10);
  const tSpinPrecisePoller poller(10, 80, kStatusTimeout);
  FakeRegister reg([](size_t evaluation, tStatus&) { return evaluation == 7; });
  tStatus status;
  poller.poll(reg, &FakeRegister::read, 1u, 1u, 0, false, tSpinPrecisePoller::kConditionEqualsExpected, status);
  EXPECT_EQ(status.getCode(), 0);
  ASSERT_EQ(reg.times.size(), 7u);
  const uint64_t expectedUs[] = {10, 20, 40, 80, 80, 80};
  for (size_t i = 0; i < 6; ++i) {
    const uint64_t gap = reg.times[i + 1] - reg.times[i];
    EXPECT_GT(gap, expectedUs[i] * 1000) << "sleep " << i;
    EXPECT_LT(gap, expectedUs[i] * 1000 + 200) << "sleep " << i;
  }
}

// A poller with no maximum sleep evaluates back to back.
TEST_F(PollerTest, NoSleepsWithAZeroMaximum) {
  const tSleepEfficientPoller poller(0, 0, kStatusTimeout);
  FakeRegister reg([](size_t evaluation, tStatus&) { return evaluation == 50; });
  tStatus status;
  poller.poll(reg, &FakeRegister::read, 1u, 1u, 1000, true, tSleepEfficientPoller::kConditionEqualsExpected, status);
  EXPECT_EQ(status.getCode(), 0);
  ASSERT_EQ(reg.times.size(), 50u);
  for (size_t i = 1; i < reg.times.size(); ++i) EXPECT_LT(reg.times[i] - reg.times[i - 1], 10'000u);
}

// On the timer (4000 us a tick) a 1000 us poll gives up only once 5000 us have been counted: two
// ticks after the start, not one.
TEST_F(PollerTest, EfficientTimeoutIsLengthenedByOneTick) {
  // Start just after a tick boundary, so that the counted ticks are known.
  kalsim::clock::advanceNs(kTickNs - kalsim::clock::peekNs() % kTickNs + 10'000);
  const uint64_t startTick = kalsim::clock::peekNs() / kTickNs;
  const tSleepEfficientPoller poller(0, 0, kStatusTimeout);
  FakeRegister reg = always(false);
  tStatus status;
  poller.poll(reg, &FakeRegister::read, 1u, 0xFFFFFFFFu, 1000, true, tSleepEfficientPoller::kConditionEqualsExpected,
              status);
  EXPECT_EQ(status.getCode(), kStatusTimeout);
  ASSERT_GE(reg.times.size(), 2u);
  EXPECT_EQ(reg.times.back() / kTickNs, startTick + 2);
  EXPECT_EQ(reg.times[reg.times.size() - 2] / kTickNs, startTick + 1);
}

TEST_F(PollerTest, ConditionsOnTheMaskedValue) {
  struct Case {
    bool predicate;
    uint32_t expected;
    uint32_t mask;
    uint32_t condition;
    bool met;
  };
  const Case cases[] = {
      {true, 0, 1, 0, true},           {false, 0, 1, 0, false},          {true, 0, 0, 0, false},
      {true, 0, 1, 1, true},           {true, 0, 3, 1, false},           {false, 0, 0, 1, true},
      {false, 0, 0xFFFFFFFF, 2, true}, {true, 0, 0, 2, true},            {true, 0, 0xFFFFFFFF, 2, false},
      {true, 1, 0xFFFFFFFF, 3, true},  {true, 1, 0, 3, false},           {false, 0, 0xFFFFFFFF, 3, true},
      {true, 0, 0xFFFFFFFF, 3, false},
  };
  const tSpinPrecisePoller poller(0, 0, kStatusTimeout);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "predicate " << c.predicate << " expected " << c.expected << " mask "
                                    << c.mask << " condition " << c.condition);
    FakeRegister reg = always(c.predicate);
    tStatus status;
    poller.poll(reg, &FakeRegister::read, c.expected, c.mask, 0, true,
                static_cast<tSpinPrecisePoller::PollCondition>(c.condition), status);
    EXPECT_EQ(status.getCode(), c.met ? int64_t{0} : int64_t{kStatusTimeout});
  }
}

// An error stops the poll after that evaluation and stays: from the predicate, or from a condition
// the poller does not know.
TEST_F(PollerTest, ErrorsStopThePollAndStay) {
  const tSleepPrecisePoller poller(10, 10, kStatusHardwareFault);
  {
    FakeRegister reg([](size_t, tStatus& status) {
      status.setCode(kStatusResourceNotFound, "qx9713k", "test", 1);
      return false;
    });
    tStatus status;
    poller.poll(reg, &FakeRegister::read, 1u, 1u, 50000, true, tSleepPrecisePoller::kConditionEqualsExpected, status);
    EXPECT_EQ(status.getCode(), kStatusResourceNotFound);
    EXPECT_EQ(reg.times.size(), 1u);
  }
  {
    FakeRegister reg = always(true);
    tExtendedStatus status;
    poller.poll(reg, &FakeRegister::read, 1u, 1u, 50000, true, static_cast<tSleepPrecisePoller::PollCondition>(7),
                status);
    EXPECT_EQ(status.getCode(), kStatusInvalidParameter);
    EXPECT_EQ(status.getLine(), atut::kPollerConditionLine);
    EXPECT_EQ(reg.times.size(), 1u);
  }
  {
    // An error coming in: nothing is evaluated.
    FakeRegister reg = always(true);
    tStatus status;
    status.setCode(-1, "test", "test", 1);
    poller.poll(reg, &FakeRegister::read, 1u, 1u, 50000, true, tSleepPrecisePoller::kConditionEqualsExpected, status);
    EXPECT_EQ(status.getCode(), -1);
    EXPECT_TRUE(reg.times.empty());
  }
}

// Without a timeout the poll goes on however long it takes.
TEST_F(PollerTest, DisabledTimeoutWaitsForTheCondition) {
  const tSleepPrecisePoller poller(10, 10, kStatusHardwareFault);
  DerivedRegister reg([](size_t evaluation, tStatus&) {
    kalsim::clock::advanceNs(1'000'000'000); // a second per evaluation
    return evaluation == 100;
  });
  tStatus status;
  poller.poll(reg, &DerivedRegister::read, 1u, 1u, 10, false, tSleepPrecisePoller::kConditionEqualsExpected, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(reg.times.size(), 100u);
}

// A time-out handler replaces the time-out code.
TEST_F(PollerTest, TimeoutHandlerIsCalledInsteadOfTheCode) {
  struct Handler : atut::PollerTimeoutHandler {
    int calls = 0;
    void onTimeout(tStatus& status) override {
      ++calls;
      status.setCode(-7, "test", "test", 1);
    }
  } handler;
  const tSpinPrecisePoller poller(0, 0, kStatusTimeout, &handler);
  FakeRegister reg = always(false);
  tStatus status;
  poller.poll(reg, &FakeRegister::read, 1u, 1u, 100, true, tSpinPrecisePoller::kConditionEqualsExpected, status);
  EXPECT_EQ(handler.calls, 1);
  EXPECT_EQ(status.getCode(), -7);
}

} // namespace
