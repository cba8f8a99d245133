// The JESD204 link bring-up on a recording accessor whose reads add the status bits a healthy board
// reports: the whole sequence as it goes out, the reset loops and link polls with their time
// bounds, the checks that fail it and what each leaves untouched.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kalsim/kalsim.h"
#include "primitive_framework/jesd_initialization.h"
#include "support/platform_fixture.h"
#include "support/recording_accessor.h"

namespace {

using nQXAPALS100::tStatus;
using qxtest::Access;
using qxtest::read32;
using qxtest::write32;
using Accesses = std::vector<Access>;

constexpr uint64_t kJesdMs = 1000000;
constexpr uint32_t kCore = 0x10000;
constexpr uint32_t kLmk = 0x11000;
constexpr uint32_t kJesd = 0x12000;
constexpr uint32_t kDac = 0x14000;
constexpr int64_t kLinkDown = -1074098153;

Access jW(uint32_t offset, uint64_t v) { return write32(kJesd + offset, v); }
Access jR(uint32_t offset, uint64_t v) { return read32(kJesd + offset, v); }
Access cW(uint32_t offset, uint64_t v) { return write32(kCore + offset, v); }
Access cR(uint32_t offset, uint64_t v) { return read32(kCore + offset, v); }
Access lW(uint32_t chip, uint64_t v) { return write32(kLmk + 4 * chip, v); }
Access lR(uint32_t chip, uint64_t v) { return read32(kLmk + 4 * chip, v); }
Access dW(uint32_t chip, uint64_t v) { return write32(kDac + 4 * chip, v); }
Access dR(uint32_t chip, uint64_t v) { return read32(kDac + 4 * chip, v); }

// Stores what is written without its pulse bits; reads add the bits set for the address and drop
// the ones cleared.
class StatusBits : public qxtest::RecordingAccessor {
public:
  uint32_t read32(uint32_t offset, tStatus& status) override {
    auto set = setOnRead.find(offset);
    auto clear = clearOnRead.find(offset);
    if (set != setOnRead.end() || clear != clearOnRead.end()) {
      uint64_t v = peek(offset);
      if (set != setOnRead.end()) v |= set->second;
      if (clear != clearOnRead.end()) v &= ~uint64_t{clear->second};
      poke(offset, v);
    }
    return RecordingAccessor::read32(offset, status);
  }
  void write32(uint32_t offset, uint32_t value, tStatus& status) override {
    RecordingAccessor::write32(offset, value, status);
    auto pulse = pulses.find(offset);
    if (pulse != pulses.end()) poke(offset, value & ~pulse->second);
  }
  std::map<uint32_t, uint32_t> setOnRead;
  std::map<uint32_t, uint32_t> clearOnRead;
  std::map<uint32_t, uint32_t> pulses{
      {kJesd + 0x60, 0x3}, {kJesd + 0x6C, 1u << 30}, {kCore + 0x24, 1u << 11}};
};

// Records its calls at their place in the bus log.
class FakeAdc : public cbak::iAdcJesdInterface {
public:
  explicit FakeAdc(StatusBits& bus) : bus_(bus) {}
  void armSysrefCapture(tStatus& status, bool force) override { calls.push_back({"arm", bus_.log().size(), force, status.isFatal()}); }
  void disarmSysrefCapture(tStatus& status, bool force) override {
    calls.push_back({"disarm", bus_.log().size(), force, status.isFatal()});
  }
  struct Call {
    std::string name;
    size_t at;
    bool force;
    bool failed;
  };
  std::vector<Call> calls;

private:
  StatusBits& bus_;
};

class Jesd : public qxtest::VirtualTimeTest {
protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    healthy();
  }
  // What a board with both links coming up reports.
  void healthy() {
    bus.setOnRead = {{kCore + 0x24, 1u << 19}, {kJesd + 0x20, 0xFu << 16}, {kJesd + 0x24, 0xFu << 16},
                     {kJesd + 0x60, 1u << 10}, {kJesd + 0x40, 0x1C}};
  }
  cbak::JesdInitialization make(const cbak::JesdConfiguration& c = cbak::boardJesdConfiguration(),
                                uint8_t high = 5, uint8_t low = 9) {
    return cbak::JesdInitialization(c, jesd, dac, lmk, core, adc, high, low);
  }
  int64_t run(cbak::JesdInitialization& j) {
    tStatus status;
    start = kalsim::clock::peekNs();
    j.initialize(status);
    elapsed = kalsim::clock::peekNs() - start;
    return status.getCode();
  }
  bool touched(uint32_t address) const {
    for (const Access& a : bus.log()) {
      if (a.address == address) return true;
    }
    return false;
  }

