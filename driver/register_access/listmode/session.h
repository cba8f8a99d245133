// One user session's list-mode context: the listeners of a commit, the commit sequence, and the
// list control of its engine.
#pragma once

#include <stdint.h>

#include "platform/status/status.h"
#include "register_access/listmode/command_control_interface.h"
#include "register_access/listmode/composite_listeners.h"
#include "register_access/listmode/list_mode_traits.h"
#include "register_access/listmode/pcode/assembler.h"
#include "register_access/listmode/reservation_tokens.h"

namespace listmodek {

class Session;
class ListModeResources;

// What the sessions of one list engine take turns at: the program the assembler holds, the list the
// engine runs and the list settings the command control stages. Each names the turn it belongs to,
// 0 for none; sessions keep the numbers of their own turns. Numbers, not pointers: a session that
// goes without a word (invalidated) leaves nothing behind to be followed.
struct ListTurns {
  uint64_t last = 0;     // the last number handed out
  uint64_t program = 0;  // the compile whose program the assembler holds
  uint64_t running = 0;  // the initiate the engine runs, until its session aborts it or goes
  // The oldest initiate whose list may still run there, while `running` names one. An initiate that
  // failed at the engine, or whose answer was lost, leaves it where it was: the list before may run
  // on, so its session ends the engine's list at its abort or close as the failed one's does.
  uint64_t oldest = 0;
  uint64_t started = 0;  // the last initiate that started a list on the engine, kept after its end
  uint64_t settings = 0; // the deploy whose list settings the command control stages
  // The session whose list started on the engine and whose end nobody has seen yet: until then a
  // request outside a compile first asks the engine whether that list is done. A session clears it
  // at its list's end, its abort and its going; the turns go with the device's resources, so a stale
  // session, whose resources were rebuilt, never leaves one behind.
  Session* playing = nullptr;
  uint32_t* playingCount = nullptr; // the device's count of engines with such a list, when it keeps one
  // The device's list resources, whose every engine's playing list a compile's start looks at; null
  // for turns of their own.
  ListModeResources* resources = nullptr;
  uint64_t next() { return ++last; }
  // Whether a list may still play on the engine: one reached it and nobody has seen its end. A list
  // whose end was seen stays `running` for its session's abort, but the checks read again.
  bool listPlays() const { return running != 0 && playing != nullptr; }
};

// Every operation with a status returns at once, with a zero result, when the status already holds
// an error. Sessions of one engine share its command control, assembler and turns; none is owned.
// A session built without turns keeps its own, as if it were the engine's only one.
class Session {
public:
  Session(uint8_t subsystem, CommandControlInterface* commandControl, pcode::Assembler* assembler, tStatus& status,
          ListTurns* turns = nullptr);
  virtual ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The device was reset or reprogrammed under the session: it must not touch hardware any more.
  virtual void invalidate(int32_t code);
  virtual void getTraits(ListModeTraits& traits, tStatus& status);
  virtual void deployListSettings(uint64_t setting0, uint64_t setting1, tStatus& status);
  // Writes the list settings this session deployed (those staged last when it deployed none).
  virtual void commit(tStatus& status);
  // Inside the session's own open compile the strobes go into the program: no list starts, so the
  // state listeners are not told of one and the engine's list stays whoever's it was.
  virtual void initiate(tStatus& status);
  // Aborts the engine's list only while it is this session's: once another session's initiate has
  // reached the engine, the session is no longer initiated and the engine is left alone; an initiate
  // inside the session's compile never makes the engine's list its own. The destructor aborts by the
  // same rule. Another session's initiate that failed at the engine, or whose answer was lost, leaves
  // the list this session's too: an abort that ends it ends the engine's list for every session.
  // Inside the session's own open compile an initiated session's abort is refused
  // (kStatusReadDuringCompile) before anything goes into the program or reaches the engine.
  virtual void abort(tStatus& status);
  virtual uint32_t readStepInProgress(tStatus& status);
  virtual uint32_t readIterationInProgress(tStatus& status);
  // Done once the list ran to its end: the first such answer after an initiate makes every
  // list-aware component forget what it wrote, as a cancelled compile does.
  virtual bool readListIsDone(tStatus& status);
  // Before a request outside a compile, on the session whose list may still play (ListTurns::playing):
  // a list the engine finished ends for the components as a read of its end would. A read that
  // fails leaves the list playing, but what it reaches forgets what it wrote all the same. So does a
  // list that still runs, before a request that may write (requestWrites): a list that played once
  // may have left its values and keep running.
  void noticeEnd(bool requestWrites);
  virtual bool readIsFifoUnderflow(tStatus& status);
  virtual void strobeCommit(tStatus& status);
  virtual void readDeviceStatus(uint32_t& failedChecks, uint64_t& detail0, uint64_t& detail1, tStatus& status);
  virtual CommandControlInterface* getCommandControl();
  virtual uint8_t getSubsystem();
  virtual bool isCommitting();
  virtual void addSnoopingListener(iListSnoopingListener* listener, tStatus& status);
  virtual void addStateListener(iListStateListener* listener, tStatus& status);
  virtual bool hasSnoopingListeners();
  virtual void clearListeners();
  virtual void setReservationClientID(rfkyoreserve::ReservationClientID id);
  virtual rfkyoreserve::ReservationClientID getReservationClientID();
  // Saves the deployed settings, opens a list and starts the snooping listeners. A list open on the
  // engine (another session's compile) refuses it (-52031) before anything is touched. A start that
  // fails once its list is open leaves the engine's last program to its holder.
  virtual void startCommitSnooping(tStatus& status);
  // The same with the snooping listeners left stopped, for a caller that resumes and suspends them
  // around each request of the compile that snoops (the start request itself makes no access).
  virtual void openCompile(tStatus& status);
  // The instructions and steps of this session's own compile; without one, -52017.
  virtual void generateListEvent(uint8_t index, tStatus& status);
  virtual void waitForListTrigger(uint8_t index, tStatus& status);
  virtual void readyForListTrigger(uint8_t index, tStatus& status);
  // Opens the block of a list step; step 0 first restores the deployed settings.
  virtual void setListStepUnderCompile(uint64_t step, tStatus& status);
  // Stops the snooping listeners, closes the list and reports failures of earlier suspensions. A list
  // that cannot be closed (-52000) leaves the compile open, for a later stop to finish.
  virtual void stopCommitSnooping(tStatus& status);
  // Around each request in this session's list-mode context.
  virtual void resumeCommitSnooping(tStatus& status);
  virtual void suspendCommitSnooping();
  // Where a request in the open compile starts: its program's mark. A request that answers an
  // error takes the program back to it, so the list holds nothing of that request, whatever it
  // appended before or after its failure; a compile the request ended or replaced is left alone.
  struct tRequestMark {
    const Session* owner = nullptr;
    uint64_t program = 0; // the compile's turn; 0: no compile was open
    pcode::Assembler::tMark words;
  };
  tRequestMark markRequest() const;
  void takeBackRequest(const tRequestMark& mark);
  // What a start, a stop or an initiate of the session changes, saved before it runs. Put back
  // after the request was refused (its answer lost too): a compile it opened is cancelled and the
  // engine's last program is its holder's again, a compile it stopped cleanly is open again, an
  // initiate inside the compile leaves the session as it was. A stop that reported failures of
  // earlier requests stays done. An initiate outside the compile reached the engine: its list stays
  // the session's, and the list it replaced stays its own session's too.
  struct tCompileState {
    bool committing = false;
    bool stopFailed = false;
    bool initiated = false;
    bool listeners = false;
    uint64_t program = 0;
    uint64_t engineProgram = 0; // the compile whose program the engine's assembler held
    uint64_t engineRunning = 0; // the initiate the engine ran
    uint64_t engineOldest = 0;  // and the oldest whose list might still run there
    pcode::Assembler::tMark words;
  };
  tCompileState saveCompileState() const;
  void restoreCompileState(const tCompileState& saved);
  // The list settings the session's deploys staged, its own and its engine's: a deploy that is
  // refused or whose answer is lost puts them back, so that no later commit writes them.
  struct tStagedSettings {
    uint64_t turn = 0;
    uint64_t engineTurn = 0;
    uint64_t setting0 = 0;
    uint64_t setting1 = 0;
    uint64_t engine0 = 0;
    uint64_t engine1 = 0;
  };
  tStagedSettings saveStagedSettings() const;
  void restoreStagedSettings(const tStagedSettings& saved);
  // This session's own program: none (0 words, no words) before its first compile, -52017 once
  // another session's compile has replaced it.
  // -52017 while this session's compile is open after a stop that failed, until a stop succeeds.
  virtual uint32_t getBufferSizeInElements(tStatus& status);
  virtual const uint64_t* getBufferContents(tStatus& status);

