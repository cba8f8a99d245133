// The reservation family as requests to the device on the simulated board: the session's client,
// token and descriptor lookups, all-or-nothing reservation between two sessions, the cached list.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "kalsim/kalsim.h"
#include "session_families/device_rig.h"
#include "session_families/reservation_policy.h"

namespace {

namespace ops = nQX9713K000::nRequests;
using tStatus = nQXAPALS100::tStatus;

constexpr int32_t kManagerFailure = qxtest::kReservationManagerFailure;
constexpr int32_t kHeldByOther = qxtest::kReservationHeldByOther;
using Policy = qxtest::RegisteredPolicy;

class ReservationRequests : public qxtest::SessionDeviceTest {
protected:
  void SetUp() override {
    SessionDeviceTest::SetUp();
    ASSERT_EQ(first.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(second.open("qx9713k_qx9713k"), 0);
  }
  void TearDown() override {
    first.close();
    second.close();
    SessionDeviceTest::TearDown();
  }

  int32_t bindClient(kalsim::user::File& file, const std::string& text) {
    return send<ops::reservation_setDescriptor>(
        file, {qxtest::callerAddress(text.data()), static_cast<uint32_t>(text.size()), 0});
  }

  // Reserves the policies for the file's session; results are left in the given words.
  int32_t reserve(kalsim::user::File& file, const std::vector<uint32_t>& policies, uint32_t* results,
                  ops::reservation_reserve::Response& response) {
    return send<ops::reservation_reserve>(file, {static_cast<uint32_t>(policies.size()),
                                                 qxtest::callerAddress(policies.data()),
                                                 qxtest::callerAddress(results), {}, 0},
                                          response);
  }

  // The request sent with its answer lost; the call's code (not 0 when the answer was lost).
  template <class Op>
  int32_t lose(kalsim::user::File& file, typename Op::Request request) {
    typename Op::Response response{};
    kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1);
    const int32_t call = file.request(Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize);
    kalsim::faults::clearAll();
    return call;
  }

