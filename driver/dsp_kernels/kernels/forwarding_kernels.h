// Six DSP kernels whose sessions pass every request straight to the block's command control:
// resampler, IQ data trigger, IQ impairments, frequency shift, digital offset and digital gain.
// Each has an abstract resources class, its implementation over the kernel's command control map
// and a session that implements the kernel's command-control interface.
//
// A resampler session whose path names no resampler is still created: it reports type 0 (no
// resampler) and -52010 from everything else. The other kernels refuse such a path when the
// session is created, with the lookup's code.
#pragma once

#include <stdint.h>

#include "dsp_kernels/freq_shift/command_control.h"
#include "dsp_kernels/iq/data_trigger.h"
#include "dsp_kernels/iq/gain.h"
#include "dsp_kernels/iq/impairments.h"
#include "dsp_kernels/iq/offset.h"
#include "dsp_kernels/kernels/kernel_resources.h"
#include "dsp_kernels/resampler/factory.h"

// ---- resampler --------------------------------------------------------------------------------

namespace resamplerk {

namespace rs = qxdspcontrol::v1::resampler;
using tStatus = nQXAPALS100::tStatus;

// A named array is needed because a string literal cannot be a template argument. Being inline, it
// has one address in the whole program, so the ForwardingSession instantiated on it is the same
// type in every source file that includes this header.
inline constexpr char kResamplerSessionFile[] =
    "deps/ResamplerKernelInterface/includes/ResamplerKernel/ResamplerSessionImpl";
using ResamplerMap = dspk::CommandControlMap<rs::CommandControlInterface, internal::ResamplerCommandControlFactory>;

// Implements the same interface as the block it forwards to, so a caller can use a session
// wherever it would use the command control. Most methods ask forward(status) for the block and do
// nothing more when it gives null.
class ResamplerSessionImpl : public dspk::ForwardingSession<rs::CommandControlInterface, kResamplerSessionFile> {
public:
  // A path that names no resampler leaves the session without a command control, and reports
  // nothing.
  ResamplerSessionImpl(const ResamplerMap& map, const qxhtl::Vector<dspki::PathElement>& path, tStatus& status);
  // Defined in the .cpp although it is defaulted. It is the only virtual function here that is not
  // inline, so under the Itanium C++ ABI the vtable is emitted in that one source file.
  ~ResamplerSessionImpl() override;

