// The simulated PCI side of the platform layer: the hook interface a simulated PCI function (the
// board) implements, and what tests and the command-line tool see of the functions attached.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qxkal/kal.h"

namespace kalsim::pci {

// A PCI-to-PCI bridge above a function, as the platform's bus enumeration reports it.
struct Bridge {
  int32_t domain = 0;
  uint8_t bus = 0;
  uint8_t device = 0;
  uint8_t function = 0;
  uint8_t secondaryBus = 0;
  uint8_t subordinateBus = 0;
};

struct Location {
  int32_t domain = 0;
  uint8_t bus = 0;
  uint8_t device = 0;
  uint8_t function = 0;
};

// What a simulated PCI function implements. The platform layer calls it for every configuration
// access, for every 8-, 16- and 32-bit access to its memory BARs and for every 64-bit store made
// through the layer; plain loads and stores reach the BAR memory directly.
class FunctionModel {
public:
  virtual ~FunctionModel() = default;

  virtual Location location() const = 0;
  // The bridges above the function (and any others of the system), in enumeration order.
  virtual std::vector<Bridge> bridges() const = 0;

  // Configuration space (4096 bytes). width is 1, 2 or 4; false refuses the access.
  virtual bool configRead(uint32_t offset, unsigned width, uint32_t& value) = 0;
  virtual bool configWrite(uint32_t offset, unsigned width, uint32_t value) = 0;

  // Memory BAR index (0..5 by register): size (0 when absent), whether it takes two registers,
  // and the host memory that backs it (the model owns it; it lives as long as the model).
  virtual uint64_t barSize(unsigned bar) const = 0;
  virtual bool barIs64Bit(unsigned bar) const = 0;
  virtual uint8_t* barMemory(unsigned bar) = 0;

  // A register access at offset in a BAR. Return true when the model handled it (and set value
  // for a read); false lets the access reach the BAR memory.
  virtual bool memoryRead(unsigned bar, uint64_t offset, unsigned width, uint32_t& value) = 0;
  virtual bool memoryWrite(unsigned bar, uint64_t offset, unsigned width, uint32_t value) = 0;
  // A 64-bit store at offset in a BAR. Return true when the model stored it itself; false lets it
  // reach the BAR memory.
  virtual bool memoryWrite64(unsigned bar, uint64_t offset, uint64_t value) {
    (void)bar, (void)offset, (void)value;
    return false;
  }

  // The legacy interrupt line (0: none). MSI is offered when the capability list holds one.
  virtual uint32_t interruptLine() const = 0;

  // Bytes of configuration space: 4096 (PCI Express extended space) or 256. The platform refuses
  // accesses past it.
  virtual uint32_t configSpaceSize() const { return 4096; }
  // I/O BAR index (0..5 by register): its number of ports (0 when it is not an I/O BAR), and the
  // port accesses at offset in it (false refuses the access).
  virtual uint64_t ioBarSize(unsigned bar) const {
    (void)bar;
    return 0;
  }
  virtual bool ioRead(unsigned bar, uint64_t offset, unsigned width, uint32_t& value) {
    (void)bar, (void)offset, (void)width, (void)value;
    return false;
  }
  virtual bool ioWrite(unsigned bar, uint64_t offset, unsigned width, uint32_t value) {
    (void)bar, (void)offset, (void)width, (void)value;
    return false;
  }
};

// A function attached to the platform.
struct Function;

// Attaches a model: the platform sizes every BAR register (all ones written, the mask read back),
// assigns the BARs' physical addresses and first ports (writing them into the configuration space,
// as firmware does) and describes it as the kernel layer does.
Function* attach(FunctionModel& model);
// Detaches it; the function must no longer be in use by a driver.
void detach(Function* function);

// The kernel layer's description of the function, as the add-device callback receives it.
nQXKAL200_tPCIFunction describe(const Function* function);
// The physical address the platform assigned to a memory BAR, or the first port of an I/O BAR (0
// when absent).
uint64_t barAddress(const Function* function, unsigned bar);
// The DMA mask last set for the function (0 before any), and whether MSI was granted.
uint64_t dmaMask(const Function* function);
bool msiGranted(const Function* function);
// The interrupt number the function raises now (its MSI once granted, else its line).
uint32_t interruptNumber(const Function* function);

// Raises the function's interrupt: calls the routine reserved for its interrupt number, if any.
// Returns whether a routine claimed it.
bool raiseInterrupt(const Function* function);
// Whether a routine is reserved on the interrupt number.
bool interruptReserved(uint32_t interruptNumber);
// Mappings of BAR space into the kernel not yet unmapped.
uint64_t liveKernelMappings();

// The widest DMA mask the platform honours (default 64 bits); wider masks are refused.
void setMaxDmaMaskBits(unsigned bits);
// Whether the platform grants MSI (default yes, for functions that offer it).
void setMsiAvailable(bool available);

// Resets the platform-wide PCI settings (not the attached functions).
void resetSettings();

} // namespace kalsim::pci
