// Whose values the register shadows and staged settings of the list-aware components hold: the
// hardware's, or what the list of one compile will have written by then. The components are shared
// by every client of the device, and each compares what it commits against its shadow to write only
// changes. A request in a compiling session's list-mode context works from that session's list;
// every other request works from the hardware. Before a request works from another place than the
// last one did, the components of the place left and of the place entered put the left place's
// staged settings aside, take up the entered place's, and mark their shadows dirty: a compile's
// step then writes in full what another client's direct commit moved, a direct commit writes in
// full what a compile moved, and neither applies what the other staged. A compile with nothing in
// between its requests stays minimal.
//
// The device keeps one and uses it under its ioctl mutex only. The session it names belongs to the
// device generation it was named in: once the generation moves on, that session is never looked at
// again (what its listeners reach is rebuilt, and it is invalidated before it goes).
#pragma once

#include <stdint.h>

namespace listmodek {

class Session;

class ShadowView {
public:
  explicit ShadowView(const uint32_t* generation) : generation_(generation) {}
  ShadowView(const ShadowView&) = delete;
  ShadowView& operator=(const ShadowView&) = delete;

  // Before a request's body: the session whose compile the request works in, or null for the
  // hardware.
  void enter(Session* compile);
  // A request opened the session's compile: the shadows hold the deployed values its list starts
  // from.
  void opened(Session* compile);
  // The session is about to go: its list's values leave the shadows first (its commit's own
  // cancellation marks them when it is still compiling).
  void leave(Session* session);
  // The session goes without touching anything (its contexts are torn down).
  void drop(Session* session);

  // The session whose list the shadows follow, or null.
  Session* current() const;

private:
  void follow(Session* session);

  const uint32_t* generation_;
  Session* current_ = nullptr;
  uint32_t currentGeneration_ = 0;
};

} // namespace listmodek
