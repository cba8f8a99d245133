// The IQ output switch: range checks when settings are stored, the interlocks of amplifier mode and
// switches when a type-1 message programs them, one write per dirty register with the strobes of
// what changed, and the settling of each changed component in the given order.
#include <functional>
#include <optional>

#include "iq_rig.h"

namespace iqtest {
namespace {

using wqtiqk::IqOutSwitchPrimitive;
using qxtest::afterIO;

// Defaults written whole: routing 1; amplifier bits 8, 16, mode code 1 and every strobe.
constexpr uint32_t kDefaultAmplifier = 0x00010101 | 0x00020A10;

// Builds the primitive with its defaults on a fresh rig and leaves the registers unwritten. Tests
// store settings first and then send a message; storing checks single values, and the message
// checks how they go together.
class OutSwitch : public qxtest::PlatformTest {
public:
  void SetUp() override {
    PlatformTest::SetUp();
    rig.emplace();
    tStatus status;
    primitive.emplace(&rig->out.signalPath, uid::kOutA, uid::kOutB, uid::kOutC, uid::kOutD, uid::kOutE,
                      rig->listeners, rig->handler(), status);
    ASSERT_EQ(status.getCode(), 0);
  }
  void TearDown() override {
    // The primitive holds a pointer into the rig's signal path, so it goes first.
    primitive.reset();
    rig.reset();
    PlatformTest::TearDown();
  }
  // An empty vector passes a count of 0, which the setter accepts; a null pointer with a count of
  // 1 is an error, checked separately below.
  void store(std::vector<ConfigV1ki::SwitchSetting> settings, tStatus& status) {
    primitive->setOutputSwitches(settings.data(), static_cast<unsigned>(settings.size()), status);
  }
  // The defaults, instance 1 and id 256, are the pair filed in the listener records. The refusal
  // cases override one of them.
  void send(uint32_t type, tStatus& status, unsigned int instance = 1, unsigned int id = 256) {
    primitive->sendMessages(instance, &id, 1, message(type), status);
  }

