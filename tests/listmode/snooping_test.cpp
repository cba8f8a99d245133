// Commit snooping on the simulated FPGA: redirected instruction traffic and swapped accessors of
// snooped maps become list instructions; everything else still reaches the board.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "commit_rig.h"
#include "kalsim/kalsim.h"
#include "recording_listeners.h"
#include "platform/status/status_codes.h"
#include "register_access/listmode/listmode_codes.h"
#include "register_access/listmode/pcode/assembler.h"
#include "support/platform_fixture.h"

namespace {

using listmodek::pcode::ListInstruction;
using nQXAPALS100::tStatus;
namespace codes = nQX9713K000::nQXAPAL000;

// The instructions of a program after its first block header.
std::vector<ListInstruction> instructionsOf(const std::vector<uint64_t>& words) {
  // Decodes the word pairs that follow the two header words: 12 words give (12 - 2) / 2 = 5
  // instructions. A program of three words or fewer gives none, and an odd last word is ignored.
  // Only the first header is skipped, so the tests that use this keep their programs short.
  std::vector<ListInstruction> out;
  for (size_t i = 2; i + 1 < words.size(); i += 2) out.push_back(ListInstruction::fromWords(words[i], words[i + 1]));
  return out;
}

class SnoopingTest : public qxtest::VirtualTimeTest {
protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    rig.emplace();
  }
  // Runs in the reverse order of SetUp: the rig and all it holds must be gone before the base
  // fixture takes the platform down.
  void TearDown() override {
    rig.reset();
    VirtualTimeTest::TearDown();
  }
  // Optional, so that construction can wait until the base SetUp has run and destruction can come
  // before the base TearDown.
  std::optional<lmtest::CommitRig> rig;
};

