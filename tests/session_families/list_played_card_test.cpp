// An acquisition list of the ADC chip's and the IQ input cards' accesses, played on the board's list
// engine: its writes go through the acquisition engine's baseband and front-end buses to the chip and
// the cards, and leave them as the same requests sent directly do.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kalsim/kalsim.h"
#include "session_families/list_device.h"

namespace listplayedcard {

namespace ops = nQX9713K000::nRequests;
using File = kalsim::user::File;
using listdevice::kAcq;
using listdevice::kAcquisitionList;

const std::vector<uint32_t> kAdcBaseband = listdevice::callerPath({{2401, 0}, {1699, 0}, {1701, 0}});
// The receive daughter-card endpoint's cards: the IQ input card and the external-calibration card.
constexpr uint32_t kReceiveCards = 0x1C000;
constexpr uint32_t kReceiveCardsEnd = 0x20000;
constexpr uint32_t kRegisterWindow = 0x10000;
// The ADC chip's registers the offset and the FIR filter write.
constexpr uint32_t kChipRegisters = 0x1000;

ops::Number number(int64_t raw, uint8_t isSigned, uint8_t word, int16_t integer) {
  ops::Number n{};
  n.raw = raw;
  n.format = {isSigned, word, integer};
  return n;
}

// What the card holds: the chip's registers (with the ADC window's field W under kWindow) and the
// receive cards' words, as a read request of their endpoint answers them.
constexpr uint32_t kWindow = 0xFFFFFFFF;
using Words = std::map<uint32_t, uint32_t>;
struct Card {
  Words chip;
  Words cards;
};

// The first few places where two snapshots differ ("" where none does).
std::string differences(const Words& first, const Words& second) {
  std::string found;
  int shown = 0;
  for (const auto& [at, value] : first) {
    const uint32_t other = second.at(at);
    if (value == other || shown++ == 8) continue;
    char text[64];
    std::snprintf(text, sizeof text, " %#x: %#x / %#x;", at, value, other);
    found += text;
  }
  return found;
}

// One request family the list takes in: its binding, and a deploy and apply of one of two values.
struct Family {
  const char* name;
  std::function<int32_t(File&)> bind;
  std::function<int32_t(File&, int)> apply;
};

class ListPlayedCard : public listdevice::ListDeviceTest {
protected:
  Card card() {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    Card held;
    for (uint32_t r = 0; r < kChipRegisters; ++r) held.chip[r] = board->converters().adcRegister(r);
    held.chip[kWindow] = board->converters().adcWindow();
    for (uint32_t bus = kReceiveCards; bus < kReceiveCardsEnd; bus += 4) {
      uint32_t word = 0;
      if (!board->iqCards().answer(bus, word)) std::memcpy(&word, board->pci().bar0() + kRegisterWindow + bus, sizeof word);
      held.cards[bus] = word;
    }
    return held;
  }

  int32_t iqSetting(File& on, uint32_t instance, uint32_t message, const void* setting,
                    int32_t (ListPlayedCard::*set)(File&, const void*)) {
    const int32_t code = (this->*set)(on, setting);
    return code != 0 ? code : send<ops::IQConfigV1_sendMessage>(on, {instance, qxtest::callerAddress(&message), 1, 1, 0});
  }
  int32_t setSwitches(File& on, const void* setting) {
    return send<ops::IQConfigV1_setSwitches>(on, {qxtest::callerAddress(setting), 1, 0});
  }
  int32_t setSignaling(File& on, const void* setting) {
    return send<ops::IQConfigV1_setSignalingMode>(on, {qxtest::callerAddress(setting), 0});
  }

