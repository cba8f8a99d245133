// The accessor of the accessory FPGA's registers. An access at an accessory byte address becomes one
// instruction-framework read or write on the aux-bus control element, inside the window the control
// block opens, and is framed by the bus access bit (aux-control register 2, bit 0): set and flushed
// before the instruction, cleared and flushed after it. The accessory map reaches its registers
// through the 8- and 32-bit forms.
//
// The accessor keeps the instruction target, the element's context and the aux-control map without
// owning them; its callers serialise every use of it and of the map.
#pragma once

#include <stdint.h>

#include "register_access/ifw/context.h"
#include "regmaps/AuxControlRegisters.h"

class AuxBusPeripheralRegistersAccessor {
public:
  using tStatus = nQXAPALS100::tStatus;
  using tAuxControl = qxrfextauxcontrol_regmap::tAuxControlRegisters;

  // A windowed access at accessory address A reaches instruction index window base +
  // (A + kWindowOffset) / 4, an unwindowed one window base + A / 4.
  static constexpr uint32_t kWindowOffset = 0x3000;
  static constexpr uint32_t kTimeoutMs = 1000;
  static constexpr char kSourceFile[] = "source/shared/TarskPrimitives/AuxBusPeripheralRegistersAccessor";

  // The window base is bits 16-31 of aux-control register 0's shadow now.
  AuxBusPeripheralRegistersAccessor(qxifw::InstructionTarget& target, const qxifw::ContextInterface& context,
                                    tAuxControl& auxControl);

  // An address that is not a multiple of 4 gives -52005 and nothing is accessed. A read returns the
  // instruction's data, 0 when it did not run or failed; after a failure the bus access bit is
  // cleared all the same.
  uint64_t read(uint32_t address, tStatus& status, bool windowed);
  // Writes the value, acknowledged.
  void write(uint32_t address, uint64_t value, tStatus& status, bool windowed);

  // The windowed forms; the caller keeps the width it needs of a read.
  uint64_t read8(uint32_t address, tStatus& status) { return read(address, status, true); }
  uint64_t read16(uint32_t address, tStatus& status) { return read(address, status, true); }
  uint64_t read32(uint32_t address, tStatus& status) { return read(address, status, true); }
  void write8(uint32_t address, uint8_t value, tStatus& status) { write(address, value, status, true); }
  void write16(uint32_t address, uint16_t value, tStatus& status) { write(address, value, status, true); }
  void write32(uint32_t address, uint32_t value, tStatus& status) { write(address, value, status, true); }

  uint16_t getWindowBase() const { return windowBase_; }
  // The instruction index (the element's offset) an access at address reaches.
  uint64_t indexOf(uint32_t address, bool windowed) const {
    return ((static_cast<uint64_t>(address) + (windowed ? kWindowOffset : 0)) >> 2) + windowBase_;
  }

private:
  // Checks the address and sets the bus access bit; false when the access must not run.
  bool beginAccess(uint32_t address, tStatus& status);
  // Clears the bus access bit; after a failure with a fresh status, which the caller's first error
  // keeps out.
  void endAccess(tStatus& status);

  qxifw::InstructionTarget& target_;
  const qxifw::ContextInterface& context_;
  tAuxControl& auxControl_;
  uint16_t windowBase_;
};
