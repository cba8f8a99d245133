// A compile whose applies reach the card (the ADC on the generation engine's list, the calibration
// synthesizer on the acquisition engine's) against a direct client on threads: C's apply is held
// inside its request (holding the ioctl mutex) while A's apply of another value and B's, compiling
// on the other engine's list (which takes the component's accesses in), wait; whatever order they
// then take, and with A and B closed in mid-compile, C's next direct apply of its held value is
// written, so the card holds what it would without the compiles.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "device_core/activity_hold.h"
#include "kalsim/kalsim.h"
#include "session_families/list_device.h"
#include "support/eventually.h"

namespace {

namespace ops = nQX9713K000::nRequests;
using File = kalsim::user::File;

class AppliedRecordsOnThreads : public listdevice::ListDeviceTest {
protected:
  // A family whose applied record a compile and a direct client share: the list its compile runs
  // on, the other list, its apply of value v and what the card holds.
  struct Case {
    const char* family;
    const std::vector<uint32_t>* list;
    const std::vector<uint32_t>* other;
    std::function<int32_t(File&, int)> apply;
    std::function<uint64_t()> read;
  };
  std::vector<Case> families() {
    return {
        {"ADC full scale, generation list", &listdevice::kGenerationList, &listdevice::kAcquisitionList,
         [this](File& f, int v) { return adcApply(f, 1300 + 200 * static_cast<uint32_t>(v)); },
         [this] { return adcFullScale(); }},
        {"calibration synthesizer, acquisition list", &listdevice::kAcquisitionList, &listdevice::kGenerationList,
         [this](File& f, int v) { return synthApply(f, v); }, [this] { return synthR0(); }},
    };
  }
  int32_t adcApply(File& f, uint32_t millivolts) {
    struct {
      ops::ComponentUID uid;
      uint32_t setting;
    } record{{1, 72, 0}, millivolts};
    int32_t code = send<ops::BasecardConfigV1_setAdcFullScale>(f, {qxtest::callerAddress(&record), 0});
    uint32_t id = 7;
    if (code == 0) code = send<ops::BasecardConfigV1_sendMessage>(f, {0, qxtest::callerAddress(&id), 1, 1, 0});
    return code;
  }
  uint64_t adcFullScale() {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    return board->converters().adcRegister(0x690);
  }
  int32_t synthApply(File& f, int v) {
    const listdevice::CalSynthProgram synth(static_cast<uint16_t>(80 + v));
    const int32_t code = send<ops::IQConfigV1_setSynthConfiguration>(f, synth.configuration());
    return code != 0 ? code : send<ops::IQConfigV1_sendMessage>(f, synth.programming());
  }
  uint64_t synthR0() {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    uint32_t word = 0;
    if (!board->iqCards().answer(0x22100, word)) std::memcpy(&word, board->pci().bar0() + 0x32100, sizeof word);
    return word;
  }
};

TEST_F(AppliedRecordsOnThreads, ADirectApplyHeldWhileTwoCompilesAppliesWait) {
  const std::vector<Case> table = families();
  for (const Case& k : table) {
    SCOPED_TRACE(k.family);
    File a;
    File c;
    File b;
    ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(c.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(k.apply(c, 1), 0);
    const uint64_t one = k.read();
    ASSERT_EQ(k.apply(c, 0), 0);
    ASSERT_NE(k.read(), one);
    ASSERT_EQ(bindList(a, *k.list), 0);
    ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
    ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {0, 0}), 0);
    ASSERT_EQ(bindList(b, *k.other), 0);
    ASSERT_EQ(send<ops::listmode_startCommitSnooping>(b, {0}), 0);
    ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(b, {0, 0}), 0);

