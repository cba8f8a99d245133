// Status codes of routing and the source files they are reported with.
#pragma once

#include <stdint.h>

#include "platform/status/status.h"
#include "platform/status/status_codes.h"

namespace qxark {

using tStatus = nQXAPALS100::tStatus;

inline constexpr int64_t kStatusTargetNotReached = -89124;     // a target that no path reaches
inline constexpr int64_t kStatusTerminalResetRefused = -89127; // a reserved route drives the terminal
inline constexpr int64_t kStatusNoResetEdge = -89128;          // no suitable reset edge
inline constexpr int64_t kStatusReservationConflict = -89137;
inline constexpr int64_t kStatusNoRoutingResources = nQX9713K000::nQXAPAL000::kStatusNotPresent;

inline constexpr char kTopographyFile[] = "deps/qxark/includes/qxark/topography/Topography";
inline constexpr char kResourcesFile[] = "deps/qxark/includes/qxark/routing-resources/RoutingResources";
inline constexpr char kSolverFile[] = "deps/qxgta/includes/qxgta/algorithms/DijkstraSolver";
inline constexpr char kSessionFile[] = "deps/qxark/includes/qxark/kernel-interface/RoutingSessionBase";
inline constexpr char kMemoryFile[] = "deps/qxapal/includes/qxapal/quarks/memory";

inline void setRoutingCode(tStatus& status, int64_t code, const char* file, uint64_t line) {
  status.setCode(code, nQX9713K000::nQXAPAL000::kComponentName, file, line);
}

} // namespace qxark
