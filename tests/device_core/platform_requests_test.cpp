// The platform family on the device over the simulated board: the flash partitions through user
// files, the operations that need a later stage under each readiness, and the ones this board does
// not provide.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "board/board.h"
#include "device_core/device.h"
#include "kalsim/bus.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "kalsim/user.h"
#include "readiness_probe.h"
#include "request_interface/interfaces.h"
#include "support/platform_fixture.h"

// Requests are written with designated initialisers naming only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using nQX9713K000::tDeviceRfVyr;
namespace ops = nQX9713K000::nRequests;

constexpr int32_t kNotProvided = -52002;
constexpr int32_t kInvalid = -52005;
// Also the default expected code of the engine getters' cases at the end, where rows that should
// succeed override it with 0.
constexpr int32_t kNotBuilt = -52010;
constexpr int32_t kTooSmall = -52019;
constexpr int32_t kNotFound = -52006;
constexpr int32_t kObjectMissing = -1074098093;
constexpr int32_t kUnknownClient = -1074097800;
// The factory flash's unprotected partition 80: 4 KiB, byte i is (7 i + 80) mod 256.
constexpr uint32_t kUserPartition = 80;
constexpr uint32_t kUserPartitionSize = 4096;
// The factory flash holds 14 partitions (board/factory_flash.txt).
constexpr uint32_t kFactoryPartitions = 14;

// Requests carry user pointers as 64-bit integers, so what is passed here must stay alive until
// the request has returned.
uint64_t address(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

// Builds the whole stack for a test: module, simulated board, PCI function, device, open user
// file. Teardown takes it down in the opposite order and then compares heap blocks, so a block a
// test leaves allocated in the driver fails that test.
class PlatformRequests : public qxtest::VirtualTimeTest {
protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    // Counted before the module loads, so that what the load, the probe and the open allocate is
    // part of the comparison in TearDown.
    heapBefore = kalsim::heap::outstandingBlocks();
    ASSERT_EQ(shell.load(), 0);
    // A download that never drains polls to its 5 s deadline: 100 µs a clock read.
    if (boardConfig.cpld.neverDrains) kalsim::clock::setReadStepNs(100'000);
    // The configuration is handed over here, once: a change to boardConfig in a test body comes
    // too late for this board.
    board = std::make_unique<board::Board>(boardConfig);
    function = board->pci().attach();
    ASSERT_EQ(kalsim::bus::insertPciFunction(function), 0);
    // The cast is unchecked and keeps a null pointer null, so the assertion below is what catches
    // an insertion that bound no device.
    device = static_cast<tDeviceRfVyr*>(kalsim::bus::deviceOf(function));
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(file.open("qx9713k_qx9713k"), 0);
  }
  // The order matters: the session closes while its device still exists, the device goes while the
  // board behind it still answers, and the module is unloaded last, before the blocks are counted.
  void TearDown() override {
    file.close();
    // The pointer is still null when SetUp stopped before the bus had bound a device; there is
    // then no function to remove.
    if (device != nullptr) kalsim::bus::removePciFunction(function);
    board->pci().detach();
    board.reset();
    shell.unload();
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), heapBefore);
    VirtualTimeTest::TearDown();
  }

  // The response's status; the transport's own answer must be clean.
  template <class Op>
  int32_t send(typename Op::Request request, typename Op::Response& response) {
    // A field the device leaves unwritten reads 0xA5A5A5A5 instead of a plausible 0, so a later
    // check for a count or value of 0 passes only if the device wrote it.
    std::memset(&response, 0xA5, sizeof response);
    // Two results are kept apart: the transport answers 0 even for a refused operation, and the
    // refusal itself is in the response's status, which the caller compares.
    EXPECT_EQ(file.request(Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize), 0);
    return response.status;
  }
  // Sets the codes of three stages and leaves the first level at 0, so a refusal comes from one of
  // the stages given. 0 means ready; another value is the code a request guarded by that stage
  // should answer.
  void readiness(int64_t basecard, int64_t iq, int64_t fpga) {
    nQX9713K000::DeviceReadinessProbe::set(*device, 0, basecard, iq, fpga, 0, 0);
  }

  // Read by SetUp, so a derived fixture has to change it in its constructor.
  board::BoardConfig boardConfig;
  kalsim::ModuleShell shell;
  std::unique_ptr<board::Board> board;
  kalsim::pci::Function* function = nullptr;
  // Obtained from the bus, not owned by the fixture; not to be used once the function is removed.
  tDeviceRfVyr* device = nullptr;
  kalsim::user::File file;
  uint64_t heapBefore = 0;
};

