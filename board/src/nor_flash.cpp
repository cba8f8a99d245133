/*
 * Simulates a NOR flash chip that is driven by 16-bit command writes and answers reads according
 * to a read mode kept per partition. write() feeds a state machine in pending_: command() starts a
 * sequence, and the writes after it supply its data and confirmation. Contents live in blocks_,
 * one shared pointer per block, where null means erased; byte edits go through writableBlock(),
 * which first copies a block that others still share. The public calls take mutex_, and helpers
 * such as setMode() and peekLocked() expect it held.
 */
#include "board/nor_flash.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

#include "kalsim/kalsim.h"

namespace board {
namespace {

constexpr uint16_t kErrorBits = 0x33A;
constexpr uint16_t kDeviceCode = 0x8901;
constexpr uint32_t kMaximumBufferWords = NorFlash::kProgramBufferBytes / 2;

// The image format: "QXNORIMG", then u32 format (1), u32 flash size, u32 block size, u32 block
// count n, then n records of a u32 block index followed by the block's bytes. Blocks left out are
// erased.
constexpr char kImageMagic[8] = {'Q', 'X', 'N', 'O', 'R', 'I', 'M', 'G'};
constexpr uint32_t kImageFormat = 1;

struct Image {
  uint32_t size = 0;
  std::vector<std::pair<uint32_t, std::shared_ptr<std::vector<uint8_t>>>> blocks;
};

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

std::shared_ptr<const Image> parseImage(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) throw std::runtime_error(path + ": cannot be read");
  // One read of the whole file: a byte-wise copy takes a second in an unoptimised build.
  std::vector<uint8_t> bytes(static_cast<size_t>(file.tellg()));
  file.seekg(0);
  if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    throw std::runtime_error(path + ": cannot be read");
  }
  auto fail = [&](const std::string& reason) { return std::runtime_error(path + ": " + reason); };
  if (bytes.size() < 24 || std::memcmp(bytes.data(), kImageMagic, sizeof kImageMagic) != 0) {
    throw fail("not a flash image");
  }
  if (le32(&bytes[8]) != kImageFormat) throw fail("unknown image format");
  auto image = std::make_shared<Image>();
  image->size = le32(&bytes[12]);
  if (le32(&bytes[16]) != NorFlash::kBlockSize) throw fail("block size is not 256 KiB");
  // Both factors are 64-bit so that the product cannot wrap: a count of 0xFFFFFFFF gives about
  // 2^50 bytes and fails the length test instead of matching a short file.
  const uint64_t count = le32(&bytes[20]);
  const uint64_t record = 4 + uint64_t(NorFlash::kBlockSize);
  if (bytes.size() != 24 + count * record) throw fail("length does not match its block count");
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* at = &bytes[24 + i * record];
    const uint32_t index = le32(at);
    // For a 64 MiB flash, index 255 starts at 63.75 MiB and passes, while 256 starts at 64 MiB and
    // is refused. loadImage() relies on this when it indexes blocks_.
    if (uint64_t(index) * NorFlash::kBlockSize >= image->size) throw fail("block index beyond the flash");
    image->blocks.emplace_back(index, std::make_shared<std::vector<uint8_t>>(at + 4, at + record));
  }
  return image;
}

// Images are read once per process; their blocks are shared until a board changes them.
std::shared_ptr<const Image> cachedImage(const std::string& path) {
  static std::mutex lock;
  static std::map<std::string, std::shared_ptr<const Image>> images;
  // Held during the parse as well, so two boards that ask for one path at the same time parse it
  // once. A parse that throws stores nothing, and the next call tries again.
  std::lock_guard<std::mutex> guard(lock);
  auto found = images.find(path);
  if (found != images.end()) return found->second;
  std::shared_ptr<const Image> image = parseImage(path);
  images.emplace(path, image);
  return image;
}

uint64_t nowNs() { return kalsim::clock::peekNs(); }

} // namespace

