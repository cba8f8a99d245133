// The DMA FIFOs a personality declares, as its clients reach them: the FIFO locks the client's
// buffer pages and hands them to its board FIFO (none -> buffer set -> started); the manager keeps
// one table entry per FIFO description, a FIFO for each enabled DMA description, and which client
// and session own each entry.
//
// Locks: the manager's mutex guards the table and is held around the per-FIFO calls of its "all"
// operations; each FIFO's mutex serialises that FIFO's operations. An acquire lets the FIFO's mutex
// go while it sleeps, as a condition wait does, so that what feeds its wait (a release of bytes on
// another thread of the client) and what ends it (a stop, an unlock, a release of the FIFO, an
// abort) goes through meanwhile; it holds the FIFO's turn instead, which only a second acquire of
// the same FIFO waits for, without a mutex. A stop or an unlock wakes it, and it answers -52010 when
// the run it waited in is over; abortWaits, endWaits, interruptWaits and clearAbort take no mutex
// before they wake it. Order: the turn, manager mutex, FIFO mutex. The FIFOs live as long as the
// table; callers hold the FPGA lock as readers around lookups and FIFO operations and as the writer
// around creating and clearing. The aborts of every FIFO (a session's, the device's) change under
// the manager's mutex alone.
//
// A request looks its FIFO up under the manager's mutex and acts on it under the FIFO's, with the
// entry free to change hands in between: every give-back of an entry moves its FIFO's owner
// generation (under both mutexes), the lookup hands the request the generation it found, and the
// FIFO refuses a request whose generation has moved (-52010), each time the request takes its mutex
// (after the acquire's sleep as well) and before an acquire queues for its turn. So a request that
// outlived its session's hold of the FIFO changes nothing of the next owner's and waits for nothing
// of it.
#pragma once

#include <stdint.h>

#include "fpga_interface/dma/board_fifo.h"
#include "fpga_interface/personality/personality_records.h"
#include "platform/containers/vector.h"
#include "platform/device/event_descriptor.h"
#include "platform/dma/page_list.h"
#include "platform/status/status.h"
#include "platform/sync/event.h"
#include "platform/sync/mutex.h"

namespace qxvyr {

class Session;

// The settings record of deployFifoSettings: the caller's buffer, then the DMA channel settings,
// whose word at byte 28 of the record is the FIFO mode.
struct FifoSettingsRecord {
  uint64_t bufferAddress;
  uint64_t bufferSize;
  uint8_t channelSettings[16];

  uint32_t getMode() const {
    return uint32_t(channelSettings[12]) | (uint32_t(channelSettings[13]) << 8) |
           (uint32_t(channelSettings[14]) << 16) | (uint32_t(channelSettings[15]) << 24);
  }
};
static_assert(sizeof(FifoSettingsRecord) == 32);

// What a FIFO request's lookup reserved on its way: whether it reserved the free entry, and which
// reservation of the entry that was. Its give-back matches the reservation, so it takes back only
// the hold this lookup made, never one its owner made again after giving the entry back.
struct FifoClaim {
  bool claimed = false;
  uint64_t reservation = 0;
  // The FIFO's count of requests' acts as the lookup found it, moved on by the request's own act
  // when no other request (another thread of the owner) acted in between. A take-back matches it,
  // so it never takes what another request of the owner did to the FIFO since the lookup.
  uint64_t uses = 0;
  // A start that started the FIFO: the owner generation and the run it began, so that its take-back
  // stops that run only, not one its owner started again since.
  bool started = false;
  uint64_t owner = 0;
  uint32_t run = 0;
};

class FpgaFifo {
public:
  enum State : uint32_t { kNone = 0, kBufferSet = 1, kStarted = 2 };
  // The owner generation of the operations that act for whoever holds the FIFO (the manager's own
  // calls): never a FIFO's.
  static constexpr uint64_t kAnyOwner = ~uint64_t{0};

