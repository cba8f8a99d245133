// The driver entry, the runtime's initialiser table and exit list, the pure-virtual trap and the
// version-string table.
#include <cstring>
#include <string>
#include <vector>

#include "device_core/driver_callbacks.h"
#include "platform/log/trace.h"
#include "platform/memory/memory.h"
#include "platform/numeric/version.h"
#include "platform/runtime/initializers.h"
#include "platform/runtime/runtime.h"
#include "platform/status/status_codes.h"
#include "support/platform_fixture.h"

namespace {

using namespace nQX9713K000::nQXAPAL000;
using kalsim::FaultPoint;

// Drives the runtime's start and end, and the module's load and unload, then checks what ran, in
// which order, and what was left behind. An observer and an exit callback append to two file-level
// vectors, because plain function pointers carry no state of their own. Each fixture test must
// begin with a reference count of zero, and teardown ends any references still held before it
// checks the exit list and the heap. The load tests make one step fail through a replaced hook or
// an armed fault and expect every earlier step to be undone.
std::vector<uint32_t> gInitializersRun;
std::vector<std::string> gExitCalls;

void recordInitializer(uint32_t entry) { gInitializersRun.push_back(entry); }
// The argument must be a C string. The const_cast at the registrations only satisfies the void
// pointer parameter, since the text is merely read and copied here.
void recordExit(void* argument) { gExitCalls.emplace_back(static_cast<const char*>(argument)); }

class RuntimeTest : public qxtest::PlatformTest {
protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // Initialisers run only when the count leaves zero, so a reference left by an earlier test
    // would keep the observer silent and make the order checks meaningless.
    ASSERT_EQ(getRunTimeReferenceCount(), 0u);
    gInitializersRun.clear();
    gExitCalls.clear();
    setInitializerObserver(recordInitializer);
  }
  void TearDown() override {
    setInitializerObserver(nullptr);
    // The replacement outlives a single load, so a failing hook left in place would break the
    // loads of later tests.
    setLoadHookReplacement(nullptr);
    while (getRunTimeReferenceCount() != 0) terminateRunTime();
    // This holds only after the loop above has brought the count to zero, because the exit list is
    // emptied by the last end.
    EXPECT_EQ(*getExitList(), nullptr);
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), 0u);
    PlatformTest::TearDown();
  }
};

