// Behaviour of the basecard leaf maps where their registers are special: pulse bits held pending and
// pulse bits kept in the shadow, field identifiers that name a whole register, read and write sides
// at one offset, registers outside a narrowed window, 64-bit registers and failed accesses.
#include <gtest/gtest.h>

#include <vector>

#include "regmaps/AlteraMax5UfmRegMap.h"
#include "regmaps/AuxDacControl.h"
#include "regmaps/AuxInterfaceRegMap.h"
#include "regmaps/BbPowerControl.h"
#include "regmaps/BusExpansionRegMap.h"
#include "regmaps/CoreBasebandRegMap.h"
#include "regmaps/EndpointRequiredRegs.h"
#include "regmaps/G18SeriesFlashRegMap.h"
#include "regmaps/InstructionFifoRegMap.h"
#include "regmaps/InterruptStatusRegMap.h"
#include "regmaps/PrivateRegMap.h"
#include "regmaps/QXBaseRegMap.h"
#include "regmaps/RegBusTriggerRegMap.h"
#include "regmaps/RegPortInterfaceRegMap.h"
#include "regmaps/TriggerRoutingControl.h"
#include "support/regmap_checks.h"

namespace {

using nQXAPALS100::tStatus;
using qxtest::Access;
using qxtest::read32;
using qxtest::read64;
using qxtest::write32;
using qxtest::write64;

constexpr uint32_t kBase = 0x10000;
constexpr int64_t kInvalid = -52005;
constexpr int64_t kNotPresent = -52006;
constexpr int64_t kNotProvided = -52002;
constexpr int64_t kFail = qxtest::RecordingCore::kDefaultFailure;

// A map on a recording bus at kBase with a full window, and its operations returning status codes.
template <class Map>
using Fixture = qxtest::MapOnBus<Map, kBase>;

// ---- Core baseband -----------------------------------------------------------------------------

TEST(CoreBasebandMap, ClockingStatusPulseIsHeldPendingAndSentOnce) {
  Fixture<nCoreBasebandRegMap::tCoreBasebandRegMap> f;
  auto& reg = f.map.clockingStatus;
  EXPECT_EQ(f.set(0x34000024, 0), 0);  // to 0 on a clean register: nothing
  EXPECT_FALSE(reg.dirty);
  EXPECT_EQ(f.set(0x34000024, 1), 0);
  EXPECT_EQ(reg.shadow, 0u);
  EXPECT_EQ(reg.pending, 0x800u);
  EXPECT_TRUE(reg.dirty);
  EXPECT_EQ(f.get(0x34000024), 0u);
  EXPECT_EQ(f.set(0x34000024, 0), 0);  // does not withdraw the pending pulse
  EXPECT_EQ(f.set(0x02000024, 1), 0);  // bit 16 joins it
  EXPECT_EQ(f.flush(0x24), 0);
  EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write32(kBase + 0x24, 0x10800)}));
  EXPECT_EQ(reg.shadow, 0x10000u);
  EXPECT_EQ(reg.pending, 0u);
  EXPECT_EQ(f.flush(0x24), 0);  // clean: nothing
  EXPECT_EQ(f.bus.writes().size(), 1u);
  // write of the pulse field always writes, with the other bits from the shadow.
  EXPECT_EQ(f.write(0x34000024, 1), 0);
  EXPECT_EQ(f.bus.writes().back(), write32(kBase + 0x24, 0x10800));
  EXPECT_EQ(f.get(0x34000024), 0u);
}

