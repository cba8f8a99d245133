// The DSP blocks of the instrument FPGA's two engines as the board carries them (their elements,
// versions and the registers that describe each block's design), and the equalizer model, which
// keeps the filter an equalizer was loaded with.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "board/fpga/instruction_engine.h"

namespace board::fpga {

// The element under each engine that holds the engine's DSP blocks.
inline constexpr uint16_t kDspUID = 1620;
inline constexpr uint16_t kGainUID = 1613;
inline constexpr uint16_t kOffsetUID = 1614;
inline constexpr uint16_t kEqualizerUID = 1615;
inline constexpr uint16_t kFrequencyShiftUID = 1616;
inline constexpr uint16_t kGenerationResamplerUID = 1617;
inline constexpr uint16_t kAcquisitionResamplerUID = 1610;
inline constexpr uint16_t kImpairmentsUID = 1618;
inline constexpr uint16_t kDataTriggerUID = 1619;
inline constexpr uint16_t kCalibrationV1UID = 1681;
inline constexpr uint16_t kCalibrationV2UID = 1682;

// The DSP blocks of the generation (true) or acquisition engine, which the engine carries under its
// DSP element (kDspUID), bases relative to the engine's subsystem: gain, offset, equalizer,
// frequency shift, resampler, impairments and calibration on both engines, a second gain block
// (instance 1) on the generation engine and the data trigger on the acquisition engine. The
// generation engine's equalizer has four coefficient sets of 32 taps in natural order, the
// acquisition engine's two sets of 64 taps in reversed order over 2 phases (each takes 128
// coefficients); both resamplers are fractional, with an 18-bit (generation) and a 16-bit
// (acquisition) delay; the data trigger is of the power-edge type; the calibration blocks use the
// version 2 (generation) and version 1 (acquisition) layouts.
std::vector<Element> dspBlocks(bool generation);

// An equalizer block: offset 2 selects a bank, whose coefficients follow at offset 3, and offset 5
// takes the scalar setting, which ends a load. A bank select starts that bank afresh; coefficient
// words after a load without a new bank select start the selected bank afresh as well (a two-set
// block sends no bank selects). Every other offset is a plain register of the engine.
class EqualizerModel : public RegisterDevice {
public:
  static constexpr uint64_t kBankSelect = 2;
  static constexpr uint64_t kCoefficients = 3;
  static constexpr uint64_t kScalar = 5;

  // Attaches itself to registers base .. base + count - 1 of the subsystem; detaches when
  // destroyed.
  EqualizerModel(InstructionEngine& engine, uint8_t subsystem, uint64_t base, uint64_t count);
  ~EqualizerModel() override;
  EqualizerModel(const EqualizerModel&) = delete;
  EqualizerModel& operator=(const EqualizerModel&) = delete;

  Outcome read(uint64_t offset) override;
  Outcome write(uint64_t offset, uint64_t data) override;

  uint8_t subsystem() const { return subsystem_; }
  uint64_t base() const { return base_; }
  uint64_t selectedBank() const { return bank_; }
  // The words of the bank's last load, in the order written (empty for a bank never loaded).
  const std::vector<uint64_t>& bank(uint64_t number) const;
  // The banks loaded so far, by number.
  const std::map<uint64_t, std::vector<uint64_t>>& banks() const { return banks_; }
  uint64_t scalar() const { return scalar_; }
  // Loads completed (scalar writes).
  uint64_t loads() const { return loads_; }

  // An FPGA reload: no bank is loaded, bank 0 is selected and the scalar reads 0. The count of
  // loads stays.
  void reload();

private:
  InstructionEngine& engine_;
  uint8_t subsystem_;
  uint64_t base_;
  uint64_t bank_ = 0;
  bool loading_ = false;
  uint64_t scalar_ = 0;
  uint64_t loads_ = 0;
  std::map<uint64_t, std::vector<uint64_t>> banks_;
};

// The models of an engine's DSP blocks: an equalizer model for every equalizer element of its tree.
class DspBlocks {
public:
  explicit DspBlocks(InstructionEngine& engine);
  ~DspBlocks();
  DspBlocks(const DspBlocks&) = delete;
  DspBlocks& operator=(const DspBlocks&) = delete;

  // The equalizer whose registers start at base in the subsystem, or null.
  EqualizerModel* equalizer(uint8_t subsystem, uint64_t base) const;
  const std::vector<std::unique_ptr<EqualizerModel>>& equalizers() const { return equalizers_; }
  // An FPGA reload: every equalizer starts over.
  void reload();

private:
  void attach(InstructionEngine& engine, const Element& element);
  std::vector<std::unique_ptr<EqualizerModel>> equalizers_;
};

} // namespace board::fpga
