// Every test starts from a clean platform layer: real time, no faults armed, an empty log.
#pragma once

#include <gtest/gtest.h>

#include "kalsim/kalsim.h"

namespace qxtest {

class PlatformTest : public ::testing::Test {
protected:
  void SetUp() override { kalsim::reset(); }
  void TearDown() override { kalsim::reset(); }
};

// The same, on virtual time.
class VirtualTimeTest : public PlatformTest {
protected:
  void SetUp() override {
    PlatformTest::SetUp();
    kalsim::clock::setMode(kalsim::TimeMode::Virtual);
  }
};

} // namespace qxtest
