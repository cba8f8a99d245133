// A compile that changes nothing of the hardware's place, and direct requests that change nothing of
// a compile's list: A compiles on an engine's list while C sends requests directly, in the orders
// that lose a direct write, carry a compile's value to the card, or drop a compile's own write.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kalsim/kalsim.h"
#include "session_families/list_device.h"

namespace listorders {

namespace ops = nQX9713K000::nRequests;
using listdevice::kAcq;
using listdevice::kAcquisitionList;
using listdevice::kGen;
using listdevice::kGenerationList;
using File = kalsim::user::File;
using Snapshot = std::map<uint64_t, uint64_t>;

const std::vector<uint32_t> kGenEngine = listdevice::callerPath({{2400, 0}});
const std::vector<uint32_t> kGenTriggers = listdevice::callerPath({{2400, 0}, {2402, 0}});
const std::vector<uint32_t> kAcqTriggers = listdevice::callerPath({{2401, 0}, {2403, 0}});
const std::vector<uint32_t> kTimerEvents = listdevice::callerPath({{2405, 0}});
const std::vector<uint32_t> kGenShift = listdevice::callerPath({{2400, 0}, {1620, 0}, {1616, 0}});
const std::vector<uint32_t> kGenOffset = listdevice::callerPath({{2400, 0}, {1620, 0}, {1614, 0}});
const std::vector<uint32_t> kAcqImpairments = listdevice::callerPath({{2401, 0}, {1620, 0}, {1618, 0}});
const std::vector<uint32_t> kAcqTrigger = listdevice::callerPath({{2401, 0}, {1620, 0}, {1619, 0}});

constexpr uint8_t kRoot = 0;
constexpr int32_t kOutsideTheList = -52002; // a request in a compile to a subsystem the list cannot reach
constexpr uint32_t kAdcFullScale = 0x690;    // the ADC chip's full-scale register
constexpr uint32_t kOutRoutingBar = 0x30300; // the output card's routing register (bus 0x20300)
constexpr uint32_t kSynthR0Bar = 0x32100;    // the calibration synthesizer's register 0 (bus 0x22100)
const ops::ComponentUID kDacGainUid{1, 26, 0};

ops::Number number(int64_t raw, uint8_t isSigned, uint8_t word, int16_t integer) {
  ops::Number n{};
  n.raw = raw;
  n.format = {isSigned, word, integer};
  return n;
}

class ListOrders : public listdevice::ListDeviceTest {
protected:
  void SetUp() override {
    ListDeviceTest::SetUp();
    if (HasFatalFailure())
      return;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(c.open("qx9713k_qx9713k"), 0);
  }
  void TearDown() override {
    if (a.isOpen())
      a.close();
    if (c.isOpen())
      c.close();
    ListDeviceTest::TearDown();
  }

  uint64_t engineRegister(uint8_t subsystem, uint64_t r) {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    return board->fpga().engine().peek(subsystem, r);
  }
  // The engine's DSP blocks.
  Snapshot dspRegisters(uint8_t subsystem) {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    Snapshot words;
    for (uint64_t r = 0x1000; r < 0x1280; ++r)
      words[r] = board->fpga().engine().peek(subsystem, r);
    return words;
  }
  uint64_t adcFullScale() {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    return board->converters().adcRegister(kAdcFullScale);
  }
  // Acquisitions started at a multimeter's control register.
  uint64_t acquisitions(uint32_t control) {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    return board->iqCards().acquisitions(control);
  }
  // A card register as the card holds it, at its BAR offset.
  uint32_t cardWord(uint32_t bar) {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    uint32_t word = 0;
    if (!board->iqCards().answer(bar - 0x10000, word))
      std::memcpy(&word, board->pci().bar0() + bar, sizeof word);
    return word;
  }
  uint64_t outRouting() { return cardWord(kOutRoutingBar) & 0x7; }

  int32_t bindPath(File &f, int32_t (ListOrders::*bind)(File &, const std::vector<uint32_t> &),
                   const std::vector<uint32_t> &path) {
    return (this->*bind)(f, path);
  }
  template <class Op> int32_t bindOp(File &f, const std::vector<uint32_t> &path) {
    return send<Op>(f, {qxtest::callerAddress(path.data()), static_cast<uint32_t>(path.size()), 0});
  }
  int32_t open(const std::vector<uint32_t> &list) {
    int32_t code = bindList(a, list);
    if (code == 0)
      code = send<ops::listmode_startCommitSnooping>(a, {0});
    return code;
  }
  int32_t step(uint64_t index) { return send<ops::listmode_setListStepUnderCompile>(a, {index, 0}); }

  // Requests of the families the orders reach.
  int32_t zelk(File &f, int v) {
    return send<ops::zelksync_configureZelk>(f, {0x40u + static_cast<uint32_t>(v), 0x21, 0});
  }
  int32_t timerDeploy(File &f, int v) {
    ops::timer_deployTimerSettings::Request r{};
    r.settings.value0 = number(5 + 2 * v, 0, 32, 32);
    r.settings.value1 = number(9, 0, 32, 32);
    return send<ops::timer_deployTimerSettings>(f, r);
  }
  int32_t timerCommit(File &f) { return send<ops::timer_sendMessage>(f, {1, 0}); }
  int32_t exportWidth(File &f, int32_t signal, int64_t width) {
    ops::trig_programExportPulseWidth::Request r{};
    r.triggerId = static_cast<uint32_t>(signal);
    r.width = number(width, 0, 32, 32);
    return send<ops::trig_programExportPulseWidth>(f, r);
  }
  int32_t adcRequest(File &f, uint32_t millivolts) {
    struct {
      ops::ComponentUID uid;
      uint32_t setting;
    } record{{1, 72, 0}, millivolts};
    return send<ops::BasecardConfigV1_setAdcFullScale>(f, {qxtest::callerAddress(&record), 0});
  }
  int32_t basecardMessage(File &f, uint32_t selector, uint32_t id, uint32_t type) {
    return send<ops::BasecardConfigV1_sendMessage>(f, {selector, qxtest::callerAddress(&id), 1, type, 0});
  }
  int32_t adcApply(File &f) { return basecardMessage(f, 0, 7, 1); }
  int32_t dacGain(File &f, uint32_t gain) {
    struct {
      uint32_t gain;
      ops::ComponentUID uid;
    } record{gain, kDacGainUid};
    return send<ops::BasecardConfigV1_setGains>(f, {qxtest::callerAddress(&record), 1, 0});
  }
  int32_t iqRouting(File &on, uint32_t value) {
    struct {
      uint32_t value;
      ops::ComponentUID uid;
    } setting{value, {0x80, 1, 0}};
    return send<ops::IQConfigV1_setSwitches>(on, {qxtest::callerAddress(&setting), 1, 0});
  }
  int32_t iqSwitch(File &on, ops::ComponentUID uid, uint32_t value) {
    struct {
      uint32_t value;
      ops::ComponentUID uid;
    } setting{value, uid};
    return send<ops::IQConfigV1_setSwitches>(on, {qxtest::callerAddress(&setting), 1, 0});
  }
  int32_t iqMessage(File &on, uint32_t subsystem, uint32_t id, uint32_t type) {
    return send<ops::IQConfigV1_sendMessage>(on, {subsystem, qxtest::callerAddress(&id), 1, type, 0});
  }
  int32_t iqApply(File &on) {
    uint32_t id = 256;
    return send<ops::IQConfigV1_sendMessage>(on, {1, qxtest::callerAddress(&id), 1, 1, 0});
  }
  // The calibration card's synthesizer: a configuration whose integer divider is 80 + v, and its
  // programming.
  int32_t synthConfigure(File &on, int v, uint16_t referenceDivider = 2, uint8_t enable = 0) {
    const listdevice::CalSynthProgram synth(static_cast<uint16_t>(80 + v), 6, 0, referenceDivider, enable);
    return send<ops::IQConfigV1_setSynthConfiguration>(on, synth.configuration());
  }
  int32_t synthProgram(File &on) {
    uint32_t id = 259;
    return send<ops::IQConfigV1_sendMessage>(on, {0, qxtest::callerAddress(&id), 1, 1, 0});
  }
  // The synthesizer's register 0 (integer and fractional dividers), or register r, as the card holds it.
  uint64_t synthR0(uint32_t r = 0) { return cardWord(kSynthR0Bar + 4 * r); }
  // A multimeter (266 on subsystem 0, the single-ended one; 268 on subsystem 1, a differential one):
  // its sample count, message 1 (configure) or 2 (start), and a read's reported count.
  int32_t meterSamples(File &on, const ops::ComponentUID &uid, uint32_t samples) {
    struct {
      ops::ComponentUID uid;
      uint32_t numSamples;
    } setting{uid, samples};
    return send<ops::IQConfigV1_setNumSamples>(on, {qxtest::callerAddress(&setting), 1, 0});
  }
  int32_t meterMessage(File &on, uint32_t subsystem, uint32_t id, uint32_t type) {
    return send<ops::IQConfigV1_sendMessage>(on, {subsystem, qxtest::callerAddress(&id), 1, type, 0});
  }
  int32_t meterRead(File &on, const ops::ComponentUID &uid, uint32_t values, uint32_t &count) {
    ops::Number samples[4]{};
    ops::IQConfigV1_getADCSamples::Response response{};
    const int32_t code = send<ops::IQConfigV1_getADCSamples>(
        on, {uid, qxtest::callerAddress(samples), values, 0}, response);
    count = response.count;
    return code;
  }
  int32_t flushMap(File &on, const char *name) {
    return send<ops::arm_flushRegMap>(on, {qxtest::callerAddress(name), std::strlen(name), 0, 0});
  }

