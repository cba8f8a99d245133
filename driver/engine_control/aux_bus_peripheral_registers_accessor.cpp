/*
 * Runs accessory register reads and writes as single framework instructions, each between opening
 * and closing the bus gate. Both paths start in beginAccess, which does its own closing when the
 * opening fails. Once it has succeeded, the caller must reach endAccess, so neither method returns
 * between the two.
 */
#include "engine_control/aux_bus_peripheral_registers_accessor.h"

#include "platform/status/status_codes.h"

using namespace nQX9713K000::nQXAPAL000;

AuxBusPeripheralRegistersAccessor::AuxBusPeripheralRegistersAccessor(qxifw::InstructionTarget& target,
                                                                     const qxifw::ContextInterface& context,
                                                                     tAuxControl& auxControl)
    : target_(target), context_(context), auxControl_(auxControl),
      windowBase_(auxControl.auxBusStatus.getWindowBase()) {}

bool AuxBusPeripheralRegistersAccessor::beginAccess(uint32_t address, tStatus& status) {
  if (status.isFatal()) return false;
  if ((address & 3) != 0) {
    status.setCode(kStatusInvalidParameter, kComponentName, kSourceFile, __LINE__);
    return false;
  }
  auxControl_.busAccessControl.writeBusAccess(true, status, false);
  if (status.isNotFatal()) return true;
  // The status holds an error here, so endAccess takes its second branch and clears the bit in
  // case the failed write had set it.
  endAccess(status);
  return false;
}

void AuxBusPeripheralRegistersAccessor::endAccess(tStatus& status) {
  if (status.isNotFatal()) {
    auxControl_.busAccessControl.writeBusAccess(false, status, false);
    return;
  }
  // A failed access still closes the bus gate, with a status of its own.
  tStatus closing;
  auxControl_.busAccessControl.writeBusAccess(false, closing, false);
}

uint64_t AuxBusPeripheralRegistersAccessor::read(uint32_t address, tStatus& status, bool windowed) {
  if (!beginAccess(address, status)) return 0;
  const qxifw::ReadInstruction instruction = context_.contextualizeRead(indexOf(address, windowed), status);
  uint64_t data = 0;
  target_.read(instruction, data, status, kTimeoutMs);
  endAccess(status);
  // The status is tested after the closing as well, so data that was read correctly is still
  // dropped when closing the gate fails.
  return status.isFatal() ? 0 : data;
}

void AuxBusPeripheralRegistersAccessor::write(uint32_t address, uint64_t value, tStatus& status, bool windowed) {
  if (!beginAccess(address, status)) return;
  const qxifw::WriteInstruction instruction = context_.contextualizeWrite(indexOf(address, windowed), value, status);
  target_.write(instruction, true, status, kTimeoutMs);
  endAccess(status);
}