  // Creates the board FIFO for the description's number, register base and kind.
  FpgaFifo(const FifoInfo& description, BoardFifoFactoryVexl* factory, nQXAPALS100::tStatus& status);
  // Stops a started FIFO, returns the board FIFO, then lets go of the pages; a channel that never
  // confirmed its stop keeps both.
  ~FpgaFifo();
  FpgaFifo(const FpgaFifo&) = delete;
  FpgaFifo& operator=(const FpgaFifo&) = delete;

  // Stops a started FIFO first, so that no engine runs on pages that go back to the process. When
  // the channel does not confirm the stop (-63150), the FIFO holds no buffer for its client but keeps
  // the mapping and the pages until a later stop succeeds or it is destroyed with its channel reset.
  //
  // Each operation a request makes takes first the owner generation its lookup found (owner): one
  // whose generation has moved since (the entry was given back) answers -52010 and changes nothing.
  // The forms without it act for whoever holds the FIFO.
  //
  // claim (when given): the request's lookup, whose count of acts moves with the request's own.
  void unlockBuffer(uint64_t owner, nQXAPALS100::tStatus& status, FifoClaim* claim = nullptr);
  void unlockBuffer(nQXAPALS100::tStatus& status) { unlockBuffer(kAnyOwner, status); }
  // The mode, then the caller's buffer; refused on a started FIFO (-61499).
  void deploySettings(uint64_t owner, const nQX9713K000::nQXAPAL000::tEventDescriptor& context,
                      const FifoSettingsRecord& settings, nQXAPALS100::tStatus& status, FifoClaim* claim = nullptr);
  void deploySettings(const nQX9713K000::nQXAPAL000::tEventDescriptor& context, const FifoSettingsRecord& settings,
                      nQXAPALS100::tStatus& status) {
    deploySettings(kAnyOwner, context, settings, status);
  }
  // run (when given): the run a start that succeeded began.
  void start(uint64_t owner, nQXAPALS100::tStatus& status, uint32_t* run = nullptr, FifoClaim* claim = nullptr);
  // Stops the FIFO while it still runs the run a start began under that owner generation, and no
  // request acted on it since the start (uses: the start's claim), for the take-back of a start
  // whose answer was lost; otherwise does nothing.
  void stopRun(uint64_t owner, uint32_t run, uint64_t uses);
  void start(nQXAPALS100::tStatus& status) { start(kAnyOwner, status); }
  // Stops a started FIFO (state 1 whatever the board FIFO says); otherwise retries a stop that was
  // not confirmed and gives back pages an unlock left.
  void stop(uint64_t owner, nQXAPALS100::tStatus& status, FifoClaim* claim = nullptr);
  void stop(nQXAPALS100::tStatus& status) { stop(kAnyOwner, status); }
  // Waits (within the limit) until target is reachable and returns the count available: one
  // acquire at a time; another of the same FIFO waits for its turn within its own limit, and with
  // the turn still taken when the limit passes answers the count available then. -52010 on a FIFO
  // not started, or stopped or unlocked while the acquire slept. One that waited for its turn answers
  // the code of an end of the waits (any of the three below) that came meanwhile, even one lifted
  // since; else, on a FIFO stopped with an abort in force, the abort's code. One whose FIFO was given
  // back before it queued for its turn or took the FIFO's mutex answers -52010 (as a stop would); one
  // asleep in it, or queued for its turn, when it was given back answers the give-back's end (-50405,
  // or the abort in force).
  uint64_t acquire(uint64_t owner, uint64_t target, uint32_t timeoutMs, bool& timedOut, nQXAPALS100::tStatus& status,
                   FifoClaim* claim = nullptr);
  uint64_t acquire(uint64_t target, uint32_t timeoutMs, bool& timedOut, nQXAPALS100::tStatus& status) {
    return acquire(kAnyOwner, target, timeoutMs, timedOut, status);
  }
  void release(uint64_t owner, uint64_t count, nQXAPALS100::tStatus& status, FifoClaim* claim = nullptr);
  void release(uint64_t count, nQXAPALS100::tStatus& status) { release(kAnyOwner, count, status); }
  // The entry's give-back (the manager's mutex held): the owner generation moves, then the FIFO
  // lets go of its buffer as unlockBuffer does, under the FIFO's mutex.
  void giveBack(nQXAPALS100::tStatus& status);
  // The give-back of a request's claim: as giveBack, only while no request acted on the FIFO since
  // the claim's own act (uses); false, with nothing done, otherwise.
  bool giveBackUnused(uint64_t uses, nQXAPALS100::tStatus& status);
  // The end of an unreserve whose answer went out (the manager's mutex held): while the FIFO holds
  // no buffer, the owner generation moves, so that a lookup made before cannot act on the entry once
  // it is free; false, with nothing done, when a deploy of the owner put a buffer on it since.
  bool dropIfUnused();
  // Requests' acts on the FIFO so far (under either mutex, or atomically).
  uint64_t getUses() const { return __atomic_load_n(&uses_, __ATOMIC_SEQ_CST); }
  // The request's act that succeeded, with the mutex held: the count moves, and the claim's with it
  // when no other request acted since the claim's lookup or its own last act.
  void countUse(FifoClaim* claim);
  // Three ends of the waits, from the most to the least: abortWaits wakes a waiter with the code
  // (the board FIFO's abortWaits, which takes a whole-buffer FIFO out of that mode), then stops the
  // FIFO once the waiter has left; for what replaces or resets the image.
  void abortWaits(int32_t code);
  // endWaits wakes a waiter as abortWaits does, without the stop, and leaves the FIFO to whoever
  // waits for its mutex; for a give-back or a close.
  void endWaits(int32_t code);
  // interruptWaits wakes a waiter with the code and changes nothing else (the board FIFO's
  // interruptWaits): a started FIFO runs on in its mode, and the bytes in flight stay where they
  // are. For a writer of the FPGA lock that keeps the image.
  void interruptWaits(int32_t code);
  void clearAbort();

