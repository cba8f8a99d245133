// A meter client configures, starts and reads the three multimeters on its own session while, on
// threads beside it, two list clients compile the meters' configures into their engines' lists,
// initiate them, play them (to their end, or once while they keep running) and end them (abort,
// done read, unread, close, another client's initiate), a third client resets the device, stops and
// starts it or cycles its power, and now and then an answer is lost, whichever client's request it
// falls on. After each read that answers 0 in a round where no list played and no transition ran
// from the configure to the read, the converter holds the input configured and the count the read
// reports.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kalsim/kalsim.h"
#include "session_families/list_device.h"

namespace {

namespace ops = nQX9713K000::nRequests;
using File = kalsim::user::File;
using listdevice::kAcq;
using listdevice::ask;
using listdevice::kGen;

constexpr int32_t kStale = -1074097799;

struct Meter {
  uint32_t id;
  uint8_t engine;  // the list whose maps hold its card
  ops::ComponentUID uid;
  uint32_t subsystem;
  uint32_t control;  // its converter's control register
  uint32_t values;
  uint32_t inputs[2], codes[2];  // two inputs and the selections the converter takes for them
  uint32_t counts[2];
};

const Meter kMeters[] = {
    {266, kGen, {0x400, 0, 0}, 0, 0x22280, 1, {17, 18}, {0x200000, 0x400000}, {127, 255}},
    {268, kGen, {0x400, 10, 0}, 1, 0x22200, 4, {37, 38}, {0, 0x800000}, {8191, 131071}},
    {267, kAcq, {0x400, 11, 0}, 0, 0x1E200, 4, {37, 38}, {0, 0x800000}, {8191, 131071}},
};

class MetersBesideClientsOnThreads : public listdevice::ListDeviceTest {
protected:

  int32_t configure(File& f, const Meter& m, uint32_t input, uint32_t samples) {
    const struct {
      uint32_t value;
      ops::ComponentUID uid;
    } setting{input, m.uid};
    const struct {
      ops::ComponentUID uid;
      uint32_t numSamples;
    } count{m.uid, samples};
    int32_t code = ask<ops::IQConfigV1_setSwitches>(f, {qxtest::callerAddress(&setting), 1, 0});
    if (code == 0) code = ask<ops::IQConfigV1_setNumSamples>(f, {qxtest::callerAddress(&count), 1, 0});
    return code != 0 ? code : message(f, m, 1);
  }
  int32_t message(File& f, const Meter& m, uint32_t type) {
    uint32_t id = m.id;
    return ask<ops::IQConfigV1_sendMessage>(f, {m.subsystem, qxtest::callerAddress(&id), 1, type, 0});
  }
  int32_t read(File& f, const Meter& m, uint32_t& count) {
    ops::Number results[4]{};
    ops::IQConfigV1_getADCSamples::Response answer{};
    const int32_t code =
        ask<ops::IQConfigV1_getADCSamples>(f, {m.uid, qxtest::callerAddress(results), m.values, 0}, answer);
    count = answer.count;
    return code;
  }
  File& reopen(std::unique_ptr<File>& file) {
    file = std::make_unique<File>();
    file->open("qx9713k_qx9713k");
    return *file;
  }

  // What the clients did, the latest last: shown when a judged read fails.
  void note(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(trailLock);
    trail.push_back(text);
    if (trail.size() > 400) trail.erase(trail.begin(), trail.begin() + 200);
  }
  std::string lastEvents() {
    std::lock_guard<std::mutex> guard(trailLock);
    std::string text;
    for (size_t i = trail.size() > 60 ? trail.size() - 60 : 0; i < trail.size(); ++i) text += "\n  " + trail[i];
    return text;
  }

  // Counted around every list play and transition: odd while one runs.
  void disturb(const std::function<void()>& what) {
    ++disturbances;
    what();
    ++disturbances;
  }
  // Until the meter client has answered `rounds` rounds more than at `from` (or the run stops).
  void waitForRounds(int from, int rounds) {
    std::unique_lock<std::mutex> hold(roundLock);
    roundDone.wait(hold, [&] { return stop.load() || answered.load() >= from + rounds; });
  }
  void roundAnswered() {
    std::lock_guard<std::mutex> hold(roundLock);
    ++answered;
    roundDone.notify_all();
  }
  void stopRun() {
    std::lock_guard<std::mutex> hold(roundLock);
    stop = true;
    roundDone.notify_all();
  }

