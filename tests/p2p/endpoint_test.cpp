// Sink and source endpoints over the board's peer-to-peer FIFO blocks: their register sequences,
// the bridge's peer-to-peer setting, the interrupt tables, the window mapping and the refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kalsim/user.h"
#include "p2p_fixture.h"
#include "platform/bridge/bridge_registers.h"

namespace p2ptest {
namespace {

using Access = board::fpga::PeerFifos::Access;
// An Access lists direction, register offset and value, so {W, 0x10, 0x1} is a write of 1 to
// offset 0x10. The names stand for its write flag.
constexpr bool R = false, W = true;

// Starts a board and creates its endpoints before each test. config() is virtual so that a derived
// fixture can choose another board; SetUp calls it after construction, when the override is in
// effect.
class EndpointTest : public P2PTest {
protected:
  void SetUp() override {
    P2PTest::SetUp();
    start(config());
    createBoardEndpoints();
  }
  virtual board::BoardConfig config() { return board::BoardConfig{}; }
  // Every status bit's interrupt enabled, as the operations that enable them leave it.
  void enableAllInterrupts(uint32_t base) {
    // In the strobe register an even bit enables the interrupt at that position and the odd bit
    // above it disables the same one. 0x155 therefore enables bits 0, 2, 4, 6 and 8. Clearing the
    // record afterwards keeps this write out of the lists the tests compare.
    nQXKAL100_memoryWrite32(fpgaRegion().kernelAddress + base + 0x10, 0x155);
    fifos().clearAccesses(base);
  }
};

TEST_F(EndpointTest, addressesTheStreamKernelGets) {
  uintptr_t address = 0;
  uint32_t size = 0;
  // A soft sink's window lies in the bridge window: its offset counts from the soft offset.
  EXPECT_EQ(sink().GetBufferAddress(&address, &size), 0);
  // The two 0x80000 terms cancel, which leaves barPhysical() + kSinkWindow, the address the
  // mapping test expects as well.
  EXPECT_EQ(address, barPhysical() + 0x80000 + kSinkWindow - 0x80000);
  EXPECT_EQ(size, kSinkWindowSize);
  EXPECT_EQ(sink().GetNotificationAddress(&address, &size), 0);
  EXPECT_EQ(address, fpgaBus() + kSinkBase);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(source().GetSATCRPhysicalAddress(&address), 0);
  EXPECT_EQ(address, fpgaBus() + kSourceBase + 8);
  uint32_t value = 0, oldest = 0;
  EXPECT_EQ(source().GetCapabilities(&value), 0);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(sink().GetP2PVersion(&value, &oldest), 0);
  EXPECT_EQ(value, 100u);
  EXPECT_EQ(oldest, 100u);
  EXPECT_EQ(source().GetInterfaceType(), 4u);
  // The supported types include the endpoint's own type next to the bit 2: 6 is 4 | 2 for the
  // source, and 10 is 8 | 2 for the sink.
  EXPECT_EQ(source().GetSupportedInterfaceTypes(), 6u);
  EXPECT_EQ(sink().GetInterfaceType(), 8u);
  EXPECT_EQ(sink().GetSupportedInterfaceTypes(), 10u);
}

TEST_F(EndpointTest, nullOutputsAreRefusedBeforeAnyRegisterIsRead) {
  uintptr_t address = 0;
  uint32_t value = 0;
  // Both records are emptied first, so finding them empty at the end proves that the null check
  // comes ahead of the register access.
  fifos().clearAccesses(kSourceBase);
  fifos().clearAccesses(kSinkBase);
  struct Case {
    const char* name;
    std::function<int32_t()> call;
  } const cases[] = {
      {"sink count", [&] { return sink().GetAttribute(1, nullptr); }},
      {"sink flag", [&] { return sink().GetAttribute(3, nullptr); }},
      {"source space", [&] { return source().GetAttribute(2, nullptr); }},
      {"source flag", [&] { return source().GetAttribute(4, nullptr); }},
      {"buffer address", [&] { return sink().GetBufferAddress(nullptr, &value); }},
      {"buffer size", [&] { return sink().GetBufferAddress(&address, nullptr); }},
      {"notification address", [&] { return sink().GetNotificationAddress(nullptr, &value); }},
      {"SATCR address", [&] { return source().GetSATCRPhysicalAddress(nullptr); }},
      {"capabilities", [&] { return source().GetCapabilities(nullptr); }},
      {"P2P version", [&] { return sink().GetP2PVersion(&value, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), -63081);
  }
  EXPECT_TRUE(accesses(kSourceBase).empty());
  EXPECT_TRUE(accesses(kSinkBase).empty());
}

TEST_F(EndpointTest, attributes) {
  fifos().setCount(kSinkBase, 0x123);
  fifos().setCount(kSourceBase, 1000);
  // Bit 5 makes the sink's flag attribute read as 1. The status then reads 0x22, because bit 1,
  // the disabled state, is set too.
  fifos().setStatusBits(kSinkBase, 0x20, true);
  struct Case {
    const char* name;
    bool onSink;
    uint32_t attribute;
    int32_t result;
    uint32_t value;
    // The order counts as well: the flag is read from 0x04 before 0x100 goes to the command
    // register, and a clear flag gets no acknowledge. Capacities come without a register access,
    // and the source's space is kCapacity less the count read from 0x14, 1000 here.
    std::vector<Access> seen; // what the call did to the block
  } const cases[] = {
      {"sink count", true, 1, 0, 0x123, {{R, 0x14, 0x123}}},
      {"sink capacity", true, 2, 0, kCapacity, {}},
      {"sink flag set: acknowledged", true, 3, 0, 1, {{R, 0x04, 0x22}, {W, 0x00, 0x100}}},
      {"sink attribute 4 unknown to Get", true, 4, -63196, 0, {}},
      {"source space", false, 2, 0, kCapacity - 1000, {{R, 0x14, 1000}}},
      {"source capacity", false, 3, 0, kCapacity, {}},
      {"source flag clear", false, 4, 0, 0, {{R, 0x04, 0x2}}},
      {"source attribute 1 unknown to Get", false, 1, -63196, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t base = c.onSink ? kSinkBase : kSourceBase;
    fifos().clearAccesses(base);
    uint32_t value = 0;
    EXPECT_EQ(c.onSink ? sink().GetAttribute(c.attribute, &value) : source().GetAttribute(c.attribute, &value), c.result);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(accesses(base), c.seen);
  }

  // Setters: the sink's interrupt bit 2 and the source's bit 0.
  fifos().clearAccesses(kSinkBase);
  // Both directions clear a stale pending bit first, by writing 4 to 0x0C, and then strobe: 0x4
  // enables bit 2 and 0x8 disables it. The refused attribute 2 adds nothing to the list.
  EXPECT_EQ(sink().SetAttribute(4, 1), 0);
  EXPECT_EQ(sink().SetAttribute(4, 0), 0);
  EXPECT_EQ(sink().SetAttribute(2, 1), -63196);
  EXPECT_EQ(accesses(kSinkBase), (std::vector<Access>{{W, 0x0C, 4}, {W, 0x10, 0x4}, {R, 0x0C, 0},
                                                      {W, 0x0C, 4}, {W, 0x10, 0x8}, {R, 0x0C, 0}}));
  fifos().clearAccesses(kSourceBase);
  // A nonzero value other than 1 enables as well: 7 gives the strobe 0x1, the same as 1 would.
  EXPECT_EQ(source().SetAttribute(5, 7), 0);
  EXPECT_EQ(source().SetAttribute(5, 0), 0);
  EXPECT_EQ(source().SetAttribute(3, 1), -63196);
  EXPECT_EQ(accesses(kSourceBase), (std::vector<Access>{{W, 0x0C, 1}, {W, 0x10, 0x1}, {R, 0x0C, 0},
                                                        {W, 0x0C, 1}, {W, 0x10, 0x2}, {R, 0x0C, 0}}));
}

TEST_F(EndpointTest, theSourceNotificationProgramsTheChannel) {
  namespace reg = nQX9713K000::nQXAPAL000::nVEXLRegisters;
  const volatile uint8_t* block = source().getChannel()->getBlock();
  // The address needs more than 32 bits, so the 64-bit read below would show a lost upper half.
  // Setting attribute 1 then switches the notification through bit 0x800000 of the channel
  // control.
  EXPECT_EQ(source().SetNotificationAddress(0x4000012340ull, 4), 0);
  EXPECT_EQ(source().SetAttribute(1, 1), 0);
  EXPECT_EQ(*reinterpret_cast<const volatile uint64_t*>(block + reg::kChannelNotification2223), 0x4000012340ull);
  EXPECT_EQ(*reinterpret_cast<const volatile uint32_t*>(block + reg::kChannelNotificationSize), 4u);
  EXPECT_NE(*reinterpret_cast<const volatile uint32_t*>(block + reg::kChannelControl) & 0x800000, 0u);
  EXPECT_EQ(source().SetAttribute(1, 0), 0);
  EXPECT_EQ(*reinterpret_cast<const volatile uint32_t*>(block + reg::kChannelControl) & 0x800000, 0u);
}

TEST_F(EndpointTest, aSecondReservationOfTheSourceIsRefusedUntilItIsReleased) {
  EXPECT_EQ(source().Reserve(), 0);
  EXPECT_EQ(source().Reserve(), -63082);
  EXPECT_EQ(source().Unreserve(), 0);
  EXPECT_EQ(source().Reserve(), 0);
  // Sinks keep no reservation.
  EXPECT_EQ(sink().Reserve(), 0);
  EXPECT_EQ(sink().Reserve(), 0);
}

TEST_F(EndpointTest, aSourceWithoutADestinationFailsConfigureWithoutTouchingTheHardware) {
  fifos().clearAccesses(kSourceBase);
  // This is a copy of the channel's state, taken to show that the refused Configure sent neither a
  // control write nor a command to the engine.
  const auto before = engine().channel(kSourceFifo);
  EXPECT_EQ(source().Configure(), -52005);
  EXPECT_TRUE(accesses(kSourceBase).empty());
  const auto after = engine().channel(kSourceFifo);
  EXPECT_EQ(after.controlWrites, before.controlWrites);
  EXPECT_EQ(after.commands, before.commands);

  EXPECT_EQ(source().SetDestination(barPhysical() + kSinkWindow, kSinkWindowSize), 0);
  EXPECT_EQ(source().Configure(), 0);
  // Configure enables interrupt bit 4 and then sends command 0x20, which clears the credit so that
  // a new stream starts from none.
  EXPECT_EQ(accesses(kSourceBase), (std::vector<Access>{{W, 0x10, 0x10}, {R, 0x0C, 0}, {W, 0x00, 0x20}}));
  // The channel was reset: control 1, stop, control 2.
  const auto reset = engine().channel(kSourceFifo);
  ASSERT_GE(reset.controlWrites.size(), 2u);
  EXPECT_EQ(reset.controlWrites[reset.controlWrites.size() - 2], 1u);
  EXPECT_EQ(reset.controlWrites.back(), 2u);
}

TEST_F(EndpointTest, sinkSequences) {
  // The address has more than 32 bits on purpose: Configure splits it into 0x34567008 for offset
  // 0x18 and 0x12 for offset 0x1C, and both halves are written before command 0x20.
  EXPECT_EQ(sink().SetSourceSATCRPhysicalAddress(0x12'3456'7008ull), 0);
  fifos().clearAccesses(kSinkBase);
  EXPECT_EQ(sink().Configure(), 0);
  EXPECT_EQ(accesses(kSinkBase), (std::vector<Access>{{W, 0x10, 0x10}, {R, 0x0C, 0}, {W, 0x18, 0x34567008},
                                                      {W, 0x1C, 0x12}, {W, 0x00, 0x20}}));
  fifos().clearAccesses(kSinkBase);
  EXPECT_EQ(sink().Unconfigure(), 0);
  EXPECT_EQ(accesses(kSinkBase), (std::vector<Access>{{W, 0x10, 0x20}, {R, 0x0C, 0}, {W, 0x00, 0x40}}));
}

// The parameter pairs a bridge version with the low bits expected in the control register. The
// version goes into the board's configuration because it has to be in place before the board
// starts.
class BridgeControlTest : public EndpointTest, public ::testing::WithParamInterface<std::pair<uint32_t, uint32_t>> {
protected:
  board::BoardConfig config() override {
    board::BoardConfig config;
    config.fpgaVersion = GetParam().first;
    return config;
  }
};

TEST_P(BridgeControlTest, twoSinksChangeTheBridgeOnceAndTheLastStopRestoresIt) {
  const uint32_t setting = GetParam().second;
  nQXKAL100_memoryWrite32(bridgeRegion().kernelAddress + 0xA4, 0xABCDE123);
  board->reload().clearLinkControlWrites();
  // The mask clears bits 0 to 11 and 16 to 19 and keeps the rest. 0xABCDE123 becomes 0xABC0E000,
  // then 0xABC8E000 with 0x80000, and ends as 0xABC8E006 or 0xABC8E00E for the settings 6 and 14.
  const uint32_t applied = (0xABCDE123 & 0xFFF0F000) | 0x80000 | setting;

  EXPECT_EQ(sink().Start(), 0);
  EXPECT_EQ(secondSink().Start(), 0);
  // Only the first Start writes the register. Had the second sink saved and applied the setting
  // again, it would have taken the changed value for the original, and the last Stop could not
  // restore 0xABCDE123.
  EXPECT_EQ(board->reload().linkControlWrites(), std::vector<uint32_t>{applied});
  EXPECT_EQ(bridgeControl(), applied);
  EXPECT_EQ(sink().Stop(), 0);
  EXPECT_EQ(board->reload().linkControlWrites(), std::vector<uint32_t>{applied});
  EXPECT_EQ(secondSink().Stop(), 0);
  EXPECT_EQ(board->reload().linkControlWrites(), (std::vector<uint32_t>{applied, 0xABCDE123}));
  EXPECT_EQ(bridgeControl(), 0xABCDE123u);
  // A Stop too many changes nothing.
  EXPECT_EQ(secondSink().Stop(), 0);
  EXPECT_EQ(board->reload().linkControlWrites().size(), 2u);
  EXPECT_EQ(bridgeControl(), 0xABCDE123u);
}

// The bridge's version register against the setting 0xA4 gets.
INSTANTIATE_TEST_SUITE_P(Versions, BridgeControlTest,
                         ::testing::Values(std::make_pair(0x14052116u, 6u), std::make_pair(0x14052117u, 14u),
                                           std::make_pair(0x13000000u, 6u), std::make_pair(0x90000000u, 14u)));

TEST_F(EndpointTest, sinkStartAndStopSequences) {
  fifos().clearAccesses(kSinkBase);
  EXPECT_EQ(sink().Start(), 0);
  // Start clears and enables bit 0, enables bit 6 and disables bit 4, the one Configure enabled.
  // It then sends the disable command 4 and waits for status bit 1 before the enable command 2, so
  // the FIFO starts from a known stopped state.
  EXPECT_EQ(accesses(kSinkBase),
            (std::vector<Access>{{W, 0x0C, 1}, {W, 0x10, 0x1}, {R, 0x0C, 0}, {W, 0x10, 0x40}, {R, 0x0C, 0},
                                 {W, 0x10, 0x20}, {R, 0x0C, 0}, {W, 0x00, 4}, {R, 0x04, 0x2}, {W, 0x00, 2}}));
  EXPECT_EQ(fifos().fifo(kSinkBase).enables, 0x41u); // bits 0 and 6
  fifos().clearAccesses(kSinkBase);
  EXPECT_EQ(sink().Stop(), 0);
  // Stop undoes the interrupt changes before it stops the FIFO: 0x80 disables bit 6, 0x2 disables
  // bit 0 and 0x10 brings bit 4 back. Command 4 comes last, followed by the read that sees the
  // disabled state.
  EXPECT_EQ(accesses(kSinkBase),
            (std::vector<Access>{{W, 0x10, 0x80}, {R, 0x0C, 0}, {W, 0x0C, 1}, {W, 0x10, 0x2}, {R, 0x0C, 0},
                                 {W, 0x10, 0x10}, {R, 0x0C, 0}, {W, 0x00, 4}, {R, 0x04, 0x2}}));
  EXPECT_EQ(fifos().fifo(kSinkBase).enables, 0x10u); // bit 4, as Configure leaves it
}

// Runs the endpoints on a board whose FIFO status does not show the disabled bit, so the wait
// after command 4 ends in a timeout.
class NeverDisabledTest : public EndpointTest {
protected:
  board::BoardConfig config() override { return neverDisabledBoard(); }
};

TEST_F(NeverDisabledTest, aSinkStartWhoseChannelNeverDisablesRestoresEverything) {
  nQXKAL100_memoryWrite32(bridgeRegion().kernelAddress + 0xA4, 0x0000F0F0);
  board->reload().clearLinkControlWrites();
  EXPECT_EQ(sink().Configure(), 0);
  // Taken after Configure, this is the state a failed Start has to return to. By the time the wait
  // times out, Start has already changed the interrupts and the bridge, so both need undoing.
  const uint32_t enables = fifos().fifo(kSinkBase).enables;
  kalsim::log::clear();

  EXPECT_EQ(sink().Start(), -63150);
  EXPECT_EQ(fifos().fifo(kSinkBase).enables, enables);
  EXPECT_EQ(bridgeControl(), 0x0000F0F0u);
  EXPECT_EQ(board->reload().linkControlWrites().size(), 2u); // applied, then put back
  EXPECT_NE(kalsim::log::text().find("Error -63150 (StatusCode::HardwareFault): Timed out waiting for the FPGA to "
                                     "disable DMA channel"),
            std::string::npos);
  // Not enabled: the last command is the disable.
  const auto seen = accesses(kSinkBase);
  for (const Access& access : seen) EXPECT_FALSE(access.write && access.offset == 0 && access.value == 2);

  // Stop and the source's Stop report it too, and Stop still lets the bridge go.
  EXPECT_EQ(secondSink().Start(), -63150);
  EXPECT_EQ(sink().Stop(), -63150);
  EXPECT_EQ(bridgeControl(), 0x0000F0F0u);
  EXPECT_EQ(source().Stop(), -63150);
}

// A row of an interrupt table: the status bit, the acknowledge written to 0x0C (0: none), the
// strobe that disables it and the event the stream kernel gets.
struct Row {
  bool sink;
  uint32_t bit;
  uint32_t acknowledge;
  // The strobe is the bit above the enabling one, 1 << (bit + 1): bit 6 gives 0x80 and bit 8 gives
  // 0x200.
  uint32_t mask;
  uint32_t event;
};

TEST_F(EndpointTest, eachInterruptRowDisablesItsBitAndSendsItsEvent) {
  const Row rows[] = {
      {true, 0, 1, 0x2, 1},  {true, 2, 4, 0x8, 0},  {true, 6, 0, 0x80, 3}, {true, 4, 0, 0x20, 2},
      {false, 0, 1, 0x2, 1}, {false, 8, 0, 0x200, 0}, {false, 4, 0, 0x20, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.sink ? "sink" : "source") + " bit " + std::to_string(row.bit));
    const uint32_t base = row.sink ? kSinkBase : kSourceBase;
    const uint32_t id = row.sink ? sink().getEndpointId() : source().getEndpointId();
    enableAllInterrupts(base);
    kalsim::stream::clearHistory();
    fifos().raiseInterrupts(base, 1u << row.bit);
    // The handler reads the pending bits and writes the same value back to clear them before it
    // looks at the table. A row with its own acknowledge then writes 0x0C again, so bit 0 shows
    // the write of 1 twice.
    std::vector<Access> expected{{R, 0x0C, 1u << row.bit}, {W, 0x0C, 1u << row.bit}};
    if (row.acknowledge != 0) expected.push_back({W, 0x0C, row.acknowledge});
    expected.push_back({W, 0x10, row.mask});
    expected.push_back({R, 0x0C, 0});
    EXPECT_EQ(accesses(base), expected);
    // The interrupt fires once and stays off until an operation enables it again.
    EXPECT_EQ(fifos().fifo(base).enables & (1u << row.bit), 0u);
    EXPECT_EQ(fifos().fifo(base).pending, 0u);
    const auto events = kalsim::stream::history(row.sink ? Report::SinkEvent : Report::SourceEvent);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, id);
    EXPECT_EQ(events[0].event, row.event);
    EXPECT_EQ(events[0].flag, 0u);
  }
}

TEST_F(EndpointTest, severalPendingBitsAreTakenInTheTablesOrder) {
  enableAllInterrupts(kSinkBase);
  kalsim::stream::clearHistory();
  // 0x55 sets bits 0, 2, 4 and 6 together. The events come out as 1, 0, 3, 2, which is the order
  // 0, 2, 6, 4 of the rows, so bit 6 is served before bit 4.
  fifos().raiseInterrupts(kSinkBase, 0x55);
  const auto events = kalsim::stream::history(Report::SinkEvent);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].event, 1u);
  EXPECT_EQ(events[1].event, 0u);
  EXPECT_EQ(events[2].event, 3u);
  EXPECT_EQ(events[3].event, 2u);
  EXPECT_EQ(fifos().fifo(kSinkBase).enables, 0x100u); // only bit 8, which the sink's table leaves alone
}

