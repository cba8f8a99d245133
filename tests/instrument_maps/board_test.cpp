// The instrument maps on the simulated board through the hub: the generation FIFO-empty polls on
// the map's own readers, the settled and coarse-adjustment bits, and the accessory reached through
// the aux-bus control element's window.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "engine_control/aux_bus_peripheral_registers_accessor.h"
#include "instrument_maps/generation_fifo_polls.h"
#include "instrument_rig.h"
#include "kalsim/kalsim.h"
#include "regmaps/AuxControlRegisters.h"
#include "regmaps/BasicZelkGenRegMap.h"
#include "regmaps/RfVyrAccTarskFpgaRegMap.h"
#include "regmaps/WQTGenerationRegisters.h"
#include "regmaps/WQTTimerRegisters.h"

namespace {

using namespace imtest;

using board::fpga::AwaitedBit;
using nQX9713K000::nQXAPAL000::pollGenerationFifoEmpty;
using nQX9713K000::nQXAPAL000::tGenerationP2PStatus;
using nQX9713K000::nQXAPAL000::tGenerationUserStatus;
using nWQTGenerationRegisters::tWQTGenerationRegisters;
using tStatus = nQXAPALS100::tStatus;

// Runs register maps against the simulated board through the hub's accessors, so that what they
// read comes from the board's behaviour and not from a recording store. The fixture sets how many
// reads a waited-on bit takes to rise and counts those reads, holding the board's lock for both.
// The tests then drive polls, single-bit readers and a windowed accessor on top of it. Order
// matters: a bit's behaviour is set before the reads that count against it, and instruction
// recording starts after the control map has been flushed.
class InstrumentBoard : public imtest::HubBoard {
protected:
  const std::vector<qxifw::PathElement> kGeneration = {{2400, 0}, {2402, 0}};

