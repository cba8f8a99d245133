// The registry of register maps by name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kalsim/kalsim.h"
#include "register_access/registry.h"
#include "regmaps/BasicRegMap.h"
#include "regmaps/IfwRegMap.h"
#include "support/platform_fixture.h"
#include "support/recording_accessor.h"

namespace {

using nQXAPALS100::tStatus;
using nQX9713K000::nQXAPAL000::tEventDescriptor;
using qxregitools::tLock;

constexpr int64_t kNullName = -240031;
constexpr int64_t kNotRegistered = -240024;
constexpr int64_t kVersionRequired = -240023;
constexpr int64_t kNoVersions = -240022;
constexpr int64_t kTooOld = -240000;
// The one positive code is a warning: a request newer than the map still gets the map and its
// lock, while the negative codes give no map.
constexpr int64_t kNewer = 240000;
constexpr int64_t kMalformed = -240008;

// Each test gets its own registry and two maps, one with versions and one without. The maps are
// members of the fixture, so they outlive the registry that TearDown deletes and that points to
// them.
class Registry : public qxtest::PlatformTest {
protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // Counted after the platform is up and before the registry exists, so TearDown can demand
    // exactly this number again.
    baseline = kalsim::heap::outstandingBlocks();
    registry = new armki::ARMDispatcher();
  }
  void TearDown() override {
    // The registry has to go before the count is compared, since the entries a test leaves in it
    // still hold blocks.
    delete registry;
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), baseline);  // registrations and names all freed
    PlatformTest::TearDown();
  }
  void add(const char* name, arm::tRegMap& map) {
    tStatus status;
    registry->add(name, map, status);
    // The assertion leaves this helper but not the calling test, which carries on after a failed
    // add.
    ASSERT_EQ(status.getCode(), 0) << name;
  }
  // Looks a name up; the code, and the map found.
  int64_t lookup(const char* name, arm::tRegMap** found = nullptr) {
    tStatus status;
    // Starts as a non-null pointer that is never followed, so a null afterwards proves that the
    // failed request cleared it.
    arm::tRegMap* map = reinterpret_cast<arm::tRegMap*>(0x1);
    tLock* lock = nullptr;
    registry->getRegistration(name, &map, status, &lock);
    if (found != nullptr) *found = map;
    // Warnings count as not fatal, so a request for a newer version is held to the same rule as a
    // plain success.
    if (status.isNotFatal()) {
      EXPECT_NE(map, nullptr);
      EXPECT_NE(lock, nullptr);
    } else {
      EXPECT_EQ(map, nullptr);
    }
    return status.getCode();
  }
  std::string list() {
    // The reported size includes the terminator, so the buffer has at least one byte even for an
    // empty registry.
    std::vector<char> buffer(registry->getSizeOfRegistrationList());
    tStatus status;
    registry->getRegistrationList(buffer.data(), buffer.size(), status);
    EXPECT_EQ(status.getCode(), 0);
    return buffer.data();
  }

  qxtest::RecordingAccessor bus;
  qxtest::RecordingTarget target;
  nBasicRegMap::tBasicRegMap versioned{&bus, 0, 0, 0xFFFFFFFF};  // "1.0.0a20081713", oldest "1.0.0a14070816"
  nIfwRegMap::tIfwRegMap plain{&target, 0, 0, 0xFFFFFFFF};        // no versions
  armki::ARMDispatcher* registry = nullptr;
  uint64_t baseline = 0;
};

