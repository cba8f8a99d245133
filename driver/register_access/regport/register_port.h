// The register port: an FPGA block that runs instruction-framework reads and writes for the host.
// The host writes one command of up to four 32-bit words into the port's registers; the port runs
// it on the addressed subsystem and reports the outcome in its read status.
#pragma once

#include <stdint.h>

#include "register_access/ifw/instruction_target.h"
#include "register_access/regport/pci_register_accessor.h"
#include "regmaps/RegisterPortRegMap.h"

namespace qxregport {

// Codes of the register port.
inline constexpr int64_t kStatusReadTimedOut = -1074101888;
inline constexpr int64_t kStatusWriteTimedOut = -1074101887;
inline constexpr int64_t kStatusPortError = -1074101875;
inline constexpr int64_t kStatusResetBusy = -1074101873;
inline constexpr int64_t kStatusNoCredit = -1074101872;

class RegisterPort : public qxifw::InstructionTarget {
public:
  static constexpr uint32_t kSignature = 493401;
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kOldestCompatibleVersion = 1;
  static constexpr uint32_t kResetTimeoutMs = 1000;

  // Validates and resets the port. On failure the port stays permanently failed: every operation,
  // reset included, reports the construction error.
  RegisterPort(PCIRegisterAccessor* accessor, tStatus& status);
  ~RegisterPort() override = default;

  // Timeouts in milliseconds; a value that is negative as a signed 32-bit number means no limit.
  void read(const qxifw::ReadInstruction& instruction, uint64_t& data, tStatus& status, uint32_t timeoutMs) override;
  void readMany(const qxifw::ReadInstruction* instructions, uint64_t count, uint64_t* data, tStatus& status,
                uint32_t timeoutMs) override;
  void write(const qxifw::WriteInstruction& instruction, bool acknowledge, tStatus& status, uint32_t timeoutMs) override;
  void writeMany(const qxifw::WriteInstruction* instructions, uint64_t count, bool acknowledge, tStatus& status,
                 uint32_t timeoutMs) override;
  void reset(tStatus& status) override;

  bool isInitialized() const { return !notInitialized_; }
  uint32_t getCredits() const { return credits_; }

private:
  struct Command {
    uint8_t subsystemLow;
    uint8_t subsystemHigh;
    uint8_t address[4];
    uint16_t data[4];
    uint8_t readOperation;
    uint8_t acknowledge;
  };
  struct Outcome {
    bool done;
    bool timedOut;
    bool wide;
  };
  class Deadline;

  static Command makeCommand(uint8_t subsystem, uint64_t address, uint64_t data, bool read, bool acknowledge);
  // Whether one instruction may run: the status holds no error once the port's sticky error is
  // taken in, and the address fits. A refusal the status did not already hold is kept sticky.
  bool admit(uint64_t address, tStatus& status);
  void resetSequence(tStatus& status);
  void issue(const Command& command, Deadline& deadline, tStatus& status);
  Outcome waitForReadStatus(Deadline& deadline, tStatus& status);
  uint64_t readResult(bool wide, tStatus& status);
  void readOne(const qxifw::ReadInstruction& instruction, uint64_t& data, tStatus& status, uint32_t timeoutMs);
  void writeOne(const qxifw::WriteInstruction& instruction, bool acknowledge, tStatus& status, uint32_t timeoutMs);

  qxregport_regmap::tRegisterPortRegMap map_;
  uint32_t credits_;
  tStatus sticky_;
  bool notInitialized_;
};

} // namespace qxregport
