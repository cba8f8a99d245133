/*
 * Makes the records refuse to be written out: every serialize here ignores its buffer and size and
 * hands the status to one helper, which sets the unsupported code. The types differ only in the
 * line number they report. FifoDescriptor has no override and answers as a ResourceDescriptor.
 */
#include "fpga_interface/personality/personality_records.h"

#include "fpga_interface/fpga_status_codes.h"
#include "platform/status/status_codes.h"

namespace qxvyr {
namespace {

constexpr const char kRecordsFile[] = "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/shared/FifoInfo";

// The driver reads these records and never writes them.
void refuseToSerialize(nQXAPALS100::tStatus& status, uint64_t line) {
  status.setCode(kStatusUnsupported, nQX9713K000::nQXAPAL000::kComponentName, kRecordsFile, line);
}

} // namespace

void CommonRegisterSet::serialize(uint8_t*, uint32_t, nQXAPALS100::tStatus& status) const {
  refuseToSerialize(status, 21);
}
void Type::serialize(uint8_t*, uint32_t, nQXAPALS100::tStatus& status) const { refuseToSerialize(status, 38); }
void ResourceDescriptor::serialize(uint8_t*, uint32_t, nQXAPALS100::tStatus& status) const {
  refuseToSerialize(status, 55);
}
void FifoInfo::serialize(uint8_t*, uint32_t, nQXAPALS100::tStatus& status) const { refuseToSerialize(status, 72); }

} // namespace qxvyr