TEST_F(RuntimeTest, InitialisersRunOnceLastEntryFirst) {
  initializeRunTime();
  const std::vector<uint32_t> expected = {14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(gInitializersRun, expected);

  // The table is framed by two null entries that are never called.
  const tInitializer* table = getInitializerTable();
  EXPECT_EQ(table[0], nullptr);
  EXPECT_EQ(table[kInitializerCount + 1], nullptr);
  for (uint32_t entry = 1; entry <= kInitializerCount; ++entry) EXPECT_NE(table[entry], nullptr) << entry;
  // Entry 14 runs first and entry 13 second, so moving either one in the table changes the start
  // order and, with it, the order of the exit list.
  EXPECT_EQ(table[13], &initializeGlobalTrace);
  EXPECT_EQ(table[14], &initializeConsoleTraceDestination);
}

TEST_F(RuntimeTest, ReferenceCountingRunsInitialisersAndExitListOnlyAtTheEdges) {
  initializeRunTime();
  initializeRunTime();
  EXPECT_EQ(getRunTimeReferenceCount(), 2u);
  EXPECT_EQ(gInitializersRun.size(), kInitializerCount); // the second start only counts

  ASSERT_EQ(registerExitCallback(recordExit, const_cast<char*>("A"), getExitList()), 0);
  // This end takes the count from 2 to 1, so the callback stays registered; the next one takes it
  // from 1 to 0 and runs it.
  terminateRunTime();
  EXPECT_EQ(getRunTimeReferenceCount(), 1u);
  EXPECT_TRUE(gExitCalls.empty());
  EXPECT_NE(*getExitList(), nullptr);

  terminateRunTime();
  EXPECT_EQ(getRunTimeReferenceCount(), 0u);
  EXPECT_EQ(gExitCalls, std::vector<std::string>{"A"});

  // An unbalanced end neither wraps the count nor runs anything.
  terminateRunTime();
  EXPECT_EQ(getRunTimeReferenceCount(), 0u);
  EXPECT_EQ(gExitCalls.size(), 1u);
}

TEST_F(RuntimeTest, ExitCallbacksRunLastRegisteredFirstEachOnceAndFreeTheirNodes) {
  initializeRunTime();
  // The initialisers registered the destructors of the console destination (14), the trace (13)
  // and the zero version (12): they run in the reverse order.
  std::vector<const void*> registered;
  // New nodes go to the head of the list, so walking from the head gives the latest registration
  // first, which is also the order of the calls at exit.
  for (const tExitNode* node = *getExitList(); node != nullptr; node = node->next) registered.push_back(node->argument);
  const std::vector<const void*> expected = {&qxregitools::getZeroVersion(), getGlobalTrace(),
                                             tConsoleTraceDestination::getInstance()};
  EXPECT_EQ(registered, expected);
  const uint64_t blocksAfterStart = kalsim::heap::outstandingBlocks();
  // One block for each of the three nodes; the three named callbacks below raise the total to 6.
  EXPECT_EQ(blocksAfterStart, 3u);

  for (const char* name : {"A", "B", "C"}) {
    ASSERT_EQ(registerExitCallback(recordExit, const_cast<char*>(name), getExitList()), 0);
  }
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), blocksAfterStart + 3);
  terminateRunTime();
  EXPECT_EQ(gExitCalls, (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_EQ(*getExitList(), nullptr);
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), 0u);
}

TEST_F(RuntimeTest, ExitRegistrationOnAPrivateListAndWhenNoNodeCanBeAllocated) {
  tExitNode* list = nullptr;
  // The runtime is never started here and the list is local, so nothing will run or free these
  // nodes except the loop at the end of the test.
  ASSERT_EQ(registerExitCallback(recordExit, const_cast<char*>("first"), &list), 0);
  ASSERT_EQ(registerExitCallback(recordExit, const_cast<char*>("second"), &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(static_cast<const char*>(list->argument), "second");
  EXPECT_EQ(list->function, &recordExit);
  EXPECT_STREQ(static_cast<const char*>(list->next->argument), "first");

  // The node is a plain-form allocation: a 16-byte header in front of it.
  const uint64_t* header = static_cast<const uint64_t*>(kalsim::heap::lastBlock());
  // The header holds the full block size, node plus 16, and then the attribute 1. It is read
  // before another allocation can change which block is the last one.
  EXPECT_EQ(header[0], sizeof(tExitNode) + 16);
  EXPECT_EQ(header[1], 1u);

  kalsim::faults::failNth(FaultPoint::Allocation, 1);
  // A failed registration returns -1 and leaves the head as it was, so the list stays usable.
  EXPECT_EQ(registerExitCallback(recordExit, const_cast<char*>("lost"), &list), -1);
  EXPECT_STREQ(static_cast<const char*>(list->argument), "second"); // unchanged

  // The nodes are the driver's blocks: give them back through the driver's delete form.
  tStatus status;
  // The next pointer is read before the node is freed. Nodes left here would show up as
  // outstanding blocks in teardown.
  while (list != nullptr) {
    tExitNode* node = list;
    list = node->next;
    ::operator delete(node, status, true);
  }
}

TEST_F(RuntimeTest, InitialiserThatCannotRegisterItsDestructorLeavesTheRuntimeUsable) {
  // The console destination's node (initialiser 14) is the first allocation.
  kalsim::faults::failNth(FaultPoint::Allocation, 1);
  // Only the registration of entry 14 fails. Entries 13 and 12 still run and register, which
  // leaves two nodes instead of three, and the end must cope with the shorter list.
  initializeRunTime();
  std::vector<const void*> registered;
  for (const tExitNode* node = *getExitList(); node != nullptr; node = node->next) registered.push_back(node->argument);
  EXPECT_EQ(registered, (std::vector<const void*>{&qxregitools::getZeroVersion(), getGlobalTrace()}));
  terminateRunTime();
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), 0u);
}

