// The register-map family on the device: the collection's maps by name in the device's registry,
// map operations reaching the board, the registry queries (also over a small registry of test
// maps), element indices, value widths, the refused forced flush and the caller's format capacity.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "board/fpga/list_engine.h"
#include "engine_control/instruction_framework_resources.h"
#include "register_access/listmode/pcode/assembler.h"
#include "raw_access/device_rig.h"

namespace {

namespace ops = nQX9713K000::nRequests;
using tStatus = nQXAPALS100::tStatus;

constexpr int32_t kVersionRequired = -240023;
constexpr int32_t kVersionTooOld = -240000;
constexpr int32_t kNotRegistered = -240024;
constexpr int32_t kNullName = -240031;
constexpr int32_t kValueTooWide = -240036;
constexpr int32_t kNotSupported = -52002;
constexpr int32_t kInvalidParameter = -52005;
constexpr int32_t kBufferTooSmall = -52019;

const char* const kCollectionMaps[] = {
    "CoreBasebandEndpoint", "RxBasebandEndpoint", "TxBasebandEndpoint", "RxDcEndpoint",     "TxDcEndpoint",
    "PrivateEndpoint",      "Ad9695Rev2RegMap",   "IqOut0CpldRegMap",   "IqIn0CpldRegMap",  "IqCal0CpldRegMap",
    "IqCalExt0CpldRegMap",  "ExtendedPrivateRegMap", "RoutingRegs"};
constexpr const char kCore[] = "CoreBasebandEndpoint_Ver1.0.0a20081713";

// A map of one 64-bit value without versions, with a three-field register 7.
class TestMap : public arm::tRegMap {
public:
  void get(unsigned int, unsigned long& v, tStatus& status, unsigned int index) override { note(index, status), v = value; }
  void set(unsigned int, unsigned long v, tStatus& status, unsigned int index) override { note(index, status), value = v; }
  void read(unsigned int, unsigned long& v, tStatus& status, unsigned int index) override { note(index, status), v = value; }
  void write(unsigned int, unsigned long v, bool, tStatus& status, unsigned int index) override {
    note(index, status), value = v;
  }
  void flush(unsigned int, bool, tStatus& status, unsigned int index) override { note(index, status); }
  void refresh(unsigned int, tStatus& status, unsigned int index) override { note(index, status); }
  void getRegisterFormat(unsigned int identifier, unsigned int& count, arm::FieldType* types, unsigned long* masks,
                         tStatus& status) const override {
    if (identifier != 7) {
      status.setCode(kNotSupported, "test", __FILE__, __LINE__);
      return;
    }
    const arm::FieldType fieldTypes[3] = {arm::kFieldTypeBit, arm::kFieldTypeByte, arm::kFieldTypeQuad};
    const unsigned long fieldMasks[3] = {0x1, 0xF0, 0xFFFFFFFF00000000ul};
    for (unsigned int i = 0; i < 3 && i < count; ++i) types[i] = fieldTypes[i], masks[i] = fieldMasks[i];
    count = 3;
  }
  void flushRegMap(bool force, tStatus&) override { flushes += force ? 100 : 1; }
  void refreshRegMap(tStatus&) override {}
  void markDirtyRegMap() override {}
  const char* getVersion() const override { return ""; }
  const char* getOldestCompatibleVersion() const override { return ""; }
  void reinitialize() override {}