TEST_F(PlatformRequests, ReadPartitionAsksForTheSizeThenCopiesTheData) {
  ops::rfplat_readPartition::Response size;
  // Without a buffer only the size and the revision come back. The 77 shows that the answered
  // revision is no echo: the read below sends 0 and must get the same revision.
  ASSERT_EQ(send<ops::rfplat_readPartition>({.partition = kUserPartition, .revision = 77}, size), 0);
  EXPECT_EQ(size.dataSize, kUserPartitionSize);
  const uint32_t revision = size.revision;

  // Eight bytes more than the partition holds, filled with 0xEE, to see that the copy ends at the
  // partition's size and not at the buffer's.
  std::vector<uint8_t> data(kUserPartitionSize + 8, 0xEE);
  ops::rfplat_readPartition::Response read;
  ASSERT_EQ(send<ops::rfplat_readPartition>({.partition = kUserPartition, .buffer = address(data.data()), .bufferSize = kUserPartitionSize + 8},
                                            read),
            0);
  EXPECT_EQ(read.dataSize, kUserPartitionSize);
  EXPECT_EQ(read.revision, revision);
  // Worked values: byte 0 is 80, byte 1 is 87, byte 100 is 780 mod 256 = 12, and byte 4095 is
  // 28745 mod 256 = 73.
  for (uint32_t i : {0u, 1u, 100u, kUserPartitionSize - 1}) EXPECT_EQ(data[i], (7 * i + kUserPartition) % 256) << i;
  // The pattern carried on by one byte would give 80 here, so 0xEE means the copy stopped in time.
  EXPECT_EQ(data[kUserPartitionSize], 0xEE);

  // One byte short: refused, nothing copied.
  std::vector<uint8_t> shorter(kUserPartitionSize - 1, 0xEE);
  ops::rfplat_readPartition::Response refused;
  EXPECT_EQ(send<ops::rfplat_readPartition>(
                {.partition = kUserPartition, .buffer = address(shorter.data()), .bufferSize = kUserPartitionSize - 1}, refused),
            kTooSmall);
  // The refusal still reports the full size, so a caller can allocate 4096 bytes and ask again.
  EXPECT_EQ(refused.dataSize, kUserPartitionSize);
  EXPECT_EQ(shorter[0], 0xEE);
}

