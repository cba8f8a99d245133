// The IQ data trigger of the power-edge type: the block reports its trigger type at offset 0
// (read once), takes flag (bit 63) and value (bits 0-31) at offset 16 and the threshold at 17,
// each as one posted write.
#pragma once

#include <stdint.h>

#include "dsp_kernels/shared/create_checked.h"
#include "dsp_kernels/shared/settings_copy.h"
#include "platform/numeric/fixed_point.h"
#include "register_access/ifw/context.h"

namespace qxdspcontrol::v1::iqDataTrigger {

using tStatus = nQXAPALS100::tStatus;

struct PowerEdgeSettings {
  bool flag = true;
  uint32_t value = 0;
  qxfxptype::Number threshold;
  constexpr bool operator==(const PowerEdgeSettings& other) const {
    return flag == other.flag && value == other.value && threshold == other.threshold;
  }
};

class CommandControlInterface {
public:
  virtual void getPowerEdgeFxpConfigs(qxfxptype::Configuration& format, tStatus& status) = 0;
  virtual void deployPowerEdgeSettings(const PowerEdgeSettings& settings, tStatus& status) = 0;
  virtual void commit(tStatus& status, bool force) = 0;
  virtual void markDirty(tStatus& status) = 0;
  // What deploys staged for the next commit, in the live place; no hardware access. A deploy that
  // is refused or whose answer is lost puts it back, so no later commit writes it.
  using Staged = PowerEdgeSettings;
  virtual Staged staged() const = 0;
  virtual void restage(const Staged& staged) = 0;
  virtual ~CommandControlInterface() = default;
};

class CommandControl : public CommandControlInterface {
public:
  static constexpr qxfxptype::Configuration kThresholdFormat{false, 36, 2};
  static constexpr uint32_t kPowerEdgeType = 1;
  static constexpr uint64_t kTypeOffset = 0;
  static constexpr uint64_t kFlagValueOffset = 16;
  static constexpr uint64_t kThresholdOffset = 17;
  static constexpr uint16_t getUID() { return 1619; }

  CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, tStatus& status);
  ~CommandControl() override;

  void getPowerEdgeFxpConfigs(qxfxptype::Configuration& format, tStatus& status) override;
  void deployPowerEdgeSettings(const PowerEdgeSettings& settings, tStatus& status) override;
  void commit(tStatus& status, bool force) override;
  void markDirty(tStatus& status) override;
  Staged staged() const override { return settings_->working; }
  void restage(const Staged& staged) override { settings_->working = staged; }

  uint32_t getTriggerType() const { return triggerType_; }

private:
  bool isPowerEdge(tStatus& status, uint64_t line) const;

  uint32_t triggerType_ = 0;
  qxfxptype::Configuration thresholdFormat_;
  arm::places::Placed<SettingsCopy<PowerEdgeSettings>> settings_;
  const qxifw::ContextInterface* context_;
  qxifw::InstructionTarget* target_;
};

} // namespace qxdspcontrol::v1::iqDataTrigger

namespace iqDataTriggerK::internal {

using IQDataTriggerCommandControlFactory =
    qxdspcontrol::SingleBlockFactory<qxdspcontrol::v1::iqDataTrigger::CommandControlInterface,
                                     qxdspcontrol::v1::iqDataTrigger::CommandControl>;

} // namespace iqDataTriggerK::internal
