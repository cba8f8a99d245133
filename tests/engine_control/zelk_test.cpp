// Zelk synchronisation on the simulated FPGA: the resources' walk and sessions, the generator's
// configuration and coarse adjustment (bounded by the longest caller wait), the medium adjustment,
// trigger synchronisation, the converter's operations and allocation failures.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <optional>

#include "engine_control/zelksync/zelk_sync.h"
#include "engine_rig.h"
#include "kalsim/kalsim.h"
#include "regmaps/WQTAcquisitionRegisters.h"
#include "regmaps/WQTGenerationRegisters.h"

namespace {

using namespace ectest;
using wqtifwprim::ZelkSyncControl;
using wqtifwprim::ZelkSyncResources;

constexpr uint8_t kZelkGeneration = 1;   // subsystem of the generation engine
constexpr uint8_t kZelkAcquisition = 2;  // and of the acquisition engine
// Places in an engine's subsystem.
constexpr uint64_t kGenerator = 0x800;
constexpr uint64_t kPulse = 0x840;
// Synchronisers 0 and 1 do not lie next to each other: the converter's registers at 0x8C0 come
// between them.
constexpr uint64_t kSynchronizer0 = 0x880;
constexpr uint64_t kSynchronizer1 = 0x940;
constexpr uint64_t kZelkFtdc = 0x8C0;
constexpr uint64_t kSyncTriggerMaster = 80;
constexpr uint64_t kSyncSampleDelay = 81;

const Path kZelkBlock = {{2400, 0}, {700, 0}};

// The resources and sessions come from the driver's own allocation and have to go back through
// deleteObject, not through delete. The call operator is a template so that one deleter serves
// both types.
struct Deleter {
  template <class T>
  void operator()(T* object) const {
    nQX9713K000::nQXAPAL000::deleteObject(object);
  }
};
using SessionPtr = std::unique_ptr<ZelkSyncControl, Deleter>;
using ResourcesPtr = std::unique_ptr<ZelkSyncResources, Deleter>;

// A path in the driver's vector.
struct Steps {
  explicit Steps(const Path& path) {
    tStatus status;
    for (const auto& [uid, instance] : path) steps.push_back({uid, instance}, status);
  }
  qxhtl::Vector<qxifw::PathElement> steps;
};

// The members depend on one another in declaration order: the accessors use the rig's target, the
// register maps point to the accessors, and the factory takes the maps. The resources come last,
// so they are released before anything they were built from.
struct Zelk {
  explicit Zelk(Element tree = board::fpga::defaultTree(), const board::fpga::EngineBlocksConfig& config = {},
                bool withoutFtdc = false)
      : rig(std::move(tree), config), generationAccessor(rig.target, rig.at({{2400, 0}, {2402, 0}}), true),
        acquisitionAccessor(rig.target, rig.at({{2401, 0}, {2403, 0}}), true),
        generation(&generationAccessor, 0, 0, 0xFFFFFFFF), acquisition(&acquisitionAccessor, 0, 0, 0xFFFFFFFF),
        factory(generation, acquisition) {
    // The construction status tells whether the walk went through. A fault found in one of the
    // engines is kept inside the resources and read with getConstructionStatus().
    resources.reset(factory.create(rig.target, *rig.root, withoutFtdc, construction));
    // Drops what the walk itself recorded, so a test sees just its own instructions.
    rig.target.clear();
  }
  SessionPtr session(const Path& path, tStatus& status) {
    return SessionPtr(resources->createSession(Steps(path).steps, status));
  }
  // For tests that need a working session: it opens one on the generation engine by default and
  // expects success itself.
  SessionPtr session(const Path& path = {{2400, 0}}) {
    tStatus status;
    SessionPtr s = session(path, status);
    EXPECT_EQ(status.getCode(), 0);
    return s;
  }
  // The writes since the last call in one subsystem, as (address, data).
  Writes writes(uint8_t subsystem = kZelkGeneration) {
    Writes out;
    for (const auto& call : rig.target.calls)
      if (call.write && call.subsystem == subsystem) out.emplace_back(call.address, call.data);
    rig.target.clear();
    return out;
  }