// The revision works as an optimistic lock: a write must present the current one, r. The accepted
// write moves it to r + 1 and the delete to r + 2; refused requests leave it where it was.
TEST_F(PlatformRequests, WritePartitionChecksTheCallersRevision) {
  ops::rfplat_readPartition::Response before;
  ASSERT_EQ(send<ops::rfplat_readPartition>({.partition = kUserPartition}, before), 0);
  const uint32_t revision = before.revision;
  std::vector<uint8_t> data(1000, 0x5C);

  ops::rfplat_writePartition::Response stale;
  EXPECT_NE(send<ops::rfplat_writePartition>(
                {.partition = kUserPartition, .data = address(data.data()), .dataSize = 1000, .flags = 1, .revision = revision - 1}, stale),
            0);
  EXPECT_EQ(stale.revision, revision - 1); // the caller's, unchanged
  // Read again from the device, since the refused response only repeats the caller's number:
  // neither the size nor the stored revision may have moved.
  ops::rfplat_readPartition::Response unchanged;
  ASSERT_EQ(send<ops::rfplat_readPartition>({.partition = kUserPartition}, unchanged), 0);
  EXPECT_EQ(unchanged.dataSize, kUserPartitionSize);
  EXPECT_EQ(unchanged.revision, revision);

  ops::rfplat_writePartition::Response written;
  ASSERT_EQ(send<ops::rfplat_writePartition>(
                {.partition = kUserPartition, .data = address(data.data()), .dataSize = 1000, .flags = 1, .revision = revision}, written),
            0);
  EXPECT_EQ(written.revision, revision + 1);
  std::vector<uint8_t> back(1000, 0);
  ops::rfplat_readPartition::Response read;
  // The buffer fits the new length exactly. Had the partition kept its 4096 bytes, this read would
  // be refused as too small, so success also proves that a shorter write shrinks the partition.
  ASSERT_EQ(send<ops::rfplat_readPartition>({.partition = kUserPartition, .buffer = address(back.data()), .bufferSize = 1000}, read), 0);
  EXPECT_EQ(read.dataSize, 1000u);
  EXPECT_EQ(read.revision, revision + 1);
  EXPECT_EQ(back, data);

  // A write of nothing is refused; a core partition cannot be rewritten or deleted.
  ops::rfplat_writePartition::Response empty;
  // The revision sent is the current one, so it is the size of 0 that gets the request refused and
  // not a stale revision.
  EXPECT_EQ(send<ops::rfplat_writePartition>(
                {.partition = kUserPartition, .data = address(data.data()), .dataSize = 0, .flags = 1, .revision = revision + 1}, empty),
            kInvalid);
  ops::rfplat_writePartition::Response core;
  EXPECT_NE(send<ops::rfplat_writePartition>({.partition = 4, .data = address(data.data()), .dataSize = 1000, .flags = 1}, core), 0);
  ops::rfplat_deletePartition::Response coreDelete;
  EXPECT_NE(send<ops::rfplat_deletePartition>({.partition = 4}, coreDelete), 0);

  ops::rfplat_deletePartition::Response deleted;
  ASSERT_EQ(send<ops::rfplat_deletePartition>({.partition = kUserPartition}, deleted), 0);
  // One accepted write and this delete make 2: the empty write and the two requests on partition 4
  // in between did not advance the revision.
  EXPECT_EQ(deleted.revision, revision + 2);
  ops::rfplat_readPartition::Response gone;
  // A deleted partition is not an error to a reader: the status is 0 and the size is 0.
  ASSERT_EQ(send<ops::rfplat_readPartition>({.partition = kUserPartition}, gone), 0);
  EXPECT_EQ(gone.dataSize, 0u);
}

TEST_F(PlatformRequests, PartitionListTableAndFlashDescription) {
  ops::rfplat_getPartitionList::Response count;
  ASSERT_EQ(send<ops::rfplat_getPartitionList>({}, count), 0);
  EXPECT_EQ(count.count, kFactoryPartitions);

  // Room for one ID where 14 need 56 bytes. The list is not cut to fit: the request is refused,
  // the full count is still reported and this word stays as it is.
  uint32_t four = 0xEEEEEEEE;
  ops::rfplat_getPartitionList::Response shortList;
  EXPECT_EQ(send<ops::rfplat_getPartitionList>({.buffer = address(&four), .bufferSize = 4}, shortList), kTooSmall);
  EXPECT_EQ(shortList.count, kFactoryPartitions);
  EXPECT_EQ(four, 0xEEEEEEEEu);

  std::vector<uint32_t> ids(kFactoryPartitions, 0);
  ops::rfplat_getPartitionList::Response list;
  // The buffer size is in bytes, the answered count in entries: 14 * 4 = 56. The comparison below
  // also fixes the order of the IDs, which is ascending.
  ASSERT_EQ(send<ops::rfplat_getPartitionList>({.buffer = address(ids.data()), .bufferSize = kFactoryPartitions * 4}, list), 0);
  const std::vector<uint32_t> expected{1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 80, 81, 82, 96};
  EXPECT_EQ(ids, expected);

  std::vector<uint8_t> table(4096, 0xEE);
  ops::rfplat_readPartitionTable::Response tableRead;
  EXPECT_EQ(send<ops::rfplat_readPartitionTable>({.buffer = address(table.data()), .bufferSize = 4096}, tableRead), 0);
  EXPECT_NE(table[0], 0xEE);
  ops::rfplat_readPartitionTable::Response tableShort;
  EXPECT_EQ(send<ops::rfplat_readPartitionTable>({.buffer = address(table.data()), .bufferSize = 4}, tableShort), kTooSmall);

  ops::rfplat_getFlashDeviceInfo::Response info;
  ASSERT_EQ(send<ops::rfplat_getFlashDeviceInfo>({}, info), 0);
  EXPECT_EQ(info.word0, 128u << 20); // the factory flash is 128 MiB
}