NorFlash::NorFlash(const NorFlashConfig& config)
    : config_(config),
      size_(config.size),
      partitionSize_(config.size == (64u << 20) ? (8u << 20) : (16u << 20)),
      configuration_(config.synchronousReadMode ? kSynchronousConfiguration : kAsynchronousConfiguration) {
  // The initialisers have already picked the partition size: 8 MiB for a 64 MiB flash, giving 8
  // partitions, and 16 MiB otherwise, giving 8 or 16. Other sizes stop here, before the tables are
  // built.
  if (size_ != (64u << 20) && size_ != (128u << 20) && size_ != (256u << 20)) {
    throw std::runtime_error("the NOR flash holds 64, 128 or 256 MiB");
  }
  blocks_.resize(blockCount());
  locks_.assign(blockCount(), 1);
  modes_.assign(size_ / partitionSize_, ReadMode::Array);
  errors_ = config.stuckStatusBits & kErrorBits;
  if (!config.image.empty()) loadImage(config.image);
}

// ---- reads ----------------------------------------------------------------------------------------

uint16_t NorFlash::arrayWord(uint32_t address) const {
  uint16_t word = 0xFFFF;
  peekLocked(address & ~1u, reinterpret_cast<uint8_t*>(&word), 2);
  return word;
}

uint16_t NorFlash::statusWord() const {
  // No timer ends an operation: readiness is worked out from the clock at each status read. Error
  // bits show at once, even while the ready bit is still clear.
  const bool ready = !config_.neverReady && nowNs() >= busyUntilNs_;
  return static_cast<uint16_t>(errors_ | (ready ? kReady : 0));
}

uint16_t NorFlash::identifierWord(uint32_t address) const {
  // The remainder is taken before the mask, so byte offsets 0, 2, 4 and 10 are words 0, 1, 2 and 5
  // of the block, and an odd address counts as the even one below it.
  switch (address % kBlockSize & ~1u) {
  case 0:
    return kMakerCode;
  case 2:
    return kDeviceCode;
  case 4:
    return locks_[address / kBlockSize];
  case 10:
    return configuration_;
  default:
    return 0;
  }
}

uint16_t NorFlash::cfiWord(uint32_t address) const {
  const uint32_t offset = (address - partitionOf(address) * partitionSize_) / 2;
  // The table holds the number of blocks less one, split into two bytes: 512 blocks give 511 =
  // 0x1FF, answered as 0xFF and 0x01.
  const uint32_t regionBlocks = blockCount() - 1;
  switch (offset) {
  case 0x10: return 'Q';
  case 0x11: return 'R';
  case 0x12: return 'Y';
  case 0x13: return 0x01; // primary command set
  case 0x27: return static_cast<uint16_t>(config_.cfiSizeCode >= 0 ? config_.cfiSizeCode : __builtin_ctz(size_));
  case 0x28: return 0x01; // 16-bit bus
  case 0x2A: return 10;   // program buffer of 2^10 bytes
  case 0x2C: return 1;    // one erase region
  case 0x2D: return regionBlocks & 0xFF;
  case 0x2E: return regionBlocks >> 8;
  case 0x2F: return (kBlockSize / 256) & 0xFF;
  case 0x30: return (kBlockSize / 256) >> 8;
  default: return 0;
  }
}

uint16_t NorFlash::readWord(uint32_t address) const {
  switch (modes_[partitionOf(address)]) {
  case ReadMode::Array:
    return arrayWord(address);
  case ReadMode::Status:
    return statusWord();
  case ReadMode::Identifier:
    return identifierWord(address);
  case ReadMode::Cfi:
  default:
    return cfiWord(address);
  }
}

