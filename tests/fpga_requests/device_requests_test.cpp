// The FPGA-session interface's 30 operations on the device object over the simulated board, sent
// through user files: every operation against a stale session, a device error and a closed gate,
// attribute 1, the caller's status, a session from before a restart, the block transfers' bounce
// buffer, the refusals of the configure, release and client-function requests, and the board's
// personality configured end to end. The instruction requests on the device's own target. On
// threads: requests that wait out the device's reset, and configure, download, VISA and the reset
// under a watchdog.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "device_core/device.h"
#include "kalsim/bus.h"
#include "kalsim/kalsim.h"
#include "kalsim/user.h"
#include "fpga_session/session_fixture.h"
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
  // The instrument-FPGA stage not ready, as before an image is loaded.
  static void setInstrumentFpgaNotReady(tDeviceRfVyr& device) {
    for (nQXAPALS100::tStatus* stage : {&device.instrumentFpgaStatus_, &device.overallStatus_}) {
      stage->setCode(-52010, "test", __FILE__, __LINE__);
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
constexpr uint32_t kDeviceRequestsScratch = 0x8000;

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
       put32(r, 0, kDeviceRequestsScratch);
       put64(r, 8, b.dataAddress());
       put32(r, 16, 64);
       put32(r, 20, 4);
       put32(r, 24, 4);
     },
     false},
    {"writeBlock", 0x40208315, 32, 4, 0, 0, 0,
     [](auto& r, const Buffers& b) {
       put32(r, 0, kDeviceRequestsScratch);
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
    EXPECT_EQ(send<ops::qxvyr_read32>(file, {kDeviceRequestsScratch, error}, read), error);
    EXPECT_EQ(read.value, 0xFFFFFFFFu);
  }
  // A warning lets the operation run and comes back with its result.
  ops::qxvyr_read32::Response read;
  EXPECT_EQ(send<ops::qxvyr_read32>(file, {kDeviceRequestsScratch, 52012}, read), 52012);
}

// After a device restart, a session opened before it reports -1074097799 and all ones from its
// first request on, for good; a session opened after it is served.
TEST_F(FpgaRequestsOnTheDevice, ASessionFromBeforeARestartIsStaleForGood) {
  kalsim::user::File& before = open();
  ops::qxvyr_read32::Response read;
  EXPECT_EQ(send<ops::qxvyr_read32>(before, {kDeviceRequestsScratch, 0}, read), 0);
  restart();
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(send<ops::qxvyr_read32>(before, {kDeviceRequestsScratch, 0}, read), kStale);
    EXPECT_EQ(read.value, 0xFFFFFFFFu);
    ops::qxvyr_isSessionValid::Response valid;
    EXPECT_EQ(send<ops::qxvyr_isSessionValid>(before, {0}, valid), kStale);
    EXPECT_EQ(valid.valid, 0);
  }
  kalsim::user::File& after = open();
  EXPECT_EQ(send<ops::qxvyr_read32>(after, {kDeviceRequestsScratch, 0}, read), 0);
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
          read ? send<ops::qxvyr_readBlock>(file, {kDeviceRequestsScratch, reinterpret_cast<uint64_t>(data.data()), c.bytes, 1, 1, 0},
                                            readResponse)
               : send<ops::qxvyr_writeBlock>(
                     file, {kDeviceRequestsScratch, reinterpret_cast<uint64_t>(data.data()), c.bytes, 1, 1, 0}, writeResponse);
      EXPECT_EQ(code, c.code);
      EXPECT_EQ(kalsim::heap::allocations() - allocations, c.allocations);
      if (c.allocations == 1) {
        EXPECT_EQ(kalsim::heap::lastRequestSize(), c.bytes);
      }
      EXPECT_EQ(kalsim::heap::outstandingBlocks(), outstanding);
    }
  }
}

