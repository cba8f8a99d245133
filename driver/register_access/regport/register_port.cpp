/*
 * Runs instruction reads and writes through the port by packing each into a command, spending a
 * credit to send it and polling the read status for its outcome. The constructor checks the
 * signature and versions and resets the port before any operation can run. Single and batch calls
 * both go through readOne and writeOne, which admit the address, start one deadline, issue the
 * command and wait when an answer is wanted. Their errors are merged into sticky_, which holds
 * back later operations until a reset succeeds. Calls share credits_, sticky_ and the map, and no
 * lock is taken here, so they must not overlap.
 */
#include "register_access/regport/register_port.h"

#include "platform/log/qxsdbg.h"
#include "platform/numeric/version.h"
#include "platform/status/status_codes.h"
#include "platform/time/timeout.h"
#include "qxkal/kal.h"
#include "register_access/ifw/ifw_codes.h"

namespace qxregport {
namespace {

namespace apal = nQX9713K000::nQXAPAL000;
using apal::kComponentName;
constexpr const char kFile[] = "deps/qxregport_regmap/includes/qxregport/RegisterPort";

} // namespace

// A deadline of the operation's timeout on the efficient timebase, or none for a negative timeout.
class RegisterPort::Deadline {
public:
  // A timeout of 0xFFFFFFFF becomes -1 and so has no limit; timeout_ then gets a placeholder 0
  // that hasExpired never consults.
  explicit Deadline(uint32_t timeoutMs)
      : unlimited_(static_cast<int32_t>(timeoutMs) < 0),
        timeout_(unlimited_ ? 0 : timeoutMs, nQXAPAL200_kTimeUnitMilliseconds, true) {}
  bool hasExpired() const { return !unlimited_ && timeout_.hasExpired(); }

private:
  // Must stay declared before timeout_, whose initializer reads it; members are initialized in
  // declaration order.
  bool unlimited_;
  apal::tTimeout<apal::tTimeWasterSpin, apal::tTimebaseEfficient> timeout_;
};

// Starting with credits_ at 0 makes the first command fetch the credit count from the port.
RegisterPort::RegisterPort(PCIRegisterAccessor* accessor, tStatus& status)
    : map_(accessor, 0, 0, 0xFFFFFFFF), credits_(0), sticky_(), notInitialized_(true) {
  if (status.isNotFatal()) {
    tStatus readStatus;
    // The signature is compared only if this read succeeded, so a failed read reports its own
    // error and not a missing port.
    const uint32_t signature = map_.signature.readRegister(readStatus);
    status.merge(readStatus);
    if (readStatus.isNotFatal() && signature != kSignature)
      status.setCode(apal::kStatusResourceNotFound, kComponentName, kFile, __LINE__);
  }
  if (status.isNotFatal()) {
    const uint32_t version = map_.version.readRegister(status);
    const uint32_t oldest = map_.oldestCompatibleVersion.readRegister(status);
    // Both versions must have been read, or the comparison would run on values that came from a
    // failed access.
    if (status.isNotFatal()) {
      const apal::tVersionCompatibility compatibility(kVersion, kOldestCompatibleVersion, version, oldest,
                                                      static_cast<int32_t>(qxifw::kStatusHardwareTooOld),
                                                      static_cast<int32_t>(qxifw::kStatusDriverTooOld), 0,
                                                      static_cast<int32_t>(apal::kStatusHardwareFault));
      if (compatibility.getStatus() != 0) status.setCode(compatibility.getStatus(), kComponentName, kFile, __LINE__);
    }
  }
  resetSequence(status);
  // The flag clears only after the checks and the reset have all passed; otherwise sticky_ keeps
  // the error that later calls report.
  if (status.isNotFatal()) notInitialized_ = false;
  sticky_.merge(status);
}

// Requests a reset and polls until the busy flag drops, for at most kResetTimeoutMs. An error
// already in the status skips the whole sequence, so the constructor can call this without testing
// its checks first.
void RegisterPort::resetSequence(tStatus& status) {
  if (status.isFatal()) return;
  map_.control.setResetRequest(true, status);
  map_.control.flush(status, true);
  const apal::tTimeout<apal::tTimeWasterSpin, apal::tTimebaseEfficient> deadline(kResetTimeoutMs,
                                                                                 nQXAPAL200_kTimeUnitMilliseconds, true);
  for (;;) {
    // Expiry is sampled before the busy flag is read, so a thread that was held up past the
    // deadline still takes one last look before it reports a timeout.
    const bool expired = deadline.hasExpired();
    const bool busy = map_.control.readResetBusy(status);
    if (status.isFatal() || !busy) return;
    if (expired) {
      status.setCode(kStatusResetBusy, kComponentName, kFile, __LINE__);
      return;
    }
    nQXKAL200_yield();
  }
}

void RegisterPort::reset(tStatus& status) {
  if (notInitialized_) {
    status.merge(sticky_);
    return;
  }
  resetSequence(status);
  // The old error is dropped before the new outcome is taken in, so a successful reset makes the
  // port usable again and a failed one leaves its error for later calls.
  sticky_ = tStatus();
  sticky_.merge(status);
}

// Splits the operands into the pieces the command words carry. Subsystem 0x12 gives low 2 and high
// 1; address 0x12345678 gives address[0] = 0x78 up to address[3] = 0x12; data is cut into 16-bit
// parts, lowest first. Address bits above 31 are not carried, which is why admit has to run before
// this.
RegisterPort::Command RegisterPort::makeCommand(uint8_t subsystem, uint64_t address, uint64_t data, bool read,
                                                bool acknowledge) {
  Command command{};
  command.subsystemLow = subsystem & 0xF;
  command.subsystemHigh = subsystem >> 4;
  for (unsigned i = 0; i < 4; ++i) {
    command.address[i] = static_cast<uint8_t>(address >> (8 * i));
    command.data[i] = static_cast<uint16_t>(data >> (16 * i));
  }
  command.readOperation = read ? 1 : 0;
  command.acknowledge = acknowledge ? 1 : 0;
  return command;
}

bool RegisterPort::admit(uint64_t address, tStatus& status) {
  // Leaving before the merge keeps an error the caller brought along out of sticky_.
  if (status.isFatal()) return false;
  status.merge(sticky_);
  // The port carries 32 address bits; a longer address is refused rather than cut.
  if (status.isNotFatal() && qxifw::instructionAddressFits(address, status)) return true;
  sticky_.merge(status);
  return false;
}

// Waits for a credit, then writes the command words from 0 to 3. Words 0 to 2 are skipped when all
// their fields are zero, while word 3 is always written and comes last. For subsystem 0x12,
// address 0x345 and data 0, only words 2 and 3 are written.
void RegisterPort::issue(const Command& command, Deadline& deadline, tStatus& status) {
  if (status.isFatal()) return;
  // The port is asked for credits only when the local count has run out. If it reports 3, three
  // commands go out before the register is read again.
  while (credits_ == 0) {
    const bool expired = deadline.hasExpired();
    credits_ = map_.commandCredits.readRegister(status);
    if (status.isFatal()) {
      // Whatever a failed read returned must not be spent as credits by a later command.
      credits_ = 0;
      return;
    }
    if (credits_ != 0) break;
    if (expired) {
      status.setCode(kStatusNoCredit, kComponentName, kFile, __LINE__);
      return;
    }
    nQXKAL200_yield();
  }
  if (command.address[3] != 0 || command.data[3] != 0) {
    map_.commandWord0.setAddressBits24to31(command.address[3], status).setDataBits48to63(command.data[3], status);
    map_.commandWord0.flush(status, true);
  }
  if (command.address[2] != 0 || command.data[2] != 0) {
    map_.commandWord1.setAddressBits16to23(command.address[2], status).setDataBits32to47(command.data[2], status);
    map_.commandWord1.flush(status, true);
  }
  if (command.subsystemHigh != 0 || command.address[1] != 0 || command.data[1] != 0) {
    map_.commandWord2.setSubsystemBits4to7(command.subsystemHigh, status)
        .setAddressBits8to15(command.address[1], status)
        .setDataBits16to31(command.data[1], status);
    map_.commandWord2.flush(status, true);
  }
  map_.commandWord3.setSubsystemBits0to3(command.subsystemLow, status)
      .setAddressBits0to7(command.address[0], status)
      .setDataBits0to15(command.data[0], status)
      .setReadOperation(command.readOperation != 0, status)
      .setAcknowledge(command.acknowledge != 0, status);
  map_.commandWord3.flush(status, true);
  // A credit is counted as spent only once every word was written without error.
  if (status.isNotFatal()) --credits_;
}

// Polls until the error bit 0x8, the failure bit 0x2 or the done bit 0x1 is set, tested in that
// order, so 0x3 counts as a failure and not as done. A timeout is returned in the outcome with the
// status left alone, so the caller can log its instruction and pick the read or write code.
RegisterPort::Outcome RegisterPort::waitForReadStatus(Deadline& deadline, tStatus& status) {
  for (;;) {
    const bool expired = deadline.hasExpired();
    const uint32_t readStatus = map_.readStatus.readRegister(status);
    if (status.isFatal()) return Outcome{false, false, false};
    const bool wide = (readStatus & 0x4u) != 0;
    if (readStatus & 0x8u) {
      status.setCode(kStatusPortError, kComponentName, kFile, __LINE__);
      return Outcome{false, false, wide};
    }
    if (readStatus & 0x2u) {
      // For a failed instruction the data registers hold the value from which the failure code is
      // derived. If reading them fails, that access error stands instead.
      const uint64_t result = readResult(wide, status);
      if (status.isNotFatal())
        status.setCode(qxifw::instructionFailureCode(result), kComponentName, kFile, __LINE__);
      return Outcome{false, false, wide};
    }
    if (readStatus & 0x1u) return Outcome{true, false, wide};
    if (expired) return Outcome{false, true, wide};
    nQXKAL200_yield();
  }
}

// Joins the two data registers: high 0x1 and low 0x2 give 0x100000002. A narrow result leaves the
// upper 32 bits zero. The value counts only if the status is still free of errors afterwards.
uint64_t RegisterPort::readResult(bool wide, tStatus& status) {
  uint64_t high = 0;
  if (wide) high = map_.readDataHigh.readRegister(status);
  const uint64_t low = map_.readDataLow.readRegister(status);
  return (high << 32) | low;
}

void RegisterPort::readOne(const qxifw::ReadInstruction& instruction, uint64_t& data, tStatus& status,
                           uint32_t timeoutMs) {
  if (!admit(instruction.address, status)) return;
  // One deadline covers both the wait for a credit and the wait for the result.
  Deadline deadline(timeoutMs);
  issue(makeCommand(instruction.subsystem, instruction.address, 0, true, false), deadline, status);
  if (status.isNotFatal()) {
    const Outcome outcome = waitForReadStatus(deadline, status);
    if (outcome.timedOut) {
      qxsdbg_printf("RegisterPort failure while issuing read instruction: { subsystem: 0x%x, address: 0x%lx }\n",
                    static_cast<unsigned>(instruction.subsystem), static_cast<unsigned long>(instruction.address));
      status.setCode(kStatusReadTimedOut, kComponentName, kFile, __LINE__);
    } else if (outcome.done) {
      const uint64_t result = readResult(outcome.wide, status);
      // The caller's data is assigned only on full success and keeps its old value on any error or
      // timeout.
      if (status.isNotFatal()) data = result;
    }
  }
  sticky_.merge(status);
}

void RegisterPort::writeOne(const qxifw::WriteInstruction& instruction, bool acknowledge, tStatus& status,
                            uint32_t timeoutMs) {
  if (!admit(instruction.address, status)) return;
  Deadline deadline(timeoutMs);
  issue(makeCommand(instruction.subsystem, instruction.address, instruction.data, false, acknowledge), deadline, status);
  // Without acknowledge the call returns once the command is written, so the outcome of the write
  // itself is not reported here.
  if (acknowledge && status.isNotFatal()) {
    const Outcome outcome = waitForReadStatus(deadline, status);
    if (outcome.timedOut) {
      qxsdbg_printf("RegisterPort failure while issuing write instruction: { subsystem: 0x%x, address: 0x%lx, data: "
                    "0x%lx }\n",
                    static_cast<unsigned>(instruction.subsystem), static_cast<unsigned long>(instruction.address),
                    static_cast<unsigned long>(instruction.data));
      status.setCode(kStatusWriteTimedOut, kComponentName, kFile, __LINE__);
    }
  }
  sticky_.merge(status);
}

void RegisterPort::read(const qxifw::ReadInstruction& instruction, uint64_t& data, tStatus& status, uint32_t timeoutMs) {
  readOne(instruction, data, status, timeoutMs);
}

void RegisterPort::write(const qxifw::WriteInstruction& instruction, bool acknowledge, tStatus& status,
                         uint32_t timeoutMs) {
  writeOne(instruction, acknowledge, status, timeoutMs);
}

void RegisterPort::readMany(const qxifw::ReadInstruction* instructions, uint64_t count, uint64_t* data,
                            tStatus& status, uint32_t timeoutMs) {
  if (status.isFatal()) return;
  status.merge(sticky_);
  // A count of zero is no error even with null arrays, but an existing sticky error is still
  // reported.
  if (status.isNotFatal() && count != 0) {
    if (instructions == nullptr || data == nullptr) {
      status.setCode(apal::kStatusInvalidParameter, kComponentName, kFile, __LINE__);
    } else {
      // Each instruction gets the full timeout anew, so a batch may take up to count times as
      // long. After the first error admit turns the remaining ones away, and their data entries
      // stay unchanged.
      for (uint64_t i = 0; i < count; ++i) readOne(instructions[i], data[i], status, timeoutMs);
    }
  }
  sticky_.merge(status);
}

void RegisterPort::writeMany(const qxifw::WriteInstruction* instructions, uint64_t count, bool acknowledge,
                             tStatus& status, uint32_t timeoutMs) {
  if (status.isFatal()) return;
  status.merge(sticky_);
  if (status.isNotFatal() && count != 0) {
    if (instructions == nullptr) {
      status.setCode(apal::kStatusInvalidParameter, kComponentName, kFile, __LINE__);
    } else if (qxifw::instructionAddressesFit(instructions, count, status)) {
      // Only the last write asks for an acknowledgement: with count 3 that is i = 2, and the
      // earlier ones are sent without waiting for an outcome.
      for (uint64_t i = 0; i < count; ++i) writeOne(instructions[i], acknowledge && i + 1 == count, status, timeoutMs);
    }
  }
  sticky_.merge(status);
}

} // namespace qxregport
