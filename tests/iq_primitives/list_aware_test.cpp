// The list-state side of all seven primitives, one table: save, change, restore brings the settings
// back and writes nothing; a list start changes nothing; after a list abort the next apply writes
// the registers again, reading nothing; a status that already holds an error changes nothing. The
// DAC gain's forget reads nothing either, so a read that fails cannot leave its record stale.
#include <functional>
#include <memory>
#include <optional>

#include "iq_rig.h"

namespace iqtest {
namespace {

using qxtest::afterIO;
using qxtest::delta;

// One row of the table that EveryPrimitive walks. The primitives are unrelated classes with their
// own setters and message calls, so a row hides them behind callables and one loop can drive them
// alike. build has to run before the other callables, because those go through a fixture optional
// that build fills.
struct Subject {
  const char* name;
  // Builds the primitive on the rig, brings it to a deployed state and hands out its parts.
  std::function<void(Rig&, tStatus&)> build;
  // Fetched anew at each use rather than kept as a reference, because the primitive does not exist
  // yet when the row is made.
  std::function<listmodek::iListStateListener&()> listener;
  std::function<void(tStatus&)> apply;   // a type-1 message
  std::function<void(tStatus&)> change;  // a setting request
  // The settings flattened to plain numbers, so that a snapshot taken before a change can be
  // compared with == afterwards.
  std::function<std::vector<uint32_t>()> settings;
  Outcome afterAbort;  // what the apply after an abort does
  // Optional: a row that leaves it out holds an empty function, which the test checks for before
  // it calls.
  std::function<void(Rig&)> beforeAbort = nullptr;
};

// Holds the rig and at most one built primitive at a time. EveryPrimitive tears the fixture down
// and sets it up again for each row, so SetUp and TearDown must bear repeated calls within one
// test.
class ListAware : public qxtest::PlatformTest {
public:
  void SetUp() override {
    PlatformTest::SetUp();
    rig.emplace();
  }
  void TearDown() override {
    // The primitives go before the rig, since they were built on pointers to its register maps and
    // on its listener list. Resetting an optional that was not filled does nothing, so the order
    // also holds when a single primitive, or none, was built.
    outSwitch.reset();
    inSwitches.reset();
    cross.reset();
    signaling.reset();
    outCommon.reset();
    inCommon.reset();
    gain.reset();
    rig.reset();
    PlatformTest::TearDown();
  }

  // The rows capture this and look the primitive up when they are called, so making the table
  // builds nothing, but a row must not outlive the fixture.
  std::vector<Subject> subjects();

