// The simulated board with BAR 0 mapped, its upper window, and one endpoint's read-request
// accessor on them: what the map benchmarks that read through an endpoint run on. Built once per
// program and taken down in reverse.
#pragma once

#include <cstdint>
#include <optional>

#include "board/board.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "qxkal/kal.h"
#include "register_access/accessors/io_accessor_mapped.h"
#include "register_access/read_request/io_accessor_read_request.h"
#include "regmaps/RegPortInterfaceRegMap.h"

namespace qxbench {

using tReadRequestAccessor =
    nQX9713K000::tIoAccessorMappedWithReadRequest<nRegPortInterfaceRegMap::tRegPortInterfaceRegMap>;

struct ReadRequestRig {
  // `readRequestInterface`: the BAR offset of the endpoint's read-request interface.
  explicit ReadRequestRig(uint32_t readRequestInterface) {
    kalsim::reset();
    function = simulated.pci().attach();
    physical = kalsim::pci::barAddress(function, 0);
    size = simulated.pci().bar0Size();
    bar = static_cast<volatile uint8_t*>(nQXKAL230_mapPhysicalToKernel(physical, size, 0));
    window.emplace(0x30000, physical + 0x10000, bar + 0x10000, false);
    whole.emplace(size, physical, bar, false);
    readRequest.emplace(&*whole, &*window, readRequestInterface);
  }
  ~ReadRequestRig() {
    readRequest.reset();
    whole.reset();
    window.reset();
    nQXKAL230_unmapPhysicalFromKernel(const_cast<uint8_t*>(bar), 0);
    simulated.pci().detach();
  }
  ReadRequestRig(const ReadRequestRig&) = delete;
  ReadRequestRig& operator=(const ReadRequestRig&) = delete;

  // The read requests the board's FPGA has answered so far.
  uint64_t readRequests() { return simulated.fpga().block().readRequests(); }

  board::Board simulated;
  kalsim::pci::Function* function = nullptr;
  uint64_t physical = 0;
  uint64_t size = 0;
  volatile uint8_t* bar = nullptr;
  std::optional<qxvyr::IoAccessorMappedPci> window;
  std::optional<qxvyr::IoAccessorMappedPci> whole;
  std::optional<tReadRequestAccessor> readRequest;
};

} // namespace qxbench
