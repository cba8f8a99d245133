// The PXI trigger routing matrix: its register map, the host's discovery, version checks and enable
// sequencing on the simulated block (exact instruction sequences through the engine target), the
// route programmer, and the whole road from a routing session to the block's registers.
#include <gtest/gtest.h>

#include <optional>

#include "board/fpga/routing_matrix.h"
#include "platform/status/status_codes.h"
#include "regmaps/PxiRoutingMatrixRegMap.h"
#include "register_access/ifw/subsystem_map.h"
#include "routing_fixture.h"
#include "routing_reservation/routing/pxi_routing_matrix/pxi_trigger_routing_host.h"
#include "routing_reservation/routing/reference_fpga.h"
#include "routing_reservation/routing/routing_session.h"
#include "support/engine_target.h"
#include "support/regmap_checks.h"

namespace {

using namespace rtest;
using qxpxiroutingmatrix::PxiRouteProgrammer;
using qxpxiroutingmatrix::PxiTriggerRoutingHost;
using qxpxiroutingmatrix_regmap::tPxiRoutingMatrixRegMap;
namespace codes = nQX9713K000::nQXAPAL000;

// ---- The register map -----------------------------------------------------------------------------

// The map on a recording bus: every instruction becomes a 32-bit access at its address, as every
// register of this map is 32 bits wide.
class FlatContext : public qxifw::ContextInterface {
public:
  // The zero is the subsystem and the offset passes through untouched, so the bus sees exactly the
  // address the map computed from its base and window.
  qxifw::ReadInstruction contextualizeRead(uint64_t offset, tStatus&) const override { return {0, offset}; }
  qxifw::WriteInstruction contextualizeWrite(uint64_t offset, uint64_t data, tStatus&) const override {
    return {0, offset, data};
  }
  // The same identity that build() below uses by default: element 103, version 4, oldest
  // compatible version 3.
  qxifw::ContextInfo getInfo(tStatus&) const override { return {103, 0, 4, 3}; }
  void getSubsystemAndOffset(uint8_t* subsystem, uint64_t* offset, tStatus&) const override {
    // Each output is optional: a null pointer is skipped and the other one is still filled.
    if (subsystem != nullptr) *subsystem = 0;
    if (offset != nullptr) *offset = 0;
  }
  void checkVersion(uint16_t, uint16_t, bool, bool*, bool*, tStatus&) const override {}
  const qxifw::ContextInterface* getChild(uint16_t, uint8_t, tStatus&) const override { return nullptr; }
  void getChildren(uint16_t, qxhtl::Vector<const qxifw::ContextInterface*>&, tStatus&) const override {}
  void getChildren(qxhtl::Vector<const qxifw::ContextInterface*>&, tStatus&) const override {}
};

class BusTarget : public qxifw::InstructionTarget {
public:
  explicit BusTarget(qxtest::RecordingAccessor& bus) : bus_(bus) {}
  void read(const qxifw::ReadInstruction& i, uint64_t& data, tStatus& status, uint32_t) override {
    // The bus is 32 bits wide, so the address is narrowed and the value comes back zero-extended
    // into the 64-bit data.
    data = bus_.read32(static_cast<uint32_t>(i.address), status);
  }
  void readMany(const qxifw::ReadInstruction* i, uint64_t n, uint64_t* data, tStatus& status, uint32_t t) override {
    // Elements go out one by one in array order. The loop does not stop on an error; later
    // accesses get the same status passed on.
    for (uint64_t k = 0; k < n; ++k) read(i[k], data[k], status, t);
  }
  // The acknowledge flag and the timeout have no counterpart on the bus and are dropped; only the
  // low 32 bits of the data are written.
  void write(const qxifw::WriteInstruction& i, bool, tStatus& status, uint32_t) override {
    bus_.write32(static_cast<uint32_t>(i.address), static_cast<uint32_t>(i.data), status);
  }
  void writeMany(const qxifw::WriteInstruction* i, uint64_t n, bool a, tStatus& status, uint32_t t) override {
    for (uint64_t k = 0; k < n; ++k) write(i[k], a, status, t);
  }
  void reset(tStatus&) override {}

private:
  // Held by reference: the bus must outlive this target.
  qxtest::RecordingAccessor& bus_;
};

// Member order matters here. Members are built in the order they are declared, and the accessor
// takes the target and the context while the map takes the accessor's address, so the map has to
// stay last.
struct MatrixMapOnBus {
  MatrixMapOnBus(qxtest::RecordingAccessor& bus, uint32_t base, uint32_t windowOffset, uint32_t windowSize)
      : target(bus), accessor(target, context, true), map(&accessor, base, windowOffset, windowSize) {}
  FlatContext context;
  BusTarget target;
  qxifw::InstructionTargetMXRM accessor;
  tPxiRoutingMatrixRegMap map;
};

qxtest::MapKind matrixMapKind() {
  return {&tPxiRoutingMatrixRegMap::kRegMapInfo, &tPxiRoutingMatrixRegMap::kRegMapFacts, sizeof(MatrixMapOnBus),
          [](void* storage, qxtest::RecordingAccessor& bus, uint32_t base, uint32_t windowOffset,
             uint32_t windowSize) -> arm::tRegMap* {
            // Placement new builds the whole bundle in the caller's storage, which must hold
            // sizeof(MatrixMapOnBus) bytes. What is returned is the address of the map member, not
            // of the bundle, so the second function destroys through the storage pointer instead.
            return &(new (storage) MatrixMapOnBus(bus, base, windowOffset, windowSize))->map;
          },
          [](void* storage) { static_cast<MatrixMapOnBus*>(storage)->~MatrixMapOnBus(); }};
}

// Register 4 is the only row that cannot be read, so it is absent from the 11 refreshes. In the
// format list the read-only registers appear with 0x40000000 added to their number: 0x40000020 is
// register 32.
TEST(RoutingMatrixMap, Description) {
  qxtest::checkMap(matrixMapKind(),
                   {{{0, 'R', false, "0:16", "15:0"},
                     {3, 'B', false, "0:32", "31:0"},
                     {4, 'W', false, "0:1", "0"},
                     {5, 'R', false, "0:16", "15:0"},
                     {6, 'R', false, "0:16", "15:0"},
                     {7, 'R', false, "0:16", "15:0"},
                     {8, 'R', false, "0:16", "15:0"},
                     {9, 'R', false, "0:16", "15:0"},
                     {10, 'R', false, "0:16", "15:0"},
                     {11, 'R', false, "0:16", "15:0"},
                     {12, 'R', false, "0:16", "15:0"},
                     {32, 'R', false, "0-7:1", "0-7"}},
                    {},
                    // get, set, read, write: the fields and whole-register forms of every register, of
                    // the write sides (3, 4), of the readable ones; flush 3 and 4; refresh 0, 3, 5 to 12
                    // and 32; formats of 3, 4, 0x40000000, 0x40000005 to 0x4000000C and 0x40000020.
                    {31, 4, 29, 4, 2, 11, 12},
                    19, "1.1.0d0", "1.0.0d0", 1, false},
                   64);
}

// ---- The host on the simulated block ----------------------------------------------------------------

constexpr uint64_t kMatrixBase = 0x1000; // the element's base in subsystem 0

// An FPGA with the routing matrix, its subsystem tree read through the engine target, and the host
// built as the engine control builds it.
class HostTest : public qxtest::PlatformTest {
protected:
  void build(board::fpga::RoutingMatrixConfig config = {}, uint16_t version = 4, uint16_t oldest = 3,
             uint16_t elementUID = 103, bool cacheRoutes = true) {
    // Tests call build() repeatedly, so the previous set is taken down in the reverse order of its
    // construction. The engine goes last, when emplace() below replaces it, and by then nothing
    // built on it is left.
    host.reset();
    map.reset();
    target.reset();
    matrix.reset();
    board::fpga::Element tree = board::fpga::defaultTree();
    board::fpga::Element& shared = tree.children[0];
    // The versions are patched in the tree before the engine is built from it. The index relies on
    // the default tree keeping the matrix as the third child of its first element.
    shared.children[2].version = version;
    shared.children[2].oldestCompatibleVersion = oldest;
    engine.emplace(tree);
    // The block must be attached before the host is constructed, because the host's discovery
    // already reads the line counts and versions from its registers.
    matrix = board::fpga::RoutingMatrix::attachTo(*engine, config);
    target.emplace(*engine);
    tStatus status;
    map.emplace(*target, status);
    ASSERT_TRUE(status.isClean());
    // The path goes through element 2406 to the wanted one. Passing another elementUID hands the
    // host the context of a different element, which discovery has to refuse.
    const qxifw::PathElement path[] = {{2406, 0}, {elementUID, 0}};
    context = qxifw::followPath(map->getContext(0, status), path, 2, status);
    ASSERT_NE(context, nullptr);
    tStatus hostStatus;
    host.emplace(*target, *context, cacheRoutes, hostStatus);
    EXPECT_TRUE(hostStatus.isClean()); // discovery reports into the host
    // Discovery's own instructions are dropped, so a test's first calls() starts with its first
    // programming.
    target->calls.clear();
  }
  // What the device core does: the expected version only for a block of the expected major version.
  void bindExpectedVersion() {
    // A block without version registers reports major version 0, so nothing is bound, and
    // programRoute() then ends in kStatusVersionMismatch.
    if (host->getMajorVersion() == qxpxiroutingmatrix::expectedRoutingMatrixVersion.majorVersion)
      host->setExpectedVersion(qxpxiroutingmatrix::expectedRoutingMatrixVersion);
  }
  // Every call starts with a clean status, because programRoute() does nothing on an incoming
  // error and one refused programming would otherwise silence the next.
  int64_t program(uint32_t reg, uint32_t value) {
    tStatus status;
    host->programRoute(reg, value, status);
    return status.getCode();
  }
  // The instructions since the last look, as (write?, register, value), then forgotten.
  std::vector<std::tuple<bool, uint64_t, uint64_t>> calls() {
    std::vector<std::tuple<bool, uint64_t, uint64_t>> result;
    for (const auto& call : target->calls) {
      // The tuple has no room for the subsystem or the acknowledge flag, so both are checked here
      // instead of in each test's list.
      EXPECT_EQ(call.subsystem, 0);
      if (call.write) {
        EXPECT_TRUE(call.acknowledge);
      }
      // Engine address 0x1200 becomes register 512. A read is recorded with data 0 whatever it
      // returned, so the expected lists show {R, register, 0} even for a register that holds a
      // value.
      result.emplace_back(call.write, call.address - kMatrixBase, call.data);
    }
    target->calls.clear();
    return result;
  }

