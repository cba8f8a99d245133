// The calibration card's synthesizer and clock distributor: the LMK04828's fixed programming and
// identity check as an exact trace, the output step's words, the MAX2871 words from the defaults,
// what a repeated or partly changed message 1 writes, the configuration's checks, the lock answers
// and the card's initialisation (power good, die identifier).
#include <map>
#include <optional>

#include "iq_primitives/cal_synth_primitive.h"
#include "iq_rig.h"

namespace iqtest {
namespace {

using wqtiqk::CalSynthEntry;
using wqtiqk::CalSynthHeader;
using wqtiqk::CalSynthMax2871Primitive;

constexpr uint32_t kBase = 0x22000;
constexpr uint32_t kLmk = kBase + 0x300, kMax = kBase + 0x100, kRef = kBase + 0xC0, kPower = kBase + 0xA0;
constexpr ComponentUID kSynthUid{0x40, 0x66, 0};

// Reads of some addresses answer fixed words (the chip's identity, the die identifier).
class ScriptedBus : public qxtest::RecordingAccessor {
public:
  uint32_t read32(uint32_t offset, nQXAPALS100::tStatus& status) override {
    const uint32_t stored = RecordingAccessor::read32(offset, status);
    const auto it = answers.find(offset);
    return it != answers.end() && status.isNotFatal() ? it->second : stored;
  }
  std::map<uint32_t, uint32_t> answers;
};

// One access as the tests name it: LMK04828 chip address, MAX2871 register, or bus address.
struct Step {
  char kind;  // 'w' write, 'r' read
  uint32_t address;
  uint32_t value;
  bool operator==(const Step& other) const {
    return kind == other.kind && address == other.address && (kind == 'r' || value == other.value);
  }
};
void PrintTo(const Step& step, std::ostream* out) {
  char text[64];
  std::snprintf(text, sizeof text, "%c 0x%05X 0x%08X", step.kind, step.address, step.value);
  *out << text;
}
Step lmk(uint32_t chip, uint32_t value) { return {'w', kLmk + 4 * chip, value}; }
Step lmkRead(uint32_t chip) { return {'r', kLmk + 4 * chip, 0}; }
Step max(uint32_t reg, uint32_t value) { return {'w', kMax + 4 * reg, value}; }
Step ref(uint32_t value) { return {'w', kRef, value}; }

class CalSynth : public qxtest::VirtualTimeTest {
public:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    cal.emplace(&bus, kBase, 0, 0xFFFFFFFF);
    bus.answers = {{kLmk + 4 * 4, 0xD0}, {kLmk + 4 * 5, 0x5B}, {kLmk + 4 * 6, 0x20}, {kMax + 0x18, 0x50000000}};
    build(5);
  }
  void TearDown() override {
    synth.reset();
    cal.reset();
    VirtualTimeTest::TearDown();
  }
  void build(uint8_t dieId) {
    synth.reset();
    tStatus status;
    synth.emplace(&cal->max2871, &cal->lmk04828, &cal->signalPath, &cal->power, listeners, &settling.handler(), dieId,
                  0x660040, status);
    ASSERT_EQ(status.getCode(), 0);
  }
  std::vector<Step> take(bool withReads = false) {
    std::vector<Step> steps;
    for (const qxtest::Access& access : bus.log()) {
      if (access.isWrite()) steps.push_back({'w', access.address, static_cast<uint32_t>(access.value)});
      else if (withReads) steps.push_back({'r', access.address, 0});
    }
    bus.clearLog();
    return steps;
  }
  void configure(const CalSynthHeader& header, std::vector<CalSynthEntry> entries, tStatus& status) {
    const uint32_t count = static_cast<uint32_t>(entries.size());
    entries.push_back({0, 0});  // never null
    synth->setSynthConfiguration(&header, entries.data(), &count, status);
  }
  void message(uint32_t type, tStatus& status) { synth->ConfigV1_sendMessage(259, iqtest::message(type), status); }