  // The device's shadow view gave this session's open compile a place of its own: cancelling the
  // compile gives that place up, and nothing staged in it needs putting back.
  void setPlaced() { placed_ = true; }
  bool isPlaced() const { return placed_; }
  // How many compiles have ended, over every session of every device (it wraps): a reader that saw
  // the same count before knows no compile has ended since. A compile ends under its device's ioctl
  // mutex, so that device's shadow view, reading under the same mutex, sees every end of its own.
  static uint32_t compileEnds() { return __atomic_load_n(&compileEnds_, __ATOMIC_RELAXED); }

  bool isInitiated() const { return initiated_; }
  // The turns this session shares with the other sessions of its engine; null for a session that
  // keeps its own.
  const ListTurns* getSharedTurns() const { return turns_ != &ownTurns_ ? turns_ : nullptr; }
  int32_t getInvalidationCode() const { return invalidationCode_; }
  const tStatus& getSuspendedSnoopingStatus() const { return suspendedSnoopingStatus_; }
  size_t getSnoopingListenerCount() const { return snoopingListeners_.size(); }
  size_t getStateListenerCount() const { return stateListeners_.size(); }

private:
  // False, with -52017, when this session has no compile open.
  bool admitInstruction(tStatus& status);
  // Saves the deployed settings and opens the engine's list for this session's compile; false, with
  // the list left as it was, on failure.
  bool beginCompile(tStatus& status);
  // False when the session holds no program of its own (-52017 when another compile replaced it).
  bool holdsProgram(tStatus& status);
  // True while the engine's list is this session's to abort: its own initiate is the last that
  // reached the engine, or one that failed there or lost its answer came after it and no initiate
  // was answered since, or, after one that failed before the engine, no list has started there
  // since. An initiate inside the session's compile never makes the list its own.
  bool ownsEngineList() const;
  // The engine no longer runs this session's list; one an older session may still run there stays
  // that session's to end.
  void releaseEngineList();
  // This session's abort stopped the engine: no list runs there, whichever session started it.
  void engineStopped();
  // This session's list may play on the engine from now on, or no longer may.
  void setPlaying(bool playing);
  // The list ran to its end: a direct request since its initiate may hold a record the list made
  // untrue, so every component it reached forgets what it wrote, once per list.
  void listEnded();
  void abortSteps(tStatus& status);
  // The listeners this session's initiate told of a list, once that list no longer runs for it
  // (another session's initiate replaced it, or the session goes): they are told it ended, once.
  void tellListenersListEnded();
  // Without a place of its own, a cancelled compile's values stay in the shared shadows: every
  // list-aware component of the session's listeners marks its shadows dirty, so that its next
  // commit writes in full. While a list plays on the engine, the status checks end as under it.
  // It forgets in every open compile's place too, and in the hardware's unless told otherwise
  // (arm::places::inEveryPlace).
  void markShadowsDirty(bool hardware = true);
  // committing_ goes false: the compile has ended.
  void endCompile();

