/*
 * Gives each resampler operation a default answer: set the not-offered code and touch no output
 * parameter. A block variant derives from this base and overrides what its block can do; a call to
 * anything else lands here and comes back as a refusal in the status. The bodies keep no state and
 * do no hardware access, so they need no order of calls.
 */
#include "dsp_kernels/resampler/command_control_interface.h"

#include "dsp_kernels/shared/dsp_codes.h"
#include "dsp_kernels/shared/dsp_support.h"

namespace qxdspcontrol::v1::resampler {

namespace {
constexpr char kFile[] = "deps/qxdspcontrol_v1/includes/qxdspcontrol/v1/resampler/DefaultCommandControl";
} // namespace

DefaultCommandControl::~DefaultCommandControl() = default;

// Takes the line from its caller, because __LINE__ written here would be the same for each
// operation; passed in, it tells which one was refused.
void DefaultCommandControl::notOffered(tStatus& status, uint64_t line) {
  qxdspcontrol::setCode(status, kStatusOperationNotOffered, kFile, line);
}

void DefaultCommandControl::getType(ResamplerType&, tStatus& status) { notOffered(status, __LINE__); }
void DefaultCommandControl::getFractionalResampleRateFxpConfig(qxfxptype::Configuration&, tStatus& status) {
  notOffered(status, __LINE__);
}
void DefaultCommandControl::getIntegerFactorSupportedRange(IntFactorRange&, tStatus& status) {
  notOffered(status, __LINE__);
}
void DefaultCommandControl::getIntegerPowerSupportedRange(IntPowerRange&, tStatus& status) {
  notOffered(status, __LINE__);
}
void DefaultCommandControl::getSupportedRatios(Rational*, uint32_t, uint32_t&, tStatus& status) {
  notOffered(status, __LINE__);
}
void DefaultCommandControl::getFractionalInputSampleDelayFxpConfig(qxfxptype::Configuration&, tStatus& status) {
  notOffered(status, __LINE__);
}
void DefaultCommandControl::getResamplerDirection(ResamplerDirection&, tStatus& status) {
  notOffered(status, __LINE__);
}
void DefaultCommandControl::deployFractionalResampleRate(const qxfxptype::Number&, tStatus& status) {
  notOffered(status, __LINE__);
}
void DefaultCommandControl::deployIntegerResampleFactor(uint64_t, tStatus& status) { notOffered(status, __LINE__); }
void DefaultCommandControl::deployIntegerPowerExponent(uint16_t, tStatus& status) { notOffered(status, __LINE__); }
void DefaultCommandControl::deployRationalResampleFactor(const Rational&, tStatus& status) {
  notOffered(status, __LINE__);
}
void DefaultCommandControl::deployFractionalInputSampleDelay(const qxfxptype::Number&, tStatus& status) {
  notOffered(status, __LINE__);
}
// commit and markDirty are refused as well, so a variant with nothing to write must still override
// both, as the empty one does, to let a commit pass.
void DefaultCommandControl::commit(bool, tStatus& status) { notOffered(status, __LINE__); }
void DefaultCommandControl::markDirty(tStatus& status) { notOffered(status, __LINE__); }

} // namespace qxdspcontrol::v1::resampler
