// The driver's runtime: the table of static initialisers, run once, and the exit list, run at unload.
#pragma once

#include <stdint.h>

#include "platform/status/status.h"
#include "qxkal/kal.h"

namespace nQX9713K000::nQXAPAL000 {

typedef void (*tExitCallback)(void* argument);

struct tExitNode {
  tExitNode* next;
  tExitCallback function;
  void* argument;
};

// Takes a runtime reference; the first one runs the initialisers, last table entry first.
void initializeRunTime();
// Drops a runtime reference; dropping the last one runs the exit list, last registered first.
void terminateRunTime();
// 0 when registered, -1 when no node could be allocated.
int32_t registerExitCallback(tExitCallback function, void* argument, tExitNode** listHead);
// The driver's exit list, for the static initialisers.
tExitNode** getExitList();
// The runtime reference count (tests and diagnostics).
uint32_t getRunTimeReferenceCount();

typedef void (*tInitializer)();
// The initialiser table: a null entry, the 14 initialisers, a null entry.
inline constexpr uint32_t kInitializerCount = 14;
const tInitializer* getInitializerTable();

// Test hooks, null in the driver: an observer told each initialiser's table index just before it
// runs, and a replacement for the device-specific load hook that the entry calls.
typedef void (*tInitializerObserver)(uint32_t entry);
void setInitializerObserver(tInitializerObserver observer);
typedef void (*tLoadHook)(tStatus& status);
void setLoadHookReplacement(tLoadHook hook);
tLoadHook getLoadHookReplacement();

// The nine "nQXVersion_<key>=<value>" texts followed by a null pointer.
const char* const* getVersionStrings();

// The body of every pure virtual slot: prints the reason and halts.
[[noreturn]] void pureVirtualCallTrap();

// The kernel layer's driver record, saved by the entry; cleared by unload.
nQXKAL200_tDriverRecord* getDriverRecord();
void setDriverRecord(nQXKAL200_tDriverRecord* record);

} // namespace nQX9713K000::nQXAPAL000

extern "C" int32_t nQXAPAL200_driverEntry(nQXKAL200_tDriverRecord* record);
