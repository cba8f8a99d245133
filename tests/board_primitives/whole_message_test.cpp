// A message naming several components is refused whole. Over random stored settings, taught
// settles and messages of two to four components, in random order and of every type, a message the
// manager refuses has written nothing to the cards and nothing to the settling timers. Each manager
// runs with the engines' settling timers bound; in one series they go halfway through its runs, as
// at a power-up (until the next reset), with the cards holding what the runs before wrote.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "manager_rig.h"

namespace bptest {
namespace {

struct Choice {
  ComponentUID uid;
  std::vector<uint32_t> values;  // some with no code, which a setter keeps and a message refuses
};

// Input switches A to H, the cross switch and the output switches; the signaling mode goes apart.
const std::vector<Choice>& switchChoices() {
  static const std::vector<Choice> choices = {
      {{0x80, 0, 0}, {49, 50, 51, 52, 53}}, {{0x80, 2, 0}, {0, 0, 1}},      {{0x80, 3, 0}, {0, 1}},
      {{0x80, 4, 0}, {0, 0, 1}},               {{0x80, 5, 0}, {0, 1}},         {{0x80, 6, 0}, {0, 1}},
      {{0x80, 31, 0}, {65, 66, 65, 66, 64}}, {{0x80, 32, 0}, {67, 68, 67, 68, 69}}, {{0x80, 30, 0}, {113, 114, 115}},
      {{0x80, 1, 0}, {81, 83}},             {{0x80, 12, 0}, {97, 98, 99}},  {{0x80, 13, 0}, {0, 1}},
      {{0x80, 14, 0}, {0, 1}},              {{0x80, 15, 0}, {0, 1}},        {{0x400, 0, 0}, {16, 17, 3}},
      {{0x400, 11, 0}, {37, 38, 36}},       {{0x400, 10, 0}, {37, 38, 36}},
  };
  return choices;
}

// What a fixed pair may be taught for, by instance.
const std::vector<ComponentUID> kTaught[2] = {
    {{0x80, 0, 0}, {0x80, 2, 0}, {0x80, 3, 0}, {0x80, 4, 0}, {0x80, 5, 0}, {0x80, 6, 0}, {0x80, 31, 0}, {0x80, 32, 0},
     {0x80, 30, 0}, {0x80, 10, 0}},
    {{0x80, 1, 0}, {0x80, 12, 0}, {0x80, 13, 0}, {0x80, 14, 0}, {0x80, 15, 0}},
};
const std::vector<unsigned int> kIds[2] = {{256, 264, 265, 256, 264, 259, 261, 266, 267}, {256, 261, 268}};
// The wider mix: every kind of teaching, the common mode's values, the synthesizer's lock, an id that
// names nothing and the other message types.
const std::vector<ComponentUID> kTaughtAnyway = {
    {0x80, 0, 0},  {0x80, 2, 0},  {0x80, 3, 0},   {0x80, 4, 0},   {0x80, 5, 0},  {0x80, 6, 0},  {0x80, 31, 0},
    {0x80, 32, 0}, {0x80, 30, 0}, {0x80, 10, 0},  {0x80, 1, 0},   {0x80, 12, 0}, {0x80, 13, 0}, {0x80, 14, 0},
    {0x80, 15, 0}, {0x400, 0, 0}, {0x400, 1, 0},  {0x400, 10, 0}, {0x400, 11, 0}, {0x400, 12, 0}};
const std::vector<ComponentUID> kByDelta = {{0x201, 0, 0},  {0x201, 1, 0},  {0x201, 2, 0},
                                            {0x201, 10, 0}, {0x201, 11, 0}, {0x201, 12, 0}};
const std::vector<unsigned int> kWiderIds[2] = {{256, 264, 265, 256, 264, 259, 261, 266, 267, 300},
                                                {256, 261, 268, 256, 261}};

class WholeMessages : public ManagerOnBoard {
protected:
  uint64_t timerWrites() { return engines->target.writes().size(); }
  void clearTimerWrites() { engines->target.clear(); }

  // Teaches a few pairs after IO and after a lock and a few delta tables (some of one timer only).
  void teachAnything(std::mt19937& random) {
    const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    for (uint32_t instance : {0u, 1u}) {
      for (size_t k = 0, n = pick(5); k < n; ++k) {
        const ConfigV1ki::SettlingSetting pair{5, 6, kTaughtAnyway[pick(kTaughtAnyway.size())]};
        tStatus s;
        if (pick(4) == 0) {
          manager->IQConfigV1_setSettlingAfterLock(instance, &pair, 1, s);
        } else {
          manager->IQConfigV1_setSettlingAfterIO(instance, &pair, 1, s);
        }
      }
      for (size_t k = 0, n = pick(3); k < n; ++k) {
        const ComponentUID uid = kByDelta[pick(kByDelta.size())];
        const uint32_t times[] = {10, 20}, deltas[] = {1, 200};
        tStatus s;
        manager->IQConfigV1_setSettlingAfterIODelta(instance, &uid, times, deltas, 2, static_cast<uint8_t>(pick(2)),
                                                   static_cast<uint8_t>(pick(2)), 1, s);
      }
    }
  }