  std::vector<Family> families() {
    const auto bindBaseband = [this](auto op) {
      return [this, op](File& f) {
        return send<decltype(op)>(f, {qxtest::callerAddress(kAdcBaseband.data()),
                                      static_cast<uint32_t>(kAdcBaseband.size()), 0});
      };
    };
    const auto none = [](File&) { return 0; };
    struct Switch {
      uint32_t value;
      ops::ComponentUID uid;
    };
    return {
        {"ADC digital offset", bindBaseband(ops::digitaloffset_setSessionContext{}),
         [this](File& f, int v) {
           const int32_t code = send<ops::digitaloffset_deployOffsetSettings>(
               f, {0, number(24 + 3 * v, 1, 10, -3), number(-19 - 3 * v, 1, 10, -3), 0});
           return code != 0 ? code : send<ops::digitaloffset_sendMessage>(f, {0, 1, 0});
         }},
        {"ADC FIR filter", bindBaseband(ops::equalizer_setSessionContext{}),
         [this](File& f, int v) {
           // 4 sets of 24 taps in the filter's 16-bit format.
           std::vector<ops::Number> taps(96);
           for (size_t i = 0; i < taps.size(); ++i) taps[i] = number(static_cast<int64_t>(100 * v + 3 * i + 1), 1, 16, 1);
           const int32_t code = send<ops::equalizer_deploySettings>(
               f, {0, 96, qxtest::callerAddress(taps.data()), number(0x4000, 1, 16, 1), 0});
           return code != 0 ? code : send<ops::equalizer_sendMessage>(f, {0, 0, 0});
         }},
        {"IQ input switches", none,
         [this](File& f, int v) {
           const Switch setting{v != 0 ? 50u : 49u, {0x80, 0, 0}};
           return iqSetting(f, 0, 256, &setting, &ListPlayedCard::setSwitches);
         }},
        {"IQ cross switch", none,
         [this](File& f, int v) {
           const Switch setting{v != 0 ? 114u : 113u, {0x80, 30, 0}};
           return iqSetting(f, 0, 265, &setting, &ListPlayedCard::setSwitches);
         }},
        {"IQ input signaling", none,
         [this](File& f, int v) {
           struct __attribute__((packed)) {
             ops::ComponentUID uid;
             uint8_t mode;
           } setting{{0x80, 10, 0}, static_cast<uint8_t>(v)};
           return iqSetting(f, 0, 264, &setting, &ListPlayedCard::setSignaling);
         }},
    };
  }
};

// B puts the first values on the card directly; A compiles the second ones, the ADC's at step 0
// and the IQ cards' at step 1, which reaches nothing. The list played on the acquisition engine
// changes both the chip and the cards, and leaves them as B's direct requests of the second values
// do afterwards (from B's own records, which the list did not touch, so they write every register
// the two values set apart).
TEST_F(ListPlayedCard, AnAcquisitionListOfAdcAndIqCardAccessesPlaysOntoTheCard) {
  const std::vector<Family> all = families();
  File a;
  File b;
  ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(bindList(a, kAcquisitionList), 0);
  for (const Family& family : all) {
    SCOPED_TRACE(family.name);
    ASSERT_EQ(family.bind(a), 0);
    ASSERT_EQ(family.bind(b), 0);
    ASSERT_EQ(family.apply(b, 0), 0);
  }
  const Card before = card();

  ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
  for (const uint32_t step : {0u, 1u}) {
    ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {step, 0}), 0);
    for (size_t index = step == 0 ? 0 : 2; index < (step == 0 ? 2 : all.size()); ++index) {
      SCOPED_TRACE(all[index].name);
      ASSERT_EQ(all[index].apply(a, 1), 0);
    }
  }
  ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
  const std::vector<uint64_t> program = fetch(a);
  const Card compiled = card();
  ASSERT_EQ(differences(compiled.chip, before.chip), "") << "the compile reached the chip";
  ASSERT_EQ(differences(compiled.cards, before.cards), "") << "the compile reached the cards";

  board::fpga::ListEngine::RunResult run;
  {
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    run = board->fpga().listEngines().engine(kAcq)->run(program);
  }
  ASSERT_TRUE(run.ok) << run.error;
  const Card played = card();
  EXPECT_NE(differences(played.chip, before.chip), "") << "the list left the ADC chip as it was";
  EXPECT_NE(differences(played.cards, before.cards), "") << "the list left the IQ cards as they were";
  EXPECT_EQ(played.chip.at(kWindow), 0u) << "the list left the ADC window moved";

  for (const Family& family : all) {
    SCOPED_TRACE(family.name);
    ASSERT_EQ(family.apply(b, 1), 0);
  }
  const Card direct = card();
  EXPECT_EQ(differences(played.chip, direct.chip), "") << "the played list left the chip otherwise than the direct requests";
  EXPECT_EQ(differences(played.cards, direct.cards), "")
      << "the played list left the cards otherwise than the direct requests";
}

} // namespace listplayedcard