TEST(CoreBasebandMap, IdentifiersOfFieldsAndWholeRegisters) {
  Fixture<nCoreBasebandRegMap::tCoreBasebandRegMap> f;
  struct Case {
    uint32_t writeId;
    uint64_t value;
    uint32_t offset;
    uint32_t shadow;
  } cases[] = {
      {0x04000030, 0x1FF, 0x30, 0xFF00},         // bits 15:8 take the low 8 bits
      {0x3E000088, 2, 0x88, 0x80000000},         // a one-bit field takes any nonzero value as 1
      {0x02000088, 0x3F, 0x88, 0x801F0000},      // bits 20:16 take 0x1F
      {0x80, 0x1234, 0x80, 0x34},                // the field identifier changes bits 7:0 only
      {0x80000080, 0x1234, 0x80, 0x1234},        // the whole-register identifier all 32 bits
      {0xBF00000C, 0x1'0000'0007, 0xC, 0x7},     // stray position bits of a whole identifier go
  };
  for (const Case& c : cases) {
    f.bus.clearLog();
    EXPECT_EQ(f.write(c.writeId, c.value), 0) << std::hex << c.writeId;
    EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write32(kBase + c.offset, c.shadow)})) << std::hex << c.writeId;
  }
  f.bus.clearLog();
  EXPECT_EQ(f.write(0x04000030, 0xFF), 0);  // unchanged and clean: no access
  EXPECT_TRUE(f.bus.log().empty());
  EXPECT_EQ(f.get(0x8000000C), 7u);

  f.bus.poke(kBase + 0x40, 0x80001234);
  EXPECT_EQ(f.read(0x7E000040), 1u);
  EXPECT_EQ(f.read(0x40000040), 0x1234u);
  int64_t code = 0;
  EXPECT_EQ(f.read(0x40, &code), 0u);  // a write-side identifier of a read-side register
  EXPECT_EQ(code, kInvalid);
  EXPECT_EQ(f.write(0x40000000, 1), kInvalid);
  EXPECT_EQ(f.flush(0x40000048), kInvalid);
  EXPECT_EQ(f.refresh(0x40000048), 0);
  EXPECT_EQ(f.get(0x00000020 | (0x3C << 24), &code), 0u);  // bit 15 of tAlarmReg is no field
  EXPECT_EQ(code, kInvalid);

  // Any identifier of a register flushes the whole register.
  EXPECT_EQ(f.set(0x08000020, 1), 0);  // bit 4
  f.bus.clearLog();
  EXPECT_EQ(f.flush(0x0C000020), 0);   // the identifier of bit 12
  EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write32(kBase + 0x20, 0x10)}));

  // A refresh discards an unflushed change.
  EXPECT_EQ(f.set(0x80000050, 0x55), 0);
  f.bus.poke(kBase + 0x50, 0x66);
  EXPECT_EQ(f.refresh(0x50), 0);
  EXPECT_EQ(f.map.dioVoltageControl.shadow, 0x66u);
  EXPECT_FALSE(f.map.dioVoltageControl.dirty);
}

TEST(CoreBasebandMap, NarrowedWindowLeavesIdentityAndHighRegistersOut) {
  qxtest::RecordingAccessor bus;
  nCoreBasebandRegMap::tCoreBasebandRegMap map(&bus, kBase, 0x10, 0x40);
  const arm::tMapInfo& info = map.kRegMapInfo;
  for (uint32_t i = 0; i < info.recordCount; ++i) {
    const uint32_t offset = info.records[i].offset;
    const bool inside = offset >= 0x20 && offset <= 0x48;
    const uint32_t key = offset | ((info.records[i].flags & arm::kRecordWritable) ? 0 : arm::kIdReadSide);
    tStatus status;
    map.refresh(key, status, 0);
    EXPECT_EQ(status.getCode(), inside ? 0 : kNotPresent) << std::hex << offset;
    EXPECT_EQ(qxtest::recordState(info, &map, i).busAddress, kBase - 0x10 + offset);
  }
  // Out of the window a write keeps the new value, dirty, and reports -52006 each time.
  tStatus status;
  map.write(0x8000000C, 9, false, status, 0);
  EXPECT_EQ(status.getCode(), kNotPresent);
  EXPECT_EQ(map.scratch.shadow, 9u);
  EXPECT_TRUE(map.scratch.dirty);
  tStatus again;
  map.flush(0xC, false, again, 0);
  EXPECT_EQ(again.getCode(), kNotPresent);
  EXPECT_TRUE(map.scratch.dirty);
}

