#include "fpga_interface/fifo/fpga_fifo.h"

#include "fpga_interface/fpga_status_codes.h"
#include "platform/log/qxsdbg.h"
#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "platform/time/timebase.h"
#include "qxkal/kal.h"

namespace qxvyr {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;
using nQX9713K000::nQXAPAL000::kStatusMemoryFull;
using nQX9713K000::nQXAPAL000::kStatusNotInitialized;
using nQX9713K000::nQXAPAL000::logError;
using nQX9713K000::nQXAPAL000::tAutoLock;
using nQX9713K000::nQXAPAL000::tEvent;
using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tMutex;
using nQXAPALS100::tStatus;

constexpr const char kFifoFile[] = "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/fifo/FpgaFifo";
constexpr const char kManagerFile[] =
    "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/fifo/FpgaFifoManager";

void failFifo(tStatus& status, int64_t code, uint64_t line) { status.setCode(code, kComponentName, kFifoFile, line); }
void failManager(tStatus& status, int64_t code, uint64_t line) {
  status.setCode(code, kComponentName, kManagerFile, line);
}

// A started FIFO's buffer cannot change: user mode should have stopped it.
void refuseWhileStarted(tStatus& status, uint64_t line) {
  if (status.isFatal()) return;
  logError(kFifoFile, static_cast<int32_t>(line),
           "Error %d (StatusCode::InternalError): Can't set buffer while FIFO is started. Usermode should have "
           "prevented this",
           static_cast<int>(kStatusInternalError));
  failFifo(status, kStatusInternalError, line);
}

} // namespace

// ---- FpgaFifo --------------------------------------------------------------------------------------

FpgaFifo::FpgaFifo(const FifoInfo& description, BoardFifoFactoryVexl* factory, tStatus& status)
    : factory_(factory), mutex_(status), turn_(true, 1, status), direction_(description.getFifoKind()) {
  if (status.isFatal()) return;
  boardFifo_ = factory_->createBoardFifo(description.getFifoNumber(), description.getRegisterOffset(), direction_, status);
  valid_ = status.isNotFatal() && boardFifo_ != nullptr;
}

FpgaFifo::~FpgaFifo() {
  if (valid_) {
    tStatus scratch;
    stop(scratch);
  }
  // A channel that never confirmed its stop may still walk the ring over the pages (until the
  // channel is reset): the board FIFO and the pages stay, pinned, rather than go back under it.
  if (boardFifo_ != nullptr && boardFifo_->isRunning()) return;
  if (boardFifo_ != nullptr) factory_->destroyBoardFifo(boardFifo_);
  releasePages();
}

void FpgaFifo::releasePages() {
  if (locked_.getHandle() != nullptr) nQXKAL220_tPageList_destroy(locked_.getHandle());
  locked_.clear();
}

// Pages go back only once the board FIFO has let go of them, which it does only with its channel
// stopped; otherwise they stay with the FIFO and the status holds why.
bool FpgaFifo::detachBuffer(tStatus& status) {
  boardFifo_->setBuffer(nullptr, status);
  if (status.isFatal()) return false;
  releasePages();
  return true;
}

// The client lets go of the buffer at once (the FIFO cannot start on it again); the pages follow
// when the channel has stopped, now or at a later stop that succeeds.
void FpgaFifo::unlockBuffer(uint64_t owner, tStatus& status, FifoClaim* claim) {
  if (status.isFatal()) return;
  tAutoLock<tMutex> lock(mutex_);
  if (!stillOwned(owner, status, __LINE__)) return;
  unlockHeld(status);
  if (owner != kAnyOwner && status.isNotFatal()) countUse(claim);
}

// The generation moves whatever the unlock then does.
void FpgaFifo::giveBack(tStatus& status) {
  tAutoLock<tMutex> lock(mutex_);
  __atomic_store_n(&owner_, owner_ + 1, __ATOMIC_SEQ_CST);
  if (status.isNotFatal()) unlockHeld(status);
}

