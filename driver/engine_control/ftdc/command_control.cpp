/*
 * Drives one converter element entirely through framed register reads and writes. The constructor
 * checks the element's type and version and takes a snapshot of registers 6 to 9 into the traits
 * record, which queryTraits later copies out without touching the hardware. A measurement is
 * normally started with enable and collected by fetchMeasurement, which polls the done register
 * before it reads the three results. The status travels through every step, and a fatal one stops
 * further writes.
 */
#include "engine_control/ftdc/command_control.h"

#include "engine_control/element_commands.h"
#include "platform/status/status_codes.h"
#include "platform/time/poller.h"
#include "platform/time/timebase.h"
#include "platform/time/timeout.h"

namespace qxftdc {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;

enum Register : uint64_t {
  kReset = 0,
  kEnable = 1,
  kDone = 2,
  kFirst = 3,
  kSecond = 4,
  kThird = 5,
};

} // namespace

void copyTraitsHeader(const FTDCTraitsHeader* header, void* destination, uint32_t destinationSize, tStatus& status) {
  if (header == nullptr || destination == nullptr || destinationSize < sizeof(FTDCTraitsHeader)) {
    status.setCode(kStatusInvalidParameter, kComponentName, kTraitsSourceFile, __LINE__);
    return;
  }
  __builtin_memcpy(destination, header, sizeof(FTDCTraitsHeader));
}

bool tMeasurementDone::readMeasurementDone(tStatus& status) {
  // The low word is compared as a whole, not as a flag bit: 0x100000001 counts as done, 3 does
  // not.
  return static_cast<uint32_t>(owner_->read(kDone, status)) == 1;
}

CommandControl::CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target,
                               tStatus& status)
    : context_(context), target_(target), format_(false, 36, 7), done_(this), traits_{} {
  // Size and version are set before any check, so the record describes itself even when
  // construction fails; the remaining fields then stay 0.
  traits_.size = sizeof(FTDCTraits);
  traits_.version = kTraitsVersion;
  if (status.isFatal()) return;
  if (context_.getInfo(status).UID != kElementUID) {
    status.setCode(nQX9713K000::nQXAPAL000::kStatusMalformed, kComponentName, kSourceFile, __LINE__);
  } else {
    context_.checkVersion(1, 0, true, nullptr, nullptr, status);
  }
  const qxifw::ContextInfo info = context_.getInfo(status);
  if (status.isFatal()) return;
  traits_.elementVersion = info.version;
  traits_.oldestCompatibleVersion = info.oldestCompatibleVersion;
  // An element version of 0 leaves the register fields at 0 and reads nothing more.
  if (traits_.elementVersion == 0) return;
  const uint64_t register6 = read(6, status);
  const uint64_t register7 = read(7, status);
  const uint64_t register8 = read(8, status);
  const uint64_t register9 = read(9, status);
  // Each 64-bit register is split with its high word first: 0x0000000200000005 becomes high 2, low
  // 5.
  traits_.register6High = static_cast<uint32_t>(register6 >> 32);
  traits_.register6Low = static_cast<uint32_t>(register6);
  traits_.register7High = static_cast<uint32_t>(register7 >> 32);
  traits_.register7Low = static_cast<uint32_t>(register7);
  traits_.register8High = static_cast<uint32_t>(register8 >> 32);
  traits_.register8Low = static_cast<uint32_t>(register8);
  traits_.register9 = register9;
}

CommandControl::~CommandControl() = default;

uint64_t CommandControl::read(uint64_t offset, tStatus& status) {
  return qxelement::readRegister(context_, target_, offset, kTimeoutMs, status);
}

void CommandControl::write(uint64_t offset, uint64_t value, tStatus& status) {
  // Because of this check, a pulse whose first write fails does not send its second.
  if (status.isFatal()) return;
  target_.write(context_.contextualizeWrite(offset, value, status), true, status, kTimeoutMs);
}

void CommandControl::pulse(uint64_t offset, tStatus& status) {
  write(offset, 1, status);
  write(offset, 0, status);
}

void CommandControl::enable(tStatus& status) { pulse(kEnable, status); }
void CommandControl::reset(tStatus& status) { pulse(kReset, status); }
// Disabling is the same pulse on register 0 as a reset.
void CommandControl::disable(tStatus& status) { pulse(kReset, status); }

void CommandControl::fetchMeasurement(int32_t timeoutMs, qxfxptype::Number& first, qxfxptype::Number& second,
                                      uint64_t& third, tStatus& status) {
  using namespace nQX9713K000::nQXAPAL000;
  if (status.isFatal()) return;
  if (timeoutMs < 0) {
    status.setCode(kStatusInvalidParameter, kComponentName, kSourceFile, __LINE__);
    return;
  }
  // The wait runs under the device's ioctl mutex: never longer than the longest caller wait.
  const uint64_t limitMs = static_cast<uint64_t>(timeoutMs) < kMaximumCallerWaitMs ? timeoutMs : kMaximumCallerWaitMs;
  // Ticks are compared as microseconds, so a timeout of 50 ms ends at 50000.
  const uint64_t limitUs = limitMs * 1000;
  const uint64_t start = tTimebaseEfficient::getTicks();
  for (;;) {
    // The time is taken before the register is read, so a thread held up past the limit still gets
    // a last look at the register. With a timeout of 0 the register is read exactly once.
    const uint64_t elapsedUs = tTimebaseEfficient::getTicks() - start;
    if (done_.readMeasurementDone(status)) break;
    if (elapsedUs >= limitUs || status.isFatal()) {
      status.setCode(kStatusTimeout, kComponentName, atut::kPollerFile, atut::kPollerTimeoutLine);
      break;
    }
  }
  const uint64_t firstRaw = read(kFirst, status);
  const uint64_t secondRaw = read(kSecond, status);
  third = read(kThird, status);
  // The first two results are converted only after all three reads succeeded, so they change
  // together or not at all.
  if (status.isFatal()) return;
  first = qxfxptype::Number(static_cast<int64_t>(firstRaw), format_);
  second = qxfxptype::Number(static_cast<int64_t>(secondRaw), format_);
}

void CommandControl::queryTraits(void* traits, tStatus& status) {
  if (status.isFatal()) return;
  if (traits == nullptr) {
    status.setCode(kStatusInvalidParameter, kComponentName, kSourceFile, __LINE__);
    return;
  }
  FTDCTraitsHeader header;
  __builtin_memcpy(&header, traits, sizeof(header));
  // The version is judged before the size, since the expected size is that of version 1 only.
  if (header.version != kTraitsVersion) {
    status.setCode(nQX9713K000::nQXAPAL000::kStatusNotSupported, kComponentName, kSourceFile, __LINE__);
    return;
  }
  if (header.size != sizeof(FTDCTraits)) {
    status.setCode(nQX9713K000::nQXAPAL000::kStatusBufferTooSmall, kComponentName, kSourceFile, __LINE__);
    return;
  }
  __builtin_memcpy(traits, &traits_, sizeof(FTDCTraits));
}

} // namespace qxftdc
