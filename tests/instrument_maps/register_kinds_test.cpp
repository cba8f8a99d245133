// The register kinds every instruction-framework map shares, on the instrument maps: windows and
// presence, pulse bits kept until a successful write, read-back registers, shadowless registers,
// identifier matching, and operations entered with an error.
#include <gtest/gtest.h>

#include <vector>

#include "instrument_rig.h"
#include "regmaps/BasicSyncPulseGenRegMap.h"
#include "regmaps/BasicTriggerSyncRegMap.h"
#include "regmaps/BasicZelkGenRegMap.h"
#include "regmaps/WQTAcquisitionRegisters.h"
#include "regmaps/WQTGenerationRegisters.h"
#include "regmaps/WQTPLLCounterRegisters.h"
#include "regmaps/WQTPowerRegulationRegisters.h"
#include "regmaps/WQTSettlingTimerRegisters.h"
#include "regmaps/WQTTdcPulseGeneratorRegisters.h"
#include "regmaps/WQTTimerEventRegisters.h"
#include "regmaps/qxVnaAcquisitionRegisters.h"

namespace {

using namespace imtest;

using nQXAPALS100::tStatus;


TEST(RegisterKinds, WindowsGiveAddressesAndPresence) {
  // Base index 0x20, first present index 0, present count 16.
  OnStore zelk(make<basiczelkgenregmap::tBasicZelkGenRegMap>, 0x20, 0, 16);
  EXPECT_EQ(zelk.read(0xC0000005), 0u);
  EXPECT_EQ(zelk.readsMade(), (std::vector<uint32_t>{0x25}));
  OnStore generation(make<nWQTGenerationRegisters::tWQTGenerationRegisters>, 0x20, 0, 16);
  int64_t code = 0;
  generation.read(0xC0000021, &code);  // index 33 lies beyond the 16 present
  EXPECT_EQ(code, kNotPresent);
  // A first present index above a register's index makes it absent: no wrap-around.
  OnStore later(make<nWQTTimerEventRegisters::tWQTTimerEventRegisters>, 0, 2, 0xFFFFFFFF);
  EXPECT_EQ(later.write(0x80000001, 1), kNotPresent);
  EXPECT_EQ(later.write(0x80000002, 7), 0);
  EXPECT_EQ(later.sent(), (Sent{{0, 7}}));  // index 2 is the window's first: base 0
  // Right after construction an absent read-side register answers its shadow.
  OnStore none(make<nWQTTimerEventRegisters::tWQTTimerEventRegisters>, 0, 0, 0);
  EXPECT_EQ(none.read(0xC0000000, &code), 0u);
  EXPECT_EQ(code, kNotPresent);
}

TEST(RegisterKinds, AnAbsentRegisterKeepsWhatWasWrittenAndStaysDirty) {
  OnStore map(make<nWQTTimerEventRegisters::tWQTTimerEventRegisters>, 0, 0, 3);  // registers 3 and 4 absent
  EXPECT_EQ(map.write(0x80000003, 0x55), kNotPresent);
  EXPECT_EQ(map.get(0x80000003), 0x55u);
  map.map().markDirtyRegMap();
  EXPECT_EQ(map.flushMap(), kNotPresent);  // the others still go out
  EXPECT_EQ(map.sent(), (Sent{{1, 0}, {2, 0}}));
  EXPECT_EQ(map.flush(0x3, false), kNotPresent);  // still dirty
  map.map().reinitialize();
  EXPECT_EQ(map.get(0x80000003), 0u);
  EXPECT_EQ(map.write(0x80000003, 1), kNotPresent);  // the stored window does not change
}

TEST(RegisterKinds, AnUnchangedValueIsSentOnlyWhenForced) {
  OnStore map(make<nWQTTimerEventRegisters::tWQTTimerEventRegisters>);
  EXPECT_EQ(map.set(0x80000002, 0), 0);
  EXPECT_EQ(map.flush(0x2, false), 0);
  EXPECT_EQ(map.sent(), Sent{});
  EXPECT_EQ(map.flush(0x2, true), 0);
  EXPECT_EQ(map.sent(), (Sent{{2, 0}}));
}

// A pulse goes out once; after a failed write it stays in the shadow and goes out again.
struct PulseCase {
  const char* map;
  imtest::MapMaker build;
  uint32_t field;       // the pulse bit's identifier
  uint32_t whole;       // the register's whole identifier
  uint32_t index;
  uint64_t word;        // what the flush sends
};

TEST(RegisterKinds, PulseBitsStayUntilAWriteSucceeds) {
  const PulseCase cases[] = {
      {"generation software trigger 1", make<nWQTGenerationRegisters::tWQTGenerationRegisters>, 0x15, 0x80000015, 21, 0x1},
      {"generation event control", make<nWQTGenerationRegisters::tWQTGenerationRegisters>, 0x4A, 0x8000004A, 74, 0x1},
      {"acquisition software trigger -5", make<nWQTAcquisitionRegisters::tWQTAcquisitionRegisters>, 0x08000016,
       0x80000016, 22, 0x10},
      {"timer event command bit 2", make<nWQTTimerEventRegisters::tWQTTimerEventRegisters>, 0x10000001, 0x80000001, 1,
       0x4},
      {"Zelk reset", make<basiczelkgenregmap::tBasicZelkGenRegMap>, 0x1, 0x80000001, 1, 0x1},
      {"Zelk adjustment start", make<basiczelkgenregmap::tBasicZelkGenRegMap>, 0x4, 0x80000004, 4, 0x1},
      {"sync pulse", make<basicsyncpulsegenregmap::tBasicSyncPulseGenRegMap>, 0x0, 0x80000000, 0, 0x1},
      {"TDC control bit 1", make<nWQTTdcPulseGeneratorRegisters::tWQTTdcPulseGeneratorRegisters>, 0x20000001,
       0x80000001, 1, 0x2},
      {"network analyzer debug bit 30", make<ifw_qxVnaAcquisitionRegisters::tqxVnaAcquisitionRegisters>, 0x1E314146,
       0x80314146, 16, 0x40000000},
      {"network analyzer software trigger 5", make<ifw_qxVnaAcquisitionRegisters::tqxVnaAcquisitionRegisters>,
       0x28BBD15A, 0x80BBD15A, 32, 0x20},
      {"network analyzer acquisition control bit 6", make<ifw_qxVnaAcquisitionRegisters::tqxVnaAcquisitionRegisters>,
       0x18021C2A, 0x80021C2A, 47, 0x40},
  };
  for (const PulseCase& c : cases) {
    SCOPED_TRACE(c.map);
    OnStore map(c.build);
    EXPECT_EQ(map.flushMap(), 0);  // the maps that start dirty come clean
    map.sent();
    map.store.failNth(1);
    EXPECT_EQ(map.write(c.field, 1), kFail);
    EXPECT_EQ(map.get(c.whole), c.word);
    EXPECT_EQ(map.flushMap(), 0);
    EXPECT_EQ(map.sent(), (Sent{{c.index, c.word}, {c.index, c.word}}));
    EXPECT_EQ(map.get(c.whole), 0u);
    EXPECT_EQ(map.flushMap(), 0);
    EXPECT_EQ(map.sent(), Sent{});
  }
}

// A read of a read-back register replaces what was set and not flushed; its identifiers with bit 30
// name nothing.
struct ReadBackCase {
  const char* map;
  imtest::MapMaker build;
  uint32_t index;
  uint64_t stored;  // the word the FPGA holds
  uint64_t read;    // the register as the map keeps it (a 32-bit register: the low half)
};

TEST(RegisterKinds, AReadOfAReadBackRegisterReplacesAnUnflushedSet) {
  const ReadBackCase cases[] = {
      {"acquisition DSP status 66", make<nWQTAcquisitionRegisters::tWQTAcquisitionRegisters>, 66, 0x5, 0x5},
      {"acquisition DSP status 72", make<nWQTAcquisitionRegisters::tWQTAcquisitionRegisters>, 72, 0x2, 0x2},
      {"power regulation 3", make<qxwqtpowerregulationregmap::tWQTPowerRegulationRegisters>, 3, 0xABCD00001234,
       0xABCD00001234},
      {"Zelk enable", make<basiczelkgenregmap::tBasicZelkGenRegMap>, 0, 0x1, 0x1},
      {"Zelk configuration", make<basiczelkgenregmap::tBasicZelkGenRegMap>, 2, 0x0000000700000005, 0x0000000700000005},
      {"Zelk adjustment count (32 bits)", make<basiczelkgenregmap::tBasicZelkGenRegMap>, 3, 0x0123456789ABCDEF,
       0x89ABCDEF},
      {"trigger synchroniser", make<basictriggersyncregmap::tBasicTriggerSyncRegMap>, 0, 0x6, 0x6},
      {"settling timer configuration (32 bits)", make<nWQTSettlingTimerRegisters::tWQTSettlingTimerRegisters>, 5,
       0xFFFFFFFF011A0000, 0x011A0000},
  };
  for (const ReadBackCase& c : cases) {
    SCOPED_TRACE(c.map);
    OnStore map(c.build);
    EXPECT_EQ(map.flushMap(), 0);
    EXPECT_EQ(map.set(0x80000000 | c.index, 0x3), 0);
    map.store.poke(c.index, c.stored);
    map.sent();
    EXPECT_EQ(map.read(0x80000000 | c.index), c.read);
    EXPECT_EQ(map.readsMade(), (std::vector<uint32_t>{c.index}));
    EXPECT_EQ(map.get(0x80000000 | c.index), c.read);
    EXPECT_EQ(map.flushMap(), 0);
    EXPECT_EQ(map.sent(), Sent{});  // the read cleared the dirty flag
    int64_t code = 0;
    map.get(0xC0000000 | c.index, &code);
    EXPECT_EQ(code, kInvalid);
    map.read(0x40000000 | c.index, &code);
    EXPECT_EQ(code, kInvalid);
    EXPECT_EQ(map.refresh(0x40000000 | c.index), kInvalid);
    EXPECT_EQ(map.format(0xC0000000 | c.index).code, kNotProvided);
    EXPECT_EQ(map.refresh(c.index), 0);
  }
}

TEST(RegisterKinds, ShadowlessRegistersGoStraightToTheFpga) {
  OnStore timer(make<nWQTSettlingTimerRegisters::tWQTSettlingTimerRegisters>);
  // Register 4: a one-bit flag by its field, the whole value by its whole identifier.
  EXPECT_EQ(timer.write(0x4, 5), 0);
  EXPECT_EQ(timer.write(0x80000004, 5), 0);
  // Register 3 is written at once whatever the force flag; its flush sends nothing and reports
  // nothing.
  EXPECT_EQ(timer.write(0x3, 0x1FFFFFFFF), 0);
  EXPECT_EQ(timer.flush(0x3, true), 0);
  EXPECT_EQ(timer.flush(0x80000004, true), 0);
  EXPECT_EQ(timer.sent(), (Sent{{4, 1}, {4, 5}, {3, 0xFFFFFFFF}}));
  int64_t code = 0;
  timer.get(0x3, &code);
  EXPECT_EQ(code, kInvalid);
  EXPECT_EQ(timer.set(0x3, 1), kInvalid);
  EXPECT_EQ(timer.refresh(0x80000003), kInvalid);
  EXPECT_EQ(timer.read(0x4, &code), 0u);
  EXPECT_EQ(code, kInvalid);
  timer.store.poke(3, 0xFFFFFFFF00000042);
  EXPECT_EQ(timer.read(0x80000003), 0x42u);

  // An absent register reads all ones.
  OnStore none(make<nWQTPLLCounterRegisters::tWQTPLLCounterRegisters>, 0, 0, 0);
  EXPECT_EQ(none.read(0x40000001, &code), 1u);
  EXPECT_EQ(code, kNotPresent);
  EXPECT_EQ(none.read(0xC0000002, &code), 0xFFFFFFFFu);
  EXPECT_EQ(code, kNotPresent);
  EXPECT_EQ(none.write(0x3, 9), kNotPresent);
  EXPECT_EQ(none.sent(), Sent{});
  auto& pll = static_cast<nWQTPLLCounterRegisters::tWQTPLLCounterRegisters&>(none.map());
  tStatus status;
  EXPECT_EQ(pll.isSettledReg.readRegister(status), 0xFFFFFFFFu);
  EXPECT_EQ(status.getCode(), kNotPresent);
  tStatus failed;
  failed.setCode(-7, "test", "t", 1);
  auto& settling = static_cast<nWQTSettlingTimerRegisters::tWQTSettlingTimerRegisters&>(timer.map());
  EXPECT_EQ(settling.isSettledReg.readRegister(failed), 0xFFFFFFFFu);
  EXPECT_EQ(timer.readsMade(), (std::vector<uint32_t>{3}));
}

TEST(RegisterKinds, ASettlingTimerInAWindowInsideTheBlock) {
  // Base index 96, first present index 2, present count 3: registers 2, 3 and 4 at 96, 97 and 98.
  OnStore timer(make<nWQTSettlingTimerRegisters::tWQTSettlingTimerRegisters>, 96, 2, 3);
  int64_t code = 0;
  timer.read(0xC0000002);
  EXPECT_EQ(timer.readsMade(), (std::vector<uint32_t>{96}));
  EXPECT_EQ(timer.write(0x3, 7), 0);
  EXPECT_EQ(timer.write(0x4, 1), 0);
  EXPECT_EQ(timer.sent(), (Sent{{97, 7}, {98, 1}}));
  EXPECT_EQ(timer.read(0x40000001, &code), 1u);
  EXPECT_EQ(code, kNotPresent);
  EXPECT_EQ(timer.read(0xC0000001, &code), 0xFFFFFFFFu);
  EXPECT_EQ(code, kNotPresent);
  EXPECT_EQ(timer.read(0xC0000000, &code), 0xFFFFFFFFu);
  EXPECT_EQ(code, kNotPresent);
  EXPECT_EQ(timer.write(0x80000005, 1), kNotPresent);
  EXPECT_EQ(timer.get(0x80000005), 1u);  // kept, and dirty for a later flush
  EXPECT_EQ(timer.readsMade(), std::vector<uint32_t>{});
  // A present count of 0 leaves every register absent, register 0 included.
  OnStore none(make<nWQTSettlingTimerRegisters::tWQTSettlingTimerRegisters>, 96, 0, 0);
  none.read(0xC0000000, &code);
  EXPECT_EQ(code, kNotPresent);
  // A present count of 16 from index 0 places registers 0 to 5 at 96 to 101.
  OnStore whole(make<nWQTSettlingTimerRegisters::tWQTSettlingTimerRegisters>, 96, 0, 16);
  for (uint32_t id : {0xC0000000u, 0xC0000001u, 0xC0000002u, 0x80000003u, 0x80000005u}) whole.read(id);
  EXPECT_EQ(whole.readsMade(), (std::vector<uint32_t>{96, 97, 98, 99, 101}));
}

TEST(RegisterKinds, IdentifierMatching) {
  OnStore map(make<nWQTGenerationRegisters::tWQTGenerationRegisters>);
  // A whole identifier with stray position bits is the whole register; a field identifier must
  // name a declared field.
  EXPECT_EQ(map.set(0xBF000010, 0x123), 0);
  EXPECT_EQ(map.get(0x80000010), 0x123u);
  EXPECT_EQ(map.set(0x30000010, 1), kInvalid);  // no field at bit 3 of a trigger control
  EXPECT_EQ(map.flush(0x30000010, false), 0);   // flush selects the register alone
  // getRegisterFormat with too little room leaves count and arrays; with room to spare it sets the count.
  const imtest::Format none = map.format(0x80000017, 0);
  EXPECT_EQ(none.code, kTooSmall);
  EXPECT_EQ(none.count, 0u);
  const imtest::Format four = map.format(0x80000010, 8);
  EXPECT_EQ(four.code, 0);
  EXPECT_EQ(four.count, 4u);
}

// Every operation entered with an error in the status changes nothing, sends nothing and leaves
// its outputs alone.
TEST(RegisterKinds, AnErrorOnEntryChangesNothing) {
  OnStore map(make<ifw_qxVnaAcquisitionRegisters::tqxVnaAcquisitionRegisters>);
  map.store.poke(47, 0xFF);
  using Operation = void (*)(arm::tRegMap& m, tStatus& s, unsigned long& value, unsigned& count);
  const Operation operations[] = {
      [](arm::tRegMap& m, tStatus& s, unsigned long& v, unsigned&) { m.get(0x80021C2A, v, s, 0); },
      [](arm::tRegMap& m, tStatus& s, unsigned long&, unsigned&) { m.set(0x80021C2A, 5, s, 0); },
      [](arm::tRegMap& m, tStatus& s, unsigned long& v, unsigned&) { m.read(0xC0021C2A, v, s, 0); },
      [](arm::tRegMap& m, tStatus& s, unsigned long&, unsigned&) { m.write(0x80021C2A, 5, true, s, 0); },
      [](arm::tRegMap& m, tStatus& s, unsigned long&, unsigned&) { m.flush(0x80021C2A, true, s, 0); },
      [](arm::tRegMap& m, tStatus& s, unsigned long&, unsigned&) { m.refresh(0x80021C2A, s, 0); },
      [](arm::tRegMap& m, tStatus& s, unsigned long&, unsigned& c) { m.getRegisterFormat(0x80021C2A, c, nullptr, nullptr, s); },
      [](arm::tRegMap& m, tStatus& s, unsigned long&, unsigned&) { m.flushRegMap(true, s); },
      [](arm::tRegMap& m, tStatus& s, unsigned long&, unsigned&) { m.refreshRegMap(s); },
      [](arm::tRegMap& m, tStatus& s, unsigned long& v, unsigned&) { m.get(0x12345678, v, s, 0); },
  };
  const auto& records = ifw_qxVnaAcquisitionRegisters::tqxVnaAcquisitionRegisters::kRegMapInfo;
  for (size_t i = 0; i < std::size(operations); ++i) {
    SCOPED_TRACE(i);
    tStatus status;
    status.setCode(-3, "test", "entry", 9);
    unsigned long value = 0xBAD;
    unsigned count = 77;
    operations[i](map.map(), status, value, count);
    EXPECT_EQ(status.getCode(), -3);
    EXPECT_EQ(value, 0xBADu);
    EXPECT_EQ(count, 77u);
    EXPECT_TRUE(map.store.log().empty());
    for (uint32_t r = 0; r < records.recordCount; ++r) {
      const qxtest::RecordState state = qxtest::recordState(records, &map.map(), r);
      EXPECT_EQ(state.shadow, 0u);
      EXPECT_TRUE(state.dirty);  // as the map starts
    }
  }
  // The typed readers answer the shadow without reading.
  auto& generation = *new nWQTGenerationRegisters::tWQTGenerationRegisters(&map.rig.accessor, 0, 0, 0xFFFFFFFF);
  imtest::MapPtr owned(&generation);
  tStatus failed;
  failed.setCode(-3, "test", "entry", 9);
  generation.generationP2PStatusRegType.shadow = 0x2;
  EXPECT_TRUE(generation.generationP2PStatusRegType.readP2PfifoIsEmpty(failed));
  EXPECT_EQ(generation.readableLowerBitRegType_21.readRegister(failed), 0u);
  generation.trigger1Control.writeMinImportPulseDuration(9, failed, true);
  EXPECT_EQ(generation.trigger1Control.getMinImportPulseDuration(), 0u);
  EXPECT_TRUE(map.store.log().empty());
}

} // namespace
