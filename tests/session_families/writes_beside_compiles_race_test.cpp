// Two compiles held open on the two engines, a list client and a direct client, each on a thread of
// its own, all on the input switches of the IQ input card (the acquisition list's) and the
// calibration synthesizer (the generation list's). Each compile writes the one its list takes in
// into its program and the other one to the card at once. Whatever the others did between, the
// card holds what each client asked: after each direct write, each write of a compile that reached
// the card, and each play of a list or of a compile's program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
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

constexpr uint32_t kRegisterWindow = 0x10000;
using Words = std::map<uint32_t, uint32_t>;

class CompilesBesideClientsOnThreads : public listdevice::ListDeviceTest {
protected:

  // The input switches' setting for value v (49 or 50), or the synthesizer's integer divider 81 + v
  // and its programming.
  int32_t apply(File& f, uint8_t component, int v) {
    if (component == kAcq) {
      const struct {
        uint32_t value;
        ops::ComponentUID uid;
      } setting{v != 0 ? 50u : 49u, {0x80, 0, 0}};
      const int32_t code = ask<ops::IQConfigV1_setSwitches>(f, {qxtest::callerAddress(&setting), 1, 0});
      uint32_t message = 256;
      return code != 0 ? code : ask<ops::IQConfigV1_sendMessage>(f, {0, qxtest::callerAddress(&message), 1, 1, 0});
    }
    const listdevice::CalSynthProgram synth(static_cast<uint16_t>(81 + v));
    const int32_t code = ask<ops::IQConfigV1_setSynthConfiguration>(f, synth.configuration());
    return code != 0 ? code : ask<ops::IQConfigV1_sendMessage>(f, synth.programming());
  }

  // The card's words that tell a component's two values apart.
  Words card(uint8_t component) {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    const uint32_t from = component == kAcq ? 0x1C000 : 0x22100;
    const uint32_t to = component == kAcq ? 0x20000 : 0x22118;
    Words held;
    for (uint32_t bus = from; bus < to; bus += 4) {
      uint32_t word = 0;
      if (!board->iqCards().answer(bus, word)) std::memcpy(&word, board->pci().bar0() + kRegisterWindow + bus, sizeof word);
      held[bus] = word;
    }
    return held;
  }
  // Whether the card holds value v of the component (the words where its two values differ).
  bool holds(uint8_t component, int v) {
    const Words now = card(component);
    const Words& want = values[component == kAcq][v];
    const Words& other = values[component == kAcq][1 - v];
    for (const auto& [at, word] : want) {
      if (other.at(at) != word && now.at(at) != word) return false;
    }
    return true;
  }
  static const char* nameOf(uint8_t component) { return component == kAcq ? "input switches" : "synthesizer"; }

  // Initiates f's list, has the board play it to its end and aborts it; then the card holds what the
  // program asked of `component`.
  void playAndJudge(File& f, uint8_t engine, uint8_t component, int v, const char* who) {
    const std::vector<uint64_t> words = listdevice::programOf(f);
    ASSERT_FALSE(words.empty()) << who;
    ASSERT_EQ(ask<ops::listmode_initiate>(f, {0}), 0) << who;
    board::fpga::ListEngine::RunResult played;
    {
      std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
      played = board->fpga().listEngines().engine(engine)->run(words);
    }
    ASSERT_TRUE(played.ok) << who << ": " << played.error;
    ++judged;
    EXPECT_TRUE(holds(component, v)) << who << "'s program played: the " << nameOf(component) << " keep another value than " << v;
    ASSERT_EQ(ask<ops::listmode_abort>(f, {0}), 0) << who;
  }

  // A compiling client of one engine: rounds of a compile held open over several applies of both
  // components (its own list's into the program, the other's to the card at once, judged there),
  // then its program's play.
  void compiler(uint8_t engine, uint32_t seed, int rounds) {
    std::mt19937 pick(seed);
    File f;
    ASSERT_EQ(f.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(listdevice::bindEngineList(f, engine), 0);
    const uint8_t reached = engine == kAcq ? kGen : kAcq;
    const char* who = engine == kAcq ? "the acquisition compile" : "the generation compile";
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
      ASSERT_EQ(ask<ops::listmode_startCommitSnooping>(f, {0}), 0);
      ASSERT_EQ(ask<ops::listmode_setListStepUnderCompile>(f, {0, 0}), 0);
      int own = -1;
      for (int step = 0; step < 4; ++step) {
        const int v = static_cast<int>(pick() % 2);
        if (pick() % 2 == 0) {
          ASSERT_EQ(apply(f, engine, v), 0) << who;
          own = v;
        } else {
          std::lock_guard<std::mutex> judge(cardLock);
          ASSERT_EQ(apply(f, reached, v), 0) << who;
          ++judged;
          EXPECT_TRUE(holds(reached, v)) << who << "'s write that reaches the card left the " << nameOf(reached)
                                         << " at another value than " << v;
        }
        std::this_thread::yield();
      }
      if (own < 0) {
        own = static_cast<int>(pick() % 2);
        ASSERT_EQ(apply(f, engine, own), 0) << who;
      }
      ASSERT_EQ(ask<ops::listmode_stopCommitSnooping>(f, {0}), 0);
      std::lock_guard<std::mutex> judge(cardLock);
      playAndJudge(f, engine, engine, own, who);
    }
  }