  void note(unsigned int index, tStatus&) { lastIndex = index, ++calls; }
  unsigned long value = 0;
  unsigned int lastIndex = ~0u;
  unsigned int calls = 0;
  unsigned int flushes = 0;
};

class ArmTest : public qxtest::DeviceRig {
protected:
  void start() {
    ASSERT_EQ(add(), 0);
    ASSERT_NE(device, nullptr);
    nQX9713K000::DeviceReadinessProbe::clearStages(*device);
    ASSERT_EQ(file.open(qxtest::kInstrumentInterface), 0);
  }
  void TearDown() override {
    file.close();
    DeviceRig::TearDown();
  }
  armki::ARMDispatcher& registry() { return *device->getARMDispatcher(); }
  // Only the test maps, under the given names.
  void replaceRegistry(const std::vector<std::pair<const char*, TestMap*>>& maps) {
    while (registry().getNumberOfRegistrations() != 0) {
      std::vector<char> names(64 * registry().getNumberOfRegistrations());
      tStatus status;
      registry().getRegistrationNames(names.data(), names.size(), status);
      registry().remove(names.data());
    }
    for (const auto& [name, map] : maps) {
      tStatus status;
      registry().add(name, *map, status);
      ASSERT_TRUE(status.isClean());
    }
  }
  static uint64_t text(const char* name) { return kalsim::user::address(name); }

  struct Listing {
    uint64_t count = 0;
    uint64_t size = 0;
    int32_t listStatus = 0;
    std::string list;
    int32_t namesStatus = 0;
    std::vector<std::string> names;
  };
  Listing listing() {
    Listing result;
    ops::arm_getNumberOfRegistrations::Response count;
    EXPECT_EQ(send<ops::arm_getNumberOfRegistrations>(file, {0}, count), 0);
    result.count = count.count;
    ops::arm_getSizeOfRegistrationList::Response size;
    EXPECT_EQ(send<ops::arm_getSizeOfRegistrationList>(file, {0}, size), 0);
    result.size = size.size;
    std::vector<char> list(result.size + 8, '#');
    result.listStatus = send<ops::arm_getRegistrationList>(file, {kalsim::user::address(list.data()), 0});
    result.list.assign(list.data(), list.size());
    std::vector<char> slots(64 * result.count + 8, '#');
    result.namesStatus = send<ops::arm_getRegistrationNames>(file, {kalsim::user::address(slots.data()), 0});
    for (uint64_t i = 0; i < result.count; ++i) result.names.emplace_back(slots.data() + 64 * i);
    EXPECT_EQ(std::string(slots.data() + 64 * result.count, 8), "########") << "nothing past the slots";
    return result;
  }

