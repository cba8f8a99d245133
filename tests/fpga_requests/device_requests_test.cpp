// The FPGA-session interface's 30 operations on the device object over the simulated board, sent
// through user files: every operation against a stale session, a device error and a closed gate,
// attribute 1, the caller's status, a session from before a restart, the block transfers' bounce
// buffer, and the refusals of the configure, release and client-function requests.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "device_core/device.h"
#include "kalsim/bus.h"
#include "kalsim/kalsim.h"
#include "kalsim/user.h"
#include "support/personality_request.h"
#include "support/platform_fixture.h"

namespace nQX9713K000 {
// Sets the device error code as a fatal status or an FPGA shutdown leaves it.
class DeviceReadinessProbe {
public:
  static void setErrorCode(tDeviceRfVyr& device, int32_t code) { device.deviceErrorCode_ = code; }
  // Every stage ready, as a device with its instrument FPGA would be.
  static void setReady(tDeviceRfVyr& device) {
    for (nQXAPALS100::tStatus* stage : {&device.basecardStatus_, &device.iqDaughterCardStatus_,
                                        &device.instrumentFpgaStatus_, &device.overallStatus_}) {
      *stage = nQXAPALS100::tStatus();
    }
  }
};
} // namespace nQX9713K000

namespace {

using nQX9713K000::tDeviceRfVyr;
using nQX9713K000::nQXAPAL000::tDeviceCore;
using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQXAPALS100::tStatus;
namespace ops = nQX9713K000::nRequests;

constexpr const char* kFpgaInterface = "qx9713k_atomicvyrddkwqt";
constexpr int64_t kStale = -1074097799;
constexpr int64_t kNotReady = -52022;
constexpr int64_t kInterrupted = -52025;
constexpr int64_t kDeviceError = -63171;
constexpr uint32_t kScratch = 0x8000;

// Drives the device core's gate as a transition does, without one.
struct GateProbe : tDeviceCore {
  static void set(tDeviceCore& device, uint32_t gate) {
    constexpr auto setGate = &GateProbe::setIOGate;
    constexpr auto release = &GateProbe::releaseGateEvent;
    (device.*setGate)(gate);
    (device.*release)();
  }
};

class FpgaRequestsOnTheDevice : public qxtest::VirtualTimeTest {
protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    ASSERT_EQ(shell.load(), 0);
    board = std::make_unique<board::Board>(board::BoardConfig{});
    function = board->pci().attach();
    ASSERT_EQ(kalsim::bus::insertPciFunction(function), 0);
    device = static_cast<tDeviceRfVyr*>(kalsim::bus::deviceOf(function));
    ASSERT_NE(device, nullptr);
  }
  void TearDown() override {
    files.clear();
    if (device != nullptr) kalsim::bus::removePciFunction(function);
    board->pci().detach();
    board.reset();
    shell.unload();
    VirtualTimeTest::TearDown();
  }

  kalsim::user::File& open() {
    files.push_back(std::make_unique<kalsim::user::File>());
    EXPECT_EQ(files.back()->open(kFpgaInterface), 0);
    return *files.back();
  }
  // The handler's own call status and bytes, for the frame's refusals.
  uint64_t decode(kalsim::user::File& file, uint32_t code, const void* in, uint64_t inSize, void* out,
                  uint64_t outSize, tStatus& callStatus) {
    return device->getFpgaSessionInterface().decodeIOControl(
        tEventDescriptor(static_cast<nQX9713K000::nQXAPAL000::tSession*>(file.context())), code,
        reinterpret_cast<uint64_t>(in), inSize, reinterpret_cast<uint64_t>(out), outSize, callStatus);
  }
  template <class Op>
  int32_t send(kalsim::user::File& file, const typename Op::Request& request, typename Op::Response& response) {
    std::memset(&response, 0xA5, sizeof response);
    EXPECT_EQ(file.request(Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize), 0);
    return response.status;
  }
  void restart() {
    tStatus status;
    ASSERT_TRUE(device->transitionTo(tEventDescriptor(), 2, 1, false, status));
    ASSERT_TRUE(device->transitionTo(tEventDescriptor(), 0, 1, false, status));
    ASSERT_TRUE(device->transitionTo(tEventDescriptor(), 1, 0, false, status));
    ASSERT_EQ(status.getCode(), 0);
  }

