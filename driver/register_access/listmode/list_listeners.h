// The two interfaces through which a list-mode session tells list-aware components when a commit
// starts and stops and when a list is initiated or aborted.
#pragma once

#include "register_access/listmode/list_instruction_inserter.h"
#include "register_access/places.h"

namespace listmodek {

class iListSnoopingListener {
public:
  virtual ~iListSnoopingListener() = default;
  // From now on, send register traffic to the inserter.
  virtual void onStartCommitSnooping(iListInstructionInserter* inserter, tStatus& status) = 0;
  // Stop redirecting and return to the hardware.
  virtual void onStopCommitSnooping(tStatus& status) = 0;
};

class iListStateListener {
public:
  virtual ~iListStateListener() = default;
  // Remember the settings deployed in hardware now.
  virtual void saveDeployedSettings(tStatus& status) = 0;
  // Put the remembered settings back, before the list's first step is compiled.
  virtual void restoreDeployedSettings(tStatus& status) = 0;
  // A list is about to start.
  virtual void onListInitiate(tStatus& status) = 0;
  // A list was aborted or discarded.
  virtual void onListAbort(tStatus& status) = 0;
};

// How many engines have a list engine of their own (generation, acquisition, 2603, VNA).
inline constexpr unsigned kEngineLists = arm::places::kLists;

} // namespace listmodek