TEST(CoreBasebandMap, AFailingRegisterDoesNotStopTheWalks) {
  Fixture<nCoreBasebandRegMap::tCoreBasebandRegMap> f;
  f.map.markDirtyRegMap();
  f.bus.failAddress(kBase + 0x28, -61001);
  f.bus.failAddress(kBase + 0x84, -61002);
  tStatus status;
  f.map.flushRegMap(false, status);
  EXPECT_EQ(status.getCode(), -61001);  // the first failure
  EXPECT_EQ(f.bus.writes().size(), 10u);
  EXPECT_TRUE(f.map.fpgaClockingControl.dirty);
  EXPECT_TRUE(f.map.dioSerialControl.dirty);
  EXPECT_FALSE(f.map.scratch.dirty);
  f.bus.clearLog();
  tStatus refreshStatus;
  f.map.refreshRegMap(refreshStatus);
  EXPECT_EQ(refreshStatus.getCode(), -61001);
  EXPECT_EQ(f.bus.reads().size(), 16u);
  // An error on entry: no access, status as it was.
  f.bus.clearLog();
  tStatus failed;
  failed.setCode(-1, "x", "y", 1);
  f.map.flushRegMap(true, failed);
  f.map.refreshRegMap(failed);
  EXPECT_TRUE(f.bus.log().empty());
  EXPECT_EQ(failed.getCode(), -1);
}

// ---- Power control -----------------------------------------------------------------------------

TEST(PowerControlMap, StrobesStayInTheShadowUntilAWriteSucceeds) {
  Fixture<nBbPowerControl::tBbPowerControl> f;
  EXPECT_EQ(f.set(0x30000000, 1), 0);  // tFpgaCorePowerControl bit 3
  EXPECT_EQ(f.map.fpgaCorePowerControl.shadow, 0x8u);
  EXPECT_TRUE(f.map.fpgaCorePowerControl.dirty);
  EXPECT_EQ(f.get(0x30000000), 1u);
  EXPECT_EQ(f.flush(0x0), 0);
  EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write32(kBase + 0x0, 0x8)}));
  EXPECT_EQ(f.map.fpgaCorePowerControl.shadow, 0u);
  EXPECT_FALSE(f.map.fpgaCorePowerControl.dirty);

  // A failed write keeps the strobe for the next flush.
  f.bus.clearLog();
  EXPECT_EQ(f.set(0x30000008, 1), 0);  // tReceiverPowerControl bit 3
  f.bus.failNth(1);
  EXPECT_EQ(f.flush(0x8), kFail);
  EXPECT_EQ(f.map.receiverPowerControl.shadow, 0x8u);
  EXPECT_TRUE(f.map.receiverPowerControl.dirty);
  tStatus status;
  f.map.receiverPowerControl.flush(status, false);
  EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write32(kBase + 0x8, 0x8), write32(kBase + 0x8, 0x8)}));
  EXPECT_EQ(f.map.receiverPowerControl.shadow, 0u);

  // Only the strobe bits leave the shadow.
  EXPECT_EQ(f.write(0x10000004, 1), 0);  // tMainPowerControl1 bit 2
  EXPECT_EQ(f.get(0x10000004), 1u);
  EXPECT_EQ(f.write(0x80000008, 0x88888888), 0);
  EXPECT_EQ(f.bus.writes().back(), write32(kBase + 0x8, 0x88888888));
  EXPECT_EQ(f.map.receiverPowerControl.shadow, 0u);
}

