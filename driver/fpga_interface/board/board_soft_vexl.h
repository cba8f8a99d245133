// The board base: what the FPGA session, the FPGA object and the personality checks reach of the
// board object through its virtual operations. The board object that programs the FPGA derives
// from it and gives it its members.
#pragma once

#include "platform/dma/page_list.h"
#include "platform/status/status.h"

namespace qxvyr {
class BoardFifoFactoryVexl;
class FlashDownloadManager;
class InterruptManagerVexl;
class P2PEndpointManager;
namespace kernel {
class IIoAccessor;
}
} // namespace qxvyr

namespace wqtvyr {

class BoardSoftVexl {
public:
  virtual ~BoardSoftVexl() {}
  // The accessor of the FPGA register window.
  virtual qxvyr::kernel::IIoAccessor* getFpgaWindowAccessor() = 0;
  virtual qxvyr::BoardFifoFactoryVexl* getBoardFifoFactory() = 0;
  virtual qxvyr::P2PEndpointManager* getP2PEndpointManager() = 0;
  // Whether the FPGA can be reset and reloaded, so that a running personality may be checked.
  virtual bool supportsFpgaReset() = 0;
  // Loads and starts a new FPGA image from pages and brings the device back.
  virtual void programFpga(const nQX9713K000::nQXAPAL000::tPageList& bitstream, nQXAPALS100::tStatus& status) = 0;
  virtual qxvyr::InterruptManagerVexl* getInterruptManager() = 0;
  virtual qxvyr::FlashDownloadManager* getFlashDownloadManager() = 0;
};

} // namespace wqtvyr
