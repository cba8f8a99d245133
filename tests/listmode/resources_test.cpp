// List-mode resources: paths to list engines, shared per-engine resources, sessions.
#include <gtest/gtest.h>

#include <optional>

#include "kalsim/kalsim.h"
#include "list_board.h"
#include "listmode_helpers.h"
#include "platform/status/status_codes.h"
#include "register_access/listmode/list_mode_resources.h"
#include "support/platform_fixture.h"

namespace {

using listmodek::ListModeResources;
using listmodek::Session;
using nQXAPALS100::tStatus;
using qxifw::PathElement;
namespace codes = nQX9713K000::nQXAPAL000;

class ResourcesTest : public qxtest::VirtualTimeTest {
protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    board::fpga::ListEngineCapabilities capabilities;
    capabilities.tickFactor = 0x28;
    capabilities.highestTrigger = 3;
    board.emplace(capabilities);
    resources.emplace(board->target, *board->root);
  }
  lmtest::DriverPtr<Session> create(std::initializer_list<PathElement> path, tStatus& status) {
    std::vector<PathElement> elements(path);
    return lmtest::DriverPtr<Session>(resources->createSession(elements.data(), elements.size(), status));
  }

  std::optional<lmtest::ListBoard> board;
  std::optional<ListModeResources> resources;
};

TEST_F(ResourcesTest, PathsMustEndAtAListEngineAndResolve) {
  struct Case {
    std::vector<PathElement> path;
    int64_t code;
  };
  const Case cases[] = {
      {{}, codes::kStatusInvalidParameter},
      {{{2400, 0}, {2402, 0}}, codes::kStatusInvalidParameter},           // not a list engine
      {{{2400, 5}, {2404, 0}}, -1074101883},                              // the engine does not resolve
      {{{2400, 0}, {110, 0}}, -1074101883},                               // the legacy type, absent here
      {{{2400, 0}, {2404, 1}}, -1074101883},
  };
  for (const Case& c : cases) {
    tStatus status;
    Session* session = resources->createSession(c.path.data(), c.path.size(), status);
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(status.getCode(), c.code);
  }
  // Nothing was built for them.
  EXPECT_EQ(resources->findSubsystemResources(board->context(2400, 2404)), nullptr);

  // The container form of the path.
  qxhtl::Vector<PathElement> path;
  tStatus status;
  path.push_back(PathElement{2401, 0}, status);
  path.push_back(PathElement{2404, 0}, status);
  lmtest::DriverPtr<Session> session(resources->createSession(path, status));
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->getSubsystem(), lmtest::kAcquisitionSubsystem);
}

TEST_F(ResourcesTest, SessionsOfOneEngineShareItsResources) {
  tStatus status;
  auto first = create({{2400, 0}, {2404, 0}}, status);
  auto second = create({{2400, 0}, {2404, 0}}, status);
  auto other = create({{2401, 0}, {2404, 0}}, status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(first->getSubsystem(), lmtest::kGenerationSubsystem);
  EXPECT_EQ(first->getCommandControl(), second->getCommandControl());
  EXPECT_NE(first->getCommandControl(), other->getCommandControl());

  ListModeResources::SubsystemResources* shared = resources->findSubsystemResources(board->context(2400, 2404));
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->commandControl, first->getCommandControl());
  // The assembler carries the engine's traits.
  EXPECT_EQ(shared->assembler->getTraits().tickFactor, 0x28);
  EXPECT_EQ(shared->assembler->getTraits().highestListTriggerIndex, 3);
  listmodek::ListModeTraits traits{};
  first->getTraits(traits, status);
  EXPECT_EQ(traits.tickFactor, 0x28);

  // The engine's capabilities were read once, by the first session.
  uint64_t capabilityReads = 0;
  for (const auto& call : board->target.calls)
    if (!call.write && call.address == lmtest::kListEngineBase && call.subsystem == lmtest::kGenerationSubsystem)
      ++capabilityReads;
  EXPECT_EQ(capabilityReads, 1u);

  // A session's list control drives its engine.
  first->deployListSettings(3, 4, status);
  first->commit(status);
  first->initiate(status);
  first->abort(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(board->generationList.commitCount(), 1u);
  EXPECT_EQ(board->generationList.initiateCount(), 1u);
  EXPECT_EQ(board->generationList.abortCount(), 1u);
  EXPECT_EQ(board->acquisitionList.commitCount(), 0u);
}

TEST_F(ResourcesTest, FailedCreationLeavesNothingBehind) {
  const uint64_t before = kalsim::heap::outstandingBlocks();
  // Each of the allocations of the resources and the session in turn.
  for (uint64_t nth = 1; nth <= 7; ++nth) {
    SCOPED_TRACE(nth);
    kalsim::faults::failNth(kalsim::FaultPoint::Allocation, nth);
    tStatus status;
    auto session = create({{2400, 0}, {2404, 0}}, status);
    kalsim::faults::clear(kalsim::FaultPoint::Allocation);
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(status.getCode(), codes::kStatusMemoryFull);
  }
  // The resources, the adapter, the map, command control, the assembler and its program storage were
  // made by the last attempt, which failed only for the session.
  tStatus status0;
  EXPECT_NE(create({{2400, 0}, {2404, 0}}, status0), nullptr);
  resources.reset();
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), before);

  // An engine that cannot be read creates nothing.
  resources.emplace(board->target, *board->root);
  board->target.calls.clear();
  board->target.failAtCall = 1;
  tStatus status;
  auto session = create({{2400, 0}, {2404, 0}}, status);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(status.getCode(), -52018);
  EXPECT_EQ(resources->findSubsystemResources(board->context(2400, 2404)), nullptr);
}

} // namespace
