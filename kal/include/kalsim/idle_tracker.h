// The composite idle tracker as tests and the command-line tool see it: the live identifiers with
// their references and idle flags. kalsim::FaultPoint::IdleIdCreation makes a create fail.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kalsim::idleTracker {

// Codes the tracker sets in the caller's status record, with the component "idletrack".
inline constexpr int64_t kCodeUnknownId = -52005;   // the identifier is not live
inline constexpr int64_t kCodeCreateFailed = -52000; // no identifier could be made

// Live identifiers, ascending.
std::vector<uint32_t> liveIds();
// The identifier's holders; 0 when it is not live.
uint64_t references(uint32_t id);
// The identifier's idle flag; none when it is not live.
std::optional<bool> idleFlag(uint32_t id);
// True when every live identifier is idle (also when none is live).
bool allIdle();
// Forgets every identifier; the next create hands out 1 again. kalsim::reset calls it.
void reset();

} // namespace kalsim::idleTracker
