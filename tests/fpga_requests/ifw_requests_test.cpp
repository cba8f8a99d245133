// The instruction-framework requests on the request device, whose target a test chooses: choosing
// the target once, single and batched instructions as the target receives them, caller arrays and
// their caps, the time limits' cap, a session from before a reprogramming, and a FIFO that never
// answers on the simulated board. The same edge cases on the device's own target are in
// device_requests_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kalsim/kalsim.h"
#include "register_access/ififo/ifw_target.h"
#include "support/board_fixture.h"
#include "support/platform_fixture.h"
#include "support/request_device.h"

namespace {

using qxtest::RequestRig;
using qxtest::RequestSession;
using qxtest::tEventDescriptor;
using qxtest::tStatus;
namespace ops = nQX9713K000::nRequests;

constexpr int64_t kNoTarget = -52010;
constexpr int64_t kTargetChosen = -52013;
constexpr int64_t kBadSelector = -52005;
constexpr int64_t kIfwRequestsStale = -1074097799;
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

// Records what reaches it; reads answer address + 1.
class RecordingTarget : public qxifw::InstructionTarget {
public:
  struct Call {
    std::string what;
    uint64_t count;
    bool acknowledge;
    uint32_t timeoutMs;
    std::vector<uint64_t> words; // subsystem, address (and data) of each instruction
  };

  void read(const qxifw::ReadInstruction& instruction, uint64_t& data, tStatus& status, uint32_t timeoutMs) override {
    if (status.isFatal()) return;
    calls.push_back({"read", 1, false, timeoutMs, {instruction.subsystem, instruction.address}});
    data = instruction.address + 1;
    if (failWith != 0) status.setCode(failWith, "qxtest", __FILE__, __LINE__);
  }
  void readMany(const qxifw::ReadInstruction* instructions, uint64_t count, uint64_t* data, tStatus& status,
                uint32_t timeoutMs) override {
    if (status.isFatal()) return;
    Call call{"readMany", count, false, timeoutMs, {}};
    for (uint64_t i = 0; i < count; ++i) {
      call.words.insert(call.words.end(), {instructions[i].subsystem, instructions[i].address});
      data[i] = instructions[i].address + 1;
    }
    calls.push_back(call);
  }
  void write(const qxifw::WriteInstruction& instruction, bool acknowledge, tStatus& status,
             uint32_t timeoutMs) override {
    if (status.isFatal()) return;
    calls.push_back({"write", 1, acknowledge, timeoutMs, {instruction.subsystem, instruction.address, instruction.data}});
  }
  void writeMany(const qxifw::WriteInstruction* instructions, uint64_t count, bool acknowledge, tStatus& status,
                 uint32_t timeoutMs) override {
    if (status.isFatal()) return;
    Call call{"writeMany", count, acknowledge, timeoutMs, {}};
    for (uint64_t i = 0; i < count; ++i) {
      call.words.insert(call.words.end(), {instructions[i].subsystem, instructions[i].address, instructions[i].data});
    }
    calls.push_back(call);
  }
  void reset(tStatus& status) override {
    if (status.isFatal()) return;
    calls.push_back({"reset", 0, false, 0, {}});
  }

