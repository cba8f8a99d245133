// The simulated board with its register window mapped as the device maps it (bus address 0 at BAR
// offset 0x10000), and a bus over that window whose writes to one address can be made to fail, for
// tests of the register maps that sit on the board.
#pragma once

#include <optional>

#include "register_access/accessors/io_accessor_mapped.h"
#include "support/board_fixture.h"

namespace qxtest {

// Forwards 32-bit accesses to the window; the next failures writes to failAt fail with -61000.
class FaultyBus : public qxvyr::kernel::IIoAccessor {
public:
  static constexpr int64_t kFailure = -61000;

  uint32_t read32(uint32_t offset, nQXAPALS100::tStatus& status) override { return window->read32(offset, status); }
  void write32(uint32_t offset, uint32_t value, nQXAPALS100::tStatus& status) override {
    if (status.isFatal()) return;
    if (offset == failAt && failures > 0) {
      --failures;
      status.setCode(kFailure, "test", "", 0);
      return;
    }
    window->write32(offset, value, status);
  }
  void failWrites(uint32_t address, unsigned count = 1) {
    failAt = address;
    failures = count;
  }

  qxvyr::kernel::IIoAccessor* window = nullptr;
  uint32_t failAt = 0xFFFFFFFF;
  unsigned failures = 0;
};

class RegisterWindowTest : public BoardTest {
protected:
  static constexpr uint64_t kRegisterWindow = 0x10000;
  static constexpr uint64_t kRegisterWindowSize = 0x30000;

  void SetUp() override {
    BoardTest::SetUp();
    whole.emplace(barSize, physical, bar, false);
    window.emplace(kRegisterWindowSize, physical + kRegisterWindow, bar + kRegisterWindow, false);
    bus.window = &*window;
  }
  void TearDown() override {
    window.reset();
    whole.reset();
    BoardTest::TearDown();
  }

  board::Converters& converters() { return board->converters(); }

  std::optional<qxvyr::IoAccessorMappedPci> whole;   // all of BAR 0
  std::optional<qxvyr::IoAccessorMappedPci> window;  // the register window
  FaultyBus bus;
};

} // namespace qxtest
