/*
 * Builds the command control that fits one resampler block. The type register is read first, its
 * value selects a class, and that class's constructor then checks the block itself and reads what
 * it needs from it. Nothing is kept here between calls.
 */
#include "dsp_kernels/resampler/factory.h"

#include "dsp_kernels/resampler/variants.h"
#include "dsp_kernels/shared/dsp_codes.h"
#include "dsp_kernels/shared/dsp_support.h"
#include "dsp_kernels/shared/create_checked.h"

namespace qxdspcontrol::v1::resampler {

namespace {

constexpr char kFile[] = "deps/qxdspcontrol_v1/includes/qxdspcontrol/v1/resampler/CommandControlFactory";

template <class Variant>
CommandControlInterface* make(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target,
                              tStatus& status) {
  return createChecked<Variant>(status, context, target);
}

} // namespace

CommandControlInterface* createResamplerCommandControl(const qxifw::ContextInterface& context,
                                                       qxifw::InstructionTarget& target, tStatus& status) {
  const uint64_t type = readBlockRegister(context, target, kRegisterType, status);
  // After a failed read the value of type means nothing, so no variant is picked from it.
  if (status.isFatal()) return nullptr;
  CommandControlInterface* commandControl = nullptr;
  switch (type) {
  case kBlockEmpty: commandControl = make<empty::CommandControl>(context, target, status); break;
  case kBlockIntegerRange: commandControl = make<intRange::CommandControl>(context, target, status); break;
  case kBlockIntegerList:
    // The list kinds share one implementation and differ in the register access class, which reads
    // the list and writes the chosen ratio.
    commandControl = make<ratioList::CommandControlImpl<intList::RegisterComm>>(context, target, status);
    break;
  case kBlockIntegerPowers: commandControl = make<intPowers::CommandControl>(context, target, status); break;
  case kBlockFixedRatio:
    commandControl = make<ratioList::CommandControlImpl<fixedRatio::RegisterComm>>(context, target, status);
    break;
  case kBlockFractional16:
  // Both types get the same class; its constructor reads the type again to choose the delay
  // format.
  case kBlockFractional18: commandControl = make<fractional::CommandControl>(context, target, status); break;
  case kBlockRatioList:
    commandControl = make<ratioList::CommandControlImpl<ratioList::RegisterComm>>(context, target, status);
    break;
  default: setCode(status, kStatusBlockTypeUnknown, kFile, __LINE__); break;
  }
  return commandControl;
}

} // namespace qxdspcontrol::v1::resampler