// ---- Driver entry -------------------------------------------------------------------------------

using tLoadFailure = void (*)(tStatus&);
void loadHookFailsWithMemory(tStatus& status) { status.setCode(kStatusMemoryFull, kComponentName, "deps/test", 1); }
void loadHookWarns(tStatus& status) { status.setCode(17, kComponentName, "deps/test", 1); }

TEST_F(RuntimeTest, EntryFillsTheRecordAndRegistersWithBothLayers) {
  kalsim::ModuleShell shell;
  ASSERT_EQ(shell.load(), 0);
  nQXKAL200_tDriverRecord& record = shell.record();
  EXPECT_STREQ(record.name, "qx9713k");
  EXPECT_NE(record.open, nullptr);
  EXPECT_NE(record.close, nullptr);
  EXPECT_NE(record.read, nullptr);
  EXPECT_NE(record.write, nullptr);
  EXPECT_NE(record.ioctl, nullptr);
  EXPECT_EQ(record.unload, &nQX9713K000::driverUnload);
  EXPECT_EQ(record.addDevice, &nQX9713K000::createAndInitializeDevice);
  EXPECT_NE(record.stopDevice, nullptr);
  EXPECT_NE(record.mapMemory, nullptr);
  EXPECT_NE(record.unmapMemory, nullptr);
  EXPECT_NE(record.finalRelease, nullptr);
  EXPECT_EQ(getDriverRecord(), &record);
  EXPECT_EQ(kalsim::registeredDriver(), &record);
  // The assertion stops the test on a mismatch, because the next line reads the name through this
  // pointer.
  ASSERT_EQ(kalsim::registeredBusDriver(), nQX9713K000::getBusServicesDriverRecord());
  EXPECT_STREQ(kalsim::registeredBusDriver()->name, "qx9713k");
  // A loaded module holds exactly one runtime reference, which the unload below gives up.
  EXPECT_EQ(getRunTimeReferenceCount(), 1u);

  shell.unload();
  EXPECT_EQ(kalsim::registeredDriver(), nullptr);
  EXPECT_EQ(kalsim::registeredBusDriver(), nullptr);
  EXPECT_EQ(getDriverRecord(), nullptr);
  EXPECT_EQ(getRunTimeReferenceCount(), 0u);
}

TEST_F(RuntimeTest, LoadHookFailureEndsTheRuntimeAndReturnsTheTranslatedCode) {
  struct Case {
    tLoadFailure hook;
    int32_t expected;
  };
  // A positive status such as 17 stops the load just as an error does: it comes back as -51001,
  // and the memory error as -51352.
  for (const Case& c : {Case{loadHookFailsWithMemory, -51352}, Case{loadHookWarns, -51001}}) {
    setLoadHookReplacement(c.hook);
    kalsim::ModuleShell shell;
    EXPECT_EQ(shell.load(), c.expected);
    EXPECT_EQ(shell.record().name, nullptr); // the record is not touched
    EXPECT_EQ(shell.record().unload, nullptr);
    // Fault points count calls even with no fault armed, so zero shows that the load stopped
    // before either registration was tried.
    EXPECT_EQ(kalsim::faults::calls(FaultPoint::DriverRegistration), 0u);
    EXPECT_EQ(kalsim::faults::calls(FaultPoint::BusRegistration), 0u);
    EXPECT_EQ(getRunTimeReferenceCount(), 0u);
    EXPECT_EQ(*getExitList(), nullptr);
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), 0u);
  }
}