// Registers two further maps under the rig's own element, then counts what a session is handed,
// first for that subsystem and then for one with no snooped maps.
TEST_F(SnoopingTest, MapsOfOneSubsystemShareAHolderAndSessionsGetItsListeners) {
  tStatus status;
  // Two more maps behind the same element: one holder, three map snoopers.
  nSnoopBlockRegMap::tSnoopBlockRegMap extraA(&rig->plainBar, lmtest::kEndpointBase, 0, 0xFFFFFFFF);
  nSnoopBlockRegMap::tSnoopBlockRegMap extraB(&rig->plainBar, lmtest::kEndpointBase, 0, 0xFFFFFFFF);
  auto a = rig->manager.addSnoopableRegMap(extraA, *rig->basebandContext, lmtest::kEndpointBase, status);
  auto b = rig->manager.addSnoopableRegMap(extraB, *rig->basebandContext, lmtest::kEndpointBase, status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(a.subsystem.get(), rig->registration.subsystem.get());
  EXPECT_EQ(b.subsystem.get(), rig->registration.subsystem.get());
  EXPECT_NE(a.snooper.get(), b.snooper.get());
  // The rig registered one map itself, so 1 + 2 = 3. The snoopers are counted on the shared
  // holder, which is why the two registrations above return the same subsystem but different
  // snoopers.
  EXPECT_EQ(rig->manager.getSubsystemSnooper(lmtest::kGenerationSubsystem)->getRegMapSnooperCount(), 3u);

  // A session receives the read resources' three listeners, then the instruction-target listener
  // and the three map snoopers.
  auto session = rig->openSession(status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(session->getSnoopingListenerCount(), 3u + 4u);

  // A session of a subsystem without snooped maps gets nothing from the manager.
  tStatus other;
  // The same resources can create this session, but no map was registered for its subsystem. The
  // manager therefore reports that it is not initialized and leaves the listener count at 0.
  const qxifw::PathElement path[] = {{lmtest::kAcquisitionEngineUID, 0}, {lmtest::kListEngineUID, 0}};
  lmtest::DriverPtr<listmodek::Session> acquisition(rig->resources.createSession(path, 2, other));
  ASSERT_NE(acquisition, nullptr);
  rig->manager.addListenersToSession(*acquisition, other);
  EXPECT_EQ(other.getCode(), codes::kStatusNotInitialized);
  EXPECT_EQ(acquisition->getSnoopingListenerCount(), 0u);

  // A failed status registers nothing; the record is empty.
  tStatus failed;
  // The status fails before the call, so the refusal comes from the incoming status and not from
  // the map, which registered without trouble above.
  lmtest::failWith(failed, -1);
  auto none = rig->manager.addSnoopableRegMap(extraA, *rig->basebandContext, lmtest::kEndpointBase, failed);
  EXPECT_FALSE(none.snooper);
  EXPECT_FALSE(none.subsystem);
}

// Sends six writes through three kinds of path while the commit runs: five must appear in the
// program in the order issued, and the sixth, on a map that is not snooped, must reach its own
// bus. After the stop the same registers must write to the hardware again.
TEST_F(SnoopingTest, RedirectedWritesLandInTheProgramAndNotOnTheBoard) {
  tStatus status;
  auto session = rig->openSession(status);
  session->startCommitSnooping(status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_TRUE(rig->manager.getInstructionTarget().isRedirected());
  // The swap has to reach the nested blocks too. A block left on its old accessor would write to
  // the bus in the middle of the compile.
  EXPECT_NE(rig->endpoint.getAccessor(), &rig->endpointBar);
  EXPECT_EQ(rig->endpoint.first.getAccessor(), rig->endpoint.getAccessor());
  EXPECT_EQ(rig->endpoint.second.getAccessor(), rig->endpoint.getAccessor());
  rig->board.target.calls.clear();

  rig->endpoint.first.value.writeValue(0x1234, status, false);     // bus 0x14000
  rig->endpoint.second.pair.writeHi(0xBEEF, status, false);        // bus 0x14024
  rig->endpoint.first.command.writeGo(true, status, false);        // pulse: written once
  rig->engineMap.control.writeLevel(0x77, status, false);          // register 0
  rig->engineMap.wide.writeWord(0x0123456789ABCDEFull, status, true);
  rig->plain.value.writeValue(0x55, status, false);                // not snooped
  ASSERT_EQ(status.getCode(), 0);

  EXPECT_TRUE(rig->endpointBar.log().empty()) << "the snooped endpoint's bus saw nothing";
  EXPECT_TRUE(rig->board.target.calls.empty()) << "no instruction reached the FPGA";
  // This is the control case: it shows that the writes above were missing from the bus because
  // they were captured, not because writing had stopped working altogether.
  EXPECT_EQ(rig->plainBar.writes(), (std::vector<qxtest::Access>{qxtest::write32(lmtest::kPlainBase, 0x55)}));

  session->stopCommitSnooping(status);
  ASSERT_EQ(status.getCode(), 0);
  const auto instructions = instructionsOf(rig->program(*session));
  ASSERT_EQ(instructions.size(), 5u);
  struct Expected {
    uint32_t address;
    uint64_t value;
  };
  // Endpoint addresses in the list are relative to the element and not to the bus: bus 0x14024
  // becomes the element base plus 0x24. Fields arrive already shifted into their register, so
  // 0xBEEF in the high half is 0xBEEF0000 and level 0x77 is 0x7700. The 64-bit register takes one
  // instruction, not two.
  const Expected expected[] = {
      {lmtest::kBasebandElementBase + 0x0, 0x1234},
      {lmtest::kBasebandElementBase + 0x24, 0xBEEF0000},
      {lmtest::kBasebandElementBase + 0x8, 0x1},
      {0x0, 0x77 << 8},
      {0x4, 0x0123456789ABCDEFull},
  };
  for (size_t i = 0; i < instructions.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(instructions[i].opcode, listmodek::pcode::kOpcodeWrite);
    EXPECT_EQ(instructions[i].subsystem, lmtest::kGenerationSubsystem);
    EXPECT_EQ(instructions[i].flag, 0);
    EXPECT_EQ(instructions[i].address, expected[i].address);
    EXPECT_EQ(instructions[i].operand, expected[i].value);
  }

  // After the stop every accessor is the map's own again and instructions reach the FPGA.
  EXPECT_FALSE(rig->manager.getInstructionTarget().isRedirected());
  EXPECT_EQ(rig->endpoint.getAccessor(), &rig->endpointBar);
  EXPECT_EQ(rig->endpoint.first.getAccessor(), &rig->endpointBar);
  EXPECT_EQ(rig->endpoint.second.getAccessor(), &rig->endpointBar);
  rig->endpoint.first.value.writeValue(0x99, status, false);
  rig->engineMap.control.writeLevel(0x78, status, false);
  // The bus log was not cleared since the start, so a single entry also proves that the stop did
  // not replay the captured writes onto the bus.
  EXPECT_EQ(rig->endpointBar.writes(), (std::vector<qxtest::Access>{qxtest::write32(lmtest::kEndpointBase, 0x99)}));
  EXPECT_EQ(rig->board.engine.peek(lmtest::kGenerationSubsystem, 0), 0x78u << 8);
}

// Writes the same enable bit twice, set while suspended and cleared after the resume, so that the
// board and the list end up with different values and each write can be traced to where it went.
TEST_F(SnoopingTest, SnoopingIsSuspendedBetweenRequests) {
  tStatus status;
  auto session = rig->openSession(status);
  session->startCommitSnooping(status);
  session->suspendCommitSnooping();
  // Between requests another user's traffic reaches the board.
  rig->engineMap.control.writeEnable(true, status, false);
  rig->endpoint.first.value.writeValue(7, status, false);
  EXPECT_EQ(rig->board.engine.peek(lmtest::kGenerationSubsystem, 0), 1u);
  EXPECT_EQ(rig->endpointBar.writes().size(), 1u);
  // The next request of the session is captured again.
  session->resumeCommitSnooping(status);
  rig->engineMap.control.writeEnable(false, status, false);
  session->stopCommitSnooping(status);
  ASSERT_EQ(status.getCode(), 0);
  // The board still holds the 1 written during the suspension. The clearing write went into the
  // list as operand 0 and was not carried out on the hardware.
  EXPECT_EQ(rig->board.engine.peek(lmtest::kGenerationSubsystem, 0), 1u);
  const auto instructions = instructionsOf(rig->program(*session));
  ASSERT_EQ(instructions.size(), 1u);
  EXPECT_EQ(instructions[0].operand, 0u);
}

// A read cannot return a hardware value while the list is only being compiled, so a plain read
// fails. A read made between arming and disarming an inserter is turned into a poll or a status
// check instead.
TEST_F(SnoopingTest, UnarmedReadsDuringACommitFailArmedOnesBecomeInstructions) {
  tStatus status;
  auto session = rig->openSession(status);
  session->startCommitSnooping(status);
  kalsim::log::clear();
  rig->board.target.calls.clear();

  // The refused reads get statuses of their own, so their expected errors do not carry over into
  // the calls that use the shared status.
  tStatus engineRead;
  rig->engineMap.statusReg.readDone(engineRead);
  EXPECT_EQ(engineRead.getCode(), listmodek::kStatusReadDuringCompile);
  EXPECT_NE(kalsim::log::text().find("ifw subsystem:0x1address:0x2"), std::string::npos) << kalsim::log::text();

  tStatus busRead;
  rig->endpoint.second.ready.refresh(busRead);
  EXPECT_EQ(busRead.getCode(), listmodek::kStatusReadDuringCompile);
  // The endpoint's ready register, bus offset 0x2C, inside the baseband element.
  char readyAt[32];
  // The address is formatted here with upper-case hex digits because the search in the log is an
  // exact text match.
  std::snprintf(readyAt, sizeof readyAt, "address:0x%llX",
                static_cast<unsigned long long>(lmtest::kBasebandElementBase + 0x2C));
  EXPECT_NE(kalsim::log::text().find(readyAt), std::string::npos) << kalsim::log::text();
  EXPECT_TRUE(rig->endpointBar.log().empty());

  // A poll by a user of the poller store: arm, read through the instruction path, disarm.
  RegisterPoller::PollerWithRedirection* poller =
      rig->readResources->getPollerStore().getPoller(lmtest::kGenerationSubsystem, status);
  ASSERT_FALSE(poller->isDirect());
  // Arming comes before the read and disarming after it, so just the one read in between becomes
  // the poll. The redirected path must be in use, which the check on isDirect establishes before
  // the inserter is touched.
  poller->getInserter()->armPoll(25, 0x2, 0x2, true, 0x2, status);
  // The read reports done although the board's register is not set until the poke near the end of
  // the test, and the instruction target records no call. The value therefore does not come from
  // the hardware.
  EXPECT_TRUE(rig->engineMap.statusReg.readDone(status));
  poller->getInserter()->disarmPoll();

  // A status check by a user holding a reserved check.
  StatusRegisterCheck::AutoReservationStatusRegisterCheck holder(
      lmtest::kGenerationSubsystem, rig->readResources->getStatusRegisterCheckPoolStore());
  StatusRegisterCheck::StatusRegisterCheckWithRedirection* check = holder.getCheck(status);
  ASSERT_NE(check, nullptr);
  ASSERT_FALSE(check->isDirect());
  // The check's index and list flag come from the reserved check itself, so the instruction refers
  // to the reservation that the holder keeps for this scope.
  check->getInserter()->armStatusCheck(0x4, 0, static_cast<uint8_t>(check->getIndex()), check->getListFlag(),
                                       rig->engineMap.statusReg.getRegister(), status);
  rig->engineMap.statusReg.refresh(status);
  check->getInserter()->disarmStatusCheck();
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_TRUE(rig->board.target.calls.empty());

  session->stopCommitSnooping(status);
  const auto instructions = instructionsOf(rig->program(*session));
  ASSERT_EQ(instructions.size(), 2u);
  EXPECT_EQ(instructions[0].opcode, listmodek::pcode::kOpcodePoll);
  EXPECT_EQ(instructions[0].address, 2u);
  EXPECT_EQ(instructions[0].flag, 1);
  // The 25 given to armPoll is stored as 25 * 40 = 1000 in the low 32 bits. The remaining terms
  // set bits 32, 38, 40 and 41.
  EXPECT_EQ(instructions[0].operand, (25ull * 40) | (1ull << 32) | (1ull << 38) | (3ull << 40));
  EXPECT_EQ(instructions[1].opcode, listmodek::pcode::kOpcodeStatusCheck);
  EXPECT_EQ(instructions[1].operand, 2u | (31u << 7));

  // Outside the commit the same poll reads the hardware.
  EXPECT_TRUE(poller->isDirect());
  // Sets the bit that readDone tests. The same accessor call now has to find it on the board,
  // since the poller is direct again once the commit has stopped.
  rig->board.engine.poke(lmtest::kGenerationSubsystem, 2, 0x2);
  EXPECT_TRUE(rig->engineMap.statusReg.readDone(status));
}

// Runs each refused call during one commit with a fresh status, then compares the program size to
// show that none of them left a partial entry. The second half covers empty batches and the calls
// made after the stop.
TEST_F(SnoopingTest, TheSnoopedPathsRefuseWhatAListCannotHold) {
  tStatus status;
  auto session = rig->openSession(status);
  session->startCommitSnooping(status);
  nQX9713K000::InstructionTargetWithRedirection& target = rig->manager.getInstructionTarget();

  struct Case {
    const char* what;
    std::function<void(tStatus&)> run;
    int64_t code;
  };
  uint8_t buffer[8] = {};
  const Case cases[] = {
      {"reset while redirected", [&](tStatus& s) { target.reset(s); }, codes::kStatusNotSupported},
      {"address beyond 32 bits", [&](tStatus& s) { target.write({1, 1ull << 32, 5}, false, s, 1000); },
       codes::kStatusInvalidParameter},
      {"read beyond 32 bits",
       [&](tStatus& s) {
         uint64_t data = 0;
         target.read({1, 1ull << 32}, data, s, 1000);
       },
       codes::kStatusInvalidParameter},
      {"an array with an address beyond 32 bits",
       [&](tStatus& s) {
         // The bad address sits between two good ones. If the array were checked entry by entry
         // while writing, the first write would already be in the list, and the size comparison
         // after the loop would catch it.
         const qxifw::WriteInstruction writes[] = {{1, 0x10, 1}, {1, 1ull << 32, 2}, {1, 0x11, 3}};
         target.writeMany(writes, 3, false, s, 1000);
       },
       codes::kStatusInvalidParameter},
      {"reads into no array",
       [&](tStatus& s) {
         const qxifw::ReadInstruction reads[] = {{1, 0}};
         target.readMany(reads, 1, nullptr, s, 1000);
       },
       codes::kStatusInvalidParameter},
      {"reads of no array",
       [&](tStatus& s) {
         uint64_t data[1] = {};
         target.readMany(nullptr, 1, data, s, 1000);
       },
       codes::kStatusInvalidParameter},
      {"writes of no array", [&](tStatus& s) { target.writeMany(nullptr, 1, false, s, 1000); },
       codes::kStatusInvalidParameter},
      {"block write on a snooped map",
       [&](tStatus& s) { rig->endpoint.getAccessor()->writeBlock(lmtest::kEndpointBase, buffer, 8, 4, 4, s); },
       codes::kStatusNotSupported},
      {"block read on a snooped map",
       [&](tStatus& s) { rig->endpoint.getAccessor()->readBlock(lmtest::kEndpointBase, buffer, 8, 4, 4, s); },
       codes::kStatusNotSupported},
      {"snooper reset",
       [&](tStatus& s) {
         rig->manager.getSubsystemSnooper(lmtest::kGenerationSubsystem)->getInstructionTargetSnooper().reset(s);
       },
       codes::kStatusNotSupported},
  };
  // Taken before the loop, so one comparison afterwards covers all the cases together.
  const size_t programBefore = rig->program(*session).size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tStatus s;
    c.run(s);
    EXPECT_EQ(s.getCode(), c.code);
  }
  // A refused array leaves nothing of itself in the list.
  EXPECT_EQ(rig->program(*session).size(), programBefore);
  // Batches with no element issue nothing; with elements, each becomes a list write.
  const qxifw::WriteInstruction writes[] = {{1, 0x10, 1}, {1, 0x11, 2}};
  target.writeMany(writes, 0, true, status, 1000);
  const uint64_t before = rig->program(*session).size();
  target.writeMany(writes, 2, true, status, 1000);
  // Two writes of two words each add 4 words.
  EXPECT_EQ(rig->program(*session).size(), before + 4);
  ASSERT_EQ(status.getCode(), 0);

  // Outside a commit the snooper has no inserter; the redirecting target resets the FPGA's target.
  session->stopCommitSnooping(status);
  nQX9713K000::InstructionTargetSnooper& snooper =
      rig->manager.getSubsystemSnooper(lmtest::kGenerationSubsystem)->getInstructionTargetSnooper();
  tStatus unbound;
  // A direct call on the snooper, bypassing the redirecting target, which would now send the write
  // to the FPGA. With no commit running there is no list to write to, so the snooper reports that
  // it is not initialized.
  snooper.write({1, 0, 0}, false, unbound, 1000);
  EXPECT_EQ(unbound.getCode(), codes::kStatusNotInitialized);
  tStatus reset;
  target.reset(reset);
  // The same call was refused as the first case of the table, so the refusal depends on the
  // redirection and not on the target.
  EXPECT_EQ(reset.getCode(), 0);
  uint64_t results[1] = {};
  const qxifw::ReadInstruction reads[] = {{1, 0}};
  rig->board.target.calls.clear();
  target.readMany(reads, 0, results, status, 1000);
  EXPECT_TRUE(rig->board.target.calls.empty());
}

// Drives one map snooper directly, without a session, through a second start, a stop with a failed
// status and a stop with no start before it.
TEST_F(SnoopingTest, AMapSnooperStartsOnceAndRestoresOnStop) {
  tStatus status;
  listmodek::iListSnoopingListener& snooper = *rig->registration.snooper;
  snooper.onStartCommitSnooping(nullptr, status);
  qxvyr::kernel::IIoAccessor* swapped = rig->endpoint.getAccessor();
  EXPECT_NE(swapped, &rig->endpointBar);
  tStatus twice;
  // The second start is refused and the accessor stays the one from the first start, so the
  // following stop can still give the map its own accessor back.
  snooper.onStartCommitSnooping(nullptr, twice);
  EXPECT_EQ(twice.getCode(), listmodek::kStatusListModeNotSupported);
  EXPECT_EQ(rig->endpoint.getAccessor(), swapped);
  tStatus failed;
  lmtest::failWith(failed, -1);
  // The stop must restore the accessor even when its status has already failed, otherwise an error
  // during a compile would leave the map writing into a list that has ended.
  snooper.onStopCommitSnooping(failed);
  EXPECT_EQ(rig->endpoint.getAccessor(), &rig->endpointBar);
  // A stop without a start changes nothing.
  rig->endpoint.setAccessor(&rig->plainBar);
  snooper.onStopCommitSnooping(status);
  EXPECT_EQ(rig->endpoint.getAccessor(), &rig->plainBar);
}

TEST_F(SnoopingTest, AFailedStartLeavesEveryMapWithItsOwnAccessor) {
  // A second map whose snooper is already started fails the session's start half-way.
  nSnoopBlockRegMap::tSnoopBlockRegMap late(&rig->plainBar, lmtest::kEndpointBase, 0, 0xFFFFFFFF);
  tStatus status;
  auto record = rig->manager.addSnoopableRegMap(late, *rig->basebandContext, lmtest::kEndpointBase, status);
  // Starting this snooper by hand makes its second start, the one made by the session, fail. The
  // maps and the instruction target that were switched before that point then have to be switched
  // back.
  record.snooper->onStartCommitSnooping(nullptr, status);
  auto session = rig->openSession(status);
  tStatus start;
  session->startCommitSnooping(start);
  EXPECT_EQ(start.getCode(), listmodek::kStatusListModeNotSupported);
  // The failed start leaves no commit open, so no stop is called on the session, and the checks
  // below see what the start itself undid.
  EXPECT_FALSE(session->isCommitting());
  EXPECT_EQ(rig->endpoint.getAccessor(), &rig->endpointBar);
  EXPECT_FALSE(rig->manager.getInstructionTarget().isRedirected());
  // The start made by hand is ended by hand, which also shows that the failed session start did
  // not lose the accessor this map began with.
  record.snooper->onStopCommitSnooping(status);
  EXPECT_EQ(late.getAccessor(), &rig->plainBar);
}

} // namespace

namespace {

// Fails each allocation of a registration in turn and expects a memory-full status with an empty
// record every time. Then it registers the same map without faults and checks that the manager
// gives back everything it allocated.
TEST_F(SnoopingTest, ARegistrationWithoutMemoryReturnsAnEmptyRecord) {
  const qxifw::ContextInterface* acquisitionBaseband =
      rig->board.element({{lmtest::kAcquisitionEngineUID, 0}, {1699, 0}, {1701, 0}});
  nSnoopBlockRegMap::tSnoopBlockRegMap block(&rig->plainBar, 0x18000, 0, 0xFFFFFFFF);
  // Counted before the manager exists and compared after its scope closes, so blocks left behind
  // by any of the failed attempts would show up as a difference.
  const uint64_t before = kalsim::heap::outstandingBlocks();
  {
    SnoopingManager::SnoopingManager manager(rig->board.target);
    // A new subsystem: the holder, its shared storage and its map node, then the snooper, each
    // refused in turn. The holder stays once it is in the map; the snooper, its shared storage and
    // the holder's list storage are refused next.
    for (uint64_t nth : {1, 2, 3, 4, 1, 2, 3}) {
      SCOPED_TRACE(nth);
      kalsim::faults::failNth(kalsim::FaultPoint::Allocation, nth);
      tStatus status;
      auto record = manager.addSnoopableRegMap(block, *acquisitionBaseband, 0x18000, status);
      // The fault is cleared before the checks, so that it cannot hit an allocation made by the
      // test framework.
      kalsim::faults::clear(kalsim::FaultPoint::Allocation);
      EXPECT_EQ(status.getCode(), codes::kStatusMemoryFull);
      EXPECT_FALSE(record.snooper);
      EXPECT_FALSE(record.subsystem);
    }
    ASSERT_NE(manager.getSubsystemSnooper(lmtest::kAcquisitionSubsystem), nullptr);
    // The holder survived the failed attempts, but no half-registered snooper may be listed in it.
    EXPECT_EQ(manager.getSubsystemSnooper(lmtest::kAcquisitionSubsystem)->getRegMapSnooperCount(), 0u);
    tStatus status;
    // A retry on the same manager succeeds and brings the count to exactly 1, so the earlier
    // failures left nothing that gets in the way of a later registration.
    auto record = manager.addSnoopableRegMap(block, *acquisitionBaseband, 0x18000, status);
    EXPECT_EQ(status.getCode(), 0);
    ASSERT_TRUE(record.snooper);
    EXPECT_EQ(manager.getSubsystemSnooper(lmtest::kAcquisitionSubsystem)->getRegMapSnooperCount(), 1u);
  }
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), before);
}

} // namespace
