// A deploy of list settings whose answer is lost, or that is refused, stages nothing: the engine's
// next commit, by its own session or by another bound to the same list that never deployed, writes
// what it would have written without that deploy, and the retry stages the settings as one deploy.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>

#include "kalsim/kalsim.h"
#include "session_families/list_device.h"

namespace {

namespace ops = nQX9713K000::nRequests;

class ListSettingsLostDeploy : public listdevice::ListDeviceTest {
protected:
  void SetUp() override {
    ListDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    for (kalsim::user::File* file : {&first, &second}) {
      ASSERT_EQ(file->open("qx9713k_qx9713k"), 0);
      ASSERT_EQ(send<ops::listmode_setContext>(*file, {qxtest::callerAddress(listdevice::kGenerationList.data()),
                                                       static_cast<uint32_t>(listdevice::kGenerationList.size()), 0}),
                0);
    }
  }
  void TearDown() override {
    kalsim::faults::clearAll();
    first.close();
    second.close();
    ListDeviceTest::TearDown();
  }

  // The settings word a commit of the session writes to the card.
  uint64_t committedBy(kalsim::user::File& file) {
    EXPECT_EQ(send<ops::listmode_commit>(file, {0}), 0);
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    return list->value(board::fpga::ListEngine::kSettings);
  }
  // The first session's deploy with the copy of its answer failing: the call's own code.
  int32_t deployLosingAnswer(uint64_t setting0, uint64_t setting1) {
    ops::listmode_deployListSettings::Request request{setting0, setting1, 0};
    ops::listmode_deployListSettings::Response response{};
    kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1);
    const int32_t call = first.request(ops::listmode_deployListSettings::kCode, &request,
                                       ops::listmode_deployListSettings::kRequestSize, &response,
                                       ops::listmode_deployListSettings::kResponseSize);
    kalsim::faults::clear(kalsim::FaultPoint::CopyToCaller);
    return call;
  }

  kalsim::user::File first;
  kalsim::user::File second;
};

TEST_F(ListSettingsLostDeploy, ALostOrRefusedDeployStagesNothing) {
  ASSERT_EQ(send<ops::listmode_deployListSettings>(first, {1, 2, 0}), 0);
  const uint64_t deployed = committedBy(first);
  struct Case {
    const char* what;
    bool lost;
    uint64_t setting0;
  };
  const Case cases[] = {
      {"its answer lost", true, 7},
      {"refused for a setting past 32 bits", false, 0x100000000ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(send<ops::listmode_deployListSettings>(first, {1, 2, 0}), 0);
    if (c.lost) {
      EXPECT_NE(deployLosingAnswer(c.setting0, 9), 0);
    } else {
      EXPECT_NE(send<ops::listmode_deployListSettings>(first, {c.setting0, 9, 0}), 0);
    }
    EXPECT_EQ(committedBy(second), deployed) << "the other session's commit";
    EXPECT_EQ(committedBy(first), deployed) << "its own session's commit";
  }
  // The retry stages them as one deploy does.
  ASSERT_EQ(send<ops::listmode_deployListSettings>(first, {7, 9, 0}), 0);
  const uint64_t retried = committedBy(first);
  EXPECT_NE(retried, deployed);
  EXPECT_EQ(committedBy(second), retried);
}

} // namespace