// A versioned map accepts requests from its oldest compatible version up to its own, both ends
// included. Build 10000000 lies below the oldest build 14070816 and fails, while 2.0.0a0 lies
// above and gives a warning. Names must match in full and in case.
TEST_F(Registry, VersionRequests) {
  add("MyMap", versioned);
  add("Plain", plain);
  struct Case {
    const char* name;
    int64_t code;
  } cases[] = {
      {"MyMap", kVersionRequired},
      {"MyMap_Ver1.0.0a20081713", 0},
      {"MyMap_Ver1.0.0a14070816", 0},
      {"MyMap_Ver1.0.0a10000000", kTooOld},
      {"MyMap_Ver2.0.0a0", kNewer},
      {"MyMap_Ver1.0.0x5", kMalformed},
      {"MyMap_Vernonsense", kMalformed},
      {"Plain", 0},
      {"Plain_Ver1.0.0d0", kNoVersions},
      {"plain", kNotRegistered},
      {"Plai", kNotRegistered},
      {"", kNotRegistered},
  };
  for (const Case& c : cases) {
    arm::tRegMap* found = nullptr;
    EXPECT_EQ(lookup(c.name, &found), c.code) << c.name;
    if (c.code >= 0) {
      // The cast gives both branches of the conditional a common pointer type, as the two maps are
      // of different classes.
      EXPECT_EQ(found, c.name[0] == 'M' ? static_cast<arm::tRegMap*>(&versioned) : &plain) << c.name;
    }
  }
  tStatus status;
  EXPECT_EQ(registry->getNumberOfRegistrations(), 2u);
  qxregitools::RegistrationWrapper<arm::tRegMap>* registration = nullptr;
  // The qualified call reaches the base overload that hands out the registration wrapper instead
  // of the map. It also shows that a caller may pass null for the lock.
  registry->qxregitools::DispatcherBase<qxregitools::RegistrationWrapper<arm::tRegMap>>::getRegistration(
      "MyMap_Ver1.0.0a20081713", &registration, status, nullptr);
  ASSERT_NE(registration, nullptr);
  EXPECT_TRUE(registration->getSupportsVersioning());
  EXPECT_EQ(registration->getVersion().build(), 20081713u);
  EXPECT_EQ(registration->getOldestCompatibleVersion().build(), 14070816u);
  EXPECT_EQ(registration->getMap(), &versioned);
}

// Adding stores the name as given, but a lookup cuts it at the first separator. Such a name can be
// registered without an error and then never be found by it.
TEST_F(Registry, TheFirstVersionSeparatorSplitsTheName) {
  add("A_VerB", plain);
  EXPECT_EQ(lookup("A_VerB"), kMalformed);  // "B" is no version, so the map cannot be found
  add("Ctrl_Ver", plain);
  EXPECT_EQ(lookup("Ctrl_Ver"), kNotRegistered);  // "Ctrl" with the none version
}

// Duplicate names are accepted, and both lookup and removal take the entry that was added first.
TEST_F(Registry, SameNameTwice) {
  add("dup", plain);
  add("dup", versioned);
  EXPECT_EQ(registry->getNumberOfRegistrations(), 2u);
  arm::tRegMap* found = nullptr;
  EXPECT_EQ(lookup("dup", &found), 0);
  EXPECT_EQ(found, &plain);
  tStatus status;
  // Removal returns null even when it succeeds, so the status is the way to tell success from
  // failure.
  EXPECT_EQ(registry->remove("dup", status), nullptr);
  EXPECT_EQ(status.getCode(), 0);
  // With the plain map gone, the name now leads to the versioned one, and the request has to carry
  // a version. The removal below needs none.
  EXPECT_EQ(lookup("dup_Ver1.0.0a20081713", &found), 0);
  EXPECT_EQ(found, &versioned);
  registry->remove("dup");
  EXPECT_EQ(registry->getNumberOfRegistrations(), 0u);
  tStatus absent;
  registry->remove("dup", absent);
  EXPECT_EQ(absent.getCode(), kNotRegistered);
  tStatus null;
  registry->remove(nullptr, null);
  EXPECT_EQ(null.getCode(), kNullName);
  tStatus nullAdd;
  registry->add(nullptr, plain, nullAdd);
  EXPECT_EQ(nullAdd.getCode(), kNullName);
  EXPECT_EQ(registry->getNumberOfRegistrations(), 0u);
}

