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

// Every operation with a status returns at once, with a zero result, when the status already holds
// an error. Sessions of one engine share its command control and assembler; neither is owned.
class Session {
public:
  Session(uint8_t subsystem, CommandControlInterface* commandControl, pcode::Assembler* assembler, tStatus& status);
  virtual ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The device was reset or reprogrammed under the session: it must not touch hardware any more.
  virtual void invalidate(int32_t code);
  virtual void getTraits(ListModeTraits& traits, tStatus& status);
  virtual void deployListSettings(uint64_t setting0, uint64_t setting1, tStatus& status);
  virtual void commit(tStatus& status);
  virtual void initiate(tStatus& status);
  virtual void abort(tStatus& status);
  virtual uint32_t readStepInProgress(tStatus& status);
  virtual uint32_t readIterationInProgress(tStatus& status);
  virtual bool readListIsDone(tStatus& status);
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
  // Saves the deployed settings, opens a list and starts the snooping listeners.
  virtual void startCommitSnooping(tStatus& status);
  virtual void generateListEvent(uint8_t index, tStatus& status);
  virtual void waitForListTrigger(uint8_t index, tStatus& status);
  virtual void readyForListTrigger(uint8_t index, tStatus& status);
  // Opens the block of a list step; step 0 first restores the deployed settings.
  virtual void setListStepUnderCompile(uint64_t step, tStatus& status);
  // Stops the snooping listeners, closes the list and reports failures of earlier suspensions.
  virtual void stopCommitSnooping(tStatus& status);
  // Around each request in this session's list-mode context.
  virtual void resumeCommitSnooping(tStatus& status);
  virtual void suspendCommitSnooping();
  virtual uint32_t getBufferSizeInElements(tStatus& status);
  virtual const uint64_t* getBufferContents(tStatus& status);

  bool isInitiated() const { return initiated_; }
  int32_t getInvalidationCode() const { return invalidationCode_; }
  const tStatus& getSuspendedSnoopingStatus() const { return suspendedSnoopingStatus_; }
  size_t getSnoopingListenerCount() const { return snoopingListeners_.size(); }
  size_t getStateListenerCount() const { return stateListeners_.size(); }

private:
  void abortSteps(tStatus& status);

  int32_t invalidationCode_;
  uint8_t subsystem_;
  ListModeTraits traits_;
  bool traitsRead_;
  bool committing_;
  bool initiated_;
  CommandControlInterface* commandControl_;
  pcode::Assembler* assembler_;
  tStatus suspendedSnoopingStatus_;
  CompositeListSnoopingListener snoopingListeners_;
  CompositeListStateListener stateListeners_;
  rfkyoreserve::ReservationClientID reservationClientID_;
};

} // namespace listmodek
