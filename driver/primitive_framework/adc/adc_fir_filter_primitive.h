// The AD9695's programmable FIR filter as one more equalizer block of the DSP chain: 24 taps per
// bank, an X and a Y bank for each of the ADC's two channels, written through the FPGA's ADC window
// onto the chip's upper register space. The equalizer resources own it once attached.
//
// What it stages and what it last wrote are kept per place (register_access/places.h), in fixed
// storage: a list's place copies the hardware's without allocating.
//
// The maps belong to the board's manager. Calls come under the device's request serialisation.
#pragma once

#include <stdint.h>

#include "dsp_kernels/eq/command_control.h"
#include "platform/containers/vector.h"
#include "platform/numeric/fixed_point.h"
#include "primitive_framework/primitive.h"
#include "register_access/places.h"
#include "regmaps/Ad9695Rev2RegMap.h"
#include "regmaps/Ad9695WindowedRegMap.h"
#include "regmaps/RxBasebandRegMap.h"

namespace cbak {

class AdcFirFilterPrimitive9695Rev2 : public iPrimitive, public qxdspcontrol::v1::eq::CommandControlInterface {
public:
  using tStatus = nQXAPALS100::tStatus;
  using Number = qxfxptype::Number;
  using tRxBasebandRegMap = nRxBasebandRegMap::tRxBasebandRegMap;
  using tAd9695Rev2RegMap = nAd9695Rev2RegMap::tAd9695Rev2RegMap;
  using tAd9695WindowedRegMap = nAd9695WindowedRegMap::tAd9695WindowedRegMap;

  static constexpr char kSourceFile[] = "objects/codegen/CBA2Adc/AdcFirFilterPrimitive9695Rev2";
  static constexpr qxfxptype::Configuration kCoefficientFormat{true, 16, 1};
  static constexpr uint8_t kTapCount = 24;
  static constexpr uint32_t kBankCount = 4;
  static constexpr uint32_t kFilterMode24Taps = 5;
  static constexpr uint32_t kBothChannels = 3;

  // Checks the chip's grade (low nibble 0 or 1: -52002, nothing more accessed) and sets the ADC up;
  // the window is back at 0 afterwards, also after a failure.
  AdcFirFilterPrimitive9695Rev2(tRxBasebandRegMap* rxBaseband, tAd9695Rev2RegMap* adc,
                                tAd9695WindowedRegMap* windowed, uint32_t windowBase, uint8_t unused,
                                tStatus& status);
  ~AdcFirFilterPrimitive9695Rev2() override;
  AdcFirFilterPrimitive9695Rev2(const AdcFirFilterPrimitive9695Rev2&) = delete;
  AdcFirFilterPrimitive9695Rev2& operator=(const AdcFirFilterPrimitive9695Rev2&) = delete;

  void getTraits(qxdspcontrol::v1::eq::EqTraits& traits, tStatus& status) override;
  // count numbers per set, each in the coefficient format with a raw value that fits it; else
  // -52005 and nothing stored. One of sets 2 and 3 is stored negated (saturating), by bit 0 of the
  // ADC data control: set, set 2; clear, set 3. No hardware access.
  virtual void setCoefficients(uint64_t count, const Number* set0, const Number* set1, const Number* set2,
                               const Number* set3, tStatus& status);
  // Kept and compared, never written.
  virtual void setScalar(const Number& scalar, tStatus& status);
  // Writes both bank pairs when something changed, the filter is stale or force is set.
  void commit(tStatus& status, bool force) override;
  // The next commit writes everything.
  virtual void invalidate();

  void deployCoefficients(uint64_t count, const Number* set0, const Number* set1, const Number* set2,
                          const Number* set3, tStatus& status) override {
    setCoefficients(count, set0, set1, set2, set3, status);
  }
  void deployScalarSetting(const Number& scalar, tStatus& status) override { setScalar(scalar, status); }
  void markDirty(tStatus&) override { invalidate(); }
  // The banks as staged (a set negated stays negated), each as long as its deployed count.
  void saveStaged(qxdspcontrol::v1::eq::StagedSettings& into, tStatus& status) const override;
  void restage(const qxdspcontrol::v1::eq::StagedSettings& from) override;

  // The live place's (tests).
  const Number* pendingBank(uint32_t set) const { return staged_->banks[set].taps; }
  bool isDeployed() const { return written_->deployed; }
  bool isStale() const { return written_->stale; }

private:
  void setUp(tStatus& status);
  // Window value written with bits 24-31 kept and the pulse bits cleared, every time.
  void setWindow(uint32_t window, tStatus& status);
  void writeFilter(bool force, tStatus& status);
  struct Bank {
    Number taps[kTapCount];
    uint8_t count = 0; // 0 until a set is deployed: nothing written then
  };
  void writeBankPair(const Bank& x, const Bank& y, tStatus& status);
  bool adcDataControlBit0(tStatus& status);

  qxfxptype::Configuration coefficientFormat_ = kCoefficientFormat;
  tRxBasebandRegMap* rxBaseband_;
  tAd9695Rev2RegMap* adc_;
  tAd9695WindowedRegMap* windowed_;
  uint32_t windowBase_;
  uint8_t tapCount_ = kTapCount;
  // Per place: the banks and scalar staged for the next commit; what the last commit wrote, whether
  // it is known to be on the chip, and whether the next write is forced (stale).
  struct Staged {
    Bank banks[kBankCount];
    Number scalar;
  };
  struct Written {
    Bank banks[kBankCount];
    Number scalar;
    bool deployed = false;
    bool stale = true;
  };
  static bool sameBanks(const Staged& staged, const Written& written);
  // The record that knows nothing of the card: the next commit writes every coefficient.
  static Written forgotten(const Written& written) {
    Written unknown = written;
    unknown.stale = true;
    return unknown;
  }
  arm::places::Placed<Staged> staged_;
  arm::places::Applied<Written> written_{forgotten};
  uint32_t channelSelection_ = kBothChannels;
};

} // namespace cbak
