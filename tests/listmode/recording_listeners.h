// Listeners that record every event into a shared journal and fail where told to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "register_access/listmode/list_listeners.h"

namespace lmtest {

using Journal = std::vector<std::string>;

// Lets a test follow commit and state events across several listeners: each appends its name and
// the event to a journal they can share, so the strings show the order of calls between objects.
// The journal is held by reference and must outlive them. Failure fields hold codes that go into
// the status after the entry is written, with 0 for no failure. On a fatal status, start, save,
// restore and initiate just leave their entry, while stop and abort go on to apply their failure.
inline void failWith(nQXAPALS100::tStatus& status, int64_t code) { status.setCode(code, "test", "test", 1); }

class RecordingSnoopingListener : public listmodek::iListSnoopingListener {
public:
  RecordingSnoopingListener(Journal& journal, std::string name) : journal_(journal), name_(std::move(name)) {}

  void onStartCommitSnooping(listmodek::iListInstructionInserter* inserter, nQXAPALS100::tStatus& status) override {
    record("start", status);
    if (status.isFatal()) return;
    // Stored before the listener's own failure is set, so a start that is told to fail still shows
    // which inserter it was given.
    lastInserter = inserter;
    if (startFailure != 0) failWith(status, startFailure);
  }
  void onStopCommitSnooping(nQXAPALS100::tStatus& status) override {
    record("stop", status);
    if (stopFailure != 0) failWith(status, stopFailure);
  }

  int64_t startFailure = 0;
  int64_t stopFailure = 0;
  listmodek::iListInstructionInserter* lastInserter = nullptr;

private:
  void record(const char* event, const nQXAPALS100::tStatus& status) {
    // A listener named a leaves a.stop, or a.stop! when the status was already fatal on arrival.
    journal_.push_back(name_ + "." + event + (status.isFatal() ? "!" : ""));
  }
  Journal& journal_;
  std::string name_;
};

class RecordingStateListener : public listmodek::iListStateListener {
public:
  RecordingStateListener(Journal& journal, std::string name) : journal_(journal), name_(std::move(name)) {}

  void saveDeployedSettings(nQXAPALS100::tStatus& status) override { event("save", status, saveFailure); }
  void restoreDeployedSettings(nQXAPALS100::tStatus& status) override { event("restore", status, restoreFailure); }
  void onListInitiate(nQXAPALS100::tStatus& status) override { event("initiate", status, initiateFailure); }
  void onListAbort(nQXAPALS100::tStatus& status) override {
    // Does not use event(), which would return on a fatal status before abortFailure is applied.
    journal_.push_back(name_ + ".abort" + (status.isFatal() ? "!" : ""));
    if (abortFailure != 0) failWith(status, abortFailure);
  }

  int64_t saveFailure = 0;
  int64_t restoreFailure = 0;
  int64_t initiateFailure = 0;
  int64_t abortFailure = 0;

private:
  // Follows the status convention: with an error already in the status, record it and do nothing.
  void event(const char* name, nQXAPALS100::tStatus& status, int64_t failure) {
    journal_.push_back(name_ + "." + name + (status.isFatal() ? "!" : ""));
    if (status.isFatal()) return;
    if (failure != 0) failWith(status, failure);
  }
  Journal& journal_;
  std::string name_;
};

} // namespace lmtest