  ScriptedBus bus;
  std::optional<nIqCal0CpldRegMap::tIqCal0CpldRegMap> cal;
  qxtest::SettlingRecorder settling;
  qxhtl::Vector<cbak::iPrimitive::PrimitiveListenerData> listeners;
  std::optional<CalSynthMax2871Primitive> synth;
};

// The output step forced with the default entries and the synthesizer off.
const std::vector<Step> kOutputsOff = {
    lmk(0x002, 0x01), lmk(0x128, 0x01), lmk(0x130, 0x01), lmk(0x129, 0x00), lmk(0x12A, 0x00), lmk(0x131, 0x00),
    lmk(0x132, 0x00), lmk(0x143, 0x00), lmk(0x143, 0x20), lmk(0x143, 0x00), lmk(0x12B, 0x02), lmk(0x133, 0x02),
    lmk(0x12C, 0x00), lmk(0x134, 0x00), lmk(0x12D, 0x10), lmk(0x135, 0x10), lmk(0x12F, 0x00), lmk(0x137, 0x00),
    lmk(0x13A, 0x00), lmk(0x13B, 0x08), lmk(0x139, 0x00),
};

// The defaults' MAX2871 words, field by field: R5 LD 1; R4 APWR 2, SDVCO 1, BS 1000 (0xE8 and 3),
// DIVA 3, FB 1, bits 29-31 011; R3 CDIV 996, CDM 2; R2 PDP 1, R 2, LDS 1; R1 M 200, P 2, CPL 2;
// R0 N 80.
constexpr uint32_t kR5 = 0x00400000;
constexpr uint32_t kR4 = (2u << 3) | (1u << 11) | (0xE8u << 12) | (3u << 20) | (1u << 23) | (3u << 24) | (3u << 29);
constexpr uint32_t kR3 = (996u << 3) | (2u << 15);
constexpr uint32_t kR2 = (1u << 6) | (2u << 14) | (1u << 31);
constexpr uint32_t kR1 = (200u << 3) | (2u << 15) | (2u << 29);
constexpr uint32_t kR0 = 80u << 15;

TEST_F(CalSynth, ClockDistributorTraceAndIdentity) {
  wqtiqk::markClockDistributorDirty(cal->lmk04828);
  tStatus status;
  wqtiqk::programClockDistributor(cal->lmk04828, status);
  EXPECT_EQ(status.getCode(), 0);
  const std::vector<Step> expected = {
      lmk(0x000, 0x10), lmk(0x002, 0x00), lmk(0x106, 0xF9), lmk(0x107, 0x00), lmk(0x10E, 0xF9), lmk(0x10F, 0x00),
      lmk(0x116, 0xF9), lmk(0x117, 0x00), lmk(0x11E, 0xF9), lmk(0x11F, 0x00), lmk(0x126, 0xF9), lmk(0x127, 0x00),
      lmk(0x12B, 0x02), lmk(0x12C, 0x20), lmk(0x12E, 0x30), lmk(0x12F, 0x66), lmk(0x133, 0x02), lmk(0x134, 0x20),
      lmk(0x136, 0x30), lmk(0x137, 0x66), lmk(0x138, 0x40), lmk(0x139, 0x00), lmk(0x13D, 0x08), lmk(0x13E, 0x03),
      lmk(0x141, 0x00), lmk(0x142, 0x00), lmk(0x144, 0x9F), lmk(0x145, 0x7F), lmk(0x173, 0x60), lmk(0x146, 0x07),
      lmk(0x147, 0x03), lmk(0x148, 0x33), lmk(0x149, 0x42), lmk(0x14A, 0x02), lmk(0x17C, 0x15), lmk(0x17D, 0x33),
      lmkRead(0x005), lmkRead(0x004), lmkRead(0x006),
      lmk(0x150, 0x40), lmk(0x140, 0xF1), lmk(0x143, 0x11), lmk(0x156, 0x01),
  };
  EXPECT_EQ(take(true), expected);

  // Another chip: the sequence ends after the read that tells.
  cal->lmk04828.reinitialize();
  bus.answers[kLmk + 4 * 5] = 0x5A;
  wqtiqk::markClockDistributorDirty(cal->lmk04828);
  tStatus wrong;
  wqtiqk::programClockDistributor(cal->lmk04828, wrong);
  EXPECT_EQ(wrong.getCode(), -52024);
  const std::vector<Step> steps = take(true);
  ASSERT_EQ(steps.size(), 37u);
  EXPECT_EQ(steps.back(), lmkRead(0x005));
}

TEST_F(CalSynth, OutputStepWords) {
  wqtiqk::CalSynthEntries a;
  wqtiqk::CalSynthOutputEntries b;
  CalSynthMax2871Primitive::defaultEntries(a, b);
  tStatus status;
  wqtiqk::programCalibrationClockOutputs(cal->lmk04828, b, 0, true, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(take(), kOutputsOff);

  struct MuxCase {
    uint8_t divider;
    uint8_t analogDelay;
    uint8_t word;  // 0x12B: ADLY in bits 3-7, MUX in 0-1
  };
  // 700 stored as 0xBC, of which bits 0-3 reach the chip.
  const MuxCase cases[] = {{2, 0, 0x01}, {1, 0, 0x02}, {1, 0xBC, (0xC << 3) | 1}, {0, 0, 0x01}};
  for (const MuxCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.divider));
    b.dclkout10Divider = c.divider;
    b.dclkout10AnalogDelay = c.analogDelay;
    wqtiqk::programCalibrationClockOutputs(cal->lmk04828, b, 0, false, status);
    EXPECT_EQ(wqtiqk::Lmk04828Registers(cal->lmk04828).shadow(0x12B), c.word);
  }

