// The default state of the instrument FPGA's DSP blocks after every load: a short-lived session on
// each block of both engines, the default values deployed where a block needs them, a commit
// without force, and the session deleted again.
//
// Works only through the engine resources it is given after a load; the device detaches them
// before they go. Callers hold the device's serialisation of start and reprogramming.
#pragma once

#include <stdint.h>

#include "platform/containers/vector.h"
#include "platform/numeric/fixed_point.h"
#include "platform/status/status.h"

namespace cbak {
class InstructionFrameworkResources;
}

namespace nQX9713K000 {

class DspInitializer {
public:
  using tStatus = nQXAPALS100::tStatus;

  static constexpr uint32_t kCoefficientCount = 128;
  // The rate words the device passes for the two resamplers (about 0.001064 and 0.1624).
  static constexpr uint64_t kAcquisitionRateWord = 0x22DD7A99FB;
  static constexpr uint64_t kGenerationRateWord = 0x14C985F06F6A;

  // The formats of the defaults.
  static constexpr qxfxptype::Configuration kCoefficientFormat{true, 18, 1};
  static constexpr qxfxptype::Configuration kOffsetFormat{true, 18, 1};
  static constexpr qxfxptype::Configuration kRateFormat{false, 48, 1};
  static constexpr qxfxptype::Configuration kFrequencyShiftFormat{true, 48, 0};
  // 0.75 and 0.1 in their formats.
  static constexpr int64_t kDefaultOffset = 0x18000;
  static constexpr int64_t kDefaultFrequencyShift = 0x199999999999;

  // The equalizer coefficients from the default table; -52000 and none when there is no memory.
  explicit DspInitializer(tStatus& status);
  virtual ~DspInitializer();
  DspInitializer(const DspInitializer&) = delete;
  DspInitializer& operator=(const DspInitializer&) = delete;

  // Null detaches.
  void attachEngineResources(cbak::InstructionFrameworkResources* resources);
  cbak::InstructionFrameworkResources* getEngineResources() const { return resources_; }

  // Nothing when the status holds an error; -1074098093 without engine resources. Each block is
  // configured on a status of its own whose result is dropped, so a missing or refusing block does
  // not stop the next; only a block path that cannot be allocated (-52000) reaches the caller and
  // ends the sequence.
  void initialize(uint64_t acquisitionRateWord, uint64_t generationRateWord, tStatus& status);

  const qxhtl::Vector<qxfxptype::Number>& getCoefficients() const { return coefficients_; }

private:
  cbak::InstructionFrameworkResources* resources_ = nullptr;
  qxhtl::Vector<qxfxptype::Number> coefficients_;
  qxfxptype::Number secondValue_;
};

} // namespace nQX9713K000