// The count is compared under the same hold of the mutex as the generation moves: a request that
// acts after it finds the generation moved, one that acted before has moved the count.
bool FpgaFifo::giveBackUnused(uint64_t uses, tStatus& status) {
  tAutoLock<tMutex> lock(mutex_);
  if (uses != uses_) return false;
  __atomic_store_n(&owner_, owner_ + 1, __ATOMIC_SEQ_CST);
  if (status.isNotFatal()) unlockHeld(status);
  return true;
}

bool FpgaFifo::dropIfUnused() {
  tAutoLock<tMutex> lock(mutex_);
  if (state_ != kNone) return false;
  __atomic_store_n(&owner_, owner_ + 1, __ATOMIC_SEQ_CST);
  return true;
}

void FpgaFifo::countUse(FifoClaim* claim) {
  if (claim != nullptr && claim->uses == uses_) claim->uses = uses_ + 1;
  __atomic_store_n(&uses_, uses_ + 1, __ATOMIC_SEQ_CST);
}

uint32_t FpgaFifo::stateNow() {
  tAutoLock<tMutex> lock(mutex_);
  return state_;
}

// A request that looked the FIFO up before its entry was given back finds another owner's FIFO
// here: as for another owner's entry, -52010, and nothing done.
bool FpgaFifo::stillOwned(uint64_t owner, tStatus& status, uint64_t line) const {
  if (owner == kAnyOwner || owner == owner_) return true;
  failFifo(status, kStatusNotInitialized, line);
  return false;
}

void FpgaFifo::unlockHeld(tStatus& status) {
  if (state_ == kStarted) {
    boardFifo_->stop(status);
    endRun();
  }
  state_ = kNone;
  if (status.isFatal()) return;
  detachBuffer(status);
}

nQXKAL220_tPageList* FpgaFifo::lockPages(uint64_t address, uint64_t size, uint64_t& offset, tStatus& status) const {
  if (status.isFatal()) return nullptr;
  if (address == 0 || size == 0) {
    failFifo(status, kStatusInvalidParameter, __LINE__);
    return nullptr;
  }
  const uint64_t pageSize = nQXKAL100_getPageSize();
  const uint64_t first = address - address % pageSize;
  offset = address - first;
  uint64_t end = 0;
  if (__builtin_add_overflow(size, offset + pageSize - 1, &end)) {
    failFifo(status, kStatusInvalidParameter, __LINE__);
    return nullptr;
  }
  // The engines write host memory for a target-to-host FIFO.
  const uint32_t deviceWrites = direction_ == BoardFifoVexl::kTargetToHost ? 1 : 0;
  nQXKAL220_tPageList* pages = nQXKAL220_tPageList_createFromUser(first, end / pageSize, deviceWrites);
  if (pages == nullptr) {
    logError(kFifoFile, __LINE__,
             "Error %d (StatusCode::MemoryFull): Failed to lock the FIFO pages, likely out of free physical memory",
             static_cast<int>(kStatusMemoryFull));
    failFifo(status, kStatusMemoryFull, __LINE__);
  }
  return pages;
}

void FpgaFifo::setBuffer(nQXKAL220_tPageList* pages, uint64_t size, uint64_t offset, tStatus& status) {
  if (status.isFatal() || !detachBuffer(status)) {
    nQXKAL220_tPageList_destroy(pages);
    return;
  }
  state_ = kNone;
  locked_.set(pages, size, offset);
  boardFifo_->setBuffer(&locked_, status);
  if (status.isFatal()) {
    releasePages();
    return;
  }
  state_ = kBufferSet;
}

