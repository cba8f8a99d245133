// Places: whose values the register shadows and the staged settings of the driver's components hold.
// The hardware's place holds what direct requests made them; each open compile has a place of its own
// (one per engine list, as an engine compiles one list at a time), which starts as a copy of the
// hardware's when the compile opens, is kept while other places work, and is given up at the
// compile's end or its client's close. Requests in a compile's list-mode context work in the
// compile's place, every other request in the hardware's.
//
// Two mechanisms, both reached through the one book of the device's open places, so that no
// component has to be told of a place change:
// - Register shadows: every change of a record (the set, flush and refresh rules of regmap.h) first
//   notes the record in the book while a compile is open. A noted record keeps one copy of its
//   shadow, pending word and dirty flag per open place; moving to another place saves the live
//   record into the place left and loads the place entered. A record nobody changed since the first
//   compile opened is the same in every place and is never touched. A list's program relies on
//   nothing it did not write itself: the first change of a record in a list's place marks it for the
//   next flush whatever the copy held (the copy still gives the fields the change leaves), and once
//   the list took that write in, later flushes write only what changed. A flush or refresh in a
//   list's place whose access no list took in (a map the list does not snoop) reached the card: it is
//   the hardware's, so the hardware's place takes the record too and the list's place keeps it as a
//   copy of the card only, which its next change writes again.
// - Staged settings and shadows a component keeps of its own: it holds them in a Placed<T>, which
//   keeps one value per place and gives the live place's (a list's copy taken from the hardware's
//   at the compile's open, lazily). A component keeps no other state that a request stages. A
//   record of what it wrote to the card lives in an Applied<T>, which follows the rule of the
//   register records: an apply from a list's place that reached the card is the hardware's too.
//
// Each device keeps a book of its own, installed while at least one of its compiles is open and used
// under the device's ioctl mutex (requests, closes) only: a thread finds the installed book whose
// device's ioctl mutex it owns, so that devices compiling at once keep their places apart. A thread
// that owns no such mutex (work of a device outside a request) neither notes records nor sees a
// list's placed values, and works on what is live. With no compile open on any device every access
// is the hardware's at the cost of one load. A map that goes (destroyed or reinitialised) takes its
// records out of the installed books first.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/runtime/text.h"
#include "platform/sync/mutex.h"

namespace arm::places {

// How many engines have a list engine of their own (generation, acquisition, 2603, VNA).
inline constexpr unsigned kLists = 4;
// The hardware's place and one per list.
inline constexpr unsigned kPlaces = 1 + kLists;
inline constexpr unsigned kHardware = 0;

// How many devices may have a compile open at once (a slot of the table of installed books each).
inline constexpr unsigned kBooks = 64;

class tBook;

// A Placed value that the running request's checkpoint saved: linked into the book until the
// checkpoint ends, so that a refused request can put it back.
struct tSaved {
  tSaved* next = nullptr;
  tSaved* prev = nullptr;
  tBook* book = nullptr; // the book it is linked into; null while not saved
  const void* owner = nullptr; // the Placed value
  void (*putBack)(const void* owner, unsigned place) = nullptr;
};

// The installed books: how many there are, how many slots of the table were ever taken (the slots a
// look-up reads), and the table.
extern uint32_t gInstalled;
extern uint32_t gSlotsTaken;
extern tBook* gBooks[kBooks];

// The installed book that serves the calling thread, or null.
tBook* servingBook();

// The book of the calling thread's device while a compile is open on it, else null.
inline tBook* book() {
  if (__atomic_load_n(&gInstalled, __ATOMIC_RELAXED) == 0) [[likely]] return nullptr;
  return servingBook();
}

// A map goes: its records leave the calling thread's book, or, for a thread no book serves, every
// installed one.
void forgetEverywhere(const void* owner);
inline void forgetMap(const void* owner) {
  if (__atomic_load_n(&gInstalled, __ATOMIC_RELAXED) != 0) [[unlikely]] forgetEverywhere(owner);
}

class tBook {
public:
  // mutex: the device's ioctl mutex, which the threads the book serves own (null: every thread).
  explicit tBook(const nQX9713K000::nQXAPAL000::tMutex* mutex = nullptr) : mutex_(mutex) {}
  ~tBook();
  tBook(const tBook&) = delete;
  tBook& operator=(const tBook&) = delete;

