#include "fpga_interface/session/session.h"

#include "fpga_interface/fpga_status_codes.h"
#include "platform/status/status_codes.h"

namespace qxvyr {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::kStatusDeviceNotReady;
using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;
using nQX9713K000::nQXAPAL000::tAutoLock;
using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tMutex;
using nQX9713K000::nQXAPAL000::tPageList;
using nQX9713K000::nQXAPAL000::tUserMemoryMap;
using nQXAPALS100::tStatus;

constexpr const char kFile[] = "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/session/Session";
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr uint16_t kSelectorMask = 0xFFF;

// The shared refusal code as an error: a stored code that is no error refuses with -61141. Any
// client's attribute request sets it without a lock.
int64_t refusal(const StampedCode* cell) {
  const int32_t code = cell->code();
  return code < 0 ? code : kStatusDownloadRefused;
}

} // namespace

Session::Session(kernel::Fpga* fpga, uint32_t* openCount, ReaderWriterLock* lock, tMutex* sessionMutex,
                 tMutex* personalityMutex, StampedCode* refusalCode, DownloadToFlashProgressCheckerSimple* flashProgress,
                 FpgaDownloadPolicySingleFpgaSession* downloadPolicy, OpenFpgaSessionPolicyCommon* openPolicy,
                 IrqHandler* irq, SignatureRegisterCommon* signature)
    : fpga_(fpga),
      openCount_(openCount),
      lock_(lock),
      sessionMutex_(sessionMutex),
      personalityMutex_(personalityMutex),
      refusalCode_(refusalCode),
      flashProgress_(flashProgress),
      downloadPolicy_(downloadPolicy),
      openPolicy_(openPolicy),
      irq_(irq),
      signature_(signature) {}

Session::~Session() {
  if (getInvalidStatus() == 0) giveBackClaims();
}

void Session::giveBackClaims() {
  {
    ReaderLock reader(*lock_);
    tStatus scratch;
    fpga_->unreserveSessionFifos(0, this, scratch);
    // The IRQ wait nodes this session reserved and kept go with it.
    irq_->giveBackNodes(irqNodes_);
  }
  while (personalitiesHeld_ != 0) giveBackPersonality(0, false);
}

// The FIFO table changes only under the writer side and the manager's mutex: the manager's mutex
// alone reaches the waits, also while a writer holds the lock.
void Session::endSessionFifoWaits() { fpga_->getFifoManager().endSessionWaits(this); }

bool Session::admit(tStatus& status) { return admitWith(getInvalidStatus(), status); }

bool Session::admitWith(int32_t invalid, tStatus& status) {
  if (invalid != 0) {
    // The session's own reason wins over a device that is merely not ready.
    if (status.getCode() == kStatusDeviceNotReady) status.clear();
    status.setCode(invalid, kComponentName, kFile, __LINE__);
  }
  return status.isNotFatal();
}

// ---- Attributes --------------------------------------------------------------------------------------

uint32_t Session::getAttribute32(uint32_t attribute, tStatus& status) {
  if (!admit(status)) return kAllOnes;
  return fpga_->getAttribute(attribute, status);
}

void Session::setAttribute32(uint32_t attribute, uint32_t value, tStatus& status, StampedSet* set) {
  if (!admit(status)) return;
  fpga_->setAttribute(attribute, value, status, set);
}

// Valid unless the session holds an invalid code: a warning the caller passed in stays in the
// answer and does not make the session invalid.
bool Session::isSessionValid(tStatus& status) {
  const int32_t invalid = getInvalidStatus();
  return admitWith(invalid, status) && invalid == 0;
}

// ---- Personality -------------------------------------------------------------------------------------