  kalsim::ModuleShell shell;
  std::unique_ptr<board::Board> board;
  kalsim::pci::Function* function = nullptr;
  tDeviceRfVyr* device = nullptr;
  std::vector<std::unique_ptr<kalsim::user::File>> files;
};

// ---- Every operation against an invalid session or a closed gate -------------------------------------

// Caller memory some requests point at.
struct Buffers {
  Buffers() : personality(qxtest::PersonalityDescription{}) {}
  qxtest::PersonalityRequest personality;
  std::vector<uint8_t> data = std::vector<uint8_t>(64, 0x3C);
  uint64_t dataAddress() const { return reinterpret_cast<uint64_t>(data.data()); }
};

// One operation: its code and sizes, where its response keeps its status and the value that reads
// all ones on failure (width 0 for none), and the request's fields besides a clean status.
struct Operation {
  const char* name;
  uint32_t code;
  uint32_t in, out;
  uint32_t statusAt;
  uint32_t allOnesAt, allOnesWidth;
  void (*fill)(std::vector<uint8_t>& request, const Buffers& buffers);
  bool servedWithoutSession; // attribute 1
};

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); }
void put64(std::vector<uint8_t>& bytes, size_t at, uint64_t value) { std::memcpy(&bytes[at], &value, 8); }

const Operation kOperations[] = {
    {"getAttribute32 (2)", 0x80208300, 8, 8, 4, 0, 4, [](auto& r, auto&) { put32(r, 0, 2); }, false},
    {"getAttribute32 (1)", 0x80208300, 8, 8, 4, 0, 0, [](auto& r, auto&) { put32(r, 0, 1); }, true},
    {"setAttribute32 (2)", 0x40208301, 12, 4, 0, 0, 0, [](auto& r, auto&) { put32(r, 0, 2); }, false},
    {"setAttribute32 (1)", 0x40208301, 12, 4, 0, 0, 0, [](auto& r, auto&) { put32(r, 0, 1); }, true},
    {"isSessionValid", 0x80208302, 4, 8, 4, 0, 0, nullptr, false},
    {"configurePersonalityWqt", 0x4020830A, 64, 8, 4, 0, 0,
     [](auto& r, const Buffers& b) {
       const auto request = b.personality.request();
       std::memcpy(r.data(), &request, 56);
     },
     false},
    {"downloadToFpga", 0x4020830C, 16, 4, 0, 0, 0,
     [](auto& r, const Buffers& b) {
       put64(r, 0, b.dataAddress());
       put32(r, 8, 64);
     },
     false},
    {"abortWaits", 0x4020830D, 4, 4, 0, 0, 0, nullptr, false},
    {"reset", 0x4020830E, 4, 4, 0, 0, 0, nullptr, false},
    {"abort", 0x4020830F, 4, 4, 0, 0, 0, nullptr, false},
    {"clientFunctionCall", 0x40208310, 48, 4, 0, 0, 0, nullptr, false},
    {"readBlock", 0x80208314, 32, 4, 0, 0, 0,
     [](auto& r, const Buffers& b) {
       put32(r, 0, kScratch);
       put64(r, 8, b.dataAddress());
       put32(r, 16, 64);
       put32(r, 20, 4);
       put32(r, 24, 4);
     },
     false},
    {"writeBlock", 0x40208315, 32, 4, 0, 0, 0,
     [](auto& r, const Buffers& b) {
       put32(r, 0, kScratch);
       put64(r, 8, b.dataAddress());
       put32(r, 16, 64);
       put32(r, 20, 4);
       put32(r, 24, 4);
     },
     false},
    {"read32", 0x80208316, 8, 8, 4, 0, 4, nullptr, false},
    {"write32", 0x40208317, 12, 4, 0, 0, 0, nullptr, false},
    {"getMemoryMappedIoWindowSize", 0x00208318, 4, 8, 4, 0, 4, nullptr, false},
    {"irqNodeReserve", 0x4020831E, 4, 4, 0, 0, 0, nullptr, false},
    {"irqNodeUnreserve", 0x4020831F, 4, 4, 0, 0, 0, nullptr, false},
    {"waitOnIrqs", 0x40208320, 12, 12, 8, 0, 4, [](auto& r, auto&) { put32(r, 0, 1); }, false},
    {"unlockFifoBuffer", 0x40208328, 16, 4, 0, 0, 0, nullptr, false},
    {"startFifo", 0x40208329, 16, 4, 0, 0, 0, nullptr, false},
    {"stopFifo", 0x4020832A, 16, 4, 0, 0, 0, nullptr, false},
    {"acquireFifoBytes", 0x4020832B, 32, 16, 12, 0, 8, nullptr, false},
    {"releaseFifoBytes", 0x4020832C, 32, 4, 0, 0, 0, nullptr, false},
    {"unreserveFifo", 0x4020832D, 16, 4, 0, 0, 0, nullptr, false},
    {"deployFifoSettings", 0x4020832E, 56, 4, 0, 0, 0, nullptr, false},
    {"downloadToFlash", 0x40208332, 16, 4, 0, 0, 0,
     [](auto& r, const Buffers& b) {
       put64(r, 0, b.dataAddress());
       put32(r, 8, 64);
     },
     false},
    {"setFlashAutoloadMode", 0x40208333, 8, 4, 0, 0, 0, nullptr, false},
    {"getFlashAutoloadMode", 0x80208334, 4, 8, 4, 0, 4, nullptr, false},
    {"clearFlash", 0x40208335, 4, 4, 0, 0, 0, nullptr, false},
    {"getP2PEndpointId", 0x8020833C, 8, 8, 4, 0, 4, nullptr, false},
};

