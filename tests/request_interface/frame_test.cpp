// The handler frame: exact sizes, copies in and out, the caller's status, the two status channels,
// the decoder's default, and what each level holds while the operation runs.
#include <cstddef>

#include "kalsim/user.h"
#include "request_fixture.h"

namespace reqtest {
namespace {

// Selects which of the frame's two copies is made to fail, the one from the caller's buffer or the
// one back to it.
enum class Fault { None, CopyIn, CopyOut };

struct FrameCase {
  const char* name;
  uint32_t code;
  // The deltas are added to the sizes of ValueRequest and ValueResponse, so 0 means an exact
  // match.
  int inDelta;
  int outDelta;
  int32_t callerStatus;
  Fault fault;
  int64_t callStatus;
  bool written;        // the full response came back (8 bytes) or nothing did
  int runs;
  int32_t status;      // the response's status field, when written
  uint32_t value;      // the response's value field, when written
};

// The kernel layer's -51152 is the platform's -52018.
constexpr int32_t kKernelCopyCode = -51152;

// The request carries 42 and the operation answers 43. A caller's error skips the operation, yet
// the call succeeds and echoes the status with value 0; a warning lets the operation run. A failed
// copy-out is reported as -52005 although the operation ran. For the unserved family, deltas of -4
// match its sizes and give -52002, while -3 gives -52005, so sizes are checked before the refusal.
const FrameCase kFrameCases[] = {
    {"exact sizes", kLevel0, 0, 0, 0, Fault::None, 0, true, 1, 0, 43},
    {"request one byte longer", kLevel0, 1, 0, 0, Fault::None, -52005, false, 0, 0, 0},
    {"request one byte shorter", kLevel0, -1, 0, 0, Fault::None, -52005, false, 0, 0, 0},
    {"response one byte longer", kLevel0, 0, 1, 0, Fault::None, -52005, false, 0, 0, 0},
    {"response one byte shorter", kLevel0, 0, -1, 0, Fault::None, -52005, false, 0, 0, 0},
    {"both sizes wrong", kLevel0, 1, 1, 0, Fault::None, -52005, false, 0, 0, 0},
    {"copy-in fails", kLevel0, 0, 0, 0, Fault::CopyIn, -52018, false, 0, 0, 0},
    {"copy-out fails after the operation ran", kLevel0, 0, 0, 0, Fault::CopyOut, -52005, false, 1, 0, 0},
    {"caller's error", kLevel0, 0, 0, -1, Fault::None, 0, true, 0, -1, 0},
    {"caller's warning comes back", kLevel0, 0, 0, 52012, Fault::None, 0, true, 1, 52012, 43},
    {"caller's error at level 4", kLevel4, 0, 0, -1, Fault::None, 0, true, 0, -1, 0},
    {"caller's error at level IO", kIO, 0, 0, -1, Fault::None, 0, true, 0, -1, 0},
    {"caller's error at level mutex", kMutex, 0, 0, -1, Fault::None, 0, true, 0, -1, 0},
    {"caller's error at level none", kNone, 0, 0, -1, Fault::None, 0, true, 0, -1, 0},
    {"unknown code", 0x0020700F, 0, 0, 0, Fault::None, -52002, false, 0, 0, 0},
    {"unknown type byte", 0x00207200, 0, 0, 0, Fault::None, -52002, false, 0, 0, 0},
    {"code of another direction", 0x40207000, 0, 0, 0, Fault::None, -52002, false, 0, 0, 0},
    {"family not served yet", kUnwired, -4, -4, 0, Fault::None, -52002, false, 0, 0, 0},
    {"family not served yet, wrong size", kUnwired, -3, -4, 0, Fault::None, -52005, false, 0, 0, 0},
};

class Frame : public RequestTest {};

TEST_F(Frame, edgeCases) {
  for (const FrameCase& c : kFrameCases) {
    SCOPED_TRACE(c.name);
    resetObserver();
    // Faults are global to the simulation. They are cleared before one is armed and again right
    // after the request, so that an unused fault cannot hit a later case.
    kalsim::faults::clearAll();
    // Arms the first copy after this point. The injected code is the kernel layer's, and the table
    // expects it back in the platform's numbering.
    if (c.fault == Fault::CopyIn) kalsim::faults::failNth(kalsim::FaultPoint::CopyFromCaller, 1, kKernelCopyCode);
    if (c.fault == Fault::CopyOut) kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1, kKernelCopyCode);
    const ValueRequest request{42, c.callerStatus};
    const Answer answer = send(c.code, &request, sizeof request + c.inDelta, sizeof(ValueResponse) + c.outDelta);
    kalsim::faults::clearAll();

    EXPECT_EQ(answer.callStatus, c.callStatus);
    EXPECT_EQ(observer().runs, c.runs);
    if (c.written) {
      EXPECT_EQ(answer.bytes, 8u);
      EXPECT_EQ(valueOf(answer).status, c.status);
      EXPECT_EQ(valueOf(answer).value, c.value);
      EXPECT_TRUE(untouchedFrom(answer, 8));
    } else {
      // After a failed copy-out the count still says 8 although the caller's buffer is unchanged,
      // so the byte count alone does not prove that a response arrived.
      EXPECT_EQ(answer.bytes, c.fault == Fault::CopyOut ? 8u : 0u);
      EXPECT_TRUE(untouchedFrom(answer, 0));
    }
    expectNothingHeld();
  }
}

// An error the operation sets travels in the response only; the call itself succeeds.
TEST_F(Frame, operationErrorTravelsInTheResponse) {
  // The hook runs inside the operation and sets its status. Unlike an error passed in by the
  // caller, this one does not blank the response: the value 9 still comes back as 10.
  observer().hook = [](const tEventDescriptor&, tStatus& status) { status.setCode(-61018, "qxtest", "frame", 1); };
  const Answer answer = sendValue(kLevel2, 9);
  EXPECT_EQ(answer.callStatus, 0);
  EXPECT_EQ(answer.bytes, 8u);
  EXPECT_EQ(valueOf(answer).status, -61018);
  EXPECT_EQ(valueOf(answer).value, 10u);
  expectNothingHeld();
}

// What each level holds while its operation runs, and which readiness it asks for.
TEST_F(Frame, levelsHoldWhatTheyName) {
  struct LevelCase {
    uint32_t code;
    uint32_t selector;
    uint32_t mutexDepth;
    uint32_t operations;
    int statusChecks;
    uint32_t level;
  };
  // The selector matters only for kByField, where the request picks the level: 1 gives level 4, 2
  // gives level 3 and 7 gives level 0. kIO counts as an operation without taking the mutex, kMutex
  // does both but asks for no readiness, and kNone holds nothing.
  const LevelCase cases[] = {
      {kLevel0, 0, 1, 1, 1, 0},     {kLevel1, 0, 1, 1, 1, 1},   {kLevel2, 0, 1, 1, 1, 2},
      {kLevel3, 0, 1, 1, 1, 3},     {kLevel4, 0, 1, 1, 1, 4},   {kLevel4NoList, 0, 1, 1, 1, 4},
      {kByField, 1, 1, 1, 1, 4},    {kByField, 2, 1, 1, 1, 3},  {kByField, 7, 1, 1, 1, 0},
      {kIO, 0, 0, 1, 0, 0},         {kMutex, 0, 1, 1, 0, 0},    {kNone, 0, 0, 0, 0, 0},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << " selector " << c.selector);
    resetObserver();
    rig.device->statusChecks = 0;
    rig.device->lastLevel = nQX9713K000::kDriverStatusNone;
    // Starts at a value that no case expects, so a hook that did not run cannot pass for a depth
    // of 0.
    uint32_t depth = 99;
    bool owner = false;
    uint32_t operations = 99;
    // The device is sampled from within the operation, because everything is released again by the
    // time the request returns.
    observer().hook = [&](const tEventDescriptor&, tStatus&) {
      depth = rig.device->ioctlMutex.getDepth();
      owner = rig.device->ioctlMutex.getOwner() == nQXKAL100_getThreadHandle();
      operations = rig.device->getOperationCount();
    };
    const Answer answer = sendValue(c.code, c.selector);
    EXPECT_EQ(answer.callStatus, 0);
    EXPECT_EQ(valueOf(answer).status, 0);
    EXPECT_EQ(observer().runs, 1);
    EXPECT_EQ(depth, c.mutexDepth);
    EXPECT_EQ(owner, c.mutexDepth != 0);
    EXPECT_EQ(operations, c.operations);
    EXPECT_EQ(rig.device->statusChecks, c.statusChecks);
    // Where no readiness is asked for, the level in the table is only a filler and is not
    // compared.
    if (c.statusChecks != 0) {
      EXPECT_EQ(rig.device->lastLevel, c.level);
    }
    expectNothingHeld();
  }
}

