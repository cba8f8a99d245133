// The cross switch, the input signaling primitive and the DAC gain: values checked when programmed,
// writes only when dirty with the strobe of the change, and the DAC gain's two directions.
#include <functional>
#include <optional>

#include "iq_rig.h"

namespace iqtest {
namespace {

using qxtest::afterIO;

// The four primitives are handed pointers into the rig and share its listener list and settling
// handler. They sit in optionals so that they can be built after the platform's own set-up and
// destroyed before its tear-down.
class Small : public qxtest::PlatformTest {
public:
  void SetUp() override {
    PlatformTest::SetUp();
    rig.emplace();
    tStatus status;
    // The construction order is part of the test data: ListenerRecords expects the records of
    // cross switch, signaling and DAC gain at indexes 0, 1 and 2. A primitive added before or
    // between them shifts those indexes, which is why the switches come last.
    cross.emplace(&rig->calExt.signalPath, uid::kCross, rig->listeners, rig->handler(), status);
    signaling.emplace(&rig->in.signalPath, uid::kSignaling, rig->listeners, rig->handler(), status);
    gain.emplace(&rig->dac, rig->listeners, rig->handler(), uid::kDacGain, status);
    switches.emplace(&rig->in.signalPath, &rig->cal.signalPath, &rig->rx, uid::kInA, uid::kInG, uid::kInH, uid::kInB,
                     uid::kInC, uid::kInD, uid::kInE, uid::kInF, rig->listeners, rig->handler(), status);
    ASSERT_EQ(status.getCode(), 0);
  }
  void TearDown() override {
    // The primitives go in reverse order of construction and the rig after them, because they were
    // given pointers to its maps, listeners and handler.
    switches.reset();
    gain.reset();
    signaling.reset();
    cross.reset();
    rig.reset();
    PlatformTest::TearDown();
  }
  // This stores settings only; a register write takes a message afterwards. The default id is the
  // one in the cross switch's listener record, and the refusal cases pass 264 instead.
  void crossTo(std::vector<ConfigV1ki::SwitchSetting> settings, tStatus& status, unsigned int id = 265) {
    cross->ConfigV1_setSwitches(id, settings.data(), static_cast<unsigned>(settings.size()), status);
  }
  // Sends one setting with a count of 1. A test passes another uid to reach the refusal of a
  // foreign component, which answers -52006.
  void mode(uint8_t value, tStatus& status, ComponentUID uid = uid::kSignaling) {
    const wqtiqk::SignalingModeSetting setting{uid, value};
    signaling->setSignalingMode(&setting, 1, status);
  }
  // Sets the pending gain without writing it. Whether the pending value reaches the register
  // depends on the type of the message that follows: type 1 only raises the gain and type 6 only
  // lowers it.
  void gains(std::vector<ConfigV1ki::GainSetting> settings, tStatus& status, unsigned int key = 8) {
    gain->ConfigV1_setGains(key, settings.data(), static_cast<unsigned>(settings.size()), status);
  }
  void gainMessage(uint32_t type, tStatus& status, unsigned int id = 8) {
    gain->ConfigV1_sendMessage(1, id, message(type), status);
  }

