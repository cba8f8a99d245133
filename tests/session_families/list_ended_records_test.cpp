// After a list that played has ended, a direct request writes what it asks: a direct request sent
// between the list's initiate and its play keeps no record that the played list made untrue.
// Families of the ADC chip, the IQ cards, the calibration cards' converters and synthesizer and a
// generation DSP block, each list ended by an
// abort, a close, a run to its end the client reads or nobody reads, or another client's list;
// then the client compiles another value, or compiles the value asked and the board plays it.
// And a compile another client opened before, between or after that list's initiate, play and end,
// or before a third client's direct request, on the list's engine or the other, compiles the value
// it asks of every component with a record.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kalsim/kalsim.h"
#include "session_families/list_device.h"

namespace listendedrecords {

namespace ops = nQX9713K000::nRequests;
using File = kalsim::user::File;
using listdevice::kAcq;
using listdevice::kGen;

const std::vector<uint32_t> kAdcBaseband = listdevice::callerPath({{2401, 0}, {1699, 0}, {1701, 0}});
constexpr uint32_t kChipRegisters = 0x1000;
constexpr uint32_t kReceiveCards = 0x1C000;
constexpr uint32_t kReceiveCardsEnd = 0x20000;
constexpr uint32_t kRegisterWindow = 0x10000;
constexpr uint32_t kSynthR0 = 0x22100; // the calibration synthesizer's register 0
constexpr uint64_t kListStatus = 0x201;  // a list engine's status register (base 0x200, register 1)

using Words = std::map<uint64_t, uint64_t>;

// The first few places where two snapshots differ ("" where none does).
std::string differences(const Words& first, const Words& second) {
  std::string found;
  int shown = 0;
  for (const auto& [at, value] : first) {
    const auto other = second.find(at);
    const uint64_t otherValue = other == second.end() ? ~uint64_t{0} : other->second;
    if (value == otherValue) continue;
    if (shown++ == 8) break;
    char text[80];
    std::snprintf(text, sizeof text, " %#llx: %#llx / %#llx;", static_cast<unsigned long long>(at),
                  static_cast<unsigned long long>(value), static_cast<unsigned long long>(otherValue));
    found += text;
  }
  return found;
}

ops::Number number(int64_t raw, uint8_t word, int16_t integer) {
  ops::Number n{};
  n.raw = raw;
  n.format = {1, word, integer};
  return n;
}

// One request family a list takes in: its list, its binding, an apply of a value, and what of the
// card it sets.
struct Family {
  const char* name;
  uint8_t engine;
  std::function<int32_t(File&)> bind;
  std::function<int32_t(File&, int)> apply;
  std::function<Words()> card;
  // Its compile needs a chip register that only a direct request reads back: after a list ended
  // and before such a request, the compile is refused rather than trusting what it wrote before.
  bool compileReadsBack = false;
};

enum class End {
  Abort,
  Close,
  RunToEnd,
  RunToEndUnread,
  RunToEndUnreadOtherClient,
  RunToEndUnreadWhileCompiling,
  OtherClientsList,
  Reset,
  StopStart,
  PowerCycle,
  ShutdownReset
};

// What the client does once the list ended: a direct apply, or a compile of the same value.
enum class Then { Direct, Compile };

class ListEndedRecords : public listdevice::ListDeviceTest {
protected:
  Words chip() {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    Words held;
    for (uint32_t r = 0; r < kChipRegisters; ++r) held[r] = board->converters().adcRegister(r);
    return held;
  }
  Words receiveCards() { return cardWords(kReceiveCards, kReceiveCardsEnd); }
  Words gainBlock() {
    Words held;
    const std::vector<uint64_t> words = gainRegisters();
    for (size_t r = 0; r < words.size(); ++r) held[r] = words[r];
    return held;
  }

  // Card words at bus addresses from .. to, as the board holds them.
  Words cardWords(uint32_t from, uint32_t to) {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    Words held;
    for (uint32_t bus = from; bus < to; bus += 4) {
      uint32_t word = 0;
      if (!board->iqCards().answer(bus, word)) std::memcpy(&word, board->pci().bar0() + kRegisterWindow + bus, sizeof word);
      held[bus] = word;
    }
    return held;
  }

  // The calibration synthesizer's programming with integer divider 81 + v (listdevice::CalSynthProgram).
  int32_t synthProgram(File& f, int v, uint32_t entryType = 6, uint32_t entryValue = 0) {
    const listdevice::CalSynthProgram synth(static_cast<uint16_t>(81 + v), entryType, entryValue);
    const int32_t code = send<ops::IQConfigV1_setSynthConfiguration>(f, synth.configuration());
    return code != 0 ? code : send<ops::IQConfigV1_sendMessage>(f, synth.programming());
  }


  // The sample count and the input selection a converter took.
  Words converter(uint32_t control) {
    kalsim::activity::notify();
    const board::IqCards::ConverterSetting taken = board->iqCards().converterSetting(control);
    return {{0, taken.count}, {1, taken.selection}};
  }

  // A multimeter's input, its sample count and its configure (message 1).
  int32_t meterConfigure(File& f, const ops::ComponentUID& uid, uint32_t subsystem, uint32_t id, uint32_t input,
                         uint32_t samples) {
    const struct {
      uint32_t value;
      ops::ComponentUID uid;
    } setting{input, uid};
    const struct {
      ops::ComponentUID uid;
      uint32_t numSamples;
    } count{uid, samples};
    int32_t code = send<ops::IQConfigV1_setSwitches>(f, {qxtest::callerAddress(&setting), 1, 0});
    if (code == 0) code = send<ops::IQConfigV1_setNumSamples>(f, {qxtest::callerAddress(&count), 1, 0});
    return code != 0 ? code
                     : send<ops::IQConfigV1_sendMessage>(f, {subsystem, qxtest::callerAddress(&id), 1, 1, 0});
  }

  // The first request of the offset's and of the FIR filter's two-request sets.
  int32_t deployOffset(File& f, int v) {
    return send<ops::digitaloffset_deployOffsetSettings>(f,
                                                         {0, number(8 * v + 1, 10, -3), number(-8 * v - 1, 10, -3), 0});
  }
  int32_t deployFir(File& f, int v) {
    std::vector<ops::Number> taps(96);
    for (size_t i = 0; i < taps.size(); ++i) taps[i] = number(static_cast<int64_t>(100 * v + 3 * i + 1), 16, 1);
    return send<ops::equalizer_deploySettings>(f, {0, 96, qxtest::callerAddress(taps.data()), number(0x4000, 16, 1), 0});
  }

  std::vector<Family> families() {
    const auto bindBaseband = [this](auto op) {
      return [this, op](File& f) {
        return send<decltype(op)>(f, {qxtest::callerAddress(kAdcBaseband.data()),
                                      static_cast<uint32_t>(kAdcBaseband.size()), 0});
      };
    };
    struct Switch {
      uint32_t value;
      ops::ComponentUID uid;
    };
    return {
        {"ADC digital offset", kAcq, bindBaseband(ops::digitaloffset_setSessionContext{}),
         [this](File& f, int v) {
           const int32_t code = deployOffset(f, v);
           return code != 0 ? code : send<ops::digitaloffset_sendMessage>(f, {0, 1, 0});
         },
         [this] { return chip(); }, true},
        {"ADC FIR filter", kAcq, bindBaseband(ops::equalizer_setSessionContext{}),
         [this](File& f, int v) {
           const int32_t code = deployFir(f, v);
           return code != 0 ? code : send<ops::equalizer_sendMessage>(f, {0, 0, 0});
         },
         [this] { return chip(); }, true},
        {"IQ input switches", kAcq, [](File&) { return 0; },
         [this](File& f, int v) {
           const Switch setting{v % 2 != 0 ? 50u : 49u, {0x80, 0, 0}};
           const int32_t code = send<ops::IQConfigV1_setSwitches>(f, {qxtest::callerAddress(&setting), 1, 0});
           uint32_t message = 256;
           return code != 0 ? code
                            : send<ops::IQConfigV1_sendMessage>(f, {0, qxtest::callerAddress(&message), 1, 1, 0});
         },
         [this] { return receiveCards(); }},
        {"ADC full scale", kAcq, [](File&) { return 0; },
         [this](File& f, int v) {
           struct {
             ops::ComponentUID uid;
             uint32_t setting;
           } record{{1, 72, 0}, 1300 + 200 * static_cast<uint32_t>(v)};
           const int32_t code = send<ops::BasecardConfigV1_setAdcFullScale>(f, {qxtest::callerAddress(&record), 0});
           uint32_t id = 7;
           return code != 0 ? code : send<ops::BasecardConfigV1_sendMessage>(f, {0, qxtest::callerAddress(&id), 1, 1, 0});
         },
         [this] { return chip(); }},
        {"digital gain", kGen,
         [this](File& f) {
           return send<ops::digitalgain_setSessionContext>(
               f, {qxtest::callerAddress(listdevice::kGenerationGain.data()),
                   static_cast<uint32_t>(listdevice::kGenerationGain.size()), 0});
         },
         [this](File& f, int v) { return commitGain(f, 0x100000 + 0x10000 * v, 0x80000 + 0x8000 * v); },
         [this] { return gainBlock(); }},
        // The calibration card's maps are the generation list's, the external one's the acquisition
        // list's. Value 0 is no default, so that a reload's reset does not put it back by itself.
        {"single-ended multimeter", kGen, [](File&) { return 0; },
         [this](File& f, int v) { return meterConfigure(f, {0x400, 0, 0}, 0, 266, 17 + v, v % 2 == 0 ? 127 : 255); },
         [this] { return converter(0x22280); }},
        {"calibration card's differential multimeter", kGen, [](File&) { return 0; },
         [this](File& f, int v) { return meterConfigure(f, {0x400, 10, 0}, 1, 268, 38 - v % 2, (16384u << v) - 1); },
         [this] { return converter(0x22200); }},
        {"external calibration card's differential multimeter", kAcq, [](File&) { return 0; },
         [this](File& f, int v) { return meterConfigure(f, {0x400, 11, 0}, 0, 267, 38 - v % 2, (16384u << v) - 1); },
         [this] { return converter(0x1E200); }},
        // The input switches' calibration source select lies on the calibration card.
        {"IQ input switches' calibration source", kGen, [](File&) { return 0; },
         [this](File& f, int v) {
           const Switch setting{v % 2 == 0 ? 66u : 65u, {0x80, 31, 0}};
           const int32_t code = send<ops::IQConfigV1_setSwitches>(f, {qxtest::callerAddress(&setting), 1, 0});
           uint32_t message = 256;
           return code != 0 ? code
                            : send<ops::IQConfigV1_sendMessage>(f, {0, qxtest::callerAddress(&message), 1, 1, 0});
         },
         [this] { return cardWords(0x220C4, 0x220C8); }},
        // Its maps lie behind the calibration card's CPLD too: R0 to R5 of its MAX2871.
        {"calibration synthesizer", kGen, [](File&) { return 0; },
         [this](File& f, int v) { return synthProgram(f, v); }, [this] { return cardWords(kSynthR0, kSynthR0 + 24); }},
    };
  }

