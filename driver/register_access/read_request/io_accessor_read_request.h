// A bus accessor over one FPGA endpoint whose 32-bit reads use the endpoint's read-request
// interface: the address goes into the read-data control register, the endpoint's request FIFO
// drains, the data is marked valid and read. 32-bit writes go straight to the device's register
// accessor; every other access is refused.
#pragma once

#include <stdint.h>

#include "platform/status/status_codes.h"
#include "platform/time/timeout.h"
#include "register_access/accessors/io_accessor_32.h"

namespace nQX9713K000 {

namespace read_request {
inline constexpr const char kFile[] =
    "deps/StatusRegisterCheck/includes/IoAccessorMappedWithReadRequest/tIoAccessorMappedWithReadRequest";
// The endpoint reports the condition that its diagnostic register shows with the low byte 0xE0.
inline constexpr int64_t kStatusEndpointUnreachable = -1074100459;
inline constexpr uint32_t kDiagnosticOffset = 0xA10;
inline constexpr uint32_t kDiagnosticUnreachable = 0xE0;
inline constexpr uint32_t kWaitMs = 1000;
inline constexpr uint32_t kDataValidBit = 28;

using tPreciseSpin = nQXAPAL000::tTimeout<nQXAPAL000::tTimeWasterSpin, nQXAPAL000::tTimebasePrecise>;

// Spins for some microseconds on the monotonic counter.
inline void spinMicroseconds(uint64_t microseconds) {
  tPreciseSpin(microseconds, nQXAPAL200_kTimeUnitMicroseconds, true).waitForTimeout();
}
} // namespace read_request

template <class tRegPortMap>
class tIoAccessorMappedWithReadRequest : public tIoAccessor32Only {
public:
  // diagnostic: the accessor of the whole BAR. forward: the device's register accessor, which the
  // interface map and the writes use. interfaceBase: the bus address of the endpoint's read-request
  // interface (endpoint base + 0x3FC0).
  tIoAccessorMappedWithReadRequest(qxvyr::kernel::IIoAccessor* diagnostic, qxvyr::kernel::IIoAccessor* forward,
                                   uint32_t interfaceBase)
      : tIoAccessor32Only(read_request::kFile), diagnostic_(diagnostic), forward_(forward),
        interface_(forward, interfaceBase, 0, 0xFFFFFFFF) {}

  uint32_t read32(uint32_t offset, nQXAPALS100::tStatus& status) override {
    using namespace read_request;
    if (status.isFatal()) return 0xFFFFFFFF;
    if ((offset & 3u) != 0) {
      status.setCode(nQXAPAL000::kStatusInvalidParameter, nQXAPAL000::kComponentName, kFile, __LINE__);
      return 0;
    }
    auto& control = interface_.readDataControlReg;
    control.setAddress(offset & 0xFFFFFFu, status);
    control.flush(status, true);

    uint32_t level = interface_.fifoStatus.readRegister(status);
    if (status.isFatal()) return 0;
    // After the wait the FIFO is looked at once more, only to tell an unreachable endpoint from a
    // slow one: the request is given up either way, even if it drained at the last moment.
    const tPreciseSpin drain(kWaitMs, nQXAPAL200_kTimeUnitMilliseconds, true);
    while ((level & 0xFFFFu) != 0) {
      if (drain.hasExpired()) {
        level = interface_.fifoStatus.readRegister(status);
        if (status.isFatal()) return 0;
        tStatus diagnosticStatus;
        const bool unreachable =
            (level & 0xFFFFu) != 0 && level == 0xFFFFFFFFu && diagnostic_ != nullptr &&
            (diagnostic_->read32(kDiagnosticOffset, diagnosticStatus) & 0xFFu) == kDiagnosticUnreachable &&
            diagnosticStatus.isNotFatal();
        status.setCode(unreachable ? kStatusEndpointUnreachable : nQXAPAL000::kStatusTimeout,
                       nQXAPAL000::kComponentName, kFile, __LINE__);
        return 0;
      }
      const uint32_t pending = level & 0xFFFFu;
      if (pending > 2) spinMicroseconds(3ull * pending);
      level = interface_.fifoStatus.readRegister(status);
      if (status.isFatal()) return 0;
    }

    const tPreciseSpin valid(kWaitMs, nQXAPAL200_kTimeUnitMilliseconds, true);
    for (;;) {
      const bool expired = valid.hasExpired();
      control.refresh(status);
      if (status.isFatal()) return 0;
      if (control.getDataValid()) break;
      if (expired) {
        status.setCode(nQXAPAL000::kStatusTimeout, nQXAPAL000::kComponentName, kFile, __LINE__);
        return 0;
      }
      spinMicroseconds(3);
    }
    return interface_.readDataReg.readRegister(status);
  }

  void write32(uint32_t offset, uint32_t value, nQXAPALS100::tStatus& status) override {
    forward_->write32(offset, value, status);
  }

  tRegPortMap& getInterfaceMap() { return interface_; }

private:
  using tStatus = nQXAPALS100::tStatus;
  qxvyr::kernel::IIoAccessor* diagnostic_;
  qxvyr::kernel::IIoAccessor* forward_;
  tRegPortMap interface_;
};

} // namespace nQX9713K000