// A stale session's block transfers answer the reset's code whatever their byte count or caller
// memory, as every other operation of the session does: nothing is allocated or copied for them,
// not even the refusal of a count above the copy cap or of memory that cannot be read.
TEST_F(FpgaRequestsOnTheDevice, AStaleSessionsBlockTransfersAnswerTheResetBeforeTheirSizes) {
  kalsim::user::File& file = open();
  restart();
  struct Case {
    uint32_t bytes;
    bool placed; // the caller's address is placed memory, else null
  };
  const Case cases[] = {{4, true}, {65, true}, {(16u << 20) + 4, true}, {65, false}};
  std::vector<uint8_t> data((16u << 20) + 4, 0x5A);
  ops::qxvyr_readBlock::Response readResponse;
  ops::qxvyr_writeBlock::Response writeResponse;
  for (bool read : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (read ? "read " : "write ") << c.bytes << (c.placed ? "" : " from null"));
      const uint64_t address = c.placed ? reinterpret_cast<uint64_t>(data.data()) : 0;
      const uint64_t allocations = kalsim::heap::allocations();
      data[0] = 0x5A;
      const int32_t code =
          read ? send<ops::qxvyr_readBlock>(file, {kDeviceRequestsScratch, address, c.bytes, 1, 1, 0}, readResponse)
               : send<ops::qxvyr_writeBlock>(file, {kDeviceRequestsScratch, address, c.bytes, 1, 1, 0}, writeResponse);
      EXPECT_EQ(code, kStale);
      EXPECT_EQ(kalsim::heap::allocations(), allocations);
      EXPECT_EQ(data[0], 0x5A);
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

// The board's personality configured end to end through requests on the device object: a bitfile
// whose tag makes the FPGA report another signature is refused with -61018 and nothing held, the
// board's own reports downloaded 1 with its signature matched; its registers are then reached
// through requests, and a release with the reset flag gives it back.
TEST_F(FpgaRequestsOnTheDevice, TheBoardsPersonalityIsConfiguredThroughRequests) {
  struct Case {
    const char* name;
    std::array<uint32_t, 4> bitfileSignature;
    int32_t code;
    uint8_t downloaded;
    uint32_t held;
  };
  const Case cases[] = {
      {"another signature", {0x7E570001, 0x7E570002, 0x7E570003, 0x0BAD0BAD}, -61018, 0, 0},
      {"signature matched", {0x7E570001, 0x7E570002, 0x7E570003, 0x7E570004}, 0, 1, 1},
  };
  kalsim::user::File& file = open();
  auto& session = *static_cast<wqtvyr::AtomicVyrSession*>(file.context());
  uint64_t reloads = board->reload().reloads();
  uint32_t generation = device->getGeneration();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qxtest::PersonalityDescription personality;
    personality.bitfileSignature = c.bitfileSignature;
    const qxtest::PersonalityRequest bits(personality);
    ASSERT_FALSE(bits.bitfile.empty()) << bits.why;
    ops::qxvyr_configurePersonalityWqt::Response configured;
    EXPECT_EQ(send<ops::qxvyr_configurePersonalityWqt>(file, bits.request(), configured), c.code);
    EXPECT_EQ(configured.downloaded, c.downloaded);
    EXPECT_EQ(session.getSession().getPersonalitiesHeld(), c.held);
    // Each configure downloads through the device's own programming: one more reload of the board,
    // a new generation, and the instrument stage restored clean around it.
    EXPECT_EQ(board->reload().reloads(), ++reloads);
    EXPECT_GT(device->getGeneration(), generation);
    generation = device->getGeneration();
    EXPECT_EQ(device->getInstrumentFpgaStatus().getCode(), 0);
    EXPECT_NE(device->getInstructionFrameworkResources(), nullptr);
  }
  ops::qxvyr_write32::Response written;
  EXPECT_EQ(send<ops::qxvyr_write32>(file, {kDeviceRequestsScratch, 0x5A5A1234u, 0}, written), 0);
  ops::qxvyr_read32::Response read;
  EXPECT_EQ(send<ops::qxvyr_read32>(file, {kDeviceRequestsScratch, 0}, read), 0);
  EXPECT_EQ(read.value, 0x5A5A1234u);
  uint8_t release[16] = {};
  release[8] = 1;
  EXPECT_EQ(file.request(0x4020830B, release, 16, nullptr, 0), 0);
  EXPECT_EQ(session.getSession().getPersonalitiesHeld(), 0u);
}

// ---- The instruction-framework requests on the device ----------------------------------------------

