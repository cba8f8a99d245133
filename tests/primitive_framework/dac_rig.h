// The DAC38J84 primitive over a recording accessor on virtual time: the DAC at 0x14000, its
// transmit interface at 0x16000, the core-baseband map at 0x10000, a reservation manager.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "clock_rig.h"
#include "primitive_framework/dac38j84_primitive.h"
#include "support/platform_fixture.h"
#include "support/recording_accessor.h"

namespace dacrig {

using nQXAPALS100::tStatus;

// Puts the core, DAC and transmit register maps on one recording accessor, so their accesses land
// in a single log in the order they were issued. SetUp() creates the primitive through build(),
// which a test can call again for another configuration or identity. The small helpers build the
// accesses that a test expects to find in that log.
constexpr uint32_t kDac = 0x14000;
constexpr uint32_t kTx = 0x16000;
constexpr uint32_t kDacControl = kTx + 0x20;
constexpr uint32_t kDataControl = kTx + 0x30;
// The core block is the clock rig's.
using clockrig::kClockingStatus;
using clockrig::kCore;

// DAC registers are numbered by 32-bit word, so register 108 is at 0x14000 + 4 * 108 = 0x141B0.
// The transmit helpers take byte offsets instead.
inline qxtest::Access dacW(uint32_t chip, uint64_t value) { return qxtest::write32(kDac + 4 * chip, value); }
inline qxtest::Access dacR(uint32_t chip, uint64_t value) { return qxtest::read32(kDac + 4 * chip, value); }
inline qxtest::Access txW(uint32_t offset, uint64_t value) { return qxtest::write32(kTx + offset, value); }
inline qxtest::Access txR(uint32_t offset, uint64_t value) { return qxtest::read32(kTx + offset, value); }

class DacOnRecorder : public qxtest::VirtualTimeTest {
protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    build();
  }
  void TearDown() override {
    dac.reset();
    VirtualTimeTest::TearDown();
  }
  void build(const cbak::Dac38j84Configuration& configuration = cbak::boardDac38j84Configuration(),
             uint8_t identityHigh = 1, uint8_t identityLow = 2) {
    // The old primitive goes first so that its policy leaves the shared reservation manager before
    // the new one registers; a plain assignment would overlap the two.
    dac.reset();
    tStatus status;
    dac = std::make_unique<cbak::Dac38j84Primitive>(configuration, core, dacMap, tx, identityHigh, identityLow,
                                                    reservations.manager, status);
    ASSERT_EQ(status.getCode(), 0);
  }
  qxtest::RecordingAccessor bus;
  nCoreBasebandRegMap::tCoreBasebandRegMap core{&bus, kCore, 0, 0xFFFFFFFF};
  nDac38j84RegMap::tDac38j84RegMap dacMap{&bus, kDac, 0, 0xFFFFFFFF};
  nTxBasebandRegMap::tTxBasebandRegMap tx{&bus, kTx, 0, 0xFFFFFFFF};
  clockrig::Reservations reservations;
  std::unique_ptr<cbak::Dac38j84Primitive> dac;
};

} // namespace dacrig