TEST_F(EndpointTest, anInterruptForAnUnregisteredEndpointLeavesItsBitsPending) {
  tStatus status;
  endpoints->unregisterEndpoints(status);
  ASSERT_TRUE(status.isClean());
  EXPECT_EQ(sink().getEndpointId(), 0u);
  enableAllInterrupts(kSinkBase);
  kalsim::stream::clearHistory();
  // Bits 0 and 6 are both enabled and would send events for a registered sink. Without a
  // registration the handler must return before it reads or clears 0x0C, and so the pending bits
  // survive.
  fifos().raiseInterrupts(kSinkBase, 0x41);
  EXPECT_EQ(fifos().fifo(kSinkBase).pending, 0x41u);
  EXPECT_TRUE(accesses(kSinkBase).empty());
  EXPECT_TRUE(kalsim::stream::history(Report::SinkEvent).empty());
}

TEST_F(EndpointTest, theSourcesDoneEventReportsTheStreamsEnd) {
  // Status bit 7 is answered with command 0x800, an acknowledge of interrupt bit 8 and event 0.
  // Bit 8 is answered with command 0x1000 and sets the flag of event 3. With 0x180 both happen,
  // event 0 first, and event 3 carries flag 1.
  struct Case {
    uint32_t status;
    uint32_t flags;
    std::vector<std::pair<uint32_t, uint32_t>> events; // number, flag
    std::vector<Access> writes;
  } const cases[] = {
      {0, 0x10008008, {{3, 0}}, {}},
      {0x80, 0x10008008, {{0, 0}, {3, 0}}, {{W, 0x00, 0x800}, {W, 0x0C, 0x100}}},
      {0x100, 0x10008008, {{3, 1}}, {{W, 0x00, 0x1000}}},
      {0x180, 0x10008008, {{0, 0}, {3, 1}}, {{W, 0x00, 0x800}, {W, 0x0C, 0x100}, {W, 0x00, 0x1000}}},
      {0x180, 0x12000008, {}, {}}, // not the done event
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // Both bits are cleared first because setting bits leaves the others as they were, and those
    // of the previous case would carry over.
    fifos().setStatusBits(kSourceBase, 0x180, false);
    fifos().setStatusBits(kSourceBase, c.status, true);
    fifos().clearAccesses(kSourceBase);
    kalsim::stream::clearHistory();
    source().handleDmaInterrupt(kSourceFifo, c.flags);
    const auto events = kalsim::stream::history(Report::SourceEvent);
    ASSERT_EQ(events.size(), c.events.size());
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].id, source().getEndpointId());
      EXPECT_EQ(events[i].event, c.events[i].first);
      EXPECT_EQ(events[i].flag, c.events[i].second);
    }
    // Only the writes are compared, which leaves the handler free in how often it reads the
    // status.
    std::vector<Access> writes;
    for (const Access& access : accesses(kSourceBase)) {
      if (access.write) writes.push_back(access);
    }
    EXPECT_EQ(writes, c.writes);
  }
}