  std::vector<Call> calls;
  int64_t failWith = 0;
};

uint64_t address(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

class IfwRequests : public qxtest::VirtualTimeTest {
protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    ASSERT_TRUE(rig.start());
    rig.device->instructionTarget = &target;
    session = rig.open(rig.device->instrument);
    ASSERT_NE(session, nullptr);
  }
  void TearDown() override {
    rig.stop();
    VirtualTimeTest::TearDown();
  }

  template <class Op>
  int32_t send(const typename Op::Request& request, typename Op::Response& response, RequestSession* from = nullptr) {
    std::memset(&response, 0xA5, sizeof response);
    tStatus callStatus;
    const uint64_t bytes = rig.device->instrument.decodeIOControl(tEventDescriptor(from ? from : session), Op::kCode,
                                                                  address(&request), Op::kRequestSize,
                                                                  address(&response), Op::kResponseSize, callStatus);
    EXPECT_EQ(callStatus.getCode(), 0);
    EXPECT_EQ(bytes, Op::kResponseSize);
    return response.status;
  }
  int32_t select(uint32_t first, uint32_t second, RequestSession* from = nullptr) {
    ops::ifw_selectTarget::Response response;
    return send<ops::ifw_selectTarget>({first, second, 0}, response, from);
  }

  RecordingTarget target;
  RequestRig rig;
  RequestSession* session = nullptr;
};

// Before a target is chosen every operation reports -52010 and a read returns 0; selectors other
// than 0, 0 are refused and leave the choice open; a second choice is refused and keeps the first.
TEST_F(IfwRequests, TheTargetIsChosenOnceWithSelectorsZeroZero) {
  ops::ifw_read::Response read;
  EXPECT_EQ(send<ops::ifw_read>({{1, 0x10}, 5, 0}, read), kNoTarget);
  EXPECT_EQ(read.data, 0u);
  ops::ifw_write::Response written;
  EXPECT_EQ(send<ops::ifw_write>({{1, 0x10, 7}, 1, 5, 0}, written), kNoTarget);
  ops::ifw_reset::Response reset;
  EXPECT_EQ(send<ops::ifw_reset>({0}, reset), kNoTarget);
  EXPECT_TRUE(target.calls.empty());

  EXPECT_EQ(select(0, 1), kBadSelector);
  EXPECT_EQ(select(1, 0), kBadSelector);
  EXPECT_EQ(session->instructionTarget, nullptr);
  EXPECT_EQ(select(0, 0), 0);
  EXPECT_EQ(session->instructionTarget, &target);
  RecordingTarget other;
  rig.device->instructionTarget = &other;
  EXPECT_EQ(select(0, 0), kTargetChosen);
  EXPECT_EQ(session->instructionTarget, &target);

  EXPECT_EQ(send<ops::ifw_read>({{1, 0x10}, 5, 0}, read), 0);
  EXPECT_EQ(read.data, 0x11u);
  // Another session has made no choice of its own.
  RequestSession* second = rig.open(rig.device->instrument);
  EXPECT_EQ(send<ops::ifw_read>({{1, 0x10}, 5, 0}, read, second), kNoTarget);
  // A device without a target: -52020, nothing chosen.
  rig.device->instructionTarget = nullptr;
  EXPECT_EQ(select(0, 0, second), -52020);
  EXPECT_EQ(second->instructionTarget, nullptr);
}

// A choice whose answer cannot reach its caller is not kept: the caller was told it failed, and its
// retry chooses as a first choice does.
TEST_F(IfwRequests, AChoiceWhoseAnswerIsLostIsNotKept) {
  const ops::ifw_selectTarget::Request request{0, 0, 0};
  ops::ifw_selectTarget::Response response{};
  tStatus callStatus;
  kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1);
  rig.device->instrument.decodeIOControl(tEventDescriptor(session), ops::ifw_selectTarget::kCode, address(&request),
                                         ops::ifw_selectTarget::kRequestSize, address(&response),
                                         ops::ifw_selectTarget::kResponseSize, callStatus);
  kalsim::faults::clearAll();
  EXPECT_TRUE(callStatus.isFatal());
  EXPECT_EQ(session->instructionTarget, nullptr);
  ops::ifw_read::Response read;
  EXPECT_EQ(send<ops::ifw_read>({{1, 0x10}, 5, 0}, read), kNoTarget);
  EXPECT_EQ(select(0, 0), 0) << "the retry";
  EXPECT_EQ(session->instructionTarget, &target);
}