enum class Condition { StaleSession, DeviceError, GateClosed, GatePausedWaitInterrupted };

struct Answer {
  int32_t status;
  bool allOnes;
};

class EveryOperation : public FpgaRequestsOnTheDevice {
protected:
  // Through the user file, or straight to the interface's decoder (direct).
  Answer send(kalsim::user::File& file, const Operation& op, bool direct = false) {
    std::vector<uint8_t> request(op.in, 0);
    if (op.fill != nullptr) op.fill(request, buffers);
    std::vector<uint8_t> response(op.out, 0);
    if (direct) {
      tStatus callStatus;
      EXPECT_EQ(decode(file, op.code, request.data(), op.in, response.data(), op.out, callStatus), op.out);
      EXPECT_EQ(callStatus.getCode(), 0);
    } else {
      EXPECT_EQ(file.request(op.code, request.data(), op.in, response.data(), op.out), 0);
    }
    Answer answer{};
    std::memcpy(&answer.status, &response[op.statusAt], 4);
    answer.allOnes = true;
    for (uint32_t i = 0; i < op.allOnesWidth; ++i) answer.allOnes = answer.allOnes && response[op.allOnesAt + i] == 0xFF;
    return answer;
  }
  // The release has no status: it answers nothing, and the call succeeds.
  void sendRelease(kalsim::user::File& file) {
    uint8_t request[16] = {};
    EXPECT_EQ(file.request(0x4020830B, request, 16, nullptr, 0), 0);
  }

