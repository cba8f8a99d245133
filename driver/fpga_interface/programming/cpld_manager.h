// The board's configuration CPLD behind the FPGA's private registers: a command port (command and
// 16-bit datum in one register, 16-bit answers in another), the start-up and version checks, and
// the load of a bitstream into the FPGA through the CPLD's configuration path by DMA (board FIFO
// 61), after which the CPLD reconfigures the FPGA on command.
//
// No lock of its own: the board object calls it during start-up and while it programs the FPGA
// under the device's ioctl mutex; the device reads the versions while it starts.
#pragma once

#include <stdint.h>

#include "fpga_interface/dma/board_fifo.h"
#include "platform/dma/page_list.h"
#include "platform/status/status.h"
#include "regmaps/PrivateRegMap.h"

namespace wqtvyr {

namespace cpldcommand {
inline constexpr uint8_t kStart1 = 0xFF;
inline constexpr uint8_t kStart2 = 0xAA;
inline constexpr uint8_t kAcknowledge = 0x01;
inline constexpr uint8_t kReconfigure = 0x03;
inline constexpr uint8_t kVersionHigh = 0x09;
inline constexpr uint8_t kVersionLow = 0x0A;
inline constexpr uint8_t kOldestHigh = 0x0B;
inline constexpr uint8_t kOldestLow = 0x0C;
inline constexpr uint8_t kReconfigureFromFlash = 0x30;
} // namespace cpldcommand

class RfVyrCpldManager {
public:
  // The CPLD versions this driver is built for.
  static constexpr uint32_t kDriverCpldVersion = 0x16052712;
  static constexpr uint32_t kDriverOldestCompatibleCpldVersion = 0x14080615;
  // The board FIFO that carries a load, and where its FPGA side lies.
  static constexpr uint32_t kLoadFifo = 61;
  static constexpr uint32_t kLoadFifoRegisterBase = 0x30000;
  static constexpr uint32_t kDrainTimeoutMs = 5000;

  RfVyrCpldManager(nPrivateRegMap::tPrivateRegMap* privateRegisters, qxvyr::BoardFifoFactoryVexl* fifos);
  virtual ~RfVyrCpldManager() {}
  RfVyrCpldManager(const RfVyrCpldManager&) = delete;
  RfVyrCpldManager& operator=(const RfVyrCpldManager&) = delete;

  // Streams the pages into the CPLD's configuration path and waits until it has taken every word.
  // A list whose word count does not fit the CPLD's 24-bit counter is refused (-52005).
  virtual void loadBitstream(const nQX9713K000::nQXAPAL000::tPageList& bitstream, nQXAPALS100::tStatus& status);
  // The size check of loadBitstream alone (-52005), which needs no hardware.
  static void checkBitstream(const nQX9713K000::nQXAPAL000::tPageList& bitstream, nQXAPALS100::tStatus& status);
  // Command 0x03: the FPGA reconfigures from what was loaded and leaves the bus.
  virtual void triggerReconfiguration(nQXAPALS100::tStatus& status);

  // The start-up sequence and the version check; the caller's status is only read on entry, errors
  // go to the own status.
  void initialize(const nQXAPALS100::tStatus& status);
  // Merges the own status into status.
  void getStatus(nQXAPALS100::tStatus& status) const;
  // (high << 16) | low from commands 0x09/0x0A and 0x0B/0x0C; errors go to the own status, and the
  // result holds what was read before a failure.
  uint32_t readVersion(const nQXAPALS100::tStatus& status);
  uint32_t readOldestCompatibleVersion(const nQXAPALS100::tStatus& status);
  // The answer to the last command; -52018 and 0 when none is valid within 25 us.
  uint16_t readCpldData(nQXAPALS100::tStatus& status);

  // A command write: the command field in the shadow, the register written whatever it held.
  void writeCommand(uint8_t command, nQXAPALS100::tStatus& status);

  nPrivateRegMap::tPrivateRegMap* getPrivateRegisters() const { return registers_; }
  const nQXAPALS100::tStatus& getOwnStatus() const { return own_; }

private:
  uint32_t readPair(uint8_t high, uint8_t low);
  // A whole register value with the datum and the command, written at once.
  void writeFresh(uint8_t command, uint16_t datum, nQXAPALS100::tStatus& status);

  nPrivateRegMap::tPrivateRegMap* registers_;
  qxvyr::BoardFifoFactoryVexl* fifos_;
  nQXAPALS100::tStatus own_;
};

} // namespace wqtvyr