  const std::vector<uint32_t>& listOf(const Family& family) {
    return family.engine == kAcq ? listdevice::kAcquisitionList : listdevice::kGenerationList;
  }
  const std::vector<uint32_t>& otherListOf(const Family& family) {
    return family.engine == kAcq ? listdevice::kGenerationList : listdevice::kAcquisitionList;
  }

  // The families above and the other components a list reaches that keep a record of their own:
  // the IQ output card's routing, the input card's cross switch and the DAC's coarse gain.
  std::vector<Family> everyRecordFamily() {
    std::vector<Family> all = families();
    struct Switch {
      uint32_t value;
      ops::ComponentUID uid;
    };
    const auto iqSwitch = [this](File& f, const Switch& setting, uint32_t subsystem, uint32_t message) {
      const int32_t code = send<ops::IQConfigV1_setSwitches>(f, {qxtest::callerAddress(&setting), 1, 0});
      return code != 0 ? code
                       : send<ops::IQConfigV1_sendMessage>(f, {subsystem, qxtest::callerAddress(&message), 1, 1, 0});
    };
    all.push_back({"IQ output routing", kGen, [](File&) { return 0; },
                   [iqSwitch](File& f, int v) { return iqSwitch(f, {v % 2 == 0 ? 81u : 83u, {0x80, 1, 0}}, 1, 256); },
                   [this] { return cardWords(0x20300, 0x20304); }});
    all.push_back({"IQ cross switch", kAcq, [](File&) { return 0; },
                   [iqSwitch](File& f, int v) { return iqSwitch(f, {v % 2 == 0 ? 113u : 114u, {0x80, 30, 0}}, 0, 265); },
                   [this] { return receiveCards(); }});
    all.push_back({"DAC coarse gain", kGen, [](File&) { return 0; },
                   [this](File& f, int v) {
                     const struct {
                       uint32_t gain;
                       ops::ComponentUID uid;
                     } record{v % 2 == 0 ? 5u : 10u, {1, 26, 0}};
                     int32_t code = send<ops::BasecardConfigV1_setGains>(f, {qxtest::callerAddress(&record), 1, 0});
                     // Type 1 raises the gain, type 6 lowers it.
                     for (const uint32_t type : {1u, 6u}) {
                       uint32_t id = 8;
                       if (code == 0)
                         code = send<ops::BasecardConfigV1_sendMessage>(f, {1, qxtest::callerAddress(&id), 1, type, 0});
                     }
                     return code;
                   },
                   [this] {
                     kalsim::activity::notify();
                     std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
                     return Words{{3, board->converters().dacRegister(3)}};
                   }});
    return all;
  }

  // Where C's compile opens against A's list: before A's initiate, between it and the list's play,
  // while the list that played still runs, or once A aborted it; or, with no list of A started, before
  // a third client B puts the value of A's list on the card directly (C then compiles).
  enum class Opens { BeforeInitiate, BeforePlay, WhilePlaying, AfterEnd, BeforeAThirdClientsRequest };
  // How C's program comes to play: A aborts its list and C initiates, or C's initiate replaces A's
  // list on their engine.
  enum class Plays { AfterAbort, ReplacingTheList };

  // A puts value 0 on the card directly and its list of value 1 plays over it; C, on the family's
  // engine or the other one, compiles value 0 in a compile opened at `opens`, and its program plays:
  // the card holds 0 again. A compile that needs a chip register only a direct request reads back
  // may be refused instead (-1074100383), and a request the other engine's list cannot take in is
  // refused (-52002); neither leaves anything to play.
  void compileBesideAnotherClientsList(const Family& family, bool sameEngine, Opens opens, Plays plays) {
    File a;
    File b;
    File c;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(c.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(bindList(a, listOf(family)), 0);
    ASSERT_EQ(family.bind(a), 0);
    ASSERT_EQ(family.apply(a, 0), 0);
    const Words asked = family.card();
    ASSERT_EQ(compile(a, family, 1), 0);
    const std::vector<uint64_t> listed = fetch(a);
    ASSERT_EQ(bindList(c, sameEngine ? listOf(family) : otherListOf(family)), 0);
    ASSERT_EQ(family.bind(c), 0);
    const auto open = [&] {
      ASSERT_EQ(send<ops::listmode_startCommitSnooping>(c, {0}), 0);
      ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(c, {0, 0}), 0);
    };
    const bool listOfA = opens != Opens::BeforeAThirdClientsRequest;
    if (opens == Opens::BeforeInitiate) ASSERT_NO_FATAL_FAILURE(open());
    if (listOfA) {
      ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
      if (opens == Opens::BeforePlay) ASSERT_NO_FATAL_FAILURE(open());
      ASSERT_NO_FATAL_FAILURE(playKeepsRunning(family.engine, listed));
      ASSERT_NE(differences(family.card(), asked), "") << "the list left the card as it was";
      if (opens == Opens::WhilePlaying) ASSERT_NO_FATAL_FAILURE(open());
      if (opens == Opens::AfterEnd) {
        ASSERT_EQ(send<ops::listmode_abort>(a, {0}), 0);
        ASSERT_NO_FATAL_FAILURE(open());
      }
    } else {
      // No list of A plays: C's compile opens over the records of A's direct request, and B then
      // writes another value over what C's place copied.
      ASSERT_NO_FATAL_FAILURE(open());
      ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
      ASSERT_EQ(family.bind(b), 0);
      ASSERT_EQ(family.apply(b, 1), 0);
      ASSERT_NE(differences(family.card(), asked), "") << "B's request left the card as it was";
    }
    const int32_t applied = family.apply(c, 0);
    ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(c, {0}), 0);
    if (applied == -52002 && !sameEngine) return;
    if (applied == -1074100383 && family.compileReadsBack) return;
    ASSERT_EQ(applied, 0);
    const std::vector<uint64_t> program = fetch(c);
    if (plays == Plays::AfterAbort && opens != Opens::AfterEnd && listOfA) ASSERT_EQ(send<ops::listmode_abort>(a, {0}), 0);
    ASSERT_EQ(send<ops::listmode_initiate>(c, {0}), 0);
    ASSERT_NO_FATAL_FAILURE(runToItsEnd(sameEngine ? family.engine : (family.engine == kAcq ? kGen : kAcq), program));
    EXPECT_EQ(differences(family.card(), asked), "") << "the card keeps the value of A's list or of B's request";
  }
  void compileBesideAnotherClientsListEverywhere(bool sameEngine) {
    const struct {
      const char* name;
      Opens opens;
    } opens[] = {{"opened before A's initiate", Opens::BeforeInitiate},
                 {"opened between A's initiate and its list's play", Opens::BeforePlay},
                 {"opened while A's list that played still runs", Opens::WhilePlaying},
                 {"opened once A aborted its list", Opens::AfterEnd},
                 {"opened before B's direct request, A's list never started", Opens::BeforeAThirdClientsRequest}};
    for (const Family& family : everyRecordFamily()) {
      for (const auto& open : opens) {
        for (const Plays plays : {Plays::AfterAbort, Plays::ReplacingTheList}) {
          // Only a list on C's own engine can be replaced by C's initiate.
          if (plays == Plays::ReplacingTheList &&
              (!sameEngine || open.opens == Opens::AfterEnd || open.opens == Opens::BeforeAThirdClientsRequest))
            continue;
          SCOPED_TRACE(std::string(family.name) + ", " + open.name +
                       (plays == Plays::AfterAbort ? ", played after A's abort" : ", played over A's list"));
          compileBesideAnotherClientsList(family, sameEngine, open.opens, plays);
          if (HasFatalFailure()) return;
        }
      }
    }
  }

  // A one-step compile of the family's value v: the first failing answer, or 0.
  int32_t compile(File& on, const Family& family, int v) {
    int32_t code = send<ops::listmode_startCommitSnooping>(on, {0});
    if (code == 0) code = send<ops::listmode_setListStepUnderCompile>(on, {0, 0});
    const int32_t applied = code == 0 ? family.apply(on, v) : code;
    const int32_t stopped = send<ops::listmode_stopCommitSnooping>(on, {0});
    return applied != 0 ? applied : stopped;
  }

  // The board plays the program on the engine once, to its end, as a trigger would.
  void runToItsEnd(uint8_t engine, const std::vector<uint64_t>& program) {
    board::fpga::ListEngine::RunResult played;
    {
      std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
      played = board->fpga().listEngines().engine(engine)->run(program);
    }
    ASSERT_TRUE(played.ok) << played.error;
  }

  // The board plays the program once and the list keeps running, waiting for its next trigger.
  void playKeepsRunning(uint8_t engine, const std::vector<uint64_t>& program) {
    board::fpga::ListEngine::RunResult played;
    {
      std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
      played = board->fpga().listEngines().engine(engine)->play(program);
    }
    ASSERT_TRUE(played.ok) << played.error;
  }

  // Every read of the engine's list status (its done bit) fails at the FPGA, or reads again.
  void failDoneReads(uint8_t engine, bool fail) {
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    if (fail) {
      board->fpga().engine().failAt(engine, kListStatus, 1);
    } else {
      board->fpga().engine().clearFailures();
    }
  }

  // Who writes the value the reader's record then disagrees with: a direct request, a compile on
  // the other engine whose write reaches the card at once, or a compile whose list takes the write
  // in (its program then plays).
  enum class Writer { Direct, ReachingCompile, TakenInCompile };
  // Who asks afterwards: a direct request, a compile on the family's engine or the other one opened
  // before or after the write, or the writer's own compile again.
  enum class Reader { Direct, SameEngineBefore, SameEngineAfter, OtherEngineBefore, OtherEngineAfter, WritersOwn };
  // Whether the write and what follows it come before the reader's (or writer's) compile stops, or
  // after its stop and before its program plays.
  enum class When { BeforeStop, AfterStop };
  // What comes between the write and the ask (or the play): nothing, a list's play on the family's
  // engine, another client's direct write, or another compile's write that reaches the card.
  enum class Between { Nothing, ListPlay, DirectWrite, ReachingCompile };

  struct Crossing {
    Writer writer;
    Reader reader;
    When when;
    Between between;
  };