TEST(PowerControlMap, DigitalIoPulsesWaitPendingAndControlAndStatusShareOffsets) {
  Fixture<nBbPowerControl::tBbPowerControl> f;
  EXPECT_EQ(f.set(0x30000014, 1), 0);  // bit 3
  EXPECT_EQ(f.set(0x30000014, 0), 0);  // still pending
  EXPECT_EQ(f.flush(0x14), 0);
  EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write32(kBase + 0x14, 0x8)}));
  EXPECT_EQ(f.get(0x30000014), 0u);
  EXPECT_EQ(f.flush(0x14), 0);  // clean: nothing
  EXPECT_EQ(f.bus.writes().size(), 1u);

  f.bus.poke(kBase + 0x8, 0x4);
  int64_t code = 0;
  EXPECT_EQ(f.read(0x50000008, &code), 1u);  // tReceiverPowerStatus bit 2
  EXPECT_EQ(code, 0);
  EXPECT_EQ(f.read(0x10000008, &code), 0u);  // tReceiverPowerControl cannot be read back
  EXPECT_EQ(code, kInvalid);
  EXPECT_EQ(f.refresh(0x0), kInvalid);
  EXPECT_EQ(f.refresh(0x40000000), 0);
  EXPECT_EQ(f.flush(0x40000010, true), kInvalid);
  EXPECT_EQ(f.flush(0x10, true), 0);
  // No field at bit 0 of tReceiverPowerControl: refused by field access, but it still names the
  // register for flush.
  EXPECT_EQ(f.set(0x00000008, 1), kInvalid);
  f.get(0x00000008, &code);
  EXPECT_EQ(code, kInvalid);
  EXPECT_EQ(f.write(0x00000008, 1), kInvalid);
  f.bus.clearLog();
  EXPECT_EQ(f.flush(0x00000008, true), 0);
  EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write32(kBase + 0x8, 0x0)}));
}

// ---- Small control-CPLD maps -------------------------------------------------------------------

TEST(ControlCpldMaps, TriggerDirectionPulsesAndDacOutputInstances) {
  Fixture<nTriggerRoutingControl::tTriggerRoutingControl> trig;
  EXPECT_EQ(trig.set(0x22000000, 1), 0);  // bit 17
  EXPECT_EQ(trig.map.triggerDirectionControl.shadow, 0u);
  EXPECT_EQ(trig.map.triggerDirectionControl.pending, 0x20000u);
  EXPECT_EQ(trig.set(0x04000000, 1), 0);  // bit 8
  EXPECT_EQ(trig.flush(0x0), 0);
  EXPECT_EQ(trig.flush(0x0, true), 0);
  EXPECT_EQ(trig.bus.writes(), (std::vector<Access>{write32(kBase, 0x20100), write32(kBase, 0x0)}));

  Fixture<nAuxDacControl::tAuxDacControl> dac;
  EXPECT_EQ(dac.set(0x08000000, 0xABC), 0);
  EXPECT_EQ(dac.map.dacOutputControl[0].shadow, 0xABC0u);
  EXPECT_EQ(dac.map.dacOutputControl[1].shadow, 0u);
  EXPECT_EQ(dac.write(0x80000004, 0x12345), 0);
  EXPECT_EQ(dac.map.dacOutputControl[0].shadow, 0xABC0u);
  EXPECT_EQ(dac.bus.writes(), (std::vector<Access>{write32(kBase + 0x4, 0x12345)}));
  int64_t code = 0;
  EXPECT_EQ(dac.read(0x08, &code), 0u);  // tDacSettingsControl cannot be read back
  EXPECT_EQ(code, kInvalid);
  EXPECT_EQ(dac.refresh(0x08), kInvalid);
  // The typed writer of the shared class acts on the register it is called on.
  tStatus status;
  dac.map.dacOutputControl[1].writeBits15to4(0xFFF, status, false);
  EXPECT_EQ(dac.bus.writes().back(), write32(kBase + 0x4, 0x1FFF5));
}