// Each operation reaches the target as the caller built it: the acknowledge flag as a boolean (2 as
// 1), the time limit as given up to 10 s and 10 s above.
TEST_F(IfwRequests, InstructionsReachTheTargetAsBuilt) {
  ASSERT_EQ(select(0, 0), 0);
  const ops::WriteInstruction writes[2] = {{3, 0x20, 0xAABB}, {4, 0x24, 0xCCDD}};
  const ops::ReadInstruction reads[2] = {{5, 0x30}, {6, 0x34}};
  uint64_t data[2] = {};
  ops::ifw_read::Response read;
  ops::ifw_write::Response written;
  ops::ifw_readArray::Response readMany;
  ops::ifw_writeArray::Response writeMany;
  ops::ifw_reset::Response reset;
  EXPECT_EQ(send<ops::ifw_read>({{2, 0x10}, kNoLimit, 0}, read), 0);
  EXPECT_EQ(send<ops::ifw_write>({{2, 0x14, 0x99}, 2, 10000, 0}, written), 0);
  EXPECT_EQ(send<ops::ifw_write>({{2, 0x18, 0x98}, 0, 10001, 0}, written), 0);
  EXPECT_EQ(send<ops::ifw_readArray>({address(reads), 2, address(data), 7, 0}, readMany), 0);
  EXPECT_EQ(send<ops::ifw_writeArray>({address(writes), 2, 1, 0, 0}, writeMany), 0);
  EXPECT_EQ(send<ops::ifw_reset>({0}, reset), 0);

  using Words = std::vector<uint64_t>;
  const std::vector<RecordingTarget::Call> expected = {
      {"read", 1, false, 10000, Words{2, 0x10}},
      {"write", 1, true, 10000, Words{2, 0x14, 0x99}},
      {"write", 1, false, 10000, Words{2, 0x18, 0x98}},
      {"readMany", 2, false, 7, Words{5, 0x30, 6, 0x34}},
      {"writeMany", 2, true, 0, Words{3, 0x20, 0xAABB, 4, 0x24, 0xCCDD}},
      {"reset", 0, false, 0, Words{}},
  };
  ASSERT_EQ(target.calls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].what);
    EXPECT_EQ(target.calls[i].what, expected[i].what);
    EXPECT_EQ(target.calls[i].count, expected[i].count);
    EXPECT_EQ(target.calls[i].acknowledge, expected[i].acknowledge);
    EXPECT_EQ(target.calls[i].timeoutMs, expected[i].timeoutMs);
    EXPECT_EQ(target.calls[i].words, expected[i].words);
  }
  EXPECT_EQ(read.data, 0x11u);
  EXPECT_EQ(data[0], 0x31u);
  EXPECT_EQ(data[1], 0x35u);
}

// Batches: a count of 0 reaches the target with no caller memory touched (null addresses); a data
// address that cannot be written gets the reads executed and the copy's failure; an array above the
// request copy cap is refused before anything is allocated or executed; a target's failure writes
// no data back. Nothing is left on the heap.
TEST_F(IfwRequests, CallerArraysAndTheirFailures) {
  ASSERT_EQ(select(0, 0), 0);
  const uint64_t heap = kalsim::heap::outstandingBlocks();
  ops::ifw_readArray::Response readMany;
  ops::ifw_writeArray::Response writeMany;

  const uint64_t copiesIn = kalsim::faults::calls(kalsim::FaultPoint::CopyFromCaller);
  const uint64_t copiesOut = kalsim::faults::calls(kalsim::FaultPoint::CopyToCaller);
  EXPECT_EQ(send<ops::ifw_readArray>({0, 0, 0, 5, 0}, readMany), 0);
  EXPECT_EQ(send<ops::ifw_writeArray>({0, 0, 0, 5, 0}, writeMany), 0);
  ASSERT_EQ(target.calls.size(), 2u);
  EXPECT_EQ(target.calls[0].count, 0u);
  EXPECT_EQ(target.calls[1].count, 0u);
  // The requests and responses themselves, nothing else.
  EXPECT_EQ(kalsim::faults::calls(kalsim::FaultPoint::CopyFromCaller) - copiesIn, 2u);
  EXPECT_EQ(kalsim::faults::calls(kalsim::FaultPoint::CopyToCaller) - copiesOut, 2u);

  const ops::ReadInstruction reads[2] = {{5, 0x30}, {6, 0x34}};
  target.calls.clear();
  EXPECT_EQ(send<ops::ifw_readArray>({address(reads), 2, 0, 5, 0}, readMany), -52005);
  ASSERT_EQ(target.calls.size(), 1u);
  EXPECT_EQ(target.calls[0].count, 2u);
  uint64_t data[2] = {0xD0, 0xD1};
  target.calls.clear();
  kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1);
  // The kernel layer's failure (-51202) as the status carries it.
  EXPECT_EQ(send<ops::ifw_readArray>({address(reads), 2, address(data), 5, 0}, readMany), -52008);
  EXPECT_EQ(data[0], 0xD0u);
  EXPECT_EQ(target.calls.size(), 1u);

  // 16 MiB of read instructions is the most one request copies; one more is refused.
  target.calls.clear();
  const uint64_t allocations = kalsim::heap::allocations();
  const uint32_t tooManyReads = (16u << 20) / 16 + 1, tooManyWrites = (16u << 20) / 24 + 1;
  EXPECT_EQ(send<ops::ifw_readArray>({address(reads), tooManyReads, address(data), 5, 0}, readMany), -52005);
  EXPECT_EQ(send<ops::ifw_writeArray>({address(reads), tooManyWrites, 0, 5, 0}, writeMany), -52005);
  EXPECT_EQ(kalsim::heap::allocations(), allocations);
  EXPECT_TRUE(target.calls.empty());

  target.failWith = -1074101879;
  data[0] = 0xD0;
  ops::ifw_read::Response read;
  EXPECT_EQ(send<ops::ifw_read>({{1, 0x10}, 5, 0}, read), -1074101879);
  EXPECT_EQ(read.data, 0u);
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), heap);
}

