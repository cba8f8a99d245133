// What the datapath requests call on an engine's data-path control, and the record its status check
// fills for user mode.
#pragma once

#include <stdint.h>

#include "platform/numeric/fixed_point.h"
#include "platform/status/status.h"

namespace datapathki {

using tStatus = nQXAPALS100::tStatus;

// 24 bytes, copied to user mode; the caller passes it zero-filled.
struct StatusCheckResult {
  uint8_t bitSet[3];   // per DSP status bit: set, or reported by the list engine
  uint8_t fromList;    // 1 when a result came from the list engine's latched check
  uint8_t padding[4];
  uint64_t listValue0; // the reporting check's two list values
  uint64_t listValue1;
};
static_assert(sizeof(StatusCheckResult) == 24);

// Every operation does nothing when the status already holds an error.
class DataPathControlInterface {
public:
  virtual ~DataPathControlInterface() = default;
  // Runs the identifiers in order; stops after the first that leaves an error.
  virtual void sendMessages(const uint32_t* messages, uint32_t count, tStatus& status) = 0;
  virtual void checkStatus(StatusCheckResult& result, tStatus& status) = 0;
  virtual void clearStatus(bool bit0, bool bit1, bool bit2, tStatus& status) = 0;
  virtual bool isDone(tStatus& status) = 0;
  virtual qxfxptype::Number readDSPGroupDelay(tStatus& status) = 0;
  virtual uint32_t readDSPPipelineDelay(tStatus& status) = 0;
  virtual void readDataDelayRange(int16_t& minimum, int16_t& maximum, tStatus& status) = 0;
  virtual void programDataDelay(int16_t delay, tStatus& status) = 0;
  virtual void programDSPIgnoreOverflow(bool ignore, tStatus& status) = 0;
  virtual qxfxptype::Configuration getAnalogFrontEndDelayFxpConfig(tStatus& status) = 0;
  virtual void programAnalogFrontEndDelay(const qxfxptype::Number& delay, tStatus& status) = 0;
  virtual qxfxptype::Number getPFI0FpgaDelay(tStatus& status) = 0;
  virtual qxfxptype::Number getRoutingDelay(tStatus& status) = 0;
  // Marks registers dirty without writing, so the next program operation writes them.
  virtual void markDirty() = 0;
};

} // namespace datapathki
