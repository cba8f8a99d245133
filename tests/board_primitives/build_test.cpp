// Building the board's primitives over the simulated board's maps: what is built and where it is
// filed, the temperature-sensor variants, the variant without calibration cards, allocation
// failures, the engine resources' binding and the default IQ routing.
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "manager_rig.h"

namespace bptest {
namespace {

using Getter = std::function<const void*(const PrimitiveManager&)>;

// Ties one component to the primitive expected to hold it. The primitive is kept as a getter
// because the table is filled at namespace scope, before a test has a manager to ask.
struct Owner {
  ComponentUID uid;
  const char* what;
  // Called with the finished manager at comparison time, so each test run sees that manager's own
  // objects.
  Getter primitive;
  uint32_t id;
  uint32_t instance;
};

// The getters return untyped pointers so that primitives of unrelated classes fit one table. The
// comparison with a found iPrimitive pointer therefore also needs that base to sit at the object's
// own address.
const Getter inSwitches = [](const PrimitiveManager& m) -> const void* { return m.getIqInSwitches(); };
const Getter outSwitch = [](const PrimitiveManager& m) -> const void* { return m.getIqOutSwitch(); };
const Getter inCommonMode = [](const PrimitiveManager& m) -> const void* { return m.getIqInCommonMode(); };
const Getter outCommonMode = [](const PrimitiveManager& m) -> const void* { return m.getIqOutCommonMode(); };

// Every IQ component with its owner, id and subsystem instance.
const std::vector<Owner> kOwners = {
    {{0x80, 0, 0}, "input switch A", inSwitches, 256, 0},
    {{0x80, 31, 0}, "input switch G", inSwitches, 256, 0},
    {{0x80, 32, 0}, "input switch H", inSwitches, 256, 0},
    {{0x80, 2, 0}, "input switch B", inSwitches, 256, 0},
    {{0x80, 3, 0}, "input switch C", inSwitches, 256, 0},
    {{0x80, 4, 0}, "input switch D", inSwitches, 256, 0},
    {{0x80, 5, 0}, "input switch E", inSwitches, 256, 0},
    {{0x80, 6, 0}, "input switch F", inSwitches, 256, 0},
    {{0x80, 10, 0}, "input signaling", [](const PrimitiveManager& m) -> const void* { return m.getIqInSignaling(); },
     264, 0},
    {{0x80, 1, 0}, "output switch A", outSwitch, 256, 1},
    {{0x80, 12, 0}, "output switch B", outSwitch, 256, 1},
    {{0x80, 13, 0}, "output switch C", outSwitch, 256, 1},
    {{0x80, 14, 0}, "output switch D", outSwitch, 256, 1},
    {{0x80, 15, 0}, "output switch E", outSwitch, 256, 1},
    {{0x80, 30, 0}, "cross switch", [](const PrimitiveManager& m) -> const void* { return m.getCrossSwitch(); }, 265,
     0},
    {{0x201, 0, 0}, "input U0", inCommonMode, 261, 0},
    {{0x201, 1, 0}, "input U1", inCommonMode, 261, 0},
    {{0x201, 2, 0}, "input U2", inCommonMode, 261, 0},
    {{0x201, 10, 0}, "output U0", outCommonMode, 261, 1},
    {{0x201, 11, 0}, "output U1", outCommonMode, 261, 1},
    {{0x201, 12, 0}, "output U2", outCommonMode, 261, 1},
    {{0x400, 0, 0}, "single-ended multimeter",
     [](const PrimitiveManager& m) -> const void* { return m.getSingleEndedDmm(); }, 266, 0},
    {{0x400, 11, 0}, "multimeter 267",
     [](const PrimitiveManager& m) -> const void* { return m.getDifferentialDmm0(); }, 267, 0},
    {{0x400, 10, 0}, "multimeter 268",
     [](const PrimitiveManager& m) -> const void* { return m.getDifferentialDmm1(); }, 268, 1},
    {{0x40, 0x66, 0}, "calibration synthesizer",
     [](const PrimitiveManager& m) -> const void* { return m.getCalSynth(); }, 259, 0},
};

// Checks the build from two sides: the getters show that the objects exist, and the component
// lookup shows that each UID leads back to the same object with the right id and subsystem
// instance.
TEST_F(ManagerOnBoard, BuildsEveryPrimitiveAndFilesEachComponentWithItsOwner) {
  ASSERT_EQ(build(), 0);
  const PrimitiveManager& m = *manager;
  const std::vector<std::pair<const char*, const void*>> built = {
      {"ADC", m.getAdcPrimitive()},           {"output power", m.getIqOutPower()},
      {"output switch", m.getIqOutSwitch()},  {"output common mode", m.getIqOutCommonMode()},
      {"DAC gain", m.getDacGain()},           {"input power", m.getIqInPower()},
      {"input common mode", m.getIqInCommonMode()}, {"input switches", m.getIqInSwitches()},
      {"input signaling", m.getIqInSignaling()},    {"input TMP112", m.getIqInTmp112()},
      {"output TMP112", m.getIqOutTmp112()},  {"calibration synthesizer", m.getCalSynth()},
      {"cross switch", m.getCrossSwitch()},   {"single-ended multimeter", m.getSingleEndedDmm()},
      {"multimeter 267", m.getDifferentialDmm0()}, {"multimeter 268", m.getDifferentialDmm1()},
      {"settling handler 0", m.settlingService(0)}, {"settling handler 1", m.settlingService(1)},
      {"clock", m.clockPrimitive()},          {"DAC", m.dacPrimitive()},
  };
  // A non-fatal check, so one run names every missing primitive instead of stopping at the first.
  for (const auto& [what, object] : built) EXPECT_NE(object, nullptr) << what;
  // Only one sensor type is built per board. The default configuration has daughter card variant
  // 0, which takes the TMP112 pair, so the LM95071 getters stay null.
  EXPECT_EQ(m.getIqInLm95071(), nullptr);
  EXPECT_EQ(m.getIqOutLm95071(), nullptr);

  for (const Owner& owner : kOwners) {
    SCOPED_TRACE(owner.what);
    tStatus status;
    // Fresh zeros for every owner: a lookup that wrote nothing would leave id 0, which matches no
    // entry, rather than the previous owner's id.
    uint32_t id = 0, kind = 0, instance = 0;
    cbak::iPrimitive* found = manager->findPrimitiveByComponentUID(owner.uid, id, kind, instance, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(static_cast<const void*>(found), owner.primitive(m));
    EXPECT_EQ(id, owner.id);
    EXPECT_EQ(instance, owner.instance);
  }
  // The DAC gain and the input switches' gain are basecard setting targets.
  tStatus status;
  // Both lookups share this variable, so the second one has to overwrite 8 with 6. The shared
  // status is read once, after both.
  uint32_t id = 0;
  EXPECT_EQ(static_cast<void*>(manager->findPrimitive({1, 26, 0}, id, status)), m.getDacGain());
  EXPECT_EQ(id, 8u);
  EXPECT_EQ(static_cast<void*>(manager->findPrimitive({1, 57, 0}, id, status)), m.getIqInSwitches());
  EXPECT_EQ(id, 6u);
  EXPECT_EQ(status.getCode(), 0);
  // Ten IQ keys: 256, 259, 261, 264 to 267 on the acquisition side; 256, 261, 268 on the generation side.
  EXPECT_EQ(m.getIqListeners().size(), 10u);
}

// Lookups by key, with and without a match. Kind 1 is found by id whatever the instance, while
// kinds 2 and 4 need the instance to match as well: id 259 exists at instance 0, so asking for it
// at instance 1 fails.
TEST_F(ManagerOnBoard, GetPrimitiveByKindInstanceAndId) {
  ASSERT_EQ(build(), 0);
  const PrimitiveManager& m = *manager;
  // Two rows guard against keys that are cut to fewer bits. Keeping the low 8 bits of instance
  // 0x100 gives 0, and keeping the low 24 bits of id 0x1000100 gives 0x100, which is 256; either
  // would wrongly return the input switches.
  struct Case {
    uint32_t kind, instance, id;
    const void* expected;
    int64_t code;
  } cases[] = {
      {1, 0, 8, m.getDacGain(), 0},
      {1, 5, 8, m.getDacGain(), 0},  // any instance
      {1, 0, 6, m.getIqInSwitches(), 0},
      {1, 0, 4, m.getAdcPrimitive(), 0},
      {4, 0, 256, m.getIqInSwitches(), 0},
      {4, 1, 256, m.getIqOutSwitch(), 0},
      {2, 0, 264, m.getIqInSignaling(), 0},
      {2, 0, 259, m.getCalSynth(), 0},
      {4, 1, 268, m.getDifferentialDmm1(), 0},
      {4, 1, 259, nullptr, kNotFound},
      {2, 2, 256, nullptr, kNotFound},
      {4, 0x100, 256, nullptr, kNotFound},  // no alias of instance 0
      {4, 0, 0x1000100, nullptr, kNotFound},
      {1, 0, 99, nullptr, kNotFound},
      {3, 0, 256, nullptr, kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " instance " << c.instance << " id " << c.id);
    // A new status per row keeps a not-found code from carrying over into the next lookup.
    tStatus status;
    EXPECT_EQ(static_cast<const void*>(manager->getPrimitive(c.kind, c.instance, c.id, status)), c.expected);
    EXPECT_EQ(status.getCode(), c.code);
  }
  // With an error already in the status the lookup returns null, even though the same key, kind 1
  // and id 8, finds the DAC gain in the table above.
  tStatus failed;
  failed.setCode(-1, "test", "test", 1);
  EXPECT_EQ(manager->getPrimitive(1, 0, 8, failed), nullptr);
}

TEST_F(ManagerOnBoard, RegistrationReplacesKeysAndGoesOnPastAnUnknownKind) {
  ASSERT_EQ(build(), 0);
  // Locals of the test body are destroyed before the fixture's TearDown runs, while the manager is
  // a fixture member that would still hold their addresses. That is why the manager is reset at
  // the end of this test.
  FakePrimitive first, second;
  cbak::CBA2PrimitiveManager::tListeners records;
  tStatus status;
  records.push_back({{0x80, 40, 0}, 4, 0, 256}, status);  // the input switches' key
  records.push_back({{0x80, 41, 0}, 7, 0, 300}, status);  // no such kind
  // This record and the next come after the bad one on purpose: finding them later proves that
  // registration went on.
  records.push_back({{0x80, 42, 0}, 2, 1, 302}, status);
  records.push_back({{0x80, 43, 0}, 1, 0, 77}, status);
  manager->registerPrimitive(&first, records, status);
  // The error of the second record survives the successful records after it, so a caller sees that
  // something was refused although the rest is in place.
  EXPECT_EQ(status.getCode(), kNotTaken);
  // The second row asks with kind 2 for a record filed under kind 4 and still gets it: the two
  // kinds lead to the same entries, told apart by instance and id only.
  struct Case {
    uint32_t kind, instance, id;
    cbak::iPrimitive* expected;
  } cases[] = {{4, 0, 256, &first}, {2, 0, 256, &first}, {2, 1, 302, &first}, {1, 0, 77, &first}};
  for (const Case& c : cases) {
    tStatus lookup;
    EXPECT_EQ(manager->getPrimitive(c.kind, c.instance, c.id, lookup), c.expected) << c.id;
  }
  uint32_t id = 0, kind = 0, instance = 0;
  tStatus lookup;
  EXPECT_EQ(manager->findPrimitiveByComponentUID({0x80, 42, 0}, id, kind, instance, lookup), &first);
  EXPECT_EQ(instance, 1u);
  // Component 41 belonged to the record of the unknown kind, so it must not have been filed among
  // the components either.
  manager->findPrimitiveByComponentUID({0x80, 41, 0}, id, kind, instance, lookup);
  EXPECT_EQ(lookup.getCode(), kNotFound);

  cbak::CBA2PrimitiveManager::tListeners again;
  tStatus replaced;
  // Same instance and id as before but a different component, so the clash is on the key alone.
  // The newer primitive wins and the status stays 0.
  again.push_back({{0x80, 44, 0}, 2, 1, 302}, replaced);
  manager->registerPrimitive(&second, again, replaced);
  EXPECT_EQ(replaced.getCode(), 0);
  EXPECT_EQ(manager->getPrimitive(4, 1, 302, replaced), &second);

  // The records are the ones just accepted, so the error can only come from the null primitive.
  tStatus none;
  manager->registerPrimitive(nullptr, again, none);
  EXPECT_EQ(none.getCode(), kObjectMissing);
  // Forget the stand-ins before they go.
  manager.reset();
}

// Runs the fixture on a board with the daughter card variant given by the test parameter.
class VariantOnBoard : public ManagerOnBoard, public testing::WithParamInterface<uint8_t> {
protected:
  // The knob sets the capability record and both cards' strap bits together, so the two sources
  // agree on the variant.
  void configure(board::BoardConfig& config) override { board::setIqDaughterCardVariant(config, GetParam()); }
};

// Variant 0 gets TMP112 sensors, variant 1 gets LM95071 sensors, and any other tested variant gets
// neither. The build succeeds in each case; it is the later bring-up that fails without sensors.
TEST_P(VariantOnBoard, SensorsFollowTheCapabilityAndAMissingOneStopsTheIqBringUpBeforeAnyPower) {
  const uint8_t variant = GetParam();
  ASSERT_EQ(build(), 0);
  // Comparing two booleans checks both directions at once: the sensor is there for its variant and
  // absent for the others.
  EXPECT_EQ(manager->getIqInTmp112() != nullptr, variant == 0);
  EXPECT_EQ(manager->getIqOutTmp112() != nullptr, variant == 0);
  EXPECT_EQ(manager->getIqInLm95071() != nullptr, variant == 1);
  EXPECT_EQ(manager->getIqOutLm95071() != nullptr, variant == 1);
  // Everything else is there whatever the sensors.
  EXPECT_NE(manager->getIqInSignaling(), nullptr);
  EXPECT_NE(manager->getCrossSwitch(), nullptr);

  // The build may write registers too. Counting from zero here makes the sums below speak for the
  // bring-up alone.
  board->writeCounts().reset();
  tStatus status;
  manager->reinitializeIqPrimitives(status);
  EXPECT_EQ(status.getCode(), variant <= 1 ? 0 : kNotFound);
  // The calibration primitives are reset in any case; the power-ups run only with sensors.
  EXPECT_GT(writesTo("IqCal0CpldRegMap"), 0u);
  EXPECT_GT(writesTo("IqCalExt0CpldRegMap"), 0u);
  // The three registers are added up so that a write to any one of them counts as touching the
  // output card's power. For variants 2 and 14 the sum has to be exactly 0.
  const auto outPower = board->writeCounts().at(0x200A0) + board->writeCounts().at(0x200A4) +
                        board->writeCounts().at(0x200A8);
  const auto inPower = board->writeCounts().at(0x1C0A0) + board->writeCounts().at(0x1C0A4) +
                       board->writeCounts().at(0x1C0A8);
  EXPECT_EQ(outPower > 0, variant <= 1);
  EXPECT_EQ(inPower > 0, variant <= 1);

  // Initializing after the reinitialization ends with the same code, so a missing sensor is
  // reported on each attempt and not just the first.
  tStatus again;
  manager->initializeIqPrimitives(again);
  EXPECT_EQ(again.getCode(), variant <= 1 ? 0 : kNotFound);
}

// 0 and 1 are the variants with sensors; 2 and 14 are the lowest and highest of the remaining
// values the strap formula can yield.
INSTANTIATE_TEST_SUITE_P(Variants, VariantOnBoard, testing::Values(0, 1, 2, 14));

// The variant without calibration cards: a collection with another subsystem identity.
TEST_F(ManagerOnBoard, WithoutCalibrationCardsNothingIsBuilt) {
  tStatus status;
  nQX9713K000::RegisterMapCollection withoutCalibration(&*whole, &*window, 0x7719, status);
  // The precondition of the whole test: if this collection did have the calibration map, the null
  // checks below would mean nothing.
  ASSERT_EQ(withoutCalibration.getIqCal0CpldRegMap(), nullptr);
  // The constructor reports the failure through the status and still leaves an object that can be
  // queried, which the following checks rely on.
  manager.emplace(nullptr, &capabilities, withoutCalibration, &reservations.manager, status);
  EXPECT_EQ(status.getCode(), kObjectMissing);
  // The ADC, the clock and the settling handlers are not calibration parts, yet they are absent
  // too: the build is refused as a whole rather than done in part.
  EXPECT_EQ(manager->getAdcPrimitive(), nullptr);
  EXPECT_EQ(manager->clockPrimitive(), nullptr);
  EXPECT_EQ(manager->settlingService(0), nullptr);
  EXPECT_EQ(manager->settlingService(1), nullptr);
  EXPECT_EQ(manager->getIqInSwitches(), nullptr);
  EXPECT_EQ(manager->getIqListeners().size(), 0u);
  // What reaches a missing primitive says so.
  tStatus bringUp;
  manager->reinitializeIqPrimitives(bringUp);
  EXPECT_EQ(bringUp.getCode(), kObjectMissing);
  // The collection is a local of this test while the manager belongs to the fixture, so the
  // manager has to go first.
  manager.reset();
}

// First measures how many allocations a good build makes, then repeats the build once per
// allocation with that one failing. Each time the error must be reported and the destructor must
// return the heap to its starting block count.
TEST_F(ManagerOnBoard, EveryFailedAllocationOfTheBuildReportsItAndLeavesNothingBehind) {
  const uint64_t before = kalsim::heap::outstandingBlocks();
  ASSERT_EQ(build(), 0);
  manager.reset();
  ASSERT_EQ(kalsim::heap::outstandingBlocks(), before);
  // The count is restarted here so that calls() afterwards covers one build only; it becomes the
  // upper bound of the sweep.
  kalsim::faults::clear(kalsim::FaultPoint::Allocation);
  ASSERT_EQ(build(), 0);
  const uint64_t allocations = kalsim::faults::calls(kalsim::FaultPoint::Allocation);
  manager.reset();
  // Without a lower bound, a count of 0 would let the loop run no rounds and the test pass without
  // checking anything.
  ASSERT_GT(allocations, 20u);

  size_t lastInstalled = 0;
  // Numbering starts at 1 and includes the last allocation, so a failure at the very end of the
  // build is covered as well.
  for (uint64_t nth = 1; nth <= allocations; ++nth) {
    SCOPED_TRACE(testing::Message() << "allocation " << nth);
    kalsim::faults::clear(kalsim::FaultPoint::Allocation);
    kalsim::faults::failNth(kalsim::FaultPoint::Allocation, nth);
    EXPECT_EQ(build(), -52000);
    // The later the failure, the more stays installed.
    const PrimitiveManager& m = *manager;
    // The LM95071 sensors are left out because this board's variant does not build them and they
    // would add nothing to the count.
    const void* objects[] = {m.getAdcPrimitive(),      m.getIqInPower(),       m.getIqInCommonMode(),
                             m.getIqInSwitches(),      m.getIqInSignaling(),   m.getIqOutPower(),
                             m.getIqOutSwitch(),       m.getIqOutCommonMode(), m.getDacGain(),
                             m.getSingleEndedDmm(),    m.getDifferentialDmm1(), m.getDifferentialDmm0(),
                             m.getCalSynth(),          m.getCrossSwitch(),     m.getIqInTmp112(),
                             m.getIqOutTmp112(),       m.settlingService(0),   m.clockPrimitive()};
    size_t installed = 0;
    for (const void* object : objects) installed += object != nullptr ? 1 : 0;
    // Equal counts are allowed: the list has 18 objects but the build makes more than 20
    // allocations, so the number installed cannot grow with every step.
    EXPECT_GE(installed, lastInstalled);
    lastInstalled = installed;
    manager.reset();
    // Compared with the level before any manager existed, so blocks of a half-finished build count
    // as left behind too.
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), before);
  }
  // Leaves no failure armed for the fixture's teardown or the next test.
  kalsim::faults::clear(kalsim::FaultPoint::Allocation);
}

// A rebuild on the same manager whose nth allocation fails leaves the manager as it was (its new
// settling handlers could not be made) or without primitives and handlers; either way a reset
// message to the output switch reaches no freed settling handler. Every point with QX_FULL_SWEEP
// set, otherwise the first four and about a dozen more.
TEST_F(ManagerOnBoard, AFailedRebuildLeavesTheManagerAsItWasOrEmpty) {
  // Builds again on the existing manager instead of making a new one, so the old primitives and
  // handlers are still installed when the new ones are allocated.
  const auto rebuild = [&] {
    tStatus status;
    manager->buildPrimitives(maps->getIqOut0CpldRegMap(), maps->getIqIn0CpldRegMap(), maps->getIqCal0CpldRegMap(),
                             maps->getIqCalExt0CpldRegMap(), status);
    return status.getCode();
  };
  // Kind 4, instance 1, id 256 is the output switch's key. The call reaches the switch if it is
  // still registered, and otherwise returns the lookup's error.
  const auto resetOutputSwitch = [&] {
    tStatus status;
    const unsigned int ids[] = {256};
    const unsigned int count = 1;
    manager->IQConfigV1_sendMessage(4, 1, ids, &count, &messageType(8), status);
    return status.getCode();
  };
  const uint64_t before = kalsim::heap::outstandingBlocks();
  ASSERT_EQ(build(), 0);
  // Restarted after the first build, so only the allocations of the rebuild are counted.
  kalsim::faults::clear(kalsim::FaultPoint::Allocation);
  ASSERT_EQ(rebuild(), 0);
  const uint64_t allocations = kalsim::faults::calls(kalsim::FaultPoint::Allocation);
  EXPECT_EQ(resetOutputSwitch(), 0);
  manager.reset();
  // Two builds and one destruction must balance, which shows that a successful rebuild also
  // released what it replaced.
  ASSERT_EQ(kalsim::heap::outstandingBlocks(), before);
  ASSERT_GT(allocations, 20u);

  // The variable only has to exist; its value is not read. With 60 allocations, for example, the
  // stride is 60 / 12 + 1 = 6.
  const uint64_t stride = std::getenv("QX_FULL_SWEEP") != nullptr ? 1 : allocations / 12 + 1;
  // Steps by one up to 4, then by the stride. For 60 allocations and stride 6 this visits 1, 2, 3,
  // 4, 10, 16 and so on to 58, which makes 13 points.
  for (uint64_t nth = 1; nth <= allocations; nth += nth < 4 ? 1 : stride) {
    SCOPED_TRACE(testing::Message() << "allocation " << nth);
    ASSERT_EQ(build(), 0);
    // Noted before the rebuild and only compared afterwards, never followed, since a failed
    // rebuild may have freed these objects.
    const void* handlers[] = {manager->settlingService(0), manager->settlingService(1)};
    const void* outputSwitch = manager->getIqOutSwitch();
    // Clearing after the build makes nth count from the first allocation of the rebuild.
    kalsim::faults::clear(kalsim::FaultPoint::Allocation);
    kalsim::faults::failNth(kalsim::FaultPoint::Allocation, nth);
    EXPECT_EQ(rebuild(), -52000);
    kalsim::faults::clear(kalsim::FaultPoint::Allocation);
    const PrimitiveManager& m = *manager;
    // The clock pointer tells the two permitted outcomes apart. If it is set, the manager must be
    // untouched; if it is null, everything else must be gone as well.
    if (m.clockPrimitive() != nullptr) {
      EXPECT_EQ(m.settlingService(0), handlers[0]);
      EXPECT_EQ(m.settlingService(1), handlers[1]);
      // The old switch has to be kept along with the old handlers; a mix of old and new objects is
      // not an accepted result.
      EXPECT_EQ(m.getIqOutSwitch(), outputSwitch);
      EXPECT_EQ(resetOutputSwitch(), 0);
    } else {
      const void* objects[] = {
          m.getAdcPrimitive(), m.getIqInPower(), m.getIqInCommonMode(), m.getIqInSwitches(), m.getIqInSignaling(),
          m.getIqOutPower(), m.getIqOutSwitch(), m.getIqOutCommonMode(), m.getDacGain(), m.getSingleEndedDmm(),
          m.getDifferentialDmm1(), m.getDifferentialDmm0(), m.getCalSynth(), m.getCrossSwitch(),
          m.getIqInTmp112(), m.getIqOutTmp112(), m.getIqInTempMonitorMap(), m.getIqOutTempMonitorMap(),
          m.settlingService(0), m.settlingService(1), m.powerPrimitive(), m.clockPrimitive(), m.dacPrimitive(),
          m.jesdPrimitive(), m.referenceOutputs(), m.boardTemperatureSensor(), m.fpgaTemperatureSensor(),
          m.powerSensor()};
      for (const void* object : objects) EXPECT_EQ(object, nullptr);
      // Empty lookup tables matter as much as null pointers: an entry left here would still lead a
      // message to a deleted primitive.
      EXPECT_EQ(m.getIqListeners().size(), 0u);
      EXPECT_EQ(m.settingListeners().size(), 0u);
      EXPECT_EQ(m.componentCount(), 0u);
      // The key is gone with the table, so the message ends at the lookup and reaches no
      // primitive.
      EXPECT_EQ(resetOutputSwitch(), kNotFound);
    }
    manager.reset();
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), before);
  }
}

