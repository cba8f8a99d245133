/*
 * Talks to the CPLD through a command register that is written at once and an answer register that
 * is polled until its top bit is set. The start-up sequence waits for the ready bit and then
 * compares versions; its errors collect in the own status, which getStatus hands out. A load arms
 * the CPLD's word counter, streams the pages through a board FIFO and watches the counter fall to
 * zero. The reconfiguration is a separate command, to be sent once a load has succeeded.
 */
#include "fpga_interface/programming/cpld_manager.h"

#include "fpga_interface/board/board_status_codes.h"
#include "platform/numeric/version.h"
#include "platform/status/status_codes.h"
#include "platform/time/pollers.h"
#include "qxkal/kal.h"

namespace wqtvyr {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::kStatusHardwareFault;
using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;
using nQX9713K000::nQXAPAL000::kStatusMalformed;
using nQX9713K000::nQXAPAL000::tPageList;
using nQX9713K000::nQXAPAL000::tSleepEfficientTimeout;
using nQX9713K000::nQXAPAL000::tSpinPreciseTimeout;
using nQXAPALS100::tStatus;

constexpr const char kFile[] = "source/shared/cbak/CBA2aVyr/RfVyrCpldManager";

constexpr uint32_t kAnswerTimeoutUs = 25;
constexpr uint32_t kReadyTimeoutUs = 150;
constexpr uint32_t kPollIntervalUs = 5;
// The first count that no longer fits 24 bits: 16777215 words pass, 16777216 words (64 MiB) are
// refused.
constexpr uint32_t kWordCountLimit = 1u << 24;

// Keeps the processor busy until the time is over, so it suits only waits of a few microseconds.
void spinMicroseconds(uint32_t microseconds) {
  const tSpinPreciseTimeout pause(microseconds, nQXAPAL200_kTimeUnitMicroseconds, true);
  while (!pause.hasExpired()) {
  }
}

} // namespace

RfVyrCpldManager::RfVyrCpldManager(nPrivateRegMap::tPrivateRegMap* privateRegisters, qxvyr::BoardFifoFactoryVexl* fifos)
    : registers_(privateRegisters), fifos_(fifos) {}

void RfVyrCpldManager::writeCommand(uint8_t command, tStatus& status) {
  if (status.isFatal()) return;
  registers_->dprCpldOutput.setCommand(command, status);
  // The forced write matters when the same command goes out twice in a row, as kAcknowledge does
  // in loadBitstream: the shadow is then unchanged, and the CPLD must still see a second write.
  registers_->dprCpldOutput.flush(status, true);
}

void RfVyrCpldManager::writeFresh(uint8_t command, uint16_t datum, tStatus& status) {
  if (status.isFatal()) return;
  // The command lies above the 16-bit datum: 0xFF with 0xFFFF gives 0x00FFFFFF, 0xAA with 0xAAAA
  // gives 0x00AAAAAA.
  registers_->dprCpldOutput.setRegister((uint32_t(command) << 16) | datum, status);
  registers_->dprCpldOutput.flush(status, true);
}

uint16_t RfVyrCpldManager::readCpldData(tStatus& status) {
  if (status.isFatal()) return 0;
  const tSpinPreciseTimeout deadline(kAnswerTimeoutUs, nQXAPAL200_kTimeUnitMicroseconds, true);
  for (;;) {
    // The pause comes before the read, so the CPLD has 5 us to answer before the first look.
    spinMicroseconds(kPollIntervalUs);
    const uint32_t word = registers_->cpldReadData.readRegister(status);
    if (status.isFatal()) return 0;
    // The top bit marks a valid answer and the low 16 bits carry it: 0x80001605 returns 0x1605,
    // while 0x00001605 is read again.
    if ((word & 0x80000000u) != 0) return static_cast<uint16_t>(word);
    if (deadline.hasExpired()) break;
  }
  // The thread may have been held up past the deadline after its last read, so one more read
  // decides before a timeout is reported.
  const uint32_t word = registers_->cpldReadData.readRegister(status);
  if (status.isFatal()) return 0;
  if ((word & 0x80000000u) != 0) return static_cast<uint16_t>(word);
  status.setCode(kStatusHardwareFault, kComponentName, kFile, __LINE__);
  return 0;
}

// Runs on a fresh status whatever the own status holds already; what fails is added to it.
uint32_t RfVyrCpldManager::readPair(uint8_t high, uint8_t low) {
  tStatus status;
  uint32_t result = 0;
  writeCommand(high, status);
  const uint16_t upper = readCpldData(status);
  // The low command is sent only when the high half arrived. Halves 0x1605 and 0x2712 give
  // 0x16052712; if the low one fails the result is 0x16050000, and the error in the own status is
  // what tells it from a real version.
  if (status.isNotFatal()) {
    result = uint32_t(upper) << 16;
    writeCommand(low, status);
    const uint16_t lower = readCpldData(status);
    if (status.isNotFatal()) result |= lower;
  }
  own_.merge(status);
  return result;
}

uint32_t RfVyrCpldManager::readVersion(const tStatus& status) {
  if (status.isFatal()) return 0;
  return readPair(cpldcommand::kVersionHigh, cpldcommand::kVersionLow);
}

uint32_t RfVyrCpldManager::readOldestCompatibleVersion(const tStatus& status) {
  if (status.isFatal()) return 0;
  return readPair(cpldcommand::kOldestHigh, cpldcommand::kOldestLow);
}

void RfVyrCpldManager::getStatus(tStatus& status) const { status.merge(own_); }

