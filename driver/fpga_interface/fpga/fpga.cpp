/*
 * Drives one loaded FPGA image through the board's register window and keeps the objects that live
 * with it: the FIFO table, the host-memory manager and the endpoints. Configuring stores the
 * register offsets first, since the abort, the reset wait and the creation of the host-memory
 * manager all depend on them and skip their work while an offset is kNotPresent. Download and
 * reset share one frame: quiesce, abort pulse, load or reset pulse, resume, then host memory.
 * Errors travel in the caller's status, and a FIFO request first looks up its entry, then acts on
 * the FIFO with the owner value found there.
 */
#include "fpga_interface/fpga/fpga.h"

#include "fpga_interface/flash/flash_download_manager.h"
#include "fpga_interface/fpga_status_codes.h"
#include "fpga_interface/irq/irq_handler.h"
#include "platform/log/qxsdbg.h"
#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "platform/time/timebase.h"
#include "qxkal/kal.h"

namespace qxvyr::kernel {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;
using nQX9713K000::nQXAPAL000::kStatusMalformed;
using nQX9713K000::nQXAPAL000::logError;
using nQX9713K000::nQXAPAL000::tAutoLock;
using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tMutex;
using nQX9713K000::nQXAPAL000::tPageList;
using nQX9713K000::nQXAPAL000::tTimebaseEfficient;
using nQX9713K000::nQXAPAL000::tUserMemoryMap;
using nQXAPALS100::tStatus;

constexpr const char kFile[] = "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/fpga/Fpga";
constexpr uint32_t kAbortPulse = 4;
constexpr uint32_t kResetPulse = 1;
// Serves two ends: the value returned beside an error, and the largest window size that
// getMemoryMappedIoWindowSize can report in 32 bits.
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// The line comes in as a parameter so that the status records the place of the failing check and
// not this helper.
void fail(tStatus& status, int64_t code, uint64_t line) { status.setCode(code, kComponentName, kFile, line); }

// The division drops the remainder, so a difference of two readings can be almost a millisecond
// off: ticks 1999 and 2000 give 1 and 2.
uint64_t nowMs() { return tTimebaseEfficient::getTicks() / 1000; }

} // namespace

// The board must not be null, as it is dereferenced right here. The mutex and the FIFO table
// report their failures through status, so the caller has to check it before using the object. The
// three register offsets start as kNotPresent and stay so until setCommonRegisterSet.
Fpga::Fpga(wqtvyr::BoardSoftVexl* board, SignatureRegisterCommon* signature, StampedCode* refusalCode, tStatus& status)
    : signature_(signature),
      blockMutex_(status),
      board_(board),
      window_(board->getFpgaWindowAccessor()),
      fifos_(board->getBoardFifoFactory(), status),
      endpoints_(board->getP2PEndpointManager()),
      refusalCode_(refusalCode) {}

Fpga::~Fpga() {
  delete hmb_;
  hmb_ = nullptr;
  fifos_.clearFifos();
  // The object goes only when the device replaces the FPGA's image (a reset, a recovery) or leaves
  // the board: the endpoints of the personality it knew go with the personality.
  if (endpoints_ != nullptr) endpoints_->destroyEndpoints();
}

// ---- Attributes ------------------------------------------------------------------------------------

uint32_t Fpga::getAttribute(uint32_t id, tStatus& status) {
  // An earlier error is kept as it is. The caller must look at status, not at the returned value,
  // to tell a failure.
  if (status.isFatal()) return kAllOnes;
  if (id == kAttributeSupportsReset) return board_->supportsFpgaReset() ? 1 : 0;
  if (id == kAttributeRefusalCode) return refusalCode_->value();
  status.setCode(kStatusUnsupportedMode, kComponentName, kFile, __LINE__);
  return kAllOnes;
}

void Fpga::setAttribute(uint32_t id, uint32_t value, tStatus& status, StampedSet* set) {
  if (status.isFatal()) return;
  if (id == kAttributeRefusalCode) {
    // The cell's own set call receives the address of set->before, and its result goes to
    // set->word. The done flag is raised after both, so a caller finding it false knows that this
    // call changed nothing.
    const uint64_t word = refusalCode_->set(value, set != nullptr ? &set->before : nullptr);
    if (set != nullptr) {
      set->word = word;
      set->done = true;
    }
    return;
  }
  // Writing the reset-support attribute ends here too, because it can be read but not set.
  status.setCode(kStatusUnsupportedMode, kComponentName, kFile, __LINE__);
}

// ---- Download, reset, abort ------------------------------------------------------------------------

