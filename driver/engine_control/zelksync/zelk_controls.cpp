// The block controls and the session control.
#include "engine_control/zelksync/zelk_sync.h"

#include "platform/status/status_codes.h"
#include "platform/time/poller.h"
#include "platform/time/timebase.h"
#include "platform/time/timeout.h"

namespace wqtifwprim {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;
using nQX9713K000::nQXAPAL000::kStatusNotInitialized;
using nQX9713K000::nQXAPAL000::kStatusNotSupported;

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 2 give 0x100000002.
void ZelkGenerator::configure(uint32_t high, uint32_t low, tStatus& status) {
  map_.zelkConfiguration.writeRegister(static_cast<uint64_t>(high) << 32 | low, status, false);
}

void ZelkGenerator::setEnable(bool enable, tStatus& status) { map_.zelkEnable.writeEnable(enable, status, false); }

void ZelkGenerator::reset(tStatus& status) { map_.zelkReset.writeReset(true, status, false); }

// The outputs stay untouched when status is already fatal. configureZelk compares them with the
// requested halves, so first and second must keep matching the high and low of configure.
void ZelkGenerator::getConfiguration(uint32_t& high, uint32_t& low, tStatus& status) {
  if (status.isFatal()) return;
  high = map_.zelkConfiguration.getFirst();
  low = map_.zelkConfiguration.getSecond();
}

// Starts an adjustment and polls until it is done, the status turns fatal or the time runs out. A
// timeout ends the wait and sends nothing to stop the adjustment.
void ZelkGenerator::applyCoarseAdjustment(uint32_t count, int32_t timeoutMs, tStatus& status) {
  using namespace nQX9713K000::nQXAPAL000;
  if (status.isFatal()) return;
  // -1 is the one negative value accepted and stands for the longest wait allowed here.
  if (timeoutMs < -1) {
    status.setCode(kStatusInvalidParameter, kComponentName, kZelkGeneratorFile, __LINE__);
    return;
  }
  // Comes after the timeout check, so a bad timeout is reported even for a count of 0, and before
  // the writes, so no adjustment is started.
  if (count == 0) return;
  // The wait runs under the device's ioctl mutex: no limit (-1) and longer ones wait the longest
  // caller wait.
  const uint64_t limitMs = timeoutMs == -1 || static_cast<uint64_t>(timeoutMs) > kMaximumCallerWaitMs
                               ? kMaximumCallerWaitMs
                               : static_cast<uint64_t>(timeoutMs);
  // The limit is compared directly with tick differences, so ticks are taken as microseconds: 5 ms
  // becomes 5000.
  const uint64_t limitUs = limitMs * 1000;
  // The count has to be in place before the start is written.
  map_.coarseZelkAdjustCount.writeCount(count, status, false);
  map_.coarseZelkAdjustStart.writeStart(true, status, false);
  if (status.isFatal()) return;
  const uint64_t start = tTimebaseEfficient::getTicks();
  for (;;) {
    // Done is polled before the clock is checked, so a timeout of 0 still gets one poll, and an
    // adjustment that finished late in the wait counts as done.
    if (map_.coarseZelkAdjustDone.readCoarseZelkAdjustDone(status)) return;
    if (status.isFatal()) return;
    if (tTimebaseEfficient::getTicks() - start >= limitUs) {
      // Reported with the poller's file and line, not with this function's.
      status.setCode(kStatusTimeout, kComponentName, atut::kPollerFile, atut::kPollerTimeoutLine);
      return;
    }
  }
}

void SyncPulseGenerator::sendSyncPulse(tStatus& status) { map_.syncPulse.writePulse(true, status, false); }

void TriggerSynchronizer::setEnable(bool enable, tStatus& status) {
  map_.triggerSyncControl.writeEnable(enable, status, false);
}

void TriggerSynchronizer::setModes(uint32_t select1, uint32_t select2, tStatus& status) {
  if (status.isFatal()) return;
  if (select1 > 1 || select2 > 1) status.setCode(kStatusInvalidParameter, kComponentName, kTriggerSynchronizerFile, __LINE__);
  const uint8_t first = select1 == 1 ? 1 : 0;
  const uint8_t second = select2 == 1 ? 1 : 0;
  // The selections are written inverted: select 0 is passed on as 1, and select 1 as 0.
  map_.triggerSyncControl.setSelection1(first == 0 ? 1 : 0, status);
  map_.triggerSyncControl.setSelection2(second == 0 ? 1 : 0, status);
  map_.triggerSyncControl.flush(status, false);
}

// Returns null with status fatal or set to not initialized, so callers need to test just the
// pointer.
qxftdc::CommandControl* ZelkSyncControl::ftdc(tStatus& status) {
  if (status.isFatal()) return nullptr;
  if (ftdc_ == nullptr) status.setCode(kStatusNotInitialized, kComponentName, kZelkSyncControlFile, __LINE__);
  return ftdc_;
}

// Leaves a running generator alone when it already has the requested configuration, which avoids
// disabling and resetting it. The registers are compared only after an earlier call here has
// succeeded.
void ZelkSyncControl::configureZelk(uint32_t high, uint32_t low, tStatus& status) {
  if (status.isFatal()) return;
  if (*configured_) {
    uint32_t currentHigh = 0;
    uint32_t currentLow = 0;
    generator_.getConfiguration(currentHigh, currentLow, status);
    if (status.isNotFatal() && currentHigh == high && currentLow == low) return;
  }
  // The generator is disabled and reset before it gets the new values, and enabled last. The flag
  // then takes the outcome of the whole sequence: after a failure, the next call runs all of it
  // again, even for the same values.
  generator_.setEnable(false, status);
  generator_.reset(status);
  generator_.configure(high, low, status);
  generator_.setEnable(true, status);
  *configured_ = status.isNotFatal();
}

void ZelkSyncControl::configureTriggerSynchronization(uint32_t trigger,
                                                      const zelksync_TriggerConfiguration& configuration,
                                                      tStatus& status) {
  triggers_.configureTriggerSynchronization(trigger, configuration, status);
}

// The converter is enabled first and reset second, both on the same status.
void ZelkSyncControl::enableTDC(tStatus& status) {
  qxftdc::CommandControl* const converter = ftdc(status);
  if (converter == nullptr) return;
  converter->enable(status);
  converter->reset(status);
}

// A missing converter is an error here too, not a silent success.
void ZelkSyncControl::disableTDC(tStatus& status) {
  qxftdc::CommandControl* const converter = ftdc(status);
  if (converter != nullptr) converter->disable(status);
}

void ZelkSyncControl::sendSyncPulse(tStatus& status) { pulse_.sendSyncPulse(status); }

// The converter is reset after the fetch, with the status the fetch left behind. The outputs are
// not touched here when there is no converter.
void ZelkSyncControl::fetchFTDCMeasurement(int32_t timeoutMs, qxfxptype::Number& first, qxfxptype::Number& second,
                                           uint64_t& third, tStatus& status) {
  qxftdc::CommandControl* const converter = ftdc(status);
  if (converter == nullptr) return;
  converter->fetchMeasurement(timeoutMs, first, second, third, status);
  converter->reset(status);
}

void ZelkSyncControl::applyCoarseAdjustment(uint32_t count, int32_t timeoutMs, tStatus& status) {
  generator_.applyCoarseAdjustment(count, timeoutMs, status);
}

void ZelkSyncControl::applyMediumAdjustment(uint32_t value, tStatus& status) {
  adjuster_.applyMediumAdjustment(value, status);
}

void ZelkSyncControl::queryFTDCTraits(void* traits, tStatus& status) {
  qxftdc::CommandControl* const converter = ftdc(status);
  if (converter != nullptr) converter->queryTraits(traits, status);
}

// Answers without asking the hardware or needing a converter: 0 normally, 4 when status was
// already fatal on entry.
uint32_t ZelkSyncControl::queryTDCType(tStatus& status) { return status.isFatal() ? 4 : 0; }

// Not supported here. An earlier fatal status is kept instead of being replaced, and the count is
// 0 either way.
uint32_t ZelkSyncControl::getPulseInjectionMeasurementCount(tStatus& status) {
  if (status.isNotFatal()) status.setCode(kStatusNotSupported, kComponentName, kZelkSyncControlFile, __LINE__);
  return 0;
}

// Like the two calls below, it leaves its outputs unwritten, so a caller must look at status
// before using them.
void ZelkSyncControl::fetchPulseInjectionMeasurements(void*, uint32_t&, uint32_t&, tStatus& status) {
  if (status.isNotFatal()) status.setCode(kStatusNotSupported, kComponentName, kZelkSyncControlFile, __LINE__);
}

void ZelkSyncControl::fetchPulseStretcherMeasurement(uint64_t&, uint64_t&, uint64_t&, tStatus& status) {
  if (status.isNotFatal()) status.setCode(kStatusNotSupported, kComponentName, kZelkSyncControlFile, __LINE__);
}

// Neither the input nor the output buffer is accessed, whatever size is passed.
void ZelkSyncControl::getPulseStretcherCalibrationReadings(const void*, void*, uint32_t, tStatus& status) {
  if (status.isNotFatal()) status.setCode(kStatusNotSupported, kComponentName, kZelkSyncControlFile, __LINE__);
}

} // namespace wqtifwprim
