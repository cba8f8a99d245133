// The model of what the harness knows beyond the device's state, as its own requests and
// transitions left it (Model): the costly work and the failure armed for this input, the quiesce,
// the personality whose table the FPGA object holds with its peer-to-peer FIFOs and interrupt
// block, the interrupt bits raised; the image and register set a request may replace, and what the
// harness's own configure or download left. Uses the requests (requests.h) and the rig below them.
#pragma once

#include "requests.h"

namespace qxdevfuzz {

// What the harness knows of the device beyond its state.
struct Model {
  bool unchecked = false;      // an injected failure fired: answers are not checked until the end
  bool topographyGone = false; // a recovery or a power-up since the last reset, start or programming
  // A reset of the running device sent while a request of the input ran on another thread (one there
  // may replace the FPGA object as the harness reads it): whether it left an FPGA object is judged
  // once every such thread ended, unless a transition came first (a stop takes the object).
  bool resetLeftFpgaDue = false;
  uint64_t armedAllocation = 0; // the allocation of the next transition that fails, 0 for none
  bool armedPageList = false;   // the one that fails is a page list's
  int costly = 0;
  bool paused = false;         // quiesced with mode 2 or 3 from running, not stopped or powered down since
  bool personality = false;    // a personality configure or a download was sent
  bool injected = false;       // an injected allocation failure fired inside a transition: what the
                               // device holds is not checked until the end
  // The personality whose table the FPGA object holds, as the harness's own requests and
  // transitions left it: unknown at the input's start and once a request the harness cannot
  // follow (on another thread) may have replaced it.
  bool imageKnown = false;
  bool learnt = false;                             // ... as the FPGA object showed it, not followed
  bool tableHeld = false;                          // a personality's endpoints made (its peer FIFOs below)
  std::vector<std::pair<uint32_t, uint8_t>> peers; // FIFO number, kind (2 sink, 3 source)
  uint32_t irqBase = kNoIrqBase;                   // of the last personality configured
  uint32_t raised = 0;                             // the interrupt bits raised during the input
  // The personalities each session of the input holds (client * 3 + interface) as the harness's
  // thread followed its configures and releases: known while every step so far sent its request
  // on that thread (or parked a wait) with no action, and no reset replaced the FPGA object.
  uint32_t held[kInputFiles] = {};
  bool heldFollowed = true;
  // The register set (control, reset, interrupt block, host memory buffer) of the personality the
  // harness's own configure opened last, on that FPGA object with that many open: known until a
  // transition, a reset, or a configure elsewhere that opened (more open than then).
  uint32_t openSet[4] = {};
  const void* openSetFpga = nullptr;
  uint32_t openSetCount = 0;
  bool openSetKnown = false;
};
// What replaces the image or the FPGA object moves.
struct Image {
  const void* fpga;
  uint32_t reloads, generation;
  bool operator==(const Image&) const = default;
};
// The register set the FPGA object uses (control, reset, interrupt block, host memory buffer).
struct Registers {
  uint32_t control, reset, irq, hmb;
  bool operator==(const Registers&) const = default;
};

class Knowledge : public Requests {
protected:
  // A costly action may run: under the input's cap and the run's budget.
  bool mayCost(Model& model);
  Image image() const {
    return {device->getFpga(), board->reload().reloads(), device->getGeneration()};
  }
  // The harness no longer knows the personality the FPGA object holds.
  void forgetImage(Model& model) {
    model.imageKnown = model.learnt = false;
    model.irqBase = kNoIrqBase;
  }
  // An image or FPGA object replaced by what the harness's thread did: no personality's table.
  void imageReplaced(Model& model) {
    model.imageKnown = true;
    model.learnt = false;
    model.tableHeld = false;
    model.peers.clear();
    model.irqBase = kNoIrqBase;
  }
  Registers registers() const {
    wqtvyr::AtomicVyrResources* fpga = device->getFpga();
    if (fpga == nullptr) return {};
    return {fpga->getFpga().getControlRegister(), fpga->getFpga().getResetRegister(), fpga->getIrqHandler().getBase(),
            fpga->getFpga().getHmbRegister()};
  }
  // The reloads the board had begun when the harness's own configure was sent (judges.h,
  // checkRegisterSet).
  uint32_t reloadsStartedBefore = 0;
  // What the harness's own configure or download left.
  void followImage(const Pending& p, const Answer& answer, uint32_t openBefore, const Image& before, Model& model);
};

} // namespace qxdevfuzz