  static const char* nameOf(Writer w) {
    return w == Writer::Direct ? "direct writer" : w == Writer::ReachingCompile ? "compile reaching the card" : "compile its list takes in";
  }
  static const char* nameOf(Reader r) {
    switch (r) {
    case Reader::Direct: return "direct reader";
    case Reader::SameEngineBefore: return "compile on the family's engine opened before the write";
    case Reader::SameEngineAfter: return "compile on the family's engine opened after the write";
    case Reader::OtherEngineBefore: return "compile on the other engine opened before the write";
    case Reader::OtherEngineAfter: return "compile on the other engine opened after the write";
    case Reader::WritersOwn: return "the writer's own compile again";
    }
    return "";
  }
  static const char* nameOf(When w) { return w == When::BeforeStop ? "before the stop" : "after the stop"; }
  static const char* nameOf(Between b) {
    return b == Between::Nothing ? "nothing between" : b == Between::ListPlay ? "a list's play between" : b == Between::DirectWrite ? "a direct write between" : "another compile's reaching write between";
  }

  // Every crossing that makes sense: a direct reader or writer has no compile to stop, a compile
  // opened after the write cannot have stopped before it, the writer's own compile is one of the
  // writer's kind, and a write that reached the card is in no program to play after the stop.
  // A reader on the other engine is judged by the card right after its request.
  static std::vector<Crossing> crossings() {
    std::vector<Crossing> all;
    for (const Writer writer : {Writer::Direct, Writer::ReachingCompile, Writer::TakenInCompile}) {
      for (const Reader reader : {Reader::Direct, Reader::SameEngineBefore, Reader::SameEngineAfter,
                                  Reader::OtherEngineBefore, Reader::OtherEngineAfter, Reader::WritersOwn}) {
        for (const When when : {When::BeforeStop, When::AfterStop}) {
          for (const Between between :
               {Between::Nothing, Between::ListPlay, Between::DirectWrite, Between::ReachingCompile}) {
            const bool afterReader = reader == Reader::SameEngineAfter || reader == Reader::OtherEngineAfter;
            if (reader == Reader::WritersOwn && writer == Writer::Direct) continue;
            if (when == When::AfterStop && afterReader) continue;
            if (when == When::AfterStop && reader == Reader::Direct && writer == Writer::Direct) continue;
            if (when == When::AfterStop && reader == Reader::WritersOwn && writer == Writer::ReachingCompile) continue;
            // A compile on the other engine writes the family's component to the card at once: its
            // program holds nothing of it to play after its stop.
            if (when == When::AfterStop && reader == Reader::OtherEngineBefore) continue;
            // A later compile on the reader's engine replaces its program before it could play.
            if (when == When::AfterStop && reader == Reader::SameEngineBefore && writer == Writer::TakenInCompile) continue;
            all.push_back({writer, reader, when, between});
          }
        }
      }
    }
    return all;
  }

  // One crossing for one family. The card holds value 1 from a direct request; the writer puts 0
  // there; what comes between puts 1 back (or nothing does); the reader asks what its record holds
  // (1 when it opened before the write, else 0). Each program played, and each direct request
  // after it, leaves on the card what it asked. A request the other engine's list cannot take in is
  // refused (-52002) and a compile that needs a chip register only a direct request reads back may
  // be refused (-1074100383): the crossing then ends there. Returns whether it was judged.
  bool crossWrites(const Family& family, const Crossing& crossing) {
    const uint8_t same = family.engine;
    const uint8_t other = same == kAcq ? kGen : kAcq;
    const auto refused = [&](int32_t code, bool otherEngine) {
      return (code == -52002 && otherEngine) || (code == -1074100383 && family.compileReadsBack);
    };
    File s, w, r, x, l, d;
    for (File* f : {&s, &w, &r, &x, &l, &d}) {
      EXPECT_EQ(f->open("qx9713k_qx9713k"), 0);
      EXPECT_EQ(family.bind(*f), 0);
    }
    if (::testing::Test::HasFailure()) return false;
    // The values' cards, and the list client's program of value 1, initiated but not yet played.
    EXPECT_EQ(family.apply(s, 0), 0);
    const Words card0 = family.card();
    EXPECT_EQ(family.apply(s, 1), 0);
    const Words card1 = family.card();
    EXPECT_NE(differences(card0, card1), "");
    EXPECT_EQ(bindList(l, listOf(family)), 0);
    const int32_t listCompiled = compile(l, family, 1);
    if (refused(listCompiled, false)) return false;
    EXPECT_EQ(listCompiled, 0);
    const std::vector<uint64_t> listed = fetch(l);
    bool listInitiated = false;
    if (crossing.between == Between::ListPlay) {
      EXPECT_EQ(send<ops::listmode_initiate>(l, {0}), 0);
      listInitiated = true;
    }
    if (::testing::Test::HasFailure()) return false;

    const bool readerCompiles = crossing.reader != Reader::Direct && crossing.reader != Reader::WritersOwn;
    const bool readerBefore = crossing.reader == Reader::SameEngineBefore || crossing.reader == Reader::OtherEngineBefore;
    const uint8_t readerEngine =
        crossing.reader == Reader::SameEngineBefore || crossing.reader == Reader::SameEngineAfter ? same : other;
    const uint8_t writerEngine = crossing.writer == Writer::ReachingCompile ? other : same;
    const auto open = [&](File& f) {
      EXPECT_EQ(send<ops::listmode_startCommitSnooping>(f, {0}), 0);
      EXPECT_EQ(send<ops::listmode_setListStepUnderCompile>(f, {0, 0}), 0);
    };
    const auto stop = [&](File& f) { EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(f, {0}), 0); };
    // Plays f's program on its engine as its initiate's list (the list client's aborted first when
    // it holds that engine, and initiated again after, its list still to play).
    const auto play = [&](File& f, uint8_t engine) {
      const std::vector<uint64_t> program = fetch(f);
      const bool relist = listInitiated && engine == same;
      if (relist) {
        EXPECT_EQ(send<ops::listmode_abort>(l, {0}), 0);
      }
      EXPECT_EQ(send<ops::listmode_initiate>(f, {0}), 0);
      runToItsEnd(engine, program);
      EXPECT_EQ(send<ops::listmode_abort>(f, {0}), 0);
      if (relist) {
        EXPECT_EQ(send<ops::listmode_initiate>(l, {0}), 0);
      }
    };
    if (readerCompiles) {
      EXPECT_EQ(bindList(r, readerEngine == same ? listOf(family) : otherListOf(family)), 0);
    }
    if (crossing.writer != Writer::Direct) {
      EXPECT_EQ(bindList(w, writerEngine == same ? listOf(family) : otherListOf(family)), 0);
    }
    EXPECT_EQ(bindList(x, otherListOf(family)), 0);
    if (::testing::Test::HasFailure()) return false;

    // Two compiles of one engine are not open at once.
    const bool writerHeldOpen = crossing.writer != Writer::Direct &&
                                !(crossing.writer == Writer::TakenInCompile && crossing.reader != Reader::WritersOwn);
    const bool beforeStop = crossing.when == When::BeforeStop;
    if (beforeStop && readerCompiles && crossing.writer != Writer::Direct && readerEngine == writerEngine &&
        (readerBefore || writerHeldOpen))
      return false;
    if (beforeStop && crossing.between == Between::ReachingCompile &&
        ((readerCompiles && readerEngine == other) || (writerHeldOpen && writerEngine == other)))
      return false;

    int32_t code = 0;
    // The write of 0. A compile's write stays open unless its list took it in for another reader:
    // then its program plays as the write.
    bool writerOpen = false;
    const auto write = [&] {
      if (crossing.writer == Writer::Direct) {
        EXPECT_EQ(family.apply(w, 0), 0);
        return true;
      }
      open(w);
      writerOpen = true;
      code = family.apply(w, 0);
      if (refused(code, writerEngine == other)) return false;
      EXPECT_EQ(code, 0);
      if (!writerHeldOpen) {
        stop(w);
        writerOpen = false;
        play(w, writerEngine);
      }
      return true;
    };
    const auto between = [&] {
      switch (crossing.between) {
      case Between::Nothing: return true;
      case Between::ListPlay: playKeepsRunning(same, listed); return true;
      case Between::DirectWrite: EXPECT_EQ(family.apply(x, 1), 0); return true;
      case Between::ReachingCompile: {
        open(x);
        code = family.apply(x, 1);
        stop(x);
        if (refused(code, true)) return false;
        EXPECT_EQ(code, 0);
        return true;
      }
      }
      return true;
    };
    // The reader's ask: what its record holds.
    const int asked = readerBefore ? 1 : 0;
    File& reader = crossing.reader == Reader::WritersOwn ? w : r;
    const auto ask = [&] {
      code = family.apply(reader, asked);
      if (refused(code, readerCompiles && readerEngine == other)) return false;
      EXPECT_EQ(code, 0);
      return true;
    };

    bool judged = true;
    if (readerCompiles && readerBefore) open(r);
    if (crossing.when == When::BeforeStop) {
      judged = write() && between();
      if (judged && readerCompiles && !readerBefore) open(r);
      if (judged) judged = ask();
    } else {
      // The reader asks and stops first; the write and what follows come before its play.
      if (readerCompiles) {
        judged = ask();
        stop(r);
      }
      if (judged) judged = write();
      if (writerOpen) {
        stop(w);
        writerOpen = false;
      }
      if (judged) judged = between();
      if (judged && crossing.reader == Reader::Direct) judged = ask();
    }
    if (readerCompiles && crossing.when == When::BeforeStop) stop(r);
    if (writerOpen) stop(w);
    if (!judged || ::testing::Test::HasFailure()) return judged;