  std::optional<Rig> rig;
  std::optional<wqtiqk::IqCrossSwitchPrimitive> cross;
  std::optional<wqtiqk::IqInSignalingPrimitive> signaling;
  std::optional<nQX9713K000::BasecardDacGainPrimitive> gain;
  std::optional<wqtiqk::IqInSwitchesPrimitive> switches;
};

// One table row. The expected outcome covers act alone: a row whose arrange step writes the
// register can still expect no writes and no settling.
struct Case {
  const char* name;
  // A null arrange means that act meets the primitives as constructed. The register then still
  // counts as dirty for the cross switch and the DAC gain, so their first type-1 message writes
  // even without a new setting.
  std::function<void(Small&, tStatus&)> arrange;
  std::function<void(Small&, tStatus&)> act;
  // Holds the status code, then the register writes as address and value, then the settling
  // requests. A refused call is normally listed with both lists empty.
  Outcome expected;
};

// The expected values count on a row not inheriting state from the one before. In Signaling, for
// example, type 8 expects 0x20000 with bit 8 clear, although earlier rows have set that bit.
void runCases(Small& fixture, const std::vector<Case>& cases) {
  runArrangedCases(fixture, cases);
}

// Returns a callable that holds type and id by value, so a table can keep it and run it later, as
// arrange or as act.
const auto crossMessage = [](uint32_t type, unsigned int id = 265) {
  return [type, id](Small& t, tStatus& s) { t.cross->ConfigV1_sendMessage(id, message(type), s); };
};
const auto signalingMessage = [](uint32_t type, unsigned int id = 264) {
  return [type, id](Small& t, tStatus& s) { t.signaling->ConfigV1_sendMessage(id, message(type), s); };
};

TEST_F(Small, ListenerRecords) {
  // At least three, not exactly three, since the switches primitive is handed the same list after
  // these. The assertion ends the test before the loop could index past the end.
  ASSERT_GE(rig->listeners.size(), 3u);
  const cbak::iPrimitive::PrimitiveListenerData expected[] = {
      {uid::kCross, 4, 0, 265}, {uid::kSignaling, 2, 0, 264}, {uid::kDacGain, 1, 1, 8}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rig->listeners[i].uid, expected[i].uid);
    EXPECT_EQ(rig->listeners[i].kind, expected[i].kind);
    EXPECT_EQ(rig->listeners[i].instance, expected[i].instance);
    EXPECT_EQ(rig->listeners[i].id, expected[i].id);
  }
}

// The register value is the source number plus the strobe, bit 2. Source 1 gives 0x1 | 0x4 = 0x5,
// and setting 114 selects source 2 and gives 0x2 | 0x4 = 0x6.
TEST_F(Small, CrossSwitch) {
  runCases(*this,
           {
               {"the first type-1 message writes source 1 with strobe 2", nullptr, crossMessage(1),
                {0, {{bus::kCrossSwitch, 0x1 | 0x4}}, {afterIO(uid::kCross)}}},
               {"an unchanged type-1 message writes nothing", crossMessage(8), crossMessage(1), {0, {}, {}}},
               {"type 8 always writes with strobe 2", crossMessage(8), crossMessage(8),
                {0, {{bus::kCrossSwitch, 0x1 | 0x4}}, {afterIO(uid::kCross)}}},
               {"114 gives source 2", crossMessage(8),
                [](Small& t, tStatus& s) {
                  // The arranged type-8 message has left the register clean, so the write expected
                  // here comes from the new setting and not from the first message after
                  // construction.
                  t.crossTo({{114, uid::kCross}}, s);
                  t.cross->ConfigV1_sendMessage(265, message(1), s);
                },
                {0, {{bus::kCrossSwitch, 0x2 | 0x4}}, {afterIO(uid::kCross)}}},
               {"115 is stored and refused by the next type-1 message", crossMessage(8),
                [](Small& t, tStatus& s) {
                  // The setter does not check the value against the sources; the message does. The
                  // status is therefore checked twice: 0 here after storing 115, and -52005 in the
                  // row's outcome after the message.
                  t.crossTo({{115, uid::kCross}}, s);
                  EXPECT_EQ(s.getCode(), 0);
                  EXPECT_EQ(t.cross->getSetting(), 115u);
                  t.cross->ConfigV1_sendMessage(265, message(1), s);
                },
                {-52005, {}, {}}},
               {"a foreign component as the second element keeps the first value",
                nullptr,
                [](Small& t, tStatus& s) {
                  // Elements are taken in order and a failure does not roll back the earlier ones:
                  // 114 is stored, then the foreign uid ends the call with -52006.
                  t.crossTo({{114, uid::kCross}, {113, uid::kSignaling}}, s);
                  EXPECT_EQ(t.cross->getSetting(), 114u);
                },
                {-52006, {}, {}}},
               {"a null array with elements", nullptr,
                [](Small& t, tStatus& s) { t.cross->ConfigV1_setSwitches(265, nullptr, 1, s); }, {-52012, {}, {}}},
               {"an empty array does nothing", nullptr,
                [](Small& t, tStatus& s) { t.cross->ConfigV1_setSwitches(265, nullptr, 0, s); }, {0, {}, {}}},
               {"another id", nullptr, [](Small& t, tStatus& s) { t.crossTo({{114, uid::kCross}}, s, 264); },
                {-52006, {}, {}}},
               {"message type 6", nullptr, crossMessage(6), {-52006, {}, {}}},
               {"a message to another id", nullptr, crossMessage(1, 264), {-52006, {}, {}}},
           });
}

// Without settling controls, a taught cross switch or signaling refuses only a message that writes:
// an apply that changes nothing settles nothing and is served; one that changes, and a reset,
// answer -1074100464 with nothing written.
class SmallWithoutTimers : public qxtest::PlatformTest {};

TEST_F(SmallWithoutTimers, OnlyAMessageThatWritesIsRefused) {
  struct Block {
    const char* name;
    ComponentUID uid;
    unsigned int id;
    // Takes both primitives so that the two blocks fit one table; each entry uses the one it needs
    // and leaves the other unnamed.
    std::function<void(wqtiqk::IqCrossSwitchPrimitive&, wqtiqk::IqInSignalingPrimitive&, tStatus&)> change;
  };
  const Block blocks[] = {
      {"cross switch", uid::kCross, 265,
       [](wqtiqk::IqCrossSwitchPrimitive& cross, wqtiqk::IqInSignalingPrimitive&, tStatus& s) {
         const ConfigV1ki::SwitchSetting setting{114, uid::kCross};
         cross.ConfigV1_setSwitches(265, &setting, 1, s);
       }},
      {"signaling", uid::kSignaling, 264,
       [](wqtiqk::IqCrossSwitchPrimitive&, wqtiqk::IqInSignalingPrimitive& signaling, tStatus& s) {
         const wqtiqk::SignalingModeSetting setting{uid::kSignaling, 1};
         signaling.setSignalingMode(&setting, 1, s);
       }},
  };
  // A step is a message type with or without a new setting before it. The code is what the message
  // answers once the block's component has been taught a settling.
  struct Step {
    const char* name;
    bool change;
    uint32_t type;
    int64_t code;
  };
  const Step steps[] = {
      {"an apply that changes nothing", false, 1, 0},
      {"an apply that changes the block", true, 1, -1074100464},
      {"a reset", false, 8, -1074100464},
  };
  for (const Block& block : blocks) {
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(block.name) + ": " + step.name);
      Rig rig;
      // Both primitives get this handler, built from two null controls, in place of the rig's own.
      // Until a settling is taught to it, messages that write still succeed, which the set-up
      // relies on.
      cbak::SettlingTimerHandler bare(nullptr, nullptr);
      tStatus setup;
      wqtiqk::IqCrossSwitchPrimitive cross(&rig.calExt.signalPath, uid::kCross, rig.listeners, &bare, setup);
      wqtiqk::IqInSignalingPrimitive signaling(&rig.in.signalPath, uid::kSignaling, rig.listeners, &bare, setup);
      // The two operands have different types, so one is cast to the common base to give the
      // conditional a single type; the other then converts by itself.
      cbak::iPrimitive& primitive = block.id == 265 ? static_cast<cbak::iPrimitive&>(cross) : signaling;
      // Written once while nothing is taught, then taught.
      primitive.ConfigV1_sendMessage(block.id, message(8), setup);
      // Teaching has to follow the type-8 message, because a reset of a taught component is
      // refused, as the third step shows. That earlier message also leaves the register clean;
      // otherwise the first step would find something to write and be refused too.
      bare.setSettlingAfterIO({5, 6, block.uid}, setup);
      if (step.change) block.change(cross, signaling, setup);
      ASSERT_EQ(setup.getCode(), 0);
      // Drops what the set-up's reset wrote, so that the check at the end of the step sees only
      // the writes of the message under test.
      rig.forget();
      tStatus status;
      primitive.ConfigV1_sendMessage(block.id, message(step.type), status);
      EXPECT_EQ(status.getCode(), step.code);
      // Holds for all three steps, for two reasons: the served apply has nothing to change, and
      // the two refused messages must stop before they write.
      EXPECT_TRUE(rig.takeWrites().empty());
    }
  }
}

