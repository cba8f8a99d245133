// Two clients' partition writes across each transition that builds the partition manager again: a
// stop and a start, and a reset that brings back a start whose manager could not load the table.
// A write token handed out before it is stale afterwards: the late write is refused and the other
// client's data stays, also after the next start.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/nor_flash.h"
#include "kalsim/kalsim.h"
#include "kalsim/user.h"
#include "support/device_on_bus.h"

namespace {

namespace ops = nQX9713K000::nRequests;
using tStatus = nQXAPALS100::tStatus;

constexpr int32_t kStaleWriteToken = -1074098143;
constexpr uint32_t kWrittenPartition = 80; // 4 KiB, read into memory at start
constexpr uint32_t kWrittenSize = 4096;
constexpr uint32_t kDeviceStopped = 0, kDeviceRunning = 1;

uint64_t callerAddress(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

std::vector<uint8_t> filled(uint8_t seed) {
  std::vector<uint8_t> data(kWrittenSize);
  for (uint32_t i = 0; i < kWrittenSize; ++i) data[i] = static_cast<uint8_t>(seed + 13 * i);
  return data;
}

class PartitionTokensTest : public qxtest::DeviceOnBusTest {
protected:
  // Each request on a file of its own: a transition ends the sessions opened before it, and the
  // refusal looked for is the token's, not the session's.
  template <class Op> int32_t request(const typename Op::Request& in, typename Op::Response& out) {
    kalsim::user::File file;
    EXPECT_EQ(file.open("qx9713k_qx9713k"), 0);
    return send<Op>(file, in, out);
  }
  // A read of the partition into data (none: only its size); the status, and its token in token.
  int32_t read(std::vector<uint8_t>* data, uint32_t& token) {
    ops::rfplat_readPartition::Request in{};
    in.partition = kWrittenPartition;
    if (data != nullptr) {
      in.buffer = callerAddress(data->data());
      in.bufferSize = static_cast<uint32_t>(data->size());
    }
    ops::rfplat_readPartition::Response out;
    const int32_t status = request<ops::rfplat_readPartition>(in, out);
    token = out.revision;
    return status;
  }
  // A client's read of the partition's size: its token.
  uint32_t tokenRead() {
    uint32_t token = 0;
    EXPECT_EQ(read(nullptr, token), 0);
    return token;
  }
  // A persistent write with the token given; the status, and the new token in token.
  int32_t write(const std::vector<uint8_t>& data, uint32_t& token) {
    ops::rfplat_writePartition::Request in{};
    in.partition = kWrittenPartition;
    in.data = callerAddress(data.data());
    in.dataSize = static_cast<uint32_t>(data.size());
    in.flags = 1; // kept in flash
    in.revision = token;
    ops::rfplat_writePartition::Response out;
    const int32_t status = request<ops::rfplat_writePartition>(in, out);
    if (status == 0) token = out.revision;
    return status;
  }
  std::vector<uint8_t> readBack() {
    std::vector<uint8_t> data(kWrittenSize);
    uint32_t token = 0;
    EXPECT_EQ(read(&data, token), 0);
    return data;
  }
  bool transition(uint32_t target) {
    tStatus status;
    return device->transitionTo(nQX9713K000::nQXAPAL000::tEventDescriptor(), target, 1, false, status);
  }
  bool stopAndStart() { return transition(kDeviceStopped) && transition(kDeviceRunning); }
  int32_t reset() {
    kalsim::user::File file;
    EXPECT_EQ(file.open("qx9713k_qx9713k"), 0);
    return send<ops::rfplat_resetDevice>(file, {0});
  }

  // Both copies of the stored table unreadable (their header size 0), and back as they were.
  std::vector<uint32_t> tableCopies() {
    const uint32_t block = board::NorFlash::kBlockSize;
    return {board->flash().size() - 2 * block, board->flash().size() - block};
  }
  void spoilTables() {
    saved.clear();
    for (const uint32_t copy : tableCopies()) {
      saved.push_back(board->flash().peek(copy, 16));
      board->flash().store32(copy + 2, 0);
    }
  }
  void mendTables() {
    const std::vector<uint32_t> copies = tableCopies();
    for (size_t i = 0; i < copies.size(); ++i) board->flash().load(copies[i], saved[i].data(), saved[i].size());
  }

  // A transition that builds the partition manager again; whether it left the device serving.
  struct Rebuild {
    const char* name;
    std::function<bool(PartitionTokensTest&)> run;
  };
  static std::vector<Rebuild> rebuilds() {
    return {
        {"a stop and a start", [](PartitionTokensTest& t) { return t.stopAndStart(); }},
        {"a reset after a start whose manager could not load the table",
         [](PartitionTokensTest& t) {
           if (!t.transition(kDeviceStopped)) return false;
           t.spoilTables();
           const bool started = t.transition(kDeviceRunning);
           t.mendTables();
           // The start serves without a manager: the partition requests are refused by its stage.
           EXPECT_TRUE(started);
           EXPECT_EQ(t.device->getFlashPartitionManager(), nullptr);
           EXPECT_NE(t.device->getHardwareStatus().getCode(), 0);
           uint32_t token = 0;
           EXPECT_NE(t.read(nullptr, token), 0);
           return started && t.reset() == 0;
         }},
    };
  }

  // A transition that builds the manager again, to fail a call of: what comes before it, and the
  // call itself (whether the device runs after it).
  struct Faulted {
    const char* name;
    std::function<void(PartitionTokensTest&)> before;
    std::function<bool(PartitionTokensTest&)> run;
  };
  static std::vector<Faulted> faultedRebuilds() {
    return {
        {"a start", [](PartitionTokensTest& t) { ASSERT_TRUE(t.transition(kDeviceStopped)); },
         [](PartitionTokensTest& t) { return t.transition(kDeviceRunning); }},
        {"a reset after a start whose manager could not load the table",
         [](PartitionTokensTest& t) {
           ASSERT_TRUE(t.transition(kDeviceStopped));
           t.spoilTables();
           ASSERT_TRUE(t.transition(kDeviceRunning));
           t.mendTables();
           ASSERT_EQ(t.device->getFlashPartitionManager(), nullptr);
         },
         // Not by request: a client's open and copies are not the reset's calls.
         [](PartitionTokensTest& t) {
           tStatus status;
           t.device->resetDevice(status);
           return true;
         }},
    };
  }

  // Client A reads the partition's token; client B writes with the same token. The tokens each
  // holds after.
  void twoClientsWrite(uint32_t& readToken, uint32_t& writeToken) {
    readToken = tokenRead();
    writeToken = readToken;
    ASSERT_EQ(write(filled(0x21), writeToken), 0);
    ASSERT_NE(writeToken, readToken);
  }
  // Neither token from before is taken; B's data is what a client reads.
  void expectStale(uint32_t readToken, uint32_t writeToken) {
    for (const uint32_t old : {readToken, writeToken}) {
      uint32_t token = old;
      EXPECT_EQ(write(filled(0x77), token), kStaleWriteToken) << "token " << old;
    }
    EXPECT_EQ(readBack(), filled(0x21));
    const uint32_t now = tokenRead();
    EXPECT_NE(now, readToken);
    EXPECT_NE(now, writeToken);
  }

  std::vector<std::vector<uint8_t>> saved;
};

TEST_F(PartitionTokensTest, ATokenFromBeforeARebuiltManagerIsStaleAlsoAfterTheNextStart) {
  for (const Rebuild& rebuild : rebuilds()) {
    SCOPED_TRACE(rebuild.name);
    ASSERT_EQ(add(), 0);
    uint32_t readToken = 0, writeToken = 0;
    twoClientsWrite(readToken, writeToken);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(rebuild.run(*this));
    EXPECT_EQ(device->getHardwareStatus().getCode(), 0);
    expectStale(readToken, writeToken);
    ASSERT_TRUE(stopAndStart());
    expectStale(readToken, writeToken);
    remove();
  }
}

// Each allocation of a transition that builds the manager again failed in turn (a few spread over
// them; every one with QX_FULL_SWEEP=1, by hand): a start, and a reset that brings back a start
// whose manager could not load the table. The device brought back by a reset without the fault (a
// stop and a start where the start failed): no token from before is taken, and B's data stays.
TEST_F(PartitionTokensTest, EachAllocationOfARebuildFailedInTurnTakesNoEarlierToken) {
  constexpr uint64_t kSpread = 5;
  const bool full = std::getenv("QX_FULL_SWEEP") != nullptr;
  for (const Faulted& f : faultedRebuilds()) {
    ASSERT_EQ(add(), 0);
    f.before(*this);
    ASSERT_FALSE(HasFatalFailure());
    kalsim::faults::clearAll();
    ASSERT_TRUE(f.run(*this));
    const uint64_t count = kalsim::faults::calls(kalsim::FaultPoint::Allocation);
    remove();
    ASSERT_GT(count, 0u);
    const uint64_t stride = full ? 1 : (count + kSpread - 1) / kSpread;
    for (uint64_t n = 1; n <= count; n += stride) {
      SCOPED_TRACE(testing::Message() << f.name << ", allocation " << n << " of " << count);
      ASSERT_EQ(add(), 0);
      uint32_t readToken = 0, writeToken = 0;
      twoClientsWrite(readToken, writeToken);
      f.before(*this);
      ASSERT_FALSE(HasFatalFailure());
      kalsim::faults::clearAll();
      kalsim::faults::failNth(kalsim::FaultPoint::Allocation, n);
      const bool running = f.run(*this);
      kalsim::faults::clearAll();
      if (running) {
        EXPECT_EQ(reset(), 0);
      } else {
        ASSERT_TRUE(transition(kDeviceRunning));
      }
      EXPECT_EQ(device->getHardwareStatus().getCode(), 0);
      expectStale(readToken, writeToken);
      remove();
    }
  }
}

} // namespace