    // The program the reader's requests built plays; a direct reader's request, and a compile's on
    // the other engine, went to the card at once.
    if (readerCompiles && readerEngine == same) play(r, readerEngine);
    if (crossing.reader == Reader::WritersOwn && crossing.writer == Writer::TakenInCompile) play(w, writerEngine);
    if (::testing::Test::HasFailure()) return true;
    if (crossing.reader != Reader::WritersOwn || crossing.writer == Writer::TakenInCompile) {
      EXPECT_EQ(differences(family.card(), asked == 0 ? card0 : card1), "") << "the card keeps another value than the reader asked";
    } else {
      // The writer's own reaching write again: it went to the card at once.
      EXPECT_EQ(differences(family.card(), card0), "") << "the writer's second write was skipped";
    }
    // Direct requests after it write what they ask.
    if (listInitiated) {
      EXPECT_EQ(send<ops::listmode_abort>(l, {0}), 0);
    }
    for (const int v : {0, 1, 0}) {
      EXPECT_EQ(family.apply(d, v), 0);
      EXPECT_EQ(differences(family.card(), v == 0 ? card0 : card1), "") << "a direct request after kept another value";
    }
    return true;
  }

  // Every crossing for every family the lists reach, the families whose index % parts == part.
  void crossEveryWrite(size_t part, size_t parts) {
    const std::vector<Family> all = everyRecordFamily();
    int judged = 0;
    for (size_t i = part; i < all.size(); i += parts) {
      for (const Crossing& crossing : crossings()) {
        SCOPED_TRACE(std::string(all[i].name) + ": " + nameOf(crossing.writer) + ", " + nameOf(crossing.reader) + ", " +
                     nameOf(crossing.when) + ", " + nameOf(crossing.between));
        if (crossWrites(all[i], crossing)) ++judged;
        if (HasFailure()) return;
      }
    }
    EXPECT_GT(judged, 0);
  }

  // A applies 0 directly, compiles 1, initiates, applies 0 again and the board plays the list;
  // once the list ended so, the next direct apply of 0 puts 0 back, and a compile of 2 is taken.
  void endedListLeavesNoRecord(const Family& family, End end, Then then = Then::Direct) {
    auto a = std::make_unique<File>();
    ASSERT_EQ(a->open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(bindList(*a, listOf(family)), 0);
    ASSERT_EQ(family.bind(*a), 0);
    ASSERT_EQ(family.apply(*a, 0), 0);
    const Words asked = family.card();

    ASSERT_EQ(compile(*a, family, 1), 0);
    const std::vector<uint64_t> program = fetch(*a);
    ASSERT_EQ(send<ops::listmode_initiate>(*a, {0}), 0);
    ASSERT_EQ(family.apply(*a, 0), 0);
    // The list's own client has a compile open while the list runs to its end.
    const bool ownerCompiles = end == End::RunToEndUnreadWhileCompiling;
    if (ownerCompiles) {
      ASSERT_EQ(send<ops::listmode_startCommitSnooping>(*a, {0}), 0);
    }
    ASSERT_NO_FATAL_FAILURE(runToItsEnd(family.engine, program));
    const Words listed = family.card();
    ASSERT_NE(differences(listed, asked), "") << "the list left the card as it was";
    // A reload sets some of the card anew: there only what the list wrote is looked at.
    const bool reloaded =
        end == End::Reset || end == End::StopStart || end == End::PowerCycle || end == End::ShutdownReset;
    const auto compared = [&](const Words& card) {
      if (!reloaded) return card;
      Words kept;
      for (const auto& [at, value] : listed) {
        if (asked.at(at) != value) kept[at] = card.at(at);
      }
      return kept;
    };

    File b;
    ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
    File* next = a.get();
    switch (end) {
    case End::Abort:
      ASSERT_EQ(send<ops::listmode_abort>(*a, {0}), 0);
      break;
    case End::Close:
      a.reset();
      next = &b;
      ASSERT_EQ(bindList(b, listOf(family)), 0);
      ASSERT_EQ(family.bind(b), 0);
      break;
    case End::RunToEnd: {
      ops::listmode_readListIsDone::Response done;
      ASSERT_EQ(send<ops::listmode_readListIsDone>(*a, {0}, done), 0);
      ASSERT_EQ(done.flag, 1);
      break;
    }
    case End::RunToEndUnread:
      // Nobody reads the list's end: the next request finds it.
      break;
    case End::RunToEndUnreadOtherClient:
    case End::RunToEndUnreadWhileCompiling:
      next = &b;
      ASSERT_EQ(bindList(b, listOf(family)), 0);
      ASSERT_EQ(family.bind(b), 0);
      break;
    case End::OtherClientsList:
      ASSERT_EQ(bindList(b, listOf(family)), 0);
      ASSERT_EQ(send<ops::listmode_initiate>(b, {0}), 0);
      break;
    case End::Reset:
    case End::StopStart:
    case End::PowerCycle:
    case End::ShutdownReset: {
      // The reload ends the list; a client that opens afterwards finds the components built anew.
      reload(end == End::Reset       ? Reload::Reset
             : end == End::StopStart ? Reload::StopStart
             : end == End::PowerCycle ? Reload::PowerCycleReset
                                      : Reload::ShutdownReset);
      if (HasFatalFailure()) return;
      a.reset();
      b.close();
      ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
      next = &b;
      ASSERT_EQ(bindList(b, listOf(family)), 0);
      ASSERT_EQ(family.bind(b), 0);
      break;
    }
    }
    if (then == Then::Compile) {
      // The compile of the value asked writes it: played, it puts the value back on the card.
      if (family.compileReadsBack) {
        EXPECT_EQ(compile(*next, family, 0), -1074100383);
        return;
      }
      ASSERT_EQ(compile(*next, family, 0), 0);
      const std::vector<uint64_t> again = fetch(*next);
      ASSERT_NO_FATAL_FAILURE(runToItsEnd(family.engine, again));
      EXPECT_EQ(differences(family.card(), asked), "") << "the compile left the list's value";
      return;
    }
    ASSERT_EQ(family.apply(*next, 0), 0);
    EXPECT_EQ(differences(compared(family.card()), compared(asked)), "") << "the direct request left the list's value";
    if (ownerCompiles) {
      ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(*a, {0}), 0);
    }
    if (end == End::OtherClientsList) {
      // While the other client's list still runs, a set's send trusts no read-back of the chip: its
      // list ends first, and the next direct request reads back what the compile needs.
      ASSERT_EQ(send<ops::listmode_abort>(b, {0}), 0);
      ASSERT_EQ(family.apply(*next, 0), 0);
    }
    EXPECT_EQ(compile(*next, family, 2), 0);
  }
};

TEST_F(ListEndedRecords, TheNextDirectRequestWritesWhatItAsks) {
  const struct {
    const char* name;
    End end;
  } ends[] = {{"abort", End::Abort},
              {"close", End::Close},
              {"run to its end", End::RunToEnd},
              {"run to its end, nobody reads it", End::RunToEndUnread},
              {"run to its end, nobody reads it, another client's request", End::RunToEndUnreadOtherClient},
              {"run to its end while its client compiles, another client's request",
               End::RunToEndUnreadWhileCompiling},
              {"another client's list", End::OtherClientsList},
              {"a reset", End::Reset},
              {"a stop and a start", End::StopStart},
              {"a power-down and a power-up, then a reset", End::PowerCycle},
              {"a shutdown and its recovery, then a reset", End::ShutdownReset}};
  for (const Family& family : families()) {
    for (const auto& end : ends) {
      SCOPED_TRACE(std::string(family.name) + ", " + end.name);
      endedListLeavesNoRecord(family, end.end);
    }
  }
}

TEST_F(ListEndedRecords, TheNextCompileWritesWhatItAsks) {
  const struct {
    const char* name;
    End end;
  } ends[] = {{"abort", End::Abort}, {"run to its end, nobody reads it", End::RunToEndUnread}};
  for (const Family& family : families()) {
    for (const auto& end : ends) {
      SCOPED_TRACE(std::string(family.name) + ", " + end.name);
      endedListLeavesNoRecord(family, end.end, Then::Compile);
    }
  }
}

// A start after a list ended and before any configure: the converter may hold the list's count,
// so the start has the staged count taken first, and the read reports the count measured. The
// client asks for the default count, which a reload's reset leaves untaken as the card holds it.
TEST_F(ListEndedRecords, AStartAfterAListEndedMeasuresTheCountItReports) {
  const struct Meter {
    const char* name;
    uint8_t engine;
    ops::ComponentUID uid;
    uint32_t subsystem;
    uint32_t id;
    uint32_t control;
    uint32_t values;
    uint32_t input;
    uint32_t staged;  // the default
    uint32_t listed;
  } meters[] = {{"single-ended multimeter", kGen, {0x400, 0, 0}, 0, 266, 0x22280, 1, 17, 255, 127},
                {"calibration card's differential multimeter", kGen, {0x400, 10, 0}, 1, 268, 0x22200, 4, 38,
                 131071, 16383},
                {"external calibration card's differential multimeter", kAcq, {0x400, 11, 0}, 0, 267, 0x1E200, 4,
                 38, 131071, 16383}};
  for (const Meter& m : meters) {
    for (const End end : {End::Abort, End::Reset}) {
      SCOPED_TRACE(std::string(m.name) + (end == End::Abort ? ", abort" : ", a reset"));
      const Family family{m.name, m.engine, [](File&) { return 0; }, [this, &m](File& f, int v) {
                            return meterConfigure(f, m.uid, m.subsystem, m.id, m.input, v == 0 ? m.staged : m.listed);
                          },
                          {}};
      auto a = std::make_unique<File>();
      ASSERT_EQ(a->open("qx9713k_qx9713k"), 0);
      ASSERT_EQ(bindList(*a, listOf(family)), 0);
      ASSERT_EQ(family.apply(*a, 0), 0);
      ASSERT_EQ(compile(*a, family, 1), 0);
      const std::vector<uint64_t> program = fetch(*a);
      ASSERT_EQ(send<ops::listmode_initiate>(*a, {0}), 0);
      ASSERT_NO_FATAL_FAILURE(runToItsEnd(m.engine, program));
      ASSERT_EQ(board->iqCards().converterSetting(m.control).count, m.listed);
      if (end == End::Abort) {
        ASSERT_EQ(send<ops::listmode_abort>(*a, {0}), 0);
      } else {
        reload(Reload::Reset);
        if (HasFatalFailure()) return;
        a.reset();
        a = std::make_unique<File>();
        ASSERT_EQ(a->open("qx9713k_qx9713k"), 0);
      }

      uint32_t id = m.id;
      ASSERT_EQ(send<ops::IQConfigV1_sendMessage>(*a, {m.subsystem, qxtest::callerAddress(&id), 1, 2, 0}), 0);
      EXPECT_EQ(board->iqCards().converterSetting(m.control).count, m.staged) << "the start measured the list's count";
      ops::Number results[4]{};
      ops::IQConfigV1_getADCSamples::Response read{};
      ASSERT_EQ(send<ops::IQConfigV1_getADCSamples>(*a, {m.uid, qxtest::callerAddress(results), m.values, 0}, read),
                0);
      EXPECT_EQ(read.count, m.staged);
    }
  }
}

// A list that runs to its end between the two requests of a set (its deploy and its send) is
// noticed at the send: the send still puts the deployed value on the chip, although a whole set
// sent after the initiate recorded that value as written.
TEST_F(ListEndedRecords, AListEndingInsideATwoRequestSetLeavesTheSetWhole) {
  const std::vector<Family> all = families();
  const struct {
    const Family& family;
    std::function<int32_t(File&, int)> deploy;
    std::function<int32_t(File&)> send;
  } sets[] = {{all[0], [this](File& f, int v) { return deployOffset(f, v); },
               [this](File& f) { return this->send<ops::digitaloffset_sendMessage>(f, {0, 1, 0}); }},
              {all[1], [this](File& f, int v) { return deployFir(f, v); },
               [this](File& f) { return this->send<ops::equalizer_sendMessage>(f, {0, 0, 0}); }}};
  for (const auto& set : sets) {
    SCOPED_TRACE(set.family.name);
    File a;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(bindList(a, listOf(set.family)), 0);
    ASSERT_EQ(set.family.bind(a), 0);
    ASSERT_EQ(set.family.apply(a, 0), 0);
    const Words asked = set.family.card();
    ASSERT_EQ(compile(a, set.family, 1), 0);
    const std::vector<uint64_t> program = fetch(a);
    ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
    ASSERT_EQ(set.family.apply(a, 0), 0);
    ASSERT_EQ(set.deploy(a, 0), 0);
    ASSERT_NO_FATAL_FAILURE(runToItsEnd(set.family.engine, program));
    ASSERT_EQ(set.send(a), 0);
    EXPECT_EQ(differences(set.family.card(), asked), "") << "the set left the list's value";
  }
}