  unsigned live() const { return live_; }
  // Whether the calling thread (self) is one the book serves.
  bool serves() const { return serves(nQXKAL100_getThreadHandle()); }
  bool serves(const nQXKAL100_tThread* self) const { return mutex_ == nullptr || mutex_->getOwner() == self; }
  bool isOpen(unsigned place) const { return (open_ & (1u << place)) != 0; }
  bool anyListOpen() const { return (open_ & ~1u) != 0; }
  // Stamp of the place's current opening (never 0 while it is open; unique among every book's).
  uint32_t opening(unsigned place) const { return opening_[place]; }
  // Stamp of the book's latest opening (0 before the first).
  uint32_t lastOpening() const { return lastOpening_; }

  // Opens a list's place as a copy of the hardware's (the live place stays); installs the book.
  // False, and nothing opened, when kBooks other devices have theirs installed.
  bool open(unsigned place);
  // The records take the place's values, the place left keeping its own.
  void moveTo(unsigned place);
  // Gives a list's place up (the hardware's is live again when it was live); with no list open
  // any more the book forgets every record and is uninstalled.
  void close(unsigned place);
  // Every list's place given up without moving any record (what they reached is gone).
  void dropAll();

  // Before a record changes, on a thread the book serves (book() gives no other): copies it into
  // every open place unless it is noted already. In a list's place, a record its program has not
  // written yet is marked for the next flush.
  void note(void* record, uint8_t layout, const void* owner);
  // A map goes: its records leave the book.
  void forget(const void* owner);

  // A list took an access in (a compile's write or read that does not reach the hardware).
  void captured() { ++captures_; }
  uint32_t captures() const { return captures_; }
  // Accesses of noted records that reached the card while a list's place was live.
  uint32_t reaches() const { return reaches_; }
  // After a noted record changed by an access (a write when `wrote`), on a thread the book serves.
  // While a list's place is live: when a list took a write in since the count was `captures`, the
  // record is that list's program's own; otherwise the access reached the card and the hardware's place takes the record
  // as it is now (what the card holds), the list's place keeping it as a copy only. A list's place
  // trusts no copy: the first change of a record its program has not written marks it for the next
  // flush (note), so that nothing the card came to hold since the copy was taken, by a direct
  // request, another list's play or another compile's write, is left standing by the program. An
  // access from the hardware's place needs nothing more here.
  void reached(void* record, uint32_t captures, bool wrote) {
    if (live_ == kHardware) [[likely]] return;
    reachedFromList(record, captures, wrote);
  }

  // Whether the live place may trust the record's copy of the card: always in the hardware's place,
  // in a list's place only once its program wrote the record.
  bool trusts(const void* record) const {
    if (live_ == kHardware) return true;
    const int32_t index = find(record);
    return index >= 0 && (entries_[index].own & (1u << live_)) != 0;
  }

  // Records noted (tests and benchmarks).
  uint32_t noted() const { return count_; }

  // Runs f in every open place (the hardware's too when `hardware`), each live in turn as a
  // request's is, then the place live before is live again. What f changes of a register record or
  // a Placed value is so that place's own.
  template <class F>
  void inEachPlace(bool hardware, F&& f) {
    const unsigned was = live_;
    for (unsigned place = 0; place < kPlaces; ++place) {
      if (!isOpen(place) || (place == kHardware && !hardware)) continue;
      moveTo(place);
      f();
    }
    moveTo(was);
  }