// Follows the engine resources through their life on one manager: not set, set after the build,
// and taken away again. Settling handler 0 holds the two acquisition controls and handler 1 the
// two generation controls.
TEST_F(ManagerOnBoard, EngineResourcesBindTheControlsAndTheAdcDspPrimitives) {
  ASSERT_EQ(build(), 0);
  // Built without them: no controls, no scale-by-two control.
  for (uint32_t instance = 0; instance < 2; ++instance) {
    EXPECT_EQ(manager->settlingService(instance)->getSettlingControl(0), nullptr);
    EXPECT_EQ(manager->settlingService(instance)->getSettlingControl(1), nullptr);
  }
  EXPECT_EQ(manager->getScaleByTwoControl(), nullptr);

  cbak::InstructionFrameworkResources* ifw = resources();
  manager->setInstructionFrameworkResources(ifw);
  tStatus status;
  EXPECT_EQ(manager->settlingService(0)->getSettlingControl(0), ifw->getAcqSettlingControl0(status));
  EXPECT_EQ(manager->settlingService(0)->getSettlingControl(1), ifw->getAcqSettlingControl1(status));
  EXPECT_EQ(manager->settlingService(1)->getSettlingControl(0), ifw->getGenSettlingControl0(status));
  EXPECT_EQ(manager->settlingService(1)->getSettlingControl(1), ifw->getGenSettlingControl1(status));
  // Equality alone would also hold if both sides were null, so this makes sure there is a real
  // control. The scale-by-two control gets the same extra check below.
  EXPECT_NE(manager->settlingService(0)->getSettlingControl(0), nullptr);
  EXPECT_EQ(manager->getScaleByTwoControl(), ifw->getDSPScaleDataByTwoControl(status));
  EXPECT_NE(manager->getScaleByTwoControl(), nullptr);
  ASSERT_EQ(status.getCode(), 0);

  // The ADC's FIR filter and offset serve the acquisition baseband block.
  cbak::InstructionFrameworkResources::Path path;
  for (uint16_t type : {2401, 1699, 1701}) path.push_back(qxifw::PathElement{type, 0}, status);
  equalizerk::EqualizerSession* equalizer = ifw->createEqualizerSession(path, status);
  ASSERT_NE(equalizer, nullptr);
  // Zeroed first, so the 24 taps checked next must have been filled in by the session.
  equalizerk::EqualizerSessionTraits traits{};
  equalizer->getTraits(traits);
  EXPECT_EQ(traits.tapsPerSet, 24u);
  auto* offset = ifw->createDigitalOffsetSession(path, status);
  ASSERT_NE(offset, nullptr);
  // A status of its own keeps the result of the commit apart from the errors of creating the path
  // and the sessions.
  tStatus offsetStatus;
  offset->commit(offsetStatus, false);
  EXPECT_EQ(offsetStatus.getCode(), 0);
  EXPECT_EQ(status.getCode(), 0);
  // The test deletes both sessions itself, and does so before the resources are withdrawn from the
  // manager below.
  nQX9713K000::nQXAPAL000::deleteObject(offset);
  nQX9713K000::nQXAPAL000::deleteObject(equalizer);

  // Without resources: cleared, and the settling requests say so.
  manager->setInstructionFrameworkResources(nullptr);
  EXPECT_EQ(manager->getInstructionFrameworkResources(), nullptr);
  EXPECT_EQ(manager->getScaleByTwoControl(), nullptr);
  for (uint32_t instance = 0; instance < 2; ++instance) {
    EXPECT_EQ(manager->settlingService(instance)->getSettlingControl(0), nullptr);
    EXPECT_EQ(manager->settlingService(instance)->getSettlingControl(1), nullptr);
  }
  // With the controls cleared, a settling query must come back with an error code instead of
  // following a null control.
  tStatus settled;
  uint8_t flag = 0;
  manager->IQConfigV1_isSettled(0, 0, &flag, settled);
  EXPECT_EQ(settled.getCode(), kNoControl);
}