// The operations past the hardware stage, under the readiness a probe sets over a started device:
// the guard's code first, then what the device holds (the full primitive manager, the loaded
// instrument FPGA's engine resources). A refused request leaves the response's presets.
TEST_F(PlatformRequests, LaterStagesByReadiness) {
  // The first three codes are what the stages are set to, the last three what each request should
  // answer. Power follows the basecard stage alone and the version the FPGA stage; which stage
  // temperature needs depends on the sensor type.
  struct Case {
    const char* name;
    int64_t basecard, iq, fpga;
    uint32_t sensorType;
    int32_t temperature, power, version;
  };
  // With the IQ stage at -52018, type 1 is refused with that code while type 3 is served, as the
  // basecard is ready. With the IQ stage ready, type 1 passes the guard and gets -52006 from the
  // lookup behind it, even if the FPGA stage failed.
  const Case cases[] = {
      {"basecard failed, type 3", -52024, -52024, -52024, 3, -52024, -52024, -52024},
      {"IQ failed, type 1", 0, -52018, -52018, 1, -52018, 0, -52018},
      {"IQ failed, type 2", 0, -52018, -52018, 2, -52018, 0, -52018},
      {"IQ failed, type 3 needs the basecard only", 0, -52018, -52018, 3, 0, 0, -52018},
      {"IQ failed, type 8 needs the basecard only", 0, -52018, -52018, 8, 0, 0, -52018},
      {"FPGA failed", 0, 0, -52024, 1, kNotFound, 0, -52024},
      {"all clean", 0, 0, 0, 1, kNotFound, 0, 0},
  };
  const uint32_t path[] = {2400u};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    readiness(c.basecard, c.iq, c.fpga);
    ops::rfplat_getTemperature::Response temperature;
    EXPECT_EQ(send<ops::rfplat_getTemperature>({.sensorType = c.sensorType, .sensorArgument = 1}, temperature), c.temperature);
    if (c.temperature != 0) {
      // These values replace the 0xA5 fill of send(), so the device writes its presets into the
      // response before it refuses.
      EXPECT_EQ(temperature.result0, 0u); // the presets
      EXPECT_EQ(temperature.result1, 1u);
    }
    ops::rfplat_getModulePowerConsumption::Response power;
    EXPECT_EQ(send<ops::rfplat_getModulePowerConsumption>({}, power), c.power);
    ops::rfplat_getSubSystemVersion::Response version;
    EXPECT_EQ(send<ops::rfplat_getSubSystemVersion>({.path = address(path), .pathCount = 1}, version), c.version);
    // The flash is reachable whatever the later stages say.
    ops::rfplat_getPartitionList::Response count;
    EXPECT_EQ(send<ops::rfplat_getPartitionList>({}, count), 0);
  }
}

// The die temperature (type 3) answers the code in bits 4-15 of the XADC word, whatever the others hold.
TEST_F(PlatformRequests, DieTemperatureTakesBitsFourToFifteenOfTheWord) {
  // The sum is 20159 * code - 44752896, over 163840. Word 0x9770 holds code 0x977 = 2423: 48845257
  // - 44752896 = 4092361, or about 24.98 degrees Celsius. Code 0 gives -273.15 degrees.
  struct Case {
    uint32_t word;
    int32_t sum;
  };
  // The first three words differ only above bit 15 and must give the same sum. The last two are
  // the ends of the range, codes 4095 and 0; in 0xFFFFFFFF the low four bits are set too and must
  // not count.
  const Case cases[] = {
      {0x00009770, 4092361}, {0x00019770, 4092361}, {0xFFFF9770, 4092361},
      {0xFFFFFFFF, 37798209}, {0xFFFF0000, -44752896},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    // Changed under a running device before each request, so a reading kept from an earlier case
    // would give the wrong sum.
    ASSERT_TRUE(board->healthRegisters().setReading(0x10400, c.word));
    ops::rfplat_getTemperature::Response temperature;
    EXPECT_EQ(send<ops::rfplat_getTemperature>({.sensorType = 3, .sensorArgument = 1}, temperature), 0);
    // The response field is unsigned; the cast brings back the sign, which code 0 needs.
    EXPECT_EQ(static_cast<int32_t>(temperature.result0), c.sum);
    EXPECT_EQ(temperature.result1, 163840u);
  }
}