bool Fpga::stillInReset(uint64_t limitMs, tStatus& status) {
  // False has two meanings: the personality left reset, or status is fatal, including one that was
  // fatal on entry. Both callers raise their timeout on true alone, so a failed register read
  // keeps its own error code.
  const uint64_t start = nowMs();
  bool inReset = true;
  while (status.isNotFatal()) {
    // The time is checked before the read, and a reading equal to the limit still polls. With the
    // 24 ms limit and sleeps of 2 ms this allows about a dozen reads; the first pass to see 25 ms
    // leaves the loop for the last look below.
    if (nowMs() - start > limitMs) break;
    inReset = (window_->read32(resetRegister_, status) & 1) != 0;
    if (!inReset || status.isFatal()) return false;
    nQXKAL250_sleepTimeout(kResetPollSleepUs);
  }
  if (status.isFatal()) return false;
  // The limit passed with the personality last seen in reset: one more look.
  return (window_->read32(resetRegister_, status) & 1) != 0 && status.isNotFatal();
}

void Fpga::checkBitstream(const tPageList& bitstream, tStatus& status) { board_->checkBitstream(bitstream, status); }

// Once the bitstream check has passed, there is no early return: whatever fails later, resume and
// the host-memory restore still run, each with a status of its own that is merged at the end.
void Fpga::download(const tPageList& bitstream, tStatus& status) {
  // A bitstream the programming would refuse leaves the running personality as it is.
  checkBitstream(bitstream, status);
  if (status.isFatal()) return;
  // The users of the running personality are stopped before the abort pulse and the reload take it
  // away beneath them.
  quiesce(status);
  abortFpga(status);
  board_->programFpga(bitstream, status);
  // Whatever the programming did, the endpoints of the personality still held are registered again
  // and its host-memory block is restored (after the reset wait below): a programming that failed
  // before the reload leaves that personality running, and its holder keeps it.
  tStatus resumed;
  // The fresh status keeps an error of the programming from reaching the FIFO and endpoint calls;
  // the merge then brings their own errors back to the caller.
  resume(resumed);
  status.merge(resumed);
  // Without a reset register (a download before any personality named one) there is nothing to wait
  // for.
  if (status.isNotFatal() && resetRegister_ != kNotPresent && stillInReset(kDownloadResetLimitMs, status)) {
    logError(kFile, __LINE__,
             "Error %d (StatusCode::ResetTimeout): timed out waiting for FPGA to come out of reset after download",
             static_cast<int>(kStatusResetTimeout));
    status.setCode(kStatusResetTimeout, kComponentName, kFile, __LINE__);
  }
  if (hmb_ != nullptr) {
    tStatus restored;
    // Runs after a timeout as well, since quiesce disabled the host memory and resume does not
    // bring it back.
    hmb_->restore(restored);
    status.merge(restored);
  }
}

// Unlike download, one status runs through all steps, and the host memory is enabled again rather
// than restored. On a board without reset support resetFpga returns at once, but the FIFOs are
// still stopped and the endpoints still registered anew.
void Fpga::reset(tStatus& status) {
  quiesce(status);
  resetFpga(status);
  resume(status);
  if (hmb_ != nullptr) hmb_->enableAll(status);
}

void Fpga::resetFpga(tStatus& status) {
  // A board that cannot reset is no error: status stays as it was and the caller sees success.
  if (status.isFatal() || !board_->supportsFpgaReset()) return;
  abortFpga(status);
  // A personality without a reset register cannot be reset: nothing to pulse or wait for.
  if (resetRegister_ == kNotPresent) return;
  // Bit 0 is set here and not written back to 0. The personality has to clear it itself, and that
  // is what the wait below polls for.
  window_->write32(resetRegister_, kResetPulse, status);
  if (status.isNotFatal() && stillInReset(kResetPulseLimitMs, status)) {
    status.setCode(kStatusResetTimeout, kComponentName, kFile, __LINE__);
  }
}

void Fpga::abortFpga(tStatus& status) {
  // Does nothing, and reports nothing, without reset support or a control register, so callers
  // need not check for either.
  if (status.isFatal() || !board_->supportsFpgaReset() || controlRegister_ == kNotPresent) return;
  // The abort is a pulse: the value goes out and is then taken back with 0, so the request does
  // not stay set in the control register.
  window_->write32(controlRegister_, kAbortPulse, status);
  window_->write32(controlRegister_, 0, status);
}

// Lighter than a reset: the endpoints stay registered with just their streams disabled, the host
// memory is not touched and the reset register is not written. Clearing the FIFO aborts comes
// last, after the pulse.
void Fpga::abort(tStatus& status) {
  fifos_.stopAll(status);
  if (endpoints_ != nullptr) {
    const tStatus scratch = status; // the endpoints' errors stay away from the caller
    endpoints_->disableStreams(scratch);
  }
  abortFpga(status);
  fifos_.clearAbortAll(status);
}

