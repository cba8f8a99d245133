// The accessor hub on the simulated board: windows, the choice of register accessor and
// instruction targets, the fallbacks when the FIFO side cannot come up, and rebuilding.
#include <functional>
#include <optional>
#include <vector>

#include "board/fpga/layout.h"
#include "kalsim/dma.h"
#include "platform/runtime/runtime.h"
#include "register_access/hub/instruction_fifo_path.h"
#include "register_access/hub/io_accessors.h"
#include "support/board_fixture.h"

namespace {

using nQX9713K000::IoAccessors;
using nQX9713K000::tIoAccessorsParameters;
using qxifw::ReadInstruction;
using qxifw::WriteInstruction;
using qxifw::tStatus;

// The fixture builds one hub at a time over the simulated board and judges it by the simulator's
// own counters, so a test sees which path an instruction really took and not only what the hub
// reports. The hub sits in an optional because a test may build it late, after changing the
// board's directory or signatures, and because TearDown has to destroy it at a fixed point.
class HubTest : public qxtest::BoardTest {
protected:
  void SetUp() override {
    BoardTest::SetUp();
    // The static initialisers set up the instruction-FIFO subsystem's path.
    nQX9713K000::nQXAPAL000::initializeRunTime();
  }
  void TearDown() override {
    // The hub goes first, while the run time and the board it works on still exist; its FIFOs
    // write to the board when they stop.
    hub.reset();
    nQX9713K000::nQXAPAL000::terminateRunTime();
    BoardTest::TearDown();
  }
  IoAccessors& make(const tIoAccessorsParameters& parameters = tIoAccessorsParameters{}) {
    tStatus status;
    // emplace destroys an earlier hub before building the new one, so a reference from a previous
    // make() is dead after this call. The construction status is not passed on; tests judge the
    // hub by its getters.
    hub.emplace(physical, bar, barSize, status, parameters);
    return *hub;
  }
  // Which path an instruction takes: the FIFO whose ring ran it, or -1 for the register port.
  int pathOf(qxifw::InstructionTarget* target) {
    // The counters are copied before the read and compared after it, so the path shows as the one
    // counter that moved. The target must not be null, because it is called without a check.
    std::vector<uint64_t> words;
    for (uint32_t k = 0; k < 3; ++k) words.push_back(block().fifoStatistics(k).wordsExecuted);
    const uint64_t commands = block().registerPortCommands();
    tStatus status;
    uint64_t data = 0;
    // A read waits for its result, so the word has been run by the time the counters are compared.
    target->read(ReadInstruction{1, 0x10}, data, status, 1000);
    EXPECT_EQ(status.getCode(), 0);
    for (uint32_t k = 0; k < 3; ++k)
      if (block().fifoStatistics(k).wordsExecuted != words[k]) return static_cast<int>(k);
    // -2 means that no counter moved. It differs from -1 so that an instruction that went nowhere
    // cannot pass as one that took the register port.
    return block().registerPortCommands() != commands ? -1 : -2;
  }
  // Each call starts again from the default tree, so an earlier change is not carried over. Call
  // it before the hub creates its targets, since the answer they get from the board decides the
  // path.
  void setOldestCompatible(uint16_t oldest) {
    board::fpga::Element tree = board::fpga::defaultTree();
    for (auto& child : tree.children)
      if (child.uid == 2412) child.children[0].oldestCompatibleVersion = oldest;
    engine().setDirectory(board::fpga::directoryOf(tree));
  }
  std::optional<IoAccessors> hub;
};

TEST_F(HubTest, AFreshHubHasWindowsOnly) {
  IoAccessors& h = make();
  qxvyr::kernel::IIoAccessor* registers = h.getRegisterAccessor();
  // The register window runs from 0x10000 for 0x30000 bytes, so it ends at 0x40000, exactly where
  // the upper window begins.
  EXPECT_EQ(registers->getSize(), 0x30000u);
  EXPECT_EQ(registers->getPhysicalAddress(), physical + 0x10000);
  EXPECT_EQ(h.getBarAccessor()->getSize(), barSize);
  EXPECT_EQ(h.getUpperWindowAccessor()->getPhysicalAddress(), physical + 0x40000);
  EXPECT_EQ(h.getUpperWindowSize(), 0x40000u);
  // 18 bits cover the whole upper window: 2^18 is 0x40000.
  EXPECT_EQ(h.getUpperWindowAddressBits(), 18u);
  // Each getter has its own status, so every -52020 below was set by the call it is checked after.
  tStatus target, secondary, root;
  EXPECT_EQ(h.getInstructionTarget(target), nullptr);
  EXPECT_EQ(target.getCode(), -52020);
  EXPECT_EQ(h.getSecondaryInstructionTarget(secondary), nullptr);
  EXPECT_EQ(secondary.getCode(), -52020);
  EXPECT_EQ(h.getRootContext(root), nullptr);
  EXPECT_EQ(root.getCode(), -52020);
  // Nothing touched the FPGA.
  EXPECT_EQ(block().registerPortCommands(), 0u);
  EXPECT_EQ(block().fifoStatistics(0).resets, 0u);
}

TEST_F(HubTest, BringsUpTheFifoSideWhenTheFpgaAsksForIt) {
  IoAccessors& h = make();
  tStatus status;
  h.createIFifoRegisterAccessor(status);
  EXPECT_EQ(h.getRegisterAccessor(), h.getIFifoRegisterAccessor());
  // The register window begins at BAR offset 0x10000, so 0x2000 here is BAR offset 0x12000, where
  // the instruction-FIFO block shows its signature.
  EXPECT_EQ(h.getRegisterAccessor()->read32(0x2000, status), 0x0123F1F0u);
  h.createInstructionTargets(status);
  ASSERT_EQ(status.getCode(), 0);
  // With the default parameters FIFO 0 carries the register accessor, FIFO 1 the main target and
  // FIFO 2 the secondary one.
  EXPECT_EQ(pathOf(h.getInstructionTarget(status)), 1);
  EXPECT_EQ(pathOf(h.getSecondaryInstructionTarget(status)), 2);
  const qxifw::ContextInterface* root = h.getRootContext(status);
  // The next line dereferences the pointer, so a null has to end the test here.
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->getInfo(status).UID, 2399);
  EXPECT_EQ(status.getCode(), 0);
}