TEST(ControlCpldMaps, UserFlashConfigurationStrobeAndReadSides) {
  Fixture<nAlteraMax5UfmRegMap::tAlteraMax5UfmRegMap> f;
  EXPECT_EQ(f.set(0x04000000, 1), 0);  // bit 8, kept in the shadow
  EXPECT_EQ(f.set(0x0C000000, 1), 0);  // bit 12
  EXPECT_EQ(f.get(0x04000000), 1u);
  f.bus.failNth(1);
  EXPECT_EQ(f.flush(0x0), kFail);
  EXPECT_EQ(f.map.ufmConfigSetup.shadow, 0x1100u);
  EXPECT_EQ(f.flush(0x0), 0);
  EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write32(kBase, 0x1100), write32(kBase, 0x1100)}));
  EXPECT_EQ(f.map.ufmConfigSetup.shadow, 0x1000u);

  f.bus.poke(kBase + 0xC, 0xBEEF);
  EXPECT_EQ(f.read(0xC000000C), 0xBEEFu);
  int64_t code = 0;
  EXPECT_EQ(f.read(0x8000000C, &code), 0u);
  EXPECT_EQ(code, kInvalid);
  EXPECT_EQ(f.set(0x40000004, 1), kInvalid);
  EXPECT_EQ(f.refresh(0x40000008), kInvalid);  // no read side at 0x8
}

TEST(ControlCpldMaps, AuxiliaryInterfaceSetupStrobes) {
  Fixture<nAuxInterfaceRegMap::tAuxInterfaceRegMap> f;
  EXPECT_EQ(f.set(0x00000010, 1), 0);  // bit 0 of tSlaveSetup
  EXPECT_EQ(f.set(0x08000010, 1), 0);  // bit 4
  EXPECT_EQ(f.map.slaveSetup.shadow, 0x11u);
  EXPECT_EQ(f.flush(0x10), 0);
  EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write32(kBase + 0x10, 0x11)}));
  EXPECT_EQ(f.get(0x00000010), 0u);
  EXPECT_EQ(f.get(0x08000010), 1u);

  int64_t code = 0;
  f.read(0x80000010, &code);
  EXPECT_EQ(code, kInvalid);
  f.read(0x80000014, &code);
  EXPECT_EQ(code, kInvalid);
  EXPECT_EQ(f.set(0xC0000004, 1), kInvalid);
  // The scratch test of the device core: write 2 and read it back, then 5.
  tStatus status;
  for (uint32_t value : {2u, 5u}) {
    f.map.slaveScratch.setValue(value, status);
    f.map.slaveScratch.flush(status, false);
    EXPECT_EQ(f.map.slaveScratch.readValue(status), value);
  }
  EXPECT_EQ(status.getCode(), 0);
}

TEST(ControlCpldMaps, BusExpansionPulseIsDroppedByARefresh) {
  Fixture<nBusExpansionRegMap::tBusExpansionRegMap> f;
  EXPECT_EQ(f.set(0x0A000004, 1), 0);  // bit 20
  EXPECT_EQ(f.map.auxStatus.pending, 0x100000u);
  f.bus.poke(kBase + 0x4, 0x31);
  EXPECT_EQ(f.refresh(0x4), 0);
  EXPECT_EQ(f.map.auxStatus.pending, 0u);
  EXPECT_EQ(f.map.auxStatus.shadow, 0x31u);
  EXPECT_FALSE(f.map.auxStatus.dirty);
  EXPECT_EQ(f.write(0x08000004, 0xF), 0);  // bits 7:4 stay in the shadow
  EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write32(kBase + 0x4, 0xF1)}));
  EXPECT_EQ(f.get(0x08000004), 0xFu);
}

// ---- Endpoint service maps ---------------------------------------------------------------------

