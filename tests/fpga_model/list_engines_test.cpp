// The FPGA's list engines as the board places them: one at every list-engine element of the tree,
// answering the element's registers with the capabilities the board is configured with, gone from
// the registers once the models go.
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "board/board.h"
#include "board/fpga/list_engine.h"

namespace {

using namespace board::fpga;

// The capability register's fields: supported bit 0, highest trigger bits 8-11, highest event bits
// 12-15, format version 16-23, oldest compatible version 24-31, tick factor 32-39.
constexpr uint64_t kDefaultCapabilities = 0x1 | (0xFull << 8) | (0xFull << 12) | (0x1ull << 16);

std::vector<std::pair<uint8_t, uint64_t>> placesOf(const ListEngines& engines) {
  std::vector<std::pair<uint8_t, uint64_t>> places;
  for (const auto& engine : engines.engines()) places.emplace_back(engine->subsystem(), engine->base());
  return places;
}

TEST(ListEngines, TheBoardCarriesOneInEachEngineWithItsConfiguredCapabilities) {
  board::Board standard;
  InstructionEngine& engine = standard.fpga().engine();
  const std::vector<std::pair<uint8_t, uint64_t>> engines = {{1, 0x200}, {2, 0x200}};
  EXPECT_EQ(placesOf(standard.fpga().listEngines()), engines);
  for (const auto& [subsystem, base] : engines) {
    EXPECT_EQ(engine.read(subsystem, base).data, kDefaultCapabilities);
    EXPECT_EQ(standard.fpga().listEngines().engine(subsystem)->base(), base);
  }
  EXPECT_EQ(standard.fpga().listEngines().engine(3), nullptr);
  // Settings written through the instruction side land in that engine only.
  EXPECT_FALSE(engine.write(2, 0x200 + ListEngine::kSettings, 0x900000007).failed);
  EXPECT_EQ(standard.fpga().listEngines().engine(2)->value(ListEngine::kSettings), 0x900000007u);
  EXPECT_EQ(standard.fpga().listEngines().engine(1)->value(ListEngine::kSettings), 0u);

  board::BoardConfig config;
  config.listEngines.tickFactor = 1;
  config.listEngines.highestEvent = 3;
  board::Board configured(config);
  for (const auto& [subsystem, base] : engines) {
    EXPECT_EQ(configured.fpga().engine().read(subsystem, base).data,
              (kDefaultCapabilities & ~(0xFull << 12)) | (0x3ull << 12) | (0x1ull << 32));
  }
  // A test's own capabilities reach every engine.
  ListEngineCapabilities absent;
  absent.supported = false;
  configured.fpga().listEngines().setCapabilities(absent);
  EXPECT_EQ(configured.fpga().engine().read(1, 0x200).data & 1, 0u);
}

TEST(ListEngines, OlderImagesListEnginesAreFoundAndTheModelsDetachWhenDestroyed) {
  Element root;
  root.uid = 2399;
  root.registerCount = 0;
  Element engineElement;
  engineElement.uid = 2400;
  engineElement.subsystem = 1;
  engineElement.registerCount = 0;
  Element legacy;
  legacy.uid = kLegacyListEngineUID;
  legacy.subsystem = 1;
  legacy.baseOffset = 0x80;
  legacy.registerCount = 0x40;
  engineElement.children.push_back(legacy);
  root.children.push_back(engineElement);

  InstructionEngine engine(root);
  {
    ListEngines engines(engine);
    EXPECT_EQ(placesOf(engines), (std::vector<std::pair<uint8_t, uint64_t>>{{1, 0x80}}));
    EXPECT_EQ(engine.read(1, 0x80).data, kDefaultCapabilities);
  }
  // The element's plain registers answer again.
  EXPECT_EQ(engine.read(1, 0x80).data, 0u);
  EXPECT_FALSE(engine.write(1, 0x80 + ListEngine::kControl, ListEngine::kInitiate).failed);
  EXPECT_EQ(engine.peek(1, 0x80 + ListEngine::kControl), ListEngine::kInitiate);
}

} // namespace