// On a device that is not ready for level 4 they are refused at the guard; once it is, they reach
// the device's own choice of target, the loaded instrument FPGA's.
TEST_F(FpgaRequestsOnTheDevice, InstructionRequestsReachTheDevicesChoiceOfTarget) {
  kalsim::user::File file;
  ASSERT_EQ(file.open("qx9713k_qx9713k"), 0);
  nQX9713K000::DeviceReadinessProbe::setInstrumentFpgaNotReady(*device);
  ops::ifw_selectTarget::Response selected;
  EXPECT_EQ(send<ops::ifw_selectTarget>(file, {0, 0, 0}, selected), -52010);
  nQX9713K000::DeviceReadinessProbe::setReady(*device);
  struct Case {
    uint32_t first, second;
    int64_t code;
  };
  for (const Case& c : {Case{0, 1, -52005}, Case{1, 0, -52005}, Case{0, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.first << ", " << c.second);
    EXPECT_EQ(send<ops::ifw_selectTarget>(file, {c.first, c.second, 0}, selected), c.code);
  }
  ops::ifw_read::Response read;
  EXPECT_EQ(send<ops::ifw_read>(file, {{1, 0x10}, 5, 0}, read), 0);
  EXPECT_EQ(read.data, 0u);
  file.close();
}

// The instruction requests on the device's own target, the instrument FPGA's secondary instruction
// FIFO (FIFO 2 of the board's block).
class IfwOnTheDevice : public FpgaRequestsOnTheDevice {
protected:
  static constexpr uint32_t kFifo = 2;
  static constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

  void SetUp() override {
    FpgaRequestsOnTheDevice::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(file.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(select(file), 0);
  }
  void TearDown() override {
    file.close();
    FpgaRequestsOnTheDevice::TearDown();
  }
  int32_t select(kalsim::user::File& on) {
    ops::ifw_selectTarget::Response selected;
    return send<ops::ifw_selectTarget>(on, {0, 0, 0}, selected);
  }
  uint64_t executed() { return board->fpga().block().fifoStatistics(kFifo).wordsExecuted; }
  // Runs what the driver has put into the rings, as the board does on its next activity.
  void service() { kalsim::activity::notify(); }

  kalsim::user::File file;
};

// A batch of reads whose data address cannot be written: the reads run on the board, the copy back
// fails and its code is the request's (a null address -52005; the kernel's failed copy -52008), and
// the caller's memory keeps what it held.
TEST_F(IfwOnTheDevice, AReadArrayIntoMemoryThatCannotBeWrittenRunsItsReads) {
  const ops::ReadInstruction reads[2] = {{1, 0x10}, {1, 0x14}};
  uint64_t data[2] = {0xD0, 0xD1};
  struct Case {
    const char* name;
    uint64_t address;
    bool failCopy;
    int32_t code;
  };
  const Case cases[] = {{"null address", 0, false, -52005}, {"copy fails", reinterpret_cast<uint64_t>(data), true, -52008}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t before = executed();
    if (c.failCopy) kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1);
    ops::ifw_readArray::Response response;
    EXPECT_EQ(send<ops::ifw_readArray>(file, {reinterpret_cast<uint64_t>(reads), 2, c.address, 5, 0}, response),
              c.code);
    kalsim::faults::clear(kalsim::FaultPoint::CopyToCaller);
    service();
    EXPECT_EQ(executed() - before, 2u);
    EXPECT_EQ(data[0], 0xD0u);
    EXPECT_EQ(data[1], 0xD1u);
  }
  ops::ifw_readArray::Response response;
  EXPECT_EQ(send<ops::ifw_readArray>(file, {reinterpret_cast<uint64_t>(reads), 2, reinterpret_cast<uint64_t>(data), 5, 0},
                                     response),
            0);
  EXPECT_EQ(data[0], 0u);
}

// After a reprogramming (another session configures a personality), a session that chose its target
// before is refused with -1074097799 and forgets the target before anything reaches the FIFO; a
// session opened afterwards chooses the new target and reaches the board.
TEST_F(IfwOnTheDevice, ASessionFromBeforeAReprogrammingCannotUseItsOldTarget) {
  auto& session = *static_cast<nQX9713K000::tDeviceRfVyrSession*>(file.context());
  ASSERT_NE(session.instructionTarget, nullptr);
  kalsim::user::File& fpga = open();
  const qxtest::PersonalityRequest bits{qxtest::PersonalityDescription{}};
  ops::qxvyr_configurePersonalityWqt::Response configured;
  ASSERT_EQ(send<ops::qxvyr_configurePersonalityWqt>(fpga, bits.request(), configured), 0);
  service();
  const uint64_t before = executed();
  ops::ifw_write::Response written;
  EXPECT_EQ(send<ops::ifw_write>(file, {{1, 0x10, 7}, 1, 5, 0}, written), kStale);
  EXPECT_EQ(session.instructionTarget, nullptr);
  ops::ifw_reset::Response reset;
  EXPECT_EQ(send<ops::ifw_reset>(file, {0}, reset), kStale);
  service();
  EXPECT_EQ(executed(), before);

  kalsim::user::File fresh;
  ASSERT_EQ(fresh.open("qx9713k_qx9713k"), 0);
  EXPECT_EQ(select(fresh), 0);
  EXPECT_EQ(send<ops::ifw_write>(fresh, {{1, 0x10, 7}, 1, 5, 0}, written), 0);
  service();
  EXPECT_EQ(executed(), before + 1);
  fresh.close();
}

// A read with no time limit from a FIFO that never writes its result ends after 10 s of virtual time
// with the FIFO target's time-out code; a write that waits for its acknowledgement, the same.
TEST_F(IfwOnTheDevice, AnUnlimitedWaitOnAFifoThatNeverAnswersEndsAfterTenSeconds) {
  board->fpga().block().fifo(kFifo).writingResults = false;
  kalsim::clock::setReadStepNs(50'000);
  for (bool read : {true, false}) {
    SCOPED_TRACE(read ? "read" : "acknowledged write");
    const uint64_t start = kalsim::clock::nowNs();
    int32_t code;
    if (read) {
      ops::ifw_read::Response response;
      code = send<ops::ifw_read>(file, {{1, 0x10}, kNoLimit, 0}, response);
    } else {
      ops::ifw_write::Response response;
      code = send<ops::ifw_write>(file, {{1, 0x10, 1}, 1, kNoLimit, 0}, response);
    }
    const uint64_t elapsedMs = (kalsim::clock::nowNs() - start) / 1'000'000;
    EXPECT_EQ(code, -1074101869);
    EXPECT_GE(elapsedMs, 10000u);
    EXPECT_LT(elapsedMs, 10500u);
  }
}

// ---- On threads ----------------------------------------------------------------------------------------

// Requests that waited at a paused gate while a reset replaced the FPGA object find their sessions
// stale once they hold their reference: a read through the session, a download through the
// interface object's own reference and a release (no status) touch nothing of the object that went.
TEST_F(FpgaRequestsOnTheDevice, RequestsWaitingOutAResetFindTheirSessionsStale) {
  kalsim::user::File& file = open();
  const qxtest::PersonalityRequest bits{qxtest::PersonalityDescription{}};
  ops::qxvyr_configurePersonalityWqt::Response configured;
  ASSERT_EQ(send<ops::qxvyr_configurePersonalityWqt>(file, bits.request(), configured), 0);
  GateProbe::set(*device, tDeviceCore::kIOGatePaused);
  std::atomic<nQXKAL100_tThread*> handles[3] = {};
  int32_t read = 1, downloaded = 1;
  ops::qxvyr_read32::Response value{};
  std::thread waiters[] = {
      std::thread([&] {
        handles[0] = nQXKAL100_getThreadHandle();
        read = send<ops::qxvyr_read32>(file, {kDeviceRequestsScratch, 0}, value);
      }),
      std::thread([&] {
        handles[1] = nQXKAL100_getThreadHandle();
        ops::qxvyr_downloadToFpga::Response response;
        downloaded = send<ops::qxvyr_downloadToFpga>(
            file, {reinterpret_cast<uint64_t>(bits.bitfile.data()), static_cast<uint32_t>(bits.bitfile.size()), 0},
            response);
      }),
      std::thread([&] {
        handles[2] = nQXKAL100_getThreadHandle();
        uint8_t release[16] = {};
        release[8] = 1;
        EXPECT_EQ(file.request(0x4020830B, release, 16, nullptr, 0), 0);
      }),
  };
  for (auto& handle : handles) {
    while (handle.load() == nullptr) std::this_thread::yield();
    ASSERT_TRUE(kalsim::threads::waitUntilBlocked(handle.load()));
  }
  tStatus status;
  device->resetDevice(status);
  EXPECT_EQ(status.getCode(), 0);
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(read, kStale);
  EXPECT_EQ(value.value, 0xFFFFFFFFu);
  EXPECT_EQ(downloaded, kStale);
  EXPECT_EQ(device->getOperationCount(), 0u);
  EXPECT_EQ(*device->getFpga()->getOpenCount(), 0u);
}

// Configure with its download, a download of the holder, VISA reads through the instrument
// interface and the device's own reset (every request drained, the built-in image downloaded again,
// a new FPGA object), each on its own thread for many rounds under a watchdog: every thread ends and
// nothing is left held. Each reset waits until every other thread still at work has finished a
// request since the last one; a thread whose session a reset made stale closes it and opens
// another. Configure and download reprogram the FPGA: they run a fixed number of rounds, the cheap
// VISA requests until the last reset.
TEST_F(FpgaRequestsOnTheDevice, ConfigureDownloadVisaAndTheDevicesResetNeverDeadlock) {
  using Init = ops::visapxipluginapalcodegen_initialize;
  using Final = ops::visapxipluginapalcodegen_finalize;
  using Read = ops::visapxipluginapalcodegen_readBlock;
  constexpr int kResets = 3;
  constexpr uint64_t kProgrammingRounds = 8;
  const qxtest::PersonalityRequest bits{qxtest::PersonalityDescription{}};
  std::mutex codesLock;
  std::map<std::string, std::map<int32_t, int>> codes;
  const auto note = [&](const char* what, int32_t code) {
    std::lock_guard<std::mutex> lock(codesLock);
    ++codes[what][code];
  };
  std::atomic<int> finished{0};
  std::atomic<bool> resetsDone{false};
  std::atomic<uint64_t> progress[3] = {};
  std::atomic<bool> workerDone[3] = {};
  // Requests on a file of the interface, count of them (0: until the resets are done); the file is
  // reopened when its session went stale, and after every reopenEvery requests.
  const auto rounds = [&](const char* interface, int worker, uint64_t count, uint64_t reopenEvery, auto body) {
    auto file = std::make_unique<kalsim::user::File>();
    EXPECT_EQ(file->open(interface), 0);
    for (uint64_t i = 0; count != 0 ? i < count : !resetsDone.load(); ++i) {
      const int32_t code = body(*file);
      ++progress[worker];
      if (code == kStale || (i + 1) % reopenEvery == 0) {
        file = std::make_unique<kalsim::user::File>();
        EXPECT_EQ(file->open(interface), 0);
      }
    }
    file.reset();
    workerDone[worker] = true;
    ++finished;
  };
  const auto configure = [&](kalsim::user::File& file) {
    ops::qxvyr_configurePersonalityWqt::Response response;
    const int32_t code = send<ops::qxvyr_configurePersonalityWqt>(file, bits.request(), response);
    note("configure", code);
    uint8_t release[16] = {};
    EXPECT_EQ(file.request(0x4020830B, release, 16, nullptr, 0), 0);
    return code;
  };
  const auto download = [&](kalsim::user::File& file) {
    ops::qxvyr_downloadToFpga::Response response;
    const int32_t code = send<ops::qxvyr_downloadToFpga>(
        file, {reinterpret_cast<uint64_t>(bits.bitfile.data()), static_cast<uint32_t>(bits.bitfile.size()), 0},
        response);
    note("download", code);
    return code;
  };
  const auto visa = [&](kalsim::user::File& file) {
    uint32_t words[4] = {};
    Init::Response initialized;
    note("visa initialize", send<Init>(file, {0}, initialized));
    Read::Response read;
    const int32_t code = send<Read>(file, {0, 0xFF000, 4, 1, reinterpret_cast<uint64_t>(words), 4, 0, 0}, read);
    note("visa read", code);
    Final::Response finalized;
    note("visa finalize", send<Final>(file, {0}, finalized));
    return code;
  };
  const auto resets = [&] {
    for (int i = 0; i < kResets; ++i) {
      uint64_t seen[3];
      for (int t = 0; t < 3; ++t) seen[t] = progress[t].load();
      for (int t = 0; t < 3; ++t) {
        while (progress[t].load() == seen[t] && !workerDone[t].load()) std::this_thread::yield();
      }
      tStatus status;
      device->resetDevice(status);
      note("reset", static_cast<int32_t>(status.getCode()));
    }
    resetsDone = true;
    ++finished;
  };
  {
    sessiontest::Watchdog watchdog("configure, download, VISA and the device's reset", std::chrono::seconds(60));
    std::thread threads[] = {std::thread(rounds, kFpgaInterface, 0, kProgrammingRounds, 3, configure),
                             std::thread(rounds, kFpgaInterface, 1, kProgrammingRounds, 1000, download),
                             std::thread(rounds, "qx9713k_qx9713k", 2, 0, 1000, visa), std::thread(resets)};
    for (std::thread& t : threads) t.join();
  }
  // Configures are served or find their session stale; VISA requests take no part in the FPGA's
  // sessions and are served throughout; every reset succeeds.
  for (const auto& [code, count] : codes["configure"]) EXPECT_TRUE(code == 0 || code == kStale) << code;
  EXPECT_GT(codes["configure"][0], 0);
  for (const char* visaStep : {"visa initialize", "visa read", "visa finalize"}) {
    EXPECT_EQ(codes[visaStep].size(), 1u) << visaStep;
    EXPECT_GT(codes[visaStep][0], 0) << visaStep;
  }
  EXPECT_EQ(codes["reset"], (std::map<int32_t, int>{{0, kResets}}));
  EXPECT_EQ(finished, 4);
  EXPECT_EQ(device->getOperationCount(), 0u);
  EXPECT_EQ(device->getIOGate(), 2u);
  EXPECT_EQ(device->getVisaDispatcher()->getOpenCount(), 0);
}

} // namespace
