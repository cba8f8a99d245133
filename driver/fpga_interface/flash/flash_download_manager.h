// The flash download manager: what the FPGA object does with the session's flash requests
// (download to flash, autoload mode, clearing). This board manages its flash through the partition
// table, so its board object carries the manager that refuses every request.
#pragma once

#include <stdint.h>

#include "platform/status/status.h"

namespace qxvyr {

class FlashDownloadManager {
public:
  virtual ~FlashDownloadManager() {}
  virtual void downloadToFlash(const uint8_t* bitstream, uint32_t byteCount, nQXAPALS100::tStatus& status) = 0;
  virtual void setFlashAutoloadMode(uint32_t mode, nQXAPALS100::tStatus& status) = 0;
  virtual uint32_t getFlashAutoloadMode(nQXAPALS100::tStatus& status) = 0;
  virtual void clearFlash(nQXAPALS100::tStatus& status) = 0;
  virtual void clearFirstSector(nQXAPALS100::tStatus& status) = 0;
};

// Every operation sets -63193 (an error already in the status stays) and touches nothing else.
class FlashDownloadManagerNoFlash : public FlashDownloadManager {
public:
  void downloadToFlash(const uint8_t* bitstream, uint32_t byteCount, nQXAPALS100::tStatus& status) override;
  void setFlashAutoloadMode(uint32_t mode, nQXAPALS100::tStatus& status) override;
  // 0xFFFFFFFF.
  uint32_t getFlashAutoloadMode(nQXAPALS100::tStatus& status) override;
  void clearFlash(nQXAPALS100::tStatus& status) override;
  void clearFirstSector(nQXAPALS100::tStatus& status) override;
};

} // namespace qxvyr
