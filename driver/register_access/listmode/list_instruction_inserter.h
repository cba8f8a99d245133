// The interface through which snooping listeners feed register traffic into a list program.
#pragma once

#include <stdint.h>

#include "platform/status/status.h"

namespace listmodek {

using tStatus = nQXAPALS100::tStatus;

class iListInstructionInserter {
public:
  virtual ~iListInstructionInserter() = default;

  virtual void insertWrite(uint8_t subsystem, uint32_t address, uint64_t value, tStatus& status) = 0;
  // A redirected read: becomes the armed poll or status check and yields its value to return.
  virtual uint64_t insertRead(uint8_t subsystem, uint32_t address, tStatus& status) = 0;
  virtual void insertPoll(uint8_t subsystem, uint32_t address, uint32_t timeout, uint64_t mask, uint64_t expected,
                          bool flag, tStatus& status) = 0;
  virtual void insertWait(uint32_t count, tStatus& status) = 0;
  virtual void insertStatusCheck(uint8_t subsystem, uint32_t address, uint64_t mask, uint64_t expected,
                                 uint8_t checkIndex, bool flag, tStatus& status) = 0;
  virtual void armPoll(uint32_t timeout, uint64_t mask, uint64_t expected, bool flag, uint64_t valueToReturn,
                       tStatus& status) = 0;
  virtual void disarmPoll() = 0;
  virtual void armStatusCheck(uint64_t mask, uint64_t expected, uint8_t checkIndex, bool flag,
                              uint64_t valueToReturn, tStatus& status) = 0;
  virtual void disarmStatusCheck() = 0;
  // Whether an instruction for a register of that subsystem can go into this list.
  virtual bool reaches(uint8_t) const { return true; }
};

} // namespace listmodek
