/*
 * Answers accesses of unsupported widths, and block transfers, without touching the bus. Each
 * override ignores its offset and data and hands its own line to refuse, which reports it with the
 * source path given at construction, so the status identifies the refused operation. Callers must
 * check the status, since a returned 0 could also be a genuine register value.
 */
#include "register_access/accessors/io_accessor_32.h"

#include "platform/status/status_codes.h"

namespace nQX9713K000 {

using nQXAPALS100::tStatus;

void tIoAccessor32Only::refuse(tStatus& status, uint64_t line) const {
  status.setCode(nQXAPAL000::kStatusNotSupported, nQXAPAL000::kComponentName, file_, line);
}

uint64_t tIoAccessor32Only::read64(uint32_t, tStatus& status) {
  refuse(status, __LINE__);
  return 0;
}

uint16_t tIoAccessor32Only::read16(uint32_t, tStatus& status) {
  refuse(status, __LINE__);
  return 0;
}

uint8_t tIoAccessor32Only::read8(uint32_t, tStatus& status) {
  refuse(status, __LINE__);
  return 0;
}

void tIoAccessor32Only::write64(uint32_t, uint64_t, tStatus& status) { refuse(status, __LINE__); }
void tIoAccessor32Only::write16(uint32_t, uint16_t, tStatus& status) { refuse(status, __LINE__); }
void tIoAccessor32Only::write8(uint32_t, uint8_t, tStatus& status) { refuse(status, __LINE__); }

void tIoAccessor32Only::writeBlock(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t, tStatus& status) {
  refuse(status, __LINE__);
}

// The buffer is not written, so after a refusal it still holds whatever the caller left there.
void tIoAccessor32Only::readBlock(uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t, tStatus& status) {
  refuse(status, __LINE__);
}

} // namespace nQX9713K000