// Passing the resources to the build must bind the same controls as setting them afterwards. One
// control is sampled from each side, at a different index.
TEST_F(ManagerOnBoard, AFullBuildWithResourcesBindsTheControls) {
  cbak::InstructionFrameworkResources* ifw = resources();
  ASSERT_EQ(build(ifw), 0);
  tStatus status;
  EXPECT_EQ(manager->settlingService(0)->getSettlingControl(0), ifw->getAcqSettlingControl0(status));
  EXPECT_EQ(manager->settlingService(1)->getSettlingControl(1), ifw->getGenSettlingControl1(status));
  EXPECT_EQ(manager->getScaleByTwoControl(), ifw->getDSPScaleDataByTwoControl(status));
}

// The four routing calls of the default IQ routing, seen by a manager that records them.
class RoutingRecorder : public PrimitiveManager {
public:
  using PrimitiveManager::PrimitiveManager;
  // Only notes the call and leaves the status alone, so the caller goes on to its next step
  // without touching hardware.
  void programIQRouting(uint32_t side, uint32_t first, uint32_t second, tStatus& status) override {
    calls.push_back("routing " + std::to_string(side) + " " + std::to_string(first) + " " + std::to_string(second));
  }
  // Goes into the same list as the routing calls but with another prefix, so the order between the
  // two kinds of call can be checked.
  void programIQChannelConfiguration(uint32_t side, uint32_t first, uint32_t second, tStatus& status) override {
    calls.push_back("channels " + std::to_string(side) + " " + std::to_string(first) + " " +
                    std::to_string(second));
  }
  std::vector<std::string> calls;
};

