/*
 * Builds three register maps over recording doubles and checks one write through the first: level
 * 5 arrives at 0x1000 as 0x500, shifted up by eight bits.
 */
#include <gtest/gtest.h>
#include "regmaps/BasicRegMap.h"
#include "regmaps/IfwRegMap.h"
#include "regmaps/TestEndpoint.h"
#include "support/recording_accessor.h"

TEST(RegMapSmoke, Builds) {
  qxtest::RecordingAccessor acc;
  nBasicRegMap::tBasicRegMap map(&acc, 0x1000, 0, 0xFFFFFFFF);
  nQXAPALS100::tStatus st;
  map.control.writeLevel(5, st, false);
  EXPECT_EQ(st.getCode(), 0);
  EXPECT_EQ(acc.peek(0x1000), 0x500u);
  qxtest::RecordingTarget target;
  nIfwRegMap::tIfwRegMap ifw(&target, 0, 0, 0xFFFFFFFF);
  nTestEndpoint::tTestEndpoint ep(&acc, 0, 0, 0xFFFFFFFF);
}
