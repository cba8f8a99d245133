/*
 * Sits between a client's session and the command control that drives the registers. A session's
 * constructor asks the map for its control once and keeps the bare pointer, so the control must
 * outlive the session. After that each operation goes through forward, which reports a null
 * pointer in the status, and calls the control only when there is one. Arguments are handed on
 * unchecked, and a status that already holds an error is left to the control to respect.
 */
#include "dsp_kernels/caldsp/resources.h"

#include "platform/status/status_codes.h"

namespace caldspk {

namespace {

using namespace nQX9713K000::nQXAPAL000;

constexpr char kCalInSessionFile[] = "deps/ResamplerKernelInterface/includes/CalDSPKernel/CalInDSPSessionImpl";
constexpr char kCalOutSessionFile[] = "deps/ResamplerKernelInterface/includes/CalDSPKernel/CalOutDSPSessionImpl";

template <class Control>
Control* present(Control* control, tStatus& status, const char* file, uint64_t line) {
  if (control == nullptr) status.setCode(kStatusNotInitialized, kComponentName, file, line);
  // Returned even when null, so callers branch on the pointer and not on the status, which may
  // hold an unrelated earlier error.
  return control;
}

} // namespace

// ---- CalIn ------------------------------------------------------------------------------------

CalInDSPSessionImpl::CalInDSPSessionImpl(const CalInDSPMap& map, const qxhtl::Vector<dspki::PathElement>& path,
                                         tStatus& status)
    : commandControl_(map.find(path, status)) {}
CalInDSPSessionImpl::~CalInDSPSessionImpl() = default;

CalInDSPCommandControlInterface* CalInDSPSessionImpl::forward(tStatus& status) const {
  // __LINE__ expands here, so a missing control reports the same position whichever CalIn
  // operation was called.
  return present(commandControl_, status, kCalInSessionFile, __LINE__);
}

// The allowed shift count depends on the layout and is left to the control: a count of 2 passes
// through here, though version 1 takes exactly one.
void CalInDSPSessionImpl::configureMeasurement(const MeasurementSettings& settings, tStatus& status) {
  if (auto* cc = forward(status)) cc->configureMeasurement(settings, status);
}
void CalInDSPSessionImpl::resetFrequencyShift(tStatus& status) {
  if (auto* cc = forward(status)) cc->resetFrequencyShift(status);
}
void CalInDSPSessionImpl::startMeasurement(tStatus& status) {
  if (auto* cc = forward(status)) cc->startMeasurement(status);
}
void CalInDSPSessionImpl::setRawIQDebugEnable(bool enable, tStatus& status) {
  if (auto* cc = forward(status)) cc->setRawIQDebugEnable(enable, status);
}
void CalInDSPSessionImpl::getTraits(CalInDSPTraits& traits, tStatus& status) {
  if (auto* cc = forward(status)) cc->getTraits(traits, status);
}
void CalInDSPSessionImpl::reUseCapturedData(bool reUse, tStatus& status) {
  if (auto* cc = forward(status)) cc->reUseCapturedData(reUse, status);
}
void CalInDSPSessionImpl::clearErrors(tStatus& status) {
  if (auto* cc = forward(status)) cc->clearErrors(status);
}
// False can mean no overflow or no control; only the status tells them apart.
bool CalInDSPSessionImpl::getFIFOOverflowStatus(tStatus& status) {
  auto* cc = forward(status);
  return cc != nullptr ? cc->getFIFOOverflowStatus(status) : false;
}

// Takes no status, so a failure while the map is built surfaces only later, when createSession
// merges the map's stored status.
CalInDSPResourcesImpl::CalInDSPResourcesImpl(qxifw::InstructionTarget& target, const qxifw::ContextInterface& root)
    : CalDSPResources(target, root) {}
CalInDSPResourcesImpl::~CalInDSPResourcesImpl() = default;

// ---- CalOut -----------------------------------------------------------------------------------

CalOutDSPSessionImpl::CalOutDSPSessionImpl(const CalOutDSPMap& map, const qxhtl::Vector<dspki::PathElement>& path,
                                           tStatus& status)
    : commandControl_(map.find(path, status)) {}
CalOutDSPSessionImpl::~CalOutDSPSessionImpl() = default;

CalOutDSPCommandControlInterface* CalOutDSPSessionImpl::forward(tStatus& status) const {
  return present(commandControl_, status, kCalOutSessionFile, __LINE__);
}

// A raw value of 0x12345 goes on whole; the control then uses 0x2345.
void CalOutDSPSessionImpl::configureOutputSettings(const OutputSettings& settings, tStatus& status) {
  if (auto* cc = forward(status)) cc->configureOutputSettings(settings, status);
}
void CalOutDSPSessionImpl::resetFrequencyShift(tStatus& status) {
  if (auto* cc = forward(status)) cc->resetFrequencyShift(status);
}
void CalOutDSPSessionImpl::getTraits(CalOutDSPTraits& traits, tStatus& status) {
  if (auto* cc = forward(status)) cc->getTraits(traits, status);
}

CalOutDSPResourcesImpl::CalOutDSPResourcesImpl(qxifw::InstructionTarget& target, const qxifw::ContextInterface& root)
    : CalDSPResources(target, root) {}
CalOutDSPResourcesImpl::~CalOutDSPResourcesImpl() = default;

} // namespace caldspk
