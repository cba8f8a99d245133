// The board's parallel NOR flash: 64, 128 or 256 MiB in 256 KiB blocks on a 16-bit bus, driven by
// the command set of the Micron parallel NOR devices (commands and data are 16-bit words written at
// flash byte addresses).
//
// Each program/erase partition (8 MiB on the 64 MiB device, 16 MiB on the others) has its own read
// mode: array (0xFF), status (0x70, and after every confirmed command), identifier (0x90: word 0 the
// maker, word 1 the device, byte 4 of each block its lock bits, byte 10 the read configuration
// register) or CFI query (0x98: the size code at byte 78). Block erase (0x20, 0xD0), blank check
// (0xBC, 0xD0), block lock and unlock (0x60 with 0x01 or 0xD0), the read configuration register
// (0x60, 0x03 at byte address 2 x value), buffered program (0xE9, word count - 1, the words, 0xD0)
// and clear status (0x50). Every block is locked at power-up; programming only clears bits.
//
// Status register: bit 7 ready, bit 5 erase or blank-check error, bit 4 program error (a buffer of
// more than 512 words or one that crosses a 1024-byte boundary, a word outside the buffer, a broken
// sequence), bit 1 the block was locked. Busy times run on the platform clock (instant by default).
//
// Blocks are stored sparsely; a block never written reads 0xFF. The model has its own lock, so the
// bridge (which forwards the window's accesses) and a test may both use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace board {

struct NorFlashConfig {
  // 64, 128 or 256 MiB.
  uint32_t size = 128u << 20;
  // The CFI size code at byte 78; negative: log2 of the size (26, 27 or 28).
  int cfiSizeCode = -1;
  // How long each operation keeps the device busy (status bit 7 clear).
  uint64_t programBusyNs = 0;
  uint64_t eraseBusyNs = 0;
  uint64_t blankCheckBusyNs = 0;
  // Faults: the device never reports ready; status bits set at power-up that clear status does
  // not clear; the read configuration register starts in synchronous mode (bit 15 clear).
  bool neverReady = false;
  uint16_t stuckStatusBits = 0;
  bool synchronousReadMode = false;
  // A factory image (the flash image tool's format) loaded at power-up; empty: an erased flash.
  std::string image;
};

class NorFlash {
public:
  static constexpr uint32_t kBlockSize = 0x40000;
  static constexpr uint32_t kProgramBufferBytes = 1024;

  enum class ReadMode { Array, Status, Identifier, Cfi };

  // Status register bits.
  static constexpr uint16_t kReady = 0x80;
  static constexpr uint16_t kEraseError = 0x20;
  static constexpr uint16_t kProgramError = 0x10;
  static constexpr uint16_t kLockedError = 0x02;

  // Identifier words.
  static constexpr uint16_t kMakerCode = 0x0089;
  static constexpr uint16_t kSynchronousConfiguration = 0x3FCF;
  static constexpr uint16_t kAsynchronousConfiguration = 0xBFCF;

  // Throws std::runtime_error for a size other than 64, 128 or 256 MiB or an image that cannot be
  // loaded.
  explicit NorFlash(const NorFlashConfig& config = NorFlashConfig{});
  NorFlash(const NorFlash&) = delete;
  NorFlash& operator=(const NorFlash&) = delete;

  // ---- bus cycles at a flash byte address ----
  // 8- and 16-bit reads come from the addressed word, 32-bit reads from two words.
  uint32_t read(uint32_t address, unsigned width);
  // Commands and data are 16-bit writes; writes of other widths are counted and ignored.
  void write(uint32_t address, unsigned width, uint32_t value);
  // What the array shows at [address, address + size): the array bytes where the partition is in
  // array mode, 0xFF elsewhere (how the bridge window's memory looks to 64-bit loads).
  void view(uint32_t address, uint8_t* out, size_t size) const;
  // A count that moves whenever view could give something else.
  uint64_t changes() const;

  // ---- the array itself (no commands, no locks) ----
  void load(uint32_t address, const void* data, size_t size);
  void peek(uint32_t address, void* out, size_t size) const;
  std::vector<uint8_t> peek(uint32_t address, size_t size) const;
  void store32(uint32_t address, uint32_t value) { load(address, &value, sizeof value); }
  // Erases every block and loads the image; throws std::runtime_error with the reason when the
  // file cannot be read, is malformed or was made for another size.
  void loadImage(const std::string& path);

  // ---- what the device holds ----
  uint32_t size() const { return size_; }
  uint32_t partitionSize() const { return partitionSize_; }
  uint32_t blockCount() const { return size_ / kBlockSize; }
  ReadMode readMode(uint32_t address) const;
  bool isLocked(uint32_t block) const;
  // Without the ready bit.
  uint16_t statusErrors() const;
  uint16_t configurationRegister() const;
  // Blocks that hold a byte other than 0xFF.
  uint32_t writtenBlocks() const;

  struct Counters {
    uint64_t erases = 0;
    uint64_t blankChecks = 0;
    uint64_t programs = 0;        // confirmed buffered programs that changed the array
    uint64_t programmedBytes = 0;
    uint64_t ignoredWrites = 0;   // writes of a width other than 16 bits
  };
  Counters counters() const;

private:
  using Block = std::vector<uint8_t>;

  enum class Pending { None, Erase, BlankCheck, LockSetup, ProgramCount, ProgramData, ProgramConfirm };

  uint32_t partitionOf(uint32_t address) const { return address / partitionSize_; }
  uint16_t readWord(uint32_t address) const;
  uint16_t arrayWord(uint32_t address) const;
  uint16_t identifierWord(uint32_t address) const;
  uint16_t cfiWord(uint32_t address) const;
  uint16_t statusWord() const;
  void command(uint32_t address, uint16_t value);
  void confirmProgram(uint32_t address, uint16_t value);
  void setMode(uint32_t address, ReadMode mode);
  void becomeBusy(uint64_t ns);
  uint8_t* writableBlock(uint32_t block);
  void loadLocked(uint32_t address, const uint8_t* data, size_t size);
  void peekLocked(uint32_t address, uint8_t* out, size_t size) const;

  mutable std::mutex mutex_;
  const NorFlashConfig config_;
  uint32_t size_;
  uint32_t partitionSize_;
  // Blocks shared with a loaded image are copied before they change.
  std::vector<std::shared_ptr<Block>> blocks_;
  std::vector<uint8_t> locks_;   // per block: bit 0 locked, bit 1 locked down
  std::vector<ReadMode> modes_;  // per partition
  uint16_t errors_ = 0;
  uint16_t configuration_;
  uint64_t busyUntilNs_ = 0;
  uint64_t changes_ = 0;

  Pending pending_ = Pending::None;
  uint32_t programStart_ = 0;
  uint32_t programWords_ = 0;
  uint32_t programReceived_ = 0;
  bool programFault_ = false;
  std::vector<uint16_t> programBuffer_;

  Counters counters_;
};

} // namespace board
