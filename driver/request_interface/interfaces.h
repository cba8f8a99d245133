// The three device interfaces of the board: the instrument interface, the FPGA-session interface
// and the chassis-cooling interface, class templates on the device and the platform session type
// (generated from operations.txt), with the request structures and traits of every operation.
#pragma once

#include "request_interface/operations.h"
#include "request_interface/operations_interfaces.h"