uint32_t NorFlash::read(uint32_t address, unsigned width) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (address >= size_) return 0xFFFFFFFFu >> (32 - 8 * width);
  const uint16_t word = readWord(address);
  switch (width) {
  case 1:
    return (address & 1) != 0 ? word >> 8 : word & 0xFF;
  case 2:
    return word;
  default:
    // A wide read is two word reads, and the second looks up its own mode, so across a partition
    // border the halves can come from different modes. Past the last word the upper half is
    // 0xFFFF.
    return word | uint32_t(address + 2 < size_ ? readWord(address + 2) : 0xFFFF) << 16;
  }
}

void NorFlash::view(uint32_t address, uint8_t* out, size_t size) const {
  std::lock_guard<std::mutex> guard(mutex_);
  while (size != 0) {
    // The range is cut at partition borders because the mode can change there: 32 bytes starting
    // 16 below a border become two pieces of 16. A partition outside array mode shows as 0xFF, not
    // as its status or identifier words.
    const uint64_t partitionEnd = (uint64_t(address) / partitionSize_ + 1) * partitionSize_;
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(size, partitionEnd - address));
    if (address < size_ && modes_[partitionOf(address)] == ReadMode::Array) {
      peekLocked(address, out, piece);
    } else {
      std::memset(out, 0xFF, piece);
    }
    address += static_cast<uint32_t>(piece);
    out += piece;
    size -= piece;
  }
}

uint64_t NorFlash::changes() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return changes_;
}

// ---- commands -------------------------------------------------------------------------------------

void NorFlash::setMode(uint32_t address, ReadMode mode) {
  ReadMode& current = modes_[partitionOf(address)];
  // Only a real switch counts, so a driver that repeats the status command while polling leaves
  // changes() where it was.
  if (current != mode) ++changes_;
  current = mode;
}

void NorFlash::becomeBusy(uint64_t ns) {
  if (ns != 0) busyUntilNs_ = nowNs() + ns;
}

void NorFlash::write(uint32_t address, unsigned width, uint32_t value) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (width != 2 || address >= size_) {
    ++counters_.ignoredWrites;
    return;
  }
  const uint16_t word = static_cast<uint16_t>(value);
  const uint32_t block = address / kBlockSize;
  switch (pending_) {
  case Pending::None:
    command(address, word);
    return;
  case Pending::Erase:
  case Pending::BlankCheck: {
    const bool erase = pending_ == Pending::Erase;
    // Cleared before the check, so a wrong second word also ends the sequence and the next write
    // is taken as a fresh command.
    pending_ = Pending::None;
    setMode(address, ReadMode::Status);
    if (word != 0xD0) {
      errors_ |= kEraseError | kProgramError; // broken command sequence
      return;
    }
    if (erase) {
      ++counters_.erases;
      if ((locks_[block] & 1) != 0) {
        errors_ |= kEraseError | kLockedError;
        return;
      }
      if (blocks_[block]) ++changes_;
      // Dropping the pointer is the whole erase: null reads as 0xFF, and other holders of the
      // block keep their bytes.
      blocks_[block].reset();
      becomeBusy(config_.eraseBusyNs);
    } else {
      ++counters_.blankChecks;
      const std::shared_ptr<Block>& data = blocks_[block];
      if (data && std::any_of(data->begin(), data->end(), [](uint8_t byte) { return byte != 0xFF; })) {
        errors_ |= kEraseError;
      }
      becomeBusy(config_.blankCheckBusyNs);
    }
    return;
  }
  case Pending::LockSetup:
    pending_ = Pending::None;
    setMode(address, ReadMode::Status);
    switch (word) {
    case 0x01:
      locks_[block] |= 1;
      break;
    case 0xD0:
      // Lock-down wins over unlocking: a lock value of 1 goes to 0, but the 3 left by 0x2F stays
      // 3.
      if ((locks_[block] & 2) == 0) locks_[block] &= ~1u;
      break;
    case 0x2F:
      locks_[block] |= 3;
      break;
    case 0x03:
      // The new register value travels in the address, not in the data: byte address 0x10000 sets
      // 0x8000.
      configuration_ = static_cast<uint16_t>(address / 2);
      break;
    default:
      errors_ |= kEraseError | kProgramError;
      break;
    }
    return;
  case Pending::ProgramCount:
    // The word holds the count less one, so 0x1FF announces 512 words. Widening before the
    // addition makes 0xFFFF give 65536 and not 0.
    programWords_ = uint32_t(word) + 1;
    programReceived_ = 0;
    // The data must lie in one aligned window of the buffer's size. With a 1024-byte buffer, three
    // words from 0x3FC end at 0x401, in window 1 instead of 0, which is a fault. It is only
    // remembered here; the sequence still takes its words and reports at the confirm.
    programFault_ = programWords_ > kMaximumBufferWords ||
                    programStart_ / kProgramBufferBytes != (programStart_ + 2 * programWords_ - 1) / kProgramBufferBytes;
    programBuffer_.assign(std::min(programWords_, kMaximumBufferWords), 0xFFFF);
    pending_ = Pending::ProgramData;
    return;
  case Pending::ProgramData: {
    const uint64_t index = (uint64_t(address) - programStart_) / 2;
    if (address < programStart_ || index >= programBuffer_.size()) {
      programFault_ = true;
    } else {
      programBuffer_[index] = word;
    }
    // Words are counted whether they were stored or not, so a bad address cannot leave the
    // sequence waiting for more data than was announced.
    if (++programReceived_ == programWords_) pending_ = Pending::ProgramConfirm;
    return;
  }
  case Pending::ProgramConfirm:
    confirmProgram(address, word);
    return;
  }
}

