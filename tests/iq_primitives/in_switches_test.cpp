// The IQ input switches: values stored as given and checked by the program steps, the interlock of
// the amplifier switches, the gain bits written at once per element, and the calibration routing's
// two writes after a reset.
#include <functional>
#include <optional>

#include "iq_rig.h"

namespace iqtest {
namespace {

using qxtest::afterIO;
using wqtiqk::IqInSwitchesPrimitive;

// After a reset: routing 1; amplifier bit 8 with strobes 1, 9, 11; gain bits 2, 3, 4; calibration
// source 1 with strobe 2, then bit 4 with strobe 5.
constexpr uint32_t kResetAmplifier = 0x100 | 0xA02;
// Bits 2, 3 and 4 are 0x04 + 0x08 + 0x10. The cases below derive their partial values from this:
// clearing bit 4 leaves 0xC, and clearing bits 3 and 4 leaves 0x4.
constexpr uint32_t kGainBits = 0x1C;

// The rig and the primitive are held in optionals so that one test can tear the fixture down and
// set it up many times, as runArrangedCases does for each case. That helper calls TearDown before
// SetUp, so the framework's own final TearDown still has a live fixture to take down.
class InSwitches : public qxtest::PlatformTest {
public:
  void SetUp() override {
    PlatformTest::SetUp();
    rig.emplace();
    tStatus status;
    // The primitive is given pointers into the rig's maps and its listener list, so the rig must
    // exist first. G and H come directly after A here, and the construction test expects the
    // listener records in this same order.
    primitive.emplace(&rig->in.signalPath, &rig->cal.signalPath, &rig->rx, uid::kInA, uid::kInG, uid::kInH,
                      uid::kInB, uid::kInC, uid::kInD, uid::kInE, uid::kInF, rig->listeners, rig->handler(), status);
    ASSERT_EQ(status.getCode(), 0);
  }
  void TearDown() override {
    // The reverse of the set-up order: the primitive goes while the maps it was given still exist.
    primitive.reset();
    rig.reset();
    PlatformTest::TearDown();
  }
  // Stores settings without sending a message. The vector is taken by value, so its data stays
  // alive and writable until the call returns. The default id 256 is the one the switch records
  // are filed under.
  void store(std::vector<ConfigV1ki::SwitchSetting> settings, tStatus& status, unsigned int id = 256) {
    primitive->ConfigV1_setSwitches(id, settings.data(), static_cast<unsigned>(settings.size()), status);
  }
  void send(uint32_t type, tStatus& status, unsigned int id = 256) {
    primitive->ConfigV1_sendMessage(id, message(type), status);
  }
  // Id 6 is the one the gain record is filed under. No message has to follow, because gains reach
  // the register during this call.
  void gains(std::vector<ConfigV1ki::GainSetting> settings, tStatus& status) {
    primitive->ConfigV1_setGains(6, settings.data(), static_cast<unsigned>(settings.size()), status);
  }

