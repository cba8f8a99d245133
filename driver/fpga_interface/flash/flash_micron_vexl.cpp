/*
 * Detects the NOR device behind the paged window, keeps the one controller that matches it, and
 * forwards partition reads and writes to that controller after a range check. Detection runs from
 * the constructor; unless it succeeds controller_ stays null, and reads, writes and geometry
 * requests are refused. A write is checked, then erased, then programmed.
 */
#include "fpga_interface/flash/flash_micron_vexl.h"

#include "fpga_interface/flash/flash_status.h"
#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"

namespace qxvyr {

Flash::~Flash() {}

} // namespace qxvyr

namespace wqtk {

iPartitionFlash::~iPartitionFlash() {}

} // namespace wqtk

namespace cbak {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::kDefaultMemory;
using nQXAPALS100::tStatus;

constexpr uint16_t kCfiQuery = 0x98;
constexpr uint16_t kReadArray = 0xFF;
// CFI offsets count 16-bit words while the accessor takes byte addresses: 0x27 is 39, times 2
// gives 78.
constexpr uint32_t kCfiSizeCodeAddress = 78; // CFI offset 0x27
constexpr uint32_t kErasedValue = 0xFF;

constexpr uint64_t kUnknownDeviceLine = 142;
constexpr uint64_t kBadRangeLine = 188;
constexpr uint64_t kNoControllerLine = 181;

volatile void* kernelPointer(uint64_t address) { return reinterpret_cast<volatile void*>(address); }

} // namespace

// Members are initialised in declaration order: the window accessor comes before the paged one
// that points at it, and controller_ is null before detection because install deletes what it
// finds there.
tFlashMicronVexlRfVyr::tFlashMicronVexlRfVyr(uint64_t barPhysicalAddress, uint64_t barKernelAddress,
                                             qxvyr::kernel::IIoAccessor* barAccessor, tStatus& status)
    : barAccessor_(barAccessor),
      windowAccessor_(kWindowSize, barPhysicalAddress + kWindowOffset, kernelPointer(barKernelAddress + kWindowOffset),
                      false),
      pagedAccessor_(&windowAccessor_, barAccessor, kWindowSize, kPageRegister, kPageMask, status),
      controller_(nullptr),
      defaultWindow_(true) {
  detectController(status);
}

// The body runs before the members are destroyed, so the controller goes while the paged accessor
// it uses still exists.
tFlashMicronVexlRfVyr::~tFlashMicronVexlRfVyr() { delete controller_; }

qxvyr::FlashController* tFlashMicronVexlRfVyr::getController() { return controller_; }

// Takes ownership. Without the equality test, installing the current controller again would delete
// it and keep a dangling pointer.
void tFlashMicronVexlRfVyr::install(qxvyr::FlashController* controller) {
  if (controller == controller_) return;
  delete controller_;
  controller_ = controller;
}

// A 1 Gbit controller brings the device into asynchronous read mode with a clean status; the CFI
// size code then picks the controller that stays.
void tFlashMicronVexlRfVyr::detectController(tStatus& status) {
  tFlashController_MT28GU0Family* probe =
      new (status, kDefaultMemory) tFlashController_MT28GU0Family(&pagedAccessor_, kMT28GU0Geometry1Gbit, status);
  if (status.isFatal()) {
    delete probe;
    return;
  }
  // From here reads return CFI data instead of the array, until Read Array is written below.
  pagedAccessor_.write16(0, kCfiQuery, status);
  const uint16_t code = pagedAccessor_.read16(kCfiSizeCodeAddress, status);
  pagedAccessor_.write16(0, kReadArray, status);
  if (status.isFatal()) {
    delete probe;
    return;
  }
  qxvyr::FlashController* chosen = nullptr;
  switch (code) {
  case kCfi1Gbit:
    // The probe already has the 1 Gbit geometry, so it becomes the controller; returning here
    // skips the delete below.
    install(probe);
    return;
  case kCfi2Gbit:
    chosen = new (status, kDefaultMemory) tFlashController_MT28GU0Family(&pagedAccessor_, kMT28GU0Geometry2Gbit, status);
    break;
  case kCfi512Mbit:
    chosen = new (status, kDefaultMemory) qxvyr::FlashController_PC28F512G18xx(&pagedAccessor_, status);
    break;
  default:
    status.setCode(nQX9713K000::nQXAPAL000::kStatusResourceNotFound, kComponentName, qxvyr::flash::kBoardFlashFile,
                   kUnknownDeviceLine);
    break;
  }
  // Reached for each code but 27. With an unknown code chosen is still null, and deleting null
  // does nothing.
  delete probe;
  if (status.isFatal()) {
    delete chosen;
    return;
  }
  install(chosen);
}

