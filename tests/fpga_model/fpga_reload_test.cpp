// An FPGA reload as the board models it: every element register of the instruction side and every
// equalizer's loaded banks take their power-on values, whatever was written before.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/board.h"
#include "board/fpga/dsp_blocks.h"

namespace {

using namespace board::fpga;

// Writes over a sample of instruction-side registers and loads a bank into each equalizer, reloads
// the FPGA, then expects the power-on state back. The expected register values are read from the
// fresh board, not written down here, so they must be captured before the first write. The search
// is depth first and returns the first element with the uid, so the same element is found before
// and after the reload.
const Element* find(const Element& element, uint16_t uid) {
  if (element.uid == uid) return &element;
  for (const Element& child : element.children) {
    if (const Element* found = find(child, uid)) return found;
  }
  return nullptr;
}

void reloadFpga(board::Board& b) {
  // With an absence of 0 ms the reload is over when begin returns, so the test needs no waiting;
  // the board's own versions are passed back unchanged.
  b.reload().setAbsentMs(0);
  b.reload().begin(b.reload().fpgaVersion(), b.reload().fpgaOldestCompatibleVersion(), "test");
  ASSERT_FALSE(b.reload().absent());
}

TEST(FpgaReload, EveryRegisterAndEveryEqualizerBankTakeTheirPowerOnValues) {
  board::Board b;
  InstructionEngine& engine = b.fpga().engine();
  // Registers of a preset and of none: the generation engine's done register, a resampler's type,
  // a gain block's first register, an equalizer's plain register.
  const struct {
    const char* name;
    uint16_t uid;
    uint64_t offset;
  } registers[] = {{"generation engine's done", 2402, 70},
                   {"resampler's type", kGenerationResamplerUID, 0},
                   {"gain block", kGainUID, 0},
                   {"equalizer's shape", kEqualizerUID, 1}};
  std::vector<uint64_t> powerOn;
  for (const auto& r : registers) {
    const Element* element = find(engine.tree(), r.uid);
    ASSERT_NE(element, nullptr) << r.name;
    powerOn.push_back(engine.read(element->subsystem, element->baseOffset + r.offset).data);
    // The XOR guarantees a value different from the power-on one, whatever that is: 0 becomes
    // 0x5A5A. Without a difference the later comparison would prove nothing.
    ASSERT_FALSE(engine.write(element->subsystem, element->baseOffset + r.offset, powerOn.back() ^ 0x5A5A).failed);
  }
  for (const auto& model : b.fpga().dspBlocks().equalizers()) {
    const uint8_t s = model->subsystem();
    // The bank is selected first so that the coefficient lands in bank 1, which the size check
    // below confirms.
    ASSERT_FALSE(engine.write(s, model->base() + EqualizerModel::kBankSelect, 1).failed);
    ASSERT_FALSE(engine.write(s, model->base() + EqualizerModel::kCoefficients, 0x1234).failed);
    ASSERT_FALSE(engine.write(s, model->base() + EqualizerModel::kScalar, 0x5678).failed);
    ASSERT_EQ(model->bank(1).size(), 1u);
  }

  // A failed ASSERT inside the helper only returns from the helper; this wrapper ends the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(reloadFpga(b));
  for (size_t i = 0; i < std::size(registers); ++i) {
    const Element* element = find(engine.tree(), registers[i].uid);
    EXPECT_EQ(engine.read(element->subsystem, element->baseOffset + registers[i].offset).data, powerOn[i])
        << registers[i].name << " kept the value written before the reload";
  }
  for (const auto& model : b.fpga().dspBlocks().equalizers()) {
    SCOPED_TRACE("equalizer of subsystem " + std::to_string(model->subsystem()));
    const uint8_t s = model->subsystem();
    EXPECT_EQ(engine.read(s, model->base() + EqualizerModel::kBankSelect).data, 0u);
    EXPECT_EQ(engine.read(s, model->base() + EqualizerModel::kScalar).data, 0u);
    EXPECT_TRUE(model->banks().empty()) << "a bank loaded before the reload stays";
  }
}

} // namespace
