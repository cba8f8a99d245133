/*
 * Turns peer-to-peer and user-generation requests into masked writes, strobes and reads on the
 * acquisition and generation register maps. Mode bits and strobe bits share one control register
 * per feature, so each change names its own bit in a mask and leaves the neighbours alone. Where a
 * request carries a count or a level, the mode bit is set first and the value follows only if that
 * step did not fail. With a fatal status the peer-to-peer getters skip the hardware and answer
 * from the map's stored word or with a fixed value. The generation aborts strobe first and then
 * wait for their FIFO to empty.
 */
#include "engine_control/p2p_controls.h"

#include "engine_control/engine_register_steps.h"
#include "instrument_maps/generation_fifo_polls.h"
#include "platform/status/status_codes.h"

namespace wqtifwprim {

namespace {

using namespace nQX9713K000::nQXAPAL000;

// Some registers pack two 32-bit values into one 64-bit word. For 0x0000000500000010, low32 gives
// 16 and high32 gives 5.
uint32_t low32(uint64_t word) { return static_cast<uint32_t>(word); }
uint32_t high32(uint64_t word) { return static_cast<uint32_t>(word >> 32); }

// Acquisition register 96.
constexpr uint64_t kSourceEnable = 1u << 0;
constexpr uint64_t kSourceOnboardMemory = 1u << 1;
constexpr uint64_t kSourceInitiate = 1u << 2;
constexpr uint64_t kSourceAbort = 1u << 3;
constexpr uint64_t kSourceCaptureMost = 1u << 4;
constexpr uint64_t kSourceFinite = 1u << 5;
// Generation register 96.
constexpr uint64_t kSinkEnable = 1u << 0;
constexpr uint64_t kSinkInitiate = 1u << 1;
constexpr uint64_t kSinkAbort = 1u << 2;
constexpr uint64_t kSinkFullnessTrigger = 1u << 3;
constexpr uint64_t kSinkFinite = 1u << 4;
constexpr uint64_t kSinkCaptureMost = 1u << 5;
constexpr uint64_t kSinkAbort2 = 1u << 6;
// Generation register 112.
constexpr uint64_t kUserStart = 1u << 0;
constexpr uint64_t kUserAbort = 1u << 1;
constexpr uint64_t kUserAbort2 = 1u << 2;
constexpr uint64_t kUserEnable = 1u << 3;

constexpr int64_t kLargestFullnessLevel = 0xFFFFFFFFll;

} // namespace

// ---- Acquisition source ------------------------------------------------------------------------

void AcqP2PControl::setEnabled(uint32_t, bool enable, tStatus& status) {
  if (status.isNotFatal()) steps::update(map_.acquisitionP2PControlRegType, kSourceEnable, enable ? kSourceEnable : 0, status);
}

void AcqP2PControl::setOnboardMemoryEnabled(bool enable, tStatus& status) {
  if (status.isNotFatal())
    steps::update(map_.acquisitionP2PControlRegType, kSourceOnboardMemory, enable ? kSourceOnboardMemory : 0, status);
}

void AcqP2PControl::initiateSource(tStatus& status) {
  if (status.isNotFatal()) steps::strobe(map_.acquisitionP2PControlRegType, kSourceInitiate, status);
}

void AcqP2PControl::abortSource(tStatus& status) {
  if (status.isFatal()) return;
  // The bit is raised and lowered by two separate updates, so the stored copy ends with abort at
  // 0. Without the second, the next abort would find the bit already 1 and, since these writes are
  // conditional, could be dropped.
  steps::update(map_.acquisitionP2PControlRegType, kSourceAbort, kSourceAbort, status);
  steps::update(map_.acquisitionP2PControlRegType, kSourceAbort, 0, status);
}

uint32_t AcqP2PControl::getEndpointSize(uint32_t, tStatus& status) {
  if (status.isFatal()) return low32(map_.p2PEndpointSize.getRegister());
  return low32(steps::read(map_.p2PEndpointSize, status));
}

uint32_t AcqP2PControl::getSamplesInEndpoint(uint32_t, tStatus& status) {
  if (status.isFatal()) return low32(map_.p2PEndpointSamples.getRegister());
  return low32(steps::read(map_.p2PEndpointSamples, status));
}

uint32_t AcqP2PControl::getMostSamplesInSource(uint32_t, tStatus& status) {
  if (status.isFatal()) return high32(map_.p2PEndpointSamples.getRegister());
  // The strobe must come before the read, because it is what asks the engine to capture the value
  // in the high half. If the strobe fails, the answer comes from the stored word instead. The low
  // half of the same register is what getSamplesInEndpoint returns.
  steps::strobe(map_.acquisitionP2PControlRegType, kSourceCaptureMost, status);
  if (status.isFatal()) return high32(map_.p2PEndpointSamples.getRegister());
  return high32(steps::read(map_.p2PEndpointSamples, status));
}

bool AcqP2PControl::getHasOverflowed(uint32_t, tStatus& status) {
  if (status.isFatal()) return (map_.p2PSourceOverflow.getRegister() & 1) != 0;
  return (steps::read(map_.p2PSourceOverflow, status) & 1) != 0;
}

int64_t AcqP2PControl::getSamplesTransferred(uint32_t, tStatus& status) {
  if (status.isFatal()) return static_cast<int64_t>(map_.p2PSamplesTransferred.getRegister());
  const int64_t count = static_cast<int64_t>(steps::read(map_.p2PSamplesTransferred, status));
  // The word is taken as signed, so bit 63 set means a negative count. The check is skipped after
  // a failed read, which keeps the read's own error in the status.
  if (status.isNotFatal() && count < 0) status.setCode(kStatusInvalidParameter, kComponentName, kAcqP2PControlFile, __LINE__);
  return count;
}

void AcqP2PControl::setNumberOfSamplesToWrite(int64_t count, tStatus& status) {
  if (status.isFatal()) return;
  // Zero is a finite count here, unlike in the sink: 0 sets the bit and writes 0. A negative count
  // clears the bit, and the count register is still written, so -1 goes out as 64 one bits.
  steps::update(map_.acquisitionP2PControlRegType, kSourceFinite, count >= 0 ? kSourceFinite : 0, status);
  if (status.isNotFatal()) steps::update(map_.p2PSamplesToTransfer, ~uint64_t{0}, static_cast<uint64_t>(count), status);
}

bool AcqP2PControl::checkAcquisitionStatus(tStatus& status) {
  if (status.isFatal()) return false;
  return (steps::read(map_.readableLowerBitRegType_25, status) & 1) != 0;
}

// ---- Generation sink ---------------------------------------------------------------------------

void GenP2PControl::setEnabled(uint32_t, bool enable, tStatus& status) {
  if (status.isNotFatal()) steps::update(map_.generationP2PControlRegType, kSinkEnable, enable ? kSinkEnable : 0, status);
}

void GenP2PControl::initiateSink(tStatus& status) {
  if (status.isNotFatal()) steps::strobe(map_.generationP2PControlRegType, kSinkInitiate, status);
}

void GenP2PControl::abortSink(tStatus& status) {
  if (status.isFatal()) return;
  steps::strobe(map_.generationP2PControlRegType, kSinkAbort, status);
  steps::strobe(map_.generationP2PControlRegType, kSinkAbort2, status);
  // The member pointer tells the shared poll which flag of the status register to watch.
  // UserGenControl::abort uses the same poll with its own register and flag.
  pollGenerationFifoEmpty(map_.generationP2PStatusRegType, &tGenerationP2PStatus::readP2PfifoIsEmpty, status);
}

uint32_t GenP2PControl::getEndpointSize(uint32_t, tStatus& status) {
  if (status.isFatal()) return low32(map_.p2PEndpointLevels.getRegister());
  return low32(steps::read(map_.p2PEndpointLevels, status));
}

uint32_t GenP2PControl::getSampleQuantum(uint32_t, tStatus& status) {
  if (status.isFatal()) return high32(map_.p2PEndpointLevels.getRegister());
  // The size and the quantum share one register: getEndpointSize takes the low half, this the high
  // half.
  return high32(steps::read(map_.p2PEndpointLevels, status));
}

uint32_t GenP2PControl::getSpaceAvailableInSink(uint32_t, tStatus& status) {
  if (status.isFatal()) return low32(map_.p2PEndpointCounts.getRegister());
  return low32(steps::read(map_.p2PEndpointCounts, status));
}

uint32_t GenP2PControl::getMostSpaceAvailableInSink(uint32_t, tStatus& status) {
  if (status.isFatal()) return high32(map_.p2PEndpointCounts.getRegister());
  // Same order as in the source: capture first, then read the high half, with the stored word as
  // the answer if the strobe fails.
  steps::strobe(map_.generationP2PControlRegType, kSinkCaptureMost, status);
  if (status.isFatal()) return high32(map_.p2PEndpointCounts.getRegister());
  return high32(steps::read(map_.p2PEndpointCounts, status));
}

void GenP2PControl::setNumberOfSamplesToRead(uint32_t, int64_t count, tStatus& status) {
  if (status.isFatal()) return;
  // A count of 0 or less clears the finite bit and leaves the sample register as it was; a count
  // of 1 sets the bit and writes 1.
  steps::update(map_.generationP2PControlRegType, kSinkFinite, count >= 1 ? kSinkFinite : 0, status);
  if (count > 0 && status.isNotFatal())
    steps::update(map_.p2PNumberOfSamples, ~uint64_t{0}, static_cast<uint64_t>(count), status);
}

// The level is checked before the enable bit is touched, so a refused level leaves the trigger as it was.
void GenP2PControl::programEndpointFullnessTrigger(uint32_t, int64_t level, tStatus& status) {
  if (status.isFatal()) return;
  // Only the upper bound is refused. 4294967295 is accepted, while 4294967296 would lose its
  // single set bit under the 32-bit mask below. Zero and negative levels pass, switch the trigger
  // off and leave the level register unchanged.
  if (level > kLargestFullnessLevel) {
    status.setCode(kStatusInvalidParameter, kComponentName, kGenP2PControlFile, __LINE__);
    return;
  }
  steps::update(map_.generationP2PControlRegType, kSinkFullnessTrigger, level >= 1 ? kSinkFullnessTrigger : 0, status);
  if (level > 0 && status.isNotFatal())
    steps::update(map_.p2PEndpointFullnessTriggerLevel, 0xFFFFFFFFu, static_cast<uint64_t>(level), status);
}

bool GenP2PControl::getP2PStatusFlag(tStatus& status) {
  if (status.isFatal()) return false;
  return (steps::read(map_.generationP2PStatusRegType, status) & 1) != 0;
}

bool GenP2PControl::getGenerationDone(tStatus& status) {
  // Answering true lets a loop that waits for completion end after an error, so the caller must
  // look at the status before believing the result.
  if (status.isFatal()) return true;
  return (steps::read(map_.readableLowerBitRegType_46, status) & 1) != 0;
}

// ---- User generation ---------------------------------------------------------------------------

UserGenControl::UserGenControl(nWQTGenerationRegisters::tWQTGenerationRegisters& map, tStatus& status) : map_(map) {
  // isAvailable looks only at the stored status word, so that word has to be filled here. With a
  // fatal status the refresh is skipped and availability rests on what the map already holds.
  if (status.isNotFatal()) map_.generationUserStatusRegType.refresh(status);
}

void UserGenControl::initiate(tStatus& status) {
  if (status.isFatal() || !isAvailable()) return;
  steps::force(map_.generationUserControlRegType, kUserEnable, kUserEnable, status);
  // Start is forced low first so that the engine sees 0, 1, 0 even if an earlier sequence stopped
  // with the bit at 1. The enable is raised before any of this.
  steps::force(map_.generationUserControlRegType, kUserStart, 0, status);
  steps::force(map_.generationUserControlRegType, kUserStart, kUserStart, status);
  steps::force(map_.generationUserControlRegType, kUserStart, 0, status);
}

void UserGenControl::abort(tStatus& status) {
  if (status.isFatal() || !isAvailable()) return;
  steps::forcedPulse(map_.generationUserControlRegType, kUserAbort, status);
  steps::forcedPulse(map_.generationUserControlRegType, kUserAbort2, status);
  pollGenerationFifoEmpty(map_.generationUserStatusRegType, &tGenerationUserStatus::readUserfifoIsEmpty, status);
  // The enable is cleared only after the FIFO has drained; if the wait fails, user generation
  // stays enabled.
  if (status.isNotFatal()) steps::force(map_.generationUserControlRegType, kUserEnable, 0, status);
}

void UserGenControl::checkGenerationStatus(uint32_t& statusFlag, uint32_t& done, tStatus& status) {
  // Both outputs are left untouched here, so a caller should initialise them or check the status.
  if (status.isFatal()) return;
  if (!isAvailable()) {
    statusFlag = 0;
    done = 0;
    return;
  }
  done = static_cast<uint32_t>(steps::read(map_.readableLowerBitRegType_46, status) & 1);
  // Bit 10 is the flag, and the same read renews the word isAvailable tests in bit 0. A word of
  // 0x401 gives a flag of 1 and keeps user generation available.
  statusFlag = static_cast<uint32_t>((steps::read(map_.generationUserStatusRegType, status) >> 10) & 1);
}

} // namespace wqtifwprim