  // Tests the pointer itself and does not go through forward, because a missing resampler is a
  // valid answer here and not an error. In that case type is written and status stays as it came
  // in.
  void getType(rs::ResamplerType& type, tStatus& status) override {
    if (commandControl_ == nullptr) {
      type = qxdspcontrol_interfaces::v1::resampler::kResamplerNone;
      return;
    }
    commandControl_->getType(type, status);
  }
  // When forward gives null, format is not written. The same holds for the output arguments of the
  // getters below, so a caller must look at status before reading them.
  void getFractionalResampleRateFxpConfig(qxfxptype::Configuration& format, tStatus& status) override {
    if (auto* cc = forward(status)) cc->getFractionalResampleRateFxpConfig(format, status);
  }
  void getIntegerFactorSupportedRange(rs::IntFactorRange& range, tStatus& status) override {
    if (auto* cc = forward(status)) cc->getIntegerFactorSupportedRange(range, status);
  }
  void getIntegerPowerSupportedRange(rs::IntPowerRange& range, tStatus& status) override {
    if (auto* cc = forward(status)) cc->getIntegerPowerSupportedRange(range, status);
  }
  // The buffer, its capacity and count go to the block as given. If the call is not forwarded,
  // count keeps its old value, so a caller should not loop over the buffer before checking status.
  void getSupportedRatios(rs::Rational* buffer, uint32_t capacity, uint32_t& count, tStatus& status) override {
    if (auto* cc = forward(status)) cc->getSupportedRatios(buffer, capacity, count, status);
  }
  void getFractionalInputSampleDelayFxpConfig(qxfxptype::Configuration& format, tStatus& status) override {
    if (auto* cc = forward(status)) cc->getFractionalInputSampleDelayFxpConfig(format, status);
  }
  void getResamplerDirection(rs::ResamplerDirection& direction, tStatus& status) override {
    if (auto* cc = forward(status)) cc->getResamplerDirection(direction, status);
  }
  // The session checks neither value nor format in this or the other deploy methods; refusing a
  // bad one is left to the block.
  void deployFractionalResampleRate(const qxfxptype::Number& rate, tStatus& status) override {
    if (auto* cc = forward(status)) cc->deployFractionalResampleRate(rate, status);
  }
  void deployIntegerResampleFactor(uint64_t factor, tStatus& status) override {
    if (auto* cc = forward(status)) cc->deployIntegerResampleFactor(factor, status);
  }
  void deployIntegerPowerExponent(uint16_t exponent, tStatus& status) override {
    if (auto* cc = forward(status)) cc->deployIntegerPowerExponent(exponent, status);
  }
  void deployRationalResampleFactor(const rs::Rational& ratio, tStatus& status) override {
    if (auto* cc = forward(status)) cc->deployRationalResampleFactor(ratio, status);
  }
  void deployFractionalInputSampleDelay(const qxfxptype::Number& delay, tStatus& status) override {
    if (auto* cc = forward(status)) cc->deployFractionalInputSampleDelay(delay, status);
  }
  // The arguments are in the order force, status, while the other kernels in this header take
  // status first.
  void commit(bool force, tStatus& status) override {
    if (auto* cc = forward(status)) cc->commit(force, status);
  }
  void markDirty(tStatus& status) override {
    if (auto* cc = forward(status)) cc->markDirty(status);
  }
  // Has no status to report through, so it cannot use forward and tests the pointer itself.
  // Without a block it returns a value-initialized record.
  Staged staged() const override { return commandControl_ != nullptr ? commandControl_->staged() : Staged{}; }
  // Does nothing without a block, which matches staged: a caller can save and later restore around
  // a deploy without asking whether the path named a resampler.
  void restage(const Staged& staged) override {
    if (commandControl_ != nullptr) commandControl_->restage(staged);
  }
};

// What users of the kernel hold. createSession returns the plain command-control interface and not
// a session type, so callers do not depend on ResamplerSessionImpl.
class ResamplerResources {
public:
  // Virtual, so that an implementation can be destroyed through this abstract type.
  virtual ~ResamplerResources() = default;
  virtual rs::CommandControlInterface* createSession(const qxhtl::Vector<dspki::PathElement>& path,
                                                     tStatus& status) = 0;
  virtual void markDirty(uint8_t subsystem, tStatus& status) = 0;
};

// Adds only construction and destruction. The template arguments tie together the abstract class,
// the block's interface, the factory that makes blocks and the session type; createSession and
// markDirty are left to the base.
class ResamplerResourcesImpl
    : public dspk::KernelResources<ResamplerResources, rs::CommandControlInterface,
                                   internal::ResamplerCommandControlFactory, ResamplerSessionImpl> {
public:
  ResamplerResourcesImpl(qxifw::InstructionTarget& target, const qxifw::ContextInterface& root);
  ~ResamplerResourcesImpl() override;
};

} // namespace resamplerk

// ---- IQ data trigger --------------------------------------------------------------------------