  // Sets how the board raises its waited-on bits.
  template <class Setter>
  void awaited(Setter set, AwaitedBit bit) {
    std::lock_guard<std::recursive_mutex> guard(fpga().lock());
    (fpga().engineBlocks().*set)(bit);
  }
  uint64_t awaitedReads() {
    std::lock_guard<std::recursive_mutex> guard(fpga().lock());
    return fpga().engineBlocks().awaitedReads();
  }
};

// Which FIFO, how the board raises its empty bit, and what the poll ends with after how many reads
// of the status register.
struct PollCase {
  const char* name;
  bool user;
  AwaitedBit bit;
  uint32_t presentCount;  // the map's window: registers 99 and 113 lie inside it from 114 on
  int64_t code;
  bool readsCounted;      // the number of reads is known: the bit's count plus the one that sees it
};

// Runs the cases on one shared accessor but with a new map and status for each, so no shadow or
// error code carries over into the next case.
TEST_F(InstrumentBoard, GenerationFifoPollsRunOnTheMapsReaders) {
  const PollCase cases[] = {
      {"peer-to-peer FIFO empty at once", false, {0, false}, imtest::kEveryIndex, 0, true},
      {"peer-to-peer FIFO empty after 5 reads", false, {5, false}, imtest::kEveryIndex, 0, true},
      {"user FIFO empty after 3 reads", true, {3, false}, imtest::kEveryIndex, 0, true},
      {"peer-to-peer FIFO never empty", false, {0, true}, imtest::kEveryIndex, kTimeout, false},
      {"user FIFO never empty", true, {0, true}, imtest::kEveryIndex, kTimeout, false},
      {"peer-to-peer status outside the window", false, {0, false}, 99, kNotPresent, true},
      {"user status outside the window", true, {0, false}, 113, kNotPresent, true},
  };
  qxifw::InstructionTargetMXRM& accessor = accessorAt(kGeneration);
  kalsim::clock::setReadStepNs(1'000'000);  // the 1000 ms polls in about a thousand reads
  for (const PollCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A count of 99 from first index 0 makes indices 0 to 98 present, so register 99 is just
    // outside; a count of 113 excludes the user status register the same way.
    tWQTGenerationRegisters map(&accessor, 0, 0, c.presentCount);
    if (c.user) {
      awaited(&board::fpga::EngineBlocks::setGenerationUserFifoEmpty, c.bit);
    } else {
      awaited(&board::fpga::EngineBlocks::setGenerationP2PFifoEmpty, c.bit);
    }
    const uint64_t readsBefore = awaitedReads();
    const uint64_t start = kalsim::clock::peekNs();
    tStatus status;
    if (c.user) {
      pollGenerationFifoEmpty(map.generationUserStatusRegType, &tGenerationUserStatus::readUserfifoIsEmpty, status);
    } else {
      pollGenerationFifoEmpty(map.generationP2PStatusRegType, &tGenerationP2PStatus::readP2PfifoIsEmpty, status);
    }
    EXPECT_EQ(status.getCode(), c.code);
    const uint64_t reads = awaitedReads() - readsBefore;
    if (c.code == kNotPresent) {
      EXPECT_EQ(reads, 0u);  // stopped at once
    } else if (c.readsCounted) {
      // With readsBeforeSet at 5, five reads answer not empty and the sixth sees the bit, so six
      // reads are expected; with 0 the first read is enough.
      EXPECT_EQ(reads, c.bit.readsBeforeSet + 1u);
    } else {
      EXPECT_GE(kalsim::clock::peekNs() - start, 1000000000u);  // the poll's 1000 ms, in virtual time
      EXPECT_GT(reads, 1u);
    }
  }
}

TEST_F(InstrumentBoard, SettledAndCoarseAdjustmentBitsComeUpAfterTheirReads) {
  nWQTTimerRegisters::tWQTTimerRegisters timers(&accessorAt({{2401, 0}, {1699, 0}, {1680, 0}}), 0, 0,
                                                imtest::kEveryIndex);
  awaited(&board::fpga::EngineBlocks::setSettled, AwaitedBit{2, false});
  tStatus status;
  std::vector<uint32_t> settled;
  // Bit 0 is the settled bit; with two reads to wait, the three answers are 0, 0 and 1.
  for (int k = 0; k < 3; ++k) settled.push_back(timers.settlingTimer1.isSettledReg.readRegister(status) & 1);
  EXPECT_EQ(settled, (std::vector<uint32_t>{0, 0, 1}));
  EXPECT_EQ(timers.pllCounterA.isSettledReg.readIsSettled(status), false);  // its own count of reads
  EXPECT_EQ(timers.pllCounterA.isSettledReg.readIsSettled(status), false);
  EXPECT_EQ(timers.pllCounterA.isSettledReg.readIsSettled(status), true);
  EXPECT_EQ(status.getCode(), 0);

  basiczelkgenregmap::tBasicZelkGenRegMap zelk(&accessorAt({{2400, 0}, {700, 0}, {701, 0}}), 0, 0,
                                               imtest::kEveryIndex);
  awaited(&board::fpga::EngineBlocks::setCoarseZelkAdjustDone, AwaitedBit{1, false});
  // This read must not use up the single waiting read: after the start pulse one more read still
  // answers false and the next one true.
  EXPECT_FALSE(zelk.coarseZelkAdjustDone.readCoarseZelkAdjustDone(status));  // no adjustment started
  zelk.coarseZelkAdjustStart.writeStart(true, status, false);  // the start pulse
  EXPECT_FALSE(zelk.coarseZelkAdjustDone.readCoarseZelkAdjustDone(status));
  EXPECT_TRUE(zelk.coarseZelkAdjustDone.readCoarseZelkAdjustDone(status));
  EXPECT_EQ(status.getCode(), 0);
}

// Checks the exact instructions behind an access through the window: a write of 1 to control
// register 2, the access itself, and a write of 0 to the same register.
TEST_F(InstrumentBoard, TheAccessoryLiesBehindTheAuxBusControlWindow) {
  const std::vector<qxifw::PathElement> path = {{2409, 0}, {2701, 0}};
  const board::fpga::Element& where = boardElement(path);
  qxifw::InstructionTargetMXRM& registers = accessorAt(path);
  qxrfextauxcontrol_regmap::tAuxControlRegisters auxControl(&registers, 0, 0, imtest::kEveryIndex);
  tStatus status;
  // The control map starts with registers due for writing; sending them here keeps them out of the
  // recorded list. The refresh has to come before getBusPresent, which is given no status to
  // report a read with.
  auxControl.flushRegMap(false, status);
  auxControl.refreshRegMap(status);
  EXPECT_TRUE(auxControl.auxBusStatus.getBusPresent());
  AuxBusPeripheralRegistersAccessor accessor(*target, *element(path), auxControl);
  EXPECT_EQ(accessor.getWindowBase(), 0x100);
  nRfVyrAccTarskFpgaRegMap::tRfVyrAccTarskFpgaRegMap accessory(&accessor, 0);
  engine().setRecording(true);
  engine().clearExecuted();
  accessory.write(0x80000100, 0xCAFE, false, status, 0);
  // The accessory's addresses advance by four for each index on the board: 0x104 / 4 is 0x41,
  // which gives index 0xD41 in the window at 0xD00. The poke puts the value there without adding
  // an instruction to the recorded list.
  engine().poke(where.subsystem, where.baseOffset + 0xD00 + 0x104 / 4, 0x1FFF);
  unsigned long value = 0;
  accessory.read(0xC0000104, value, status, 0);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(value, 0x1FFFu);
  struct Instruction {
    bool write;
    uint64_t index;
    uint64_t data;
  };
  // The write to 0x100 lands at 0xD00 + 0x40 = 0xD40. Register 2 goes back to 0 after it, so the
  // read has to set it to 1 again.
  const Instruction expected[] = {{true, 2, 1},      {true, 0xD40, 0xCAFE}, {true, 2, 0},
                                  {true, 2, 1},      {false, 0xD41, 0},     {true, 2, 0}};
  ASSERT_EQ(engine().executed().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const auto& e = engine().executed()[i];
    EXPECT_EQ(e.write, expected[i].write);
    EXPECT_EQ(e.subsystem, where.subsystem);
    EXPECT_EQ(e.address, where.baseOffset + expected[i].index);
    EXPECT_EQ(e.data, expected[i].data);
  }
  engine().setRecording(false);
}

} // namespace