  // A digital delay on a clean map: SYNC_POL toggled in three writes.
  cal->lmk04828.reinitialize();
  take();
  CalSynthMax2871Primitive::defaultEntries(a, b);
  b.dclkout10DigitalDelay = 0x21;
  wqtiqk::programCalibrationClockOutputs(cal->lmk04828, b, 1, false, status);
  std::vector<Step> syncs;
  for (const Step& step : take()) {
    if (step.address == kLmk + 4 * 0x143) syncs.push_back(step);
  }
  EXPECT_EQ(syncs, (std::vector<Step>{lmk(0x143, 0x00), lmk(0x143, 0x20), lmk(0x143, 0x00)}));
}

TEST_F(CalSynth, FirstMessageWritesEverythingThenOnlyChanges) {
  tStatus status;
  message(1, status);
  EXPECT_EQ(status.getCode(), 0);
  std::vector<Step> expected = {ref(0x1000), ref(0x1000), max(5, kR5), max(4, kR4), max(3, kR3),
                                max(2, kR2), max(1, kR1), max(0, kR0)};
  expected.insert(expected.end(), kOutputsOff.begin(), kOutputsOff.end());
  expected.push_back(ref(0x1000));
  EXPECT_EQ(take(), expected);

  message(1, status);
  EXPECT_TRUE(take().empty());

  CalSynthHeader header = synth->getHeader();
  configure(header, {{12, 16}}, status);
  message(1, status);
  EXPECT_EQ(take(), (std::vector<Step>{lmk(0x13B, 0x10)}));

  header.integerDivider = 81;
  configure(header, {}, status);
  message(1, status);
  EXPECT_EQ(take(), (std::vector<Step>{max(0, 81u << 15)}));
  settling.takeTimes();

  // Output A on: the enables with their pulses, R4 without the VCO shutdown, the outputs powered.
  header.rfOutputAEnable = 1;
  configure(header, {}, status);
  message(1, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(take(), (std::vector<Step>{ref(0x1000 | 0x10100 | 0x20200), max(4, (kR4 & ~(1u << 11)) | (1u << 5)),
                                       lmk(0x002, 0x00), lmk(0x128, 0x61), lmk(0x130, 0x61), lmk(0x12F, 0x66),
                                       lmk(0x137, 0x66)}));
  EXPECT_EQ(settling.takeTimes(), (std::vector<uint32_t>{750, 750}));
}

// A failed write in the output step leaves the step undone: the same message again sends what was
// not sent and answers as the step does; only then is the step done.
TEST_F(CalSynth, FailedOutputStepIsRepeated) {
  struct Case {
    const char* name;
    std::vector<CalSynthEntry> entries;
    bool outputAOn;
    uint32_t failing;
    std::vector<Step> failedTry, retry;
  };
  // Entry 24 of 1: bits 28-29 of 1, bits 20 and 21 set; their change drops pulse 31.
  const uint32_t refMode1 = 0x1000 | (1u << 28) | (1u << 20) | (1u << 21);
  const Case cases[] = {
      {"SYSREF divider 16 and mux 1, the divider's low byte failing", {{12, 16}, {13, 1}}, false, kLmk + 4 * 0x13B,
       {lmk(0x13B, 0x10)}, {lmk(0x13B, 0x10), lmk(0x139, 0x01)}},
      {"reference-clock mode 1, its write failing", {{24, 1}}, false, kRef, {ref(refMode1)}, {ref(refMode1)}},
      // The entries are unchanged: the step is owed for the enable alone.
      {"output A on, the clock chip's first write failing", {}, true, kLmk + 4 * 0x002,
       {ref(0x1000 | 0x10100 | 0x20200), max(4, (kR4 & ~(1u << 11)) | (1u << 5)), lmk(0x002, 0x00)},
       {lmk(0x002, 0x00), lmk(0x128, 0x61), lmk(0x130, 0x61), lmk(0x12F, 0x66), lmk(0x137, 0x66)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cal.emplace(&bus, kBase, 0, 0xFFFFFFFF);
    build(5);
    tStatus first;
    message(1, first);
    ASSERT_EQ(first.getCode(), 0);
    CalSynthHeader header = synth->getHeader();
    header.rfOutputAEnable = c.outputAOn ? 1 : 0;
    configure(header, c.entries, first);
    ASSERT_EQ(first.getCode(), 0);
    take();

    bus.failAddress(c.failing);
    tStatus failed;
    message(1, failed);
    EXPECT_EQ(failed.getCode(), qxtest::RecordingCore::kDefaultFailure);
    EXPECT_EQ(take(), c.failedTry);

    bus.clearFailAddress(c.failing);
    tStatus again;
    message(1, again);
    EXPECT_EQ(again.getCode(), 0);
    EXPECT_EQ(take(), c.retry);
    message(1, again);
    EXPECT_EQ(again.getCode(), 0);
    EXPECT_TRUE(take().empty());
  }
}

// The first programming files the default settle times, after IO and after lock. A filing without
// memory is refused before the synthesizer is written and files neither, so nothing reaches the
// card; the programming that goes through writes it all and files both.
TEST_F(CalSynth, AProgrammingWhoseSettleTimesCannotBeFiledWritesNothing) {
  // Each allocation of a first programming fails in turn, on a fresh settling service each time.
  for (uint64_t nth = 1; nth < 20; ++nth) {
    SCOPED_TRACE(nth);
    qxtest::SettlingRecorder fresh;
    synth.reset();
    tStatus built;
    synth.emplace(&cal->max2871, &cal->lmk04828, &cal->signalPath, &cal->power, listeners, &fresh.handler(), 5,
                  0x660040, built);
    ASSERT_EQ(built.getCode(), 0);
    take();
    const ComponentUID uid = synth->getUid();
    tStatus status;
    kalsim::faults::failNth(kalsim::FaultPoint::Allocation, nth);
    message(1, status);
    kalsim::faults::clear(kalsim::FaultPoint::Allocation);
    const bool refused = status.getCode() == -52000;
    if (refused) {
      EXPECT_TRUE(take().empty());
      EXPECT_EQ(fresh.handler().findSettlingAfterIO(uid), nullptr);
      EXPECT_EQ(fresh.handler().findSettlingAfterLock(uid), nullptr);
      status = tStatus();
      message(1, status);
    }
    // Both default pairs are filed: the after-lock one is what the PLL counter is given.
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(take().size(), 8u + kOutputsOff.size() + 1);
    EXPECT_NE(fresh.handler().findSettlingAfterIO(uid), nullptr);
    EXPECT_NE(fresh.handler().findSettlingAfterLock(uid), nullptr);
    synth.reset();
    if (!refused) break;
  }
}

TEST_F(CalSynth, LockDetectFollowsTheReferenceDivider) {
  for (const auto& [divider, word] : std::vector<std::pair<uint16_t, uint32_t>>{
           {3, (1u << 6) | (3u << 14) | (1u << 31)}, {4, (1u << 6) | (4u << 14)}, {1, (1u << 6) | (1u << 14) | (1u << 31)}}) {
    SCOPED_TRACE(divider);
    CalSynthHeader header = synth->getHeader();
    header.referenceDivider = divider;
    tStatus status;
    configure(header, {}, status);
    message(1, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(cal->max2871.register2.shadow, word);
  }
}

TEST_F(CalSynth, ConfigurationChecks) {
  struct Case {
    const char* name;
    void (*change)(CalSynthHeader&);
    std::vector<CalSynthEntry> entries;
    int64_t code;
    bool headerStored;
  };
  const Case cases[] = {
      {"entry type 27", nullptr, {{27, 0}}, -1074098126, true},
      {"entry 12 with 7 after entry 9", nullptr, {{9, 2}, {12, 7}}, -1074097810, true},
      {"entry 15 below 700", nullptr, {{15, 699}}, -1074097810, true},
      {"entry 15 at 2950", nullptr, {{15, 2950}}, 0, true},
      {"entry 5 of 2", nullptr, {{5, 2}}, -1074097810, true},
      {"foreign UID", [](CalSynthHeader& h) { h.uid = ComponentUID{0x40, 0x65, 0}; }, {}, -1074097810, false},
      {"reference divider 1024", [](CalSynthHeader& h) { h.referenceDivider = 1024; }, {}, -1074097810, false},
      {"band select 1024", [](CalSynthHeader& h) { h.bandSelectDivider = 1024; }, {}, -1074097810, false},
      {"fraction 4096", [](CalSynthHeader& h) { h.fraction = 4096; }, {}, -1074097810, false},
      {"modulus 4096", [](CalSynthHeader& h) { h.modulus = 4096; }, {}, -1074097810, false},
      {"charge pump 16", [](CalSynthHeader& h) { h.chargePump = 16; }, {}, -1074097810, false},
      {"output divider 8", [](CalSynthHeader& h) { h.outputDivider = 8; }, {}, -1074097810, false},
      {"output A power 4", [](CalSynthHeader& h) { h.rfOutputAPower = 4; }, {}, -1074097810, false},
      {"output A enable 2", [](CalSynthHeader& h) { h.rfOutputAEnable = 2; }, {}, -1074097810, false},
      {"widest fields", [](CalSynthHeader& h) {
         h.referenceDivider = 1023;
         h.fraction = 4095;
         h.chargePump = 15;
       }, {}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build(5);
    CalSynthHeader header = synth->getHeader();
    header.integerDivider = 99;
    if (c.change) c.change(header);
    tStatus status;
    configure(header, c.entries, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(synth->getHeader().integerDivider, c.headerStored ? 99 : 80);
    // Entries before the failing one stay applied.
    if (c.entries.size() == 2) {
      EXPECT_EQ(synth->getOutputEntries().dclkout10Divider, 2);
    }
  }
  tStatus status;
  synth->setSynthConfiguration(nullptr, nullptr, nullptr, status);
  EXPECT_EQ(status.getCode(), -1074098093);
  EXPECT_TRUE(take().empty());
}

TEST_F(CalSynth, LockAnswers) {
  int result = 7;
  tStatus status;
  synth->ConfigV1_checkStatus(259, result, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(result, 1);
  message(2, status);
  EXPECT_EQ(status.getCode(), -52024);
  bus.answers[kRef] = 1u << 12;
  tStatus locked;
  synth->ConfigV1_checkStatus(259, result, locked);
  message(2, locked);
  EXPECT_EQ(locked.getCode(), 0);
  EXPECT_EQ(result, 0);
  synth->ConfigV1_checkStatus(258, result, locked);
  EXPECT_EQ(locked.getCode(), -52006);
}

TEST_F(CalSynth, ResetPowersProgramsAndChecksTheDie) {
  for (uint8_t expected : {5, 2}) {
    SCOPED_TRACE(static_cast<int>(expected));
    cal.emplace(&bus, kBase, 0, 0xFFFFFFFF);
    build(expected);
    take();
    tStatus status;
    synth->reset(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(synth->getDieId(), 5);
    const std::vector<Step> steps = take();
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps[0], (Step{'w', kPower, 0xC}));
    // The reference clock's sequence: one write, pulse 24 its only pulse.
    EXPECT_EQ(steps[1], ref((1u << 4) | (1u << 12) | (2u << 28) | (1u << 21) | (1u << 24)));
    // The die readback and its undoing close the sequence.
    const std::vector<Step> tail(steps.end() - 5, steps.end());
    EXPECT_EQ(tail, (std::vector<Step>{max(5, kR5 | (1u << 18)), max(2, (kR2 | (4u << 26))), max(6, 6), max(5, kR5),
                                       max(2, kR2)}));
  }
  build(3);
  tStatus status;
  synth->reset(status);
  EXPECT_EQ(status.getCode(), -52024);
}

TEST_F(CalSynth, PowerGoodNeverSeen) {
  kalsim::clock::setReadStepNs(1000000);
  bus.answers[kPower] = 0;
  take();
  tStatus status;
  const uint64_t before = kalsim::clock::peekNs();
  synth->reset(status);
  const uint64_t ms = (kalsim::clock::peekNs() - before) / 1000000;
  EXPECT_EQ(status.getCode(), -52024);
  EXPECT_GE(ms, 4999u);
  EXPECT_LE(ms, 5100u);
  EXPECT_EQ(take(), (std::vector<Step>{{'w', kPower, 0xC}}));
}

} // namespace
} // namespace iqtest