TEST(EndpointServiceMaps, IdentityFieldsAndTheScratchRegister) {
  Fixture<nQXBaseRegMap::tQXBaseRegMap> base;
  Fixture<nEndpointRequiredRegs::tEndpointRequiredRegs> ep;
  base.bus.poke(kBase, 0x12345678);
  base.bus.poke(kBase + 4, 0xA1B2C3D4);
  EXPECT_EQ(base.refresh(0x40000000), 0);
  EXPECT_EQ(base.get(0x42000000), 0x1234u);
  EXPECT_EQ(base.read(0x46000004), 0xA1u);
  EXPECT_EQ(base.set(0x40000000, 1), kInvalid);
  EXPECT_EQ(base.write(0x4000000C, 1), kInvalid);
  EXPECT_EQ(ep.write(0x0C, 7), 0);
  EXPECT_EQ(ep.write(0x8000000C, 7), 0);  // unchanged: nothing
  EXPECT_EQ(ep.write(0x8000000C, 7, true), 0);
  EXPECT_EQ(ep.bus.writes(), (std::vector<Access>{write32(kBase + 0xC, 7), write32(kBase + 0xC, 7)}));
  // An error on entry: read writes no output.
  tStatus failed;
  failed.setCode(-1, "x", "y", 1);
  unsigned long value = 0x77;
  ep.map.read(0x46000004, value, failed, 0);
  EXPECT_EQ(value, 0x77u);
  EXPECT_TRUE(ep.bus.reads().empty());
}

TEST(EndpointServiceMaps, RegisterPortMutexPulseAndReadAddress) {
  Fixture<nRegPortInterfaceRegMap::tRegPortInterfaceRegMap> f;
  EXPECT_EQ(f.set(0x08000004, 1), 0);
  EXPECT_EQ(f.map.mutexReg.shadow, 0u);
  EXPECT_EQ(f.map.mutexReg.pending, 0x10u);
  EXPECT_EQ(f.set(0x00000004, 1), 0);
  EXPECT_EQ(f.flush(0x4), 0);
  EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write32(kBase + 0x4, 0x11)}));
  EXPECT_EQ(f.get(0x08000004), 0u);

  f.bus.poke(kBase + 0x8, 0x10000000);
  EXPECT_EQ(f.refresh(0x8), 0);
  EXPECT_EQ(f.set(0x8, 0x1ABCDEF), 0);  // the low 24 bits; bit 28 stays
  EXPECT_EQ(f.map.readDataControlReg.shadow, 0x10ABCDEFu);
  tStatus status;
  f.map.readDataControlReg.setAddress(0x123456, status);
  EXPECT_EQ(f.map.readDataControlReg.getAddress(), 0x123456u);
  EXPECT_TRUE(f.map.readDataControlReg.getDataValid());
}

TEST(EndpointServiceMaps, RegisterBusTriggersCannotBeRead) {
  Fixture<nRegBusTriggerRegMap::tRegBusTriggerRegMap> f;
  EXPECT_EQ(f.refresh(0x4), kInvalid);
  int64_t code = 0;
  EXPECT_EQ(f.read(0x80000000, &code), 0u);
  EXPECT_EQ(code, kInvalid);
  tStatus failed;
  failed.setCode(-3, "x", "y", 1);
  f.map.refreshRegMap(failed);
  EXPECT_EQ(failed.getCode(), -3);
  tStatus clean;
  f.map.refreshRegMap(clean);
  EXPECT_EQ(clean.getCode(), 0);
  EXPECT_TRUE(f.bus.log().empty());
  EXPECT_EQ(f.set(0x0A000010, 1), 0);  // bit 20 of tTrigger1Control, not of tTrigger0Control
  EXPECT_EQ(f.map.trigger1Control.shadow, 0x100000u);
  EXPECT_EQ(f.map.trigger0Control.shadow, 0u);
}

// ---- Flash controller, interrupt status, instruction-FIFO block -------------------------------