  StatusBits bus;
  FakeAdc adc{bus};
  nCoreBasebandRegMap::tCoreBasebandRegMap core{&bus, kCore, 0, 0xFFFFFFFF};
  nLmk04828RegMap::tLmk04828RegMap lmk{&bus, kLmk, 0, 0xFFFFFFFF};
  nJesdMgtControlRegMap::tJesdMgtControlRegMap jesd{&bus, kJesd, 0, 0xFFFFFFFF};
  nDac38j84RegMap::tDac38j84RegMap dac{&bus, kDac, 0, 0xFFFFFFFF};
  uint64_t start = 0;
  uint64_t elapsed = 0;
};

// The healthy sequence with capture high 5 and low 9 and the board's configuration.
Accesses healthyTrace() {
  return {
      dW(74, 0x0), jR(0x0C, 0), jW(0x0C, 0xFFFF000E), jW(0x60, 0x2), jR(0x60, 0x400),      // 1-3
      cW(0x28, 0x1000), cW(0x28, 0x2000), cR(0x28, 0x2000),                                // 5
      cW(0x24, 0x800), cR(0x24, 0x80000),                                                  // 7
      jW(0x78, 0xFF000080), jW(0x40, 0x2), jW(0x64, 0x01070000),                           // 8-10
      jW(0x20, 0x10), jW(0x20, 0x20), jR(0x20, 0xF0020), jW(0x64, 0x00070000),             // 11
      jW(0x24, 0x10), jW(0x24, 0x20), jR(0x24, 0xF0020),                                   // 12
      jW(0x60, 0x1001), jR(0x60, 0x1400),                                                  // 13
      // SYSREF alignment
      lW(0x143, 0x50), lW(0x139, 0x2), lW(0x13E, 0x0), lW(0x126, 0x0), lW(0x10E, 0x0), lW(0x106, 0x0),
      lW(0x143, 0x52), lR(0x143, 0x52),
      dW(92, 0x1), dW(74, 0x1), dR(74, 0x1), jW(0x78, 0x02050900), jR(0x78, 0x02050900),
      jW(0x6C, 0x80020007), jR(0x6C, 0x80020007), jW(0x6C, 0xC0020007), jR(0x6C, 0x80020007),
      dW(92, 0x0), dR(92, 0x0),
      lW(0x106, 0x3), lW(0x10E, 0x3), lW(0x126, 0x3), lW(0x12E, 0x3), lW(0x136, 0x3), lR(0x136, 0x3),
      // 16-22
      jW(0x40, 0x0), jR(0x40, 0x1C), jR(0x60, 0x1400),
      dW(108, 0), dW(100, 0), dW(101, 0), dW(102, 0), dW(103, 0), dW(104, 0), dW(105, 0), dW(106, 0), dW(107, 0),
      dR(107, 0), jW(0x60, 0x2400), jR(0x60, 0x2400),
      dR(104, 0), dR(105, 0), dR(106, 0), dR(107, 0), jR(0x40, 0x1C),
      jR(0x6C, 0x80020007),
  };
}