  // A checkpoint of the live list's place, from a request's start in its compile to its end: the
  // first change of a record and the first access of a Placed value save what the place held at
  // the start, and a refused request puts every saved value back (endCheckpoint with putBack), so
  // the compile's place is as before the request. The hardware's place keeps what reached the card.
  // Nothing here allocates. Without a list's place live there is no checkpoint; a move to another
  // place ends it (what the request changed stays).
  // Both run around every request of a compile: inline, the rare work out of line.
  void beginCheckpoint() {
    if (checkpoint_ != 0 || saved_ != nullptr) [[unlikely]] dropCheckpoint();
    if (live_ == kHardware) return;
    if (++lastCheckpoint_ == 0) [[unlikely]] restartStamps();
    checkpoint_ = lastCheckpoint_;
    checkpointPlace_ = live_;
  }
  void endCheckpoint(bool putBack) {
    if (checkpoint_ == 0) return;
    if (putBack) [[unlikely]] putBackSaved();
    dropCheckpoint();
  }
  bool checkpointing() const { return checkpoint_ != 0; }
  unsigned checkpointPlace() const { return checkpointPlace_; }
  // A Placed value's first access under the checkpoint (its value was saved beside it).
  void linkSaved(tSaved& saved) {
    saved.book = this;
    saved.prev = nullptr;
    saved.next = saved_;
    if (saved_ != nullptr) saved_->prev = &saved;
    saved_ = &saved;
  }
  void unlinkSaved(tSaved& saved);

private:
  struct tHeld {
    uint64_t shadow;
    uint64_t pending;
    bool dirty;
  };
  struct tEntry {
    void* record;
    const void* owner;
    uint8_t layout;
    tHeld held[kPlaces];
    tHeld saved;      // the live record at the checkpoint's start
    uint32_t savedAt; // the checkpoint that saved it
    uint32_t own;     // bit p: list place p wrote the record since it opened (its program's own)
    uint32_t savedOwn; // own at the checkpoint's start
  };

  static tHeld load(const tEntry& entry);
  void reachedFromList(void* record, uint32_t captures, bool wrote);
  static void markUntrusted(tEntry& entry);
  bool install();
  void uninstall();
  static void store(tEntry& entry, const tHeld& held);
  int32_t find(const void* record) const;
  bool grow();
  void rehash();
  void clear();
  void dropCheckpoint() {
    // Each saved value is let go in turn: its own link says whether the next request saves it again.
    for (tSaved* saved = saved_; saved != nullptr;) {
      tSaved* const next = saved->next;
      saved->next = saved->prev = nullptr;
      saved->book = nullptr;
      saved = next;
    }
    saved_ = nullptr;
    checkpoint_ = 0;
    checkpointPlace_ = kHardware;
  }
  void putBackSaved();
  void restartStamps();

  const nQX9713K000::nQXAPAL000::tMutex* mutex_;
  tEntry* entries_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  int32_t* slots_ = nullptr;  // entry index by hash slot; -1 = free
  uint32_t slotMask_ = 0;     // slot count - 1 (slot count = 2 x capacity)
  unsigned live_ = kHardware;
  uint32_t open_ = 0;  // bit p: place p open (bit 0 while any list is)
  uint32_t opening_[kPlaces] = {};
  uint32_t lastOpening_ = 0;
  int32_t slot_ = -1; // the book's slot in gBooks while installed
  uint32_t captures_ = 0;
  uint32_t reaches_ = 0;
  uint32_t checkpoint_ = 0;     // the running checkpoint's stamp; 0: none
  uint32_t lastCheckpoint_ = 0; // the last stamp handed out
  unsigned checkpointPlace_ = kHardware;
  tSaved* saved_ = nullptr;     // the Placed values the checkpoint saved
};

// Runs f once in each place a component keeps records in: the hardware's (when `hardware`) and every
// open compile's of the calling thread's device, so that what f forgets is forgotten wherever a
// request may find it. Without a compile's place open, f runs once in the hardware's place. Inside a
// request's checkpoint (a request in a compile) f runs in the live place only: a move would end the
// checkpoint, and no list's play or end is seen there.
template <class F>
void inEveryPlace(bool hardware, F&& f) {
  tBook* const b = book();
  if (b == nullptr || !b->anyListOpen()) [[likely]] {
    if (hardware) f();
    return;
  }
  if (b->checkpointing()) {
    f();
    return;
  }
  b->inEachPlace(hardware, f);
}

// Whether a look at a record's dirty flag, without changing the record, may trust its shadow as
// what the card will hold: not in a list's place whose program has not written it.
bool trustedInBook(const void* record);
[[gnu::always_inline]] inline bool trusted(const void* record) {
  if (__atomic_load_n(&gInstalled, __ATOMIC_RELAXED) == 0) [[likely]] return true;
  return trustedInBook(record);
}

// Before a record changes. Out of line where a book is installed.
template <class Rec>
[[gnu::always_inline]] inline void noteRecord(Rec& r, uint8_t layout) {
  if (tBook* const b = book()) [[unlikely]] b->note(&r, layout, r.owner);
}

// How a list's place takes the hardware's value: assignment, unless the type's namespace has a
// copyPlace of its own (for settings that copy through the driver's heap).
template <class T>
inline void copyPlace(T& to, const T& from) {
  to = from;
}

// The accesses of one apply of a component: taken before its first access, asked after its last.
class tApplying {
public:
  tApplying() {
    if (const tBook* const b = book()) [[unlikely]] {
      captures_ = b->captures();
      reaches_ = b->reaches();
    }
  }
  // The apply's last access is done: what follows is not the apply's.
  void end() {
    reached_ = reachedFromList();
    ended_ = true;
  }
  // Whether the apply's accesses reached the card from a list's place: at least one reached it and
  // no list took any in (an access a list takes in is the list's only).
  bool reachedFromList() const {
    if (ended_) return reached_;
    const tBook* const b = book();
    return b != nullptr && b->live() != kHardware && b->captures() == captures_ && b->reaches() != reaches_;
  }

private:
  uint32_t captures_ = 0;
  uint32_t reaches_ = 0;
  bool ended_ = false;
  bool reached_ = false;
};

// Staged settings or a shadow a component keeps of its own, one value per place. Every access goes
// through here(), which gives the live place's value; an open list's place takes the hardware's
// value at its first access after the compile opened, and any access in the hardware's place first
// hands the hardware's value to the open lists that have not taken theirs, so that each list starts
// from what the hardware held when its compile opened.
//
// Beside the places' values it keeps one more, where a request's checkpoint saves the live list's
// value at its first access (storage a value's copy needs is taken for it too, by initialise).
template <class T>
class Placed {
public:
  Placed() : values_{} { bindSaved(); }
  explicit Placed(const T& initial) : values_{initial, initial, initial, initial, initial, initial} {
    static_assert(kPlaces == 5, "one initial value per place and the saved one");
    bindSaved();
  }
  ~Placed() {
    if (saved_.book != nullptr) saved_.book->unlinkSaved(saved_);
  }
  Placed(const Placed&) = delete;
  Placed& operator=(const Placed&) = delete;