// An initiate whose answer is lost went to the engine all the same: the listeners it added to a
// session that never compiled stay, so the list's end makes what it reached forget.
TEST_F(ListEndedRecords, AnInitiateWhoseAnswerIsLostStillEndsForWhatItsListReached) {
  for (const Family& family : families()) {
    SCOPED_TRACE(family.name);
    File a, b;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(bindList(a, listOf(family)), 0);
    ASSERT_EQ(family.bind(a), 0);
    ASSERT_EQ(family.apply(a, 0), 0);
    const Words asked = family.card();
    ASSERT_EQ(compile(a, family, 1), 0);
    const std::vector<uint64_t> program = fetch(a);

    ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(bindList(b, listOf(family)), 0);
    ASSERT_EQ(family.bind(b), 0);
    ops::listmode_initiate::Request request{0};
    ops::listmode_initiate::Response response{};
    kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1);
    EXPECT_NE(b.request(ops::listmode_initiate::kCode, &request, ops::listmode_initiate::kRequestSize, &response,
                        ops::listmode_initiate::kResponseSize),
              0);
    kalsim::faults::clearAll();
    ASSERT_EQ(family.apply(b, 0), 0);
    ASSERT_NO_FATAL_FAILURE(runToItsEnd(family.engine, program));
    ASSERT_NE(differences(family.card(), asked), "") << "the list left the card as it was";
    EXPECT_EQ(family.apply(b, 0), 0);
    EXPECT_EQ(differences(family.card(), asked), "") << "the direct request left the list's value";
  }
}

// A reset whose download fails before the FPGA is touched keeps the engine objects, and the list
// that ran to its end on them unread; the engines' requests are refused until a reset goes through,
// while the cards go on serving. Their next direct request still writes what it asks.
TEST_F(ListEndedRecords, AListThatEndedUnreadBeforeAResetWhoseDownloadFailedStillEnds) {
  int served = 0;
  for (const Family& family : families()) {
    SCOPED_TRACE(family.name);
    File a, b, r;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(bindList(a, listOf(family)), 0);
    ASSERT_EQ(family.bind(a), 0);
    ASSERT_EQ(family.apply(a, 0), 0);
    const Words asked = family.card();
    ASSERT_EQ(compile(a, family, 1), 0);
    const std::vector<uint64_t> program = fetch(a);
    ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
    ASSERT_NO_FATAL_FAILURE(runToItsEnd(family.engine, program));
    ASSERT_NE(differences(family.card(), asked), "") << "the list left the card as it was";

    ASSERT_EQ(r.open("qx9713k_qx9713k"), 0);
    kalsim::faults::failNth(kalsim::FaultPoint::PageList, 1);
    const int32_t reset = send<ops::rfplat_resetDevice>(r, {0});
    kalsim::faults::clearAll();
    ASSERT_NE(reset, 0);
    a.close();
    ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
    // An engine's request is refused here; a card's is served.
    if (family.apply(b, 0) == 0) {
      ++served;
      EXPECT_EQ(differences(family.card(), asked), "") << "the direct request left the list's value";
    }
    ASSERT_EQ(send<ops::rfplat_resetDevice>(r, {0}), 0);
  }
  EXPECT_EQ(served, 7) << "the cards' families served";
}

// A reset whose download fails before the FPGA is touched leaves the engines running, and a list
// that played once still runs there, unfollowed. It may play again after a card's direct request:
// the next direct request still writes what it asks.
TEST_F(ListEndedRecords, AListStillRunningPastAResetWhoseDownloadFailedLeavesNoRecord) {
  int served = 0;
  for (const Family& family : families()) {
    SCOPED_TRACE(family.name);
    File a, b, r;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(bindList(a, listOf(family)), 0);
    ASSERT_EQ(family.bind(a), 0);
    ASSERT_EQ(family.apply(a, 0), 0);
    const Words asked = family.card();
    ASSERT_EQ(compile(a, family, 1), 0);
    const std::vector<uint64_t> program = fetch(a);
    ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
    ASSERT_NO_FATAL_FAILURE(playKeepsRunning(family.engine, program));

    ASSERT_EQ(r.open("qx9713k_qx9713k"), 0);
    kalsim::faults::failNth(kalsim::FaultPoint::PageList, 1);
    const int32_t reset = send<ops::rfplat_resetDevice>(r, {0});
    kalsim::faults::clearAll();
    ASSERT_NE(reset, 0);
    ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
    // An engine's request is refused here; a card's is served.
    if (family.apply(b, 0) == 0) {
      ++served;
      EXPECT_EQ(differences(family.card(), asked), "") << "the direct request left the list's value";
      ASSERT_NO_FATAL_FAILURE(playKeepsRunning(family.engine, program));
      ASSERT_NE(differences(family.card(), asked), "") << "the list left the card as it was";
      EXPECT_EQ(family.apply(b, 0), 0);
      EXPECT_EQ(differences(family.card(), asked), "") << "the request after the list played again left its value";
    }
    a.close();
    ASSERT_EQ(send<ops::rfplat_resetDevice>(r, {0}), 0);
  }
  EXPECT_EQ(served, 7) << "the cards' families served";
}

// Two ends whose forgetting nothing else stands in for, each from the same start: A applies 0,
// compiles 1, initiates, applies 0 again, and the board plays the list.
//  - The request after the list ran to its end cannot read the engine's done state: the list stays
//    counted as playing, but what it reached forgets all the same, so the request writes in full.
//  - Another client initiates while the list still runs on the board: no request saw an end before,
//    so that initiate's own end of the list is what makes the components forget.
TEST_F(ListEndedRecords, AnEndNoRequestSawStillMakesTheComponentsForget) {
  enum class Way { NoticeReadFails, OtherClientsInitiateOverIt };
  const struct {
    const char* name;
    Way way;
  } ways[] = {{"the notice's done read fails", Way::NoticeReadFails},
              {"another client's initiate while it still runs", Way::OtherClientsInitiateOverIt}};
  for (const Family& family : families()) {
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(family.name) + ", " + way.name);
      File a, b;
      ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
      ASSERT_EQ(bindList(a, listOf(family)), 0);
      ASSERT_EQ(family.bind(a), 0);
      ASSERT_EQ(family.apply(a, 0), 0);
      const Words asked = family.card();
      ASSERT_EQ(compile(a, family, 1), 0);
      const std::vector<uint64_t> program = fetch(a);
      ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
      ASSERT_EQ(family.apply(a, 0), 0);
      if (way.way == Way::NoticeReadFails) {
        ASSERT_NO_FATAL_FAILURE(runToItsEnd(family.engine, program));
        failDoneReads(family.engine, true);
      } else {
        ASSERT_NO_FATAL_FAILURE(playKeepsRunning(family.engine, program));
        ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
        ASSERT_EQ(bindList(b, listOf(family)), 0);
        ASSERT_EQ(send<ops::listmode_initiate>(b, {0}), 0);
      }
      ASSERT_NE(differences(family.card(), asked), "") << "the list left the card as it was";
      const int32_t applied = family.apply(a, 0);
      const Words held = family.card();
      failDoneReads(family.engine, false);
      ASSERT_EQ(applied, 0);
      EXPECT_EQ(differences(held, asked), "") << "the direct request left the list's value";
      EXPECT_EQ(send<ops::listmode_abort>(way.way == Way::NoticeReadFails ? a : b, {0}), 0);
    }
  }
}

// A list that played once and keeps running, waiting for its next trigger, has no end anyone could
// see, yet it left its value on the card. A direct request of the value asked before, by the list's
// own client or another, writes it: applied before the initiate only, or again between the initiate
// and the play.
TEST_F(ListEndedRecords, WhileAListThatPlayedStillRunsTheNextDirectRequestWritesWhatItAsks) {
  for (const Family& family : families()) {
    for (const bool again : {false, true}) {
      for (const bool otherClient : {false, true}) {
        SCOPED_TRACE(std::string(family.name) + (again ? ", applied again after the initiate" : "") +
                     (otherClient ? ", another client asks" : ", its own client asks"));
        File a, b;
        ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
        ASSERT_EQ(bindList(a, listOf(family)), 0);
        ASSERT_EQ(family.bind(a), 0);
        ASSERT_EQ(family.apply(a, 0), 0);
        const Words asked = family.card();
        ASSERT_EQ(compile(a, family, 1), 0);
        const std::vector<uint64_t> program = fetch(a);
        ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
        ASSERT_EQ(family.bind(b), 0);
        ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
        if (again) {
          ASSERT_EQ(family.apply(a, 0), 0);
        }
        ASSERT_NO_FATAL_FAILURE(playKeepsRunning(family.engine, program));
        ASSERT_NE(differences(family.card(), asked), "") << "the list left the card as it was";
        ASSERT_EQ(family.apply(otherClient ? b : a, 0), 0);
        EXPECT_EQ(differences(family.card(), asked), "") << "the direct request left the list's value";
        EXPECT_EQ(send<ops::listmode_abort>(a, {0}), 0);
      }
    }
  }
}

// A list that played once and keeps running, waiting for its next trigger: a compile of the value
// the direct requests wrote before, by the list's own client or another, builds on none of their
// records, so that its list, played, puts that value back. A compile that needs a chip register
// only a direct request reads back is refused, as straight after a list's end.
TEST_F(ListEndedRecords, ACompileWhileAListThatPlayedStillRunsWritesWhatItAsks) {
  for (const Family& family : families()) {
    for (const bool otherClient : {false, true}) {
      SCOPED_TRACE(std::string(family.name) +
                   (otherClient ? ", another client compiles" : ", its own client compiles"));
      File a, b;
      ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
      ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
      ASSERT_EQ(bindList(a, listOf(family)), 0);
      ASSERT_EQ(family.bind(a), 0);
      ASSERT_EQ(bindList(b, listOf(family)), 0);
      ASSERT_EQ(family.bind(b), 0);
      ASSERT_EQ(family.apply(a, 0), 0);
      const Words asked = family.card();
      ASSERT_EQ(compile(a, family, 1), 0);
      const std::vector<uint64_t> program = fetch(a);
      ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
      ASSERT_NO_FATAL_FAILURE(playKeepsRunning(family.engine, program));
      ASSERT_NE(differences(family.card(), asked), "") << "the list left the card as it was";
      File& compiler = otherClient ? b : a;
      if (family.compileReadsBack) {
        EXPECT_EQ(compile(compiler, family, 0), -1074100383);
      } else {
        ASSERT_EQ(compile(compiler, family, 0), 0);
        const std::vector<uint64_t> again = fetch(compiler);
        ASSERT_NO_FATAL_FAILURE(runToItsEnd(family.engine, again));
        EXPECT_EQ(differences(family.card(), asked), "") << "the compile left the list's value";
      }
      EXPECT_EQ(send<ops::listmode_abort>(a, {0}), 0);
    }
  }
}

