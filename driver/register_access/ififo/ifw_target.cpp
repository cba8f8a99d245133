/*
 * Turns register reads and writes into instruction words, pushes them to one FIFO and, where an
 * answer is wanted, waits for it by sequence number. A read asks for an answer, since that carries
 * its value; an array of writes asks for at most one, on its last instruction. The steps of a read
 * or write call share one Deadline, so the timeout covers the whole call. writeMany reuses one
 * staging buffer, so two threads must not write through the same target at once.
 */
#include "register_access/ififo/ifw_target.h"

#include "platform/log/qxsdbg.h"
#include "platform/status/status_codes.h"
#include "platform/time/timeout.h"
#include "register_access/ififo/instruction_words.h"

namespace qxififo::ifw {
namespace {

namespace apal = nQX9713K000::nQXAPAL000;
constexpr const char kFile[] = "deps/qxififo/includes/qxififo/ifw/IFifoInstructionTarget";

// One deadline for a whole operation; each step gets the milliseconds left (0 once passed).
class Deadline {
public:
  explicit Deadline(uint32_t timeoutMs) : timeout_(timeoutMs, nQXAPAL200_kTimeUnitMilliseconds, true) {}
  uint32_t remainingMs() const {
    const uint64_t remaining = timeout_.getRemainingTime(nQXAPAL200_kTimeUnitMilliseconds);
    // Clamped rather than cut: a plain cast would turn 0x100000000 ms into 0, an expired wait.
    return remaining > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(remaining);
  }

private:
  apal::tTimeout<apal::tTimeWasterSpin, apal::tTimebaseEfficient> timeout_;
};

} // namespace

IFifoInstructionTarget::IFifoInstructionTarget(InstructionFifo& fifo, tStatus& status) : fifo_(&fifo), staging_() {
  if (status.isFatal()) return;
  // A batch must hold at least one instruction of two words.
  if (fifo.getInstructionsPerFifo() < 2) {
    status.setCode(apal::kStatusMalformed, apal::kComponentName, kFile, __LINE__);
    return;
  }
  // After an early return above, the buffer is empty and writeMany has no room for a batch, so an
  // object built with an error must be discarded.
  staging_.resize(fifo.getInstructionsPerFifo(), 0, status);
}

uint64_t IFifoInstructionTarget::waitForResult(uint8_t sequence, uint32_t timeoutMs, tStatus& status) {
  uint8_t statusByte = 0;
  const uint64_t data = fifo_->waitForResult(sequence, statusByte, timeoutMs, status);
  // With a non-zero status byte, data describes the failure and is not a result. An error already
  // in the status is kept rather than replaced.
  if (statusByte == 0) return data;
  if (status.isNotFatal()) qxifw::setInstructionFailure(data, status);
  return 0;
}

void IFifoInstructionTarget::read(const qxifw::ReadInstruction& instruction, uint64_t& data, tStatus& status,
                                  uint32_t timeoutMs) {
  if (status.isFatal()) return;
  if (qxifw::instructionAddressFits(instruction.address, status)) {
    // A prefix and its read go out together or not at all: a prefix left alone in the ring would
    // apply to the next caller's instruction.
    uint64_t words[2];
    const uint32_t count = encodeRead(instruction.subsystem, instruction.address, words);
    const Deadline deadline(timeoutMs);
    const uint8_t sequence = fifo_->pushMany(words, count, deadline.remainingMs(), status, true);
    const uint64_t result = status.isFatal() ? 0 : waitForResult(sequence, deadline.remainingMs(), status);
    // A failed push or wait gives 0, while an address refused above leaves data untouched.
    data = status.isFatal() ? 0 : result;
  }
  if (status.isFatal())
    qxsdbg_printf("IFifo failure while issuing read instruction: { subsystem: 0x%x, address: 0x%lx }\n",
                  static_cast<unsigned>(instruction.subsystem), static_cast<unsigned long>(instruction.address));
}

void IFifoInstructionTarget::readMany(const qxifw::ReadInstruction* instructions, uint64_t count, uint64_t* data,
                                      tStatus& status, uint32_t timeoutMs) {
  if (status.isFatal() || count == 0) return;
  if (instructions == nullptr || data == nullptr) {
    status.setCode(apal::kStatusInvalidParameter, apal::kComponentName, kFile, __LINE__);
    return;
  }
  const Deadline deadline(timeoutMs);
  // Each read waits for its answer before the next is pushed. With 100 ms in all and 30 spent on
  // the first, the second gets 70. After an error the remaining calls return at once and leave
  // their entries in data as they were.
  for (uint64_t i = 0; i < count; ++i) read(instructions[i], data[i], status, deadline.remainingMs());
}

void IFifoInstructionTarget::write(const qxifw::WriteInstruction& instruction, bool acknowledge, tStatus& status,
                                   uint32_t timeoutMs) {
  writeMany(&instruction, 1, acknowledge, status, timeoutMs);
}

void IFifoInstructionTarget::writeMany(const qxifw::WriteInstruction* instructions, uint64_t count, bool acknowledge,
                                       tStatus& status, uint32_t timeoutMs) {
  if (status.isFatal() || count == 0) return;
  if (instructions == nullptr) {
    status.setCode(apal::kStatusInvalidParameter, apal::kComponentName, kFile, __LINE__);
    return;
  }
  // Every address is checked before anything goes out, so a refused array leaves nothing behind.
  // A batch is pushed whole under one credit wait: it never ends inside an instruction.
  if (qxifw::instructionAddressesFit(instructions, count, status)) {
    const Deadline deadline(timeoutMs);
    const uint64_t capacity = staging_.size();
    uint64_t* const batch = staging_.data();
    uint64_t next = 0;
    while (next < count && status.isNotFatal()) {
      uint64_t words = 0;
      bool acknowledged = false;
      // Keeps room for the longest instruction, two words. With a capacity of 5, a batch holding 3
      // words takes another instruction, and one holding 4 stops even if the next needs a single
      // word.
      while (words + 1 < capacity && next < count) {
        const qxifw::WriteInstruction& instruction = instructions[next];
        // True only for the array's last instruction, which also ends this loop, so afterwards it
        // tells whether the batch needs an answer.
        acknowledged = next + 1 == count && acknowledge;
        words += encodeWrite(instruction.subsystem, instruction.address, instruction.data, acknowledged, batch + words);
        ++next;
      }
      // A later batch can fail after earlier ones went out, so an error here does not mean that
      // nothing was written.
      const uint8_t sequence = fifo_->pushMany(batch, words, deadline.remainingMs(), status, acknowledged);
      // Called for its effect on the status; the returned data is dropped. Without acknowledge the
      // call ends once the words are pushed, and a write that fails later does not show in the
      // status.
      if (acknowledged && status.isNotFatal()) waitForResult(sequence, deadline.remainingMs(), status);
    }
  }
  if (status.isFatal()) {
    const qxifw::WriteInstruction& last = instructions[count - 1];
    qxsdbg_printf("IFifo failure while issuing write instruction: { subsystem: 0x%x, address: 0x%lx, data: 0x%lx }\n",
                  static_cast<unsigned>(last.subsystem), static_cast<unsigned long>(last.address),
                  static_cast<unsigned long>(last.data));
  }
}

void IFifoInstructionTarget::reset(tStatus& status) {
  if (status.isFatal()) return;
  // No answer is asked for, so a status without an error tells only that the word was pushed.
  fifo_->push(kResetWord, kResetTimeoutMs, status, false);
}

} // namespace qxififo::ifw