void FpgaFifo::deploySettings(uint64_t owner, const tEventDescriptor& context, const FifoSettingsRecord& settings,
                              tStatus& status, FifoClaim* claim) {
  if (status.isFatal()) return;
  tAutoLock<tMutex> lock(mutex_);
  if (!stillOwned(owner, status, __LINE__)) return;
  // The mode must not change under a running FIFO either.
  if (state_ == kStarted) {
    refuseWhileStarted(status, __LINE__);
    return;
  }
  // The new buffer is checked and locked, and its mode accepted, before the deployed buffer is let
  // go: a deploy refused there leaves the FIFO as it was.
  uint64_t offset = 0;
  nQXKAL220_tPageList* pages = lockPages(settings.bufferAddress, settings.bufferSize, offset, status);
  if (pages == nullptr) return;
  boardFifo_->setMode(settings.getMode(), status);
  setBuffer(pages, settings.bufferSize, offset, status);
  if (owner != kAnyOwner && status.isNotFatal()) countUse(claim);
}

void FpgaFifo::start(uint64_t owner, tStatus& status, uint32_t* run, FifoClaim* claim) {
  if (status.isFatal()) return;
  tAutoLock<tMutex> lock(mutex_);
  if (!stillOwned(owner, status, __LINE__)) return;
  if (state_ != kBufferSet) {
    failFifo(status, kStatusFifoBusy, __LINE__);
    return;
  }
  boardFifo_->start(status);
  if (status.isNotFatal()) {
    state_ = kStarted;
    if (run != nullptr) *run = run_;
    if (owner != kAnyOwner) countUse(claim);
  }
}

// Another request of the owner that acted on the run since (a release of bytes, an acquire) keeps
// it running: its answer stands.
void FpgaFifo::stopRun(uint64_t owner, uint32_t run, uint64_t uses) {
  tAutoLock<tMutex> lock(mutex_);
  if (owner != owner_ || state_ != kStarted || run != run_ || uses != uses_) return;
  tStatus scratch;
  boardFifo_->stop(scratch);
  state_ = kBufferSet;
  endRun();
}

// A stop that an earlier one could not confirm is tried again (that one reported it); once it holds,
// pages an unlock left behind go back.
void FpgaFifo::stop(uint64_t owner, tStatus& status, FifoClaim* claim) {
  if (status.isFatal()) return;
  tAutoLock<tMutex> lock(mutex_);
  if (boardFifo_ == nullptr || !stillOwned(owner, status, __LINE__)) return;
  if (state_ == kStarted) {
    boardFifo_->stop(status);
    state_ = kBufferSet;
    endRun();
  } else {
    tStatus retried;
    if (boardFifo_->isRunning()) boardFifo_->stop(retried);
    if (state_ == kNone && locked_.getHandle() != nullptr && !boardFifo_->isRunning()) detachBuffer(retried);
  }
  if (owner != kAnyOwner && status.isNotFatal()) countUse(claim);
}

void FpgaFifo::endRun() {
  ++run_;
  boardFifo_->wakeWaiters();
}

// An acquire that waited behind another finds the FIFO no longer started: when an abort stopped it
// (the device's in a transition, a session's), that abort ended this wait as it ended the one
// ahead, and it answers the abort's code; a stop or an unlock alone gives -52010, as an acquire
// sent after it would.
void FpgaFifo::refuseAfterTurn(tStatus& status, uint64_t line) {
  if (boardFifo_->getChannel()->reportAbort(status)) return;
  failFifo(status, kStatusNotInitialized, line);
}