  void check(Condition condition, int64_t sessionCode) {
    kalsim::user::File& file = open();
    switch (condition) {
      case Condition::StaleSession: restart(); break;
      case Condition::DeviceError: nQX9713K000::DeviceReadinessProbe::setErrorCode(*device, kDeviceError); break;
      case Condition::GateClosed: GateProbe::set(*device, tDeviceCore::kIOGateClosed); break;
      case Condition::GatePausedWaitInterrupted: GateProbe::set(*device, tDeviceCore::kIOGatePaused); break;
    }
    for (const Operation& op : kOperations) {
      SCOPED_TRACE(op.name);
      // The wait at the paused gate ends as a signal ends it (on this thread: straight to the decoder).
      const bool paused = condition == Condition::GatePausedWaitInterrupted;
      if (paused) kalsim::threads::interrupt(nQXKAL100_getThreadHandle());
      const Answer answer = send(file, op, paused);
      kalsim::threads::clearInterrupts();
      EXPECT_EQ(answer.status, op.servedWithoutSession ? 0 : sessionCode);
      EXPECT_TRUE(answer.allOnes || op.allOnesWidth == 0);
    }
    if (condition == Condition::GatePausedWaitInterrupted) {
      kalsim::threads::interrupt(nQXKAL100_getThreadHandle());
      uint8_t request[16] = {};
      tStatus callStatus;
      EXPECT_EQ(decode(file, 0x4020830B, request, 16, nullptr, 0, callStatus), 0u);
      EXPECT_EQ(callStatus.getCode(), 0);
      kalsim::threads::clearInterrupts();
    } else {
      sendRelease(file);
    }
    GateProbe::set(*device, tDeviceCore::kIOGateOpen);
    nQX9713K000::DeviceReadinessProbe::setErrorCode(*device, 0);
    // Nothing was left held.
    EXPECT_EQ(device->getOperationCount(), 0u);
  }

  Buffers buffers;
};

TEST_F(EveryOperation, ReportTheCodeOfAStaleSession) { check(Condition::StaleSession, kStale); }
TEST_F(EveryOperation, ReportTheDeviceErrorCode) { check(Condition::DeviceError, kDeviceError); }
TEST_F(EveryOperation, ReportDeviceNotReadyWhenOnlyTheGateIsClosed) { check(Condition::GateClosed, kNotReady); }
TEST_F(EveryOperation, ReportAnInterruptedWaitAtAPausedGate) {
  check(Condition::GatePausedWaitInterrupted, kInterrupted);
}

// A stale session's own code wins over a closed gate.
TEST_F(EveryOperation, AStaleSessionsCodeWinsOverAClosedGate) {
  kalsim::user::File& file = open();
  restart();
  GateProbe::set(*device, tDeviceCore::kIOGateClosed);
  for (const Operation& op : kOperations) {
    SCOPED_TRACE(op.name);
    EXPECT_EQ(send(file, op).status, op.servedWithoutSession ? 0 : kStale);
  }
  GateProbe::set(*device, tDeviceCore::kIOGateOpen);
}

// ---- Edge cases ---------------------------------------------------------------------------------------

// Attribute 1 is one value of the device, all ones on a new device, shared by its sessions; the
// others reach the session.
TEST_F(FpgaRequestsOnTheDevice, AttributeOneIsSharedBetweenSessions) {
  kalsim::user::File& first = open();
  kalsim::user::File& second = open();
  ops::qxvyr_getAttribute32::Response got;
  EXPECT_EQ(send<ops::qxvyr_getAttribute32>(second, {1, 0}, got), 0);
  EXPECT_EQ(got.value, 0xFFFFFFFFu);
  ops::qxvyr_setAttribute32::Response set;
  EXPECT_EQ(send<ops::qxvyr_setAttribute32>(first, {1, 7, 0}, set), 0);
  EXPECT_EQ(send<ops::qxvyr_getAttribute32>(second, {1, 0}, got), 0);
  EXPECT_EQ(got.value, 7u);
  EXPECT_EQ(device->getAtomicVyrInterface()->getAttribute1(), 7u);
}