// Once a list's end is seen, the engine's status checks read their register again, for every
// client: after its client read the end, and after a request noticed it unread. A notice whose
// done read fails leaves the list counted as playing, so the checks still stand under it until a
// read finds the end.
TEST_F(ListEndedRecords, TheStatusChecksReadOnceAListsEndIsSeen) {
  enum class Seen { DoneRead, NoticedByTheCheck, NoticeFailsThenSucceeds };
  const struct {
    const char* name;
    Seen seen;
  } rows[] = {{"its client reads the end", Seen::DoneRead},
              {"nobody reads it: the check's own request notices it", Seen::NoticedByTheCheck},
              {"the notice's done read fails, then a later one finds the end", Seen::NoticeFailsThenSucceeds}};
  // Whether a new client's check of the generation data path reads the register, set first.
  const auto reads = [this](uint32_t address) {
    {
      std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
      board->fpga().engine().poke(kGen, address, 1);
    }
    File c;
    EXPECT_EQ(c.open("qx9713k_qx9713k"), 0);
    ops::datapath_checkStatus::Response reply;
    EXPECT_EQ(send<ops::datapath_checkStatus>(c, {1, 0}, reply), 0);
    return reply.record.bit0 == 1;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    File a;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(bindList(a, listdevice::kGenerationList), 0);
    const uint32_t address = compileCheck(a);
    ASSERT_NE(address, 0u) << "no status check compiled";
    const std::vector<uint64_t> program = fetch(a);
    ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
    EXPECT_FALSE(reads(address)) << "while the list runs";
    // The list's own check passes: the register is clear while it plays.
    {
      std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
      board->fpga().engine().poke(kGen, address, 0);
    }
    ASSERT_NO_FATAL_FAILURE(runToItsEnd(kGen, program));
    switch (row.seen) {
    case Seen::DoneRead: {
      ops::listmode_readListIsDone::Response done;
      ASSERT_EQ(send<ops::listmode_readListIsDone>(a, {0}, done), 0);
      ASSERT_EQ(done.flag, 1);
      break;
    }
    case Seen::NoticedByTheCheck:
      break;
    case Seen::NoticeFailsThenSucceeds:
      failDoneReads(kGen, true);
      EXPECT_FALSE(reads(address)) << "after a notice whose read failed";
      failDoneReads(kGen, false);
      break;
    }
    EXPECT_TRUE(reads(address)) << "once the list's end was seen";
    EXPECT_TRUE(reads(address)) << "at the next check";
    EXPECT_EQ(send<ops::listmode_abort>(a, {0}), 0);
    EXPECT_TRUE(reads(address)) << "after the abort";
  }
}

// The synthesizer's reference-clock control takes a level only with its pulse. A list that set
// another level took it with its pulse; once the list ended, the direct programming of the level
// asked sends its pulse too, though its record of the register still shows that level.
TEST_F(ListEndedRecords, TheSynthesizersReferenceLevelsAreTakenAgainAfterAListEnded) {
  constexpr uint32_t kReferenceControl = 0x220C0;
  const struct {
    const char* name;
    uint32_t entryType;
    uint32_t asked, listed; // the entry's values
    uint32_t level;         // the level bits on the card
    unsigned pulse;         // the bit that takes them
  } rows[] = {{"reference inversion", 5, 1, 0, 0x1, 1}, {"reference clock mode", 24, 1, 0, 0x30000000, 31}};
  const auto levelOf = [this](uint32_t mask) {
    return cardWords(kReferenceControl, kReferenceControl + 4).begin()->second & mask;
  };
  const auto pulses = [this](unsigned bit) {
    kalsim::activity::notify();
    return board->iqCards().pulses(kReferenceControl, bit);
  };
  for (const auto& row : rows) {
    for (const End end : {End::Abort, End::RunToEnd}) {
      SCOPED_TRACE(std::string(row.name) + (end == End::Abort ? ", abort" : ", run to its end"));
      File a;
      ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
      ASSERT_EQ(bindList(a, listdevice::kGenerationList), 0);
      ASSERT_EQ(synthProgram(a, 0, row.entryType, row.asked), 0);
      const uint32_t asked = levelOf(row.level);
      ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
      ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {0, 0}), 0);
      ASSERT_EQ(synthProgram(a, 0, row.entryType, row.listed), 0);
      ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
      const std::vector<uint64_t> program = fetch(a);
      ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
      ASSERT_NO_FATAL_FAILURE(runToItsEnd(kGen, program));
      ASSERT_NE(levelOf(row.level), asked) << "the list left the level as it was";
      if (end == End::Abort) {
        ASSERT_EQ(send<ops::listmode_abort>(a, {0}), 0);
      } else {
        ops::listmode_readListIsDone::Response done;
        ASSERT_EQ(send<ops::listmode_readListIsDone>(a, {0}, done), 0);
        ASSERT_EQ(done.flag, 1);
      }
      const uint64_t before = pulses(row.pulse);
      ASSERT_EQ(synthProgram(a, 0, row.entryType, row.asked), 0);
      EXPECT_EQ(levelOf(row.level), asked);
      EXPECT_EQ(pulses(row.pulse), before + 1) << "the level written without its pulse";
      EXPECT_EQ(send<ops::listmode_abort>(a, {0}), 0);
    }
  }
}

// A switch of the IQ cards takes a level only with its pulse. A compile's program sends the pulse
// of each switch its requests set, whatever the compile's copy of the register showed: another
// client's direct request may have moved the switch before the compile's set, or may move it after
// the compile's stop and before its play; played, the program leaves the switch as asked, taken.
TEST_F(ListEndedRecords, AProgramTakesEverySwitchItSetsWhateverItsCopyShowed) {
  struct Switch {
    uint32_t value;
    ops::ComponentUID uid;
  };
  const auto switches = [this](File& f, std::vector<Switch> settings, uint32_t subsystem, uint32_t message) {
    const int32_t code = send<ops::IQConfigV1_setSwitches>(
        f, {qxtest::callerAddress(settings.data()), static_cast<uint32_t>(settings.size()), 0});
    return code != 0 ? code
                     : send<ops::IQConfigV1_sendMessage>(f, {subsystem, qxtest::callerAddress(&message), 1, 1, 0});
  };
  // Every switch of an amplifier at its default but one (v = 1: asked, else other), so that no
  // combination is refused.
  const auto amplifier = [switches](std::vector<Switch> defaults, uint32_t subsystem, uint8_t index, uint32_t asked,
                                    uint32_t other) {
    return [=](File& f, int v) {
      std::vector<Switch> settings = defaults;
      for (Switch& s : settings) {
        if (s.uid.index == index) s.value = v != 0 ? asked : other;
      }
      return switches(f, settings, subsystem, 256);
    };
  };
  const std::vector<Switch> outputs = {{97, {0x80, 12, 0}}, {1, {0x80, 13, 0}}, {0, {0x80, 14, 0}}, {1, {0x80, 15, 0}}};
  const std::vector<Switch> inputs = {{0, {0x80, 2, 0}}, {1, {0x80, 3, 0}}, {0, {0x80, 4, 0}}};
  const auto output = [&](uint8_t index, uint32_t asked, uint32_t other) {
    return amplifier(outputs, 1, index, asked, other);
  };
  const auto input = [&](uint8_t index, uint32_t asked, uint32_t other) {
    return amplifier(inputs, 0, index, asked, other);
  };
  // The signaling mode turns the input amplifier switch C on; v == 0 turns the mode and C off.
  const auto signaling = [this, input](File& f, int v) {
    const struct __attribute__((packed)) {
      ops::ComponentUID uid;
      uint8_t mode;
    } setting{{0x80, 10, 0}, static_cast<uint8_t>(v)};
    uint32_t message = 264;
    int32_t code = send<ops::IQConfigV1_setSignalingMode>(f, {qxtest::callerAddress(&setting), 0});
    if (code == 0) code = send<ops::IQConfigV1_sendMessage>(f, {0, qxtest::callerAddress(&message), 1, 1, 0});
    return code != 0 || v != 0 ? code : input(3, 1, 0)(f, 0);
  };
  constexpr uint32_t kInAmplifier = 0x1C304;
  constexpr uint32_t kOutAmplifier = 0x20304;
  const struct {
    const char* name;
    uint8_t engine;
    std::function<int32_t(File&, int)> set; // v = 1 the value the compile asks, 0 another
    uint32_t address;
    uint32_t level; // the level bits of the switch
    unsigned pulse; // the bit that takes them
  } rows[] = {
      {"output amplifier switch C", kGen, output(13, 0, 1), kOutAmplifier, 1u << 8, 9},
      {"output amplifier switch D", kGen, output(14, 1, 0), kOutAmplifier, 1u << 10, 11},
      {"output amplifier switch E", kGen, output(15, 0, 1), kOutAmplifier, 1u << 16, 17},
      {"output amplifier mode", kGen, output(12, 98, 97), kOutAmplifier, 0xF, 4},
      {"input amplifier switch B", kAcq, input(2, 1, 0), kInAmplifier, 1u << 0, 1},
      {"input amplifier switch C", kAcq, input(3, 0, 1), kInAmplifier, 1u << 8, 9},
      {"input amplifier switch D", kAcq, input(4, 1, 0), kInAmplifier, 1u << 10, 11},
      {"input amplifier switch C turned on by the signaling mode", kAcq, signaling, kInAmplifier, 1u << 8, 9},
  };
  const auto levelOf = [this](uint32_t address, uint32_t mask) {
    return cardWords(address, address + 4).begin()->second & mask;
  };
  const auto pulses = [this](uint32_t address, unsigned bit) {
    kalsim::activity::notify();
    return board->iqCards().pulses(address, bit);
  };
  for (const auto& row : rows) {
    for (const bool afterStop : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (afterStop ? ", another client's request after the compile's stop"
                                                      : ", another client's request before the compile's set"));
      File d, x, k;
      for (File* f : {&d, &x, &k}) {
        ASSERT_EQ(f->open("qx9713k_qx9713k"), 0);
      }
      ASSERT_EQ(bindList(k, row.engine == kAcq ? listdevice::kAcquisitionList : listdevice::kGenerationList), 0);
      // The card holds the value the compile will ask, which its place copies at the open.
      ASSERT_EQ(row.set(d, 1), 0);
      const uint32_t asked = levelOf(row.address, row.level);
      ASSERT_EQ(send<ops::listmode_startCommitSnooping>(k, {0}), 0);
      ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(k, {0, 0}), 0);
      if (!afterStop) {
        ASSERT_EQ(row.set(x, 0), 0);
      }
      ASSERT_EQ(row.set(k, 1), 0);
      ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(k, {0}), 0);
      if (afterStop) {
        ASSERT_EQ(row.set(x, 0), 0);
      }
      ASSERT_NE(levelOf(row.address, row.level), asked) << "the other client's request left the switch as it was";
      const std::vector<uint64_t> program = fetch(k);
      const uint64_t before = pulses(row.address, row.pulse);
      ASSERT_EQ(send<ops::listmode_initiate>(k, {0}), 0);
      ASSERT_NO_FATAL_FAILURE(runToItsEnd(row.engine, program));
      EXPECT_EQ(levelOf(row.address, row.level), asked);
      EXPECT_EQ(pulses(row.address, row.pulse), before + 1) << "the program wrote the level without its pulse";
      EXPECT_EQ(send<ops::listmode_abort>(k, {0}), 0);
    }
  }
}

