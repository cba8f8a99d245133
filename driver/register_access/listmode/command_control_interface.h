// The list control of one list engine: capabilities, settings, commit, initiate, abort and the
// engine's progress and status.
#pragma once

#include <stdint.h>

#include "platform/status/status.h"
#include "register_access/listmode/list_mode_traits.h"

namespace listmodek {

using tStatus = nQXAPALS100::tStatus;

// Every operation returns at once when the status already holds an error; reads then return 0.
class CommandControlInterface {
public:
  virtual ~CommandControlInterface() = default;

  virtual void getTraits(ListModeTraits& traits, tStatus& status) = 0;
  virtual void setListSettings(uint64_t setting0, uint64_t setting1, tStatus& status) = 0;
  // What the last setListSettings staged; no hardware access.
  virtual void getListSettings(uint64_t& setting0, uint64_t& setting1) const = 0;
  virtual void writeListSettings(tStatus& status) = 0;
  virtual void initiate(tStatus& status) = 0;
  virtual void abort(tStatus& status) = 0;
  virtual uint32_t readStepInProgress(tStatus& status) = 0;
  virtual uint32_t readIterationInProgress(tStatus& status) = 0;
  virtual bool readListIsDone(tStatus& status) = 0;
  virtual bool readIsFifoUnderflow(tStatus& status) = 0;
  virtual void strobeCommit(tStatus& status) = 0;
  // The mask of failed status checks (bit i: the check with index i failed) and, when it is not 0,
  // the two detail words.
  virtual void readDeviceStatus(uint32_t& failedChecks, uint64_t& detail0, uint64_t& detail1, tStatus& status) = 0;
};

} // namespace listmodek
