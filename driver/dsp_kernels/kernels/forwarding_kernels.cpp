/*
 * Defines the constructors and destructors of six forwarding kernels, whose request methods are
 * inline in the header. Each session looks its block up once, at construction, and hands the
 * result to its ForwardingSession base. The resampler uses a lookup that tolerates a missing
 * block, so it is written out by hand; the other five share macros.
 */
#include "dsp_kernels/kernels/forwarding_kernels.h"

namespace resamplerk {

// findOrNone in place of map.find is what lets this session exist without a block; its getType
// then has an answer to give.
ResamplerSessionImpl::ResamplerSessionImpl(const ResamplerMap& map, const qxhtl::Vector<dspki::PathElement>& path,
                                           tStatus& status)
    : ForwardingSession(dspk::findOrNone(map, path, status)) {}
ResamplerSessionImpl::~ResamplerSessionImpl() = default;

ResamplerResourcesImpl::ResamplerResourcesImpl(qxifw::InstructionTarget& target, const qxifw::ContextInterface& root)
    : KernelResources(target, root) {}
ResamplerResourcesImpl::~ResamplerResourcesImpl() = default;

} // namespace resamplerk

// The other sessions fail their creation when the path names no block of their kind.
#define QX_DSP_LOOKUP_SESSION(Session, Map)                                                                            \
  Session::Session(const Map& map, const qxhtl::Vector<dspki::PathElement>& path, tStatus& status)                     \
      : ForwardingSession(map.find(path, status)) {}                                                                   \
  Session::~Session() = default;

// Passes target and root on to the shared base. A resources class that needs other members set up
// cannot use this macro.
#define QX_DSP_RESOURCES(Resources)                                                                                    \
  Resources::Resources(qxifw::InstructionTarget& target, const qxifw::ContextInterface& root)                          \
      : KernelResources(target, root) {}                                                                               \
  Resources::~Resources() = default;

namespace iqDataTriggerK {
// The map type must be the one the session's header declaration names, or the definition matches
// no constructor.
QX_DSP_LOOKUP_SESSION(IQDataTriggerSessionImpl, IQDataTriggerMap)
QX_DSP_RESOURCES(IQDataTriggerResourcesImpl)
} // namespace iqDataTriggerK

namespace impairmentsk {
QX_DSP_LOOKUP_SESSION(ImpairmentsSessionImpl, ImpairmentsMap)
QX_DSP_RESOURCES(ImpairmentsResourcesImpl)
} // namespace impairmentsk

namespace freqshiftk {
QX_DSP_LOOKUP_SESSION(FreqShiftSessionImpl, FreqShiftMap)
QX_DSP_RESOURCES(FreqShiftResourcesImpl)
} // namespace freqshiftk

namespace digitaloffsetk {
QX_DSP_LOOKUP_SESSION(DigitalOffsetSessionImpl, DigitalOffsetMap)
QX_DSP_RESOURCES(DigitalOffsetResourcesImpl)
} // namespace digitaloffsetk

namespace digitalgaink {
QX_DSP_LOOKUP_SESSION(DigitalGainSessionImpl, DigitalGainMap)
QX_DSP_RESOURCES(DigitalGainResourcesImpl)
} // namespace digitalgaink

#undef QX_DSP_LOOKUP_SESSION
#undef QX_DSP_RESOURCES