void FpgaFifo::countEnd(int32_t code) {
  uint64_t seen = __atomic_load_n(&ends_, __ATOMIC_RELAXED);
  uint64_t next = 0;
  do {
    next = (((seen >> 32) + 1) << 32) | static_cast<uint32_t>(code);
  } while (!__atomic_compare_exchange_n(&ends_, &seen, next, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
}

bool FpgaFifo::answerEndSince(uint64_t endsBefore, tStatus& status, uint64_t line) {
  const uint64_t now = __atomic_load_n(&ends_, __ATOMIC_SEQ_CST);
  if ((now >> 32) == (endsBefore >> 32)) return false;
  failFifo(status, static_cast<int32_t>(static_cast<uint32_t>(now)), line);
  return true;
}

// The turn first (no mutex held while waiting for it), then the FIFO's mutex, which the channel's
// wait lets go while it sleeps. What ends the wait of the acquire that holds the turn ends the
// turn's wait too: the turn comes back once it has left, and the next acquire finds the FIFO
// aborted, stopped or let go, or waits for its own data. A request's acquire does not queue for the
// turn once its FIFO was given back (the turn may be the next owner's by then); one queued before
// is ahead of every acquire of the next owner, and the give-back ended the acquire before it.
uint64_t FpgaFifo::acquire(uint64_t owner, uint64_t target, uint32_t timeoutMs, bool& timedOut, tStatus& status,
                           FifoClaim* claim) {
  timedOut = false;
  if (status.isFatal()) return 0;
  const uint64_t startUs = nQX9713K000::nQXAPAL000::tTimebaseEfficient::getTicks();
  // Read before the try, so that no end between a try that fails and the wait goes unseen.
  const uint64_t endsBefore = __atomic_load_n(&ends_, __ATOMIC_SEQ_CST);
  tStatus tried;
  const bool turnAtOnce = turn_.wait(tEvent::kTryOnce, false, tried);
  tStatus turn;
  const bool queued = turnAtOnce || (owner == kAnyOwner ? turn_.wait(timeoutMs, false, turn)
                                                        : turn_.waitUnlessMoved(timeoutMs, owner_, owner, turn));
  if (!queued && turn.isNotFatal()) {
    // Given back before it queued.
    failFifo(status, kStatusNotInitialized, __LINE__);
    return 0;
  }
  if (!queued) {
    // The limit passed behind another acquire: what is there now, or the abort in force, as the
    // channel's wait would have answered.
    tAutoLock<tMutex> lock(mutex_);
    if (answerEndSince(endsBefore, status, __LINE__) || !stillOwned(owner, status, __LINE__)) return 0;
    if (state_ != kStarted) {
      refuseAfterTurn(status, __LINE__);
      return 0;
    }
    const uint64_t available = boardFifo_->available(status);
    if (status.isFatal()) return available;
    timedOut = available < target;
    if (owner != kAnyOwner) countUse(claim);
    return available;
  }
  uint32_t remainingMs = timeoutMs;
  if (timeoutMs != tEvent::kWaitForever && timeoutMs != tEvent::kTryOnce) {
    const uint64_t elapsedMs = (nQX9713K000::nQXAPAL000::tTimebaseEfficient::getTicks() - startUs) / 1000;
    // What is left, at least one try (a limit of 0 would be a try alone).
    remainingMs = elapsedMs < timeoutMs ? static_cast<uint32_t>(timeoutMs - elapsedMs) : tEvent::kTryOnce;
  }
  uint64_t available = 0;
  {
    tAutoLock<tMutex> lock(mutex_);
    if (!turnAtOnce && answerEndSince(endsBefore, status, __LINE__)) {
      // The end that woke the acquire ahead ended this wait too.
    } else if (!stillOwned(owner, status, __LINE__)) {
      // Given back since its lookup.
    } else if (state_ != kStarted) {
      if (turnAtOnce) {
        failFifo(status, kStatusNotInitialized, __LINE__);
      } else {
        refuseAfterTurn(status, __LINE__);
      }
    } else {
      const uint32_t run = run_;
      available = boardFifo_->acquire(target, remainingMs, timedOut, status, &mutex_);
      if (owner != kAnyOwner && owner_ != owner) {
        // Given back while it slept: the give-back's end of the waits (or -52010 when it woke
        // first), and nothing of the next owner's counts.
        timedOut = false;
        available = 0;
        if (status.isNotFatal()) failFifo(status, kStatusNotInitialized, __LINE__);
      } else if (status.isNotFatal() && run_ != run) {
        // Stopped or let go while the acquire slept: as if it had come after.
        timedOut = false;
        available = 0;
        failFifo(status, kStatusNotInitialized, __LINE__);
      } else if (owner != kAnyOwner && status.isNotFatal()) {
        countUse(claim);
      }
    }
  }
  turn_.release();
  return available;
}

void FpgaFifo::release(uint64_t owner, uint64_t count, tStatus& status, FifoClaim* claim) {
  if (status.isFatal()) return;
  tAutoLock<tMutex> lock(mutex_);
  if (!stillOwned(owner, status, __LINE__)) return;
  if (state_ != kStarted) {
    failFifo(status, kStatusNotInitialized, __LINE__);
    return;
  }
  boardFifo_->release(count, status);
  if (owner != kAnyOwner && status.isNotFatal()) countUse(claim);
}

void FpgaFifo::abortWaits(int32_t code) {
  countEnd(code);
  boardFifo_->abortWaits(code);
  tStatus scratch;
  stop(scratch);
}

void FpgaFifo::endWaits(int32_t code) {
  countEnd(code);
  boardFifo_->abortWaits(code);
}

void FpgaFifo::interruptWaits(int32_t code) {
  countEnd(code);
  boardFifo_->interruptWaits(code);
}

void FpgaFifo::clearAbort() { boardFifo_->clearAbort(); }

// ---- FpgaFifoManager -------------------------------------------------------------------------------

FpgaFifoManager::FpgaFifoManager(BoardFifoFactoryVexl* factory, tStatus& status) : factory_(factory), mutex_(status) {}

FpgaFifoManager::~FpgaFifoManager() { clearFifos(); }

void FpgaFifoManager::createFifos(const FifoInfoList& descriptions, tStatus& status) {
  if (status.isFatal()) return;
  tAutoLock<tMutex> lock(mutex_);
  if (!table_.empty() || descriptions.empty()) return;
  // Each FIFO sits at the index of its number: a number outside the table, or one that two
  // descriptions claim, would put a FIFO where the table has no room or lose one.
  const size_t count = descriptions.size();
  for (size_t i = 0; i < count; ++i) {
    const uint32_t number = descriptions[i].getFifoNumber();
    bool twice = false;
    for (size_t j = 0; j < i; ++j) twice = twice || descriptions[j].getFifoNumber() == number;
    if (number >= count || twice) {
      failManager(status, kStatusInvalidParameter, __LINE__);
      return;
    }
  }
  table_.resize(count, FifoWithSessionInfo{}, status);
  if (status.isFatal()) return;
  for (size_t i = 0; i < count && status.isNotFatal(); ++i) {
    const FifoInfo& description = descriptions[i];
    if (description.getFifoKind() >= ResourceDescriptor::kPeerSink || !description.isDma()) continue;
    FpgaFifo* fifo = new (status, true) FpgaFifo(description, factory_, status);
    if (fifo == nullptr) break;
    table_[description.getFifoNumber()].fifo = fifo;
    if (deviceAbortCode_ != 0) fifo->abortWaits(deviceAbortCode_);
  }
  if (status.isNotFatal()) return;
  // Nothing half built stays, the table's storage neither.
  for (FifoWithSessionInfo& entry : table_) delete entry.fifo;
  qxhtl::Vector<FifoWithSessionInfo>().swap(table_);
}

FpgaFifo* FpgaFifoManager::lookup(uint32_t index, uint64_t client, const Session* session, uint64_t& ownerGeneration,
                                  tStatus& status, FifoClaim* reserved) {
  if (status.isFatal()) return nullptr;
  tAutoLock<tMutex> lock(mutex_);
  if (index >= table_.size()) {
    failManager(status, kStatusInvalidParameter, __LINE__);
    return nullptr;
  }
  FifoWithSessionInfo& entry = table_[index];
  if (entry.client == 0 && entry.session == nullptr) {
    entry.client = client;
    entry.session = session;
    ++entry.reservations;
    if (reserved != nullptr) *reserved = FifoClaim{true, entry.reservations};
  }
  if (entry.client != client || entry.session != session) {
    failManager(status, kStatusReservedByOther, __LINE__);
    return nullptr;
  }
  if (entry.fifo != nullptr) {
    ownerGeneration = entry.fifo->getOwner();
    if (reserved != nullptr) reserved->uses = entry.fifo->getUses();
  }
  return entry.fifo;
}

// The owner's wait on the FIFO (another thread's, without a limit perhaps) ends first, with the
// code in force, and the abort goes again unless one is in force. The unlock stops a started FIFO;
// when the stop fails the next owner still finds no buffer.
void FpgaFifoManager::releaseEntry(FifoWithSessionInfo& entry, tStatus& status) {
  if (entry.fifo != nullptr) {
    const int32_t inForce = abortInForce();
    entry.fifo->endWaits(inForce != 0 ? inForce : static_cast<int32_t>(kStatusWaitAborted));
    entry.fifo->giveBack(status);
    if (inForce == 0) entry.fifo->clearAbort();
  }
  entry.client = 0;
  entry.session = nullptr;
}

void FpgaFifoManager::unreserve(uint64_t client, const Session* session, uint32_t index, tStatus& status) {
  unreserveEntry(client, session, index, false, status);
}

bool FpgaFifoManager::unreserveKeepingEntry(uint64_t client, const Session* session, uint32_t index,
                                            tStatus& status) {
  return unreserveEntry(client, session, index, true, status);
}

bool FpgaFifoManager::unreserveEntry(uint64_t client, const Session* session, uint32_t index, bool keepEntry,
                                     tStatus& status) {
  if (status.isFatal()) return false;
  tAutoLock<tMutex> lock(mutex_);
  if (index >= table_.size()) {
    failManager(status, kStatusInvalidParameter, __LINE__);
    return false;
  }
  FifoWithSessionInfo& entry = table_[index];
  if (!heldBy(entry, client, session)) {
    failManager(status, kStatusNotInitialized, __LINE__);
    return false;
  }
  const FifoWithSessionInfo kept = entry;
  releaseEntry(entry, status);
  if (keepEntry) {
    entry.client = kept.client;
    entry.session = kept.session;
  }
  return true;
}

// The owner may have deployed on the entry again since its give-back (another thread of the owner,
// before the unreserve's answer went out): the entry then stays the owner's with that buffer, as
// though the unreserve came first. Otherwise the generation moves with the state seen under one hold
// of the FIFO's mutex: a deploy that looked the entry up before comes after and is refused, so no
// free entry keeps a buffer.
void FpgaFifoManager::dropEntry(uint64_t client, const Session* session, uint32_t index) {
  tAutoLock<tMutex> lock(mutex_);
  if (index >= table_.size() || !heldBy(table_[index], client, session)) return;
  if (table_[index].fifo != nullptr && !table_[index].fifo->dropIfUnused()) return;
  table_[index].client = 0;
  table_[index].session = nullptr;
}

// The holder, the reservation and the FIFO's count of acts: another request of the owner that acted
// on the FIFO since the claim's lookup (a deploy, a start, a release of bytes on another thread)
// keeps the entry the owner's with what is on it. No wait of that request's is ended for nothing:
// with the count unmoved, nobody but the claim's request acted, and no acquire sleeps in the FIFO.
void FpgaFifoManager::giveBackIfHeld(uint32_t index, uint64_t client, const Session* session,
                                     const FifoClaim& claim) {
  tAutoLock<tMutex> lock(mutex_);
  if (!claim.claimed || index >= table_.size()) return;
  FifoWithSessionInfo& entry = table_[index];
  if (entry.client != client || entry.session != session || entry.reservations != claim.reservation) return;
  if (entry.fifo != nullptr) {
    if (entry.fifo->getUses() != claim.uses) return;
    const int32_t inForce = abortInForce();
    entry.fifo->endWaits(inForce != 0 ? inForce : static_cast<int32_t>(kStatusWaitAborted));
    tStatus scratch;
    const bool given = entry.fifo->giveBackUnused(claim.uses, scratch);
    if (inForce == 0) entry.fifo->clearAbort();
    if (!given) return;
  }
  entry.client = 0;
  entry.session = nullptr;
}

FpgaFifo* FpgaFifoManager::find(uint32_t index, uint64_t client, const Session* session, uint64_t& ownerGeneration) {
  tAutoLock<tMutex> lock(mutex_);
  if (index >= table_.size()) return nullptr;
  FifoWithSessionInfo& entry = table_[index];
  if (entry.client != client || entry.session != session || entry.fifo == nullptr) return nullptr;
  ownerGeneration = entry.fifo->getOwner();
  return entry.fifo;
}

void FpgaFifoManager::unreserveAll(uint64_t client, const Session* session) {
  tAutoLock<tMutex> lock(mutex_);
  for (FifoWithSessionInfo& entry : table_) {
    if (entry.session != session || (client != 0 && entry.client != client)) continue;
    tStatus scratch;
    releaseEntry(entry, scratch);
  }
}

void FpgaFifoManager::endSessionWaits(const Session* session) {
  tAutoLock<tMutex> lock(mutex_);
  const int32_t inForce = abortInForce();
  for (FifoWithSessionInfo& entry : table_) {
    if (entry.session == session && entry.fifo != nullptr) {
      entry.fifo->endWaits(inForce != 0 ? inForce : static_cast<int32_t>(kStatusWaitAborted));
    }
  }
}

void FpgaFifoManager::clearFifos() {
  // A manager whose mutex could not be created holds no FIFO; it is only destroyed.
  if (!mutex_.isCreated()) return;
  tAutoLock<tMutex> lock(mutex_);
  for (FifoWithSessionInfo& entry : table_) delete entry.fifo;
  qxhtl::Vector<FifoWithSessionInfo>().swap(table_);
}

void FpgaFifoManager::stopAll(tStatus& status) {
  tAutoLock<tMutex> lock(mutex_);
  for (FifoWithSessionInfo& entry : table_) {
    if (entry.fifo != nullptr) entry.fifo->stop(status);
  }
}

void FpgaFifoManager::clearAbortAll(tStatus& status) {
  if (status.isFatal()) return;
  tAutoLock<tMutex> lock(mutex_);
  if (deviceAbortCode_ != 0) return;
  sessionAbortCode_ = 0;
  for (FifoWithSessionInfo& entry : table_) {
    if (entry.fifo != nullptr) entry.fifo->clearAbort();
  }
}

void FpgaFifoManager::abortWaitsAll(int32_t code, tStatus& status) {
  if (status.isFatal()) return;
  tAutoLock<tMutex> lock(mutex_);
  sessionAbortCode_ = code;
  if (deviceAbortCode_ != 0) code = deviceAbortCode_;
  for (FifoWithSessionInfo& entry : table_) {
    if (entry.fifo != nullptr) entry.fifo->abortWaits(code);
  }
}

// As abortWaitsAll, so that a give-back meanwhile leaves the end in force, but no FIFO stops.
void FpgaFifoManager::interruptWaitsAll(int32_t code) {
  tAutoLock<tMutex> lock(mutex_);
  sessionAbortCode_ = code;
  if (deviceAbortCode_ != 0) code = deviceAbortCode_;
  for (FifoWithSessionInfo& entry : table_) {
    if (entry.fifo != nullptr) entry.fifo->interruptWaits(code);
  }
}

void FpgaFifoManager::abortDeviceWaits(int32_t code) {
  tAutoLock<tMutex> lock(mutex_);
  deviceAbortCode_ = code;
  for (FifoWithSessionInfo& entry : table_) {
    if (entry.fifo != nullptr) entry.fifo->abortWaits(code);
  }
}

void FpgaFifoManager::clearDeviceAbort() {
  tAutoLock<tMutex> lock(mutex_);
  deviceAbortCode_ = 0;
  sessionAbortCode_ = 0;
  for (FifoWithSessionInfo& entry : table_) {
    if (entry.fifo != nullptr) entry.fifo->clearAbort();
  }
}

} // namespace qxvyr