  kalsim::user::File first;
  kalsim::user::File second;
};

TEST_F(ReservationRequests, WithoutAClientEveryOperationButTheSettersAnswersNotInitialised) {
  uint32_t words[4] = {};
  char text[8] = "x";
  const uint64_t address = qxtest::callerAddress(words);
  const uint64_t textAddress = qxtest::callerAddress(text);
  struct Case {
    const char* name;
    int32_t status;
  };
  const Case cases[] = {
      {"policy descriptor", send<ops::reservation_findReservationPolicyIDDescriptor>(first, {1, textAddress, 8, 0})},
      {"client descriptor", send<ops::reservation_findReservationClientIDDescriptor>(first, {1, textAddress, 8, 0})},
      {"policy of a text", send<ops::reservation_findReservationPolicyID>(first, {textAddress, 1, 0, 0})},
      {"activity of a text", send<ops::reservation_findDeviceActivityContextID>(first, {textAddress, 1, 0, 0})},
      {"client ID", send<ops::reservation_getReservationClientID>(first, {0, 0})},
      {"number of children", send<ops::reservation_getNumOfReservableChildIDs>(first, {1, 0, 0})},
      {"children", send<ops::reservation_findReservableChildIDs>(first, {1, 4, address, 0})},
      {"reserve", send<ops::reservation_reserve>(first, {1, address, address + 8, {}, 0})},
      {"release", send<ops::reservation_release>(first, {1, address, 0})},
      {"defer", send<ops::reservation_deferReleaseUntilIdle>(first, {1, 1, address, 0})},
      {"set the cache", send<ops::reservation_setReservationCache>(first, {1, address, 0})},
      {"reserve the cache", send<ops::reservation_reserveCache>(first, {0})},
      {"release the cache", send<ops::reservation_releaseCache>(first, {0})},
      {"defer the cache", send<ops::reservation_deferReleaseCacheUntilIdle>(first, {1, 0})},
      {"list mode", send<ops::reservation_setIsListModeActive>(first, {1, 0})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, -52010) << c.name;
  EXPECT_EQ(words[0], 0u);
}

// The device provides no client for a named client ID, and the session records none: its client ID
// stays 0, which the basecard requests pass on.
TEST_F(ReservationRequests, AClientIdNamedByTheCallerIsRefusedAndNotRecorded) {
  const std::string text = "spoofing session";
  EXPECT_EQ(send<ops::reservation_setDescriptorAndClientID>(
                first, {qxtest::callerAddress(text.data()), static_cast<uint32_t>(text.size()), 7, 0}),
            -52002);
  EXPECT_EQ(sessionOf(first).reservationClientID, 0u);
  EXPECT_EQ(sessionOf(first).reservationDescriptor, nullptr);
  EXPECT_EQ(send<ops::reservation_releaseCache>(first, {0}), -52010);
}

TEST_F(ReservationRequests, ASecondBindIsRefusedAndKeepsTheFirstClient) {
  ASSERT_EQ(bindClient(first, "first session"), 0);
  const uint32_t clientId = sessionOf(first).reservationClientID;
  EXPECT_NE(clientId, 0u);
  ops::reservation_getReservationClientID::Response answer;
  EXPECT_EQ(send<ops::reservation_getReservationClientID>(first, {0, 0}, answer), 0);
  EXPECT_EQ(answer.clientId, clientId);

  EXPECT_EQ(bindClient(first, "again"), -52031);
  const std::string text = "again";
  EXPECT_EQ(send<ops::reservation_setDescriptorAndClientID>(
                first, {qxtest::callerAddress(text.data()), static_cast<uint32_t>(text.size()), 9, 0}),
            -52031);
  EXPECT_EQ(sessionOf(first).reservationClientID, clientId);
  EXPECT_EQ(send<ops::reservation_getReservationClientID>(first, {0, 0}, answer), 0);
  EXPECT_EQ(answer.clientId, clientId);

  // The client's own descriptor, looked up by its ID.
  std::array<char, 16> buffer{};
  ops::reservation_findReservationClientIDDescriptor::Response described;
  EXPECT_EQ(send<ops::reservation_findReservationClientIDDescriptor>(
                first, {clientId, qxtest::callerAddress(buffer.data()), 16, 0}, described),
            0);
  EXPECT_EQ(std::string(buffer.data(), described.length), "first session");
}

TEST_F(ReservationRequests, DescriptorLookupFitsExactlyOrWritesNothing) {
  Policy policy(*device, "Policy Alpha");
  ASSERT_EQ(policy.status.getCode(), 0);
  ASSERT_EQ(bindClient(first, "looker"), 0);
  struct Case {
    const char* name;
    uint32_t size;
    int32_t status;
    uint32_t length;
    std::string written;
  };
  const Case cases[] = {
      {"exactly the text's length", 12, 0, 12, "Policy Alpha~~~~"},
      {"room to spare", 16, 0, 12, "Policy Alpha~~~~"},
      {"one byte short", 11, kManagerFailure, 0, "~~~~~~~~~~~~~~~~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<char, 16> buffer;
    buffer.fill('~');
    ops::reservation_findReservationPolicyIDDescriptor::Response response;
    EXPECT_EQ(send<ops::reservation_findReservationPolicyIDDescriptor>(
                  first, {policy.id, qxtest::callerAddress(buffer.data()), c.size, 0}, response),
              c.status);
    EXPECT_EQ(response.length, c.length);
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), c.written);
  }

  // And back from the text to the token; an unknown text gives the invalid token.
  const std::string known = "Policy Alpha";
  const std::string unknown = "Policy Omega";
  ops::reservation_findReservationPolicyID::Response token;
  EXPECT_EQ(send<ops::reservation_findReservationPolicyID>(
                first, {qxtest::callerAddress(known.data()), 12, 77, 0}, token),
            0);
  EXPECT_EQ(token.policyId, policy.id);
  EXPECT_EQ(send<ops::reservation_findReservationPolicyID>(
                first, {qxtest::callerAddress(unknown.data()), 12, 77, 0}, token),
            kManagerFailure);
  EXPECT_EQ(token.policyId, 0u);
  // An error sent by the caller comes back with the initial field.
  EXPECT_EQ(send<ops::reservation_findReservationPolicyID>(
                first, {qxtest::callerAddress(known.data()), 12, 77, -5}, token),
            -5);
  EXPECT_EQ(token.policyId, 77u);
}

TEST_F(ReservationRequests, AReservationThatMeetsAnotherHolderUndoesItselfAndWritesNoResults) {
  Policy a(*device, "Policy A"), b(*device, "Policy B"), c(*device, "Policy C");
  ASSERT_EQ(bindClient(first, "first"), 0);
  ASSERT_EQ(bindClient(second, "second"), 0);
  const uint32_t secondClient = sessionOf(second).reservationClientID;

  uint32_t results[3] = {0xAAAAAAAAu, 0xAAAAAAAAu, 0xAAAAAAAAu};
  ops::reservation_reserve::Response response;
  ASSERT_EQ(reserve(second, {b.id}, results, response), 0);
  EXPECT_EQ(results[0], 0u);

  results[0] = 0xAAAAAAAAu;
  EXPECT_EQ(reserve(first, {a.id, b.id, c.id}, results, response), kHeldByOther);
  EXPECT_EQ(response.errorInfo.policyId, b.id);
  EXPECT_EQ(response.errorInfo.holderId, secondClient);
  for (uint32_t word : results) EXPECT_EQ(word, 0xAAAAAAAAu);

  // A went back: the second session reserves it at once; C was never taken.
  EXPECT_EQ(reserve(second, {a.id, c.id}, results, response), 0);
  EXPECT_EQ(results[0], 0u);
  EXPECT_EQ(results[1], 0u);
  EXPECT_EQ(results[2], 0xAAAAAAAAu);

  // Released, the first session gets all three.
  const std::vector<uint32_t> all = {a.id, b.id, c.id};
  EXPECT_EQ(send<ops::reservation_release>(second, {3, qxtest::callerAddress(all.data()), 0}), 0);
  EXPECT_EQ(reserve(first, all, results, response), 0);
}

// Result words that cannot reach the caller leave it holding nothing it was not told of: the request
// gives back what it reserved, and only that (what the session held before stays held). Through a
// user file the copies to the caller are the result words, the response, the byte count.
TEST_F(ReservationRequests, AReservationWhoseResultsCannotBeWrittenGivesBackWhatItTook) {
  Policy a(*device, "Policy A"), b(*device, "Policy B");
  ASSERT_EQ(bindClient(first, "first"), 0);
  ASSERT_EQ(bindClient(second, "second"), 0);
  uint32_t results[2] = {};
  ops::reservation_reserve::Response response;
  ASSERT_EQ(reserve(first, {a.id}, results, response), 0);

  kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1);
  EXPECT_EQ(reserve(first, {a.id, b.id}, results, response), -52008);
  EXPECT_EQ(b.policy.getReservationCount(), 0u);
  EXPECT_EQ(a.policy.getReservationCount(), 1u);
  // It never programmed B: reserving B again, it is told to, not that B is as it left it.
  ASSERT_EQ(reserve(first, {b.id}, results, response), 0);
  EXPECT_EQ(results[0], 0u);
  EXPECT_EQ(send<ops::reservation_release>(first, {1, qxtest::callerAddress(&b.id), 0}), 0);
  EXPECT_EQ(reserve(second, {b.id}, results, response), 0);
  EXPECT_EQ(reserve(second, {a.id}, results, response), kHeldByOther);
  // One release ends the first session's hold on A.
  EXPECT_EQ(send<ops::reservation_release>(first, {1, qxtest::callerAddress(&a.id), 0}), 0);
  EXPECT_EQ(reserve(second, {a.id}, results, response), 0);
}

