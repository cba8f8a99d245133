// The wait of list-mode subsystems: holds the list compiler's inserter while a commit runs.
#pragma once

#include "register_access/listmode/list_listeners.h"

namespace nQX9713K000 {

class WaitWithRedirection : public listmodek::iListSnoopingListener {
public:
  WaitWithRedirection() = default;
  ~WaitWithRedirection() override = default;

  void onStartCommitSnooping(listmodek::iListInstructionInserter* inserter, nQXAPALS100::tStatus& status) override {
    if (status.isFatal()) return;
    inserter_ = inserter;
  }
  void onStopCommitSnooping(nQXAPALS100::tStatus&) override { inserter_ = nullptr; }

  listmodek::iListInstructionInserter* getInserter() const { return inserter_; }

private:
  listmodek::iListInstructionInserter* inserter_ = nullptr;
};

} // namespace nQX9713K000