void NorFlash::command(uint32_t address, uint16_t value) {
  switch (value) {
  case 0xFF:
    setMode(address, ReadMode::Array);
    break;
  case 0x70:
    setMode(address, ReadMode::Status);
    break;
  case 0x90:
    setMode(address, ReadMode::Identifier);
    break;
  case 0x98:
    setMode(address, ReadMode::Cfi);
    break;
  case 0x50:
    errors_ = config_.stuckStatusBits & kErrorBits;
    break;
  case 0x20:
    pending_ = Pending::Erase;
    setMode(address, ReadMode::Status);
    break;
  case 0xBC:
    pending_ = Pending::BlankCheck;
    setMode(address, ReadMode::Status);
    break;
  case 0x60:
    pending_ = Pending::LockSetup;
    break;
  case 0xE9:
    pending_ = Pending::ProgramCount;
    programStart_ = address;
    setMode(address, ReadMode::Status);
    break;
  default:
    break; // not a command of this device
  }
}

void NorFlash::confirmProgram(uint32_t address, uint16_t value) {
  pending_ = Pending::None;
  setMode(address, ReadMode::Status);
  if (value != 0xD0 || programFault_) {
    errors_ |= kProgramError | (value != 0xD0 ? kEraseError : 0);
    return;
  }
  // The block comes from the start address; the confirm's address only picks the partition that
  // shows status. The lock is tested before writableBlock(), so a refused program copies nothing.
  const uint32_t block = programStart_ / kBlockSize;
  if ((locks_[block] & 1) != 0) {
    errors_ |= kProgramError | kLockedError;
    return;
  }
  uint8_t* data = writableBlock(block) + programStart_ % kBlockSize;
  for (uint32_t i = 0; i < programWords_; ++i) {
    // Programming can only clear bits: 0x3C onto 0xF0 leaves 0x30. Setting them again takes an
    // erase.
    data[2 * i] &= static_cast<uint8_t>(programBuffer_[i]);
    data[2 * i + 1] &= static_cast<uint8_t>(programBuffer_[i] >> 8);
  }
  ++counters_.programs;
  counters_.programmedBytes += 2 * programWords_;
  ++changes_;
  becomeBusy(config_.programBusyNs);
}

// ---- the array ------------------------------------------------------------------------------------