  std::optional<Rig> rig;
  std::optional<IqOutSwitchPrimitive> primitive;
};

TEST_F(OutSwitch, ConstructionFilesFiveRecordsAndWritesNothing) {
  ASSERT_EQ(rig->listeners.size(), 5u);
  const ComponentUID order[] = {uid::kOutA, uid::kOutB, uid::kOutC, uid::kOutD, uid::kOutE};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(rig->listeners[i].uid, order[i]);
    EXPECT_EQ(rig->listeners[i].kind, 4u);
    EXPECT_EQ(rig->listeners[i].instance, 1u);
    EXPECT_EQ(rig->listeners[i].id, 256u);
  }
  // In the order A to E, which is also the index order of tSwitch.
  const uint32_t defaults[] = {81, 97, 1, 0, 1};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(primitive->getSetting(IqOutSwitchPrimitive::tSwitch(i)), defaults[i]);
  EXPECT_TRUE(rig->bus.log().empty());
}

// One table row. A null arrange means the case starts from a newly built primitive with cleared
// shadows.
struct OutSwitchCase {
  const char* name;
  std::function<void(OutSwitch&, tStatus&)> arrange;  // before; its writes are forgotten
  std::function<void(OutSwitch&, tStatus&)> act;
  Outcome expected;
};

// Derives from OutSwitch so that the shared runner can pass the fixture to callables that take an
// OutSwitch reference.
class OutSwitchCases : public OutSwitch {
public:
  void run(const OutSwitchCase& c) { runArrangedCase(*this, c); }
};

TEST_F(OutSwitchCases, MessagesAndSettings) {
  const auto sendType = [](uint32_t type) { return [type](OutSwitch& t, tStatus& s) { t.send(type, s); }; };
  // The returned callable copies the settings and the type, since it runs long after this call.
  // Both steps share one status, so a refused store would also keep the message from doing
  // anything.
  const auto storeThen = [](std::vector<ConfigV1ki::SwitchSetting> settings, uint32_t type) {
    return [settings, type](OutSwitch& t, tStatus& s) {
      t.store(settings, s);
      t.send(type, s);
    };
  };
  // The amplifier word joins settings and strobes. With 98 on B and D on, 0x10506 is mode code 6
  // plus bits 8, 10 and 16, and the strobes are 0x10 for the mode and 0x800 for D. The first
  // type-1 message lacks 0x800 because D defaults to 0, which a cleared shadow already holds.
  // Settling runs A, C, E, D, B whatever the order of storing. A refused combination leaves even
  // the routing register unwritten, so the check comes before the first write.
  const OutSwitchCase cases[] = {
      {"the first type-1 message writes what differs from the cleared shadows",
       nullptr,
       sendType(1),
       {0,
        {{bus::kOutRouting, 1}, {bus::kOutAmplifier, 0x00010101 | 0x00020210}},
        {afterIO(uid::kOutA), afterIO(uid::kOutC), afterIO(uid::kOutE), afterIO(uid::kOutB)}}},
      {"B = 98 with C = 0: refused before the routing register is written",
       nullptr,
       storeThen({{98, uid::kOutB}, {0, uid::kOutC}}, 1),
       {-52005, {}, {}}},
      {"a changed route with a refused combination: neither register written",
       sendType(8),
       storeThen({{83, uid::kOutA}, {98, uid::kOutB}, {0, uid::kOutC}}, 1),
       {-52005, {}, {}}},
      {"mode 99 needs E on",
       sendType(8),
       storeThen({{99, uid::kOutB}, {0, uid::kOutE}}, 1),
       {-52005, {}, {}}},
      {"mode 97 refuses C off with D on",
       sendType(8),
       storeThen({{0, uid::kOutC}, {1, uid::kOutD}}, 1),
       {-52005, {}, {}}},
      {"a second type-1 message writes nothing and settles nothing", sendType(1), sendType(1), {0, {}, {}}},
      {"type 8 writes the defaults 81, 97, 1, 0, 1 with every strobe",
       [](OutSwitch& t, tStatus& s) {
         t.send(8, s);
         // Moves A, B and D off their defaults and the next line deploys them, so the type-8
         // message under test has something to bring back. Mode 99 is accepted because E is still
         // on.
         t.store({{83, uid::kOutA}, {99, uid::kOutB}, {1, uid::kOutD}}, s);
         t.send(1, s);
       },
       sendType(8),
       {0,
        {{bus::kOutRouting, 1}, {bus::kOutAmplifier, kDefaultAmplifier}},
        {afterIO(uid::kOutA), afterIO(uid::kOutC), afterIO(uid::kOutE), afterIO(uid::kOutD), afterIO(uid::kOutB)}}},
      {"after a list abort one type-1 message writes both registers with all four strobes",
       [](OutSwitch& t, tStatus& s) {
         t.send(8, s);
         // After the abort the register contents count as unknown, so D is strobed and settled
         // too, though its value has not changed.
         t.primitive->onListAbort(s);
       },
       sendType(1),
       {0,
        {{bus::kOutRouting, 1}, {bus::kOutAmplifier, kDefaultAmplifier}},
        {afterIO(uid::kOutA), afterIO(uid::kOutC), afterIO(uid::kOutE), afterIO(uid::kOutD), afterIO(uid::kOutB)}}},
      {"mode 98 and switch D: mode code 6 and the strobes of what changed",
       sendType(8),
       storeThen({{98, uid::kOutB}, {1, uid::kOutD}, {83, uid::kOutA}}, 1),
       {0,
        {{bus::kOutRouting, 2}, {bus::kOutAmplifier, 0x00010506 | 0x00000810}},
        {afterIO(uid::kOutA), afterIO(uid::kOutD), afterIO(uid::kOutB)}}},
      {"a message for instance 0", nullptr, [](OutSwitch& t, tStatus& s) { t.send(1, s, 0); }, {-52006, {}, {}}},
      {"type 1 without id 256", nullptr, [](OutSwitch& t, tStatus& s) { t.send(1, s, 1, 265); }, {-52006, {}, {}}},
      {"another message type does nothing", nullptr, sendType(6), {0, {}, {}}},
      {"a status that holds an error", nullptr,
       [](OutSwitch& t, tStatus& s) {
         s.setCode(-50000, "test", "test", 1);
         t.send(8, s);
       },
       {-50000, {}, {}}},
  };
  for (const OutSwitchCase& c : cases) {
    // Each case needs cleared shadows and default settings, since the expected strobes depend on
    // what was written before.
    TearDown();
    SetUp();
    run(c);
  }
}

TEST_F(OutSwitch, SettersCheckEachValueAndGoOnPastUnknownComponents) {
  struct Store {
    const char* name;
    std::vector<ConfigV1ki::SwitchSetting> settings;
    int64_t code;
    uint32_t a, b, c;  // A, B and C afterwards
  };
  // The two errors act differently. An unknown component is reported and the walk goes on, so the
  // 83 for A behind it is stored. A value out of range stops the walk: 98 for B stays, 2 for C is
  // refused, and A keeps 81.
  const Store stores[] = {
      {"A = 84 is refused", {{84, uid::kOutA}}, -52005, 81, 97, 1},
      {"an unknown component before a valid A", {{83, ComponentUID{0x80, 99, 0}}, {83, uid::kOutA}}, -52006, 83, 97, 1},
      {"a value out of range ends the walk; elements before it stay",
       {{98, uid::kOutB}, {2, uid::kOutC}, {83, uid::kOutA}}, -52005, 81, 98, 1},
      {"B = 100 is refused", {{100, uid::kOutB}}, -52005, 81, 97, 1},
      {"an empty array", {}, 0, 81, 97, 1},
  };
  for (const Store& s : stores) {
    TearDown();
    SetUp();
    SCOPED_TRACE(s.name);
    tStatus status;
    store(s.settings, status);
    EXPECT_EQ(status.getCode(), s.code);
    EXPECT_EQ(primitive->getSetting(IqOutSwitchPrimitive::kRouting), s.a);
    EXPECT_EQ(primitive->getSetting(IqOutSwitchPrimitive::kMode), s.b);
    EXPECT_EQ(primitive->getSetting(IqOutSwitchPrimitive::kSwitchC), s.c);
  }
  tStatus status;
  primitive->setOutputSwitches(nullptr, 1, status);
  EXPECT_EQ(status.getCode(), -52012);
}

// Type 8 gets the routing register out and fails on the amplifier. The strobes must outlive that
// failure, or the next message would write the values without latching them.
TEST_F(OutSwitch, AFailedWriteKeepsItsStrobesForTheNextWrite) {
  tStatus status;
  rig->bus.failAddress(bus::kOutAmplifier);
  send(8, status);
  EXPECT_EQ(status.getCode(), qxtest::RecordingCore::kDefaultFailure);
  rig->bus.clearFailures();
  rig->forget();
  // A new status, because the first still holds the error and a message sent on it would do
  // nothing.
  tStatus again;
  send(1, again);
  EXPECT_EQ(again.getCode(), 0);
  // The routing register is absent since its write succeeded. The amplifier word carries every
  // strobe, D's included, as if the failed write had not been tried.
  EXPECT_EQ(rig->takeWrites(), (std::vector<Write>{{bus::kOutAmplifier, kDefaultAmplifier}}));
}

} // namespace
} // namespace iqtest
