// The client library: finding operations, encoding requests from text, decoding responses, and
// sending through a user file to the driver's interfaces.
#include <gtest/gtest.h>

#include <cstring>

#include "kalsim/user.h"
#include "qxclient/client.h"
#include "support/platform_fixture.h"
#include "support/request_device.h"

namespace {

using qxclient::Client;
using qxclient::Operation;

// Checks a client library from lookup to transport: an operation is found by name or code, text
// assignments are encoded into request bytes, and a response is decoded back into text. List
// values also need caller memory, whose address and count go into the request. Most tests walk a
// table of cases and get their Operation through one helper. They share this const client but keep
// request, error and memory objects of their own, so cases do not affect one another. The last
// test starts a request rig and sends through user files.
const Client kClient;

// Fetches an operation by name for the tests below. GoogleTest allows ASSERT macros only in
// functions that return void, so the null check here is non-fatal; pass names that the client's
// table holds.
Operation operation(const char* name) {
  const qxclient::OperationRecord* record = kClient.find(name);
  EXPECT_NE(record, nullptr) << name;
  return kClient.operation(*record);
}

TEST(Client, findsOperationsByNameAndCode) {
  struct FindCase {
    const char* name;
    uint32_t code;
    uint32_t in;
    uint32_t out;
    const char* interface;
    const char* family;
  };
  const FindCase cases[] = {
      {"pxiCooling_getRequestedCoolingMode", 0x80208400, 4, 8, "nPXICOOLING_17_2_pxiCooling", "pxiCooling"},
      {"rfplat_getModuleRev", 0x00204201, 8, 8, "qx9713k_qx9713k", "rfplat"},
      {"qxvyr_releasePersonality", 0x4020830B, 16, 0, "qx9713k_atomicvyrddkwqt", "qxvyr"},
      {"visapxipluginapalcodegen_writeBlock", 0x40208503, 48, 4, "qx9713k_qx9713k", "visapxipluginapalcodegen"},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.name);
    const qxclient::OperationRecord* byName = kClient.find(c.name);
    ASSERT_NE(byName, nullptr);
    // Compares pointers, not contents: the search by code and the search by name must land on the
    // same record.
    EXPECT_EQ(kClient.find(c.code), byName);
    const Operation op = kClient.operation(*byName);
    EXPECT_EQ(op.code(), c.code);
    EXPECT_EQ(op.requestSize(), c.in);
    EXPECT_EQ(op.responseSize(), c.out);
    EXPECT_STREQ(op.interface().name, c.interface);
    EXPECT_STREQ(op.family().prefix, c.family);
  }
  // Names match whole. rfplat_getModuleRev exists and is a prefix of this one, yet the longer name
  // must find nothing.
  EXPECT_EQ(kClient.find("rfplat_getModuleRevision"), nullptr);
  // The value is 0x40204200, close to the 0x00204201 of rfplat_getModuleRev. A lookup that ignored
  // some bits or took the nearest code would return a record here.
  EXPECT_EQ(kClient.find(0x00204200u | 0x40000000u), nullptr);
  // Pins the size of the operation table, so adding or removing an operation means changing this
  // number too.
  EXPECT_EQ(kClient.operations().size(), 341u);
}

TEST(Client, describesAnOperationAndItsFamily) {
  const qxclient::FamilyRecord* cooling = kClient.findFamily("pxiCooling");
  ASSERT_NE(cooling, nullptr);
  const std::vector<Operation> operations = kClient.family(*cooling);
  ASSERT_EQ(operations.size(), 2u);
  // The order matters as well as the text: the family lists code 0x80208400 before 0x40208401.
  EXPECT_EQ(operations[0].describe(), "0x80208400 pxiCooling_getRequestedCoolingMode in 4 out 8 level none");
  EXPECT_EQ(operations[1].describe(), "0x40208401 pxiCooling_setCoolingMode in 8 out 4 level none");
  EXPECT_EQ(operation("reservation_reserve").describe(),
            "0x00205507 reservation_reserve in 40 out 12 level 4, no list");
  // A family is found by its full prefix; part of "pxiCooling" is not enough.
  EXPECT_EQ(kClient.findFamily("cooling"), nullptr);
}

