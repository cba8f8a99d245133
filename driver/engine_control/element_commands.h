// What the command controls of the engine elements (measurement, waveform, time-to-digital) do alike:
// read one register of their element, and check at construction that the element is theirs and of a
// version both sides can work with.
#pragma once

#include <stdint.h>

#include "register_access/ifw/context.h"
#include "register_access/ifw/instruction_target.h"

namespace qxelement {

using qxifw::tStatus;

// One register of the element; 0 when the status is or becomes fatal.
inline uint64_t readRegister(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, uint64_t offset,
                             uint32_t timeoutMs, tStatus& status) {
  if (status.isFatal()) return 0;
  const qxifw::ReadInstruction instruction = context.contextualizeRead(offset, status);
  uint64_t data = 0;
  target.read(instruction, data, status, timeoutMs);
  return status.isFatal() ? 0 : data;
}

// The codes a command control reports when its element is refused.
struct tRefusalCodes {
  int64_t wrongElement;
  int64_t elementTooOld;
  int64_t driverTooOld;
};

// The code to report when the element is not `uid` or its version does not fit the driver's pair, else 0
// (also 0 when the version check left the status fatal). The caller sets it, with its own file and line.
inline int64_t elementRefusal(const qxifw::ContextInterface& context, uint16_t uid, uint16_t driverVersion,
                              uint16_t oldestElementVersion, const tRefusalCodes& codes, tStatus& status) {
  if (context.getInfo(status).UID != uid) return codes.wrongElement;
  bool elementTooOld = false;
  bool driverTooOld = false;
  context.checkVersion(driverVersion, oldestElementVersion, false, &elementTooOld, &driverTooOld, status);
  if (status.isFatal()) return 0;
  if (elementTooOld) return codes.elementTooOld;
  if (driverTooOld) return codes.driverTooOld;
  return 0;
}

} // namespace qxelement
