// Status codes of the board object, its CPLD manager and its shutdown handling.
#pragma once

#include <stdint.h>

namespace wqtvyr {

inline constexpr int64_t kStatusBridgeIdentityBeforeProgramming = -1074098124; // bridge identity wrong before a load
inline constexpr int64_t kStatusFpgaTooOld = -1074100462;         // FPGA older than the driver supports
inline constexpr int64_t kStatusDriverTooOldForFpga = -1074100461; // driver older than the FPGA supports
inline constexpr int64_t kStatusFpgaTooOldForCpld = -1074098139;  // FPGA older than the CPLD supports
inline constexpr int64_t kStatusCpldTooOld = -1074098132;         // CPLD older than the driver supports
inline constexpr int64_t kStatusDriverTooOldForCpld = -1074098131; // driver older than the CPLD supports
inline constexpr int64_t kStatusShutdownCause4 = -63171;          // FPGA shut down, cause bit 4
inline constexpr int64_t kStatusShutdownCause0 = -63170;          // FPGA shut down, cause bit 0

} // namespace wqtvyr
