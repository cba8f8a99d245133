#include "platform/runtime/runtime.h"

#include "support/platform_fixture.h"

TEST(Runtime, placeholder) { EXPECT_EQ(nQX9713K000::nQXAPAL000::getRunTimeReferenceCount(), 0u); }
