#include "register_access/listmode/composite_listeners.h"

namespace listmodek {

namespace {

// Calls start on each child with the caller's status; when child k fails, undoes children 0..k-1
// in order, each with a fresh status merged into the caller's.
template <typename Children, typename Start, typename Undo>
void startAll(Children& children, tStatus& status, Start start, Undo undo) {
  if (status.isFatal() || children.empty()) return;
  const size_t count = children.size();
  for (size_t k = 0; k < count; ++k) {
    start(children[k], status);
    if (status.isFatal()) {
      for (size_t j = 0; j < k; ++j) {
        tStatus local;
        undo(children[j], local);
        status.merge(local);
      }
      return;
    }
  }
}

// Calls stop on every child, each with a fresh status merged into the caller's when it holds a code
// (every request of a compile stops its snooping at its end).
template <typename Children, typename Stop>
void stopAll(Children& children, tStatus& status, Stop stop) {
  const size_t count = children.size();
  for (size_t k = 0; k < count; ++k) {
    tStatus local;
    stop(children[k], local);
    if (!local.isClean()) status.merge(local);
  }
}

// Calls every child with the caller's status; a failed child leaves the others a failed status.
template <typename Children, typename Call>
void shareAll(Children& children, tStatus& status, Call call) {
  if (status.isFatal() || children.empty()) return;
  const size_t count = children.size();
  for (size_t k = 0; k < count; ++k) call(children[k], status);
}

} // namespace

void CompositeListSnoopingListener::onStartCommitSnooping(iListInstructionInserter* inserter, tStatus& status) {
  startAll(
      children_, status,
      [inserter](iListSnoopingListener* child, tStatus& s) { child->onStartCommitSnooping(inserter, s); },
      [](iListSnoopingListener* child, tStatus& s) { child->onStopCommitSnooping(s); });
}

void CompositeListSnoopingListener::onStopCommitSnooping(tStatus& status) {
  stopAll(children_, status, [](iListSnoopingListener* child, tStatus& s) { child->onStopCommitSnooping(s); });
}

void CompositeListStateListener::saveDeployedSettings(tStatus& status) {
  shareAll(children_, status, [](iListStateListener* child, tStatus& s) { child->saveDeployedSettings(s); });
}

void CompositeListStateListener::restoreDeployedSettings(tStatus& status) {
  shareAll(children_, status, [](iListStateListener* child, tStatus& s) { child->restoreDeployedSettings(s); });
}

void CompositeListStateListener::onListInitiate(tStatus& status) {
  startAll(
      children_, status, [](iListStateListener* child, tStatus& s) { child->onListInitiate(s); },
      [](iListStateListener* child, tStatus& s) { child->onListAbort(s); });
}

void CompositeListStateListener::onListAbort(tStatus& status) {
  stopAll(children_, status, [](iListStateListener* child, tStatus& s) { child->onListAbort(s); });
}


} // namespace listmodek
