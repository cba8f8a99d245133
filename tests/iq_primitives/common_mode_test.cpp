// The common-mode primitives: the DAC code with its settling over the old code, the Vcom pairs with
// their read-back of dirty registers, the largest rise and fall of each pair, the secondary Q
// register always written, and the differences of the input card.
#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>

#include "iq_rig.h"

namespace iqtest {
namespace {

using qxtest::delta;

constexpr uint32_t kPrimaryWord = 0xB193B193;
constexpr uint32_t kSecondaryWord = 0x42104210;
// The DAC code occupies bits 4 to 19: 0x8000 << 4 is 0x80000, which makes the word 0x380000.
constexpr uint32_t kCommandWord = 0x300000 | (0x8000 << 4);

class CommonMode : public qxtest::PlatformTest {
public:
  // The rig comes first because both primitives are built from pointers into it; TearDown undoes
  // the three in reverse order.
  void SetUp() override {
    PlatformTest::SetUp();
    rig.emplace();
    tStatus status;
    out.emplace(&rig->out.vcomControl, &rig->out.bandGap, uid::kOutU0, uid::kOutU1, uid::kOutU2, rig->listeners,
                rig->handler(), status);
    in.emplace(&rig->in.vcomControl, &rig->in.bandGap, uid::kInU0, uid::kInU1, uid::kInU2, rig->listeners,
               rig->handler(), status);
    ASSERT_EQ(status.getCode(), 0);
  }
  void TearDown() override {
    in.reset();
    out.reset();
    rig.reset();
    PlatformTest::TearDown();
  }
  std::optional<Rig> rig;
  std::optional<wqtiqk::IqOutCommonModePrimitive> out;
  std::optional<wqtiqk::IqInCommonModePrimitive> in;
};

// arrange brings the primitive to a state and act is the step under test; with a null arrange, act
// meets a freshly constructed primitive. expected lists the status code, the writes in order, the
// settles and the registers read.
struct CommonModeCase {
  const char* name;
  std::function<void(CommonMode&, tStatus&)> arrange;
  std::function<void(CommonMode&, tStatus&)> act;
  Outcome expected;
};

const auto outMessage = [](uint32_t type, unsigned int id = 261) {
  return [type, id](CommonMode& t, tStatus& s) { t.out->ConfigV1_sendMessage(id, message(type), s); };
};
const auto inMessage = [](uint32_t type) {
  return [type](CommonMode& t, tStatus& s) { t.in->ConfigV1_sendMessage(261, message(type), s); };
};
const auto outPairs = [](std::vector<wqtiqk::CommonModeIQSetting> pairs) {
  return [pairs](CommonMode& t, tStatus& s) {
    t.out->setCommonModeIQ(pairs.data(), static_cast<unsigned>(pairs.size()), s);
    t.out->ConfigV1_sendMessage(261, message(1), s);
  };
};

// Expected when the old code cannot be relied on: U0 then settles for a rise and a fall over the
// whole 16-bit range instead of the step from old code to new.
const std::vector<Settle> kOutFullScale = {delta(uid::kOutU0, 0, 0xFFFF), delta(uid::kOutU0, 0xFFFF, 0)};

TEST_F(CommonMode, Messages) {
  // U1 and U2 settle twice per change, once for the largest rise among their four values and once
  // for the largest fall, with 0 to 0 where nothing moved that way. Lowering one U2 value from
  // 0x4210 to 0x41F0 gives no rise and a fall of 0x20. In the first row the registers read as 0,
  // so the rises equal the defaults.
  const CommonModeCase cases[] = {
      {"a reinitialisation writes the control word, both DAC registers and the defaults over what it read",
       nullptr,
       outMessage(8),
       {0,
        {{bus::kOutVcomControl, 0x2},
         {bus::kOutDacControl, 0x8000},
         {bus::kOutDacCommand, kCommandWord},
         {bus::kOutPrimaryI, kPrimaryWord},
         {bus::kOutPrimaryQ, kPrimaryWord},
         {bus::kOutSecondaryI, kSecondaryWord},
         {bus::kOutSecondaryQ, kSecondaryWord}},
        {delta(uid::kOutU0, 0, 0xFFFF), delta(uid::kOutU0, 0xFFFF, 0), delta(uid::kOutU1, 0, 0xB193),
         delta(uid::kOutU1, 0, 0), delta(uid::kOutU2, 0, 0x4210), delta(uid::kOutU2, 0, 0)},
        {bus::kOutPrimaryI, bus::kOutPrimaryQ, bus::kOutSecondaryI, bus::kOutSecondaryQ}}},
      {"primary values up by 0x100 and s2 down by 0x20",
       outMessage(8),
       outPairs({{uid::kOutU1, {0xB293, 0xB293, 0xB293, 0xB293}}, {uid::kOutU2, {0x4210, 0x4210, 0x41F0, 0x4210}}}),
       {0,
        {{bus::kOutPrimaryI, 0xB293B293}, {bus::kOutPrimaryQ, 0xB293B293}, {bus::kOutSecondaryQ, 0x41F04210}},
        {delta(uid::kOutU1, 0, 0x100), delta(uid::kOutU1, 0, 0), delta(uid::kOutU2, 0, 0),
         delta(uid::kOutU2, 0x20, 0)}}},
      {"a change of the DAC code alone reads and writes no Vcom register",
       outMessage(8),
       [](CommonMode& t, tStatus& s) {
         const wqtiqk::CommonModeSetting code{uid::kOutU0, 0x9000};
         t.out->setCommonMode(&code, 1, s);
         t.out->ConfigV1_sendMessage(261, message(1), s);
       },
       {0, {{bus::kOutDacCommand, 0x300000 | (0x9000 << 4)}}, {delta(uid::kOutU0, 0x8000, 0x9000)}}},
      {"after an abort both DAC registers are written and U0 settles over the full scale; the Vcom registers are "
       "read back and match",
       [](CommonMode& t, tStatus& s) {
         t.out->ConfigV1_sendMessage(261, message(8), s);
         // After the abort the primitive no longer relies on what it last wrote, so even a type-1
         // message with nothing new staged writes the DAC again. Vcom registers are read first and
         // left alone when they match.
         t.out->onListAbort(s);
       },
       outMessage(1),
       {0,
        {{bus::kOutDacControl, 0x8000}, {bus::kOutDacCommand, kCommandWord}},
        kOutFullScale,
        {bus::kOutPrimaryI, bus::kOutPrimaryQ, bus::kOutSecondaryI, bus::kOutSecondaryQ}}},
      {"a dirty Vcom register is read back before its delta is taken",
       [](CommonMode& t, tStatus& s) {
         t.out->ConfigV1_sendMessage(261, message(8), s);
         t.rig->bus.poke(bus::kOutPrimaryI, 0xB093B193);
         t.out->onListAbort(s);
       },
       outMessage(1),
       {0,
        {{bus::kOutDacControl, 0x8000},
         {bus::kOutDacCommand, kCommandWord},
         {bus::kOutPrimaryI, kPrimaryWord},
         {bus::kOutSecondaryQ, kSecondaryWord}},
        {delta(uid::kOutU0, 0, 0xFFFF), delta(uid::kOutU0, 0xFFFF, 0), delta(uid::kOutU1, 0, 0x100),
         delta(uid::kOutU1, 0, 0)},
        {bus::kOutPrimaryI, bus::kOutPrimaryQ, bus::kOutSecondaryI, bus::kOutSecondaryQ}}},
      {"a change of the secondary I value writes secondary I and Q",
       outMessage(8),
       outPairs({{uid::kOutU2, {0x4310, 0x4210, 0x4210, 0x4210}}}),
       {0,
        {{bus::kOutSecondaryI, 0x43104210}, {bus::kOutSecondaryQ, kSecondaryWord}},
        {delta(uid::kOutU2, 0, 0x100), delta(uid::kOutU2, 0, 0)}}},
      {"an unchanged type-1 message writes nothing", outMessage(8), outMessage(1), {0, {}, {}}},
      {"the input card writes the command register before the control register",
       nullptr,
       inMessage(8),
       {0,
        {{bus::kInVcomControl, 0x2},
         {bus::kInDacCommand, kCommandWord},
         {bus::kInDacControl, 0x8000},
         {bus::kInPrimaryI, kPrimaryWord},
         {bus::kInPrimaryQ, kPrimaryWord},
         {bus::kInSecondaryI, kSecondaryWord},
         {bus::kInSecondaryQ, kSecondaryWord}},
        {delta(uid::kInU0, 0, 0xFFFF), delta(uid::kInU0, 0xFFFF, 0), delta(uid::kInU1, 0, 0xB193),
         delta(uid::kInU1, 0, 0), delta(uid::kInU2, 0, 0x4210), delta(uid::kInU2, 0, 0)},
        {bus::kInPrimaryI, bus::kInPrimaryQ, bus::kInSecondaryI, bus::kInSecondaryQ}}},
      {"the input card's unchanged code looks at nothing else",
       [](CommonMode& t, tStatus& s) {
         t.in->ConfigV1_sendMessage(261, message(8), s);
         t.in->onListAbort(s);
         // With this flag cleared by hand, the code counts as unchanged despite the abort. The row
         // then expects no DAC write at all, not even of the control register, just the four Vcom
         // reads.
         t.rig->in.bandGap.ad5683.dacCommandRegister.dirty = false;
       },
       inMessage(1),
       {0, {}, {}, {bus::kInPrimaryI, bus::kInPrimaryQ, bus::kInSecondaryI, bus::kInSecondaryQ}}},
      {"count 0 passes on the output card", nullptr,
       [](CommonMode& t, tStatus& s) {
         t.out->setCommonMode(nullptr, 0, s);
         t.out->setCommonModeIQ(nullptr, 0, s);
       },
       {0, {}, {}}},
      {"count 0 gives -52012 on the input card", nullptr,
       [](CommonMode& t, tStatus& s) {
         const wqtiqk::CommonModeSetting code{uid::kInU0, 1};
         t.in->setCommonMode(&code, 0, s);
       },
       {-52012, {}, {}}},
      {"a null array with elements", nullptr,
       [](CommonMode& t, tStatus& s) { t.out->setCommonModeIQ(nullptr, 1, s); }, {-52012, {}, {}}},
      {"a foreign component ends the walk", nullptr,
       [](CommonMode& t, tStatus& s) {
         // The second element belongs to the input card. The first is already stored when the walk
         // stops there and is not rolled back; the third is not reached, so U2 keeps its default.
         const wqtiqk::CommonModeIQSetting pairs[] = {{uid::kOutU1, {1, 2, 3, 4}}, {uid::kInU1, {5, 6, 7, 8}},
                                                      {uid::kOutU2, {9, 9, 9, 9}}};
         t.out->setCommonModeIQ(pairs, 3, s);
         EXPECT_EQ(t.out->getPrimary().values[3], 4u);
         EXPECT_EQ(t.out->getSecondary().values[0], 0x4210u);
       },
       {-52006, {}, {}}},
      {"another id", nullptr, outMessage(1, 256), {-52006, {}, {}}},
      {"message type 6", nullptr, outMessage(6), {-52006, {}, {}}},
  };
  runArrangedCases(*this, cases);
}

// Once a list ended, an apply with U1 taught reads the vcom registers back before its first write:
// each access failing in turn answers its code, and a failed read leaves nothing written.
TEST_F(CommonMode, AFailedReadBackWritesNothing) {
  // The type-8 message gives the registers known contents, then a new code and new U1 values are
  // staged. The abort makes the coming apply read the Vcom registers again before it can tell what
  // changed.
  const auto arrange = [](CommonMode& t, tStatus& s) {
    t.out->ConfigV1_sendMessage(261, message(8), s);
    const wqtiqk::CommonModeSetting code{uid::kOutU0, 0x9000};
    const wqtiqk::CommonModeIQSetting pairs[] = {{uid::kOutU1, {0xB293, 0xB293, 0xB293, 0xB293}}};
    t.out->setCommonMode(&code, 1, s);
    t.out->setCommonModeIQ(pairs, 1, s);
    t.out->onListAbort(s);
  };
  bool served = false;
  // Fails access 1, then 2, and so on, until the apply makes fewer than nth accesses and succeeds.
  // The bound of 20 ends the loop if that does not happen, and the final expectation then fails.
  for (uint64_t nth = 1; !served && nth < 20; ++nth) {
    SCOPED_TRACE("access " + std::to_string(nth));
    TearDown();
    SetUp();
    tStatus setup;
    arrange(*this, setup);
    ASSERT_EQ(setup.getCode(), 0);
    rig->forget();
    rig->bus.failNth(nth);
    tStatus status;
    out->ConfigV1_sendMessage(261, message(1), status);
    const std::vector<qxtest::Access> log = rig->bus.log();
    served = status.getCode() == 0;
    if (served) break;
    EXPECT_EQ(status.getCode(), qxtest::RecordingAccessor::kDefaultFailure);
    ASSERT_FALSE(log.empty());
    // The failed access is the last one logged. If it is a read, the apply was still reading back,
    // so no write may precede it. A failed write may follow earlier successful ones, so that case
    // is not checked.
    if (!log.back().isWrite()) {
      EXPECT_TRUE(rig->takeWrites().empty());
    }
  }
  EXPECT_TRUE(served);
}

// The check before an apply or a reset answers what the settles of that message answer: a
// component the message does not change is not looked at, and a fall needs only the decreasing table
// where the component has one. Each teaching state runs every change on both cards; a served
// message writes the DAC.
class CommonModeTeaching : public qxtest::PlatformTest {
public:
  // One taught table: a component, one of two timers and a direction. The expected codes show that
  // a component with no table is served, while one that has some needs the matching table for both
  // timers.
  struct Table {
    int component;  // 0 U0, 1 U1, 2 U2
    uint8_t timer;
    uint8_t decreasing;
  };
  struct Change {
    const char* name;
    uint32_t type;
    uint32_t code;
    uint32_t primary;
    uint32_t cardPrimaryI;  // what the card holds before a reset (0: the defaults)
  };
  static constexpr uint32_t kUp = 0x9000, kDown = 0x7000;
  // The order here is the column order of Case::codes, so a change inserted here needs a code at
  // the same place in each row.
  static constexpr Change kChanges[] = {
      {"U0 up", 1, kUp, 0xB193, 0},
      {"U0 down", 1, kDown, 0xB193, 0},
      {"U1 up", 1, 0x8000, 0xB293, 0},
      {"U1 down", 1, 0x8000, 0xB093, 0},
      {"U0 and U1 up", 1, kUp, 0xB293, 0},
      {"a reset over the defaults", 8, 0x8000, 0xB193, 0},
      {"a reset over a card set higher", 8, 0x8000, 0xB193, 0xB293B193},
  };
  struct Case {
    const char* name;
    std::vector<Table> teaching;
    // A row with too few codes still compiles: the rest is filled with 0, which reads as served.
    int64_t codes[std::size(kChanges)];
  };

