// Shared pieces of the flash tests:
// - ModelBus: a bus accessor straight onto the NOR model at flash addresses, logging every bus
//   cycle as text ("w 0x3FE 0xE9", "r 0x3FE", "wb 0x3FE 2/2", "rb 0x8 8/8"), with an optional
//   override of read values;
// - MemoryFlash: the partition table's storage interface over plain memory (erase before write, as
//   the board flash object does), with failing writes, corrupted reads and a log of writes;
// - StoredTable: the stored form of a partition table, composed byte by byte in the test.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/nor_flash.h"
#include "fpga_interface/flash/flash_micron_vexl.h"
#include "fpga_interface/flash/partitions/flash_partition_manager.h"
#include "kalsim/pci.h"
#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "qxkal/kal.h"

namespace flashtest {

using nQXAPALS100::tStatus;

inline std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

class ModelBus : public qxvyr::kernel::IIoAccessor {
public:
  explicit ModelBus(board::NorFlash& flash) : flash_(flash) {}

  std::vector<std::string> log;
  // Returns true with a value to answer a 16-bit read instead of the model.
  std::function<bool(uint32_t address, uint16_t& value)> readOverride;

  uint16_t read16(uint32_t offset, tStatus& status) override {
    if (status.isFatal()) return 0xFFFF;
    log.push_back("r " + hex(offset));
    uint16_t value = 0;
    if (readOverride && readOverride(offset, value)) return value;
    return static_cast<uint16_t>(flash_.read(offset, 2));
  }
  void write16(uint32_t offset, uint16_t value, tStatus& status) override {
    if (status.isFatal()) return;
    log.push_back("w " + hex(offset) + " " + hex(value));
    flash_.write(offset, 2, value);
  }
  void writeBlock(uint32_t offset, const uint8_t* data, uint32_t byteCount, uint32_t width, uint32_t stride,
                  tStatus& status) override {
    if (status.isFatal()) return;
    log.push_back("wb " + hex(offset) + " " + std::to_string(byteCount) + "/" + std::to_string(width));
    for (uint32_t done = 0; done + 2 <= byteCount; done += 2) {
      uint16_t word;
      std::memcpy(&word, data + done, 2);
      flash_.write(offset + done, 2, word);
    }
  }
  // 64-bit elements see what the window memory shows (array mode only), as on the board.
  void readBlock(uint32_t offset, uint8_t* buffer, uint32_t byteCount, uint32_t width, uint32_t stride,
                 tStatus& status) override {
    if (status.isFatal()) return;
    log.push_back("rb " + hex(offset) + " " + std::to_string(byteCount) + "/" + std::to_string(width));
    if (width == 8) {
      flash_.view(offset, buffer, byteCount);
      return;
    }
    for (uint32_t done = 0; done + 2 <= byteCount; done += 2) {
      const uint16_t word = static_cast<uint16_t>(flash_.read(offset + done, 2));
      std::memcpy(buffer + done, &word, 2);
    }
  }

  // The program chunks of the log: "address+words".
  std::vector<std::string> programChunks() const {
    std::vector<std::string> chunks;
    for (size_t i = 0; i + 1 < log.size(); ++i) {
      const std::string& entry = log[i];
      if (entry.size() > 5 && entry.compare(entry.size() - 5, 5, " 0xE9") == 0 && entry[0] == 'w') {
        const std::string address = entry.substr(2, entry.size() - 7);
        const std::string& count = log[i + 1];
        chunks.push_back(address + "+" + std::to_string(std::stoul(count.substr(count.rfind(' ') + 1), nullptr, 16) + 1));
      }
    }
    return chunks;
  }
  bool contains(const std::string& entry) const {
    for (const std::string& line : log) {
      if (line == entry) return true;
    }
    return false;
  }

private:
  board::NorFlash& flash_;
};

// Storage with the board flash's geometry rules: blockCount blocks of 256 KiB, the table copies in
// the last two.
class MemoryFlash : public wqtk::iPartitionFlash {
public:
  static constexpr uint32_t kBlock = 0x40000;

  explicit MemoryFlash(uint32_t blockCount = 16) : bytes(size_t(blockCount) * kBlock, 0xFF) {}