// Whoever holds maps on the register accessor is told of every change before the accessor it held
// goes (a map's read in flight finishes on it when told: the holder reads through the old one then),
// and after each rebuild, fallback and teardown the holder reads through the hub's current one.
TEST_F(HubTest, TheUserOfTheRegisterAccessorFollowsEveryReplacement) {
  struct Holder : nQX9713K000::iRegisterAccessorUser {
    void registerAccessorChanged(qxvyr::kernel::IIoAccessor* current) override {
      tStatus status;
      // The read must come before held is switched: it goes through the accessor being replaced,
      // which the hub has to keep alive until this callback returns.
      readWhenTold.push_back(held->read32(0x2000, status) == *shown);
      held = current;
      ++told;
    }
    qxvyr::kernel::IIoAccessor* held = nullptr;
    int told = 0;
    std::vector<bool> readWhenTold; // whether each read through the old accessor saw the block's value
    // A pointer and not a copy, because the last step sets the signature to 0 while the callback
    // runs; the expected value is whatever the block shows at that moment.
    const uint32_t* shown = nullptr;
  } holder;
  IoAccessors& h = make();
  // The first callback already reads through held, so it needs a valid accessor before the holder
  // is registered.
  holder.held = h.getRegisterAccessor();
  h.setRegisterAccessorUser(&holder);
  const uint32_t signature = block().instructionFifos().signature;
  holder.shown = &block().instructionFifos().signature;
  struct Step {
    const char* name;
    std::function<void()> run;
    bool onFifo;
    int told; // changes told
  };
  // The steps share one hub and each starts from the state the previous one left, so their order
  // matters. In the third step createInstructionTargets keeps the FIFO accessor that is already
  // there; the single change told comes from the destroy.
  const Step steps[] = {
      {"first FIFO register accessor", [&] { tStatus s; h.createIFifoRegisterAccessor(s); }, true, 1},
      {"replaced by a new one", [&] { tStatus s; h.createIFifoRegisterAccessor(s); }, true, 2},
      {"dropped with the targets", [&] { tStatus s; h.createInstructionTargets(s); h.destroyInstructionTargets(); },
       false, 1},
      {"built again", [&] { tStatus s; h.createIFifoRegisterAccessor(s); }, true, 1},
      {"replaced by the window when FIFO 0 fails",
       [&] {
         // A zero signature stops FIFO 0 from coming up, so the hub falls back to the window. It
         // is put back inside the step because the checks after every step read it again.
         block().instructionFifos().signature = 0;
         tStatus s;
         h.createIFifoRegisterAccessor(s);
         block().instructionFifos().signature = signature;
       },
       false, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    holder.told = 0;
    holder.readWhenTold.clear();
    step.run();
    EXPECT_EQ(holder.told, step.told);
    // The accessor left stood whole when the holder was told.
    EXPECT_EQ(holder.readWhenTold, std::vector<bool>(step.told, true));
    EXPECT_EQ(holder.held, h.getRegisterAccessor());
    // Without a FIFO accessor the getter returns null, which never equals the held window
    // accessor, so the comparison is false as the step expects.
    EXPECT_EQ(holder.held == h.getIFifoRegisterAccessor(), step.onFifo);
    tStatus status;
    EXPECT_EQ(holder.held->read32(0x2000, status), signature);
    EXPECT_EQ(status.getCode(), 0);
  }
}

TEST_F(HubTest, KeepsTheRegisterPortWhenTheFpgaDoesNotAskForFifos) {
  struct Case {
    const char* name;
    bool withPath;
    uint16_t oldest;
  };
  const Case cases[] = {{"oldest compatible version 2", true, 2}, {"no instruction-FIFO subsystem", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.withPath) {
      setOldestCompatible(c.oldest);
    } else {
      board::fpga::Element tree = board::fpga::defaultTree();
      // Removing the element takes the whole subsystem out of the directory, so the hub finds
      // nothing to ask for a version.
      std::erase_if(tree.children, [](const board::fpga::Element& e) { return e.uid == 2412; });
      engine().setDirectory(board::fpga::directoryOf(tree));
    }
    IoAccessors& h = make();
    tStatus status;
    h.createInstructionTargets(status);
    EXPECT_EQ(status.getCode(), 0);
    qxifw::InstructionTarget* main = h.getInstructionTarget(status);
    EXPECT_EQ(pathOf(main), -1);
    // Without a second FIFO the secondary getter hands out the main target itself, so both getters
    // give the same pointer.
    EXPECT_EQ(h.getSecondaryInstructionTarget(status), main);
    // With the subsystem present FIFO 1 is built and stays, although the instructions take the
    // register port; without the subsystem it is not built.
    EXPECT_EQ(h.getInstructionFifo(1) != nullptr, c.withPath);
    EXPECT_EQ(h.getInstructionFifo(2), nullptr);
  }
}

TEST_F(HubTest, FallsBackWhenFifosCannotBeCreated) {
  // A block with a bad signature: no FIFO at all, and no error.
  block().instructionFifos().signature = 0;
  IoAccessors& h = make();
  tStatus status;
  h.createIFifoRegisterAccessor(status);
  EXPECT_EQ(status.getCode(), 0);
  // The size tells the accessors apart: 0x30000 is the plain register window.
  EXPECT_EQ(h.getRegisterAccessor()->getSize(), 0x30000u);
  EXPECT_EQ(h.getIFifoRegisterAccessor(), nullptr);
  EXPECT_EQ(h.getInstructionFifo(0), nullptr);
  h.createInstructionTargets(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(pathOf(h.getInstructionTarget(status)), -1);
  EXPECT_EQ(h.getInstructionFifo(1), nullptr);
  EXPECT_EQ(h.getInstructionFifo(2), nullptr);
}

TEST_F(HubTest, SecondaryThatCannotReadTheDirectoryIsDropped) {
  kalsim::clock::setReadStepNs(200'000);
  // FIFO 2 comes up but never posts a result, so the first read through it times out. FIFO 1 is
  // untouched and has to stay the main path.
  block().fifo(2).writingResults = false;
  IoAccessors& h = make();
  tStatus status;
  h.createInstructionTargets(status);
  EXPECT_EQ(status.getCode(), 0);
  qxifw::InstructionTarget* main = h.getInstructionTarget(status);
  EXPECT_EQ(pathOf(main), 1);
  EXPECT_EQ(h.getSecondaryInstructionTarget(status), main);
  EXPECT_EQ(h.getInstructionFifo(2), nullptr);
}

TEST_F(HubTest, SameFifoForRegistersAndMainTargetIsRefused) {
  tIoAccessorsParameters parameters;
  // FIFO 0 already serves the register accessor, so the main target may not use it too.
  parameters.mainTargetFifoNumber = 0;
  IoAccessors& h = make(parameters);
  tStatus status;
  h.createInstructionTargets(status);
  EXPECT_EQ(status.getCode(), -52003);
  // A separate status, because the first one already holds -52003. The error does not leave the
  // hub empty: the register port target and the root context are still there.
  tStatus lookup;
  EXPECT_EQ(pathOf(h.getInstructionTarget(lookup)), -1);
  EXPECT_NE(h.getRootContext(lookup), nullptr);
}

TEST_F(HubTest, PortFailureIsReportedAndKeepsThePreviousTarget) {
  IoAccessors& h = make();
  tStatus status;
  h.createInstructionTargets(status);
  qxifw::InstructionTarget* before = h.getInstructionTarget(status);
  // This breaks the register port itself, which has no fallback, unlike a FIFO that fails.
  block().registerPort().signature = 0;
  tStatus again;
  h.createInstructionTargets(again);
  EXPECT_EQ(again.getCode(), -52006);
  tStatus lookup;
  EXPECT_EQ(h.getInstructionTarget(lookup), before);
}

TEST_F(HubTest, DestroyAndRebuildAcrossReprogramming) {
  IoAccessors& h = make();
  // Repeating the cycle shows that nothing left by one round hinders the next. Each round that
  // starts FIFO 1 once stops it twice, once in its reset and once on destruction, so three starts
  // go with six stops.
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    tStatus status;
    h.createIFifoRegisterAccessor(status);
    h.createInstructionTargets(status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_EQ(pathOf(h.getInstructionTarget(status)), 1);
    h.destroyInstructionTargets();
    EXPECT_EQ(h.getRegisterAccessor()->getSize(), 0x30000u);
    for (unsigned k = 0; k < 3; ++k) EXPECT_EQ(h.getInstructionFifo(k), nullptr);
    tStatus lookup;
    EXPECT_EQ(h.getInstructionTarget(lookup), nullptr);
    EXPECT_EQ(lookup.getCode(), -52020);
  }
  // Every FIFO was stopped (its reset stops it once more), and every result page given back.
  EXPECT_EQ(block().fifoStatistics(1).stops, 2 * block().fifoStatistics(1).starts);
  // The hub is still alive here, so the pages were given back by destroyInstructionTargets and not
  // by the hub's destructor.
  EXPECT_EQ(kalsim::dma::livePageLists(), 0u);
}

TEST_F(HubTest, PathElementsAreSetUpByTheStaticInitialiser) {
  // No hub is built in this test; the run-time initialisation in SetUp alone has filled the
  // elements.
  const qxifw::PathElement* stored = nQX9713K000::getInstructionFifoPathElements();
  EXPECT_EQ(stored[0].UID, 109);
  EXPECT_EQ(stored[0].instance, 0);
  EXPECT_EQ(stored[1].UID, 2412);
  EXPECT_EQ(stored[1].instance, 0);
}

} // namespace
