// The per-device hub of everything that reaches the board's PCI BAR: the mapped windows, the
// register port, the instruction FIFOs with their users, the instruction targets and the FPGA's
// subsystem map. The FIFO side is rebuilt after every FPGA programming and fails softly: without
// it the register window and the register port serve.
#pragma once

#include <stdint.h>

#include "register_access/accessors/io_accessor_mapped.h"
#include "register_access/ififo/ifw_target.h"
#include "register_access/ififo/instruction_fifo.h"
#include "register_access/ififo/io_accessor_ififo.h"
#include "register_access/ifw/subsystem_map.h"
#include "register_access/regport/pci_register_accessor.h"

namespace nQX9713K000 {

using tStatus = nQXAPALS100::tStatus;

struct tIoAccessorsParameters {
  uint64_t registerPortOffset = 0x38000;
  uint64_t registerPortSize = 0x8000;
  uint64_t instructionFifoBlockOffset = 0x12000;
  uint32_t fifoRegisterBase = 0x10000;
  uint64_t registerFifoNumber = 0;
  uint64_t mainTargetFifoNumber = 1;
  uint64_t secondaryTargetFifoNumber = 2;
};

// Whoever binds register maps to the hub's register accessor: told each time the register accessor
// changes, before the accessor it replaces is freed, so that it moves its maps to the current one
// (whoever rebuilds or takes down the FIFO side). Called on the thread that changes the hub.
class iRegisterAccessorUser {
public:
  virtual void registerAccessorChanged(qxvyr::kernel::IIoAccessor* current) = 0;

protected:
  ~iRegisterAccessorUser() = default;
};

class IoAccessors {
public:
  static constexpr uint64_t kUpperWindowOffset = 0x40000;
  static constexpr uint64_t kUpperWindowSize = 0x40000;
  static constexpr uint32_t kUpperWindowAddressBits = 18;
  static constexpr uint64_t kRegisterWindowOffset = 0x10000;
  static constexpr uint64_t kRegisterWindowSize = 0x30000;

  // Builds the windows and the register-port accessor; touches no hardware and creates no FIFO.
  IoAccessors(uint64_t physicalBarAddress, volatile void* kernelBarAddress, uint64_t barSize, tStatus& status,
              const tIoAccessorsParameters& parameters);
  virtual ~IoAccessors();
  IoAccessors(const IoAccessors&) = delete;
  IoAccessors& operator=(const IoAccessors&) = delete;

  qxvyr::kernel::IIoAccessor* getBarAccessor() { return &barAccessor_; }
  qxvyr::kernel::IIoAccessor* getUpperWindowAccessor() { return &upperWindowAccessor_; }
  // The same two windows as mapped accessors (the FPGA board object takes them so).
  qxvyr::IoAccessorMappedPci* getMappedBarAccessor() { return &barAccessor_; }
  qxvyr::IoAccessorMappedPci* getMappedUpperWindowAccessor() { return &upperWindowAccessor_; }
  uint64_t getUpperWindowSize() const { return kUpperWindowSize; }
  uint32_t getUpperWindowAddressBits() const { return kUpperWindowAddressBits; }
  // The instruction-FIFO register accessor when FIFO 0 runs, else the register window.
  qxvyr::kernel::IIoAccessor* getRegisterAccessor() { return registerAccessor_; }
  tIoAccessorIFifo* getIFifoRegisterAccessor() const { return fifoRegisterAccessor_; }
  // The one user told of register accessor changes (none by default); it outlives the hub or is
  // taken off before it goes. The hub's destruction tells no one.
  void setRegisterAccessorUser(iRegisterAccessorUser* user) { user_ = user; }

  // Null at once on an error in the status; null with -52020 when the object does not exist.
  qxifw::InstructionTarget* getInstructionTarget(tStatus& status);
  // The secondary target, else the main target.
  qxifw::InstructionTarget* getSecondaryInstructionTarget(tStatus& status);
  // Context 0 of the subsystem map.
  const qxifw::ContextInterface* getRootContext(tStatus& status);

  // Brings up FIFO 0 and its register accessor; on any failure the register window stays the
  // register accessor and nothing is reported.
  void createIFifoRegisterAccessor(tStatus& status);
  // The register port, the subsystem map, and the FIFO targets when the FPGA asks for them.
  void createInstructionTargets(tStatus& status);
  // FIFO 2 and its target, kept only when it reads the whole subsystem directory.
  void createSecondaryInstructionTarget();
  void destroyInstructionTargets();

  // For tests and diagnostics.
  qxififo::InstructionFifo* getInstructionFifo(unsigned index) const { return index < 3 ? fifos_[index] : nullptr; }
  qxifw::SubsystemMap* getSubsystemMap() const { return subsystemMap_; }
  qxregport::PCIRegisterAccessor* getRegisterPortAccessor() { return &registerPortAccessor_; }

private:
  qxififo::InstructionFifo* createFifo(uint64_t number, tStatus& status);
  static void destroy(qxififo::InstructionFifo*& fifo);
  // Makes accessor the register accessor and tells the user when that changes it.
  void setCurrentRegisterAccessor(qxvyr::kernel::IIoAccessor* accessor);

  qxvyr::IoAccessorMappedPci barAccessor_;
  qxvyr::IoAccessorMappedPci upperWindowAccessor_;
  qxvyr::IoAccessorMappedPci registerWindowAccessor_;
  qxregport::PCIRegisterAccessor registerPortAccessor_;
  tIoAccessorIFifo* fifoRegisterAccessor_;
  qxvyr::kernel::IIoAccessor* registerAccessor_;
  qxifw::InstructionTarget* mainTarget_;
  qxififo::ifw::IFifoInstructionTarget* secondaryTarget_;
  qxifw::SubsystemMap* subsystemMap_;
  uint32_t fifoRegisterBase_;
  uint64_t registerFifoNumber_;
  uint64_t mainTargetFifoNumber_;
  uint64_t secondaryTargetFifoNumber_;
  qxififo::InstructionFifoParameters fifoParameters_;
  qxififo::InstructionFifo* fifos_[3];
  volatile uint8_t* kernelBar_;
  iRegisterAccessorUser* user_ = nullptr;
};

} // namespace nQX9713K000
