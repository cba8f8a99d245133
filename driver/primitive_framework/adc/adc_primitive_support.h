// What the ADC's FIR filter and digital offset primitives share: the ADC window moves, the data
// control's channel bit, the saturating negation and the copies of coefficient sets.
#pragma once

#include <stdint.h>

#include "adc_maps/adc_window.h"
#include "dsp_kernels/shared/dsp_support.h"
#include "platform/containers/vector.h"
#include "platform/numeric/fixed_point.h"

namespace cbak::adcwindow {

using tStatus = nQXAPALS100::tStatus;

// W set with bits 24-31 kept, the pulse bits 28-29 cleared, and written whether or not it changed.
inline void setWindowEveryTime(nRxBasebandRegMap::tRxBasebandRegMap& rx, uint32_t window, tStatus& status) {
  if (status.isFatal()) return;
  rx.adcWindowControl.setWindow(window, status);
  rx.adcWindowControl.pending = 0;
  rx.adcWindowControl.flush(status, true);
}

// W set with bits 24-31 kept and the pulse bits cleared; written when changed, pending or forced.
inline void setWindowWhenNeeded(nRxBasebandRegMap::tRxBasebandRegMap& rx, uint32_t window, bool force,
                                tStatus& status) {
  if (status.isFatal()) return;
  rx.adcWindowControl.setWindow(window, status);
  rx.adcWindowControl.pending = 0;
  rx.adcWindowControl.flush(status, force);
}

// The register's value with its waiting pulse bits.
template <class Register>
uint32_t logicalValue(const Register& r) {
  return static_cast<uint32_t>(r.shadow | r.pending);
}

// Bit 0 of the ADC data control, read from the FPGA first when its shadow is marked dirty.
inline bool dataControlBit0(nRxBasebandRegMap::tRxBasebandRegMap& rx, tStatus& status) {
  if (rx.adcDataControl.dirty) rx.adcDataControl.refresh(status);
  return (rx.adcDataControl.getRegister() & 1u) != 0;
}

// -value, limited to the largest value of the number's own word length. The raw bits are taken
// sign-extended from that length, so a pattern given without its sign copies negates the same.
inline qxfxptype::Number negated(const qxfxptype::Number& value) {
  const uint32_t wordLength = value.getConfiguration().wordLength();
  const int64_t largest = wordLength == 0 ? 0
                          : wordLength >= 64 ? INT64_MAX
                                             : static_cast<int64_t>((uint64_t{1} << (wordLength - 1)) - 1);
  const int64_t raw = qxdspcontrol::signExtendedRaw(value);
  int64_t result = raw == INT64_MIN ? INT64_MAX : -raw;
  if (result > largest) result = largest;
  return qxfxptype::Number(result, value.getConfiguration());
}

inline bool sameNumbers(const qxhtl::Vector<qxfxptype::Number>& a, const qxhtl::Vector<qxfxptype::Number>& b) {
  if (a.size() != b.size()) return false;
  for (size_t n = 0; n < a.size(); ++n)
    if (a[n] != b[n]) return false;
  return true;
}

// to := from; an allocation failure leaves to as it was.
inline void copyNumbers(qxhtl::Vector<qxfxptype::Number>& to, const qxhtl::Vector<qxfxptype::Number>& from,
                        tStatus& status) {
  to.reserve(from.size(), status);
  if (status.isFatal()) return;
  to.resize(from.size(), qxfxptype::Number(), status);
  for (size_t n = 0; n < from.size(); ++n) to[n] = from[n];
}

} // namespace cbak::adcwindow