TEST(BaseBlockMaps, FlashControllerSixtyFourBitSides) {
  Fixture<nG18SeriesFlashRegMap::tG18SeriesFlashRegMap> f;
  EXPECT_EQ(f.set(0x80000000, 0xE0000005), 0);
  EXPECT_EQ(f.get(0x3E000000), 1u);
  EXPECT_EQ(f.get(0x1E000000), 1u);
  EXPECT_EQ(f.get(0x2E000000), 1u);
  EXPECT_EQ(f.get(0x0), 5u);
  EXPECT_EQ(f.set(0x80000008, 0x0123456789ABCDEF), 0);
  EXPECT_EQ(f.get(0x80000008), 0x0123456789ABCDEFu);
  EXPECT_EQ(f.get(0xC0000008), 0u);
  EXPECT_EQ(f.write(0x80000008, 0x0123456789ABCDEF, true), 0);  // forced: written although unchanged
  EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write64(kBase + 0x8, 0x0123456789ABCDEF)}));
  f.bus.poke(kBase + 0x18, 0xFEDCBA9876543210);
  EXPECT_EQ(f.read(0x40000018), 0xFEDCBA9876543210u);
  EXPECT_EQ(f.bus.reads(), (std::vector<Access>{read64(kBase + 0x18, 0xFEDCBA9876543210)}));
  int64_t code = 0;
  for (uint32_t id : {0x8u, 0x18u, 0x80000008u}) {
    EXPECT_EQ(f.read(id, &code), 0u);
    EXPECT_EQ(code, kInvalid);
    EXPECT_EQ(f.refresh(id), kInvalid);
  }
}

TEST(BaseBlockMaps, InterruptStatusHasOneRegister) {
  Fixture<nInterruptStatusRegMap::tInterruptStatusRegMap> f;
  unsigned int count = 8;
  arm::FieldType types[8];
  unsigned long masks[8];
  for (uint32_t key : {0x4u, 0x40000000u, 0x20u}) {
    count = 8;
    tStatus status;
    f.map.getRegisterFormat(key, count, types, masks, status);
    EXPECT_EQ(status.getCode(), kNotProvided);
    EXPECT_EQ(count, 0u);
  }
  f.bus.poke(kBase, 0x11);
  tStatus status;
  const uint32_t seen = f.map.interruptStatus.readRegister(status);
  f.map.interruptStatus.writeRegister(seen, status, true);  // written back as read
  EXPECT_EQ(f.bus.log(), (std::vector<Access>{read32(kBase, 0x11), write32(kBase, 0x11)}));
}

TEST(BaseBlockMaps, InstructionFifoChannels) {
  qxtest::RecordingAccessor bus;
  nInstructionFifoRegMap::tInstructionFifoRegMap map(&bus, 0x2000, 0, 0xFFFFFFFF);
  EXPECT_EQ(map.iFifoDataSizesReg.busAddress, 0x2010u);
  EXPECT_EQ(map.iFifoSignatureReg.busAddress, 0x2000u);
  tStatus status;
  map.set(0x000000A0, 1, status, 0);  // channel 2, bit 0
  map.set(0x080000A0, 1, status, 0);  // channel 2, bit 4
  map.flush(0xA0, false, status, 0);
  EXPECT_EQ(bus.writes(), (std::vector<Access>{write32(0x20A0, 0x11)}));
  unsigned long value = 9;
  map.get(0x000000A0, value, status, 0);
  EXPECT_EQ(value, 0u);
  map.get(0x080000A0, value, status, 0);
  EXPECT_EQ(value, 0u);
  bus.poke(0x2024, 17);
  map.refresh(0x40000024, status, 0);
  EXPECT_EQ(map.iFifoRequestCreditsT[0].shadow, 17u);
  map.write(0x24, 0xFFFFFFF0, false, status, 0);  // FIFO 0's return credits
  EXPECT_EQ(bus.writes().back(), write32(0x2024, 0xFFFFFFF0));
  map.get(0x50000020, value, status, 0);  // bit 2 of channel 0's status
  EXPECT_EQ(status.getCode(), 0);
  tStatus refused;
  map.refresh(0x30, refused, 0);
  EXPECT_EQ(refused.getCode(), kInvalid);
  unsigned int count = 8;
  arm::FieldType types[8];
  unsigned long masks[8];
  tStatus absent;
  map.getRegisterFormat(0x80000120, count, types, masks, absent);  // FIFO 4 does not exist
  EXPECT_EQ(absent.getCode(), kNotProvided);
  EXPECT_EQ(count, 0u);
  // The typed reader the FIFO reset polls.
  bus.poke(0x2060, 0x4);
  EXPECT_TRUE(map.iFifoStatusRegT[1].readIFifoUserClkNotToggling(status));
}