namespace iqDataTriggerK {

namespace dt = qxdspcontrol::v1::iqDataTrigger;
using tStatus = nQXAPALS100::tStatus;

// Each kernel has its own path array, so each ForwardingSession instantiation carries the name of
// its own session.
inline constexpr char kIQDataTriggerSessionFile[] =
    "deps/ResamplerKernelInterface/includes/IQDataTriggerKernel/IQDataTriggerSessionImpl";
using IQDataTriggerMap =
    dspk::CommandControlMap<dt::CommandControlInterface, internal::IQDataTriggerCommandControlFactory>;

// Differs from the resampler session in having no answer of its own for a missing block: each
// request that takes a status goes through forward.
class IQDataTriggerSessionImpl
    : public dspk::ForwardingSession<dt::CommandControlInterface, kIQDataTriggerSessionFile> {
public:
  // Defined by a macro in the .cpp that serves the five sessions other than the resampler's, so a
  // change to this parameter list has to be made for all five. A failed lookup shows only in
  // status, which the creator must check.
  IQDataTriggerSessionImpl(const IQDataTriggerMap& map, const qxhtl::Vector<dspki::PathElement>& path, tStatus& status);
  ~IQDataTriggerSessionImpl() override;

  void getPowerEdgeFxpConfigs(qxfxptype::Configuration& format, tStatus& status) override {
    if (auto* cc = forward(status)) cc->getPowerEdgeFxpConfigs(format, status);
  }
  void deployPowerEdgeSettings(const dt::PowerEdgeSettings& settings, tStatus& status) override {
    if (auto* cc = forward(status)) cc->deployPowerEdgeSettings(settings, status);
  }
  // The session keeps no record of what was deployed or committed; force is handed on for the
  // block to judge.
  void commit(tStatus& status, bool force) override {
    if (auto* cc = forward(status)) cc->commit(status, force);
  }
  void markDirty(tStatus& status) override {
    if (auto* cc = forward(status)) cc->markDirty(status);
  }
  // The null test matters even though creation fails for an unknown path: the constructor has no
  // return value, so an object without a block can exist until its creator drops it.
  Staged staged() const override { return commandControl_ != nullptr ? commandControl_->staged() : Staged{}; }
  void restage(const Staged& staged) override {
    if (commandControl_ != nullptr) commandControl_->restage(staged);
  }
};

class IQDataTriggerResources {
public:
  virtual ~IQDataTriggerResources() = default;
  virtual dt::CommandControlInterface* createSession(const qxhtl::Vector<dspki::PathElement>& path,
                                                     tStatus& status) = 0;
  virtual void markDirty(uint8_t subsystem, tStatus& status) = 0;
};

// Same arrangement as the resampler's resources; the session type in the last argument is what
// makes an unknown path fail here.
class IQDataTriggerResourcesImpl
    : public dspk::KernelResources<IQDataTriggerResources, dt::CommandControlInterface,
                                   internal::IQDataTriggerCommandControlFactory, IQDataTriggerSessionImpl> {
public:
  IQDataTriggerResourcesImpl(qxifw::InstructionTarget& target, const qxifw::ContextInterface& root);
  ~IQDataTriggerResourcesImpl() override;
};

} // namespace iqDataTriggerK

// ---- IQ impairments ---------------------------------------------------------------------------

namespace impairmentsk {

namespace im = qxdspcontrol::v1::iqImpairments;
using tStatus = nQXAPALS100::tStatus;

inline constexpr char kImpairmentsSessionFile[] =
    "deps/ResamplerKernelInterface/includes/ImpairmentsKernel/ImpairmentsSessionImpl";
using ImpairmentsMap = dspk::CommandControlMap<im::CommandControlInterface, internal::ImpairmentsCommandControlFactory>;

// Carries the eight coefficients as one record, so there is no request to change a single one. To
// alter one, a caller deploys a full set with the other seven repeated.
class ImpairmentsSessionImpl : public dspk::ForwardingSession<im::CommandControlInterface, kImpairmentsSessionFile> {
public:
  ImpairmentsSessionImpl(const ImpairmentsMap& map, const qxhtl::Vector<dspki::PathElement>& path, tStatus& status);
  ~ImpairmentsSessionImpl() override;