TEST_F(EndpointTest, sourceStartStopAndFlush) {
  EXPECT_EQ(source().SetDestination(barPhysical() + kSinkWindow, kSinkWindowSize), 0);
  EXPECT_EQ(source().Configure(), 0);
  // Start reads this value from 0x24 and answers at 0x28 with its upper half moved down and bit 31
  // set: 0xBEEF0000 becomes 0x8000BEEF. The answer goes out before the enable command 2.
  fifos().setExchange(kSourceBase, 0xBEEF0000);
  fifos().clearAccesses(kSourceBase);
  EXPECT_EQ(source().Start(), 0);
  EXPECT_EQ(accesses(kSourceBase),
            (std::vector<Access>{{W, 0x10, 0x100}, {R, 0x0C, 0}, {W, 0x10, 0x20}, {R, 0x0C, 0}, {R, 0x24, 0xBEEF0000},
                                 {W, 0x28, 0x8000BEEF}, {W, 0x00, 2}}));
  const auto channel = engine().channel(kSourceFifo);
  EXPECT_TRUE(channel.running);
  EXPECT_EQ(channel.linkAddress, source().getDescriptorList().getFirstLink().busAddress);
  EXPECT_EQ(source().getChannel()->getLastControl(), 0x8000u);

  fifos().clearAccesses(kSourceBase);
  // Flush first disables interrupt bit 8 with 0x200 and then lets the status decide. It reads 0
  // here, so command 8 follows; after Stop it reads 0x2, and the command is left out.
  EXPECT_EQ(source().Flush(), 0); // enabled: the flush command goes out
  EXPECT_EQ(accesses(kSourceBase),
            (std::vector<Access>{{W, 0x10, 0x200}, {R, 0x0C, 0}, {R, 0x04, 0}, {W, 0x00, 8}}));
  fifos().clearAccesses(kSourceBase);
  EXPECT_EQ(source().Stop(), 0);
  // Interrupt bits 8 and 6 are disabled and bit 4 enabled again before command 4, the same order
  // the sink's Stop keeps.
  EXPECT_EQ(accesses(kSourceBase),
            (std::vector<Access>{{W, 0x10, 0x200}, {R, 0x0C, 0}, {W, 0x10, 0x80}, {R, 0x0C, 0}, {W, 0x10, 0x10},
                                 {R, 0x0C, 0}, {W, 0x00, 4}, {R, 0x04, 0x2}}));
  EXPECT_EQ(source().getChannel()->getLastControl(), 0u);
  fifos().clearAccesses(kSourceBase);
  EXPECT_EQ(source().Flush(), 0); // disabled: no flush command
  EXPECT_EQ(accesses(kSourceBase), (std::vector<Access>{{W, 0x10, 0x200}, {R, 0x0C, 0}, {R, 0x04, 0x2}}));
}