  // Const too: which place is live is not the component's state.
  T& here() const { return hereIn(book()); }
  // here() with the calling thread's book already looked up.
  T& hereIn(tBook* b) const {
    if (b == nullptr) [[likely]] return values_[kHardware];
    // Every open list has taken its value once no place opened since the last look.
    if (seen_ != b->lastOpening()) {
      for (unsigned place = 1; place < kPlaces; ++place) {
        if (b->isOpen(place) && taken_[place] != b->opening(place)) {
          copyPlace(values_[place], values_[kHardware]);
          taken_[place] = b->opening(place);
        }
      }
      seen_ = b->lastOpening();
    }
    if (b->checkpointing() && saved_.book == nullptr) save(*b);
    const unsigned live = b->live();
    // A record of what was written, in a list's place: the program relies on nothing it did not
    // write itself, so the list's record never says the card holds a value already.
    if (unknown_ != nullptr && live != kHardware && own_[live] != b->opening(live) &&
        copy_[live] != b->opening(live)) [[unlikely]]
      unknown_(values_[live]);
    return values_[live];
  }
  T& operator*() const { return here(); }
  T* operator->() const { return &here(); }

  // Sets every place up alike (a component's construction, which may run while a compile is open).
  template <class F>
  void initialise(F&& f) {
    for (T& value : values_) f(value);
  }

  // The hardware's value, whatever place is live (tests).
  const T& hardware() const { return values_[kHardware]; }

  class tWriting;
  // Before a write of what the value records (a record of what the card holds); the answer, kept
  // until the write is done, settles whose write it was. A write a list took in is that list's
  // program's own. Any other write reached the card, whatever place is live (a compile's write its
  // list does not take in goes to the card at once): it is the hardware's. Then f makes each open
  // list's value other than the live one unknown unless its program wrote it, and, for a write
  // sent from a list's place, the hardware's value too; the sender's place keeps what it wrote as a
  // copy of the card, which a later write from elsewhere makes unknown like any copy. A list's value
  // its program neither wrote nor copied from its own write is no promise to the program: looked at
  // in the list's place it is unknown, so the compile's first commit writes. Costs one load and a
  // store while no compile is open.
  [[nodiscard]] tWriting writing(void (*f)(T&)) const {
    unknown_ = f;
    tBook* const b = book();
    if (b == nullptr) [[likely]] return tWriting(nullptr, nullptr);
    (void)hereIn(b); // every open list has taken its value
    // Until the write is done, the live list's place holds what it is writing.
    if (b->live() != kHardware) copy_[b->live()] = b->opening(b->live());
    return tWriting(this, b);
  }
  class tWriting {
  public:
    tWriting(const tWriting&) = delete;
    tWriting& operator=(const tWriting&) = delete;
    ~tWriting() {
      if (owner_ != nullptr) owner_->wrote(*book_, captures_);
    }