  // Fills one format per coefficient. Numbers passed to deployImpairmentsSettings have to be in
  // these formats.
  void getFxpConfigs(im::ImpairmentsFxpConfigs& formats, tStatus& status) override {
    if (auto* cc = forward(status)) cc->getFxpConfigs(formats, status);
  }
  // Only stages the set. The eight values fill four words in pairs: coefficient 5 is 2 * 2 + 1, so
  // it belongs in the upper half of the word at offset 2.
  void deployImpairmentsSettings(const im::ImpairmentsSettings& settings, tStatus& status) override {
    if (auto* cc = forward(status)) cc->deployImpairmentsSettings(settings, status);
  }
  void commit(tStatus& status, bool force) override {
    if (auto* cc = forward(status)) cc->commit(status, force);
  }
  void markDirty(tStatus& status) override {
    if (auto* cc = forward(status)) cc->markDirty(status);
  }
  // Returns a copy of the whole record, so a later deploy does not change what the caller saved.
  Staged staged() const override { return commandControl_ != nullptr ? commandControl_->staged() : Staged{}; }
  // The FPGA block stores this record without the checks a deploy makes. Pass only what staged of
  // the same session returned.
  void restage(const Staged& staged) override {
    if (commandControl_ != nullptr) commandControl_->restage(staged);
  }
};

class ImpairmentsResources {
public:
  virtual ~ImpairmentsResources() = default;
  virtual im::CommandControlInterface* createSession(const qxhtl::Vector<dspki::PathElement>& path,
                                                     tStatus& status) = 0;
  virtual void markDirty(uint8_t subsystem, tStatus& status) = 0;
};

// The factory here makes blocks for the impairments interface; it has to produce the same
// interface type that the second argument names.
class ImpairmentsResourcesImpl
    : public dspk::KernelResources<ImpairmentsResources, im::CommandControlInterface,
                                   internal::ImpairmentsCommandControlFactory, ImpairmentsSessionImpl> {
public:
  ImpairmentsResourcesImpl(qxifw::InstructionTarget& target, const qxifw::ContextInterface& root);
  ~ImpairmentsResourcesImpl() override;
};

} // namespace impairmentsk

// ---- frequency shift --------------------------------------------------------------------------

namespace freqshiftk {

namespace fs = qxdspcontrol::v1::freqShift;
using tStatus = nQXAPALS100::tStatus;

inline constexpr char kFreqShiftSessionFile[] =
    "deps/ResamplerKernelInterface/includes/FreqShiftKernel/FreqShiftSessionImpl";
using FreqShiftMap = dspk::CommandControlMap<fs::CommandControlInterface, internal::FreqShiftCommandControlFactory>;

// Frequency shift and phase arrive through separate calls but share one commit and one Staged
// record, so saving and restoring covers both together.
class FreqShiftSessionImpl : public dspk::ForwardingSession<fs::CommandControlInterface, kFreqShiftSessionFile> {
public:
  FreqShiftSessionImpl(const FreqShiftMap& map, const qxhtl::Vector<dspki::PathElement>& path, tStatus& status);
  ~FreqShiftSessionImpl() override;

  // Shift and phase each have their own format query. A number built for one should not be assumed
  // to fit the other.
  void getFrequencyShiftFxpConfig(qxfxptype::Configuration& format, tStatus& status) override {
    if (auto* cc = forward(status)) cc->getFrequencyShiftFxpConfig(format, status);
  }
  void getPhaseFxpConfig(qxfxptype::Configuration& format, tStatus& status) override {
    if (auto* cc = forward(status)) cc->getPhaseFxpConfig(format, status);
  }
  // Deploys the shift alone; the call carries no phase, so a caller that changes both makes two
  // deploys before the commit.
  void deployFrequencyShift(const qxfxptype::Number& shift, tStatus& status) override {
    if (auto* cc = forward(status)) cc->deployFrequencyShift(shift, status);
  }
  void deployPhase(const qxfxptype::Number& phase, tStatus& status) override {
    if (auto* cc = forward(status)) cc->deployPhase(phase, status);
  }
  // One commit serves both deploy calls, and there is no way through this session to commit just
  // the shift or just the phase.
  void commit(tStatus& status, bool force) override {
    if (auto* cc = forward(status)) cc->commit(status, force);
  }
  void markDirty(tStatus& status) override {
    if (auto* cc = forward(status)) cc->markDirty(status);
  }
  Staged staged() const override { return commandControl_ != nullptr ? commandControl_->staged() : Staged{}; }
  // Takes the record as a whole: restoring after a refused phase also puts back the shift that was
  // staged when the record was saved.
  void restage(const Staged& staged) override {
    if (commandControl_ != nullptr) commandControl_->restage(staged);
  }
};

class FreqShiftResources {
public:
  virtual ~FreqShiftResources() = default;
  virtual fs::CommandControlInterface* createSession(const qxhtl::Vector<dspki::PathElement>& path,
                                                     tStatus& status) = 0;
  virtual void markDirty(uint8_t subsystem, tStatus& status) = 0;
};

// Offers no way to attach a control from outside, unlike the digital offset resources below.
class FreqShiftResourcesImpl
    : public dspk::KernelResources<FreqShiftResources, fs::CommandControlInterface,
                                   internal::FreqShiftCommandControlFactory, FreqShiftSessionImpl> {
public:
  FreqShiftResourcesImpl(qxifw::InstructionTarget& target, const qxifw::ContextInterface& root);
  ~FreqShiftResourcesImpl() override;
};

} // namespace freqshiftk