  // The list client: its two lists, compiled before the threads start, initiated and played now and
  // then; the direct client: writes of either component.
  void listClient(File* files, const std::vector<uint64_t>* lists, const int* listed, uint32_t seed, int rounds) {
    std::mt19937 pick(seed);
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
      const uint8_t engine = pick() % 2 == 0 ? kAcq : kGen;
      File& on = files[engine == kAcq];
      std::lock_guard<std::mutex> judge(cardLock);
      ASSERT_EQ(ask<ops::listmode_initiate>(on, {0}), 0);
      board::fpga::ListEngine::RunResult played;
      {
        std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
        played = board->fpga().listEngines().engine(engine)->play(lists[engine == kAcq]);
      }
      ASSERT_TRUE(played.ok) << played.error;
      ++judged;
      EXPECT_TRUE(holds(engine, listed[engine == kAcq])) << "the list client's list played: the " << nameOf(engine)
                                                         << " keep another value";
      ASSERT_EQ(ask<ops::listmode_abort>(on, {0}), 0);
    }
  }
  void directClient(uint32_t seed, int rounds) {
    std::mt19937 pick(seed);
    File f;
    ASSERT_EQ(f.open("qx9713k_qx9713k"), 0);
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
      const uint8_t component = pick() % 2 == 0 ? kAcq : kGen;
      const int v = static_cast<int>(pick() % 2);
      std::lock_guard<std::mutex> judge(cardLock);
      ASSERT_EQ(apply(f, component, v), 0);
      ++judged;
      EXPECT_TRUE(holds(component, v)) << "the direct client's write left the " << nameOf(component)
                                       << " at another value than " << v;
      std::this_thread::yield();
    }
  }

  // Each client's write and its judgement are one step for the others; their requests and the
  // compiles' program-only applies go on beside them.
  std::mutex cardLock;
  std::atomic<int> judged{0};
  Words values[2][2]; // [acquisition component][value]
};

TEST_F(CompilesBesideClientsOnThreads, EachPlayAndDirectWriteLeavesWhatItsClientAsked) {
  File setup;
  ASSERT_EQ(setup.open("qx9713k_qx9713k"), 0);
  for (const uint8_t component : {kAcq, kGen}) {
    for (const int v : {0, 1}) {
      ASSERT_EQ(apply(setup, component, v), 0);
      values[component == kAcq][v] = card(component);
    }
  }
  // The list client's lists: value 1 of each engine's component, one file per engine.
  File lists[2];
  std::vector<uint64_t> programs[2];
  const int listed[2] = {1, 1};
  for (const uint8_t engine : {kGen, kAcq}) {
    File& f = lists[engine == kAcq];
    ASSERT_EQ(f.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(listdevice::bindEngineList(f, engine), 0);
    ASSERT_EQ(ask<ops::listmode_startCommitSnooping>(f, {0}), 0);
    ASSERT_EQ(ask<ops::listmode_setListStepUnderCompile>(f, {0, 0}), 0);
    ASSERT_EQ(apply(f, engine, 1), 0);
    ASSERT_EQ(ask<ops::listmode_stopCommitSnooping>(f, {0}), 0);
    programs[engine == kAcq] = listdevice::programOf(f);
    ASSERT_FALSE(programs[engine == kAcq].empty());
  }
  ASSERT_EQ(apply(setup, kAcq, 0), 0);
  ASSERT_EQ(apply(setup, kGen, 0), 0);

  constexpr int kRounds = 12;
  std::thread generation([&] { compiler(kGen, 11, kRounds); });
  std::thread acquisition([&] { compiler(kAcq, 23, kRounds); });
  std::thread list([&] { listClient(lists, programs, listed, 37, 2 * kRounds); });
  std::thread direct([&] { directClient(41, 4 * kRounds); });
  generation.join();
  acquisition.join();
  list.join();
  direct.join();
  EXPECT_GT(judged.load(), 4 * kRounds);
}

} // namespace