TEST_F(Frame, leadingStatusAndItsFlag) {
  // The status comes first here and the flag is a single byte; three bytes of padding bring the
  // request to the 8 bytes that are sent. The flag comes back widened as the response's value.
  struct {
    int32_t status;
    uint8_t flag;
    uint8_t padding[3];
  } request = {0, 7, {}};
  Answer answer = send(kStatusFirst, &request, 8, 8);
  EXPECT_EQ(answer.callStatus, 0);
  EXPECT_EQ(valueOf(answer).value, 7u);
  EXPECT_EQ(valueOf(answer).status, 0);

  request.status = -3;
  answer = send(kStatusFirst, &request, 8, 8);
  EXPECT_EQ(valueOf(answer).value, 0u);
  EXPECT_EQ(valueOf(answer).status, -3);
  // The count is still 1 from the first request, which shows that the error of -3 kept the
  // operation from running a second time.
  EXPECT_EQ(observer().runs, 1);
  expectNothingHeld();
}

// No status in, an empty response out: nothing is copied back and no bytes are reported.
TEST_F(Frame, operationWithoutStatus) {
  // This request has no status field, so there is none for the frame to check or return. Asking
  // for 4 response bytes where none are defined fails the size check, and the run count stays at
  // 1.
  const uint8_t request[16] = {1, 2, 3, 4, 5, 6, 7, 8, 1};
  Answer answer = send(kStatusNone, request, 16, 0);
  EXPECT_EQ(answer.callStatus, 0);
  EXPECT_EQ(answer.bytes, 0u);
  EXPECT_EQ(observer().runs, 1);
  EXPECT_TRUE(untouchedFrom(answer, 0));
  answer = send(kStatusNone, request, 16, 4);
  EXPECT_EQ(answer.callStatus, -52005);
  EXPECT_EQ(observer().runs, 1);
  expectNothingHeld();
}

