// The DSP defaults on the simulated FPGA, through the engine resources over the board's tree: the
// values each block holds afterwards, the order the blocks are configured in, blocks that are
// missing or refuse their values, no engine resources, a caller's error, and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/fpga/dsp_blocks.h"
#include "device_core/dsp_initializer.h"
#include "engine_control/instruction_framework_resources.h"
#include "engine_resources/engine_rig.h"
#include "kalsim/kalsim.h"
#include "support/platform_fixture.h"

namespace {

using cbak::InstructionFrameworkResources;
using nQX9713K000::DspInitializer;
using nQXAPALS100::tStatus;

constexpr int64_t kObjectMissing = -1074098093;
constexpr int64_t kMemoryFull = -52000;
constexpr uint64_t kAcquisitionRateWord = 0x22DD7A99FB;
constexpr uint64_t kGenerationRateWord = 0x14C985F06F6A;
constexpr uint8_t kGen = ertest::kGen;
constexpr uint8_t kAcq = ertest::kAcq;

// The default filter, four runs of 32.
constexpr int32_t kCoefficients[128] = {
    -1, 3, -3, -3, -6, -12, -10, 24, 23, -32, 8518, -19311, 17608, -11599, 1291, 129098,
    1256, -11636, 17602, -19306, 8643, -84, -79, 60, 62, -53, -25, 58, -44, 16, -2, 0,
    -50, 226, -371, 240, -17, -782, 1698, -85, -1655, -95, 8924, -18110, 17813, -12063, 855, 127085,
    1458, -10289, 18132, -19770, 8253, -2416, 1409, 3517, -4043, 1059, 668, -1153, 1010, -448, 80, 0,
    10, -43, 44, 52, -114, 205, -347, -369, 833, 454, 21, -1880, 780, -925, -1957, 586,
    2502, 376, -2056, 1568, -331, 2147, -662, -3099, 2816, -564, -543, 887, -714, 284, -45, 0,
    -3, 13, -24, 18, 14, -42, -11, 67, 22, -72, 424, -1212, 1140, -942, -2908, -19,
    2881, 942, -1077, 1244, -353, -120, -78, 99, 61, -79, -22, 77, -62, 26, -4, 0,
};
constexpr uint64_t k18Bits = 0x3FFFF;
uint64_t raw18(int32_t value) { return static_cast<uint64_t>(static_cast<int64_t>(value)) & k18Bits; }

// Where the board keeps each block (subsystem, first register, registers): the engines' data-path
// registers and the DSP blocks, in the order the defaults configure them, then blocks they leave
// alone.
struct Block {
  const char* name;
  uint8_t subsystem;
  uint64_t base;
  uint64_t count;
};
constexpr Block kBlocks[] = {
    {"acq data path", kAcq, 0x0, 0x100},    {"acq offset", kAcq, 0x1140, 0x40},
    {"acq gain", kAcq, 0x1100, 0x40},       {"acq equalizer", kAcq, 0x1080, 0x40},
    {"acq shift", kAcq, 0x10C0, 0x40},      {"acq impairments", kAcq, 0x1180, 0x40},
    {"acq resampler", kAcq, 0x1000, 0x40},  {"gen data path", kGen, 0x0, 0x100},
    {"gen gain", kGen, 0x1000, 0x40},       {"gen resampler", kGen, 0x1100, 0x40},
    {"gen impairments", kGen, 0x1140, 0x40}, {"gen equalizer", kGen, 0x1080, 0x40},
    {"gen gain 1", kGen, 0x1180, 0x40},
    // Not configured.
    {"gen offset", kGen, 0x1040, 0x40},     {"gen shift", kGen, 0x10C0, 0x40},
    {"acq trigger", kAcq, 0x1040, 0x40},    {"acq calibration", kAcq, 0x1200, 0x80},
    {"gen calibration", kGen, 0x1200, 0x80},
};
constexpr size_t kConfigured = 13;

std::vector<std::string> allConfigured() {
  std::vector<std::string> names;
  for (size_t i = 0; i < kConfigured; ++i) names.push_back(kBlocks[i].name);
  return names;
}

// The blocks written to, in the order of their first write.
std::vector<std::string> blocksWritten(const std::vector<ertest::Op>& ops) {
  std::vector<std::string> names;
  for (const ertest::Op& op : ops) {
    if (!op.write) continue;
    const char* name = "elsewhere";
    for (const Block& b : kBlocks)
      if (op.subsystem == b.subsystem && op.address >= b.base && op.address < b.base + b.count) name = b.name;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

// The board with its equalizer models, the engine resources over it and an initializer.
struct Rig {
  explicit Rig(board::fpga::Element tree = board::fpga::defaultTree()) : engine(std::move(tree)), models(engine.engine) {
    holder = lmtest::makeDriver<InstructionFrameworkResources>(
        &engine.target, engine.root, &engine.readResources->getPollerStore(),
        engine.readResources->getStatusRegisterCheckPoolStore(), &engine.activities, false);
    engine.target.clear();
  }
  tStatus run(DspInitializer& initializer) {
    initializer.attachEngineResources(holder.get());
    tStatus status;
    initializer.initialize(kAcquisitionRateWord, kGenerationRateWord, status);
    return status;
  }
  uint64_t at(uint8_t subsystem, uint64_t address) { return engine.engine.peek(subsystem, address); }

  ertest::EngineRig engine;
  board::fpga::DspBlocks models;
  lmtest::DriverPtr<InstructionFrameworkResources> holder;
};

board::fpga::Element* elementAt(board::fpga::Element& tree, const std::vector<std::pair<uint16_t, uint8_t>>& path) {
  return const_cast<board::fpga::Element*>(board::fpga::findElement(tree, path));
}

void removeElement(board::fpga::Element& tree, std::vector<std::pair<uint16_t, uint8_t>> path) {
  const std::pair<uint16_t, uint8_t> last = path.back();
  path.pop_back();
  board::fpga::Element* parent = elementAt(tree, path);
  ASSERT_NE(parent, nullptr);
  const size_t removed = std::erase_if(parent->children, [&](const board::fpga::Element& e) {
    return e.uid == last.first && e.instance == last.second;
  });
  ASSERT_EQ(removed, 1u);
}

using DspInitializerTest = qxtest::VirtualTimeTest;

TEST_F(DspInitializerTest, HealthyBoardHoldsEveryDefault) {
  Rig rig;
  tStatus built;
  DspInitializer initializer(built);
  ASSERT_EQ(built.getCode(), 0);
  EXPECT_EQ(DspInitializer::kAcquisitionRateWord, kAcquisitionRateWord);
  EXPECT_EQ(DspInitializer::kGenerationRateWord, kGenerationRateWord);

  EXPECT_EQ(rig.run(initializer).getCode(), 0);
  const std::vector<ertest::Op> ops = rig.engine.ops();
  EXPECT_EQ(blocksWritten(ops), allConfigured());

  // Offset 0.75 and 0 in one word, the frequency shift exactly, both rate words.
  EXPECT_EQ(rig.at(kAcq, 0x1140), 0x18000u);
  EXPECT_EQ(rig.at(kAcq, 0x10C0), 0x199999999999u);
  EXPECT_EQ(rig.at(kAcq, 0x1003), kAcquisitionRateWord);
  EXPECT_EQ(rig.at(kGen, 0x1103), kGenerationRateWord);

  // The generation data path's initialisation bit: low, high, low.
  std::vector<uint64_t> pulse;
  for (const ertest::Op& op : ops)
    if (op.write && op.subsystem == kGen && op.address == 0x2C) pulse.push_back(op.data & 1);
  EXPECT_EQ(pulse, (std::vector<uint64_t>{0, 1, 0}));

  // Generation: four banks of 32, each one run of the table (the block takes a word's low 18 bits).
  std::vector<std::vector<uint64_t>> runs(4);
  for (size_t i = 0; i < 128; ++i) runs[i / 32].push_back(raw18(kCoefficients[i]));
  board::fpga::EqualizerModel* generation = rig.models.equalizer(kGen, 0x1080);
  ASSERT_NE(generation, nullptr);
  EXPECT_EQ(generation->loads(), 1u);
  std::vector<std::vector<uint64_t>> banks;
  for (const auto& [number, words] : generation->banks()) {
    banks.emplace_back();
    for (uint64_t word : words) banks.back().push_back(word & k18Bits);
  }
  std::sort(banks.begin(), banks.end());
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(banks, runs);
  EXPECT_EQ(generation->scalar(), 0u);

  // Acquisition: two sets of 64, coefficient i of each in one word (first set low).
  board::fpga::EqualizerModel* acquisition = rig.models.equalizer(kAcq, 0x1080);
  ASSERT_NE(acquisition, nullptr);
  EXPECT_EQ(acquisition->loads(), 1u);
  std::vector<uint64_t> pairs;
  for (size_t i = 0; i < 64; ++i) pairs.push_back(raw18(kCoefficients[i]) | raw18(kCoefficients[64 + i]) << 32);
  std::vector<uint64_t> words = acquisition->bank(0);
  std::sort(words.begin(), words.end());
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(words, pairs);
}

// A block that is missing from the tree, or refuses its value, is left out; every other block is
// configured in order and the caller sees success.
TEST_F(DspInitializerTest, MissingOrRefusingBlockDoesNotStopTheOthers) {
  using Tree = board::fpga::Element;
  const struct {
    const char* name;
    void (*change)(Tree&);
    std::vector<std::string> missing;
  } cases[] = {
      {"acquisition equalizer missing", [](Tree& t) { removeElement(t, {{2401, 0}, {1620, 0}, {1615, 0}}); },
       {"acq equalizer"}},
      {"acquisition offset missing", [](Tree& t) { removeElement(t, {{2401, 0}, {1620, 0}, {1614, 0}}); },
       {"acq offset"}},
      {"acquisition resampler missing", [](Tree& t) { removeElement(t, {{2401, 0}, {1620, 0}, {1610, 0}}); },
       {"acq resampler"}},
      {"second generation gain missing", [](Tree& t) { removeElement(t, {{2400, 0}, {1620, 0}, {1613, 1}}); },
       {"gen gain 1"}},
      {"acquisition DSP element missing", [](Tree& t) { removeElement(t, {{2401, 0}, {1620, 0}}); },
       {"acq offset", "acq gain", "acq equalizer", "acq shift", "acq impairments", "acq resampler"}},
      {"generation DSP element missing", [](Tree& t) { removeElement(t, {{2400, 0}, {1620, 0}}); },
       {"gen gain", "gen resampler", "gen impairments", "gen equalizer", "gen gain 1"}},
      {"acquisition equalizer of 64 coefficients",
       [](Tree& t) {
         // Four sets of 16 taps.
         elementAt(t, {{2401, 0}, {1620, 0}, {1615, 0}})->presets = {{0, 1 | (3 << 8)}, {1, 1 | (16 << 8)}, {4, 0}};
       },
       {"acq equalizer"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree = board::fpga::defaultTree();
    c.change(tree);
    Rig rig(std::move(tree));
    tStatus built;
    DspInitializer initializer(built);
    EXPECT_EQ(rig.run(initializer).getCode(), 0);
    std::vector<std::string> expected = allConfigured();
    std::erase_if(expected, [&](const std::string& n) {
      return std::find(c.missing.begin(), c.missing.end(), n) != c.missing.end();
    });
    EXPECT_EQ(blocksWritten(rig.engine.ops()), expected);
  }
}

TEST_F(DspInitializerTest, NoEngineResourcesOrCallersErrorTouchesNothing) {
  Rig rig;
  tStatus built;
  DspInitializer initializer(built);

  tStatus none;
  initializer.initialize(kAcquisitionRateWord, kGenerationRateWord, none);
  EXPECT_EQ(none.getCode(), kObjectMissing);

  // Detached again after an attachment.
  initializer.attachEngineResources(rig.holder.get());
  initializer.attachEngineResources(nullptr);
  tStatus detached;
  initializer.initialize(kAcquisitionRateWord, kGenerationRateWord, detached);
  EXPECT_EQ(detached.getCode(), kObjectMissing);

  initializer.attachEngineResources(rig.holder.get());
  tStatus failed;
  failed.setCode(-52005, "test", "test", 1);
  initializer.initialize(kAcquisitionRateWord, kGenerationRateWord, failed);
  EXPECT_EQ(failed.getCode(), -52005);
  EXPECT_TRUE(rig.engine.target.calls.empty());
}

// Each allocation of a run fails in turn: a block path that cannot be allocated ends the run with
// -52000 after the blocks before it; any other allocation failure stays within its block.
TEST_F(DspInitializerTest, AllocationFailuresDuringARun) {
  const uint64_t before = kalsim::heap::outstandingBlocks();
  uint64_t pathFailures = 0;
  size_t lastPrefix = 0;
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    bool hit = false;
    {
      Rig rig;
      tStatus built;
      DspInitializer initializer(built);
      initializer.attachEngineResources(rig.holder.get());
      kalsim::faults::clear(kalsim::FaultPoint::Allocation);
      kalsim::faults::failNth(kalsim::FaultPoint::Allocation, nth);
      tStatus status;
      initializer.initialize(kAcquisitionRateWord, kGenerationRateWord, status);
      hit = kalsim::faults::calls(kalsim::FaultPoint::Allocation) >= nth;
      kalsim::faults::clear(kalsim::FaultPoint::Allocation);
      const std::vector<std::string> written = blocksWritten(rig.engine.ops());
      const std::vector<std::string> all = allConfigured();
      if (status.getCode() == kMemoryFull) {
        // A prefix of the sequence, each failure one block further.
        ++pathFailures;
        ASSERT_LT(written.size(), all.size());
        EXPECT_TRUE(std::equal(written.begin(), written.end(), all.begin()));
        EXPECT_GT(written.size(), lastPrefix);
        lastPrefix = written.size();
      } else {
        EXPECT_EQ(status.getCode(), 0);
        // At most the one block whose session could not be made is left out.
        EXPECT_GE(written.size() + 1, all.size());
      }
    }
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), before);
    if (!hit) break;
  }
  // One path for each of the eleven blocks.
  EXPECT_EQ(pathFailures, 11u);
}

TEST_F(DspInitializerTest, CoefficientAllocationFailureLeavesTheEqualizersAlone) {
  Rig rig;
  kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 1);
  tStatus built;
  DspInitializer initializer(built);
  kalsim::faults::clear(kalsim::FaultPoint::Allocation);
  EXPECT_EQ(built.getCode(), kMemoryFull);
  EXPECT_EQ(initializer.getCoefficients().size(), 0u);

  // The equalizers refuse an empty filter; the rest is configured.
  EXPECT_EQ(rig.run(initializer).getCode(), 0);
  std::vector<std::string> expected = allConfigured();
  std::erase(expected, "acq equalizer");
  std::erase(expected, "gen equalizer");
  EXPECT_EQ(blocksWritten(rig.engine.ops()), expected);
}

} // namespace
