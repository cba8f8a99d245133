// The bus accessor a snooped register map gets during a commit: every access at a bus address
// becomes one instruction at (address - base) inside the map's FPGA element, on the manager's
// redirecting target. It is not a window: the interface's defaults (no size, no physical address,
// no user mapping) stand.
#pragma once

#include <stdint.h>

#include "register_access/ifw/context.h"
#include "register_access/io_accessor.h"

namespace nQX9713K000 {

class IoAccessorWithContextualize : public qxvyr::kernel::IIoAccessor {
public:
  static constexpr uint32_t kTimeoutMs = 1000;

  IoAccessorWithContextualize(qxifw::InstructionTarget& target, const qxifw::ContextInterface& context, uint32_t base)
      : target_(target), context_(context), base_(base) {}
  ~IoAccessorWithContextualize() override;
  IoAccessorWithContextualize(const IoAccessorWithContextualize&) = delete;
  IoAccessorWithContextualize& operator=(const IoAccessorWithContextualize&) = delete;

  uint64_t read64(uint32_t offset, nQXAPALS100::tStatus& status) override;
  uint32_t read32(uint32_t offset, nQXAPALS100::tStatus& status) override;
  uint16_t read16(uint32_t offset, nQXAPALS100::tStatus& status) override;
  uint8_t read8(uint32_t offset, nQXAPALS100::tStatus& status) override;
  void write64(uint32_t offset, uint64_t value, nQXAPALS100::tStatus& status) override;
  void write32(uint32_t offset, uint32_t value, nQXAPALS100::tStatus& status) override;
  void write16(uint32_t offset, uint16_t value, nQXAPALS100::tStatus& status) override;
  void write8(uint32_t offset, uint8_t value, nQXAPALS100::tStatus& status) override;
  // Not provided: -52002.
  void writeBlock(uint32_t offset, const uint8_t* data, uint32_t byteCount, uint32_t elementSize, uint32_t stride,
                  nQXAPALS100::tStatus& status) override;
  void readBlock(uint32_t offset, uint8_t* buffer, uint32_t byteCount, uint32_t elementSize, uint32_t stride,
                 nQXAPALS100::tStatus& status) override;

  bool takesAccessesIntoList() const override { return true; }

  uint32_t getBase() const { return base_; }
  const qxifw::ContextInterface& getContext() const { return context_; }

private:
  qxifw::InstructionTarget& target_;
  const qxifw::ContextInterface& context_;
  uint32_t base_;
};

} // namespace nQX9713K000