  uint32_t getState() const { return state_; }
  // The state under the FIFO's mutex (for a caller that may run beside the FIFO's operations).
  uint32_t stateNow();
  // Under the manager's mutex or the FIFO's.
  uint64_t getOwner() const { return __atomic_load_n(&owner_, __ATOMIC_SEQ_CST); }
  bool isValid() const { return valid_; }
  uint8_t getDirection() const { return direction_; }
  BoardFifoVexl* getBoardFifo() const { return boardFifo_; }
  const nQX9713K000::nQXAPAL000::tPageList& getLockedBuffer() const { return locked_; }

private:
  // With the mutex held: false, with -52010 in the status, when the FIFO was given back since the
  // request's lookup.
  bool stillOwned(uint64_t owner, nQXAPALS100::tStatus& status, uint64_t line) const;
  // The bodies of unlockBuffer and stop, with the mutex held.
  void unlockHeld(nQXAPALS100::tStatus& status);
  // The caller's buffer locked (null, with the status set, when it is refused); offset is where it
  // starts in its first page.
  nQXKAL220_tPageList* lockPages(uint64_t address, uint64_t size, uint64_t& offset,
                                 nQXAPALS100::tStatus& status) const;
  // The deployed buffer let go and the locked pages handed to the board FIFO; the pages are the
  // FIFO's from here, also when it refuses them. Runs with the mutex held.
  void setBuffer(nQXKAL220_tPageList* pages, uint64_t size, uint64_t offset, nQXAPALS100::tStatus& status);
  // The board FIFO lets go of the buffer, then the pages go back; false (pages kept) when it could not.
  bool detachBuffer(nQXAPALS100::tStatus& status);
  void releasePages();
  // A started FIFO stops serving its run: an acquire asleep in it wakes and answers -52010.
  void endRun();
  // What an acquire that waited for its turn answers on a FIFO no longer started.
  void refuseAfterTurn(nQXAPALS100::tStatus& status, uint64_t line);
  // An end of the waits with its code, counted before it wakes anyone.
  void countEnd(int32_t code);
  // True, with the code in the status, when an end of the waits came since the count was read.
  bool answerEndSince(uint64_t endsBefore, nQXAPALS100::tStatus& status, uint64_t line);

