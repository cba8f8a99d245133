// Creation of a resampler command control: the block's type register picks the variant.
#pragma once

#include <stdint.h>

#include "dsp_kernels/resampler/command_control_interface.h"
#include "register_access/ifw/context.h"

namespace qxdspcontrol::v1::resampler {

// A new command control owned by the caller, or null with the status set (-1074100477 for a type
// above 7, the variant's own code when its construction fails).
CommandControlInterface* createResamplerCommandControl(const qxifw::ContextInterface& context,
                                                       qxifw::InstructionTarget& target, tStatus& status);

} // namespace qxdspcontrol::v1::resampler

namespace resamplerk::internal {

struct ResamplerCommandControlFactory {
  static constexpr uint16_t kUIDs[] = {1610, 1617};
  static bool serves(uint16_t UID) { return UID == kUIDs[0] || UID == kUIDs[1]; }
  static qxdspcontrol::v1::resampler::CommandControlInterface*
  create(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, nQXAPALS100::tStatus& status) {
    return qxdspcontrol::v1::resampler::createResamplerCommandControl(context, target, status);
  }
};

} // namespace resamplerk::internal
