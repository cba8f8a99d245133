// The basecard bring-up primitives on the simulated board: the board (its configuration changed by
// the test first) with the device's register-map collection over the mapped register window and
// the whole BAR, as the device builds it.
#pragma once

#include <optional>

#include "board_description/register_map_collection.h"
#include "register_access/accessors/io_accessor_mapped.h"
#include "support/board_fixture.h"

namespace bringup {

class BringUpOnBoard : public qxtest::BoardTest {
protected:
  void SetUp() override {
    BoardTest::SetUp();
    window.emplace(0x30000, physical + 0x10000, bar + 0x10000, false);
    whole.emplace(barSize, physical, bar, false);
    nQXAPALS100::tStatus status;
    maps.emplace(&*whole, &*window, 0x7713, status);
  }
  void TearDown() override {
    maps.reset();
    whole.reset();
    window.reset();
    BoardTest::TearDown();
  }
  board::BoardConfig boardConfig() override {
    board::BoardConfig config;
    configure(config);
    return config;
  }
  // A fixture's knobs.
  virtual void configure(board::BoardConfig&) {}

  std::optional<qxvyr::IoAccessorMappedPci> window;
  std::optional<qxvyr::IoAccessorMappedPci> whole;
  std::optional<nQX9713K000::RegisterMapCollection> maps;
};

} // namespace bringup