  // The meter client: rounds of configure, start and read of a meter the seed picks, until `rounds`
  // were answered 0.
  void meterClient(uint32_t seed, int rounds) {
    std::mt19937 pick(seed);
    std::unique_ptr<File> file;
    reopen(file);
    // Each meter keeps its input and count for a few rounds, so that a configure often asks for what
    // the meter's records hold.
    unsigned inputs[3] = {}, counts[3] = {};
    for (int round = 0; answered.load() < rounds && round < 100 * rounds; ++round) {
      const unsigned which = pick() % 3;
      const Meter& m = kMeters[which];
      if (pick() % 4 == 0) inputs[which] ^= 1;
      if (pick() % 4 == 0) counts[which] ^= 1;
      const unsigned in = inputs[which];
      const uint32_t samples = m.counts[counts[which]];
      const uint64_t before = disturbances.load();
      int32_t code = configure(*file, m, m.inputs[in], samples);
      if (code == 0) code = message(*file, m, 2);
      uint32_t reported = 0;
      if (code == 0) code = read(*file, m, reported);
      note("M: %u input %u count %u configured, started and read: %d, count %u", m.id, m.inputs[in], samples, code,
           reported);
      if (code != 0) {
        // Stale after a reload, refused while stopped, or an answer lost: a fresh session once the
        // transition, if one runs, is over.
        while ((disturbances.load() & 1) != 0) std::this_thread::yield();
        reopen(file);
        continue;
      }
      kalsim::activity::notify();
      const board::IqCards::ConverterSetting held = board->iqCards().converterSetting(m.control);
      roundAnswered();
      if ((before & 1) != 0 || disturbances.load() != before) continue;
      ++judged;
      EXPECT_EQ(reported, samples) << "meter " << m.id << ": the read reports another count";
      EXPECT_EQ(held.count, reported) << "meter " << m.id << ": the converter took another count than the read reports";
      EXPECT_EQ(held.selection, m.codes[in])
          << "meter " << m.id << ", input " << m.inputs[in] << ": the converter selects another input";
      if (HasFailure()) {
        ADD_FAILURE() << "the clients' last steps:" << lastEvents();
        return;
      }
    }
  }

  // A list client of one engine, a cycle every one to three meter rounds: compiles a configure of each meter its
  // list takes in, initiates, has the board play it (every other cycle, most often once while it
  // keeps running), and ends it or leaves it to its next initiate.
  void listClient(uint8_t engine, uint32_t seed, File* other) {
    std::mt19937 pick(seed);
    std::unique_ptr<File> file;
    listdevice::bindEngineList(reopen(file), engine);
    while (!stop.load()) {
      // A list left running plays on over the next few meter rounds.
      waitForRounds(answered.load(), 1 + static_cast<int>(pick() % 3));
      if (stop.load()) break;
      if (pick() % 8 == 0) {
        const uint32_t nth = 1 + pick() % 6;
        note("L%u: the %uth answer from now is lost", engine, nth);
        kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, nth);
      }
      int32_t code = ask<ops::listmode_startCommitSnooping>(*file, {0});
      if (code == 0) code = ask<ops::listmode_setListStepUnderCompile>(*file, {0, 0});
      for (const Meter& m : kMeters) {
        if (code != 0 || m.engine != engine) continue;
        const uint32_t input = m.inputs[pick() % 2], count = m.counts[pick() % 2];
        note("L%u: compiles %u input %u count %u: %d", engine, m.id, input, count,
             configure(*file, m, input, count));
      }
      const int32_t stopped = ask<ops::listmode_stopCommitSnooping>(*file, {0});
      if (code != 0 || stopped != 0) {
        note("L%u: compile %d, stop %d", engine, code, stopped);
        if (code == kStale || stopped == kStale || pick() % 4 == 0) listdevice::bindEngineList(reopen(file), engine);
        continue;
      }
      const std::vector<uint64_t> words = listdevice::programOf(*file);
      const int32_t initiated = words.empty() ? -1 : ask<ops::listmode_initiate>(*file, {0});
      note("L%u: initiate %d", engine, initiated);
      if (initiated != 0) continue;
      if (pick() % 2 == 0) {
        const bool toItsEnd = pick() % 4 == 0;
        disturb([&] {
          std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
          board::fpga::ListEngine* const list = board->fpga().listEngines().engine(engine);
          if (list == nullptr) return;
          note("L%u: the board plays the list %s", engine, toItsEnd ? "to its end" : "once and it keeps running");
          if (toItsEnd) {
            list->run(words);
          } else {
            list->play(words);
          }
        });
      }
      static const char* const kEnds[] = {"an abort", "a done read", "nothing", "a close",
                                          "another client's initiate", "a done read", "nothing", "nothing"};
      const unsigned end = pick() % 8;
      note("L%u: ends its list by %s", engine, kEnds[end]);
      switch (end) {
      case 0: ask<ops::listmode_abort>(*file, {0}); break;
      case 1:
      case 5: {
        ops::listmode_readListIsDone::Response done{};
        ask<ops::listmode_readListIsDone>(*file, {0}, done);
        break;
      }
      case 2:
      case 6:
      case 7: break;
      case 3: listdevice::bindEngineList(reopen(file), engine); break;
      case 4:
        if (other != nullptr) {
          listdevice::bindEngineList(*other, engine);
          ask<ops::listmode_initiate>(*other, {0});
          ask<ops::listmode_abort>(*other, {0});
        }
        break;
      }
    }
  }