// ---- digital offset ---------------------------------------------------------------------------

namespace digitaloffsetk {

namespace os = qxdspcontrol::v1::iqOffset;
using tStatus = nQXAPALS100::tStatus;

inline constexpr char kDigitalOffsetSessionFile[] =
    "deps/ResamplerKernelInterface/includes/DigitalOffsetKernel/DigitalOffsetSessionImpl";
using DigitalOffsetMap =
    dspk::CommandControlMap<os::CommandControlInterface, internal::DigitalOffsetCommandControlFactory>;

// The block behind this session may be the FPGA control or one attached through
// attachNonIfwElement. The session sees only the interface, so its methods must not rely on how
// either one writes.
class DigitalOffsetSessionImpl
    : public dspk::ForwardingSession<os::CommandControlInterface, kDigitalOffsetSessionFile> {
public:
  DigitalOffsetSessionImpl(const DigitalOffsetMap& map, const qxhtl::Vector<dspki::PathElement>& path, tStatus& status);
  ~DigitalOffsetSessionImpl() override;

  void getFxpConfigs(os::OffsetFxpConfigs& formats, tStatus& status) override {
    if (auto* cc = forward(status)) cc->getFxpConfigs(formats, status);
  }
  // The FPGA block checks both components before storing either. On commit it packs them into one
  // word: raw values 1 and 1 give 1 + (1 << 18) = 0x40001, and a raw -1 in the first is cut to
  // 0x3FFFF so that its sign bits do not spill into the second.
  void deployOffsetSettings(const os::OffsetSettings& settings, tStatus& status) override {
    if (auto* cc = forward(status)) cc->deployOffsetSettings(settings, status);
  }
  // The FPGA block may skip the write when its settings count as unchanged; force is part of that
  // test.
  void commit(tStatus& status, bool force) override {
    if (auto* cc = forward(status)) cc->commit(status, force);
  }
  // In the FPGA block this clears the valid mark of the stored copy and writes nothing; the staged
  // offsets stay as they are.
  void markDirty(tStatus& status) override {
    if (auto* cc = forward(status)) cc->markDirty(status);
  }
  Staged staged() const override { return commandControl_ != nullptr ? commandControl_->staged() : Staged{}; }
  // The FPGA block puts the record straight into its working settings, without the format checks
  // of a deploy and without a register write.
  void restage(const Staged& staged) override {
    if (commandControl_ != nullptr) commandControl_->restage(staged);
  }
};

class DigitalOffsetResources {
public:
  virtual ~DigitalOffsetResources() = default;
  virtual os::CommandControlInterface* createSession(const qxhtl::Vector<dspki::PathElement>& path,
                                                     tStatus& status) = 0;
  virtual void markDirty(uint8_t subsystem, tStatus& status) = 0;
  // On success the map owns the command control; otherwise the caller keeps it.
  virtual void attachNonIfwElement(const qxhtl::Vector<dspki::PathElement>& path, os::CommandControlInterface* control,
                                   tStatus& status) = 0;
};

// The one resources class in this header that adds a request of its own, for offset controls that
// the factory does not make.
class DigitalOffsetResourcesImpl
    : public dspk::KernelResources<DigitalOffsetResources, os::CommandControlInterface,
                                   internal::DigitalOffsetCommandControlFactory, DigitalOffsetSessionImpl> {
public:
  DigitalOffsetResourcesImpl(qxifw::InstructionTarget& target, const qxifw::ContextInterface& root);
  ~DigitalOffsetResourcesImpl() override;
  // Hands the control to the map held by the base class. Since ownership depends on the outcome, a
  // caller has to read status before deciding whether to delete the control.
  void attachNonIfwElement(const qxhtl::Vector<dspki::PathElement>& path, os::CommandControlInterface* control,
                           tStatus& status) override {
    map_.attachNonIfwElement(path, control, status);
  }
};

} // namespace digitaloffsetk

