// What FPGA sessions hold on the device's FPGA object across the device's transitions: the claims of
// a session that a transition made invalid while the object stayed go back at its close (and only
// to that object), and the peer-to-peer endpoints of a personality go when another image replaces
// it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "fpga_claims.h"
#include "kalsim/kalsim.h"
#include "kalsim/stream.h"

namespace {

using nQX9713K000::nQXAPAL000::tEventDescriptor;
using tStatus = nQXAPALS100::tStatus;
namespace claimsops = nQX9713K000::nRequests;

constexpr int32_t kStaleSession = -1074097799;
constexpr int32_t kNoEndpoint = -52005;

class ClaimsTest : public qxtest::FpgaClaimsTest {
protected:
  // Platform states as transition targets; mode 1 quiesces with the gate closed.
  bool transition(uint32_t target) {
    tStatus status;
    return device->transitionTo(tEventDescriptor(), target, 1, false, status);
  }
  int32_t reset() {
    tStatus status;
    device->resetDevice(status);
    return static_cast<int32_t>(status.getCode());
  }
  // A shutdown (cause bit 4) and its recovery on the shutdown thread, waited for in real time.
  bool shutDown() {
    const uint32_t starts = device->getStartCount();
    board->reload().injectShutdown(0x10);
    for (int i = 0; i < 20000; ++i) {
      if (device->getStartCount() == starts + 2 && device->getIOGate() == 2) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  uint32_t endpointId(kalsim::user::File& file, uint32_t fifo, int32_t& status) {
    claimsops::qxvyr_getP2PEndpointId::Response response;
    status = send<claimsops::qxvyr_getP2PEndpointId>(file, {fifo, 0}, response);
    return response.endpointId;
  }
};

// The transitions that keep the FPGA object (a power cycle, closed back in service or while the
// device is powered down) and two that replace it (a reset, a stop and a start). A session that
// configured a personality, set a FIFO buffer and reserved an IRQ wait node is stale afterwards
// either way. Where the object stayed, its close gives everything back, so another personality
// opens; where the object was replaced, its close must not give back on the new object what a
// session of the new one claimed.
TEST_F(ClaimsTest, AnInvalidSessionGivesBackItsClaimsWhereTheFpgaObjectStayed) {
  enum class Kind { PowerCycle, PowerCycleClosedWhileDown, Reset, Restart };
  struct Case {
    const char* name;
    Kind kind;
    bool keepsObject;
  };
  const Case cases[] = {
      {"power cycle", Kind::PowerCycle, true},
      {"power cycle, closed while powered down", Kind::PowerCycleClosedWhileDown, true},
      {"reset", Kind::Reset, false},
      {"stop and start", Kind::Restart, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(add(), 0);
    auto early = std::make_unique<kalsim::user::File>();
    ASSERT_EQ(early->open(kFpgaInterface), 0);
    ASSERT_EQ(claim(*early), 0);
    expectClaimed();
    const void* object = device->getFpga();

    switch (c.kind) {
    case Kind::PowerCycle:
      ASSERT_TRUE(transition(3));
      ASSERT_TRUE(transition(1));
      break;
    case Kind::PowerCycleClosedWhileDown:
      ASSERT_TRUE(transition(3));
      early.reset();
      ASSERT_TRUE(transition(1));
      break;
    case Kind::Reset:
      ASSERT_EQ(reset(), 0);
      break;
    case Kind::Restart:
      ASSERT_TRUE(transition(0));
      ASSERT_TRUE(transition(1));
      break;
    }
    if (c.keepsObject) {
      EXPECT_EQ(device->getFpga(), object);
    }
    if (early) {
      EXPECT_EQ(send<claimsops::qxvyr_read32>(*early, {0x2010, 0}), kStaleSession);
    }

    kalsim::user::File later;
    ASSERT_EQ(later.open(kFpgaInterface), 0);
    if (c.keepsObject) {
      early.reset();
      expectNothingClaimed();
      EXPECT_EQ(configureOther(later), 0);
    } else {
      // The new object's claims are the later session's alone.
      ASSERT_EQ(claim(later), 0);
      early.reset();
      expectClaimed();
    }
    later.close();
    expectNothingClaimed();
    remove();
  }
}

// The close of a session that a power cycle made invalid, on its own thread, against a reset that
// replaces the FPGA object: the close gives back on the object before it goes, or finds it gone and
// gives back nothing; either way the new object holds nothing, and another personality opens.
TEST_F(ClaimsTest, AnInvalidSessionsCloseAgainstAReset) {
  ASSERT_EQ(add(), 0);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    kalsim::user::File early;
    ASSERT_EQ(early.open(kFpgaInterface), 0);
    ASSERT_EQ(claim(early), 0);
    ASSERT_TRUE(transition(3));
    ASSERT_TRUE(transition(1));
    std::thread closing([&] { early.close(); });
    EXPECT_EQ(reset(), 0);
    closing.join();
    expectNothingClaimed();
    kalsim::user::File other;
    ASSERT_EQ(other.open(kFpgaInterface), 0);
    EXPECT_EQ(configureOther(other), 0);
    other.close();
    expectNothingClaimed();
  }
}

// A personality with peer-to-peer FIFOs beside the default ones (a source on FIFO 4, a sink on FIFO
// 5 with 64 KiB of the soft window) registers both endpoints with the stream kernel. Whatever
// replaces its image (a reset, a shutdown's recovery, a power-down's reprogramming from flash)
// takes them away: none is registered afterwards, and a session without a personality gets no
// identifier for either FIFO.
TEST_F(ClaimsTest, TheEndpointsOfAReplacedPersonalityGo) {
  enum class Kind { Reset, Recovery, PowerCycle };
  struct Case {
    const char* name;
    Kind kind;
  };
  const Case cases[] = {{"reset", Kind::Reset}, {"recovery", Kind::Recovery}, {"power cycle", Kind::PowerCycle}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(add(), 0);
    std::vector<uint32_t> identifiers;
    {
      kalsim::user::File configured;
      ASSERT_EQ(configured.open(kFpgaInterface), 0);
      qxtest::PersonalityDescription personality;
      personality.fifos.push_back({4, 3, 0x4000});
      personality.fifos.push_back({5, 2, 0x4080, 0x90000, 0x10000});
      ASSERT_EQ(configure(configured, personality), 0);
      for (uint32_t fifo : {4u, 5u}) {
        int32_t status = 1;
        identifiers.push_back(endpointId(configured, fifo, status));
        ASSERT_EQ(status, 0);
        EXPECT_TRUE(kalsim::stream::findEndpoint(identifiers.back()).has_value()) << fifo;
      }
    }

    switch (c.kind) {
    case Kind::Reset:
      ASSERT_EQ(reset(), 0);
      break;
    case Kind::Recovery:
      ASSERT_TRUE(shutDown());
      break;
    case Kind::PowerCycle:
      ASSERT_TRUE(transition(3));
      ASSERT_TRUE(transition(1));
      break;
    }
    EXPECT_TRUE(kalsim::stream::endpoints().empty());
    for (uint32_t id : identifiers) EXPECT_FALSE(kalsim::stream::findEndpoint(id).has_value()) << id;
    kalsim::user::File fresh;
    ASSERT_EQ(fresh.open(kFpgaInterface), 0);
    for (uint32_t fifo : {4u, 5u}) {
      int32_t status = 0;
      endpointId(fresh, fifo, status);
      // After a recovery the session carries the shutdown code until a reset.
      EXPECT_EQ(status, c.kind == Kind::Recovery ? -63171 : kNoEndpoint) << fifo;
    }
    fresh.close();
    remove();
  }
}

} // namespace