void Session::configurePersonalityWqt(const tPageList& bitfile, const CommonRegisterSet& registers,
                                      uint32_t headerWord20, uint32_t openFlags, const FifoInfoList& fifos,
                                      const Signature& expected, int32_t refusalCode, uint8_t& downloaded,
                                      tStatus& status) {
  downloaded = 0;
  if (!admit(status)) return;
  // Offsets from the client: a block outside the FPGA window is refused before the writer side,
  // whose taking ends the other clients' waits.
  if (!fpga_->registerSetFits(registers)) {
    status.setCode(kStatusInvalidParameter, kComponentName, kFile, __LINE__);
    return;
  }
  lock_->holdOffReaders();
  if (openRefused(bitfile, registers, openFlags, expected, status)) {
    lock_->abandonWriter();
    return;
  }
  interruptReaderWaits();
  lock_->waitForReaders();
  configureAsWriter(bitfile, registers, openFlags, fifos, expected, refusalCode, downloaded, status);
  clearAborts();
  lock_->releaseWriter();
}

CommonRegisterSet Session::installedRegisters() {
  CommonRegisterSet installed;
  installed.set(CommonRegisterSet::kControlRegister, fpga_->getControlRegister());
  installed.set(CommonRegisterSet::kResetRegister, fpga_->getResetRegister());
  installed.set(CommonRegisterSet::kIrqRegisterBlock, irq_->getBase());
  installed.set(CommonRegisterSet::kSignatureRegister, signature_->getOffset());
  installed.set(CommonRegisterSet::kHostMemoryBufferBlock, fpga_->getHmbRegister());
  return installed;
}

bool Session::changesHoldersRegisters(const CommonRegisterSet& requested, const CommonRegisterSet& installed,
                                      tStatus& status) {
  if (*openCount_ == 0) return false;
  const CommonRegisterSet::Word words[] = {CommonRegisterSet::kControlRegister, CommonRegisterSet::kResetRegister,
                                           CommonRegisterSet::kIrqRegisterBlock, CommonRegisterSet::kSignatureRegister,
                                           CommonRegisterSet::kHostMemoryBufferBlock};
  bool same = true;
  for (CommonRegisterSet::Word word : words) same = same && requested.get(word) == installed.get(word);
  if (!same) status.setCode(kStatusInvalidParameter, kComponentName, kFile, __LINE__);
  return !same;
}

// The readers inside go on, so nothing of the FPGA is read or written here. While a personality is
// open its image stays (a download is refused until its holder's own), and that image is the one
// whose signature its open verified: a request that this signature certainly refuses is refused
// here. Where the answer needs the register, and with none open (no holder's waits to end), the
// policy under the writer side decides.
bool Session::openRefused(const tPageList& bitfile, const CommonRegisterSet& registers, uint32_t openFlags,
                          const Signature& expected, tStatus& status) {
  bool downloadNeeded = false;
  bool allowed = false;
  {
    tAutoLock<tMutex> counts(*personalityMutex_);
    const bool holderOpen = *openCount_ != 0;
    const Signature* running = holderOpen ? signature_->getVerified() : nullptr;
    if (holderOpen && running == nullptr && signature_->isUnverified()) {
      // The holder's own load failed and its register could not be read: it runs no personality.
      openPolicy_->decideOnUnverifiedImage(openFlags, allowed, downloadNeeded, status);
    } else if (!openPolicy_->decideWithoutReading(running, openFlags, expected, allowed, downloadNeeded, status)) {
      return false;
    }
    if (allowed && !downloadNeeded && changesHoldersRegisters(registers, installedRegisters(), status)) {
      allowed = false;
    }
  }
  if (allowed && downloadNeeded) {
    fpga_->checkBitstream(bitfile, status);
    allowed = status.isNotFatal();
  }
  return !allowed;
}

bool Session::downloadRefused(tStatus& status) {
  tAutoLock<tMutex> counts(*personalityMutex_);
  if (!downloadPolicy_->isDownloadAllowed(kDownloadExplicit, status)) return true;
  if (*openCount_ != 0 && personalitiesHeld_ == 0) {
    status.setCode(refusal(refusalCode_), kComponentName, kFile, __LINE__);
    return true;
  }
  return false;
}