// The padding after a status goes back as zeros, whatever the caller's buffer held.
TEST_F(Frame, responsePaddingIsZero) {
  // The caller's padding is all ones, so request bytes carried over into the response would show
  // up. The value takes bytes 0 to 7, the status 8 to 11 and the padding 12 to 15, the range
  // checked below.
  const struct {
    uint64_t value;
    int32_t status;
    uint32_t padding;
  } request = {41, 0, 0xFFFFFFFF};
  const Answer answer = send(kWide, &request, 16, 16);
  EXPECT_EQ(answer.bytes, 16u);
  uint64_t value = 0;
  std::memcpy(&value, answer.response.data(), 8);
  EXPECT_EQ(value, 42u);
  for (size_t index = 12; index < 16; ++index) EXPECT_EQ(answer.response[index], 0) << index;
  EXPECT_TRUE(untouchedFrom(answer, 16));
}

// The second member starts just above 32 bits, at 0x100000000, and comes back one higher, so a
// copy that cut it to 32 bits would be noticed. The explicit padding keeps it aligned to 8 bytes
// and makes the whole request 24 bytes long.
TEST_F(Frame, recordsTravelWhole) {
  struct Pair {
    uint32_t first;
    uint32_t padding;
    uint64_t second;
  };
  const struct {
    Pair pair;
    int32_t status;
    uint32_t padding;
  } request = {{7, 0, 0x100000000ull}, 0, 0};
  const Answer answer = send(kRecord, &request, 24, 24);
  Pair pair;
  std::memcpy(&pair, answer.response.data(), sizeof pair);
  EXPECT_EQ(pair.first, 7u);
  EXPECT_EQ(pair.second, 0x100000001ull);
}

// Caller memory sized by count and unit: the byte size is counted in 64 bits, and a size that
// overflows is refused before anything is read.
TEST_F(Frame, callerMemorySizes) {
  const uint8_t bytes[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  struct Request {
    // The caller's memory is passed as an address in an integer, and its length is the product of
    // count and unit.
    uint64_t buffer;
    uint64_t count;
    uint64_t unit;
    int32_t status;
    uint32_t padding;
  };
  struct Response {
    uint64_t sum;
    int32_t status;
    uint32_t padding;
  };
  struct MemoryCase {
    uint64_t count;
    uint64_t unit;
    uint64_t sum;
    int32_t status;
  };
  // Three units of 4 bytes cover the values 1 to 12, whose sum is 78. In 64 bits,
  // 0x4000000000000000 times 4 wraps to 0 and would look like an empty buffer, so the overflow has
  // to be detected in the multiplication and not from its result.
  const MemoryCase cases[] = {
      {3, 4, 78, 0},                           // twelve bytes
      {0, 8, 0, 0},                            // nothing
      {0x4000000000000000ull, 4, 0, -52005},   // 2^64 bytes
      {0xFFFFFFFFFFFFFFFFull, 2, 0, -52005},
      {2, 0x8000000000000000ull, 0, -52005},
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.count);
    const Request request{address(bytes), c.count, c.unit, 0, 0};
    const Answer answer = send(kMemory, &request, sizeof request, sizeof(Response));
    Response response;
    std::memcpy(&response, answer.response.data(), sizeof response);
    // The refused size is an error of the operation: it travels in the response's status, and the
    // call itself succeeds.
    EXPECT_EQ(answer.callStatus, 0);
    EXPECT_EQ(response.sum, c.sum);
    EXPECT_EQ(response.status, c.status);
  }
}