// The same for the two switch primitives: an apply asks only for the components it changes (the
// input card's calibration switch shares its register with the select, and a change of the select
// alone leaves it unchanged); a reset asks for every component.
TEST_F(SmallWithoutTimers, ASwitchApplyAsksOnlyForTheComponentsItChanges) {
  struct Case {
    const char* name;
    // Selects the primitive under test: true drives the output switch, false the input switches.
    // Both are built for each row but only the selected one gets messages.
    bool output;
    ComponentUID taught;
    std::vector<ConfigV1ki::SwitchSetting> change;
    uint32_t type;
    int64_t code;
  };
  constexpr int64_t kMissing = -1074100464;
  // Most rows pair up around one taught component. With output C taught, changing A asks nothing
  // of C and answers 0, while changing C itself answers kMissing. Type 8 is refused even with an
  // empty change list, because it asks for the taught component too.
  const Case cases[] = {
      {"output: C taught, A changed", true, uid::kOutC, {{83, uid::kOutA}}, 1, 0},
      {"output: C taught, nothing changed", true, uid::kOutC, {}, 1, 0},
      {"output: C taught, C changed", true, uid::kOutC, {{0, uid::kOutC}}, 1, kMissing},
      {"output: A taught, D changed", true, uid::kOutA, {{1, uid::kOutD}}, 1, 0},
      {"output: A taught, A changed", true, uid::kOutA, {{83, uid::kOutA}}, 1, kMissing},
      {"output: mode taught, mode changed", true, uid::kOutB, {{98, uid::kOutB}}, 1, kMissing},
      {"output: C taught, a reset", true, uid::kOutC, {}, 8, kMissing},
      {"input: H taught, the select G changed", false, uid::kInH, {{66, uid::kInG}}, 1, 0},
      {"input: H taught, H changed", false, uid::kInH, {{68, uid::kInH}}, 1, kMissing},
      {"input: G taught, G changed", false, uid::kInG, {{66, uid::kInG}}, 1, kMissing},
      {"input: A taught, F changed", false, uid::kInA, {{0, uid::kInF}}, 1, 0},
      {"input: F taught, F changed", false, uid::kInF, {{0, uid::kInF}}, 1, kMissing},
      {"input: D taught, D changed", false, uid::kInD, {{1, uid::kInD}}, 1, kMissing},
      {"input: E taught, nothing changed", false, uid::kInE, {}, 1, 0},
      {"input: E taught, a reset", false, uid::kInE, {}, 8, kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    cbak::SettlingTimerHandler bare(nullptr, nullptr);
    tStatus setup;
    wqtiqk::IqOutSwitchPrimitive out(&rig.out.signalPath, uid::kOutA, uid::kOutB, uid::kOutC, uid::kOutD,
                                     uid::kOutE, rig.listeners, &bare, setup);
    wqtiqk::IqInSwitchesPrimitive in(&rig.in.signalPath, &rig.cal.signalPath, &rig.rx, uid::kInA, uid::kInG,
                                     uid::kInH, uid::kInB, uid::kInC, uid::kInD, uid::kInE, uid::kInF,
                                     rig.listeners, &bare, setup);
    const unsigned int id = 256;
    // Hides the difference between the two interfaces: the output primitive takes a pointer to
    // ids, the input one a single id. Both answer to 256, so one constant serves the two.
    const auto send = [&](uint32_t type, tStatus& status) {
      if (c.output) {
        out.sendMessages(1, &id, 1, message(type), status);
      } else {
        in.ConfigV1_sendMessage(id, message(type), status);
      }
    };
    // Written once while nothing is taught, then taught.
    send(8, setup);
    // Teaching comes after the reset that cleans the registers; the other way round, the reset
    // itself would be refused and the set-up would fail.
    bare.setSettlingAfterIO({5, 6, c.taught}, setup);
    const unsigned int count = static_cast<unsigned int>(c.change.size());
    // An empty change list skips the setter altogether, so the message meets the block just as the
    // reset left it.
    if (count != 0 && c.output) out.setOutputSwitches(c.change.data(), count, setup);
    if (count != 0 && !c.output) in.ConfigV1_setSwitches(id, c.change.data(), count, setup);
    ASSERT_EQ(setup.getCode(), 0);
    rig.forget();
    tStatus status;
    send(c.type, status);
    EXPECT_EQ(status.getCode(), c.code);
    const std::vector<Write> writes = rig.takeWrites();
    // Writes are absent exactly when the message was refused or nothing had changed. For output A
    // changed with C taught, the code is 0 and the count 1, so at least one write must be there.
    EXPECT_EQ(writes.empty(), c.code != 0 || count == 0);
  }
}

// Each strobe is the bit above its value bit: bit 8 goes with 9 and bit 16 with 17. A strobe is
// set for a bit that changes, while an unchanged bit keeps its value in the word without its
// strobe.
TEST_F(Small, Signaling) {
  runCases(*this,
           {
               {"mode 1 on a clear bit 8: bits 8 and 16 with strobes 9 and 17 in one write", nullptr,
                [](Small& t, tStatus& s) {
                  t.mode(1, s);
                  t.signaling->ConfigV1_sendMessage(264, message(1), s);
                },
                {0, {{bus::kInAmplifier, 0x10100 | 0x20200}}, {afterIO(uid::kSignaling)}}},
               {"mode 0 again clears bit 16 only",
                [](Small& t, tStatus& s) {
                  t.mode(1, s);
                  t.signaling->ConfigV1_sendMessage(264, message(1), s);
                },
                [](Small& t, tStatus& s) {
                  // The arranged mode 1 left bits 8 and 16 set. Going back to 0 clears bit 16
                  // under strobe 17 and leaves bit 8 alone, hence 0x100 | 0x20000 without strobe
                  // 9.
                  t.mode(0, s);
                  t.signaling->ConfigV1_sendMessage(264, message(1), s);
                },
                {0, {{bus::kInAmplifier, 0x100 | 0x20000}}, {afterIO(uid::kSignaling)}}},
               {"mode 1 over the input switches' bit 8: strobe 17 alone",
                [](Small& t, tStatus& s) { t.switches->ConfigV1_sendMessage(256, message(8), s); },
                [](Small& t, tStatus& s) {
                  // The input switches were built on the same signal path, and their type-8
                  // message has set bit 8 of this register. Mode 1 finds that bit in place and has
                  // only bit 16 to change.
                  t.mode(1, s);
                  t.signaling->ConfigV1_sendMessage(264, message(1), s);
                },
                {0, {{bus::kInAmplifier, 0x10100 | 0x20000}}, {afterIO(uid::kSignaling)}}},
               {"an unchanged mode writes nothing", nullptr, signalingMessage(1), {0, {}, {}}},
               {"type 8 writes the register with strobe 17", nullptr, signalingMessage(8),
                {0, {{bus::kInAmplifier, 0x20000}}, {afterIO(uid::kSignaling)}}},
               {"a count of 0", nullptr,
                [](Small& t, tStatus& s) {
                  // The pointer is valid, so it is the count that is refused, with -52012. The
                  // cross switch differs here: it accepts an empty array and does nothing.
                  const wqtiqk::SignalingModeSetting setting{uid::kSignaling, 1};
                  t.signaling->setSignalingMode(&setting, 0, s);
                },
                {-52012, {}, {}}},
               {"a foreign component", nullptr, [](Small& t, tStatus& s) { t.mode(1, s, uid::kCross); },
                {-52006, {}, {}}},
               {"another id", nullptr, signalingMessage(1, 265), {-52006, {}, {}}},
               {"message type 6", nullptr, signalingMessage(6), {-52006, {}, {}}},
           });
}

// Any mode but 0 switches signaling on: after a reset (mode 0 written), bit 16 with switch C
// (bit 8) and strobes 9 and 17 in one write; from one mode that is on to another nothing is written.
TEST_F(Small, SignalingModesOnAndOff) {
  // Stands for success with nothing written. It serves mode 0 after a reset and also the change
  // from mode 1 to mode 2, where signaling stays on.
  const Outcome off{0, {}, {}};
  const Outcome on{0, {{bus::kInAmplifier, 0x10100 | 0x20200}}, {afterIO(uid::kSignaling)}};
  struct Mode {
    const char* name;
    uint8_t mode;
    Outcome outcome;
  };
  // The values beyond 1 rule out a narrower test: comparing with 1 would fail at mode 2, and
  // looking at bit 0 alone would fail at 2 and 0xFE. 0xFF is the top of the 8-bit range.
  const Mode modes[] = {{"mode 0", 0, off}, {"mode 1", 1, on}, {"mode 2", 2, on}, {"mode 0xFE", 0xFE, on},
                        {"mode 0xFF", 0xFF, on}};
  const auto setAndSend = [](uint8_t mode) {
    return [mode](Small& t, tStatus& s) {
      t.mode(mode, s);
      t.signaling->ConfigV1_sendMessage(264, message(1), s);
    };
  };
  std::vector<Case> cases;
  // The arranged type-8 message writes mode 0 first, so the mode-0 row finds a clean register and
  // nothing to do.
  for (const Mode& m : modes) cases.push_back({m.name, signalingMessage(8), setAndSend(m.mode), m.outcome});
  cases.push_back({"from mode 1 to mode 2", setAndSend(1), setAndSend(2), off});
  runCases(*this, cases);
}

// The gain occupies bits 12 to 15 of the register: 5 is written as 0x5000 and 9 as 0x9000. A gain
// of 16 no longer fits the four bits and is refused when it is set.
TEST_F(Small, DacGain) {
  const auto raiseTo9 = [](Small& t, tStatus& s) {
    t.gains({{9, uid::kDacGain}}, s);
    t.gainMessage(1, s);
  };
  runCases(*this,
           {
               {"the first message after construction writes the register unchanged", nullptr,
                [](Small& t, tStatus& s) { t.gainMessage(1, s); },
                {0, {{bus::kDacConfig3, 0}}, {afterIO(uid::kDacGain)}}},
               {"pending 5 over 9: type 1 writes nothing", raiseTo9,
                [](Small& t, tStatus& s) {
                  // Type 1 does not lower: 5 is below the 9 in the register, so there is neither a
                  // write nor a settling. The next row sends type 6 from the same state and gets
                  // 0x5000.
                  t.gains({{5, uid::kDacGain}}, s);
                  t.gainMessage(1, s);
                },
                {0, {}, {}}},
               {"pending 5 over 9: type 6 writes 5 and settles", raiseTo9,
                [](Small& t, tStatus& s) {
                  t.gains({{5, uid::kDacGain}}, s);
                  t.gainMessage(6, s);
                },
                {0, {{bus::kDacConfig3, 0x5000}}, {afterIO(uid::kDacGain)}}},
               {"pending equal to the gain on a clean register: nothing", raiseTo9,
                [](Small& t, tStatus& s) { t.gainMessage(1, s); }, {0, {}, {}}},
               {"type 6 does not raise", nullptr,
                [](Small& t, tStatus& s) {
                  // Type 6 does not raise from 0 to 9. The write of 0 is still expected because
                  // the register is dirty after construction, and any write brings its settling.
                  t.gains({{9, uid::kDacGain}}, s);
                  t.gainMessage(6, s);
                },
                {0, {{bus::kDacConfig3, 0}}, {afterIO(uid::kDacGain)}}},
               {"a gain of 16 is refused and nothing changes", raiseTo9,
                [](Small& t, tStatus& s) {
                  t.gains({{16, uid::kDacGain}}, s);
                  EXPECT_EQ(t.gain->getPendingGain(), 9u);
                  // The outer status already carries -52005. The message gets one of its own, so
                  // that the absence of writes comes from the pending gain still being 9 and not
                  // from a failed status handed in.
                  tStatus message;
                  t.gainMessage(1, message);
                },
                {-52005, {}, {}}},
               {"a foreign component as the second element keeps the first element's value", nullptr,
                [](Small& t, tStatus& s) {
                  t.gains({{7, uid::kDacGain}, {3, uid::kGain}}, s);
                  EXPECT_EQ(t.gain->getPendingGain(), 7u);
                },
                {-52002, {}, {}}},
               // A list left 7 and other bits: the forget reads nothing, and type 6 lowers from the
               // 9 last written, the other bits as the shadow holds them.
               {"after a forget type 6 lowers from the gain last written",
                [raiseTo9](Small& t, tStatus& s) {
                  raiseTo9(t, s);
                  // Changes the simulated register behind the primitive's back, so its shadow
                  // still holds 0x9000. Had the forget read the register, the later write would be
                  // 0x5ABC instead of 0x5000.
                  t.rig->bus.poke(bus::kDacConfig3, 0x7ABC);
                  t.gain->onListAbort(s);
                },
                [](Small& t, tStatus& s) {
                  t.gains({{5, uid::kDacGain}}, s);
                  t.gainMessage(6, s);
                },
                {0, {{bus::kDacConfig3, 0x5000}}, {afterIO(uid::kDacGain)}}},
               {"after a forget the gain last written is written again",
                [raiseTo9](Small& t, tStatus& s) {
                  raiseTo9(t, s);
                  t.rig->bus.poke(bus::kDacConfig3, 0x7ABC);
                  // The forget makes the register dirty again. Without it, a pending 9 equal to
                  // the gain would write nothing, as the clean-register row shows, and 0x7ABC
                  // would stay.
                  t.gain->onListAbort(s);
                },
                [](Small& t, tStatus& s) { t.gainMessage(1, s); },
                {0, {{bus::kDacConfig3, 0x9000}}, {afterIO(uid::kDacGain)}}},
               {"another setting key", nullptr,
                [](Small& t, tStatus& s) { t.gains({{1, uid::kDacGain}}, s, 6); }, {-52002, {}, {}}},
               {"another id", nullptr, [](Small& t, tStatus& s) { t.gainMessage(1, s, 6); }, {-52002, {}, {}}},
               {"message type 8", nullptr, [](Small& t, tStatus& s) { t.gainMessage(8, s); }, {-52002, {}, {}}},
           });
}

TEST_F(Small, DacGainOutsideTheWindowStillSettles) {
  nDac38j84RegMap::tDac38j84RegMap narrow(&rig->bus, 0x14000, 0, 4);
  tStatus status;
  nQX9713K000::BasecardDacGainPrimitive outside(&narrow, rig->listeners, rig->handler(), uid::kDacGain, status);
  outside.ConfigV1_sendMessage(1, 8, message(1), status);
  // The write fails with -52006 and none reaches the bus, yet the settling is still requested. A
  // change that returns early on a failed write would break this.
  expectOutcome(*rig, status, {-52006, {}, {afterIO(uid::kDacGain)}}, "outside the window");
  // The forget reads nothing, so it cannot fail there; the register stays dirty.
  tStatus abort;
  outside.onListAbort(abort);
  EXPECT_EQ(abort.getCode(), 0);
  tStatus again;
  outside.ConfigV1_sendMessage(1, 8, message(1), again);
  // The same outcome a second time shows that the failed write did not count as done: on a clean
  // register an unchanged gain would answer 0 and request no settling.
  expectOutcome(*rig, again, {-52006, {}, {afterIO(uid::kDacGain)}}, "outside the window after the forget");
}

} // namespace
} // namespace iqtest