// resume undoes the endpoint and FIFO parts, but not the host-memory part. A caller must bring
// that back itself, as reset does with enableAll and download with restore.
void Fpga::quiesce(tStatus& status) {
  if (hmb_ != nullptr) hmb_->disableAll(status);
  if (endpoints_ != nullptr) endpoints_->unregisterEndpoints(status);
  fifos_.stopAll(status);
}

void Fpga::resume(tStatus& status) {
  // Ends the state that abortFifoWaits or interruptFifoWaits left on the FIFOs, so that later
  // waits are not cut short by it.
  fifos_.clearAbortAll(status);
  if (endpoints_ != nullptr) endpoints_->registerEndpoints(status);
}

// ---- Registers -------------------------------------------------------------------------------------

bool Fpga::registerSetFits(const CommonRegisterSet& registers) {
  // The host-memory block's registers up to its region table, which its capabilities size.
  constexpr uint32_t kHmbFixedBytes = 0x2C;
  // Pairs each offset the set can name with the bytes that must lie behind it. A further register
  // block needs a row here, or its offset goes unchecked.
  const struct {
    CommonRegisterSet::Word word;
    uint32_t bytes;
  } blocks[] = {
      {CommonRegisterSet::kControlRegister, 4},    {CommonRegisterSet::kResetRegister, 4},
      {CommonRegisterSet::kIrqRegisterBlock, IrqHandler::kBlockBytes}, {CommonRegisterSet::kSignatureRegister, 4},
      {CommonRegisterSet::kHostMemoryBufferBlock, kHmbFixedBytes},
  };
  const uint64_t size = window_->getSize();
  for (const auto& block : blocks) {
    const uint32_t offset = registers.get(block.word);
    if (offset == kNotPresent) continue;
    // The sum is made in 64 bits so that it cannot wrap: offset 0xFFFFFFFC plus 4 gives
    // 0x100000000 and is refused, where 32 bits would give 0 and pass. A block may end exactly at
    // the window's end: in a window of 0x1000 bytes the host-memory block fits at 0xFD4 (0xFD4 +
    // 0x2C = 0x1000), but not at 0xFD8.
    if (offset % 4 != 0 || uint64_t(offset) + block.bytes > size) return false;
  }
  return true;
}

// Takes the offsets as they come, so registerSetFits has to be asked beforehand. A host-memory
// manager that already exists keeps the offset it was built with; the new one counts at the next
// creation.
void Fpga::setCommonRegisterSet(const CommonRegisterSet& registers, tStatus& status) {
  controlRegister_ = registers.get(CommonRegisterSet::kControlRegister);
  resetRegister_ = registers.get(CommonRegisterSet::kResetRegister);
  signature_->setOffset(registers.get(CommonRegisterSet::kSignatureRegister));
  hmbRegister_ = registers.get(CommonRegisterSet::kHostMemoryBufferBlock);
}

void Fpga::readBlock(uint32_t offset, uint8_t* buffer, uint32_t byteCount, uint32_t width, uint32_t stride,
                     tStatus& status) {
  if (status.isFatal()) return;
  tAutoLock<tMutex> lock(blockMutex_);
  window_->readBlock(offset, buffer, byteCount, width, stride, status);
}

void Fpga::writeBlock(uint32_t offset, const uint8_t* buffer, uint32_t byteCount, uint32_t width, uint32_t stride,
                      tStatus& status) {
  // A width of 0 would make the chunk empty and divide by zero where the offset advances.
  if (width == 0) fail(status, kStatusInvalidParameter, __LINE__);
  if (status.isFatal()) return;
  // Held over all chunks, so no other session's block transfer slips in between two of them.
  tAutoLock<tMutex> lock(blockMutex_);
  const uint32_t chunk = width * kElementsPerChunk;
  uint32_t done = 0;
  uint32_t at = offset;
  while (done < byteCount && status.isNotFatal()) {
    // The last chunk takes what is left: 100 bytes of width 4 go out as 40, 40 and 20.
    const uint32_t size = byteCount - done < chunk ? byteCount - done : chunk;
    window_->writeBlock(at, buffer + done, size, width, stride, status);
    done += size;
    // The buffer advances by bytes, the window offset by elements times stride. With width 4 and
    // stride 8 a full chunk moves done by 40 and at by 80; with stride 0 each chunk starts at the
    // same offset.
    at += (size / width) * stride;
    // Between chunks the posted writes drain behind a read.
    if (done < byteCount && resetRegister_ != kNotPresent) window_->read32(resetRegister_, status);
  }
}

