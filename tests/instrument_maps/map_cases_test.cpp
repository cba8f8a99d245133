// What each instrument map does of its own: enumerated and flag fields, typed accessors, half
// registers, read-side and write-side identifiers, field formats and the window of the timer block's
// members.
#include <gtest/gtest.h>

#include <vector>

#include "instrument_rig.h"
#include "regmaps/AuxControlRegisters.h"
#include "regmaps/BasicSyncPulseGenRegMap.h"
#include "regmaps/BasicTriggerSyncRegMap.h"
#include "regmaps/BasicZelkGenRegMap.h"
#include "regmaps/WQTAcquisitionRegisters.h"
#include "regmaps/WQTGenerationRegisters.h"
#include "regmaps/WQTPowerRegulationRegisters.h"
#include "regmaps/WQTSharedRegisters.h"
#include "regmaps/WQTTdcPulseGeneratorRegisters.h"
#include "regmaps/WQTTimerEventRegisters.h"
#include "regmaps/WQTTimerRegisters.h"

namespace {

using namespace imtest;

using nQXAPALS100::tStatus;

using nWQTGenerationRegisters::tWQTGenerationRegisters;
namespace gen = nWQTGenerationRegisters::nWQTGenerationRegisters;

// Exercises the maps on a recording store, where set changes the shadow alone, write and flush
// send what changed, and read and refresh fetch from the store. The calls sent and readsMade empty
// the log, so each expectation covers the accesses since the log was last emptied. The identifiers
// here hold the register index in the low bits, the field's lowest bit in bits 24 to 29 in
// reversed bit order, bit 30 for the read side and bit 31 for the whole register. So 0x04000010 is
// register 16 with field 000100, which reversed is 001000, or bit 8.
TEST(GenerationMap, FieldsFlagsAndIdentifiers) {
  OnStore map(make<tWQTGenerationRegisters>);
  EXPECT_EQ(map.write(0x04000010, 2), 0);  // Edge takes the value's lowest bit
  EXPECT_EQ(map.get(0x80000010), 0u);
  EXPECT_EQ(map.write(0x20000015, 2), 0);  // a flag takes any nonzero value
  EXPECT_EQ(map.sent(), (Sent{{21, 0x2}}));  // register 16 did not change
  EXPECT_EQ(map.set(0x15, 1), 0);
  EXPECT_EQ(map.flushMap(), 0);
  // The value is 0x1 and not 0x3: the 0x2 sent before is no longer in the shadow, because these
  // command bits go back to 0 once written.
  EXPECT_EQ(map.sent(), (Sent{{21, 0x1}}));
  EXPECT_EQ(map.get(0x80000015), 0u);
  EXPECT_EQ(map.set(0x80000010, 0x7), 0);
  int64_t code = 0;
  EXPECT_EQ(map.read(0x80000010, &code), 0u);
  EXPECT_EQ(code, kInvalid);
  EXPECT_EQ(map.get(0x80000010), 0x7u);
  EXPECT_EQ(map.flush(0xC0000021, true), kInvalid);
  EXPECT_EQ(map.refresh(0x80000010), kInvalid);
  EXPECT_EQ(map.get(0x60000063), 0u);  // P2PfifoIsEmpty
  EXPECT_EQ(map.get(0x64000071), 0u);  // UserfifoIsEmpty
  EXPECT_EQ(map.get(0x54000071), 0u);  // bit 10 of register 113
  EXPECT_EQ(map.get(0x01000016), 0u);  // bits 32-63 of register 22
  // The log was emptied by the last call of sent, so this proves that the refused calls and the
  // shadow reads since then made no access to the store.
  EXPECT_TRUE(map.store.log().empty());
}

TEST(GenerationMap, RegisterFormats) {
  OnStore map(make<tWQTGenerationRegisters>);
  // Register 33 is on the read side, so naming it without bit 30 gives no format and a count of 0.
  // Too small a capacity instead leaves count as the caller passed it, 15 for the register below.
  const imtest::Format wrongSide = map.format(0x80000021, 4);
  EXPECT_EQ(wrongSide.code, kNotProvided);
  EXPECT_EQ(wrongSide.count, 0u);
  EXPECT_EQ(map.format(0xC0000021).fields, (std::vector<FieldFormat>{{0, 0x1}}));
  const imtest::Format tooSmall = map.format(0x80000050, 15);
  EXPECT_EQ(tooSmall.code, kTooSmall);
  EXPECT_EQ(tooSmall.count, 15u);
  std::vector<FieldFormat> flags;
  for (uint32_t bit = 0; bit < 16; ++bit) flags.push_back({0, uint64_t{1} << bit});
  EXPECT_EQ(map.format(0x80000050, 16).fields, flags);
  // In the formats checked in these tests, type 0 goes with one-bit masks, 1 with 4 or 8 bits, 2
  // with 16, 3 with 32 and 4 with 64.
  EXPECT_EQ(map.format(0x80000010).fields,
            (std::vector<FieldFormat>{{1, 0xFF}, {0, 0x100}, {0, 0x400}, {2, 0xFFFF000000000000}}));
}

TEST(GenerationMap, TypedAccessors) {
  OnStore on(make<tWQTGenerationRegisters>);
  auto& map = static_cast<tWQTGenerationRegisters&>(on.map());
  tStatus status;
  map.trigger1Control.writeType(gen::TriggerType::Software, status, false)
      .writeEdge(gen::TriggerEdge::Falling, status, false)
      .writeLevel(gen::TriggerLevel::Low, status, false)
      .writeMinImportPulseDuration(0xBEEF, status, false);
  EXPECT_EQ(status.getCode(), 0);
  static_assert(gen::TriggerType::Software == 2 && gen::TriggerEdge::Falling == 1 && gen::TriggerLevel::Low == 1);
  // Built up by the chained calls: type 2, then 0x100 for the edge at bit 8, 0x400 for the level
  // at bit 10, and 0xBEEF from bit 48. Each call sends the whole shadow, so earlier fields go out
  // again with the new one.
  const uint64_t word = 0xBEEF000000000502ull;
  EXPECT_EQ(on.sent(), (Sent{{16, 0x2}, {16, 0x102}, {16, 0x502}, {16, word}}));
  map.trigger1Control.writeLevel(gen::TriggerLevel::Low, status, false);  // unchanged, clean: nothing
  EXPECT_EQ(on.sent(), Sent{});
  map.trigger1Control.writeLevel(gen::TriggerLevel::Low, status, true);
  EXPECT_EQ(on.sent(), (Sent{{16, word}}));

  // The FIFO-empty readers read their register; a failed read answers the previous shadow.
  on.store.poke(99, 0x2);
  on.store.poke(113, 0x200);
  EXPECT_TRUE(map.generationP2PStatusRegType.readP2PfifoIsEmpty(status));
  EXPECT_TRUE(map.generationUserStatusRegType.readUserfifoIsEmpty(status));
  on.store.poke(99, 0x0);
  // Fails the next access. The store now holds 0, so a true answer can come only from the shadow
  // left by the previous read; the separate status keeps the failure out of the reads that follow.
  on.store.failNth(1);
  tStatus failed;
  EXPECT_TRUE(map.generationP2PStatusRegType.readP2PfifoIsEmpty(failed));
  EXPECT_EQ(failed.getCode(), kFail);
  EXPECT_EQ(map.generationP2PStatusRegType.shadow, 0x2u);
  // The readable lower-bit registers give their whole 64-bit value.
  on.store.poke(70, 0x8000000000000001ull);
  EXPECT_EQ(map.readableLowerBitRegType_46.readRegister(status), 0x8000000000000001ull);
  EXPECT_EQ(status.getCode(), 0);
}

TEST(TimerEventMap, CommandPulsesAndSides) {
  OnStore map(make<nWQTTimerEventRegisters::tWQTTimerEventRegisters>);
  EXPECT_EQ(map.write(0x20000001, 5), 0);
  EXPECT_EQ(map.sent(), (Sent{{1, 0x2}}));
  EXPECT_EQ(map.get(0x80000001), 0u);
  EXPECT_EQ(map.set(0x1, 1), 0);
  EXPECT_EQ(map.flushMap(), 0);
  EXPECT_EQ(map.sent(), (Sent{{1, 0x1}}));  // registers 2, 3 and 4 are clean
  int64_t code = 0;
  EXPECT_EQ(map.read(0x80000001, &code), 0u);
  EXPECT_EQ(code, kInvalid);
  map.store.poke(0, 1);
  EXPECT_EQ(map.read(0xC0000000), 1u);
  EXPECT_EQ(map.format(0x80000001, 2).code, kTooSmall);
  EXPECT_EQ(map.format(0x80000001, 2).count, 2u);
  EXPECT_EQ(map.format(0x80000000, 2).code, kNotProvided);
  EXPECT_EQ(map.format(0x80000000, 2).count, 0u);
  EXPECT_EQ(map.set(0x2, 0x123456789), 0);  // bit 0 field and whole give the same value
  EXPECT_EQ(map.get(0x2), 0x123456789u);
  EXPECT_EQ(map.get(0x80000002), 0x123456789u);
}

TEST(AcquisitionMap, FieldsWidthsAndReadBack) {
  OnStore map(make<nWQTAcquisitionRegisters::tWQTAcquisitionRegisters>);
  EXPECT_EQ(map.flushMap(), 0);
  EXPECT_EQ(map.sent(), Sent{});
  // An unforced flush sends nothing after construction, while forcing it makes 42 writes although
  // no register has changed.
  EXPECT_EQ(map.flushMap(true), 0);
  EXPECT_EQ(map.sent().size(), 42u);
  EXPECT_EQ(map.set(0x10000016, 1), 0);  // bit 2 of the software trigger
  EXPECT_EQ(map.flush(0x16, false), 0);
  EXPECT_EQ(map.sent(), (Sent{{22, 0x4}}));
  EXPECT_EQ(map.get(0x80000016), 0u);
  EXPECT_EQ(map.set(0x04000010, 2), 0);  // edge: the low bit
  EXPECT_EQ(map.get(0x80000010), 0u);
  EXPECT_EQ(map.set(0x1B, 2), 0);  // a flag
  EXPECT_EQ(map.get(0x8000001B), 1u);
  EXPECT_EQ(map.set(0x80000028, 0x100000102), 0);  // a 32-bit register keeps the low 32 bits
  EXPECT_EQ(map.get(0x80000028), 0x102u);
  int64_t code = 0;
  map.get(0x80000013, &code);  // index 19 does not exist
  EXPECT_EQ(code, kInvalid);
  EXPECT_EQ(map.flush(0xC0000024, false), kInvalid);
  // Sixteen 4-bit fields fill the register: field k has its mask at bit 4k, so field 15 gets
  // 0xF000000000000000.
  const imtest::Format nibbles = map.format(0xC0000024, 15);
  EXPECT_EQ(nibbles.code, kTooSmall);
  std::vector<FieldFormat> sixteen;
  for (uint32_t k = 0; k < 16; ++k) sixteen.push_back({1, uint64_t{0xF} << (4 * k)});
  EXPECT_EQ(map.format(0xC0000024, 16).fields, sixteen);
  EXPECT_EQ(map.format(0x80000010).fields,
            (std::vector<FieldFormat>{{1, 0xFF}, {0, 0x100}, {0, 0x400}, {2, 0xFFFF000000000000}}));

  // The 32-bit done flag's reader: with an error on entry it answers the shadow and reads nothing.
  auto& acquisition = static_cast<nWQTAcquisitionRegisters::tWQTAcquisitionRegisters&>(map.map());
  map.store.poke(37, 0xFFFFFFFF00000001ull);
  tStatus status;
  EXPECT_EQ(acquisition.readableLowerBitRegType_25.readRegister(status), 1u);
  tStatus failed;
  failed.setCode(-3, "test", "t", 1);
  // Changing the store to 0 tells the two sources apart: a real read would answer 0, the shadow
  // answers 1. The single logged read of 37 belongs to the call before the error.
  map.store.poke(37, 0);
  EXPECT_EQ(acquisition.readableLowerBitRegType_25.readRegister(failed), 1u);
  EXPECT_EQ(map.readsMade(), (std::vector<uint32_t>{37}));
}

TEST(PowerRegulationMap, StartsDirtyAndReadsBackItsLimit) {
  OnStore map(make<qxwqtpowerregulationregmap::tWQTPowerRegulationRegisters>);
  // A flag takes any nonzero value, so 5 at bit 32 becomes 0x100000000. It is cleared again so
  // that the next check shows the 8-bit field at bit 40 alone.
  EXPECT_EQ(map.set(0x01000002, 5), 0);
  EXPECT_EQ(map.get(0x80000002), 0x100000000u);
  EXPECT_EQ(map.set(0x01000002, 0), 0);
  EXPECT_EQ(map.set(0x05000002, 0x1FF), 0);
  EXPECT_EQ(map.get(0x80000002), 0xFF0000000000u);
  EXPECT_EQ(map.set(0x80000003, 0xFFFFFFFF00000001), 0);  // the whole register takes 64 bits
  EXPECT_EQ(map.set(0x3, 7), 0);                          // its field replaces bits 0-31
  EXPECT_EQ(map.get(0x80000003), 0xFFFFFFFF00000007u);
  // Puts the shadows back to 0 and marks the three registers for writing, so even an unforced
  // flush sends them. Without the reset the flush would have sent the values set above.
  map.map().reinitialize();
  EXPECT_EQ(map.flushMap(), 0);
  EXPECT_EQ(map.sent(), (Sent{{1, 0}, {2, 0}, {3, 0}}));
  EXPECT_EQ(map.format(0x80000002).fields,
            (std::vector<FieldFormat>{{3, 0xFFFFFFFF}, {0, 0x100000000}, {1, 0xFF0000000000}}));
  EXPECT_EQ(map.format(0x80000002, 2).code, kTooSmall);
  EXPECT_EQ(map.format(0xC0000003).code, kNotProvided);
  int64_t code = 0;
  map.get(0xC0000004, &code);
  EXPECT_EQ(code, kInvalid);
  EXPECT_EQ(map.read(0x80000001, &code), 0u);
  EXPECT_EQ(code, kInvalid);
}

TEST(AuxControlMap, FieldsReadersAndDirtyStart) {
  OnStore map(make<qxrfextauxcontrol_regmap::tAuxControlRegisters>);
  // Unlike the acquisition map, this one is built with registers already due for writing, so the
  // first unforced flush sends four zeros. The reinitialize call brings that state back.
  EXPECT_EQ(map.flushMap(), 0);
  EXPECT_EQ(map.sent(), (Sent{{1, 0}, {2, 0}, {3, 0}, {5, 0}}));
  map.map().reinitialize();
  EXPECT_EQ(map.flushMap(), 0);
  EXPECT_EQ(map.sent().size(), 4u);
  EXPECT_EQ(map.set(0x01000003, 0x15E), 0);
  EXPECT_EQ(map.get(0x01000003), 0x5Eu);
  EXPECT_EQ(map.get(0x80000003), 0x0000005E00000000u);
  EXPECT_EQ(map.set(0x3F000003, 2), 0);  // bit 63 is a flag
  EXPECT_EQ(map.get(0x80000003), 0x8000005E00000000u);
  auto& aux = static_cast<qxrfextauxcontrol_regmap::tAuxControlRegisters&>(map.map());
  // Both registers hold 0x2, that is bit 1 alone: it makes Linked true, while VoltageReady stays
  // false because it lies at another bit.
  map.store.poke(4, 0x2);
  map.store.poke(6, 0x2);
  tStatus status;
  EXPECT_TRUE(aux.setupControlOut.readLinked(status));
  EXPECT_FALSE(aux.dioControlOut.readVoltageReady(status));
  map.store.poke(0, 0x01230001);
  EXPECT_EQ(map.read(0x42000000), 0x123u);
  int64_t code = 0;
  EXPECT_EQ(map.read(0x80000001, &code), 0u);
  EXPECT_EQ(code, kInvalid);
  EXPECT_EQ(map.refresh(0x80000004), kInvalid);  // a read-side register named without bit 30
  EXPECT_EQ(map.format(0x40000003).code, kNotProvided);
  EXPECT_EQ(map.format(0x80000003, 3).code, kTooSmall);
  EXPECT_EQ(map.format(0x80000003, 4).fields,
            (std::vector<FieldFormat>{{0, 0x1}, {0, 0x2}, {1, 0xFF00000000}, {0, 0x8000000000000000}}));
  // A reader of an absent register answers its shadow with -52006.
  OnStore none(make<qxrfextauxcontrol_regmap::tAuxControlRegisters>, 0, 0, 0);
  tStatus absent;
  EXPECT_FALSE(static_cast<qxrfextauxcontrol_regmap::tAuxControlRegisters&>(none.map()).dioControlOut.readVoltageReady(absent));
  EXPECT_EQ(absent.getCode(), kNotPresent);
}

TEST(SynchronisationMaps, ZelkTriggerSynchroniserAndSyncPulse) {
  OnStore zelk(make<basiczelkgenregmap::tBasicZelkGenRegMap>);
  EXPECT_EQ(zelk.flushMap(), 0);
  zelk.sent();
  EXPECT_EQ(zelk.write(0x1, 1), 0);
  EXPECT_EQ(zelk.sent(), (Sent{{1, 1}}));
  EXPECT_EQ(zelk.get(0x80000001), 0u);
  // The set leaves the low half waiting in the shadow; the write to the high half then sends both
  // as one 64-bit value.
  EXPECT_EQ(zelk.set(0x80000002, 5), 0);
  EXPECT_EQ(zelk.write(0x01000002, 7), 0);
  EXPECT_EQ(zelk.sent(), (Sent{{2, 0x0000000700000005}}));
  int64_t code = 0;
  zelk.read(0x4, &code);
  EXPECT_EQ(code, kInvalid);
  EXPECT_EQ(zelk.refresh(0x80000005), kInvalid);  // register 5 named without bit 30
  zelk.store.poke(5, 3);
  tStatus status;
  EXPECT_TRUE(static_cast<basiczelkgenregmap::tBasicZelkGenRegMap&>(zelk.map())
                  .coarseZelkAdjustDone.readCoarseZelkAdjustDone(status));
  EXPECT_STREQ(zelk.map().getVersion(), "--oldestCompatibleVersion");

  OnStore sync(make<basictriggersyncregmap::tBasicTriggerSyncRegMap>);
  // Two rules for one-bit fields sit side by side here: bit 2 takes the lowest bit of the value,
  // so 5 sets it and 2 clears it, while bit 0 is set by 2 because it takes any nonzero value.
  EXPECT_EQ(sync.set(0x10000000, 5), 0);  // bit 2 takes the value's low bit
  EXPECT_EQ(sync.get(0x80000000), 0x4u);
  EXPECT_EQ(sync.set(0x10000000, 2), 0);
  EXPECT_EQ(sync.get(0x80000000), 0x0u);
  EXPECT_EQ(sync.set(0x0, 2), 0);  // bit 0 is a flag
  EXPECT_EQ(sync.get(0x80000000), 0x1u);
  EXPECT_EQ(sync.format(0x80000000, 2).code, kTooSmall);

  OnStore pulse(make<basicsyncpulsegenregmap::tBasicSyncPulseGenRegMap>);
  // Two equal writes send twice, because the bit falls back to 0 in the shadow and the second
  // write is a change again.
  EXPECT_EQ(pulse.write(0x0, 1), 0);
  EXPECT_EQ(pulse.write(0x0, 1), 0);
  EXPECT_EQ(pulse.sent(), (Sent{{0, 1}, {0, 1}}));
  EXPECT_EQ(pulse.read(0x80000000, &code), 0u);
  EXPECT_EQ(code, kInvalid);
  EXPECT_EQ(pulse.refresh(0x0), kInvalid);
  EXPECT_EQ(pulse.refreshMap(), 0);
  EXPECT_TRUE(pulse.store.log().empty());
}

TEST(SharedTriggerMap, HalvesAndTheDelayFields) {
  OnStore map(make<nWQTSharedRegisters::tWQTSharedRegisters>);
  EXPECT_EQ(map.set(0x80000011, 0x0000000A0000000B), 0);
  map.flush(0x11, true);
  map.sent();
  // The first write changes the high half from 0xA to 7 and goes out with the low half 0xB kept;
  // the repeat changes nothing and sends nothing.
  EXPECT_EQ(map.write(0x01000011, 7), 0);
  EXPECT_EQ(map.write(0x01000011, 7), 0);
  EXPECT_EQ(map.sent(), (Sent{{17, 0x000000070000000B}}));
  EXPECT_EQ(map.write(0x80000014, 0x0000000500000001), 0);
  EXPECT_EQ(map.write(0x14, 8), 0);
  EXPECT_EQ(map.sent(), (Sent{{20, 0x0000000500000001}, {20, 0x0000000500000008}}));
  map.store.poke(0, 0x1234567890ABCDEF);
  // One read loads the whole register into the shadow: bits 48 to 63 give 0x1234, and the field at
  // bit 32 then gives 0x5678 from the shadow without a second read.
  EXPECT_EQ(map.read(0x43000000), 0x1234u);
  EXPECT_EQ(map.get(0x43000000), 0x1234u);
  EXPECT_EQ(map.get(0x41000000), 0x5678u);
  EXPECT_EQ(map.readsMade(), (std::vector<uint32_t>{0}));
  int64_t code = 0;
  EXPECT_EQ(map.read(0x10, &code), 0u);
  EXPECT_EQ(code, kInvalid);
  EXPECT_EQ(map.get(0x10), 0u);
  EXPECT_EQ(map.refresh(0xC0000003), 0);
  EXPECT_EQ(map.refresh(0x3), kInvalid);
  const imtest::Format tooSmall = map.format(0x40000000, 3);
  EXPECT_EQ(tooSmall.code, kTooSmall);
  EXPECT_EQ(tooSmall.count, 3u);
}

TEST(TdcPulseGeneratorMap, PulsesLevelsAndValues) {
  OnStore map(make<nWQTTdcPulseGeneratorRegisters::tWQTTdcPulseGeneratorRegisters>);
  EXPECT_EQ(map.write(0x20000001, 1), 0);
  EXPECT_EQ(map.get(0x20000001), 0u);
  EXPECT_EQ(map.write(0x20000001, 1), 0);  // the shadow changed again: a second pulse
  EXPECT_EQ(map.write(0x30000001, 1), 0);
  EXPECT_EQ(map.write(0x30000001, 1), 0);  // a level: nothing new
  // The value 0x1FF is cut to the 8 bits from bit 16 and goes out with the level at bit 3 still
  // set: 0xFF0000 + 0x8 = 0xFF0008.
  EXPECT_EQ(map.write(0x02000001, 0x1FF), 0);
  EXPECT_EQ(map.sent(), (Sent{{1, 0x2}, {1, 0x2}, {1, 0x8}, {1, 0xFF0008}}));
  map.store.poke(3, 0xFEDCBA9876543210);
  EXPECT_EQ(map.read(0x40000003), 0xFEDCBA9876543210u);
  EXPECT_EQ(map.read(0xC0000003), 0xFEDCBA9876543210u);
  EXPECT_EQ(map.flushMap(), 0);
  EXPECT_EQ(map.sent(), Sent{});
  // A forced flush repeats the level and the 8-bit value but no pulse, since bit 1 is 0 in the
  // shadow by now.
  EXPECT_EQ(map.flushMap(true), 0);
  EXPECT_EQ(map.sent(), (Sent{{1, 0xFF0008}}));
  EXPECT_EQ(map.format(0x80000001, 5).code, kTooSmall);
  EXPECT_EQ(map.format(0xC0000003).fields, (std::vector<FieldFormat>{{4, ~uint64_t{0}}}));
}

TEST(TimerBlockMap, MembersLieInTheirWindowsAndIdentifiersStayOwn) {
  OnStore block(make<nWQTTimerRegisters::tWQTTimerRegisters>);
  auto& timers = static_cast<nWQTTimerRegisters::tWQTTimerRegisters&>(block.map());
  // The member windows, as instruction addresses of their registers 1 and 5.
  const uint32_t settlingBases[] = {16, 32, 96, 160, 224, 288, 352, 416, 480};
  const nWQTSettlingTimerRegisters::tWQTSettlingTimerRegisters* settling[] = {
      &timers.settlingTimer0, &timers.settlingTimer1, &timers.settlingTimer2, &timers.settlingTimer3,
      &timers.settlingTimer4, &timers.settlingTimer5, &timers.settlingTimer6, &timers.settlingTimer7,
      &timers.settlingTimer8};
  for (uint32_t k = 0; k < 9; ++k) {
    EXPECT_EQ(settling[k]->isSettledReg.busAddress, settlingBases[k] + 1);
    EXPECT_EQ(settling[k]->configureReg.busAddress, settlingBases[k] + 5);
    EXPECT_TRUE(settling[k]->settlingState.inWindow);
  }
  EXPECT_EQ(timers.pllCounterA.isSettledReg.busAddress, 49u);
  EXPECT_EQ(timers.pllCounterB.pllCount.busAddress, 115u);
  EXPECT_EQ(timers.timerRegister_2.busAddress, 2u);

  int64_t code = 0;
  // The last three lie in members' windows: 16 is the start of settlingTimer0, 21 its
  // configuration register and 49 the settled register of pllCounterA. The block refuses them, so
  // those registers are reached through the member and its own indices.
  for (uint32_t id : {0x80000003u, 0x80000010u, 0x80000015u, 0x40000031u}) {
    block.get(id, &code);
    EXPECT_EQ(code, kInvalid) << std::hex << id;
  }
  for (uint32_t id : {0x80000000u, 0xC0000001u, 0x80000005u}) EXPECT_EQ(block.set(id, 1), kInvalid);
  EXPECT_EQ(block.flush(0x80000015, true), kInvalid);
  EXPECT_EQ(block.format(0x80000015).code, kNotProvided);
  EXPECT_EQ(block.format(0xC0000002).fields, (std::vector<FieldFormat>{{3, 0xFFFFFFFF}}));
  block.store.poke(1, 0xFFFFFFFF00000011);
  EXPECT_EQ(block.read(0xC0000001), 0x11u);

  // The configuration register of a settling timer, through the member.
  EXPECT_EQ(timers.settlingTimer4.configureReg.busAddress, 229u);
  tStatus status;
  // The member counts from its own start, so index 5 here reaches the store at 224 + 5 = 229. The
  // value 0x1A lands at bit 16, and the second flush sends nothing because the register has not
  // changed since the first.
  timers.settlingTimer4.set(0x02000005, 0x1A, status, 0);
  timers.settlingTimer4.flush(0x5, false, status, 0);
  timers.settlingTimer4.flush(0x5, false, status, 0);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(block.sent(), (Sent{{229, 0x1A0000}}));
  EXPECT_EQ(imtest::formatOf(timers.settlingTimer4, 0x80000005, 4).fields,
            (std::vector<FieldFormat>{{1, 0xFF}, {0, 0x100}, {1, 0xFF0000}, {0, 0x1000000}}));
}

} // namespace
