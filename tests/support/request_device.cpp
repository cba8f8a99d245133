// The request device's interfaces are instantiated here once for every program that uses them.
#include "support/request_device.h"

template class nQX9713K000::tInterfaceTemplate_qx9713k<qxtest::RequestDevice, qxtest::tSession>;
template class nQX9713K000::tInterfaceTemplate_atomicvyrddkwqt<qxtest::RequestDevice, qxtest::tSession>;
template class nQX9713K000::tInterfaceTemplate_pxiCooling<qxtest::RequestDevice, qxtest::tSession>;
template class nReqTest::tInterfaceTemplate_reqtest<qxtest::RequestDevice, qxtest::tSession>;