TEST_F(Jesd, HealthyBoardTraceWithNineteenMsOfPauses) {
  cbak::JesdInitialization j = make();
  EXPECT_EQ(run(j), 0);
  EXPECT_EQ(bus.log(), healthyTrace());
  // 1 + 5 + 2 + 2 + 3 + 5 + 1 ms of pauses, all spun.
  EXPECT_GE(elapsed, 19 * kJesdMs);
  EXPECT_LT(elapsed, 20 * kJesdMs);
  EXPECT_EQ(kalsim::clock::sleepCount(), 0u);
  // The ADC armed after the LMK04828's sync parameters are read back, disarmed before the outputs.
  ASSERT_EQ(adc.calls.size(), 2u);
  EXPECT_EQ(adc.calls[0].name, "arm");
  EXPECT_EQ(adc.calls[0].at, 30u);
  EXPECT_TRUE(adc.calls[0].force);
  EXPECT_EQ(adc.calls[1].name, "disarm");
  EXPECT_EQ(adc.calls[1].at, 41u);
  // Again: every register again in the same order (the shadows now hold what was read), the
  // pulses included.
  const Accesses first = bus.log();
  bus.clearLog();
  EXPECT_EQ(run(j), 0);
  const Accesses again = bus.log();
  ASSERT_EQ(again.size(), first.size());
  for (size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(again[i].address, first[i].address) << i;
    EXPECT_EQ(again[i].kind, first[i].kind) << i;
  }
  EXPECT_EQ(again[3].value & 0x2, 0x2u);           // transmitter reset pulse
  EXPECT_EQ(again[8].value & 0x800, 0x800u);       // clocking-status pulse
  EXPECT_EQ(again[20].value & 0x3, 0x1u);          // transmitter start
  size_t syncs = 0;
  for (const Access& a : again) syncs += a == jW(0x6C, 0xC0020007) ? 1 : 0;
  EXPECT_EQ(syncs, 1u);                            // SYNC request
}

TEST_F(Jesd, CaptureFieldsAreCutToTheirWidths) {
  cbak::JesdConfiguration c = cbak::boardJesdConfiguration();
  c.sysrefCaptureTop = 0x12;
  cbak::JesdInitialization j = make(c, 0x25, 0xE3);
  EXPECT_EQ(run(j), 0);
  bool found = false;
  for (const Access& a : bus.writes()) found = found || a == jW(0x78, 0x02050300);
  EXPECT_TRUE(found);
}

TEST_F(Jesd, LaneMasksAndLaneChecks) {
  struct Case {
    const char* name;
    uint8_t txMask;
    uint32_t txReads;   // lanes reporting done
    uint8_t check;      // laneCheckEnable for lanes 4-7
    uint32_t lane;      // lane with an error word
    int64_t code;
    size_t laneReads;   // reads of lane-error registers in step 21
  };
  const Case cases[] = {
      {"mask 0: any value", 0x00, 0x0, 1, 0, 0, 4},
      {"lanes outside the mask report anything", 0x0F, 0x0F, 1, 0, 0, 4},
      {"a lane of the mask missing", 0x0F, 0xF7, 1, 0, kLinkDown, 0},
      {"no lane checked: no read, no failure", 0x0F, 0x0F, 0, 5, 0, 0},
      {"error on an unchecked lane ignored", 0x0F, 0x0F, 1, 2, 0, 4},
      {"error on a checked lane", 0x0F, 0x0F, 1, 6, kLinkDown, 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    kalsim::reset();
    kalsim::clock::setMode(kalsim::TimeMode::Virtual);
    bus.clearLog();
    healthy();
    bus.setOnRead[kJesd + 0x20] = k.txReads << 16;
    bus.clearOnRead[kJesd + 0x20] = ~(k.txReads << 16) & 0xFFFF0000u;
    if (k.lane != 0) bus.setOnRead[kDac + 4 * (100 + k.lane)] = 1u << 9;
    cbak::JesdConfiguration c = cbak::boardJesdConfiguration();
    c.txLaneMask = k.txMask;
    for (unsigned lane = 4; lane < 8; ++lane) c.laneCheckEnable[lane] = k.check;
    cbak::JesdInitialization j = make(c);
    EXPECT_EQ(run(j), k.code);
    size_t laneReads = 0;
    size_t resetTries = 0;
    const Accesses log = bus.log();
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i] == jW(0x20, 0x10)) ++resetTries;
      // Step 21's reads follow the 0x2400 read-back of the transmitter control.
      if (i > 0 && log[i].kind == Access::Read32 && log[i].address >= kDac + 400 && log[i].address < kDac + 432) {
        bool afterSwitch = false;
        for (size_t k2 = 0; k2 < i; ++k2) afterSwitch = afterSwitch || log[k2] == jW(0x60, 0x2400);
        if (afterSwitch && !(log[i - 1] == dW(107, 0))) ++laneReads;
      }
    }
    EXPECT_EQ(laneReads, k.laneReads);
    if (k.code == 0) {
      EXPECT_EQ(resetTries, 1u);
    }
    bus.setOnRead.erase(kDac + 4 * (100 + k.lane));
    bus.clearOnRead.clear();
  }
}

