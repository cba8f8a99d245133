// NOR flash controllers: the Micron parallel NOR command set over one bus accessor (16-bit command,
// status and data words at flash byte addresses). The 512 Mbit G18 device and the MT28GU family
// (1 and 2 Gbit) share one set of sequences; a traits record says where they differ.
//
// Blocks are 256 KiB and stay locked between operations: write and erase unlock exactly the blocks
// they touch and relock them when they succeed. Controllers take no locks: every flash access must
// be serialised by the caller (a second command sequence would corrupt the first).
#pragma once

#include <stdint.h>

#include "platform/status/status.h"
#include "register_access/io_accessor.h"

namespace qxvyr {

using nQXAPALS100::tStatus;

// What a board flash object holds: any of the controllers below.
class FlashController {
public:
  virtual ~FlashController();
  // Offsets and counts of read and write are multiples of getAlignment.
  virtual void read(uint32_t offset, uint32_t count, uint8_t* destination, tStatus& status) = 0;
  virtual void write(uint32_t offset, uint32_t count, const uint8_t* source, tStatus& status) = 0;
  // Erases every block the range touches.
  virtual void erase(uint32_t offset, uint32_t count, tStatus& status) = 0;
  // Out-of-range indices and offsets set -52005 and give 0xFFFFFFFF.
  virtual uint32_t getBlockSize(uint32_t index, tStatus& status) = 0;
  virtual uint32_t getBlockOffset(uint32_t index, tStatus& status) = 0;
  virtual uint32_t getBlockIndex(uint32_t offset, tStatus& status) = 0;
  virtual uint32_t getSize() = 0;
  virtual uint32_t getAlignment() = 0;
  // The checks write makes of its range, without a bus cycle: false, with the code write would set,
  // when write would refuse it. Whoever erases before a write asks first.
  virtual bool checkWrite(uint32_t offset, uint32_t count, tStatus& status) = 0;
};

} // namespace qxvyr

namespace cbak {

// The device geometry: size, program/erase partition size, CFI size code (2^n bytes), partition
// count, count of 256 KiB blocks.
struct tMT28GU0Geometry {
  uint32_t size;
  uint32_t partitionSize;
  uint32_t cfiSizeCode;
  uint32_t partitionCount;
  uint32_t blockCount;
};

// The 512 Mbit record only names CFI code 26, which selects the G18 controller.
extern const tMT28GU0Geometry kMT28GU0Geometry512Mbit;
extern const tMT28GU0Geometry kMT28GU0Geometry1Gbit;
extern const tMT28GU0Geometry kMT28GU0Geometry2Gbit;

} // namespace cbak

namespace qxvyr::internal {

// Where the two devices' sequences differ.
struct MicronNorTraits {
  int64_t faultCode;              // a device fault
  const char* file;               // origin of every code set
  bool identifierAtCurrentAddress; // Read Identifier at the current address, else at 0
  uint32_t configurationAddress;  // byte address that programs the read configuration register
  bool recheckConfiguration;      // read the register again after programming it (and Read Array after each read)
  uint32_t writeAlignment;        // write offsets are multiples of it
  bool wideReads;                 // 64-bit transfers where the offset allows
  uint32_t blankCheckTimeoutUs;
  bool verifyWrites;              // read back and compare after a write
  bool checkReadModeEachOperation; // ensure asynchronous read mode before read, write and erase
  bool logConstructionFault;
};

// The sequences both controllers run.
class MicronNorController : public FlashController {
public:
  // Status register bits.
  static constexpr uint16_t kReady = 0x80;
  static constexpr uint16_t kErrorMask = 0x33A;
  static constexpr uint32_t kBlockShift = 18;
  static constexpr uint32_t kBlockSize = 1u << kBlockShift;
  static constexpr uint32_t kProgramChunk = 1024;
  static constexpr uint32_t kVerifyChunk = 0x80000;

