// The ADC's FIR filter and digital offset primitives on the simulated board: the construction check
// and set-up as bus accesses, the bank pairs and offsets as commits write them, what lands in the
// chip, and both primitives reached through the DSP kernels of the instruction-framework
// resources.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engine_control/instruction_framework_resources.h"
#include "engine_resources/engine_rig.h"
#include "primitive_framework/adc/adc_digital_offset_primitive.h"
#include "primitive_framework/adc/adc_fir_filter_primitive.h"
#include "support/register_window.h"

namespace {

using cbak::AdcDigitalOffsetPrimitive9695Rev2;
using cbak::AdcFirFilterPrimitive9695Rev2;
using nQXAPALS100::tStatus;
using qxfxptype::Configuration;
using qxfxptype::Number;

// Chip register addresses count bytes while the bus uses one 32-bit word for each, so a chip
// register sits at four times its address: chip 0x00F is kAdc + 0x3C.
constexpr uint32_t kAdc = 0x18000;                 // the ADC window
// With 0x2000 in the window control, bus address kAdc shows chip register 0x800. Basing the map
// 0x2000 lower lets its keys stay four times the chip address: key 0x37E0 is bus address 0x197E0,
// which is 0x17E0 into the window, and (0x2000 + 0x17E0) / 4 = 0xDF8.
constexpr uint32_t kWindowed = kAdc - 0x2000;      // the windowed map's base
constexpr uint32_t kWindowControl = 0x1A008;       // the receive-baseband interface's window control
constexpr uint32_t kDataControl = 0x1A030;
constexpr uint32_t kConfigA = kAdc + 0x0;          // chip 0x000 through the main window
constexpr uint32_t kGrade = kAdc + 0x18;
constexpr uint32_t kDeviceIndex = kAdc + 0x20;
constexpr uint32_t kTransfer = kAdc + 0x3C;
constexpr uint32_t kFilterControl = kWindowed + 0x37E0;
constexpr uint32_t kGainControl = kWindowed + 0x37E4;
constexpr uint32_t kOffsetLsb = kWindowed + 0x2BBC;
constexpr uint32_t kOffsetMsb = kWindowed + 0x2BC0;
constexpr int32_t kNotProvided = -52002;
constexpr int32_t kInvalid = -52005;
// Coefficients are signed 16-bit numbers with raw values from -32768 to 32767. The offsets below
// are signed 10-bit numbers, from -512 to 511.
constexpr Configuration kQ15{true, 16, 1};
constexpr Configuration kOffsetFormat{true, 10, -3};

struct Access {
  bool write;
  uint32_t address;
  // Stays 0 for reads, so two reads of one address compare equal whatever they returned.
  uint32_t value;
  bool operator==(const Access&) const = default;
};
// Found by GoogleTest through argument-dependent lookup; without it a failed comparison of access
// lists would print raw object bytes.
void PrintTo(const Access& a, std::ostream* out) {
  *out << (a.write ? "W 0x" : "R 0x") << std::hex << a.address;
  if (a.write) *out << "=0x" << a.value;
  *out << std::dec;
}
Access W(uint32_t address, uint32_t value) { return Access{true, address, value}; }
Access R(uint32_t address) { return Access{false, address, 0}; }

// Forwards to the board's register window and records every access; one address can fail.
class LoggingBus : public qxvyr::kernel::IIoAccessor {
public:
  uint32_t read32(uint32_t offset, tStatus& status) override {
    // An access under a fatal status is neither logged nor forwarded, so the log holds only what
    // would have reached the bus.
    if (status.isFatal()) return 0;
    log.push_back(R(offset));
    return window->read32(offset, status);
  }
  void write32(uint32_t offset, uint32_t value, tStatus& status) override {
    if (status.isFatal()) return;
    // Logged before the failure check, so a write that is made to fail still shows in the log
    // although the board never receives it.
    log.push_back(W(offset, value));
    if (offset == failAt) {
      status.setCode(-61000, "test", "", 0);
      return;
    }
    window->write32(offset, value, status);
  }
  // Leaves the log empty, so each call returns only the accesses since the one before; writesTo
  // leaves the log as it is and has to be called first when both are needed.
  std::vector<Access> take() { return std::exchange(log, {}); }
  std::vector<uint32_t> writesTo(uint32_t address) const {
    std::vector<uint32_t> out;
    for (const Access& a : log)
      if (a.write && a.address == address) out.push_back(a.value);
    return out;
  }
  // Not owned; SetUp points it at the fixture's register window, and it has to be set before the
  // first access.
  qxvyr::kernel::IIoAccessor* window = nullptr;
  // Applies to writes alone. The default matches no register the tests use.
  uint32_t failAt = 0xFFFFFFFF;
  std::vector<Access> log;
};

class AdcPrimitives : public qxtest::RegisterWindowTest {
protected:
  void SetUp() override {
    RegisterWindowTest::SetUp();
    // The base class has to create the window first. The three maps then share this one logger, so
    // accesses through different maps appear in one list in their true order.
    logging.window = &*window;
    rx.emplace(&logging, 0x1A000, 0, 0xFFFFFFFF);
    adc.emplace(&logging, kAdc, 0, 0xFFFFFFFF);
    windowed.emplace(&logging, kWindowed, 0, 0xFFFFFFFF);
  }
  void TearDown() override {
    // The maps go before the base class takes the window down, since they reach it through the
    // logger. Primitives hold pointers to the maps and must be gone by now, which is why the tests
    // keep them in locals.
    windowed.reset();
    adc.reset();
    rx.reset();
    RegisterWindowTest::TearDown();
  }
  std::unique_ptr<AdcFirFilterPrimitive9695Rev2> fir(tStatus& status) {
    // 0x2000 is the value the primitive writes to the window control before it uses the windowed
    // map, and it has to equal kAdc - kWindowed for that map's addresses to hit the right chip
    // registers.
    return std::make_unique<AdcFirFilterPrimitive9695Rev2>(&*rx, &*adc, &*windowed, 0x2000, 0, status);
  }
  std::unique_ptr<AdcDigitalOffsetPrimitive9695Rev2> offset(tStatus& status) {
    return std::make_unique<AdcDigitalOffsetPrimitive9695Rev2>(&*rx, &*adc, &*windowed, 0x2000, 0, status);
  }
  // The bit that selects which of sets 2 and 3 is negated, set in the FPGA behind the shadow.
  void setDataControlBit0() {
    tStatus status;
    // Written straight to the window, so the access is missing from the log and the
    // receive-baseband map's shadow does not learn of the bit.
    window->write32(kDataControl, 1, status);
    rx->adcDataControl.dirty = true;
  }

