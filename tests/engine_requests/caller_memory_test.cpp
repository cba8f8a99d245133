// Caller memory the engine families copy in: paths of the three binds and the data-path message
// array. Too much, memory that cannot be allocated and memory that cannot be read each end the
// request with its code, nothing bound and nothing sent.
#include <gtest/gtest.h>

#include "engine_requests/engine_device.h"

namespace {

using namespace engreq;

// 16 MiB of path elements, and one more.
constexpr uint32_t kPastTheCap = (16u << 20) / 4 + 1;

enum class Fault { None, PastTheCap, NullAddress, Allocation, Copy };

class CallerMemoryTest : public EngineRequestTest {
public:
  // Arms the fault for the next request; returns the address and count to send.
  std::pair<uint64_t, uint32_t> arm(Fault fault, uint64_t address, uint32_t count) {
    switch (fault) {
      case Fault::None: break;
      case Fault::PastTheCap: return {address, kPastTheCap};
      case Fault::NullAddress: return {0, count};
      case Fault::Allocation: kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 1); break;
      case Fault::Copy: kalsim::faults::failNth(kalsim::FaultPoint::CopyFromCaller, 2); break;
    }
    return {address, count};
  }
};

struct Case {
  const char* name;
  Fault fault;
  int64_t code;  // 0: any error
};
const Case kCases[] = {
    {"past the copy cap", Fault::PastTheCap, kInvalid},
    {"null address", Fault::NullAddress, 0},
    {"allocation fails", Fault::Allocation, -52000},
    {"copy fails", Fault::Copy, 0},
};

TEST_F(CallerMemoryTest, ABindThatCannotReadItsPathLeavesTheSessionUnbound) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Trigger and Zelk binds held before are dropped; a timer bind is only ever made once.
    ASSERT_EQ(bind<req::trig_setSessionContext>(kTrigSetSessionContext, kGenTriggers), 0);
    ASSERT_EQ(bind<req::zelksync_setSessionContext>(kZelkSetSessionContext, kGenEngine), 0);
    struct Bind {
      uint32_t code;
      int64_t (*send)(CallerMemoryTest&, uint64_t, uint32_t);
    };
    const Bind binds[] = {
        {kTrigSetSessionContext,
         [](CallerMemoryTest& t, uint64_t address, uint32_t count) {
           req::trig_setSessionContext::Request r{};
           r.path = address;
           r.pathCount = count;
           return int64_t{t.send<req::trig_setSessionContext>(kTrigSetSessionContext, r).status};
         }},
        {kTimerSetContext,
         [](CallerMemoryTest& t, uint64_t address, uint32_t count) {
           req::timer_setContext::Request r{};
           r.path = address;
           r.pathCount = count;
           return int64_t{t.send<req::timer_setContext>(kTimerSetContext, r).status};
         }},
        {kZelkSetSessionContext,
         [](CallerMemoryTest& t, uint64_t address, uint32_t count) {
           req::zelksync_setSessionContext::Request r{};
           r.path = address;
           r.pathCount = count;
           return int64_t{t.send<req::zelksync_setSessionContext>(kZelkSetSessionContext, r).status};
         }},
    };
    for (const Bind& b : binds) {
      SCOPED_TRACE(testing::Message() << std::hex << b.code);
      const CallerPath& path = b.code == kTimerSetContext ? kTimerEvents : kGenEngine;
      const auto [address, count] = arm(c.fault, path.address(), path.count());
      const int64_t code = b.send(*this, address, count);
      kalsim::faults::clearAll();
      if (c.code != 0) {
        EXPECT_EQ(code, c.code);
      } else {
        EXPECT_LT(code, 0);
      }
    }
    EXPECT_EQ(session->triggerSession, nullptr);
    EXPECT_EQ(session->timerSession, nullptr);
    EXPECT_EQ(session->zelkSyncContext, nullptr);
    EXPECT_TRUE(ops().empty());
  }
}

TEST_F(CallerMemoryTest, MessagesThatCannotBeReadAreNotRun) {
  const uint32_t messages[] = {4};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto [address, count] = arm(c.fault, reinterpret_cast<uint64_t>(messages), 1);
    req::datapath_sendMessages::Request r{};
    r.subsystem = 0;
    r.messages = address;
    r.count = count;
    const int64_t code = send<req::datapath_sendMessages>(0x0020461E, r).status;
    kalsim::faults::clearAll();
    if (c.code != 0) {
      EXPECT_EQ(code, c.fault == Fault::NullAddress ? kInvalid : c.code);
    } else {
      EXPECT_LT(code, 0);
    }
    EXPECT_TRUE(ops().empty());
  }
}

} // namespace