// The source's channel control written by one thread while credit given on another lets the engine
// move the stream and look at that control once the credit is used up (the thread sanitizer's
// tree checks they do not race).
TEST_F(EndpointTest, theChannelControlBesideCreditThatRunsTheSource) {
  ASSERT_EQ(source().SetDestination(barPhysical() + kSinkWindow, kSinkWindowSize), 0);
  ASSERT_EQ(source().Configure(), 0);
  ASSERT_EQ(source().Start(), 0);
  std::atomic<bool> stop{false};
  // Each write to the SATCR register adds 64 to the source's credit. The lambda uses locals by
  // reference, so the thread has to be joined before the test returns, and the flag it polls is
  // atomic.
  std::thread credit([&] {
    while (!stop) nQXKAL100_memoryWrite32(fpgaRegion().kernelAddress + kSourceBase + board::fpga::PeerFifos::kSatcr, 64);
  });
  // On one core the credit may come only late: the writes go on until the engine has moved some,
  // for a few seconds at most, so that an engine that never moves fails the check below within
  // seconds rather than after a minute of writes under the sanitizers.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // At least 300 writes are made even when data moves at once, so the two threads overlap for a
  // while. Even rounds clear the control and odd ones set 0x8000, the value Start leaves.
  for (int i = 0; i < 300 || (engine().bytesMoved() == 0 && std::chrono::steady_clock::now() < giveUp); ++i) {
    source().getChannel()->setControl(i % 2 == 0 ? 0x0u : 0x8000u);
  }
  stop = true;
  credit.join();
  EXPECT_GT(engine().bytesMoved(), 0u);
}

