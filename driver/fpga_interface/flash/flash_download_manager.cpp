/*
 * Refuses each flash request with one unsupported status and does no flash access. The five
 * methods share a helper and ignore their other arguments, so a null bitstream gets the same
 * answer as a valid one.
 */
#include "fpga_interface/flash/flash_download_manager.h"

#include "fpga_interface/fpga_status_codes.h"

namespace qxvyr {
namespace {

constexpr const char kFile[] =
    "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/flash/FlashDownloadManagerNoFlash";

// __LINE__ expands where it is written, so each method passes its own; the recorded line tells
// which request was refused.
void refuse(nQXAPALS100::tStatus& status, uint64_t line) {
  status.setCode(kStatusUnsupported, nQX9713K000::nQXAPAL000::kComponentName, kFile, line);
}

} // namespace

void FlashDownloadManagerNoFlash::downloadToFlash(const uint8_t*, uint32_t, nQXAPALS100::tStatus& status) {
  refuse(status, __LINE__);
}

void FlashDownloadManagerNoFlash::setFlashAutoloadMode(uint32_t, nQXAPALS100::tStatus& status) {
  refuse(status, __LINE__);
}

uint32_t FlashDownloadManagerNoFlash::getFlashAutoloadMode(nQXAPALS100::tStatus& status) {
  refuse(status, __LINE__);
  return 0xFFFFFFFFu;
}

void FlashDownloadManagerNoFlash::clearFlash(nQXAPALS100::tStatus& status) { refuse(status, __LINE__); }

void FlashDownloadManagerNoFlash::clearFirstSector(nQXAPALS100::tStatus& status) { refuse(status, __LINE__); }

} // namespace qxvyr