  static uint32_t compileEnds_;

  int32_t invalidationCode_;
  uint8_t subsystem_;
  ListModeTraits traits_;
  bool traitsRead_;
  bool committing_;
  bool initiated_;
  bool placed_ = false; // the open compile has a place of its own
  bool listenersInitiated_ = false; // the listeners were told of an initiate and not yet of its end
  bool endSeen_ = false;            // a read found the initiated list done and its records forgotten
  bool stopFailed_ = false;         // the open compile's last stop could not close its list
  bool stoppedClean_ = false;       // the last stop closed the list and reported no failure
  // The snooping listeners were started since they last all stopped cleanly: the stop of the compile
  // stops them again (a request that leaves the snooping alone finds them stopped).
  bool snoopingStarted_ = false;
  CommandControlInterface* commandControl_;
  pcode::Assembler* assembler_;
  tStatus suspendedSnoopingStatus_;
  CompositeListSnoopingListener snoopingListeners_;
  CompositeListStateListener stateListeners_;
  rfkyoreserve::ReservationClientID reservationClientID_;
  ListTurns ownTurns_;
  ListTurns* turns_;
  uint64_t program_; // the turn of this session's last compile, 0 before the first
  uint64_t running_; // the turn of this session's initiate that reached the engine, 0 once aborted
  uint64_t claimed_; // the turn of this session's initiate that failed before the engine, 0 for none
  uint64_t settings_; // the turn of this session's last deploy of list settings, 0 before the first
  uint64_t setting0_;
  uint64_t setting1_;
};

} // namespace listmodek