uint8_t* NorFlash::writableBlock(uint32_t block) {
  // Gives storage that this flash alone holds: null becomes a block filled with 0xFF, and a shared
  // block is replaced by a copy. Without the copy, a program on one board would change the cached
  // image and the other boards that use it.
  std::shared_ptr<Block>& data = blocks_[block];
  if (!data) {
    data = std::make_shared<Block>(kBlockSize, 0xFF);
  } else if (data.use_count() > 1) {
    data = std::make_shared<Block>(*data);
  }
  return data->data();
}

// Replaces bytes outright, with no regard to locks or to the rule that programming only clears
// bits. The range is checked in 64 bits ahead of the first copy, so a refused load changes
// nothing.
void NorFlash::loadLocked(uint32_t address, const uint8_t* bytes, size_t size) {
  if (uint64_t(address) + size > size_) throw std::runtime_error("a load beyond the end of the flash");
  while (size != 0) {
    const uint32_t within = address % kBlockSize;
    const size_t piece = std::min<size_t>(size, kBlockSize - within);
    std::memcpy(writableBlock(address / kBlockSize) + within, bytes, piece);
    address += static_cast<uint32_t>(piece);
    bytes += piece;
    size -= piece;
  }
  ++changes_;
}

void NorFlash::peekLocked(uint32_t address, uint8_t* out, size_t size) const {
  while (size != 0) {
    const uint32_t within = address % kBlockSize;
    const size_t piece = std::min<size_t>(size, kBlockSize - within);
    const std::shared_ptr<Block>& data = address < size_ ? blocks_[address / kBlockSize] : nullptr;
    if (data) {
      std::memcpy(out, data->data() + within, piece);
    } else {
      std::memset(out, 0xFF, piece);
    }
    address += static_cast<uint32_t>(piece);
    out += piece;
    size -= piece;
  }
}

void NorFlash::load(uint32_t address, const void* data, size_t size) {
  std::lock_guard<std::mutex> guard(mutex_);
  loadLocked(address, static_cast<const uint8_t*>(data), size);
}

void NorFlash::peek(uint32_t address, void* out, size_t size) const {
  std::lock_guard<std::mutex> guard(mutex_);
  peekLocked(address, static_cast<uint8_t*>(out), size);
}

std::vector<uint8_t> NorFlash::peek(uint32_t address, size_t size) const {
  std::vector<uint8_t> bytes(size);
  // The other overload takes mutex_; taking it here too would deadlock.
  peek(address, bytes.data(), size);
  return bytes;
}

void NorFlash::loadImage(const std::string& path) {
  std::shared_ptr<const Image> image = cachedImage(path);
  if (image->size != size_) {
    throw std::runtime_error(path + ": made for a flash of " + std::to_string(image->size >> 20) + " MiB, not " +
                             std::to_string(size_ >> 20) + " MiB");
  }
  std::lock_guard<std::mutex> guard(mutex_);
  // Old contents must go first, since the image does not list its erased blocks. If an index
  // occurs twice, the later record wins.
  for (std::shared_ptr<Block>& block : blocks_) block.reset();
  for (const auto& [index, data] : image->blocks) blocks_[index] = data;
  ++changes_;
}

NorFlash::ReadMode NorFlash::readMode(uint32_t address) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return modes_[partitionOf(address % size_)];
}

bool NorFlash::isLocked(uint32_t block) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return block < locks_.size() && (locks_[block] & 1) != 0;
}

uint16_t NorFlash::statusErrors() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return errors_;
}

uint16_t NorFlash::configurationRegister() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return configuration_;
}

uint32_t NorFlash::writtenBlocks() const {
  std::lock_guard<std::mutex> guard(mutex_);
  uint32_t count = 0;
  for (const std::shared_ptr<Block>& data : blocks_) {
    // Storage alone does not count: a block programmed with nothing but 0xFFFF is allocated yet
    // still reads as erased.
    if (data && std::any_of(data->begin(), data->end(), [](uint8_t byte) { return byte != 0xFF; })) ++count;
  }
  return count;
}

NorFlash::Counters NorFlash::counters() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return counters_;
}

} // namespace board
