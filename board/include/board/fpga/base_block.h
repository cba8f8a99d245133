// The FPGA base block behind the register window: the register port, the endpoints' read-request
// interfaces and the instruction-FIFO block with its rings. Instructions run on the instruction
// engine; FIFO 0 carries register accesses to the BAR itself.
//
// The driver fills the rings with plain stores that no model sees as they happen; the block picks
// the words up in service(), which the board calls whenever the driver calls into the platform
// (a register access, a yield, a sleep). A consumed ring slot is set to all ones, a value no valid
// word has, so the block knows where the driver's words end.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "board/fpga/instruction_engine.h"
#include "board/fpga/layout.h"

namespace board::fpga {

// What the block sees of the board around it.
class BarBus {
public:
  virtual ~BarBus() = default;
  virtual uint8_t* barMemory() = 0;
  virtual uint64_t barSize() const = 0;
  // A 32-bit access through the board's models, as the FPGA's own register bus makes it.
  virtual bool busRead32(uint64_t offset, uint32_t& value) = 0;
  virtual bool busWrite32(uint64_t offset, uint32_t value) = 0;
  // The read an endpoint's read-request interface makes for the driver: a bus read on that
  // endpoint's behalf.
  virtual bool requestRead32(Endpoint, uint64_t offset, uint32_t& value) { return busRead32(offset, value); }
  // Writes host memory at a bus address (DMA); false when nothing backs it.
  virtual bool writeHost(uint64_t busAddress, const void* data, uint64_t size) = 0;
};

struct RegisterPortConfig {
  uint32_t signature = 493401;
  uint32_t version = 1;
  uint32_t oldestCompatibleVersion = 1;
  uint32_t credits = 4;         // commands the port accepts at a time
  uint32_t resetBusyReads = 1;  // control reads that show the reset busy
  bool resetStuck = false;      // the reset never completes
  bool stalled = false;         // commands are taken but never complete
  bool portError = false;       // the read status reports a port error
};

struct ReadRequestConfig {
  uint32_t drainLevel = 0;      // request-FIFO level shown after a request ...
  uint32_t drainReads = 0;      // ... for this many reads of the FIFO status
  uint32_t validDelayReads = 0; // reads of the control register before the data is marked valid
  bool fifoStuck = false;       // the FIFO status reads 0xFFFFFFFF for ever
};

struct InstructionFifoConfig {
  uint32_t signature = 0x0123F1F0;
  uint32_t version = 0x01000000u | (3u << 14); // 1.0.0f0
  uint32_t oldestCompatibleVersion = 0;
  uint32_t dataSizes = 0x01010808;             // write 8, read 8, status 1, sentinel 1 bytes
  uint32_t fifoCount = 4;
  uint32_t mailboxesPerFifo = 1;
  uint32_t instructionsPerFifoLog2 = 8;
  uint32_t creditCount = 256;
  uint32_t ringOffset = static_cast<uint32_t>(kInstructionRings);
  uint32_t ringSize = 0x800;                   // bytes per ring
  bool userClockRunning = true;
  uint32_t resetBusyReads = 1;                 // status reads that show a reset in progress
  bool resetStuck = false;
};

// Run-time behaviour of one FIFO, for tests.
struct FifoBehaviour {
  bool executing = true;            // false: words stay in the ring, slots are not freed
  bool writingResults = true;       // false: words run but no result record is written
  uint32_t grantLimit = 0xFFFFFFFF; // most credits one RequestCredits read hands out
  uint64_t grantBudget = ~0ull;     // credits still handed out in all (a block that stops granting)
  uint32_t surplusGrant = 0;        // added once to the next grant: a block granting more than its ring holds
};

struct FifoStatistics {
  uint64_t wordsExecuted = 0;
  uint64_t resultsWritten = 0;
  uint64_t creditReads = 0;
  uint64_t creditsGranted = 0;
  uint64_t creditsReturned = 0;
  uint64_t returnWrites = 0;
  uint32_t lastReturnWord = 0;
  uint64_t resets = 0;
  uint64_t starts = 0;
  uint64_t stops = 0;
  uint64_t badResultAddress = 0;
  uint64_t readPointer = 0;
};

class BaseBlock {
public:
  static constexpr uint64_t kEmptySlot = ~0ull;
  static constexpr uint32_t kMaxFifos = 8;

