// Two clients on threads over the IQ and basecard configuration sets, on the started device. Client A
// sets input switch A, the ADC's full scale and the DAC's gain, and files settling pairs after IO in
// both families, each round to the other of two values; every third answer is lost, and A sends the
// set again until it is answered. Client B, kept whole, meanwhile sends the messages that write the
// staged values to the card.
//
// After each lost answer A waits until B ran two whole rounds: the card then holds what A's answered
// sets staged, never what the lost one did. At the end the card and the settling records hold A's
// last values, as an unfaulted run leaves them.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kalsim/kalsim.h"
#include "kalsim/user.h"
#include "primitive_framework/settling_timer_handler.h"
#include "session_families/device_rig.h"

namespace lostconfigsets {

namespace ops = nQX9713K000::nRequests;
using ops::ComponentUID;

struct SwitchRecord {
  uint32_t value;
  ComponentUID uid;
};
struct ValueRecord {
  ComponentUID uid;
  uint32_t value;
};
struct GainRecord {
  uint32_t gain;
  ComponentUID uid;
};
struct SettlingRecord {
  uint32_t time0, time1;
  ComponentUID uid;
};

const ComponentUID kInA{0x80, 0, 0}, kFullScale{1, 72, 0}, kDac{1, 26, 0};

// The sets A sends, each with two values; what each writes to the card shows in one word.
enum Set : size_t { kSwitch, kAdc, kGain, kSets };
constexpr uint32_t kValues[kSets][2] = {{50, 49}, {1300, 1700}, {9, 4}};

class LostConfigSetsOnThreads : public qxtest::SessionDeviceTest {
protected:
  void SetUp() override {
    SessionDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
  }
  void TearDown() override {
    a.close();
    b.close();
    SessionDeviceTest::TearDown();
  }

  // The words the card holds for the three sets: the input switches' routing register, the ADC's
  // full-scale register and the DAC's gain register.
  std::array<uint64_t, kSets> card() {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    uint32_t routing = 0;
    std::memcpy(&routing, board->pci().bar0() + 0x10000 + 0x1C300, sizeof routing);
    return {routing, board->converters().adcRegister(0x690), board->converters().dacRegister(3)};
  }

  // A set's request over one record, which records holds.
  template <class Op>
  static typename Op::Request requestOf(Set set, uint32_t value, std::vector<uint8_t>& records) {
    if (set == kSwitch) {
      const SwitchRecord record{value, kInA};
      records.assign(reinterpret_cast<const uint8_t*>(&record), reinterpret_cast<const uint8_t*>(&record + 1));
    } else if (set == kAdc) {
      const ValueRecord record{kFullScale, value};
      records.assign(reinterpret_cast<const uint8_t*>(&record), reinterpret_cast<const uint8_t*>(&record + 1));
    } else {
      const GainRecord record{value, kDac};
      records.assign(reinterpret_cast<const uint8_t*>(&record), reinterpret_cast<const uint8_t*>(&record + 1));
    }
    if constexpr (std::is_same_v<Op, ops::BasecardConfigV1_setAdcFullScale>) {
      return {qxtest::callerAddress(records.data()), 0};
    } else {
      return {qxtest::callerAddress(records.data()), 1, 0};
    }
  }

  // A's request; every third one has its answer lost (its response memory ends a byte short, so
  // the copy back fails). Returns the answer's status, or 1 when it was lost.
  template <class Op>
  int32_t sendA(typename Op::Request request) {
    typename Op::Response response;
    if (++sentByA % 3 != 0) return send<Op>(a, request, response);
    kalsim::user::RequestDescriptor descriptor{kalsim::user::address(&request), kalsim::user::address(&response),
                                               Op::kRequestSize, Op::kResponseSize, 0, 0};
    const kalsim::user::PlacedMemory placed[] = {
        {&descriptor, sizeof descriptor}, {&request, Op::kRequestSize}, {&response, Op::kResponseSize - 1}};
    EXPECT_NE(a.ioctl(Op::kCode, kalsim::user::address(&descriptor)), 0);
    ++lostByA;
    return 1;
  }

  // Sends A's request until it is answered; after each lost answer, B runs two whole rounds, the
  // card holds what A's answered sets left and check() holds.
  template <class Op, class Check>
  void untilAnswered(typename Op::Request request, const char* what, Check check) {
    SCOPED_TRACE(what);
    for (int attempt = 0; attempt < 100; ++attempt) {
      const int32_t answer = sendA<Op>(request);
      if (answer != 1) {
        EXPECT_EQ(answer, 0) << what;
        return;
      }
      waitForRounds(2);
      EXPECT_EQ(card(), expected) << what << ": B's message wrote what the lost set staged";
      check();
    }
    ADD_FAILURE() << what << ": never answered";
  }

  void waitForRounds(uint64_t count) {
    std::unique_lock<std::mutex> guard(roundLock);
    const uint64_t until = rounds + count;
    EXPECT_TRUE(roundDone.wait_for(guard, std::chrono::seconds(20), [&] { return rounds >= until || stopB; }));
  }

  // B's round: the messages that write input switch A, the ADC's full scale and the DAC's gain (1
  // raises it, 6 lowers it).
  void roundOfB() {
    const auto message = [&](auto op, uint32_t selector, uint32_t id, uint32_t type) {
      using Op = decltype(op);
      EXPECT_EQ(send<Op>(b, {selector, qxtest::callerAddress(&id), 1, type, 0}), 0);
    };
    message(ops::IQConfigV1_sendMessage{}, 0, 256, 1);
    message(ops::BasecardConfigV1_sendMessage{}, 0, 7, 1);
    message(ops::BasecardConfigV1_sendMessage{}, 1, 8, 1);
    message(ops::BasecardConfigV1_sendMessage{}, 1, 8, 6);
    std::lock_guard<std::mutex> guard(roundLock);
    ++rounds;
    roundDone.notify_all();
  }