// The guard runs first: after a reprogramming moved the generation, a session that chose its target
// before it is refused with -1074097799 and loses the target before the target sees anything.
TEST_F(IfwRequests, ASessionFromBeforeAReprogrammingCannotUseItsOldTarget) {
  ASSERT_EQ(select(0, 0), 0);
  rig.device->advanceGeneration();
  ops::ifw_write::Response written;
  EXPECT_EQ(send<ops::ifw_write>({{1, 0x10, 7}, 0, 5, 0}, written), kIfwRequestsStale);
  EXPECT_TRUE(target.calls.empty());
  EXPECT_EQ(session->instructionTarget, nullptr);
  ops::ifw_reset::Response reset;
  EXPECT_EQ(send<ops::ifw_reset>({0}, reset), kIfwRequestsStale);
  EXPECT_TRUE(target.calls.empty());
}

// ---- On the board: an instruction FIFO that never answers ---------------------------------------------

class IfwOnTheBoard : public qxtest::BoardTest {
protected:
  void SetUp() override {
    BoardTest::SetUp();
    tStatus status;
    fifo.emplace(qxififo::InstructionFifoParameters{0x12000, barSize}, bar, 1, status);
    fifoTarget.emplace(*fifo, status);
    ASSERT_EQ(status.getCode(), 0);
    ASSERT_TRUE(rig.start());
    rig.device->instructionTarget = &*fifoTarget;
    session = rig.open(rig.device->instrument);
    ASSERT_NE(session, nullptr);
  }
  void TearDown() override {
    rig.stop();
    fifoTarget.reset();
    fifo.reset();
    BoardTest::TearDown();
  }
  template <class Op>
  int32_t send(const typename Op::Request& request, typename Op::Response& response) {
    tStatus callStatus;
    rig.device->instrument.decodeIOControl(tEventDescriptor(session), Op::kCode, address(&request), Op::kRequestSize,
                                           address(&response), Op::kResponseSize, callStatus);
    EXPECT_EQ(callStatus.getCode(), 0);
    return response.status;
  }

  std::optional<qxififo::InstructionFifo> fifo;
  std::optional<qxififo::ifw::IFifoInstructionTarget> fifoTarget;
  RequestRig rig;
  RequestSession* session = nullptr;
};

// A read with no time limit from a FIFO that never writes its result ends after 10 s of virtual time
// with the FIFO's time-out code; a write that waits for its acknowledgement, the same.
TEST_F(IfwOnTheBoard, AnUnlimitedWaitEndsAfterTenSeconds) {
  ops::ifw_selectTarget::Response selected;
  ASSERT_EQ(send<ops::ifw_selectTarget>({0, 0, 0}, selected), 0);
  block().fifo(1).writingResults = false;
  kalsim::clock::setReadStepNs(50'000);
  struct Case {
    const char* name;
    bool read;
  };
  for (const Case& c : {Case{"read", true}, Case{"acknowledged write", false}}) {
    SCOPED_TRACE(c.name);
    const uint64_t start = kalsim::clock::nowNs();
    int32_t code;
    if (c.read) {
      ops::ifw_read::Response read;
      code = send<ops::ifw_read>({{2, 0x40}, kNoLimit, 0}, read);
    } else {
      ops::ifw_write::Response written;
      code = send<ops::ifw_write>({{2, 0x40, 1}, 1, kNoLimit, 0}, written);
    }
    const uint64_t elapsedMs = (kalsim::clock::nowNs() - start) / 1'000'000;
    EXPECT_EQ(code, qxififo::kStatusResultTimeout);
    EXPECT_GE(elapsedMs, 10000u);
    EXPECT_LT(elapsedMs, 10500u);
  }
}

} // namespace