// Needs no board: the recorder is constructed without a build, and both overrides replace what
// would access it. Side 0 is finished before side 1, and on each side the routing comes before the
// channel configuration.
TEST(DefaultIqRouting, FourCallsInOrder) {
  RoutingRecorder recorder(nullptr);
  tStatus status;
  recorder.programDefaultIqRouting(status);
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{"routing 0 1 0", "channels 0 1 0", "routing 1 1 0", "channels 1 1 0"}));
}

} // namespace
} // namespace bptest

namespace bptest {
namespace {

// The board's variant knob: the capability and both cards' strap bits, read back by the strap
// formula c = input bits | output bits << 2: 0 when c = 0, 1 when c = 15, else ~c & 0xF.
TEST(IqCardVariantKnob, StrapBitsReadBackAsTheCapability) {
  // An untouched configuration must already mean variant 0: both cards' bits are 0, so c is 0 and
  // the capability is 0.
  board::BoardConfig defaults;
  EXPECT_EQ(defaults.iqCards.inputSignalPathStatus & 3u, 0u);
  EXPECT_EQ(defaults.iqCards.outputSignalPathStatus & 3u, 0u);
  EXPECT_EQ(defaults.capabilityRecord.iqDaughterCardRevision, 0);
  for (uint8_t variant = 0; variant <= 14; ++variant) {
    // A new configuration for each variant, so bits set for the previous one cannot help the next.
    board::BoardConfig config;
    config.iqCards.inputSignalPathStatus = 0x100;  // other bits stay
    board::setIqDaughterCardVariant(config, variant);
    // For variant 2, input bits 1 and output bits 3 give c = 1 | 3 << 2 = 13, and ~13 & 0xF is 2
    // again. The shift binds tighter than the or, so only the output bits move.
    const uint32_t c = (config.iqCards.inputSignalPathStatus & 3u) | (config.iqCards.outputSignalPathStatus & 3u) << 2;
    // c = 15 needs its own case because inverting it gives 0, which already stands for c = 0.
    // Since c = 14 inverts to 1 as well, two strap settings read back as variant 1.
    const uint32_t strap = c == 0 ? 0 : c == 15 ? 1 : (~c & 0xFu);
    EXPECT_EQ(strap, variant);
    EXPECT_EQ(config.capabilityRecord.iqDaughterCardRevision, variant);
    // Only the two strap bits may change, so the 0x100 put in beforehand has to survive.
    EXPECT_EQ(config.iqCards.inputSignalPathStatus & ~3u, 0x100u);
  }
}

} // namespace
} // namespace bptest

