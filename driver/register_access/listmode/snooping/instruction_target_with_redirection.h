// The instruction target every FPGA instruction goes through once the snooping manager exists:
// it forwards to the device's target, or, during a commit, to the list compiler's snooper.
#pragma once

#include <stdint.h>

#include "register_access/ifw/instruction_target.h"

namespace nQX9713K000 {

class InstructionTargetWithRedirection : public qxifw::InstructionTarget {
public:
  explicit InstructionTargetWithRedirection(qxifw::InstructionTarget& defaultTarget)
      : defaultTarget_(&defaultTarget), currentTarget_(&defaultTarget) {}
  ~InstructionTargetWithRedirection() override = default;
  InstructionTargetWithRedirection(const InstructionTargetWithRedirection&) = delete;
  InstructionTargetWithRedirection& operator=(const InstructionTargetWithRedirection&) = delete;

  // Makes target current; null makes the default target current again.
  void redirect(qxifw::InstructionTarget* target) { currentTarget_ = target != nullptr ? target : defaultTarget_; }
  bool isRedirected() const { return currentTarget_ != defaultTarget_; }
  qxifw::InstructionTarget* getCurrentTarget() const { return currentTarget_; }
  qxifw::InstructionTarget* getDefaultTarget() const { return defaultTarget_; }

  void read(const qxifw::ReadInstruction& instruction, uint64_t& data, qxifw::tStatus& status,
            uint32_t timeoutMs) override {
    currentTarget_->read(instruction, data, status, timeoutMs);
  }
  void readMany(const qxifw::ReadInstruction* instructions, uint64_t count, uint64_t* data, qxifw::tStatus& status,
                uint32_t timeoutMs) override {
    if (count != 0) currentTarget_->readMany(instructions, count, data, status, timeoutMs);
  }
  void write(const qxifw::WriteInstruction& instruction, bool acknowledge, qxifw::tStatus& status,
             uint32_t timeoutMs) override {
    currentTarget_->write(instruction, acknowledge, status, timeoutMs);
  }
  void writeMany(const qxifw::WriteInstruction* instructions, uint64_t count, bool acknowledge,
                 qxifw::tStatus& status, uint32_t timeoutMs) override {
    if (count != 0) currentTarget_->writeMany(instructions, count, acknowledge, status, timeoutMs);
  }
  // Resets the device's target; not possible while redirected (-52002).
  void reset(qxifw::tStatus& status) override;

private:
  qxifw::InstructionTarget* defaultTarget_;
  qxifw::InstructionTarget* currentTarget_;
};

} // namespace nQX9713K000