  BoardFifoFactoryVexl* factory_;
  BoardFifoVexl* boardFifo_ = nullptr;
  nQX9713K000::nQXAPAL000::tPageList locked_;
  nQX9713K000::nQXAPAL000::tMutex mutex_;
  // Held by the acquire that may sleep at the channel (an auto-reset event, signalled while free).
  nQX9713K000::nQXAPAL000::tEvent turn_;
  uint32_t state_ = kNone;
  // The owner generation: moved by every give-back of the entry, under the manager's mutex and the
  // FIFO's; read atomically by an acquire about to queue for its turn.
  uint64_t owner_ = 0;
  // Moves under the mutex whenever a started FIFO stops or lets go of its buffer.
  uint32_t run_ = 0;
  // Moves under the mutex with each act of a request that succeeds (the owner generation given, not
  // kAnyOwner); read atomically by a lookup.
  uint64_t uses_ = 0;
  // The ends of the waits so far (high word) and the last one's code (low word), in one atomic word
  // that an acquire reads before it waits for its turn and again once it has it: an end meanwhile
  // ended its wait too, whatever lifted the abort before it looked.
  uint64_t ends_ = 0;
  uint8_t direction_;
  bool valid_ = false;
};

class FpgaFifoManager {
public:
  struct FifoWithSessionInfo {
    uint64_t client = 0;              // 0: none
    const Session* session = nullptr; // null: none
    FpgaFifo* fifo = nullptr;         // owned; null for an entry that is no DMA FIFO
    uint64_t reservations = 0;        // moves each time a lookup reserves the free entry
  };

  FpgaFifoManager(BoardFifoFactoryVexl* factory, nQXAPALS100::tStatus& status);
  ~FpgaFifoManager();
  FpgaFifoManager(const FpgaFifoManager&) = delete;
  FpgaFifoManager& operator=(const FpgaFifoManager&) = delete;