TEST_F(PlatformRequests, ListsAreEmptyAndFiveOperationsAreNotProvided) {
  // Offered as room for one entry with a recognisable value: an empty list must write its count of
  // 0 and leave the caller's memory alone.
  uint64_t buffer = 0x1122334455667788ull;
  ops::rfplat_getFlashDevices::Response flash;
  EXPECT_EQ(send<ops::rfplat_getFlashDevices>({.list = address(&buffer), .listSize = 8}, flash), 0);
  EXPECT_EQ(flash.count, 0u);
  ops::rfplat_getConnectedDevices::Response connected;
  EXPECT_EQ(send<ops::rfplat_getConnectedDevices>({.list = address(&buffer), .listSize = 8}, connected), 0);
  EXPECT_EQ(connected.count, 0u);
  EXPECT_EQ(buffer, 0x1122334455667788ull);

  ops::rfplat_programSubsystemId_developmentUseOnly::Response subsystem;
  EXPECT_EQ(send<ops::rfplat_programSubsystemId_developmentUseOnly>({.subsystemId = 5}, subsystem), kNotProvided);
  ops::rfplat_programFirmwareRevisions::Response firmware;
  EXPECT_EQ(send<ops::rfplat_programFirmwareRevisions>({}, firmware), kNotProvided);
  ops::rfplat_reserveDeviceForFirmwareUpdate::Response reserve;
  EXPECT_EQ(send<ops::rfplat_reserveDeviceForFirmwareUpdate>({}, reserve), kNotProvided);
  ops::rfplat_unreserveDeviceAfterFirmwareUpdate::Response unreserve;
  EXPECT_EQ(send<ops::rfplat_unreserveDeviceAfterFirmwareUpdate>({}, unreserve), kNotProvided);
  ops::rfplat_getDriverAttributeU32::Response attribute;
  EXPECT_EQ(send<ops::rfplat_getDriverAttributeU32>({.attribute0 = 1, .attribute1 = 2}, attribute), kNotProvided);
  // The value is written as 0 even though the operation is refused; otherwise the fill of send()
  // would show.
  EXPECT_EQ(attribute.value, 0u);
  // The caller's error comes back instead.
  EXPECT_EQ(send<ops::rfplat_getDriverAttributeU32>({.attribute0 = 1, .attribute1 = 2, .status = -77}, attribute), -77);
  EXPECT_EQ(attribute.value, 0u);

  // Level 1 is checked before "not provided"; the unguarded ones answer at any readiness.
  nQX9713K000::DeviceReadinessProbe::set(*device, -52000, -52000, -52000, -52000, 0, 0);
  EXPECT_EQ(send<ops::rfplat_programSubsystemId_developmentUseOnly>({.subsystemId = 5}, subsystem), -52000);
  EXPECT_EQ(send<ops::rfplat_getDriverAttributeU32>({.attribute0 = 1, .attribute1 = 2}, attribute), kNotProvided);
}