TEST_F(Registry, Lists) {
  EXPECT_EQ(registry->getSizeOfRegistrationList(), 1u);
  EXPECT_EQ(list(), "");
  EXPECT_EQ(lookup("anything"), kNotRegistered);
  add("a", plain);
  add("bc", versioned);
  // One character, a tab, two characters and the terminator make 5 bytes.
  EXPECT_EQ(registry->getSizeOfRegistrationList(), 5u);
  EXPECT_EQ(list(), "a\tbc");

  // The names call uses fixed slots of 64 bytes, one for each registration in the order they were
  // added. Filling them with x first shows that the terminators are really written.
  char slots[2 * 64];
  std::memset(slots, 'x', sizeof slots);
  tStatus status;
  registry->getRegistrationNames(slots, sizeof slots, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_STREQ(slots, "a");
  EXPECT_STREQ(slots + 64, "bc");

  // Buffers come with their size and are filled only within it.
  char small[4];
  std::memset(small, 'x', sizeof small);
  tStatus tooSmall;
  // The list needs 5 bytes and the buffer has 4. The refusal must leave the buffer untouched, not
  // deliver a shortened list.
  registry->getRegistrationList(small, sizeof small, tooSmall);
  EXPECT_EQ(tooSmall.getCode(), -52019);
  EXPECT_EQ(small[0], 'x');
  tStatus slotsTooSmall;
  // Two slots need 128 bytes, so 127 is the largest size that must still be refused.
  registry->getRegistrationNames(slots, 127, slotsTooSmall);
  EXPECT_EQ(slotsTooSmall.getCode(), -52019);
  tStatus null;
  registry->getRegistrationNames(nullptr, 1000, null);
  EXPECT_EQ(null.getCode(), kNullName);

  // A name of 64 characters or more is cut and still terminated.
  const std::string longName(70, 'n');
  add(longName.c_str(), plain);
  char three[3 * 64];
  tStatus longStatus;
  registry->getRegistrationNames(three, sizeof three, longStatus);
  // The third slot starts at 2 * 64 = 128 and holds 63 characters and the terminator.
  EXPECT_EQ(std::string(three + 128), std::string(63, 'n'));
}

// Fails the first, second and third allocation of an add in turn. If an add needs fewer, the fault
// never strikes and the add succeeds, which is why the checks are conditional.
TEST_F(Registry, AddUndoesEverythingWhenMemoryRunsOut) {
  for (uint64_t nth = 1; nth <= 3; ++nth) {
    // Built before the fault is armed, so that the failure strikes the add, and destroyed at the
    // end of each round.
    armki::ARMDispatcher local;
    kalsim::faults::failNth(kalsim::FaultPoint::Allocation, nth);
    tStatus status;
    local.add("map", plain, status);
    kalsim::faults::clearAll();
    if (status.getCode() != 0) {
      EXPECT_EQ(status.getCode(), -52000) << nth;
      EXPECT_EQ(local.getNumberOfRegistrations(), 0u) << nth;
    }
  }
  // The fixture's registry is alive here, so this also relies on an empty registry holding no
  // counted blocks.
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), baseline);
  // A malformed version string fails the add and leaves nothing behind.
  struct BadVersions : nIfwRegMap::tIfwRegMap {
    using tIfwRegMap::tIfwRegMap;
    // Two numbers alone do not make a version: the form used here has three, then a letter and a
    // build, as in 1.0.0a20081713.
    const char* getVersion() const override { return "1.2"; }
  } bad{&target, 0, 0, 0xFFFFFFFF};
  tStatus status;
  registry->add("bad", bad, status);
  EXPECT_EQ(status.getCode(), kMalformed);
  EXPECT_EQ(registry->getNumberOfRegistrations(), 0u);
}

TEST_F(Registry, AGrowthThatRunsOutOfMemoryKeepsTheEntries) {
  // Eight entries fill the first storage; the ninth add moves every name to larger storage.
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) names.push_back("map" + std::to_string(i));
  for (const std::string& name : names) add(name.c_str(), plain);
  bool added = false;
  // Each round fails a later allocation of the same add, until the fault lies beyond the last one
  // and the add succeeds. This visits each point at which the growth can break off.
  for (uint64_t nth = 1; !added; ++nth) {
    // Stops the loop if the add never succeeds.
    ASSERT_LE(nth, 20u);
    kalsim::faults::failNth(kalsim::FaultPoint::Allocation, nth);
    tStatus status;
    registry->add("ninth", versioned, status);
    // Disarmed before the lookups below, so that a fault the add did not use cannot make them
    // fail.
    kalsim::faults::clearAll();
    added = status.getCode() == 0;
    if (!added) {
      EXPECT_EQ(status.getCode(), -52000) << nth;
      EXPECT_EQ(registry->getNumberOfRegistrations(), 8u) << nth;
      EXPECT_EQ(lookup("ninth"), kNotRegistered) << nth;
    }
    // Runs after the successful round too, so it checks the entries both when the move was
    // abandoned and when it was completed.
    for (const std::string& name : names) EXPECT_EQ(lookup(name.c_str()), 0) << name << " after " << nth;
  }
  names.push_back("ninth");
  std::string expected;
  for (const std::string& name : names) expected += (expected.empty() ? "" : "\t") + name;
  // The list follows the order of adding, so the move to larger storage must not reorder the
  // entries.
  EXPECT_EQ(list(), expected);
}