TEST_F(EndpointTest, theWindowMapsOnceAtItsOwnSize) {
  const nQX9713K000::nQXAPAL000::tEventDescriptor context;
  {
    // A request for half the window is refused as a whole: the size must match, and no partial
    // range is mapped.
    kalsim::user::MapRequest wrong(kSinkWindowSize / 2, 0);
    nQX9713K000::nQXAPAL000::tUserMemoryMap map(nullptr, wrong.handle(), 0x4008);
    tStatus status;
    endpoints->mapEndpoint(context, map, kSinkFifo, status);
    EXPECT_EQ(status.getCode(), -52003);
    EXPECT_TRUE(wrong.ranges().empty());
  }
  // A mapping the kernel layer refuses does not count, and leaves the sink's channel as it was (no
  // unmap will come for it): the next one is made.
  kalsim::user::MapRequest refused(kSinkWindowSize, 0);
  nQX9713K000::nQXAPAL000::tUserMemoryMap refusedMap(nullptr, refused.handle(), 0x4008);
  kalsim::faults::failNth(kalsim::FaultPoint::UserMapping, 1, nQXKAL_kStatusMemoryFull);
  fifos().clearAccesses(kSinkBase);
  tStatus status;
  endpoints->mapEndpoint(context, refusedMap, kSinkFifo, status);
  EXPECT_EQ(status.getCode(), -52000);
  EXPECT_FALSE(sink().isMapped());
  EXPECT_TRUE(accesses(kSinkBase).empty());
  // The refused mapping never claimed the window, so its unmap must not send the disable and
  // release commands to the sink.
  endpoints->unmapEndpoint(kSinkFifo, refusedMap);
  EXPECT_TRUE(accesses(kSinkBase).empty());

  kalsim::user::MapRequest request(kSinkWindowSize, 0);
  nQX9713K000::nQXAPAL000::tUserMemoryMap map(nullptr, request.handle(), 0x4008);
  fifos().clearAccesses(kSinkBase);
  // The status still holds -52000 from the refused mapping. A fresh one makes the check below
  // speak for this call alone.
  status = tStatus();
  endpoints->mapEndpoint(context, map, kSinkFifo, status);
  EXPECT_TRUE(status.isClean()) << status.getCode();
  const auto ranges = request.ranges();
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_TRUE(ranges[0].physical);
  EXPECT_EQ(ranges[0].physicalAddress, barPhysical() + kSinkWindow);
  EXPECT_EQ(ranges[0].pageCount, kSinkWindowSize / 4096);
  EXPECT_TRUE(ranges[0].uncached);
  // Command 0x400 comes first, then 0x20, and the enable command 2 last, so the FIFO does not run
  // before the mapping is made.
  EXPECT_EQ(accesses(kSinkBase), (std::vector<Access>{{W, 0x00, 0x400}, {W, 0x00, 0x20}, {W, 0x00, 2}}));

  kalsim::user::MapRequest second(kSinkWindowSize, 0);
  nQX9713K000::nQXAPAL000::tUserMemoryMap secondMap(nullptr, second.handle(), 0x4008);
  status = tStatus();
  endpoints->mapEndpoint(context, secondMap, kSinkFifo, status);
  EXPECT_EQ(status.getCode(), -63082);
  EXPECT_TRUE(second.ranges().empty());

  fifos().clearAccesses(kSinkBase);
  endpoints->unmapEndpoint(kSinkFifo, map);
  EXPECT_FALSE(sink().isMapped());
  // Unmapping disables the FIFO and waits for status bit 1 before commands 0x40 and 0x200 release
  // it.
  EXPECT_EQ(accesses(kSinkBase),
            (std::vector<Access>{{W, 0x00, 4}, {R, 0x04, 0x2}, {W, 0x00, 0x40}, {W, 0x00, 0x200}}));
  status = tStatus();
  // The map refused earlier is used again on purpose: the refusal left no trace in it, and the
  // window is free once its holder has unmapped.
  endpoints->mapEndpoint(context, secondMap, kSinkFifo, status);
  EXPECT_TRUE(status.isClean());
}

} // namespace
} // namespace p2ptest