  kalsim::user::File file;
};

// The collection's thirteen maps, in the order they were entered, under the names the program's
// --regmap takes; the list is exactly its characters, without a terminating zero.
TEST_F(ArmTest, TheDeviceRegistryHoldsTheCollectionMaps) {
  start();
  std::string joined;
  for (const char* name : kCollectionMaps) joined += (joined.empty() ? "" : "\t") + std::string(name);
  const Listing l = listing();
  EXPECT_EQ(l.count, 13u);
  EXPECT_EQ(l.size, joined.size() + 1);
  EXPECT_EQ(l.listStatus, 0);
  EXPECT_EQ(l.list, joined + std::string(9, '#'));
  EXPECT_EQ(l.namesStatus, 0);
  EXPECT_EQ(l.names, std::vector<std::string>(std::begin(kCollectionMaps), std::end(kCollectionMaps)));
}

// Registrations A and BC, and none.
TEST_F(ArmTest, SmallAndEmptyRegistries) {
  start();
  TestMap a, bc;
  replaceRegistry({{"A", &a}, {"BC", &bc}});
  Listing l = listing();
  EXPECT_EQ(l.count, 2u);
  EXPECT_EQ(l.size, 5u);
  EXPECT_EQ(l.list.substr(0, 5), std::string("A\tBC#"));
  EXPECT_EQ(l.names, (std::vector<std::string>{"A", "BC"}));

  replaceRegistry({});
  l = listing();
  EXPECT_EQ(l.count, 0u);
  EXPECT_EQ(l.size, 1u);
  EXPECT_EQ(l.listStatus, 0);
  EXPECT_EQ(l.list, std::string(9, '#')) << "nothing written";
  EXPECT_EQ(l.namesStatus, kNullName);
  EXPECT_EQ(send<ops::arm_get>(file, {text("A"), 1, 0, 0}), kNotRegistered);
}

// A write by name reaches the board at the map's bus address (the routing registers' read-write
// word: bus 0x2800C, in the register window at BAR 0 + 0x10000); the names' version rules apply.
TEST_F(ArmTest, MapOperationsReachTheBoard) {
  start();
  struct Recorder : board::WriteObserver {
    void written(unsigned bar, uint64_t offset, unsigned width) override { writes.push_back({bar, offset, width}); }
    struct Write {
      unsigned bar;
      uint64_t offset;
      unsigned width;
    };
    std::vector<Write> writes;
  } recorder;
  board->pci().setWriteObserver(&recorder);
  constexpr uint32_t kWord = 0x8000000C;
  EXPECT_EQ(send<ops::arm_write>(file, {text("RoutingRegs"), 11, kWord, 0x5A3C, 1, 0}), 0);
  board->pci().setWriteObserver(nullptr);
  ASSERT_EQ(recorder.writes.size(), 1u);
  EXPECT_EQ(recorder.writes[0].bar, 0u);
  EXPECT_EQ(recorder.writes[0].offset, 0x10000u + 0x2800Cu);
  EXPECT_EQ(recorder.writes[0].width, 4u);
  ops::arm_get::Response got;
  EXPECT_EQ(send<ops::arm_get>(file, {text("RoutingRegs"), 12, kWord, 0}, got), 0) << "a counted terminator";
  EXPECT_EQ(got.value, 0x5A3Cu);

  struct Case {
    const char* name;
    int32_t status;
  };
  const Case cases[] = {{kCore, 0},
                        {"CoreBasebandEndpoint", kVersionRequired},
                        {"CoreBasebandEndpoint_Ver1.0.0a10000000", kVersionTooOld},
                        {"RoutingRegs_Ver1.0.0a20081713", -240022},
                        {"CoreBasebandEndpoints", kNotRegistered},
                        {"Ad9695WindowedRegMap", kNotRegistered},
                        {"ModuleRegMap", kNotRegistered}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send<ops::arm_flushRegMap>(file, {text(c.name), std::strlen(c.name), 0, 0}), c.status);
  }
}

// A forced whole-map flush is refused and writes nothing; an unforced one runs.
TEST_F(ArmTest, ForcedMapFlushIsRefused) {
  start();
  struct Counter : board::WriteObserver {
    void written(unsigned, uint64_t, unsigned) override { ++writes; }
    uint64_t writes = 0;
  } counter;
  board->pci().setWriteObserver(&counter);
  EXPECT_EQ(send<ops::arm_flushRegMap>(file, {text(kCore), std::strlen(kCore), 1, 0}), kInvalidParameter);
  EXPECT_EQ(counter.writes, 0u);
  board->pci().setWriteObserver(nullptr);

  TestMap map;
  replaceRegistry({{"A", &map}});
  EXPECT_EQ(send<ops::arm_flushRegMap>(file, {text("A"), 1, 1, 0}), kInvalidParameter);
  EXPECT_EQ(send<ops::arm_flushRegMap>(file, {text("A"), 1, 0, 0}), 0);
  EXPECT_EQ(map.flushes, 1u);
}