TEST(Client, encodesFieldsAtTheirOffsets) {
  struct EncodeCase {
    const char* operation;
    std::vector<std::string> assignments;
    // The whole request, not just the assigned fields. Bytes that no assignment names must
    // therefore be zero, and the length must match too.
    std::vector<uint8_t> bytes;
  };
  // Numbers go in little-endian at their field's width: mode=0x200 becomes 0, 2, 0, 0 and
  // minimum=-2, a 16-bit field, becomes 0xFE, 0xFF. Offsets include padding, so force=1 lands at
  // byte 4 and selector.flag1 at byte 9. The value of unused is read as pairs of hex digits kept
  // in the order written, so 0a0b gives 0x0a then 0x0b.
  const EncodeCase cases[] = {
      {"rfplat_getModuleRev", {"selector=2"}, {2, 0, 0, 0, 0, 0, 0, 0}},
      {"pxiCooling_setCoolingMode", {"mode=0x200", "status=-1"}, {0, 2, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"wgen_commit", {"force=1"}, {0, 0, 0, 0, 1, 0, 0, 0}},
      {"datapath_readDataDelayRange",
       {"subsystem=1", "minimum=-2", "maximum=32767"},
       {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}},
      {"rfplat_getSerialNumber",
       {"selector.flag1=1", "selector.word1=0x0102030405060708"},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0}},
      {"IQConfigV1_setGains", {"unused=0a0b"}, {0x0a, 0x0b, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.operation);
    std::vector<uint8_t> request;
    std::string error;
    EXPECT_TRUE(kClient.encode(operation(c.operation), c.assignments, request, error)) << error;
    EXPECT_EQ(request, c.bytes);
  }
}

TEST(Client, refusesWhatDoesNotFit) {
  struct RefuseCase {
    const char* operation;
    const char* assignment;
    // Matched as a substring, so a row can give just the part of the message that matters to it.
    const char* reason;
  };
  // The numeric rows sit one step outside the range: 0x100000000 for u32, 256 for u8, 2147483648
  // for i32 and -32769 for i16. Text without a name or without "=" is refused as malformed, before
  // the question of a known field arises. The last row offers 13 bytes of hex to a byte field that
  // is shorter.
  const RefuseCase cases[] = {
      {"rfplat_getModuleRev", "revision=1", "unknown field \"revision\""},
      {"rfplat_getModuleRev", "selector", "expected field=value"},
      {"rfplat_getModuleRev", "=3", "expected field=value"},
      {"rfplat_getModuleRev", "selector=0x100000000", "does not fit field selector (u32)"},
      {"rfplat_getModuleRev", "selector=-1", "does not fit field selector (u32)"},
      {"rfplat_getModuleRev", "selector=two", "does not fit"},
      {"wgen_commit", "force=256", "does not fit field force (u8)"},
      {"pxiCooling_setCoolingMode", "status=2147483648", "does not fit field status (i32)"},
      {"datapath_readDataDelayRange", "minimum=-32769", "does not fit field minimum (i16)"},
      {"IQConfigV1_setGains", "unused=00112233445566778899aabbcc", "does not fit field unused"},
  };
  for (const RefuseCase& c : cases) {
    SCOPED_TRACE(c.assignment);
    std::vector<uint8_t> request;
    std::string error;
    EXPECT_FALSE(kClient.encode(operation(c.operation), {c.assignment}, request, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(Client, decodesNamedFields) {
  // Two little-endian words: 0x00000200 is 512, and 0xFFFFFFFB read as signed is -5.
  const std::vector<uint8_t> response = {0x00, 0x02, 0, 0, 0xFB, 0xFF, 0xFF, 0xFF};
  const auto values = kClient.decode(operation("pxiCooling_getRequestedCoolingMode"), response, true);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].name, "mode");
  EXPECT_EQ(values[0].text, "512");
  EXPECT_EQ(values[1].name, "status");
  EXPECT_EQ(values[1].text, "-5");

  // The response has a layout of its own. In the request, minimum follows subsystem at offset 4;
  // here it starts at offset 0, so decoding with the request's offsets would give wrong values.
  const std::vector<uint8_t> range = {0xFE, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0};
  const auto delays = kClient.decode(operation("datapath_readDataDelayRange"), range, true);
  ASSERT_EQ(delays.size(), 3u);
  EXPECT_EQ(delays[0].text, "-2");
  EXPECT_EQ(delays[1].text, "32767");
}

// Reads a request field as a number. The copy avoids an unaligned load, and starting from zero
// leaves the upper bytes clear for fields shorter than 8 bytes, which relies on a little-endian
// host. The field must be no larger than 8 bytes, or the copy would run past value.
uint64_t wordAt(const std::vector<uint8_t>& request, const qxclient::FieldRecord& field) {
  uint64_t value = 0;
  std::memcpy(&value, request.data() + field.offset, field.size);
  return value;
}

// Lists become caller memory: packed at the table's element size, the address and the count filled
// in; memory no value names is placed zeroed at the size the request gives.
TEST(Client, placesCallerMemoryForListValues) {
  struct PlaceCase {
    const char* operation;
    std::vector<std::string> assignments;
    const char* addressField;
    const char* countField; // "" when the size is fixed
    // Compared only when countField is not empty; the rows with a fixed size put 0 here as a
    // filler.
    uint64_t count;
    std::vector<uint8_t> bytes;
  };
  // The bytes show how records pack. {83,{0x80,1}} takes 4 bytes for 83 and 2 each for 0x80 and 1,
  // so two such records fill 16 bytes. {{0x80,10},1} ends in a single byte and stays 5 bytes long,
  // without tail padding. The count field holds elements, which for bufferSize are bytes; for
  // getADCSamples, count=2 gives 32 bytes, or 16 per sample.
  const PlaceCase cases[] = {
      {"IQConfigV1_sendMessage", {"subsystem=1", "componentIds=256,261", "messageType=1"}, "componentIds", "count", 2,
       {0, 1, 0, 0, 5, 1, 0, 0}},
      {"IQConfigV1_setSwitches", {"settings={83,{0x80,1}},{98,{0x80,12}}"}, "settings", "count", 2,
       {83, 0, 0, 0, 0x80, 0, 1, 0, 98, 0, 0, 0, 0x80, 0, 12, 0}},
      {"IQConfigV1_setCommonMode", {"settings={{0x201,10},0x9000}"}, "settings", "count", 1,
       {0x01, 0x02, 10, 0, 0, 0x90, 0, 0}},
      {"IQConfigV1_setSignalingMode", {"setting={{0x80,10},1}"}, "setting", "", 0, {0x80, 0, 10, 0, 1}},
      {"IQConfigV1_setCommonModeIQ", {"settings={{0x201,11},0xB293,0xB293,0xB293,0xB293}"}, "settings", "count", 1,
       {0x01, 0x02, 11, 0, 0x93, 0xB2, 0, 0, 0x93, 0xB2, 0, 0, 0x93, 0xB2, 0, 0, 0x93, 0xB2, 0, 0}},
      {"BasecardConfigV1_setGains", {"records={5,{1,26}}"}, "records", "count", 1, {5, 0, 0, 0, 1, 0, 26, 0}},
      {"BasecardConfigV1_sendMessage", {"primitiveIds=8", "messageType=6"}, "primitiveIds", "count", 1, {8, 0, 0, 0}},
      {"rfplat_getSubSystemVersion", {"path=2400"}, "path", "pathCount", 1, {0x60, 0x09, 0, 0}},
      // A count the caller names stays when the list holds that many (more is refused below).
      {"IQConfigV1_sendMessage", {"componentIds=256,261", "count=1"}, "componentIds", "count", 1,
       {0, 1, 0, 0, 5, 1, 0, 0}},
      {"rfplat_getPartitionList", {"buffer=1,2", "bufferSize=2"}, "buffer", "bufferSize", 2, {1, 2}},
      // No list: zeroed memory of the size the caller names.
      {"rfplat_getPartitionList", {"bufferSize=4096"}, "buffer", "bufferSize", 4096, std::vector<uint8_t>(4096, 0)},
      // Outputs: placed zeroed at the size the request's fields give.
      {"IQConfigV1_getADCSamples", {"component.kind=0x400", "count=2"}, "samples", "count", 2,
       std::vector<uint8_t>(32, 0)},
      {"IQConfigV1_isSettled", {"subsystem=1"}, "result", "", 0, {0}},
      {"BasecardConfigV1_checkStatus", {"primitiveIds=8,9", "resultsSize=8"}, "results", "resultsSize", 8,
       std::vector<uint8_t>(8, 0)},
  };
  for (const PlaceCase& c : cases) {
    // The inner parentheses make a std::string first; adding the two C strings directly would not
    // compile.
    SCOPED_TRACE(c.operation + (" " + c.assignments[0]));
    const Operation op = operation(c.operation);
    std::vector<uint8_t> request;
    // Owns the buffers whose addresses the request carries, so it has to stay alive as long as the
    // request is in use.
    qxclient::CallerMemory memory;
    std::string error;
    ASSERT_TRUE(kClient.encode(op, c.assignments, request, memory, error)) << error;
    const qxclient::CallerMemory::Buffer* buffer = memory.find(c.addressField);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->bytes, c.bytes);
    // The request must point at the very buffer held in memory, not at a copy with equal bytes.
    EXPECT_EQ(wordAt(request, *op.field(c.addressField, false)), reinterpret_cast<uint64_t>(buffer->bytes.data()));
    if (*c.countField != '\0') {
      EXPECT_EQ(wordAt(request, *op.field(c.countField, false)), c.count);
    }
  }

  // An empty list: no memory, address and count 0; a size query places nothing.
  std::vector<uint8_t> request;
  qxclient::CallerMemory memory;
  std::string error;
  ASSERT_TRUE(kClient.encode(operation("IQConfigV1_sendMessage"), {"componentIds="}, request, memory, error));
  // Names a partition but neither a buffer nor a bufferSize, which makes it the size query.
  ASSERT_TRUE(kClient.encode(operation("rfplat_readPartition"), {"partition=80"}, request, memory, error));
  EXPECT_TRUE(memory.buffers().empty());
}

TEST(Client, refusesListsThatDoNotFit) {
  struct RefuseCase {
    const char* operation;
    std::vector<std::string> assignments;
    const char* reason;
  };
  // Rows cover the shape of a record, the width of its parts and agreement between fields. In
  // {83,{0x80,1},7} the first two parts already fill the 8 bytes, so the 7 has no room. 0x10000 is
  // one more than a 2-byte kind can hold, and 256 one more than the last byte of setting can. An
  // empty list counts as 0 elements, so count=1 beside it is refused, and repeating a field is
  // refused even when both values agree.
  const RefuseCase cases[] = {
      {"IQConfigV1_setSwitches", {"settings={83,{0x80,1},7}"}, "longer than 8 bytes"},
      {"IQConfigV1_setSwitches", {"settings={83,{0x10000,1}}"}, "is not {kind,index[,sub-index]}"},
      {"IQConfigV1_setSwitches", {"settings={83,{0x80}}"}, "is not {kind,index[,sub-index]}"},
      {"IQConfigV1_setSwitches", {"settings={83,{0x80,1}"}, "unbalanced braces"},
      {"IQConfigV1_sendMessage", {"componentIds=256,0x100000000"}, "does not fit 4 bytes"},
      {"IQConfigV1_setSignalingMode", {"setting={{0x80,10},256}"}, "does not fit 1 bytes"},
      {"IQConfigV1_setSignalingMode", {"setting={{0x80,10},1},{{0x80,11},1}"}, "takes one record"},
      {"IQConfigV1_setSettlingAfterIODelta", {"times=1,2,3", "deltas=4,5"}, "differ in length"},
      {"IQConfigV1_sendMessage", {"componentIds=256", "bogus=1"}, "unknown field \"bogus\""},
      {"rfplat_getModuleRev", {"selector=1", "selector=2"}, "field selector is given twice"},
      {"IQConfigV1_setSwitches", {"settings=", "count=0", "count=0"}, "field count is given twice"},
      {"IQConfigV1_setSwitches", {"settings={83,{0x80,1}}", "settings={98,{0x80,12}}"}, "field settings is given twice"},
      // An element size a field gives, missing or beyond the cap: the field is named.
      {"visapxipluginapalcodegen_readBlock", {"buffer=1"},
       "buffer: its elements are width bytes each, and width=0 (or not given); give width from 1 to 67108864"},
      {"visapxipluginapalcodegen_readBlock", {"buffer=1", "width=0xFFFFFFFF"}, "width=4294967295 is above the cap"},
      // A count or size beyond the list: the driver would copy past what was placed.
      {"IQConfigV1_sendMessage", {"componentIds=256", "count=5"},
       "count=5 asks for more than the 1 element of 4 bytes given in componentIds"},
      {"IQConfigV1_setSwitches", {"settings={83,{0x80,1}}", "count=1398101"},
       "count=1398101 asks for more than the 1 element of 8 bytes given in settings; give that many, or no settings"},
      {"IQConfigV1_setSwitches", {"settings={83,{0x80,1}}", "count=2"}, "count=2 asks for more than the 1 element"},
      {"IQConfigV1_setSwitches", {"settings=", "count=1"}, "count=1 asks for more than the 0 elements"},
      {"rfplat_getPartitionList", {"buffer=1", "bufferSize=4096"},
       "bufferSize=4096 asks for more than the 1 element of 1 byte given in buffer"},
      {"rfplat_getPartitionList", {"buffer=1,2", "bufferSize=3"}, "bufferSize=3 asks for more than the 2 elements"},
      {"rfplat_readPartition", {"partition=81", "buffer=1", "bufferSize=16777216"},
       "bufferSize=16777216 asks for more than the 1 element of 1 byte given in buffer"},
  };
  for (const RefuseCase& c : cases) {
    SCOPED_TRACE(c.assignments[0]);
    std::vector<uint8_t> request;
    qxclient::CallerMemory memory;
    std::string error;
    EXPECT_FALSE(kClient.encode(operation(c.operation), c.assignments, request, memory, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// Adds nothing to the platform fixture. It gives the driver test a suite of its own, because
// GoogleTest does not let TEST and TEST_F share a suite name and Client is already used with TEST.
class ClientOnTheDriver : public qxtest::PlatformTest {};

// Through the user file of each interface, to the driver's decoders.
TEST_F(ClientOnTheDriver, sendsThroughTheUserFile) {
  // Declared before the user files, so it is destroyed after them.
  qxtest::RequestRig rig;
  ASSERT_TRUE(rig.start());
  kalsim::user::File cooling;
  ASSERT_EQ(cooling.open("nPXICOOLING_17_2_pxiCooling"), 0);
  const Operation get = operation("pxiCooling_getRequestedCoolingMode");
  std::vector<uint8_t> request;
  std::string error;
  // The 7 is a marker: it goes out in the request's status field and is expected back in the
  // reply, which shows that the request bytes reached the other side.
  ASSERT_TRUE(kClient.encode(get, {"status=7"}, request, error));
  const Client::Reply reply = kClient.send(cooling, get, request);
  // Two separate results: callStatus tells whether the transport worked, while status(get) is read
  // from the operation's own field in the response. Here the call succeeds with 0 although the
  // operation's status is 7.
  EXPECT_EQ(reply.callStatus, 0);
  EXPECT_EQ(reply.bytes, 8u);
  EXPECT_EQ(reply.status(get), 7);
  EXPECT_EQ(kClient.decode(get, reply.response, true)[0].text, "512");

  // A code the interface does not serve: the transport reports -52002 (the kernel layer's -51256).
  kalsim::user::File instrument;
  ASSERT_EQ(instrument.open("qx9713k_qx9713k"), 0);
  std::vector<uint8_t> unserved(8, 0), response(8, 0xA5);
  uint32_t bytes = 0;
  // Hands the raw code and buffers straight to the user file, without the client's encoding or its
  // operation table.
  EXPECT_EQ(instrument.request(0x00204217u, unserved.data(), 8, response.data(), 8, &bytes), -51256);
  EXPECT_EQ(bytes, 0u);
  cooling.close();
  instrument.close();
}

} // namespace