void Session::configureAsWriter(const tPageList& bitfile, const CommonRegisterSet& registers, uint32_t openFlags,
                                const FifoInfoList& fifos, const Signature& expected, int32_t refusalCode,
                                uint8_t& downloaded, tStatus& status) {
  // The policy reads the signature through the new register set; a refusal puts back the registers
  // of the personality that stays open. The interrupt block moves only once the open goes ahead, so
  // that the open personality's interrupts are never looked for at another's.
  const uint32_t irqBlock = registers.get(CommonRegisterSet::kIrqRegisterBlock);
  const CommonRegisterSet previous = installedRegisters();
  fpga_->setCommonRegisterSet(registers, status);
  bool downloadNeeded = false;
  bool allowed = false;
  Signature read;
  bool readIt = false;
  {
    tAutoLock<tMutex> counts(*personalityMutex_);
    // While a personality is open its image changes only by its holder's own download, and the words
    // kept for it are the register's: the answer needs no read.
    const Signature* running = *openCount_ != 0 ? signature_->getVerified() : nullptr;
    if (running != nullptr) {
      openPolicy_->decideWithoutReading(running, openFlags, expected, allowed, downloadNeeded, status);
    } else {
      allowed = openPolicy_->canOpenReading(openFlags, expected, downloadNeeded, read, readIt, status);
    }
    // What the holder of a personality open relies on stays: another open on the running FPGA
    // names the same register blocks or is refused. The set installed above is put back below.
    if (allowed && !downloadNeeded && changesHoldersRegisters(registers, previous, status)) allowed = false;
  }
  // A bitstream the board refuses before loading changes nothing of what runs.
  if (allowed && downloadNeeded) {
    fpga_->checkBitstream(bitfile, status);
    allowed = status.isNotFatal();
  }
  if (!allowed) {
    tStatus restored;
    fpga_->setCommonRegisterSet(previous, restored);
    return;
  }
  irq_->setIrqRegisterBase(irqBlock);
  if (downloadNeeded) {
    expected_ = expected;
    tStatus scratch;
    fpga_->releasePersonalityResources(scratch);
    fpga_->destroyP2PEndpoints(scratch);
    irq_->disableIrqs(status);
    if (status.isFatal()) return;
    irq_->releaseAllNodes();
    signature_->forgetForLoad();
    fpga_->download(bitfile, status);
    if (status.isNotFatal()) checkSignatureAfterDownload(*signature_, expected_, status);
  }
  // An open as it runs reads nothing to decide: where nothing is kept, what the register reports is
  // read here, while no reader is inside, and kept for the early answers beside its holder.
  Signature asItRuns;
  bool readAsItRuns = false;
  if (!downloadNeeded && !readIt && signature_->getVerified() == nullptr && signature_->getOffset() != kNotPresent) {
    tStatus scratch;
    asItRuns = signature_->readSignature(scratch);
    readAsItRuns = scratch.isNotFatal() && signature_->lastReadSettled();
  }
  // What exists before the open makes its own: a personality another session holds open keeps it.
  const kernel::Fpga::PersonalityResources existing = fpga_->getPersonalityResources();
  const bool irqsEnabled = irq_->isEnabled();
  if ((openFlags & kOpenUseRunningFpga) == 0) {
    expected_ = expected;
    irq_->enableIrqs(status);
    fpga_->createPersonalityResources(fifos, status);
    fpga_->createP2PEndpoints(fifos, status);
  }
  if (status.isFatal()) {
    // A failed open holds nothing: what it made goes, and the interrupts it enabled. Where the image
    // stays, the registers and the interrupt block of before come back with it.
    fpga_->releasePersonalityResourcesMadeSince(existing);
    tStatus restored;
    if (!irqsEnabled) irq_->disableIrqs(restored);
    if (!downloadNeeded) {
      fpga_->setCommonRegisterSet(previous, restored);
      irq_->setIrqRegisterBase(previous.get(CommonRegisterSet::kIrqRegisterBlock));
    }
    return;
  }
  tAutoLock<tMutex> counts(*personalityMutex_);
  // The running image's signature as this open found it (a download's check kept its own).
  if (readIt && !downloadNeeded) signature_->keepVerified(read);
  if (readAsItRuns && signature_->getVerified() == nullptr) signature_->keepVerified(asItRuns);
  lastOpenRefusal_.word = refusalCode_->set(static_cast<uint32_t>(refusalCode), &lastOpenRefusal_.before);
  lastOpenRefusal_.done = true;
  ++*openCount_;
  ++personalitiesHeld_;
  downloaded = downloadNeeded ? 1 : 0;
}