namespace p2ptest {
namespace {

// Two sessions map the sink's window at once (both as readers of the FPGA lock): one mapping is
// made, the other is refused and maps nothing, and the refused one's unmap leaves the window mapped
// (the thread sanitizer's tree checks that the claim does not race).
TEST_F(EndpointTest, twoMappingsOfTheWindowAtOnceMakeOne) {
  const nQX9713K000::nQXAPAL000::tEventDescriptor context;
  // A race may show up in a few rounds only, hence the repetition. The loop ends at the first
  // failed check, since later rounds would start from a window in an unknown state.
  for (int round = 0; round < 50 && !HasFailure(); ++round) {
    kalsim::user::MapRequest requests[2] = {kalsim::user::MapRequest(kSinkWindowSize, 0),
                                            kalsim::user::MapRequest(kSinkWindowSize, 0)};
    nQX9713K000::nQXAPAL000::tUserMemoryMap maps[2] = {
        nQX9713K000::nQXAPAL000::tUserMemoryMap(nullptr, requests[0].handle(), 0x4008),
        nQX9713K000::nQXAPAL000::tUserMemoryMap(nullptr, requests[1].handle(), 0x4008)};
    tStatus statuses[2];
    std::atomic<int> ready{0};
    auto map = [&](int which) {
      // Both threads count themselves in and spin until the other has arrived, which brings the
      // two mapEndpoint calls as close together as possible. Each thread has its own map and
      // status, so what they contend for is the sink.
      ++ready;
      while (ready < 2) {
      }
      endpoints->mapEndpoint(context, maps[which], kSinkFifo, statuses[which]);
    };
    std::thread first(map, 0);
    std::thread second(map, 1);
    first.join();
    second.join();
    // If neither call succeeded this names the second as winner, and the clean-status check below
    // then fails. If both did, the check on the loser's code fails.
    const int winner = statuses[0].isClean() ? 0 : 1;
    const int loser = 1 - winner;
    EXPECT_TRUE(statuses[winner].isClean()) << statuses[winner].getCode();
    EXPECT_EQ(statuses[loser].getCode(), -63082);
    EXPECT_EQ(requests[winner].ranges().size(), 1u);
    EXPECT_TRUE(requests[loser].ranges().empty());
    // The loser is unmapped first, while the winner still holds the window, to show that the claim
    // belongs to one mapping and not to the FIFO number. The winner's unmap then frees the window
    // for the next round.
    endpoints->unmapEndpoint(kSinkFifo, maps[loser]);
    EXPECT_TRUE(sink().isMapped());
    endpoints->unmapEndpoint(kSinkFifo, maps[winner]);
    EXPECT_FALSE(sink().isMapped());
  }
}

} // namespace
} // namespace p2ptest