// ---- The cooling interface and the other interfaces' decoders ----

struct CoolingGet {
  int32_t status;
};
struct CoolingGetResponse {
  uint32_t mode;
  int32_t status;
};
// The set request has 8 bytes, but its response is just the 4-byte status, while the get is the
// reverse with 4 bytes in and 8 out.
struct CoolingSet {
  uint32_t mode;
  int32_t status;
};

TEST_F(Frame, coolingAnswers512WhateverWasSet) {
  RequestSession* cooling = rig.open(rig.device->cooling);
  const CoolingSet set{7, 0};
  Answer answer = send(rig.device->cooling, cooling, 0x40208401, &set, 8, 4);
  EXPECT_EQ(answer.callStatus, 0);
  EXPECT_EQ(answer.bytes, 4u);
  // Preset to a failure, so that the check passes only if a status of 0 was really copied back.
  int32_t status = -1;
  std::memcpy(&status, answer.response.data(), 4);
  EXPECT_EQ(status, 0);

  const CoolingGet get{0};
  answer = send(rig.device->cooling, cooling, 0x80208400, &get, 4, 8);
  CoolingGetResponse response;
  std::memcpy(&response, answer.response.data(), 8);
  EXPECT_EQ(answer.bytes, 8u);
  EXPECT_EQ(response.mode, 512u);
  EXPECT_EQ(response.status, 0);

  // An error from the caller skips the operation here as well, so the mode is 0 and not 512, and
  // the status comes back as it was sent.
  const CoolingGet failing{-7};
  answer = send(rig.device->cooling, cooling, 0x80208400, &failing, 4, 8);
  std::memcpy(&response, answer.response.data(), 8);
  EXPECT_EQ(response.mode, 0u);
  EXPECT_EQ(response.status, -7);
  expectNothingHeld(cooling);
}

// Each interface decodes only its own codes; anything else is the device's: -52002, no bytes.
TEST_F(Frame, interfacesDecodeOnlyTheirOwnCodes) {
  struct DecodeCase {
    const char* name;
    tDeviceInterface* interface;
    uint32_t code;
    uint64_t in;
    uint64_t out;
    int64_t callStatus;
    uint64_t bytes;
  };
  RequestDevice& device = *rig.device;
  // The second case differs from the first only in the direction bits, 0x40208400 against
  // 0x80208400, and keeps the same sizes. The refusal therefore shows that the decoder matches the
  // whole code and not just its type and number.
  const DecodeCase cases[] = {
      {"cooling get", &device.cooling, 0x80208400, 4, 8, 0, 8},
      {"cooling get with the write direction", &device.cooling, 0x40208400, 4, 8, -52002, 0},
      {"cooling type, undefined number", &device.cooling, 0x80208402, 4, 8, -52002, 0},
      {"instrument code on the FPGA-session interface", &device.fpgaSessions, 0x00204201, 8, 8, -52002, 0},
      {"cooling code on the instrument interface", &device.instrument, 0x80208400, 4, 8, -52002, 0},
      {"FPGA-session code on the instrument interface", &device.instrument, 0x80208316, 8, 8, -52002, 0},
      {"notifier code", &device.instrument, 0x4010FF00, 16, 0, -52002, 0},
  };
  const uint8_t request[16] = {};
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = send(*c.interface, session, c.code, request, c.in, c.out);
    EXPECT_EQ(answer.callStatus, c.callStatus);
    EXPECT_EQ(answer.bytes, c.bytes);
    if (c.bytes == 0) {
      EXPECT_TRUE(untouchedFrom(answer, 0));
    }
  }
}

// The whole road: a user file on the registered cooling interface, the transport's descriptor, the
// decoder, the frame, the count written back.
TEST_F(Frame, coolingThroughTheTransport) {
  kalsim::user::File file;
  ASSERT_EQ(file.open("nPXICOOLING_17_2_pxiCooling"), 0);
  const CoolingGet get{0};
  // The response starts with values that a successful get does not produce, so the checks below
  // depend on the transport really writing it back.
  CoolingGetResponse response{0, -1};
  uint32_t bytes = 0;
  EXPECT_EQ(file.request(0x80208400, &get, 4, &response, 8, &bytes), 0);
  EXPECT_EQ(bytes, 8u);
  EXPECT_EQ(response.mode, 512u);
  EXPECT_EQ(response.status, 0);
  // A wrong size fails the call, translated for the kernel layer (-52005 is -51009).
  EXPECT_EQ(file.request(0x80208400, &get, 5, &response, 8, &bytes), -51009);
  file.close();
}

} // namespace
} // namespace reqtest