  std::vector<uint8_t> bytes;
  struct Write {
    uint32_t offset;
    uint32_t count;
  };
  std::vector<Write> writes;
  uint64_t reads = 0;
  std::vector<uint32_t> readOffsets;
  // The nth write from now (1 = the next) erases its blocks and then fails.
  uint64_t failWrite = 0;
  // The next n reads that cover corruptAt see its byte flipped.
  uint32_t corruptAt = 0;
  uint32_t corruptReads = 0;
  // A geometry to report instead of the real one.
  bool badGeometry = false;

  uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
  uint32_t primary() const { return size() - kBlock; }
  uint32_t secondary() const { return size() - 2 * kBlock; }

  void read(uint8_t* destination, uint32_t offset, uint32_t count, tStatus& status) override {
    if (!admit(offset, count, status)) return;
    ++reads;
    readOffsets.push_back(offset);
    std::memcpy(destination, bytes.data() + offset, count);
    if (corruptReads != 0 && corruptAt >= offset && corruptAt < offset + count) {
      --corruptReads;
      destination[corruptAt - offset] ^= 0x5A;
    }
  }
  void write(const uint8_t* source, uint32_t offset, uint32_t count, tStatus& status) override {
    if (!admit(offset, count, status)) return;
    writes.push_back({offset, count});
    const uint32_t first = offset / kBlock * kBlock;
    const uint32_t end = (offset + count + kBlock - 1) / kBlock * kBlock;
    std::memset(bytes.data() + first, 0xFF, end - first);
    if (failWrite != 0 && --failWrite == 0) {
      status.setCode(-52018, "test", "tests/flash/memory_flash", 1);
      return;
    }
    std::memcpy(bytes.data() + offset, source, count);
  }
  void getGeometry(wqtk::FlashGeometry& g, tStatus& status) override {
    if (status.isFatal()) return;
    g = {size(), badGeometry ? 0u : kBlock, primary(), secondary(), secondary() - 1, kBlock - 4, 2, 255};
  }

  // Writes since the last call, as offsets.
  std::vector<uint32_t> takeWriteOffsets() {
    std::vector<uint32_t> offsets;
    for (const Write& write : writes) offsets.push_back(write.offset);
    writes.clear();
    return offsets;
  }
  void put(uint32_t offset, const std::vector<uint8_t>& data) { std::copy(data.begin(), data.end(), bytes.begin() + offset); }

private:
  bool admit(uint32_t offset, uint32_t count, tStatus& status) {
    if (status.isFatal()) return false;
    if (count == 0 || uint64_t(offset) + count > bytes.size() || (offset | count) & 1) {
      status.setCode(nQX9713K000::nQXAPAL000::kStatusInvalidParameter, "test", "tests/flash/memory_flash", 2);
      return false;
    }
    return true;
  }
};

inline void put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline uint32_t crc32Of(const std::vector<uint8_t>& data) {
  return static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

// data followed by its CRC-32, as a partition is stored.
inline std::vector<uint8_t> withCrc(std::vector<uint8_t> data) {
  const uint32_t crc = crc32Of(data);
  put32(data, crc);
  return data;
}

struct Entry {
  uint32_t id;
  uint32_t offset;
  uint32_t dataLength;
  uint8_t flags;
  uint32_t storedSize = 0; // 0: dataLength + 4
};

// One stored copy: header, 17-byte entries, CRC, padded to an even length with 0xFF.
struct StoredTable {
  uint8_t version = 1;
  uint8_t oldest = 1;
  uint32_t headerSize = 14;
  uint32_t entrySize = 17;
  int64_t countOverride = -1;
  std::vector<Entry> entries;

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out = {version, oldest};
    put32(out, headerSize);
    put32(out, entrySize);
    put32(out, countOverride >= 0 ? static_cast<uint32_t>(countOverride) : static_cast<uint32_t>(entries.size()));
    for (const Entry& e : entries) {
      put32(out, e.id);
      put32(out, e.offset);
      put32(out, e.dataLength);
      put32(out, e.storedSize != 0 ? e.storedSize : e.dataLength + 4);
      out.push_back(e.flags);
    }
    out = withCrc(out);
    if (out.size() % 2 != 0) out.push_back(0xFF);
    return out;
  }
};

// Both copies of a table, and partitions as data plus CRC at their offsets.
inline void storeTables(MemoryFlash& flash, const StoredTable& table) {
  flash.put(flash.secondary(), table.bytes());
  flash.put(flash.primary(), table.bytes());
}

// Parses a stored copy's entries (id, offset, data length, flags) the way the test reads it.
inline std::vector<Entry> entriesOf(const std::vector<uint8_t>& bytes, uint32_t at) {
  auto u32 = [&](uint32_t offset) {
    return uint32_t(bytes[at + offset]) | uint32_t(bytes[at + offset + 1]) << 8 | uint32_t(bytes[at + offset + 2]) << 16 |
           uint32_t(bytes[at + offset + 3]) << 24;
  };
  std::vector<Entry> entries;
  const uint32_t count = u32(10);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t e = 14 + 17 * i;
    entries.push_back({u32(e), u32(e + 4), u32(e + 8), bytes[at + e + 16], u32(e + 12)});
  }
  return entries;
}

