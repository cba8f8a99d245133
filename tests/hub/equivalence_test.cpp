// The register port and an instruction-FIFO target run the same instruction sequence on two
// identical boards and must agree on every result, every status and the registers left behind.
#include <optional>
#include <vector>

#include "kalsim/pci.h"
#include "register_access/ififo/ifw_target.h"
#include "register_access/regport/register_port.h"
#include "support/board_fixture.h"

namespace {

using qxifw::ReadInstruction;
using qxifw::WriteInstruction;
using qxifw::tStatus;

// The default tree and one element far up in a subsystem of its own, so that long addresses and
// wide data take every encoding.
board::BoardConfig farConfig() {
  board::BoardConfig config;
  board::fpga::Element far;
  far.name = "far block";
  far.uid = 3001;
  // The block has a subsystem of its own and covers 0x12345600 to 0x123456FF. The sequence below
  // writes both its first and its last register.
  far.subsystem = 7;
  far.baseOffset = 0x12345600;
  far.registerCount = 0x100;
  config.fpgaTree.children.push_back(far);
  return config;
}

struct Step {
  enum Kind { Read, ReadMany, Write, WriteMany, Reset } kind;
  // One entry for Read, several for ReadMany, none for the other kinds. Read takes element 0
  // without checking, so its list must not be empty.
  std::vector<ReadInstruction> reads;
  std::vector<WriteInstruction> writes;
  bool acknowledge = false;
};

struct Outcome {
  int64_t code;
  std::vector<uint64_t> data;
  bool operator==(const Outcome&) const = default;
};

// Runs the steps in order on one target and records a status and the read data for each, so
// outcome i belongs to step i.
std::vector<Outcome> run(qxifw::InstructionTarget& target, const std::vector<Step>& steps) {
  std::vector<Outcome> outcomes;
  for (const Step& step : steps) {
    // A new status per step keeps one step's failure out of the next step's outcome.
    tStatus status;
    // The filler 0x5A5A makes a read that reports success without storing anything stand out.
    // Writes and resets have no reads, so their data stays empty.
    std::vector<uint64_t> data(step.reads.size(), 0x5A5A);
    switch (step.kind) {
    case Step::Read: target.read(step.reads[0], data[0], status, 1000); break;
    case Step::ReadMany: target.readMany(step.reads.data(), step.reads.size(), data.data(), status, 1000); break;
    case Step::Write: target.write(step.writes[0], step.acknowledge, status, 1000); break;
    case Step::WriteMany:
      target.writeMany(step.writes.data(), step.writes.size(), step.acknowledge, status, 1000);
      break;
    case Step::Reset: target.reset(status); break;
    }
    outcomes.push_back(Outcome{status.getCode(), data});
  }
  return outcomes;
}

class EquivalenceTest : public qxtest::BoardTest {
protected:
  // Gives the fixture's board the same configuration as the second one built in the test. Without
  // it the far block would exist on one side only.
  board::BoardConfig boardConfig() override { return farConfig(); }
};

TEST_F(EquivalenceTest, RegisterPortAndFifoTargetAgree) {
  // The second board, for the FIFO target.
  board::Board second(farConfig());
  kalsim::pci::Function* function = second.pci().attach();
  const uint64_t secondPhysical = kalsim::pci::barAddress(function, 0);
  auto* secondBar =
      static_cast<volatile uint8_t*>(nQXKAL230_mapPhysicalToKernel(secondPhysical, second.pci().bar0Size(), 0));
  ASSERT_NE(secondBar, nullptr);

  std::vector<Step> steps;
  // The arguments are subsystem, address, data and whether to wait for an acknowledge. The helpers
  // only append steps, and nothing reaches a board until run is called.
  const auto write = [&](uint8_t s, uint64_t a, uint64_t d, bool ack) {
    steps.push_back({Step::Write, {}, {WriteInstruction{s, a, d}}, ack});
  };
  const auto read = [&](uint8_t s, uint64_t a) { steps.push_back({Step::Read, {ReadInstruction{s, a}}, {}, false}); };
  write(1, 0x10, 0x1234, false);
  write(1, 0x11, 0xFFFFFFFF, true);
  // This value needs a 33rd bit, just past the largest 32-bit value written on the line before.
  write(1, 0x12, 0x100000000ull, true);
  write(7, 0x12345600, 0xDEADBEEFCAFEF00Dull, false);
  write(7, 0x123456FF, 1, true);
  write(5, 0x3, 0x8000000000000000ull, false);
  read(1, 0x10);
  read(1, 0x11);
  read(1, 0x12);
  read(7, 0x12345600);
  read(7, 0x123456FF);
  read(5, 0x3);
  steps.push_back({Step::ReadMany, {{1, 0x10}, {7, 0x12345600}, {2, 0x0}, {0, 0}, {0, 2}}, {}, false});
  std::vector<WriteInstruction> batch;
  // Forty registers from 0x100 to 0x127, with values wider than 32 bits from i = 1 on. The next
  // read samples the first, the 32nd and the last of them.
  for (uint64_t i = 0; i < 40; ++i) batch.push_back({2, 0x100 + i, i * 0x1111111111ull});
  steps.push_back({Step::WriteMany, {}, batch, true});
  steps.push_back({Step::ReadMany, {{2, 0x100}, {2, 0x11F}, {2, 0x127}}, {}, false});
  read(9, 0x10);                        // no element: fails
  // Both steps meant to fail are followed by a reset, and a later access then shows whether the
  // two targets still agree.
  steps.push_back({Step::Reset, {}, {}, false});
  write(7, 0x12345601, 77, true);
  read(7, 0x12345601);
  write(1, 0x5000, 1, true);            // no element: fails
  steps.push_back({Step::Reset, {}, {}, false});
  read(1, 0x10);

  // The optionals allow the objects to be destroyed at a chosen point near the end of the test,
  // before the second board's mapping goes.
  std::optional<qxregport::PCIRegisterAccessor> portAccessor;
  portAccessor.emplace(bar + 0x38000, 0x8000);
  tStatus status;
  std::optional<qxregport::RegisterPort> port;
  port.emplace(&*portAccessor, status);
  std::optional<qxififo::InstructionFifo> fifo;
  fifo.emplace(qxififo::InstructionFifoParameters{0x12000, second.pci().bar0Size()}, secondBar, 1, status);
  std::optional<qxififo::ifw::IFifoInstructionTarget> target;
  target.emplace(*fifo, status);
  // One status passes through the construction of the port, the FIFO and the target, so this
  // single check covers all three.
  ASSERT_EQ(status.getCode(), 0);

  const std::vector<Outcome> viaPort = run(*port, steps);
  const std::vector<Outcome> viaFifo = run(*target, steps);
  ASSERT_EQ(viaPort.size(), viaFifo.size());
  for (size_t i = 0; i < viaPort.size(); ++i) {
    // The trace prints the step's index, counted in the order the steps were appended above.
    SCOPED_TRACE(i);
    EXPECT_EQ(viaPort[i].code, viaFifo[i].code);
    // After a failure a target may leave the caller's value or store 0; both keep the status.
    if (viaPort[i].code == 0) {
      EXPECT_EQ(viaPort[i].data, viaFifo[i].data);
    }
  }
  // Spot checks that the sequence did what it says.
  EXPECT_EQ(viaPort[9].data[0], 0xDEADBEEFCAFEF00Dull);
  // Step 15 is the read from subsystem 9, and step 9 on the line before is the first read of the
  // far block. Inserting a step earlier shifts both indices.
  EXPECT_EQ(viaPort[15].code, -1074101879);
  // The registers are compared through each board's engine and not through the targets, so a
  // mistake in a read path cannot hide a wrong write.
  for (const auto& [s, a] : std::vector<std::pair<uint8_t, uint64_t>>{
           {1, 0x10}, {1, 0x11}, {1, 0x12}, {7, 0x12345600}, {7, 0x123456FF}, {5, 3}, {2, 0x127}, {7, 0x12345601}})
    EXPECT_EQ(engine().peek(s, a), second.fpga().engine().peek(s, a));

  // The target is built on the FIFO and the FIFO on the second board's mapping, so they are
  // released in that order before the mapping is undone and the board detached.
  target.reset();
  fifo.reset();
  port.reset();
  nQXKAL230_unmapPhysicalFromKernel(const_cast<uint8_t*>(secondBar), 0);
  second.pci().detach();
}

} // namespace
