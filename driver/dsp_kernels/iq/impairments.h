// The IQ impairment-correction block: eight coefficients, two per word at offsets 0-3 (coefficient
// 2k in bits 0-17, 2k + 1 in bits 18-35). The four writes are contextualized when settings are
// deployed and go out as one posted batch on commit.
#pragma once

#include <stdint.h>

#include "dsp_kernels/shared/create_checked.h"
#include "dsp_kernels/shared/settings_copy.h"
#include "platform/numeric/fixed_point.h"
#include "register_access/ifw/context.h"

namespace qxdspcontrol::v1::iqImpairments {

using tStatus = nQXAPALS100::tStatus;

inline constexpr uint32_t kCoefficientCount = 8;

struct ImpairmentsSettings {
  qxfxptype::Number coefficients[kCoefficientCount];
  constexpr bool operator==(const ImpairmentsSettings& other) const {
    for (uint32_t i = 0; i < kCoefficientCount; ++i)
      if (coefficients[i] != other.coefficients[i]) return false;
    return true;
  }
};

struct ImpairmentsFxpConfigs {
  qxfxptype::Configuration coefficients[kCoefficientCount];
};

class CommandControlInterface {
public:
  virtual void getFxpConfigs(ImpairmentsFxpConfigs& formats, tStatus& status) = 0;
  virtual void deployImpairmentsSettings(const ImpairmentsSettings& settings, tStatus& status) = 0;
  virtual void commit(tStatus& status, bool force) = 0;
  virtual void markDirty(tStatus& status) = 0;
  // What deploys staged for the next commit, in the live place; no hardware access. A deploy that
  // is refused or whose answer is lost puts it back, so no later commit writes it.
  using Staged = ImpairmentsSettings;
  virtual Staged staged() const = 0;
  virtual void restage(const Staged& staged) = 0;
  virtual ~CommandControlInterface() = default;
};

class CommandControl : public CommandControlInterface {
public:
  static constexpr qxfxptype::Configuration kFormat{true, 18, 1};
  static constexpr int64_t kDefaultDiagonal = 0x1FFFF; // coefficients 0 and 1
  static constexpr uint32_t kWordCount = 4;
  static constexpr uint16_t getUID() { return 1618; }

  CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, tStatus& status);
  ~CommandControl() override;

  void getFxpConfigs(ImpairmentsFxpConfigs& formats, tStatus& status) override;
  // All eight checked first: one bad coefficient stores none of them.
  void deployImpairmentsSettings(const ImpairmentsSettings& settings, tStatus& status) override;
  void commit(tStatus& status, bool force) override;
  void markDirty(tStatus& status) override;
  Staged staged() const override { return settings_->working; }
  void restage(const Staged& staged) override { settings_->working = staged; }

private:
  static ImpairmentsSettings defaults();
  void prepareWrites(tStatus& status);

  ImpairmentsFxpConfigs formats_;
  arm::places::Placed<SettingsCopy<ImpairmentsSettings>> settings_;
  const qxifw::ContextInterface* context_;
  qxifw::InstructionTarget* target_;
  qxifw::WriteInstruction writes_[kWordCount];
};

} // namespace qxdspcontrol::v1::iqImpairments

namespace impairmentsk::internal {

using ImpairmentsCommandControlFactory =
    qxdspcontrol::SingleBlockFactory<qxdspcontrol::v1::iqImpairments::CommandControlInterface,
                                     qxdspcontrol::v1::iqImpairments::CommandControl>;

} // namespace impairmentsk::internal