    // C's apply of 1, held at its first platform activity while it owns the ioctl mutex.
    qxtest::HoldAtActivity hold([&] { return device->getIoctlMutex().getOwner() == nQXKAL100_getThreadHandle(); });
    std::thread direct([&] {
      hold.watch(nQXKAL100_getThreadHandle());
      EXPECT_EQ(k.apply(c, 1), 0);
    });
    ASSERT_TRUE(hold.waitUntilHeld());
    std::atomic<nQXKAL100_tThread*> waiting[2] = {};
    std::thread compile([&] {
      waiting[0] = nQXKAL100_getThreadHandle();
      EXPECT_EQ(k.apply(a, 2), 0);
    });
    std::thread other([&] {
      waiting[1] = nQXKAL100_getThreadHandle();
      EXPECT_EQ(k.apply(b, 3), 0);
    });
    for (auto& thread : waiting) {
      EXPECT_TRUE(qxtest::eventually([&] { return thread != nullptr && kalsim::threads::waitsForMutex(thread); }));
    }
    hold.letGo();
    direct.join();
    compile.join();
    other.join();
    a.close();
    b.close();

    EXPECT_EQ(k.apply(c, 1), 0);
    EXPECT_EQ(k.read(), one) << "C's apply was skipped as what the card holds";
    c.close();
  }
}

// As above, with A's compile stopped (not closed) beside B's and C's held apply: once stopped, A's
// apply is direct and is written whatever order B's (taken into B's list) took; A's next compile's
// apply reaches the card again, and C's direct applies around it are never skipped as unchanged.
TEST_F(AppliedRecordsOnThreads, ACompileStoppedBesideAHeldDirectApplyAndAnotherCompile) {
  const std::vector<Case> table = families();
  for (const Case& k : table) {
    SCOPED_TRACE(k.family);
    File a;
    File c;
    File b;
    ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(c.open("qx9713k_qx9713k"), 0);
    uint64_t card[3] = {};
    for (int v : {1, 2, 0}) {
      ASSERT_EQ(k.apply(c, v), 0);
      card[v] = k.read();
    }
    ASSERT_NE(card[0], card[1]);
    ASSERT_NE(card[0], card[2]);
    ASSERT_EQ(bindList(a, *k.list), 0);
    ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
    ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {0, 0}), 0);
    ASSERT_EQ(k.apply(a, 2), 0);
    ASSERT_EQ(k.read(), card[2]);
    ASSERT_EQ(k.apply(c, 0), 0);
    ASSERT_EQ(k.read(), card[0]);
    ASSERT_EQ(bindList(b, *k.other), 0);
    ASSERT_EQ(send<ops::listmode_startCommitSnooping>(b, {0}), 0);
    ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(b, {0, 0}), 0);

    qxtest::HoldAtActivity hold([&] { return device->getIoctlMutex().getOwner() == nQXKAL100_getThreadHandle(); });
    std::thread direct([&] {
      hold.watch(nQXKAL100_getThreadHandle());
      EXPECT_EQ(k.apply(c, 1), 0);
    });
    ASSERT_TRUE(hold.waitUntilHeld());
    std::atomic<nQXKAL100_tThread*> waiting[2] = {};
    std::thread compile([&] {
      waiting[0] = nQXKAL100_getThreadHandle();
      EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
      EXPECT_EQ(k.apply(a, 2), 0);
    });
    std::thread other([&] {
      waiting[1] = nQXKAL100_getThreadHandle();
      EXPECT_EQ(k.apply(b, 0), 0);
    });
    for (auto& thread : waiting) {
      EXPECT_TRUE(qxtest::eventually([&] { return thread != nullptr && kalsim::threads::waitsForMutex(thread); }));
    }
    hold.letGo();
    direct.join();
    compile.join();
    other.join();
    EXPECT_EQ(k.read(), card[2]) << "A's apply after its stop was not written last";

    EXPECT_EQ(k.apply(c, 1), 0);
    EXPECT_EQ(k.read(), card[1]);
    ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
    ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {0, 0}), 0);
    EXPECT_EQ(k.apply(a, 2), 0);
    EXPECT_EQ(k.read(), card[2]) << "A's second compile's apply was skipped";
    EXPECT_EQ(k.apply(c, 1), 0);
    EXPECT_EQ(k.read(), card[1]) << "C's apply was skipped as what the card holds";
    a.close();
    b.close();
    EXPECT_EQ(k.apply(c, 2), 0);
    EXPECT_EQ(k.read(), card[2]);
    c.close();
  }
}

} // namespace