namespace p2ptest {
namespace {

// A process's mapping of a sink's window may outlive the endpoint that made it (another client's
// configure destroys and makes the endpoints again): its unmap, which reaches the sink in place
// then, leaves that one's mapping and channel to the client that mapped it.
TEST_F(EndpointTest, anUnmapOfAnEarlierSinksMappingLeavesTheNextOnesWindow) {
  const nQX9713K000::nQXAPAL000::tEventDescriptor context;
  createBoardEndpoints();
  kalsim::user::MapRequest oldRequest(kSinkWindowSize, 0);
  nQX9713K000::nQXAPAL000::tUserMemoryMap oldMap(nullptr, oldRequest.handle(), 0x4008);
  tStatus status;
  endpoints->mapEndpoint(context, oldMap, kSinkFifo, status);
  ASSERT_TRUE(status.isClean()) << status.getCode();
  // The endpoints go away while oldMap is still mapped, and new ones take their place under the
  // same FIFO number. From here on oldMap belongs to a sink that no longer exists.
  endpoints->destroyEndpoints();
  createBoardEndpoints();
  kalsim::user::MapRequest request(kSinkWindowSize, 0);
  nQX9713K000::nQXAPAL000::tUserMemoryMap map(nullptr, request.handle(), 0x4008);
  endpoints->mapEndpoint(context, map, kSinkFifo, status);
  ASSERT_TRUE(status.isClean()) << status.getCode();
  fifos().clearAccesses(kSinkBase);
  // The FIFO number alone would lead this call to the new sink. It must compare the mapping as
  // well; otherwise it would disable the channel and drop the window that the second client still
  // uses.
  endpoints->unmapEndpoint(kSinkFifo, oldMap);
  EXPECT_TRUE(sink().isMapped());
  EXPECT_TRUE(accesses(kSinkBase).empty());
  endpoints->unmapEndpoint(kSinkFifo, map);
  EXPECT_FALSE(sink().isMapped());
}

} // namespace
} // namespace p2ptest