// A list that names a policy twice, whose result words cannot be written: the policy is as it was
// before the request, holder included, so the session that programmed it last finds it as it left it.
TEST_F(ReservationRequests, AListNamingAPolicyTwiceWhoseResultsCannotBeWrittenLeavesItAsItWas) {
  Policy a(*device, "Policy A");
  ASSERT_EQ(bindClient(first, "first"), 0);
  ASSERT_EQ(bindClient(second, "second"), 0);
  uint32_t results[2] = {};
  ops::reservation_reserve::Response response;
  // The first session programs A and lets it go; it stays the recorded holder.
  ASSERT_EQ(reserve(first, {a.id}, results, response), 0);
  ASSERT_EQ(send<ops::reservation_release>(first, {1, qxtest::callerAddress(&a.id), 0}), 0);
  const uint32_t holderBefore = a.policy.getHolder().value;

  kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1);
  EXPECT_EQ(reserve(second, {a.id, a.id}, results, response), -52008);
  EXPECT_EQ(a.policy.getReservationCount(), 0u);
  EXPECT_EQ(a.policy.getHolder().value, holderBefore) << "holder as before the failed request";
  results[0] = 7;
  ASSERT_EQ(reserve(first, {a.id}, results, response), 0);
  EXPECT_EQ(results[0], 1u) << "first session: resource as it left it (nothing else programmed it)";
}

