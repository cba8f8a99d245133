// The two interfaces through which a list-mode session tells list-aware components when a commit
// starts and stops and when a list is initiated or aborted.
#pragma once

#include "register_access/listmode/list_instruction_inserter.h"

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
  // The settings a component keeps staged for its next apply are shared by every client, as its
  // shadows are: requests in an open compile's list-mode context stage into the list's place,
  // every other request into the hardware's. Entering the list's place puts the hardware's staged
  // settings aside and takes up the list's (a compile just opened starts from the hardware's);
  // leaving it puts the list's aside and takes the hardware's up again. Each is a no-op when the
  // component already is in that place. A component that stages nothing keeps these empty.
  virtual void enterListPlace(bool opened) { (void)opened; }
  virtual void leaveListPlace() {}
};

// How many engines have a list engine of their own (generation, acquisition, 2603, VNA).
inline constexpr unsigned kEngineLists = 4;

// The staged settings of one list-aware component, kept apart per place (the hardware, or the
// open compile's list); the component works on `working`. A component that every engine's compile
// reaches keeps one list's settings per engine (Lists, indexed by `list`): compiles on different
// engines may be open at once, each with its own staged settings.
template <class Settings, unsigned Lists = 1>
class PlacedSettings {
public:
  void enterList(Settings& working, bool opened, unsigned list = 0) {
    if (onList_ || list >= Lists) return;
    aside_ = working;
    if (!opened) working = list_[list];
    current_ = list;
    onList_ = true;
  }
  void leaveList(Settings& working) {
    if (!onList_) return;
    list_[current_] = working;
    working = aside_;
    onList_ = false;
  }
  bool onList() const { return onList_; }

private:
  Settings aside_{};       // the hardware's while on a list
  Settings list_[Lists]{}; // each list's while not on it
  unsigned current_ = 0;   // the list on, while on one
  bool onList_ = false;
};

} // namespace listmodek