// Element indices above 24 bits leave the map untouched; values above 32 bits only through Ex.
TEST_F(ArmTest, IndicesAndValueWidths) {
  start();
  TestMap map;
  replaceRegistry({{"A", &map}});
  EXPECT_EQ(send<ops::arm_setEx>(file, {text("A"), 1, 0, 0x1000000, 0x123456789ul, 0}), kNotSupported);
  EXPECT_EQ(map.calls, 0u);
  EXPECT_EQ(send<ops::arm_setEx>(file, {text("A"), 1, 0, 0xFFFFFF, 0x123456789ul, 0}), 0);
  EXPECT_EQ(map.lastIndex, 0xFFFFFFu);

  ops::arm_readEx::Response wide;
  EXPECT_EQ(send<ops::arm_readEx>(file, {text("A"), 1, 0, 5, 0}, wide), 0);
  EXPECT_EQ(wide.value, 0x123456789ul);
  EXPECT_EQ(map.lastIndex, 5u);
  ops::arm_getEx::Response refused;
  EXPECT_EQ(send<ops::arm_getEx>(file, {text("A"), 1, 0, 1ul << 40, 0}, refused), kNotSupported);
  EXPECT_EQ(refused.value, 0u);
  ops::arm_read::Response narrow;
  EXPECT_EQ(send<ops::arm_read>(file, {text("A"), 1, 0, 0}, narrow), kValueTooWide);
  EXPECT_EQ(narrow.value, 0u);
  EXPECT_EQ(map.lastIndex, 0u);
  EXPECT_EQ(send<ops::arm_set>(file, {text("A"), 1, 0, 0xFFFFFFFF, 0}), 0);
  ops::arm_get::Response fits;
  EXPECT_EQ(send<ops::arm_get>(file, {text("A"), 1, 0, 0}, fits), 0);
  EXPECT_EQ(fits.value, 0xFFFFFFFFu);
}

// The request's count bounds both arrays; 0 means arrays of 64.
TEST_F(ArmTest, RegisterFormatWithinTheCallersArrays) {
  start();
  TestMap map;
  replaceRegistry({{"A", &map}});
  struct Case {
    uint32_t count;
    int32_t status;
    bool written;
  };
  const Case cases[] = {{0, 0, true}, {3, 0, true}, {2, kBufferTooSmall, false}, {1, kBufferTooSmall, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    uint8_t types[4];
    uint64_t masks[4];
    std::memset(types, 0xEE, sizeof types);
    std::memset(masks, 0xEE, sizeof masks);
    ops::arm_getRegisterFormat::Response response;
    EXPECT_EQ(send<ops::arm_getRegisterFormat>(
                  file, {text("A"), 1, 7, c.count, kalsim::user::address(types), kalsim::user::address(masks), 0},
                  response),
              c.status);
    EXPECT_EQ(response.count, 3u) << "the register's field count";
    EXPECT_EQ(types[0], c.written ? 0 : 0xEE);
    EXPECT_EQ(types[2], c.written ? 4 : 0xEE);
    EXPECT_EQ(masks[1], c.written ? 0xF0u : 0xEEEEEEEEEEEEEEEEu);
    EXPECT_EQ(types[3], 0xEE);
  }
  ops::arm_getRegisterFormat::Response unknown;
  EXPECT_EQ(send<ops::arm_getRegisterFormat>(file, {text("A"), 1, 8, 0, 0, 0, 0}, unknown), kNotSupported);
  EXPECT_EQ(unknown.count, 0u);
}

// A write by name while the session compiles a list on the acquisition engine: the converter map is
// snooped there (through the engine's baseband bus, element base 0x4000), so the write becomes the
// program's one write instruction, at the register's byte offset 0x28 in that element, and never
// reaches the board. The engine's run of the program writes it through the bus element to the chip
// (its scratch pad, chip register 0x00A); after the compile the same write by name goes to the
// board at the map's bus address (0x18000 in the register window).
TEST_F(ArmTest, AWriteDuringAListCompileLandsInTheProgram) {
  start();
  constexpr char kAdc[] = "Ad9695Rev2RegMap_Ver1.0.0a17012700";
  constexpr uint32_t kScratchPad = 0x80000028;
  constexpr uint64_t kInElement = 0x4000 + 0x28;
  constexpr uint32_t kChipScratchPad = 0x00A;
  const uint8_t acquisition = device->getInstructionFrameworkResources()->getAcquisitionSubsystem();
  const qxifw::PathElement acquisitionList[] = {{2401, 0}, {2404, 0}};
  ASSERT_EQ(send<ops::listmode_setContext>(file, {kalsim::user::address(acquisitionList), 2, 0}), 0);
  struct Recorder : board::WriteObserver {
    void written(unsigned, uint64_t offset, unsigned) override { offsets.push_back(offset); }
    std::vector<uint64_t> offsets;
  } recorder;
  ASSERT_EQ(send<ops::listmode_startCommitSnooping>(file, {0}), 0);
  kalsim::activity::notify();
  board->pci().setWriteObserver(&recorder);
  EXPECT_EQ(send<ops::arm_write>(file, {text(kAdc), sizeof kAdc, kScratchPad, 0xA5, 1, 0}), 0);
  kalsim::activity::notify();
  EXPECT_TRUE(recorder.offsets.empty()) << "the write reached the board during the compile";
  ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(file, {0}), 0);

  ops::listmode_getBufferSizeInElements::Response size;
  ASSERT_EQ(send<ops::listmode_getBufferSizeInElements>(file, {0}, size), 0);
  std::vector<uint64_t> words(size.words);
  ASSERT_EQ(send<ops::listmode_getBufferContents>(file, {kalsim::user::address(words.data()), size.words, 0}), 0);
  std::vector<listmodek::pcode::ListInstruction> writes;
  for (size_t i = 0; i + 1 < words.size(); i += 2) {
    const auto instruction = listmodek::pcode::ListInstruction::fromWords(words[i], words[i + 1]);
    if (instruction.opcode == listmodek::pcode::kOpcodeWrite) writes.push_back(instruction);
  }
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].subsystem, acquisition);
  EXPECT_EQ(writes[0].address, kInElement);
  EXPECT_EQ(writes[0].operand, 0xA5u);
  EXPECT_NE(board->converters().adcRegister(kChipScratchPad), 0xA5u);
  board::fpga::ListEngine::RunResult run;
  {
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    run = board->fpga().listEngines().engine(acquisition)->run(words);
  }
  EXPECT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.writes, 1u);
  EXPECT_EQ(board->converters().adcRegister(kChipScratchPad), 0xA5u);
  recorder.offsets.clear(); // the run's own write

  EXPECT_EQ(send<ops::arm_write>(file, {text(kAdc), sizeof kAdc, kScratchPad, 0x5A, 1, 0}), 0);
  kalsim::activity::notify();
  board->pci().setWriteObserver(nullptr);
  EXPECT_EQ(recorder.offsets, std::vector<uint64_t>{0x10000 + 0x18000 + 0x28});
}

