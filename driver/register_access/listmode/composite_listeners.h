// Listeners that fan each event out to their children, in the order the children were added.
//
// Shared-status events (save and restore of deployed settings) stop at the first failure by the
// status convention. Events that start something undo the children already started when a later
// one fails. Events that stop something reach every child, each with a fresh status, and report the
// first failure.
#pragma once

#include <stddef.h>

#include "register_access/listmode/list_listeners.h"
#include "platform/containers/vector.h"

namespace listmodek {

class CompositeListSnoopingListener : public iListSnoopingListener {
public:
  CompositeListSnoopingListener() = default;
  ~CompositeListSnoopingListener() override = default;
  CompositeListSnoopingListener(const CompositeListSnoopingListener&) = delete;
  CompositeListSnoopingListener& operator=(const CompositeListSnoopingListener&) = delete;

  // Appends a child; the children are not owned.
  void add(iListSnoopingListener* listener, tStatus& status) { children_.push_back(listener, status); }
  // Forgets every child and keeps the storage.
  void clear() { children_.erase(children_.begin(), children_.end()); }
  size_t size() const { return children_.size(); }
  iListSnoopingListener* at(size_t index) const { return children_[index]; }

  void onStartCommitSnooping(iListInstructionInserter* inserter, tStatus& status) override;
  void onStopCommitSnooping(tStatus& status) override;

private:
  qxhtl::Vector<iListSnoopingListener*> children_;
};

class CompositeListStateListener : public iListStateListener {
public:
  CompositeListStateListener() = default;
  ~CompositeListStateListener() override = default;
  CompositeListStateListener(const CompositeListStateListener&) = delete;
  CompositeListStateListener& operator=(const CompositeListStateListener&) = delete;

  void add(iListStateListener* listener, tStatus& status) { children_.push_back(listener, status); }
  void clear() { children_.erase(children_.begin(), children_.end()); }
  size_t size() const { return children_.size(); }
  iListStateListener* at(size_t index) const { return children_[index]; }

  void saveDeployedSettings(tStatus& status) override;
  void restoreDeployedSettings(tStatus& status) override;
  void onListInitiate(tStatus& status) override;
  void onListAbort(tStatus& status) override;

private:
  qxhtl::Vector<iListStateListener*> children_;
};

} // namespace listmodek