void Session::releasePersonality(uint64_t owner, bool resetWhenLast) {
  if (getInvalidStatus() != 0) return;
  giveBackPersonality(owner, resetWhenLast);
}

// Only the count changes while the personality stays open: the other clients' waits go on. The last
// release that resets the FPGA ends them first, as a reset does, and resets only if no personality
// was opened meanwhile.
void Session::giveBackPersonality(uint64_t owner, bool resetWhenLast) {
  {
    ReaderLock reader(*lock_);
    tStatus scratch;
    fpga_->unreserveSessionFifos(owner, this, scratch);
  }
  {
    tAutoLock<tMutex> counts(*personalityMutex_);
    // A session that holds none has none to give back: the shared count belongs to the others.
    if (personalitiesHeld_ == 0) return;
    --personalitiesHeld_;
    if (*openCount_ != 0) --*openCount_;
    if (*openCount_ != 0 || !resetWhenLast) return;
  }
  // Once new readers are held off, no configure can open one before this release resets: one that
  // came first may have, and then nothing is reset and no wait ends.
  lock_->holdOffReaders();
  bool reopened = false;
  {
    tAutoLock<tMutex> counts(*personalityMutex_);
    reopened = *openCount_ != 0;
  }
  if (reopened) {
    lock_->abandonWriter();
    return;
  }
  tStatus aborted;
  abortReaderWaits(aborted);
  lock_->waitForReaders();
  tStatus fresh;
  irq_->disableIrqs(fresh);
  fpga_->reset(fresh);
  clearAborts();
  lock_->releaseWriter();
}

void Session::downloadToFpga(const tPageList& bitfile, tStatus& status) {
  if (!admit(status)) return;
  // A bitstream the board refuses before loading changes nothing of what runs: refused before the
  // writer side, whose taking stops every FIFO.
  fpga_->checkBitstream(bitfile, status);
  if (status.isFatal()) return;
  tAutoLock<tMutex> session(*sessionMutex_);
  lock_->holdOffReaders();
  if (downloadRefused(status)) {
    lock_->abandonWriter();
    return;
  }
  abortReaderWaits(status);
  lock_->waitForReaders();
  downloadAsWriter(bitfile, status);
  clearAborts();
  lock_->releaseWriter();
}

void Session::downloadAsWriter(const tPageList& bitfile, tStatus& status) {
  bool noneOpen = false;
  // The one personality open may be replaced only by the session that holds it.
  if (downloadRefused(status)) return;
  {
    // Only a configure, which takes the writer side, opens one.
    tAutoLock<tMutex> counts(*personalityMutex_);
    noneOpen = *openCount_ == 0;
  }
  irq_->disableIrqs(status);
  if (status.isNotFatal() && noneOpen) {
    // With no personality open, the image replaced takes the last one's endpoints, FIFO table and
    // host-memory buffers with it. The holder of the open one reloads its own: its endpoints are
    // registered again after the download.
    tStatus scratch;
    fpga_->destroyP2PEndpoints(scratch);
    fpga_->releasePersonalityResources(scratch);
  }
  signature_->forgetForLoad();
  fpga_->download(bitfile, status);
  if (status.isNotFatal()) {
    checkSignatureAfterDownload(*signature_, expected_, status);
  } else if (signature_->getOffset() != kNotPresent) {
    // A failed load leaves the old image or another: the holder stays open on what the register
    // reports, read while no reader is inside.
    tStatus scratch;
    const Signature read = signature_->readSignature(scratch);
    if (scratch.isNotFatal()) signature_->keepRead(read);
  }
  // Interrupts come back whatever happened.
  tStatus enabled;
  irq_->enableIrqs(enabled);
  status.merge(enabled);
}