// ---- digital gain -----------------------------------------------------------------------------

namespace digitalgaink {

namespace gn = qxdspcontrol::v1::iqGain;
using tStatus = nQXAPALS100::tStatus;

inline constexpr char kDigitalGainSessionFile[] =
    "deps/ResamplerKernelInterface/includes/DigitalGainKernel/DigitalGainSessionImpl";
using DigitalGainMap = dspk::CommandControlMap<gn::CommandControlInterface, internal::DigitalGainCommandControlFactory>;

// Has two ways to commit, both forwarded unchanged; the session does not compare old and new gains
// itself.
class DigitalGainSessionImpl : public dspk::ForwardingSession<gn::CommandControlInterface, kDigitalGainSessionFile> {
public:
  DigitalGainSessionImpl(const DigitalGainMap& map, const qxhtl::Vector<dspki::PathElement>& path, tStatus& status);
  ~DigitalGainSessionImpl() override;

  // Both gain formats come back in one record, which is left untouched if the call is not
  // forwarded.
  void getFxpConfigs(gn::GainFxpConfigs& formats, tStatus& status) override {
    if (auto* cc = forward(status)) cc->getFxpConfigs(formats, status);
  }
  void deployGainSettings(const gn::GainSettings& settings, tStatus& status) override {
    if (auto* cc = forward(status)) cc->deployGainSettings(settings, status);
  }
  void commit(tStatus& status, bool force) override {
    if (auto* cc = forward(status)) cc->commit(status, force);
  }
  // Takes no force flag, unlike commit. Whether the staged gain counts as a decrease is for the
  // block to decide.
  void commitGainDecrease(tStatus& status) override {
    if (auto* cc = forward(status)) cc->commitGainDecrease(status);
  }
  void markDirty(tStatus& status) override {
    if (auto* cc = forward(status)) cc->markDirty(status);
  }
  Staged staged() const override { return commandControl_ != nullptr ? commandControl_->staged() : Staged{}; }
  // Puts back the staged gain only. It takes no status, so a session without a block ignores it
  // silently.
  void restage(const Staged& staged) override {
    if (commandControl_ != nullptr) commandControl_->restage(staged);
  }
};

class DigitalGainResources {
public:
  virtual ~DigitalGainResources() = default;
  virtual gn::CommandControlInterface* createSession(const qxhtl::Vector<dspki::PathElement>& path,
                                                     tStatus& status) = 0;
  virtual void markDirty(uint8_t subsystem, tStatus& status) = 0;
};

// Blocks come from the factory alone, as there is no attach request here; a gain control made
// elsewhere cannot be added through this class.
class DigitalGainResourcesImpl
    : public dspk::KernelResources<DigitalGainResources, gn::CommandControlInterface,
                                   internal::DigitalGainCommandControlFactory, DigitalGainSessionImpl> {
public:
  DigitalGainResourcesImpl(qxifw::InstructionTarget& target, const qxifw::ContextInterface& root);
  ~DigitalGainResourcesImpl() override;
};

} // namespace digitalgaink