// The configuration families on the device: the guard's code, then the short-built primitive
// manager's answers (no primitive under the id: -52006; no converter interface: -1074098093);
// IQConfigV1_setGains is not provided at any readiness.
TEST_F(PlatformRequests, ConfigurationFamiliesOnTheDevice) {
  const uint32_t ids[] = {8};
  struct Case {
    const char* name;
    int64_t basecard, iq;
    int32_t basecardMessage, iqMessage, routing;
  };
  // Only the IQ message depends on the IQ stage; the basecard message and the routing request
  // follow the basecard stage. With both ready, the IQ message passes its guard and then fails to
  // find component 8.
  const Case cases[] = {
      {"basecard failed", -52024, -52024, -52024, -52024, -52024},
      {"IQ cards failed", 0, -52018, 0, -52018, 0},
      {"both clean (no IQ component 8)", 0, 0, 0, kNotFound, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The FPGA stage gets the IQ stage's code, as in the readiness table above, where a failed IQ
    // stage goes with an FPGA stage failed by the same code.
    readiness(c.basecard, c.iq, c.iq);
    ops::BasecardConfigV1_sendMessage::Response basecard;
    EXPECT_EQ(send<ops::BasecardConfigV1_sendMessage>({.primitiveIds = address(ids), .count = 1, .messageType = 1},
                                                      basecard),
              c.basecardMessage);
    ops::IQConfigV1_sendMessage::Response iq;
    EXPECT_EQ(send<ops::IQConfigV1_sendMessage>({.componentIds = address(ids), .count = 1, .messageType = 1}, iq),
              c.iqMessage);
    ops::iqmanip_programIQRouting::Response routing;
    EXPECT_EQ(send<ops::iqmanip_programIQRouting>({.subsystem = 0, .value0 = 1}, routing), c.routing);
    ops::IQConfigV1_setGains::Response gains;
    // The same code even with the basecard failed: unlike the subsystem ID request above, no guard
    // answers first.
    EXPECT_EQ(send<ops::IQConfigV1_setGains>({}, gains), kNotProvided);
  }
}

// The reference-clock policies keep a record per client until the client goes: a client ID the
// device does not hold is refused without one, the session's own is served and its record goes
// with the session.
TEST_F(PlatformRequests, ReferenceClockRequestsTakeOnlyClientsTheDeviceHolds) {
  const BasecardConfigV1ki::ReferenceClockSourceSettings settings{1, -3, 10000000};
  ops::BasecardConfigV1_setReferenceClockSource::Response source;
  ops::BasecardConfigV1_setReferenceClockOutputEnable::Response output;
  // The policies' records are observed through the heap: a refused client must leave this count
  // unchanged, and a served one must give its blocks back when its session closes.
  const uint64_t blocks = kalsim::heap::outstandingBlocks();
  for (uint32_t client : {0u, 0x80u, 0x80000001u}) {
    SCOPED_TRACE(client);
    EXPECT_EQ(send<ops::BasecardConfigV1_setReferenceClockSource>(
                  {.primitiveId = 0, .clientId = client, .settings = address(&settings)}, source),
              kUnknownClient);
    for (uint32_t id : {0u, 1u}) {
      EXPECT_EQ(send<ops::BasecardConfigV1_setReferenceClockOutputEnable>({.primitiveId = id, .clientId = client, .enable = 1},
                                                                          output),
                kUnknownClient);
    }
  }
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), blocks);

  // A second session, so that it can be closed while the fixture's file stays open to send the
  // last request.
  kalsim::user::File own;
  ASSERT_EQ(own.open("qx9713k_qx9713k"), 0);
  const char text[] = "clock client";
  ops::reservation_setDescriptor::Response described;
  std::memset(&described, 0xA5, sizeof described);
  // The length leaves out the terminating zero: 12 characters.
  ops::reservation_setDescriptor::Request describe{.text = address(text), .length = sizeof text - 1};
  // Sent directly, because send() uses the fixture's file and would describe that session instead
  // of this one.
  ASSERT_EQ(own.request(ops::reservation_setDescriptor::kCode, &describe, sizeof describe, &described, sizeof described), 0);
  ASSERT_EQ(described.status, 0);
  ops::reservation_getReservationClientID::Request ask{};
  ops::reservation_getReservationClientID::Response id;
  ASSERT_EQ(own.request(ops::reservation_getReservationClientID::kCode, &ask, sizeof ask, &id, sizeof id), 0);
  ASSERT_EQ(id.status, 0);
  ASSERT_NE(id.clientId, 0u);
  // This goes through the fixture's file while naming the other session's ID: the ID in the
  // request decides whose record is made, not the session that sends it.
  EXPECT_EQ(send<ops::BasecardConfigV1_setReferenceClockSource>(
                {.primitiveId = 0, .clientId = id.clientId, .settings = address(&settings)}, source),
            0);
  EXPECT_GT(kalsim::heap::outstandingBlocks(), blocks);
  own.close();
  // The count was taken before this session was opened, so its close must free both the session's
  // own blocks and the clock record.
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), blocks);
  // Once the session is gone its ID is refused again.
  EXPECT_EQ(send<ops::BasecardConfigV1_setReferenceClockSource>(
                {.primitiveId = 0, .clientId = id.clientId, .settings = address(&settings)}, source),
            kUnknownClient);
}