void Session::abortWaits(uint32_t reason, tStatus& status) {
  if (!admit(status)) return;
  ReaderLock reader(*lock_);
  fpga_->abortFifoWaits(static_cast<int32_t>(reason), status);
  irq_->abortWaits(static_cast<int32_t>(reason));
}

// A client waiting in a FIFO or for an interrupt holds the FPGA lock as a reader, without a time
// limit if it asked for none: its wait ends (with the abort code) before the writer waits for it to
// leave. The writer has held off new readers by now, so the aborts hold until it clears them: a
// reader inside that starts its wait later ends at once, and no writer before it lifts them. Not as
// a reader, which would wait for this writer: the FIFO manager's, each FIFO's and the ISR lock guard
// the aborts, and no other writer changes the FIFO table meanwhile.
//
// A configure ends only the waits: the FIFOs run on with their bytes in flight. One that loads
// nothing leaves the holder's streams as they were, and the holder asks again; one that loads
// destroys the FIFO table on its way.
void Session::interruptReaderWaits() {
  fpga_->interruptFifoWaits(kStatusWaitAborted);
  irq_->abortWaits(kStatusWaitAborted);
}

// A download, the last release that resets, a session's reset or abort: the image is replaced or
// reset, and the FIFO manager stops each FIFO once its waiter has left.
void Session::abortReaderWaits(tStatus& status) {
  fpga_->abortFifoWaits(kStatusWaitAborted, status);
  irq_->abortWaits(kStatusWaitAborted);
}

// Under the writer side: waits work again after a configure, download or release, whatever its
// outcome. The device's abort stays.
void Session::clearAborts() {
  irq_->clearAbort();
  tStatus cleared;
  fpga_->getFifoManager().clearAbortAll(cleared);
}

// The steps run on their own status: a warning the caller passed in, or one the steps met, comes back
// in the answer and leaves the waits aborted no more than a clean call does. Only a step's error
// keeps them aborted.
void Session::resetOrAbort(bool reset, tStatus& status) {
  if (!admit(status)) return;
  tStatus own;
  {
    tAutoLock<tMutex> session(*sessionMutex_);
    WriterLock writer(*lock_, [&] { abortReaderWaits(own); });
    irq_->disableIrqs(own);
    if (reset) {
      fpga_->reset(own);
    } else {
      fpga_->abort(own);
    }
    irq_->enableIrqs(own);
    if (own.isNotFatal()) irq_->clearAbort();
  }
  status.merge(own);
}

void Session::reset(tStatus& status) { resetOrAbort(true, status); }

void Session::abort(tStatus& status) { resetOrAbort(false, status); }

void Session::clientFunctionCall(const tEventDescriptor& context, int32_t variant, uint32_t function,
                                 uint64_t inputAddress, uint64_t inputSize, uint64_t passThrough0,
                                 uint64_t passThrough1, tStatus& status) {
  if (!admit(status)) return;
  if (variant != 0) {
    status.setCode(kStatusUnsupported, kComponentName, kFile, __LINE__);
    return;
  }
  ReaderLock reader(*lock_);
  HMBManager* hmb = fpga_->getHMBManager();
  if (hmb == nullptr) {
    status.setCode(kStatusUnsupported, kComponentName, kFile, __LINE__);
    return;
  }
  hmb->clientFunctionCall(context, static_cast<int32_t>(function), inputAddress, inputSize, passThrough0,
                          passThrough1, status);
}

// ---- Registers ---------------------------------------------------------------------------------------

