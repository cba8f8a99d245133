// Random requests of the engine families on the simulated FPGA: random bytes in every field, caller
// memory fields pointing at a buffer of random bytes (or a real engine path), now and then a
// reprogramming or no engine resources at all. Every request is answered in full, and afterwards the
// device holds nothing (the sanitizer build sees every access).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine_requests/engine_device.h"

namespace {

using namespace engreq;

bool isEngineFamily(uint32_t code) {
  switch ((code >> 8) & 0xFF) {
    case 0x41: case 0x43: case 0x46: case 0x4C: case 0x4E: case 0x51: case 0x54: case 0x59: return true;
    default: return false;
  }
}

class RandomRequestsTest : public EngineRequestTest, public testing::WithParamInterface<uint64_t> {};

TEST_P(RandomRequestsTest, EveryRequestIsAnsweredAndNothingStaysHeld) {
  kalsim::clock::setReadStepNs(1000000);  // capped waits end after 10,000 polls
  std::mt19937_64 random(GetParam());
  std::vector<nQX9713K000::tOperationInfo> operations;
  for (const nQX9713K000::tOperationInfo& info : req::kOperations_qx9713k)
    if (isEngineFamily(info.code)) operations.push_back(info);
  ASSERT_EQ(operations.size(), 124u);

  const CallerPath paths[] = {kGenTriggers, kAcqTriggers, kTimerEvents, kGenEngine, kAcqEngine, CallerPath{}};
  std::vector<uint8_t> memory(4096);
  std::vector<uint8_t> request(256);
  std::vector<uint8_t> response(256);
  for (int round = 0; round < 3000; ++round) {
    for (uint8_t& byte : memory) byte = static_cast<uint8_t>(random());
    const nQX9713K000::tOperationInfo& op = operations[random() % operations.size()];
    for (uint32_t i = 0; i < op.requestSize; ++i) request[i] = static_cast<uint8_t>(random());
    if (random() % 8 != 0) std::memset(request.data() + op.requestStatusOffset, 0, 4);

    // Caller memory: an address and a count (of at most what the buffer holds) at their places.
    auto place = [&](uint32_t addressAt, int32_t countAt, uint32_t unit, bool takesPath = false) {
      uint64_t address = reinterpret_cast<uint64_t>(memory.data());
      uint32_t count = static_cast<uint32_t>(random() % (memory.size() / unit + 1));
      if (takesPath && random() % 4 == 0) {
        const CallerPath& path = paths[random() % std::size(paths)];
        address = path.address();
        count = path.count();
      }
      // Nothing behind address 0, whatever the count (past the copy cap or not).
      if (random() % 16 == 0) {
        address = 0;
        count = static_cast<uint32_t>(random());
      }
      std::memcpy(request.data() + addressAt, &address, 8);
      if (countAt >= 0) std::memcpy(request.data() + countAt, &count, 4);
    };
    switch (op.code) {
      case 0x0020590F:  // trig_setSessionContext
      case 0x00205403:  // timer_setContext
      case 0x00204C08:  // zelksync_setSessionContext
        place(0, 8, 4, true);
        break;
      case 0x0020461E: place(8, 16, 4); break;  // datapath_sendMessages
      case 0x00204C09: place(0, -1, 1); break;  // zelksync_queryFTDCTraits
      case 0x00204C0C: place(0, 8, 4); break;   // zelksync_fetchPulseInjectionMeasurements
      case 0x00204C0E:                          // zelksync_getPulseStretcherCalibrationReadings
        place(0, 16, 8);
        place(8, -1, 8);
        break;
      default: break;
    }
    if (round % 500 == 499) reprogram();
    if (round % 700 == 350) device->holder = nullptr;
    if (round % 700 == 400) device->holder = engines->holder.get();
    tStatus call;
    const uint64_t bytes = device->instrument.decodeIOControl(
        tEventDescriptor(session), op.code, reinterpret_cast<uint64_t>(request.data()), op.requestSize,
        reinterpret_cast<uint64_t>(response.data()), op.responseSize, call);
    ASSERT_EQ(call.getCode(), 0) << op.name;
    ASSERT_EQ(bytes, op.responseSize) << op.name;
    ops();
    if (session->isStale()) {
      // A stale session stays refused; go on with a fresh one.
      session = open();
      ASSERT_NE(session, nullptr);
    }
  }
  EXPECT_EQ(device->ioctlMutex.getDepth(), 0u);
  EXPECT_EQ(device->getOperationCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomRequestsTest, testing::Values(1u, 2u));

} // namespace