  // The common mode's values now and then, and the synthesizer's lock.
  void storeWider(std::mt19937& random) {
    const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    if (pick(3) == 0) {
      const wqtiqk::CommonModeSetting code{{0x201, static_cast<uint8_t>(pick(2) * 10), 0},
                                           static_cast<uint32_t>(pick(70000))};
      tStatus s;
      manager->setCommonMode(&code, 1, s);
    }
    if (pick(3) == 0) {
      wqtiqk::CommonModeIQSetting pair{{0x201, static_cast<uint8_t>(1 + pick(2) + pick(2) * 10), 0}, {}};
      for (uint32_t& value : pair.values) value = static_cast<uint32_t>(pick(300));
      tStatus s;
      manager->setCommonModeIQ(&pair, 1, s);
    }
    board->iqCards().setSynthesizerLocked(pick(2) != 0);
  }

  // Runs of one seed on fresh managers, each with its own few taught pairs; the refusals counted,
  // a refusal that wrote described in failures.
  void run(bool powerUp, uint32_t seed, int managers, int runs, int& refused, std::vector<std::string>& failures) {
    std::mt19937 random(seed);
    const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    for (int m = 0; m < managers; ++m) {
      manager.reset();
      ASSERT_EQ(build(resources()), 0);
      if (wider) {
        teachAnything(random);
      } else {
        for (uint32_t instance : {0u, 1u}) {
          const ConfigV1ki::SettlingSetting pair{5, 6, kTaught[instance][pick(kTaught[instance].size())]};
          tStatus s;
          manager->IQConfigV1_setSettlingAfterIO(instance, &pair, 1, s);
          ASSERT_EQ(s.getCode(), 0);
        }
      }
      for (int r = 0; r < runs; ++r) {
        if (powerUp && r == runs / 2) {
          for (uint32_t instance : {0u, 1u}) manager->settlingService(instance)->setSettlingControls(nullptr, nullptr);
        }
        send(random, m * runs + r, refused, failures);
      }
    }
  }

  // One run: a few stored values, now and then a signaling mode, then a message.
  void send(std::mt19937& random, int r, int& refused, std::vector<std::string>& failures) {
    const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    for (int k = 0, n = 1 + static_cast<int>(pick(3)); k < n; ++k) {
      const Choice& c = switchChoices()[pick(switchChoices().size())];
      const ConfigV1ki::SwitchSetting setting{c.values[pick(c.values.size())], c.uid};
      tStatus s;
      manager->setSwitches(&setting, 1, s);
    }
    if (pick(3) == 0) {
      const wqtiqk::SignalingModeSetting mode{{0x80, 10, 0}, static_cast<uint8_t>(pick(2))};
      tStatus s;
      manager->setSignalingMode(&mode, s);
    }
    if (wider) storeWider(random);
    const uint32_t instance = pick(3) == 0 ? 1 : 0;
    const std::vector<unsigned int>& named = wider ? kWiderIds[instance] : kIds[instance];
    std::vector<unsigned int> ids;
    for (size_t k = 0, n = 2 + pick(3); k < n; ++k) ids.push_back(named[pick(named.size())]);
    const uint32_t types[] = {1, 1, 1, 8, 2}, widerTypes[] = {1, 1, 1, 8, 2, 2, 6, 7};
    const uint32_t type = wider ? widerTypes[pick(8)] : types[pick(5)];
    const unsigned int count = static_cast<unsigned int>(ids.size());

    const uint64_t cardsBefore = cardWrites();
    clearTimerWrites();
    tStatus status;
    manager->IQConfigV1_sendMessage(2, instance, ids.data(), &count, &messageType(type), status);
    if (status.isNotFatal()) return;
    ++refused;
    const uint64_t cards = cardWrites() - cardsBefore, settles = timerWrites();
    if (cards == 0 && settles == 0) return;
    std::string ids_text;
    for (unsigned int id : ids) ids_text += std::to_string(id) + " ";
    char line[160];
    std::snprintf(line, sizeof line, "run %d: instance %u, ids [ %s], type %u: %lld after %llu card and %llu timer writes",
                  r, instance, ids_text.c_str(), type, static_cast<long long>(status.getCode()),
                  static_cast<unsigned long long>(cards), static_cast<unsigned long long>(settles));
    failures.push_back(line);
  }

  // Card writes since the last reset of the counts, less the read requests (a read of a card goes
  // through its endpoint's read interface as a write there).
  uint64_t cardWrites() {
    uint64_t writes = board->writeCounts().total();
    for (const uint32_t interface : {0x1FFC0u, 0x23FC0u}) {
      for (uint32_t address = interface; address < interface + 0x40; address += 4) {
        writes -= board->writeCounts().at(address);
      }
    }
    return writes;
  }

  // The wider mix in run and send.
  bool wider = false;

