// The actions of a lifecycle step (format.h, Action): the transitions of the device, alone, racing
// a close or a request on another thread, or parked on a thread of their own; a request parked in
// flight with its hold; the board's interrupt raised; the route and list set up before them; the
// routing notifier's calls; an allocation armed to fail; the device's removal and addition. Each
// counts as run or skipped. Uses a step's request (step_request.h) and everything below it.
#pragma once

#include "step_request.h"

namespace qxdevfuzz {

class Actions : public StepRequests {
protected:
  void act(uint8_t action, uint8_t parameter, kalsim::user::File* files, Model& model);
  // A transition of the platform's state machine or a reset or shutdown; false when skipped.
  bool transition(uint8_t action, uint8_t parameter, kalsim::user::File* files, Model& model, bool charged = false);
  void closeRacing(const Pending* request, uint8_t parameter, kalsim::user::File* files, Model& model);
  // The step's request on another thread against a transition or a pair of them (kRequestRacing),
  // or against the next step's request or the other client's close (kRacingRequest).
  void requestRacing(uint8_t action, const Pending* request, const Pending* next, uint8_t parameter,
                     kalsim::user::File* files, Model& model);
  // The request on a thread of its own, left in flight, or without one the session's close
  // (kPark), held where the parameter says.
  void parkInFlight(const Pending& p, bool closeOnly, uint8_t parameter, kalsim::user::File* files, Model& model);
  // The board raises an interrupt bit; the parked waits on it that nothing ended answer it
  // (kRaiseIrqs).
  void raiseIrqs(uint8_t parameter, Model& model);
  // A transition on a thread of its own, left in flight and held where the parameter says
  // (kParkTransition).
  void parkTransition(uint8_t parameter, Model& model);
  // Whether the transition applies in the device's state.
  bool applies(uint8_t action) const;
  // The counts of an action run or skipped.
  void ran(uint8_t action) {
    ++actions;
    ++actionRuns[action];
  }
  void skip(uint8_t action) {
    ++skipped;
    ++actionSkips[action];
  }
  void routeProgrammed(kalsim::user::File* files);
  void listCompiled(kalsim::user::File* files, bool adcOffset, bool cards, bool fullScale);
  // An action's requests in order on the first client's sessions, until one's session closes on
  // another thread or cannot open.
  void sendSteps(const std::vector<Pending>& steps, kalsim::user::File* files, std::vector<uint8_t>& memory);
  // The routing notifier's create and destroy calls of kNotifier; false when skipped (a paused
  // gate, or a session that cannot open).
  bool notifierCalls(kalsim::user::File* files, uint8_t parameter, bool createAndDestroy);

  // Where the routing notifiers the input creates send.
  uint32_t notifierPort = 0;
};

} // namespace qxdevfuzz
