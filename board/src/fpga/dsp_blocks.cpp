/*
 * Lays out the DSP blocks of a generation or acquisition engine as elements with preset register
 * values, and models how an equalizer's coefficients are loaded. The elements from dspBlocks()
 * become part of an engine's tree; DspBlocks later walks that tree and attaches an EqualizerModel
 * to each equalizer's register range. The model keeps the selected bank, the coefficients and the
 * scalar itself, and passes other offsets to the engine's register store with peek and poke.
 */
#include "board/fpga/dsp_blocks.h"

namespace board::fpga {
namespace {

// A DSP block of version 1 that accepts drivers from version 1 on.
Element block(const char* name, uint16_t uid, uint64_t base, std::vector<std::pair<uint64_t, uint64_t>> presets = {},
              uint64_t count = 0x40, uint8_t instance = 0) {
  Element e;
  e.name = name;
  e.uid = uid;
  e.instance = instance;
  e.baseOffset = base;
  e.registerCount = count;
  e.version = 1;
  e.oldestCompatibleVersion = 1;
  e.presets = std::move(presets);
  return e;
}

// Equalizer shape registers: EQInfo (implemented, type), EQSize (phases, taps), coefficient order.
std::vector<std::pair<uint64_t, uint64_t>> equalizerShape(uint64_t type, uint64_t taps, uint64_t phaseField,
                                                          uint64_t order) {
  // For type 3, 32 taps, phase field 1 and order 0, register 0 gets 0x301, register 1 gets 0x2001
  // and register 4 gets 0.
  return {{0, 1 | (type << 8)}, {1, phaseField | (taps << 8)}, {4, order}};
}

} // namespace

std::vector<Element> dspBlocks(bool generation) {
  if (generation) {
    // Calibration, version 2 layout: capability flags (bits 0-2), capabilities A and B, at most 4
    // frequency shifts, parameter A limit.
    const uint64_t calibrationCapabilities = 0x7 | (0x12ull << 8) | (0x34ull << 16) | (4ull << 24) | (0xFFFFFull << 32);
    // Both gains carry kGainUID, so a lookup by UID and instance finds the second one only as
    // instance 1.
    return {block("gain", kGainUID, 0x1000), block("offset", kOffsetUID, 0x1040),
            block("equalizer", kEqualizerUID, 0x1080, equalizerShape(3, 32, 1, 0)),
            block("frequency shift", kFrequencyShiftUID, 0x10C0),
            // Fractional, 18-bit delay; block version 1, accepts drivers from version 1.
            block("resampler", kGenerationResamplerUID, 0x1100, {{0, 6}, {1, 1}, {2, 1}}),
            block("impairments", kImpairmentsUID, 0x1140),
            block("calibration DSP", kCalibrationV2UID, 0x1200, {{0, calibrationCapabilities}}, 0x80),
            block("second gain", kGainUID, 0x1180, {}, 0x40, 1)};
  }
  // block() sets both versions to 1, so they are raised here, before the element is copied into
  // the list below.
  Element calibration = block("calibration DSP", kCalibrationV1UID, 0x1200, {{7, 0x21}, {8, 1}}, 0x80);
  calibration.version = 2;
  calibration.oldestCompatibleVersion = 2;
  return {// Fractional, 16-bit delay.
          block("resampler", kAcquisitionResamplerUID, 0x1000, {{0, 5}, {1, 1}, {2, 1}}),
          block("data trigger", kDataTriggerUID, 0x1040, {{0, 1}}),
          // Two sets, reversed order: the phase field holds twice the 2 phases.
          block("equalizer", kEqualizerUID, 0x1080, equalizerShape(2, 64, 4, 1)),
          block("frequency shift", kFrequencyShiftUID, 0x10C0), block("gain", kGainUID, 0x1100),
          block("offset", kOffsetUID, 0x1140), calibration, block("impairments", kImpairmentsUID, 0x1180)};
}

EqualizerModel::EqualizerModel(InstructionEngine& engine, uint8_t subsystem, uint64_t base, uint64_t count)
    : engine_(engine), subsystem_(subsystem), base_(base) {
  // The engine holds a plain pointer to this model, so the engine must outlive it and the
  // destructor must detach it.
  engine_.attachDevice(subsystem, base, count, this);
}

// A null device removes the entry with this subsystem and first register; the count plays no part
// in that.
EqualizerModel::~EqualizerModel() { engine_.attachDevice(subsystem_, base_, 0, nullptr); }

Outcome EqualizerModel::read(uint64_t offset) {
  switch (offset) {
  case kBankSelect: return Outcome{false, bank_};
  case kScalar: return Outcome{false, scalar_};
  default: return Outcome{false, engine_.peek(subsystem_, base_ + offset)};
  }
}

Outcome EqualizerModel::write(uint64_t offset, uint64_t data) {
  switch (offset) {
  case kBankSelect:
    bank_ = data;
    banks_[bank_].clear();
    loading_ = true;
    break;
  case kCoefficients:
    // First coefficient since the last scalar write or reload, with no bank select between: the
    // selected bank is replaced, not extended. After bank 2, coefficients 10 and 11 and a scalar,
    // a further 12 leaves bank 2 holding just 12.
    if (!loading_) {
      banks_[bank_].clear();
      loading_ = true;
    }
    banks_[bank_].push_back(data);
    break;
  case kScalar:
    scalar_ = data;
    loading_ = false;
    ++loads_;
    break;
  default: engine_.poke(subsystem_, base_ + offset, data); break;
  }
  return Outcome{};
}

void EqualizerModel::reload() {
  bank_ = 0;
  loading_ = false;
  scalar_ = 0;
  banks_.clear();
}

const std::vector<uint64_t>& EqualizerModel::bank(uint64_t number) const {
  // A shared empty vector, so that the returned reference stays valid for a bank that was never
  // loaded.
  static const std::vector<uint64_t> kEmpty;
  auto found = banks_.find(number);
  return found == banks_.end() ? kEmpty : found->second;
}

DspBlocks::DspBlocks(InstructionEngine& engine) { attach(engine, engine.tree()); }

DspBlocks::~DspBlocks() = default;

void DspBlocks::attach(InstructionEngine& engine, const Element& element) {
  if (element.uid == kEqualizerUID) {
    equalizers_.push_back(
        std::make_unique<EqualizerModel>(engine, element.subsystem, element.baseOffset, element.registerCount));
  }
  for (const Element& child : element.children) attach(engine, child);
}

void DspBlocks::reload() {
  for (const auto& model : equalizers_) model->reload();
}

EqualizerModel* DspBlocks::equalizer(uint8_t subsystem, uint64_t base) const {
  // The base must match exactly; an address further inside the equalizer's range gives null.
  // DspBlocks keeps ownership of the model.
  for (const auto& model : equalizers_)
    if (model->subsystem() == subsystem && model->base() == base) return model.get();
  return nullptr;
}

} // namespace board::fpga