// A bind, a reservation or a reservation of the cache refused after it acted (its answer cannot
// reach the caller) or refused for memory (each allocation failing in turn) leaves the session as
// before: the retry binds, the other session reserves what the refused request would have held.
TEST_F(ReservationRequests, ARefusedBindOrReservationLeavesNothingHeld) {
  Policy a(*device, "Policy A");
  const std::string text = "first";
  const auto raw = [](kalsim::user::File& file, auto op, auto request) {
    using Op = decltype(op);
    typename Op::Response response{};
    const int32_t call = file.request(Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize);
    return call != 0 ? call : response.status;
  };
  // Through a user file a reservation copies its result words first, then its answer.
  struct Way {
    const char* name;
    kalsim::FaultPoint point;
    uint64_t nth;
  };
  std::vector<Way> ways = {{"answer lost", kalsim::FaultPoint::CopyToCaller, 1}};
  for (uint64_t n = 1; n <= 12; ++n) ways.push_back({"allocation", kalsim::FaultPoint::Allocation, n});
  uint32_t results[1] = {};
  ops::reservation_reserve::Response response;
  const std::vector<uint32_t> policies = {a.id};
  const ops::reservation_reserve::Request reserveA{1, qxtest::callerAddress(policies.data()),
                                                   qxtest::callerAddress(results), {}, 0};
  ASSERT_EQ(bindClient(second, "second"), 0);
  int refused = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(std::string(way.name) + " " + std::to_string(way.nth));
    first.close();
    ASSERT_EQ(first.open("qx9713k_qx9713k"), 0);

    kalsim::faults::failNth(way.point, way.nth);
    int32_t answered = raw(first, ops::reservation_setDescriptor{},
                           ops::reservation_setDescriptor::Request{qxtest::callerAddress(text.data()),
                                                                   static_cast<uint32_t>(text.size()), 0});
    kalsim::faults::clearAll();
    if (answered != 0) {
      ++refused;
      EXPECT_EQ(send<ops::reservation_getReservationClientID>(first, {0, 0}), -52010) << "a client stayed bound";
      ASSERT_EQ(bindClient(first, text), 0) << "the retry";
    }

    kalsim::faults::failNth(way.point, way.nth + (way.point == kalsim::FaultPoint::CopyToCaller ? 1 : 0));
    answered = raw(first, ops::reservation_reserve{}, reserveA);
    kalsim::faults::clearAll();
    if (answered != 0) {
      ++refused;
      EXPECT_EQ(a.policy.getReservationCount(), 0u) << "reserve";
      EXPECT_EQ(reserve(second, {a.id}, results, response), 0) << "another client after a refused reserve";
      EXPECT_EQ(send<ops::reservation_release>(second, {1, qxtest::callerAddress(&a.id), 0}), 0);
    } else {
      EXPECT_EQ(send<ops::reservation_release>(first, {1, qxtest::callerAddress(&a.id), 0}), 0);
    }

    ASSERT_EQ(send<ops::reservation_setReservationCache>(first, {1, qxtest::callerAddress(&a.id), 0}), 0);
    kalsim::faults::failNth(way.point, way.nth);
    answered = raw(first, ops::reservation_reserveCache{}, ops::reservation_reserveCache::Request{0});
    kalsim::faults::clearAll();
    if (answered != 0) {
      ++refused;
      EXPECT_EQ(a.policy.getReservationCount(), 0u) << "reserveCache";
      EXPECT_EQ(reserve(second, {a.id}, results, response), 0) << "another client after a refused reserveCache";
      EXPECT_EQ(send<ops::reservation_release>(second, {1, qxtest::callerAddress(&a.id), 0}), 0);
    } else {
      EXPECT_EQ(send<ops::reservation_releaseCache>(first, {0}), 0);
    }
    EXPECT_EQ(a.policy.getReservationCount(), 0u);
  }
  EXPECT_GE(refused, 4);
}

