#include "register_access/listmode/shadow_view.h"

#include "register_access/listmode/session.h"

namespace listmodek {

using arm::places::kHardware;
using arm::places::kPlaces;

void ShadowView::dropForGeneration(uint32_t generation) {
  generationSeen_ = generation;
  for (Session*& owner : owners_) owner = nullptr;
  book_.dropAll();
}

Session* ShadowView::current() const {
  if (__atomic_load_n(generation_, __ATOMIC_SEQ_CST) != generationSeen_) return nullptr;
  return owners_[book_.live()];
}

unsigned ShadowView::placeOf(const Session* session) const {
  if (session == nullptr) return kHardware;
  for (unsigned place = 1; place < kPlaces; ++place)
    if (owners_[place] == session) return place;
  return kHardware;
}

void ShadowView::close(unsigned place) {
  if (place == kHardware) return;
  owners_[place] = nullptr;
  book_.close(place);
}

inline void ShadowView::closeEnded() {
  const uint32_t ends = Session::compileEnds();
  if (ends == endsSeen_) [[likely]] return;
  endsSeen_ = ends;
  for (unsigned place = 1; place < kPlaces; ++place)
    if (owners_[place] != nullptr && !owners_[place]->isCommitting()) close(place);
}

void ShadowView::enterOpen(Session* compile) {
  closeEnded();
  const unsigned place = placeOf(compile);
  if (place != book_.live()) book_.moveTo(place);
}

void ShadowView::opened(Session* compile) {
  checkGeneration();
  closeEnded();
  if (compile == nullptr || placeOf(compile) != kHardware) return;
  unsigned place = 1;
  while (place < kPlaces && owners_[place] != nullptr) ++place;
  // One compile per engine list is open at a time, so a place is always free; the book has a slot
  // unless kBooks other devices compile at once.
  if (place == kPlaces || !book_.open(place)) return;
  owners_[place] = compile;
  compile->setPlaced();
  book_.moveTo(place);
}

void ShadowView::leave(Session* session) {
  checkGeneration();
  if (session != nullptr) close(placeOf(session));
  // What a session gives back as it goes (its reservations, its primitives' settings, its routes) is
  // the hardware's, whichever compile's place the requests before left live.
  book_.moveTo(kHardware);
}

void ShadowView::drop(Session* session) {
  checkGeneration();
  if (session != nullptr) close(placeOf(session));
  book_.moveTo(kHardware);
}

} // namespace listmodek
