// The digital offset block: two offset components packed into the word at offset 0 (first in
// bits 0-17, second in 18-35), written as one posted write. The ADC's digital-offset primitive
// implements the same interface outside the FPGA.
#pragma once

#include <stdint.h>

#include "dsp_kernels/iq/packed_pair.h"
#include "dsp_kernels/shared/create_checked.h"
#include "platform/numeric/fixed_point.h"
#include "register_access/ifw/context.h"

namespace qxdspcontrol::v1::iqOffset {

using tStatus = nQXAPALS100::tStatus;

struct OffsetSettings {
  qxfxptype::Number first;
  qxfxptype::Number second;
  constexpr bool operator==(const OffsetSettings& other) const {
    return first == other.first && second == other.second;
  }
};

struct OffsetFxpConfigs {
  qxfxptype::Configuration first;
  qxfxptype::Configuration second;
};

class CommandControlInterface {
public:
  virtual void getFxpConfigs(OffsetFxpConfigs& formats, tStatus& status) = 0;
  virtual void deployOffsetSettings(const OffsetSettings& settings, tStatus& status) = 0;
  virtual void commit(tStatus& status, bool force) = 0;
  virtual void markDirty(tStatus& status) = 0;
  // What deploys staged for the next commit, in the live place; no hardware access. A deploy that
  // is refused or whose answer is lost puts it back, so no later commit writes it.
  using Staged = OffsetSettings;
  virtual Staged staged() const = 0;
  virtual void restage(const Staged& staged) = 0;
  virtual ~CommandControlInterface() = default;
};

class CommandControl : public CommandControlInterface {
public:
  static constexpr qxfxptype::Configuration kFormat{true, 18, 1};
  static constexpr uint16_t getUID() { return 1614; }

  CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, tStatus& status);
  ~CommandControl() override;

  void getFxpConfigs(OffsetFxpConfigs& formats, tStatus& status) override;
  void deployOffsetSettings(const OffsetSettings& settings, tStatus& status) override;
  void commit(tStatus& status, bool force) override;
  void markDirty(tStatus& status) override;
  Staged staged() const override { return block_.settings().working; }
  void restage(const Staged& staged) override { block_.restage(staged); }

private:
  PackedPairBlock<OffsetSettings, OffsetFxpConfigs> block_;
};

} // namespace qxdspcontrol::v1::iqOffset

namespace digitaloffsetk::internal {

using DigitalOffsetCommandControlFactory =
    qxdspcontrol::SingleBlockFactory<qxdspcontrol::v1::iqOffset::CommandControlInterface,
                                     qxdspcontrol::v1::iqOffset::CommandControl>;

} // namespace digitaloffsetk::internal