// A path of more elements than the copy cap allows is refused before anything is allocated.
TEST_F(PlatformRequests, SubsystemVersionPathsAreCappedAtTheCopyLimit) {
  // The stages are set ready so that the refusal below comes from the length check and not from a
  // guard.
  readiness(0, 0, 0);
  const uint64_t blocks = kalsim::heap::outstandingBlocks();
  ops::rfplat_getSubSystemVersion::Response version;
  // 4194305 elements of 4 bytes are 16777220 bytes, one element over 16 MiB. The address is no
  // buffer of this test, so the length has to be refused before the path is copied.
  EXPECT_EQ(send<ops::rfplat_getSubSystemVersion>({.path = 0x1000, .pathCount = (16u << 20) / 4 + 1}, version), kInvalid);
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), blocks);
}

// A board whose instrument FPGA image never downloads: the device holds no engine resources.
class PlatformRequestsWithoutImage : public PlatformRequests {
protected:
  // Set in the constructor because SetUp builds the board from it. SetUp then also makes each
  // clock read advance 100 µs, so the 5 s deadline is reached after about 50,000 reads instead of
  // in real time.
  PlatformRequestsWithoutImage() { boardConfig.cpld.neverDrains = true; }
};

// The collection's engine forwarding without an instrument FPGA image: null and -52010 from each, an
// error already held kept; temperature and power reach the basecard's primitive manager; list
// snooping needs the engine resources.
TEST_F(PlatformRequestsWithoutImage, CollectionEngineGettersBeforeAnImageIsLoaded) {
  // Called directly and not through a user file, so that a status already holding an error can be
  // passed in.
  const nQX9713K000::IoctlCollection& collection = device->getInstrumentInterface().collection;
  EXPECT_EQ(collection.getInstructionFrameworkResources(), nullptr);
  const nQX9713K000::IoctlCollection::Path path;
  struct Case {
    const char* name;
    // Returns whether the outputs are right for the status the call left. The lambdas capture
    // nothing, which lets them convert to this plain function pointer.
    bool (*call)(const nQX9713K000::IoctlCollection&, const nQX9713K000::IoctlCollection::Path&, nQXAPALS100::tStatus&);
    int64_t code = kNotBuilt;
  };
  const Case cases[] = {
      {"acquisition data path", [](const auto& c, const auto&, auto& s) { return c.getAcqRegsResources(s) == nullptr; }},
      {"generation data path", [](const auto& c, const auto&, auto& s) { return c.getGenRegsResources(s) == nullptr; }},
      {"Zelk context", [](const auto& c, const auto& p, auto& s) { return c.createZelkSyncContext(p, s) == nullptr; }},
      {"subsystem version",
       [](const auto& c, const auto& p, auto& s) {
         // Two different marks, neither of them 0: on failure both outputs must be left as they
         // were, not cleared.
         int16_t version = 7, oldest = 8;
         c.getSubsystemVersion(p, version, oldest, s);
         return version == 7 && oldest == 8;
       }},
      {"temperature",
       [](const auto& c, const auto&, auto& s) {
         uint32_t first = 0, second = 1;
         c.getTemperature(3, 1, first, second, s);
         // Serves both calls made below: with a clean status the reading must have replaced the
         // starting values, and with an error held they must be untouched. A fatal status and
         // unchanged outputs have to go together.
         return s.isFatal() == (first == 0 && second == 1);
       },
       0},
      {"power",
       [](const auto& c, const auto&, auto& s) {
         uint32_t power = 5;
         c.getModulePowerConsumption(power, s);
         return s.isFatal() == (power == 5);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nQXAPALS100::tStatus status;
    EXPECT_TRUE(c.call(collection, path, status));
    EXPECT_EQ(status.getCode(), c.code);
    // The second call starts with an error already set: it must do nothing to the outputs and keep
    // -7, not replace it with a code of its own.
    nQXAPALS100::tStatus held;
    held.setCode(-7, "test", __FILE__, __LINE__);
    EXPECT_TRUE(c.call(collection, path, held));
    EXPECT_EQ(held.getCode(), -7);
  }
  // Unlike the getters above, this does not answer -52010. The number equals kUnknownClient,
  // though no client ID is passed here.
  nQXAPALS100::tStatus status;
  collection.startCommitSnooping(nullptr, status);
  EXPECT_EQ(status.getCode(), -1074097800); // list snooping needs the engine resources
}

} // namespace
