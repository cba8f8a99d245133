// The instrument FPGA's register maps on the instruction path, for the register-map step: the
// program lists them with the elements of the FPGA's subsystem tree they sit at, and dumps one
// (--regmap NAME) built at its element through the device's accessor hub's instruction target and refreshed
// from the board: each register's index, instruction (subsystem and address), side, width and
// shadow.
#pragma once

#include <string>

namespace board {
class Board;
}
namespace nQX9713K000 {
class IoAccessors;
}

namespace sim::fpgamaps {

// Whether name is an instrument-FPGA map the program knows.
bool knows(const std::string& name);
// Their names, once each: "WQTGenerationRegisters, WQTAcquisitionRegisters, ...".
std::string names();
// Lists the maps and where they sit.
void list(const char* step);
// Builds the map of that name at its (first) element on the hub's instruction targets (built for the
// dump and taken down after it), refreshes it and dumps it; with verbose it shows each instruction
// of the refresh. False when the map could not be built or refreshed.
bool dump(const char* step, const std::string& name, board::Board& simulated, nQX9713K000::IoAccessors& hub,
          bool verbose);

} // namespace sim::fpgamaps