  private:
    friend class Placed;
    // The book stays the thread's for the write: it serves the thread while the thread holds the
    // device's ioctl mutex, which the request holds throughout.
    tWriting(const Placed* owner, const tBook* b)
        : owner_(owner), book_(b), captures_(b != nullptr ? b->captures() : 0) {}
    const Placed* owner_;
    const tBook* book_;
    uint32_t captures_;
  };

  // The open list's place wrote it since its opening.
  bool ownIn(const tBook& b, unsigned place) const { return own_[place] == b.opening(place); }
  // The open list's place holds what its own write that reached the card left there.
  bool copyIn(const tBook& b, unsigned place) const { return copy_[place] == b.opening(place); }
  void markOwn(const tBook& b) const {
    if (b.live() != kHardware) own_[b.live()] = b.opening(b.live());
  }
  // The live list's value is a copy of the card its own write left, not its program's.
  void markCopy(const tBook& b) const {
    if (b.live() == kHardware) return;
    own_[b.live()] = 0;
    copy_[b.live()] = b.opening(b.live());
  }

private:
  static constexpr unsigned kSaved = kPlaces; // the checkpoint's copy

  // Out of line, and not as cold code: every request of a compile saves each value it touches once.
  [[gnu::noinline]] void save(tBook& b) const {
    if (b.live() != b.checkpointPlace()) return;
    copyPlace(values_[kSaved], values_[b.live()]);
    savedOwn_ = own_[b.live()];
    savedCopy_ = copy_[b.live()];
    b.linkSaved(saved_);
  }
  void bindSaved() {
    saved_.owner = this;
    saved_.putBack = &putBack;
  }
  static void putBack(const void* owner, unsigned place) {
    const Placed& self = *static_cast<const Placed*>(owner);
    copyPlace(self.values_[place], self.values_[kSaved]);
    self.own_[place] = self.savedOwn_;
    self.copy_[place] = self.savedCopy_;
  }

  // After a write that began with writing(): see there.
  void wrote(const tBook& book, uint32_t captures) const {
    const tBook* const b = &book;
    const unsigned live = b->live();
    if (live != kHardware && b->captures() != captures) {
      markOwn(*b);
      return;
    }
    for (unsigned place = 1; place < kPlaces; ++place) {
      if (place == live || !b->isOpen(place) || own_[place] == b->opening(place)) continue;
      unknown_(values_[place]);
      copy_[place] = 0;
    }
    if (live == kHardware) return;
    unknown_(values_[kHardware]);
    markCopy(*b);
  }

  template <class>
  friend class Applied;
  mutable T values_[kPlaces + 1];
  mutable uint32_t taken_[kPlaces] = {};
  mutable uint32_t own_[kPlaces] = {}; // the opening in which the list's place wrote it
  mutable uint32_t copy_[kPlaces] = {}; // the opening in which the list's own write reached the card
  mutable uint32_t savedOwn_ = 0;       // the checkpoint's copy of the live list's
  mutable uint32_t savedCopy_ = 0;
  mutable uint32_t seen_ = 0; // the book's latest opening when every open list had taken its value
  mutable void (*unknown_)(T&) = nullptr; // makes a record of what was written unknown (writing)
  mutable tSaved saved_;
};


// A record a component keeps of what it wrote to the card (to skip writing it again), one value per
// place as in Placed<T>, following the rule of the register records: an apply in a list's place
// whose accesses reached the card is the hardware's too, so that the hardware's place keeps saying
// what the card holds and a direct request that differs from it is written; an apply a list took in
// is the list's only. The record changes through record() after an apply, or through set() for what
// no access stands behind (a forced rewrite owed, a list's saved record put back), which the live
// place keeps alone.
//
// An apply writes what differs from its place's register records, so where one record covers
// several accesses an apply from a list's place may write part of it only, the rest on the card being
// whatever the hardware's place last wrote there. Such a record is built with `forget`, which gives
// the record that knows nothing of the card (its flag of a first apply cleared: the next apply writes
// what differs from the register records): a list's apply that reached the card is the hardware's
// when the hardware's record was the list's before it (nothing came between them), and otherwise
// leaves the hardware's record forgotten. A record without `forget` is written whole or not at all
// (one access).
template <class T>
class Applied {
public:
  using tForget = T (*)(const T&);
  Applied() = default;
  explicit Applied(tForget forget) : forget_(forget) {}
  explicit Applied(const T& initial, tForget forget = nullptr) : values_(initial), forget_(forget), forgotten_(initial) {}
  // A record written whole (one access) that can still say it knows nothing: forget serves only
  // the look from a list's place whose program has not applied.
  struct tWhole {};
  Applied(const T& initial, tForget forget, tWhole) : values_(initial), forget_(forget), forgotten_(initial), whole_(true) {}