  BaseBlock(InstructionEngine& engine, BarBus& bus);

  // Register accesses the block answers; false when the offset is not one of its registers.
  bool read32(uint64_t offset, uint32_t& value);
  bool write32(uint64_t offset, uint32_t value);
  // Runs the words the driver has put into the rings.
  void service();

  RegisterPortConfig& registerPort() { return portConfig_; }
  ReadRequestConfig& readRequest(Endpoint endpoint) { return readRequests_[static_cast<size_t>(endpoint)].config; }
  InstructionFifoConfig& instructionFifos() { return fifoConfig_; }
  FifoBehaviour& fifo(uint32_t k) { return fifos_.at(k).behaviour; }
  const FifoStatistics& fifoStatistics(uint32_t k) const { return fifos_.at(k).statistics; }
  // Commands the register port ran, and reads of its credit register.
  uint64_t registerPortCommands() const { return portCommands_; }
  uint64_t registerPortCreditReads() const { return portCreditReads_; }
  // Register writes to the port (offset in the port, value) and the offsets it was read at, in order.
  std::vector<std::pair<uint32_t, uint32_t>>& registerPortWrites() { return portWrites_; }
  std::vector<uint32_t>& registerPortReads() { return portReads_; }
  uint64_t readRequests() const { return readRequestCount_; }

private:
  struct Fifo {
    FifoBehaviour behaviour;
    FifoStatistics statistics;
    bool running = false;
    uint32_t resetBusyLeft = 0;
    uint64_t readIndex = 0;
    uint64_t outstanding = 0; // slots granted to the driver and not yet consumed
    uint64_t available = 0;   // free slots not yet granted
    bool prefix = false;
    uint64_t prefixWord = 0;
    uint8_t sequence = 0;
  };
  struct ReadRequest {
    ReadRequestConfig config;
    uint32_t control = 0;
    uint32_t data = 0;
    uint32_t drainLeft = 0;
    uint32_t validLeft = 0;
  };

  bool portRead(uint64_t offset, uint32_t& value);
  bool portWrite(uint64_t offset, uint32_t value);
  void portExecute();
  bool readRequestAccess(uint64_t offset, bool write, uint32_t& value);
  bool fifoRead(uint64_t offset, uint32_t& value);
  bool fifoWrite(uint64_t offset, uint32_t value);
  void fifoControl(uint32_t k, uint32_t value);
  void fifoReset(uint32_t k);
  uint64_t ringWords() const { return fifoConfig_.ringSize / 8; }
  uint64_t* ringSlot(uint32_t k, uint64_t index);
  void executeWord(uint32_t k, uint64_t word);
  void writeResult(uint32_t k, bool failed, uint64_t data);

  InstructionEngine& engine_;
  BarBus& bus_;
  RegisterPortConfig portConfig_;
  InstructionFifoConfig fifoConfig_;
  std::array<ReadRequest, static_cast<size_t>(Endpoint::Count)> readRequests_{};
  std::array<Fifo, kMaxFifos> fifos_{};

  std::array<uint32_t, 4> portCommand_{};
  uint32_t portReadStatus_ = 0;
  uint64_t portResult_ = 0;
  uint32_t portResetBusyLeft_ = 0;
  uint64_t portCommands_ = 0;
  uint64_t portCreditReads_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> portWrites_;
  std::vector<uint32_t> portReads_;
  uint64_t readRequestCount_ = 0;
  bool servicing_ = false;
};

} // namespace board::fpga
