// A step's way to the instrument FPGA while the device is started: the device's accessor hub with
// its instruction targets built, the root of the subsystem tree, and the device's list-mode read
// resources (the step's own where the device keeps none). Taken down when the step ends.
#pragma once

#include "board/board.h"
#include "device_core/device.h"
#include "platform/memory/memory.h"
#include "register_access/hub/io_accessors.h"
#include "register_access/listmode/read_resources/list_mode_register_read_resources.h"
#include "sim_steps.h"

namespace sim {

// The hub's instruction targets for a step: the device's own while its instrument FPGA is loaded
// (left as they are). Without them the step builds its own, taken down again at the end of the
// scope, only while the device has no instruction-FIFO register accessor either: taking the
// targets down drops that accessor, and the device's maps would lose it behind its back. Then the
// targets' lookup answers -52020 into the status.
class HubTargets {
public:
  explicit HubTargets(nQX9713K000::IoAccessors& hub, nQXAPALS100::tStatus& status) : hub_(hub) {
    nQXAPALS100::tStatus probe;
    if (hub_.getInstructionTarget(probe) != nullptr) return;
    if (hub_.getIFifoRegisterAccessor() != nullptr) {
      declined_ = true;
      hub_.getInstructionTarget(status);
      return;
    }
    hub_.createInstructionTargets(status);
    built_ = true;
  }
  // The device has its FIFO register accessor but no targets (its instrument FPGA stage failed).
  bool declined() const { return declined_; }
  ~HubTargets() {
    if (built_) hub_.destroyInstructionTargets();
  }
  HubTargets(const HubTargets&) = delete;
  HubTargets& operator=(const HubTargets&) = delete;

private:
  nQX9713K000::IoAccessors& hub_;
  bool built_ = false;
  bool declined_ = false;
};

class InstructionStep {
public:
  InstructionStep() = default;
  InstructionStep(const InstructionStep&) = delete;
  InstructionStep& operator=(const InstructionStep&) = delete;
  ~InstructionStep() {
    nQX9713K000::nQXAPAL000::deleteObject(ownReadResources_);
    delete targets_;
  }

  // False, with the reason reported under step, when no device is started or the targets or the
  // read resources cannot be had.
  bool open(Context& context, const char* step) {
    simulated = static_cast<board::Board*>(context.board);
    device = static_cast<nQX9713K000::tDeviceRfVyr*>(context.device);
    hub_ = device != nullptr ? device->getIoAccessors() : nullptr;
    if (simulated == nullptr || hub_ == nullptr) {
      report(step, "no started device with an accessor hub");
      return false;
    }
    nQXAPALS100::tStatus status;
    targets_ = new HubTargets(*hub_, status);
    target = hub_->getInstructionTarget(status);
    root = hub_->getRootContext(status);
    if (status.isNotFatal() && target != nullptr && root != nullptr) {
      readResources = device->getListModeReadResources();
      if (readResources == nullptr)
        readResources = ownReadResources_ =
            nQX9713K000::nQXAPAL000::createObject<ListModeRegisterReadResources>(status, status);
    }
    if (status.isFatal() || target == nullptr || root == nullptr || readResources == nullptr) {
      report(step, "instruction targets: status %s", statusText(status.getCode()).c_str());
      return false;
    }
    return true;
  }

  board::Board* simulated = nullptr;
  nQX9713K000::tDeviceRfVyr* device = nullptr;
  qxifw::InstructionTarget* target = nullptr;
  const qxifw::ContextInterface* root = nullptr;
  ListModeRegisterReadResources* readResources = nullptr;

private:
  nQX9713K000::IoAccessors* hub_ = nullptr;
  ListModeRegisterReadResources* ownReadResources_ = nullptr;
  HubTargets* targets_ = nullptr;
};

} // namespace sim