// The same for the settling: a compile's program settles each switch its requests set, whatever
// the compile's copy showed, once a settle time is taught for it. Another client's direct request
// moved the switch between the compile's open and its set: the program of the same requests is
// longer with the settle time taught than without it.
TEST_F(ListEndedRecords, AProgramSettlesEverySwitchItSetsWhateverItsCopyShowed) {
  struct Switch {
    uint32_t value;
    ops::ComponentUID uid;
  };
  const struct {
    const char* name;
    uint32_t subsystem;
    ops::ComponentUID uid;
    uint32_t asked, other;
  } rows[] = {
      {"input gain-path switch E", 0, {0x80, 5, 0}, 1, 0},
      {"input gain-path switch F", 0, {0x80, 6, 0}, 0, 1},
      {"output amplifier switch E", 1, {0x80, 15, 0}, 0, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto set = [&](File& f, uint32_t value) {
      const Switch setting{value, row.uid};
      const int32_t code = send<ops::IQConfigV1_setSwitches>(f, {qxtest::callerAddress(&setting), 1, 0});
      uint32_t message = 256;
      return code != 0 ? code
                       : send<ops::IQConfigV1_sendMessage>(f, {row.subsystem, qxtest::callerAddress(&message), 1, 1, 0});
    };
    const auto program = [&] {
      File d, x, k;
      for (File* f : {&d, &x, &k}) {
        EXPECT_EQ(f->open("qx9713k_qx9713k"), 0);
      }
      EXPECT_EQ(bindList(k, row.subsystem == 0 ? listdevice::kAcquisitionList : listdevice::kGenerationList), 0);
      EXPECT_EQ(set(d, row.asked), 0);
      EXPECT_EQ(send<ops::listmode_startCommitSnooping>(k, {0}), 0);
      EXPECT_EQ(send<ops::listmode_setListStepUnderCompile>(k, {0, 0}), 0);
      EXPECT_EQ(set(x, row.other), 0);
      EXPECT_EQ(set(k, row.asked), 0);
      EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(k, {0}), 0);
      return listdevice::instructionsOf(fetch(k)).size();
    };
    const size_t untaught = program();
    File t;
    ASSERT_EQ(t.open("qx9713k_qx9713k"), 0);
    const struct {
      uint32_t time0, time1;
      ops::ComponentUID uid;
    } pair{100, 100, row.uid};
    ASSERT_EQ(send<ops::IQConfigV1_setSettlingAfterIO>(t, {row.subsystem, qxtest::callerAddress(&pair), 1, 0}), 0);
    EXPECT_GT(program(), untaught) << "the program sets the switch and does not settle it";
  }
}

// A request inside a compile whose answer cannot reach its caller is refused whole: the compile's
// list is as before it, and so is its place, the first-write marks of its records included. Another
// client's direct request moved the card off the value the compile's place copied at its open; the
// compile asks that value, one of its requests' answers is lost, and the requests are sent again:
// played, the program leaves on the card what they asked, in the words the unfaulted requests give.
TEST_F(ListEndedRecords, ARetryAfterALostAnswerInACompileWritesWhatItAsks) {
  for (const Family& family : everyRecordFamily()) {
    SCOPED_TRACE(family.name);
    Words asked;
    std::vector<uint64_t> unfaulted;
    int lost = 0;
    bool fired = true;
    for (uint64_t n = 0; fired && n < 16; ++n) {
      SCOPED_TRACE("copy to the caller " + std::to_string(n));
      File d, x, k;
      for (File* f : {&d, &x, &k}) {
        ASSERT_EQ(f->open("qx9713k_qx9713k"), 0);
        ASSERT_EQ(family.bind(*f), 0);
      }
      ASSERT_EQ(bindList(k, listOf(family)), 0);
      ASSERT_EQ(family.apply(d, 1), 0);
      asked = family.card();
      ASSERT_EQ(send<ops::listmode_startCommitSnooping>(k, {0}), 0);
      ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(k, {0, 0}), 0);
      ASSERT_EQ(family.apply(x, 0), 0);
      ASSERT_NE(differences(family.card(), asked), "");
      kalsim::faults::clearAll();
      if (n != 0) kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, n);
      int32_t answered = 0;
      {
        // The call whose answer is lost fails: that is what the caller sees, not a fault here.
        ::testing::TestPartResultArray failedCalls;
        const ::testing::ScopedFakeTestPartResultReporter intercept(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failedCalls);
        answered = family.apply(k, 1);
      }
      fired = n == 0 || kalsim::faults::calls(kalsim::FaultPoint::CopyToCaller) >= n;
      kalsim::faults::clearAll();
      if (n == 0 && answered == -1074100383 && family.compileReadsBack) break;
      // A copy the request does not need (it still answers 0) is no lost answer.
      if (n != 0 && fired && answered != 0) {
        ++lost;
        ASSERT_EQ(family.apply(k, 1), 0) << "the retry";
      } else {
        ASSERT_EQ(answered, 0);
      }
      ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(k, {0}), 0);
      const std::vector<uint64_t> program = fetch(k);
      if (n == 0) unfaulted = program;
      EXPECT_EQ(program, unfaulted) << "the retry's program";
      ASSERT_EQ(send<ops::listmode_initiate>(k, {0}), 0);
      ASSERT_NO_FATAL_FAILURE(runToItsEnd(family.engine, program));
      EXPECT_EQ(differences(family.card(), asked), "") << "the card keeps the other client's value";
      EXPECT_EQ(send<ops::listmode_abort>(k, {0}), 0);
    }
    if (!unfaulted.empty()) {
      EXPECT_GT(lost, 0) << "no answer was lost";
    }
  }
}

// The common-mode DAC's code, and a vcom pair (the same value on its four channels), each on the card
// of the engine whose list a row binds. Once taught (teachCommonMode), a change of at most 1 settles
// kCommonModeStepTime, any larger one kCommonModeFullScaleTime.
constexpr uint32_t kCommonModeStepTime = 100, kCommonModeFullScaleTime = 200;
struct CommonModeRow {
  const char* name;
  uint32_t subsystem;
  ops::ComponentUID uid;
  const std::vector<uint32_t>* list;
  bool pair;
};
const CommonModeRow kCommonModeRows[] = {
    {"output card", 1, {0x201, 10, 0}, &listdevice::kGenerationList, false},
    {"input card", 0, {0x201, 0, 0}, &listdevice::kAcquisitionList, false},
    {"output card's primary vcom pair", 1, {0x201, 11, 0}, &listdevice::kGenerationList, true},
    {"input card's secondary vcom pair", 0, {0x201, 2, 0}, &listdevice::kAcquisitionList, true}};

// Sets the row's value to v and applies it: the first failing status.
int32_t applyCommonMode(File& f, const CommonModeRow& row, uint32_t v) {
  const struct {
    ops::ComponentUID uid;
    uint32_t code;
  } setting{row.uid, v};
  const struct {
    ops::ComponentUID uid;
    uint32_t values[4];
  } pair{row.uid, {v, v, v, v}};
  const int32_t code =
      row.pair ? listdevice::ask<ops::IQConfigV1_setCommonModeIQ>(
                     f, {.settings = qxtest::callerAddress(&pair), .count = 1, .status = 0})
               : listdevice::ask<ops::IQConfigV1_setCommonMode>(
                     f, {.settings = qxtest::callerAddress(&setting), .count = 1, .status = 0});
  uint32_t message = 261;
  return code != 0 ? code
                   : listdevice::ask<ops::IQConfigV1_sendMessage>(
                         f, {row.subsystem, qxtest::callerAddress(&message), 1, 1, 0});
}

// Teaches both timers of the row's component the two settling times.
int32_t teachCommonMode(File& f, const CommonModeRow& row) {
  return listdevice::teachDeltaSettles(f, row.subsystem, row.uid, kCommonModeStepTime, kCommonModeFullScaleTime);
}

// The settling times a program writes, in its order.
std::vector<uint64_t> settlesOf(const std::vector<uint64_t>& program) {
  std::vector<uint64_t> settled;
  for (const ListInstruction& i : listdevice::instructionsOf(program)) {
    if (i.operand == kCommonModeStepTime || i.operand == kCommonModeFullScaleTime) settled.push_back(i.operand);
  }
  return settled;
}