// ---- Private map -------------------------------------------------------------------------------

TEST(PrivateMap, JtagControlBitClearsAfterEachWriteAndShutdownPulses) {
  Fixture<nPrivateRegMap::tPrivateRegMap> f;
  EXPECT_EQ(f.set(0x04000084, 1), 0);
  EXPECT_EQ(f.get(0x04000084), 1u);
  EXPECT_EQ(f.flush(0x84), 0);
  EXPECT_EQ(f.get(0x04000084), 0u);
  EXPECT_EQ(f.set(0x04000084, 1), 0);
  EXPECT_EQ(f.set(0x04000084, 0), 0);  // withdrawn before the flush
  EXPECT_EQ(f.flush(0x84, true), 0);
  EXPECT_EQ(f.write(0x04000084, 1), 0);
  EXPECT_EQ(f.write(0x04000084, 1), 0);  // written again: the bit left the shadow
  EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write32(kBase + 0x84, 0x100), write32(kBase + 0x84, 0x0),
                                                 write32(kBase + 0x84, 0x100), write32(kBase + 0x84, 0x100)}));
  f.bus.clearLog();
  EXPECT_EQ(f.set(0x00000030, 1), 0);
  EXPECT_EQ(f.write(0x06000030, 1), 0);
  EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write32(kBase + 0x30, 0x1000001)}));
  EXPECT_EQ(f.get(0x06000030), 0u);
  EXPECT_EQ(f.map.shutdownReg.shadow, 0x1u);
  EXPECT_EQ(f.flush(0x30), 0);
  EXPECT_EQ(f.bus.writes().size(), 1u);
}

TEST(PrivateMap, SharedJtagOffsetAndWriteOnlyRegisters) {
  Fixture<nPrivateRegMap::tPrivateRegMap> f;
  EXPECT_EQ(f.write(0x08000034, 7), 0);  // LED bits 5:4 take 3
  EXPECT_EQ(f.write(0x08000034, 3), 0);  // unchanged: nothing
  EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write32(kBase + 0x34, 0x30)}));
  EXPECT_EQ(f.refresh(0x80), kInvalid);
  f.bus.poke(kBase + 0x80, 0x1ABCD);
  EXPECT_EQ(f.refresh(0x40000080), 0);
  EXPECT_EQ(f.map.jtagDataInReg.shadow, 0x1ABCDu);
  EXPECT_EQ(f.map.jtagDataOutReg.busAddress, f.map.jtagDataInReg.busAddress);
  EXPECT_EQ(f.set(0x80000144, 0x00420099), 0);
  int64_t code = 0;
  EXPECT_EQ(f.read(0x144, &code), 0u);
  EXPECT_EQ(code, kInvalid);
  EXPECT_EQ(f.get(0x144), 0x99u);
  f.bus.clearLog();
  EXPECT_EQ(f.flush(0x02000144), 0);
  EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write32(kBase + 0x144, 0x00420099)}));
  EXPECT_EQ(f.flush(0x4000014C), kInvalid);
  f.bus.poke(kBase + 0x14C, 0x80001234);
  EXPECT_EQ(f.read(0x7E00014C), 1u);
  tStatus status;
  EXPECT_EQ(f.map.cpldReadData.readData(status), 0x1234u);
  EXPECT_TRUE(f.map.cpldReadData.getDataValid());
  // The CPLD command path: command in bits 23:16, data in bits 15:0, one write per command.
  f.bus.clearLog();
  f.map.cpldReadData.refresh(status);
  f.map.dprCpldOutput.setCommand(0x5, status).setData(0xCAFE, status).flush(status, false);
  EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write32(kBase + 0x144, 0x05CAFE)}));
}

} // namespace