struct FailureCase {
  const char* name;
  uint32_t address;     // whose read loses its bits
  uint32_t clearBits;
  uint32_t setBits;
  uint64_t atLeastMs;
  uint64_t belowMs;
};

TEST_F(Jesd, FailuresWithTheirTimeBounds) {
  // The reset limits count 4 ms timer ticks: at least 300 ms from the loop's start.
  const FailureCase cases[] = {
      {"clocking not ready", kCore + 0x24, 1u << 19, 0, 6, 7},
      {"transmit lanes", kJesd + 0x20, 0xFFu << 16, 0, 6 + 300, 6 + 300 + 4 + 3},
      {"receive lanes", kJesd + 0x24, 0xFFu << 16, 0, 8 + 300, 8 + 300 + 4 + 3},
      // Then the later steps' pauses: 5 ms, and the receive poll's 10 ms.
      {"transmit link", kJesd + 0x60, 1u << 10, 0, 11 + 10 + 5 + 10, 11 + 11 + 5 + 12 + 1},
      {"receiver error bit 21", kJesd + 0x40, 0, 1u << 21, 18 + 10, 18 + 12},
      {"receiver not linked", kJesd + 0x40, 1u << 3, 0, 18 + 10, 18 + 12},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    kalsim::reset();
    kalsim::clock::setMode(kalsim::TimeMode::Virtual);
    bus.clearLog();
    healthy();
    bus.clearOnRead.clear();
    if (c.clearBits != 0) {
      bus.setOnRead[c.address] &= ~c.clearBits;
      bus.clearOnRead[c.address] = c.clearBits;
    }
    if (c.setBits != 0) bus.setOnRead[c.address] |= c.setBits;
    cbak::JesdInitialization j = make();
    EXPECT_EQ(run(j), kLinkDown);
    EXPECT_GE(elapsed, c.atLeastMs * kJesdMs);
    EXPECT_LT(elapsed, c.belowMs * kJesdMs);
    EXPECT_EQ(kalsim::clock::sleepCount(), 0u);
    if (c.address == kCore + 0x24) {
      // Nothing after the check: capture, resets and the LMK04828 untouched.
      EXPECT_EQ(bus.log().back(), cR(0x24, 0));
      EXPECT_FALSE(touched(kJesd + 0x78));
      EXPECT_FALSE(touched(kJesd + 0x20));
      EXPECT_FALSE(touched(kJesd + 0x24));
      EXPECT_FALSE(touched(kLmk + 4 * 0x143));
      EXPECT_TRUE(adc.calls.empty());
    }
    if (c.address == kJesd + 0x20) {
      // Transmit lanes out of electrical idle before the failure, receive resets untouched.
      EXPECT_EQ(bus.writes().back(), jW(0x64, 0x00070000));
      EXPECT_FALSE(touched(kJesd + 0x24));
    }
    bus.clearOnRead.clear();
    adc.calls.clear();
  }
}

} // namespace