// The signature register hands out its four words in turn from one position that every reader
// moves and that starts over only when the image reloads. A client's read that stops inside the four
// is finished here, still inside the reader side: the words left are read and dropped, so that each
// request moves the position by whole fours. These reads, like a single 32-bit read, go to the window
// outside the block mutex: between two block reads they shift where the next one starts, which then
// comes back rotated. (The driver's own checks match the words from wherever a read starts.) Only a
// 32-bit read at the installed offset moves it; the window checks a whole block before it reads any
// of it, so a refused read moved nothing.
void Session::finishSignatureWords(uint32_t offset, uint32_t byteCount, uint32_t width, uint32_t stride,
                                   const tStatus& status) {
  const uint32_t at = signature_->getOffset();
  if (at == kNotPresent || width != 4 || status.isFatal()) return;
  const uint32_t elements = byteCount / 4;
  uint32_t hits = 0;
  if (stride == 0) {
    hits = offset == at ? elements : 0;
  } else {
    // The block lies in the window, well below 2^32 bytes: it passes the register at most once.
    const uint32_t distance = at - offset;
    hits = distance % stride == 0 && distance / stride < elements ? 1 : 0;
  }
  if (hits % 4 == 0) return;
  tStatus scratch;
  for (uint32_t left = 4 - hits % 4; left != 0 && scratch.isNotFatal(); --left) fpga_->read32(at, scratch);
}

void Session::readBlock(uint32_t offset, uint8_t* buffer, uint32_t byteCount, uint32_t width, uint32_t stride,
                        tStatus& status) {
  if (!admit(status)) return;
  ReaderLock reader(*lock_);
  fpga_->readBlock(offset, buffer, byteCount, width, stride, status);
  finishSignatureWords(offset, byteCount, width, stride, status);
}

void Session::writeBlock(uint32_t offset, const uint8_t* buffer, uint32_t byteCount, uint32_t width, uint32_t stride,
                         tStatus& status) {
  if (!admit(status)) return;
  ReaderLock reader(*lock_);
  fpga_->writeBlock(offset, buffer, byteCount, width, stride, status);
}

uint32_t Session::read32(uint32_t offset, tStatus& status) {
  if (!admit(status)) return kAllOnes;
  ReaderLock reader(*lock_);
  const uint32_t value = fpga_->read32(offset, status);
  // Only a read of the signature register itself has words to finish.
  if (offset == signature_->getOffset()) finishSignatureWords(offset, 4, 4, 0, status);
  return value;
}

void Session::write32(uint32_t offset, uint32_t value, tStatus& status) {
  if (!admit(status)) return;
  ReaderLock reader(*lock_);
  fpga_->write32(offset, value, status);
}

uint32_t Session::getMemoryMappedIoWindowSize(tStatus& status) {
  if (!admit(status)) return kAllOnes;
  return fpga_->getMemoryMappedIoWindowSize(status);
}

// ---- Interrupts --------------------------------------------------------------------------------------

void Session::irqNodeReserve(tStatus& status) {
  if (!admit(status)) return;
  ReaderLock reader(*lock_);
  irq_->irqNodeReserve(&irqNodes_, status);
}

void Session::irqNodeUnreserve(tStatus& status) {
  if (!admit(status)) return;
  ReaderLock reader(*lock_);
  irq_->irqNodeUnreserve(&irqNodes_, status);
}

uint32_t Session::waitOnIrqs(uint32_t mask, uint32_t timeoutMs, bool& timedOut, tStatus& status) {
  timedOut = false;
  if (!admit(status)) return kAllOnes;
  ReaderLock reader(*lock_);
  return irq_->waitOnIrqs(mask, timeoutMs, timedOut, &irqNodes_, status);
}

// ---- FIFOs -------------------------------------------------------------------------------------------

void Session::unlockFifoBuffer(uint64_t owner, uint32_t fifo, tStatus& status, FifoClaim* claimed) {
  if (!admit(status)) return;
  ReaderLock reader(*lock_);
  fpga_->unlockFifoBuffer(owner, this, fifo, status, claimed);
}

void Session::startFifo(uint64_t owner, uint32_t fifo, tStatus& status, FifoClaim* claimed) {
  if (!admit(status)) return;
  ReaderLock reader(*lock_);
  fpga_->startFifo(owner, this, fifo, status, claimed);
}

void Session::stopFifo(uint64_t owner, uint32_t fifo, tStatus& status, FifoClaim* claimed) {
  if (!admit(status)) return;
  ReaderLock reader(*lock_);
  fpga_->stopFifo(owner, this, fifo, status, claimed);
}