uint32_t Fpga::read32(uint32_t offset, tStatus& status) { return window_->read32(offset, status); }

void Fpga::write32(uint32_t offset, uint32_t value, tStatus& status) { window_->write32(offset, value, status); }

uint32_t Fpga::getMemoryMappedIoWindowSize(tStatus& status) {
  if (status.isFatal() || !window_->supportsUserModeMemoryMapping()) return 0;
  const uint64_t size = window_->getSize();
  // Without this check a window of exactly 4 GiB would be cut to 0, which is the answer for a
  // window that may not be mapped.
  if (size > kAllOnes) {
    fail(status, kStatusInvalidParameter, __LINE__);
    return 0;
  }
  return static_cast<uint32_t>(size);
}

void Fpga::mapToUser(const tEventDescriptor& context, tUserMemoryMap& map, tStatus& status) {
  if (status.isFatal()) return;
  // Only a window meant for processes is handed to one.
  if (!window_->supportsUserModeMemoryMapping() || map.getSize() != window_->getSize()) {
    fail(status, kStatusMalformed, __LINE__);
    return;
  }
  map.mapPhysicalAddress(window_->getPhysicalAddress(), map.getSize(), 0, status);
}

// ---- Personality resources and FIFOs -------------------------------------------------------------

void Fpga::createPersonalityResources(const FifoInfoList& fifos, tStatus& status) {
  fifos_.createFifos(fifos, status);
  // An existing manager is kept, so calling this again for an open personality does not replace
  // it.
  if (hmb_ != nullptr || hmbRegister_ == kNotPresent || status.isFatal()) return;
  hmb_ = new (status, true) HMBManager(window_, hmbRegister_, status);
  // Covers a failed allocation and a failed constructor alike, as deleting null is harmless.
  // Afterwards a non-null hmb_ means a manager that was fully set up, which the null tests
  // elsewhere rely on. The FIFO table stays; a failed open removes it through
  // releasePersonalityResourcesMadeSince.
  if (status.isFatal()) {
    delete hmb_;
    hmb_ = nullptr;
  }
}

// The endpoints are not included: destroyP2PEndpoints removes them separately.
void Fpga::releasePersonalityResources(tStatus& status) {
  fifos_.clearFifos();
  delete hmb_;
  hmb_ = nullptr;
}

Fpga::PersonalityResources Fpga::getPersonalityResources() const {
  return {fifos_.getEntryCount() != 0, hmb_ != nullptr, endpoints_ != nullptr && !endpoints_->isEmpty()};
}

// The snapshot must be taken before the creating calls. If before has just the FIFO table and now
// has all three, the endpoints and the host-memory manager go and the table stays.
void Fpga::releasePersonalityResourcesMadeSince(const PersonalityResources& before) {
  const PersonalityResources now = getPersonalityResources();
  if (now.endpoints && !before.endpoints) endpoints_->destroyEndpoints();
  if (now.hostMemory && !before.hostMemory) {
    delete hmb_;
    hmb_ = nullptr;
  }
  if (now.fifos && !before.fifos) fifos_.clearFifos();
}

FpgaFifo* Fpga::fifo(uint64_t client, const Session* session, uint32_t index, uint64_t& owner, tStatus& status,
                     FifoClaim* claimed) {
  return fifos_.lookup(index, client, session, owner, status, claimed);
}

// Each FIFO request acts with the owner generation its lookup found: a FIFO given back meanwhile
// refuses it.
void Fpga::unlockFifoBuffer(uint64_t client, const Session* session, uint32_t index, tStatus& status,
                            FifoClaim* claimed) {
  uint64_t owner = 0;
  // A null FIFO without an error in status makes the request succeed without doing anything.
  if (FpgaFifo* f = fifo(client, session, index, owner, status, claimed)) f->unlockBuffer(owner, status, claimed);
}

void Fpga::startFifo(uint64_t client, const Session* session, uint32_t index, tStatus& status, FifoClaim* claimed) {
  uint64_t owner = 0;
  FpgaFifo* const f = fifo(client, session, index, owner, status, claimed);
  if (f == nullptr) return;
  uint32_t run = 0;
  f->start(owner, status, &run, claimed);
  // Recorded after a successful start alone, so the claim names exactly the run this call began
  // and a caller can tell it from a later one.
  if (claimed != nullptr && status.isNotFatal()) {
    claimed->started = true;
    claimed->owner = owner;
    claimed->run = run;
  }
}

