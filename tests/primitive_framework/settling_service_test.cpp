// The settling service: fixed pairs and delta tables taught per component, the times each change
// writes to the two settling timers, the refusals, and the mends (exact interpolation, refused
// unsorted or oversized tables, the component limit).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kalsim/kalsim.h"
#include "primitive_framework/settling_timer_handler.h"
#include "regmaps/WQTTimerRegisters.h"
#include "support/instruction_map_rig.h"

namespace {

using cbak::SettlingTimerHandler;
using ConfigV1ki::ComponentUID;
using nQXAPALS100::tStatus;

// A settling control whose times are recorded instead of written.
class RecordingControl : public wqtifwprim::SettlingControl {
public:
  // Both controls share one log, so it shows the order of writes across the two timers; index
  // tells which timer a time was meant for. The log is held by reference and has to outlive the
  // control.
  RecordingControl(tSettlingTimer& timer, tPllCounter& pll, RegisterPoller::PollerStore& pollers, tStatus& status,
                   std::vector<std::pair<int, uint32_t>>& log, int index)
      : SettlingControl(timer, pll, 0, 1, pollers, status), log_(log), index_(index) {}
  void setSettlingTime(uint32_t time, tStatus& status) override {
    // A status that is already fatal records nothing, so a settle that has failed cannot leave a
    // later write in the log.
    if (status.isFatal()) return;
    log_.push_back({index_, time});
  }

private:
  std::vector<std::pair<int, uint32_t>>& log_;
  int index_;
};

// Members are built in the order they are declared, whatever the order in the constructor. The
// controls come last because they take references to the timers, pollers, status and log above
// them; moving them up would hand them objects not yet built.
struct Timers {
  Timers()
      : instructions(core), timers(&instructions.accessor, 0, 0, 0xFFFFFFFF),
        control0(timers.settlingTimer1, timers.pllCounterA, pollers, status, written, 0),
        control1(timers.settlingTimer2, timers.pllCounterA, pollers, status, written, 1) {}
  tStatus status;
  qxtest::RecordingCore core;
  qxtest::InstructionRig instructions;
  nWQTTimerRegisters::tWQTTimerRegisters timers;
  RegisterPoller::PollerStore pollers;
  std::vector<std::pair<int, uint32_t>> written;
  RecordingControl control0;
  RecordingControl control1;
};

using SettlingWrites = std::vector<std::pair<int, uint32_t>>;

// The two components differ in one field only, so data filed for one and found for the other would
// show up as a wrong write.
const ComponentUID kA{1, 57, 0};
const ComponentUID kB{1, 72, 0};

// One teaching call.
struct Teach {
  // AfterIO and AfterLock file one fixed time per timer, while Delta files a table of times by
  // size of change for a single timer and direction.
  enum Kind { AfterIO, AfterLock, Delta } kind;
  ComponentUID uid;
  std::vector<uint32_t> times;   // AfterIO/AfterLock: the pair
  // Must be as long as times: the length handed to the handler is taken from times alone.
  std::vector<uint32_t> deltas;
  uint8_t timer = 0;
  uint8_t decreasing = 0;
  uint8_t interpolate = 0;
  // The status this teaching must end with, so a refused teaching can be one step of a case.
  int64_t code = 0;
};

Teach pair(Teach::Kind kind, ComponentUID uid, uint32_t t0, uint32_t t1, int64_t code = 0) {
  return {kind, uid, {t0, t1}, {}, 0, 0, 0, code};
}
Teach table(ComponentUID uid, std::vector<uint32_t> times, std::vector<uint32_t> deltas, uint8_t timer,
            uint8_t decreasing, uint8_t interpolate, int64_t code = 0) {
  return {Teach::Delta, uid, std::move(times), std::move(deltas), timer, decreasing, interpolate, code};
}
// The same table on both timers.
std::vector<Teach> tables(ComponentUID uid, std::vector<uint32_t> times, std::vector<uint32_t> deltas,
                          uint8_t decreasing, uint8_t interpolate) {
  // A settle by change needs a table for each of the two timers, so most cases teach the same one
  // twice.
  return {table(uid, times, deltas, 0, decreasing, interpolate), table(uid, times, deltas, 1, decreasing, interpolate)};
}

void teach(SettlingTimerHandler& handler, const Teach& t) {
  // Each teaching starts with a fresh status, so a refusal that is expected does not block the
  // teachings after it.
  tStatus status;
  switch (t.kind) {
  case Teach::AfterIO: handler.setSettlingAfterIO({t.times[0], t.times[1], t.uid}, status); break;
  case Teach::AfterLock: handler.setSettlingAfterLock({t.times[0], t.times[1], t.uid}, status); break;
  case Teach::Delta:
    handler.setSettlingAfterIODelta(t.uid, t.times.data(), t.deltas.data(), static_cast<uint32_t>(t.times.size()),
                                    t.timer, t.decreasing, t.interpolate, status);
    break;
  }
  EXPECT_EQ(status.getCode(), t.code) << "teaching kind " << t.kind;
}

// The old and new values matter for Delta only; the size of the change picks the time and its
// direction picks the table.
struct Settle {
  enum Kind { AfterIO, AfterLock, Delta } kind;
  uint32_t oldValue = 0, newValue = 0;
  ComponentUID uid = kA;
};

struct Case {
  std::string name;
  std::vector<Teach> teaches;
  Settle settle;
  // Code 0 with no writes means that nothing was taught for this kind of settle, which is not an
  // error. -52005 on a change means that the component has a fixed pair, or that a table it needs
  // is missing.
  int64_t code;
  // Timer 0 is written before timer 1, and the comparison checks that order too.
  SettlingWrites writes;
};

// The order is kept, and it matters: whichever kind of after-IO data is taught first decides
// whether a later pair or table is refused.
std::vector<Teach> join(std::vector<Teach> a, const std::vector<Teach>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The tables here are initialized in the order they stand and are copied into kCases, so they have
// to stay above it.
const std::vector<Teach> kRising = tables(kA, {100, 200, 400}, {10, 20, 40}, 0, 1);
const std::vector<Teach> kRisingStepped = tables(kA, {100, 200, 400}, {10, 20, 40}, 0, 0);
// General steps {0: 1, 200: 2, 1000: 3}; decreasing steps {0: 7, 200: 8, 1000: 9}.
const std::vector<Teach> kBothDirections =
    join(tables(kA, {1, 2, 3}, {0, 200, 1000}, 0, 0), tables(kA, {7, 8, 9}, {0, 200, 1000}, 1, 0));

// On kRising a change of 15 lies halfway between 10 and 20 and gives 100 + 5 x 100 / 10 = 150; the
// stepped table takes the next point, 200. Changes outside the table use its first or last time.
// With falling times the slope is negative: 400 - 5 x 300 / 10 = 250. In the 70,000 case the
// product 69999 x 70000 is 4899930000, more than 32 bits hold, so interpolating in 32 bits would
// give a wrong time.
const std::vector<Case> kCases = {
    {"interpolated below the first point", kRising, {Settle::Delta, 100, 105}, 0, {{0, 100}, {1, 100}}},
    {"interpolated at the first point", kRising, {Settle::Delta, 100, 110}, 0, {{0, 100}, {1, 100}}},
    {"interpolated between points", kRising, {Settle::Delta, 100, 115}, 0, {{0, 150}, {1, 150}}},
    {"stepped between points", kRisingStepped, {Settle::Delta, 100, 115}, 0, {{0, 200}, {1, 200}}},
    {"interpolated at the last point", kRising, {Settle::Delta, 0, 40}, 0, {{0, 400}, {1, 400}}},
    {"above the last point", kRising, {Settle::Delta, 0, 4000000000u}, 0, {{0, 400}, {1, 400}}},
    {"a decrease on a general table", kRising, {Settle::Delta, 115, 100}, 0, {{0, 150}, {1, 150}}},
    {"an increase with both tables", kBothDirections, {Settle::Delta, 100, 300}, 0, {{0, 2}, {1, 2}}},
    {"a decrease with both tables", kBothDirections, {Settle::Delta, 300, 100}, 0, {{0, 8}, {1, 8}}},
    {"no change with both tables", kBothDirections, {Settle::Delta, 300, 300}, 0, {{0, 1}, {1, 1}}},
    {"an increase with only a decreasing table", tables(kA, {7, 8}, {0, 10}, 1, 0), {Settle::Delta, 1, 2}, -52005, {}},
    {"only timer 0's table", {table(kA, {1, 2}, {0, 10}, 0, 0, 1)}, {Settle::Delta, 1, 2}, -52005, {}},
    {"a fixed pair", {pair(Teach::AfterIO, kA, 11, 12)}, {Settle::AfterIO}, 0, {{0, 11}, {1, 12}}},
    {"a replaced fixed pair", {pair(Teach::AfterIO, kA, 11, 12), pair(Teach::AfterIO, kA, 13, 14)},
     {Settle::AfterIO}, 0, {{0, 13}, {1, 14}}},
    {"an after-lock pair", {pair(Teach::AfterLock, kA, 21, 22), pair(Teach::AfterIO, kA, 11, 12)},
     {Settle::AfterLock}, 0, {{0, 21}, {1, 22}}},
    {"a change on a fixed-pair component", {pair(Teach::AfterIO, kA, 11, 12)}, {Settle::Delta, 1, 2}, -52005, {}},
    {"a table for a fixed-pair component",
     {pair(Teach::AfterIO, kA, 11, 12), table(kA, {1, 2}, {0, 10}, 0, 0, 1, -52005)}, {Settle::AfterIO}, 0,
     {{0, 11}, {1, 12}}},
    {"a pair for a delta component", join(kRising, {pair(Teach::AfterIO, kA, 11, 12, -52005)}), {Settle::AfterIO}, 0,
     {}},
    {"another component's data", kRising, {Settle::Delta, 0, 15, kB}, 0, {}},
    {"only an after-lock pair: after IO writes nothing", {pair(Teach::AfterLock, kA, 21, 22)}, {Settle::AfterIO}, 0,
     {}},
    {"only a table: after lock writes nothing", kRising, {Settle::AfterLock}, 0, {}},
    {"untaught: after IO", {}, {Settle::AfterIO}, 0, {}},
    {"untaught: after lock", {}, {Settle::AfterLock}, 0, {}},
    {"untaught: a change", {}, {Settle::Delta, 0, 10}, 0, {}},
    // Mends.
    {"falling times interpolate exactly", tables(kA, {400, 100}, {0, 10}, 0, 1), {Settle::Delta, 0, 5}, 0,
     {{0, 250}, {1, 250}}},
    {"70,000-wide steps interpolate exactly", tables(kA, {0, 70000}, {0, 70000}, 0, 1), {Settle::Delta, 0, 69999}, 0,
     {{0, 69999}, {1, 69999}}},
    {"deltas that fall are refused", {table(kA, {1, 2}, {10, 5}, 0, 0, 1, -52005)}, {Settle::Delta, 0, 7}, 0, {}},
    {"equal deltas are refused", {table(kA, {1, 2}, {10, 10}, 0, 0, 1, -52005)}, {Settle::Delta, 0, 7}, 0, {}},
    // A table for a timer the engine does not have leaves the component free for a fixed pair.
    {"a table for timer 2 is refused",
     {table(kA, {1, 2}, {0, 10}, 2, 0, 1, -1074097800), pair(Teach::AfterIO, kA, 11, 12)}, {Settle::AfterIO}, 0,
     {{0, 11}, {1, 12}}},
};

TEST(SettlingService, TeachingAndSettlingTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own timers and handler, so neither writes nor taught data carry over from
    // the case before.
    Timers t;
    SettlingTimerHandler handler(&t.control0, &t.control1);
    for (const Teach& teaching : c.teaches) teach(handler, teaching);
    const ComponentUID uid = c.settle.uid;
    tStatus status;
    switch (c.settle.kind) {
    case Settle::AfterIO: handler.settleAfterIO(uid, status); break;
    case Settle::AfterLock: handler.settleAfterLock(uid, status); break;
    case Settle::Delta: handler.settleAfterIODelta(uid, c.settle.oldValue, c.settle.newValue, status); break;
    }
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(t.written, c.writes);
  }
}

TEST(SettlingService, LookupMatchesTheEdgeCasesOfOneTable) {
  const uint32_t times[] = {100, 200, 400}, deltas[] = {10, 20, 40};
  tStatus status;
  // The arguments after the count are the timer, the decreasing flag and the interpolate flag.
  // Only timer 0 gets a table here, which the checks on timer 1 below rely on.
  cbak::DeltaSettlingData interpolated(times, deltas, 3, 0, 0, 1, status);
  cbak::DeltaSettlingData stepped(times, deltas, 3, 0, 0, 0, status);
  // Between points the two modes part: for a delta of 11 interpolation gives 100 + 1 x 10 = 110
  // while stepping already gives 200. On a point, and outside the table, both give the same time.
  // The delta 30 gives 200 + 10 x 200 / 20 = 300.
  const struct {
    uint32_t delta, interpolated, stepped;
  } rows[] = {{0, 100, 100}, {5, 100, 100}, {10, 100, 100}, {11, 110, 200}, {15, 150, 200}, {20, 200, 200},
              {30, 300, 400}, {39, 390, 400}, {40, 400, 400}, {0xFFFFFFFF, 400, 400}};
  for (const auto& row : rows) {
    EXPECT_EQ(interpolated.lookupTime(row.delta, 0), row.interpolated) << row.delta;
    EXPECT_EQ(stepped.lookupTime(row.delta, 0), row.stepped) << row.delta;
  }
  EXPECT_EQ(interpolated.lookupTime(15, 1), 0u);  // an empty table
  uint32_t t0 = 1, t1 = 1;
  // A lookup on an empty table just returns 0, but asking for both times at once is refused, so a
  // missing table cannot pass for a settling time of zero.
  interpolated.getSettlingTimes(15, t0, t1, status);
  EXPECT_EQ(status.getCode(), -52005);

  // The direction is the object's: another is refused and changes nothing.
  tStatus direction;
  // Timer 1 is used because its table is empty: had the refused call stored anything, the lookup
  // that follows would no longer return 0.
  interpolated.setTable(times, deltas, 2, 1, 1, 1, direction);
  EXPECT_EQ(direction.getCode(), -52003);
  EXPECT_EQ(interpolated.lookupTime(15, 1), 0u);
  // One point answers every delta; a timer other than 0 and 1 changes no table.
  const uint32_t one = 77, at = 5;
  tStatus fresh;
  cbak::DeltaSettlingData single(&one, &at, 1, 1, 0, 1, fresh);
  // Timer 2 is ignored here without an error, as the status check at the end shows. The handler is
  // the one that refuses such a timer with a code of its own.
  single.setTable(times, deltas, 3, 2, 0, 1, fresh);
  EXPECT_EQ(single.lookupTime(0, 1), 77u);
  EXPECT_EQ(single.lookupTime(1000, 1), 77u);
  EXPECT_EQ(fresh.getCode(), 0);
}

TEST(SettlingService, OversizedTablesAndTheComponentLimitAreRefused) {
  Timers t;
  SettlingTimerHandler handler(&t.control0, &t.control1);
  // One entry more than a table may hold. The deltas rise strictly from 0 to 4096, so the size is
  // the only thing that can get this table refused.
  std::vector<uint32_t> deltas(4097), times(4097, 5);
  for (uint32_t i = 0; i < deltas.size(); ++i) deltas[i] = i;
  tStatus status;
  handler.setSettlingAfterIODelta(kA, times.data(), deltas.data(), 4097, 0, 0, 1, status);
  EXPECT_EQ(status.getCode(), -52005);
  // A refused table must not leave an empty entry behind, since that would use up one of the
  // limited places for components.
  EXPECT_EQ(handler.getComponentCount(), 0u);
  tStatus exact;
  handler.setSettlingAfterIODelta(kA, times.data(), deltas.data(), 4096, 0, 0, 1, exact);
  EXPECT_EQ(exact.getCode(), 0);

  // 1,024 components fill the handler; a 1,025th of either kind is refused, a known one is not.
  for (uint32_t i = 1; i < 1024; ++i) {
    // The index is split over two bytes to keep the ids distinct: 300 becomes 1 and 44. The
    // leading 2 keeps them apart from kA, which already holds the first place, so the 1,023 pairs
    // filed here bring the count to 1,024.
    const ComponentUID uid{2, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    handler.setSettlingAfterIO({1, 2, uid}, exact);
  }
  // The checks that follow mean something only if the handler is really full, so the test stops
  // here if a filing failed.
  ASSERT_EQ(exact.getCode(), 0);
  EXPECT_EQ(handler.getComponentCount(), 1024u);
  tStatus pairFull, tableFull, known;
  handler.setSettlingAfterIO({1, 2, {3, 0, 0}}, pairFull);
  handler.setSettlingAfterIODelta({3, 0, 1}, times.data(), deltas.data(), 2, 0, 0, 1, tableFull);
  // This adds a table for timer 1 to kA. The limit counts components, not tables, so a full
  // handler still accepts it.
  handler.setSettlingAfterIODelta(kA, times.data(), deltas.data(), 2, 1, 0, 1, known);
  EXPECT_EQ(pairFull.getCode(), -52000);
  EXPECT_EQ(tableFull.getCode(), -52000);
  EXPECT_EQ(known.getCode(), 0);
  EXPECT_EQ(handler.findSettlingAfterIO({3, 0, 0}), nullptr);
  EXPECT_EQ(handler.getComponentCount(), 1024u);
}

TEST(SettlingService, MissingTimersAndNoAllocationWhenSettling) {
  Timers t;
  // Without a second control, timer 0 can still be written before the settle finds that timer 1 is
  // missing.
  SettlingTimerHandler handler(&t.control0, nullptr);
  for (const Teach& teaching : kRising) teach(handler, teaching);
  teach(handler, pair(Teach::AfterIO, kB, 5, 6));
  // Read after the teaching, which may allocate; from here on both settles must leave the count
  // unchanged.
  const uint64_t before = kalsim::heap::allocations();
  tStatus status;
  handler.settleAfterIODelta(kA, 0, 15, status);
  // The status already holds the failure of the settle before it, so this one writes nothing: the
  // log keeps the single entry for timer 0 and has no 5 for kB.
  handler.settleAfterIO(kB, status);
  EXPECT_EQ(kalsim::heap::allocations(), before);
  EXPECT_EQ(status.getCode(), -1074100464);
  EXPECT_EQ(t.written, (SettlingWrites{{0, 150}}));

  // Rebound to the engine's controls, both are written.
  handler.setSettlingControls(&t.control0, &t.control1);
  t.written.clear();
  tStatus fresh;
  // The pair for kB is not taught again: changing the controls keeps the taught data. The fresh
  // status is needed because the earlier one still holds its failure.
  handler.settleAfterIO(kB, fresh);
  EXPECT_EQ(t.written, (SettlingWrites{{0, 5}, {1, 6}}));
  // The log still holds the two writes of the settle above, so a size of 2 after this handler's
  // settle means that it added none.
  SettlingTimerHandler none(nullptr, &t.control1);
  teach(none, pair(Teach::AfterIO, kB, 5, 6));
  tStatus absent;
  none.settleAfterIO(kB, absent);
  EXPECT_EQ(absent.getCode(), -1074100464);
  EXPECT_EQ(t.written.size(), 2u);  // timer 1 is not written after timer 0 failed
}

// The check a request makes before its first write: a settle that would find either control missing
// is refused with that settle's code, whichever is missing, and writes nothing; a component nobody
// taught settles nothing and passes without controls.
TEST(SettlingService, ASettleWithoutBothControlsIsRefusedBeforeIt) {
  // One set of timers serves all cases, because the last line of the test expects that no check
  // wrote anything in any of them.
  Timers t;
  const ComponentUID kUntaught{0x80, 9, 0};
  struct Case {
    const char* name;
    bool timer0, timer1;
    ComponentUID uid;
    // The expected answer of canSettle, which looks at the fixed pair after IO. That is why kA,
    // which has only tables, passes even without controls.
    bool settles;
    int64_t code;
  };
  const Case cases[] = {
      {"both controls", true, true, kB, true, 0},
      {"no timer 1", true, false, kB, false, -1074100464},
      {"no timer 0", false, true, kB, false, -1074100464},
      {"neither", false, false, kB, false, -1074100464},
      {"neither, nothing taught for the component", false, false, kUntaught, true, 0},
      {"neither, the component settles by its tables only", false, false, kA, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettlingTimerHandler handler(c.timer0 ? &t.control0 : nullptr, c.timer1 ? &t.control1 : nullptr);
    // Every handler is taught the same data, so the cases differ only in their controls and in the
    // component they ask about.
    for (const Teach& teaching : kRising) teach(handler, teaching);
    teach(handler, pair(Teach::AfterIO, kB, 5, 6));
    tStatus status;
    EXPECT_EQ(handler.canSettle(&c.uid, 1, status), c.settles);
    EXPECT_EQ(status.getCode(), c.code);
    // The delta component settled by a change needs both controls too.
    const bool deltaSettles = c.timer0 && c.timer1;
    tStatus changes;
    // This change is asked about in every case, whatever component the row names. kA has tables
    // for both timers, so only a missing control can get it refused.
    const SettlingTimerHandler::DeltaChange change{kA, 0, 15};
    EXPECT_EQ(handler.canSettleChanges(&change, 1, changes), deltaSettles);
    EXPECT_EQ(changes.getCode(), deltaSettles ? 0 : -1074100464);
    // A meter's start files its own time: it asks whether anything can settle.
    tStatus start;
    // The answer depends on the two controls alone and not on what has been taught, so it follows
    // the row's timers even for the untaught component.
    EXPECT_EQ(handler.isReachable(start), c.timer0 && c.timer1);
    EXPECT_EQ(start.getCode(), c.timer0 && c.timer1 ? 0 : -1074100464);
  }
  EXPECT_TRUE(t.written.empty());
}

// The check before a request that settles by changes answers, change by change, what the settle of
// that change answers: a decrease needs only the decreasing table where there is one, anything else
// only the general table. Nothing is written by the check.
TEST(SettlingService, TheCheckBeforeASettleByChangeAnswersWhatTheSettleWould) {
  struct Case {
    const char* name;
    std::vector<Teach> teaching;
  };
  const std::vector<uint32_t> kTimes{100, 200}, kDeltas{10, 20};
  // No codes are listed because the settle itself supplies the expected answer. The cases cover
  // tables missing for either timer in either direction, an empty table, which is accepted when
  // taught, and components with only fixed pairs.
  const std::vector<Case> cases = {
      {"nothing taught", {}},
      {"both timers", tables(kA, kTimes, kDeltas, 0, 0)},
      {"both directions on both timers",
       {table(kA, kTimes, kDeltas, 0, 0, 0), table(kA, kTimes, kDeltas, 1, 0, 0), table(kA, kTimes, kDeltas, 0, 1, 0),
        table(kA, kTimes, kDeltas, 1, 1, 0)}},
      {"timer 0 only", {table(kA, kTimes, kDeltas, 0, 0, 0)}},
      {"timer 1 only", {table(kA, kTimes, kDeltas, 1, 0, 0)}},
      {"timer 1 emptied", {table(kA, kTimes, kDeltas, 0, 0, 0), table(kA, {}, {}, 1, 0, 0)}},
      {"decreasing table on timer 0 only",
       {table(kA, kTimes, kDeltas, 0, 0, 0), table(kA, kTimes, kDeltas, 1, 0, 0), table(kA, kTimes, kDeltas, 0, 1, 0)}},
      {"decreasing tables without a general one", tables(kA, kTimes, kDeltas, 1, 0)},
      {"a general table on timer 0 only beside decreasing ones",
       {table(kA, kTimes, kDeltas, 0, 0, 0), table(kA, kTimes, kDeltas, 0, 1, 0), table(kA, kTimes, kDeltas, 1, 1, 0)}},
      {"a fixed pair after IO", {pair(Teach::AfterIO, kA, 5, 6)}},
      {"a fixed pair after a lock only", {pair(Teach::AfterLock, kA, 5, 6)}},
  };
  // Rises from 0, falls to 0, no change, and plain changes either way.
  const std::pair<uint32_t, uint32_t> kChanges[] = {{0, 15}, {15, 0}, {0, 0}, {30, 5}, {5, 30}};
  for (const Case& c : cases) {
    for (const auto& [from, to] : kChanges) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(from) + " -> " + std::to_string(to));
      // Built anew for every change, because the settle at the end of each round writes to the log
      // and the check in the next round expects it empty.
      Timers t;
      SettlingTimerHandler handler(&t.control0, &t.control1);
      for (const Teach& teaching : c.teaching) teach(handler, teaching);
      // An untaught component beside it changes nothing.
      const SettlingTimerHandler::DeltaChange changes[] = {{kB, 0, 99}, {kA, from, to}};
      tStatus check;
      // The untaught kB stands first in the list, so the check has to pass over it and go on to kA
      // to give the right answer.
      const bool passes = handler.canSettleChanges(changes, 2, check);
      EXPECT_TRUE(t.written.empty());
      tStatus settle;
      // Both controls are present, so a failure here can only come from what was taught. A
      // separate status keeps a failed check from deciding how the settle ends.
      handler.settleAfterIODelta(kA, from, to, settle);
      EXPECT_EQ(check.getCode(), settle.getCode());
      EXPECT_EQ(passes, settle.getCode() == 0);
    }
  }
}

// A fixed pair can be filed for any component but one taught delta tables.
TEST(SettlingService, AFixedPairCannotBeFiledForADeltaComponent) {
  Timers t;
  SettlingTimerHandler handler(&t.control0, &t.control1);
  // A single table on one timer is enough to make kA a delta component, even though it could not
  // settle by a change yet.
  teach(handler, table(kA, {100}, {10}, 0, 0, 0));
  // An after-lock pair does not stand in the way: kB can still be given a pair after IO.
  teach(handler, pair(Teach::AfterLock, kB, 5, 6));
  const std::pair<ComponentUID, int64_t> cases[] = {{kA, -52005}, {kB, 0}, {ComponentUID{1, 99, 0}, 0}};
  for (const auto& [uid, code] : cases) {
    tStatus status;
    EXPECT_EQ(handler.canFileFixed(uid, status), code == 0);
    EXPECT_EQ(status.getCode(), code);
    // The filing gets its own status, so its code shows what the filing decided and not what the
    // check left behind. The two must agree, since the check is there to predict the filing.
    tStatus filing;
    handler.setSettlingAfterIO({1, 2, uid}, filing);
    EXPECT_EQ(filing.getCode(), code);
  }
}

} // namespace

namespace {

TEST(SettlingService, TheHandlerGivesBackEverythingItTaught) {
  Timers t;
  // Counted once the timers exist, so their own blocks are part of the starting figure and only
  // the handler's can make a difference.
  const uint64_t before = kalsim::heap::outstandingBlocks();
  {
    // The inner scope destroys the handler before the final count is read.
    SettlingTimerHandler handler(&t.control0, &t.control1);
    // These are four tables, two directions on two timers, and with the two pairs below every kind
    // of taught data takes part.
    for (const Teach& teaching : kBothDirections) teach(handler, teaching);
    teach(handler, pair(Teach::AfterIO, kB, 1, 2));
    teach(handler, pair(Teach::AfterLock, kB, 3, 4));
    // Shows that the handler really holds blocks at this point; without it the final comparison
    // would also pass if nothing had been allocated.
    EXPECT_GT(kalsim::heap::outstandingBlocks(), before);
  }
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), before);
}

} // namespace
