#include "register_access/listmode/session.h"

#include "platform/status/status_codes.h"
#include "register_access/listmode/list_mode_resources.h"
#include "register_access/listmode/listmode_codes.h"
#include "register_access/places.h"

namespace listmodek {

namespace {

constexpr char kFile[] = "deps/listmodek/includes/listmodek/Session";

using namespace nQX9713K000::nQXAPAL000;

void fail(tStatus& status, int64_t code, uint64_t line) { status.setCode(code, kComponentName, kFile, line); }

} // namespace

Session::Session(uint8_t subsystem, CommandControlInterface* commandControl, pcode::Assembler* assembler,
                 tStatus& status, ListTurns* turns)
    : invalidationCode_(0), subsystem_(subsystem), traits_(), traitsRead_(false), committing_(false),
      initiated_(false), commandControl_(commandControl), assembler_(assembler), suspendedSnoopingStatus_(),
      snoopingListeners_(), stateListeners_(), reservationClientID_{0}, ownTurns_(),
      turns_(turns != nullptr ? turns : &ownTurns_), program_(0), running_(0), claimed_(0), settings_(0),
      setting0_(0), setting1_(0) {
  (void)status;
}

Session::~Session() {
  if (invalidationCode_ == 0) {
    tStatus status;
    if (committing_) {
      // Cancel the commit. A compile with a place of its own leaves nothing behind once its place
      // is given up; without one, the components have the settings deployed before the compile put
      // back.
      if (!placed_) stateListeners_.restoreDeployedSettings(status);
      snoopingListeners_.onStopCommitSnooping(status);
      tStatus endStatus;
      assembler_->endList(endStatus);
      // A list that could not be finished is no one's to finish any more.
      if (endStatus.isFatal()) assembler_->abandonList();
      endCompile();
      if (!placed_) markShadowsDirty();
    }
    if (initiated_ && ownsEngineList()) {
      tStatus abortStatus;
      abortSteps(abortStatus);
    } else {
      tellListenersListEnded();
    }
    releaseEngineList();
  }
  // The listener lists release their storage with the composites.
}

void Session::invalidate(int32_t code) { invalidationCode_ = code; }

void Session::getTraits(ListModeTraits& traits, tStatus& status) {
  if (status.isFatal()) return;
  if (!traitsRead_) {
    commandControl_->getTraits(traits_, status);
    if (status.isFatal()) return;
    traitsRead_ = true;
  }
  traits = traits_;
}

void Session::deployListSettings(uint64_t setting0, uint64_t setting1, tStatus& status) {
  if (status.isFatal()) return;
  commandControl_->setListSettings(setting0, setting1, status);
  if (status.isFatal()) return;
  settings_ = turns_->settings = turns_->next();
  setting0_ = setting0;
  setting1_ = setting1;
}

Session::tStagedSettings Session::saveStagedSettings() const {
  tStagedSettings saved{settings_, turns_->settings, setting0_, setting1_, 0, 0};
  commandControl_->getListSettings(saved.engine0, saved.engine1);
  return saved;
}

void Session::restoreStagedSettings(const tStagedSettings& saved) {
  settings_ = saved.turn;
  turns_->settings = saved.engineTurn;
  setting0_ = saved.setting0;
  setting1_ = saved.setting1;
  tStatus own;
  commandControl_->setListSettings(saved.engine0, saved.engine1, own);
}

void Session::commit(tStatus& status) {
  if (status.isFatal()) return;
  // Another session's deploy staged its own settings since this session's.
  if (settings_ != 0 && turns_->settings != settings_) {
    commandControl_->setListSettings(setting0_, setting1_, status);
    if (status.isNotFatal()) turns_->settings = settings_;
  }
  commandControl_->writeListSettings(status);
  commandControl_->strobeCommit(status);
}

void Session::initiate(tStatus& status) {
  if (status.isFatal()) return;
  initiated_ = true;
  // Inside this session's own open compile the strobes are taken into the program like any other
  // write of its requests: no list starts, so no listener hears of one and the engine's turn stays.
  if (committing_) {
    commandControl_->initiate(status);
    return;
  }
  // The list the engine runs, this session's or another's, is replaced: it ends for the components
  // as it would at its abort. Either way the new list may play from now on over what the open
  // compiles took from the hardware: their places forget what it reaches. The hardware's forgets at
  // the next request that writes, while the list may still play.
  const bool listBefore = turns_->running != 0;
  markShadowsDirty(listBefore);
  stateListeners_.onListInitiate(status);
  // One that failed before the engine still ends the engine's list at the session's abort or close,
  // unless another session's list has started since.
  if (status.isFatal()) {
    if (running_ == 0) claimed_ = turns_->next();
    return;
  }
  // From the engine's initiate on, the list it runs is this session's.
  running_ = turns_->running = turns_->started = turns_->next();
  claimed_ = 0;
  listenersInitiated_ = true;
  endSeen_ = false;
  setPlaying(true);
  commandControl_->initiate(status);
  // Failed at the engine, it may have left the list before running: that list stays its own
  // session's to end as well.
  if (status.isNotFatal() || !listBefore) turns_->oldest = running_;
}

bool Session::ownsEngineList() const {
  if (running_ != 0) return turns_->running != 0 && running_ >= turns_->oldest;
  return claimed_ != 0 && turns_->running == 0 && turns_->started < claimed_;
}

void Session::setPlaying(bool playing) {
  Session* const now = playing ? this : (turns_->playing == this ? nullptr : turns_->playing);
  if (turns_->playingCount != nullptr && (turns_->playing == nullptr) != (now == nullptr)) {
    if (now != nullptr) {
      ++*turns_->playingCount;
    } else {
      --*turns_->playingCount;
    }
  }
  turns_->playing = now;
}

void Session::releaseEngineList() {
  setPlaying(false);
  // A list of an older session may run there too (this session's initiate failed at the engine or
  // lost its answer over it): the engine's list stays that session's to end.
  if (running_ != 0 && turns_->running == running_ && turns_->oldest == running_) turns_->running = 0;
  running_ = 0;
  claimed_ = 0;
}

void Session::engineStopped() {
  if (turns_->playing != nullptr && turns_->playingCount != nullptr) --*turns_->playingCount;
  turns_->playing = nullptr;
  turns_->running = 0;
  turns_->oldest = 0;
  running_ = 0;
  claimed_ = 0;
}

void Session::tellListenersListEnded() {
  if (!listenersInitiated_) return;
  listenersInitiated_ = false;
  tStatus local;
  stateListeners_.onListAbort(local);
}

void Session::abortSteps(tStatus& status) {
  commandControl_->abort(status);
  stateListeners_.onListAbort(status);
  listenersInitiated_ = false;
  if (status.isNotFatal()) {
    initiated_ = false;
    engineStopped();
  }
}

void Session::abort(tStatus& status) {
  if (status.isFatal() || !initiated_) return;
  // Inside this session's own open compile the abort's wait for the list's end would be a read no
  // list can take: it is refused before its first strobe, whoever's list runs on the engine, and
  // that list, its turn and its status checks stay as they are.
  if (committing_) {
    fail(status, kStatusReadDuringCompile, __LINE__);
    return;
  }
  if (!ownsEngineList()) {
    // The engine does not run this session's list (another session's initiate replaced it, or the
    // session's only initiate went into its program): the engine is left alone, but this session's
    // listeners are told that its list has ended.
    tellListenersListEnded();
    setPlaying(false);
    initiated_ = false;
    running_ = 0;
    claimed_ = 0;
    return;
  }
  abortSteps(status);
}

void Session::markShadowsDirty(bool hardware) {
  if (invalidationCode_ != 0) return;
  // The second of the pair decides how the engine's status checks stay: as under a list while one
  // plays. Each forget of a listener marks its records unknown and reads nothing, so a status
  // left here holds no record stale.
  const bool plays = turns_->listPlays();
  arm::places::inEveryPlace(hardware, [&] {
    tStatus initiateStatus;
    tStatus abortStatus;
    if (plays) {
      stateListeners_.onListAbort(abortStatus);
      stateListeners_.onListInitiate(initiateStatus);
    } else {
      stateListeners_.onListInitiate(initiateStatus);
      stateListeners_.onListAbort(abortStatus);
    }
  });
}

uint32_t Session::readStepInProgress(tStatus& status) {
  if (status.isFatal()) return 0;
  return commandControl_->readStepInProgress(status);
}

uint32_t Session::readIterationInProgress(tStatus& status) {
  if (status.isFatal()) return 0;
  return commandControl_->readIterationInProgress(status);
}

bool Session::readListIsDone(tStatus& status) {
  if (status.isFatal()) return false;
  const bool done = commandControl_->readListIsDone(status);
  if (done && status.isNotFatal() && !committing_) listEnded();
  return done;
}

void Session::listEnded() {
  // Its end seen, the list can undo nothing more, and the checks read the engine again.
  setPlaying(false);
  if (listenersInitiated_ && !endSeen_) {
    endSeen_ = true;
    markShadowsDirty();
  }
}

void Session::noticeEnd(bool requestWrites) {
  // Outside the session's requests its compile's place is put aside and the hardware's is live:
  // what the list reached forgets there and in every open compile's place, this session's own
  // included. A compile without a place of its own works on the hardware's records: its list's end
  // waits for its end.
  if (invalidationCode_ != 0 || (committing_ && !placed_)) return;
  tStatus read;
  const bool done = commandControl_->readListIsDone(read);
  if (read.isFatal()) {
    markShadowsDirty();
  } else if (done) {
    listEnded();
  } else if (requestWrites) {
    // Still running: it may have played since the last request and may play again, so what it
    // reaches trusts none of its records before this request writes.
    markShadowsDirty();
  }
}

bool Session::readIsFifoUnderflow(tStatus& status) {
  if (status.isFatal()) return false;
  return commandControl_->readIsFifoUnderflow(status);
}

void Session::strobeCommit(tStatus& status) {
  if (status.isFatal()) return;
  commandControl_->strobeCommit(status);
}

void Session::readDeviceStatus(uint32_t& failedChecks, uint64_t& detail0, uint64_t& detail1, tStatus& status) {
  if (status.isFatal()) return;
  commandControl_->readDeviceStatus(failedChecks, detail0, detail1, status);
}

CommandControlInterface* Session::getCommandControl() { return commandControl_; }

uint8_t Session::getSubsystem() { return subsystem_; }

bool Session::isCommitting() { return committing_; }

uint32_t Session::compileEnds_ = 0;

void Session::endCompile() {
  committing_ = false;
  stopFailed_ = false;
  __atomic_fetch_add(&compileEnds_, 1u, __ATOMIC_RELAXED);
}

void Session::addSnoopingListener(iListSnoopingListener* listener, tStatus& status) {
  snoopingListeners_.add(listener, status);
}

void Session::addStateListener(iListStateListener* listener, tStatus& status) { stateListeners_.add(listener, status); }

bool Session::hasSnoopingListeners() { return snoopingListeners_.size() != 0; }

void Session::clearListeners() {
  snoopingListeners_.clear();
  stateListeners_.clear();
}

void Session::setReservationClientID(rfkyoreserve::ReservationClientID id) { reservationClientID_ = id; }

rfkyoreserve::ReservationClientID Session::getReservationClientID() { return reservationClientID_; }

bool Session::beginCompile(tStatus& status) {
  if (status.isFatal()) return false;
  // Another session's compile holds the engine's one list: its listeners' saved settings and its
  // list stay as they are.
  if (assembler_->isListOpen()) {
    fail(status, kStatusAlreadyActive, __LINE__);
    return false;
  }
  // A list that may still play on any engine may have played over what direct requests wrote: the
  // compile builds on none of the records it reaches, as after the list's end, and a list that ran
  // to its end unseen ends now. The compile's place is taken from the hardware's after this.
  if (turns_->resources != nullptr) {
    turns_->resources->noticeEndedLists(true);
  } else if (turns_->listPlays()) {
    markShadowsDirty();
  }
  stateListeners_.saveDeployedSettings(status);
  if (status.isFatal()) return false;
  // The engine's last program stays its holder's until the start is answered.
  assembler_->beginList(status, true);
  placed_ = false;
  if (status.isFatal()) return false;
  program_ = turns_->program = turns_->next();
  return true;
}

void Session::startCommitSnooping(tStatus& status) {
  const uint64_t program = program_;
  const uint64_t engineProgram = turns_->program;
  if (!beginCompile(status)) return;
  snoopingListeners_.onStartCommitSnooping(assembler_, status);
  if (status.isNotFatal()) {
    committing_ = true;
    snoopingStarted_ = true;
    return;
  }
  // Only a list this session opened is closed on failure; the engine's last program is its
  // holder's again.
  assembler_->putBackLastProgram();
  program_ = program;
  turns_->program = engineProgram;
}

void Session::openCompile(tStatus& status) {
  if (beginCompile(status)) committing_ = true;
}

bool Session::admitInstruction(tStatus& status) {
  if (status.isFatal()) return false;
  // The engine's assembler may hold another session's open list: it is not this session's to add to.
  if (!committing_) {
    fail(status, kStatusWrongState, __LINE__);
    return false;
  }
  return true;
}

void Session::generateListEvent(uint8_t index, tStatus& status) {
  if (!admitInstruction(status)) return;
  assembler_->insertGenerateListEvent(index, status);
}

void Session::waitForListTrigger(uint8_t index, tStatus& status) {
  if (!admitInstruction(status)) return;
  assembler_->insertWaitForListTrigger(index, status);
}

void Session::readyForListTrigger(uint8_t index, tStatus& status) {
  if (!admitInstruction(status)) return;
  assembler_->insertReadyForListTrigger(index, status);
}

void Session::setListStepUnderCompile(uint64_t step, tStatus& status) {
  if (status.isFatal()) return;
  if (step > 0xFFFFFFFFull) {
    fail(status, kStatusInvalidParameter, __LINE__);
    return;
  }
  // Before step 0's restore: the listeners are shared, and a restore outside this session's compile
  // would move another compile's settings.
  if (!admitInstruction(status)) return;
  if (step == 0) stateListeners_.restoreDeployedSettings(status);
  assembler_->beginBlock(static_cast<uint32_t>(step), status);
}

void Session::stopCommitSnooping(tStatus& status) {
  if (status.isFatal() || !committing_) return;
  if (snoopingStarted_) snoopingListeners_.onStopCommitSnooping(status);
  snoopingStarted_ = false;
  tStatus endStatus;
  assembler_->endList(endStatus);
  status.merge(endStatus);
  // A list whose last block could not be closed stays open: the compile goes on, and a later stop
  // finishes it.
  if (endStatus.isFatal() && assembler_->isListOpen()) {
    stopFailed_ = true;
    return;
  }
  endCompile();
  if (suspendedSnoopingStatus_.isFatal()) status.merge(suspendedSnoopingStatus_);
  suspendedSnoopingStatus_ = tStatus();
  stoppedClean_ = status.isNotFatal();
}

void Session::resumeCommitSnooping(tStatus& status) {
  if (!committing_ || status.isFatal() || !hasSnoopingListeners()) return;
  // Even a failed start counts: a listener whose undo failed may still run.
  snoopingStarted_ = true;
  snoopingListeners_.onStartCommitSnooping(assembler_, status);
}

void Session::suspendCommitSnooping() {
  if (!committing_) return;
  tStatus stopped;
  snoopingListeners_.onStopCommitSnooping(stopped);
  // A listener that failed to stop is stopped again at the compile's stop.
  if (stopped.isClean()) {
    snoopingStarted_ = false;
  } else {
    suspendedSnoopingStatus_.merge(stopped);
  }
}

Session::tRequestMark Session::markRequest() const {
  tRequestMark mark;
  if (!committing_ || invalidationCode_ != 0 || !assembler_->isListOpen()) return mark;
  mark.owner = this;
  mark.program = program_;
  mark.words = assembler_->mark();
  return mark;
}

void Session::takeBackRequest(const tRequestMark& mark) {
  if (mark.owner != this || mark.program != program_ || !committing_ || invalidationCode_ != 0) return;
  if (turns_->program != program_ || !assembler_->isListOpen()) return;
  assembler_->takeBack(mark.words);
}

Session::tCompileState Session::saveCompileState() const {
  tCompileState saved;
  saved.committing = committing_;
  saved.stopFailed = stopFailed_;
  saved.initiated = initiated_;
  saved.listeners = snoopingListeners_.size() != 0 || stateListeners_.size() != 0;
  saved.program = program_;
  saved.engineProgram = turns_->program;
  saved.engineRunning = turns_->running;
  saved.engineOldest = turns_->oldest;
  if (committing_) saved.words = assembler_->mark();
  return saved;
}

void Session::restoreCompileState(const tCompileState& saved) {
  if (invalidationCode_ != 0) return;
  if (!saved.committing) {
    if (committing_) {
      // A compile the request opened: nothing was staged in it yet, its list goes whole.
      if (snoopingStarted_) {
        tStatus stopped;
        snoopingListeners_.onStopCommitSnooping(stopped);
        snoopingStarted_ = false;
      }
      // The engine's last program is its holder's again.
      if (turns_->program == program_ && assembler_->isListOpen()) {
        assembler_->putBackLastProgram();
        turns_->program = saved.engineProgram;
      }
      endCompile();
      program_ = saved.program;
    }
    // Listeners told of a list that went to the engine stay: the list runs all the same, and its
    // end makes what it reached forget.
    if (!saved.listeners && !listenersInitiated_) clearListeners();
    // So does this session's claim to it. The list it replaced stays its own session's to end too:
    // that client learns nothing of a request answered with an error.
    if (saved.engineRunning != 0 && turns_->running == running_ && running_ > saved.engineRunning)
      turns_->oldest = saved.engineOldest;
    return;
  }
  if (!committing_) {
    // Only a stop that closed the list cleanly is undone: one that reported earlier failures would
    // report them again at every retry.
    if (!stoppedClean_ || turns_->program != program_ || assembler_->isListOpen()) return;
    assembler_->reopenList(saved.words);
    committing_ = assembler_->isListOpen();
    stopFailed_ = saved.stopFailed;
    return;
  }
  initiated_ = saved.initiated;
}

bool Session::holdsProgram(tStatus& status) {
  if (status.isFatal() || program_ == 0) return false;
  // A compile whose stop failed holds a program that cannot play until a stop succeeds.
  if (committing_ && stopFailed_) {
    fail(status, kStatusWrongState, __LINE__);
    return false;
  }
  if (turns_->program != program_) {
    fail(status, kStatusWrongState, __LINE__);
    return false;
  }
  return true;
}

uint32_t Session::getBufferSizeInElements(tStatus& status) {
  if (!holdsProgram(status)) return 0;
  const uint64_t length = assembler_->getProgramLength();
  if (length > 0xFFFFFFFFull) {
    fail(status, kStatusMemoryFull, __LINE__);
    return 0;
  }
  return static_cast<uint32_t>(length);
}

const uint64_t* Session::getBufferContents(tStatus& status) {
  if (!holdsProgram(status)) return nullptr;
  return assembler_->getProgramWords();
}

} // namespace listmodek
