/*
 * Sets up, swaps and frees the objects that reach the board through its BAR. The constructor puts
 * register accesses on the mapped register window, and createIFifoRegisterAccessor moves them to
 * FIFO 0. createInstructionTargets starts with the register port, builds the subsystem map through
 * it, and may then replace it with a target on FIFO 1 and add a second on FIFO 2. Failures to
 * bring up a FIFO or its target stay in local statuses and leave the earlier route in use. The
 * code takes no lock, so calls that change the hub must not overlap.
 */
#include "register_access/hub/io_accessors.h"

#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "register_access/hub/instruction_fifo_path.h"
#include "register_access/regport/register_port.h"

namespace nQX9713K000 {
namespace {

using nQXAPAL000::kComponentName;
constexpr const char kFile[] = "deps/StatusRegisterCheck/includes/IOAccessors/IoAccessors";

volatile uint8_t* offsetBy(volatile void* base, uint64_t offset) { return static_cast<volatile uint8_t*>(base) + offset; }

// Nulls the caller's pointer, so the getters see the object as absent and a second call deletes
// null, which does nothing.
template <typename T>
void destroyObject(T*& object) {
  delete object;
  object = nullptr;
}

} // namespace

// The mapping must reach 0x80000 bytes, since the upper window starts at 0x40000 and is 0x40000
// long. fifoParameters_ takes its size from barAccessor_, so barAccessor_ must stay declared
// before it.
IoAccessors::IoAccessors(uint64_t physicalBarAddress, volatile void* kernelBarAddress, uint64_t barSize, tStatus&,
                         const tIoAccessorsParameters& parameters)
    : barAccessor_(barSize, physicalBarAddress, kernelBarAddress, false),
      upperWindowAccessor_(kUpperWindowSize, physicalBarAddress + kUpperWindowOffset,
                           offsetBy(kernelBarAddress, kUpperWindowOffset), false),
      registerWindowAccessor_(kRegisterWindowSize, physicalBarAddress + kRegisterWindowOffset,
                              offsetBy(kernelBarAddress, kRegisterWindowOffset), false),
      registerPortAccessor_(offsetBy(kernelBarAddress, parameters.registerPortOffset),
                            static_cast<uint32_t>(parameters.registerPortSize)),
      fifoRegisterAccessor_(nullptr), registerAccessor_(&registerWindowAccessor_), mainTarget_(nullptr),
      secondaryTarget_(nullptr), subsystemMap_(nullptr), fifoRegisterBase_(parameters.fifoRegisterBase),
      registerFifoNumber_(parameters.registerFifoNumber), mainTargetFifoNumber_(parameters.mainTargetFifoNumber),
      secondaryTargetFifoNumber_(parameters.secondaryTargetFifoNumber),
      fifoParameters_{parameters.instructionFifoBlockOffset, barAccessor_.getSize()}, fifos_{nullptr, nullptr, nullptr},
      kernelBar_(static_cast<volatile uint8_t*>(kernelBarAddress)) {}

IoAccessors::~IoAccessors() {
  destroy(fifos_[2]);
  destroy(fifos_[1]);
  destroy(fifos_[0]);
  destroyObject(subsystemMap_);
  destroyObject(secondaryTarget_);
  destroyObject(mainTarget_);
  destroyObject(fifoRegisterAccessor_);
}

void IoAccessors::destroy(qxififo::InstructionFifo*& fifo) { destroyObject(fifo); }

void IoAccessors::setCurrentRegisterAccessor(qxvyr::kernel::IIoAccessor* accessor) {
  if (accessor == registerAccessor_) return;
  // Stored before the call, so a user that asks getRegisterAccessor from inside the callback gets
  // the new one.
  registerAccessor_ = accessor;
  if (user_ != nullptr) user_->registerAccessorChanged(accessor);
}

qxififo::InstructionFifo* IoAccessors::createFifo(uint64_t number, tStatus& status) {
  // The constructor reports failure through the status, so a FIFO can come back non-null with an
  // error and must then be destroyed.
  return new (status, true) qxififo::InstructionFifo(fifoParameters_, kernelBar_, number, status);
}

qxifw::InstructionTarget* IoAccessors::getInstructionTarget(tStatus& status) {
  if (status.isFatal()) return nullptr;
  if (mainTarget_ == nullptr) status.setCode(nQXAPAL000::kStatusNotPresent, kComponentName, kFile, __LINE__);
  return mainTarget_;
}

qxifw::InstructionTarget* IoAccessors::getSecondaryInstructionTarget(tStatus& status) {
  if (status.isFatal()) return nullptr;
  if (secondaryTarget_ != nullptr) return secondaryTarget_;
  if (mainTarget_ == nullptr) status.setCode(nQXAPAL000::kStatusNotPresent, kComponentName, kFile, __LINE__);
  return mainTarget_;
}

const qxifw::ContextInterface* IoAccessors::getRootContext(tStatus& status) {
  if (status.isFatal()) return nullptr;
  if (subsystemMap_ == nullptr) {
    status.setCode(nQXAPAL000::kStatusNotPresent, kComponentName, kFile, __LINE__);
    return nullptr;
  }
  return subsystemMap_->getContext(0, status);
}

void IoAccessors::createIFifoRegisterAccessor(tStatus& status) {
  // An error on entry changes nothing: an accessor already running on FIFO 0 stays in use.
  if (status.isFatal()) return;
  // The user leaves the FIFO register accessor before FIFO 0 and then the accessor go.
  setCurrentRegisterAccessor(&registerWindowAccessor_);
  destroy(fifos_[0]);
  tStatus local;
  fifos_[0] = createFifo(registerFifoNumber_, local);
  if (local.isNotFatal()) {
    tIoAccessorIFifo* const accessor = new (local, true) tIoAccessorIFifo(fifos_[0], fifoRegisterBase_);
    if (accessor != nullptr) {
      delete fifoRegisterAccessor_;
      fifoRegisterAccessor_ = accessor;
    }
  }
  if (local.isNotFatal()) {
    setCurrentRegisterAccessor(fifoRegisterAccessor_);
    return;
  }
  // This may still be the previous accessor, built on the FIFO destroyed above, so it has to go as
  // well.
  destroyObject(fifoRegisterAccessor_);
  destroy(fifos_[0]);
}

void IoAccessors::createInstructionTargets(tStatus& status) {
  if (status.isFatal()) return;

  qxregport::RegisterPort* const port = new (status, true) qxregport::RegisterPort(&registerPortAccessor_, status);
  // The old target is given up only once the new port stands; on failure mainTarget_ stays as it
  // was.
  if (status.isNotFatal()) {
    delete mainTarget_;
    mainTarget_ = port;
  } else {
    delete port;
  }

  if (mainTarget_ != nullptr && status.isNotFatal()) {
    // The map belongs to the target just replaced. If the rebuild fails, the pointer stays null
    // and getRootContext reports kStatusNotPresent.
    destroyObject(subsystemMap_);
    qxifw::SubsystemMap* const map = new (status, true) qxifw::SubsystemMap(*mainTarget_, status);
    if (status.isNotFatal()) {
      subsystemMap_ = map;
    } else {
      delete map;
    }
  }
  if (status.isFatal()) return;

  tStatus local;
  const qxifw::PathElement* const stored = getInstructionFifoPathElements();
  const qxifw::PathElement path[2] = {stored[1], stored[0]};
  const qxifw::ContextInterface* const element = qxifw::followPath(getRootContext(local), path, 2, local);
  // Takes the top 16 bits of the packed info: a 2 there rules out the FIFO target below, while 0
  // or 1 lets it go ahead. A null element counts as 0.
  const uint64_t oldestCompatible = element != nullptr ? element->getInfo(local).pack() >> 48 : 0;

  // Two FIFOs cannot share a number, and this error goes to the caller's status. The port and the
  // map built above remain.
  if (registerFifoNumber_ == mainTargetFifoNumber_) {
    status.setCode(nQXAPAL000::kStatusMalformed, kComponentName, kFile, __LINE__);
    return;
  }
  // If the subsystem element cannot be read, the register port stays the main target and the
  // caller sees no error.
  if (local.isFatal()) return;

  destroy(fifos_[1]);
  fifos_[1] = createFifo(mainTargetFifoNumber_, local);
  if (oldestCompatible > 1 || fifos_[1] == nullptr) return;

  qxififo::ifw::IFifoInstructionTarget* const target =
      new (local, true) qxififo::ifw::IFifoInstructionTarget(*fifos_[1], local);
  if (local.isNotFatal()) {
    qxifw::InstructionTarget* const previous = mainTarget_;
    mainTarget_ = target;
    status.merge(local);
    createSecondaryInstructionTarget();
    delete previous;
  } else {
    // mainTarget_ still points to the register port, which goes on serving. FIFO 2 is tried all
    // the same, since it does not depend on FIFO 1.
    destroy(fifos_[1]);
    createSecondaryInstructionTarget();
    delete target;
  }
}

void IoAccessors::createSecondaryInstructionTarget() {
  destroyObject(secondaryTarget_);
  destroy(fifos_[2]);
  // A number shared with another FIFO leaves the hub without a secondary target, and
  // getSecondaryInstructionTarget then gives the main one.
  if (secondaryTargetFifoNumber_ == registerFifoNumber_ || secondaryTargetFifoNumber_ == mainTargetFifoNumber_) return;
  tStatus local;
  fifos_[2] = createFifo(secondaryTargetFifoNumber_, local);
  if (local.isFatal()) {
    destroy(fifos_[2]);
    return;
  }
  qxififo::ifw::IFifoInstructionTarget* target =
      new (local, true) qxififo::ifw::IFifoInstructionTarget(*fifos_[2], local);
  if (local.isFatal()) {
    delete target;
    return;
  }
  {
    // The target must read the whole subsystem directory.
    const qxifw::SubsystemMap validation(*target, local);
  }
  // The map was built for its effect on local, and its block has ended, so it is gone before the
  // target it read from is deleted.
  if (local.isFatal()) {
    destroy(fifos_[2]);
    delete target;
    return;
  }
  secondaryTarget_ = target;
}

// Frees each target before the FIFO it points to, and moves the user to the register window before
// the FIFO accessor goes. Until createInstructionTargets runs again, getInstructionTarget reports
// kStatusNotPresent.
void IoAccessors::destroyInstructionTargets() {
  destroyObject(subsystemMap_);
  destroyObject(mainTarget_);
  destroy(fifos_[1]);
  destroyObject(secondaryTarget_);
  destroy(fifos_[2]);
  setCurrentRegisterAccessor(&registerWindowAccessor_);
  destroyObject(fifoRegisterAccessor_);
  destroy(fifos_[0]);
}

} // namespace nQX9713K000
