/*
 * Lets each open compile see its own values of register records that exist only once in memory. A
 * book is published in a global table by its first open() and found by the thread that owns its
 * mutex. note() copies a record aside before its first change, moveTo() exchanges the live values
 * for another place's, and reachedFromList() settles whose a finished access was. Only the global
 * table is accessed atomically; a book's own fields rely on that mutex.
 */
#include "register_access/places.h"

#include "platform/memory/memory.h"
#include "register_access/regmap.h"

namespace arm::places {

uint32_t gInstalled = 0;
uint32_t gSlotsTaken = 0;
tBook* gBooks[kBooks] = {};

namespace {
// The stamps of the openings of every book's places.
uint32_t gOpenings = 0;
} // namespace

// gSlotsTaken never shrinks, so a slot below it can be empty again after an uninstall and is
// skipped. A book without a mutex serves every thread, and the lowest matching slot wins.
tBook* servingBook() {
  const nQXKAL100_tThread* const self = nQXKAL100_getThreadHandle();
  const uint32_t slots = __atomic_load_n(&gSlotsTaken, __ATOMIC_ACQUIRE);
  for (uint32_t slot = 0; slot < slots; ++slot) {
    tBook* const b = __atomic_load_n(&gBooks[slot], __ATOMIC_ACQUIRE);
    if (b != nullptr && b->serves(self)) return b;
  }
  return nullptr;
}

bool trustedInBook(const void* record) {
  const tBook* const b = servingBook();
  return b == nullptr || b->trusts(record);
}

void forgetEverywhere(const void* owner) {
  if (tBook* const b = servingBook()) {
    b->forget(owner);
    return;
  }
  const uint32_t slots = __atomic_load_n(&gSlotsTaken, __ATOMIC_ACQUIRE);
  for (uint32_t slot = 0; slot < slots; ++slot) {
    if (tBook* const b = __atomic_load_n(&gBooks[slot], __ATOMIC_ACQUIRE)) b->forget(owner);
  }
}

namespace {

using nQX9713K000::nQXAPAL000::allocateWithStatus;
using nQX9713K000::nQXAPAL000::freeBlock;

// The upper half of the product is used because aligned addresses share their low bits, and the
// product's low bits would be alike too.
inline uint32_t hashOf(const void* record) {
  const uint64_t key = reinterpret_cast<uintptr_t>(record);
  return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32);
}

template <class Rec>
inline void loadFrom(const Rec& r, uint64_t& shadow, uint64_t& pending, bool& dirty) {
  shadow = r.shadow;
  if constexpr (kHasPending<Rec>) pending = r.pending;
  dirty = r.dirty;
}

template <class Rec>
inline void storeInto(Rec& r, uint64_t shadow, uint64_t pending, bool dirty) {
  r.shadow = static_cast<decltype(r.shadow)>(shadow);
  if constexpr (kHasPending<Rec>) r.pending = static_cast<decltype(r.pending)>(pending);
  r.dirty = dirty;
}

// Turns the layout byte back into a record type. With an unknown layout f does not run, so load()
// then returns zeros.
template <class F>
inline void withLayout(uint8_t layout, void* record, F&& f) {
  switch (layout) {
  case kLayout32: f(*static_cast<tRecord32*>(record)); break;
  case kLayout32Pending: f(*static_cast<tRecord32Pending*>(record)); break;
  case kLayout64: f(*static_cast<tRecord64*>(record)); break;
  case kLayout64Pending: f(*static_cast<tRecord64Pending*>(record)); break;
  case kLayout8: f(*static_cast<tRecord8*>(record)); break;
  default: break;
  }
}

} // namespace

// The checkpoint goes first: a Placed value still linked would keep a pointer to this book and
// call it from its own destructor.
tBook::~tBook() {
  dropCheckpoint();
  uninstall();
  freeBlock(entries_);
  freeBlock(slots_);
}