  // The members are declared in construction order, so the fixture destroys them from the host
  // back to the engine, as build() does.
  std::optional<board::fpga::InstructionEngine> engine;
  std::unique_ptr<board::fpga::RoutingMatrix> matrix;
  std::optional<qxtest::EngineTarget> target;
  std::optional<qxifw::SubsystemMap> map;
  // Not owned: it is found through the map and must not be used after the map is reset.
  const qxifw::ContextInterface* context = nullptr;
  std::optional<PxiTriggerRoutingHost> host;
};

using Calls = std::vector<std::tuple<bool, uint64_t, uint64_t>>;
constexpr bool W = true;
constexpr bool R = false;

TEST_F(HostTest, EnableSequencingWithTheRouteCache) {
  build();
  bindExpectedVersion();
  // Enabling: the selector, then the enable bit; the register-0 read-back after every programming.
  EXPECT_EQ(program(512, 0x80000005), 0);
  // The cached value is 0, so bit 31 changes from 0 to 1 and the programming is split: first 0x5
  // with the enable bit still off, then the full value.
  EXPECT_EQ(calls(), (Calls{{W, 512, 0x5}, {W, 512, 0x80000005}, {R, 0, 0}}));
  EXPECT_EQ(program(512, 0x80000005), 0);
  // The value equals the cached one, so no write goes out, yet the read-back still does.
  EXPECT_EQ(calls(), (Calls{{R, 0, 0}}));
  // Same enable bit: one write. Disabling: the enable bit off, then the selector.
  EXPECT_EQ(program(513, 0x80000003), 0);
  calls();
  EXPECT_EQ(program(513, 0x80000004), 0);
  // Bit 31 is set in both the old value and the new one, so the selector moves from 3 to 4 in a
  // single write.
  EXPECT_EQ(calls(), (Calls{{W, 513, 0x80000004}, {R, 0, 0}}));
  EXPECT_EQ(program(513, 0x4), 0);
  // The first write is the old value without bit 31, the second is the new value. Here both are
  // 0x4, and the test pins that they are not merged into one.
  EXPECT_EQ(calls(), (Calls{{W, 513, 0x80000004 & 0x7FFFFFFF}, {W, 513, 0x4}, {R, 0, 0}}));
  EXPECT_EQ(program(799, 0x80000001), 0);
  // 799 is 768 + 31, the last register of the upper half with a cache entry.
  EXPECT_EQ(calls(), (Calls{{W, 799, 0x1}, {W, 799, 0x80000001}, {R, 0, 0}}));
  // The simulated block keeps its own count of enable changes made in the wrong order, independent
  // of the lists compared above.
  EXPECT_EQ(matrix->brokenEnableSequences(), 0u);
}

TEST_F(HostTest, RegistersOutsideTheSequencedRangeAreWrittenAsTheyAre) {
  build();
  bindExpectedVersion();
  // 511 and 1024 are the direct neighbours of the sequenced range 512 to 1023, and 2050 is the
  // last register accepted. Repeating the same value writes it again, so these registers are not
  // cached.
  for (uint32_t reg : {0u, 511u, 1024u, 1536u, 2050u}) {
    SCOPED_TRACE(reg);
    EXPECT_EQ(program(reg, 0x80000007), 0);
    EXPECT_EQ(program(reg, 0x80000007), 0);
    EXPECT_EQ(calls(), (Calls{{W, reg, 0x80000007}, {R, 0, 0}, {W, reg, 0x80000007}, {R, 0, 0}}));
  }
  // One past the last register: refused before any instruction is issued, the read-back included.
  EXPECT_EQ(program(2051, 1), qxpxiroutingmatrix::kStatusRegisterOutOfRange);
  EXPECT_EQ(calls(), Calls{});
  // An incoming error: nothing at all.
  tStatus failed;
  failed.setCode(-1, "test", "test", 0);
  host->programRoute(512, 1, failed);
  EXPECT_EQ(calls(), Calls{});
}

// Only the first 32 registers of each half have a cache entry; the rest are read from the block and
// sequenced as without the cache.
TEST_F(HostTest, RegistersWithoutACacheEntryAreReadFromTheBlock) {
  struct Case {
    bool cacheRoutes;
    uint32_t reg;
  };
  // 544 is 512 + 32 and 800 is 768 + 32, the first registers of each half without an entry; 767
  // and 1023 are the last ones. With the cache off, even 512 and 799, which otherwise have
  // entries, are read.
  for (const Case c : {Case{true, 544}, Case{true, 767}, Case{true, 800}, Case{true, 1023}, Case{false, 512},
                       Case{false, 799}}) {
    SCOPED_TRACE(std::to_string(c.reg) + (c.cacheRoutes ? " cached" : ""));
    build({}, 4, 3, 103, c.cacheRoutes);
    bindExpectedVersion();
    tStatus status;
    // Written past the host, straight through the target, so that only the block knows the
    // register is enabled with selector 1.
    target->write({0, kMatrixBase + c.reg, 0x80000001}, true, status, 1000);
    target->calls.clear();
    const uint64_t broken = matrix->brokenEnableSequences(); // the setup's own write
    EXPECT_EQ(program(c.reg, 0x2), 0);
    // The read returns 0x80000001. Clearing bit 31 gives the first write, 0x1, and the requested
    // 0x2 follows. On the second programming the read returns 0x2, so nothing is written.
    EXPECT_EQ(calls(), (Calls{{R, c.reg, 0}, {W, c.reg, 0x1}, {W, c.reg, 0x2}, {R, 0, 0}}));
    EXPECT_EQ(program(c.reg, 0x2), 0);
    EXPECT_EQ(calls(), (Calls{{R, c.reg, 0}, {R, 0, 0}}));
    EXPECT_EQ(matrix->brokenEnableSequences(), broken);
  }
}

TEST_F(HostTest, AFailedEnablingWriteLeavesTheCacheAsItWas) {
  build();
  bindExpectedVersion();
  target->failAtCall = 2; // the enabling write
  EXPECT_EQ(program(520, 0x80000009), -52018);
  // The failure ends the sequence: there is no read-back after it.
  EXPECT_EQ(calls(), (Calls{{W, 520, 0x9}, {W, 520, 0x80000009}}));
  target->failAtCall = 0;
  EXPECT_EQ(program(520, 0x80000009), 0);
  // Had the cache taken 0x80000009 from the failed write, this programming would be a lone
  // read-back and the route would stay off. Both writes are repeated instead.
  EXPECT_EQ(calls(), (Calls{{W, 520, 0x9}, {W, 520, 0x80000009}, {R, 0, 0}}));
}

TEST_F(HostTest, DiscoveryLatchesItsFaultsForEveryProgramming) {
  struct Case {
    const char* name;
    board::fpga::RoutingMatrixConfig config;
    uint16_t version, oldest, uid;
    int64_t code;
  };
  // The four counts are those of registers 5, 6, 7 and 12, in that order.
  const auto counts = [](uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    board::fpga::RoutingMatrixConfig config;
    config.lineCounts[0] = a;
    config.lineCounts[1] = b;
    config.lineCounts[2] = c;
    config.lineCounts[3] = d;
    return config;
  };
  // In the last case the block's oldest version, 5, is above both its own version 4 and the
  // driver's 4; the malformed block is reported, not the old driver.
  const std::vector<Case> cases = {
      {"counts at their limits", counts(46, 32, 32, 32), 4, 3, 103, 0},
      {"register 5 above 46", counts(47, 0, 0, 0), 4, 3, 103, qxpxiroutingmatrix::kStatusLineCountOutOfRange},
      {"register 6 above 32", counts(0, 33, 0, 0), 4, 3, 103, qxpxiroutingmatrix::kStatusLineCountOutOfRange},
      {"register 7 above 32", counts(0, 0, 33, 0), 4, 3, 103, qxpxiroutingmatrix::kStatusLineCountOutOfRange},
      {"register 12 above 32", counts(0, 0, 0, 33), 4, 3, 103, qxpxiroutingmatrix::kStatusLineCountOutOfRange},
      {"another element", {}, 1, 0, 2408, codes::kStatusMalformed},
      {"block older than 3", {}, 2, 0, 103, qxpxiroutingmatrix::kStatusBlockTooOld},
      {"block needs a driver newer than 4", {}, 6, 5, 103, qxpxiroutingmatrix::kStatusDriverTooOldForBlock},
      {"block below its own oldest", {}, 4, 5, 103, codes::kStatusMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build(c.config, c.version, c.oldest, c.uid);
    EXPECT_EQ(host->getHostStatus().getCode(), c.code);
    // Called directly, so that the faultless case can program and the faulty ones show that a
    // matching version does not replace the latched code.
    host->setExpectedVersion(qxpxiroutingmatrix::expectedRoutingMatrixVersion);
    EXPECT_EQ(program(1024, 1), c.code);
    if (c.code != 0) {
      EXPECT_EQ(calls(), Calls{});
    }
  }
}

TEST_F(HostTest, ABlockOfVersionThreeHasNoVersionRegistersAndIsNeverBound) {
  board::fpga::RoutingMatrixConfig config;
  // 99 is far above the limit of 32, so a clean host status proves that register 12 was not read.
  config.lineCounts[3] = 99; // not read on a version 3 block
  build(config, 3, 3);
  EXPECT_EQ(host->getHostStatus().getCode(), 0);
  EXPECT_EQ(host->getMajorVersion(), 0u);
  EXPECT_EQ(host->getLineCount(3), 0u);
  bindExpectedVersion();
  EXPECT_EQ(program(1024, 1), qxpxiroutingmatrix::kStatusVersionMismatch);
  EXPECT_EQ(calls(), Calls{});
}

TEST_F(HostTest, TheExpectedVersionIsCheckedAgainstTheBlocksRegisters) {
  struct Case {
    uint16_t major, version, oldest; // registers 11, 9 and 10
    qxpxiroutingmatrix::RoutingMatrixVersion expected;
    int64_t code;
  };
  // In the third case the block's version 1 is below 2, the oldest the driver accepts; in the
  // fourth the block's oldest, 2, is above the driver's version 1.
  const std::vector<Case> cases = {
      {1, 1, 1, {1, 1, 1}, 0},
      {2, 1, 1, {1, 1, 1}, qxpxiroutingmatrix::kStatusVersionMismatch},
      {1, 1, 1, {1, 3, 2}, qxpxiroutingmatrix::kStatusBlockOlderThanExpected},
      {1, 3, 2, {1, 1, 1}, qxpxiroutingmatrix::kStatusDriverTooOld},
      {1, 1, 2, {1, 1, 1}, codes::kStatusHardwareFault}, // the block's own pair is inconsistent
      {1, 1, 1, {1, 1, 2}, codes::kStatusInvalidParameter}, // and so is the expected one
      {2, 0, 0, {1, 1, 1}, qxpxiroutingmatrix::kStatusVersionMismatch}, // the major version's code stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.version) + "/" + std::to_string(c.oldest));
    board::fpga::RoutingMatrixConfig config;
    config.majorVersion = c.major;
    config.version = c.version;
    config.oldestCompatibleVersion = c.oldest;
    build(config);
    // Not through bindExpectedVersion(), which would skip the cases with another major version.
    // The call returns no status, so its verdict shows up at the next programming.
    host->setExpectedVersion(c.expected);
    EXPECT_EQ(program(1024, 1), c.code);
  }
}

TEST_F(HostTest, TheProgrammerForwardsEveryWriteToItsHost) {
  build();
  bindExpectedVersion();
  PxiRouteProgrammer programmer(&*host);
  tStatus status;
  programmer.begin(status);
  // Only this call reaches the block: begin and commit issue no instructions, and the first
  // argument does not appear in the recorded write.
  programmer.write(7, 1536, 3, status);
  programmer.commit(status);
  EXPECT_TRUE(status.isClean());
  EXPECT_EQ(calls(), (Calls{{W, 1536, 3}, {R, 0, 0}}));
  PxiRouteProgrammer orphan(nullptr);
  orphan.write(1, 1536, 3, status);
  // This error stays in status on purpose: it is the incoming error for the programmer's last
  // write below.
  EXPECT_EQ(status.getCode(), qxpxiroutingmatrix::kStatusNoHost);
  tStatus next;
  orphan.write(1, 1536, 3, next);
  programmer.write(1, 1536, 4, status); // an incoming error: nothing
  EXPECT_EQ(calls(), Calls{});
}

// ---- From a session to the block ------------------------------------------------------------------------

// Terminal 145 drives 49 (register 512) and 60 (register 523, which keeps its value) with selector 1,
// and 17 drives 223 (register 1536) with selector 1: every destination's reset value is 0, its
// default edge's.
TEST_F(HostTest, ReleasedRoutesReturnTheBlockToItsResetValues) {
  for (const bool closeSession : {true, false}) {
    SCOPED_TRACE(closeSession ? "closing the session" : "destroying the resources");
    build();
    bindExpectedVersion();
    PxiRouteProgrammer programmer(&*host);
    tStatus status;
    // The resources write through the programmer and the programmer through the host, so both must
    // still be alive when the resources or the session release their routes.
    auto resources = driverObject<topWqtReferenceFpga::RoutingResources>(status, &programmer, status);
    auto manager = driverObject<qxark::RoutingResourcesManager>(status, status);
    // The manager gets a plain pointer; the unique owner stays here.
    manager->setRoutingResources(resources.get());
    auto session = driverObject<qxark::RoutingSession>(status, manager.get(), status);
    ASSERT_TRUE(status.isClean());
    const auto route = [&](uint32_t from, uint32_t to) {
      const qxark::RouteCalculationSeedBase seeds[] = {seed(from)};
      const uint32_t targets[] = {to};
      qxark::RoutePossibilityBase possibility{};
      nQX9713K000::nQXAPAL000::tUserBuffer user(nQX9713K000::nQXAPAL000::tEventDescriptor(),
                                                reinterpret_cast<uint64_t>(&possibility), sizeof possibility);
      qxark::APALUserBufferWrapper out(&user);
      uint32_t count = 1;
      // count goes in as the room in the buffer, one possibility, and comes back as the number
      // found.
      session->calculateRoute(5, seeds, 1, targets, 1, 0, out, count, status);
      EXPECT_EQ(count, 1u);
      qxark::RouteConflict conflict{};
      nQX9713K000::nQXAPAL000::tUserBuffer conflictUser(nQX9713K000::nQXAPAL000::tEventDescriptor(),
                                                        reinterpret_cast<uint64_t>(&conflict), sizeof conflict);
      qxark::APALUserBufferWrapper conflicts(&conflictUser);
      uint32_t conflictCount = 1;
      // The calculated ID ties the steps together: the route is reserved first and then
      // programmed. All steps share one status, so a failure in any of them is caught by the
      // assertion after the three routes.
      session->reserveRoute(possibility.routeID, conflicts, conflictCount, status);
      session->programRoute(possibility.routeID, status);
    };
    route(145, 49);
    route(145, 60);
    route(17, 223);
    ASSERT_TRUE(status.isClean());
    // Bit 31 is the enable bit and the low bits are selector 1. Register 1536 lies outside the
    // sequenced range and holds the bare selector.
    EXPECT_EQ(matrix->value(512), 0x80000001u);
    EXPECT_EQ(matrix->value(523), 0x80000001u);
    EXPECT_EQ(matrix->value(1536), 1u); // 17 is the first source of 223's line
    if (closeSession) {
      session.reset();
    } else {
      // The manager lets go of the resources before they are destroyed, so it is not left with a
      // pointer to them. The session is still open at this point, so the reset values must come
      // from the resources' own teardown.
      manager->clearRoutingResources();
      resources.reset();
    }
    EXPECT_EQ(matrix->value(512), 0u);
    EXPECT_EQ(matrix->value(523), 0x80000001u); // terminal 60 keeps its value
    EXPECT_EQ(matrix->value(1536), 0u);
    // The release is sequenced too: register 512 goes from 0x80000001 to 0x1 and only then to 0.
    EXPECT_EQ(matrix->brokenEnableSequences(), 0u);
  }
}

} // namespace
