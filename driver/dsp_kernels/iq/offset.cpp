/*
 * Builds the digital offset control on a packed-pair block, which holds the formats, the staged
 * settings and the register write. Requests pass through to that block; only construction adds
 * checks of its own.
 */
#include "dsp_kernels/iq/offset.h"

namespace qxdspcontrol::v1::iqOffset {

namespace {
constexpr char kFile[] = "deps/qxdspcontrol_v1/includes/qxdspcontrol/v1/iqOffset/CommandControl";
} // namespace

CommandControl::CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target,
                               tStatus& status)
    : block_(OffsetFxpConfigs{kFormat, kFormat},
             OffsetSettings{qxfxptype::Number(0, kFormat), qxfxptype::Number(0, kFormat)}, context, target) {
  // Both checks report through status alone, so the object exists even after a failed one and the
  // creator must look at status.
  context.checkVersion(1, 1, true, nullptr, nullptr, status);
  checkElement(context, getUID(), status, kFile, __LINE__);
}

CommandControl::~CommandControl() = default;

void CommandControl::getFxpConfigs(OffsetFxpConfigs& formats, tStatus& status) { block_.getFormats(formats, status); }

void CommandControl::deployOffsetSettings(const OffsetSettings& settings, tStatus& status) {
  // kFile goes along so that a refused component is reported under this control's path.
  block_.deploy(settings, status, kFile);
}

void CommandControl::commit(tStatus& status, bool force) { block_.commit(status, force); }

void CommandControl::markDirty(tStatus& status) { block_.markDirty(status); }

} // namespace qxdspcontrol::v1::iqOffset