uint64_t Session::acquireFifoBytes(uint64_t owner, uint32_t fifo, uint64_t count, uint32_t timeoutMs, bool& timedOut,
                                   tStatus& status, FifoClaim* claimed) {
  timedOut = false;
  if (!admit(status)) return ~uint64_t{0};
  ReaderLock reader(*lock_);
  return fpga_->acquireFifoBytes(owner, this, fifo, count, timeoutMs, timedOut, status, claimed);
}

void Session::releaseFifoBytes(uint64_t owner, uint32_t fifo, uint64_t count, tStatus& status, FifoClaim* claimed) {
  if (!admit(status)) return;
  ReaderLock reader(*lock_);
  fpga_->releaseFifoBytes(owner, this, fifo, count, status, claimed);
}

void Session::unreserveFifo(uint64_t owner, uint32_t fifo, tStatus& status) {
  if (!admit(status)) return;
  ReaderLock reader(*lock_);
  fpga_->unreserveFifo(owner, this, fifo, status);
}

void Session::deployFifoSettings(const tEventDescriptor& context, uint64_t owner, uint32_t fifo,
                                 const FifoSettingsRecord& settings, tStatus& status, FifoClaim* claimed) {
  if (!admit(status)) return;
  ReaderLock reader(*lock_);
  fpga_->deployFifoSettings(context, owner, this, fifo, settings, status, claimed);
}

// ---- Taking back -------------------------------------------------------------------------------------

void Session::giveBackFifoClaim(uint64_t owner, uint32_t fifo, const FifoClaim& claim) {
  ReaderLock reader(*lock_);
  fpga_->getFifoManager().giveBackIfHeld(fifo, owner, this, claim);
}

bool Session::unreserveFifoKeepingEntry(uint64_t owner, uint32_t fifo, tStatus& status) {
  if (!admit(status)) return false;
  ReaderLock reader(*lock_);
  return fpga_->getFifoManager().unreserveKeepingEntry(owner, this, fifo, status);
}

void Session::releaseFifoEntry(uint64_t owner, uint32_t fifo) {
  ReaderLock reader(*lock_);
  fpga_->getFifoManager().dropEntry(owner, this, fifo);
}

void Session::stopStartedFifo(uint64_t owner, uint32_t fifo, const FifoClaim& start) {
  if (!start.started) return;
  ReaderLock reader(*lock_);
  uint64_t generation = 0;
  FpgaFifo* found = fpga_->getFifoManager().find(fifo, owner, this, generation);
  if (found != nullptr) found->stopRun(start.owner, start.run, start.uses);
}

IrqNodeAccount Session::irqNodesHeld() { return irq_->accountOf(irqNodes_); }

void Session::restoreIrqNodes(const IrqNodeAccount& before) {
  ReaderLock reader(*lock_);
  IrqNodeAccount now = irq_->accountOf(irqNodes_);
  tStatus scratch;
  while (now.round == before.round && now.nodes > before.nodes && scratch.isNotFatal()) {
    irq_->irqNodeUnreserve(&irqNodes_, scratch);
    const IrqNodeAccount after = irq_->accountOf(irqNodes_);
    // No free node to take (every one is in a wait): the rest stays.
    if (after.nodes == now.nodes) break;
    now = after;
  }
  while (now.round == before.round && now.nodes < before.nodes && scratch.isNotFatal()) {
    irq_->irqNodeReserve(&irqNodes_, scratch);
    now = irq_->accountOf(irqNodes_);
  }
}

bool Session::irqNodeUnreserveSettled(tStatus& status) {
  if (!admit(status)) return false;
  ReaderLock reader(*lock_);
  return irq_->irqNodeSetAside(&irqNodes_, status);
}

void Session::settleIrqNodeUnreserve(const IrqNodeAccount& before, bool putBack) {
  ReaderLock reader(*lock_);
  irq_->settleNodeSetAside(&irqNodes_, before, putBack);
}

void Session::takeBackOpen() {
  tAutoLock<tMutex> counts(*personalityMutex_);
  if (personalitiesHeld_ == 0) return;
  --personalitiesHeld_;
  if (*openCount_ != 0) --*openCount_;
  if (lastOpenRefusal_.done) refusalCode_->restore(lastOpenRefusal_.word, lastOpenRefusal_.before);
}

