/*
 * Assembles the host side of the board from a PCI device and two mapped accessors, one for the
 * whole BAR and one for the FPGA window inside it. The constructor wires the parts together:
 * interrupts feed the DMA channels, and these in turn serve the board FIFOs and the peer-to-peer
 * source endpoints. The remaining methods hand out pointers to those parts, which stay valid only
 * as long as the board object lives.
 */
#include "fpga_interface/board/board_soft_vexl.h"

namespace wqtvyr {
namespace {

// The bus address of the FPGA window: it lies in BAR 0's mapping, as far into it as into the BAR.
uint64_t fpgaWindowBusAddress(const nQX9713K000::nQXAPAL000::tPCIDevice& device,
                              qxvyr::IoAccessorMappedLittleEndian* barAccessor,
                              qxvyr::IoAccessorMappedLittleEndian* fpgaWindowAccessor) {
  // The difference is meaningful only while both accessors point into one mapping. With the BAR at
  // bus address 0xF0000000 and the window mapped 0x40000 above its start, the result is
  // 0xF0040000.
  return device.getRecord().memoryBars[0].address +
         static_cast<uint64_t>(fpgaWindowAccessor->getMappedRegion().kernelAddress -
                               barAccessor->getMappedRegion().kernelAddress);
}

} // namespace

// Later members take references to earlier ones, so the declaration order in the class must be
// kept. No step checks the status, so later members are still constructed after a failure and the
// caller must test it afterwards. The sink window is passed both as a bus address and as a BAR
// offset: with the BAR at 0xF0000000 and the default base, 0xF0080000 and 0x80000.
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
      peerDevice_(device.getRecord().bus, device.getRecord().device, device.getRecord().function, status),
      sourceEndpointFactory_(peerDevice_, dmaChannels_, barAccessor->getMappedRegion(),
                             fpgaWindowAccessor->getMappedRegion(),
                             fpgaWindowBusAddress(device, barAccessor, fpgaWindowAccessor),
                             &device.getDMAConfiguration(), interruptManager_, status),
      sinkEndpointFactory_(peerDevice_, barAccessor->getMappedRegion(), fpgaWindowAccessor->getMappedRegion(),
                           fpgaWindowBusAddress(device, barAccessor, fpgaWindowAccessor), interruptManager_,
                           device.getRecord().memoryBars[0].address + windows.sinkWindowBase,
                           windows.sinkWindowBase, status),
      endpointManager_(sourceEndpointFactory_, sinkEndpointFactory_,
                       qxvyr::p2pSlotCount(barAccessor->getMappedRegion()), status),
      configSpaceSaver_(device, status) {}

// The device and both accessors are not owned and must outlive this object, since its members were
// built on them.
BoardSoftVexl::~BoardSoftVexl() {}

qxvyr::kernel::IIoAccessor* BoardSoftVexl::getFpgaWindowAccessor() { return fpgaWindowAccessor_; }

qxvyr::BoardFifoFactoryVexl* BoardSoftVexl::getBoardFifoFactory() { return &boardFifos_; }

qxvyr::P2PEndpointManager* BoardSoftVexl::getP2PEndpointManager() { return &endpointManager_; }

bool BoardSoftVexl::supportsFpgaReset() { return true; }

qxvyr::InterruptManagerVexl* BoardSoftVexl::getInterruptManager() { return &interruptManager_; }

// The member is the variant without flash, so callers get a real object rather than null.
qxvyr::FlashDownloadManager* BoardSoftVexl::getFlashDownloadManager() { return &flashDownloadManager_; }

} // namespace wqtvyr