  std::optional<Rig> rig;
  std::optional<IqInSwitchesPrimitive> primitive;
};

TEST_F(InSwitches, ConstructionFilesEightSwitchRecordsThenTheGainRecord) {
  const ComponentUID order[] = {uid::kInA, uid::kInG, uid::kInH, uid::kInB, uid::kInC,
                                uid::kInD, uid::kInE, uid::kInF, uid::kGain};
  ASSERT_EQ(rig->listeners.size(), 9u);
  for (size_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rig->listeners[i].uid, order[i]);
    EXPECT_EQ(rig->listeners[i].kind, i < 8 ? 4u : 1u);
    EXPECT_EQ(rig->listeners[i].instance, 0u);
    EXPECT_EQ(rig->listeners[i].id, i < 8 ? 256u : 6u);
  }
  // Indexed by tSwitch, where G and H come last (65 and 67), unlike the constructor's order.
  const uint32_t defaults[] = {49, 0, 1, 0, 1, 1, 65, 67};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(primitive->getSetting(IqInSwitchesPrimitive::tSwitch(i)), defaults[i]);
  // Construction only files records and sets defaults; the registers stay untouched until a
  // message or a gain arrives.
  EXPECT_TRUE(rig->bus.log().empty());
  EXPECT_TRUE(primitive->provides(cbak::iPrimitive::kSendMessage));
  EXPECT_TRUE(primitive->provides(cbak::iPrimitive::kSetSwitches));
  EXPECT_TRUE(primitive->provides(cbak::iPrimitive::kSetGains));
}

// A nullptr arrange becomes an empty function, which the runner skips; act is called unchecked, so
// each case must supply one. An expected outcome that lists no reads asserts that act read no
// register.
struct InSwitchesCase {
  const char* name;
  std::function<void(InSwitches&, tStatus&)> arrange;
  std::function<void(InSwitches&, tStatus&)> act;
  Outcome expected;
};

// Compared as an exact sequence: C settles before B, and H comes last. The second reset leaves H
// out because its bit is unchanged.
const std::vector<Settle> kResetSettles = {afterIO(uid::kInA), afterIO(uid::kInC), afterIO(uid::kInB),
                                           afterIO(uid::kInD), afterIO(uid::kInE), afterIO(uid::kInF),
                                           afterIO(uid::kInG), afterIO(uid::kInH)};

TEST_F(InSwitches, MessagesSettingsAndGains) {
  const auto sendType = [](uint32_t type) { return [type](InSwitches& t, tStatus& s) { t.send(type, s); }; };
  // Both calls share one status, so an error from the store is still there after the send. The
  // unknown-component case relies on this: it ends with -52006 and no writes although A = 50 was
  // stored.
  const auto storeThen = [](std::vector<ConfigV1ki::SwitchSetting> settings, uint32_t type) {
    return [settings, type](InSwitches& t, tStatus& s) {
      t.store(settings, s);
      t.send(type, s);
    };
  };
  const auto gainsOf = [](std::vector<ConfigV1ki::GainSetting> settings) {
    return [settings](InSwitches& t, tStatus& s) { t.gains(settings, s); };
  };
  // Most cases reset first, so a following type-1 message writes only what differs from that
  // state. With G = 66 and H = 68, the first write carries source 2 with bit 4 still set (0x12)
  // and strobe 2, the second clears bit 4 (0x2) with strobe 5.
  const InSwitchesCase cases[] = {
      {"a reset writes all four registers with every strobe; the calibration routing twice",
       nullptr,
       sendType(8),
       {0,
        {{bus::kInRouting, 1},
         {bus::kInAmplifier, kResetAmplifier},
         {bus::kGainControl, kGainBits},
         {bus::kCalRouting, 0x1 | 0x4},
         {bus::kCalRouting, 0x11 | 0x20}},
        kResetSettles}},
      {"a second reset writes the calibration routing once: bit 4 did not change",
       sendType(8),
       sendType(8),
       {0,
        {{bus::kInRouting, 1},
         {bus::kInAmplifier, kResetAmplifier},
         {bus::kGainControl, kGainBits},
         {bus::kCalRouting, 0x11 | 0x4}},
        {afterIO(uid::kInA), afterIO(uid::kInC), afterIO(uid::kInB), afterIO(uid::kInD), afterIO(uid::kInE),
         afterIO(uid::kInF), afterIO(uid::kInG)}}},
      {"A = 53 is stored and refused by the next type-1 message before any write",
       nullptr,
       storeThen({{53, uid::kInA}}, 1),
       {-52005, {}, {}}},
      {"B on with C off: nothing is written",
       sendType(8),
       storeThen({{1, uid::kInB}, {0, uid::kInC}}, 1),
       {-52005, {}, {}}},
      {"a refused apply leaves the shadow: the next one strobes and settles only C",
       [](InSwitches& t, tStatus& s) {
         t.send(8, s);
         // The refusal gets its own status, because the runner requires the arrangement's status
         // to end at 0.
         tStatus refused;
         t.store({{1, uid::kInB}, {0, uid::kInC}}, refused);
         t.send(1, refused);
         // C = 0 stays stored from the refused batch. With B back at 0, only C differs from the
         // reset state, so the write is strobe 9 with bit 8 clear: 0x200.
         t.store({{0, uid::kInB}}, s);
       },
       sendType(1),
       {0, {{bus::kInAmplifier, 0x200}}, {afterIO(uid::kInC)}}},
      {"G = 66 and H = 68: the source is written first, then the switch",
       sendType(8),
       storeThen({{66, uid::kInG}, {68, uid::kInH}}, 1),
       {0, {{bus::kCalRouting, 0x12 | 0x4}, {bus::kCalRouting, 0x2 | 0x20}}, {afterIO(uid::kInG), afterIO(uid::kInH)}}},
      {"H = 68 alone: the switch write with strobe 5",
       sendType(8),
       storeThen({{68, uid::kInH}}, 1),
       {0, {{bus::kCalRouting, 0x1 | 0x20}}, {afterIO(uid::kInH)}}},
      {"E off: bit 4 cleared, bit 2 kept",
       sendType(8),
       storeThen({{0, uid::kInE}}, 1),
       {0, {{bus::kGainControl, 0xC}}, {afterIO(uid::kInE)}}},
      {"G = 67 is refused before the registers ahead of it are programmed",
       nullptr,
       storeThen({{67, uid::kInG}}, 1),
       {-52005, {}, {}}},
      {"H = 69 after a changed route and gain path: nothing is written",
       sendType(8),
       storeThen({{50, uid::kInA}, {0, uid::kInE}, {69, uid::kInH}}, 1),
       {-52005, {}, {}}},
      {"B on with C off after a changed route: the route is not written either",
       sendType(8),
       storeThen({{50, uid::kInA}, {1, uid::kInB}, {0, uid::kInC}}, 1),
       {-52005, {}, {}}},
      {"gains of value 3: bits 2, 3 and 4 written once per element, whether changed or not",
       sendType(8),
       gainsOf({{3, uid::kGain}, {3, ComponentUID{1, 3, 0}}}),
       {0, {{bus::kGainControl, kGainBits}, {bus::kGainControl, kGainBits}}, {}}},
      {"a gain of 0 clears bits 3 and 4 and keeps bit 2", sendType(8), gainsOf({{0, uid::kGain}}),
       {0, {{bus::kGainControl, 0x4}}, {}}},
      {"a gain of another kind ends the walk", nullptr, gainsOf({{1, uid::kGain}, {1, ComponentUID{0x80, 5, 0}}}),
       {-52006, {{bus::kGainControl, kGainBits}}, {}}},
      {"after a gain the next type-1 message compares E and F with the bits written",
       [](InSwitches& t, tStatus& s) {
         t.send(8, s);
         // This leaves 0x4 in the register while the stored E and F are still 1, so the type-1
         // message has to restore 0x1C and settle both.
         t.gains({{0, uid::kGain}}, s);
       },
       sendType(1),
       {0, {{bus::kGainControl, kGainBits}}, {afterIO(uid::kInE), afterIO(uid::kInF)}}},
      {"a count of 0 gives -52012", nullptr,
       [](InSwitches& t, tStatus& s) { t.primitive->ConfigV1_setSwitches(256, nullptr, 0, s); }, {-52012, {}, {}}},
      {"an unknown component is refused and the elements after it stored",
       nullptr,
       storeThen({{1, ComponentUID{0x80, 99, 0}}, {50, uid::kInA}}, 1),
       {-52006, {}, {}}},
      {"another id", nullptr, [](InSwitches& t, tStatus& s) { t.send(1, s, 257); }, {-52006, {}, {}}},
      {"message type 6", nullptr, sendType(6), {-52006, {}, {}}},
  };
  // A fatal failure inside the helper only returns from the helper; this wrapper also ends the
  // test body.
  ASSERT_NO_FATAL_FAILURE(runArrangedCases(*this, cases));
  // The unknown component's neighbour was stored.
  TearDown();
  // On a fresh fixture A is back at 49, so reading 50 below can only come from the store that
  // follows.
  SetUp();
  tStatus status;
  store({{1, ComponentUID{0x80, 99, 0}}, {50, uid::kInA}}, status);
  EXPECT_EQ(primitive->getSetting(IqInSwitchesPrimitive::kA), 50u);
}

} // namespace
} // namespace iqtest