TEST_F(Registry, NamesFromCallerMemory) {
  add("MyMap", versioned);
  const tEventDescriptor request;
  const char text[] = "MyMap_Ver1.0.0a20081713trailing";
  arm::tRegMap* found = nullptr;
  tLock* lock = nullptr;
  tStatus status;
  // The count 23 is 5 for MyMap, 4 for the separator and 14 for the version. Reading past it would
  // pick up the trailing text and spoil the version.
  registry->getRegistration(request, const_cast<char*>(text), 23, &found, status, &lock);  // no terminator sent
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(found, &versioned);
  ASSERT_NE(lock, nullptr);
  // acquire returns the nesting depth, and the lock has no owner again once the releases match the
  // acquisitions.
  EXPECT_EQ(lock->acquire(), 1u);
  EXPECT_EQ(lock->acquire(), 2u);  // recursive
  lock->release();
  lock->release();
  EXPECT_EQ(lock->getOwner(), nullptr);

  struct Case {
    const char* what;
    void* address;
    unsigned long size;
    int64_t code;
  } cases[] = {
      {"no address", nullptr, 5, kNullName},
      {"a count of all ones", const_cast<char*>(text), ~0ul, kNullName},
      {"huge", const_cast<char*>(text), 1ul << 40, -52005},
  };
  for (const Case& c : cases) {
    // The size of the last heap request serves as a witness: if it is unchanged after the refusal,
    // the oversized count never reached the allocator.
    const uint64_t requests = kalsim::heap::lastRequestSize();
    tStatus caseStatus;
    registry->getRegistration(request, c.address, c.size, &found, caseStatus, &lock);
    EXPECT_EQ(caseStatus.getCode(), c.code) << c.what;
    if (c.code == -52005) {
      EXPECT_EQ(kalsim::heap::lastRequestSize(), requests) << c.what;  // nothing allocated
    }
  }

  kalsim::faults::failNth(kalsim::FaultPoint::CopyFromCaller, 1);
  tStatus copyFailed;
  // Set to a non-null pointer again, because a failed copy must clear the result just as a failed
  // lookup does.
  found = reinterpret_cast<arm::tRegMap*>(0x1);
  registry->getRegistration(request, const_cast<char*>(text), 23, &found, copyFailed, &lock);
  // The exact code comes from the platform, so the test asks just for an error.
  EXPECT_LT(copyFailed.getCode(), 0);
  EXPECT_EQ(found, nullptr);
  kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 1);
  tStatus noMemory;
  registry->getRegistration(request, const_cast<char*>(text), 23, &found, noMemory, &lock);
  EXPECT_EQ(noMemory.getCode(), -52000);
}

// A name in a caller's buffer is copied whole and ends at its first zero byte, however long the
// buffer: a zero-padded fixed-size buffer finds its map, a long name that is not registered is not
// found, and only a count above what a request copies is refused (before allocating).
TEST_F(Registry, NamesInPaddedBuffers) {
  add("RoutingRegs", plain);
  add("MyMap", versioned);
  const tEventDescriptor request;
  // One byte larger than the longest accepted count of 4096, so that the 4097 case is refused for
  // its size and still describes real memory.
  std::vector<char> page(4097, '\0');
  // Copies the 11 characters without a terminator; the zero fill supplies it for the longer
  // counts.
  std::memcpy(page.data(), "RoutingRegs", 11);
  // Far longer than a 64-byte name slot, yet it must come back as not registered and not as too
  // long.
  const std::string unregistered(300, 'R');
  std::vector<char> versionedPadded(256, '\0');
  std::memcpy(versionedPadded.data(), "MyMap_Ver1.0.0a20081713", 23);
  struct Case {
    const char* what;
    const char* name;
    unsigned long size;
    int64_t code;
    arm::tRegMap* map;
  } cases[] = {
      {"the name alone", page.data(), 11, 0, &plain},
      {"with its zero", page.data(), 12, 0, &plain},
      {"in a 64-byte zero-filled buffer", page.data(), 64, 0, &plain},
      {"in a 256-byte zero-filled buffer", page.data(), 256, 0, &plain},
      {"in a page", page.data(), 4096, 0, &plain},
      {"with a version in a 256-byte buffer", versionedPadded.data(), 256, 0, &versioned},
      {"an unregistered 300-character name", unregistered.data(), 300, kNotRegistered, nullptr},
      {"past what a request copies", page.data(), 4097, -52005, nullptr},
  };
  for (const Case& c : cases) {
    const uint64_t requests = kalsim::heap::lastRequestSize();
    arm::tRegMap* found = reinterpret_cast<arm::tRegMap*>(0x1);
    tLock* lock = nullptr;
    tStatus status;
    registry->getRegistration(request, const_cast<char*>(c.name), c.size, &found, status, &lock);
    EXPECT_EQ(status.getCode(), c.code) << c.what;
    EXPECT_EQ(found, c.map) << c.what;
    if (c.code == -52005) {
      EXPECT_EQ(kalsim::heap::lastRequestSize(), requests) << c.what;  // nothing allocated
    }
  }
}