// A set whose answer is lost leaves the register's record as it was (shadow, pending pulses, dirty
// flag): another client's flush of the register writes nothing, and the retry sets it once.
TEST_F(ArmTest, ALostSetLeavesTheRegisterAsItWas) {
  start();
  kalsim::user::File other;
  ASSERT_EQ(other.open(qxtest::kInstrumentInterface), 0);
  constexpr char kRouting[] = "RoutingRegs";
  constexpr char kAdc[] = "Ad9695Rev2RegMap_Ver1.0.0a17012700";
  struct Case {
    const char* trace;
    const char* map;
    uint64_t length;
    uint32_t field;   // what the set names
    uint32_t whole;   // the register whole
    uint64_t value;
    uint64_t shadow;  // what get of the register answers after the retry (pulse bits wait apart)
    bool ex;
  };
  const Case cases[] = {
      {"field", kRouting, sizeof kRouting - 1, 0x0000000C, 0x8000000C, 0x1234, 0x1234, false},
      {"whole register, Ex", kRouting, sizeof kRouting - 1, 0x8000000C, 0x8000000C, 0x5678, 0x5678, true},
      {"pulse field, Ex", kAdc, sizeof kAdc, 0x38000000, 0x80000000, 1, 0, true},
      {"whole register with pulses", kAdc, sizeof kAdc, 0x80000000, 0x80000000, 0x85, 0x04, false},
  };
  struct Recorder : board::WriteObserver {
    void written(unsigned, uint64_t offset, unsigned) override { offsets.push_back(offset); }
    std::vector<uint64_t> offsets;
  } recorder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    const uint64_t name = text(c.map);
    // The call's own status: a lost answer fails the call.
    const auto set = [&] {
      const auto call = [&](auto op, typename decltype(op)::Request request) {
        using Op = decltype(op);
        typename Op::Response response{};
        const int32_t status = file.request(Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize);
        return status != 0 ? status : response.status;
      };
      return c.ex ? call(ops::arm_setEx{}, {name, c.length, c.field, 0, c.value, 0})
                  : call(ops::arm_set{}, {name, c.length, c.field, static_cast<uint32_t>(c.value), 0});
    };
    const auto shadow = [&] {
      ops::arm_getEx::Response got;
      EXPECT_EQ(send<ops::arm_getEx>(other, {name, c.length, c.whole, 0, 0}, got), 0);
      return got.value;
    };
    const auto othersFlushWrites = [&] {
      recorder.offsets.clear();
      board->pci().setWriteObserver(&recorder);
      EXPECT_EQ(send<ops::arm_flushRegister>(other, {name, c.length, c.whole, 0, 0}), 0);
      kalsim::activity::notify();
      board->pci().setWriteObserver(nullptr);
      return recorder.offsets.size();
    };
    othersFlushWrites(); // what waits from the power-up
    ASSERT_EQ(othersFlushWrites(), 0u) << "nothing waits before the set";
    const uint64_t before = shadow();

    kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1);
    EXPECT_NE(set(), 0);
    kalsim::faults::clearAll();
    EXPECT_EQ(shadow(), before) << "after the lost set";
    EXPECT_EQ(othersFlushWrites(), 0u) << "the lost set reached the card through another client's flush";

    EXPECT_EQ(set(), 0);
    EXPECT_EQ(shadow(), c.shadow);
    EXPECT_EQ(othersFlushWrites(), 1u) << "the retry sets once";
    EXPECT_EQ(othersFlushWrites(), 0u);
  }
  other.close();
}