  void read(uint32_t offset, uint32_t count, uint8_t* destination, tStatus& status) override;
  void write(uint32_t offset, uint32_t count, const uint8_t* source, tStatus& status) override;
  void erase(uint32_t offset, uint32_t count, tStatus& status) override;
  uint32_t getBlockSize(uint32_t index, tStatus& status) override;
  uint32_t getBlockOffset(uint32_t index, tStatus& status) override;
  uint32_t getBlockIndex(uint32_t offset, tStatus& status) override;
  uint32_t getSize() override;
  uint32_t getAlignment() override;
  bool checkWrite(uint32_t offset, uint32_t count, tStatus& status) override;

  uint32_t getCurrentAddress() const { return currentAddress_; }
  uint16_t getCachedStatus() const { return cachedStatus_; }
  const cbak::tMT28GU0Geometry& getGeometry() const { return geometry_; }

protected:
  // Puts the device in asynchronous read mode, reads and clears its status and ends in Read Array;
  // a fault that clear status does not remove fails the construction (the device stays in status
  // mode).
  MicronNorController(kernel::IIoAccessor* accessor, const cbak::tMT28GU0Geometry& geometry,
                      const MicronNorTraits& traits, tStatus& status);

  void ensureAsyncReadMode(tStatus& status);
  void readStatusRegister(tStatus& status, bool issueCommand);

private:
  void setFault(tStatus& status, uint64_t line);
  void command(uint32_t address, uint16_t value, tStatus& status);
  void waitForReady(uint32_t timeoutUs, uint32_t pollUs, tStatus& status, bool issueCommand);
  // Clear status, read it, wait while busy; an error bit is a fault.
  void prepareOperation(uint32_t address, tStatus& status);
  bool readConfigurationBit(tStatus& status);
  uint16_t getBlockLockStatus(uint32_t blockOffset, tStatus& status);
  void lockBlock(uint32_t blockOffset, tStatus& status);
  void unlockBlock(uint32_t blockOffset, tStatus& status);
  void lockBlocks(uint32_t first, uint32_t last, tStatus& status);
  void unlockBlocks(uint32_t first, uint32_t last, tStatus& status);
  void eraseBlock(uint32_t blockOffset, tStatus& status);
  void blankCheckBlock(uint32_t blockOffset, tStatus& status);
  void runBlockCommand(uint32_t blockOffset, uint16_t setup, uint32_t timeoutUs, uint32_t pollUs, uint64_t line,
                       tStatus& status);
  void programChunks(uint32_t offset, uint32_t count, const uint8_t* source, tStatus& status);
  void verify(uint32_t offset, uint32_t count, const uint8_t* source, tStatus& status);
  void transfer(uint32_t offset, uint32_t count, uint8_t* destination, tStatus& status);
  // The blocks [first, last] a range touches; false (with -52005) when it leaves the device.
  bool blockRange(uint32_t offset, uint32_t count, uint32_t& first, uint32_t& last, tStatus& status);

  uint32_t currentAddress_;
  uint16_t cachedStatus_;
  kernel::IIoAccessor* accessor_;
  cbak::tMT28GU0Geometry geometry_;
  const MicronNorTraits& traits_;
};

} // namespace qxvyr::internal

namespace qxvyr {

// The 512 Mbit G18 device: 64 MiB, 256 blocks, 8 partitions of 8 MiB. Faults are -63150; a write
// is read back and compared.
class FlashController_PC28F512G18xx : public internal::MicronNorController {
public:
  FlashController_PC28F512G18xx(kernel::IIoAccessor* accessor, tStatus& status);
  ~FlashController_PC28F512G18xx() override;
};

} // namespace qxvyr

namespace cbak {

// The MT28GU family, one geometry per device. Faults are -52018; writes start on 1024-byte
// boundaries and are not read back.
class tFlashController_MT28GU0Family : public qxvyr::internal::MicronNorController {
public:
  tFlashController_MT28GU0Family(qxvyr::kernel::IIoAccessor* accessor, const tMT28GU0Geometry& geometry,
                                 nQXAPALS100::tStatus& status);
  ~tFlashController_MT28GU0Family() override;
  // Back to asynchronous read mode, and a fresh status read.
  virtual void reinitialize(nQXAPALS100::tStatus& status);
};

} // namespace cbak
