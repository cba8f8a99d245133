// One platform call failing in a reset, a power-up or a start: the device keeps nothing half-built
// for a later path to touch, its statuses say what failed, and the same transition tried again
// without the failure (or a reset, the recovery a client has) brings it back to where an unfaulted
// run leaves it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kalsim/kalsim.h"
#include "lifecycle_fixture.h"

namespace {

using tStatus = nQXAPALS100::tStatus;
namespace ops = nQX9713K000::nRequests;

constexpr int64_t kMemoryFull = -52000;
constexpr int32_t kStale = -1074097799;
constexpr int32_t kKernelMemoryFull = -51352; // -52000

enum State : uint32_t { kStopped = 0, kRunning = 1, kQuiesced = 2, kPoweredDown = 3 };

class TransientFailureTest : public qxtest::DeviceLifecycleTest {
protected:
  void TearDown() override {
    kalsim::faults::clearAll();
    DeviceLifecycleTest::TearDown();
  }

  // Overall, hardware, basecard, IQ daughter cards, instrument FPGA.
  std::vector<int64_t> statuses() {
    return {device->getOverallStatus().getCode(), device->getHardwareStatus().getCode(),
            device->getBasecardStatus().getCode(), device->getIqDaughterCardStatus().getCode(),
            device->getInstrumentFpgaStatus().getCode()};
  }

  int32_t resetByRequest() {
    kalsim::user::File file;
    EXPECT_EQ(file.open("qx9713k_qx9713k"), 0);
    return send<ops::rfplat_resetDevice>(file, {0});
  }

  // A request of each level and a route, through a fresh session.
  std::vector<int32_t> answers() {
    kalsim::user::File file;
    EXPECT_EQ(file.open("qx9713k_qx9713k"), 0);
    uint8_t settled = 0;
    return {
        send<ops::rfplat_getFirmwareRev>(file, {}),
        send<ops::rfplat_getModuleRev>(file, {0, 0}),
        send<ops::rfplat_getModulePowerConsumption>(file, {0}),
        send<ops::IQConfigV1_isSettled>(file, {0, 0, reinterpret_cast<uint64_t>(&settled), 0}),
        send<ops::wgen_isGenerationDone>(file, {0}),
        route(file),
    };
  }

