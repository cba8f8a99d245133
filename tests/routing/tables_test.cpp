// The reference FPGA's routing tables as linked into the driver, checked against the board's
// description: counts, the block table, default edges, costs, programming values, the incoming map
// and the group layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "topography/topWqtReferenceFpga.h"

namespace {

using qxark::EdgeInfo;
using qxark::TerminalInfo;
using topWqtReferenceFpga::kTopographyInfo;

// Walks the constant tables and compares them with literal numbers; nothing is modified and the
// tests do not depend on one another. The tables refer to each other by position: a terminal names
// a range of the incoming map, each map entry is an edge number, and an edge names its target
// terminal and its programming value. Terminal IDs and group numbers start at 1 but array
// positions at 0, so the helpers shift by one whenever they cross over. Totals over a whole table
// are paired with checks per terminal, so entries that are swapped without changing a total can
// still be noticed.
const qxark::TopographyInfo& info() { return kTopographyInfo; }
// Valid for IDs 1 to 311 only; there is no range check, and an ID of 0 would wrap around to a huge
// index.
const TerminalInfo& terminal(uint32_t id) { return info().terminals[id - 1]; }
// Both ends of a range are included: {{2, 12}, {14, 16}} gives 11 + 3 = 14 IDs and leaves out 13.
std::vector<uint32_t> ids(std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
  std::vector<uint32_t> result;
  for (const auto& [first, last] : ranges)
    for (uint32_t id = first; id <= last; ++id) result.push_back(id);
  return result;
}
// The edges arriving at a terminal, in incoming-map order.
std::vector<uint32_t> incoming(const TerminalInfo& t) {
  // The slice is half open, so a terminal without incoming edges yields an empty vector.
  return std::vector<uint32_t>(info().incomingEdgeMap + t.firstIncomingPosition,
                               info().incomingEdgeMap + t.firstIncomingPosition + t.incomingEdgeCount);
}
template <typename Key>
std::map<Key, uint32_t> histogram(const std::vector<Key>& values) {
  std::map<Key, uint32_t> counts;
  for (const Key& value : values) ++counts[value];
  return counts;
}

TEST(RoutingTables, CountsAndIdentity) {
  EXPECT_STREQ(info().name, "topWqtReferenceFpga");
  EXPECT_EQ(info().terminalCount, 311u);
  EXPECT_EQ(info().edgeCount, 6816u);
  EXPECT_EQ(info().groupCount, 69u);
  EXPECT_EQ(info().reservedTableCount, 1u);
  ASSERT_NE(info().reservedTable, nullptr);
  const uint8_t* reserved = static_cast<const uint8_t*>(info().reservedTable);
  EXPECT_TRUE(std::all_of(reserved, reserved + 32, [](uint8_t b) { return b == 0; }));
  // terminal() finds an entry by its position alone, so the other tests rely on this numbering
  // having no gaps.
  for (uint32_t i = 0; i < 311; ++i) ASSERT_EQ(info().terminals[i].terminalID, i + 1);
}

TEST(RoutingTables, TerminalsByEdgeCountsAndFlags) {
  std::vector<uint32_t> in, out, flags, neither;
  for (uint32_t id = 1; id <= 311; ++id) {
    const TerminalInfo& t = terminal(id);
    // Zero counts stay out of the histograms, which therefore cover only real destinations and
    // real sources.
    if (t.incomingEdgeCount != 0) in.push_back(t.incomingEdgeCount);
    if (t.outgoingEdgeCount != 0) out.push_back(t.outgoingEdgeCount);
    if (t.incomingEdgeCount == 0 && t.outgoingEdgeCount == 0) neither.push_back(id);
    flags.push_back(t.flags);
    if (t.incomingEdgeCount != 0) {
      EXPECT_EQ(t.resourceIndex, 1u) << "destination " << id;
    }
    EXPECT_LE(t.resourceIndex, 9u);
  }
  // The products add up to the edge count: 33 * 32 + 49 * 64 + 82 * 32 = 1056 + 3136 + 2624 =
  // 6816, spread over 128 destinations.
  EXPECT_EQ(histogram(in), (std::map<uint32_t, uint32_t>{{33, 32}, {49, 64}, {82, 32}}));
  // This sum is larger than 6816, because terminals of one group point at the same outgoing edges
  // and each of them counts those edges again.
  EXPECT_EQ(histogram(out), (std::map<uint32_t, uint32_t>{{1, 32}, {32, 86}, {96, 101}, {128, 1}}));
  EXPECT_EQ(neither, (std::vector<uint32_t>{13, 265, 266, 267, 268, 269, 270, 271, 272, 283, 295, 298, 302, 304, 308, 310}));
  EXPECT_EQ(histogram(flags), (std::map<uint32_t, uint32_t>{{0, 38}, {1, 107}, {4, 117}, {5, 3}, {7, 46}}));
}

// One row of the block table: which values each column allows for the terminals of the row.
struct BlockRow {
  std::vector<uint32_t> terminals;
  std::set<uint32_t> resources;
  std::set<uint32_t> outgoing;
  uint32_t incoming;
  std::set<uint32_t> flags;
  bool grouped;
};

TEST(RoutingTables, BlockTableRows) {
  // These are the terminals above 256 without any edges. Terminal 13 has none either but gets a
  // row of its own below.
  const std::vector<uint32_t> neither = {265, 266, 267, 268, 269, 270, 271, 272, 283, 295, 298, 302, 304, 308, 310};
  // Of the 55 IDs from 257 to 311, 15 are taken out, which leaves 40, one for each of the groups 1
  // to 40.
  std::vector<uint32_t> outgoing257;
  for (uint32_t id : ids({{257, 311}}))
    if (std::find(neither.begin(), neither.end(), id) == neither.end()) outgoing257.push_back(id);
  const std::vector<BlockRow> rows = {
      {{1}, {0}, {128}, 0, {4}, false},
      {ids({{2, 12}, {14, 16}}), {0}, {32, 96}, 0, {0, 1, 5}, true},
      {{13}, {0}, {0}, 0, {0, 1, 5}, true},
      {ids({{17, 24}, {26, 28}}), {1}, {32}, 0, {0, 1}, true},
      {ids({{25, 25}, {29, 48}}), {1}, {32}, 0, {4}, false},
      {ids({{49, 56}, {58, 58}}), {1}, {32}, 49, {1}, true},
      {{59}, {1}, {0}, 49, {0}, true},
      {ids({{57, 57}, {60, 80}}), {1}, {0}, 49, {4}, false},
      {{81}, {1}, {32}, 0, {5}, true},
      {ids({{82, 112}}), {1}, {32}, 0, {4}, false},
      {{113}, {1}, {32}, 49, {5}, true},
      {ids({{114, 144}}), {1}, {0}, 49, {4}, false},
      {ids({{145, 186}}), {1}, {96}, 0, {1, 7}, true},
      {ids({{187, 190}}), {1}, {96}, 0, {4}, false},
      {ids({{191, 199}, {210, 211}}), {1}, {96}, 82, {1, 7}, true},
      {ids({{200, 209}, {212, 215}}), {1}, {0}, 82, {1, 7}, true},
      {ids({{216, 222}}), {1}, {0}, 82, {4}, false},
      {ids({{223, 254}}), {1}, {1}, 33, {0}, false},
      {ids({{255, 256}}), {1}, {96}, 0, {7}, false},
      {outgoing257, {2, 3, 4, 5, 6, 7, 8, 9}, {96}, 0, {1, 7}, true},
      {ids({{265, 272}, {295, 295}, {298, 298}, {302, 302}, {304, 304}, {308, 308}, {310, 310}}),
       {2, 3, 4, 5, 6, 7, 8, 9}, {0}, 0, {1, 7}, true},
      {{283}, {2, 3, 4, 5, 6, 7, 8, 9}, {0}, 0, {1, 7}, false},
  };
  // Collects the IDs seen in the rows, so that a terminal forgotten in the table shows up as a
  // total below 311.
  std::set<uint32_t> covered;
  for (const BlockRow& row : rows) {
    for (uint32_t id : row.terminals) {
      SCOPED_TRACE("terminal " + std::to_string(id));
      covered.insert(id);
      const TerminalInfo& t = terminal(id);
      EXPECT_EQ(row.resources.count(t.resourceIndex), 1u);
      EXPECT_EQ(row.outgoing.count(t.outgoingEdgeCount), 1u) << t.outgoingEdgeCount;
      EXPECT_EQ(t.incomingEdgeCount, row.incoming);
      EXPECT_EQ(row.flags.count(t.flags), 1u) << t.flags;
      EXPECT_EQ(t.groupNumber != 0, row.grouped);
    }
  }
  EXPECT_EQ(covered.size(), 311u);
}

TEST(RoutingTables, TerminalOneDrivesEveryDestinationsDefaultEdge) {
  const TerminalInfo& one = terminal(1);
  // First edge 0 and a count of 128 are what allow the loop below to use edge numbers 0 to 127
  // directly.
  EXPECT_EQ(one.firstOutgoingEdge, 0u);
  EXPECT_EQ(one.outgoingEdgeCount, 128u);
  EXPECT_EQ(one.flags, 4u);
  std::set<uint32_t> driven;
  for (uint32_t e = 0; e < 128; ++e) {
    const EdgeInfo& edge = info().edges[e];
    EXPECT_EQ(edge.isDefault, 1) << e;
    EXPECT_EQ(edge.cost, 0u) << e;
    EXPECT_EQ(info().programmingValues[edge.firstProgrammingValue].value, 0u) << e;
    driven.insert(edge.targetTerminalIndex);
  }
  // A set drops repeated targets, so 128 entries mean that each of these edges goes to a different
  // terminal.
  EXPECT_EQ(driven.size(), 128u);
  for (uint32_t id = 1; id <= 311; ++id) {
    const TerminalInfo& t = terminal(id);
    // Skipping terminals without incoming edges also guarantees that front() below has an element
    // to return.
    if (t.incomingEdgeCount == 0) continue;
    const std::vector<uint32_t> edges = incoming(t);
    const auto defaults = std::count_if(edges.begin(), edges.end(), [](uint32_t e) { return info().edges[e].isDefault != 0; });
    EXPECT_EQ(defaults, 1) << id;
    // Edge numbers below 128 belong to terminal 1, so this ties the first map entry of each
    // destination to that terminal.
    EXPECT_LT(edges.front(), 128u) << "the default edge comes first at " << id;
    EXPECT_EQ(info().edges[edges.front()].isDefault, 1) << id;
  }
}

TEST(RoutingTables, EdgesCostsAndOneValueEach) {
  std::vector<uint32_t> costs;
  for (uint32_t e = 0; e < 6816; ++e) {
    const EdgeInfo& edge = info().edges[e];
    costs.push_back(edge.cost);
    EXPECT_EQ(edge.inverting, 0) << e;
    // Edge number and programming value index are the same, which lets the register test look
    // values up by edge number without going through the edge.
    EXPECT_EQ(edge.firstProgrammingValue, e);
    EXPECT_EQ(edge.programmingValueCount, 1u);
    EXPECT_LT(edge.targetTerminalIndex, 311u);
  }
  // The nonzero costs occur 1024 = 32 * 32, 3072 = 64 * 48 and 2592 = 32 * 81 times, the same
  // numbers as the incoming edges left when each destination's default edge is taken away. The 128
  // zeros match those default edges.
  EXPECT_EQ(histogram(costs), (std::map<uint32_t, uint32_t>{{0, 128}, {68, 1024}, {98, 3072}, {164, 2592}}));
}

TEST(RoutingTables, OneRegisterPerDestinationAndDistinctSelectors) {
  std::set<uint32_t> registers;
  uint32_t enabled = 0;
  for (uint32_t e = 0; e < 6816; ++e)
    if (info().programmingValues[e].value & 0x80000000u) ++enabled;
  EXPECT_EQ(enabled, 3072u);
  for (uint32_t id = 1; id <= 311; ++id) {
    const TerminalInfo& t = terminal(id);
    if (t.incomingEdgeCount == 0) continue;
    SCOPED_TRACE("destination " + std::to_string(id));
    std::set<uint32_t> own;
    std::vector<uint32_t> values;
    for (uint32_t e : incoming(t)) {
      own.insert(info().programmingValues[e].reg);
      values.push_back(info().programmingValues[e].value);
    }
    // One register must serve all edges into a destination. The check has to stop the test on
    // failure, since the next line takes the first element.
    ASSERT_EQ(own.size(), 1u);
    // insert() reports false when an earlier destination already used the register, so sharing is
    // found across the whole table.
    EXPECT_TRUE(registers.insert(*own.begin()).second) << "register shared";
    const std::map<uint32_t, uint32_t> counts = histogram(values);
    // Destinations 191 to 222 have 82 incoming edges but only 81 different values, because 0
    // appears twice there. Everywhere else a value identifies one edge.
    const bool sharesZero = id >= 191 && id <= 222;
    for (const auto& [value, count] : counts) EXPECT_EQ(count, value == 0 && sharesZero ? 2u : 1u) << value;
    EXPECT_EQ(counts.at(0), sharesZero ? 2u : 1u);
  }
  // Four blocks of 32 registers, such as 512 to 543, give 128, one for each destination.
  std::set<uint32_t> expected;
  for (uint32_t first : {512u, 768u, 1024u, 1536u})
    for (uint32_t r = first; r < first + 32; ++r) expected.insert(r);
  EXPECT_EQ(registers, expected);
}

TEST(RoutingTables, IncomingMapIsSortedByTargetAndCoversEveryEdge) {
  std::vector<uint32_t> map(info().incomingEdgeMap, info().incomingEdgeMap + 6816);
  for (size_t i = 1; i < map.size(); ++i)
    ASSERT_LE(info().edges[map[i - 1]].targetTerminalIndex, info().edges[map[i]].targetTerminalIndex) << i;
  std::vector<uint32_t> sorted = map;
  std::sort(sorted.begin(), sorted.end());
  // Once sorted, the map must read 0, 1, 2 and so on to 6815, which excludes both a missing edge
  // and a repeated one.
  for (uint32_t i = 0; i < 6816; ++i) ASSERT_EQ(sorted[i], i);
  // Order alone would not show a wrong start position, so each terminal's own slice is checked for
  // edges that lead to it.
  for (uint32_t index = 0; index < 311; ++index)
    for (uint32_t e : incoming(info().terminals[index])) ASSERT_EQ(info().edges[e].targetTerminalIndex, index);
}

// The group's members as terminal IDs: destination members, then the others.
std::pair<std::vector<uint32_t>, std::vector<uint32_t>> members(uint32_t group) {
  const qxark::TerminalGroupInfo& g = info().groups[group - 1];
  std::vector<uint32_t> destinations, others;
  // Members are stored as array positions, so 1 is added to get the IDs used throughout the tests.
  for (uint32_t m = 0; m < g.destinationMemberCount; ++m) destinations.push_back(g.destinationMembers[m] + 1);
  for (uint32_t m = 0; m < g.otherMemberCount; ++m) others.push_back(g.otherMembers[m] + 1);
  // An empty member list has to be a null pointer, which is checked for each group the helper is
  // asked about.
  if (g.destinationMemberCount == 0) {
    EXPECT_EQ(g.destinationMembers, nullptr);
  }
  if (g.otherMemberCount == 0) {
    EXPECT_EQ(g.otherMembers, nullptr);
  }
  return {destinations, others};
}

bool within(uint32_t id, uint32_t first, uint32_t last) { return id >= first && id <= last; }

TEST(RoutingTables, GroupsShareOneLineAndFollowTheLayout) {
  EXPECT_EQ(members(57), (std::pair<std::vector<uint32_t>, std::vector<uint32_t>>{{49}, {2, 17}}));
  EXPECT_EQ(terminal(49).outgoingEdgeCount, 32u);
  // Groups missing from this map, such as 5, must have no destination member; the comparison at
  // the end of the loop then expects an empty list.
  const std::map<uint32_t, uint32_t> destinationOf1To40 = {{1, 191}, {2, 192},  {3, 193},  {4, 194},  {9, 195}, {10, 196},
                                                           {11, 197}, {12, 198}, {16, 199}, {33, 210}, {34, 211}};
  // Indexed by group number minus 43, so group 43 has destination 200 and group 56 has 215.
  const std::vector<uint32_t> destinationsOf43To56 = {200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 212, 213, 214, 215};
  const std::map<uint32_t, uint32_t> destinationOf57To69 = {{57, 49}, {58, 50}, {59, 51}, {60, 52}, {61, 53}, {62, 54},
                                                            {63, 55}, {64, 56}, {65, 113}, {66, 58}, {69, 59}};
  for (uint32_t g = 1; g <= 69; ++g) {
    SCOPED_TRACE("group " + std::to_string(g));
    const auto [destinations, others] = members(g);
    std::vector<uint32_t> all = destinations;
    all.insert(all.end(), others.begin(), others.end());
    for (uint32_t id : all) {
      EXPECT_EQ(terminal(id).groupNumber, g);
      // Sharing a line means having the same first outgoing edge and the same count, so every
      // member is compared with the first one. A destination, if there is one, comes first.
      EXPECT_EQ(terminal(id).firstOutgoingEdge, terminal(all[0]).firstOutgoingEdge);
      EXPECT_EQ(terminal(id).outgoingEdgeCount, terminal(all[0]).outgoingEdgeCount);
    }
    for (uint32_t id : destinations) EXPECT_NE(terminal(id).incomingEdgeCount, 0u);
    for (uint32_t id : others) EXPECT_EQ(terminal(id).incomingEdgeCount, 0u);
    EXPECT_LE(destinations.size(), 1u);
    std::vector<uint32_t> wantedDestinations;
    if (g <= 40) {
      ASSERT_EQ(others.size(), 2u);
      // Groups 1 to 40 take the terminals 145 to 184 in order; 185 and 186 follow in groups 41 and
      // 42.
      EXPECT_EQ(others[0], 144 + g);
      EXPECT_TRUE(within(others[1], 257, 311));
      if (destinationOf1To40.count(g)) wantedDestinations = {destinationOf1To40.at(g)};
    } else if (g <= 42) {
      EXPECT_EQ(others, (g == 41 ? std::vector<uint32_t>{15, 185} : std::vector<uint32_t>{16, 186}));
    } else if (g <= 56) {
      wantedDestinations = {destinationsOf43To56[g - 43]};
      ASSERT_EQ(others.size(), 1u);
      EXPECT_TRUE(within(others[0], 265, 310));
    } else {
      ASSERT_FALSE(others.empty());
      // Gives 2 to 9 for groups 57 to 64, 14 for group 65, and 10 to 13 for groups 66 to 69.
      EXPECT_EQ(others[0], g <= 64 ? g - 55 : g == 65 ? 14 : g - 56);
      if (g == 69) {
        EXPECT_EQ(others.size(), 1u);
      } else {
        ASSERT_EQ(others.size(), 2u);
        // Twelve groups come through here, and the block table has twelve grouped terminals to
        // fill them: 17 to 24, 26 to 28, and 81. Terminal 25 lies in the range but would fail the
        // group number check above.
        EXPECT_TRUE(within(others[1], 17, 28) || others[1] == 81);
      }
      if (destinationOf57To69.count(g)) wantedDestinations = {destinationOf57To69.at(g)};
    }
    EXPECT_EQ(destinations, wantedDestinations);
  }
}

} // namespace