TEST_F(ReservationRequests, TheCachedListAndTheChildList) {
  Policy parent(*device, "Parent"), childA(*device, "Child A"), childB(*device, "Child B");
  ASSERT_EQ(bindClient(first, "first"), 0);
  ASSERT_EQ(bindClient(second, "second"), 0);

  // An empty cache reserves as a whole with the combined answer 1.
  ops::reservation_reserveCache::Response cached;
  EXPECT_EQ(send<ops::reservation_reserveCache>(first, {0}, cached), 0);
  EXPECT_EQ(cached.combined, 1u);

  // A cached list meeting another holder names it.
  const std::vector<uint32_t> list = {childA.id, childB.id};
  uint32_t results[2];
  ops::reservation_reserve::Response reserved;
  ASSERT_EQ(reserve(second, {childB.id}, results, reserved), 0);
  EXPECT_EQ(send<ops::reservation_setReservationCache>(first, {2, qxtest::callerAddress(list.data()), 0}), 0);
  EXPECT_EQ(send<ops::reservation_reserveCache>(first, {0}, cached), kHeldByOther);
  EXPECT_EQ(cached.errorInfo.policyId, childB.id);
  EXPECT_EQ(cached.errorInfo.holderId, sessionOf(second).reservationClientID);
  EXPECT_EQ(send<ops::reservation_releaseCache>(second, {0}), 0); // second's cache is empty
  EXPECT_EQ(send<ops::reservation_release>(second, {1, qxtest::callerAddress(&list[1]), 0}), 0);
  EXPECT_EQ(send<ops::reservation_reserveCache>(first, {0}, cached), 0);
  EXPECT_EQ(send<ops::reservation_releaseCache>(first, {0}), 0);

  tStatus status;
  rfkyoreserve::PolicyList children;
  children.push_back({childA.id}, status);
  children.push_back({childB.id}, status);
  auto& meta = device->getReservationResources().getMetaresourceManager();
  meta.registerReservableChildIDs({parent.id}, children, status);
  ASSERT_EQ(status.getCode(), 0);

  ops::reservation_getNumOfReservableChildIDs::Response number;
  EXPECT_EQ(send<ops::reservation_getNumOfReservableChildIDs>(first, {parent.id, 9, 0}, number), 0);
  EXPECT_EQ(number.count, 2u);
  struct Case {
    const char* name;
    uint32_t capacity;
    int32_t status;
    uint32_t count;
    std::array<uint32_t, 3> written;
  };
  const Case cases[] = {
      {"room for both", 3, 0, 2, {childA.id, childB.id, 0xEEEEEEEEu}},
      {"capacity below the number", 1, kManagerFailure, 0, {0xEEEEEEEEu, 0xEEEEEEEEu, 0xEEEEEEEEu}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<uint32_t, 3> ids;
    ids.fill(0xEEEEEEEEu);
    ops::reservation_findReservableChildIDs::Response found;
    EXPECT_EQ(send<ops::reservation_findReservableChildIDs>(
                  first, {parent.id, c.capacity, qxtest::callerAddress(ids.data()), 0}, found),
              c.status);
    EXPECT_EQ(found.count, c.count);
    EXPECT_EQ(ids, c.written);
  }
  meta.unregisterReservableChildIDs({parent.id}, status);
}

TEST_F(ReservationRequests, CallerListsAndTextsAreBoundedAndChecked) {
  ASSERT_EQ(bindClient(first, "first"), 0);
  uint32_t word = 0;
  const uint64_t address = qxtest::callerAddress(&word);
  const uint32_t overCap = (16u << 20) / 4 + 1;
  EXPECT_EQ(send<ops::reservation_release>(first, {overCap, address, 0}), -52005);
  EXPECT_EQ(send<ops::reservation_setReservationCache>(first, {overCap, address, 0}), -52005);
  EXPECT_EQ(send<ops::reservation_findReservationPolicyID>(first, {address, (16u << 20) + 1, 0, 0}), -52005);
  // An unreadable list is the kernel layer's fault, translated; nothing was reserved.
  EXPECT_NE(send<ops::reservation_release>(first, {2, 0, 0}), 0);
  EXPECT_EQ(bindClient(second, std::string(64, 'q')), 0);
}

TEST_F(ReservationRequests, ClosingTheSessionGivesItsReservationsBack) {
  Policy a(*device, "Policy A");
  ASSERT_EQ(bindClient(first, "first"), 0);
  ASSERT_EQ(bindClient(second, "second"), 0);
  uint32_t result = 0;
  ops::reservation_reserve::Response response;
  ASSERT_EQ(reserve(first, {a.id}, &result, response), 0);
  EXPECT_EQ(reserve(second, {a.id}, &result, response), kHeldByOther);
  first.close();
  EXPECT_EQ(reserve(second, {a.id}, &result, response), 0);
}

// A release or a release of the cache whose answer is lost releases nothing: the session still holds
// what it held, no other client gets it, and the retry releases once, as one unfaulted request.
TEST_F(ReservationRequests, AReleaseWhoseAnswerIsLostReleasesNothingAndItsRetryReleasesOnce) {
  struct Case {
    const char* name;
    uint32_t held;
    bool cache;
  };
  const Case cases[] = {
      {"release of a policy held once", 1, false},
      {"release of a policy held twice", 2, false},
      {"release of the cache held once", 1, true},
      {"release of the cache held twice", 2, true},
  };
  uint32_t result = 0;
  ops::reservation_reserve::Response response;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Policy p(*device, c.name);
    ASSERT_EQ(bindClient(first, "first"), 0);
    ASSERT_EQ(bindClient(second, "second"), 0);
    const uint64_t list = qxtest::callerAddress(&p.id);
    ASSERT_EQ(send<ops::reservation_setReservationCache>(first, {1, list, 0}), 0);
    for (uint32_t i = 0; i < c.held; ++i) {
      ASSERT_EQ(c.cache ? send<ops::reservation_reserveCache>(first, {0}) : reserve(first, {p.id}, &result, response),
                0);
    }
    const auto release = [&](bool lost) {
      if (c.cache) {
        return lost ? lose<ops::reservation_releaseCache>(first, {0}) : send<ops::reservation_releaseCache>(first, {0});
      }
      return lost ? lose<ops::reservation_release>(first, {1, list, 0})
                  : send<ops::reservation_release>(first, {1, list, 0});
    };
    EXPECT_NE(release(true), 0);
    EXPECT_EQ(p.policy.getReservationCount(), c.held) << "after the lost release";
    EXPECT_EQ(reserve(second, {p.id}, &result, response), kHeldByOther) << "another client";

    EXPECT_EQ(release(false), 0) << "the retry";
    EXPECT_EQ(p.policy.getReservationCount(), c.held - 1);
    EXPECT_EQ(reserve(second, {p.id}, &result, response), c.held == 1 ? 0 : kHeldByOther) << "after the retry";
    first.close();
    second.close();
    ASSERT_EQ(first.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(second.open("qx9713k_qx9713k"), 0);
  }
}

// A cache replacement whose answer is lost keeps the old cache: the next reservation of the cache
// takes what the caller last set, and the other list stays free.
TEST_F(ReservationRequests, ACacheReplacementWhoseAnswerIsLostKeepsTheOldCache) {
  Policy p(*device, "Policy P"), q(*device, "Policy Q");
  ASSERT_EQ(bindClient(first, "first"), 0);
  ASSERT_EQ(bindClient(second, "second"), 0);
  ASSERT_EQ(send<ops::reservation_setReservationCache>(first, {1, qxtest::callerAddress(&p.id), 0}), 0);
  EXPECT_NE(lose<ops::reservation_setReservationCache>(first, {1, qxtest::callerAddress(&q.id), 0}), 0);
  ASSERT_EQ(send<ops::reservation_reserveCache>(first, {0}), 0);
  EXPECT_EQ(p.policy.getReservationCount(), 1u);
  EXPECT_EQ(q.policy.getReservationCount(), 0u);
  uint32_t result = 0;
  ops::reservation_reserve::Response response;
  EXPECT_EQ(reserve(second, {q.id}, &result, response), 0);
}

// A release refused for one policy it names leaves every policy of the list held, whether the list
// or the cache names it.
TEST_F(ReservationRequests, AReleaseRefusedForOnePolicyReleasesNone) {
  Policy p(*device, "Policy P");
  ASSERT_EQ(bindClient(first, "first"), 0);
  const std::vector<uint32_t> list = {p.id, 0xDEAD};
  uint32_t results[1] = {};
  ops::reservation_reserve::Response response;
  ASSERT_EQ(send<ops::reservation_setReservationCache>(first, {2, qxtest::callerAddress(list.data()), 0}), 0);
  ASSERT_EQ(reserve(first, {p.id}, results, response), 0);
  EXPECT_EQ(send<ops::reservation_release>(first, {2, qxtest::callerAddress(list.data()), 0}), kManagerFailure);
  EXPECT_EQ(p.policy.getReservationCount(), 1u) << "release";
  EXPECT_EQ(send<ops::reservation_releaseCache>(first, {0}), kManagerFailure);
  EXPECT_EQ(p.policy.getReservationCount(), 1u) << "release of the cache";
}

// A deferral of a release whose answer is lost, or that one policy of its list refuses, defers
// nothing: the retry defers, as one unfaulted request does.
TEST_F(ReservationRequests, ADeferralWhoseAnswerIsLostOrThatIsRefusedDefersNothing) {
  Policy p(*device, "Policy P"), q(*device, "Policy Q"), r(*device, "Policy R");
  ASSERT_EQ(bindClient(first, "first"), 0);
  uint32_t results[1] = {};
  ops::reservation_reserve::Response response;
  ASSERT_EQ(reserve(first, {p.id}, results, response), 0);
  ASSERT_EQ(reserve(first, {r.id}, results, response), 0);
  const std::string engine = "Generation Engine";
  ops::reservation_findDeviceActivityContextID::Response found;
  ASSERT_EQ(send<ops::reservation_findDeviceActivityContextID>(
                first, {qxtest::callerAddress(engine.data()), static_cast<uint32_t>(engine.size()), 0, 0}, found),
            0);
  const uint32_t activity = found.contextId;

  struct Case {
    const char* name;
    std::vector<uint32_t> list;
    bool lost;
  };
  const Case cases[] = {
      {"answer lost", {p.id}, true},
      {"a later policy not held", {p.id, q.id}, false},
      {"the policy named twice", {p.id, p.id}, false},
      {"a later policy not registered", {p.id, 0xDEAD}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ops::reservation_deferReleaseUntilIdle::Request request{
        activity, static_cast<uint32_t>(c.list.size()), qxtest::callerAddress(c.list.data()), 0};
    if (c.lost) {
      EXPECT_NE(lose<ops::reservation_deferReleaseUntilIdle>(first, request), 0);
    } else {
      EXPECT_EQ(send<ops::reservation_deferReleaseUntilIdle>(first, request), kManagerFailure);
    }
    EXPECT_FALSE(p.policy.isReleaseDeferred());
    // Reserved again, P has no deferral whatever the case left.
    ASSERT_EQ(reserve(first, {p.id}, results, response), 0);
  }
  EXPECT_EQ(send<ops::reservation_deferReleaseUntilIdle>(first, {activity, 1, qxtest::callerAddress(&p.id), 0}), 0);
  EXPECT_TRUE(p.policy.isReleaseDeferred());

  ASSERT_EQ(send<ops::reservation_setReservationCache>(first, {1, qxtest::callerAddress(&r.id), 0}), 0);
  EXPECT_NE(lose<ops::reservation_deferReleaseCacheUntilIdle>(first, {activity, 0}), 0);
  EXPECT_FALSE(r.policy.isReleaseDeferred()) << "the cache";
  EXPECT_EQ(send<ops::reservation_deferReleaseCacheUntilIdle>(first, {activity, 0}), 0);
  EXPECT_TRUE(r.policy.isReleaseDeferred());
}

} // namespace