// A lost set is put back whatever else fails after its run: each copy from the caller and each
// allocation failed in turn beside the lost answer, the set leaves the shadow as it was and
// another client's flush writes nothing.
TEST_F(ArmTest, ALostSetIsPutBackWhateverFailsBesideIt) {
  start();
  kalsim::user::File other;
  ASSERT_EQ(other.open(qxtest::kInstrumentInterface), 0);
  constexpr char kRouting[] = "RoutingRegs";
  const uint64_t name = text(kRouting);
  constexpr uint64_t kLength = sizeof kRouting - 1;
  constexpr uint32_t kWhole = 0x8000000C;
  struct Recorder : board::WriteObserver {
    void written(unsigned, uint64_t, unsigned) override { ++writes; }
    int64_t writes = 0;
  } recorder;
  const auto othersFlushWrites = [&] {
    recorder.writes = 0;
    board->pci().setWriteObserver(&recorder);
    EXPECT_EQ(send<ops::arm_flushRegister>(other, {name, kLength, kWhole, 0, 0}), 0);
    kalsim::activity::notify();
    board->pci().setWriteObserver(nullptr);
    return recorder.writes;
  };
  const auto shadow = [&] {
    ops::arm_getEx::Response got;
    EXPECT_EQ(send<ops::arm_getEx>(other, {name, kLength, kWhole, 0, 0}, got), 0);
    return got.value;
  };
  othersFlushWrites();
  const uint64_t before = shadow();
  for (const kalsim::FaultPoint point : {kalsim::FaultPoint::CopyFromCaller, kalsim::FaultPoint::Allocation}) {
    for (uint64_t nth = 1; nth <= 6; ++nth) {
      SCOPED_TRACE(testing::Message() << (point == kalsim::FaultPoint::Allocation ? "allocation " : "copy in ")
                                      << nth);
      kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1);
      kalsim::faults::failNth(point, nth);
      ops::arm_set::Request request{name, kLength, kWhole, 0x4321, 0};
      ops::arm_set::Response response{};
      const int32_t status = file.request(ops::arm_set::kCode, &request, ops::arm_set::kRequestSize, &response,
                                          ops::arm_set::kResponseSize);
      kalsim::faults::clearAll();
      EXPECT_NE(status != 0 ? status : response.status, 0);
      EXPECT_EQ(shadow(), before);
      EXPECT_EQ(othersFlushWrites(), 0) << "the lost set reached the card through another client's flush";
      // Each step starts from the register as it was.
      ASSERT_EQ(send<ops::arm_setEx>(other, {name, kLength, kWhole, 0, before, 0}), 0);
      othersFlushWrites();
    }
  }
  other.close();
}