  std::optional<Rig> rig;
  std::optional<wqtiqk::IqOutSwitchPrimitive> outSwitch;
  std::optional<wqtiqk::IqInSwitchesPrimitive> inSwitches;
  std::optional<wqtiqk::IqCrossSwitchPrimitive> cross;
  std::optional<wqtiqk::IqInSignalingPrimitive> signaling;
  std::optional<wqtiqk::IqOutCommonModePrimitive> outCommon;
  std::optional<wqtiqk::IqInCommonModePrimitive> inCommon;
  std::optional<nQX9713K000::BasecardDacGainPrimitive> gain;
};

// Puts the code first, then the primary and the secondary values, so a change to a single value
// makes the whole vector differ.
std::vector<uint32_t> commonModeSettings(const wqtiqk::IqCommonModePrimitive& p) {
  std::vector<uint32_t> values{p.getCode()};
  for (uint32_t v : p.getPrimary().values) values.push_back(v);
  for (uint32_t v : p.getSecondary().values) values.push_back(v);
  return values;
}

std::vector<Subject> ListAware::subjects() {
  // Captures nothing, so the rows can take a copy that stays good after subjects() returns.
  const auto send = [](cbak::iPrimitive& p, unsigned int id, uint32_t type, tStatus& s) {
    p.ConfigV1_sendMessage(id, message(type), s);
  };
  return {
      {"IQ output switch",
       [this](Rig& r, tStatus& s) {
         outSwitch.emplace(&r.out.signalPath, uid::kOutA, uid::kOutB, uid::kOutC, uid::kOutD, uid::kOutE, r.listeners,
                           r.handler(), s);
         // This row deploys through reinitialize, where most of the others send a type-8 message.
         // Either way the defaults have reached the registers before the test starts to compare.
         outSwitch->reinitialize(s);
       },
       [this]() -> listmodek::iListStateListener& { return *outSwitch; },
       [this](tStatus& s) {
         const unsigned int id = 256;
         outSwitch->sendMessages(1, &id, 1, message(1), s);
       },
       [this](tStatus& s) {
         // A defaults to 81, so 83 is a valid value that really differs. The setter only stores
         // it; the routing register would change with the next type-1 message.
         const ConfigV1ki::SwitchSetting setting{83, uid::kOutA};
         outSwitch->setOutputSwitches(&setting, 1, s);
       },
       [this] {
         std::vector<uint32_t> v;
         for (uint32_t i = 0; i < 5; ++i) v.push_back(outSwitch->getSetting(wqtiqk::IqOutSwitchPrimitive::tSwitch(i)));
         return v;
       },
       {0,
        {{bus::kOutRouting, 1}, {bus::kOutAmplifier, 0x10101 | 0x20A10}},
        {afterIO(uid::kOutA), afterIO(uid::kOutC), afterIO(uid::kOutE), afterIO(uid::kOutD), afterIO(uid::kOutB)}}},
      {"IQ input switches",
       [this, send](Rig& r, tStatus& s) {
         // The uids go in as A, G, H and then B to F, so take care when reordering: they share one
         // type and the compiler would accept a swap.
         inSwitches.emplace(&r.in.signalPath, &r.cal.signalPath, &r.rx, uid::kInA, uid::kInG, uid::kInH, uid::kInB,
                            uid::kInC, uid::kInD, uid::kInE, uid::kInF, r.listeners, r.handler(), s);
         // Type 8 writes the defaults out, which lets the type-1 message after a restore find
         // nothing to write.
         send(*inSwitches, 256, 8, s);
       },
       [this]() -> listmodek::iListStateListener& { return *inSwitches; },
       [this, send](tStatus& s) { send(*inSwitches, 256, 1, s); },
       [this](tStatus& s) {
         const ConfigV1ki::SwitchSetting setting{50, uid::kInA};
         inSwitches->ConfigV1_setSwitches(256, &setting, 1, s);
       },
       [this] {
         std::vector<uint32_t> v;
         // Reads eight settings, one for each uid passed to the constructor. The settling expected
         // after an abort lists seven of them, without H.
         for (uint32_t i = 0; i < 8; ++i) v.push_back(inSwitches->getSetting(wqtiqk::IqInSwitchesPrimitive::tSwitch(i)));
         return v;
       },
       {0,
        {{bus::kInRouting, 1}, {bus::kInAmplifier, 0x100 | 0xA02}, {bus::kGainControl, 0x1C}, {bus::kCalRouting, 0x15}},
        {afterIO(uid::kInA), afterIO(uid::kInC), afterIO(uid::kInB), afterIO(uid::kInD), afterIO(uid::kInE),
         afterIO(uid::kInF), afterIO(uid::kInG)}}},
      {"cross switch",
       [this, send](Rig& r, tStatus& s) {
         cross.emplace(&r.calExt.signalPath, uid::kCross, r.listeners, r.handler(), s);
         send(*cross, 265, 8, s);
       },
       [this]() -> listmodek::iListStateListener& { return *cross; },
       [this, send](tStatus& s) { send(*cross, 265, 1, s); },
       [this](tStatus& s) {
         const ConfigV1ki::SwitchSetting setting{114, uid::kCross};
         cross->ConfigV1_setSwitches(265, &setting, 1, s);
       },
       [this] { return std::vector<uint32_t>{cross->getSetting()}; },
       {0, {{bus::kCrossSwitch, 0x5}}, {afterIO(uid::kCross)}}},
      {"IQ input signaling",
       [this, send](Rig& r, tStatus& s) {
         signaling.emplace(&r.in.signalPath, uid::kSignaling, r.listeners, r.handler(), s);
         send(*signaling, 264, 8, s);
       },
       [this]() -> listmodek::iListStateListener& { return *signaling; },
       [this, send](tStatus& s) { send(*signaling, 264, 1, s); },
       [this](tStatus& s) {
         // Must differ from the mode that type 8 deploys, or the test's check that the change took
         // hold would fail.
         const wqtiqk::SignalingModeSetting setting{uid::kSignaling, 1};
         signaling->setSignalingMode(&setting, 1, s);
       },
       [this] { return std::vector<uint32_t>{signaling->getMode()}; },
       {0, {{bus::kInAmplifier, 0x20000}}, {afterIO(uid::kSignaling)}}},
      {"IQ output common mode",
       [this, send](Rig& r, tStatus& s) {
         // Takes two register groups, vcomControl and bandGap, and three uids. After an abort the
         // expected settling is two full-scale steps on U0, up from 0 to 0xFFFF and back.
         outCommon.emplace(&r.out.vcomControl, &r.out.bandGap, uid::kOutU0, uid::kOutU1, uid::kOutU2, r.listeners,
                           r.handler(), s);
         send(*outCommon, 261, 8, s);
       },
       [this]() -> listmodek::iListStateListener& { return *outCommon; },
       [this, send](tStatus& s) { send(*outCommon, 261, 1, s); },
       [this](tStatus& s) {
         const wqtiqk::CommonModeSetting setting{uid::kOutU0, 0x1234};
         outCommon->setCommonMode(&setting, 1, s);
       },
       [this] { return commonModeSettings(*outCommon); },
       {0,
        {{bus::kOutDacControl, 0x8000}, {bus::kOutDacCommand, 0x380000}},
        {delta(uid::kOutU0, 0, 0xFFFF), delta(uid::kOutU0, 0xFFFF, 0)},
        {bus::kOutPrimaryI, bus::kOutPrimaryQ, bus::kOutSecondaryI, bus::kOutSecondaryQ}}},
      {"IQ input common mode",
       [this, send](Rig& r, tStatus& s) {
         inCommon.emplace(&r.in.vcomControl, &r.in.bandGap, uid::kInU0, uid::kInU1, uid::kInU2, r.listeners,
                          r.handler(), s);
         send(*inCommon, 261, 8, s);
       },
       [this]() -> listmodek::iListStateListener& { return *inCommon; },
       [this, send](tStatus& s) { send(*inCommon, 261, 1, s); },
       [this](tStatus& s) {
         // Sets four separate values through setCommonModeIQ, where the output row sets one
         // through setCommonMode, so both setters are put through save and restore.
         const wqtiqk::CommonModeIQSetting setting{uid::kInU1, {1, 2, 3, 4}};
         inCommon->setCommonModeIQ(&setting, 1, s);
       },
       [this] { return commonModeSettings(*inCommon); },
       {0,
        {{bus::kInDacCommand, 0x380000}, {bus::kInDacControl, 0x8000}},
        {delta(uid::kInU0, 0, 0xFFFF), delta(uid::kInU0, 0xFFFF, 0)},
        {bus::kInPrimaryI, bus::kInPrimaryQ, bus::kInSecondaryI, bus::kInSecondaryQ}}},
      // A list left gain 7 on the card: after the abort the apply of the pending 0 writes it, though
      // its record said 0 was written, and reads nothing.
      {"DAC gain",
       [this](Rig& r, tStatus& s) {
         gain.emplace(&r.dac, r.listeners, r.handler(), uid::kDacGain, s);
         gain->ConfigV1_sendMessage(1, 8, message(1), s);
       },
       [this]() -> listmodek::iListStateListener& { return *gain; },
       [this](tStatus& s) {
         // An apply here is a type-1 message followed by type 6, while build sends type 1 alone.
         gain->ConfigV1_sendMessage(1, 8, message(1), s);
         gain->ConfigV1_sendMessage(1, 8, message(6), s);
       },
       [this](tStatus& s) {
         // The pending gain is 0 after build, so 5 counts as a change.
         const ConfigV1ki::GainSetting setting{5, uid::kDacGain};
         gain->ConfigV1_setGains(8, &setting, 1, s);
       },
       [this] { return std::vector<uint32_t>{gain->getPendingGain()}; },
       {0, {{bus::kDacConfig3, 0}}, {afterIO(uid::kDacGain)}},
       [](Rig& r) { r.bus.poke(bus::kDacConfig3, 0x7000); }},
  };
}

TEST_F(ListAware, EveryPrimitive) {
  // Counting needs no built primitive, as the rows are only callables at this point.
  const size_t count = subjects().size();
  ASSERT_EQ(count, 7u);
  for (size_t i = 0; i < count; ++i) {
    // Save, change, restore: the settings come back and nothing is written.
    TearDown();
    // A fresh rig for each row, so that no register value, log entry or listener record of the row
    // before can leak in.
    SetUp();
    // Made after SetUp and kept in a local, because s refers into it until the end of the turn.
    std::vector<Subject> all = subjects();
    const Subject& s = all[i];
    SCOPED_TRACE(s.name);
    tStatus status;
    s.build(*rig, status);
    // A failed ASSERT leaves the whole test, so the rows after it do not run.
    ASSERT_EQ(status.getCode(), 0);
    // Drops the writes of the deployment; otherwise the check below for an empty log would see
    // them.
    rig->forget();
    const std::vector<uint32_t> deployed = s.settings();
    s.listener().saveDeployedSettings(status);
    s.change(status);
    ASSERT_EQ(status.getCode(), 0);
    // Shows that the change took hold. Without it, a setter that did nothing would let the restore
    // check pass.
    EXPECT_NE(s.settings(), deployed);
    s.listener().restoreDeployedSettings(status);
    EXPECT_EQ(s.settings(), deployed);
    // Covers save, change and restore together: all three work on stored settings and leave the
    // bus alone until an apply.
    EXPECT_TRUE(rig->bus.log().empty());
    s.apply(status);
    // Code 0, no writes, no settling: the restored settings match what the registers already hold.
    expectOutcome(*rig, status, {0, {}, {}}, "apply after restore");

    // A list start changes nothing.
    s.listener().onListInitiate(status);
    EXPECT_EQ(s.settings(), deployed);
    s.apply(status);
    expectOutcome(*rig, status, {0, {}, {}}, "apply after a list start");

    // A status that holds an error changes nothing.
    tStatus failed;
    failed.setCode(-50000, "test", "test", 1);
    s.listener().saveDeployedSettings(failed);
    // Made with the good status so that the settings differ from the deployed ones. Had the
    // restore on the failed status acted, they would be back, and the inequality below would catch
    // it.
    s.change(status);
    s.listener().restoreDeployedSettings(failed);
    s.listener().onListAbort(failed);
    EXPECT_EQ(failed.getCode(), -50000);
    EXPECT_NE(s.settings(), deployed);
    // With a good status the same call does restore, from the snapshot of the first save.
    s.listener().restoreDeployedSettings(status);
    EXPECT_EQ(s.settings(), deployed);
    // Also proves that the abort on the failed status was ignored: had it dropped the record of
    // the registers, this apply would write them again.
    s.apply(status);
    expectOutcome(*rig, status, {0, {}, {}}, "apply after calls with an error");

    // After an abort the next apply writes again.
    if (s.beforeAbort) s.beforeAbort(*rig);
    // The settings are the deployed ones here, so the writes that follow come from the lost record
    // and not from a changed value.
    s.listener().onListAbort(status);
    s.apply(status);
    expectOutcome(*rig, status, s.afterAbort, "apply after an abort");
  }
}

// The driver wrote gain 5 and a list left 10. The forget at the list's end reads nothing, so a
// read of the register that would fail then leaves no record of 5 behind: the next apply of 5
// writes it.
TEST_F(ListAware, TheDacGainsForgetLeavesItsRecordUnknownWhereAReadWouldFail) {
  tStatus status;
  gain.emplace(&rig->dac, rig->listeners, rig->handler(), uid::kDacGain, status);
  const ConfigV1ki::GainSetting five{5, uid::kDacGain};
  gain->ConfigV1_setGains(8, &five, 1, status);
  gain->ConfigV1_sendMessage(1, 8, message(1), status);
  ASSERT_EQ(status.getCode(), 0);
  // The gain sits from bit 12 up, so 10 reads 0xA000 and 5 reads 0x5000.
  rig->bus.poke(bus::kDacConfig3, 0xA000);
  rig->forget();
  // Armed after the setup and before the forget, so a read made by the forget would bring back
  // this code.
  rig->bus.failAddress(bus::kDacConfig3, -52018);
  // As a list's end calls it, on a status of its own.
  tStatus forget;
  gain->onListAbort(forget);
  EXPECT_EQ(forget.getCode(), 0);
  EXPECT_TRUE(rig->takeReads().empty()) << "the forget read the card";
  // Lifted before the apply, which has to reach the register.
  rig->bus.clearFailures();
  gain->ConfigV1_sendMessage(1, 8, message(1), status);
  // 5 << 12 is 0x5000. With a surviving record of 5 the apply would find nothing to change, and
  // the card would keep gain 10.
  expectOutcome(*rig, status, {0, {{bus::kDacConfig3, 0x5000}}, {afterIO(uid::kDacGain)}}, "apply after the forget");
}

} // namespace
} // namespace iqtest
