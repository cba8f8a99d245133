/*
 * Drives the CalIn and CalOut blocks through their registers, with one class per register layout
 * behind a common interface. The factories pick the class from the element's UID, and its
 * constructor checks the block's version. The CalIn classes also read the traits there once;
 * configureMeasurement later takes its shift limit from that copy, while CalOut reads its traits
 * anew at each request. Configuring and starting are separate calls, so a measurement must be
 * configured before startMeasurement. Calls that a layout has no register for end in the
 * not-supported status.
 */
#include "dsp_kernels/caldsp/command_controls.h"

#include "dsp_kernels/shared/dsp_support.h"
#include "dsp_kernels/shared/create_checked.h"
#include "platform/status/status_codes.h"

namespace caldspk {

namespace {

using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;
using nQX9713K000::nQXAPAL000::kStatusMalformed;
using nQX9713K000::nQXAPAL000::kStatusNotSupported;
using qxdspcontrol::setCode;

constexpr char kCalInV1File[] = "deps/ResamplerKernelInterface/includes/CalDSPKernel/CalInDSPCommandControlV1";
constexpr char kCalInV2File[] = "deps/ResamplerKernelInterface/includes/CalDSPKernel/CalInDSPCommandControlV2";
constexpr char kCalOutV2File[] = "deps/ResamplerKernelInterface/includes/CalDSPKernel/CalOutDSPCommandControlV2";

// The maps reach every register: base 0, no window offset, the whole index range.
constexpr uint32_t kWindowSize = 0xFFFFFFFF;
// The highest shift count a version 2 block may report before its capabilities count as malformed.
constexpr uint8_t kMaxReportedShifts = 8;

// Value-initialised, so traits_ has defined contents even when construction stops before
// readTraits.
CalInDSPTraits emptyTraits() { return CalInDSPTraits{}; }

// Register 4 of both layouts: flag in bit 32, the low 16 bits of the first raw value in bits
// 16-31 and of the second in 0-15, one write.
template <class Register>
void writeOutputSettings(Register& reg, const OutputSettings& settings, tStatus& status) {
  // The casts keep the low 16 bits, so a raw value of -1 goes out as 0xFFFF. The setters gather
  // the three fields and the flush sends them together, so the block does not see a new flag with
  // old values.
  reg.setFlag(settings.outputFlag, status)
      .setFirst(static_cast<uint16_t>(settings.outputFirst.raw()), status)
      .setSecond(static_cast<uint16_t>(settings.outputSecond.raw()), status)
      .flush(status, false);
}

// A count of frequency shifts the block accepts: 1 to limit.
bool acceptShiftCount(uint8_t count, uint8_t limit, tStatus& status, const char* file, uint64_t line) {
  // 0 is refused because both configureMeasurement methods write the first shift without a further
  // test. With a limit of 1 only a count of 1 passes; a limit of 0 lets nothing through.
  if (count == 0 || count > limit) {
    setCode(status, kStatusInvalidParameter, file, line);
    return false;
  }
  return true;
}

} // namespace

// ---- CalIn, version 1 layout ------------------------------------------------------------------

CalInDSPCommandControlV1::CalInDSPCommandControlV1(qxifw::InstructionTarget& target,
                                                   const qxifw::ContextInterface& context, tStatus& status)
    : registerTarget_(target, context, true), registers_(&registerTarget_, 0, 0, kWindowSize), traits_(emptyTraits()) {
  if (status.isFatal()) return;
  // Checked before the capabilities are read: after a failed check the status is fatal and
  // readTraits leaves the empty traits in place.
  context.checkVersion(2, 2, true, nullptr, nullptr, status);
  readTraits(status);
}

CalInDSPCommandControlV1::~CalInDSPCommandControlV1() = default;

// Fills a local copy and stores it in one assignment. What this layout does not report in
// registers is filled in with fixed values.
void CalInDSPCommandControlV1::readTraits(tStatus& status) {
  if (status.isFatal()) return;
  CalInDSPTraits traits = emptyTraits();
  traits.versionIndex = 0;
  traits.capabilityA = registers_.capabilitiesReg.readCapabilityA(status);
  traits.capabilityB = registers_.capabilitiesReg.readCapabilityA(status);
  traits.capabilityFlagB = registers_.capabilityFlagsReg.readCapabilityFlagB(status);
  traits.frequencyShiftFormat = kFrequencyShiftFormat;
  traits.secondFormat = kSecondFormatV1;
  traits.parameterALimit = 0xFFFF;
  // There is one shift register in this layout, so configureMeasurement accepts a count of exactly
  // 1.
  traits.maxFrequencyShiftCount = 1;
  traits.capabilityFlagA = true;
  traits.capabilityFlagC = false;
  traits_ = traits;
}

// Takes parameterA and flagC from the settings; parameterAWide is for version 2 and is ignored
// here. A refused count returns before any register is written, so the previous configuration
// stays whole.
void CalInDSPCommandControlV1::configureMeasurement(const MeasurementSettings& settings, tStatus& status) {
  if (status.isFatal()) return;
  if (!acceptShiftCount(settings.frequencyShiftCount, traits_.maxFrequencyShiftCount, status, kCalInV1File, __LINE__))
    return;
  registers_.frequencyShiftReg.writeFrequencyShift(settings.frequencyShifts[0], status, false);
  // The three parameters share a register and go out with the one flush.
  registers_.measurementParametersReg.setParameterA(settings.parameterA, status)
      .setParameterB(settings.parameterB, status)
      .setFlagC(settings.flagC, status)
      .flush(status, false);
}

// Makes no test of its own for a fatal status; it hands the status to the register write, as the
// other single-write methods here do.
void CalInDSPCommandControlV1::resetFrequencyShift(tStatus& status) {
  registers_.calInFrequencyShiftResetReg.writeReset(true, status, false);
}

void CalInDSPCommandControlV1::startMeasurement(tStatus& status) {
  registers_.startReg.writeStart(true, status, false);
}

void CalInDSPCommandControlV1::setRawIQDebugEnable(bool enable, tStatus& status) {
  registers_.rawIQDebugReg.writeEnable(enable, status, false);
}

void CalInDSPCommandControlV1::getTraits(CalInDSPTraits& traits, tStatus& status) {
  // Copies what the constructor read, with no register access. On a fatal status the caller's
  // structure is left unchanged.
  if (status.isNotFatal()) traits = traits_;
}

void CalInDSPCommandControlV1::reUseCapturedData(bool, tStatus& status) {
  // The code is set only on a status that is not fatal, so an earlier error is not replaced.
  if (status.isNotFatal()) setCode(status, kStatusNotSupported, kCalInV1File, __LINE__);
}

// This layout has no clear command here, so a measurement with fixed settings is run instead: one
// shift of 0, parameterA 10, parameterB 1 and flagC set. It overwrites the caller's measurement
// settings, which must be configured again before the next real measurement.
void CalInDSPCommandControlV1::clearErrors(tStatus& status) {
  if (status.isFatal()) return;
  MeasurementSettings settings{};
  settings.frequencyShifts[0] = 0;
  settings.frequencyShiftCount = 1;
  settings.parameterA = 10;
  settings.parameterB = 1;
  settings.flagC = true;
  configureMeasurement(settings, status);
  startMeasurement(status);
}

bool CalInDSPCommandControlV1::getFIFOOverflowStatus(tStatus& status) {
  if (status.isNotFatal()) setCode(status, kStatusNotSupported, kCalInV1File, __LINE__);
  // This false is no answer about the FIFO; the status says that the question cannot be asked of
  // this layout.
  return false;
}

// ---- CalIn, version 2 layout ------------------------------------------------------------------

CalInDSPCommandControlV2::CalInDSPCommandControlV2(qxifw::InstructionTarget& target,
                                                   const qxifw::ContextInterface& context, tStatus& status)
    : registerTarget_(target, context, true), registers_(&registerTarget_, 0, 0, kWindowSize), traits_(emptyTraits()) {
  if (status.isFatal()) return;
  context.checkVersion(1, 1, true, nullptr, nullptr, status);
  // Re-use of captured data starts off; on a fresh (clean) map this writes nothing.
  registers_.controlReg.writeReUseCapturedData(false, status, false);
  readTraits(status);
}

CalInDSPCommandControlV2::~CalInDSPCommandControlV2() = default;

// Here the limits come from the block, including the shift count that was fixed at 1 in version 1.
void CalInDSPCommandControlV2::readTraits(tStatus& status) {
  if (status.isFatal()) return;
  nCalDSPRegistersV2::tCalDSPRegistersV2::tCapabilitiesReg& capabilities = registers_.capabilitiesReg;
  CalInDSPTraits traits = emptyTraits();
  traits.versionIndex = 1;
  traits.capabilityA = capabilities.readCapabilityA(status);
  traits.parameterALimit = capabilities.readParameterALimit(status);
  traits.capabilityFlagA = capabilities.getCapabilityFlagA();
  traits.capabilityB = capabilities.readCapabilityB(status);
  traits.maxFrequencyShiftCount = capabilities.readMaxFrequencyShiftCount(status);
  traits.capabilityFlagB = capabilities.readCapabilityFlagB(status);
  traits.frequencyShiftFormat = kFrequencyShiftFormat;
  traits.secondFormat = kSecondFormatV2;
  traits.capabilityFlagC = true;
  traits_ = traits;
  // A block reporting 9 shifts fails construction, while 8 is accepted. The traits are stored
  // before this test, so the fatal status is what keeps getTraits from handing them out.
  if (traits.maxFrequencyShiftCount > kMaxReportedShifts) setCode(status, kStatusMalformed, kCalInV2File, __LINE__);
}

void CalInDSPCommandControlV2::configureMeasurement(const MeasurementSettings& settings, tStatus& status) {
  if (status.isFatal()) return;
  // Any count up to what the block reports; the layout has four shift registers, so shifts beyond
  // the fourth are not written and the block measures at the first four.
  if (!acceptShiftCount(settings.frequencyShiftCount, traits_.maxFrequencyShiftCount, status, kCalInV2File,
                        __LINE__))
    return;
  const uint8_t count = settings.frequencyShiftCount;
  // A count of 3 writes registers 0 to 2 and leaves register 3 with its earlier value; a count of
  // 6 writes all four.
  registers_.frequencyShift0.writeValue(settings.frequencyShifts[0], status, false);
  if (count > 1) registers_.frequencyShift1.writeValue(settings.frequencyShifts[1], status, false);
  if (count > 2) registers_.frequencyShift2.writeValue(settings.frequencyShifts[2], status, false);
  if (count > 3) registers_.frequencyShift3.writeValue(settings.frequencyShifts[3], status, false);
  // Takes parameterAWide where version 1 takes parameterA, and does not use flagC, so a caller
  // must fill the fields that suit the layout.
  registers_.measurementParametersReg.setParameterAWide(settings.parameterAWide, status)
      .setParameterB(settings.parameterB, status)
      .flush(status, false);
}

void CalInDSPCommandControlV2::resetFrequencyShift(tStatus& status) {
  if (status.isNotFatal()) setCode(status, kStatusNotSupported, kCalInV2File, __LINE__);
}

void CalInDSPCommandControlV2::startMeasurement(tStatus& status) {
  // Start, raw IQ debug, re-use and clear are all fields of controlReg in this layout; version 1
  // has separate registers for start and debug.
  registers_.controlReg.writeStart(true, status, false);
}

void CalInDSPCommandControlV2::setRawIQDebugEnable(bool enable, tStatus& status) {
  registers_.controlReg.writeRawIQDebugEnable(enable, status, false);
}

void CalInDSPCommandControlV2::getTraits(CalInDSPTraits& traits, tStatus& status) {
  if (status.isNotFatal()) traits = traits_;
}

void CalInDSPCommandControlV2::reUseCapturedData(bool reUse, tStatus& status) {
  registers_.controlReg.writeReUseCapturedData(reUse, status, false);
}

void CalInDSPCommandControlV2::clearErrors(tStatus& status) {
  // A single command bit: unlike version 1, this starts no measurement and leaves the configured
  // settings alone.
  registers_.controlReg.writeClearErrors(true, status, false);
}

bool CalInDSPCommandControlV2::getFIFOOverflowStatus(tStatus& status) {
  // False is also the result on a fatal status, so it means "no overflow" only together with a
  // good status.
  if (status.isFatal()) return false;
  return registers_.fifoStatusReg.readFifoOverflow(status);
}

// ---- CalOut -----------------------------------------------------------------------------------

CalOutDSPCommandControlV1::CalOutDSPCommandControlV1(qxifw::InstructionTarget& target,
                                                     const qxifw::ContextInterface& context, tStatus& status)
    : registerTarget_(target, context, true), registers_(&registerTarget_, 0, 0, kWindowSize) {
  if (status.isFatal()) return;
  // No traits are read here; getTraits goes to the capabilities register when it is called.
  context.checkVersion(2, 2, true, nullptr, nullptr, status);
}

CalOutDSPCommandControlV1::~CalOutDSPCommandControlV1() = default;

void CalOutDSPCommandControlV1::configureOutputSettings(const OutputSettings& settings, tStatus& status) {
  // Both CalOut layouts share this helper, which is a template because their register types
  // differ.
  writeOutputSettings(registers_.outputSettingsReg, settings, status);
}

void CalOutDSPCommandControlV1::resetFrequencyShift(tStatus& status) {
  registers_.calOutFrequencyShiftResetReg.writeReset(true, status, false);
}

void CalOutDSPCommandControlV1::getTraits(CalOutDSPTraits& traits, tStatus& status) {
  if (status.isFatal()) return;
  traits.capabilityA = registers_.capabilitiesReg.readCapabilityA(status);
  // Fixed for this layout; version 2 reads the flag from its capabilities register.
  traits.capabilityFlag = true;
}

CalOutDSPCommandControlV2::CalOutDSPCommandControlV2(qxifw::InstructionTarget& target,
                                                     const qxifw::ContextInterface& context, tStatus& status)
    : registerTarget_(target, context, true), registers_(&registerTarget_, 0, 0, kWindowSize) {
  if (status.isFatal()) return;
  context.checkVersion(1, 1, true, nullptr, nullptr, status);
}

CalOutDSPCommandControlV2::~CalOutDSPCommandControlV2() = default;

void CalOutDSPCommandControlV2::configureOutputSettings(const OutputSettings& settings, tStatus& status) {
  writeOutputSettings(registers_.outputSettingsReg, settings, status);
}

void CalOutDSPCommandControlV2::resetFrequencyShift(tStatus& status) {
  // This layout offers no reset of the frequency shift, so the call reports that and touches no
  // register.
  if (status.isNotFatal()) setCode(status, kStatusNotSupported, kCalOutV2File, __LINE__);
}

void CalOutDSPCommandControlV2::getTraits(CalOutDSPTraits& traits, tStatus& status) {
  if (status.isFatal()) return;
  traits.capabilityA = registers_.capabilitiesReg.readCapabilityA(status);
  traits.capabilityFlag = registers_.capabilitiesReg.readOutputCapabilityFlag(status);
}

// ---- Factories --------------------------------------------------------------------------------

namespace internal {

CalInDSPCommandControlInterface* CalInDSPCommandControlFactory::create(const qxifw::ContextInterface& context,
                                                                       qxifw::InstructionTarget& target,
                                                                       tStatus& status) {
  // Any UID other than the version 1 one leads to the version 2 class, whose constructor then
  // checks the version. A UID read that fails can also end up there, with the error carried on in
  // status. The constructors take the target before the context, the reverse of this function's
  // parameters.
  if (qxdspcontrol::elementUID(context, status) == kCalDSPV1UID)
    return qxdspcontrol::createChecked<CalInDSPCommandControlV1>(status, target, context);
  return qxdspcontrol::createChecked<CalInDSPCommandControlV2>(status, target, context);
}

CalOutDSPCommandControlInterface* CalOutDSPCommandControlFactory::create(const qxifw::ContextInterface& context,
                                                                         qxifw::InstructionTarget& target,
                                                                         tStatus& status) {
  // The same UID constant as for CalIn decides here, so both directions of one element get the
  // same layout version.
  if (qxdspcontrol::elementUID(context, status) == kCalDSPV1UID)
    return qxdspcontrol::createChecked<CalOutDSPCommandControlV1>(status, target, context);
  return qxdspcontrol::createChecked<CalOutDSPCommandControlV2>(status, target, context);
}

} // namespace internal

} // namespace caldspk