TEST_F(RuntimeTest, RefusedKernelRegistrationReturnsTheKernelCodeUnchanged) {
  // Nothing is translated on this path: -51400 stays -51400 here, while the same code from the bus
  // registration comes back as -51550.
  for (int32_t code : {-51202, -51400, -1}) {
    kalsim::faults::clearAll();
    kalsim::faults::failNth(FaultPoint::DriverRegistration, 1, code);
    kalsim::ModuleShell shell;
    EXPECT_EQ(shell.load(), code);
    EXPECT_EQ(kalsim::faults::calls(FaultPoint::BusRegistration), 0u);
    EXPECT_EQ(kalsim::registeredDriver(), nullptr);
    EXPECT_EQ(getDriverRecord(), nullptr);
    EXPECT_EQ(getRunTimeReferenceCount(), 0u);
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), 0u);
  }
}

TEST_F(RuntimeTest, RefusedBusRegistrationUndoesTheKernelRegistration) {
  struct Case {
    int32_t busCode;
    int32_t expected;
  };
  for (const Case& c : {Case{-51352, -51352}, Case{-51400, -51550}, Case{-12345, -51202}}) {
    // Clearing also resets the call counters. Without it the count of driver registrations checked
    // below would be 2 in the second round.
    kalsim::faults::clearAll();
    kalsim::faults::failNth(FaultPoint::BusRegistration, 1, c.busCode);
    kalsim::ModuleShell shell;
    EXPECT_EQ(shell.load(), c.expected) << c.busCode;
    EXPECT_EQ(kalsim::faults::calls(FaultPoint::DriverRegistration), 1u);
    EXPECT_EQ(kalsim::registeredDriver(), nullptr);
    EXPECT_EQ(kalsim::registeredBusDriver(), nullptr);
    EXPECT_EQ(getDriverRecord(), nullptr);
    EXPECT_EQ(getRunTimeReferenceCount(), 0u);
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), 0u);
  }
}

TEST_F(RuntimeTest, ALoadAfterAFailedLoadStartsTheRuntimeAfresh) {
  kalsim::faults::failNth(FaultPoint::DriverRegistration, 1);
  {
    kalsim::ModuleShell shell;
    EXPECT_LT(shell.load(), 0);
  }
  // The failed load already ran the initialisers once. Without this the vector would hold 28
  // entries after the second load instead of 14.
  gInitializersRun.clear();
  kalsim::ModuleShell shell;
  EXPECT_EQ(shell.load(), 0);
  EXPECT_EQ(gInitializersRun.size(), kInitializerCount);
  shell.unload();
}

// ---- Pure-virtual trap and version strings ------------------------------------------------------

TEST(RuntimeDeathTest, PureVirtualTrapPrintsTwoLinesAndHalts) {
  // Echo is switched on inside the statement, so it takes effect in the child process that dies
  // and not in the test program.
  EXPECT_DEATH(
      {
        kalsim::log::setEcho(true);
        pureVirtualCallTrap();
      },
      "\\[qx9713k\\|deps/qxapal/includes/qxapal/protons/cppRuntime/cppRuntime\\|348\\] !!ASSERT!!\n"
      "BUG: A call to a pure virtual function was made!\n"
      "kernel halt: \\[qx9713k\\|deps/qxapal/includes/qxapal/protons/cppRuntime/cppRuntime\\|348\\] ASSERT");
}

TEST(Runtime, VersionStringTableHoldsNineKeyedTextsAndANull) {
  const char* const* table = getVersionStrings();
  for (int i = 0; i < 9; ++i) {
    ASSERT_NE(table[i], nullptr) << i;
    const std::string text = table[i];
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind("nQXVersion_", 0), 0u) << text;
    const size_t equals = text.find('=');
    // This must stop the test: with no equals sign the position is the largest size_t, which
    // passes the next check, and adding 1 wraps it to 0, which passes the last one too.
    ASSERT_NE(equals, std::string::npos) << text;
    EXPECT_GT(equals, std::strlen("nQXVersion_")) << text;
    EXPECT_LT(equals + 1, text.size()) << text;
  }
  // The null ends the table, so a reader can walk it without knowing the count.
  EXPECT_EQ(table[9], nullptr);
}

} // namespace
