// Checks shared by the tests of bus accessors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "register_access/io_accessor.h"

namespace qxtest {

// An accessor that provides only 32-bit reads and writes: every other width and both block
// transfers give -52002 (reads of them 0), and it is no window: no size, no physical address, no
// user mapping.
inline void expectOnly32BitAccess(qxvyr::kernel::IIoAccessor& accessor) {
  using nQXAPALS100::tStatus;
  using qxvyr::kernel::IIoAccessor;
  const struct {
    const char* name;
    void (*call)(IIoAccessor&, tStatus&);
  } refusals[] = {
      {"read64", [](IIoAccessor& a, tStatus& s) { EXPECT_EQ(a.read64(0, s), 0u); }},
      {"read16", [](IIoAccessor& a, tStatus& s) { EXPECT_EQ(a.read16(0, s), 0u); }},
      {"read8", [](IIoAccessor& a, tStatus& s) { EXPECT_EQ(a.read8(0, s), 0u); }},
      {"write64", [](IIoAccessor& a, tStatus& s) { a.write64(0, 1, s); }},
      {"write16", [](IIoAccessor& a, tStatus& s) { a.write16(0, 1, s); }},
      {"write8", [](IIoAccessor& a, tStatus& s) { a.write8(0, 1, s); }},
      {"writeBlock", [](IIoAccessor& a, tStatus& s) { uint8_t b[4] = {}; a.writeBlock(0, b, 4, 4, 4, s); }},
      {"readBlock", [](IIoAccessor& a, tStatus& s) { uint8_t b[4] = {}; a.readBlock(0, b, 4, 4, 4, s); }},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    tStatus s;
    refusal.call(accessor, s);
    EXPECT_EQ(s.getCode(), -52002);
  }
  EXPECT_EQ(accessor.getSize(), 0u);
  EXPECT_EQ(accessor.getPhysicalAddress(), 0u);
  EXPECT_FALSE(accessor.supportsUserModeMemoryMapping());
}

} // namespace qxtest