void RfVyrCpldManager::initialize(const tStatus& status) {
  if (status.isFatal()) return;
  // Errors of an earlier run are dropped here, after the entry check, so a call with a fatal
  // status leaves the former outcome in place.
  own_ = tStatus();
  writeFresh(cpldcommand::kStart1, 0xFFFF, own_);
  writeFresh(cpldcommand::kStart2, 0xAAAA, own_);
  if (own_.isFatal()) return;

  const tSpinPreciseTimeout deadline(kReadyTimeoutUs, nQXAPAL200_kTimeUnitMicroseconds, true);
  bool ready = false;
  while (!ready && !deadline.hasExpired()) {
    spinMicroseconds(kPollIntervalUs);
    ready = (registers_->cpldStatus.readRegister(own_) & 1) != 0;
    if (own_.isFatal()) return;
  }
  // As in readCpldData, a last read after the deadline keeps a delayed thread from reporting a
  // ready CPLD as dead.
  if (!ready) ready = (registers_->cpldStatus.readRegister(own_) & 1) != 0;
  if (own_.isFatal()) return;
  if (!ready) {
    own_.setCode(kStatusHardwareFault, kComponentName, kFile, __LINE__);
    return;
  }

  writeCommand(cpldcommand::kAcknowledge, own_);
  // The own status serves as the gate and as the place for errors: if this read fails, readVersion
  // sees a fatal status and returns 0 without sending a command. The check below keeps such a 0
  // out of the comparison.
  const uint32_t oldest = readOldestCompatibleVersion(own_);
  const uint32_t version = readVersion(own_);
  if (own_.isFatal()) return;
  // Both sides are compared, each with its version and the oldest one it accepts of the other, so
  // that either the CPLD or the driver can be found too old, with a separate code for each.
  const nQX9713K000::nQXAPAL000::tVersionCompatibility check(
      kDriverCpldVersion, kDriverOldestCompatibleCpldVersion, version, oldest, static_cast<int32_t>(kStatusCpldTooOld),
      static_cast<int32_t>(kStatusDriverTooOldForCpld), static_cast<int32_t>(kStatusMalformed),
      static_cast<int32_t>(kStatusHardwareFault));
  if (check.getStatus() != 0) own_.setCode(check.getStatus(), kComponentName, kFile, __LINE__);
}

void RfVyrCpldManager::triggerReconfiguration(tStatus& status) { writeCommand(cpldcommand::kReconfigure, status); }

void RfVyrCpldManager::checkBitstream(const tPageList& bitstream, tStatus& status) {
  if (status.isFatal()) return;
  // The word count goes into a 24-bit counter of the CPLD and the release into 32 bits: a list that
  // does not fit would load part of itself while the CPLD waits for the rest.
  const uint64_t words = bitstream.getSize() / 4;
  // Only whole words count, so a list of 3 bytes has 0 words and is refused like an empty one.
  if (words == 0 || words >= kWordCountLimit) status.setCode(kStatusInvalidParameter, kComponentName, kFile, __LINE__);
}

void RfVyrCpldManager::loadBitstream(const tPageList& bitstream, tStatus& status) {
  checkBitstream(bitstream, status);
  if (status.isFatal()) return;
  const uint64_t words = bitstream.getSize() / 4;
  writeCommand(cpldcommand::kAcknowledge, status);
  // The start bit and the word count are gathered in the shadow and go out in a single write, so
  // the CPLD does not see a start with an old count.
  registers_->dprCpldDmaControl.setStart(true, status);
  registers_->dprCpldDmaControl.setWordCount(static_cast<uint32_t>(words), status);
  registers_->dprCpldDmaControl.flush(status, true);
  registers_->dprCpldDataFormatControl.setBit0(true, status);
  registers_->dprCpldDataFormatControl.flush(status, true);
  writeCommand(cpldcommand::kAcknowledge, status);

  qxvyr::BoardFifoVexl* fifo =
      fifos_->createBoardFifo(kLoadFifo, kLoadFifoRegisterBase, qxvyr::BoardFifoVexl::kHostToTarget, status);
  // Without a FIFO there is nothing to stop or destroy, so the clean-up below is skipped.
  if (fifo == nullptr) return;
  fifo->setBuffer(&bitstream, status);
  fifo->start(status);
  // The cast loses nothing, since checkBitstream has kept the size below 64 MiB.
  fifo->release(static_cast<uint32_t>(bitstream.getSize()), status);

  if (status.isNotFatal()) {
    // A drain may take seconds, so this wait yields the processor between reads where the short
    // register waits spin.
    const tSleepEfficientTimeout deadline(kDrainTimeoutMs, nQXAPAL200_kTimeUnitMilliseconds, true);
    uint32_t left = registers_->dprCpldDmaControl.readWordCount(status);
    while (left != 0 && status.isNotFatal() && !deadline.hasExpired()) {
      nQXKAL200_yield();
      left = registers_->dprCpldDmaControl.readWordCount(status);
    }
    if (left != 0 && status.isNotFatal()) left = registers_->dprCpldDmaControl.readWordCount(status);
    if (left != 0 && status.isNotFatal()) status.setCode(kStatusHardwareFault, kComponentName, kFile, __LINE__);
  }

  // The FIFO goes whatever happened; what its clean-up reports joins the caller's status.
  tStatus cleanup;
  // The order matters: the transfer stops before its pages are taken away, and the FIFO is
  // destroyed last. The caller owns the pages and may free them after the return.
  fifo->stop(cleanup);
  fifo->setBuffer(nullptr, cleanup);
  fifos_->destroyBoardFifo(fifo);
  status.merge(cleanup);
}

} // namespace wqtvyr
