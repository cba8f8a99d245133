// Test accessors for register maps: an in-memory word store that logs every access in order and can
// be told to fail an address or the nth call. RecordingAccessor is a bus accessor
// (qxvyr::kernel::IIoAccessor); RecordingTarget offers only the four operations a map needs, as an
// instruction target does, to check that maps work with any accessor kind.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "register_access/io_accessor.h"

namespace qxtest {

struct Access {
  enum Kind { Read8, Read16, Read32, Read64, Write8, Write16, Write32, Write64 };
  Kind kind;
  uint32_t address;
  uint64_t value;  // written, or returned by a read

  bool isWrite() const { return kind >= Write8; }
  bool operator==(const Access& other) const {
    return kind == other.kind && address == other.address && value == other.value;
  }
};

std::string describe(const Access& access);
std::string describe(const std::vector<Access>& accesses);
inline void PrintTo(const Access& access, std::ostream* out) { *out << describe(access); }

inline Access read32(uint32_t address, uint64_t value) { return {Access::Read32, address, value}; }
inline Access write32(uint32_t address, uint64_t value) { return {Access::Write32, address, value}; }
inline Access read64(uint32_t address, uint64_t value) { return {Access::Read64, address, value}; }
inline Access write64(uint32_t address, uint64_t value) { return {Access::Write64, address, value}; }

// The store and the log shared by both accessor kinds.
class RecordingCore {
public:
  static constexpr int64_t kDefaultFailure = -52018;

  // Words in the store, by byte address. A read of an address never written gives 0.
  void poke(uint32_t address, uint64_t value) { store_[address] = value; }
  uint64_t peek(uint32_t address) const;

  // Every access that ran, in order (failed ones included, with the value they carried).
  const std::vector<Access>& log() const { return log_; }
  std::vector<Access> writes() const;
  std::vector<Access> reads() const;
  void clearLog() { log_.clear(); }
  // Calls made with an error already in the status (they do nothing).
  uint64_t callsWithError() const { return callsWithError_; }

  // Every access to address fails with code (until cleared).
  void failAddress(uint32_t address, int64_t code = kDefaultFailure) { failingAddresses_[address] = code; }
  void clearFailAddress(uint32_t address) { failingAddresses_.erase(address); }
  // The nth access from now (1 = the next one) fails, once.
  void failNth(uint64_t nth, int64_t code = kDefaultFailure) {
    failNth_ = nth;
    failNthCode_ = code;
  }
  void clearFailures();

  uint64_t read(Access::Kind kind, uint32_t address, nQXAPALS100::tStatus& status);
  void write(Access::Kind kind, uint32_t address, uint64_t value, nQXAPALS100::tStatus& status);

private:
  bool failing(uint32_t address, nQXAPALS100::tStatus& status);

  std::map<uint32_t, uint64_t> store_;
  std::vector<Access> log_;
  std::map<uint32_t, int64_t> failingAddresses_;
  uint64_t failNth_ = 0;
  int64_t failNthCode_ = kDefaultFailure;
  uint64_t callsWithError_ = 0;
};

class RecordingAccessor : public qxvyr::kernel::IIoAccessor, public RecordingCore {
public:
  ~RecordingAccessor() override;
  uint64_t read64(uint32_t offset, nQXAPALS100::tStatus& status) override { return read(Access::Read64, offset, status); }
  uint32_t read32(uint32_t offset, nQXAPALS100::tStatus& status) override {
    return static_cast<uint32_t>(read(Access::Read32, offset, status));
  }
  uint16_t read16(uint32_t offset, nQXAPALS100::tStatus& status) override {
    return static_cast<uint16_t>(read(Access::Read16, offset, status));
  }
  uint8_t read8(uint32_t offset, nQXAPALS100::tStatus& status) override {
    return static_cast<uint8_t>(read(Access::Read8, offset, status));
  }
  void write64(uint32_t offset, uint64_t value, nQXAPALS100::tStatus& status) override {
    write(Access::Write64, offset, value, status);
  }
  void write32(uint32_t offset, uint32_t value, nQXAPALS100::tStatus& status) override {
    write(Access::Write32, offset, value, status);
  }
  void write16(uint32_t offset, uint16_t value, nQXAPALS100::tStatus& status) override {
    write(Access::Write16, offset, value, status);
  }
  void write8(uint32_t offset, uint8_t value, nQXAPALS100::tStatus& status) override {
    write(Access::Write8, offset, value, status);
  }
  void writeBlock(uint32_t offset, const uint8_t* data, uint32_t byteCount, uint32_t elementSize, uint32_t stride,
                  nQXAPALS100::tStatus& status) override {
    writeBlockByElements(offset, data, byteCount, elementSize, stride, status);
  }
  void readBlock(uint32_t offset, uint8_t* buffer, uint32_t byteCount, uint32_t elementSize, uint32_t stride,
                 nQXAPALS100::tStatus& status) override {
    readBlockByElements(offset, buffer, byteCount, elementSize, stride, status);
  }
};

// An accessor kind that is not a bus accessor: the four operations only, 32-bit addresses.
class RecordingTarget : public RecordingCore {
public:
  uint32_t read32(uint32_t address, nQXAPALS100::tStatus& status) {
    return static_cast<uint32_t>(read(Access::Read32, address, status));
  }
  void write32(uint32_t address, uint32_t value, nQXAPALS100::tStatus& status) {
    write(Access::Write32, address, value, status);
  }
  uint64_t read64(uint32_t address, nQXAPALS100::tStatus& status) { return read(Access::Read64, address, status); }
  void write64(uint32_t address, uint64_t value, nQXAPALS100::tStatus& status) {
    write(Access::Write64, address, value, status);
  }
};

// An accessor kind with 8- and 32-bit forms only, whose reads return the whole word stored at the
// address (the log shows the access's own width), as an accessor that moves wider words does: a
// register keeps its own width of what comes back.
class RecordingByteTarget : public RecordingCore {
public:
  uint64_t read8(uint32_t address, nQXAPALS100::tStatus& status) { return wide(Access::Read8, address, status); }
  uint64_t read32(uint32_t address, nQXAPALS100::tStatus& status) { return wide(Access::Read32, address, status); }
  void write8(uint32_t address, uint8_t value, nQXAPALS100::tStatus& status) {
    write(Access::Write8, address, value, status);
  }
  void write32(uint32_t address, uint32_t value, nQXAPALS100::tStatus& status) {
    write(Access::Write32, address, value, status);
  }

private:
  uint64_t wide(Access::Kind kind, uint32_t address, nQXAPALS100::tStatus& status) {
    if (status.isFatal()) return read(kind, address, status);
    read(kind, address, status);
    return status.isFatal() ? 0 : peek(address);
  }
};

} // namespace qxtest