// The range must lie wholly inside the device: offsets and counts come from the flash itself.
bool tFlashMicronVexlRfVyr::admit(const void* buffer, uint32_t offset, uint32_t count, tStatus& status) {
  if (status.isFatal()) return false;
  if (controller_ == nullptr) {
    status.setCode(nQX9713K000::nQXAPAL000::kStatusNotInitialized, kComponentName, qxvyr::flash::kBoardFlashFile,
                   kNoControllerLine);
    return false;
  }
  // The sum can wrap in 32 bits. Offset 0x1000 with count 0xFFFFF000 gives end 0, which end <=
  // offset catches, as it does a zero count. A range ending exactly at the device size passes.
  const uint32_t end = offset + count;
  if (buffer == nullptr || offset >= controller_->getSize() || end <= offset || end > controller_->getSize()) {
    status.setCode(nQX9713K000::nQXAPAL000::kStatusInvalidParameter, kComponentName, qxvyr::flash::kBoardFlashFile,
                   kBadRangeLine);
    return false;
  }
  return true;
}

void tFlashMicronVexlRfVyr::read(uint8_t* destination, uint32_t offset, uint32_t count, tStatus& status) {
  if (!admit(destination, offset, count, status)) return;
  controller_->read(offset, count, destination, status);
}

// Blocks are erased whole: a 1 KiB write at 0x50000 clears 0x40000 to 0x7FFFF. A caller that needs
// the neighbouring data must read it beforehand and include it in the write.
void tFlashMicronVexlRfVyr::write(const uint8_t* source, uint32_t offset, uint32_t count, tStatus& status) {
  if (!admit(source, offset, count, status)) return;
  // The erase destroys the rest of its blocks: it runs only for a write the controller will take.
  if (!controller_->checkWrite(offset, count, status)) return;
  controller_->erase(offset, count, status);
  controller_->write(offset, count, source, status);
}

void tFlashMicronVexlRfVyr::getGeometry(wqtk::FlashGeometry& geometry, tStatus& status) {
  if (status.isFatal()) return;
  if (controller_ == nullptr) {
    status.setCode(nQX9713K000::nQXAPAL000::kStatusNotInitialized, kComponentName, qxvyr::flash::kBoardFlashFile,
                   kNoControllerLine);
    return;
  }
  // For a 64 MiB device with 0x40000-byte blocks the primary table is at 0x3FC0000, the secondary
  // at 0x3F80000, data ends at 0x3F7FFFF and a table holds at most 0x3FFFC bytes. Block 0 gives
  // the size for all blocks.
  const uint32_t size = controller_->getSize();
  const uint32_t blockSize = controller_->getBlockSize(0, status);
  geometry.size = size;
  geometry.blockSize = blockSize;
  geometry.primaryTableOffset = size - blockSize;
  geometry.secondaryTableOffset = size - 2 * blockSize;
  geometry.lastDataByte = size - 2 * blockSize - 1;
  geometry.maximumTableLength = blockSize - 4;
  geometry.alignment = controller_->getAlignment();
  geometry.erasedValue = kErasedValue;
}

void tFlashMicronVexlRfVyr::resetPageWindow(tStatus& status) { pagedAccessor_.resetPage(status); }

void tFlashMicronVexlRfVyr::reinitializeWindow(tStatus& status) {
  // Written through the BAR accessor because the register, at 0xC0, lies outside the flash window.
  if (defaultWindow_) barAccessor_->write32(kWindowConfigurationRegister, kWindowConfiguration, status);
  pagedAccessor_.resetPage(status);
}

} // namespace cbak
