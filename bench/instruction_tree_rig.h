// The simulated board with BAR 0 mapped, an instruction-FIFO target on FIFO 1, the subsystem tree
// read through it and the list-mode read resources: what the benchmarks of the resources built on
// the tree run on. Taken down in reverse.
#pragma once

#include <cstdint>
#include <optional>

#include "board/board.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "qxkal/kal.h"
#include "register_access/ififo/ifw_target.h"
#include "register_access/ifw/subsystem_map.h"
#include "register_access/listmode/read_resources/list_mode_register_read_resources.h"

namespace qxbench {

struct InstructionTreeRig {
  InstructionTreeRig() {
    kalsim::reset();
    function = simulated.pci().attach();
    physical = kalsim::pci::barAddress(function, 0);
    size = simulated.pci().bar0Size();
    bar = static_cast<volatile uint8_t*>(nQXKAL230_mapPhysicalToKernel(physical, size, 0));
    fifo.emplace(qxififo::InstructionFifoParameters{0x12000, size}, bar, 1, status);
    target.emplace(*fifo, status);
    tree.emplace(*target, status);
    root = tree->getContext(0, status);
    readResources.emplace(status);
    readResources->setListModeSubsystems(2, 1, status);
  }
  ~InstructionTreeRig() {
    readResources.reset();
    tree.reset();
    target.reset();
    fifo.reset();
    nQXKAL230_unmapPhysicalFromKernel(const_cast<uint8_t*>(bar), 0);
    simulated.pci().detach();
  }

  qxifw::tStatus status;
  board::Board simulated;
  kalsim::pci::Function* function = nullptr;
  uint64_t physical = 0;
  uint64_t size = 0;
  volatile uint8_t* bar = nullptr;
  std::optional<qxififo::InstructionFifo> fifo;
  std::optional<qxififo::ifw::IFifoInstructionTarget> target;
  std::optional<qxifw::SubsystemMap> tree;
  const qxifw::ContextInterface* root = nullptr;
  std::optional<ListModeRegisterReadResources> readResources;
};

} // namespace qxbench
