#include "fpga_interface/board/board_soft_vexl.h"

namespace wqtvyr {

BoardSoftVexl::BoardSoftVexl(nQX9713K000::nQXAPAL000::tPCIDevice& device,
                             qxvyr::IoAccessorMappedLittleEndian* barAccessor,
                             qxvyr::IoAccessorMappedLittleEndian* fpgaWindowAccessor, const BoardWindows& windows,
                             nQXAPALS100::tStatus& status)
    : device_(device), barAccessor_(barAccessor), fpgaWindowAccessor_(fpgaWindowAccessor),
      configuration_(barAccessor, windows.fpgaWindowSize, windows.fpgaWindowAddressBits, windows.sinkWindowBase,
                     windows.sinkWindowAddressBits, windows.register184Value, false, windows.readyTimeoutMs, status),
      connector_(device, status), isrLock_(connector_.getIsrLock()), provider_(connector_),
      interruptManager_(provider_, device, false, *barAccessor, status),
      dmaChannels_(barAccessor->getMappedRegion(), interruptManager_, status),
      boardFifos_(&device.getDMAConfiguration(), barAccessor->getMappedRegion(), fpgaWindowAccessor->getMappedRegion(),
                  dmaChannels_),
      configSpaceSaver_(device, status) {}

BoardSoftVexl::~BoardSoftVexl() {}

qxvyr::kernel::IIoAccessor* BoardSoftVexl::getFpgaWindowAccessor() { return fpgaWindowAccessor_; }

qxvyr::BoardFifoFactoryVexl* BoardSoftVexl::getBoardFifoFactory() { return &boardFifos_; }

qxvyr::P2PEndpointManager* BoardSoftVexl::getP2PEndpointManager() { return endpointManager_; }

bool BoardSoftVexl::supportsFpgaReset() { return true; }

qxvyr::InterruptManagerVexl* BoardSoftVexl::getInterruptManager() { return &interruptManager_; }

qxvyr::FlashDownloadManager* BoardSoftVexl::getFlashDownloadManager() { return &flashDownloadManager_; }

} // namespace wqtvyr