// The partition manager with its table reload in reach.
class Manager : public wqtk::FlashPartitionManager {
public:
  using FlashPartitionManager::FlashPartitionManager;
  using FlashPartitionManager::reloadPartitionTable;
};

// A caller's buffer over the bytes (empty for an empty vector).
inline nQX9713K000::nQXAPAL000::tUserBuffer userBuffer(const std::vector<uint8_t>& bytes) {
  return nQX9713K000::nQXAPAL000::tUserBuffer(nQX9713K000::nQXAPAL000::tEventDescriptor(),
                                               bytes.empty() ? 0 : reinterpret_cast<uint64_t>(bytes.data()), bytes.size());
}

// Pattern data of a partition.
inline std::vector<uint8_t> pattern(uint32_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (uint32_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 13 + seed);
  return data;
}

// The BAR accessor as the flash object sees it, with a log of its register writes.
class LoggingBar : public qxvyr::kernel::IIoAccessor {
public:
  explicit LoggingBar(qxvyr::kernel::IIoAccessor& bar) : bar_(bar) {}
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  void write32(uint32_t offset, uint32_t value, tStatus& status) override {
    if (status.isNotFatal()) writes.emplace_back(offset, value);
    bar_.write32(offset, value, status);
  }

private:
  qxvyr::kernel::IIoAccessor& bar_;
};

// A board attached to the platform with BAR 0 mapped, its BAR accessor, and the board flash object
// the device would build over it.
struct BoardRig {
  explicit BoardRig(const board::BoardConfig& config = board::BoardConfig{}) {
    board = std::make_unique<board::Board>(config);
    function = board->pci().attach();
    physical = kalsim::pci::barAddress(function, 0);
    bar = static_cast<volatile uint8_t*>(nQXKAL230_mapPhysicalToKernel(physical, board->pci().bar0Size(), 0));
    // The driver's classes are not created with the test program's operator new.
    barAccessor.emplace(board->pci().bar0Size(), physical, bar, false);
    loggingBar = std::make_unique<LoggingBar>(*barAccessor);
  }
  ~BoardRig() {
    flash.reset();
    loggingBar.reset();
    barAccessor.reset();
    if (bar != nullptr) nQXKAL230_unmapPhysicalFromKernel(const_cast<uint8_t*>(bar), 0);
    board->pci().detach();
  }
  BoardRig(const BoardRig&) = delete;
  BoardRig& operator=(const BoardRig&) = delete;

  // Builds the flash object as the device core does: discarded when its construction fails.
  tStatus buildFlash() {
    tStatus status;
    flash.reset(new (status, true) cbak::tFlashMicronVexlRfVyr(physical, reinterpret_cast<uint64_t>(bar), loggingBar.get(),
                                                              status));
    if (status.isFatal()) flash.reset();
    return status;
  }
  board::NorFlash& model() { return board->flash(); }

  std::unique_ptr<board::Board> board;
  kalsim::pci::Function* function = nullptr;
  uint64_t physical = 0;
  volatile uint8_t* bar = nullptr;
  std::optional<qxvyr::IoAccessorMappedPci> barAccessor;
  std::unique_ptr<LoggingBar> loggingBar;
  std::unique_ptr<cbak::tFlashMicronVexlRfVyr> flash;
};

inline board::BoardConfig boardWithFlash(uint32_t size, int cfiSizeCode = -1, bool factoryImage = false) {
  board::BoardConfig config;
  config.flash.size = size;
  config.flash.cfiSizeCode = cfiSizeCode;
  if (!factoryImage) config.flash.image.clear();
  return config;
}

} // namespace flashtest
