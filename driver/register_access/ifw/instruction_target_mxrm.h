// The register accessor of every instruction-framework register map: each access becomes one
// instruction at the context's subsystem and base offset + map offset.
#pragma once

#include <stdint.h>

#include "register_access/ifw/context.h"

namespace qxifw {

class InstructionTargetMXRM {
public:
  static constexpr uint32_t kTimeoutMs = 1000;

  InstructionTargetMXRM(InstructionTarget& target, const ContextInterface& context, bool acknowledgeWrites)
      : target_(target), context_(context), defaultAcknowledge_(acknowledgeWrites), acknowledge_(acknowledgeWrites) {}

  // A failed read, or one issued with a failed status, yields 0.
  uint64_t read64(uint32_t offset, tStatus& status);
  uint32_t read32(uint32_t offset, tStatus& status) { return static_cast<uint32_t>(read64(offset, status)); }
  uint16_t read16(uint32_t offset, tStatus& status) { return static_cast<uint16_t>(read64(offset, status)); }
  uint8_t read8(uint32_t offset, tStatus& status) { return static_cast<uint8_t>(read64(offset, status)); }

  void write64(uint32_t offset, uint64_t value, tStatus& status);
  void write32(uint32_t offset, uint32_t value, tStatus& status) { write64(offset, value, status); }
  void write16(uint32_t offset, uint16_t value, tStatus& status) { write64(offset, value, status); }
  void write8(uint32_t offset, uint8_t value, tStatus& status) { write64(offset, value, status); }

  void setAcknowledgeWrites(bool acknowledge) { acknowledge_ = acknowledge; }
  void restoreAcknowledgeWrites() { acknowledge_ = defaultAcknowledge_; }
  bool getAcknowledgeWrites() const { return acknowledge_; }

  InstructionTarget& getInstructionTarget() const { return target_; }
  const ContextInterface& getContext() const { return context_; }

private:
  InstructionTarget& target_;
  const ContextInterface& context_;
  const bool defaultAcknowledge_;
  bool acknowledge_;
};

} // namespace qxifw
