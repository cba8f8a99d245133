// 32-bit register reads and writes of the register window as register-access words on
// instruction FIFO 0.
#pragma once

#include <stdint.h>

#include "register_access/accessors/io_accessor_32.h"
#include "register_access/ififo/instruction_fifo.h"

namespace nQX9713K000 {

class tIoAccessorIFifo : public tIoAccessor32Only {
public:
  static constexpr uint32_t kPushTimeoutMs = 500;
  static constexpr uint32_t kResultTimeoutMs = 5000;

  // base: the BAR offset of the window whose offsets the accessor receives. The FIFO stays the
  // caller's.
  tIoAccessorIFifo(qxififo::InstructionFifo* fifo, uint32_t base);

  // All ones when the status already holds an error; 0 after any failure, including a read that
  // the FPGA reports as failed (its code is set as the instruction targets set it).
  uint32_t read32(uint32_t offset, nQXAPALS100::tStatus& status) override;
  void write32(uint32_t offset, uint32_t value, nQXAPALS100::tStatus& status) override;

  qxififo::InstructionFifo* getFifo() const { return fifo_; }

private:
  bool barOffset(uint32_t offset, uint64_t& address, nQXAPALS100::tStatus& status) const;

  qxififo::InstructionFifo* fifo_;
  uint32_t base_;
};

} // namespace nQX9713K000