// An engine's commit records which of its sections were committed. A compile whose request
// commits the settings its copy says were committed still writes them: the program relies on no
// section it did not write itself, whether another client's direct commit came before the
// compile's commit or after its stop.
TEST_F(ListEndedRecords, AnEngineCommitOfSettingsItsCopyHoldsStillWritesThem) {
  const struct {
    const char* name;
    const std::vector<uint32_t>* list;
    std::function<int32_t(File&, int)> commit;
  } rows[] = {
      {"multi-record acquisition", &listdevice::kAcquisitionList,
       [this](File& f, int v) {
         ops::mra_deployAcquisitionSettings::Request deploy{};
         deploy.settings.register3 = v == 0 ? 0x45 : 0x46;
         const int32_t code = send<ops::mra_deployAcquisitionSettings>(f, deploy);
         return code != 0 ? code : send<ops::mra_commitAcquisitionSettings>(f, {0, 0});
       }},
      {"waveform generation", &listdevice::kGenerationList,
       [this](File& f, int v) {
         ops::wgen_deploySettings2::Request deploy{};
         deploy.settings.register14 = v == 0 ? 63 : 62;
         deploy.settings.register13 = 31;
         deploy.settings.register12 = 500;
         const int32_t code = send<ops::wgen_deploySettings2>(f, deploy);
         return code != 0 ? code : send<ops::wgen_commit>(f, {0, 0});
       }},
  };
  for (const auto& row : rows) {
    for (const bool afterStop : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (afterStop ? ", another client's commit after the compile's stop"
                                                      : ", another client's commit before the compile's"));
      File s, x, k;
      for (File* f : {&s, &x, &k}) ASSERT_EQ(f->open("qx9713k_qx9713k"), 0);
      ASSERT_EQ(row.commit(s, 0), 0);
      ASSERT_EQ(bindList(k, *row.list), 0);
      ASSERT_EQ(send<ops::listmode_startCommitSnooping>(k, {0}), 0);
      ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(k, {0, 0}), 0);
      if (!afterStop) ASSERT_EQ(row.commit(x, 1), 0);
      ASSERT_EQ(row.commit(k, 0), 0);
      ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(k, {0}), 0);
      if (afterStop) ASSERT_EQ(row.commit(x, 1), 0);
      size_t writes = 0;
      for (const ListInstruction& i : listdevice::instructionsOf(fetch(k))) writes += i.opcode == listmodek::pcode::kOpcodeWrite;
      EXPECT_GT(writes, 0u) << "the program relies on the copy's committed settings";
    }
  }
}

// The common-mode settle tests: d sets the row's component directly to 0x7000, then k's compile of
// the row's list opens at step 0.
class CommonModeSettles : public ListEndedRecords {
protected:
  void openCompile(File& d, File& k, const CommonModeRow& row) {
    ASSERT_EQ(bindList(k, *row.list), 0);
    ASSERT_EQ(applyCommonMode(d, row, 0x7000), 0);
    ASSERT_EQ(send<ops::listmode_startCommitSnooping>(k, {0}), 0);
    ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(k, {0, 0}), 0);
  }
};

// The common-mode DAC settles by the size of its change, over the full scale where the old code
// cannot be relied on. A compile's program relies on no code it did not write itself: where another
// client's direct request moved the code between the compile's open and its set, or moves it after
// the compile's stop, the program settles over the full scale (the taught table's time for it, not
// for a change from what the compile's copy showed).
TEST_F(CommonModeSettles, ACommonModeProgramSettlesOverTheFullScaleForAValueItHasNotWritten) {
  for (const CommonModeRow& row : kCommonModeRows) {
    File t;
    ASSERT_EQ(t.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(teachCommonMode(t, row), 0);
    for (const bool afterStop : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (afterStop ? ", another client's request after the compile's stop"
                                                      : ", another client's request before the compile's set"));
      File d, x, k;
      for (File* f : {&d, &x, &k}) {
        ASSERT_EQ(f->open("qx9713k_qx9713k"), 0);
      }
      ASSERT_NO_FATAL_FAILURE(openCompile(d, k, row));
      if (!afterStop) {
        ASSERT_EQ(applyCommonMode(x, row, 0x9000), 0);
      }
      ASSERT_EQ(applyCommonMode(k, row, 0x7000), 0);
      ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(k, {0}), 0);
      if (afterStop) {
        ASSERT_EQ(applyCommonMode(x, row, 0x9000), 0);
      }
      const std::vector<uint64_t> settled = settlesOf(fetch(k));
      EXPECT_FALSE(settled.empty()) << "the program does not settle";
      for (const uint64_t time : settled) EXPECT_EQ(time, kCommonModeFullScaleTime) << "a settle for a change from the copy";
    }
  }
}

// What a compile's program wrote itself in an earlier step is what the card holds when the program
// reaches a later step, whatever another client's direct request wrote between the two sets: the
// later step's set settles by the size of its change from the program's own value, not over the
// full scale.
TEST_F(CommonModeSettles, ACommonModeProgramSettlesByItsChangeFromAValueItWroteItself) {
  for (const CommonModeRow& row : kCommonModeRows) {
    File t;
    ASSERT_EQ(t.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(teachCommonMode(t, row), 0);
    for (const bool between : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (between ? ", another client's request between the steps" : ""));
      File d, x, k;
      for (File* f : {&d, &x, &k}) {
        ASSERT_EQ(f->open("qx9713k_qx9713k"), 0);
      }
      ASSERT_NO_FATAL_FAILURE(openCompile(d, k, row));
      ASSERT_EQ(applyCommonMode(k, row, 0x7000), 0);
      if (between) {
        ASSERT_EQ(applyCommonMode(x, row, 0x9000), 0);
      }
      ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(k, {1, 0}), 0);
      ASSERT_EQ(applyCommonMode(k, row, 0x7001), 0);
      ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(k, {0}), 0);
      // The first step's settles over the full scale, then the second step's for a change of 1.
      const std::vector<uint64_t> settled = settlesOf(fetch(k));
      const auto second = std::find(settled.begin(), settled.end(), kCommonModeStepTime);
      EXPECT_NE(second, settled.begin()) << "the first step does not settle over the full scale";
      EXPECT_NE(second, settled.end()) << "the second step settles over the full scale";
      EXPECT_EQ(std::count(second, settled.end(), kCommonModeFullScaleTime), 0)
          << "the second step settles over the full scale";
    }
  }
}

// A compile open beside another client's list on the same engine, whenever it opened against that
// list's initiate, play and end, compiles the value it asks of every component the list reached: its
// program, played after the list's abort or over the list, leaves the card as asked.
TEST_F(ListEndedRecords, ACompileOnTheListsEngineWritesWhatItAsksWhereverItOpened) {
  compileBesideAnotherClientsListEverywhere(true);
}

// The same with the compile on the other engine: what its list cannot take in reaches the card from
// the compile's request, or is refused.
TEST_F(ListEndedRecords, ACompileOnTheOtherEngineWritesWhatItAsksWhereverItOpened) {
  compileBesideAnotherClientsListEverywhere(false);
}

// A multimeter configured from a compile of the other engine reaches the card: after the meter's
// list played once more, the same configure writes again, as the list may have changed the
// converter since the compile's first one.
TEST_F(ListEndedRecords, AMeterConfiguredTwiceInAnotherEnginesCompileWritesAgainAfterAPlay) {
  int reached = 0;
  for (const Family& family : families()) {
    if (std::string(family.name).find("multimeter") == std::string::npos) continue;
    SCOPED_TRACE(family.name);
    File a;
    File c;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(c.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(bindList(a, listOf(family)), 0);
    ASSERT_EQ(family.apply(a, 0), 0);
    const Words asked = family.card();
    ASSERT_EQ(compile(a, family, 1), 0);
    const std::vector<uint64_t> listed = fetch(a);
    ASSERT_EQ(bindList(c, otherListOf(family)), 0);
    ASSERT_EQ(send<ops::listmode_startCommitSnooping>(c, {0}), 0);
    ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(c, {0, 0}), 0);
    ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
    const int32_t first = family.apply(c, 0);
    if (first == -52002) continue;
    ASSERT_EQ(first, 0);
    ++reached;
    ASSERT_EQ(differences(family.card(), asked), "") << "the configure did not reach the card";
    ASSERT_NO_FATAL_FAILURE(playKeepsRunning(family.engine, listed));
    ASSERT_NE(differences(family.card(), asked), "") << "the list left the card as it was";
    ASSERT_EQ(family.apply(c, 0), 0);
    EXPECT_EQ(differences(family.card(), asked), "") << "the second configure was skipped";
    ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(c, {0}), 0);
  }
  EXPECT_GE(reached, 1);
}

// An acquisition list that ran leaves its engine's settling timers unknown, the PLL counter's
// inclusion among them. The calibration synthesizer settles on those timers; with its output off
// and its PLL counter out, a compile of it on the generation list has nothing to settle there: it
// answers 0 whatever list ran before, and its program leaves the card as asked.
TEST_F(ListEndedRecords, TheSynthesizersGenerationCompileAnswersAsBeforeAfterAnAcquisitionListRan) {
  const std::vector<Family> all = families();
  const Family* synth = nullptr;
  const Family* input = nullptr;
  for (const Family& family : all) {
    if (std::string(family.name) == "calibration synthesizer") synth = &family;
    if (std::string(family.name) == "IQ input switches") input = &family;
  }
  ASSERT_NE(synth, nullptr);
  ASSERT_NE(input, nullptr);
  for (const bool aborted : {true, false}) {
    SCOPED_TRACE(aborted ? "the acquisition list aborted" : "the acquisition list ran to its end");
    File a;
    File d;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(d.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(bindList(a, listdevice::kGenerationList), 0);
    ASSERT_EQ(synth->apply(a, 1), 0);
    const Words asked = synth->card();
    ASSERT_EQ(synth->apply(a, 0), 0);
    ASSERT_EQ(bindList(d, listdevice::kAcquisitionList), 0);
    ASSERT_EQ(compile(d, *input, 1), 0);
    const std::vector<uint64_t> acquired = fetch(d);
    ASSERT_EQ(send<ops::listmode_initiate>(d, {0}), 0);
    ASSERT_NO_FATAL_FAILURE(runToItsEnd(kAcq, acquired));
    if (aborted) {
      ASSERT_EQ(send<ops::listmode_abort>(d, {0}), 0);
    } else {
      ops::listmode_readListIsDone::Response done;
      ASSERT_EQ(send<ops::listmode_readListIsDone>(d, {0}, done), 0);
      ASSERT_EQ(done.flag, 1);
    }
    ASSERT_EQ(compile(a, *synth, 1), 0);
    const std::vector<uint64_t> program = fetch(a);
    ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
    ASSERT_NO_FATAL_FAILURE(runToItsEnd(kGen, program));
    EXPECT_EQ(differences(synth->card(), asked), "");
    EXPECT_EQ(send<ops::listmode_abort>(a, {0}), 0);
  }
}

// A compile's program relies on nothing it did not write itself, and a write that reaches the card
// is the hardware's whichever place sent it: whoever wrote last (a direct request, a compile whose
// write reached the card, a compile whose list took it in), whatever came between (a list's play,
// another client's direct write, another compile's reaching write), before a compile's stop or
// after it, each program played and each direct request after it leaves on the card what it asked.
TEST_F(ListEndedRecords, EveryReaderWritesWhatItAsksWhoeverWroteLastPart1) { crossEveryWrite(0, 4); }
TEST_F(ListEndedRecords, EveryReaderWritesWhatItAsksWhoeverWroteLastPart2) { crossEveryWrite(1, 4); }
TEST_F(ListEndedRecords, EveryReaderWritesWhatItAsksWhoeverWroteLastPart3) { crossEveryWrite(2, 4); }
TEST_F(ListEndedRecords, EveryReaderWritesWhatItAsksWhoeverWroteLastPart4) { crossEveryWrite(3, 4); }

} // namespace listendedrecords