// An error in the request's status comes back as it came, with all ones where a value would be,
// and nothing runs.
TEST_F(FpgaRequestsOnTheDevice, TheCallersErrorComesBackAsItCame) {
  kalsim::user::File& file = open();
  for (int32_t error : {-50001, -1074097799}) {
    SCOPED_TRACE(error);
    ops::qxvyr_getAttribute32::Response got;
    EXPECT_EQ(send<ops::qxvyr_getAttribute32>(file, {1, error}, got), error);
    EXPECT_EQ(got.value, 0xFFFFFFFFu);
    ops::qxvyr_setAttribute32::Response set;
    EXPECT_EQ(send<ops::qxvyr_setAttribute32>(file, {1, 9, error}, set), error);
    EXPECT_EQ(device->getAtomicVyrInterface()->getAttribute1(), 0xFFFFFFFFu);
    ops::qxvyr_read32::Response read;
    EXPECT_EQ(send<ops::qxvyr_read32>(file, {kScratch, error}, read), error);
    EXPECT_EQ(read.value, 0xFFFFFFFFu);
  }
  // A warning lets the operation run and comes back with its result.
  ops::qxvyr_read32::Response read;
  EXPECT_EQ(send<ops::qxvyr_read32>(file, {kScratch, 52012}, read), 52012);
}

// After a device restart, a session opened before it reports -1074097799 and all ones from its
// first request on, for good; a session opened after it is served.
TEST_F(FpgaRequestsOnTheDevice, ASessionFromBeforeARestartIsStaleForGood) {
  kalsim::user::File& before = open();
  ops::qxvyr_read32::Response read;
  EXPECT_EQ(send<ops::qxvyr_read32>(before, {kScratch, 0}, read), 0);
  restart();
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(send<ops::qxvyr_read32>(before, {kScratch, 0}, read), kStale);
    EXPECT_EQ(read.value, 0xFFFFFFFFu);
    ops::qxvyr_isSessionValid::Response valid;
    EXPECT_EQ(send<ops::qxvyr_isSessionValid>(before, {0}, valid), kStale);
    EXPECT_EQ(valid.valid, 0);
  }
  kalsim::user::File& after = open();
  EXPECT_EQ(send<ops::qxvyr_read32>(after, {kScratch, 0}, read), 0);
  ops::qxvyr_isSessionValid::Response valid;
  EXPECT_EQ(send<ops::qxvyr_isSessionValid>(after, {0}, valid), 0);
  EXPECT_EQ(valid.valid, 1);
}

// Block transfers of up to 64 bytes bounce through the stack; above, through one heap block of
// exactly the count, given back; above the request copy cap, none, -52005.
TEST_F(FpgaRequestsOnTheDevice, BlockTransfersAllocateOnlyAbove64Bytes) {
  kalsim::user::File& file = open();
  struct Case {
    uint32_t bytes;
    uint64_t allocations;
    int64_t code;
  };
  const Case cases[] = {{4, 0, 0}, {64, 0, 0}, {65, 1, 0}, {4096, 1, 0}, {(16u << 20) + 4, 0, -52005}};
  std::vector<uint8_t> data((16u << 20) + 4, 0x5A);
  ops::qxvyr_readBlock::Response readResponse;
  ops::qxvyr_writeBlock::Response writeResponse;
  for (bool read : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (read ? "read " : "write ") << c.bytes);
      const uint64_t allocations = kalsim::heap::allocations();
      const uint64_t outstanding = kalsim::heap::outstandingBlocks();
      const int32_t code =
          read ? send<ops::qxvyr_readBlock>(file, {kScratch, reinterpret_cast<uint64_t>(data.data()), c.bytes, 1, 1, 0},
                                            readResponse)
               : send<ops::qxvyr_writeBlock>(
                     file, {kScratch, reinterpret_cast<uint64_t>(data.data()), c.bytes, 1, 1, 0}, writeResponse);
      EXPECT_EQ(code, c.code);
      EXPECT_EQ(kalsim::heap::allocations() - allocations, c.allocations);
      if (c.allocations == 1) {
        EXPECT_EQ(kalsim::heap::lastRequestSize(), c.bytes);
      }
      EXPECT_EQ(kalsim::heap::outstandingBlocks(), outstanding);
    }
  }
}