  // In a list's place whose program has not recorded an apply of its own, a record that can forget
  // says it knows nothing of the card: the program relies on nothing it did not write itself, and
  // the first apply of the compile writes what differs from the register records (which the
  // program writes in turn). A record written whole keeps its copy, which writes from other places
  // keep true or unknown (reachedElsewhere).
  const T& here() const {
    const T& live = values_.here();
    if (forget_ != nullptr) [[unlikely]] {
      if (const tBook* const b = book(); b != nullptr && b->live() != kHardware && !values_.ownIn(*b, b->live())) {
        forgotten_ = forget_(live);
        return forgotten_;
      }
    }
    return live;
  }
  const T& operator*() const { return here(); }
  const T* operator->() const { return &here(); }

  // After the accesses of an apply that began with `applying`. An apply that reached the card is
  // the hardware's whatever place is live: the hardware's place takes it, the sender's keeps it as
  // a copy of the card, and every other open list's copy that now differs is unknown. An apply a
  // list took in is that list's program's own.
  void record(const T& value, const tApplying& applying) {
    T& live = values_.here();
    const bool reachedFromList = applying.reachedFromList();
    if (reachedFromList) [[unlikely]] reached(live, value);
    if (const tBook* const b = book()) [[unlikely]] {
      if (b->live() == kHardware || reachedFromList) {
        reachedElsewhere(*b, value);
        values_.markCopy(*b);
      } else {
        values_.markOwn(*b);
      }
    }
    live = value;
  }
  // The live place's record alone.
  void set(const T& value) { values_.here() = value; }

  template <class F>
  void initialise(F&& f) {
    values_.initialise(static_cast<F&&>(f));
  }
  // What the hardware's place records, whatever place is live.
  const T& hardware() const { return values_.hardware(); }

private:
  // An apply from a list's place whose record was `before` reached the card.
  void reached(const T& before, const T& value) {
    T& hardware = values_.values_[kHardware];
    if (forget_ == nullptr || whole_ || nQX9713K000::nQXAPAL000::memCmp(&hardware, &before, sizeof(T)) == 0) {
      copyPlace(hardware, value);
    } else {
      hardware = forget_(hardware);
    }
  }

  // An apply that reached the card, while compiles are open, leaves it holding `value`: an open
  // list's record other than the live one that is still the copy it took and says otherwise is
  // untrue once its program plays. It takes the record that knows nothing (forget), or, for a record
  // written whole, the card's value, so that the list's next apply of what it copied writes it.
  void reachedElsewhere(const tBook& b, const T& value) {
    for (unsigned place = 1; place < kPlaces; ++place) {
      if (place == b.live() || !b.isOpen(place) || values_.ownIn(b, place)) continue;
      T& list = values_.values_[place];
      if (nQX9713K000::nQXAPAL000::memCmp(&list, &value, sizeof(T)) == 0) continue;
      if (forget_ != nullptr && !whole_) {
        list = forget_(list);
      } else {
        copyPlace(list, value);
      }
    }
  }

  Placed<T> values_;
  tForget forget_ = nullptr;
  bool whole_ = false;
  mutable T forgotten_; // what here() gives in a list's place whose program has not applied
};

} // namespace arm::places