  int64_t message(std::vector<unsigned int> ids, uint32_t type = 1) {
    const unsigned int count = static_cast<unsigned int>(ids.size());
    tStatus status;
    manager->IQConfigV1_sendMessage(2, 0, ids.data(), &count, &messageType(type), status);
    return status.getCode();
  }
};

TEST_F(WholeMessages, ARefusedMessageWritesAndSettlesNothing) {
  for (const bool powerUp : {false, true}) {
    SCOPED_TRACE(powerUp ? "settling timers gone halfway" : "settling timers bound");
    int refused = 0;
    std::vector<std::string> failures;
    run(powerUp, powerUp ? 9714u : 9713u, 50, 60, refused, failures);
    if (HasFatalFailure()) return;
    // The mix refuses often enough to mean something.
    EXPECT_GT(refused, 200);
    std::string shown;
    for (size_t i = 0; i < failures.size() && i < 8; ++i) shown += failures[i] + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " refused after writes, first:\n" << shown;
  }
}

// The same over the wider mix: whatever is taught (pairs after IO or after a lock, delta tables with
// one timer or both) and whether the synthesizer is locked, a refused message writes nothing.
TEST_F(WholeMessages, ARefusedMessageWritesAndSettlesNothingWhateverIsTaught) {
  wider = true;
  for (const bool powerUp : {false, true}) {
    SCOPED_TRACE(powerUp ? "settling timers gone halfway" : "settling timers bound");
    int refused = 0;
    std::vector<std::string> failures;
    run(powerUp, powerUp ? 4243u : 4242u, 60, 60, refused, failures);
    if (HasFatalFailure()) return;
    EXPECT_GT(refused, 200);
    std::string shown;
    for (size_t i = 0; i < failures.size() && i < 8; ++i) shown += failures[i] + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " refused after writes, first:\n" << shown;
  }
}

// The signaling turns switch C on in the register it shares with the input switches. With C taught a
// pair and stored off, a message where the signaling comes first makes the switches' apply turn C
// off again and settle it: without settling timers (after a power-up) that message is refused before
// the signaling writes. The other order, and the same messages with the timers bound, are served.
TEST_F(WholeMessages, TheSwitchesAreCheckedAgainstWhatTheSignalingBeforeThemWrites) {
  struct Row {
    const char* name;
    bool timers;
    std::vector<unsigned int> ids;
    int64_t code;
    bool writes;
  };
  const Row rows[] = {
      {"signaling, then switches, without timers", false, {264, 256}, kNoControl, false},
      {"signaling twice, then switches, without timers", false, {264, 264, 256}, kNoControl, false},
      {"switches, then signaling, without timers", false, {256, 264}, 0, true},
      {"signaling, then switches, with timers", true, {264, 256}, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    manager.reset();
    ASSERT_EQ(build(resources()), 0);
    tStatus setup;
    const ConfigV1ki::SettlingSetting pair{5, 6, {0x80, 3, 0}};
    manager->IQConfigV1_setSettlingAfterIO(0, &pair, 1, setup);
    const ConfigV1ki::SwitchSetting off{0, {0x80, 3, 0}};
    manager->setSwitches(&off, 1, setup);
    ASSERT_EQ(setup.getCode(), 0);
    ASSERT_EQ(message({256, 264}), 0);
    const wqtiqk::SignalingModeSetting on{{0x80, 10, 0}, 1};
    manager->setSignalingMode(&on, setup);
    ASSERT_EQ(setup.getCode(), 0);
    if (!row.timers) {
      for (uint32_t instance : {0u, 1u}) manager->settlingService(instance)->setSettlingControls(nullptr, nullptr);
    }
    board->writeCounts().reset();
    clearTimerWrites();
    EXPECT_EQ(message(row.ids), row.code);
    EXPECT_EQ(board->writeCounts().total() != 0, row.writes);
    // C settles only where the switches turned it off after the signaling turned it on.
    EXPECT_EQ(timerWrites() != 0, row.timers);
  }
}

// The calibration synthesizer's lock check (message 2) writes nothing, but the multimeters' starts
// in the same message do. With the synthesizer unlocked the message is refused before any start
// writes or settles, in any order; locked, the same messages are served.
TEST_F(WholeMessages, AnUnlockedSynthesizerRefusesALockCheckMessageBeforeAnyStart) {
  struct Row {
    std::vector<unsigned int> ids;
    bool locked;
    int64_t code;
  };
  const Row rows[] = {
      {{266, 259}, false, -52024},     {{267, 259}, false, -52024}, {{266, 267, 259}, false, -52024},
      {{259, 266}, false, -52024},     {{266, 259}, true, 0},       {{267, 259}, true, 0},
  };
  for (const Row& row : rows) {
    std::string name;
    for (unsigned int id : row.ids) name += std::to_string(id) + " ";
    SCOPED_TRACE(name + (row.locked ? "locked" : "unlocked"));
    manager.reset();
    ASSERT_EQ(build(resources()), 0);
    board->iqCards().setSynthesizerLocked(row.locked);
    board->writeCounts().reset();
    clearTimerWrites();
    EXPECT_EQ(message(row.ids, 2), row.code);
    EXPECT_EQ(cardWrites() == 0, row.code != 0);
    EXPECT_EQ(timerWrites() == 0, row.code != 0);
  }
}

} // namespace
} // namespace bptest