  // One unreserved entry per description and a FIFO for each enabled DMA description, only while
  // the table is empty. A FIFO number at or above the description count, or given twice, is refused
  // (-52005) and nothing is created.
  void createFifos(const FifoInfoList& descriptions, nQXAPALS100::tStatus& status);
  // The entry's FIFO for this owner, reserving a free entry on the way: -52005 for an index out of
  // range, -63082 for another owner's entry. Null without error for an entry without a DMA FIFO.
  // ownerGeneration: the FIFO's owner generation then, which the request hands to the FIFO's
  // operations. reserved (when given): whether this lookup reserved the entry, and which reservation
  // of it that was.
  FpgaFifo* lookup(uint32_t index, uint64_t client, const Session* session, uint64_t& ownerGeneration,
                   nQXAPALS100::tStatus& status, FifoClaim* reserved = nullptr);
  FpgaFifo* lookup(uint32_t index, uint64_t client, const Session* session, nQXAPALS100::tStatus& status) {
    uint64_t ownerGeneration = 0;
    return lookup(index, client, session, ownerGeneration, status);
  }
  // Releases the owner's entry (a client of 0 matches any client): a wait on the FIFO ends (-50405,
  // or the abort in force), then the FIFO's owner generation moves and it stops and lets go of its
  // buffer. -52005 out of range, -52010 for another owner's entry.
  void unreserve(uint64_t client, const Session* session, uint32_t index, nQXAPALS100::tStatus& status);
  void unreserveAll(uint64_t client, const Session* session);
  // For a request whose answer may not reach its caller. giveBackIfHeld releases the owner's entry
  // as unreserve does, while it is still the reservation the request's lookup made (not one the
  // owner made again since it gave the entry back) and no other request of the owner (another
  // thread's) acted on the FIFO since that lookup; an entry another request used stays the owner's
  // with what is on it. unreserveKeepingEntry gives the FIFO back as unreserve does (waits ended,
  // generation moved, stopped, buffer let go) but leaves the entry the owner's, and tells whether it
  // went that far; dropEntry then frees it once the answer went out, unless the owner deployed on
  // it again meanwhile, and moves the owner generation as it frees it, so that a request of the
  // owner that looked the entry up before acts on no free FIFO.
  void giveBackIfHeld(uint32_t index, uint64_t client, const Session* session, const FifoClaim& claim);
  bool unreserveKeepingEntry(uint64_t client, const Session* session, uint32_t index, nQXAPALS100::tStatus& status);
  void dropEntry(uint64_t client, const Session* session, uint32_t index);
  // The owner's FIFO and its owner generation, reserving nothing: null when the entry is not the
  // owner's or has no DMA FIFO.
  FpgaFifo* find(uint32_t index, uint64_t client, const Session* session, uint64_t& ownerGeneration);
  // A session that closes: the waits on its FIFOs end (-50405, or the abort in force), so that the
  // close does not wait for them; its entries stay until it gives them back.
  void endSessionWaits(const Session* session);
  // Destroys every FIFO; the table becomes empty.
  void clearFifos();
  void stopAll(nQXAPALS100::tStatus& status);
  // A session's abort and its lift: while the device's abort is set, the lift does nothing and an
  // abort gives the device's code.
  void clearAbortAll(nQXAPALS100::tStatus& status);
  void abortWaitsAll(int32_t code, nQXAPALS100::tStatus& status);
  // A writer's end of the waits that keeps the image: every FIFO's waits end with the code (the
  // device's, while its abort is set) until clearAbortAll, each by interruptWaits, and every FIFO
  // runs on. abortWaitsAll is the same with each FIFO's abortWaits, which stops it.
  void interruptWaitsAll(int32_t code);
  // The device's abort: it holds for every FIFO, those created meanwhile included, until
  // clearDeviceAbort lifts it with every FIFO's abort.
  void abortDeviceWaits(int32_t code);
  void clearDeviceAbort();

  uint32_t getEntryCount() const { return static_cast<uint32_t>(table_.size()); }
  // For diagnostics and tests (no lock).
  const FifoWithSessionInfo* getEntry(uint32_t index) const {
    return index < table_.size() ? &table_[index] : nullptr;
  }

private:
  void releaseEntry(FifoWithSessionInfo& entry, nQXAPALS100::tStatus& status);
  // unreserve's checks and give-back; the entry stays the owner's when keepEntry is set.
  bool unreserveEntry(uint64_t client, const Session* session, uint32_t index, bool keepEntry,
                      nQXAPALS100::tStatus& status);
  // Whether the entry is the owner's, as unreserve matches it (a client of 0 matches any client).
  static bool heldBy(const FifoWithSessionInfo& entry, uint64_t client, const Session* session) {
    return entry.session == session && (client == 0 || entry.client == client);
  }
  // The code a wait on a FIFO ends with now: the device's abort, a session's, else 0.
  int32_t abortInForce() const { return deviceAbortCode_ != 0 ? deviceAbortCode_ : sessionAbortCode_; }

  BoardFifoFactoryVexl* factory_;
  nQX9713K000::nQXAPAL000::tMutex mutex_;
  qxhtl::Vector<FifoWithSessionInfo> table_;
  // The device's abort code and a session's (under the mutex); 0 while none is set.
  int32_t deviceAbortCode_ = 0;
  int32_t sessionAbortCode_ = 0;
};

} // namespace qxvyr
