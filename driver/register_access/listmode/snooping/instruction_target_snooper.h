// The instruction target of a commit: every instruction becomes a list instruction through the
// bound inserter. A list write is never acknowledged, and a read yields what the inserter makes of
// it (the armed poll's or status check's value, or a failure).
#pragma once

#include <stdint.h>

#include "register_access/ifw/instruction_target.h"
#include "register_access/listmode/list_listeners.h"
#include "register_access/listmode/snooping/instruction_target_with_redirection.h"

namespace nQX9713K000 {

class InstructionTargetSnooper : public qxifw::InstructionTarget {
public:
  static constexpr uint32_t kTimeoutMs = 1000;

  InstructionTargetSnooper() = default;
  ~InstructionTargetSnooper() override = default;
  InstructionTargetSnooper(const InstructionTargetSnooper&) = delete;
  InstructionTargetSnooper& operator=(const InstructionTargetSnooper&) = delete;

  void read(const qxifw::ReadInstruction& instruction, uint64_t& data, qxifw::tStatus& status,
            uint32_t timeoutMs) override;
  void readMany(const qxifw::ReadInstruction* instructions, uint64_t count, uint64_t* data, qxifw::tStatus& status,
                uint32_t timeoutMs) override;
  void write(const qxifw::WriteInstruction& instruction, bool acknowledge, qxifw::tStatus& status,
             uint32_t timeoutMs) override;
  void writeMany(const qxifw::WriteInstruction* instructions, uint64_t count, bool acknowledge,
                 qxifw::tStatus& status, uint32_t timeoutMs) override;
  // A list cannot be reset: -52002.
  void reset(qxifw::tStatus& status) override;
  // Binds the inserter, or unbinds it with null.
  virtual void setInserter(listmodek::iListInstructionInserter* inserter) { inserter_ = inserter; }

  listmodek::iListInstructionInserter* getInserter() const { return inserter_; }

private:
  // False when the status holds an error, no inserter is bound (-52010) or the address does not fit
  // a list instruction's 32 bits (-52005).
  bool admit(uint64_t address, qxifw::tStatus& status) const;

  listmodek::iListInstructionInserter* inserter_ = nullptr;
};

// Points the manager's redirecting target at the snooper for the time of a commit.
class SnoopingListenerForInstructionTarget : public listmodek::iListSnoopingListener {
public:
  SnoopingListenerForInstructionTarget(InstructionTargetSnooper& snooper, InstructionTargetWithRedirection& target)
      : snooper_(snooper), target_(target) {}
  ~SnoopingListenerForInstructionTarget() override = default;
  SnoopingListenerForInstructionTarget(const SnoopingListenerForInstructionTarget&) = delete;
  SnoopingListenerForInstructionTarget& operator=(const SnoopingListenerForInstructionTarget&) = delete;

  void onStartCommitSnooping(listmodek::iListInstructionInserter* inserter, qxifw::tStatus& status) override {
    if (status.isFatal()) return;
    snooper_.setInserter(inserter);
    target_.redirect(&snooper_);
  }
  void onStopCommitSnooping(qxifw::tStatus&) override {
    target_.redirect(nullptr);
    snooper_.setInserter(nullptr);
  }

private:
  InstructionTargetSnooper& snooper_;
  InstructionTargetWithRedirection& target_;
};

} // namespace nQX9713K000