// Inside a compile a lost set is taken back by the list alone: a flush of the register later in
// the compile programs no write of it, the retry's flush programs one, and outside the compile
// the register's shadow is as the compile found it.
TEST_F(ArmTest, ALostSetInACompileLeavesTheProgramAsItWas) {
  start();
  constexpr char kAdc[] = "Ad9695Rev2RegMap_Ver1.0.0a17012700";
  constexpr uint32_t kScratchPad = 0x80000028;
  const qxifw::PathElement acquisitionList[] = {{2401, 0}, {2404, 0}};
  ASSERT_EQ(send<ops::listmode_setContext>(file, {kalsim::user::address(acquisitionList), 2, 0}), 0);
  const auto shadow = [&] {
    ops::arm_getEx::Response got;
    EXPECT_EQ(send<ops::arm_getEx>(file, {text(kAdc), sizeof kAdc, kScratchPad, 0, 0}, got), 0);
    return got.value;
  };
  const auto set = [&](uint32_t value) {
    ops::arm_set::Request request{text(kAdc), sizeof kAdc, kScratchPad, value, 0};
    ops::arm_set::Response response{};
    const int32_t status = file.request(ops::arm_set::kCode, &request, ops::arm_set::kRequestSize, &response,
                                        ops::arm_set::kResponseSize);
    return status != 0 ? status : response.status;
  };
  const auto programmed = [&] {
    ops::listmode_getBufferSizeInElements::Response size;
    EXPECT_EQ(send<ops::listmode_getBufferSizeInElements>(file, {0}, size), 0);
    std::vector<uint64_t> words(size.words);
    EXPECT_EQ(send<ops::listmode_getBufferContents>(file, {kalsim::user::address(words.data()), size.words, 0}), 0);
    std::vector<uint64_t> operands;
    for (size_t i = 0; i + 1 < words.size(); i += 2) {
      const auto instruction = listmodek::pcode::ListInstruction::fromWords(words[i], words[i + 1]);
      if (instruction.opcode == listmodek::pcode::kOpcodeWrite) operands.push_back(instruction.operand);
    }
    return operands;
  };
  const auto flush = [&] {
    EXPECT_EQ(send<ops::arm_flushRegister>(file, {text(kAdc), sizeof kAdc, kScratchPad, 0, 0}), 0);
  };
  const uint64_t before = shadow();
  ASSERT_EQ(send<ops::listmode_startCommitSnooping>(file, {0}), 0);
  kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1);
  EXPECT_NE(set(0xA5), 0);
  kalsim::faults::clearAll();
  EXPECT_EQ(shadow(), before) << "in the compile";
  flush();
  EXPECT_EQ(programmed(), std::vector<uint64_t>{}) << "the lost set was programmed";
  EXPECT_EQ(set(0x5A), 0);
  flush();
  EXPECT_EQ(programmed(), std::vector<uint64_t>{0x5A});
  ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(file, {0}), 0);
  EXPECT_EQ(shadow(), before) << "outside the compile";
}

// The family runs under the entry guard at level 2: a basecard stage that failed refuses it.
TEST_F(ArmTest, GuardedAtTheBasecardLevel) {
  board::BoardConfig config;
  config.start.basecardStrap = 2; // a basecard this driver does not know
  ASSERT_EQ(add(config), 0);
  ASSERT_EQ(file.open(qxtest::kInstrumentInterface), 0);
  EXPECT_EQ(send<ops::arm_getNumberOfRegistrations>(file, {0}), -1074097903);
  EXPECT_EQ(send<ops::arm_getNumberOfRegistrations>(file, {0}), device->getBasecardStatus().getCode());
}

} // namespace