namespace bptest {
namespace {

// The objects the manager owns go in their order, the IQ side first, then the ADC, then the base's.
TEST_F(ManagerOnBoard, TheDestructorDeletesInItsOrder) {
  // Watches the heap while the manager is destroyed and compares the order in which known blocks
  // are freed with the order of the list below.
  ASSERT_EQ(build(), 0);
  const PrimitiveManager& m = *manager;
  // The order of the entries is the expected order of deletion. The addresses are collected now
  // because the getters cannot be asked once the manager is gone.
  const std::vector<std::pair<const char*, const void*>> objects = {
      {"multimeter 268", m.getDifferentialDmm1()},
      {"multimeter 267", m.getDifferentialDmm0()},
      {"single-ended multimeter", m.getSingleEndedDmm()},
      {"cross switch", m.getCrossSwitch()},
      {"calibration synthesizer", m.getCalSynth()},
      {"output TMP112", m.getIqOutTmp112()},
      {"input TMP112", m.getIqInTmp112()},
      {"output temperature monitor", m.getIqOutTempMonitorMap()},
      {"input temperature monitor", m.getIqInTempMonitorMap()},
      {"input signaling", m.getIqInSignaling()},
      {"input switches", m.getIqInSwitches()},
      {"input common mode", m.getIqInCommonMode()},
      {"input power", m.getIqInPower()},
      {"DAC gain", m.getDacGain()},
      {"output common mode", m.getIqOutCommonMode()},
      {"output switch", m.getIqOutSwitch()},
      {"output power", m.getIqOutPower()},
      {"ADC", m.getAdcPrimitive()},
      {"basecard clock", m.clockPrimitive()},
  };
  std::map<const void*, std::string> names;
  std::vector<std::string> expected;
  for (const auto& [name, object] : objects) {
    // Stops at a null entry, since subtracting the header size from it would give no usable block
    // address.
    ASSERT_NE(object, nullptr) << name;
    // Each object's block begins with the driver's 16-byte object header.
    names[static_cast<const char*>(object) - 16] = name;
    expected.push_back(name);
  }
  std::vector<std::string> deleted;
  // Runs for each freed block and skips those not in the map, such as buffers the objects own. The
  // block address is used only as a key and is not read.
  kalsim::heap::setFreeObserver([&](const void* block) {
    const auto found = names.find(block);
    if (found != names.end()) deleted.push_back(found->second);
  });
  manager.reset();
  // The observer refers to locals of this test, so it must be removed before they go out of scope
  // and later frees call it.
  kalsim::heap::setFreeObserver(nullptr);
  // Comparing whole lists also catches an object that was not deleted or was deleted twice, not
  // just a wrong order.
  EXPECT_EQ(deleted, expected);
}

} // namespace
} // namespace bptest
