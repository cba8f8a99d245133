/*
 * Turns a flat list of equalizer coefficients into the two or four sets the block takes. The
 * constructor looks up the command control and reads the block's traits once; the layout kept from
 * them decides how deploySettings checks and cuts later arrays. Deploying and committing are
 * separate requests, so a caller deploys first and then sends the commit message.
 */
#include "dsp_kernels/kernels/equalizer_kernel.h"

#include "platform/status/status_codes.h"

namespace equalizerk {

namespace {

using namespace nQX9713K000::nQXAPAL000;

constexpr char kFile[] = "deps/ResamplerKernelInterface/includes/EqualizerKernel/EqualizerSessionImpl";

} // namespace

EqualizerSessionImpl::EqualizerSessionImpl(const EqualizerMap& map, const qxhtl::Vector<dspki::PathElement>& path,
                                           tStatus& status)
    : commandControl_(dspk::findOrNone(map, path, status)) {
  // Without a command control there are no traits to read, and the layout fields keep their
  // defaults.
  if (commandControl_ != nullptr) readLayout(status);
}

EqualizerSessionImpl::~EqualizerSessionImpl() = default;

void EqualizerSessionImpl::readLayout(tStatus& status) {
  eq::EqTraits traits;
  commandControl_->getTraits(traits, status);
  if (status.isFatal()) return;
  uint32_t sets = 0;
  if (traits.filterMode == eq::kFilterModeFourSets) {
    layout_ = kLayoutFourSets;
    sets = 4;
  } else if (traits.filterMode == eq::kFilterModeTwoSets) {
    layout_ = kLayoutTwoSets;
    sets = 2;
  } else {
    // An unknown filter mode leaves the session not ready, with layout -1 and zero counts, because
    // those fields are set only past this point.
    status.setCode(kStatusMalformed, kComponentName, kFile, __LINE__);
    return;
  }
  tapsPerSet_ = traits.taps;
  // With 8 taps, four sets make 32 coefficients and two sets make 16.
  totalCoefficients_ = tapsPerSet_ * sets;
  ready_ = true;
  coefficientFormat_ = traits.coefficientFormat;
  scalarFormat_ = traits.scalarFormat;
}

// The caller passes its own line, so the status points at the refused operation and not at this
// helper.
bool EqualizerSessionImpl::present(tStatus& status, uint64_t line) const {
  if (commandControl_ != nullptr) return true;
  status.setCode(kStatusNotInitialized, kComponentName, kFile, line);
  return false;
}

void EqualizerSessionImpl::getTraits(EqualizerSessionTraits& traits) {
  traits = EqualizerSessionTraits{layout_, tapsPerSet_, totalCoefficients_, ready_, {0, 0, 0}};
}

void EqualizerSessionImpl::getFixedPointConfiguration(qxfxptype::Configuration& coefficientFormat,
                                                      qxfxptype::Configuration& scalarFormat) {
  coefficientFormat = coefficientFormat_;
  scalarFormat = scalarFormat_;
}

void EqualizerSessionImpl::deploySettings(const qxhtl::Vector<qxfxptype::Number>& coefficients,
                                          const qxfxptype::Number& scalar, tStatus& status) {
  if (status.isFatal() || !present(status, __LINE__)) return;
  // The sets are cut by pointer alone, so the exact size check keeps them inside the array.
  if (coefficients.size() != totalCoefficients_) {
    status.setCode(kStatusInvalidParameter, kComponentName, kFile, __LINE__);
    return;
  }
  const qxfxptype::Number* const data = coefficients.data();
  // For two sets of 8 taps the sets start at 0 and 8, and the last two pointers stay null.
  const qxfxptype::Number* sets[4] = {data, data + tapsPerSet_, nullptr, nullptr};
  if (layout_ == kLayoutFourSets) {
    // Widened before multiplying, so a large tap count cannot wrap at 32 bits.
    sets[2] = data + 2 * uint64_t{tapsPerSet_};
    sets[3] = data + 3 * uint64_t{tapsPerSet_};
  }
  commandControl_->deployCoefficients(tapsPerSet_, sets[0], sets[1], sets[2], sets[3], status);
  // Runs even if the coefficients were refused; the shared status carries that failure into this
  // call.
  commandControl_->deployScalarSetting(scalar, status);
}

void EqualizerSessionImpl::sendMessage(uint32_t message, tStatus& status) {
  if (status.isFatal() || !present(status, __LINE__)) return;
  if (message != kMessageCommit) {
    status.setCode(kStatusInvalidParameter, kComponentName, kFile, __LINE__);
    return;
  }
  commandControl_->commit(status, false);
}

void EqualizerSessionImpl::markDirty(tStatus& status) {
  if (status.isFatal() || !present(status, __LINE__)) return;
  commandControl_->markDirty(status);
}

EqualizerResourcesImpl::EqualizerResourcesImpl(qxifw::InstructionTarget& target, const qxifw::ContextInterface& root)
    : KernelResources(target, root) {}
EqualizerResourcesImpl::~EqualizerResourcesImpl() = default;

} // namespace equalizerk
