// The digital gain block: two gain components packed into the word at offset 0 (first in bits
// 0-23, second in 24-47), written as one posted write.
#pragma once

#include <stdint.h>

#include "dsp_kernels/iq/packed_pair.h"
#include "dsp_kernels/shared/create_checked.h"
#include "platform/numeric/fixed_point.h"
#include "register_access/ifw/context.h"

namespace qxdspcontrol::v1::iqGain {

using tStatus = nQXAPALS100::tStatus;

struct GainSettings {
  qxfxptype::Number first;
  qxfxptype::Number second;
  constexpr bool operator==(const GainSettings& other) const { return first == other.first && second == other.second; }
};

struct GainFxpConfigs {
  qxfxptype::Configuration first;
  qxfxptype::Configuration second;
};

class CommandControlInterface {
public:
  virtual void getFxpConfigs(GainFxpConfigs& formats, tStatus& status) = 0;
  virtual void deployGainSettings(const GainSettings& settings, tStatus& status) = 0;
  virtual void commit(tStatus& status, bool force) = 0;
  // Writes the working settings only when they lower the gain's squared magnitude; with no valid
  // written copy it writes zero gain instead.
  virtual void commitGainDecrease(tStatus& status) = 0;
  virtual void markDirty(tStatus& status) = 0;
  // What deploys staged for the next commit, in the live place; no hardware access. A deploy that
  // is refused or whose answer is lost puts it back, so no later commit writes it.
  using Staged = GainSettings;
  virtual Staged staged() const = 0;
  virtual void restage(const Staged& staged) = 0;
  virtual ~CommandControlInterface() = default;
};

class CommandControl : public CommandControlInterface {
public:
  static constexpr qxfxptype::Configuration kFormat{true, 24, 3};
  static constexpr int64_t kUnityGain = 0x200000;
  static constexpr uint64_t kGainOffset = 0;
  static constexpr uint16_t getUID() { return 1613; }

  CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, tStatus& status);
  ~CommandControl() override;

  void getFxpConfigs(GainFxpConfigs& formats, tStatus& status) override;
  void deployGainSettings(const GainSettings& settings, tStatus& status) override;
  void commit(tStatus& status, bool force) override;
  void commitGainDecrease(tStatus& status) override;
  void markDirty(tStatus& status) override;
  Staged staged() const override { return block_.settings().working; }
  void restage(const Staged& staged) override { block_.restage(staged); }

private:
  PackedPairBlock<GainSettings, GainFxpConfigs> block_;
};

} // namespace qxdspcontrol::v1::iqGain

namespace digitalgaink::internal {

using DigitalGainCommandControlFactory =
    qxdspcontrol::SingleBlockFactory<qxdspcontrol::v1::iqGain::CommandControlInterface,
                                     qxdspcontrol::v1::iqGain::CommandControl>;

} // namespace digitalgaink::internal
