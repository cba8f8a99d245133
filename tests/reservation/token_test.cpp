// Tokens: the rule that hands out new ones, the two maps, and the two managers (the external one on
// the platform's idle tracker).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/status/status_codes.h"
#include "reservation_support.h"
#include "routing_reservation/reservation/token_managers.h"

namespace {

using nQXAPALS100::tStatus;
using restest::ReservationTest;
using rfkyoreserve::ReservationClientID;
using rfkyoreserve::ReservationPolicyID;
using rfkyoreserve_impl::ExternalTokenManager;
using rfkyoreserve_impl::TokenManager;
using rfkyoreserve_impl::TokenToStringBiMap;
namespace tracker = kalsim::idleTracker;

// Distinct codes, so that each test sees which role a failure had.
constexpr int32_t kInvalid = -1001;
constexpr int32_t kNotFound = -1002;
constexpr int32_t kDuplicate = -1003;
constexpr int32_t kExhausted = -1004;

// Each test here also inherits the driver heap check of ReservationTest. The maps and managers are
// locals of the test body, so they are gone before TearDown counts blocks, and an entry they
// failed to free fails the test even when its own checks pass.
class TokenTest : public ReservationTest {};

// ---- New tokens -------------------------------------------------------------------------------------

struct NewTokenCase {
  const char* name;
  std::vector<uint32_t> taken;
  uint32_t expected;
};

// Checks the two stages of getNewToken. While the largest bound token is below the type's maximum,
// the result is that token plus one, so {1, 2, 5} gives 6 and the gap at 3 stays open. Once
// 0xFFFFFFFF is bound there is nothing above it, and the lowest free value from 1 up is taken: {1,
// 2, 5, 0xFFFFFFFF} gives 3 and {7, 0xFFFFFFFF} gives 1.
TEST_F(TokenTest, NewTokensGrowPastTheLargestAndFillGapsOnlyAfterTheLastValue) {
  const NewTokenCase cases[] = {
      {"empty map", {}, 1},
      {"one above the largest, not the gap", {1, 2, 5}, 6},
      {"a single high token", {1000}, 1001},
      {"after 0xFFFFFFFF: the lowest gap", {1, 2, 5, 0xFFFFFFFF}, 3},
      {"after 0xFFFFFFFF: 1 when free", {7, 0xFFFFFFFF}, 1},
      {"after 0xFFFFFFFF: just below it", {1, 2, 3, 0xFFFFFFFF}, 4},
  };
  for (const NewTokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    TokenToStringBiMap<ReservationPolicyID> map(kInvalid, kNotFound, kDuplicate);
    tStatus status;
    for (uint32_t token : c.taken) map.insert(std::to_string(token).c_str(), ReservationPolicyID{token}, status);
    ASSERT_EQ(status.getCode(), 0);
    const ReservationPolicyID next = rfkyoreserve_impl::getNewToken(map, ReservationPolicyID{0}, kExhausted, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(next.value, c.expected);
  }
}

// A token space of 8 bits: once every value from 1 to 255 is taken there is none left.
TEST_F(TokenTest, AFullTokenSpaceSetsTheExhaustionCodeAndGivesZero) {
  using SmallToken = rfkyoreserve::Token<struct SmallTag, uint8_t>;
  TokenToStringBiMap<SmallToken> map(kInvalid, kNotFound, kDuplicate);
  tStatus status;
  // The counter has to be wider than the token: a uint8_t would wrap from 255 to 0, and the
  // condition token <= 255 would stay true for ever.
  for (uint32_t token = 1; token <= 255; ++token) {
    map.insert(std::to_string(token).c_str(), SmallToken{static_cast<uint8_t>(token)}, status);
  }
  ASSERT_EQ(status.getCode(), 0);
  SmallToken next = rfkyoreserve_impl::getNewToken(map, SmallToken{0}, kExhausted, status);
  EXPECT_EQ(next.value, 0);
  EXPECT_EQ(status.getCode(), kExhausted);

  tStatus again;
  // 255 stays bound, so the next token cannot come from above the largest; the search for a gap
  // has exactly one value to find, 7.
  map.erase(SmallToken{7}, again);
  next = rfkyoreserve_impl::getNewToken(map, SmallToken{0}, kExhausted, again);
  EXPECT_EQ(again.getCode(), 0);
  EXPECT_EQ(next.value, 7);
}

TEST_F(TokenTest, AReleasedTokenIsHandedOutAgainWhenItWasTheLargest) {
  TokenManager<ReservationPolicyID> manager(kInvalid, kNotFound, kDuplicate, kExhausted);
  tStatus status;
  // A new manager numbers from 1, so a to f get 1 to 6 in this order and the releases below can
  // name their tokens by number.
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) manager.createToken(name, status);
  manager.releaseToken(ReservationPolicyID{3}, status);
  manager.releaseToken(ReservationPolicyID{4}, status);
  // {1, 2, 5, 6}: releasing 6 and creating again gives 6, not 3.
  manager.releaseToken(ReservationPolicyID{6}, status);
  EXPECT_EQ(manager.createToken("g", status).value, 6u);
  EXPECT_EQ(manager.createToken("h", status).value, 7u);
  EXPECT_EQ(status.getCode(), 0);
}

// ---- TokenManager -----------------------------------------------------------------------------------

TEST_F(TokenTest, DescriptorsUpTo256CharactersAreAcceptedAndOthersRefused) {
  // Both strings have to live until the end of the test because the cases keep only their c_str()
  // pointers.
  const std::string longest(256, 'x');
  const std::string tooLong(257, 'y');
  struct Case {
    const char* name;
    const char* descriptor;
    int64_t code;
  };
  const Case cases[] = {
      {"256 characters", longest.c_str(), 0},
      {"empty", "", 0},
      {"257 characters", tooLong.c_str(), kInvalid},
      {"null", nullptr, kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TokenManager<ReservationPolicyID> manager(kInvalid, kNotFound, kDuplicate, kExhausted);
    tStatus status;
    const ReservationPolicyID id = manager.createToken(c.descriptor, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(id.value, c.code == 0 ? 1u : 0u);
    EXPECT_EQ(manager.map().empty(), c.code != 0);
    if (c.code == 0) {
      tStatus findStatus;
      EXPECT_EQ(manager.findToken(c.descriptor, findStatus).value, 1u);
      EXPECT_EQ(findStatus.getCode(), 0);
    }
  }
}

TEST_F(TokenTest, ADuplicateDescriptorIsRefusedAndTheFirstStaysIntact) {
  TokenManager<ReservationPolicyID> manager(kInvalid, kNotFound, kDuplicate, kExhausted);
  tStatus status;
  EXPECT_EQ(manager.createToken("QX-KWAL Exclusive Resource", status).value, 1u);
  tStatus second;
  EXPECT_EQ(manager.createToken("QX-KWAL Exclusive Resource", second).value, 0u);
  EXPECT_EQ(second.getCode(), kDuplicate);
  tStatus find;
  EXPECT_EQ(manager.findToken("QX-KWAL Exclusive Resource", find).value, 1u);
  qxhtl::String text;
  manager.findTokenDescriptor(ReservationPolicyID{1}, 256, text, find);
  EXPECT_STREQ(text.data(), "QX-KWAL Exclusive Resource");
  // The refused descriptor did not use up a token.
  EXPECT_EQ(manager.createToken("Reference Clock Source", find).value, 2u);
  EXPECT_EQ(find.getCode(), 0);
}

// "Reference Clock Source" is 22 characters long.
TEST_F(TokenTest, FindTokenDescriptorCopiesUpToTheCallersMaximum) {
  struct Case {
    const char* name;
    uint32_t token;
    // Counted in characters without the terminating zero: 22 is enough for the 22-character
    // descriptor, while 21 gives kInvalid and no shortened text.
    uint64_t maxLength;
    int64_t code;
    const char* text;
  };
  const Case cases[] = {
      {"maximum equal to the length", 1, 22, 0, "Reference Clock Source"},
      {"maximum one below", 1, 21, kInvalid, "unchanged"},
      {"unbound token", 9, 256, kNotFound, "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TokenManager<ReservationPolicyID> manager(kInvalid, kNotFound, kDuplicate, kExhausted);
    tStatus status;
    manager.createToken("Reference Clock Source", status);
    // The starting text shows whether a failed lookup touches the caller's string: it must still
    // read "unchanged" after kInvalid or kNotFound.
    qxhtl::String text("unchanged", status);
    manager.findTokenDescriptor(ReservationPolicyID{c.token}, c.maxLength, text, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_STREQ(text.data(), c.text);
  }
}

TEST_F(TokenTest, LookupsAndReleasesOfUnboundEntriesSetTheNotFoundCode) {
  TokenManager<ReservationPolicyID> manager(kInvalid, kNotFound, kDuplicate, kExhausted);
  tStatus status;
  manager.createToken("Generation Engine", status);
  struct Case {
    const char* name;
    void (*call)(TokenManager<ReservationPolicyID>&, tStatus&);
  };
  const Case cases[] = {
      {"findToken", [](TokenManager<ReservationPolicyID>& m, tStatus& s) { m.findToken("Acquisition Engine", s); }},
      {"release by token", [](TokenManager<ReservationPolicyID>& m, tStatus& s) { m.releaseToken(ReservationPolicyID{2}, s); }},
      {"release by descriptor", [](TokenManager<ReservationPolicyID>& m, tStatus& s) { m.releaseToken("Acquisition Engine", s); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tStatus callStatus;
    c.call(manager, callStatus);
    EXPECT_EQ(callStatus.getCode(), kNotFound);
  }
  // The one real entry must have survived the three failed calls, and releasing it by descriptor,
  // without its token, must empty the map.
  manager.releaseToken("Generation Engine", status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_TRUE(manager.map().empty());
}

TEST_F(TokenTest, TheTokenManagerDoesNotAttachGivenTokens) {
  TokenManager<ReservationPolicyID> manager(kInvalid, kNotFound, kDuplicate, kExhausted);
  tStatus status;
  // This manager hands out its own numbers, so a token chosen by the caller is turned down with
  // kStatusNotSupported and nothing is bound. The external manager below accepts the same call and
  // binds the identifier.
  manager.attachToken("Generation Engine", ReservationPolicyID{4}, status);
  EXPECT_EQ(status.getCode(), nQX9713K000::nQXAPAL000::kStatusNotSupported);
  EXPECT_TRUE(manager.map().empty());
}

TEST_F(TokenTest, BothIndexesOfTheTwoWayMapIterateInOrder) {
  TokenToStringBiMap<ReservationPolicyID> map(kInvalid, kNotFound, kDuplicate);
  tStatus status;
  // The entries go in as b1, c3, a2, an order that matches neither index. Sorted by descriptor
  // they read a, b, c; by token 1, 2, 3 they read b, a, c, and backwards c, a, b. An index that
  // kept insertion order would give bca and fail.
  map.insert("b", ReservationPolicyID{1}, status);
  map.insert("c", ReservationPolicyID{3}, status);
  map.insert("a", ReservationPolicyID{2}, status);
  std::string byDescriptor, byToken, reversed;
  for (auto it = map.descriptor_begin(); it != map.descriptor_end(); ++it) byDescriptor += it->descriptor.data();
  for (auto it = map.token_begin(); it != map.token_end(); ++it) byToken += it->descriptor.data();
  for (auto it = map.token_rbegin(); it != map.token_rend(); ++it) reversed += it->descriptor.data();
  EXPECT_EQ(byDescriptor, "abc");
  EXPECT_EQ(byToken, "bac");
  EXPECT_EQ(reversed, "cab");
}

// An insert that finds its token bound keeps the entry and gives its own node back.
TEST_F(TokenTest, InsertingABoundTokenKeepsTheEntryAndFreesTheNewNode) {
  TokenToStringBiMap<ReservationPolicyID> map(kInvalid, kNotFound, kDuplicate);
  tStatus status;
  map.insert("first", ReservationPolicyID{4}, status);
  // Counted after the first insert, so the comparison below covers only the second one: whatever
  // it allocated must be given back before it returns.
  const uint64_t blocks = kalsim::heap::outstandingBlocks();
  map.insert("second", ReservationPolicyID{4}, status);
  // A bound token is not an error at this level: the status stays at 0, so the caller cannot learn
  // from it that the entry was not added.
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), blocks);
  EXPECT_STREQ(map.findTokenIterator(ReservationPolicyID{4})->descriptor.data(), "first");
  EXPECT_TRUE(map.findDescriptorIterator("second") == map.descriptor_end());
}

TEST_F(TokenTest, AnAllocationFailureLeavesTheMapUnchanged) {
  for (uint64_t nth : {1, 2}) { // the node, then its copy of the descriptor
    SCOPED_TRACE(nth);
    TokenManager<ReservationPolicyID> manager(kInvalid, kNotFound, kDuplicate, kExhausted);
    // Armed after the manager is built, so the count starts with the allocations createToken
    // makes. With nth at 2 the node already exists when the copy fails, and the heap check in
    // TearDown shows that it was freed.
    kalsim::faults::failNth(kalsim::FaultPoint::Allocation, nth);
    tStatus status;
    EXPECT_EQ(manager.createToken("Generation Engine", status).value, 0u);
    EXPECT_EQ(status.getCode(), nQX9713K000::nQXAPAL000::kStatusMemoryFull);
    EXPECT_TRUE(manager.map().empty());
  }
}

// ---- ExternalTokenManager ---------------------------------------------------------------------------

class ExternalTokenTest : public TokenTest {};

TEST_F(ExternalTokenTest, ClientIDsAreTheTrackersIdentifiersAndMayShareADescriptor) {
  ExternalTokenManager<ReservationClientID> manager(kInvalid, kNotFound, kDuplicate, kExhausted);
  tStatus status;
  // The same descriptor twice is accepted here, unlike in TokenManager, which answers kDuplicate.
  // The tracker's identifiers tell the entries apart.
  const ReservationClientID a = manager.createToken("session", status);
  const ReservationClientID b = manager.createToken("session", status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(tracker::liveIds(), (std::vector<uint32_t>{a.value, b.value}));
  EXPECT_EQ(tracker::references(a.value), 1u);
  qxhtl::String text;
  manager.findTokenDescriptor(b, 7, text, status);
  EXPECT_STREQ(text.data(), "session");
  manager.releaseToken(a, status);
  manager.releaseToken(b, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_TRUE(manager.map().empty());
  EXPECT_TRUE(tracker::liveIds().empty());
}

TEST_F(ExternalTokenTest, AnAttachedIDKeepsItsFirstDescriptorAndGoesWithItsLastRelease) {
  ExternalTokenManager<ReservationClientID> manager(kInvalid, kNotFound, kDuplicate, kExhausted);
  tStatus status;
  const ReservationClientID id = manager.createToken("first", status);
  // Attaching an already bound identifier adds a hold instead of an entry: the tracker's count
  // goes from 1 to 2 and the descriptor passed here is dropped.
  manager.attachToken("second", id, status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(tracker::references(id.value), 2u);
  qxhtl::String text;
  manager.findTokenDescriptor(id, 256, text, status);
  EXPECT_STREQ(text.data(), "first");

  // The entry goes with the last hold. The first release takes the count from 2 to 1 and leaves
  // the entry bound; the second removes the entry and the tracker's identifier together, so a
  // create or attach needs one matching release.
  manager.releaseToken(id, status);
  EXPECT_EQ(tracker::references(id.value), 1u);
  EXPECT_FALSE(manager.map().empty());
  manager.releaseToken(id, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_TRUE(manager.map().empty());
  EXPECT_TRUE(tracker::liveIds().empty());
}

TEST_F(ExternalTokenTest, AttachingAnIdentifierMadeElsewhereBindsItAndTakesAReference) {
  ExternalTokenManager<ReservationClientID> manager(kInvalid, kNotFound, kDuplicate, kExhausted);
  tStatus status;
  const uint32_t elsewhere = rfCompositeIdleTracker_createIdleID(&status);
  manager.attachToken("shared", ReservationClientID{elsewhere}, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(tracker::references(elsewhere), 2u);
  manager.releaseToken(ReservationClientID{elsewhere}, status);
  // The map is empty although the tracker still counts 1. The entry's life follows the manager's
  // own holds, not the tracker's total, so the identifier stays live for its other holder.
  EXPECT_TRUE(manager.map().empty());
  EXPECT_EQ(tracker::references(elsewhere), 1u);
  rfCompositeIdleTracker_releaseIdleID(elsewhere, &status);
}

// The tracker refusing the reference leaves the map as it was: no new entry, no extra count.
TEST_F(ExternalTokenTest, AnAttachTheTrackerRefusesChangesNothing) {
  ExternalTokenManager<ReservationClientID> manager(kInvalid, kNotFound, kDuplicate, kExhausted);
  tStatus status;
  // 77 was not created by the tracker, so taking a reference fails there and its code, not one of
  // the manager's four, reaches the caller.
  manager.attachToken("stranger", ReservationClientID{77}, status);
  EXPECT_EQ(status.getCode(), tracker::kCodeUnknownId);
  EXPECT_TRUE(manager.map().empty());
}

TEST_F(ExternalTokenTest, ReleasingAnUnboundIDSetsNotFoundAndLeavesTheTrackerAlone) {
  ExternalTokenManager<ReservationClientID> manager(kInvalid, kNotFound, kDuplicate, kExhausted);
  tStatus status;
  const uint32_t elsewhere = rfCompositeIdleTracker_createIdleID(&status);
  // The identifier is live at the tracker but not bound in this manager. Passing the release on
  // would drop a reference that belongs to the test, so the manager must stop at kNotFound and
  // leave the count at 1.
  manager.releaseToken(ReservationClientID{elsewhere}, status);
  EXPECT_EQ(status.getCode(), kNotFound);
  EXPECT_EQ(tracker::references(elsewhere), 1u);
  tStatus cleanup;
  rfCompositeIdleTracker_releaseIdleID(elsewhere, &cleanup);
}

// Whatever step fails, a failed create leaves no entry, no live identifier and no heap block.
TEST_F(ExternalTokenTest, AFailedCreateLeavesNothingBehind) {
  const std::string tooLong(257, 'z');
  struct Case {
    const char* name;
    kalsim::FaultPoint fault; // Count: none
    const char* descriptor;
    int64_t code;
  };
  const Case cases[] = {
      {"the tracker cannot create", kalsim::FaultPoint::IdleIdCreation, "session", tracker::kCodeCreateFailed},
      {"invalid descriptor", kalsim::FaultPoint::Count, tooLong.c_str(), kInvalid},
      {"no memory for the entry", kalsim::FaultPoint::Allocation, "session",
       nQX9713K000::nQXAPAL000::kStatusMemoryFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kalsim::reset();
    ExternalTokenManager<ReservationClientID> manager(kInvalid, kNotFound, kDuplicate, kExhausted);
    // Armed once the manager exists, so the fault falls in createToken. Where the entry cannot be
    // allocated, an identifier taken from the tracker must have been released again for the check
    // on liveIds to hold.
    if (c.fault != kalsim::FaultPoint::Count) kalsim::faults::failNth(c.fault, 1);
    tStatus status;
    EXPECT_EQ(manager.createToken(c.descriptor, status).value, 0u);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_TRUE(manager.map().empty());
    EXPECT_TRUE(tracker::liveIds().empty());
  }
}

} // namespace