  LoggingBus logging;
  std::optional<nRxBasebandRegMap::tRxBasebandRegMap> rx;
  std::optional<nAd9695Rev2RegMap::tAd9695Rev2RegMap> adc;
  std::optional<nAd9695WindowedRegMap::tAd9695WindowedRegMap> windowed;
};

// 24 distinct coefficients per set.
struct Sets {
  // Element n of set s is first + 0x1000 * s + 0x11 * n, so a swapped set or tap shows up as a
  // wrong value. Set 1, tap 5 is 0x101 + 0x1000 + 0x55 = 0x1156; the largest, 0x3288, stays well
  // inside 16 bits.
  explicit Sets(int64_t first = 0x101) {
    for (int s = 0; s < 4; ++s)
      for (int n = 0; n < 24; ++n) sets[s].push_back(Number(first + 0x1000 * s + 0x11 * n, kQ15));
  }
  void set(AdcFirFilterPrimitive9695Rev2& f, tStatus& status, uint64_t count = 24) {
    f.setCoefficients(count, sets[0].data(), sets[1].data(), sets[2].data(), sets[3].data(), status);
  }
  std::vector<Number> sets[4];
};

// The accesses for one pair of banks when no coefficients are waiting. The window goes back to 0
// before the transfer pulse because kTransfer means chip 0x00F only then; with 0x2000 still set
// the same bus address would reach chip 0x80F.
std::vector<Access> bankPair() {
  return {W(kWindowControl, 0x2000), W(kFilterControl, 5), W(kGainControl, 0), W(kWindowControl, 0), W(kTransfer, 1)};
}

TEST_F(AdcPrimitives, FirSetUpChoosesTheModeAndPutsTheWindowBack) {
  struct Case {
    uint8_t second;  // chip 0xD21
    uint32_t mode;
  };
  for (const Case c : {Case{0x12, 3}, Case{0x13, 0x0F}}) {
    SCOPED_TRACE(c.mode);
    converters().setAdcRegister(0xD21, c.second);
    tStatus status;
    auto f = fir(status);
    EXPECT_EQ(status.getCode(), 0);
    // Set-up reaches far registers by moving the window until each one appears at kConfigA, so the
    // chip address is the window value divided by 4: 0x3480, 0x3484 and 0x345C read chip 0xD20,
    // 0xD21 and 0xD17, while 0x8018 and 0x8234 write chip 0x2006 and 0x208D. The final 0 is needed
    // for the main map's addresses to be right again.
    const std::vector<Access> expected = {R(kGrade),
                                          W(kWindowControl, 0x3480), R(kConfigA),
                                          W(kWindowControl, 0x3484), R(kConfigA),
                                          W(kWindowControl, 0x345C), R(kConfigA),
                                          W(kWindowControl, 0x8018), W(kConfigA, c.mode),
                                          W(kWindowControl, 0x8234), W(kConfigA, 0),
                                          W(kWindowControl, 0)};
    EXPECT_EQ(logging.take(), expected);
    EXPECT_EQ(converters().adcRegister(0x8018 / 4), c.mode);
    EXPECT_EQ(converters().adcWindow(), 0u);
    // Chip 0x000's state is left for the next write: C with its pulse bits, dirty.
    EXPECT_TRUE(adc->interfaceConfigA.dirty);
    // Zero shows that bytes read through kConfigA for other chip registers, such as the 0x12 of
    // chip 0xD21, are not kept as if they were chip 0x000's own.
    EXPECT_EQ(adc->interfaceConfigA.shadow | adc->interfaceConfigA.pending, 0u);
  }
}

TEST_F(AdcPrimitives, FirSetUpFailureStillPutsTheWindowBack) {
  // The first write to this address is the mode, so the failure comes while the window stands at
  // 0x8018.
  logging.failAt = kConfigA;
  tStatus status;
  auto f = fir(status);
  EXPECT_EQ(status.getCode(), -61000);
  const std::vector<Access> log = logging.take();
  ASSERT_FALSE(log.empty());
  // The logger drops accesses under a fatal status, so this write can only appear if the primitive
  // restores the window with a status other than the failed one, while the caller still gets
  // -61000.
  EXPECT_EQ(log.back(), W(kWindowControl, 0));
  EXPECT_EQ(converters().adcWindow(), 0u);
}

class AdcOfGradeOne : public AdcPrimitives {
protected:
  board::BoardConfig boardConfig() override {
    board::BoardConfig config;
    config.converters.adcChipGrade = 0x41;
    return config;
  }
};

TEST_F(AdcOfGradeOne, FirIsNotProvidedAndTouchesNothingMore) {
  tStatus status;
  auto f = fir(status);
  EXPECT_EQ(status.getCode(), kNotProvided);
  // The grade is read before the window is first moved, so a refusal leaves nothing to put back.
  EXPECT_EQ(logging.take(), std::vector<Access>{R(kGrade)});
}

TEST_F(AdcPrimitives, FirCommitsWriteBankPairsOnlyWhenNeeded) {
  tStatus status;
  auto f = fir(status);
  logging.take();
  // Right after construction: both bank pairs, no coefficients.
  f->commit(status, false);
  EXPECT_EQ(status.getCode(), 0);
  // The device index picks the converter channel that the following writes go to: 2 for the first
  // pair, 1 for the second, and 3, both bits together, at the end so that later writes reach both.
  // It is written while the window is 0, as its address belongs to the main window.
  std::vector<Access> expected = {W(kDeviceIndex, 2)};
  for (const Access& a : bankPair()) expected.push_back(a);
  expected.push_back(W(kDeviceIndex, 1));
  for (const Access& a : bankPair()) expected.push_back(a);
  expected.push_back(W(kDeviceIndex, 3));
  EXPECT_EQ(logging.take(), expected);
  // Unchanged: nothing; forced: everything again.
  f->commit(status, false);
  EXPECT_TRUE(logging.take().empty());
  f->commit(status, true);
  EXPECT_EQ(logging.take(), expected);
  // Invalidated: everything again, also the unchanged device index.
  f->invalidate();
  f->commit(status, false);
  EXPECT_EQ(logging.take(), expected);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(AdcPrimitives, FirCoefficientsLandInBothBanks) {
  tStatus status;
  auto f = fir(status);
  Sets sets;
  sets.set(*f, status);
  f->commit(status, false);
  ASSERT_EQ(status.getCode(), 0);
  // 4 x 48 coefficient bytes, every one written.
  const std::vector<Access> log = logging.take();
  // Each pair fills two banks of 24 coefficients at two bytes each, 96 writes, and there are two
  // pairs. The address range also spans the gap between the banks at chip 0xE00 and 0xF00, where
  // no write is expected.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const Access& a) { return a.write && a.address >= kWindowed + 0x3800 && a.address < kWindowed + 0x3CC0; }),
            4 * 48);
  // The chip keeps the second pair (set 1, and set 3 negated since bit 0 is clear).
  for (uint32_t n = 0; n < 24; ++n) {
    // The simulated chip keeps one value per address whatever the device index, so the second pair
    // overwrites the first. Low bytes are at even addresses and high bytes at odd ones: set 1, tap
    // 5 is 0x1156, giving 0x56 at 0xE0A and 0x11 at 0xE0B. Set 3, tap 0 is 0x3101, negated 0xCEFF,
    // giving 0xFF at 0xF00 and 0xCE at 0xF01.
    const int64_t x = sets.sets[1][n].raw();
    const int64_t y = -sets.sets[3][n].raw();
    EXPECT_EQ(converters().adcRegister(0xE00 + 2 * n), x & 0xFF) << n;
    EXPECT_EQ(converters().adcRegister(0xE01 + 2 * n), (x >> 8) & 0xFF) << n;
    EXPECT_EQ(converters().adcRegister(0xF00 + 2 * n), y & 0xFF) << n;
    EXPECT_EQ(converters().adcRegister(0xF01 + 2 * n), (y >> 8) & 0xFF) << n;
  }
  EXPECT_EQ(converters().adcRegister(0xDF8), 5u);
  EXPECT_EQ(converters().adcWindow(), 0u);
  // One transfer pulse for each bank pair.
  EXPECT_EQ(converters().adcPulses(0x00F, 0x01), 2u);
}

TEST_F(AdcPrimitives, FirNegatesOneOfTheSecondSetsSaturating) {
  for (const bool bit : {false, true}) {
    SCOPED_TRACE(bit);
    tStatus status;
    auto f = fir(status);
    // Set after construction and before setCoefficients, so the primitive has to look the bit up
    // when coefficients arrive, not once at set-up. No commit follows: the negation is already
    // visible in the pending banks.
    if (bit) setDataControlBit0();
    Sets sets;
    sets.sets[2][0] = Number(-32768, kQ15);
    sets.sets[3][0] = Number(-32768, kQ15);
    sets.sets[2][1] = Number(32767, kQ15);
    sets.sets[3][1] = Number(0x8000, kQ15);  // -32768 given as its 16-bit pattern
    sets.set(*f, status);
    ASSERT_EQ(status.getCode(), 0);
    const uint32_t negated = bit ? 2 : 3;
    const uint32_t kept = bit ? 3 : 2;
    // -(-32768) is 32768, which does not fit in 16 signed bits, so it is limited to 32767 instead
    // of wrapping back to -32768.
    EXPECT_EQ(f->pendingBank(negated)[0].raw(), 32767);
    EXPECT_EQ(f->pendingBank(kept)[0].raw(), -32768);
    EXPECT_EQ(f->pendingBank(2)[1].raw(), bit ? -32767 : 32767);
    // A set that is kept is stored as given, so the bit pattern 0x8000 stays 0x8000. When negated
    // it first counts as -32768 and ends at 32767.
    EXPECT_EQ(f->pendingBank(3)[1].raw(), bit ? 0x8000 : 32767);
    EXPECT_EQ(f->pendingBank(0)[5], sets.sets[0][5]);
    EXPECT_EQ(f->pendingBank(negated)[0].getConfiguration(), kQ15);
  }
}

TEST_F(AdcPrimitives, FirRefusesBadCoefficientsAndKeepsWhatItHad) {
  tStatus status;
  auto f = fir(status);
  Sets good;
  good.set(*f, status);
  ASSERT_EQ(status.getCode(), 0);
  struct Case {
    const char* what;
    uint64_t count;
    int set;
    int element;
    Number value;
  };
  // Each row breaks a single rule. Raw values may run from -32768 up to 0xFFFF, as bit patterns
  // are accepted too, so 0x10000 and -32769 are the first ones outside. The faults sit in
  // different sets and taps, up to the very last, so checking only the first elements would not be
  // enough.
  const Case cases[] = {
      {"23 elements", 23, 0, 0, Number(1, kQ15)},
      {"25 elements", 25, 0, 0, Number(1, kQ15)},
      {"first element's format", 24, 1, 0, Number(1, Configuration(true, 18, 1))},
      {"a later element's format", 24, 2, 7, Number(1, Configuration(false, 16, 1))},
      {"a raw value beyond 16 bits", 24, 3, 23, Number(0x10000, kQ15)},
      {"a raw value below -32768", 24, 0, 3, Number(-32769, kQ15)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts at 0x202, unlike the good sets, so a set stored before a fault in a later one is
    // found would show below.
    Sets bad(0x202);
    // The 25th element keeps the 25-element case from reading past the end of the arrays.
    for (auto& s : bad.sets) s.resize(25, Number(0, kQ15));
    bad.sets[c.set][c.element] = c.value;
    tStatus refused;
    bad.set(*f, refused, c.count);
    EXPECT_EQ(refused.getCode(), kInvalid);
    // Only sets 0 and 1 can be compared with the input directly, because one of the other two is
    // stored negated.
    for (int s = 0; s < 2; ++s) EXPECT_EQ(f->pendingBank(s)[0], good.sets[s][0]);
  }
  tStatus missing;
  f->setCoefficients(24, good.sets[0].data(), nullptr, good.sets[2].data(), good.sets[3].data(), missing);
  EXPECT_EQ(missing.getCode(), kInvalid);
  logging.take();
}

TEST_F(AdcPrimitives, OffsetWritesZerosAtConstructionAndOnlyChanges) {
  tStatus status;
  auto o = offset(status);
  ASSERT_EQ(status.getCode(), 0);
  // Unlike the filter, this primitive commits while it is being constructed: a zero for each of
  // the two channels, with no call to commit.
  EXPECT_EQ(logging.writesTo(kOffsetMsb), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(logging.writesTo(kOffsetLsb), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(logging.writesTo(kDeviceIndex), (std::vector<uint32_t>{2, 1, 3}));
  EXPECT_EQ(logging.take().back(), W(kDeviceIndex, 3));
  EXPECT_TRUE(o->isDeployed());
  EXPECT_EQ(converters().adcWindow(), 0u);
  // The same offsets again: no access.
  o->setOffsets({Number(0, kOffsetFormat), Number(0, kOffsetFormat)}, status);
  o->commit(status, false);
  EXPECT_TRUE(logging.take().empty());
  o->invalidate();
  o->commit(status, false);
  // Invalidating makes the next unforced commit write both channels again although the offsets
  // have not changed.
  EXPECT_EQ(logging.writesTo(kOffsetMsb).size(), 2u);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(AdcPrimitives, OffsetValuesAsTheChipReceivesThem) {
  tStatus status;
  auto o = offset(status);
  // With this bit set the Q offset is negated; the last offset test leaves it clear, and there 5
  // goes out as 5 for both.
  setDataControlBit0();
  logging.take();
  o->setOffsets({Number(-1, kOffsetFormat), Number(-512, kOffsetFormat)}, status);
  o->commit(status, false);
  ASSERT_EQ(status.getCode(), 0);
  // I -1: MSB 3, LSB 0xFF; Q -512 negated and limited to 511: MSB 1, LSB 0xFF.
  EXPECT_EQ(logging.writesTo(kOffsetMsb), (std::vector<uint32_t>{3, 1}));
  EXPECT_EQ(logging.writesTo(kOffsetLsb), (std::vector<uint32_t>{0xFF, 0xFF}));
  // The chip holds the Q values, as Q is written second to the same addresses.
  EXPECT_EQ(converters().adcRegister(0xAF0), 1u);
  EXPECT_EQ(converters().adcRegister(0xAEF), 0xFFu);
  EXPECT_EQ(converters().adcWindow(), 0u);
}

TEST_F(AdcPrimitives, OffsetTakesTenBitPatternsAsSigned) {
  tStatus status;
  auto o = offset(status);
  setDataControlBit0();
  logging.take();
  // Patterns from 0x200 up stand for the value less 1024: 0x3FF is 1023 - 1024 = -1, and 0x200 is
  // 512 - 1024 = -512. The writes have to match those of the test above.
  o->setOffsets({Number(0x3FF, kOffsetFormat), Number(0x200, kOffsetFormat)}, status);  // -1 and -512
  o->commit(status, false);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(logging.writesTo(kOffsetMsb), (std::vector<uint32_t>{3, 1}));
  EXPECT_EQ(logging.writesTo(kOffsetLsb), (std::vector<uint32_t>{0xFF, 0xFF}));
}

TEST_F(AdcPrimitives, OffsetRefusesOtherFormatsAndValuesBeyondThem) {
  tStatus status;
  auto o = offset(status);
  const Number good(5, kOffsetFormat);
  o->setOffsets({good, good}, status);
  // One fault per pair, in either half: a different width, a different third format number, and
  // the first raw values outside -512 to 0x3FF.
  const AdcDigitalOffsetPrimitive9695Rev2::OffsetSettings bad[] = {
      {Number(5, Configuration(true, 16, -3)), good},
      {good, Number(5, Configuration(true, 16, 1))},
      {Number(0x400, kOffsetFormat), good},
      {good, Number(-513, kOffsetFormat)},
  };
  for (const auto& settings : bad) {
    tStatus refused;
    o->setOffsets(settings, refused);
    EXPECT_EQ(refused.getCode(), kInvalid);
  }
  logging.take();
  o->commit(status, false);
  // The refused settings replaced neither half, so the commit still sends the earlier 5 and 5.
  EXPECT_EQ(logging.writesTo(kOffsetLsb), (std::vector<uint32_t>{5, 5}));
}

// Both primitives reached through the DSP kernels of the instruction-framework resources, attached
// as the board's manager attaches them.
TEST_F(AdcPrimitives, ThroughTheDspKernels) {
  ertest::EngineRig rig;
  auto holder = lmtest::makeDriver<cbak::InstructionFrameworkResources>(
      &rig.target, rig.root, &rig.readResources->getPollerStore(), rig.readResources->getStatusRegisterCheckPoolStore(),
      &rig.activities, false);
  tStatus status;
  qxhtl::Vector<qxifw::PathElement> path;
  // The same path is used to attach the primitives and to create the sessions, which is how a
  // session finds its primitive.
  for (uint16_t t : {2401, 1699, 1701}) path.push_back(qxifw::PathElement{t, 0}, status);

  // The first status belongs to createObject and the last is the constructor's own argument. The
  // resources delete the object later, so the test keeps only a plain pointer and must not delete
  // it.
  AdcFirFilterPrimitive9695Rev2* f = nQX9713K000::nQXAPAL000::createObject<AdcFirFilterPrimitive9695Rev2>(
      status, &*rx, &*adc, &*windowed, 0x2000u, uint8_t{0}, status);
  holder->getEqualizerResources(status)->attachNonIfwElement(path, f, status);
  AdcDigitalOffsetPrimitive9695Rev2* o = nQX9713K000::nQXAPAL000::createObject<AdcDigitalOffsetPrimitive9695Rev2>(
      status, &*rx, &*adc, &*windowed, 0x2000u, uint8_t{0}, status);
  holder->getDigitalOffsetResources(status)->attachNonIfwElement(path, o, status);
  ASSERT_EQ(status.getCode(), 0);

  equalizerk::EqualizerSession* eq = holder->createEqualizerSession(path, status);
  ASSERT_NE(eq, nullptr);
  equalizerk::EqualizerSessionTraits traits{};
  eq->getTraits(traits);
  EXPECT_EQ(traits.tapsPerSet, 24u);
  EXPECT_EQ(traits.totalCoefficients, 96u);
  qxhtl::Vector<Number> coefficients;
  // The four sets follow one another in a single list, so coefficient n of set s has the value 24
  // * s + n.
  for (int n = 0; n < 96; ++n) coefficients.push_back(Number(n, kQ15), status);
  eq->deploySettings(coefficients, Number(0, kQ15), status);
  eq->sendMessage(0, status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(converters().adcRegister(0xE00 + 2 * 5), 24 + 5);  // set 1, tap 5
  EXPECT_TRUE(f->isDeployed());

  auto* offsetSession = holder->createDigitalOffsetSession(path, status);
  ASSERT_NE(offsetSession, nullptr);
  offsetSession->deployOffsetSettings({Number(7, kOffsetFormat), Number(0, kOffsetFormat)}, status);
  offsetSession->commit(status, false);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_TRUE(o->isDeployed());

  // A list initiate on the acquisition side invalidates both.
  holder->onListInitiate(ertest::kAcq, status);
  EXPECT_EQ(status.getCode(), 0);
  // After the list initiate neither primitive may count on what the chip holds, so their next
  // commits have to write again.
  EXPECT_TRUE(f->isStale());
  EXPECT_FALSE(o->isDeployed());
  // Sessions go before the resources that created them, and the resources before TearDown, while
  // the maps the primitives point to still exist.
  nQX9713K000::nQXAPAL000::deleteObject(offsetSession);
  nQX9713K000::nQXAPAL000::deleteObject(eq);
  holder.reset();  // the resources delete the primitives
}

} // namespace
