// The register-map collection: which accessor each group's maps use after construction, after a
// switch to another accessor and after the read-request accessors are restored, and the board
// variant that has the calibration cards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_description/register_map_collection.h"
#include "kalsim/kalsim.h"
#include "support/platform_fixture.h"
#include "support/recording_accessor.h"

namespace {

using nQX9713K000::RegisterMapCollection;
using Accessor = qxvyr::kernel::IIoAccessor;
using tStatus = nQXAPALS100::tStatus;

class RegisterMapCollectionTest : public qxtest::PlatformTest {
protected:
  // Hands bar over as the first accessor and registers as the second. The recorders are members of
  // the fixture, so they outlive any collection that a test body holds.
  RegisterMapCollection make(uint32_t subsystem) {
    tStatus status;
    return RegisterMapCollection(&bar, &registers, subsystem, status);
  }
  // Three separate recorders, so comparing pointers shows which one a map uses. The constructor
  // gets bar and registers; fifo comes in only through setRegisterAccessor.
  qxtest::RecordingAccessor bar;
  qxtest::RecordingAccessor registers;
  qxtest::RecordingAccessor fifo;
};

struct GroupMaps {
  RegisterMapCollection::tGroup group;
  std::vector<Accessor*> accessors; // of every map of the group, nested members included
};

// The accessors are read at the moment of the call, so the result describes the state before any
// later switch and must be built again after one. The calibration card maps are dereferenced here,
// so the collection needs a subsystem that has them, such as 0x7713; with 0x7703 those getters
// return null.
std::vector<GroupMaps> groups(RegisterMapCollection& c) {
  return {
      {RegisterMapCollection::kGroupPrivate,
       {c.getPrivateEndpoint()->getAccessor(), c.getPrivateEndpoint()->healthMonitorControl.getAccessor()}},
      {RegisterMapCollection::kGroupCoreBaseband,
       {c.getCoreBasebandEndpoint()->getAccessor(), c.getCoreBasebandEndpoint()->lmk04828.getAccessor(),
        c.getCoreBasebandEndpoint()->controlCpld.getAccessor()}},
      {RegisterMapCollection::kGroupRxBaseband,
       {c.getRxBasebandEndpoint()->getAccessor(), c.getRxBasebandEndpoint()->regPortInterface.getAccessor(),
        c.getAd9695Rev2RegMap()->getAccessor(), c.getAd9695WindowedRegMap()->getAccessor()}},
      {RegisterMapCollection::kGroupTxBaseband,
       {c.getTxBasebandEndpoint()->getAccessor(), c.getTxBasebandEndpoint()->dac38j84.getAccessor()}},
      {RegisterMapCollection::kGroupRxDc,
       {c.getRxDcEndpoint()->getAccessor(), c.getIqIn0CpldRegMap()->getAccessor(), c.getIqCalExt0CpldRegMap()->getAccessor()}},
      {RegisterMapCollection::kGroupTxDc,
       {c.getTxDcEndpoint()->getAccessor(), c.getIqOut0CpldRegMap()->getAccessor(), c.getIqCal0CpldRegMap()->getAccessor(),
        c.getIqCal0CpldRegMap()->lmk04828.getAccessor(), c.getIqCal0CpldRegMap()->max2871.getAccessor()}},
  };
}

// Every map of every group on its own read-request accessor (null: on the given accessor).
void expectGroups(RegisterMapCollection& c, Accessor* all) {
  for (const GroupMaps& g : groups(c)) {
    SCOPED_TRACE(g.group);
    // Looked up per group, so with a null argument a map that sits on another group's read-request
    // accessor fails, unless both groups share one.
    Accessor* expected = all != nullptr ? all : &c.getReadRequestAccessor(g.group);
    for (Accessor* accessor : g.accessors) EXPECT_EQ(accessor, expected);
  }
}

TEST_F(RegisterMapCollectionTest, AccessorsOfEachGroupAcrossSwitches) {
  RegisterMapCollection c = make(0x7713);
  expectGroups(c, nullptr);
  // These two maps belong to none of the groups and stay on the construction accessor from here
  // through the switch to fifo.
  EXPECT_EQ(c.getExtendedPrivateRegMap()->getAccessor(), &registers);
  EXPECT_EQ(c.getRoutingRegs()->getAccessor(), &registers);

  tStatus status;
  c.setRegisterAccessor(&fifo, status);
  expectGroups(c, &fifo);
  EXPECT_EQ(c.getExtendedPrivateRegMap()->getAccessor(), &registers);
  EXPECT_EQ(c.getRoutingRegs()->getAccessor(), &registers);
  // The module tree's own maps do not follow the switch: the lmk04828 reached through
  // getCoreBasebandEndpoint is on fifo by now, while the one in the tree is still on registers.
  EXPECT_EQ(c.getModuleTree().coreBaseband.lmk04828.getAccessor(), &registers);
  EXPECT_EQ(c.getModuleTree().txDc.getAccessor(), &registers);
  EXPECT_EQ(c.getAdcWindowSize(), 0x2000u);

  // The construction accessor brings the read-request accessors back, as the restore does.
  c.setRegisterAccessor(&registers, status);
  expectGroups(c, nullptr);
  // Moves the groups away again first; without this the restore would start from the state it is
  // meant to produce and the check after it would prove nothing.
  c.setRegisterAccessor(&fifo, status);
  c.restoreReadRequestAccessors();
  expectGroups(c, nullptr);
  // The same status went through all three setRegisterAccessor calls.
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(c.getAdcWindowSize(), 0x2000u);
}

TEST_F(RegisterMapCollectionTest, CalibrationCardsOnlyOnTheProductsVariant) {
  struct Case {
    uint32_t subsystem;
    bool cards;
  };
  // The last case has 0x7713 in its low 16 bits but expects no cards, so the whole 32-bit value
  // must decide, not a truncated one. An unknown value such as 0x1234 also gets none.
  const Case cases[] = {{0x7713, true}, {0x7717, true}, {0x7703, false}, {0x1234, false}, {0x17713, false}};
  for (const Case& c : cases) {
    // The trace prints the number in decimal, so 0x7713 shows up as 30483.
    SCOPED_TRACE(c.subsystem);
    RegisterMapCollection collection = make(c.subsystem);
    // A missing card is a null map, which callers must test for before use.
    EXPECT_EQ(collection.getIqCal0CpldRegMap() != nullptr, c.cards);
    EXPECT_EQ(collection.getIqCalExt0CpldRegMap() != nullptr, c.cards);
    EXPECT_NE(collection.getIqIn0CpldRegMap(), nullptr);
    EXPECT_NE(collection.getIqOut0CpldRegMap(), nullptr);
  }
}

// The maps' bases as the collection places them (bus addresses of the register window).
TEST_F(RegisterMapCollectionTest, Bases) {
  // The variant with calibration cards, since their maps are dereferenced below.
  RegisterMapCollection c = make(0x7713);
  EXPECT_EQ(c.getPrivateEndpoint()->regmapTrailer().base, 0x24000u);
  EXPECT_EQ(c.getCoreBasebandEndpoint()->regmapTrailer().base, 0x10000u);
  EXPECT_EQ(c.getRxDcEndpoint()->regmapTrailer().base, 0x1C000u);
  EXPECT_EQ(c.getTxDcEndpoint()->regmapTrailer().base, 0x20000u);
  EXPECT_EQ(c.getRxBasebandEndpoint()->regmapTrailer().base, 0x18000u);
  EXPECT_EQ(c.getTxBasebandEndpoint()->regmapTrailer().base, 0x14000u);
  // Shares the base of the receive baseband endpoint, while the windowed map of the same converter
  // has a base of its own, 0x2000 lower.
  EXPECT_EQ(c.getAd9695Rev2RegMap()->regmapTrailer().base, 0x18000u);
  EXPECT_EQ(c.getAd9695WindowedRegMap()->regmapTrailer().base, 0x16000u);
  EXPECT_EQ(c.getIqOut0CpldRegMap()->regmapTrailer().base, 0x20000u);
  EXPECT_EQ(c.getIqIn0CpldRegMap()->regmapTrailer().base, 0x1C000u);
  // Each calibration card lies 0x2000 above the base its endpoint shares with the IQ card: 0x20000
  // gives 0x22000 here, and 0x1C000 gives 0x1E000 below.
  EXPECT_EQ(c.getIqCal0CpldRegMap()->regmapTrailer().base, 0x22000u);
  EXPECT_EQ(c.getIqCalExt0CpldRegMap()->regmapTrailer().base, 0x1E000u);
  EXPECT_EQ(c.getExtendedPrivateRegMap()->regmapTrailer().base, 0x0u);
  EXPECT_EQ(c.getRoutingRegs()->regmapTrailer().base, 0x28000u);
}

// The registry by name: a collection enters its working maps when built (without the calibration
// cards on the variant that lacks them) and removes only its own before it goes; an entry that
// cannot be made leaves none of the collection's behind.
TEST_F(RegisterMapCollectionTest, RegistryEntries) {
  // Declared before the collections so that it is destroyed after them, as they take their entries
  // out of it when they go.
  armki::ARMDispatcher registry;
  const auto names = [&] {
    // One 64-byte slot per name plus a spare one, so the buffer is not empty even with no
    // registrations. Thirteen entries make 896 bytes, and the third name starts at byte 128.
    std::vector<char> slots(64 * registry.getNumberOfRegistrations() + 64, 0);
    tStatus status;
    registry.getRegistrationNames(slots.data(), slots.size(), status);
    std::vector<std::string> list;
    for (size_t i = 0; i < registry.getNumberOfRegistrations(); ++i) list.emplace_back(slots.data() + 64 * i);
    return list;
  };
  // Compared as a vector, so the order of registration counts as well as the names.
  const std::vector<std::string> all = {
      "CoreBasebandEndpoint", "RxBasebandEndpoint", "TxBasebandEndpoint",  "RxDcEndpoint",
      "TxDcEndpoint",         "PrivateEndpoint",    "Ad9695Rev2RegMap",    "IqOut0CpldRegMap",
      "IqIn0CpldRegMap",      "IqCal0CpldRegMap",   "IqCalExt0CpldRegMap", "ExtendedPrivateRegMap",
      "RoutingRegs"};
  {
    tStatus status;
    RegisterMapCollection first(&bar, &registers, 0x7713, status, &registry);
    EXPECT_TRUE(status.isClean());
    EXPECT_EQ(names(), all);
    {
      tStatus other;
      // This variant lacks the two calibration cards, so it adds 11 entries to the 13 already
      // there. Both collections enter the same names, which makes the lookup below ambiguous on
      // purpose.
      RegisterMapCollection second(&bar, &registers, 0x7703, other, &registry);
      EXPECT_EQ(registry.getNumberOfRegistrations(), 13u + 11u);
      arm::tRegMap* found = nullptr;
      tStatus lookup;
      registry.getRegistration("RoutingRegs", &found, lookup, nullptr);
      EXPECT_EQ(found, first.getRoutingRegs()) << "the older entry comes first";
    }
    EXPECT_EQ(names(), all) << "the second collection took only its own entries";
    arm::tRegMap* found = nullptr;
    tStatus lookup;
    // The entry was made under the plain name, and the lookup still finds it with a version suffix
    // attached.
    registry.getRegistration("IqIn0CpldRegMap_Ver3.0.0a17033017", &found, lookup, nullptr);
    EXPECT_EQ(found, first.getIqIn0CpldRegMap());
  }
  EXPECT_EQ(registry.getNumberOfRegistrations(), 0u);

  // Lets the fifth mutex creation fail, so that the constructor breaks off while it is entering
  // its maps.
  kalsim::faults::failNth(kalsim::FaultPoint::MutexCreation, 5);
  tStatus status;
  RegisterMapCollection failed(&bar, &registers, 0x7713, status, &registry);
  EXPECT_EQ(status.getCode(), -52000);
  // The failed collection is still alive here, so its entries were removed by the failing
  // constructor and not by the destructor.
  EXPECT_EQ(registry.getNumberOfRegistrations(), 0u);
}

} // namespace