  // change must be an element of kChanges and not a copy, because its address gives the column in
  // codes. The rig and the recorder are local, so nothing taught carries over from one run to the
  // next.
  void run(const Case& c, const Change& change, bool output) {
    SCOPED_TRACE(std::string(c.name) + ", " + change.name + (output ? ", output card" : ", input card"));
    Rig rig;
    qxtest::SettlingRecorder settling;
    const ComponentUID u[] = {output ? uid::kOutU0 : uid::kInU0, output ? uid::kOutU1 : uid::kInU1,
                              output ? uid::kOutU2 : uid::kInU2};
    std::optional<wqtiqk::IqOutCommonModePrimitive> out;
    std::optional<wqtiqk::IqInCommonModePrimitive> in;
    tStatus setup;
    wqtiqk::IqCommonModePrimitive* primitive = nullptr;
    if (output) {
      primitive = &out.emplace(&rig.out.vcomControl, &rig.out.bandGap, u[0], u[1], u[2], rig.listeners,
                               &settling.handler(), setup);
    } else {
      primitive = &in.emplace(&rig.in.vcomControl, &rig.in.bandGap, u[0], u[1], u[2], rig.listeners,
                              &settling.handler(), setup);
    }
    // Sent before anything is taught: untaught components are served, so the setup cannot be
    // refused for a missing table.
    primitive->ConfigV1_sendMessage(261, message(8), setup);
    const uint32_t times[] = {100, 200}, deltas[] = {0, 0x1000};
    for (const Table& table : c.teaching) {
      settling.handler().setSettlingAfterIODelta(u[table.component], times, deltas, 2, table.timer,
                                                 table.decreasing, 0, setup);
    }
    // Poked after the setup's type-8 message so that the value survives it. The tested reset then
    // finds 0xB293 where it will write 0xB193, which is a fall of 0x100 on U1.
    if (change.cardPrimaryI != 0) rig.bus.poke(output ? bus::kOutPrimaryI : bus::kInPrimaryI, change.cardPrimaryI);
    const wqtiqk::CommonModeSetting code{u[0], change.code};
    const wqtiqk::CommonModeIQSetting primary{u[1], {change.primary, change.primary, change.primary, change.primary}};
    primitive->setCommonMode(&code, 1, setup);
    primitive->setCommonModeIQ(&primary, 1, setup);
    ASSERT_EQ(setup.getCode(), 0);
    rig.forget();
    settling.takeTimes();

    const int64_t expected = c.codes[&change - kChanges];
    tStatus status;
    primitive->ConfigV1_sendMessage(261, message(change.type), status);
    EXPECT_EQ(status.getCode(), expected);
    const std::vector<Write> writes = rig.takeWrites();
    if (expected != 0) {
      EXPECT_TRUE(writes.empty());
      EXPECT_EQ(settling.controlCalls(), 0u);
      return;
    }
    // Served: the DAC takes the new code (a reset writes it whole).
    if (change.type == 8 || change.code != 0x8000) {
      const Write dac{output ? bus::kOutDacCommand : bus::kInDacCommand, 0x300000 | (change.code << 4)};
      EXPECT_NE(std::find(writes.begin(), writes.end(), dac), writes.end());
    }
  }
};

TEST_F(CommonModeTeaching, TheCheckAnswersWhatTheMessagesSettlesAnswer) {
  constexpr int64_t k = -52005;
  // With U1's general table for timer 0 alone, changes that move U1 lack timer 1 and give k, while
  // a reset over the defaults leaves U1 unmoved and is served. Adding a decreasing table for timer
  // 0 to both general ones keeps rises served, but a fall then also needs a decreasing table for
  // timer 1. A reset settles U0 both ways, so decreasing tables alone refuse it. In the last row
  // U2's tables are incomplete, but no change moves U2.
  const Case cases[] = {
      {"nothing taught", {}, {0, 0, 0, 0, 0, 0, 0}},
      {"U1's general table for timer 0 only", {{1, 0, 0}}, {0, 0, k, k, k, 0, k}},
      {"U0's decreasing tables only", {{0, 0, 1}, {0, 1, 1}}, {k, 0, 0, 0, k, k, k}},
      {"U1's general tables and a decreasing one for timer 0",
       {{1, 0, 0}, {1, 1, 0}, {1, 0, 1}},
       {0, 0, 0, k, 0, 0, k}},
      {"U0 in both directions and U2's general table for timer 1 only",
       {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}, {2, 1, 0}},
       {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    for (const Change& change : kChanges) {
      for (const bool output : {true, false}) run(c, change, output);
    }
  }
}

TEST_F(CommonMode, ListenerRecords) {
  // Three records per primitive, the output card's first because SetUp constructs it first. Both
  // cards share id 261, so the instance tells them apart: 1 for output, 0 for input.
  ASSERT_EQ(rig->listeners.size(), 6u);
  const ComponentUID order[] = {uid::kOutU0, uid::kOutU1, uid::kOutU2, uid::kInU0, uid::kInU1, uid::kInU2};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(rig->listeners[i].uid, order[i]);
    EXPECT_EQ(rig->listeners[i].kind, 4u);
    EXPECT_EQ(rig->listeners[i].instance, i < 3 ? 1u : 0u);
    EXPECT_EQ(rig->listeners[i].id, 261u);
  }
  EXPECT_TRUE(rig->bus.log().empty());
}

} // namespace
} // namespace iqtest
