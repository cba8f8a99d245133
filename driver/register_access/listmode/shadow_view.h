// Whose values the register shadows and staged settings hold: the hardware's, or those of one open
// compile's list (see register_access/places.h). A request in a compiling session's list-mode context
// works in that session's place; every other request works in the hardware's. Each open compile has
// a place of its own, taken from the hardware's when the compile opens and given up at its end or at
// its client's close; moving between places moves every noted register record and every placed
// setting of every component at once, without any component being told. A compile's place is live
// only while one of its requests holds the ioctl mutex: the hardware's is live again at the request's
// end (toHardware), so what runs outside a request never sees a compile's values.
//
// The device keeps one and uses it under its ioctl mutex only. The session it names belongs to the
// device generation it was named in: once the generation moves on, that session is never looked at
// again (what its listeners reach is rebuilt, and it is invalidated before it goes), and every list's
// place is dropped.
#pragma once

#include <stdint.h>

#include "register_access/places.h"

namespace listmodek {

class Session;

class ShadowView {
public:
  // mutex: the device's ioctl mutex, under which the view and the places are used.
  explicit ShadowView(const uint32_t* generation, const nQX9713K000::nQXAPAL000::tMutex* mutex = nullptr)
      : generation_(generation), book_(mutex) {}
  ShadowView(const ShadowView&) = delete;
  ShadowView& operator=(const ShadowView&) = delete;

  // Before a request's body: the session whose compile the request works in, or null for the
  // hardware. With no compile's place open the hardware's is live, and the entry costs two loads.
  void enter(Session* compile) {
    checkGeneration();
    if (book_.anyListOpen()) enterOpen(compile);
  }
  // A request opened the session's compile: its place starts as a copy of the hardware's.
  void opened(Session* compile);
  // The session is about to go: its place is given up, and what it gives back as it goes works in
  // the hardware's place.
  void leave(Session* session);
  // The session goes without touching anything (its contexts are torn down); the hardware's place is
  // live.
  void drop(Session* session);

  // Around a request in an open compile's place: what the place holds at its start is kept until its
  // end, and a refused request puts it back (see tBook's checkpoint), so that its retry starts from
  // the same shadows and staged settings as the first try did.
  void beginRequest() { book_.beginCheckpoint(); }
  void endRequest(bool refused) { book_.endCheckpoint(refused); }

  // The hardware's place is live (a request's end, before the ioctl mutex goes).
  void toHardware() {
    checkGeneration();
    if (book_.live() != arm::places::kHardware) book_.moveTo(arm::places::kHardware);
  }

  // The session whose place is live, or null.
  Session* current() const;

  const arm::places::tBook& book() const { return book_; }

private:
  // The place of the session's compile, or the hardware's when it has none.
  unsigned placeOf(const Session* session) const;
  // Gives up the places of sessions whose compile has ended; it looks at them only when a compile
  // has ended since it last looked (every owner was committing then, and a place is only given to a
  // committing session).
  void closeEnded();
  void close(unsigned place);
  // enter with a compile's place open.
  void enterOpen(Session* compile);
  // Once the generation moves on, every list's place goes.
  void checkGeneration() {
    const uint32_t generation = __atomic_load_n(generation_, __ATOMIC_SEQ_CST);
    if (generation != generationSeen_) [[unlikely]] dropForGeneration(generation);
  }
  void dropForGeneration(uint32_t generation);

  const uint32_t* generation_;
  uint32_t generationSeen_ = 0;
  uint32_t endsSeen_ = 0;
  arm::places::tBook book_;
  Session* owners_[arm::places::kPlaces] = {}; // owners_[0] unused
};

} // namespace listmodek
