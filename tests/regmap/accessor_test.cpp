// The bus accessor interface's defaults and block transfers, and which operations each kind of
// register class offers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "register_access/io_accessor.h"
#include "regmaps/BasicRegMap.h"
#include "support/recording_accessor.h"

namespace {

using nQXAPALS100::tStatus;
using qxtest::Access;

// Provides nothing of its own.
class BareAccessor : public qxvyr::kernel::IIoAccessor {};

// Every call gets a status of its own. A status that already holds an error makes an operation
// return early, as the second half of this test shows, so one shared status would check the first
// call and no other.
TEST(BusAccessor, OperationsNotProvidedReportIt) {
  BareAccessor bare;
  tStatus s1, s2, s3, s4, s5, s6, s7;
  EXPECT_EQ(bare.read64(0, s1), 0u);
  EXPECT_EQ(bare.read32(0, s2), 0u);
  EXPECT_EQ(bare.read16(0, s3), 0u);
  EXPECT_EQ(bare.read8(0, s4), 0u);
  bare.write32(0, 1, s5);
  uint8_t buffer[8];
  bare.readBlock(0, buffer, 8, 4, 4, s6);
  bare.writeBlock(0, buffer, 8, 4, 4, s7);
  for (tStatus* s : {&s1, &s2, &s3, &s4, &s5, &s6, &s7}) EXPECT_EQ(s->getCode(), -52002);
  EXPECT_EQ(bare.getSize(), 0u);
  EXPECT_EQ(bare.getPhysicalAddress(), 0u);
  EXPECT_FALSE(bare.supportsUserModeMemoryMapping());

  // With an error already in the status: all ones, and the status stays as it was.
  tStatus failed;
  // One failing status is shared here on purpose: -9 has to survive all five calls. The all-ones
  // result has the width of the access, so an 8-bit read gives 0xFF and a 64-bit read gives 64 one
  // bits.
  failed.setCode(-9, "x", "y", 1);
  EXPECT_EQ(bare.read64(0, failed), ~uint64_t{0});
  EXPECT_EQ(bare.read32(0, failed), 0xFFFFFFFFu);
  EXPECT_EQ(bare.read16(0, failed), 0xFFFFu);
  EXPECT_EQ(bare.read8(0, failed), 0xFFu);
  bare.write8(0, 1, failed);
  EXPECT_EQ(failed.getCode(), -9);
}

// The numbers after the buffer are the byte count, the element width and the address step. Here 8
// bytes of width 4 make two accesses, at 0x100 and 0x100 + 8. The step spreads bus addresses
// alone; the elements lie packed in the buffer.
TEST(BusAccessor, BlockTransfersOneAccessPerElement) {
  qxtest::RecordingAccessor bus;
  bus.poke(0x100, 0x11223344);
  bus.poke(0x108, 0x55667788);
  uint8_t buffer[8] = {};
  tStatus status;
  bus.readBlock(0x100, buffer, 8, 4, 8, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(bus.log(), (std::vector<Access>{qxtest::read32(0x100, 0x11223344), qxtest::read32(0x108, 0x55667788)}));
  uint32_t words[2];
  std::memcpy(words, buffer, 8);
  EXPECT_EQ(words[0], 0x11223344u);
  EXPECT_EQ(words[1], 0x55667788u);

  bus.clearLog();
  const uint8_t bytes[4] = {1, 2, 3, 4};
  bus.writeBlock(0x40, bytes, 4, 2, 0x10, status);
  // Buffer bytes go out in little-endian order: 1 and 2 form 0x0201 at 0x40, 3 and 4 form 0x0403
  // at 0x40 + 0x10.
  EXPECT_EQ(bus.log(), (std::vector<Access>{{Access::Write16, 0x40, 0x0201}, {Access::Write16, 0x50, 0x0403}}));
  tStatus odd;
  // No access is 3 bytes wide, and 4 bytes do not divide into elements of 3.
  bus.writeBlock(0x40, bytes, 4, 3, 3, odd);
  EXPECT_EQ(odd.getCode(), -52003);
  // A failing element stops the transfer.
  bus.clearLog();
  // Two elements are asked for, yet the log ends with one entry: the failed access is itself
  // logged and the second is not tried.
  bus.failNth(1);
  tStatus failing;
  bus.readBlock(0x100, buffer, 8, 4, 4, failing);
  EXPECT_EQ(failing.getCode(), qxtest::RecordingCore::kDefaultFailure);
  EXPECT_EQ(bus.log().size(), 1u);
}

// Which operations a register class offers follows its kind.
using tMap = nBasicRegMap::tBasicRegMap;
// The requires expression depends on R, so a missing method makes the constant false instead of
// stopping the build. That is what lets the assertions below check that an operation is absent.
template <class R>
constexpr bool kHasFlush = requires(R r, tStatus s) { r.flush(s, false); };
template <class R>
constexpr bool kHasRefresh = requires(R r, tStatus s) { r.refresh(s); };
template <class R>
constexpr bool kHasReadRegister = requires(R r, tStatus s) { r.readRegister(s); };
template <class R>
constexpr bool kHasWriteRegister = requires(R r, tStatus s) { r.writeRegister(0, s, false); };
template <class R>
constexpr bool kHasGetRegister = requires(R r) { r.getRegister(); };

static_assert(kHasFlush<tMap::tControl> && kHasRefresh<tMap::tControl>);                 // RW
static_assert(!kHasFlush<tMap::tStatusReg> && kHasRefresh<tMap::tStatusReg>);            // R
static_assert(!kHasWriteRegister<tMap::tStatusReg>);
static_assert(kHasFlush<tMap::tWriteOnly> && !kHasRefresh<tMap::tWriteOnly>);            // W
static_assert(!kHasReadRegister<tMap::tWriteOnly>);
static_assert(!kHasFlush<tMap::tDirect> && !kHasRefresh<tMap::tDirect>);                 // shadowless
// A shadowless register can be read and written on the bus but holds no value, so there is nothing
// for getRegister to return.
static_assert(kHasReadRegister<tMap::tDirect> && kHasWriteRegister<tMap::tDirect> && !kHasGetRegister<tMap::tDirect>);
template <class R>
constexpr bool kHasWriteReady = requires(R r, tStatus s) { r.writeReady(true, s, false); };
template <class R>
constexpr bool kHasReadLow = requires(R r, tStatus s) { r.readLow(s); };
static_assert(!kHasWriteReady<tMap::tStatusReg> && !kHasReadLow<tMap::tWriteOnly>);
// same_as also rejects types that merely convert. The write-only class still offers a getter,
// because that works on the shadow and not on the bus.
static_assert(requires(tMap::tWriteOnly r) { { r.getLow() } -> std::same_as<uint16_t>; });
static_assert(requires(tMap::tControl r) { { r.getEnable() } -> std::same_as<bool>; });
// The generated classes are no larger than the record they stand on. A data member that enlarges
// one breaks the build here.
static_assert(sizeof(tMap::tControl) == sizeof(arm::tRecord32));
static_assert(sizeof(tMap::tPulsed) == sizeof(arm::tRecord32Pending));
static_assert(sizeof(tMap::tCounter) == sizeof(arm::tRecord64));
static_assert(sizeof(tMap::tDirect) == sizeof(arm::tRecordDirect));

} // namespace