  Rig rig;
  qxifw::InstructionTargetMXRM generationAccessor;
  qxifw::InstructionTargetMXRM acquisitionAccessor;
  nWQTGenerationRegisters::tWQTGenerationRegisters generation;
  nWQTAcquisitionRegisters::tWQTAcquisitionRegisters acquisition;
  wqtifwprim::ZelkSyncResourcesFactory factory;
  tStatus construction;
  ResourcesPtr resources;
};

class ZelkTest : public qxtest::VirtualTimeTest {};

TEST_F(ZelkTest, SessionsByPath) {
  Zelk z;
  ASSERT_NE(z.resources, nullptr);
  EXPECT_EQ(z.construction.getCode(), 0);
  EXPECT_EQ(z.resources->getConstructionStatus().getCode(), 0);
  struct Case {
    const char* name;
    Path path;
    int64_t code;
  };
  const Case cases[] = {
      {"generation engine", {{2400, 0}}, 0},
      {"acquisition engine", {{2401, 0}}, 0},
      {"empty", {}, kInvalid},
      {"the Zelk block", {{2400, 0}, {700, 0}}, kInvalid},
      {"the shared block", {{2406, 0}}, kInvalid},
      {"no such element", {{2400, 1}}, -1074101883},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tStatus status;
    SessionPtr session = z.session(c.path, status);
    EXPECT_EQ(status.getCode(), c.code);
    // A refused path gives a null session, so the pointer and the status have to agree.
    EXPECT_EQ(session != nullptr, c.code == 0);
  }
  // Opening a session checks its path against the walk's result and sends nothing to the hardware.
  EXPECT_TRUE(z.rig.target.calls.empty());
}

TEST_F(ZelkTest, AFailedEngineIsReportedByEverySession) {
  struct Case {
    const char* name;
    Element tree;
    bool withoutFtdc;
    int64_t code;
  };
  // Takes the converter out of the generation engine's block; the acquisition engine keeps its
  // own.
  auto withoutConverter = treeWith(kZelkBlock, [](Element& block) {
    std::erase_if(block.children, [](const Element& e) { return e.uid == 108; });
  });
  // The elements for newer software are refused because of their second number, the oldest version
  // they are compatible with. The converter is either required or not, depending on withoutFtdc,
  // so the same tree appears with both results.
  const Case cases[] = {
      {"no converter, one required", withoutConverter, false, -1074101883},
      {"no converter, none required", withoutConverter, true, 0},
      {"no sync pulse generator", treeWith(kZelkBlock, [](Element& block) {
         std::erase_if(block.children, [](const Element& e) { return e.uid == 702; });
       }), false, -1074101883},
      {"a Zelk block for newer software", versioned(kZelkBlock, 1, 1), false, -1074101881},
      {"a generator for newer software", versioned({{2400, 0}, {700, 0}, {701, 0}}, 2, 1), false, -1074101881},
      {"a converter for newer software", versioned({{2400, 0}, {700, 0}, {108, 0}}, 2, 2), false, -1074101881},
      {"a synchroniser for newer software", versioned({{2400, 0}, {700, 0}, {704, 1}}, 1, 1), false, -1074101881},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Zelk z(c.tree, {}, c.withoutFtdc);
    ASSERT_NE(z.resources, nullptr);
    EXPECT_EQ(z.construction.getCode(), 0);  // the walk itself went through
    EXPECT_EQ(z.resources->getConstructionStatus().getCode(), c.code);
    // The trees are changed in the generation engine's block alone, yet a session on the
    // acquisition engine gets the same code.
    for (const Path& engine : {Path{{2400, 0}}, Path{{2401, 0}}}) {
      tStatus status;
      SessionPtr session = z.session(engine, status);
      EXPECT_EQ(status.getCode(), c.code);
    }
    tStatus empty;
    z.session({}, empty);
    // The path is checked ahead of the stored failure, so an empty one gives kInvalid even where
    // the engine itself has failed.
    EXPECT_EQ(empty.getCode(), kInvalid);
  }
}

TEST_F(ZelkTest, ConfigureZelkSequences) {
  Zelk z;
  SessionPtr a = z.session();
  tStatus status;
  // Every register starts dirty: all four writes, even of what the shadows hold.
  a->configureZelk(0, 0, status);
  // The generator is switched off, gets its reset pulse and the new value, and is switched on
  // again last, so it does not run while the value changes.
  EXPECT_EQ(z.writes(), (Writes{{kGenerator, 0}, {kGenerator + 1, 1}, {kGenerator + 2, 0}, {kGenerator, 1}}));
  a->configureZelk(0, 0, status);
  // This session is configured and the value is the same, so the whole sequence is left out.
  EXPECT_TRUE(z.rig.target.calls.empty());
  a->configureZelk(5, 6, status);
  // The first argument goes into the upper 32 bits and the second into the lower: 5 and 6 give
  // 0x500000006.
  const uint64_t value = uint64_t{5} << 32 | 6;
  EXPECT_EQ(z.writes(), (Writes{{kGenerator, 0}, {kGenerator + 1, 1}, {kGenerator + 2, value}, {kGenerator, 1}}));
  // A later session's first call: the value is in the shadow already.
  SessionPtr b = z.session();
  b->configureZelk(5, 6, status);
  // The new session runs the sequence because it is not configured yet. The shadow belongs to the
  // resources that both sessions share, so the unchanged value is not sent. The pulse is written
  // regardless.
  EXPECT_EQ(z.writes(), (Writes{{kGenerator, 0}, {kGenerator + 1, 1}, {kGenerator, 1}}));
  EXPECT_EQ(status.getCode(), 0);
  // Both engines have blocks of their own.
  SessionPtr acquisition = z.session({{2401, 0}});
  acquisition->configureZelk(5, 6, status);
  // The acquisition engine's registers are still dirty, so its first sequence has all four writes.
  EXPECT_EQ(z.writes(kZelkAcquisition).size(), 4u);

  // A failed call (the reset pulse) leaves the session unconfigured: the next call runs it all.
  SessionPtr c = z.session();
  // The first call switches the generator off and the second is the reset pulse, which fails.
  z.rig.target.failAtCall = 2;
  tStatus failed;
  c->configureZelk(7, 8, failed);
  EXPECT_EQ(failed.getCode(), -52018);
  EXPECT_FALSE(c->isConfigured());
  z.rig.target.failAtCall = 0;
  z.rig.target.clear();
  c->configureZelk(7, 8, status);
  EXPECT_EQ(status.getCode(), 0);
  // Three writes and not four: the switch-off got through before the failure, so the shadow
  // already holds 0 and that write is not repeated.
  EXPECT_EQ(z.writes(), (Writes{{kGenerator + 1, 1}, {kGenerator + 2, uint64_t{7} << 32 | 8}, {kGenerator, 1}}));
  EXPECT_TRUE(c->isConfigured());
}

TEST_F(ZelkTest, CoarseAdjustment) {
  struct Case {
    const char* name;
    uint32_t count;
    int32_t timeout;
    board::fpga::AwaitedBit done;
    int64_t code;
    Writes writes;
    uint64_t reads;  // of the done register
  };
  // The count is loaded before the adjustment is started. Waiting for the done register at offset
  // 5 of the generator comes after both.
  const Writes started = {{kGenerator + 3, 5}, {kGenerator + 4, 1}};
  // A timeout below -1 is invalid and is checked before the count, so count 0 with -2 is an error
  // while count 0 with -1 does nothing and succeeds. A timeout of 0 still reads the done register
  // once. With three reads that find it clear, the fourth ends the wait.
  const Case cases[] = {
      {"count 0", 0, -1, {}, 0, {}, 0},
      {"count 0, timeout -2", 0, -2, {}, kInvalid, {}, 0},
      {"timeout -2", 5, -2, {}, kInvalid, {}, 0},
      {"timeout INT_MIN", 5, INT_MIN, {}, kInvalid, {}, 0},
      {"timeout 0, done", 5, 0, {0, false}, 0, started, 1},
      {"timeout 0, not done", 5, 0, {0, true}, kTimeout, started, 1},
      {"done after three reads", 5, 1000, {3, false}, 0, started, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board::fpga::EngineBlocksConfig config;
    config.coarseZelkAdjustDone = c.done;
    Zelk z(board::fpga::defaultTree(), config);
    SessionPtr session = z.session();
    tStatus status;
    session->applyCoarseAdjustment(c.count, c.timeout, status);
    EXPECT_EQ(status.getCode(), c.code);
    // Counted before writes() is called, since that clears the recorded calls.
    uint64_t reads = 0;
    for (const auto& call : z.rig.target.calls) reads += !call.write && call.address == kGenerator + 5 ? 1 : 0;
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(z.writes(), c.writes);
  }
}

TEST_F(ZelkTest, CoarseAdjustmentWaitsAtMostTheLongestCallerWait) {
  kalsim::clock::setReadStepNs(1000000);  // 1 ms per clock read
  board::fpga::EngineBlocksConfig config;
  // The adjustment does not finish, so each of the calls below runs until its wait is over.
  config.coarseZelkAdjustDone = {0, true};
  // No limit, one millisecond above the longest wait, and the largest value there is: all three
  // are cut to about 10,000 ms.
  for (int32_t timeout : {-1, 10001, INT_MAX}) {
    SCOPED_TRACE(timeout);
    Zelk z(board::fpga::defaultTree(), config);
    SessionPtr session = z.session();
    tStatus status;
    const uint64_t before = kalsim::clock::peekNs();
    session->applyCoarseAdjustment(1, timeout, status);
    const uint64_t waitedMs = (kalsim::clock::peekNs() - before) / 1000000;
    EXPECT_EQ(status.getCode(), kTimeout);
    // The range leaves some room around 10,000 ms, because the clock moves in steps of 1 ms each
    // time it is read.
    EXPECT_GE(waitedMs, 9990u);
    EXPECT_LT(waitedMs, 10100u);
  }
}

TEST_F(ZelkTest, MediumAdjustment) {
  Zelk z;
  SessionPtr generation = z.session();
  SessionPtr acquisition = z.session({{2401, 0}});
  tStatus status;
  // 255 is the largest delay accepted; 256 is refused below without a write. The limit matters
  // because the value is given in 32 bits.
  generation->applyMediumAdjustment(255, status);
  acquisition->applyMediumAdjustment(7, status);
  EXPECT_EQ(status.getCode(), 0);
  // Each engine has its own delay register in its own subsystem, so the acquisition engine's 7
  // does not show up here.
  EXPECT_EQ(z.writes(kZelkGeneration), (Writes{{kSyncSampleDelay, 255}}));
  tStatus refused;
  generation->applyMediumAdjustment(256, refused);
  EXPECT_EQ(refused.getCode(), kInvalid);
  EXPECT_TRUE(z.rig.target.calls.empty());
}

TEST_F(ZelkTest, TriggerSynchronisation) {
  // A fourth synchroniser, instance 66, whose master bit is 66 modulo 64.
  Zelk z(treeWith(kZelkBlock, [](Element& block) {
    // Copies an existing child to get a complete element, then changes what makes it a
    // synchroniser of its own: type, instance and place.
    Element extra = block.children.front();
    extra.uid = 704;
    extra.instance = 66;
    extra.baseOffset = 0x9C0;
    extra.name = "trigger synchronizer";
    block.children.push_back(extra);
  }));
  ASSERT_EQ(z.resources->getConstructionStatus().getCode(), 0);
  SessionPtr session = z.session();
  struct Case {
    const char* name;
    uint32_t trigger;
    zelksync_TriggerConfiguration configuration;
    int64_t code;
    Writes writes;
  };
  // The configuration's fields are enable, select1, select2 and master. In the mode writes bit 1
  // is set where select1 is 0, and bit 2 where select2 is 0. Selections of 0, 1 and 0, 1 therefore
  // give 0b010 for {1, 0, 1, 1}, 0b100 for {0, 1, 0, 7} and 0 for {1, 1, 1, 1}. Enabling adds bit
  // 0 in a second write, after the modes are in place.
  const Case cases[] = {
      // The modes go out (the register starts dirty), then the enable bit.
      {"trigger 1 enabled, select2 set, master", 1, {1, 0, 1, 1}, 0,
       {{kSynchronizer1, 0b010}, {kSynchronizer1, 0b011}, {kSyncTriggerMaster, 0b10}}},
      {"the same again", 1, {1, 0, 1, 1}, 0, {}},
      {"master 7 acts like 1", 0, {0, 1, 0, 7}, 0, {{kSynchronizer0, 0b100}, {kSyncTriggerMaster, 0b11}}},
      {"select1 2", 0, {1, 2, 0, 0}, kInvalid, {}},
      {"select2 5", 0, {1, 0, 5, 0}, kInvalid, {}},
      {"unknown trigger", 3, {1, 0, 0, 1}, kInvalid, {}},
      {"trigger 66: master bit 2", 66, {1, 1, 1, 1}, 0, {{0x9C0, 0}, {0x9C0, 0b001}, {kSyncTriggerMaster, 0b111}}},
      {"master cleared", 1, {1, 0, 1, 0}, 0, {{kSyncTriggerMaster, 0b101}}},
  };
  // The cases share one session and build on each other. The master register gathers one bit per
  // trigger: 0b10 after trigger 1, 0b11 after trigger 0, 0b111 after trigger 66, and 0b101 once
  // trigger 1 gives up its bit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tStatus status;
    session->configureTriggerSynchronization(c.trigger, c.configuration, status);
    EXPECT_EQ(status.getCode(), c.code);
    // For the refused configurations the empty list shows that the arguments are checked before
    // the first write.
    EXPECT_EQ(z.writes(), c.writes);
  }
}

TEST_F(ZelkTest, ConverterAndPulses) {
  board::fpga::EngineBlocksConfig config;
  // The measurement is ready at the first read.
  config.ftdcMeasurementDone = {0, false};
  Zelk z(board::fpga::defaultTree(), config);
  SessionPtr session = z.session();
  tStatus status;
  session->enableTDC(status);
  // Two pulses, each a 1 followed by a 0: first the converter's register 1, then its register 0.
  EXPECT_EQ(z.writes(), (Writes{{kZelkFtdc + 1, 1}, {kZelkFtdc + 1, 0}, {kZelkFtdc, 1}, {kZelkFtdc, 0}}));
  qxfxptype::Number first, second;
  uint64_t third = 0;
  session->fetchFTDCMeasurement(0, first, second, third, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(third, 0x1122334455667788u);
  EXPECT_EQ(first.raw(), 0x123456789);
  // A completed fetch ends with a pulse on register 0 of the converter.
  EXPECT_EQ(z.writes(), (Writes{{kZelkFtdc, 1}, {kZelkFtdc, 0}}));
  session->disableTDC(status);
  EXPECT_EQ(z.writes(), (Writes{{kZelkFtdc, 1}, {kZelkFtdc, 0}}));
  qxftdc::FTDCTraits traits{};
  // The caller fills in the size and version before the query, which then supplies the rest.
  traits.size = 48;
  traits.version = 1;
  session->queryFTDCTraits(&traits, status);
  EXPECT_EQ(traits.register9, 0x0909090909090909u);
  session->sendSyncPulse(status);
  session->sendSyncPulse(status);
  // Both pulses are written although the value is the same. A write held back because the shadow
  // matched would lose the second pulse.
  EXPECT_EQ(z.writes(), (Writes{{kPulse, 1}, {kPulse, 1}}));
  EXPECT_EQ(session->queryTDCType(status), 0u);
  EXPECT_EQ(status.getCode(), 0);

  // A fetch that times out skips the reset pulse.
  z.rig.blocks.setFtdcMeasurementDone({0, true});
  // A status of its own keeps this timeout from stopping the calls that are tested further down
  // with other statuses.
  tStatus timedOut;
  session->fetchFTDCMeasurement(0, first, second, third, timedOut);
  EXPECT_EQ(timedOut.getCode(), kTimeout);
  EXPECT_TRUE(z.writes().empty());

  // Operations this control does not provide.
  tStatus injection;
  EXPECT_EQ(session->getPulseInjectionMeasurementCount(injection), 0u);
  EXPECT_EQ(injection.getCode(), kNotSupported);
  uint32_t count0 = 0, count1 = 0;
  uint64_t v0 = 0, v1 = 0, v2 = 0;
  for (int op = 0; op < 3; ++op) {
    // Each operation gets a new status, so the refusal of one cannot be mistaken for that of the
    // next.
    tStatus s;
    if (op == 0) session->fetchPulseInjectionMeasurements(nullptr, count0, count1, s);
    if (op == 1) session->fetchPulseStretcherMeasurement(v0, v1, v2, s);
    if (op == 2) session->getPulseStretcherCalibrationReadings(nullptr, nullptr, 0, s);
    EXPECT_EQ(s.getCode(), kNotSupported) << op;
  }
  tStatus failed = failedStatus(-9);
  // With an error on entry the type is 4 instead of 0. The count is 0 either way, and the earlier
  // code -9 is not replaced by kNotSupported.
  EXPECT_EQ(session->queryTDCType(failed), 4u);
  EXPECT_EQ(session->getPulseInjectionMeasurementCount(failed), 0u);
  EXPECT_EQ(failed.getCode(), -9);

  // Built without converters: -52010, and the TDC type is still 0.
  Zelk without(board::fpga::defaultTree(), {}, true);
  SessionPtr plain = without.session();
  tStatus none;
  plain->enableTDC(none);
  EXPECT_EQ(none.getCode(), kNotInitialized);
  for (int op = 0; op < 3; ++op) {
    tStatus s;
    if (op == 0) plain->disableTDC(s);
    if (op == 1) plain->fetchFTDCMeasurement(0, first, second, third, s);
    if (op == 2) plain->queryFTDCTraits(&traits, s);
    EXPECT_EQ(s.getCode(), kNotInitialized) << op;
  }
  tStatus type;
  EXPECT_EQ(plain->queryTDCType(type), 0u);
  EXPECT_EQ(type.getCode(), 0);
  // The missing converter is noticed before anything is sent.
  EXPECT_TRUE(without.rig.target.calls.empty());
}

TEST_F(ZelkTest, AllocationFailures) {
  const uint64_t before = kalsim::heap::outstandingBlocks();
  bool passed = false;
  // Same scheme as for the accessory: one allocation later fails in each round until a round
  // completes. The bound is higher because building the resources and a session takes in the whole
  // walk.
  for (uint64_t nth = 1; nth < 200 && !passed; ++nth) {
    SCOPED_TRACE(nth);
    Zelk z;  // builds the resources once without faults...
    // Frees the first set, since the round builds its own from the same factory with the fault
    // armed.
    z.resources.reset();
    // Built before the count is taken and the fault armed, because filling its vector may allocate
    // too.
    const Steps generation({{2400, 0}});
    const uint64_t calls = kalsim::faults::calls(kalsim::FaultPoint::Allocation);
    kalsim::faults::failNth(kalsim::FaultPoint::Allocation, nth);
    tStatus construction;
    ResourcesPtr resources(z.factory.create(z.rig.target, *z.rig.root, false, construction));
    // Starts from the construction's result, so a failure in create() is still in the status when
    // no session can be requested.
    tStatus status = construction;
    SessionPtr session;
    // A failed create() may leave no resources to ask.
    if (resources != nullptr) session.reset(resources->createSession(generation.steps, status));
    const bool failed = kalsim::faults::calls(kalsim::FaultPoint::Allocation) - calls >= nth;
    kalsim::faults::clearAll();
    if (failed) {
      // The code is the same whether the allocation failed in the walk, where it may be stored in
      // the resources, or in opening the session.
      EXPECT_EQ(status.getCode(), kMemoryFull);
      EXPECT_EQ(session, nullptr);
    } else {
      EXPECT_EQ(status.getCode(), 0);
      EXPECT_NE(session, nullptr);
      passed = true;
    }
  }
  EXPECT_TRUE(passed);
  // Rounds that failed halfway must have given back what they had already allocated.
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), before);
}

} // namespace