void Fpga::stopFifo(uint64_t client, const Session* session, uint32_t index, tStatus& status, FifoClaim* claimed) {
  uint64_t owner = 0;
  if (FpgaFifo* f = fifo(client, session, index, owner, status, claimed)) f->stop(owner, status, claimed);
}

void Fpga::deployFifoSettings(const tEventDescriptor& context, uint64_t client, const Session* session,
                              uint32_t index, const FifoSettingsRecord& settings, tStatus& status, FifoClaim* claimed) {
  uint64_t owner = 0;
  if (FpgaFifo* f = fifo(client, session, index, owner, status, claimed)) f->deploySettings(owner, context, settings, status, claimed);
}

uint64_t Fpga::acquireFifoBytes(uint64_t client, const Session* session, uint32_t index, uint64_t count,
                                uint32_t timeoutMs, bool& timedOut, tStatus& status, FifoClaim* claimed) {
  // Set before the lookup, so that the caller reads a defined value even when no FIFO is found and
  // 0 is returned.
  timedOut = false;
  uint64_t owner = 0;
  FpgaFifo* f = fifo(client, session, index, owner, status, claimed);
  return f != nullptr ? f->acquire(owner, count, timeoutMs, timedOut, status, claimed) : 0;
}

void Fpga::releaseFifoBytes(uint64_t client, const Session* session, uint32_t index, uint64_t count,
                            tStatus& status, FifoClaim* claimed) {
  uint64_t owner = 0;
  if (FpgaFifo* f = fifo(client, session, index, owner, status, claimed)) f->release(owner, count, status, claimed);
}

void Fpga::unreserveFifo(uint64_t client, const Session* session, uint32_t index, tStatus& status) {
  fifos_.unreserve(client, session, index, status);
}

void Fpga::unreserveSessionFifos(uint64_t client, const Session* session, tStatus& status) {
  fifos_.unreserveAll(client, session);
}

void Fpga::abortFifoWaits(int32_t code, tStatus& status) { fifos_.abortWaitsAll(code, status); }

void Fpga::interruptFifoWaits(int32_t code) { fifos_.interruptWaitsAll(code); }

// Null while the personality has no host-memory block. The object stays owned here and is deleted
// with the personality's resources, so a caller must not keep the pointer beyond them.
HMBManager* Fpga::getHMBManager() { return hmb_; }

// ---- Peer-to-peer endpoints ----------------------------------------------------------------------

void Fpga::createP2PEndpoints(const FifoInfoList& fifos, tStatus& status) {
  if (endpoints_ == nullptr) return;
  endpoints_->createEndpoints(fifos, status);
  endpoints_->registerEndpoints(status);
}

void Fpga::destroyP2PEndpoints(tStatus& status) {
  if (endpoints_ != nullptr) endpoints_->destroyEndpoints();
}

uint32_t Fpga::getP2PEndpointId(uint32_t fifo, tStatus& status) {
  if (endpoints_ != nullptr) return endpoints_->getP2PEndpointId(fifo, status);
  // An error already in status is kept rather than replaced by the missing manager.
  if (status.isNotFatal()) status.setCode(kStatusUnsupported, kComponentName, kFile, __LINE__);
  return kAllOnes;
}

void Fpga::mapP2PEndpoint(const tEventDescriptor& context, tUserMemoryMap& map, uint32_t fifo, tStatus& status) {
  if (endpoints_ != nullptr) {
    endpoints_->mapEndpoint(context, map, fifo, status);
  } else if (status.isNotFatal()) {
    status.setCode(kStatusUnsupported, kComponentName, kFile, __LINE__);
  }
}

void Fpga::unmapP2PEndpoint(uint32_t fifo, const tUserMemoryMap& map, tStatus& status) {
  if (endpoints_ != nullptr) endpoints_->unmapEndpoint(fifo, map);
}

// ---- Flash ------------------------------------------------------------------------------------------

void Fpga::downloadToFlash(const uint8_t* image, uint32_t size, tStatus& status) {
  if (status.isFatal()) return;
  board_->getFlashDownloadManager()->downloadToFlash(image, size, status);
}

// The status is handed on without a check here, so the flash manager is called even with a fatal
// one.
void Fpga::setFlashAutoloadMode(uint32_t mode, tStatus& status) {
  board_->getFlashDownloadManager()->setFlashAutoloadMode(mode, status);
}

uint32_t Fpga::getFlashAutoloadMode(tStatus& status) {
  if (status.isFatal()) return kAllOnes;
  return board_->getFlashDownloadManager()->getFlashAutoloadMode(status);
}

void Fpga::clearFlash(tStatus& status) { board_->getFlashDownloadManager()->clearFlash(status); }

} // namespace qxvyr::kernel
