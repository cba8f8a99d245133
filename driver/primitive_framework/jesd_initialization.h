// The JESD204 links between the FPGA's transceivers, the DAC38J84 (transmit) and the AD9695
// (receive), brought up and aligned to one SYSREF event from the LMK04828. initialize runs the
// whole sequence with forced writes; the first failed check ends it with -1074098153.
//
// No lock: the basecard bring-up calls it, serialised by the device. The maps are the register-map
// collection's and the ADC interface the ADC primitive's; nothing is owned.
#pragma once

#include <stdint.h>

#include "primitive_framework/adc_jesd_interface.h"
#include "primitive_framework/primitive.h"
#include "regmaps/CoreBasebandRegMap.h"
#include "regmaps/Dac38j84RegMap.h"
#include "regmaps/JesdMgtControlRegMap.h"
#include "regmaps/Lmk04828RegMap.h"

namespace cbak {

struct JesdConfiguration {
  uint8_t laneCheckEnable[8];  // nonzero: the DAC lane's error register is checked once the link is up
  uint8_t pllPowerDownLow;     // low 4 bits
  uint16_t pllPowerDownHigh;
  uint8_t txLaneMask;          // transmit lanes that must report reset done
  uint8_t rxLaneMask;          // receive lanes that must report reset done
  uint8_t sysrefCaptureTop;    // low 4 bits
  uint8_t lmkSyncLow;
  uint8_t lmkSyncHigh;
};

// The board's: lanes 4-7 checked, four lanes each way, capture top 2, sync values 7 and 2.
inline JesdConfiguration boardJesdConfiguration() {
  return JesdConfiguration{{0, 0, 0, 0, 1, 1, 1, 1}, 0x0E, 0xFFFF, 0x0F, 0x0F, 2, 7, 2};
}

class JesdInitialization : public iPrimitive {
public:
  static constexpr char kSourceFile[] = "source/shared/cbak/JESDInitializer/JesdInitialization";
  static constexpr int32_t kStatusLinkDown = -1074098153;
  static constexpr uint32_t kResetLimitMs = 300;
  static constexpr uint32_t kLinkLimitMs = 10;

  JesdInitialization(const JesdConfiguration& configuration, nJesdMgtControlRegMap::tJesdMgtControlRegMap& jesd,
                     nDac38j84RegMap::tDac38j84RegMap& dac, nLmk04828RegMap::tLmk04828RegMap& lmk,
                     nCoreBasebandRegMap::tCoreBasebandRegMap& core, iAdcJesdInterface& adc,
                     uint8_t sysrefCaptureHigh, uint8_t sysrefCaptureLow);
  ~JesdInitialization() override = default;

  virtual void initialize(tStatus& status);

  void bringUpLink(bool force, tStatus& status);
  void alignSysref(bool force, tStatus& status);

  const JesdConfiguration& configuration() const { return configuration_; }

private:
  // Pulses the resets of one direction until the mask's lanes report done or the limit passes.
  template <class ResetRegister>
  bool resetLanes(ResetRegister& reg, uint8_t laneMask, bool force, tStatus& status);
  void fail(tStatus& status, uint64_t line);

  nDac38j84RegMap::tDac38j84RegMap& dac_;
  nJesdMgtControlRegMap::tJesdMgtControlRegMap& jesd_;
  nLmk04828RegMap::tLmk04828RegMap& lmk_;
  nCoreBasebandRegMap::tCoreBasebandRegMap& core_;
  iAdcJesdInterface& adc_;
  uint8_t sysrefCaptureHigh_;
  uint8_t sysrefCaptureLow_;
  JesdConfiguration configuration_;
};

} // namespace cbak