  // Where a reset of an unfaulted device leaves it: every status clean, an FPGA object, the gate
  // open, every request answered and the default personality configured on a new FPGA session.
  void expectAsAfterAnUnfaultedReset() {
    EXPECT_EQ(statuses(), std::vector<int64_t>(5, 0));
    EXPECT_NE(device->getFpga(), nullptr);
    EXPECT_NE(device->getPrimitiveManager(), nullptr);
    EXPECT_EQ(device->getIOGate(), 2u);
    EXPECT_EQ(answers(), std::vector<int32_t>(6, 0));
    kalsim::user::File fpga;
    ASSERT_EQ(fpga.open(kFpgaInterface), 0);
    EXPECT_EQ(configure(fpga, qxtest::PersonalityDescription{}), 0);
  }
};

// A reset whose FPGA object cannot be built whole (one of its locks cannot be created) answers the
// failure and keeps no FPGA object; whatever meets the device next answers a clear status, and the
// next reset brings it back.
TEST_F(TransientFailureTest, AResetWhoseFpgaObjectCannotBeBuiltKeepsNone) {
  struct Case {
    const char* name;
    kalsim::FaultPoint point;
    uint64_t nth;
    // What comes next; it ends with the device running again.
    std::function<void()> next;
  };
  const Case cases[] = {
      {"a second reset by request", kalsim::FaultPoint::MutexCreation, 2,
       [&] { EXPECT_EQ(resetByRequest(), 0); }},
      {"a stop and a start", kalsim::FaultPoint::SpinLockCreation, 3,
       [&] {
         ASSERT_TRUE(transition(kStopped));
         ASSERT_TRUE(transition(kRunning));
         EXPECT_EQ(resetByRequest(), 0);
       }},
      {"a power cycle", kalsim::FaultPoint::MutexCreation, 7,
       [&] {
         ASSERT_TRUE(transition(kPoweredDown));
         ASSERT_TRUE(transition(kRunning));
         EXPECT_EQ(resetByRequest(), 0);
       }},
      {"an FPGA session's open", kalsim::FaultPoint::SpinLockCreation, 4,
       [&] {
         // Refused with the overall status, at the kernel boundary.
         kalsim::user::File fpga;
         EXPECT_EQ(fpga.open(kFpgaInterface), kKernelMemoryFull);
         // The level-4 readiness says why; the rest of the device serves.
         std::vector<int32_t> expected(6, 0);
         expected[4] = static_cast<int32_t>(kMemoryFull);
         EXPECT_EQ(answers(), expected);
         EXPECT_EQ(resetByRequest(), 0);
       }},
      {"the device's removal", kalsim::FaultPoint::MutexCreation, 4, [&] { remove(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(add(), 0);
    {
      // An FPGA session of the old object, open across the reset.
      kalsim::user::File before;
      ASSERT_EQ(before.open(kFpgaInterface), 0);
      kalsim::faults::failNth(c.point, c.nth);
      tStatus status;
      device->resetDevice(status);
      kalsim::faults::clearAll();
      EXPECT_EQ(status.getCode(), kMemoryFull);
      EXPECT_EQ(device->getFpga(), nullptr);
      EXPECT_EQ(device->getIOGate(), 2u);
      EXPECT_EQ(device->getInstrumentFpgaStatus().getCode(), kMemoryFull);
      // Its requests are refused as stale; its close finds no FPGA object to give anything back to.
      EXPECT_NE(configure(before, qxtest::PersonalityDescription{}), 0);
    }
    c.next();
    if (device != nullptr) {
      expectAsAfterAnUnfaultedReset();
      remove();
    }
  }
}

// The first allocation of a power-up (the new primitive manager) fails: the power-up's statuses say
// so (the transition itself completes, as a start with a failed basecard stage does), the manager
// that could not be built is not kept, and a power cycle or a reset without the failure brings the
// device back.
TEST_F(TransientFailureTest, APowerUpThatFailedOnceIsBroughtBack) {
  struct Case {
    const char* name;
    std::function<void()> retry;
  };
  const Case cases[] = {
      {"the power cycle again",
       [&] {
         ASSERT_TRUE(transition(kPoweredDown));
         ASSERT_TRUE(transition(kRunning));
         EXPECT_EQ(statuses(), std::vector<int64_t>(5, 0));
         EXPECT_EQ(resetByRequest(), 0);
       }},
      {"a reset by request", [&] { EXPECT_EQ(resetByRequest(), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(add(), 0);
    ASSERT_TRUE(transition(kPoweredDown));
    kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 1);
    ASSERT_TRUE(transition(kRunning));
    kalsim::faults::clearAll();
    EXPECT_EQ(statuses(),
              (std::vector<int64_t>{kMemoryFull, 0, kMemoryFull, kMemoryFull, kMemoryFull}));
    EXPECT_EQ(device->getPrimitiveManager(), nullptr);
    {
      kalsim::user::File file;
      ASSERT_EQ(file.open("qx9713k_qx9713k"), 0);
      EXPECT_EQ(send<ops::rfplat_getModulePowerConsumption>(file, {0}), kMemoryFull);
      EXPECT_EQ(send<ops::rfplat_getModuleRev>(file, {0, 0}), 0);
    }
    c.retry();
    expectAsAfterAnUnfaultedReset();
    remove();
  }
}

// A start that fails after its hardware stage could fail it: the partition manager (an allocation
// of its table) or the second physical mapping. The start completes with the failure in its
// statuses, and a stop and start, or a reset, without the failure brings the device back (the reset
// builds the partition manager and reads the capability record the start never read).
TEST_F(TransientFailureTest, AStartThatFailedLateIsBroughtBack) {
  struct Fault {
    const char* name;
    kalsim::FaultPoint point;
    uint64_t nth;
    bool hardware; // the hardware status holds it (no partition manager)
  };
  const Fault faults[] = {
      {"partition manager", kalsim::FaultPoint::Allocation, 150, true},
      {"second physical mapping", kalsim::FaultPoint::PhysicalMapping, 2, false},
  };
  struct Retry {
    const char* name;
    std::function<void()> run;
  };
  const Retry retries[] = {
      {"a stop and a start",
       [&] {
         ASSERT_TRUE(transition(kStopped));
         ASSERT_TRUE(transition(kRunning));
         EXPECT_EQ(statuses(), std::vector<int64_t>(5, 0));
         EXPECT_EQ(resetByRequest(), 0);
       }},
      {"a reset by request", [&] { EXPECT_EQ(resetByRequest(), 0); }},
  };
  for (const Fault& fault : faults) {
    for (const Retry& retry : retries) {
      SCOPED_TRACE(std::string(fault.name) + ", then " + retry.name);
      ASSERT_EQ(add(), 0);
      ASSERT_TRUE(transition(kStopped));
      kalsim::faults::failNth(fault.point, fault.nth);
      ASSERT_TRUE(transition(kRunning));
      kalsim::faults::clearAll();
      const std::vector<int64_t> failed = statuses();
      EXPECT_EQ(failed[0], kMemoryFull);
      EXPECT_EQ(failed[1], fault.hardware ? kMemoryFull : 0);
      EXPECT_EQ(device->getFlashPartitionManager() == nullptr, fault.hardware);
      retry.run();
      expectAsAfterAnUnfaultedReset();
      EXPECT_NE(device->getFlashPartitionManager(), nullptr);
      EXPECT_EQ(device->getCapabilities().moduleRevision, 2u);
      remove();
    }
  }
}

// The device's first start, from the driver's entry, fails at its partition manager (a late
// allocation of the hardware stage): the device is added with the hardware status failed and no
// capability record read. A reset builds the partition manager and reads the record first, and
// the device is whole.
TEST_F(TransientFailureTest, AFirstStartThatFailedLateIsBroughtBackByAReset) {
  kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 180);
  ASSERT_EQ(add(), 0);
  kalsim::faults::clearAll();
  EXPECT_EQ(device->getHardwareStatus().getCode(), kMemoryFull);
  EXPECT_EQ(device->getFlashPartitionManager(), nullptr);
  EXPECT_EQ(device->getCapabilities().moduleRevision, 0u);
  EXPECT_EQ(resetByRequest(), 0);
  expectAsAfterAnUnfaultedReset();
  EXPECT_NE(device->getFlashPartitionManager(), nullptr);
  EXPECT_EQ(device->getCapabilities().moduleRevision, 2u);
  EXPECT_EQ(device->getAttributes().getCount(), 7u);
}

// A personality configure whose image loaded but whose restore afterwards could not build what
// depends on it: the configure answers the failure and the level-4 readiness keeps it. The same
// configure tried again loads the personality again rather than take it as it runs, and the device
// is whole.
TEST_F(TransientFailureTest, AConfigureWhoseRestoreFailedLoadsAgainWhenTriedAgain) {
  struct Case {
    const char* name;
    kalsim::FaultPoint point;
    uint64_t nth;
  };
  const Case cases[] = {
      {"the new primitive manager's first mutex", kalsim::FaultPoint::MutexCreation, 1},
      // Kept in the instrument FPGA's status only, where the engine objects are built.
      {"an allocation of the engine objects", kalsim::FaultPoint::Allocation, 135},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(add(), 0);
    const uint64_t reloads = board->reload().reloads();
    {
      kalsim::user::File fpga;
      ASSERT_EQ(fpga.open(kFpgaInterface), 0);
      kalsim::faults::failNth(c.point, c.nth);
      EXPECT_EQ(configureOther(fpga), kMemoryFull);
      kalsim::faults::clearAll();
      EXPECT_EQ(board->reload().reloads(), reloads + 1);
      EXPECT_EQ(device->getInstrumentFpgaStatus().getCode(), kMemoryFull);
    }
    {
      kalsim::user::File fpga;
      ASSERT_EQ(fpga.open(kFpgaInterface), 0);
      EXPECT_EQ(configureOther(fpga), 0);
      EXPECT_EQ(board->reload().reloads(), reloads + 2);
    }
    EXPECT_EQ(statuses(), std::vector<int64_t>(5, 0));
    EXPECT_EQ(answers(), std::vector<int32_t>(6, 0));
    remove();
  }
}

// On their own threads, beside a reset whose FPGA object cannot be built: the close of a session
// that claimed on the old object, and a client whose requests wait at the gate. The close gives back
// on the old object before it goes or finds it gone; the waiting client is answered once the gate
// opens (as a stale session once the reset moved the generation); the next reset builds an object
// that holds nothing, and another personality opens.
TEST_F(TransientFailureTest, ACloseAndAClientOnThreadsBesideAResetThatKeepsNoFpgaObject) {
  ASSERT_EQ(add(), 0);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    kalsim::user::File early;
    ASSERT_EQ(early.open(kFpgaInterface), 0);
    ASSERT_EQ(claim(early), 0);
    kalsim::user::File client;
    ASSERT_EQ(client.open("qx9713k_qx9713k"), 0);
    kalsim::faults::failNth(kalsim::FaultPoint::MutexCreation, 2);
    std::thread closing([&] { early.close(); });
    std::thread asking([&] {
      // Served before the reset, or refused as a session of the state the reset ended.
      for (int i = 0; i < 20; ++i) {
        const int32_t answer = send<ops::rfplat_getModuleRev>(client, {0, 0});
        EXPECT_TRUE(answer == 0 || answer == kStale) << answer;
      }
    });
    tStatus status;
    device->resetDevice(status);
    closing.join();
    asking.join();
    kalsim::faults::clearAll();
    EXPECT_EQ(status.getCode(), kMemoryFull);
    EXPECT_EQ(device->getFpga(), nullptr);
    EXPECT_EQ(resetByRequest(), 0);
    expectNothingClaimed();
    kalsim::user::File other;
    ASSERT_EQ(other.open(kFpgaInterface), 0);
    EXPECT_EQ(configureOther(other), 0);
    other.close();
    expectNothingClaimed();
  }
}





} // namespace
