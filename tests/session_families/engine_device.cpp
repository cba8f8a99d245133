// The stand-in device's instrument interface, instantiated once.
#include "session_families/engine_device.h"

template class nQX9713K000::tInterfaceTemplate_qx9713k<sftest::EngineDevice, sftest::tSession>;