  // A family one client sends a value of (0, 1, 2) to, and what the card holds of it.
  struct Family {
    const char *family;
    const std::vector<uint32_t> *list;
    std::function<int32_t(File &, int)> send;
    std::function<uint64_t()> read;
  };
  Family adcFamily(const char *name, const std::vector<uint32_t> *list) {
    return {name, list,
            [this](File &f, int v) {
              const int32_t code = adcRequest(f, 1300 + 200 * static_cast<uint32_t>(v));
              return code != 0 ? code : adcApply(f);
            },
            [this] { return adcFullScale(); }};
  }
  Family synthFamily(const char *name, const std::vector<uint32_t> *list) {
    return {name, list,
            [this](File &f, int v) {
              const int32_t code = synthConfigure(f, v);
              return code != 0 ? code : synthProgram(f);
            },
            [this] { return synthR0(); }};
  }
  // Both clients closed and opened again, the next case starting from fresh sessions.
  void reopenBoth() {
    a.close();
    c.close();
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(c.open("qx9713k_qx9713k"), 0);
  }

  File a;
  File c;
};

// 1. A value a compile captured, on components no engine's place change used to reach: C sends v+1
// then v, A's compile sends v+1 (the hardware keeps v), and C's v+1 is written, with A compiling or
// closed in mid-compile, on either engine's list.
TEST_F(ListOrders, ADirectRequestAfterACompileOfTheSameValueWritesItOnEveryComponent) {
  struct Case {
    const char *family;
    uint8_t subsystem;
    uint64_t address;
    std::function<int32_t(File &)> bind;
    std::function<int32_t(File &, int)> send;
  };
  const Case table[] = {
      {"zelksync configureZelk", kGen, 0x802,
       [this](File &f) { return bindOp<ops::zelksync_setSessionContext>(f, kGenEngine); },
       [this](File &f, int v) { return zelk(f, v); }},
      {"timer deploy and commit", kRoot, 0x303,
       [this](File &f) { return bindOp<ops::timer_setContext>(f, kTimerEvents); },
       [this](File &f, int v) {
         const int32_t code = timerDeploy(f, v);
         return code != 0 ? code : timerCommit(f);
       }},
      {"trig shared export width", kRoot, 0x210,
       [this](File &f) { return bindOp<ops::trig_setSessionContext>(f, kAcqTriggers); },
       [this](File &f, int v) { return exportWidth(f, -110, 5 + v); }},
  };
  for (const Case &k : table) {
    for (const std::vector<uint32_t> *list : {&kGenerationList, &kAcquisitionList}) {
      for (const bool closeA : {false, true}) {
        SCOPED_TRACE(testing::Message() << k.family
                                        << (list == &kGenerationList ? ", generation list" : ", acquisition list")
                                        << (closeA ? ", A closed in mid-compile" : ", A compiling"));
        // Each case on fresh files; a failed step ends that case only.
        [&] {
          if (!a.isOpen()) {
            ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
          }
          ASSERT_EQ(k.bind(a), 0);
          ASSERT_EQ(k.bind(c), 0);
          ASSERT_EQ(k.send(c, 1), 0);
          const uint64_t second = engineRegister(k.subsystem, k.address);
          ASSERT_EQ(k.send(c, 0), 0);
          const uint64_t first = engineRegister(k.subsystem, k.address);
          ASSERT_NE(first, second);
          ASSERT_EQ(open(*list), 0);
          ASSERT_EQ(step(0), 0);
          // A list reaches only its own engine's subsystem: a compile of the other's, or of the
          // root's, refuses the request (-52002).
          const uint8_t reached = list == &kGenerationList ? kGen : kAcq;
          ASSERT_EQ(k.send(a, 1), k.subsystem == reached ? 0 : kOutsideTheList);
          EXPECT_EQ(engineRegister(k.subsystem, k.address), first) << "the compile reached the hardware";
          if (closeA)
            a.close();
          ASSERT_EQ(k.send(c, 1), 0);
          EXPECT_EQ(engineRegister(k.subsystem, k.address), second) << "C's direct request was lost to A's compile";
        }();
        if (a.isOpen()) {
          send<ops::listmode_stopCommitSnooping>(a, {0});
          a.close();
        }
        c.close();
        ASSERT_EQ(c.open("qx9713k_qx9713k"), 0);
      }
    }
  }
}

// 2. A write of one half of a register keeps the hardware's other half, not the half a compile wrote.
TEST_F(ListOrders, APartialWriteKeepsTheHardwaresOtherField) {
  struct Case {
    const char *family;
    const std::vector<uint32_t> *triggers;
    int32_t low;
    int32_t high;
    uint8_t subsystem;
    uint64_t address;
  };
  const Case table[] = {
      {"generation export widths", &kGenTriggers, 2, 3, kGen, 24},
      {"shared user-source export widths", &kAcqTriggers, -110, -111, kRoot, 0x210},
  };
  for (const Case &k : table) {
    SCOPED_TRACE(k.family);
    [&] {
      ASSERT_EQ(bindOp<ops::trig_setSessionContext>(a, *k.triggers), 0);
      ASSERT_EQ(bindOp<ops::trig_setSessionContext>(c, *k.triggers), 0);
      ASSERT_EQ(exportWidth(c, k.low, 5), 0);
      ASSERT_EQ(exportWidth(c, k.high, 2), 0);
      ASSERT_EQ(engineRegister(k.subsystem, k.address), 0x2'00000005u);
      ASSERT_EQ(open(kGenerationList), 0);
      ASSERT_EQ(step(0), 0);
      ASSERT_EQ(exportWidth(a, k.high, 9), k.subsystem == kGen ? 0 : kOutsideTheList);
      ASSERT_EQ(exportWidth(c, k.low, 6), 0);
      EXPECT_EQ(engineRegister(k.subsystem, k.address), 0x2'00000006u) << "the compile's half reached the hardware";
      EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
    }();
    a.close();
    c.close();
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(c.open("qx9713k_qx9713k"), 0);
  }
}

// 3, 4 and 6. What a direct client staged is what its next apply writes, whatever a compile staged
// and applied in its list meanwhile, and whether C staged before A's compile opened or between its
// open and its step 0 (which puts back what was deployed at the open).
TEST_F(ListOrders, ADirectClientsStagedSettingsAreWhatItsApplyWrites) {
  struct Case {
    const char *family;
    const std::vector<uint32_t> *list;
    std::function<int32_t(File &)> bind;
    std::function<int32_t(File &, int)> stage;
    std::function<int32_t(File &)> apply;
    std::function<Snapshot()> read;
  };
  auto engineWord = [this](uint8_t subsystem, uint64_t address) {
    return [this, subsystem, address] { return Snapshot{{address, engineRegister(subsystem, address)}}; };
  };
  const Case table[] = {
      {"timer settings", &kGenerationList, [this](File &f) { return bindOp<ops::timer_setContext>(f, kTimerEvents); },
       [this](File &f, int v) { return timerDeploy(f, v); }, [this](File &f) { return timerCommit(f); },
       engineWord(kRoot, 0x303)},
      {"ADC full scale", &kAcquisitionList, nullptr,
       [this](File &f, int v) { return adcRequest(f, 1300 + 200 * static_cast<uint32_t>(v)); },
       [this](File &f) { return adcApply(f); },
       [this] {
         return Snapshot{{kAdcFullScale, adcFullScale()}};
       }},
      {"calibration synthesizer", &kGenerationList, nullptr, [this](File &f, int v) { return synthConfigure(f, v); },
       [this](File &f) { return synthProgram(f); },
       [this] {
         return Snapshot{{kSynthR0Bar, synthR0()}};
       }},
      {"freqshift", &kGenerationList,
       [this](File &f) { return bindOp<ops::freqshift_setSessionContext>(f, kGenShift); },
       [this](File &f, int v) {
         return send<ops::freqshift_deployFrequencyShift>(f, {0, number(100 + v, 1, 48, 0), 0});
       },
       [this](File &f) {
         return send<ops::freqshift_sendMessage>(f, {0, 1, 0});
       },
       [this] { return dspRegisters(kGen); }},
      {"digitalgain", &kGenerationList,
       [this](File &f) {
         bindGain(f);
         return 0;
       },
       [this](File &f, int v) {
         return send<ops::digitalgain_deployGainSettings>(f, {0, gain(0x100000 >> v), gain(0x80000 >> v), 0});
       },
       [this](File &f) {
         return send<ops::digitalgain_sendMessage>(f, {0, 1, 0});
       },
       [this] { return dspRegisters(kGen); }},
      {"digitaloffset", &kGenerationList,
       [this](File &f) { return bindOp<ops::digitaloffset_setSessionContext>(f, kGenOffset); },
       [this](File &f, int v) {
         return send<ops::digitaloffset_deployOffsetSettings>(
             f, {0, number(0x1000 << v, 1, 18, 1), number(0x800 << v, 1, 18, 1), 0});
       },
       [this](File &f) {
         return send<ops::digitaloffset_sendMessage>(f, {0, 1, 0});
       },
       [this] { return dspRegisters(kGen); }},
      {"impairments", &kAcquisitionList,
       [this](File &f) { return bindOp<ops::impairments_setSessionContext>(f, kAcqImpairments); },
       [this](File &f, int v) {
         ops::impairments_deployImpairmentsSettings::Request r{};
         for (int i = 0; i < 8; ++i)
           r.settings[i] = number(i + 1 + v, 1, 18, 1);
         return send<ops::impairments_deployImpairmentsSettings>(f, r);
       },
       [this](File &f) {
         return send<ops::impairments_sendMessage>(f, {1, 0});
       },
       [this] { return dspRegisters(kAcq); }},
      {"iqDataTrigger", &kAcquisitionList,
       [this](File &f) { return bindOp<ops::iqDataTrigger_setSessionContext>(f, kAcqTrigger); },
       [this](File &f, int v) {
         ops::PowerEdgeSettings edge{};
         edge.flag = 1;
         edge.value = 0x1234 + static_cast<uint32_t>(v);
         edge.threshold = number(0x55, 0, 36, 2);
         return send<ops::iqDataTrigger_deployPowerEdgeSettings>(f, {edge, 0});
       },
       [this](File &f) {
         return send<ops::iqDataTrigger_sendMessage>(f, {0, 0});
       },
       [this] { return dspRegisters(kAcq); }},
  };
  for (const Case &k : table) {
    for (const bool betweenOpenAndStep0 : {false, true}) {
      SCOPED_TRACE(testing::Message() << k.family
                                      << (betweenOpenAndStep0 ? ", C stages between A's open and step 0" : ""));
      [&] {
        if (k.bind) {
          ASSERT_EQ(k.bind(a), 0);
          ASSERT_EQ(k.bind(c), 0);
        }
        ASSERT_EQ(k.stage(c, 1), 0);
        ASSERT_EQ(k.apply(c), 0);
        const Snapshot staged = k.read();
        ASSERT_EQ(k.stage(c, 0), 0);
        ASSERT_EQ(k.apply(c), 0);
        const Snapshot before = k.read();
        ASSERT_NE(before, staged);

        if (!betweenOpenAndStep0) {
          ASSERT_EQ(k.stage(c, 1), 0);

        }
        ASSERT_EQ(open(*k.list), 0);
        if (betweenOpenAndStep0) {
          ASSERT_EQ(k.stage(c, 1), 0);
        }
        ASSERT_EQ(step(0), 0);
        ASSERT_EQ(k.stage(a, 2), 0);
        // The timer-event block is the root subsystem's, which no list reaches (-52002).
        ASSERT_EQ(k.apply(a), std::string(k.family) == "timer settings" ? kOutsideTheList : 0);
        EXPECT_EQ(k.read(), before) << "the compile reached the hardware";
        ASSERT_EQ(k.apply(c), 0);
        EXPECT_EQ(k.read(), staged) << "C's apply did not write what C staged";
        EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
      }();
      a.close();
      c.close();
      ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
      ASSERT_EQ(c.open("qx9713k_qx9713k"), 0);
    }
  }
}

// 5. A user's flush of a map writes what direct requests left pending, not what a compile applied
// into its list.
TEST_F(ListOrders, AFlushOfAMapWritesNoCompilesValues) {
  struct Case {
    const char *map;
    const std::vector<uint32_t> *list;
    std::function<int32_t(File &, int)> send;
    std::function<uint64_t()> read;
  };
  const Case table[] = {
      {"Ad9695Rev2RegMap_Ver1.0.0a17012700", &kAcquisitionList,
       [this](File &f, int v) {
         const int32_t code = adcRequest(f, 1500 + 200 * static_cast<uint32_t>(v));
         return code != 0 ? code : adcApply(f);
       },
       [this] { return adcFullScale(); }},
      {"IqOut0CpldRegMap_Ver3.0.0a17033017", &kGenerationList,
       [this](File &f, int v) {
         const int32_t code = iqRouting(f, v != 0 ? 83 : 81);
         return code != 0 ? code : iqApply(f);
       },
       [this] { return outRouting(); }},
  };
  for (const Case &k : table) {
    SCOPED_TRACE(k.map);
    [&] {
      ASSERT_EQ(k.send(c, 0), 0);
      const uint64_t direct = k.read();
      ASSERT_EQ(open(*k.list), 0);
      ASSERT_EQ(step(0), 0);
      ASSERT_EQ(k.send(a, 1), 0);
      ASSERT_EQ(k.read(), direct);
      ASSERT_EQ(flushMap(c, k.map), 0);
      EXPECT_EQ(k.read(), direct) << "the flush wrote the compile's value";
      EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
    }();
    a.close();
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
  }
}

// A compile's write to a map its list does not take in reaches the card: it is the hardware's, so a
// direct client's next request of its own earlier value is written, not skipped as unchanged, on the
// register maps and on what components keep of what they applied. And the other way round: C's
// direct request between A's open and A's request leaves A's place as it was, so A's request of the
// value its place already holds writes nothing, and C's next request of its own earlier value is
// written.
TEST_F(ListOrders, ACompilesWriteThatReachesTheCardIsTheHardwares) {
  const Family table[] = {
      {"IQ output routing, acquisition list", &kAcquisitionList,
       [this](File &f, int v) {
         const int32_t code = iqRouting(f, v == 2 ? 83 : 81);
         return code != 0 ? code : iqApply(f);
       },
       [this] { return outRouting(); }},
      adcFamily("ADC full scale, generation list", &kGenerationList),
      synthFamily("calibration synthesizer, acquisition list", &kAcquisitionList),
  };
  for (const Family &k : table) {
    for (const bool cBetween : {false, true}) {
      SCOPED_TRACE(testing::Message() << k.family << (cBetween ? ", C's request between A's open and A's" : ""));
      [&] {
        ASSERT_EQ(k.send(c, 1), 0);
        const uint64_t one = k.read();
        ASSERT_EQ(open(*k.list), 0);
        ASSERT_EQ(step(0), 0);
        if (cBetween) {
          ASSERT_EQ(k.send(c, 2), 0);
          ASSERT_NE(k.read(), one);
          ASSERT_EQ(k.send(a, 1), 0);
        } else {
          ASSERT_EQ(k.send(a, 2), 0);
          ASSERT_NE(k.read(), one) << "the compile's write did not reach the card";
        }
        ASSERT_EQ(k.send(c, 1), 0);
        EXPECT_EQ(k.read(), one) << "C's request was skipped as unchanged";
        EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
      }();
      reopenBoth();
    }
  }
}

// A multimeter's sample count in a compile is the compile's: C configures 255 (the single-ended
// meter's default) or 8191 (the differential one's), A's compile stages and configures another count,
// which its list takes in, and C's next measurement, with or without staging its count again, is
// one of C's count (the converter holds it, and the read reports it).
TEST_F(ListOrders, ADirectMeasurementAfterACompilesSampleCountIsOfTheDirectCount) {
  struct Case {
    const char *meter;
    uint32_t subsystem;
    uint32_t id;
    ops::ComponentUID uid;
    uint32_t direct;
    uint32_t compiled;
    uint32_t values;
  };
  const Case table[] = {
      {"single-ended 266", 0, 266, {0x400, 0, 0}, 255, 127, 1},
      {"differential 268", 1, 268, {0x400, 10, 0}, 8191, 16383, 4},
  };
  for (const Case &k : table) {
    for (const std::vector<uint32_t> *list : {&kGenerationList, &kAcquisitionList}) {
      for (const bool stagesAgain : {false, true}) {
        SCOPED_TRACE(testing::Message() << k.meter
                                        << (list == &kGenerationList ? ", generation list" : ", acquisition list")
                                        << (stagesAgain ? ", C stages its count again" : ""));
        [&] {
          ASSERT_EQ(meterSamples(c, k.uid, k.direct), 0);
          ASSERT_EQ(meterMessage(c, k.subsystem, k.id, 1), 0);
          ASSERT_EQ(open(*list), 0);
          ASSERT_EQ(step(0), 0);
          ASSERT_EQ(meterSamples(a, k.uid, k.compiled), 0);
          ASSERT_EQ(meterMessage(a, k.subsystem, k.id, 1), 0);
          if (stagesAgain) {
            ASSERT_EQ(meterSamples(c, k.uid, k.direct), 0);
          }
          ASSERT_EQ(meterMessage(c, k.subsystem, k.id, 1), 0);
          ASSERT_EQ(meterMessage(c, k.subsystem, k.id, 2), 0);
          uint32_t count = 0;
          ASSERT_EQ(meterRead(c, k.uid, k.values, count), 0);
          EXPECT_EQ(count, k.direct) << "C's measurement took the compile's count";
          EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
        }();
        a.close();
        c.close();
        ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
        ASSERT_EQ(c.open("qx9713k_qx9713k"), 0);
      }
    }
  }
}

// A multimeter's timers are kept per place like its staged input and count. C resets the meter (no
// start since), then starts it or not, and lets that measurement end; A's compile then starts or
// resets the meter. On the generation list, which takes the meter's writes in, A's start is the
// list's only (the differential meter's is refused, as its status read is) and A's reset is refused
// (it reads the card's power status): C's read answers and waits as without A. On the acquisition
// list A's requests reach the card, and C's read answers what the card then did. A start compiled
// into the list of the engine whose settling timers the meter does not use is refused before it
// writes anything: the card measures nothing, the list takes nothing in, and C's read answers as
// without A.
TEST_F(ListOrders, AMetersTimersAreTheCompilesOnlyWhereItsListTookItsWritesIn) {
  constexpr int32_t kNoStart = -52024;
  constexpr int32_t kReadInCompile = -1074100383;
  constexpr int32_t kOtherEngine = -52002;
  struct Meter {
    const char *meter;
    uint32_t subsystem;
    uint32_t id;
    ops::ComponentUID uid;
    uint32_t values;
    uint64_t measurementNs; // the default count's measurement time
    uint32_t control;       // the bus address of its acquisition control
  };
  const Meter meters[] = {
      {"single-ended 266", 0, 266, {0x400, 0, 0}, 1, 1398000, 0x22280},
      {"differential 268", 1, 268, {0x400, 10, 0}, 4, 182043000, 0x22200},
  };
  struct Order {
    const char *order;
    bool directStart;
    uint32_t compiled; // 2 start, 8 reset
  };
  const Order orders[] = {
      {"a compiled start, no direct start", false, 2},
      {"a compiled reset after a direct start", true, 8},
      {"a compiled start after a direct start", true, 2},
  };
  for (const Meter &m : meters) {
    for (const std::vector<uint32_t> *list : {&kGenerationList, &kAcquisitionList}) {
      const bool takenIn = list == &kGenerationList;
      for (const Order &o : orders) {
        SCOPED_TRACE(testing::Message() << m.meter << (takenIn ? ", generation list, " : ", acquisition list, ")
                                        << o.order);
        const bool refused = takenIn && (o.compiled == 8 || m.id == 268);
        // A start compiled into the list of the engine whose settling timers the meter does not use
        // is refused: its settle-timer instruction is for the other engine's subsystem.
        const bool otherEngine = o.compiled == 2 && ((takenIn && m.id == 266) || (!takenIn && m.id == 268));
        const bool cardStarted = !takenIn && o.compiled == 2 && !otherEngine;
        const int32_t read = takenIn || otherEngine ? (o.directStart ? 0 : kNoStart)
                                                    : (o.compiled == 8 ? kNoStart : 0);
        [&] {
          ASSERT_EQ(meterMessage(c, m.subsystem, m.id, 8), 0);
          if (o.directStart) {
            ASSERT_EQ(meterMessage(c, m.subsystem, m.id, 2), 0);
            kalsim::clock::advanceNs(2 * m.measurementNs);
          }
          const uint64_t started = acquisitions(m.control);
          ASSERT_EQ(open(*list), 0);
          ASSERT_EQ(step(0), 0);
          EXPECT_EQ(meterMessage(a, m.subsystem, m.id, o.compiled),
                    otherEngine ? kOtherEngine : (refused ? kReadInCompile : 0));
          EXPECT_EQ(acquisitions(m.control), started + (cardStarted ? 1 : 0));
          const uint64_t before = kalsim::clock::peekNs();
          uint32_t count = 0;
          EXPECT_EQ(meterRead(c, m.uid, m.values, count), read);
          if (read == 0 && cardStarted) {
            EXPECT_GE(kalsim::clock::peekNs() - before, m.measurementNs);
          } else if (read == 0) {
            EXPECT_LT(kalsim::clock::peekNs() - before, m.measurementNs) << "C's read waited for A's start";
          }
          EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
          if (otherEngine || refused) {
            EXPECT_TRUE(listdevice::instructionsOf(fetch(a)).empty()) << "the refused request left an instruction";
          }
        }();
        reopenBoth();
      }
    }
  }
}

// A request that settles a component on timers its compile's list cannot reach (the other engine's):
// with a settle time taught for the component, or with a settling the request always writes, A's
// compile refuses it (-52002) before its first write. The card keeps C's value, the list takes
// nothing in, and C's next request of A's value is written. The same request with nothing to settle
// on those timers answers as before, its write reaching the card.
TEST_F(ListOrders, ARequestThatWouldSettleTimersItsListCannotReachWritesNothing) {
  struct Teach {
    uint32_t time0, time1;
    ops::ComponentUID uid;
  };
  const auto iqTeach = [this](ops::ComponentUID uid, uint32_t subsystem) {
    return std::function<int32_t(File &)>([this, uid, subsystem](File &f) {
      Teach pair{100, 100, uid};
      return send<ops::IQConfigV1_setSettlingAfterIO>(f, {subsystem, qxtest::callerAddress(&pair), 1, 0});
    });
  };
  const auto basecardTeach = [this](ops::ComponentUID uid) {
    return std::function<int32_t(File &)>([this, uid](File &f) {
      Teach pair{100, 100, uid};
      return send<ops::BasecardConfigV1_setSettlingAfterIO>(f, {qxtest::callerAddress(&pair), 1, 0});
    });
  };
  // Both timers' tables of a component that settles by the size of its change.
  const auto deltaTeach = [](ops::ComponentUID uid, uint32_t subsystem) {
    return std::function<int32_t(File &)>(
        [uid, subsystem](File &f) { return listdevice::teachDeltaSettles(f, subsystem, uid, 100, 200); });
  };
  const std::function<int32_t(File &)> nothing = [](File &) { return 0; };
  const auto commonMode = [this](File &f, int v) {
    const struct {
      ops::ComponentUID uid;
      uint32_t code;
    } setting{{0x201, 0, 0}, v == 2 ? 0x9000u : 0x7000u};
    const int32_t code = send<ops::IQConfigV1_setCommonMode>(f, {.settings = qxtest::callerAddress(&setting), .count = 1, .status = 0});
    return code != 0 ? code : iqMessage(f, 0, 261, 1);
  };
  const auto routing = [this](ops::ComponentUID uid, uint32_t subsystem, uint32_t id, uint32_t one, uint32_t two) {
    return std::function<int32_t(File &, int)>([=, this](File &f, int v) {
      const int32_t code = iqSwitch(f, uid, v == 2 ? two : one);
      return code != 0 ? code : iqMessage(f, subsystem, id, 1);
    });
  };
  const auto synth = [this](uint8_t enable) {
    return std::function<int32_t(File &, int)>([=, this](File &f, int v) {
      const int32_t code = synthConfigure(f, v, 2, enable);
      return code != 0 ? code : synthProgram(f);
    });
  };
  const auto adc = [this](File &f, int v) {
    const int32_t code = adcRequest(f, 1300 + 200 * static_cast<uint32_t>(v));
    return code != 0 ? code : adcApply(f);
  };
  const std::function<uint64_t()> outRoute = [this] { return outRouting(); };
  const std::function<uint64_t()> inRoute = [this] { return cardWord(0x2C300) & 0x7; };
  const std::function<uint64_t()> crossRoute = [this] { return cardWord(0x2E0C0) & 0x3; };
  const auto signaling = [this](File &f, int v) {
    const struct __attribute__((packed)) {
      ops::ComponentUID uid;
      uint8_t mode;
    } setting{{0x80, 10, 0}, static_cast<uint8_t>(v == 2 ? 1 : 0)};
    const int32_t code = send<ops::IQConfigV1_setSignalingMode>(f, {qxtest::callerAddress(&setting), 0});
    return code != 0 ? code : iqMessage(f, 0, 264, 1);
  };
  const std::function<uint64_t()> inSignaling = [this] { return (cardWord(0x2C304) >> 16) & 1; };
  const std::function<uint64_t()> inCommonMode = [this] { return (cardWord(0x2C380) >> 4) & 0xFFFF; };
  const std::function<uint64_t()> fullScale = [this] { return adcFullScale(); };
  const std::function<uint64_t()> synthWord = [this] { return synthR0(); };
  struct Case {
    const char *name;
    const std::vector<uint32_t> *list;
    std::function<int32_t(File &)> teach;
    std::function<int32_t(File &, int)> send;
    std::function<uint64_t()> read;
    bool refused;
    bool reachesCard; // when answered: the list does not take the write in
  };
  const Case cases[] = {
      {"IQ output routing taught on the generation side, acquisition list", &kAcquisitionList,
       iqTeach({0x80, 1, 0}, 1), routing({0x80, 1, 0}, 1, 256, 81, 83), outRoute, true, true},
      {"IQ output routing taught on the acquisition side only, acquisition list", &kAcquisitionList,
       iqTeach({0x80, 1, 0}, 0), routing({0x80, 1, 0}, 1, 256, 81, 83), outRoute, false, true},
      {"IQ input routing taught, generation list", &kGenerationList, iqTeach({0x80, 0, 0}, 0),
       routing({0x80, 0, 0}, 0, 256, 49, 50), inRoute, true, true},
      {"IQ input routing, nothing taught, generation list", &kGenerationList, nothing,
       routing({0x80, 0, 0}, 0, 256, 49, 50), inRoute, false, true},
      {"cross switch taught, generation list", &kGenerationList, iqTeach({0x80, 30, 0}, 0),
       routing({0x80, 30, 0}, 0, 265, 113, 114), crossRoute, true, true},
      {"cross switch, nothing taught, generation list", &kGenerationList, nothing,
       routing({0x80, 30, 0}, 0, 265, 113, 114), crossRoute, false, true},
      {"IQ input common mode taught, generation list", &kGenerationList, deltaTeach({0x201, 0, 0}, 0), commonMode,
       inCommonMode, true, true},
      {"IQ input common mode, nothing taught, generation list", &kGenerationList, nothing, commonMode, inCommonMode,
       false, true},
      {"IQ input signaling taught, generation list", &kGenerationList, iqTeach({0x80, 10, 0}, 0), signaling,
       inSignaling, true, true},
      {"IQ input signaling, nothing taught, generation list", &kGenerationList, nothing, signaling, inSignaling, false,
       true},
      {"ADC full scale taught, generation list", &kGenerationList, basecardTeach({1, 72, 0}), adc, fullScale, true,
       true},
      {"ADC full scale, nothing taught, generation list", &kGenerationList, nothing, adc, fullScale, false, true},
      {"calibration synthesizer enabled, generation list", &kGenerationList, nothing, synth(1), synthWord, true,
       false},
      {"calibration synthesizer disabled, generation list", &kGenerationList, nothing, synth(0), synthWord, false,
       false},
      {"calibration synthesizer enabled, acquisition list", &kAcquisitionList, nothing, synth(1), synthWord, false,
       true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    [&] {
      ASSERT_EQ(k.teach(c), 0);
      ASSERT_EQ(k.send(c, 1), 0);
      const uint64_t one = k.read();
      ASSERT_EQ(open(*k.list), 0);
      ASSERT_EQ(step(0), 0);
      const int32_t code = k.send(a, 2);
      EXPECT_EQ(code, k.refused ? kOutsideTheList : 0);
      if (k.refused || !k.reachesCard) {
        EXPECT_EQ(k.read(), one) << "the request reached the card";
      } else {
        EXPECT_NE(k.read(), one) << "the request did not reach the card";
      }
      EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
      if (k.refused) {
        EXPECT_TRUE(listdevice::instructionsOf(fetch(a)).empty()) << "the refused request left an instruction";
        ASSERT_EQ(k.send(c, 2), 0);
        EXPECT_NE(k.read(), one) << "C's request of A's value was skipped";
      }
    }();
    // A device reset forgets what was taught.
    EXPECT_EQ(send<ops::rfplat_resetDevice>(a, {0}), 0);
    reopenBoth();
  }
}

// A read refused in a compile changes nothing, its compile's acquisition timer included: C's
// measurement has ended when A's compile opens on the generation list, whose reads are refused, and
// A's second refused read waits no more than its first (no 100 ms done-poll limit left running).
TEST_F(ListOrders, AReadRefusedInACompileLeavesTheCompilesAcquisitionTimer) {
  constexpr int32_t kReadInCompile = -1074100383;
  constexpr uint64_t kDonePollNs = 100000000;
  struct Meter {
    const char *meter;
    uint32_t subsystem;
    uint32_t id;
    ops::ComponentUID uid;
    uint32_t values;
    uint64_t measurementNs;
  };
  const Meter meters[] = {
      {"single-ended 266", 0, 266, {0x400, 0, 0}, 1, 1398000},
      {"differential 268", 1, 268, {0x400, 10, 0}, 4, 182043000},
  };
  for (const Meter &m : meters) {
    SCOPED_TRACE(m.meter);
    [&] {
      ASSERT_EQ(meterMessage(c, m.subsystem, m.id, 8), 0);
      ASSERT_EQ(meterMessage(c, m.subsystem, m.id, 2), 0);
      kalsim::clock::advanceNs(2 * m.measurementNs);
      ASSERT_EQ(open(kGenerationList), 0);
      ASSERT_EQ(step(0), 0);
      uint32_t count = 0;
      for (int read = 0; read < 2; ++read) {
        const uint64_t before = kalsim::clock::peekNs();
        EXPECT_EQ(meterRead(a, m.uid, m.values, count), kReadInCompile);
        EXPECT_LT(kalsim::clock::peekNs() - before, kDonePollNs / 2) << "read " << read;
      }
      EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
    }();
    reopenBoth();
  }
}

// C teaches a settle time beyond the caller-wait cap for a meter's input or power settle: A's start
// after a meter reset is refused (the reset restarts that settle with the taught time), and a device
// reset, which forgets every taught time, gives the meter back to A.
TEST_F(ListOrders, ASettleTimeTaughtBeyondTheCapLeavesTheMeterAfterADeviceReset) {
  constexpr int32_t kRefused = -52005;
  struct Case {
    const char *name;
    uint32_t subsystem;
    uint32_t id;
    ops::ComponentUID taught;
  };
  const Case cases[] = {
      {"266 input settle", 0, 266, {0x400, 0, 0}},
      {"266 power settle", 0, 266, {0x400, 1, 0}},
      {"268 input settle", 1, 268, {0x400, 10, 0}},
      {"268 power settle", 1, 268, {0x400, 12, 0}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    struct {
      uint32_t time0, time1;
      ops::ComponentUID uid;
    } pair{0xFFFFFFFFu, 0xFFFFFFFFu, k.taught};
    ASSERT_EQ(send<ops::IQConfigV1_setSettlingAfterIO>(c, {k.subsystem, qxtest::callerAddress(&pair), 1, 0}), 0);
    for (int again = 0; again < 2; ++again) {
      EXPECT_EQ(meterMessage(a, k.subsystem, k.id, 8), 0);
      EXPECT_EQ(meterMessage(a, k.subsystem, k.id, 2), kRefused);
    }
    EXPECT_EQ(send<ops::rfplat_resetDevice>(a, {0}), 0);
    reopenBoth();
    EXPECT_EQ(meterMessage(a, k.subsystem, k.id, 2), 0);
    EXPECT_EQ(meterMessage(a, k.subsystem, k.id, 8), 0);
    EXPECT_EQ(meterMessage(a, k.subsystem, k.id, 2), 0);
  }
}

// An apply writes what differs from its place's register records: C applies X, A's compile opens,
// C applies Y, and A's apply, which reaches the card, writes part of what its component records as
// applied (the rest of the card holds C's Y). C's next apply of what A's record says of that rest
// is written as it would be without A's compile, not skipped as what the card holds.
TEST_F(ListOrders, AListsApplyThatReachedTheCardInPartLeavesTheRestToTheNextDirectApply) {
  auto bufferApply = [this](File &f, uint32_t code) {
    struct {
      ops::ComponentUID uid;
      uint32_t setting;
    } record{{0x8000, 204, 0}, code * 0x01010101u};
    const int32_t r = send<ops::BasecardConfigV1_setAdcInputBufferCurrents>(f, {qxtest::callerAddress(&record), 0});
    return r != 0 ? r : basecardMessage(f, 0, 9, 1);
  };
  auto synthApply = [this](File &f, int v, uint16_t referenceDivider) {
    const int32_t code = synthConfigure(f, v, referenceDivider);
    return code != 0 ? code : synthProgram(f);
  };
  struct Case {
    const char *family;
    const std::vector<uint32_t> *list;
    std::function<int32_t(File &)> x, y, a, last;
    std::function<Snapshot()> read;
  };
  const Case table[] = {
      {"ADC input buffer, then A's full scale (one record), generation list", &kGenerationList,
       [&](File &f) { return bufferApply(f, 20); }, [&](File &f) { return bufferApply(f, 24); },
       [this](File &f) {
         const int32_t code = adcRequest(f, 1700);
         return code != 0 ? code : adcApply(f);
       },
       [&](File &f) { return bufferApply(f, 20); },
       [this] {
         kalsim::activity::notify();
         std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
         return Snapshot{{0x7CC, board->converters().adcRegister(0x7CC)}};
       }},
      {"calibration synthesizer's reference divider, then A's integer divider, acquisition list",
       &kAcquisitionList, [&](File &f) { return synthApply(f, 1, 2); }, [&](File &f) { return synthApply(f, 1, 3); },
       [&](File &f) { return synthApply(f, 2, 2); }, [&](File &f) { return synthApply(f, 2, 2); },
       [this] {
         Snapshot words;
         for (uint32_t r = 0; r < 6; ++r)
           words[kSynthR0Bar + 4 * r] = synthR0(r);
         return words;
       }},
  };
  for (const Case &k : table) {
    SCOPED_TRACE(k.family);
    // C's requests; A's between C's second and third when compiling.
    auto run = [&](bool compiling) {
      Snapshot card;
      [&] {
        ASSERT_EQ(k.x(c), 0);
        if (compiling) {
          ASSERT_EQ(open(*k.list), 0);
          ASSERT_EQ(step(0), 0);
        }
        ASSERT_EQ(k.y(c), 0);
        const Snapshot ofY = k.read();
        if (compiling) {
          ASSERT_EQ(k.a(a), 0);
          ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
        }
        ASSERT_EQ(k.last(c), 0);
        card = k.read();
        ASSERT_NE(card, ofY);
      }();
      a.close();
      c.close();
      EXPECT_EQ(a.open("qx9713k_qx9713k"), 0);
      EXPECT_EQ(c.open("qx9713k_qx9713k"), 0);
      return card;
    };
    const Snapshot alone = run(false);
    EXPECT_EQ(run(true), alone) << "C's apply was skipped as what the card holds";
  }
}

// The other way: a compile's apply its list took in is the list's only, so what a component keeps
// of what it applied stays the hardware's, and a direct client's request of the compile's value
// after it is written, not skipped as applied.
TEST_F(ListOrders, ACompilesApplyItsListTookInIsNotTheHardwares) {
  const Family table[] = {
      adcFamily("ADC full scale, acquisition list", &kAcquisitionList),
      synthFamily("calibration synthesizer, generation list", &kGenerationList),
  };
  for (const Family &k : table) {
    SCOPED_TRACE(k.family);
    [&] {
      ASSERT_EQ(k.send(c, 2), 0);
      const uint64_t two = k.read();
      ASSERT_EQ(k.send(c, 1), 0);
      const uint64_t one = k.read();
      ASSERT_NE(one, two);
      ASSERT_EQ(open(*k.list), 0);
      ASSERT_EQ(step(0), 0);
      ASSERT_EQ(k.send(a, 2), 0);
      ASSERT_EQ(k.read(), one) << "the compile's apply reached the card";
      ASSERT_EQ(k.send(c, 2), 0);
      EXPECT_EQ(k.read(), two) << "C's request was skipped as what the compile applied";
      EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
    }();
    reopenBoth();
  }
}

// A reset of the device while a compile is open (its request the last) works in the hardware's place:
// a direct client's gain request after it leaves the DAC as it would without the compile.
TEST_F(ListOrders, AResetWithACompileOpenLeavesTheDirectClientsWritesAsWithoutIt) {
  auto dacRegister = [this] {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    return board->converters().dacRegister(3);
  };
  auto run = [&](const std::vector<uint32_t> *list) {
    EXPECT_EQ(dacGain(c, 5), 0);
    EXPECT_EQ(basecardMessage(c, 1, 8, 1), 0);
    if (list != nullptr) {
      EXPECT_EQ(open(*list), 0);
      EXPECT_EQ(step(0), 0);
      EXPECT_EQ(dacGain(a, 10), 0);
      EXPECT_EQ(basecardMessage(a, 1, 8, 1), 0);
    }
    EXPECT_EQ(send<ops::rfplat_resetDevice>(c, {0}), 0);
    a.close();
    c.close();
    EXPECT_EQ(a.open("qx9713k_qx9713k"), 0);
    EXPECT_EQ(c.open("qx9713k_qx9713k"), 0);
    EXPECT_EQ(dacGain(c, 5), 0);
    EXPECT_EQ(basecardMessage(c, 1, 8, 1), 0);
    const uint64_t word = dacRegister();
    // The next case starts from the DAC's default.
    EXPECT_EQ(dacGain(c, 15), 0);
    EXPECT_EQ(basecardMessage(c, 1, 8, 1), 0);
    return word;
  };
  const uint64_t alone = run(nullptr);
  for (const std::vector<uint32_t> *list : {&kGenerationList, &kAcquisitionList}) {
    SCOPED_TRACE(list == &kGenerationList ? "generation list" : "acquisition list");
    EXPECT_EQ(run(list), alone) << "the reset worked on the compile's values";
  }
}

// 7. A compile's own step writes what differs from its list's previous step, whatever request
// another client sends between its steps: the DAC's coarse gain 5 in the hardware, A's step 0 sets
// 10 and step 1 sets 5 again.
TEST_F(ListOrders, ACompilesStepKeepsItsWriteWhateverComesBetweenItsSteps) {
  auto program = [&](bool requestBetween) {
    EXPECT_EQ(dacGain(c, 5), 0);
    EXPECT_EQ(basecardMessage(c, 1, 8, 6), 0);
    EXPECT_EQ(basecardMessage(c, 1, 8, 1), 0);
    EXPECT_EQ(open(kGenerationList), 0);
    EXPECT_EQ(step(0), 0);
    EXPECT_EQ(dacGain(a, 10), 0);
    EXPECT_EQ(basecardMessage(a, 1, 8, 1), 0);
    if (requestBetween) {
      EXPECT_EQ(dacGain(c, 7), 0);
    }
    EXPECT_EQ(step(1), 0);
    EXPECT_EQ(dacGain(a, 5), 0);
    EXPECT_EQ(basecardMessage(a, 1, 8, 6), 0);
    EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
    const std::vector<uint64_t> words = fetch(a);
    a.close();
    EXPECT_EQ(a.open("qx9713k_qx9713k"), 0);
    return listdevice::instructionsOf(words).size();
  };
  const size_t alone = program(false);
  EXPECT_GE(alone, 2u);
  EXPECT_EQ(program(true), alone) << "a step's write was left out of A's list";
}


} // namespace listorders

namespace listorders {

// Whether the kernel can wait for a settling timer answers, for the compiling client, what its wait
// does: true only for the instance whose timers its list reaches (the wait compiles), false for the
// other engine's (the wait is refused). A client that does not compile is told false for both.
TEST_F(ListOrders, TheKernelWaitQueryAgreesWithTheCompiledWait) {
  struct Case {
    const char *name;
    const std::vector<uint32_t> *list;
    uint32_t reachedInstance;
  };
  const Case cases[] = {
      {"generation list", &kGenerationList, 1},
      {"acquisition list", &kAcquisitionList, 0},
  };
  const auto query = [this](File &f, uint32_t instance) {
    ops::IQConfigV1_shouldWaitUntilSettledInKernel::Response wait{};
    EXPECT_EQ(send<ops::IQConfigV1_shouldWaitUntilSettledInKernel>(f, {.subsystem = instance, .timer = 0, .status = 0}, wait), 0);
    return wait.waitInKernel != 0;
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    [&] {
      ASSERT_EQ(open(*k.list), 0);
      ASSERT_EQ(step(0), 0);
      for (uint32_t instance : {0u, 1u}) {
        SCOPED_TRACE("instance " + std::to_string(instance));
        const bool reached = instance == k.reachedInstance;
        EXPECT_EQ(query(a, instance), reached);
        EXPECT_EQ(send<ops::IQConfigV1_waitUntilSettled>(a, {instance, 0, 10, 0, 0}), reached ? 0 : kOutsideTheList);
        EXPECT_FALSE(query(c, instance));
        EXPECT_EQ(send<ops::IQConfigV1_waitUntilSettled>(c, {instance, 0, 10, 0, 0}), kOutsideTheList);
      }
      EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
    }();
    reopenBoth();
  }
}

// A request that writes and then reads back what a list cannot read (a power-good or chip read with
// no poll armed) is refused in a compile that takes those reads in, and leaves the list empty: no
// write of a refused request plays. Elsewhere it answers as a direct request, its writes reaching
// the card.
TEST_F(ListOrders, ARequestThatMustReadWhatItsListCannotLeavesTheListEmpty) {
  constexpr int32_t kReadInCompile = -1074100383;
  const auto synthOn = [this](File &f) {
    const int32_t code = synthConfigure(f, 1, 2, 1);
    return code != 0 ? code : synthProgram(f);
  };
  const std::function<int32_t(File &)> nothing = [](File &) { return 0; };
  // C runs an empty list of its own on the engine and aborts it: the card's common-mode registers
  // are no longer known to be what was written.
  const auto listEnded = [this](const std::vector<uint32_t> &list) {
    return std::function<int32_t(File &)>([this, &list](File &f) {
      int32_t code = bindList(f, list);
      if (code == 0) code = send<ops::listmode_startCommitSnooping>(f, {0});
      if (code == 0) code = send<ops::listmode_setListStepUnderCompile>(f, {0, 0});
      if (code == 0) code = send<ops::listmode_stopCommitSnooping>(f, {0});
      if (code == 0) code = send<ops::listmode_initiate>(f, {0});
      if (code == 0) code = send<ops::listmode_abort>(f, {0});
      return code;
    });
  };
  struct Case {
    const char *name;
    const std::vector<uint32_t> *list;
    std::function<int32_t(File &)> before; // C's, direct
    uint32_t subsystem, id, type;
    int32_t answer;
  };
  const Case cases[] = {
      {"synthesizer reset, generation list", &kGenerationList, synthOn, 0, 259, 8, kReadInCompile},
      {"synthesizer reset, acquisition list", &kAcquisitionList, synthOn, 0, 259, 8, 0},
      {"differential meter 267 start, acquisition list", &kAcquisitionList, nothing, 0, 267, 2, kReadInCompile},
      {"common mode reset, generation list", &kGenerationList, nothing, 1, 261, 8, kReadInCompile},
      {"common mode reset, acquisition list", &kAcquisitionList, nothing, 0, 261, 8, kReadInCompile},
      {"common mode apply after a list ended, generation list", &kGenerationList, listEnded(kGenerationList), 1, 261, 1,
       kReadInCompile},
      {"common mode apply after a list ended, acquisition list", &kAcquisitionList, listEnded(kAcquisitionList), 0, 261,
       1, kReadInCompile},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    [&] {
      ASSERT_EQ(k.before(c), 0);
      const uint64_t r0 = synthR0(), r5 = synthR0(5);
      ASSERT_EQ(open(*k.list), 0);
      ASSERT_EQ(step(0), 0);
      EXPECT_EQ(iqMessage(a, k.subsystem, k.id, k.type), k.answer);
      EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
      if (k.answer != 0) {
        EXPECT_EQ(synthR0(), r0);
        EXPECT_EQ(synthR0(5), r5);
        EXPECT_TRUE(listdevice::instructionsOf(fetch(a)).empty()) << "the refused request left an instruction";
      }
    }();
    EXPECT_EQ(send<ops::rfplat_resetDevice>(a, {0}), 0);
    reopenBoth();
  }
}

} // namespace listorders

namespace listorders {

// A message naming several components is refused whole: a good component named before the refused
// one (or before an id that names nothing) leaves no write in the list, and the card stays as it
// was. Two good components in one message still both compile.
TEST_F(ListOrders, AMessageNamingSeveralComponentsIsRefusedWhole) {
  constexpr int32_t kReadInCompile = -1074100383;
  const std::function<int32_t(File &)> nothing = [](File &) { return 0; };
  const auto synthOn = [this](File &f) {
    const int32_t code = synthConfigure(f, 1, 2, 1);
    return code != 0 ? code : synthProgram(f);
  };
  const auto listEnded = [this](const std::vector<uint32_t> &list) {
    return std::function<int32_t(File &)>([this, &list](File &f) {
      int32_t code = bindList(f, list);
      if (code == 0) code = send<ops::listmode_startCommitSnooping>(f, {0});
      if (code == 0) code = send<ops::listmode_setListStepUnderCompile>(f, {0, 0});
      if (code == 0) code = send<ops::listmode_stopCommitSnooping>(f, {0});
      if (code == 0) code = send<ops::listmode_initiate>(f, {0});
      if (code == 0) code = send<ops::listmode_abort>(f, {0});
      return code;
    });
  };
  // Both cards' routing, vcom words and common-mode DAC, and the synthesizer's registers.
  const auto card = [this] {
    std::vector<uint32_t> w{cardWord(kOutRoutingBar), cardWord(0x2C300), static_cast<uint32_t>(synthR0()),
                            static_cast<uint32_t>(synthR0(5))};
    for (uint32_t base : {0x2C000u, 0x30000u})
      for (uint32_t off : {0x104u, 0x108u, 0x10Cu, 0x110u, 0x380u}) w.push_back(cardWord(base + off));
    return w;
  };
  const auto message = [this](File &f, uint32_t sub, std::vector<uint32_t> ids, uint32_t type) {
    return send<ops::IQConfigV1_sendMessage>(
        f, {sub, qxtest::callerAddress(ids.data()), static_cast<uint32_t>(ids.size()), type, 0});
  };
  // The single-ended meter's stored input: 99 has no selection code, so its configure refuses.
  const std::function<int32_t(File &)> meterInput99 = [this](File &f) { return iqSwitch(f, {0x400, 0, 0}, 99); };
  // The same for the differential meter of the other subsystem.
  const std::function<int32_t(File &)> differentialInput99 = [this](File &f) {
    return iqSwitch(f, {0x400, 10, 0}, 99);
  };
  // A synthesizer configuration that enables its output: its programming settles on the timers.
  const std::function<int32_t(File &)> synthEnabled = [this](File &f) { return synthConfigure(f, 2, 2, 1); };
  struct Case {
    const char *name;
    const std::vector<uint32_t> *list; // null: the message is C's, outside a compile
    std::function<int32_t(File &)> before; // C's, direct
    uint32_t subsystem;
    std::vector<uint32_t> ids;
    uint32_t type;
    int32_t answer;
    std::function<int32_t(File &)> staged = nullptr; // the sender's, just before the message
  };
  const Case cases[] = {
      {"switch and common mode apply after a list ended, generation list", &kGenerationList,
       listEnded(kGenerationList), 1, {256, 261}, 1, kReadInCompile},
      {"switches and common mode apply after a list ended, acquisition list", &kAcquisitionList,
       listEnded(kAcquisitionList), 0, {256, 261}, 1, kReadInCompile},
      {"switches and synthesizer reset, generation list", &kGenerationList, synthOn, 0, {256, 259}, 8,
       kReadInCompile},
      {"switch apply and an id that names nothing", &kGenerationList, nothing, 1, {256, 300}, 1,
       -52006},
      {"switch apply and a meter configure of an input without a code, generation list", &kGenerationList, nothing,
       0, {256, 266}, 1, -52006, meterInput99},
      {"switch apply and a meter configure of an input without a code, acquisition list", &kAcquisitionList,
       nothing, 0, {256, 266}, 1, -52006, meterInput99},
      {"switch apply and a meter configure of an input without a code, outside a compile", nullptr, nothing, 0,
       {256, 266}, 1, -52006, meterInput99},
      {"switch apply and a differential meter configure of an input without a code, generation list",
       &kGenerationList, nothing, 1, {256, 268}, 1, -52006, differentialInput99},
      {"switch apply and a differential meter configure of an input without a code, outside a compile", nullptr,
       nothing, 1, {256, 268}, 1, -52006, differentialInput99},
      {"switch apply and an enabled synthesizer's programming, generation list", &kGenerationList, nothing, 0,
       {256, 259}, 1, kOutsideTheList, synthEnabled},
      {"single-ended meter start and the differential one's, acquisition list", &kAcquisitionList, nothing, 0,
       {266, 267}, 2, kReadInCompile},
      {"switches and single-ended meter reset, generation list", &kGenerationList, nothing, 0, {256, 266}, 8,
       kReadInCompile},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    [&] {
      ASSERT_EQ(k.before(c), 0);
      File &sender = k.list != nullptr ? a : c;
      if (k.list != nullptr) {
        ASSERT_EQ(open(*k.list), 0);
        ASSERT_EQ(step(0), 0);
      }
      if (k.staged) {
        ASSERT_EQ(k.staged(sender), 0);
      }
      // A routing that differs from the card's, so the good component's apply has a write to make.
      ASSERT_EQ(iqSwitch(sender, {0x80, static_cast<uint8_t>(k.subsystem == 1 ? 1 : 0), 0}, k.subsystem == 1 ? 83u : 50u), 0);
      const std::vector<uint32_t> before = card();
      EXPECT_EQ(message(sender, k.subsystem, k.ids, k.type), k.answer);
      EXPECT_EQ(card(), before) << "the refused message changed the card";
      if (k.list == nullptr) return;
      EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
      EXPECT_EQ(card(), before) << "the refused message changed the card";
      EXPECT_TRUE(listdevice::instructionsOf(fetch(a)).empty()) << "the refused message left an instruction";
    }();
    EXPECT_EQ(send<ops::rfplat_resetDevice>(a, {0}), 0);
    reopenBoth();
  }

  // Two good components: the list holds the writes of each, as when each is sent alone.
  std::vector<size_t> counts;
  for (const std::vector<uint32_t> &ids : {std::vector<uint32_t>{256}, {261}, {256, 261}}) {
    [&] {
      ASSERT_EQ(open(kGenerationList), 0);
      ASSERT_EQ(step(0), 0);
      ASSERT_EQ(iqSwitch(a, {0x80, 1, 0}, 83), 0);
      const struct {
        ops::ComponentUID uid;
        uint32_t code;
      } dac{{0x201, 10, 0}, 0x4123};
      ASSERT_EQ(send<ops::IQConfigV1_setCommonMode>(a, {.settings = qxtest::callerAddress(&dac), .count = 1, .status = 0}), 0);
      EXPECT_EQ(message(a, 1, ids, 1), 0);
      EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
      counts.push_back(listdevice::instructionsOf(fetch(a)).size());
    }();
    EXPECT_EQ(send<ops::rfplat_resetDevice>(a, {0}), 0);
    reopenBoth();
  }
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_GT(counts[0], 0u);
  EXPECT_GT(counts[1], 0u);
  EXPECT_EQ(counts[2], counts[0] + counts[1]);
}

} // namespace listorders

namespace listorders {

// The same for a basecard message: the ADC's apply named before an id that names nothing does not
// reach the chip.
TEST_F(ListOrders, ABasecardMessageNamingSeveralComponentsIsRefusedWhole) {
  const uint64_t before = adcFullScale();
  ASSERT_EQ(adcRequest(c, 1700), 0);
  const uint32_t ids[2] = {7, 999};
  EXPECT_EQ(send<ops::BasecardConfigV1_sendMessage>(c, {0, qxtest::callerAddress(ids), 2, 1, 0}), -52006);
  EXPECT_EQ(adcFullScale(), before) << "the refused message reached the chip";
  // The ADC's apply alone still goes through.
  EXPECT_EQ(adcApply(c), 0);
  EXPECT_NE(adcFullScale(), before);
}

// A component that takes only some message types refuses the others before its first write, so a
// message of such a type is refused whole when a component that takes it is named first. Each
// first component alone still writes.
TEST_F(ListOrders, ABasecardMessageOfATypeOneComponentRefusesIsRefusedWhole) {
  constexpr int32_t kNotSupported = -52002;
  const std::function<uint64_t()> fullScale = [this] { return adcFullScale(); };
  const std::function<uint64_t()> dacWord = [this] {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    return board->converters().dacRegister(3);
  };
  const std::function<uint64_t()> lockLost = [this] {
    kalsim::activity::notify();
    return uint64_t{(board->basecardClock().clockingStatus() >> 8) & 1u};
  };
  const std::function<int32_t()> adcStaged = [this] { return adcRequest(c, 1700); };
  const std::function<int32_t()> gainStaged = [this] { return dacGain(c, 5); };
  const std::function<int32_t()> lockLoss = [this] {
    kalsim::activity::notify();
    board->basecardClock().loseFpgaLock();
    return 0;
  };
  struct Case {
    const char *name;
    uint32_t selector;
    std::vector<uint32_t> ids;
    uint32_t type;
    std::function<int32_t()> prepare;
    std::function<uint64_t()> read;
  };
  const Case cases[] = {
      {"ADC apply, then the DAC (rearm only)", 0, {7, 5}, 1, adcStaged, fullScale},
      {"DAC gain lowered, then a reference output (commit only)", 1, {8, 1}, 6, gainStaged, dacWord},
      {"DAC gain lowered, then the basecard clock", 1, {8, 0}, 6, gainStaged, dacWord},
      {"clock's lock-lost cleared, then the DAC gain (applies only)", 1, {0, 8}, 7, lockLoss, lockLost},
      {"clock's lock-lost cleared, then a reference output", 0, {0, 1}, 7, lockLoss, lockLost},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    [&] {
      ASSERT_EQ(k.prepare(), 0);
      const uint64_t before = k.read();
      EXPECT_EQ(send<ops::BasecardConfigV1_sendMessage>(
                    c, {k.selector, qxtest::callerAddress(k.ids.data()), static_cast<uint32_t>(k.ids.size()), k.type,
                        0}),
                kNotSupported);
      EXPECT_EQ(k.read(), before) << "the refused message wrote";
      EXPECT_EQ(basecardMessage(c, k.selector, k.ids[0], k.type), 0);
      EXPECT_NE(k.read(), before) << "the first component alone wrote nothing: the case shows nothing";
    }();
    EXPECT_EQ(send<ops::rfplat_resetDevice>(a, {0}), 0);
    reopenBoth();
  }
  // Inside a compile the gain's write would go into the list or to the DAC: neither happens.
  for (const std::vector<uint32_t> *list : {&kGenerationList, &kAcquisitionList}) {
    SCOPED_TRACE(list == &kGenerationList ? "generation list" : "acquisition list");
    [&] {
      ASSERT_EQ(open(*list), 0);
      ASSERT_EQ(step(0), 0);
      ASSERT_EQ(dacGain(a, 5), 0);
      const uint64_t before = dacWord();
      const uint32_t ids[] = {8, 1};
      EXPECT_EQ(send<ops::BasecardConfigV1_sendMessage>(a, {1, qxtest::callerAddress(ids), 2, 6, 0}), kNotSupported);
      EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
      EXPECT_EQ(dacWord(), before) << "the refused message wrote the DAC";
      EXPECT_TRUE(listdevice::instructionsOf(fetch(a)).empty()) << "the refused message left an instruction";
    }();
    EXPECT_EQ(send<ops::rfplat_resetDevice>(a, {0}), 0);
    reopenBoth();
  }
}

} // namespace listorders

namespace listorders {

// The clock's commit refuses deployed settings it cannot program before its first write (a deploy
// takes any): a message naming the ADC's apply before it leaves the chip and the list as they were,
// and answers what the commit alone answers.
TEST_F(ListOrders, ABasecardMessageWhoseClockCannotTakeItsSettingsIsRefusedWhole) {
  struct Settings {
    uint32_t source;
    int32_t calDac;
    uint32_t freq;
  };
  struct Case {
    const char *name;
    Settings settings;
    const std::vector<uint32_t> *list; // null: outside a compile
  };
  const Case cases[] = {
      {"RefIn at 50 MHz", {1, 0, 50000000}, nullptr},
      {"the second RefIn", {3, 0, 10000000}, nullptr},
      {"PXI master", {4, 0, 0}, nullptr},
      {"a DAC code of 13 bits", {0, 0x1000, 0}, nullptr},
      {"RefIn at 50 MHz, generation list", {1, 0, 50000000}, &kGenerationList},
      {"RefIn at 50 MHz, acquisition list", {1, 0, 50000000}, &kAcquisitionList},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    [&] {
      File &f = k.list != nullptr ? a : c;
      const char text[] = "clock";
      ops::reservation_setDescriptor::Response described{};
      ASSERT_EQ(send<ops::reservation_setDescriptor>(f, {qxtest::callerAddress(text), sizeof text - 1, 0}, described),
                0);
      ops::reservation_getReservationClientID::Response id{};
      ASSERT_EQ(send<ops::reservation_getReservationClientID>(f, {0, 0}, id), 0);
      const std::string name = "Reference Clock Source";
      ops::reservation_findReservationPolicyID::Response policy{};
      ASSERT_EQ(send<ops::reservation_findReservationPolicyID>(
                    f, {qxtest::callerAddress(name.data()), static_cast<uint32_t>(name.size()), 0, 0}, policy),
                0);
      ASSERT_EQ(send<ops::BasecardConfigV1_setReferenceClockSource>(
                    f, {0, id.clientId, qxtest::callerAddress(&k.settings), 0}),
                0);
      uint32_t results[1] = {};
      ops::reservation_reserve::Response reserved{};
      ASSERT_EQ(send<ops::reservation_reserve>(
                    f, {1, qxtest::callerAddress(&policy.policyId), qxtest::callerAddress(results), {}, 0}, reserved),
                0);
      if (k.list != nullptr) {
        ASSERT_EQ(open(*k.list), 0);
        ASSERT_EQ(step(0), 0);
      }
      const int32_t alone = basecardMessage(f, 0, 0, 1);
      EXPECT_NE(alone, 0);
      const uint64_t before = adcFullScale();
      ASSERT_EQ(adcRequest(f, before == 15 ? 1300 : 1700), 0); // a full scale the chip does not hold
      const uint32_t ids[] = {7, 0};
      const int32_t code = send<ops::BasecardConfigV1_sendMessage>(f, {0, qxtest::callerAddress(ids), 2, 1, 0});
      EXPECT_EQ(code, alone);
      EXPECT_EQ(adcFullScale(), before) << "answer " << code << ": the ADC apply reached the chip";
      if (k.list != nullptr) {
        EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
        EXPECT_TRUE(listdevice::instructionsOf(fetch(a)).empty()) << "the refused message left an instruction";
      }
    }();
    EXPECT_EQ(send<ops::rfplat_resetDevice>(a, {0}), 0);
    reopenBoth();
  }
}

} // namespace listorders

namespace listorders {

// The DAC gain settles after its write: with a settle time taught, an apply inside a compile whose
// list cannot reach the basecard's settling timers is refused before it writes (the generation
// list's apply goes ahead).
TEST_F(ListOrders, ADacGainApplyWhoseSettleItsListCannotReachWritesNothing) {
  const auto dacWord = [this] {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    return board->converters().dacRegister(3);
  };
  for (const std::vector<uint32_t> *list : {&kGenerationList, &kAcquisitionList}) {
    SCOPED_TRACE(list == &kGenerationList ? "generation list" : "acquisition list");
    [&] {
      struct {
        uint32_t time0, time1;
        ops::ComponentUID uid;
      } pair{100, 100, kDacGainUid};
      ASSERT_EQ(send<ops::BasecardConfigV1_setSettlingAfterIO>(c, {qxtest::callerAddress(&pair), 1, 0}), 0);
      ASSERT_EQ(dacGain(c, 3), 0);
      EXPECT_EQ(basecardMessage(c, 1, 8, 6), 0);
      const uint64_t before = dacWord();
      ASSERT_EQ(open(*list), 0);
      ASSERT_EQ(step(0), 0);
      ASSERT_EQ(dacGain(a, 10), 0);
      const int32_t code = basecardMessage(a, 1, 8, 1);
      EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
      const auto got = listdevice::instructionsOf(fetch(a));
      if (list == &kGenerationList) {
        EXPECT_EQ(code, 0);
        EXPECT_FALSE(got.empty());
      } else {
        EXPECT_EQ(code, -52002);
        EXPECT_EQ(dacWord(), before) << "refused, yet the DAC changed";
        EXPECT_TRUE(got.empty()) << "refused, yet the list holds the write";
      }
    }();
    EXPECT_EQ(send<ops::rfplat_resetDevice>(a, {0}), 0);
    reopenBoth();
  }
}

} // namespace listorders

namespace listorders {

// A change of reference the clock can program relocks the DAC, which reads its chip: inside a
// generation-list compile (whose list takes the DAC's reads in) the commit is refused before its
// first write, alone or after the ADC's apply in one message, also where the card holds the settings
// already. Inside an acquisition-list compile
// nothing of it goes into the list, and it is served on the card as outside a compile.
TEST_F(ListOrders, AClockCommitWhoseRelockItsListCannotReadWritesNothing) {
  constexpr int32_t kReadInCompile = -1074100383;
  struct Settings {
    uint32_t source;
    int32_t calDac;
    uint32_t freq;
  };
  struct Case {
    const char *name;
    Settings settings;
    const std::vector<uint32_t> *list;
    std::vector<uint32_t> ids;
    int32_t answer;
    bool committedBefore = false; // the same settings committed outside the compile first
  };
  const Case cases[] = {
      {"RefIn 10 MHz alone, generation list", {1, 0, 10000000}, &kGenerationList, {0}, kReadInCompile},
      {"RefIn 10 MHz after the ADC apply, generation list", {1, 0, 10000000}, &kGenerationList, {7, 0},
       kReadInCompile},
      {"RefIn 100 MHz before the ADC apply, generation list", {1, 0, 100000000}, &kGenerationList, {0, 7},
       kReadInCompile},
      {"onboard DAC code 0x800 after the ADC apply, generation list", {0, 0x800, 0}, &kGenerationList, {7, 0},
       kReadInCompile},
      {"RefIn 10 MHz alone, acquisition list", {1, 0, 10000000}, &kAcquisitionList, {0}, 0},
      // What the card holds already: a program relies on nothing it did not write itself, so the
      // commit still needs the relock's read, and is refused alike.
      {"RefIn 10 MHz committed before, generation list", {1, 0, 10000000}, &kGenerationList, {0}, kReadInCompile,
       true},
  };
  const auto cardWrites = [this] {
    kalsim::activity::notify();
    return board->writeCounts().total();
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    [&] {
      const char text[] = "clock";
      ops::reservation_setDescriptor::Response described{};
      ASSERT_EQ(send<ops::reservation_setDescriptor>(a, {qxtest::callerAddress(text), sizeof text - 1, 0}, described),
                0);
      ops::reservation_getReservationClientID::Response id{};
      ASSERT_EQ(send<ops::reservation_getReservationClientID>(a, {0, 0}, id), 0);
      const std::string name = "Reference Clock Source";
      ops::reservation_findReservationPolicyID::Response policy{};
      ASSERT_EQ(send<ops::reservation_findReservationPolicyID>(
                    a, {qxtest::callerAddress(name.data()), static_cast<uint32_t>(name.size()), 0, 0}, policy),
                0);
      ASSERT_EQ(send<ops::BasecardConfigV1_setReferenceClockSource>(
                    a, {0, id.clientId, qxtest::callerAddress(&k.settings), 0}),
                0);
      // 1 where the settings the client deployed are committed.
      const auto committed = [&] {
        uint32_t results[1] = {7};
        ops::reservation_reserve::Response reserved{};
        EXPECT_EQ(send<ops::reservation_reserve>(
                      a, {1, qxtest::callerAddress(&policy.policyId), qxtest::callerAddress(results), {}, 0}, reserved),
                  0);
        return results[0];
      };
      committed();
      if (k.committedBefore) {
        const uint32_t clock[] = {0};
        ASSERT_EQ(send<ops::BasecardConfigV1_sendMessage>(a, {0, qxtest::callerAddress(clock), 1, 1, 0}), 0);
        ASSERT_EQ(committed(), 1u);
      }
      const uint64_t fullScale = adcFullScale();
      ASSERT_EQ(adcRequest(a, fullScale == 15 ? 1300 : 1700), 0); // a full scale the chip does not hold
      ASSERT_EQ(open(*k.list), 0);
      ASSERT_EQ(step(0), 0);
      const uint64_t before = cardWrites();
      EXPECT_EQ(send<ops::BasecardConfigV1_sendMessage>(
                    a, {0, qxtest::callerAddress(k.ids.data()), static_cast<uint32_t>(k.ids.size()), 1, 0}),
                k.answer);
      EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
      if (k.answer != 0) {
        EXPECT_EQ(cardWrites(), before) << "the refused commit wrote the card";
        EXPECT_EQ(adcFullScale(), fullScale) << "the ADC apply reached the chip";
        EXPECT_TRUE(listdevice::instructionsOf(fetch(a)).empty()) << "the refused message left an instruction";
        // A refused commit marks the settings uncommitted, as any commit the clock refuses.
        EXPECT_EQ(committed(), 0u);
      } else {
        if (k.committedBefore) {
          EXPECT_EQ(cardWrites(), before);
        } else {
          EXPECT_GT(cardWrites(), before);
        }
        EXPECT_TRUE(listdevice::instructionsOf(fetch(a)).empty());
        EXPECT_EQ(committed(), 1u);
      }
    }();
    EXPECT_EQ(send<ops::rfplat_resetDevice>(a, {0}), 0);
    reopenBoth();
  }
}

} // namespace listorders