void Session::restoreRefusalCode(const StampedSet& set) {
  if (set.done) refusalCode_->restore(set.word, set.before);
}

// ---- Flash -------------------------------------------------------------------------------------------

// Under the personality mutex.
bool Session::flashRefused(bool checkOpen, tStatus& status, uint64_t line) {
  if (checkOpen && *openCount_ != 0) {
    status.setCode(refusal(refusalCode_), kComponentName, kFile, line);
  } else if (flashProgress_->isDownloadToFlashInProgress()) {
    status.setCode(kStatusFifoBusy, kComponentName, kFile, line);
  }
  return status.isFatal();
}

void Session::runFlashOperation(const uint8_t* image, uint32_t size, bool clear, tStatus& status) {
  if (!admit(status)) return;
  {
    // As a reader, so that the check comes after a configure or download under way, never waits for
    // another client's wait, and no writer waits for the flash operation.
    ReaderLock reader(*lock_);
    tAutoLock<tMutex> counts(*personalityMutex_);
    if (flashRefused(true, status, __LINE__)) return;
    flashProgress_->setDownloadToFlashInProgress(true);
  }
  if (clear) {
    fpga_->clearFlash(status);
  } else {
    fpga_->downloadToFlash(image, size, status);
  }
  tAutoLock<tMutex> counts(*personalityMutex_);
  flashProgress_->setDownloadToFlashInProgress(false);
}

void Session::downloadToFlash(const uint8_t* image, uint32_t size, tStatus& status) {
  runFlashOperation(image, size, false, status);
}

void Session::clearFlash(tStatus& status) { runFlashOperation(nullptr, 0, true, status); }

void Session::setFlashAutoloadMode(uint32_t mode, tStatus& status) {
  if (!admit(status)) return;
  ReaderLock reader(*lock_);
  tAutoLock<tMutex> counts(*personalityMutex_);
  if (flashRefused(false, status, __LINE__)) return;
  fpga_->setFlashAutoloadMode(mode, status);
}

uint32_t Session::getFlashAutoloadMode(tStatus& status) {
  if (!admit(status)) return kAllOnes;
  ReaderLock reader(*lock_);
  return fpga_->getFlashAutoloadMode(status);
}

// ---- Peer-to-peer and mappings -------------------------------------------------------------------------

// As a reader: another session's configure or download destroys the endpoints as the writer.
uint32_t Session::getP2PEndpointId(uint32_t fifo, tStatus& status) {
  if (!admit(status)) return kAllOnes;
  ReaderLock reader(*lock_);
  return fpga_->getP2PEndpointId(fifo, status);
}

void Session::mapMemory(const tEventDescriptor& context, tUserMemoryMap& map, tStatus& status) {
  if (!admit(status)) return;
  ReaderLock reader(*lock_);
  const uint16_t kind = map.getValue() >> 12;
  if (kind == kMapKindHostMemory) {
    HMBManager* hmb = fpga_->getHMBManager();
    if (hmb == nullptr) {
      status.setCode(kStatusUnsupported, kComponentName, kFile, __LINE__);
      return;
    }
    hmb->map(context, map, status);
  } else if (kind == kMapKindPeerToPeer) {
    fpga_->mapP2PEndpoint(context, map, map.getValue() & kSelectorMask, status);
  } else {
    fpga_->mapToUser(context, map, status);
  }
}

void Session::unmapMemory(const tEventDescriptor& context, tUserMemoryMap& map) {
  if (getInvalidStatus() != 0) return;
  ReaderLock reader(*lock_);
  const uint16_t kind = map.getValue() >> 12;
  if (kind == kMapKindHostMemory) {
    if (HMBManager* hmb = fpga_->getHMBManager()) hmb->unmap(context, map);
  } else if (kind == kMapKindPeerToPeer) {
    tStatus scratch;
    fpga_->unmapP2PEndpoint(map.getValue() & kSelectorMask, map, scratch);
  }
}

} // namespace qxvyr