  // A transition every few meter rounds: a reset by a client, a stop and a start, or a power cycle
  // and a reset.
  void transitions(uint32_t seed) {
    std::mt19937 pick(seed);
    using Core = nQX9713K000::nQXAPAL000::tDeviceCore;
    const auto to = [this](uint32_t state) {
      nQXAPALS100::tStatus status;
      device->transitionTo(nQX9713K000::nQXAPAL000::tEventDescriptor(), state, 0, false, status);
    };
    while (!stop.load()) {
      waitForRounds(answered.load(), 24 + static_cast<int>(pick() % 40));
      if (stop.load()) break;
      static const char* const kHows[] = {"a reset", "a stop and a start", "a power cycle and a reset"};
      const unsigned how = pick() % 3;
      note("T: %s", kHows[how]);
      disturb([&] {
        if (how == 1) {
          to(Core::kPnPStateNotStarted);
          to(Core::kPnPStateReady);
          return;
        }
        if (how == 2) {
          to(Core::kPnPStateSleep);
          to(Core::kPnPStateIOSuspended);
          to(Core::kPnPStateReady);
        }
        File r;
        if (r.open("qx9713k_qx9713k") == 0) ask<ops::rfplat_resetDevice>(r, {0});
      });
    }
  }

  std::atomic<uint64_t> disturbances{0};
  std::atomic<int> answered{0};
  std::atomic<int> judged{0};
  std::atomic<bool> stop{false};
  std::mutex roundLock;
  std::condition_variable roundDone;
  std::mutex trailLock;
  std::vector<std::string> trail;
};

TEST_F(MetersBesideClientsOnThreads, EveryJudgedReadFindsTheConverterAsConfiguredAndReported) {
  constexpr int kRounds = 80;
  for (const uint32_t seed : {1u, 2u, 21u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    answered = 0;
    judged = 0;
    stop = false;
    File spare;
    ASSERT_EQ(spare.open("qx9713k_qx9713k"), 0);
    std::thread generation([&] { listClient(kGen, seed * 7 + 1, &spare); });
    std::thread acquisition([&] { listClient(kAcq, seed * 7 + 2, nullptr); });
    std::thread transitionThread([&] { transitions(seed * 7 + 3); });
    meterClient(seed, kRounds);
    stopRun();
    generation.join();
    acquisition.join();
    transitionThread.join();
    kalsim::faults::clearAll();
    if (HasFailure()) return;
    EXPECT_GE(answered.load(), kRounds) << lastEvents();
    EXPECT_GE(judged.load(), kRounds / 4) << "too few rounds without a play or a transition to judge";
  }
}

} // namespace
