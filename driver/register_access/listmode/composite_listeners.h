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

// The children of a composite, in the order added: the first kInline in the composite itself, so that
// a compile's open binds the usual listeners without reaching the heap; any further ones after them
// in storage of their own.
template <typename T>
class ListenerList {
public:
  static constexpr size_t kInline = 16;

  ListenerList() = default;
  ListenerList(const ListenerList&) = delete;
  ListenerList& operator=(const ListenerList&) = delete;

  void push_back(T* listener, tStatus& status) {
    if (status.isFatal()) return;
    if (size_ < kInline) {
      inline_[size_++] = listener;
      return;
    }
    more_.push_back(listener, status);
    if (status.isNotFatal()) ++size_;
  }
  // Forgets every child and keeps the storage.
  void clear() {
    more_.erase(more_.begin(), more_.end());
    size_ = 0;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* operator[](size_t index) const { return index < kInline ? inline_[index] : more_[index - kInline]; }

private:
  T* inline_[kInline] = {};
  size_t size_ = 0;
  qxhtl::Vector<T*> more_;
};

class CompositeListSnoopingListener : public iListSnoopingListener {
public:
  CompositeListSnoopingListener() = default;
  ~CompositeListSnoopingListener() override = default;
  CompositeListSnoopingListener(const CompositeListSnoopingListener&) = delete;
  CompositeListSnoopingListener& operator=(const CompositeListSnoopingListener&) = delete;

  // Appends a child; the children are not owned.
  void add(iListSnoopingListener* listener, tStatus& status) { children_.push_back(listener, status); }
  // Forgets every child and keeps the storage.
  void clear() { children_.clear(); }
  size_t size() const { return children_.size(); }
  iListSnoopingListener* at(size_t index) const { return children_[index]; }

  void onStartCommitSnooping(iListInstructionInserter* inserter, tStatus& status) override;
  void onStopCommitSnooping(tStatus& status) override;

private:
  ListenerList<iListSnoopingListener> children_;
};

class CompositeListStateListener : public iListStateListener {
public:
  CompositeListStateListener() = default;
  ~CompositeListStateListener() override = default;
  CompositeListStateListener(const CompositeListStateListener&) = delete;
  CompositeListStateListener& operator=(const CompositeListStateListener&) = delete;

  void add(iListStateListener* listener, tStatus& status) { children_.push_back(listener, status); }
  void clear() { children_.clear(); }
  size_t size() const { return children_.size(); }
  iListStateListener* at(size_t index) const { return children_[index]; }

  void saveDeployedSettings(tStatus& status) override;
  void restoreDeployedSettings(tStatus& status) override;
  void onListInitiate(tStatus& status) override;
  void onListAbort(tStatus& status) override;

private:
  ListenerList<iListStateListener> children_;
};

} // namespace listmodek