// A configure with a bitfile of size 0 reports -52003 and opens nothing.
TEST_F(FpgaRequestsOnTheDevice, AConfigureWithoutABitfileOpensNothing) {
  kalsim::user::File& file = open();
  const qxtest::PersonalityRequest bits{qxtest::PersonalityDescription{}};
  ops::qxvyr_configurePersonalityWqt::Request request = bits.request();
  request.bitfileSize = 0;
  ops::qxvyr_configurePersonalityWqt::Response response;
  EXPECT_EQ(send<ops::qxvyr_configurePersonalityWqt>(file, request, response), -52003);
  EXPECT_EQ(response.downloaded, 0);
  EXPECT_EQ(device->getFpga()->getFpga().getFifoManager().getEntryCount(), 0u);
}

// The release takes exactly its 16 bytes and an empty response, answers nothing and never reports
// the release's own status.
TEST_F(FpgaRequestsOnTheDevice, TheReleaseTakesAnEmptyResponseAndReportsNothing) {
  kalsim::user::File& file = open();
  uint8_t request[16] = {};
  uint8_t response[4] = {0xA5, 0xA5, 0xA5, 0xA5};
  struct Case {
    uint64_t in, out;
    int64_t callStatus;
  };
  for (const Case& c : {Case{16, 4, -52005}, Case{15, 0, -52005}, Case{16, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.in << "/" << c.out);
    tStatus callStatus;
    EXPECT_EQ(decode(file, 0x4020830B, request, c.in, response, c.out, callStatus), 0u);
    EXPECT_EQ(callStatus.getCode(), c.callStatus);
    EXPECT_EQ(response[0], 0xA5);
  }
  // Nothing to release and a stale session: still nothing reported.
  restart();
  tStatus callStatus;
  EXPECT_EQ(decode(file, 0x4020830B, request, 16, response, 0, callStatus), 0u);
  EXPECT_EQ(callStatus.getCode(), 0);
}

// Only call kind 0 with function 3 is served.
TEST_F(FpgaRequestsOnTheDevice, ClientFunctionCalls) {
  kalsim::user::File& file = open();
  uint8_t record[16] = {};
  struct Case {
    uint32_t kind, function;
    uint64_t size;
    int64_t code;
  };
  for (const Case& c : {Case{0, 2, 16, -63193}, Case{1, 3, 16, -63193}}) {
    SCOPED_TRACE(testing::Message() << c.kind << "/" << c.function << "/" << c.size);
    ops::qxvyr_clientFunctionCall::Response response;
    EXPECT_EQ(send<ops::qxvyr_clientFunctionCall>(
                  file, {c.kind, c.function, reinterpret_cast<uint64_t>(record), c.size, 0, 0, 0}, response),
              c.code);
  }
}

// ---- The instruction-framework requests on the device ----------------------------------------------

// On a device that is not ready for level 4 they are refused at the guard; once it is, they reach
// the device's own choice of target, which has none before an instrument FPGA image.
TEST_F(FpgaRequestsOnTheDevice, InstructionRequestsReachTheDevicesChoiceOfTarget) {
  kalsim::user::File file;
  ASSERT_EQ(file.open("qx9713k_qx9713k"), 0);
  ops::ifw_selectTarget::Response selected;
  EXPECT_EQ(send<ops::ifw_selectTarget>(file, {0, 0, 0}, selected), -52010);
  nQX9713K000::DeviceReadinessProbe::setReady(*device);
  struct Case {
    uint32_t first, second;
    int64_t code;
  };
  for (const Case& c : {Case{0, 1, -52005}, Case{1, 0, -52005}, Case{0, 0, -52020}}) {
    SCOPED_TRACE(testing::Message() << c.first << ", " << c.second);
    EXPECT_EQ(send<ops::ifw_selectTarget>(file, {c.first, c.second, 0}, selected), c.code);
  }
  ops::ifw_read::Response read;
  EXPECT_EQ(send<ops::ifw_read>(file, {{1, 0x10}, 5, 0}, read), -52010);
  EXPECT_EQ(read.data, 0u);
  file.close();
}

} // namespace