  kalsim::user::File a;
  kalsim::user::File b;
  uint64_t sentByA = 0;
  uint64_t lostByA = 0;
  std::array<uint64_t, kSets> expected{};
  std::mutex roundLock;
  std::condition_variable roundDone;
  uint64_t rounds = 0;
  std::atomic<bool> stopB{false};
};

TEST_F(LostConfigSetsOnThreads, AnotherClientsMessageNeverWritesALostSet) {
  // The word each value leaves on the card, from unfaulted sets and B's round, before the threads.
  std::vector<uint8_t> records;
  std::map<uint32_t, uint64_t> words[kSets];
  const auto setOnce = [&](Set set, uint32_t value, kalsim::user::File& file) {
    if (set == kSwitch) {
      return send<ops::IQConfigV1_setSwitches>(file, requestOf<ops::IQConfigV1_setSwitches>(set, value, records));
    }
    if (set == kAdc) {
      return send<ops::BasecardConfigV1_setAdcFullScale>(
          file, requestOf<ops::BasecardConfigV1_setAdcFullScale>(set, value, records));
    }
    return send<ops::BasecardConfigV1_setGains>(file, requestOf<ops::BasecardConfigV1_setGains>(set, value, records));
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t set = 0; set < kSets; ++set) {
      for (uint32_t value : kValues[set]) {
        ASSERT_EQ(setOnce(static_cast<Set>(set), value, a), 0);
        roundOfB();
        words[set][value] = card()[set];
      }
    }
  }
  for (size_t set = 0; set < kSets; ++set) {
    ASSERT_NE(words[set][kValues[set][0]], words[set][kValues[set][1]]) << "set " << set;
    expected[set] = words[set][kValues[set][1]];
  }
  ASSERT_EQ(card(), expected);

  cbak::SettlingTimerHandler* iqService = device->getPrimitiveManager()->settlingService(0);
  cbak::SettlingTimerHandler* adcService = device->getPrimitiveManager()->afterIOServiceOf(
      ConfigV1ki::ComponentUID{kFullScale.kind, kFullScale.index, kFullScale.subIndex});
  ASSERT_NE(iqService, nullptr);
  ASSERT_NE(adcService, nullptr);
  std::thread other([&] {
    while (!stopB) roundOfB();
  });
  const auto none = [] {};
  uint32_t lastPair = 0;
  // After a lost pair the service holds the one before, or none: only A's sets change its records.
  const auto pairBefore = [&](cbak::SettlingTimerHandler* service, const ComponentUID& record) {
    const ConfigV1ki::ComponentUID uid{record.kind, record.index, record.subIndex};
    return [&, service, uid] {
      const ConfigV1ki::SettlingSetting* pair = service->findSettlingAfterIO(uid);
      if (lastPair == 0) {
        EXPECT_EQ(pair, nullptr) << "the lost set filed its pair";
      } else {
        ASSERT_NE(pair, nullptr) << "the lost set took the earlier pair";
        EXPECT_EQ(pair->time0, lastPair) << "the lost set filed its pair";
      }
    };
  };
  for (int round = 0; round < 12 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (size_t set = 0; set < kSets; ++set) {
      const uint32_t value = kValues[set][round % 2];
      std::vector<uint8_t> held;
      if (set == kSwitch) {
        untilAnswered<ops::IQConfigV1_setSwitches>(requestOf<ops::IQConfigV1_setSwitches>(kSwitch, value, held),
                                                   "input switch A", none);
      } else if (set == kAdc) {
        untilAnswered<ops::BasecardConfigV1_setAdcFullScale>(
            requestOf<ops::BasecardConfigV1_setAdcFullScale>(kAdc, value, held), "ADC full scale", none);
      } else {
        untilAnswered<ops::BasecardConfigV1_setGains>(requestOf<ops::BasecardConfigV1_setGains>(kGain, value, held),
                                                      "DAC gain", none);
      }
      // B's next whole round writes it.
      waitForRounds(2);
      expected[set] = words[set][value];
      EXPECT_EQ(card(), expected);
    }
    // Settling pairs after IO, one in each family, for components B's messages settle.
    const uint32_t pair = 800 + static_cast<uint32_t>(round);
    const SettlingRecord iqPair{pair, pair + 1, kInA};
    untilAnswered<ops::IQConfigV1_setSettlingAfterIO>({0, qxtest::callerAddress(&iqPair), 1, 0}, "IQ settling pair",
                                                      pairBefore(iqService, kInA));
    const SettlingRecord adcPair{pair, pair + 1, kFullScale};
    untilAnswered<ops::BasecardConfigV1_setSettlingAfterIO>(
        {qxtest::callerAddress(&adcPair), 1, 0}, "basecard settling pair", pairBefore(adcService, kFullScale));
    lastPair = pair;
  }
  stopB = true;
  other.join();
  EXPECT_GE(lostByA, 10u);
  EXPECT_GE(rounds, 20u);
  roundOfB();
  EXPECT_EQ(card(), expected);
  for (const auto& [service, uid] : {std::pair{iqService, kInA}, std::pair{adcService, kFullScale}}) {
    const ConfigV1ki::SettlingSetting* pair =
        service->findSettlingAfterIO(ConfigV1ki::ComponentUID{uid.kind, uid.index, uid.subIndex});
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->time0, lastPair);
    EXPECT_EQ(pair->time1, lastPair + 1);
  }
}

} // namespace lostconfigsets
