// The instrument FPGA's register maps on the instruction path, for the register-map step: the
// program lists them with the elements of the FPGA's subsystem tree they sit at, and dumps one
// (--regmap NAME) built at its element through the accessor hub's instruction target and refreshed
// from the board: each register's index, instruction (subsystem and address), side, width and
// shadow.
#pragma once

#include <string>

namespace board {
class Board;
}

namespace sim::fpgamaps {

// Whether name is an instrument-FPGA map the program knows.
bool knows(const std::string& name);
// Their names, once each: "WQTGenerationRegisters, WQTAcquisitionRegisters, ...".
std::string names();
// Lists the maps and where they sit.
void list(const char* step);
// Builds the map of that name at its (first) element, refreshes it and dumps it; with verbose it
// shows each instruction of the refresh. False when the map could not be built or refreshed.
bool dump(const char* step, const std::string& name, board::Board& simulated, bool verbose);

} // namespace sim::fpgamaps
