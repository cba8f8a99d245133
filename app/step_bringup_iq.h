// The bringup step's use of the board's primitive manager: the manager built in full over the
// device's register maps and capability record (no engine resources), the IQ bring-up step `iq`
// and the --iq-variant option that sets the board's IQ card variant.
#pragma once

#include <optional>

#include "board_primitives/primitive_manager.h"
#include "device_core/device.h"
#include "options.h"

namespace sim {

// --iq-variant, registered with the bringup step's options.
void addIqVariantOption(Options& options);

// The manager the bringup steps share, built on first use; null (with a line saying why) when
// it could not be built.
nQX9713K000::PrimitiveManager* boardManager(nQX9713K000::tDeviceRfVyr& device,
                                            std::optional<nQX9713K000::PrimitiveManager>& manager);

// The IQ bring-up: the primitives built, the writes per card, then the status and virtual time.
bool runIqBringUp(nQX9713K000::tDeviceRfVyr& device, std::optional<nQX9713K000::PrimitiveManager>& manager,
                  void* simulatedBoard);

} // namespace sim
