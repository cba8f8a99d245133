#include "board/fpga/base_block.h"

#include <cstring>

namespace board::fpga {
namespace {

constexpr uint64_t kFifoRegisterStride = 0x40;

// Register-port command fields (lowest bit, width) per word.
uint32_t bits(uint32_t value, unsigned lowest, unsigned width) { return (value >> lowest) & ((1u << width) - 1); }

} // namespace

BaseBlock::BaseBlock(InstructionEngine& engine, BarBus& bus) : engine_(engine), bus_(bus) {}

bool BaseBlock::read32(uint64_t offset, uint32_t& value) {
  if (offset >= kRegisterPort && offset < kRegisterPort + 0x40) return portRead(offset - kRegisterPort, value);
  if (offset >= kInstructionFifoBlock && offset < kInstructionFifoBlock + 0x20 + kFifoRegisterStride * kMaxFifos)
    return fifoRead(offset - kInstructionFifoBlock, value);
  return readRequestAccess(offset, false, value);
}

bool BaseBlock::write32(uint64_t offset, uint32_t value) {
  if (offset >= kRegisterPort && offset < kRegisterPort + 0x40) return portWrite(offset - kRegisterPort, value);
  if (offset >= kInstructionFifoBlock && offset < kInstructionFifoBlock + 0x20 + kFifoRegisterStride * kMaxFifos)
    return fifoWrite(offset - kInstructionFifoBlock, value);
  return readRequestAccess(offset, true, value);
}

// ---- Register port ----------------------------------------------------------------------------

bool BaseBlock::portRead(uint64_t offset, uint32_t& value) {
  portReads_.push_back(static_cast<uint32_t>(offset));
  switch (offset) {
  case 0x00: value = portConfig_.signature; return true;
  case 0x04: value = portConfig_.version; return true;
  case 0x08: value = portConfig_.oldestCompatibleVersion; return true;
  case 0x20: value = static_cast<uint32_t>(portResult_ >> 32); return true;
  case 0x24: value = static_cast<uint32_t>(portResult_); return true;
  case 0x28:
    value = 0;
    if (portConfig_.resetStuck || portResetBusyLeft_ != 0) {
      value = 0x2;
      if (portResetBusyLeft_ != 0) --portResetBusyLeft_;
    }
    return true;
  case 0x2C: value = portReadStatus_ | (portConfig_.portError ? 0x8u : 0u); return true;
  case 0x30:
    ++portCreditReads_;
    value = portConfig_.credits;
    return true;
  default: return false; // the scratch register and the command words read as memory
  }
}

bool BaseBlock::portWrite(uint64_t offset, uint32_t value) {
  portWrites_.emplace_back(static_cast<uint32_t>(offset), value);
  switch (offset) {
  case 0x10:
  case 0x14:
  case 0x18:
  case 0x1C:
    portCommand_[(offset - 0x10) / 4] = value;
    if (offset == 0x1C) portExecute();
    return true;
  case 0x28:
    if (value & 0x1) {
      portResetBusyLeft_ = portConfig_.resetBusyReads;
      portReadStatus_ = 0;
      portCommand_ = {};
    }
    return true;
  default: return false;
  }
}

void BaseBlock::portExecute() {
  const auto& w = portCommand_;
  const uint8_t subsystem = static_cast<uint8_t>(bits(w[3], 0, 4) | (bits(w[2], 0, 4) << 4));
  const uint64_t address = bits(w[3], 4, 8) | (bits(w[2], 4, 8) << 8) | (bits(w[1], 4, 8) << 16) |
                           (static_cast<uint64_t>(bits(w[0], 4, 8)) << 24);
  const uint64_t data = bits(w[3], 12, 16) | (static_cast<uint64_t>(bits(w[2], 12, 16)) << 16) |
                        (static_cast<uint64_t>(bits(w[1], 12, 16)) << 32) |
                        (static_cast<uint64_t>(bits(w[0], 12, 16)) << 48);
  const bool read = bits(w[3], 28, 1) != 0;
  // The words not written for the next command are zero.
  portCommand_ = {};
  ++portCommands_;
  portReadStatus_ = 0;
  const Outcome outcome = read ? engine_.read(subsystem, address) : engine_.write(subsystem, address, data);
  if (portConfig_.stalled) return;
  portResult_ = outcome.failed || read ? outcome.data : 0;
  uint32_t status = outcome.failed ? 0x2u : 0x1u;
  if ((portResult_ >> 32) != 0) status |= 0x4u;
  portReadStatus_ = status;
}

// ---- Read-request interfaces ------------------------------------------------------------------

bool BaseBlock::readRequestAccess(uint64_t offset, bool write, uint32_t& value) {
  for (size_t e = 0; e < readRequests_.size(); ++e) {
    const uint64_t base = readRequestPort(static_cast<Endpoint>(e));
    if (offset < base || offset >= base + 0x10) continue;
    ReadRequest& port = readRequests_[e];
    const uint64_t reg = offset - base;
    if (reg == 0x00) {
      if (write) return true;
      if (port.config.fifoStuck) {
        value = 0xFFFFFFFF;
      } else if (port.drainLeft != 0) {
        --port.drainLeft;
        value = port.config.drainLevel;
      } else {
        value = 0;
      }
      return true;
    }
    if (reg == 0x08) {
      if (write) {
        ++readRequestCount_;
        port.control = value & ~(1u << 28);
        const uint64_t target = kRegisterWindow + (value & 0xFFFFFF);
        uint32_t data = 0xFFFFFFFF;
        if (target + 4 <= bus_.barSize()) bus_.requestRead32(static_cast<Endpoint>(e), target, data);
        port.data = data;
        port.drainLeft = port.config.drainReads;
        port.validLeft = port.config.validDelayReads;
        return true;
      }
      if (port.validLeft != 0) {
        --port.validLeft;
        value = port.control;
      } else {
        value = port.control | (1u << 28);
      }
      return true;
    }
    if (reg == 0x0C) {
      if (!write) value = port.data;
      return true;
    }
    return false; // mutex and ordering registers are plain memory
  }
  return false;
}

// ---- Instruction FIFOs ------------------------------------------------------------------------

bool BaseBlock::fifoRead(uint64_t offset, uint32_t& value) {
  const InstructionFifoConfig& c = fifoConfig_;
  switch (offset) {
  case 0x00: value = c.signature; return true;
  case 0x04: value = c.version; return true;
  case 0x08: value = c.oldestCompatibleVersion; return true;
  case 0x10: value = c.dataSizes; return true;
  case 0x14:
    value = (c.fifoCount & 0xF) | ((c.mailboxesPerFifo & 0xF) << 4) | ((c.instructionsPerFifoLog2 & 0xFF) << 8) |
            (c.creditCount << 16);
    return true;
  case 0x18: value = c.ringOffset; return true;
  case 0x1C: value = c.ringSize & 0xFFFF; return true;
  default: break;
  }
  if (offset < 0x20) return false;
  const uint32_t k = static_cast<uint32_t>((offset - 0x20) / kFifoRegisterStride);
  const uint64_t reg = (offset - 0x20) % kFifoRegisterStride;
  if (k >= c.fifoCount) return false;
  Fifo& fifo = fifos_[k];
  if (reg == 0x0) {
    value = 0;
    if (c.resetStuck || fifo.resetBusyLeft != 0) {
      value |= 0x1;
      if (fifo.resetBusyLeft != 0) --fifo.resetBusyLeft;
    }
    if (!c.userClockRunning) value |= 0x4;
    return true;
  }
  if (reg == 0x4) {
    ++fifo.statistics.creditReads;
    uint64_t grant = fifo.running ? fifo.available : 0;
    if (grant > fifo.behaviour.grantLimit) grant = fifo.behaviour.grantLimit;
    if (grant > fifo.behaviour.grantBudget) grant = fifo.behaviour.grantBudget;
    fifo.behaviour.grantBudget -= grant;
    fifo.available -= grant;
    fifo.outstanding += grant;
    fifo.statistics.creditsGranted += grant;
    value = static_cast<uint32_t>(grant + (fifo.running ? fifo.behaviour.surplusGrant : 0));
    if (fifo.running) fifo.behaviour.surplusGrant = 0;
    return true;
  }
  return false; // the read pointer is plain memory
}

bool BaseBlock::fifoWrite(uint64_t offset, uint32_t value) {
  if (offset < 0x20) return true; // the block description is read-only
  const uint32_t k = static_cast<uint32_t>((offset - 0x20) / kFifoRegisterStride);
  const uint64_t reg = (offset - 0x20) % kFifoRegisterStride;
  if (k >= fifoConfig_.fifoCount) return false;
  Fifo& fifo = fifos_[k];
  if (reg == 0x0) {
    fifoControl(k, value);
    return true;
  }
  if (reg == 0x4) {
    // Credits given back, as the two's complement of their number.
    const uint64_t returned = static_cast<uint32_t>(-static_cast<int32_t>(value));
    const uint64_t taken = returned > fifo.outstanding ? fifo.outstanding : returned;
    fifo.outstanding -= taken;
    fifo.available += taken;
    fifo.statistics.creditsReturned += taken;
    ++fifo.statistics.returnWrites;
    fifo.statistics.lastReturnWord = value;
    return true;
  }
  return false;
}

void BaseBlock::fifoControl(uint32_t k, uint32_t value) {
  Fifo& fifo = fifos_[k];
  if (value & 0x20) {
    fifo.running = false;
    ++fifo.statistics.stops;
  }
  if (value & 0x1) fifoReset(k);
  if (value & 0x10) {
    uint64_t pointer = 0;
    std::memcpy(&pointer, bus_.barMemory() + kInstructionFifoBlock + 0x30 + kFifoRegisterStride * k, sizeof pointer);
    fifo.statistics.readPointer = pointer;
  }
  if (value & 0x100) {
    fifo.running = true;
    fifo.sequence = 0;
    ++fifo.statistics.starts;
  }
}

void BaseBlock::fifoReset(uint32_t k) {
  Fifo& fifo = fifos_[k];
  ++fifo.statistics.resets;
  fifo.running = false;
  fifo.resetBusyLeft = fifoConfig_.resetBusyReads;
  fifo.readIndex = 0;
  fifo.outstanding = 0;
  fifo.available = ringWords();
  fifo.prefix = false;
  fifo.sequence = 0;
  for (uint64_t i = 0; i < ringWords(); ++i) {
    if (uint64_t* slot = ringSlot(k, i)) *slot = kEmptySlot;
  }
}

uint64_t* BaseBlock::ringSlot(uint32_t k, uint64_t index) {
  const uint64_t offset = fifoConfig_.ringOffset + static_cast<uint64_t>(fifoConfig_.ringSize) * k + 8 * index;
  if (offset + 8 > bus_.barSize()) return nullptr;
  return reinterpret_cast<uint64_t*>(bus_.barMemory() + offset);
}

void BaseBlock::service() {
  if (servicing_) return;
  servicing_ = true;
  const uint64_t words = ringWords();
  for (uint32_t k = 0; k < fifoConfig_.fifoCount && k < kMaxFifos && words != 0; ++k) {
    Fifo& fifo = fifos_[k];
    while (fifo.running && fifo.behaviour.executing && fifo.outstanding != 0) {
      uint64_t* slot = ringSlot(k, fifo.readIndex);
      if (slot == nullptr || *slot == kEmptySlot) break;
      const uint64_t word = *slot;
      *slot = kEmptySlot;
      fifo.readIndex = (fifo.readIndex + 1) % words;
      --fifo.outstanding;
      ++fifo.available;
      ++fifo.statistics.wordsExecuted;
      executeWord(k, word);
    }
  }
  servicing_ = false;
}

void BaseBlock::executeWord(uint32_t k, uint64_t word) {
  if (k == 0) {
    // Register access: bits 0-30 the register's BAR offset / 4, bit 31 read, bits 32-63 data.
    const uint64_t offset = (word & 0x7FFFFFFFull) << 2;
    const bool read = (word & 0x80000000ull) != 0;
    if (offset + 4 > bus_.barSize()) {
      if (read) writeResult(k, true, InstructionEngine::kUnmappedCode);
      return;
    }
    if (read) {
      // The register bus reaches an endpoint's registers, and the cards behind it, as the
      // endpoint's own read requests do.
      uint32_t value = 0;
      bool served = false;
      for (size_t e = 0; e < static_cast<size_t>(Endpoint::Count) && !served; ++e) {
        const uint64_t base = kRegisterWindow + endpointBase(static_cast<Endpoint>(e));
        if (offset >= base && offset - base < 0x4000) {
          bus_.requestRead32(static_cast<Endpoint>(e), offset, value);
          served = true;
        }
      }
      if (!served) bus_.busRead32(offset, value);
      writeResult(k, false, value);
    } else {
      bus_.busWrite32(offset, static_cast<uint32_t>(word >> 32));
    }
    return;
  }

  Fifo& fifo = fifos_[k];
  const uint64_t opcode = (word >> 56) & 0xF;
  const uint8_t subsystem = static_cast<uint8_t>(word);
  const uint64_t dataField = (word >> 8) & 0xFFFFFFFFull;
  const uint64_t addressField = (word >> 40) & 0xFFFF;
  switch (opcode) {
  case 0:
  case 1: {
    uint64_t address = addressField;
    uint64_t data = dataField;
    if (fifo.prefix && ((fifo.prefixWord >> 56) & 0xF) == 4) {
      address |= ((fifo.prefixWord >> 40) & 0xFFFF) << 16;
      data |= ((fifo.prefixWord >> 8) & 0xFFFFFFFFull) << 32;
    }
    fifo.prefix = false;
    const Outcome outcome = engine_.write(subsystem, address, data);
    if (opcode == 1) writeResult(k, outcome.failed, outcome.failed ? outcome.data : 0);
    break;
  }
  case 3: {
    uint64_t address = addressField;
    if (fifo.prefix && ((fifo.prefixWord >> 56) & 0xF) == 7) address |= ((fifo.prefixWord >> 40) & 0xFFFF) << 16;
    fifo.prefix = false;
    const Outcome outcome = engine_.read(subsystem, address);
    writeResult(k, outcome.failed, outcome.data);
    break;
  }
  case 4:
  case 7:
    fifo.prefix = true;
    fifo.prefixWord = word;
    break;
  case 8: fifo.prefix = false; break;
  default: break;
  }
}

void BaseBlock::writeResult(uint32_t k, bool failed, uint64_t data) {
  Fifo& fifo = fifos_[k];
  fifo.sequence = static_cast<uint8_t>(fifo.sequence + 1);
  if (!fifo.behaviour.writingResults) return;
  uint8_t record[10];
  std::memcpy(record, &data, 8);
  record[8] = failed ? 1 : 0;
  record[9] = fifo.sequence;
  if (!bus_.writeHost(fifo.statistics.readPointer, record, sizeof record)) {
    ++fifo.statistics.badResultAddress;
    return;
  }
  ++fifo.statistics.resultsWritten;
}

} // namespace board::fpga