// The map is found by name first, then asked for its format, and the result is copied out after
// both buffer sizes have been checked. The sizes are in bytes: two fields need 2 bytes of types
// and 16 bytes of masks.
TEST_F(Registry, RegisterFormatIntoCallerMemory) {
  add("Basic", versioned);
  add("Plain", plain);
  const tEventDescriptor request;
  char name[] = "Plain";
  uint8_t types[8];
  uint64_t masks[8];
  // The fill pattern shows that nothing is written past the two entries reported in the count.
  std::memset(types, 0xEE, sizeof types);
  std::memset(masks, 0xEE, sizeof masks);
  unsigned int count = 0;
  tStatus status;
  registry->getRegisterFormat(request, name, 5, 0x14, count, types, sizeof types, masks, sizeof masks, status);
  EXPECT_EQ(status.getCode(), 0);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(types[0], arm::kFieldTypeQuad);
  EXPECT_EQ(types[1], arm::kFieldTypeLong);
  EXPECT_EQ(types[2], 0xEE);
  EXPECT_EQ(masks[0], 0xFFFFFFFFFFull);
  EXPECT_EQ(masks[1], 0xFFFFFF0000000000ull);
  EXPECT_EQ(masks[2], 0xEEEEEEEEEEEEEEEEull);
  EXPECT_EQ(plain.regmapTrailer().accessor, &target);

  // Too small for the fields: nothing is written.
  uint8_t oneType = 0xEE;
  tStatus small;
  registry->getRegisterFormat(request, name, 5, 0x14, count, &oneType, 1, masks, sizeof masks, small);
  EXPECT_EQ(small.getCode(), -52019);
  EXPECT_EQ(oneType, 0xEE);
  tStatus smallMasks;
  // One byte short of the two 8-byte masks. The type buffer is large enough, so each buffer must
  // be checked separately.
  registry->getRegisterFormat(request, name, 5, 0x14, count, types, sizeof types, masks, 15, smallMasks);
  EXPECT_EQ(smallMasks.getCode(), -52019);

  // A key the map does not define.
  tStatus undefined;
  // The map has no register at index 4, and the count left at 2 by the earlier call must drop to
  // 0.
  registry->getRegisterFormat(request, name, 5, 0x4, count, types, sizeof types, masks, sizeof masks, undefined);
  EXPECT_EQ(undefined.getCode(), -52002);
  EXPECT_EQ(count, 0u);

  // The map is looked up by name and version like every other request.
  char basic[] = "Basic";
  tStatus noVersion;
  // The name is valid but carries no version, so the request fails in the lookup, before the
  // register identifier matters.
  registry->getRegisterFormat(request, basic, 5, 0x0, count, types, sizeof types, masks, sizeof masks, noVersion);
  EXPECT_EQ(noVersion.getCode(), kVersionRequired);

  // A failed copy to the caller reports the kernel layer's code.
  kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1);
  tStatus copyFailed;
  registry->getRegisterFormat(request, name, 5, 0x14, count, types, sizeof types, masks, sizeof masks, copyFailed);
  EXPECT_LT(copyFailed.getCode(), 0);
}

TEST_F(Registry, DestructionDeletesEveryRegistrationButNoMap) {
  armki::ARMDispatcher* local = new armki::ARMDispatcher();
  // One status serves all three adds, so the single check after them covers each one.
  tStatus status;
  local->add("a\tb", plain, status);  // a tab in a name does not hide it from destruction
  local->add("a", versioned, status);
  local->add("a", plain, status);
  EXPECT_EQ(status.getCode(), 0);
  // Makes sure that the registrations really hold memory, without which the comparison after the
  // delete would prove nothing.
  EXPECT_GT(kalsim::heap::outstandingBlocks(), baseline);
  delete local;
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), baseline);
  EXPECT_STREQ(plain.getVersion(), "");  // the maps live on
}

} // namespace
