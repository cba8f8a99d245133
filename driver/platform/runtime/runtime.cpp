/*
 * Runs the driver's static set-up and tear-down under a reference count. The first reference calls
 * the initialiser table, and dropping the last one empties the exit list that registered callbacks
 * have built up. The same file holds the driver record, the test hooks and the trap for pure
 * virtual calls.
 */
#include "platform/runtime/runtime.h"

#include "platform/log/qxsdbg.h"
#include "platform/memory/memory.h"
#include "platform/runtime/initializers.h"
#include "platform/status/status.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {

constexpr const char kRuntimeFile[] = "deps/qxapal/includes/qxapal/protons/cppRuntime/cppRuntime";
constexpr int32_t kPureVirtualLine = 348;

// Null entry, the initialisers in table order, null entry.
constexpr tInitializer kInitializerTable[kInitializerCount + 2] = {
    nullptr,
    initializeDspBlockConstants,
    initializePrimitiveComponentIds,
    initializeRoutingMatrixVersion,
    initializeInstructionFifoPathElements,
    initializeNullReservationToken0,
    initializeNullReservationToken1,
    initializeNullReservationToken2,
    initializeNullReservationToken3,
    initializeNullReservationToken4,
    initializeNullReservationToken5,
    initializeFlashSizeTable,
    initializeZeroVersion,
    initializeGlobalTrace,
    initializeConsoleTraceDestination,
    nullptr,
};

uint32_t gReferenceCount = 0;
tExitNode* gExitList = nullptr;
nQXKAL200_tDriverRecord* gDriverRecord = nullptr;
tInitializerObserver gInitializerObserver = nullptr;
tLoadHook gLoadHookReplacement = nullptr;

} // namespace

const tInitializer* getInitializerTable() { return kInitializerTable; }

tExitNode** getExitList() { return &gExitList; }

uint32_t getRunTimeReferenceCount() { return gReferenceCount; }

void setInitializerObserver(tInitializerObserver observer) { gInitializerObserver = observer; }
void setLoadHookReplacement(tLoadHook hook) { gLoadHookReplacement = hook; }
tLoadHook getLoadHookReplacement() { return gLoadHookReplacement; }

void initializeRunTime() {
  // Only the step from 0 to 1 goes on; further references are just counted.
  if (gReferenceCount++ != 0) return;
  // Counts from 14 down to 1, so the console trace destination is set up first and the DSP block
  // constants last. The null entries at 0 and 15 are never called.
  for (uint32_t entry = kInitializerCount; entry >= 1; --entry) {
    if (gInitializerObserver != nullptr) gInitializerObserver(entry);
    kInitializerTable[entry]();
  }
}

void terminateRunTime() {
  // The test for zero comes first so that a surplus call cannot wrap the count around.
  if (gReferenceCount == 0 || --gReferenceCount != 0) return;
  while (gExitList != nullptr) {
    tExitNode* node = gExitList;
    // The node is unlinked and freed before its callback runs, so a callback may itself register
    // another one on this list; the loop then picks that up next.
    gExitList = node->next;
    const tExitCallback function = node->function;
    void* const argument = node->argument;
    delete node;
    function(argument);
  }
}

// Pushes at the head, which is what makes the exit list run in reverse order of registration. On
// failure the list is unchanged.
int32_t registerExitCallback(tExitCallback function, void* argument, tExitNode** listHead) {
  tExitNode* node = new tExitNode;
  if (node == nullptr) return -1;
  node->function = function;
  node->argument = argument;
  node->next = *listHead;
  *listHead = node;
  return 0;
}

void pureVirtualCallTrap() {
  qxsdbg_printf("[%s|%s|%d] !!ASSERT!!\n", kComponentName, kRuntimeFile, kPureVirtualLine);
  qxsdbg_printf("BUG: A call to a pure virtual function was made!\n");
  const qxsdbg_Location location = {kRuntimeFile, kPureVirtualLine, "\n"};
  qxsdbg_getSettings()->halt(&location, "ASSERT");
  // The function is declared noreturn, so it must not come back even if halt does.
  for (;;) {
  }
}

nQXKAL200_tDriverRecord* getDriverRecord() { return gDriverRecord; }
void setDriverRecord(nQXKAL200_tDriverRecord* record) { gDriverRecord = record; }

} // namespace nQX9713K000::nQXAPAL000

// The compiler places this in every pure virtual slot.
extern "C" void __cxa_pure_virtual() { nQX9713K000::nQXAPAL000::pureVirtualCallTrap(); }
