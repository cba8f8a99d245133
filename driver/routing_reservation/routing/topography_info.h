// The read-only routing topography: terminals (signal sources and destinations) joined by edges, each
// edge one selector setting of one routing-matrix register. Generated tables fill these records.
#pragma once

#include <stdint.h>

namespace qxark {

// Terminal flags.
inline constexpr uint32_t kTerminalEndpointOnly = 1u << 0; // a search may start or end here, never pass
inline constexpr uint32_t kTerminalOneDirection = 1u << 1; // driven or driving, not both at a time
inline constexpr uint32_t kTerminalKeepValue = 1u << 2;    // the register keeps its value when released

struct TerminalInfo {
  uint32_t terminalID;
  uint32_t resourceIndex;        // told to the route programmer with every write for an edge ending here
  uint32_t firstOutgoingEdge;    // the outgoing edges are edges [first, first + count)
  uint32_t outgoingEdgeCount;
  uint32_t firstIncomingPosition; // the incoming edges are map[first] .. map[first + count - 1]
  uint32_t incomingEdgeCount;
  uint32_t groupNumber;          // 1-based; 0 = no group
  uint32_t flags;
};
static_assert(sizeof(TerminalInfo) == 32);

struct EdgeInfo {
  uint32_t cost;
  uint32_t targetTerminalIndex;
  uint32_t reserved[3];
  uint32_t firstProgrammingValue; // values [first, first + count) are written when the edge is programmed
  uint32_t programmingValueCount;
  uint8_t inverting;
  uint8_t isDefault;              // the target terminal's reset edge
  uint8_t reserved2[2];
};
static_assert(sizeof(EdgeInfo) == 32);

// One physical line seen as several terminals: the members with incoming edges (destination members)
// and the others, as terminal indexes. An empty list is null with count 0.
struct TerminalGroupInfo {
  const uint32_t* destinationMembers;
  const uint32_t* otherMembers;
  uint32_t destinationMemberCount;
  uint32_t otherMemberCount;
};
static_assert(sizeof(TerminalGroupInfo) == 24);

struct RegisterSetting {
  uint32_t reg;
  uint32_t value;
};
static_assert(sizeof(RegisterSetting) == 8);

struct TopographyInfo {
  const char* name;
  const TerminalInfo* terminals;
  const EdgeInfo* edges;
  const TerminalGroupInfo* groups;
  const RegisterSetting* programmingValues;
  const void* reservedTable;      // one 32-byte record, read by nothing
  const uint32_t* incomingEdgeMap; // edge indexes sorted by target terminal
  uint32_t terminalCount;
  uint32_t edgeCount;
  uint32_t groupCount;
  uint32_t reservedTableCount;
};

} // namespace qxark
