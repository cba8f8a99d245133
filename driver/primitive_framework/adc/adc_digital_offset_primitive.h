// The AD9695's digital offset adjustment as one more IQ offset block of the DSP chain: an I offset
// for the first channel and a Q offset for the second, 10-bit two's complement, written through
// the FPGA's ADC window. The digital-offset resources own it once attached.
//
// What it stages and what it last wrote are kept per place (register_access/places.h).
//
// The maps belong to the board's manager. Calls come under the device's request serialisation.
#pragma once

#include <stdint.h>

#include "dsp_kernels/iq/offset.h"
#include "platform/numeric/fixed_point.h"
#include "primitive_framework/primitive.h"
#include "register_access/places.h"
#include "regmaps/Ad9695Rev2RegMap.h"
#include "regmaps/Ad9695WindowedRegMap.h"
#include "regmaps/RxBasebandRegMap.h"

namespace cbak {

class AdcDigitalOffsetPrimitive9695Rev2 : public iPrimitive,
                                          public qxdspcontrol::v1::iqOffset::CommandControlInterface {
public:
  using tStatus = nQXAPALS100::tStatus;
  using Number = qxfxptype::Number;
  using OffsetSettings = qxdspcontrol::v1::iqOffset::OffsetSettings;
  using OffsetFxpConfigs = qxdspcontrol::v1::iqOffset::OffsetFxpConfigs;
  using tRxBasebandRegMap = nRxBasebandRegMap::tRxBasebandRegMap;
  using tAd9695Rev2RegMap = nAd9695Rev2RegMap::tAd9695Rev2RegMap;
  using tAd9695WindowedRegMap = nAd9695WindowedRegMap::tAd9695WindowedRegMap;

  static constexpr char kSourceFile[] = "objects/codegen/CBA2Adc/AdcDigitalOffsetPrimitive9695Rev2";
  static constexpr qxfxptype::Configuration kOffsetFormat{true, 10, -3};
  static constexpr int32_t kLargestOffset = 511;
  static constexpr uint32_t kBothChannels = 3;

  // Reads the grade (not checked) and writes the zero offsets at once.
  AdcDigitalOffsetPrimitive9695Rev2(tRxBasebandRegMap* rxBaseband, tAd9695Rev2RegMap* adc,
                                    tAd9695WindowedRegMap* windowed, uint32_t windowBase, uint8_t unused,
                                    tStatus& status);
  ~AdcDigitalOffsetPrimitive9695Rev2() override;
  AdcDigitalOffsetPrimitive9695Rev2(const AdcDigitalOffsetPrimitive9695Rev2&) = delete;
  AdcDigitalOffsetPrimitive9695Rev2& operator=(const AdcDigitalOffsetPrimitive9695Rev2&) = delete;

  virtual void getFixedPointConfigurations(OffsetFxpConfigs& formats, tStatus& status);
  // Each offset in its format with a raw value that fits it; else -52005 and nothing stored.
  virtual void setOffsets(const OffsetSettings& settings, tStatus& status);
  // Writes both channels when the offsets changed, the primitive is stale or force is set.
  void commit(tStatus& status, bool force) override;
  virtual void invalidate();

  void getFxpConfigs(OffsetFxpConfigs& formats, tStatus& status) override { getFixedPointConfigurations(formats, status); }
  void deployOffsetSettings(const OffsetSettings& settings, tStatus& status) override { setOffsets(settings, status); }
  void markDirty(tStatus&) override { invalidate(); }
  OffsetSettings staged() const override { return {staged_->i, staged_->q}; }
  void restage(const OffsetSettings& settings) override {
    staged_->i = settings.first;
    staged_->q = settings.second;
  }

  bool isDeployed() const { return written_->deployed; }

private:
  void writeOffset(const Number& value, bool negate, bool force, tStatus& status);

  tRxBasebandRegMap* rxBaseband_;
  tAd9695Rev2RegMap* adc_;
  tAd9695WindowedRegMap* windowed_;
  uint32_t windowBase_;
  qxfxptype::Configuration iFormat_ = kOffsetFormat;
  qxfxptype::Configuration qFormat_ = kOffsetFormat;
  // Per place: the offsets staged for the next commit; what the last commit wrote, whether it is
  // known to be on the chip, and whether the next write is forced (stale).
  struct Staged {
    Number i{0, kOffsetFormat};
    Number q{0, kOffsetFormat};
  };
  struct Written {
    Number i{0, kOffsetFormat};
    Number q{0, kOffsetFormat};
    bool deployed = false;
    bool stale = true;
  };
  // The record that knows nothing of the card: the next commit writes both offsets.
  static Written forgotten(const Written& written) {
    Written unknown = written;
    unknown.stale = true;
    return unknown;
  }
  arm::places::Placed<Staged> staged_{Staged{}};
  arm::places::Applied<Written> written_{Written{}, forgotten};
  uint32_t channelSelection_ = kBothChannels;
};

} // namespace cbak