bool tBook::install() {
  if (slot_ >= 0) return true;
  for (uint32_t slot = 0; slot < kBooks; ++slot) {
    tBook* expected = nullptr;
    if (!__atomic_compare_exchange_n(&gBooks[slot], &expected, this, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED))
      continue;
    slot_ = static_cast<int32_t>(slot);
    uint32_t taken = __atomic_load_n(&gSlotsTaken, __ATOMIC_RELAXED);
    // A failed exchange reloads taken, so a concurrent install of a higher slot is never lowered.
    // Claiming slot 2 while taken is 1 raises it to 3.
    while (taken <= slot &&
           !__atomic_compare_exchange_n(&gSlotsTaken, &taken, slot + 1, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) {
    }
    __atomic_fetch_add(&gInstalled, 1, __ATOMIC_RELEASE);
    return true;
  }
  return false;
}

void tBook::uninstall() {
  if (slot_ < 0) return;
  __atomic_store_n(&gBooks[slot_], nullptr, __ATOMIC_RELEASE);
  __atomic_fetch_sub(&gInstalled, 1, __ATOMIC_RELEASE);
  slot_ = -1;
}

tBook::tHeld tBook::load(const tEntry& entry) {
  tHeld held{0, 0, false};
  withLayout(entry.layout, entry.record, [&](auto& r) { loadFrom(r, held.shadow, held.pending, held.dirty); });
  return held;
}

void tBook::store(tEntry& entry, const tHeld& held) {
  withLayout(entry.layout, entry.record, [&](auto& r) { storeInto(r, held.shadow, held.pending, held.dirty); });
}

int32_t tBook::find(const void* record) const {
  if (slots_ == nullptr) return -1;
  // The probe ends because there are twice as many slots as entries can fill, so a free one (-1)
  // is met at the latest after the records in the way.
  for (uint32_t slot = hashOf(record) & slotMask_;; slot = (slot + 1) & slotMask_) {
    const int32_t index = slots_[slot];
    if (index < 0 || entries_[index].record == record) return index;
  }
}

void tBook::rehash() {
  for (uint32_t slot = 0; slot <= slotMask_; ++slot) slots_[slot] = -1;
  for (uint32_t i = 0; i < count_; ++i) {
    uint32_t slot = hashOf(entries_[i].record) & slotMask_;
    while (slots_[slot] >= 0) slot = (slot + 1) & slotMask_;
    slots_[slot] = static_cast<int32_t>(i);
  }
}

bool tBook::grow() {
  // Capacity runs 64, 128 and so on; 64 entries get 128 slots and the mask 127. Both blocks are
  // allocated before any field changes, so a failure leaves the book usable as it was.
  const uint32_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
  if (capacity > (1u << 24)) return false;
  tStatus status;
  auto* const entries = static_cast<tEntry*>(allocateWithStatus(sizeof(tEntry) * capacity, status));
  auto* const slots = static_cast<int32_t*>(allocateWithStatus(sizeof(int32_t) * capacity * 2, status));
  if (status.isFatal() || entries == nullptr || slots == nullptr) {
    freeBlock(entries);
    freeBlock(slots);
    return false;
  }
  for (uint32_t i = 0; i < count_; ++i) entries[i] = entries_[i];
  freeBlock(entries_);
  freeBlock(slots_);
  entries_ = entries;
  slots_ = slots;
  capacity_ = capacity;
  slotMask_ = capacity * 2 - 1;
  rehash();
  return true;
}

void tBook::note(void* record, uint8_t layout, const void* owner) {
  if (!anyListOpen()) return;
  const int32_t index = find(record);
  if (index >= 0) {
    tEntry& entry = entries_[index];
    // Saved before markUntrusted below sets the dirty flag, so that a refused request gets the
    // flag back as it was at its start.
    if (checkpoint_ != 0 && entry.savedAt != checkpoint_) [[unlikely]] {
      entry.saved = load(entry);
      entry.savedOwn = entry.own;
      entry.savedAt = checkpoint_;
    }
    if (live_ != kHardware && (entry.own & (1u << live_)) == 0) markUntrusted(entry);
    return;
  }
  if (count_ == capacity_ && !grow()) {
    // No room to keep the record's places apart: it is written in full wherever it goes next.
    withLayout(layout, record, [](auto& r) { r.dirty = true; });
    return;
  }
  tEntry& entry = entries_[count_];
  entry.record = record;
  entry.owner = owner;
  entry.layout = layout;
  // Nobody changed the record since the first compile opened, so its present values are right for
  // every place and for the checkpoint. The untrusted mark follows last and touches the live
  // record only, not these copies.
  const tHeld now = load(entry);
  for (tHeld& held : entry.held) held = now;
  entry.saved = now;
  entry.savedAt = checkpoint_;
  entry.own = 0;
  entry.savedOwn = 0;
  uint32_t slot = hashOf(record) & slotMask_;
  while (slots_[slot] >= 0) slot = (slot + 1) & slotMask_;
  slots_[slot] = static_cast<int32_t>(count_);
  ++count_;
  if (live_ != kHardware) markUntrusted(entry);
}

void tBook::markUntrusted(tEntry& entry) {
  // The live list's program has not written the record: what its place copied is no promise of
  // what the card will hold when the program plays, so the next flush writes it whole.
  withLayout(entry.layout, entry.record, [](auto& r) { r.dirty = true; });
}

void tBook::forget(const void* owner) {
  if (count_ == 0) return;
  uint32_t kept = 0;
  // Closing the gaps shifts the entries' indexes, which is why the slots are rebuilt whenever
  // something was removed.
  for (uint32_t i = 0; i < count_; ++i) {
    if (entries_[i].owner != owner) entries_[kept++] = entries_[i];
  }
  if (kept == count_) return;
  count_ = kept;
  rehash();
}

bool tBook::open(unsigned place) {
  if (place == kHardware || place >= kPlaces) return false;
  if (isOpen(place)) return true;
  if (!install()) return false;
  for (uint32_t i = 0; i < count_; ++i) {
    tEntry& entry = entries_[i];
    // While a list's place is live the record holds that list's values, and the hardware's are in
    // the entry's copy.
    entry.held[place] = live_ == kHardware ? load(entry) : entry.held[kHardware];
    entry.own &= ~(1u << place);
  }
  // Place 2 sets the bits 0b101. Bit 0 has to be set as well, or moveTo() would refuse the way
  // back to the hardware's place.
  open_ |= 1u | (1u << place);
  uint32_t stamp = __atomic_add_fetch(&gOpenings, 1, __ATOMIC_RELAXED);
  // Zero marks a closed place, so a counter that wraps skips it.
  if (stamp == 0) stamp = __atomic_add_fetch(&gOpenings, 1, __ATOMIC_RELAXED);
  opening_[place] = stamp;
  lastOpening_ = stamp;
  return true;
}

void tBook::moveTo(unsigned place) {
  if (place == live_ || place >= kPlaces || !isOpen(place)) return;
  // The saved values belong to the place being left; putting them back after the move would write
  // them over another place's.
  if (checkpoint_ != 0 || saved_ != nullptr) dropCheckpoint();
  for (uint32_t i = 0; i < count_; ++i) {
    tEntry& entry = entries_[i];
    entry.held[live_] = load(entry);
    store(entry, entry.held[place]);
  }
  live_ = place;
}

void tBook::close(unsigned place) {
  if (place == kHardware || place >= kPlaces || !isOpen(place)) return;
  // Has to come before clear(), which forgets the entries and with them the hardware's values
  // still to be loaded. With places 1 and 2 open, closing 2 takes the bits from 0b111 to 0b011 and
  // the book stays; closing 1 then leaves 0b001 and clears it.
  if (live_ == place) moveTo(kHardware);
  open_ &= ~(1u << place);
  opening_[place] = 0;
  if (!anyListOpen()) clear();
}

void tBook::dropAll() {
  if (live_ != kHardware) {
    // Unlike moveTo(), this does not keep the live list's values; they are overwritten.
    for (uint32_t i = 0; i < count_; ++i) store(entries_[i], entries_[i].held[kHardware]);
  }
  live_ = kHardware;
  for (uint32_t& stamp : opening_) stamp = 0;
  clear();
}

void tBook::reachedFromList(void* record, uint32_t captures, bool wrote) {
  const int32_t index = find(record);
  if (captures != captures_) {
    // The list took the write in: its program's own from now on.
    if (wrote && index >= 0) entries_[index].own |= 1u << live_;
    return;
  }
  // Counted before the look-up result matters, so an access to a record that was not noted also
  // shows in the count tApplying compares.
  ++reaches_;
  if (index < 0) return;
  // The access reached the card: the hardware's place takes the record as the card now holds it,
  // and the live list's place keeps it as a copy of the card, not as its program's.
  tEntry& entry = entries_[index];
  entry.held[kHardware] = load(entry);
  entry.own &= ~(1u << live_);
}

// Runs when the stamp counter comes round to 0, the value for no checkpoint. Stamp 1 is handed out
// next, and an entry still carrying an old 1 would pass for saved already.
void tBook::restartStamps() {
  // The stamps wrapped: no record may keep one that could come again.
  for (uint32_t i = 0; i < count_; ++i) entries_[i].savedAt = 0;
  lastCheckpoint_ = 1;
}

void tBook::putBackSaved() {
  if (live_ != checkpointPlace_) return;
  for (uint32_t i = 0; i < count_; ++i) {
    // Entries with another stamp did not change during this checkpoint and hold no value for it.
    // The hardware's copy in held is left alone, as what reached the card stays there.
    if (entries_[i].savedAt == checkpoint_) {
      store(entries_[i], entries_[i].saved);
      entries_[i].own = entries_[i].savedOwn;
    }
  }
  for (tSaved* saved = saved_; saved != nullptr; saved = saved->next) saved->putBack(saved->owner, live_);
}

void tBook::unlinkSaved(tSaved& saved) {
  if (saved.prev != nullptr) {
    saved.prev->next = saved.next;
  } else {
    saved_ = saved.next;
  }
  if (saved.next != nullptr) saved.next->prev = saved.prev;
  saved.next = saved.prev = nullptr;
  // A null book lets the Placed value be saved again under a later checkpoint.
  saved.book = nullptr;
}

// The entry and slot buffers are kept for the next compile; only the destructor frees them, or
// grow() when it replaces them.
void tBook::clear() {
  dropCheckpoint();
  // With no record noted every slot is free already (a slot is taken only with a record).
  if (count_ != 0) {
    count_ = 0;
    rehash();
  }
  open_ = 0;
  live_ = kHardware;
  uninstall();
}

} // namespace arm::places
