// The board flash object: the bridge's 32 KiB flash window (BAR 0x8000-0xFFFF) and its page
// register (0xE0) turned into one linear flash through a paged accessor, the controller of the
// detected device, and the small storage interface the partition table works on.
//
// No locks: the partition operations run under the device's ioctl mutex and the device core's own
// flash work runs during start and reprogramming.
#pragma once

#include <stdint.h>

#include "fpga_interface/flash/flash_controller.h"
#include "fpga_interface/flash/io_accessor_page_mode.h"
#include "fpga_interface/ioaccessor/io_accessor_mapped.h"
#include "platform/status/status.h"

namespace qxvyr {

// A flash front end: whatever holds a flash controller.
class Flash {
public:
  virtual ~Flash();
  // Null until a device was detected.
  virtual FlashController* getController() = 0;
};

} // namespace qxvyr

namespace wqtk {

// The flash as the partition table sees it.
struct FlashGeometry {
  uint32_t size;
  uint32_t blockSize;
  uint32_t primaryTableOffset;   // the last block
  uint32_t secondaryTableOffset; // the block before it
  uint32_t lastDataByte;         // partition data lies in [0, lastDataByte]
  uint32_t maximumTableLength;   // one block less the CRC
  uint32_t alignment;
  uint32_t erasedValue;
};

class iPartitionFlash {
public:
  virtual ~iPartitionFlash();
  virtual void read(uint8_t* destination, uint32_t offset, uint32_t count, nQXAPALS100::tStatus& status) = 0;
  // Erases every block the range touches first: the rest of those blocks is lost. A range the
  // device would not program (for the MT28GU family, an offset that is not a multiple of 1024) is
  // refused before anything is erased.
  virtual void write(const uint8_t* source, uint32_t offset, uint32_t count, nQXAPALS100::tStatus& status) = 0;
  virtual void getGeometry(FlashGeometry& geometry, nQXAPALS100::tStatus& status) = 0;
};

} // namespace wqtk

namespace cbak {

class tFlashMicronVexlRfVyr : public qxvyr::Flash, public wqtk::iPartitionFlash {
public:
  // Bridge registers (BAR offsets) and what the window configuration register holds: the window at
  // BAR 0x8000, enabled, 2^15 bytes.
  static constexpr uint32_t kWindowConfigurationRegister = 0xC0;
  static constexpr uint32_t kPageRegister = 0xE0;
  static constexpr uint32_t kWindowConfiguration = 0x808F;
  static constexpr uint32_t kWindowOffset = 0x8000;
  static constexpr uint32_t kWindowSize = 0x8000;
  static constexpr uint32_t kPageMask = 0xFFFFFF00u;
  // CFI size codes: 2^n bytes.
  static constexpr uint16_t kCfi512Mbit = 26, kCfi1Gbit = 27, kCfi2Gbit = 28;

  // Builds the window and paged accessors and detects the device. On failure (no memory, a CFI
  // size code other than 26, 27 or 28, a device fault) the status holds the code and the caller
  // discards the object. barAccessor is not owned.
  tFlashMicronVexlRfVyr(uint64_t barPhysicalAddress, uint64_t barKernelAddress,
                        qxvyr::kernel::IIoAccessor* barAccessor, nQXAPALS100::tStatus& status);
  ~tFlashMicronVexlRfVyr() override;
  tFlashMicronVexlRfVyr(const tFlashMicronVexlRfVyr&) = delete;
  tFlashMicronVexlRfVyr& operator=(const tFlashMicronVexlRfVyr&) = delete;

  qxvyr::FlashController* getController() override;

  // A null buffer, a zero count, or a range that wraps or does not lie wholly inside the device sets
  // -52005 and does nothing (the controller refuses odd ranges with the same code).
  void read(uint8_t* destination, uint32_t offset, uint32_t count, nQXAPALS100::tStatus& status) override;
  void write(const uint8_t* source, uint32_t offset, uint32_t count, nQXAPALS100::tStatus& status) override;
  void getGeometry(wqtk::FlashGeometry& geometry, nQXAPALS100::tStatus& status) override;

  // After an FPGA reprogramming: the window configuration back (reinitializeWindow), then the page
  // register and the cached page to 0.
  void resetPageWindow(nQXAPALS100::tStatus& status);
  void reinitializeWindow(nQXAPALS100::tStatus& status);

  qxvyr::IoAccessorPageMode& getPagedAccessor() { return pagedAccessor_; }

private:
  void detectController(nQXAPALS100::tStatus& status);
  void install(qxvyr::FlashController* controller);
  bool admit(const void* buffer, uint32_t offset, uint32_t count, nQXAPALS100::tStatus& status);

  qxvyr::kernel::IIoAccessor* barAccessor_;
  qxvyr::IoAccessorMappedPci windowAccessor_;
  qxvyr::IoAccessorPageMode pagedAccessor_;
  qxvyr::FlashController* controller_;
  bool defaultWindow_;
};

} // namespace cbak
